// The compiled-in character tables agree with ICU's character database for
// every code point (the tables were generated from it; this catches a stale
// or hand-edited table).
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include "lcu/credentials.hpp"

#define LCU_UNICODE_GEN_NO_MAIN
#include "lcu/unicode_tables_gen.cpp"

TEST(UnicodeTables, AgreeWithIcuForEveryCodePoint) {
    int mismatches = 0;
    for (UChar32 c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
        const auto cp = static_cast<char32_t>(c);
        if (tallyfox_lib::lcu::is_alphanumeric(cp) != is_alphanumeric(c)) {
            ADD_FAILURE() << "alphanumeric differs at U+" << std::hex << c;
            ++mismatches;
        }
        if (tallyfox_lib::lcu::is_white_space(cp) != is_white_space(c)) {
            ADD_FAILURE() << "White_Space differs at U+" << std::hex << c;
            ++mismatches;
        }
    }
}
