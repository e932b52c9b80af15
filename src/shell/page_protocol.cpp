/*
 * Turns the text the page posts into a PageCall, and writes the answer and event messages back as
 * text. read_page_call parses with a depth limit; when a message is too deep, leading_id scans the
 * raw text for the id so the refusal still reaches the right call. Answers are built by appending
 * strings: put_id opens the object, values that are already JSON text go in as they are, and only
 * the error text and the fetch path are escaped.
 */
#include "shell/page_protocol.hpp"

#include <string>
#include <string_view>

#include <boost/json/error.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "lib/commands.hpp"

namespace tallyfox_lib::shell {

namespace json = boost::json;

namespace {

// Writes the opening brace and the id; each caller appends its own fields and closes with '}'.
void put_id(std::string& out, std::optional<std::int64_t> id) {
    out += "{\"id\":";
    out += id ? std::to_string(*id) : std::string("null");
}

// The id of a message too deep to be read whole, when it comes first as the
// page writes it ({"id":5,"op":...}): its refusal still reaches the call.
std::optional<std::int64_t> leading_id(std::string_view m) {
    // Accepts only the id as the first key, with optional whitespace, for example "{ \"id\" : -12
    // ," yields -12.
    std::size_t i = 0;
    auto skip = [&] {
        while (i < m.size() && (m[i] == ' ' || m[i] == '\t' || m[i] == '\n' || m[i] == '\r')) ++i;
    };
    auto take = [&](std::string_view word) {
        skip();
        if (m.substr(i, word.size()) != word) return false;
        i += word.size();
        return true;
    };
    if (!take("{") || !take("\"id\"") || !take(":")) return std::nullopt;
    skip();
    const std::size_t start = i;
    if (i < m.size() && m[i] == '-') ++i;
    const std::size_t digits = i;
    while (i < m.size() && m[i] >= '0' && m[i] <= '9') ++i;
    // At most 18 digits keeps stoll within int64; a missing number gives no id.
    if (i == digits || i - digits > 18) return std::nullopt;
    const std::size_t end = i;
    // The comma must follow the digits directly, so "5.5" or "5e3" yields no id.
    if (!take(",")) return std::nullopt;
    return std::stoll(std::string(m.substr(start, end - start)));
}

}  // namespace

PageCall read_page_call(std::string_view message) {
    PageCall call;
    // The same depth as tallyfox-bridge allows; the reader stops there, so a
    // message of any nesting costs no more stack than that.
    json::parse_options options;
    options.max_depth = max_request_depth;
    boost::system::error_code ec;
    json::value parsed = json::parse(message, ec, {}, options);
    if (ec == json::error::too_deep) {
        call.id = leading_id(message);
        call.refused = fail(FailureKind::BadCall, "无效的调用：嵌套层数过多");
        return call;
    }
    // Any other parse error, or a top-level value that is not an object, leaves no object; the
    // call is then refused for a missing op, with no id.
    const json::object* object = ec ? nullptr : parsed.if_object();
    if (object != nullptr) {
        // Only an integer that fits int64 counts; a string, fractional or larger id leaves the id
        // empty, so the answer carries null.
        if (const json::value* id = object->if_contains("id"); id != nullptr && id->is_int64())
            call.id = id->get_int64();
    }
    const json::value* op = object ? object->if_contains("op") : nullptr;
    if (op == nullptr || !op->is_string()) {
        call.refused = fail(FailureKind::BadCall, "无效的调用：缺少操作名");
        return call;
    }
    call.op = std::string(op->get_string());
    // An absent or null args leaves args as an empty object.
    if (const json::value* a = object->if_contains("args"); a != nullptr && !a->is_null()) {
        if (!a->is_object()) {
            call.refused = fail(FailureKind::BadCall, "无效的调用：" + call.op + " 的参数不是对象");
            return call;
        }
        call.args = a->get_object();
    }
    return call;
}

std::string page_answer(std::optional<std::int64_t> id, const Result<std::string>& value_json) {
    std::string out;
    if (value_json) {
        // The value's text goes in as it is: it may be megabytes, already written.
        out.reserve(value_json->size() + 32);
        put_id(out, id);
        out += ",\"ok\":";
        // With id 5 and value text "[1,2]", the result is {"id":5,"ok":[1,2]}.
        out += *value_json;
    } else {
        put_id(out, id);
        out += ",\"error\":";
        // The error text is written as an escaped JSON string; the kind name goes between quotes
        // without escaping.
        out += json::serialize(json::string(value_json.error()));
        out += ",\"kind\":\"";
        out += kind_name(value_json.kind());
        out += '"';
    }
    out += '}';
    return out;
}

std::string page_parked_answer(std::optional<std::int64_t> id, std::string_view path) {
    std::string out;
    put_id(out, id);
    out += ",\"fetch\":";
    // The path is escaped the same way, giving for example {"id":null,"fetch":"..."}.
    out += json::serialize(json::string(path));
    out += '}';
    return out;
}

std::string page_event(std::int64_t channel, std::string_view payload_json) {
    // Channel 0 with payload {"a":1} gives {"event":0,"payload":{"a":1}}.
    return "{\"event\":" + std::to_string(channel) + ",\"payload\":" + std::string(payload_json) + "}";
}

}  // namespace tallyfox_lib::shell
