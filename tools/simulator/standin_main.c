/* The stand-in for the game client's user-interface process. The simulator copies this program
 * to <state-dir>/LeagueClientUx.exe and starts it with a command line shaped like the real
 * client's, so that discovery finds it in the process table. It does nothing but wait, and
 * ends with the simulator: on a signal, when the simulator dies (parent-death signal), or
 * when the pipe the simulator holds on its standard input reaches end of file. */
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(void) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  /* The simulator may have died before the line above ran. */
  const char* parent = getenv("TALLYFOX_SIM_PARENT");
  if (parent != NULL && getppid() != (pid_t)atol(parent)) return 0;

  char buf[64];
  for (;;) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0 && errno != EINTR) return 0;
  }
}
