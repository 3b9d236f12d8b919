#include "tyx/driver/device_payloads.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"

namespace tyx::driver {
namespace {

using foundation::format_integer;

inline std::uint32_t load_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint16_t load_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

constexpr std::uint8_t kScanStartBytes[4] = {0x03, 0x24, 0x20, 0xED};
constexpr std::uint8_t kScanEndBytes[4] = {0x24, 0x20, 0xCA, 0xDF};

// Position of the first end marker at or after `from`, or npos.
std::size_t find_scan_end(const std::uint8_t* d, std::size_t size, std::size_t from) {
    std::size_t k = from;
    while (k + 4 <= size) {
        const void* hit = std::memchr(d + k, kScanEndBytes[0], size - k - 3);
        if (hit == nullptr) {
            return std::string::npos;
        }
        k = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - d);
        if (std::memcmp(d + k, kScanEndBytes, 4) == 0) {
            return k;
        }
        ++k;
    }
    return std::string::npos;
}

std::optional<FrameData> log_parsed_frame_data(FrameData frame) {
    TYX_LOG_DEBUG("issue-134842png", "x1: " + format_integer(frame.x1) + ", y1: " + format_integer(frame.y1) +
                                         ", inputCount: " + format_integer(frame.inputCount) +
                                         ", peakvalue_cnt: " + format_integer(frame.peakvalue_cnt) + ",");
    return frame;
}

void read_values(FrameData& frame, const std::uint8_t* p, std::size_t count) {
    frame.values.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        frame.values[i] = load_u16(p + 2 * i);
    }
}

}  // namespace

std::vector<std::vector<std::uint8_t>> split_frames(std::vector<std::uint8_t>& buffer, FrameResync* resync) {
    std::vector<std::vector<std::uint8_t>> bodies;
    const std::size_t size = buffer.size();
    if (size < 8) {
        return bodies;
    }
    const std::uint8_t* d = buffer.data();
    std::size_t i = 0;
    while (size - i >= 8) {
        if (load_u32(d + i) != kFrameMagic) {
            // Skip garbage to the next possible first magic byte, leaving the last 7 bytes for
            // the next call as a byte-wise scan would.
            const void* hit = std::memchr(d + i + 1, 0xDA, size - i - 1);
            const std::size_t next = hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - d) : size;
            const std::size_t skip_to = std::min(next, size - 7);
            if (resync != nullptr) {
                resync->pending += skip_to - i;
            }
            i = skip_to;
            continue;
        }
        const std::uint32_t length = load_u32(d + i + 4);
        if (static_cast<std::uint64_t>(length) - 8u > static_cast<std::uint64_t>(kMaxFrameLength - 8u)) {
            if (resync != nullptr) {
                resync->pending += size - i;
            }
            buffer.clear();
            return bodies;
        }
        if (resync != nullptr && resync->pending > 0) {
            resync->completed.push_back(std::exchange(resync->pending, 0));
        }
        if (size - i < length) {
            break;
        }
        bodies.emplace_back(d + i + 8, d + i + length);
        i += length;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(i));
    return bodies;
}

std::optional<ImageFrameData> parse_image_frame(const std::vector<std::uint32_t>& params,
                                                const std::vector<std::uint8_t>& payload) {
    if (params.size() >= 2 && params[1] != 0 && payload.size() == 2ull * params[1]) {
        ImageFrameData line;
        line.line = params[0] + 1;
        line.resolution = params[1];
        line.pixels.resize(params[1]);
        for (std::size_t i = 0; i < line.pixels.size(); ++i) {
            const unsigned value = load_u16(payload.data() + 2 * i) / 255u;
            line.pixels[i] = static_cast<std::uint8_t>(std::min(value, 255u));
        }
        return line;
    }
    if (payload.size() >= 8) {
        const std::uint32_t number = load_u32(payload.data());
        const std::uint32_t count = load_u32(payload.data() + 4);
        if (number != 0 && count != 0 && payload.size() == 8ull + count) {
            ImageFrameData line;
            line.line = number;
            line.resolution = count;
            line.pixels.assign(payload.begin() + 8, payload.end());
            return line;
        }
    }
    return std::nullopt;
}

std::string describe_frame(const ProtocolFrame& frame) {
    std::string text = "cmd=" + format_hex(frame.command, 4) + " subcmd=" + format_hex(frame.subcommand, 4) + " params=[";
    for (std::size_t i = 0; i < frame.params.size(); ++i) {
        if (i != 0) {
            text += ',';
        }
        text += format_integer(frame.params[i]);
    }
    text += "] attached_bytes=" + format_integer(frame.payload.size());
    return text;
}

ScanFrameSplit split_scan_frames(const std::vector<std::uint8_t>& bytes) {
    ScanFrameSplit result;
    const std::uint8_t* d = bytes.data();
    const std::size_t s = bytes.size();
    std::size_t i = 0;
    for (;;) {
        if (s - i < 4) {
            // Keep a start marker cut off at the end of this upload.
            for (std::size_t m = std::min<std::size_t>(3, s - i); m >= 1; --m) {
                if (std::memcmp(d + s - m, kScanStartBytes, m) == 0) {
                    result.remainder.assign(d + s - m, d + s);
                    break;
                }
            }
            return result;
        }
        if (load_u32(d + i) != kScanFrameStart) {
            const void* hit = std::memchr(d + i + 1, kScanStartBytes[0], s - i - 1);
            const std::size_t next = hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - d) : s;
            i = std::min(next, s - 3);
            continue;
        }
        const std::size_t k = find_scan_end(d, s, i + 8);
        if (k == std::string::npos) {
            result.remainder.assign(d + i, d + s);
            return result;
        }
        if (k >= i + 12) {
            if (auto frame = parse_frame_data(std::vector<std::uint8_t>(d + i + 8, d + k - 4))) {
                result.frames.push_back(std::move(*frame));
            }
        }
        i = k + 4;
    }
}

std::optional<FrameData> parse_frame_data(const std::vector<std::uint8_t>& body) {
    const std::size_t n = body.size();
    const std::uint8_t* d = body.data();
    // Layout A: values, count, u32 input count, y1, x1 (exact length).
    if (n >= 10) {
        const std::size_t count = load_u16(d + n - 10);
        if (count != 0 && n == 2 * count + 10) {
            FrameData frame;
            frame.peakvalue_cnt = static_cast<std::uint32_t>(count);
            frame.inputCount = load_u32(d + n - 8);
            frame.y1 = load_u16(d + n - 4);
            frame.x1 = load_u16(d + n - 2);
            read_values(frame, d, count);
            return log_parsed_frame_data(std::move(frame));
        }
    }
    // Layout C: x1, y1, input count, u32 count, values (exact length). Tried before the loose
    // layout B, which would otherwise take C bodies and read wrong positions and counts.
    if (n >= 12) {
        const std::uint32_t count = load_u32(d + 8);
        if (count >= 1 && count <= 65535 && n == 2ull * count + 12) {
            FrameData frame;
            frame.x1 = load_u16(d);
            frame.y1 = load_u16(d + 2);
            frame.inputCount = load_u32(d + 4);
            frame.peakvalue_cnt = count;
            read_values(frame, d + 12, count);
            return log_parsed_frame_data(std::move(frame));
        }
    }
    // Layout B: values, unread filler, count, u16 input count, y1, x1.
    if (n >= 8) {
        const std::size_t count = load_u16(d + n - 8);
        if (count != 0 && n >= 2 * count + 8) {
            FrameData frame;
            frame.peakvalue_cnt = static_cast<std::uint32_t>(count);
            frame.inputCount = load_u16(d + n - 6);
            frame.y1 = load_u16(d + n - 4);
            frame.x1 = load_u16(d + n - 2);
            read_values(frame, d, count);
            return log_parsed_frame_data(std::move(frame));
        }
    }
    return std::nullopt;
}

}  // namespace tyx::driver
