#pragma once

// What every part of the waveform store shares: the two fixed signal tables, the channel
// directory, the decoding of one channel value, and the description kept in "waveform.json".

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tyx::oscilloscopy {

// waveMask that selects the packed 32-byte record carrying all sixteen signals.
inline constexpr std::uint32_t kPackedWaveMask = 0x3FF;
inline constexpr std::uint64_t kPackedRecordBytes = 32;
// Largest "waveform.bin" the writer accepts and the reader opens (200 MiB).
inline constexpr std::uint64_t kMaxWaveformBytes = 209715200;
// Largest "waveform.json" the reader accepts.
inline constexpr std::uint64_t kMaxWaveformJsonBytes = 1048576;

struct OscSignalDefinition {
    std::uint32_t bit = 0;
    std::string_view name;
    bool isSigned = false;
    std::uint32_t byteOffset = 0;
    std::uint32_t storageBytes = 0;
    std::uint32_t bitOffset = 0;
    std::uint32_t valueBits = 0;

    constexpr std::uint32_t valueMask() const noexcept {
        return valueBits >= 32 ? 0xFFFFFFFFu : ((1u << valueBits) - 1u);
    }
};

// Rows indexed by bit (0..15); std::out_of_range for a bit above 15.
const OscSignalDefinition& packed_signal_definition(std::uint32_t bit);
const OscSignalDefinition& lane_signal_definition(std::uint32_t bit);

constexpr bool is_packed_layout(std::uint32_t wave_mask) noexcept {
    return wave_mask == kPackedWaveMask;
}

// Every bit 0..15 for the packed layout, else the set bits of waveMask, ascending.
std::vector<std::uint32_t> waveform_channel_bits(std::uint32_t wave_mask);

// Bytes per sample record: 32 for the packed layout, else 4 per selected signal.
std::uint64_t waveform_record_stride(std::uint32_t wave_mask);

struct WaveformChannel {
    std::uint32_t bit = 0;
    std::uint32_t lane = 0;
    std::string name;
    bool isSigned = false;
    std::uint32_t valueMask = 0;
    std::uint32_t byteOffset = 0;
    std::uint32_t storageBytes = 0;
    std::uint32_t bitOffset = 0;
    std::uint32_t valueBits = 0;

    bool operator==(const WaveformChannel&) const = default;
};

// The directory entry of `bit` at position `lane` in the layout chosen by waveMask.
WaveformChannel make_waveform_channel(std::uint32_t wave_mask, std::uint32_t bit, std::uint32_t lane);
// The full channel directory of a waveMask, in ascending bit order.
std::vector<WaveformChannel> make_channel_directory(std::uint32_t wave_mask);

// Value of a channel from its assembled little-endian storage word, sign-extended where the
// signal is signed.
std::int64_t decode_channel_value(const WaveformChannel& channel, std::uint32_t storage_word) noexcept;

// The detector parameters a capture records. Field names match the settings' detector tuning,
// so the helpers below copy between the two without this library depending on settings.
struct WaveformTuning {
    // "initCfgParam"
    std::uint32_t slowPeakWidth = 0;
    std::uint32_t slowFlatWidth = 0;
    std::uint32_t fastPeakWidth = 0;
    std::uint32_t fastFlatWidth = 0;
    std::uint32_t threshold = 0;
    std::uint32_t initialChannelNum = 0;
    std::uint32_t digitalOffset = 0;
    std::uint32_t timeConst1 = 0;
    std::uint32_t timeConst2 = 0;
    std::uint32_t fs = 0;  // tuning register value, not the sampling rate
    // "sampleParam": raw front-end register values
    std::uint32_t setAD7376 = 0;
    std::uint32_t setMAX4649 = 0;
    std::uint32_t setADG1212 = 0;
    std::uint32_t setADG1436 = 0;
    std::uint32_t setADG417 = 0;
    std::uint32_t setMAX531 = 0;
    std::uint32_t fastThreshold = 0;
    std::uint32_t slowThreshold = 0;
    // "trapeziumParam"
    std::uint64_t trapeziumParameter2 = 0;
    std::uint64_t trapeziumParameter3 = 0;
    std::uint64_t trapeziumParameter4 = 0;

    bool operator==(const WaveformTuning&) const = default;
};

template <typename Tuning>
WaveformTuning waveform_tuning_from(const Tuning& t) {
    WaveformTuning w;
    w.slowPeakWidth = t.slowPeakWidth;
    w.slowFlatWidth = t.slowFlatWidth;
    w.fastPeakWidth = t.fastPeakWidth;
    w.fastFlatWidth = t.fastFlatWidth;
    w.threshold = t.threshold;
    w.initialChannelNum = t.initialChannelNum;
    w.digitalOffset = t.digitalOffset;
    w.timeConst1 = t.timeConst1;
    w.timeConst2 = t.timeConst2;
    w.fs = t.fs;
    w.setAD7376 = t.setAD7376;
    w.setMAX4649 = t.setMAX4649;
    w.setADG1212 = t.setADG1212;
    w.setADG1436 = t.setADG1436;
    w.setADG417 = t.setADG417;
    w.setMAX531 = t.setMAX531;
    w.fastThreshold = t.fastThreshold;
    w.slowThreshold = t.slowThreshold;
    w.trapeziumParameter2 = t.trapeziumParameter2;
    w.trapeziumParameter3 = t.trapeziumParameter3;
    w.trapeziumParameter4 = t.trapeziumParameter4;
    return w;
}

// Overwrites only the fields a capture records; everything else in `t` keeps its value.
template <typename Tuning>
void apply_waveform_tuning(const WaveformTuning& w, Tuning& t) {
    t.slowPeakWidth = w.slowPeakWidth;
    t.slowFlatWidth = w.slowFlatWidth;
    t.fastPeakWidth = w.fastPeakWidth;
    t.fastFlatWidth = w.fastFlatWidth;
    t.threshold = w.threshold;
    t.initialChannelNum = w.initialChannelNum;
    t.digitalOffset = w.digitalOffset;
    t.timeConst1 = w.timeConst1;
    t.timeConst2 = w.timeConst2;
    t.fs = w.fs;
    t.setAD7376 = w.setAD7376;
    t.setMAX4649 = w.setMAX4649;
    t.setADG1212 = w.setADG1212;
    t.setADG1436 = w.setADG1436;
    t.setADG417 = w.setADG417;
    t.setMAX531 = w.setMAX531;
    t.fastThreshold = w.fastThreshold;
    t.slowThreshold = w.slowThreshold;
    t.trapeziumParameter2 = w.trapeziumParameter2;
    t.trapeziumParameter3 = w.trapeziumParameter3;
    t.trapeziumParameter4 = w.trapeziumParameter4;
}

struct WaveformMetadata {
    std::uint32_t formatVersion = 0;
    std::string byteOrder;
    std::string layout;
    std::uint32_t waveMask = 0;
    std::uint64_t validSample = 0;
    std::uint64_t validByte = 0;
    std::uint32_t decim = 0;
    double fs = 0.0;  // samples per second
    bool fsCalibrated = false;
    std::vector<WaveformChannel> channels;
    std::string capturedAt;
    std::string applicationVersion;
    WaveformTuning tuning;
};

// The text the writer stores as "waveform.json". Channels come from waveMask and the signal
// table of its layout; metadata.channels is not consulted.
std::string format_waveform_json(const WaveformMetadata& metadata);

// Parses and type-checks a "waveform.json" text; std::runtime_error with the first problem.
// The JSON reader refuses nesting deeper than 64 levels.
WaveformMetadata parse_waveform_json(std::string_view text);
// Reads the file (at most 1 MiB) and parses it.
WaveformMetadata read_waveform_json(const std::filesystem::path& path);

// Checks the description against the size of "waveform.bin"; returns validByte.
std::uint64_t validate_metadata(const WaveformMetadata& metadata, std::uint64_t waveform_bin_size);

}  // namespace tyx::oscilloscopy
