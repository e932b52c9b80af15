#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-pre.release][+build]) and their order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyfox_lib::update {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // empty for a release
};

// Nothing when the text is not a semantic version. A leading "v" is allowed,
// because release tags are often written that way; build metadata is accepted
// and ignored, as it takes no part in the order.
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as a is older than, the same as or newer than b.
int compare(const SemVer& a, const SemVer& b);

}  // namespace tallyfox_lib::update
