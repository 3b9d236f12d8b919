#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tyx::driver::detail {

// Names of parameter words 0.. of a setup command (group 0x5101 or 0x5102) by subcommand and
// dialect; empty for anything else.
std::span<const std::string_view> setup_parameter_names(std::uint32_t group, std::uint32_t subcommand, bool protocol32);

}  // namespace tyx::driver::detail
