/*
 * Reads members of the client's JSON answers without throwing: member finds a key only inside an
 * object, and each typed reader builds on it, giving null or nothing when the member is missing or
 * holds another kind. Every integer read goes through integer_value, which takes an int64 as is
 * and a uint64 only when it fits below 2^63; doubles, strings and bools give nothing.
 */
#include "lcu/json_read.hpp"

#include <limits>

namespace tallyfox_lib::lcu {

std::optional<std::int64_t> integer_value(const boost::json::value* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is_int64()) return v->get_int64();
    // The parser gives kind uint64 only above 2^63-1; a value built in code may
    // carry a smaller integer in that kind, and that still is an integer that fits.
    if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(
                                                std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(v->get_uint64());
    return std::nullopt;
}

// A value that is not an object, such as an array or null, gives null rather than an error, so
// callers can look up keys on any answer and check once.
const boost::json::value* member(const boost::json::value& v, std::string_view key) {
    const auto* obj = v.if_object();
    return obj != nullptr ? obj->if_contains(key) : nullptr;
}

std::optional<std::int64_t> integer_member(const boost::json::value& v, std::string_view key) {
    return integer_value(member(v, key));
}

// A missing member, a member of another kind and a member holding 0 all give 0, so callers cannot
// tell them apart.
std::int64_t integer_member_or_zero(const boost::json::value& v, std::string_view key) {
    return integer_member(v, key).value_or(0);
}

std::optional<std::string_view> text_member(const boost::json::value& v, std::string_view key) {
    const auto* m = member(v, key);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    const auto& s = m->get_string();
    // The view points into the string held inside `v`, so it stays valid only while `v` lives and
    // is not changed.
    return std::string_view(s.data(), s.size());
}

const boost::json::array* array_member(const boost::json::value& v, std::string_view key) {
    const auto* m = member(v, key);
    return m != nullptr ? m->if_array() : nullptr;
}

const boost::json::object* object_member(const boost::json::value& v, std::string_view key) {
    const auto* m = member(v, key);
    return m != nullptr ? m->if_object() : nullptr;
}

}  // namespace tallyfox_lib::lcu
