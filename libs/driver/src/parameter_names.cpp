#include "parameter_names.h"

#include <array>

namespace tyx::driver::detail {
namespace {

using namespace std::string_view_literals;

constexpr std::array kInitCfg{"slowPeakWidth"sv, "slowFlatWidth"sv, "fastPeakWidth"sv, "fastFlatWidth"sv,
                              "threshold"sv,     "channelNum"sv,    "digitalOffset"sv, "timeConst1"sv,
                              "timeConst2"sv,    "Fs"sv};
constexpr std::array kSample16{"digitalGain"sv, "analogGain"sv, "analogOffset"sv, "capSwitch"sv, "fastThreshold"sv,
                               "slowThreshold"sv};
constexpr std::array kSample32{"setAD7376"sv, "setMAX4649"sv, "setADG1212"sv,    "setADG1436"sv,
                               "setADG417"sv, "setMAX531"sv,  "fastThreshold"sv, "slowThreshold"sv};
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

}  // namespace

std::span<const std::string_view> setup_parameter_names(std::uint32_t group, std::uint32_t subcommand, bool protocol32) {
    if (group == 0x5101) {
        switch (subcommand) {
        case 0xA000: return kInitCfg;
        case 0xA001: return protocol32 ? std::span<const std::string_view>(kSample32) : kSample16;
        case 0xA003: return protocol32 ? std::span<const std::string_view>(kTrapezium32) : kTrapezium16;
        case 0xA004: return kSpot;
        case 0xA005:
        case 0xA006: return protocol32 ? std::span<const std::string_view>(kScan32) : kScan16;
        default: return {};
        }
    }
    if (group == 0x5102) {
        switch (subcommand) {
        case 0xA050: return kFieldAdj;
        case 0xA052: return protocol32 ? std::span<const std::string_view>(kPgSetup32) : kPgSetup16;
        case 0xA054: return kAdjust;
        default: return {};
        }
    }
    return {};
}

}  // namespace tyx::driver::detail
