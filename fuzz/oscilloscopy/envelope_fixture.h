#pragma once

// The small waveform that the envelope-index harness checks its inputs against, and how an
// input becomes "envelope.idx". Shared with the seed maker, so that its seeds stay valid inputs
// for the harness.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tyx/oscilloscopy/envelope_index.h"
#include "tyx/oscilloscopy/waveform_format.h"

namespace tyx::fuzzing {

inline oscilloscopy::WaveformMetadata envelope_fixture_metadata() {
    oscilloscopy::WaveformMetadata m;
    m.formatVersion = 1;
    m.byteOrder = "little-endian";
    m.layout = "sample-major-interleaved";
    m.waveMask = 0x0006;
    m.validSample = 40;
    m.validByte = m.validSample * oscilloscopy::waveform_record_stride(m.waveMask);
    m.decim = 1;
    m.fs = 80000000.0;
    m.channels = oscilloscopy::make_channel_directory(m.waveMask);
    return m;
}

inline std::vector<unsigned char> envelope_fixture_samples(const oscilloscopy::WaveformMetadata& m) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(m.validByte));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 37);
    }
    return bytes;
}

inline constexpr unsigned char kEnvelopeMagic[8] = {'T', 'Y', 'X', 'O', 'S', 'C', 'I', 'X'};

// An odd first byte: the rest is the whole file. An even one: bits 1 to 3 give the level count
// and the rest follows a header that matches the fixture (magic, version, byte order, channel
// count, size and checksum), so the fuzzer spends its time on the level directory and the
// level data rather than on guessing a 64-bit checksum.
inline std::vector<unsigned char> envelope_file_from_input(const std::uint8_t* data, std::size_t size,
                                                           const oscilloscopy::WaveformMetadata& m,
                                                           std::uint64_t checksum) {
    if (size == 0) {
        return {};
    }
    if ((data[0] & 1) != 0) {
        return std::vector<unsigned char>(data + 1, data + size);
    }
    std::vector<unsigned char> file(kEnvelopeMagic, kEnvelopeMagic + sizeof kEnvelopeMagic);
    const auto put = [&file](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            file.push_back(static_cast<unsigned char>(value >> (8 * i)));
        }
    };
    put(1, 4);                                   // version
    put(0x01020304u, 4);                         // byte-order mark
    put(m.channels.size(), 4);                   // channel count
    put((data[0] >> 1) & 7u, 4);                 // level count
    put(m.validByte, 8);                         // size of waveform.bin
    put(checksum, 8);                            // its FNV-1a checksum
    file.insert(file.end(), data + 1, data + size);
    return file;
}

}  // namespace tyx::fuzzing
