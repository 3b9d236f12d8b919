#pragma once

// Records the device sends back, and the pure functions that cut and parse received bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tyx/driver/protocol.h"

namespace tyx::driver {

inline constexpr std::uint32_t kMaxFrameLength = 0x10000000u;   // largest total length of a frame
inline constexpr std::size_t kMaxOscChunkBytes = 0x10000000u;
inline constexpr std::size_t kMaxPendingScanBytes = 0x800000u;  // 8 MiB of carried scan bytes
inline constexpr std::uint32_t kScanFrameStart = 0xED202403u;
inline constexpr std::uint32_t kScanFrameEnd = 0xDFCA2024u;

struct HandshakeData {
    std::array<std::uint32_t, 5> words{};  // words 3 and 4 are 0 in the 16-bit dialect
};

struct SampleParamAck {
    // The numbers appear in the frame log.
    enum Kind : int { Success = 0, Failure = 1, Other = 2 };
    Kind kind = Other;  // Success for kResultSuccess, Failure for kResultFailure
    std::uint32_t result_code = 0;
};

struct OscCaptureChunk {
    std::uint32_t result_code = 0;
    std::uint32_t capture_id = 0;
    std::uint32_t wave_mask = 0;
    std::uint32_t valid_sample = 0;
    std::uint32_t decim = 0;
    std::uint32_t valid_byte = 0;
    std::uint32_t frame_id = 0;
    std::vector<std::uint8_t> data;
};

struct ImageFrameData {
    std::uint32_t line = 0;
    std::uint32_t resolution = 0;
    std::vector<std::uint8_t> pixels;
};

// The sub-commands a scan upload arrives under.
enum class ScanType : std::uint16_t {
    Spot = word_of(Level2FrameType::SetSpotScanParam),
    Line = word_of(Level2FrameType::SetLineScanParam),
    Map = word_of(Level2FrameType::SetMapScanParam),
};

constexpr bool is_scan_upload(std::uint32_t subcommand) noexcept {
    return subcommand == static_cast<std::uint32_t>(ScanType::Spot) ||
           subcommand == static_cast<std::uint32_t>(ScanType::Line) ||
           subcommand == static_cast<std::uint32_t>(ScanType::Map);
}

struct TyxUploadHeader {
    std::array<std::uint32_t, 5> words{};
};

struct FrameData {
    std::uint32_t peakvalue_cnt = 0;
    std::uint32_t inputCount = 0;
    std::uint16_t y1 = 0;
    std::uint16_t x1 = 0;
    std::vector<std::uint16_t> values;
};

struct ScanFrameSplit {
    std::vector<FrameData> frames;
    std::vector<std::uint8_t> remainder;
};

// Bytes dropped while looking for the next frame, across calls: `pending` grows until a frame
// start is found, which moves it to `completed` (one entry per resynchronisation).
struct FrameResync {
    std::uint64_t pending = 0;
    std::vector<std::uint64_t> completed;
};

// Cuts complete frames (by magic and total length) out of the reassembly buffer and returns
// their bodies. Garbage before a magic is dropped; an impossible length clears the buffer.
// With `resync`, the dropped bytes are counted there.
std::vector<std::vector<std::uint8_t>> split_frames(std::vector<std::uint8_t>& buffer, FrameResync* resync = nullptr);

// One image line, from the parameter-described or the self-described payload form.
std::optional<ImageFrameData> parse_image_frame(const std::vector<std::uint32_t>& params,
                                                const std::vector<std::uint8_t>& payload);

// "cmd=0x.... subcmd=0x.... params=[...] attached_bytes=N"
std::string describe_frame(const ProtocolFrame& frame);

// Cuts the scan-upload stream into frames between start and end markers; an unfinished frame
// (or a partial start marker at the end) is returned as the remainder.
ScanFrameSplit split_scan_frames(const std::vector<std::uint8_t>& bytes);

// Reads one scan-frame body: the exact-length layouts first, the loose one last.
std::optional<FrameData> parse_frame_data(const std::vector<std::uint8_t>& body);

}  // namespace tyx::driver
