// A stand-in for the program: asks a feed for an update, installs it over its own
// file, restarts, and says what it does on standard output, one line per step.
// Usage: helper FEED_URL PUBKEY_BASE64 [more arguments, kept across the restart]
#include <unistd.h>

#include <cstdio>

#include "update/update.hpp"

using namespace tallyfox_lib::update;

int main(int argc, char** argv) {
    std::printf("%s pid=%d args=%d\n", TALLYFOX_HELPER_VERSION, static_cast<int>(::getpid()), argc);
    if (argc < 3) return 64;
    UpdateConfig config;
    config.endpoints = {argv[1]};
    config.pubkey = argv[2];
    config.current_version = TALLYFOX_HELPER_VERSION;
    config.https_only = false;

    auto found = check(config);
    if (!found) {
        std::printf("check failed: %s\n", found.error().c_str());
        return 2;
    }
    if (!found->has_value()) {
        std::printf("up to date\n");
        return 0;
    }
    std::printf("installing %s\n", (*found)->version.c_str());
    auto installed = download_and_install(config, **found, [](const ProgressEvent&) {});
    if (!installed) {
        std::printf("install failed: %s\n", installed.error().c_str());
        return 3;
    }
    std::printf("restarting\n");
    std::fflush(stdout);
    auto restarted = restart();
    std::printf("restart failed: %s\n", restarted.error().c_str());
    return 4;
}
