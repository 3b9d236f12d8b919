// Arbitrary bytes as "envelope.idx" beside a valid small waveform; when the index is accepted,
// range queries over it must not crash either.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tyx/oscilloscopy/envelope_index.h"
#include "tyx/oscilloscopy/waveform_repository.h"

namespace fs = std::filesystem;
namespace osc = tyx::oscilloscopy;

namespace {

fs::path g_dir;
std::uint64_t g_checksum = 0;

void remove_dir() {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
}

void prepare() {
    g_dir = fs::temp_directory_path() / ("tyx-fuzz-envelope-" + std::to_string(::getpid()));
    fs::create_directories(g_dir);
    std::atexit(remove_dir);
    osc::WaveformMetadata m;
    m.formatVersion = 1;
    m.byteOrder = "little-endian";
    m.layout = "sample-major-interleaved";
    m.waveMask = 0x0006;
    m.validSample = 40;
    m.validByte = 40 * 8;
    m.channels = osc::make_channel_directory(m.waveMask);
    std::vector<unsigned char> bytes(m.validByte);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 37);
    }
    std::ofstream(g_dir / "waveform.bin", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                  static_cast<std::streamsize>(bytes.size()));
    std::ofstream(g_dir / "waveform.json", std::ios::binary) << osc::format_waveform_json(m);
    g_checksum = osc::fnv1a_update(osc::kFnvOffsetBasis, bytes.data(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (g_dir.empty()) {
        prepare();
    }
    // Inputs of odd length are the whole file. For even lengths the first byte picks the level
    // count and the rest follows a header that matches the waveform, so the fuzzer spends its
    // time on the level directory rather than on guessing a 64-bit checksum.
    std::vector<unsigned char> bytes;
    if (size % 2 == 1 || size == 0) {
        bytes.assign(data, data + size);
    } else {
        const unsigned char header[24] = {'T', 'Y', 'X', 'O', 'S', 'C', 'I', 'X', 1, 0, 0, 0,
                                          4, 3, 2, 1, 2, 0, 0, 0, static_cast<unsigned char>(data[0] % 8), 0, 0, 0};
        bytes.assign(header, header + sizeof header);
        const std::uint64_t valid_byte = 40u * 8u;  // a 64-bit field: shifted as a 64-bit value
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(static_cast<unsigned char>(valid_byte >> (8 * i)));
        }
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(static_cast<unsigned char>(g_checksum >> (8 * i)));
        }
        bytes.insert(bytes.end(), data + 1, data + size);
    }
    std::ofstream(g_dir / "envelope.idx", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    try {
        const auto repo = osc::WaveformRepository::open(g_dir);
        for (const std::uint64_t width : {1u, 2u, 3u}) {
            repo->query_view(1, 0, 40, width);
            repo->query_view(2, 7, 30, width);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
