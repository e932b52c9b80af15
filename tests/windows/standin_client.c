/* A do-nothing Windows program that the tests copy to a file named
 * LeagueClientUx.exe and start with a client-shaped command line. It waits
 * until its standard input (a pipe the starter holds) reaches end of file, so
 * it never outlives a test that dies; without a pipe it waits until killed. */
#include <windows.h>

int main(void) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == NULL || in == INVALID_HANDLE_VALUE || GetFileType(in) != FILE_TYPE_PIPE) {
        Sleep(INFINITE);
        return 0;
    }
    char buffer[64];
    DWORD n = 0;
    while (ReadFile(in, buffer, sizeof buffer, &n, NULL) && n > 0) {
    }
    return 0;
}
