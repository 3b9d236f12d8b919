/*
 * Converts numbers to and from text without regard to the process's locale. Formatting and the
 * strict parsers use to_chars and from_chars; the strict ones take the whole text or return
 * nullopt. The parsers ending in _c follow the C library's rules instead: they read a prefix, say
 * how much of it they consumed and flag a value out of range. They run under a private "C" locale,
 * so a decimal comma set elsewhere in the program does not change what they read.
 */
#include "tyx/foundation/numbers.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#if defined(_WIN32)
#include <locale.h>
#else
#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif
#endif

namespace tyx::foundation {

namespace {

#if defined(_WIN32)
using CLocale = _locale_t;
CLocale c_locale() {
    // Created on first use and kept for the life of the process; initialising a local static is
    // thread-safe.
    static const CLocale locale = _create_locale(LC_ALL, "C");
    return locale;
}
double strtod_in_c(const char* text, char** end, CLocale loc) { return _strtod_l(text, end, loc); }
long long strtoll_in_c(const char* text, char** end, int base, CLocale loc) {
    return _strtoi64_l(text, end, base, loc);
}
unsigned long long strtoull_in_c(const char* text, char** end, int base, CLocale loc) {
    return _strtoui64_l(text, end, base, loc);
}
#else
using CLocale = locale_t;
CLocale c_locale() {
    static const CLocale locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}
double strtod_in_c(const char* text, char** end, CLocale loc) { return strtod_l(text, end, loc); }
long long strtoll_in_c(const char* text, char** end, int base, CLocale loc) {
    return strtoll_l(text, end, base, loc);
}
unsigned long long strtoull_in_c(const char* text, char** end, int base, CLocale loc) {
    return strtoull_l(text, end, base, loc);
}
#endif

template <typename T>
std::optional<T> parse_whole_integer(std::string_view text) {
    // from_chars takes no leading plus, so one is removed here. A second sign is refused, or "+-5"
    // would be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Both tests are needed: ec catches overflow, such as 2147483648 for a 32-bit signed value,
    // and the end pointer catches trailing text, as in "12 ". A minus sign fails for the unsigned
    // types.
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Works like printf's %g: 1234567 with 3 significant digits gives "1.23e+06". Counts below 1 are
// raised to 1.
std::string format_general(double value, int significant) {
    if (significant < 1) {
        significant = 1;
    }
    std::array<char, 512> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::general, significant);
    return std::string(buffer.data(), result.ptr);
}

std::string format_fixed(double value, int decimals) {
    if (decimals < 0) {
        decimals = 0;
    }
    // Fixed notation of a large double can be 300+ digits long.
    std::array<char, 512> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    // The largest doubles have 309 digits before the point, so a high count of decimals can
    // overrun the buffer. The value is then written with 17 significant digits, enough to read
    // back the same double.
    if (result.ec != std::errc()) {
        return format_general(value, 17);
    }
    return std::string(buffer.data(), result.ptr);
}

// The shortest text that reads back as exactly the same double, so 0.1 gives "0.1". It needs far
// less than the 64 characters.
std::string format_shortest(double value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

// Pads but never cuts: 7 at width 3 gives "007", while 1234 stays "1234".
std::string format_zero_padded(std::uint64_t value, int width) {
    std::string digits = format_integer(value);
    if (width > static_cast<int>(digits.size())) {
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    }
    return digits;
}

std::optional<double> parse_double(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // from_chars would accept "inf"/"nan"; only plain decimal text is a number here.
    for (char c : text) {
        const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
        if (!allowed) {
            return std::nullopt;
        }
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text beyond the range of a double, such as "1e999", is refused here and not turned into
    // infinity.
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> parse_int64(std::string_view text) { return parse_whole_integer<std::int64_t>(text); }
std::optional<std::uint64_t> parse_uint64(std::string_view text) {
    return parse_whole_integer<std::uint64_t>(text);
}
std::optional<std::int32_t> parse_int32(std::string_view text) { return parse_whole_integer<std::int32_t>(text); }
std::optional<std::uint32_t> parse_uint32(std::string_view text) {
    return parse_whole_integer<std::uint32_t>(text);
}

PrefixDouble parse_double_c(std::string_view text) {
    const std::string copy(text);  // the C functions need a terminated string
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old ERANGE would otherwise be
    // taken for this call's.
    errno = 0;
    PrefixDouble result;
    result.value = strtod_in_c(copy.c_str(), &end, c_locale());
    result.out_of_range = errno == ERANGE;
    // 0 when no number was found, as the end pointer then stays at the start. Leading white space
    // that was skipped counts as consumed.
    result.consumed = static_cast<std::size_t>(end - copy.c_str());
    return result;
}

std::optional<double> parse_finite_double_c(std::string_view field) {
    if (field.empty()) {
        return std::nullopt;
    }
    const PrefixDouble parsed = parse_double_c(field);
    // The whole field must be used up: "12abc" consumes 3 of 6 characters and is refused, as is
    // "1.5 " with its trailing blank, though a leading blank passes. The last test drops "inf" and
    // "nan", which strtod accepts.
    if (parsed.consumed != field.size() || parsed.out_of_range || !std::isfinite(parsed.value)) {
        return std::nullopt;
    }
    return parsed.value;
}

// On overflow the value is the nearest limit of the type and out_of_range is set. Base 16 also
// takes a "0x" prefix: "0x1F" gives 31 with 4 characters consumed.
PrefixInt parse_int_c(std::string_view text, int base) {
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    PrefixInt result;
    result.value = strtoll_in_c(copy.c_str(), &end, base, c_locale());
    result.out_of_range = errno == ERANGE;
    result.consumed = static_cast<std::size_t>(end - copy.c_str());
    return result;
}

// Unlike parse_uint64, this accepts a minus sign as strtoull does and wraps the value: "-1"
// becomes 18446744073709551615 without out_of_range being set.
PrefixUint parse_uint_c(std::string_view text, int base) {
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    PrefixUint result;
    result.value = strtoull_in_c(copy.c_str(), &end, base, c_locale());
    result.out_of_range = errno == ERANGE;
    result.consumed = static_cast<std::size_t>(end - copy.c_str());
    return result;
}

}  // namespace tyx::foundation
