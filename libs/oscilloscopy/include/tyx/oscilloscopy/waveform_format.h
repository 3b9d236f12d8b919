#pragma once

// What every part of the waveform store shares: the two fixed signal tables, the channel
// directory, the decoding of one channel value, and the description kept in "waveform.json".

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/models/detector_tuning.h"
#include "tyx/models/sample_param.h"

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
    // The detector parameters the capture ran with: the "initCfgParam" and "trapeziumParam"
    // words of `tuning` (its other fields are not recorded), and the "sampleParam" register words
    // as the device received them, which no business record need give back.
    models::DetectorTuning tuning;
    models::SampleParamRegisters sampleParamRegisters;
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
