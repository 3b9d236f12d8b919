#pragma once

#include <array>
#include <charconv>
#include <string>
#include <type_traits>

namespace tyx::settings {

// Integer text through std::to_chars: locale-independent, no grouping.
template <typename T>
std::string decimal_text(T value) {
    static_assert(std::is_integral_v<T>);
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

}  // namespace tyx::settings
