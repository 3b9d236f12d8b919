#pragma once

// Helpers shared by the sources of the waveform store; not part of the interface.

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tyx/foundation/numbers.h"
#include "tyx/oscilloscopy/waveform_format.h"

namespace tyx::oscilloscopy::detail {

// Portable overflow tests for sizes taken from files: true when a op b does not fit.
inline bool mul_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& r) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return true;
    }
    r = a * b;
    return false;
}

inline bool add_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& r) {
    if (b > std::numeric_limits<std::uint64_t>::max() - a) {
        return true;
    }
    r = a + b;
    return false;
}

inline std::uint64_t checked_mul(std::uint64_t a, std::uint64_t b, std::string_view label) {
    std::uint64_t r = 0;
    if (mul_overflows(a, b, r)) {
        throw std::runtime_error(std::string(label) + " overflows uint64");
    }
    return r;
}

inline std::uint64_t checked_add(std::uint64_t a, std::uint64_t b, std::string_view label) {
    std::uint64_t r = 0;
    if (add_overflows(a, b, r)) {
        throw std::runtime_error(std::string(label) + " overflows uint64");
    }
    return r;
}

// Sizes of the store's own files; an overflow refuses the capture with one message.
inline std::uint64_t size_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (mul_overflows(a, b, r)) {
        throw std::runtime_error("waveform size calculation overflowed");
    }
    return r;
}

inline std::uint64_t size_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (add_overflows(a, b, r)) {
        throw std::runtime_error("waveform size calculation overflowed");
    }
    return r;
}

// Integer text without locale.
template <typename Int>
void append_integer(std::string& out, Int value) {
    out += foundation::format_integer(value);
}

// JSON string body: \b \t \n \f \r \" \\ named, other bytes below 0x20 as \u00xx, the rest
// (UTF-8 included, the slash too) unchanged.
inline void append_json_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += ch;
                }
        }
    }
}

// Assembles the storage word of `channel` from one sample record, least significant byte first.
inline std::uint32_t storage_word(const WaveformChannel& channel, const unsigned char* record) noexcept {
    const unsigned char* p = record + channel.byteOffset;
    std::uint32_t word = 0;
    for (std::uint32_t i = 0; i < channel.storageBytes && i < 4; ++i) {
        word |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    }
    return word;
}

inline std::uint32_t storage_word_bytes(const unsigned char* p, std::uint32_t storage_bytes) noexcept {
    std::uint32_t word = 0;
    for (std::uint32_t i = 0; i < storage_bytes && i < 4; ++i) {
        word |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    }
    return word;
}

// decode_channel_value with the per-channel work done once, for loops over many records.
class ChannelDecoder {
public:
    explicit ChannelDecoder(const WaveformChannel& c) noexcept
        : offset_(c.byteOffset), bytes_(c.storageBytes > 4 ? 4 : c.storageBytes), shift_(c.bitOffset),
          mask_(c.valueMask), full_signed_(c.isSigned && c.valueMask == 0xFFFFFFFFu) {
        const int width = 32 - std::countl_zero(mask_);
        if (c.isSigned && !full_signed_ && width >= 1 && width <= 31) {
            sign_ = 1u << (width - 1);
        }
    }

    std::int64_t operator()(const unsigned char* record) const noexcept {
        const unsigned char* p = record + offset_;
        std::uint32_t word;
        if (bytes_ == 4) {
            // Fixed-size loads: a variable-length copy into the word stalls on store forwarding.
            word = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                   (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        } else if (bytes_ == 2) {
            word = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
        } else {
            word = storage_word_bytes(p, bytes_);
        }
        const std::uint32_t value = (shift_ >= 32 ? 0u : (word >> shift_)) & mask_;
        if (full_signed_) {
            return static_cast<std::int32_t>(value);
        }
        if ((value & sign_) != 0) {
            return static_cast<std::int32_t>(value | ~mask_);
        }
        return value;
    }

private:
    std::uint32_t offset_;
    std::uint32_t bytes_;
    std::uint32_t shift_;
    std::uint32_t mask_;
    bool full_signed_;
    std::uint32_t sign_ = 0;
};

// The three parameter objects a capture records, as "waveform.json" and the export sidecars
// write them: `{"name": value, ...}` on one line.
enum class TuningObject { InitCfg, SampleParam, Trapezium };
std::string_view tuning_object_key(TuningObject object);
void append_tuning_object(std::string& out, const WaveformMetadata& metadata, TuningObject object);

// One channel's directory line as "waveform.json" and the BIN export's sidecar both write it
// (indented, without the separator that follows it).
void append_channel_entry(std::string& out, const WaveformChannel& channel);

}  // namespace tyx::oscilloscopy::detail
