/* A do-nothing program that the tests copy to a file named LeagueClientUx.exe
 * and start with a client-shaped command line; it waits until it is killed. */
#include <unistd.h>

int main(void) {
    for (;;) pause();
}
