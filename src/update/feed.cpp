/*
 * Parses a release document with Boost.JSON into a ReleaseDocument, checking each field's JSON
 * kind in turn and stopping at the first problem with UpdateFeedInvalid. Strings and packages are
 * copied into owned values, and the raw text is kept only once every check has passed.
 * platform_key picks, at compile time, which entry of `platforms` this build uses.
 */
#include "update/feed.hpp"

#include <boost/json.hpp>

namespace tallyfox_lib::update {
namespace {

namespace json = boost::json;

// An optional text field: absent or null reads as empty, any other kind is an error.
Result<std::string> optional_string(const json::object& obj, std::string_view key) {
    const json::value* v = obj.if_contains(key);
    if (!v || v->is_null()) return std::string();
    // For example, "notes": 3 fails here, while "notes": null reads as "".
    if (!v->is_string()) return fail(FailureKind::UpdateFeedInvalid, "“" + std::string(key) + "”不是文本");
    return std::string(v->get_string());
}

Result<std::string> required_string(const json::object& obj, std::string_view key) {
    const json::value* v = obj.if_contains(key);
    // A missing key, a null and a non-text value all give the same missing-field failure.
    if (!v || !v->is_string()) return fail(FailureKind::UpdateFeedInvalid, "缺少文本字段“" + std::string(key) + "”");
    return std::string(v->get_string());
}

}  // namespace

// Any other operating system or architecture gets nothing, so no package entry is chosen.
std::optional<std::string_view> platform_key() {
#if defined(_WIN32) && (defined(_M_X64) || defined(__x86_64__))
    return "windows-x86_64";
#elif defined(__linux__) && defined(__x86_64__)
    return "linux-x86_64";
#else
    return std::nullopt;
#endif
}

Result<ReleaseDocument> parse_release(std::string_view text) {
    boost::system::error_code ec;
    // The error_code overload turns malformed text into a failure instead of an exception; valid
    // JSON that is not an object, such as an array, is rejected as well.
    json::value doc = json::parse(text, ec);
    if (ec || !doc.is_object()) return fail(FailureKind::UpdateFeedInvalid, "不是 JSON 对象");
    const json::object& obj = doc.get_object();

    ReleaseDocument out;
    auto version = required_string(obj, "version");
    if (!version) return version.failure();
    auto semver = parse_semver(*version);
    // The version must parse as a semantic version; both the text as written and the parsed form
    // are kept.
    if (!semver) return fail(FailureKind::UpdateFeedInvalid, "版本号“" + *version + "”无效");
    out.version = std::move(*version);
    out.semver = std::move(*semver);

    auto notes = optional_string(obj, "notes");
    if (!notes) return notes.failure();
    out.notes = std::move(*notes);
    auto date = optional_string(obj, "pub_date");
    if (!date) return date.failure();
    out.pub_date = std::move(*date);

    const json::value* platforms = obj.if_contains("platforms");
    if (!platforms || !platforms->is_object()) return fail(FailureKind::UpdateFeedInvalid, "缺少“platforms”");
    // Every entry is checked, not only this platform's, so one malformed entry rejects the whole
    // document; keys inside an entry that are not named here are ignored.
    for (const auto& [name, entry] : platforms->get_object()) {
        if (!entry.is_object()) return fail(FailureKind::UpdateFeedInvalid, "平台“" + std::string(name) + "”的条目无效");
        auto url = required_string(entry.get_object(), "url");
        if (!url) return url.failure();
        auto sig = required_string(entry.get_object(), "signature");
        if (!sig) return sig.failure();
        PlatformPackage package{std::move(*url), std::move(*sig), std::nullopt, {}};
        if (const json::value* size = entry.get_object().if_contains("size")) {
            // Only a JSON integer counts: 1e6 or "1000" is not a size.
            if (size->is_int64() && size->get_int64() > 0)
                package.size = static_cast<std::uint64_t>(size->get_int64());
            else if (size->is_uint64())
                package.size = size->get_uint64();
            else
                return fail(FailureKind::UpdateFeedInvalid, "平台“" + std::string(name) + "”的“size”不是正整数");
        }
        if (const json::value* mirrors = entry.get_object().if_contains("mirrors")) {
            if (!mirrors->is_array())
                return fail(FailureKind::UpdateFeedInvalid, "平台“" + std::string(name) + "”的“mirrors”不是数组");
            for (const auto& m : mirrors->get_array()) {
                // One non-text address rejects the document; the mirrors keep the array's order,
                // which is the order they are tried in.
                if (!m.is_string())
                    return fail(FailureKind::UpdateFeedInvalid, "平台“" + std::string(name) + "”的“mirrors”里有非文本的地址");
                package.mirrors.emplace_back(m.get_string());
            }
        }
        out.platforms[std::string(name)] = std::move(package);
    }
    // The raw text is stored only after every check has passed, so a failed parse returns no
    // partial document.
    out.raw_json = std::string(text);
    return out;
}

}  // namespace tallyfox_lib::update
