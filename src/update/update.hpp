#pragma once
// The self-update facility: a signed release feed, download with progress,
// signature check, install and restart. Knows nothing of the window shell.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "lib/result.hpp"
#include "update/update_config.hpp"

namespace tallyfox_lib::update {

struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::string date;
    std::string body;
    std::string raw_json;
    std::string url;        // package for this platform, tried first
    std::vector<std::string> mirrors;  // further addresses of the same file, in order
    std::string signature;  // base64 text of a minisign signature file
    std::optional<std::uint64_t> size;  // announced package size, when the feed gave one
};

// What the page receives: {version, currentVersion, date, body, rawJson}.
boost::json::value to_page_json(const UpdateInfo& info);

// Nothing when no newer version is offered.
Result<std::optional<UpdateInfo>> check(const UpdateConfig& config);

struct ProgressEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind;
    std::optional<std::uint64_t> content_length;  // Started only
    std::uint64_t chunk_length = 0;               // Progress only
};
// {"event":"Started","data":{"contentLength":N}} and so on.
boost::json::value to_page_json(const ProgressEvent& event);

// Checks that the signature's trusted comment binds the package to the offered
// version and file name and that this version is newer than ours, then streams
// the package to a file of our own beside where it is used, verifies it against
// config.pubkey and only then installs it. A failure leaves the installed
// program as it was and no file behind. `*refused` (when given) tells an offer
// refused for what it claims (its signature's key or binding, its size, a
// redirect off https) from a failure that another attempt might not meet (the
// network, the disk, bytes damaged on the way).
Result<void> download_and_install(const UpdateConfig& config, const UpdateInfo& info,
                                  const std::function<void(const ProgressEvent&)>& on_event,
                                  bool* refused = nullptr);

// Starts the program anew and ends this one; returns only on failure.
Result<void> restart();

// At start: removes what an interrupted or killed update left behind.
void remove_update_leftovers(const UpdateConfig& config);

}  // namespace tallyfox_lib::update
