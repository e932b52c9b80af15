#pragma once
// What ties a signed package to one release. The signer writes the release's
// version and the package's file name into minisign's trusted comment
// ("tallyfox version:0.1.3 file:tallyfox-setup-0.1.3.exe", scripts/release.sh);
// the global signature covers that text, so a validly signed older package
// offered under a higher number, or under another name, is recognised.
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "update/semver.hpp"

namespace tallyfox_lib::update {

struct ReleaseBinding {
    std::string version;
    std::string file;
};

// The trusted comment the release script writes for a package.
std::string binding_comment(std::string_view version, std::string_view file);

// The version and file named by a trusted comment: both exactly once, as
// space-separated "version:" and "file:" words; other words are ignored.
Result<ReleaseBinding> parse_binding(std::string_view trusted_comment);

// The last segment of the package address's path, as the feed wrote it.
Result<std::string> package_file_name(const std::string& url);

// Success only when the signed comment names exactly the offered version and
// the offered file, and that version is newer than `current`. The reasons are
// the user's.
Result<void> check_binding(std::string_view trusted_comment, std::string_view offered_version,
                           const std::string& package_url, const SemVer& current);

}  // namespace tallyfox_lib::update
