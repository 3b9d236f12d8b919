/*
 * Checks number formatting and parsing against fixed texts and values: strict parsers that accept
 * a whole text or give nothing, and C-style ones that read a leading part and report how much they
 * consumed. The last test repeats some checks while the process runs under a German C locale, and
 * sets the locale back to C at the end because it is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "tyx/foundation/numbers.h"

using namespace tyx::foundation;

TEST(FormatGeneral, MatchesPrintfGInTheCLocale) {
    // Expected texts are what printf("%.6g"/"%.17g") prints in the C locale.
    struct Case {
        double value;
        int digits;
        const char* expected;
    };
    // The rows sit on both sides of the switch to exponent form, which %g makes for an exponent
    // below -4 or not below the digit count. With 6 digits, 123456 (exponent 5) stays plain and
    // 1234567 (exponent 6) becomes 1.23457e+06; with 17 digits the switch falls between 1e16 and
    // 1e17.
    const Case cases[] = {
        {20.0, 6, "20"},           {0.6, 6, "0.6"},          {0.0000001, 6, "1e-07"},
        {1234567.0, 6, "1.23457e+06"}, {123456.0, 6, "123456"}, {0.0001, 6, "0.0001"},
        {-2.5, 6, "-2.5"},         {0.0, 6, "0"},            {3.8, 17, "3.7999999999999998"},
        {0.12, 17, "0.12"},        {5895.0, 17, "5895"},     {1e17, 17, "1e+17"},
        {1e16, 17, "10000000000000000"}, {5.54508304, 6, "5.54508"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_general(c.value, c.digits), c.expected) << c.value;
    }
}

TEST(ParseNumbers, WholeTextOnly) {
    EXPECT_EQ(parse_double("12.5"), 12.5);
    EXPECT_EQ(parse_double("+1e3"), 1000.0);
    EXPECT_EQ(parse_double("-0.25"), -0.25);
    // strtod would accept several of these at least in part, such as the leading blank, inf, nan
    // and 0x10; the strict parser refuses them whole.
    for (const char* bad : {"", " 1", "1 ", "1,5", "inf", "nan", "0x10", "1.2.3", "+-1", "abc"}) {
        EXPECT_FALSE(parse_double(bad).has_value()) << bad;
    }
    EXPECT_EQ(parse_uint32("4294967295"), 4294967295u);
    EXPECT_FALSE(parse_uint32("4294967296").has_value());
    EXPECT_FALSE(parse_uint32("-5").has_value()) << "never wrapped to 4294967291";
    EXPECT_EQ(parse_int32("-5"), -5);
    EXPECT_EQ(parse_int32("+7"), 7);
    EXPECT_FALSE(parse_int64("12x").has_value());
}

TEST(ParseNumbers, CPrefixFormsLikeStrtod) {
    // Hexadecimal 1 times 2 to the power 4 is 16, and reading stops at the blank after five
    // characters.
    auto hex = parse_double_c("0x1p4 tail");
    EXPECT_EQ(hex.value, 16.0);
    EXPECT_EQ(hex.consumed, 5u);
    EXPECT_TRUE(std::isinf(parse_double_c("inf").value));
    EXPECT_EQ(parse_double_c("abc").consumed, 0u);
    auto word = parse_uint_c("0xAD0FF0DA", 0);
    EXPECT_EQ(word.value, 0xAD0FF0DAu);
    EXPECT_EQ(parse_int_c("  -42;", 10).value, -42);
    // The two leading blanks count as consumed, along with the sign and two digits.
    EXPECT_EQ(parse_int_c("  -42;", 10).consumed, 5u);
}

// Qt sets the C library locale from the environment; under a German locale printf writes a
// decimal comma. The shared module must be unaffected.
TEST(NumbersUnderGermanLocale, FormatAndParseStayLocaleIndependent) {
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    // QCoreApplication keeps referring to argc and argv, so they must outlive app.
    int argc = 1;
    char name[] = "numbers_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    char printed[32];
    // Proves that the decimal comma is in force; without it the checks below would pass without
    // testing the locale.
    std::snprintf(printed, sizeof printed, "%g", 0.5);
    ASSERT_STREQ(printed, "0,5") << "the de_DE.UTF-8 locale is not installed (package locales-all)";

    EXPECT_EQ(format_general(0.5, 6), "0.5");
    EXPECT_EQ(format_general(3.8, 17), "3.7999999999999998");
    EXPECT_EQ(format_fixed(1234.5678, 2), "1234.57");
    EXPECT_EQ(parse_double("12.5"), 12.5);
    EXPECT_FALSE(parse_double("12,5").has_value());
    EXPECT_EQ(parse_double_c("12.5").value, 12.5);
    EXPECT_EQ(parse_double_c("12.5").consumed, 4u);
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LC_ALL");
}
