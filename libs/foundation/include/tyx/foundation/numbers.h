#pragma once

// Locale-independent number text. Every number written to or read from a file, a log, an SVG
// or a report goes through here: Qt sets the C locale from the environment, so the C library's
// printf/strtod would write "0,5" and read "12.5" as 12 under a German locale.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tyx::foundation {

// printf("%.<significant>g") in the "C" locale: 6 gives 0.6, 1e-07, 1.23457e+06;
// 17 gives 3.7999999999999998. significant < 1 is treated as 1.
std::string format_general(double value, int significant);

// printf("%.<decimals>f") in the "C" locale.
std::string format_fixed(double value, int decimals);

// Shortest text that reads back to exactly the same double.
std::string format_shortest(double value);

// Integer text in the given base (lower-case digits), never grouped.
template <std::integral T>
std::string format_integer(T value, int base = 10) {
    char digits[72];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
    return std::string(digits, end);
}

// Decimal text left-padded with zeros to at least `width` characters (7, 3 -> "007").
std::string format_zero_padded(std::uint64_t value, int width);

// Whole-text decimal parse: optional sign, digits, optional fraction and exponent; no blanks,
// no trailing bytes. "inf"/"nan" are refused here; use parse_double_c for strtod's forms.
std::optional<double> parse_double(std::string_view text);

// Whole-text integer parse in base 10 with an optional sign ("+" accepted, "-" only where
// signed). Out-of-range values are refused, never wrapped.
std::optional<std::int64_t> parse_int64(std::string_view text);
std::optional<std::uint64_t> parse_uint64(std::string_view text);
std::optional<std::int32_t> parse_int32(std::string_view text);
std::optional<std::uint32_t> parse_uint32(std::string_view text);

// strtod in the "C" locale: skips leading blanks, accepts hex, inf and nan forms; reports
// how many bytes of the text were consumed (0 when no number was recognised).
struct PrefixDouble {
    double value = 0.0;
    std::size_t consumed = 0;
    bool out_of_range = false;
};
PrefixDouble parse_double_c(std::string_view text);

// A whole field in strtod's forms that is a finite number (no trailing bytes, not out of range);
// empty otherwise. For table columns written by tools that may use hex or exponent forms.
std::optional<double> parse_finite_double_c(std::string_view field);

// strtoll / strtoull in the "C" locale with the given base (0 = auto-detect 0x / 0 prefixes).
struct PrefixInt {
    std::int64_t value = 0;
    std::size_t consumed = 0;
    bool out_of_range = false;
};
struct PrefixUint {
    std::uint64_t value = 0;
    std::size_t consumed = 0;
    bool out_of_range = false;
};
PrefixInt parse_int_c(std::string_view text, int base = 10);
PrefixUint parse_uint_c(std::string_view text, int base = 10);

}  // namespace tyx::foundation
