#pragma once

// The one vocabulary of the wire: per command word its reply and its name in the frame log, per
// sub-command its carrying command, the names the session state and the frame log give it, and
// the names of its parameter words in either dialect. Every name table of the driver and of the
// device session reads from here.

#include <cstdint>
#include <span>
#include <string_view>

#include "tyx/driver/protocol.h"

namespace tyx::driver {

struct CommandInfo {
    Level1FrameType command;  // what the host sends
    Level1FrameType reply;    // what the device answers with
    std::string_view logName;  // "TYX_PRM_SETUP"
};

struct SubcommandInfo {
    Level2FrameType subcommand;
    Level1FrameType command;       // the host command that carries it
    std::string_view displayName;  // "SampleParam": session state and protocol traces
    std::string_view logName;      // "sampleParam": the frame log
    std::span<const std::string_view> parameters16;  // names of the parameter words, in order
    std::span<const std::string_view> parameters32;
};

// The row of a command word, host or reply; nothing for any other word.
const CommandInfo* find_command(std::uint32_t word);
// The row of a sub-command word; nothing for any other word.
const SubcommandInfo* find_subcommand(std::uint32_t word);

// "TYX_CMD_INIT", ... for a host command word; "UNKNOWN_CMD" for any other word.
std::string_view command_log_name(std::uint32_t command);
// "Handshake", "SampleParam", ...; "Unknown" for any other word.
std::string_view subcommand_display_name(std::uint32_t subcommand);
// "0x0000", "sampleParam", ...; "unknownSubCmd" for any other word.
std::string_view subcommand_log_name(std::uint32_t subcommand);
// Names of parameter words 0.. of a sub-command sent under `command`; empty when the sub-command
// is not one that command carries, or has no named words.
std::span<const std::string_view> parameter_names(std::uint32_t command, std::uint32_t subcommand, bool protocol32);

}  // namespace tyx::driver
