/*
 * Parses semantic version strings into SemVer and orders them by semantic versioning precedence.
 * parse_semver strips an optional "v", checks and drops build metadata after "+", splits the rest
 * at the first "-" into the numeric core and the pre-release identifiers, then fills major, minor
 * and patch in turn. compare orders by the three numbers, then by the pre-release lists using
 * compare_identifiers.
 */
#include "update/semver.hpp"

#include <algorithm>
#include <charconv>

namespace tallyfox_lib::update {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part has no leading zero ("01" is not a version) and fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    // "" and "01" are rejected before parsing; from_chars then reports an error for a value too
    // large for 64 bits.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-].
std::optional<std::vector<std::string>> split_identifiers(std::string_view s) {
    std::vector<std::string> out;
    while (true) {
        auto dot = s.find('.');
        auto part = s.substr(0, dot);
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char))
            return std::nullopt;
        out.emplace_back(part);
        if (dot == std::string_view::npos) return out;
        s.remove_prefix(dot + 1);
    }
}

int compare_identifiers(const std::string& a, const std::string& b) {
    bool a_num = is_digits(a), b_num = is_digits(b);
    if (a_num && b_num) {
        // Numeric identifiers have no leading zeros, so length orders them first.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        // With equal lengths and only digits, text order equals numeric order ("10" < "12"); "9" <
        // "10" was already settled by length.
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (a_num != b_num) return a_num ? -1 : 1;  // numeric sorts before alphanumeric
    int c = a.compare(b);
    return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        if (!split_identifiers(text.substr(plus + 1))) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view core = text, pre;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        pre = text.substr(dash + 1);
    }
    SemVer v;
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = core.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        auto n = parse_number(core.substr(0, dot));
        if (!n) return std::nullopt;
        *fields[i] = *n;
        core = i < 2 ? core.substr(dot + 1) : std::string_view();
    }
    // Tests for the dash rather than a non-empty pre, so "1.2.3-" reaches split_identifiers with
    // an empty string and is refused instead of being read as a release.
    if (text.find('-') != std::string_view::npos) {
        auto ids = split_identifiers(pre);
        if (!ids) return std::nullopt;
        for (const auto& id : *ids)
            if (is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
        v.pre_release = std::move(*ids);
    }
    return v;
}

int compare(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A pre-release comes before its release.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        if (a.pre_release.empty() == b.pre_release.empty()) return 0;
        return a.pre_release.empty() ? 1 : -1;
    }
    // The first differing identifier decides ("1.0.0-2" before "1.0.0-10", "1.0.0-1" before
    // "1.0.0-alpha"); with equal prefixes the shorter list comes first, so "1.0.0-alpha" precedes
    // "1.0.0-alpha.1".
    auto n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i)
        if (int c = compare_identifiers(a.pre_release[i], b.pre_release[i])) return c;
    if (a.pre_release.size() == b.pre_release.size()) return 0;
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace tallyfox_lib::update
