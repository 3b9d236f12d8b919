#pragma once

// Small repositories built directly on disk, independent of the capture writer.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tyx/oscilloscopy/envelope_index.h"
#include "tyx/oscilloscopy/waveform_format.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::oscilloscopy::testing {

namespace fs = std::filesystem;

using ::tyx::testing::TempDir;

inline void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// Deterministic pseudo-random sample bytes for validSample records of the waveMask's layout.
inline std::vector<std::uint8_t> random_samples(std::uint32_t wave_mask, std::uint64_t valid_sample,
                                                std::uint32_t seed = 7) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(valid_sample * waveform_record_stride(wave_mask)));
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    return bytes;
}

inline WaveformMetadata make_metadata(std::uint32_t wave_mask, std::uint64_t valid_sample) {
    WaveformMetadata m;
    m.formatVersion = 1;
    m.byteOrder = "little-endian";
    m.layout = "sample-major-interleaved";
    m.waveMask = wave_mask;
    m.validSample = valid_sample;
    m.validByte = valid_sample * waveform_record_stride(wave_mask);
    m.decim = 2;
    m.fs = 80000000.0;
    m.fsCalibrated = true;
    m.capturedAt = "2026-01-02T03:04:05.678Z";
    m.applicationVersion = "tyx-test";
    m.channels = make_channel_directory(wave_mask);
    m.tuning.slowPeakWidth = 100;
    m.tuning.initialChannelNum = 4096;
    m.sampleParamRegisters.setMAX531 = 1621;
    m.tuning.trapeziumParameter2 = 1930327528133ull;
    return m;
}

// Writes waveform.bin, envelope.idx and waveform.json into `dir`.
inline void build_repository(const fs::path& dir, const WaveformMetadata& m, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(dir);
    write_bytes(dir / "waveform.bin", bytes);
    const std::uint64_t checksum = fnv1a_update(kFnvOffsetBasis, bytes.data(), bytes.size());
    build_envelope_index(dir / "waveform.bin", dir / "envelope.idx", m.waveMask, m.validSample, m.validByte,
                         checksum);
    std::ofstream(dir / "waveform.json", std::ios::binary) << format_waveform_json(m);
}

}  // namespace tyx::oscilloscopy::testing
