/* clipboard_reader.exe OUTDIR: what another program finds on the clipboard.
 * Writes OUTDIR\formats.txt (one format a line: its number, a tab, its
 * registered name or the standard one) and, for the forms a chat program
 * reads, their bytes as the clipboard hands them over: OUTDIR\png.bin (the
 * registered "PNG"), OUTDIR\dibv5.bin (CF_DIBV5), OUTDIR\hdrop.txt (the file
 * drop's names, UTF-8, one a line, as DragQueryFileW reads them).
 * Exit status 0 when the clipboard could be opened. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <wchar.h>

static wchar_t out_dir[MAX_PATH];

static HANDLE create_out(const wchar_t* name) {
    wchar_t path[MAX_PATH * 2];
    swprintf(path, sizeof path / sizeof path[0], L"%ls\\%ls", out_dir, name);
    return CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}

static void write_utf8(HANDLE file, const wchar_t* text) {
    char buffer[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    DWORD written = 0;
    if (n > 1) WriteFile(file, buffer, (DWORD)(n - 1), &written, NULL);
}

static void dump_global(UINT format, const wchar_t* name) {
    HANDLE data = GetClipboardData(format);
    if (data == NULL) return;
    const void* bytes = GlobalLock(data);
    if (bytes == NULL) return;
    HANDLE file = create_out(name);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
        WriteFile(file, bytes, (DWORD)GlobalSize(data), &written, NULL);
        CloseHandle(file);
    }
    GlobalUnlock(data);
}

static const wchar_t* standard_name(UINT format) {
    switch (format) {
        case CF_TEXT: return L"CF_TEXT";
        case CF_BITMAP: return L"CF_BITMAP";
        case CF_DIB: return L"CF_DIB";
        case CF_DIBV5: return L"CF_DIBV5";
        case CF_HDROP: return L"CF_HDROP";
        case CF_UNICODETEXT: return L"CF_UNICODETEXT";
        case CF_LOCALE: return L"CF_LOCALE";
        case CF_OEMTEXT: return L"CF_OEMTEXT";
        case CF_PALETTE: return L"CF_PALETTE";
        default: return L"?";
    }
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    wcsncpy(out_dir, argv[1], MAX_PATH - 1);
    if (!OpenClipboard(NULL)) return 1;

    HANDLE list = create_out(L"formats.txt");
    for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
        wchar_t line[320];
        wchar_t name[256];
        if (GetClipboardFormatNameW(format, name, 256) == 0) wcscpy(name, standard_name(format));
        swprintf(line, sizeof line / sizeof line[0], L"%u\t%ls\n", format, name);
        write_utf8(list, line);
    }
    CloseHandle(list);

    UINT png = RegisterClipboardFormatW(L"PNG");
    if (png != 0) dump_global(png, L"png.bin");
    dump_global(CF_DIBV5, L"dibv5.bin");

    HDROP drop = (HDROP)GetClipboardData(CF_HDROP);
    if (drop != NULL) {
        HANDLE names = create_out(L"hdrop.txt");
        UINT count = DragQueryFileW(drop, 0xFFFFFFFF, NULL, 0);
        for (UINT i = 0; i < count; ++i) {
            wchar_t file[MAX_PATH * 2];
            if (DragQueryFileW(drop, i, file, sizeof file / sizeof file[0]) == 0) continue;
            write_utf8(names, file);
            write_utf8(names, L"\n");
        }
        CloseHandle(names);
    }
    CloseClipboard();
    return 0;
}
