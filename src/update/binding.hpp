#pragma once
// What ties a signed package to one release. The signer writes the release's
// version and the package's file name into minisign's trusted comment
// ("tallyfox version:0.1.3 file:tallyfox-setup-0.1.3.exe", scripts/release.sh);
// the global signature covers that text, so a validly signed older package
// offered under a higher number, or under another name, is recognised.
#include <optional>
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

// The file a platform's build installs as `version`: the program alone on Linux
// ("tallyfox-<version>-linux-x86_64"), the installer on Windows
// ("tallyfox-setup-<version>.exe"). Nothing for a platform we publish no package for.
std::optional<std::string> platform_package_file(std::string_view platform, std::string_view version);

// Success only when the signed comment names exactly the offered version and
// `platform_file`, the file this platform installs as that version, and that
// version is newer than `current`. Every other file of the release is validly
// signed too (the archive, the other platform's package): naming the file is
// what keeps them from being installed here. The reasons are the user's.
Result<void> check_binding(std::string_view trusted_comment, std::string_view offered_version,
                           std::string_view platform_file, const SemVer& current);

// Success only when the package address's file name is the signed one: a
// mirror serves the release's files under their own names.
Result<void> check_package_name(const std::string& package_url, std::string_view signed_file);

}  // namespace tallyfox_lib::update
