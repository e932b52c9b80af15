#pragma once
// Fetching the feed and the package with libcurl. The system's proxy settings
// (the usual *_proxy variables) apply as for any libcurl program.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "update/update.hpp"

namespace tallyfox_lib::update {

// Whether the facility may use this address: https always; plain http only when
// `https_only` is off (test builds) and then only to 127.0.0.1.
Result<void> check_address(const std::string& url, bool https_only);

// The body of a 200 answer, at most a small document's size.
Result<std::string> fetch_feed(const std::string& url, bool https_only);

// Streams the package to `write` piece by piece; nothing of it is kept here.
// Reports "Started" when the answer's body begins (with the length when the
// server gave one) and "Progress" for every piece written; "Finished" is left to
// the caller, which reports it once the package is checked. A package larger than
// `max_bytes` is refused as soon as that shows: at once from its announced length,
// or at the piece that passes the limit; `announced` says whether the limit is
// the size the release document gave or the program's own. Redirects are followed only to https
// addresses, in test builds too. Returns the number of bytes written; a refusal
// of the package itself (its size, a redirect off https) also sets `*refused`.
Result<std::uint64_t> download_package(
    const std::string& url, bool https_only, std::uint64_t max_bytes, bool announced,
    const std::function<Result<void>(std::string_view piece)>& write,
    const std::function<void(const ProgressEvent&)>& on_event, bool* refused = nullptr);

// Upper bounds on what we accept, so a hostile or broken server cannot exhaust memory.
inline constexpr std::size_t feed_max_bytes = 1 << 20;

}  // namespace tallyfox_lib::update
