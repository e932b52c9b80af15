/*
 * Writes and reads the trusted comment "tallyfox version:V file:F" and uses it to tie a signed
 * package to one release. check_binding parses the comment and requires its version to equal the
 * offered one, to be newer than the running one, and its file to equal the name
 * platform_package_file gives. check_package_name compares that signed file with the last path
 * segment of the download address, which libcurl extracts.
 */
#include "update/binding.hpp"

#include <curl/curl.h>

namespace tallyfox_lib::update {
namespace {

constexpr std::string_view product_word = "tallyfox";
constexpr std::string_view version_key = "version:";
constexpr std::string_view file_key = "file:";

}  // namespace

std::string binding_comment(std::string_view version, std::string_view file) {
    // For example, ("0.1.3", "tallyfox-setup-0.1.3.exe") gives "tallyfox version:0.1.3
    // file:tallyfox-setup-0.1.3.exe"; parse_binding reads it back only when neither value contains
    // a space.
    return std::string(product_word) + " " + std::string(version_key) + std::string(version) + " " +
           std::string(file_key) + std::string(file);
}

Result<ReleaseBinding> parse_binding(std::string_view comment) {
    ReleaseBinding out;
    int versions = 0;
    int files = 0;
    // The text is split on single spaces, so two spaces in a row make an empty word. That word,
    // the product word and any unknown word match neither key and are skipped.
    while (!comment.empty()) {
        auto space = comment.find(' ');
        std::string_view word = comment.substr(0, space);
        comment = space == std::string_view::npos ? std::string_view() : comment.substr(space + 1);
        if (word.starts_with(version_key)) {
            out.version = std::string(word.substr(version_key.size()));
            ++versions;
        } else if (word.starts_with(file_key)) {
            out.file = std::string(word.substr(file_key.size()));
            ++files;
        }
    }
    // A key that appears twice is rejected even when both values match, and so is "version:" or
    // "file:" with nothing after it.
    if (versions != 1 || files != 1 || out.version.empty() || out.file.empty())
        return fail(FailureKind::UpdateRejected, "签名没有写明版本和文件名");
    return out;
}

Result<std::string> package_file_name(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return fail(FailureKind::UpdateRejected, "地址无效：" + url);
    std::string path;
    char* text = nullptr;
    // Only the path part is taken, so a query or fragment never reaches the name. Flag 0 leaves
    // percent escapes as written. If parsing fails, the path stays empty and ends in the
    // no-file-name failure.
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PATH, &text, 0) == CURLUE_OK && text) {
        path = text;
        curl_free(text);
    }
    curl_url_cleanup(parsed);
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return fail(FailureKind::UpdateRejected, "安装包地址没有文件名：" + url);
    return name;
}

std::optional<std::string> platform_package_file(std::string_view platform, std::string_view version) {
    const std::string v(version);
    // For example, ("windows-x86_64", "0.1.3") gives "tallyfox-setup-0.1.3.exe".
    if (platform == "linux-x86_64") return "tallyfox-" + v + "-linux-x86_64";
    if (platform == "windows-x86_64") return "tallyfox-setup-" + v + ".exe";
    return std::nullopt;
}

Result<void> check_binding(std::string_view trusted_comment, std::string_view offered_version,
                           std::string_view platform_file, const SemVer& current) {
    auto bound = parse_binding(trusted_comment);
    if (!bound) return bound.failure();
    // This is a text comparison, so "0.1.3" and "v0.1.3" differ even if both would parse to the
    // same version.
    if (bound->version != offered_version)
        return fail(FailureKind::UpdateRejected, "安装包的签名属于版本 " + bound->version + "，而不是提供的版本 " +
                    std::string(offered_version));
    auto signed_version = parse_semver(bound->version);
    if (!signed_version) return fail(FailureKind::UpdateRejected, "签名中的版本号“" + bound->version + "”无效");
    // A compare result of zero or less rejects a signed version that is equal to or older than the
    // running one.
    if (compare(*signed_version, current) <= 0)
        return fail(FailureKind::UpdateRejected, "安装包的版本 " + bound->version + " 不比当前版本新，不能安装");
    if (bound->file != platform_file)
        return fail(FailureKind::UpdateRejected, "签名中的文件“" + bound->file + "”不是本平台要安装的“" +
                    std::string(platform_file) + "”");
    return {};
}

Result<void> check_package_name(const std::string& package_url, std::string_view signed_file) {
    auto name = package_file_name(package_url);
    if (!name) return name.failure();
    // The comparison is exact and case-sensitive, with no decoding of percent escapes.
    if (*name != signed_file)
        return fail(FailureKind::UpdateRejected, "安装包的文件名“" + *name + "”与签名中的“" + std::string(signed_file) + "”不符");
    return {};
}

}  // namespace tallyfox_lib::update
