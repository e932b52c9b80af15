#include "request_line.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cmath>

namespace tallyfox_bridge {
namespace {

using boost::json::error_code;
using boost::json::string_view;

constexpr const char* kNotAnObject = "无效的请求：每行必须是一个 JSON 对象";

// Checks that the line is one JSON value and keeps the JSON text of the
// top-level member "id" when it is a number or a string. Builds nothing, so it follows any depth;
// the last "id" member counts, as it does for the parsed object.
struct IdScan {
    constexpr static std::size_t max_object_size = std::size_t(-1);
    constexpr static std::size_t max_array_size = std::size_t(-1);
    constexpr static std::size_t max_key_size = std::size_t(-1);
    constexpr static std::size_t max_string_size = std::size_t(-1);

    std::size_t depth = 0;
    bool top_is_object = false;
    bool at_id = false;  // the value being read is the top level's "id"
    std::string key;
    std::string number;
    std::string text;
    std::optional<std::string> id_text;

    void value_seen() { at_id = false; }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_begin(error_code&) {
        if (depth == 0) top_is_object = true;
        if (at_id) id_text.reset();
        value_seen();
        ++depth;
        return true;
    }
    bool on_object_end(std::size_t, error_code&) { --depth; return true; }
    bool on_array_begin(error_code&) {
        if (at_id) id_text.reset();
        value_seen();
        ++depth;
        return true;
    }
    bool on_array_end(std::size_t, error_code&) { --depth; return true; }
    bool on_key_part(string_view s, std::size_t, error_code&) {
        if (depth == 1) key.append(s.data(), s.size());
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code&) {
        if (depth == 1) {
            key.append(s.data(), s.size());
            at_id = key == "id";
            key.clear();
        }
        return true;
    }
    bool on_string_part(string_view s, std::size_t, error_code&) {
        if (at_id) text.append(s.data(), s.size());
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code&) {
        if (at_id) {
            text.append(s.data(), s.size());
            id_text = boost::json::serialize(boost::json::value(boost::json::string_view(text)));
        }
        text.clear();
        value_seen();
        return true;
    }
    bool on_number_part(string_view s, error_code&) {
        if (at_id) number.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t, string_view s, error_code&) { return number_end(s); }
    bool on_uint64(std::uint64_t, string_view s, error_code&) { return number_end(s); }
    bool on_double(double, string_view s, error_code&) { return number_end(s); }
    bool on_bool(bool, error_code&) { return scalar(); }
    bool on_null(error_code&) { return scalar(); }
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

    bool scalar() {
        if (at_id) id_text.reset();
        value_seen();
        return true;
    }
    bool number_end(string_view last) {
        if (at_id) {
            number.append(last.data(), last.size());
            id_text = std::move(number);
        }
        number.clear();
        value_seen();
        return true;
    }
};

struct Scanned {
    bool valid = false;
    bool object = false;
    std::optional<std::string> id_text;
};

Scanned scan(std::string_view line) {
    boost::json::parse_options options;
    options.max_depth = std::size_t(-1);
    boost::json::basic_parser<IdScan> parser(options);
    error_code ec;
    const auto n = parser.write_some(false, line.data(), line.size(), ec);
    Scanned out;
    out.valid = !ec && n == line.size() && parser.done();
    if (!out.valid) return out;
    out.object = parser.handler().top_is_object;
    out.id_text = std::move(parser.handler().id_text);
    return out;
}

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

}  // namespace

Request parse_request_line(std::string_view line) {
    Request request;
    const Scanned scanned = scan(line);
    if (!scanned.valid || !scanned.object) {
        request.error = kNotAnObject;
        return request;
    }
    boost::json::parse_options options;
    // Commands take flat arguments; deeper requests are answered, not served.
    options.max_depth = 64;
    error_code ec;
    boost::json::value message = boost::json::parse(line, ec, {}, options);
    if (scanned.id_text) request.id = *scanned.id_text;
    if (ec) {
        request.error = "无效的请求：嵌套层数过多";
        return request;
    }
    auto& object = message.as_object();
    if (!scanned.id_text)
        if (const auto* id = object.if_contains("id"); id && finite_throughout(*id))
            request.id = boost::json::serialize(*id);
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
    std::string line = "{\"id\":";
    line += id;
    if (result) {
        line += ",\"ok\":";
        line += boost::json::serialize(result.value());
    } else {
        line += ",\"error\":";
        line += boost::json::serialize(boost::json::value(result.error()));
    }
    line += "}\n";
    return line;
}

}  // namespace tallyfox_bridge
