#pragma once

// Frame envelope, command words and host-to-device parameter records of both wire dialects.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/models/protocol_variant.h"
#include "tyx/models/sample_param.h"

namespace tyx::driver {

inline constexpr std::uint32_t kFrameMagic = 0xAD0FF0DAu;
inline constexpr std::size_t kHostFrameSize16 = 52;
inline constexpr std::size_t kHostFrameSize32 = 96;
inline constexpr std::size_t kMinBodySize16 = 44;
inline constexpr std::size_t kMinBodySize32 = 88;
inline constexpr std::size_t kParamWordCount = 20;

inline constexpr std::uint32_t kResultSuccess = 0xB004u;
inline constexpr std::uint32_t kResultFailure = 0xB005u;

// Command word (first word after the length).
enum class Level1FrameType : std::uint16_t {
    TyxCmdInit = 0x5100,
    TyxPrmSetup = 0x5101,
    PgPrmSetup = 0x5102,
    OscPrmSetup = 0x5104,
    HandshakeReply = 0x5300,
    TyxPrmReply = 0x5301,
    PgPrmReply = 0x5302,
};

// Subcommand word.
enum class Level2FrameType : std::uint16_t {
    Handshake = 0x0000,
    InitCfgParam = 0xA000,
    SampleParam = 0xA001,
    StopDataCompute = 0xA002,
    TrapeziumParam = 0xA003,
    SetSpotScanParam = 0xA004,
    SetLineScanParam = 0xA005,
    SetMapScanParam = 0xA006,
    PgFieldAdjParam = 0xA050,
    PgSetupParam = 0xA052,
    PgAdjustSetupParam = 0xA054,
    OscCaptureParam = 0xA066,
    OscCaptureStop = 0xA067,
};

// The word a frame carries for a command or sub-command.
constexpr std::uint16_t word_of(Level1FrameType type) noexcept { return static_cast<std::uint16_t>(type); }
constexpr std::uint16_t word_of(Level2FrameType type) noexcept { return static_cast<std::uint16_t>(type); }

// One decoded frame of either dialect; 16-bit words are zero-extended.
struct ProtocolFrame {
    std::uint16_t command = 0;
    std::uint16_t subcommand = 0;
    std::vector<std::uint32_t> params;  // always twenty words from the decoders
    std::vector<std::uint8_t> payload;
};

struct InitCfgParam16 {
    std::uint16_t slowPeakWidth = 0;
    std::uint16_t slowFlatWidth = 0;
    std::uint16_t fastPeakWidth = 0;
    std::uint16_t fastFlatWidth = 0;
    std::uint16_t threshold = 0;
    std::uint16_t channelNum = 0;
    std::uint16_t digitalOffset = 0;
    std::uint16_t timeConst1 = 0;
    std::uint16_t timeConst2 = 0;
    std::uint16_t Fs = 0;
};

struct InitCfgParam32 {
    std::uint32_t slowPeakWidth = 0;
    std::uint32_t slowFlatWidth = 0;
    std::uint32_t fastPeakWidth = 0;
    std::uint32_t fastFlatWidth = 0;
    std::uint32_t threshold = 0;
    std::uint32_t channelNum = 0;
    std::uint32_t digitalOffset = 0;
    std::uint32_t timeConst1 = 0;
    std::uint32_t timeConst2 = 0;
    std::uint32_t Fs = 0;
};

struct SampleParam16 {
    std::uint16_t digitalGain = 0;
    std::uint16_t analogGain = 0;
    std::uint16_t analogOffset = 0;
    std::uint16_t capSwitch = 0;
    std::uint16_t fastThreshold = 0;
    std::uint16_t slowThreshold = 0;
};

// The 32-bit SampleParam command carries the eight front-end register words as they stand.
using SampleParam32 = models::SampleParamRegisters;

struct TrapeziumParam {
    std::uint64_t parameter2 = 0;
    std::uint64_t parameter3 = 0;
    std::uint64_t parameter4 = 0;
};

struct SpotScanParam {
    std::uint32_t X = 0;
    std::uint32_t Y = 0;
    std::uint32_t pntDelay = 0;
    std::uint32_t pulseStackCorrect = 0;
};

struct LineScanParam16 {
    std::uint16_t startX = 0;
    std::uint16_t startY = 0;
    std::uint16_t endX = 0;
    std::uint16_t endY = 0;
    std::uint16_t spotNum = 0;
    std::uint16_t pntDelay = 0;
    std::uint16_t pulseStackCorrect = 0;
};
struct MapScanParam16 {
    std::uint16_t startX = 0;
    std::uint16_t startY = 0;
    std::uint16_t endX = 0;
    std::uint16_t endY = 0;
    std::uint16_t spotNum = 0;
    std::uint16_t pntDelay = 0;
    std::uint16_t pulseStackCorrect = 0;
};

struct LineScanParam32 {
    std::uint32_t startX = 0;
    std::uint32_t startY = 0;
    std::uint32_t endX = 0;
    std::uint32_t endY = 0;
    std::uint32_t spotNum = 0;
    std::uint32_t step = 0;
    std::uint32_t pntDelay = 0;
    std::uint32_t pulseStackCorrect = 0;
};
struct MapScanParam32 {
    std::uint32_t startX = 0;
    std::uint32_t startY = 0;
    std::uint32_t endX = 0;
    std::uint32_t endY = 0;
    std::uint32_t spotNum = 0;
    std::uint32_t step = 0;
    std::uint32_t pntDelay = 0;
    std::uint32_t pulseStackCorrect = 0;
};

struct PgSetupParam16 {
    std::uint16_t reverseX = 0;
    std::uint16_t reverseY = 0;
    std::uint16_t startX = 0;
    std::uint16_t startY = 0;
    std::uint16_t endX = 0;
    std::uint16_t endY = 0;
    std::uint16_t pixel = 0;
    std::uint16_t imageDelay = 0;
};

struct PgSetupParam32 {
    std::uint32_t startX = 0;
    std::uint32_t startY = 0;
    std::uint32_t endX = 0;
    std::uint32_t endY = 0;
    std::uint32_t step = 0;
    std::uint32_t pntNum = 0;
    std::uint32_t pntDelay = 0;
    std::uint32_t pntSampleTime = 0;
    std::uint32_t lineDelay = 0;
};

struct PgFieldAdjParam {
    std::uint32_t rotX = 0;
    std::uint32_t shiftX = 0;
    std::uint32_t gainX = 0;
    std::uint32_t rotY = 0;
    std::uint32_t shiftY = 0;
    std::uint32_t gainY = 0;
};

struct PgAdjustSetupParam {
    std::uint32_t redFactorDAC1 = 0;
    std::uint32_t redFactorDAC2 = 0;
    std::uint32_t zoomSwitchADC1 = 0;
    std::uint32_t zoomSwitchADC2 = 0;
    std::uint32_t brightnessADC1 = 0;
    std::uint32_t brightnessADC2 = 0;
    std::uint32_t magFactorADC1 = 0;
    std::uint32_t redFactorADC1 = 0;
    std::uint32_t magFactorADC2 = 0;
    std::uint32_t redFactorADC2 = 0;
};

struct OscCaptureParam {
    std::uint32_t captureID = 0;
    std::uint32_t waveMask = 0;
    std::uint32_t sampleCount = 0;
    std::uint32_t decim = 0;
};

// Little-endian helpers.
void append_u16_le(std::vector<std::uint8_t>& out, std::uint16_t value);
void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value);
// Throw std::out_of_range ("u16 read out of range" / "u32 read out of range") past the end.
std::uint16_t read_u16_le(const std::vector<std::uint8_t>& bytes, std::size_t offset);
std::uint32_t read_u32_le(const std::vector<std::uint8_t>& bytes, std::size_t offset);

// Complete host frames in one allocation; words beyond the given ones are 0, more than twenty
// are ignored. The 16-bit dialect keeps the low 16 bits of each word.
std::vector<std::uint8_t> build_frame16(std::uint16_t command, std::uint16_t subcommand,
                                        std::initializer_list<std::uint32_t> words);
std::vector<std::uint8_t> build_frame32(std::uint16_t command, std::uint16_t subcommand,
                                        std::initializer_list<std::uint32_t> words);

// "0x" + upper-case hex, zero-padded to at least min_digits.
std::string format_hex(std::uint32_t value, int min_digits);

// "protocol16" or "protocol32" for a complete raw frame, magic included.
std::string infer_protocol_name(const std::vector<std::uint8_t>& frame);

}  // namespace tyx::driver
