// Arbitrary bytes as "envelope.idx" beside a valid small waveform; when the index is accepted,
// range queries over it must not crash either. How an input becomes the file: envelope_fixture.h.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "envelope_fixture.h"
#include "tyx/oscilloscopy/envelope_index.h"
#include "tyx/oscilloscopy/waveform_repository.h"

namespace fs = std::filesystem;
namespace osc = tyx::oscilloscopy;

namespace {

fs::path g_dir;
osc::WaveformMetadata g_metadata;
std::uint64_t g_checksum = 0;

void remove_dir() {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
}

void prepare() {
    g_dir = fs::temp_directory_path() / ("tyx-fuzz-envelope-" + std::to_string(::getpid()));
    fs::create_directories(g_dir);
    std::atexit(remove_dir);
    g_metadata = tyx::fuzzing::envelope_fixture_metadata();
    const std::vector<unsigned char> bytes = tyx::fuzzing::envelope_fixture_samples(g_metadata);
    std::ofstream(g_dir / "waveform.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(g_dir / "waveform.json", std::ios::binary) << osc::format_waveform_json(g_metadata);
    g_checksum = osc::fnv1a_update(osc::kFnvOffsetBasis, bytes.data(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (g_dir.empty()) {
        prepare();
    }
    const std::vector<unsigned char> bytes = tyx::fuzzing::envelope_file_from_input(data, size, g_metadata, g_checksum);
    std::ofstream(g_dir / "envelope.idx", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    try {
        const auto repo = osc::WaveformRepository::open(g_dir);
        const std::uint64_t samples = g_metadata.validSample;
        for (const std::uint64_t width : {1u, 2u, 3u}) {
            repo->query_view(1, 0, samples, width);
            repo->query_view(2, 7, samples - 10, width);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
