#include "bridge/request_line.hpp"

#include <boost/json/error.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cmath>

namespace tallyfox_bridge {
namespace {

using boost::json::error_code;
using boost::json::string_view;

constexpr const char* kNotAnObject = "无效的请求：每行必须是一个 JSON 对象";
constexpr const char* kTooDeep = "无效的请求：嵌套层数过多";

// Checks that the line is one JSON value, measures its nesting and finds the
// top-level member "id". A loop with its own stack, never recursion: a line
// of any depth is read in constant machine stack (a recursive reader, Boost's
// included, runs out of stack on a line of a few hundred kilobytes). The
// rules are JSON's as Boost.JSON applies them by default: UTF-8 checked,
// surrogate escapes paired, no comments or trailing commas.
class LineScan {
public:
    explicit LineScan(std::string_view line) : s_(line) {}

    bool run() {
        enum class Next { Value, Key, After };
        Next next = Next::Value;
        skip_space();
        while (true) {
            if (next == Next::Value) {
                if (i_ >= s_.size()) return false;
                const bool is_id = at_id_;
                at_id_ = false;
                const std::size_t start = i_;
                const char c = s_[i_];
                if (c == '{' || c == '[') {
                    if (stack_.empty()) top_is_object_ = c == '{';
                    stack_.push_back(c);
                    depth_ = std::max(depth_, stack_.size());
                    if (is_id) {
                        id_.reset();
                        id_start_ = start;
                        id_level_ = stack_.size();
                    }
                    ++i_;
                    skip_space();
                    const char close = c == '{' ? '}' : ']';
                    if (i_ < s_.size() && s_[i_] == close) {
                        next = Next::After;
                        continue;
                    }
                    next = c == '{' ? Next::Key : Next::Value;
                    continue;
                }
                bool ok = false;
                if (c == '"')
                    ok = string();
                else if (c == '-' || (c >= '0' && c <= '9'))
                    ok = number();
                else if (c == 't')
                    ok = word("true");
                else if (c == 'f')
                    ok = word("false");
                else if (c == 'n')
                    ok = word("null");
                if (!ok) return false;
                if (is_id) scalar_id(start);
                next = Next::After;
            } else if (next == Next::Key) {
                if (i_ >= s_.size() || s_[i_] != '"') return false;
                const std::size_t start = i_;
                if (!string()) return false;
                // "id" spelt with every escape is 14 bytes; longer keys are other names.
                if (stack_.size() == 1 && i_ - start <= 14)
                    at_id_ = decoded(s_.substr(start, i_ - start)) == "id";
                skip_space();
                if (i_ >= s_.size() || s_[i_] != ':') return false;
                ++i_;
                skip_space();
                next = Next::Value;
            } else {
                skip_space();
                if (i_ < s_.size() && (s_[i_] == '}' || s_[i_] == ']')) {
                    if (stack_.empty() || s_[i_] != (stack_.back() == '{' ? '}' : ']')) return false;
                    if (id_start_ && id_level_ == stack_.size()) {
                        composite_id_ = s_.substr(*id_start_, i_ + 1 - *id_start_);
                        id_start_.reset();
                    }
                    stack_.pop_back();
                    ++i_;
                    continue;
                }
                if (stack_.empty()) return i_ == s_.size();
                if (i_ >= s_.size() || s_[i_] != ',') return false;
                ++i_;
                skip_space();
                next = stack_.back() == '{' ? Next::Key : Next::Value;
            }
        }
    }

    bool top_is_object() const { return top_is_object_; }
    std::size_t depth() const { return depth_; }
    // The JSON text of the last top-level "id", when it was a scalar.
    const std::optional<std::string>& id() const { return id_; }
    // The text of the last top-level "id", when it was an object or an array.
    std::optional<std::string_view> composite_id() const { return composite_id_; }

private:
    void skip_space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }

    static std::string decoded(std::string_view quoted) {
        error_code ec;
        const boost::json::value v = boost::json::parse(quoted, ec);
        return !ec && v.is_string() ? std::string(v.get_string()) : std::string();
    }

    void scalar_id(std::size_t start) {
        composite_id_.reset();
        const std::string_view text = s_.substr(start, i_ - start);
        // A number keeps the caller's spelling (a double would round it or
        // turn 1e400 into a token no reader accepts); a string is written
        // back in this program's escaping.
        if (text.front() == '"')
            id_ = boost::json::serialize(boost::json::value(boost::json::string_view(decoded(text))));
        else
            id_ = std::string(text);
    }

    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }

    bool digits() {
        const std::size_t from = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > from;
    }

    bool number() {
        if (s_[i_] == '-') ++i_;
        if (i_ < s_.size() && s_[i_] == '0')
            ++i_;
        else if (!digits())
            return false;
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!digits()) return false;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digits()) return false;
        }
        return true;
    }

    std::optional<unsigned> hex4() {
        if (s_.size() - i_ < 4) return std::nullopt;
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return v;
    }

    bool escape() {
        if (i_ >= s_.size()) return false;
        const char c = s_[i_++];
        if (std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos) return true;
        if (c != 'u') return false;
        const auto unit = hex4();
        if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
        if (*unit < 0xD800 || *unit > 0xDBFF) return true;
        if (s_.substr(i_, 2) != "\\u") return false;
        i_ += 2;
        const auto low = hex4();
        return low && *low >= 0xDC00 && *low <= 0xDFFF;
    }

    // One UTF-8 sequence whose lead byte is at i_ (not ASCII).
    bool utf8() {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s_[i_ + k]); };
        const unsigned char lead = b(0);
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            len = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            len = 3;
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            len = 4;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (s_.size() - i_ < len) return false;
        if (b(1) < lo || b(1) > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (b(k) < 0x80 || b(k) > 0xBF) return false;
        i_ += len;
        return true;
    }

    bool string() {
        ++i_;  // the opening quote
        while (i_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                ++i_;
                if (!escape()) return false;
            } else if (c >= 0x80) {
                if (!utf8()) return false;
            } else {
                ++i_;
            }
        }
        return false;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::string stack_;  // the open containers, '{' or '['
    std::size_t depth_ = 0;
    bool top_is_object_ = false;
    bool at_id_ = false;  // the next value is the top level's "id"
    std::optional<std::string> id_;
    std::optional<std::size_t> id_start_;  // an object or array "id" being read
    std::size_t id_level_ = 0;
    std::optional<std::string_view> composite_id_;
};

// Boost.JSON writes a non-finite double as a token no JSON reader accepts.
bool finite_throughout(const boost::json::value& v) {
    if (const auto* d = v.if_double()) return std::isfinite(*d);
    if (const auto* a = v.if_array()) {
        for (const auto& e : *a)
            if (!finite_throughout(e)) return false;
    }
    if (const auto* o = v.if_object()) {
        for (const auto& e : *o)
            if (!finite_throughout(e.value())) return false;
    }
    return true;
}


// The id as the reply carries it: a scalar as scanned, an object or array
// when it can be read within the depth allowed and holds only finite numbers.
std::optional<std::string> reply_id(const LineScan& scanned) {
    if (scanned.id()) return scanned.id();
    const auto text = scanned.composite_id();
    if (!text) return std::nullopt;
    boost::json::parse_options options;
    options.max_depth = tallyfox_lib::max_request_depth;
    error_code ec;
    const boost::json::value id = boost::json::parse(*text, ec, {}, options);
    if (ec || !finite_throughout(id)) return std::nullopt;
    return boost::json::serialize(id);
}

}  // namespace

Request parse_request_line(std::string_view line) {
    Request request;
    LineScan scanned(line);
    if (!scanned.run() || !scanned.top_is_object()) {
        request.error = kNotAnObject;
        return request;
    }
    if (auto id = reply_id(scanned)) request.id = std::move(*id);
    if (scanned.depth() > tallyfox_lib::max_request_depth) {
        request.error = kTooDeep;
        return request;
    }
    boost::json::parse_options options;
    options.max_depth = tallyfox_lib::max_request_depth;
    error_code ec;
    boost::json::value message = boost::json::parse(line, ec, {}, options);
    if (ec) {
        request.error = ec == boost::json::error::too_deep ? kTooDeep : kNotAnObject;
        return request;
    }
    auto& object = message.as_object();
    const auto* cmd = object.if_contains("cmd");
    if (cmd == nullptr || !cmd->is_string()) {
        request.error = "无效的请求：缺少字符串字段 cmd";
        return request;
    }
    request.cmd = std::string(cmd->get_string());
    if (const auto* args = object.if_contains("args")) {
        if (!args->is_object()) {
            request.error = "无效的请求：args 必须是 JSON 对象";
            return request;
        }
        request.args = *args;
    }
    return request;
}

std::string reply_line(std::string_view id, const tallyfox_lib::Result<tallyfox_lib::Json>& result) {
    if (result) return reply_line(id, tallyfox_lib::Result<std::string>(boost::json::serialize(result.value())));
    return reply_line(id, tallyfox_lib::Result<std::string>(result.failure()));
}

std::string reply_line(std::string_view id, const tallyfox_lib::Result<std::string>& result) {
    std::string line;
    line.reserve(id.size() + (result ? result.value().size() : result.error().size()) + 16);
    line += "{\"id\":";
    line += id;
    if (result) {
        line += ",\"ok\":";
        line += result.value();
    } else {
        line += ",\"error\":";
        line += boost::json::serialize(boost::json::value(result.error()));
        line += ",\"kind\":\"";
        line += tallyfox_lib::kind_name(result.kind());  // plain ASCII names: nothing to escape
        line += '"';
    }
    line += "}\n";
    return line;
}

}  // namespace tallyfox_bridge
