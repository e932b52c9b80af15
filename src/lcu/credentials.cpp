/*
 * Reads client credentials out of text and supplies the Unicode helpers that this reading needs.
 * next_code_point is the one decoder behind lossy decoding, validation, trimming and the token
 * scan, so all of them agree on where a character ends and which bytes are ill-formed. in_table
 * answers White_Space and alphanumeric questions from range tables. The parsers then take port and
 * password from command lines, argument lists and lockfile content, and a path from WMIC output.
 */
#include "lcu/credentials.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

namespace tallyfox_lib::lcu {
namespace {

// An inclusive range; the binary search in in_table needs each table sorted by first and free of
// overlaps.
struct CodePointRange {
    char32_t first;
    char32_t last;
};

#include "lcu/unicode_tables.inc"

template <std::size_t N>
bool in_table(const CodePointRange (&table)[N], char32_t c) {
    // Example: with ranges 0x09–0x0D and 0x20–0x20, c = 0x0B makes upper_bound stop at the second
    // range, and the range before it holds 0x0B.
    const auto* it = std::upper_bound(std::begin(table), std::end(table), c,
                                      [](char32_t v, const CodePointRange& r) { return v < r.first; });
    return it != std::begin(table) && c <= std::prev(it)->last;
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `i` and advances past it. An ill-formed sequence
// yields U+FFFD and advances past its maximal subpart (at least one byte), the
// replacement practice Unicode recommends and the tools' readers follow.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int length;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t cp;
    // 0xC0 and 0xC1 could only begin overlong forms; they, lone continuation bytes 0x80–0xBF and
    // bytes from 0xF5 upward all fall to the one-byte replacement below.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        // The narrowed second-byte ranges reject overlong forms after 0xE0 and 0xF0, surrogates
        // after 0xED, and values above U+10FFFF after 0xF4.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++i;
        return kReplacement;
    }
    std::size_t k = i + 1;
    for (int n = 1; n < length; ++n, ++k) {
        // Input that ends mid-sequence replaces everything consumed so far with one U+FFFD.
        if (k >= s.size()) {
            i = k;
            return kReplacement;
        }
        const unsigned char b = byte(k);
        const unsigned char min = n == 1 ? lo : 0x80;
        const unsigned char max = n == 1 ? hi : 0xBF;
        // The offending byte is not consumed, so it starts the next decode: the bytes E2 82 41
        // give U+FFFD for the first two bytes, then 'A'.
        if (b < min || b > max) {
            i = k;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i = k;
    return cp;
}

// Has no check for surrogates or values above U+10FFFF; its one caller here passes U+FFFD.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The value that follows the first occurrence of `key`, or nothing when `key`
// does not occur.
std::optional<std::string_view> after_first(std::string_view text, std::string_view key) {
    const auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    return text.substr(at + key.size());
}

}  // namespace

bool is_white_space(char32_t c) { return in_table(kWhiteSpace, c); }

bool is_alphanumeric(char32_t c) { return in_table(kAlphanumeric, c); }

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t start = i;
        const char32_t c = next_code_point(bytes, i);
        // A literal U+FFFD in the input decodes to the same value as an error; the three-byte
        // check tells them apart, so a real one is copied as is.
        if (c == kReplacement && !(i - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD")) {
            append_utf8(out, kReplacement);
        } else {
            out.append(bytes.substr(start, i - start));
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t start = i;
        // The same distinction as in decode_utf8_lossy: an encoded U+FFFD is valid, while any
        // replacement that comes from an error is not.
        if (next_code_point(bytes, i) == kReplacement && bytes.substr(start, i - start) != "\xEF\xBF\xBD") {
            return false;
        }
    }
    return true;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(next_code_point(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t next = start;
        // Trimming stops when that character is not white space, or when it does not decode to
        // exactly the remaining bytes, as at a truncated tail.
        if (!is_white_space(next_code_point(text, next)) || next != end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

namespace {

// The value after the first occurrence of `key` in any of the texts, in order.
template <class Texts>
std::optional<std::string_view> after_first_in(const Texts& texts, std::string_view key) {
    for (std::string_view text : texts) {
        if (auto value = after_first(text, key)) return value;
    }
    return std::nullopt;
}

// Each argument on its own: a value ends with its argument at the latest.
// One whole command line is the same as a list of one.
template <class Texts>
std::optional<ClientCredentials> parse_texts(const Texts& texts) {
    const auto port_text = after_first_in(texts, "--app-port=");
    if (!port_text) return std::nullopt;
    // Only ASCII digits count: "--app-port=51234 --x" gives "51234".
    const auto port_len = static_cast<std::size_t>(
        std::find_if_not(port_text->begin(), port_text->end(), is_ascii_digit) - port_text->begin());
    if (port_len == 0) return std::nullopt;

    const auto token_text = after_first_in(texts, "--remoting-auth-token=");
    if (!token_text) return std::nullopt;
    std::size_t token_len = 0;
    // The token is scanned by whole code points and ends at the first one that is not allowed,
    // such as a space or a quote; in a single command line nothing else bounds it.
    while (token_len < token_text->size()) {
        std::size_t next = token_len;
        const char32_t c = next_code_point(*token_text, next);
        if (!(c == U'_' || c == U'-' || is_alphanumeric(c))) break;
        token_len = next;
    }
    if (token_len == 0) return std::nullopt;

    return ClientCredentials{std::string(port_text->substr(0, port_len)),
                             std::string(token_text->substr(0, token_len))};
}

}  // namespace

std::optional<ClientCredentials> parse_command_line(std::string_view text) {
    // A one-element array routes a single command line through the same search as an argument
    // list.
    const std::string_view one[] = {text};
    return parse_texts(one);
}

std::optional<ClientCredentials> parse_arguments(const std::vector<std::string>& arguments) {
    return parse_texts(arguments);
}

Result<ClientCredentials> parse_lockfile_content(std::string_view content) {
    const std::string_view trimmed = trim_white_space(content);
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const auto colon = trimmed.find(':', start);
        // A field with no colon after it runs to the end. Example: "X:1234:51234:tok:https" splits
        // into five fields, giving port "51234" and password "tok"; empty content gives one empty
        // field and fails.
        fields.push_back(trimmed.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (fields.size() < 4) return fail(FailureKind::ClientNotFound, "lockfile 格式异常");
    return ClientCredentials{std::string(fields[2]), std::string(fields[3])};
}

std::optional<std::string> wmic_executable_path(std::string_view output) {
    constexpr std::string_view kPrefix = "ExecutablePath=";
    std::size_t start = 0;
    while (start < output.size()) {
        const auto newline = output.find('\n', start);
        std::string_view line = output.substr(start, newline == std::string_view::npos ? newline : newline - start);
        // A CR is dropped only before a newline, which turns CRLF lines into plain ones.
        if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with(kPrefix)) {
            while (line.starts_with(kPrefix)) line.remove_prefix(kPrefix.size());
            const std::string_view path = trim_white_space(line);
            // The first matching line decides: an empty value gives nothing, and later lines are
            // not looked at.
            if (path.empty()) return std::nullopt;
            return std::string(path);
        }
        if (newline == std::string_view::npos) break;
        start = newline + 1;
    }
    return std::nullopt;
}

}  // namespace tallyfox_lib::lcu
