#pragma once

// "envelope.idx": a pyramid of per-block minima and maxima of every channel, tied to its
// "waveform.bin" by size and FNV-1a checksum.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tyx::oscilloscopy {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;
inline constexpr std::uint64_t kEnvelopeHeaderBytes = 40;
inline constexpr std::uint64_t kEnvelopeDirectoryEntryBytes = 24;
inline constexpr std::uint64_t kEnvelopeFirstSpan = 16;

struct EnvelopeLevel {
    std::uint64_t span = 0;    // samples per point
    std::uint64_t points = 0;  // points per channel
    std::uint64_t offset = 0;  // file offset of the level's data

    bool operator==(const EnvelopeLevel&) const = default;
};

inline std::uint64_t fnv1a_update(std::uint64_t hash, const unsigned char* bytes, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= kFnvPrime;
    }
    return hash;
}

// FNV-1a over the whole file in 64 KiB reads.
std::uint64_t checksum_file(const std::filesystem::path& path);

// Size in bytes of the index the builder writes (header, directory and every level), as
// levels of span 16, 256, ... until one point remains. "waveform size calculation overflowed".
std::uint64_t envelope_index_size(std::uint64_t channel_count, std::uint64_t valid_sample);

// Builds the index of `waveform_part` (closed, validByte long) into `output` in one sequential
// read, without temporary files. `checksum` is the FNV-1a of the samples, accumulated by the
// caller while writing them. Throws std::runtime_error.
void build_envelope_index(const std::filesystem::path& waveform_part, const std::filesystem::path& output,
                          std::uint32_t wave_mask, std::uint64_t valid_sample, std::uint64_t valid_byte,
                          std::uint64_t checksum);

// Validates "envelope.idx" against "waveform.bin" and returns its level directory.
std::vector<EnvelopeLevel> read_envelope_index(const std::filesystem::path& envelope_path,
                                               const std::filesystem::path& waveform_path,
                                               std::uint64_t waveform_size, std::uint64_t channel_count,
                                               std::uint64_t valid_sample);

}  // namespace tyx::oscilloscopy
