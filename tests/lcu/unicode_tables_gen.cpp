// Writes src/lcu/unicode_tables.inc from ICU's character database:
//   ./lcu_unicode_tables_gen > src/lcu/unicode_tables.inc
// The discovery text rules need two properties (alphabetic-or-numeric for the
// password run, White_Space for trimming); a table keeps ICU out of the core.
#include <unicode/uchar.h>

#include <cstdio>
#include <functional>

// Alphabetic, or general category Nd, Nl or No, as the generated header states.
bool is_alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

#ifndef LCU_UNICODE_GEN_NO_MAIN
// Sits under the guard so unicode_tables_test.cpp can include this file for the two predicates
// without a second main.
static void emit(const char* name, const std::function<bool(UChar32)>& has) {
    std::printf("inline constexpr CodePointRange %s[] = {\n", name);
    int n = 0;
    for (UChar32 c = 0; c <= 0x10FFFF;) {
        if (!has(c)) {
            ++c;
            continue;
        }
        UChar32 last = c;
        while (last < 0x10FFFF && has(last + 1)) ++last;
        // Four ranges per line. %04X pads to four hex digits, and code points above 0xFFFF print
        // wider.
        std::printf("%s{0x%04X, 0x%04X},", n % 4 == 0 ? "    " : " ", c, last);
        if (++n % 4 == 0) std::printf("\n");
        c = last + 1;
    }
    // Ends a last line that holds fewer than four ranges.
    if (n % 4) std::printf("\n");
    std::printf("};\n");
}

int main() {
    UVersionInfo version;
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_getUnicodeVersion(version);
    // The Unicode version ICU reports goes into the generated header, so a table can be matched to
    // its database.
    u_versionToString(version, text);
    std::printf("// Code point tables for the discovery text rules (sorted, non-overlapping, inclusive).\n");
    std::printf("// Generated from ICU's Unicode %s character database by tests/lcu/unicode_tables_gen.cpp.\n",
                text);
    std::printf("// Alphabetic or numeric (general category Nd, Nl or No).\n");
    emit("kAlphanumeric", is_alphanumeric);
    std::printf("// White_Space.\n");
    emit("kWhiteSpace", is_white_space);
}
#endif
