// A stand-in for tallyfox.exe in the installer and self-update tests, built as
// two versions. Every start appends one line to the file that
// TALLYFOX_STANDIN_LOG names: "<version> ran <own path>". Then, by its arguments:
//   --update FEED_URL PUBKEY_BASE64   updates itself as the program does: check,
//       download, verify, start the installer, end; a failure is logged as
//       "<version> update failed: <text>" (exit 3), no update as "up to date".
//   --start-installer FILE            hands FILE to the installer start as a
//       verified package would be; a failure is logged (exit 3).
//   --sleep SECONDS                   logs "sleeping" and keeps running, with
//       the desktop open: a running copy for an install to meet, and under wine
//       the keeper of the desktop process, which otherwise ends and starts again
//       (seconds each time) between the tests' programs.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "update/install.hpp"
#include "update/update.hpp"

using namespace tallyfox_lib::update;

namespace {

void log_line(const std::string& text) {
    const wchar_t* log = _wgetenv(L"TALLYFOX_STANDIN_LOG");
    if (!log) return;
    std::ofstream out(std::filesystem::path(log), std::ios::binary | std::ios::app);
    out << TALLYFOX_STANDIN_VERSION << ' ' << text << '\n';
}

int update(const char* feed, const char* pubkey) {
    UpdateConfig config;
    config.endpoints = {feed};
    config.pubkey = pubkey;
    config.current_version = TALLYFOX_STANDIN_VERSION;
    config.https_only = false;  // the test's feed is plain http on loopback
    auto found = check(config);
    if (!found) {
        log_line("update failed: " + found.error());
        return 3;
    }
    if (!found->has_value()) {
        log_line("up to date");
        return 0;
    }
    log_line("installing " + (*found)->version);
    auto installed = download_and_install(config, **found, [](const ProgressEvent&) {});
    log_line("update failed: " + (installed ? std::string("returned") : installed.error()));
    return 3;
}

int start_file(const char* file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto started = start_installer(bytes);
    log_line("start failed: " + (started ? std::string("returned") : started.error()));
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    auto own = running_program_path();
    log_line("ran " + (own ? own->string() : std::string("?")));
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--update" && argc == 4) return update(argv[2], argv[3]);
    if (mode == "--start-installer" && argc == 3) return start_file(argv[2]);
    if (mode == "--sleep" && argc == 3) {
        GetDesktopWindow();
        log_line("sleeping");
        Sleep(static_cast<DWORD>(std::atoi(argv[2])) * 1000);
        return 0;
    }
    return argc == 1 ? 0 : 64;
}
