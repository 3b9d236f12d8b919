#include "tyx/driver/protocol_vocabulary.h"

#include <algorithm>
#include <array>

#include "tyx/models/sample_param.h"

namespace tyx::driver {
namespace {

using namespace std::string_view_literals;
using L1 = Level1FrameType;
using L2 = Level2FrameType;

constexpr std::array kInitCfg{"slowPeakWidth"sv, "slowFlatWidth"sv, "fastPeakWidth"sv, "fastFlatWidth"sv,
                              "threshold"sv,     "channelNum"sv,    "digitalOffset"sv, "timeConst1"sv,
                              "timeConst2"sv,    "Fs"sv};
constexpr std::array kSample16{"digitalGain"sv, "analogGain"sv, "analogOffset"sv, "capSwitch"sv, "fastThreshold"sv,
                               "slowThreshold"sv};
// The register words under the names their record gives them.
constexpr auto kSample32 = [] {
    std::array<std::string_view, models::kSampleParamRegisterFields.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = models::kSampleParamRegisterFields[i].name;
    }
    return names;
}();
constexpr std::array kTrapezium16{"parameter2Word0"sv, "parameter2Word1"sv, "parameter2Word2"sv, "parameter2Word3"sv,
                                  "parameter3Word0"sv, "parameter3Word1"sv, "parameter3Word2"sv, "parameter3Word3"sv,
                                  "parameter4Word0"sv, "parameter4Word1"sv, "parameter4Word2"sv, "parameter4Word3"sv};
constexpr std::array kTrapezium32{"parameter2Low"sv, "parameter2High"sv, "parameter3Low"sv,
                                  "parameter3High"sv, "parameter4Low"sv,  "parameter4High"sv};
constexpr std::array kSpot{"X"sv, "Y"sv, "pntDelay"sv, "pulseStackCorrect"sv};
constexpr std::array kScan16{"startX"sv, "startY"sv, "endX"sv, "endY"sv, "spotNum"sv, "pntDelay"sv,
                             "pulseStackCorrect"sv};
constexpr std::array kScan32{"startX"sv,  "startY"sv, "endX"sv,     "endY"sv,
                             "spotNum"sv, "step"sv,   "pntDelay"sv, "pulseStackCorrect"sv};
constexpr std::array kFieldAdj{"rotX"sv, "shiftX"sv, "gainX"sv, "rotY"sv, "shiftY"sv, "gainY"sv};
constexpr std::array kPgSetup16{"reverseX"sv, "reverseY"sv, "startX"sv, "startY"sv,
                                "endX"sv,     "endY"sv,     "pixel"sv,  "imageDelay"sv};
constexpr std::array kPgSetup32{"startX"sv,   "startY"sv,   "endX"sv,          "endY"sv,     "step"sv,
                                "pntNum"sv,   "pntDelay"sv, "pntSampleTime"sv, "lineDelay"sv};
constexpr std::array kAdjust{"redFactorDAC1"sv,  "redFactorDAC2"sv,  "zoomSwitchADC1"sv, "zoomSwitchADC2"sv,
                             "brightnessADC1"sv, "brightnessADC2"sv, "magFactorADC1"sv,  "redFactorADC1"sv,
                             "magFactorADC2"sv,  "redFactorADC2"sv};

// The oscilloscope commands answer under their own word.
constexpr std::array<CommandInfo, 4> kCommands{{
    {L1::TyxCmdInit, L1::HandshakeReply, "TYX_CMD_INIT"},
    {L1::TyxPrmSetup, L1::TyxPrmReply, "TYX_PRM_SETUP"},
    {L1::PgPrmSetup, L1::PgPrmReply, "PG_PRM_SETUP"},
    {L1::OscPrmSetup, L1::OscPrmSetup, "OSC_PRM_SETUP"},
}};

constexpr std::span<const std::string_view> kNone{};

constexpr std::array<SubcommandInfo, 13> kSubcommands{{
    {L2::Handshake, L1::TyxCmdInit, "Handshake", "0x0000", kNone, kNone},
    {L2::InitCfgParam, L1::TyxPrmSetup, "InitCfgParam", "initCfgParam", kInitCfg, kInitCfg},
    {L2::SampleParam, L1::TyxPrmSetup, "SampleParam", "sampleParam", kSample16, kSample32},
    {L2::StopDataCompute, L1::TyxPrmSetup, "StopDataCompute", "stopDataCompute", kNone, kNone},
    {L2::TrapeziumParam, L1::TyxPrmSetup, "TrapeziumParam", "trapeziumParam", kTrapezium16, kTrapezium32},
    {L2::SetSpotScanParam, L1::TyxPrmSetup, "SetSpotScanParam", "setSpotScanParam", kSpot, kSpot},
    {L2::SetLineScanParam, L1::TyxPrmSetup, "SetLineScanParam", "setLineScanParam", kScan16, kScan32},
    {L2::SetMapScanParam, L1::TyxPrmSetup, "SetMapScanParam", "setMapScanParam", kScan16, kScan32},
    {L2::PgFieldAdjParam, L1::PgPrmSetup, "PgFieldAdjParam", "pgFieldAdjParam", kFieldAdj, kFieldAdj},
    {L2::PgSetupParam, L1::PgPrmSetup, "PgSetupParam", "pgSetupParam", kPgSetup16, kPgSetup32},
    {L2::PgAdjustSetupParam, L1::PgPrmSetup, "PgAdjustSetupParam", "pgBrightContrastParam", kAdjust, kAdjust},
    {L2::OscCaptureParam, L1::OscPrmSetup, "OscCaptureParam", "oscCaptureParam", kNone, kNone},
    {L2::OscCaptureStop, L1::OscPrmSetup, "OscCaptureStop", "oscCaptureStop", kNone, kNone},
}};

}  // namespace

const CommandInfo* find_command(std::uint32_t word) {
    const auto it = std::find_if(kCommands.begin(), kCommands.end(), [word](const CommandInfo& info) {
        return static_cast<std::uint32_t>(info.command) == word || static_cast<std::uint32_t>(info.reply) == word;
    });
    return it == kCommands.end() ? nullptr : &*it;
}

const SubcommandInfo* find_subcommand(std::uint32_t word) {
    const auto it = std::find_if(kSubcommands.begin(), kSubcommands.end(), [word](const SubcommandInfo& info) {
        return static_cast<std::uint32_t>(info.subcommand) == word;
    });
    return it == kSubcommands.end() ? nullptr : &*it;
}

std::string_view command_log_name(std::uint32_t command) {
    const CommandInfo* info = find_command(command);
    return info != nullptr && static_cast<std::uint32_t>(info->command) == command ? info->logName : "UNKNOWN_CMD";
}

std::string_view subcommand_display_name(std::uint32_t subcommand) {
    const SubcommandInfo* info = find_subcommand(subcommand);
    return info != nullptr ? info->displayName : "Unknown";
}

std::string_view subcommand_log_name(std::uint32_t subcommand) {
    const SubcommandInfo* info = find_subcommand(subcommand);
    return info != nullptr ? info->logName : "unknownSubCmd";
}

std::span<const std::string_view> parameter_names(std::uint32_t command, std::uint32_t subcommand, bool protocol32) {
    const SubcommandInfo* info = find_subcommand(subcommand);
    if (info == nullptr || static_cast<std::uint32_t>(info->command) != command) {
        return {};
    }
    return protocol32 ? info->parameters32 : info->parameters16;
}

}  // namespace tyx::driver
