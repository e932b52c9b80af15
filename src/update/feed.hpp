#pragma once
// The release document served at each feed address.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "update/semver.hpp"

namespace tallyfox_lib::update {

struct PlatformPackage {
    std::string url;
    std::string signature;  // base64 text of a minisign signature file
    // The package's size in bytes; a download that grows past it is stopped.
    std::optional<std::uint64_t> size;
    // Further addresses of the same file (a mirror's copy), tried in order
    // when `url` fails. The signature is the file's, wherever it came from.
    std::vector<std::string> mirrors;
};

struct ReleaseDocument {
    std::string version;  // as written in the document
    SemVer semver;
    std::string notes;
    std::string pub_date;
    std::map<std::string, PlatformPackage> platforms;
    std::string raw_json;
};

// The platform entry this build installs from ("linux-x86_64", "windows-x86_64"),
// or nothing on a platform we publish no package for.
std::optional<std::string_view> platform_key();

// Checks that the text is a release document: a JSON object with a semantic
// `version`, optional string `notes` and `pub_date`, and `platforms`, an object
// whose entries each carry string `url` and `signature` and, optionally, `size`,
// a positive JSON integer, and `mirrors`, an array of further addresses.
Result<ReleaseDocument> parse_release(std::string_view text);

}  // namespace tallyfox_lib::update
