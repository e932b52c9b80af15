/* Stands in for wmic.exe and powershell.exe, which wine has only as a stub or
 * without `where` queries. Copied where Windows keeps the real tool, under the
 * tool's name, it prints the bytes of "<name>-commandline.txt" or
 * "<name>-path.txt" from the folder named by TALLYFOX_STANDIN_TOOL_DIR (the query names the property it asks for), as the real tool
 * prints them, and nothing when that file is missing: the real tools print
 * nothing useful either when no client runs. Each call is appended to
 * "tool-calls.log" there as the tool's name, then each argument after a tab,
 * so tests see what reached the tool through the process runner and cmd. */
#include <windows.h>
#include <shellapi.h>
#include <wchar.h>

static void append_utf8(HANDLE file, const wchar_t* text, int length) {
    char buffer[8192];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, buffer, sizeof buffer, NULL, NULL);
    DWORD written = 0;
    if (n > 0) WriteFile(file, buffer, (DWORD)n, &written, NULL);
}

static void log_call(const wchar_t* folder, const wchar_t* name, int argc, wchar_t** argv) {
    wchar_t path[MAX_PATH * 2];
    swprintf(path, sizeof path / sizeof path[0], L"%ls\\tool-calls.log", folder);
    HANDLE log = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
    if (log == INVALID_HANDLE_VALUE) return;
    append_utf8(log, name, (int)wcslen(name));
    for (int i = 1; i < argc; ++i) {
        append_utf8(log, L"\t", 1);
        append_utf8(log, argv[i], (int)wcslen(argv[i]));
    }
    append_utf8(log, L"\n", 1);
    CloseHandle(log);
}

static int asks_for_path(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        if (wcsstr(argv[i], L"ExecutablePath") || wcsstr(argv[i], L").Path")) return 1;
    }
    return 0;
}

int main(void) {
    wchar_t folder[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, folder, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return 1;
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (!slash) return 1;
    *slash = L'\0';
    wchar_t name[MAX_PATH];
    wcscpy(name, slash + 1);
    wchar_t* dot = wcsrchr(name, L'.');
    if (dot) *dot = L'\0';
    CharLowerW(name);
    /* The answers and the log live in the test's folder, not beside the tool. */
    DWORD dir_length = GetEnvironmentVariableW(L"TALLYFOX_STANDIN_TOOL_DIR", folder, MAX_PATH);
    if (dir_length == 0 || dir_length >= MAX_PATH) return 1;

    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 1;
    log_call(folder, name, argc, argv);

    wchar_t answer[MAX_PATH * 2];
    swprintf(answer, sizeof answer / sizeof answer[0], L"%ls\\%ls-%ls.txt", folder, name,
             asks_for_path(argc, argv) ? L"path" : L"commandline");
    LocalFree(argv);
    HANDLE file = CreateFileW(answer, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 0;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    char buffer[8192];
    DWORD n = 0, written = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, NULL) && n > 0) WriteFile(out, buffer, n, &written, NULL);
    CloseHandle(file);
    return 0;
}
