// The integer-value rule every number of the client's answers is read by.
#include <gtest/gtest.h>

#include <limits>

#include "support/game_json.hpp"
#include "lcu/json_read.hpp"

namespace {

using namespace tallyfox_lib::lcu;
using gamedata_test::parse;

// Each literal is spliced into {"v":...} and read two ways. Only JSON integers within the int64
// range give a value. So 9223372036854775808 (one past the maximum) and anything larger give none,
// as do one below the minimum, fractions such as 1.0, exponents, strings, booleans, null, arrays
// and objects.
TEST(IntegerValue, OnlyJsonIntegersThatFitInt64) {
    struct Case {
        const char* literal;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"12", 12},
        {"0", 0},
        {"-0", 0},
        {"-7", -7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"1.0", std::nullopt},
        {"1e2", std::nullopt},
        {"12.5", std::nullopt},
        {"\"12\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[12]", std::nullopt},
        {"{\"v\":12}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literal);
        // Building the document from text makes the JSON parser choose the literal's kind, so
        // "1.0" arrives as a fraction and not as the integer 1.
        const auto doc = parse(std::string(R"({"v":)") + c.literal + "}");
        EXPECT_EQ(integer_member(doc, "v"), c.value);
        // integer_member_or_zero turns every case without a value into 0, so "-0", "null" and the
        // overflowing literals all read as 0 here.
        EXPECT_EQ(integer_member_or_zero(doc, "v"), c.value.value_or(0));
    }
}

TEST(IntegerValue, AbsentMemberOrNonObjectHasNone) {
    EXPECT_EQ(integer_member(parse(R"({"w":1})"), "v"), std::nullopt);
    EXPECT_EQ(integer_member(parse(R"([1])"), "v"), std::nullopt);
    // integer_value takes a pointer, and a null pointer gives none rather than an error.
    EXPECT_EQ(integer_value(nullptr), std::nullopt);
    // Values built in code may hold a small integer as unsigned; it still fits.
    const boost::json::value small_unsigned(std::uint64_t{5});
    EXPECT_EQ(integer_value(&small_unsigned), 5);
}

TEST(TextMember, OnlyJsonStrings) {
    const auto doc = parse(R"({"a":"x","e":"","n":null,"i":1})");
    EXPECT_EQ(text_member(doc, "a"), "x");
    // An empty string is still text; JSON null and a number are not.
    EXPECT_EQ(text_member(doc, "e"), "");
    EXPECT_EQ(text_member(doc, "n"), std::nullopt);
    EXPECT_EQ(text_member(doc, "i"), std::nullopt);
    EXPECT_EQ(text_member(doc, "missing"), std::nullopt);
}

}  // namespace
