#pragma once
// Fetching the feed and the package with libcurl. The system's proxy settings
// (the usual *_proxy variables) apply as for any libcurl program.
#include <cstdint>
#include <functional>
#include <string>

#include "../lib/result.hpp"
#include "update.hpp"

namespace tallyfox_lib::update {

// Whether the facility may use this address: https always; plain http only when
// `https_only` is off (test builds) and then only to 127.0.0.1.
Result<void> check_address(const std::string& url, bool https_only);

// The body of a 200 answer, at most a small document's size.
Result<std::string> fetch_feed(const std::string& url, bool https_only);

// The whole package. Reports "Started" when the answer's body begins (with the
// length when the server gave one) and "Progress" for every piece received;
// "Finished" is left to the caller, which reports it once the download is whole.
Result<std::string> download_package(const std::string& url, bool https_only,
                                     const std::function<void(const ProgressEvent&)>& on_event);

// Upper bounds on what we accept, so a hostile or broken server cannot exhaust memory.
inline constexpr std::size_t feed_max_bytes = 1 << 20;
inline constexpr std::size_t package_max_bytes = std::size_t(512) << 20;

}  // namespace tallyfox_lib::update
