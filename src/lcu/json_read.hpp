#pragma once
// Lenient, checked reading of the game client's JSON answers. A number counts
// only when it is a JSON integer that fits a signed 64-bit integer: the client's
// data never needs a fraction, and converting 1.0, 1e2, "12" or an integer
// above 2^63-1 would turn malformed data into plausible-looking values.
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace tallyfox_lib::lcu {

// The integer value of `v`, or nothing (null pointer included).
std::optional<std::int64_t> integer_value(const boost::json::value* v);

// The member `key` of `v`; null when `v` is not an object or has no such member.
const boost::json::value* member(const boost::json::value& v, std::string_view key);

// Typed members; null / nothing when the member is missing or of another kind.
std::optional<std::int64_t> integer_member(const boost::json::value& v, std::string_view key);
std::int64_t integer_member_or_zero(const boost::json::value& v, std::string_view key);
std::optional<std::string_view> text_member(const boost::json::value& v, std::string_view key);
const boost::json::array* array_member(const boost::json::value& v, std::string_view key);
const boost::json::object* object_member(const boost::json::value& v, std::string_view key);

}  // namespace tallyfox_lib::lcu
