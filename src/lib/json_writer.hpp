#pragma once
// A small compact JSON writer that gives the records exactly their key order
// and escaping: quote, backslash and control characters are escaped (with the
// short forms \b \f \n \r \t); every other character, "/" and U+2028 included,
// is written as its raw UTF-8 bytes.
#include <cstdint>
#include <string>
#include <string_view>

namespace tallyfox_lib {

void append_json_string(std::string& out, std::string_view text);

class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    void begin_object() { value_prefix(); out_ += '{'; push(); }
    void end_object() { pop(); out_ += '}'; }
    void begin_array() { value_prefix(); out_ += '['; push(); }
    void end_array() { pop(); out_ += ']'; }

    void key(std::string_view k) {
        separator();
        append_json_string(out_, k);
        out_ += ':';
        after_key_ = true;
    }
    // A key known to need no escaping (the records' own field names).
    void plain_key(std::string_view k) {
        separator();
        out_ += '"';
        out_ += k;
        out_ += "\":";
        after_key_ = true;
    }

    void string(std::string_view s) { value_prefix(); append_json_string(out_, s); }
    void int64(std::int64_t v);
    void uint64(std::uint64_t v);
    // A finite number, in the shortest form that reads back as the same double.
    void number(double v);
    void boolean(bool v) { value_prefix(); out_ += v ? "true" : "false"; }
    void null() { value_prefix(); out_ += "null"; }

private:
    // One bit per open container, set once it holds a member: records nest
    // three deep, far below the 64 levels this allows.
    void push() { ++depth_; used_ &= ~(std::uint64_t{1} << (depth_ & 63)); }
    void pop() { --depth_; }
    void separator() {
        if (depth_ == 0) return;
        const std::uint64_t bit = std::uint64_t{1} << (depth_ & 63);
        if (used_ & bit) out_ += ',';
        used_ |= bit;
    }
    void value_prefix() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        separator();
    }

    std::string& out_;
    unsigned depth_ = 0;
    std::uint64_t used_ = 0;
    bool after_key_ = false;
};

}  // namespace tallyfox_lib
