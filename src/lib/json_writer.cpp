/*
 * Writes compact JSON text straight into a caller's string. Strings are copied in whole runs of
 * bytes that need no escape, and numbers are formatted by std::to_chars into a stack buffer once
 * value_prefix has placed any comma that the open container needs.
 */
#include "lib/json_writer.hpp"

#include <charconv>

namespace tallyfox_lib {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Each byte that needs an escape first flushes the pending run, so plain text is appended a
    // run at a time rather than byte by byte. The run then restarts just past the escaped byte.
    std::size_t run = 0;  // start of the pending run of bytes that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

void JsonWriter::int64(std::int64_t v) {
    value_prefix();
    // 24 bytes hold any 64-bit integer: the longest, -9223372036854775808 or the largest unsigned
    // value, takes 20 characters.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::uint64(std::uint64_t v) {
    value_prefix();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::number(double v) {
    value_prefix();
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

}  // namespace tallyfox_lib
