#include "tyx/driver/protocol.h"

#include <algorithm>
#include <stdexcept>

namespace tyx::driver {

void append_u16_le(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFFu));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFFu));
}

void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFFu));
    }
}

std::uint16_t read_u16_le(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 2) {
        throw std::out_of_range("u16 read out of range");
    }
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t read_u32_le(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4) {
        throw std::out_of_range("u32 read out of range");
    }
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

namespace {

// A host frame of either dialect: header, the words (at most twenty, truncated to the dialect's
// width) and zeros up to the fixed frame size.
std::vector<std::uint8_t> build_host_frame(bool wide, std::uint16_t command, std::uint16_t subcommand,
                                           std::initializer_list<std::uint32_t> words) {
    const std::size_t size = wide ? kHostFrameSize32 : kHostFrameSize16;
    const auto append_word = [wide](std::vector<std::uint8_t>& out, std::uint32_t word) {
        if (wide) {
            append_u32_le(out, word);
        } else {
            append_u16_le(out, static_cast<std::uint16_t>(word & 0xFFFFu));
        }
    };
    std::vector<std::uint8_t> frame;
    frame.reserve(size);
    append_u32_le(frame, kFrameMagic);
    append_u32_le(frame, static_cast<std::uint32_t>(size));
    append_word(frame, command);
    append_word(frame, subcommand);
    std::size_t written = 0;
    for (const std::uint32_t word : words) {
        if (written == kParamWordCount) {
            break;
        }
        append_word(frame, word);
        ++written;
    }
    frame.resize(size, 0);
    return frame;
}

}  // namespace

std::vector<std::uint8_t> build_frame16(std::uint16_t command, std::uint16_t subcommand,
                                        std::initializer_list<std::uint32_t> words) {
    return build_host_frame(false, command, subcommand, words);
}

std::vector<std::uint8_t> build_frame32(std::uint16_t command, std::uint16_t subcommand,
                                        std::initializer_list<std::uint32_t> words) {
    return build_host_frame(true, command, subcommand, words);
}

std::string format_hex(std::uint32_t value, int min_digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char buffer[8];
    int count = 0;
    do {
        buffer[count++] = kDigits[value & 0xFu];
        value >>= 4;
    } while (value != 0);
    std::string text = "0x";
    for (int pad = count; pad < min_digits; ++pad) {
        text.push_back('0');
    }
    while (count > 0) {
        text.push_back(buffer[--count]);
    }
    return text;
}

std::string infer_protocol_name(const std::vector<std::uint8_t>& frame) {
    if (frame.size() >= 16 && read_u32_le(frame, 4) >= kHostFrameSize32 && read_u32_le(frame, 8) <= 0xFFFFu &&
        read_u32_le(frame, 12) <= 0xFFFFu) {
        return std::string(models::protocol_variant_name(models::ProtocolVariant::Protocol32));
    }
    return std::string(models::protocol_variant_name(models::ProtocolVariant::Protocol16));
}

}  // namespace tyx::driver
