#include <array>
#include <bit>
#include <stdexcept>

#include "tyx/oscilloscopy/waveform_format.h"

namespace tyx::oscilloscopy {

namespace {

// Packed 32-byte record: several flags share the 16-bit word at byte 6.
constexpr std::array<OscSignalDefinition, 16> kPackedTable{{
    {0, "raw_adc", false, 0, 2, 0, 16},
    {1, "f_top_data", false, 2, 2, 0, 16},
    {2, "s_top_data", false, 4, 2, 0, 16},
    {3, "f_stacking", false, 6, 2, 0, 2},
    {4, "fast_state", false, 6, 2, 2, 3},
    {5, "slow_state", false, 6, 2, 5, 3},
    {6, "fast_local_max", false, 6, 2, 8, 1},
    {7, "fast_local_min", false, 6, 2, 9, 1},
    {8, "slow_local_max", false, 6, 2, 10, 1},
    {9, "slow_local_min", false, 6, 2, 11, 1},
    {10, "fast_out", true, 8, 4, 0, 25},
    {11, "slow_out", true, 12, 4, 0, 25},
    {12, "fast_cnt", false, 16, 4, 0, 32},
    {13, "slow_cnt", false, 20, 4, 0, 32},
    {14, "fast_firstderiv", true, 24, 4, 0, 25},
    {15, "slow_firstderiv", true, 28, 4, 0, 25},
}};

// Lane layout: one 4-byte lane per selected signal; the byte offset is 4 x lane, so the
// table's byteOffset stays 0. Note the bit numbering differs from the packed table.
constexpr std::array<OscSignalDefinition, 16> kLaneTable{{
    {0, "raw_adc", false, 0, 4, 0, 16},
    {1, "fast_out", true, 0, 4, 0, 32},
    {2, "slow_out", true, 0, 4, 0, 32},
    {3, "f_top_data", false, 0, 4, 0, 16},
    {4, "s_top_data", false, 0, 4, 0, 16},
    {5, "fast_cnt", false, 0, 4, 0, 32},
    {6, "slow_cnt", false, 0, 4, 0, 32},
    {7, "f_stacking", false, 0, 4, 0, 8},
    {8, "fast_state", false, 0, 4, 0, 32},
    {9, "slow_state", false, 0, 4, 0, 32},
    {10, "fast_local_max", false, 0, 4, 0, 32},
    {11, "fast_local_min", false, 0, 4, 0, 32},
    {12, "slow_local_max", false, 0, 4, 0, 32},
    {13, "slow_local_min", false, 0, 4, 0, 32},
    {14, "fast_firstderiv", true, 0, 4, 0, 32},
    {15, "slow_firstderiv", true, 0, 4, 0, 32},
}};

}  // namespace

const OscSignalDefinition& packed_signal_definition(std::uint32_t bit) {
    if (bit >= kPackedTable.size()) {
        throw std::out_of_range("channel bit exceeds logical signal table");
    }
    return kPackedTable[bit];
}

const OscSignalDefinition& lane_signal_definition(std::uint32_t bit) {
    if (bit >= kLaneTable.size()) {
        throw std::out_of_range("channel bit exceeds logical signal table");
    }
    return kLaneTable[bit];
}

std::vector<std::uint32_t> waveform_channel_bits(std::uint32_t wave_mask) {
    std::vector<std::uint32_t> bits;
    for (std::uint32_t bit = 0; bit < 16; ++bit) {
        if (is_packed_layout(wave_mask) || ((wave_mask >> bit) & 1u) != 0) {
            bits.push_back(bit);
        }
    }
    return bits;
}

std::uint64_t waveform_record_stride(std::uint32_t wave_mask) {
    if (is_packed_layout(wave_mask)) {
        return kPackedRecordBytes;
    }
    return 4ull * static_cast<std::uint64_t>(std::popcount(wave_mask & 0xFFFFu));
}

WaveformChannel make_waveform_channel(std::uint32_t wave_mask, std::uint32_t bit, std::uint32_t lane) {
    const bool packed = is_packed_layout(wave_mask);
    const OscSignalDefinition& row = packed ? packed_signal_definition(bit) : lane_signal_definition(bit);
    WaveformChannel channel;
    channel.bit = bit;
    channel.lane = lane;
    channel.name = std::string(row.name);
    channel.isSigned = row.isSigned;
    channel.valueMask = row.valueMask();
    channel.byteOffset = packed ? row.byteOffset : 4u * lane;
    channel.storageBytes = row.storageBytes;
    channel.bitOffset = row.bitOffset;
    channel.valueBits = row.valueBits;
    return channel;
}

std::vector<WaveformChannel> make_channel_directory(std::uint32_t wave_mask) {
    std::vector<WaveformChannel> channels;
    std::uint32_t lane = 0;
    for (const std::uint32_t bit : waveform_channel_bits(wave_mask)) {
        channels.push_back(make_waveform_channel(wave_mask, bit, lane++));
    }
    return channels;
}

std::int64_t decode_channel_value(const WaveformChannel& channel, std::uint32_t storage_word) noexcept {
    const std::uint32_t mask = channel.valueMask;
    const std::uint32_t shift = channel.bitOffset;
    const std::uint32_t value = (shift >= 32 ? 0u : (storage_word >> shift)) & mask;
    if (!channel.isSigned) {
        return static_cast<std::int64_t>(value);
    }
    if (mask == 0xFFFFFFFFu) {
        return static_cast<std::int64_t>(static_cast<std::int32_t>(value));
    }
    if (mask == 0) {
        return 0;
    }
    const int width = 32 - std::countl_zero(mask);  // 1 + index of the highest set bit
    if (width >= 1 && width <= 31 && ((value >> (width - 1)) & 1u) != 0) {
        return static_cast<std::int64_t>(static_cast<std::int32_t>(value | ~mask));
    }
    return static_cast<std::int64_t>(value);
}

}  // namespace tyx::oscilloscopy
