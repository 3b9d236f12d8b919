// Range queries over a 50-million-sample repository (one signed 32-bit lane, 200 MB) and the
// envelope index build over the same waveform.bin beside a plain sequential read of it.
// The repository is built once in a temporary folder and removed at exit.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tyx/oscilloscopy/envelope_index.h"
#include "tyx/oscilloscopy/waveform_repository.h"

namespace fs = std::filesystem;
namespace osc = tyx::oscilloscopy;

namespace {

constexpr std::uint64_t kSamples = 50'000'000;
constexpr std::uint32_t kWaveMask = 0x0002;  // lane "fast_out", 4 bytes per sample
constexpr std::uint64_t kColumns = 2000;

fs::path g_dir;
std::shared_ptr<osc::WaveformRepository> g_repo;

void build_repository() {
    g_dir = fs::temp_directory_path() / ("tyx-bench-osc-" + std::to_string(::getpid()));
    fs::create_directories(g_dir);
    osc::WaveformMetadata m;
    m.formatVersion = 1;
    m.byteOrder = "little-endian";
    m.layout = "sample-major-interleaved";
    m.waveMask = kWaveMask;
    m.validSample = kSamples;
    m.validByte = kSamples * 4;
    m.decim = 1;
    m.fs = 80e6;
    m.fsCalibrated = true;

    // A noisy sawtooth of pulses: realistic enough that every block has its own extremes.
    std::uint64_t checksum = osc::kFnvOffsetBasis;
    {
        std::ofstream out(g_dir / "waveform.bin", std::ios::binary);
        std::vector<unsigned char> block(1 << 20);
        std::uint32_t rng = 12345;
        std::uint64_t s = 0;
        while (s < kSamples) {
            const std::size_t n = std::min<std::uint64_t>(block.size() / 4, kSamples - s);
            for (std::size_t i = 0; i < n; ++i, ++s) {
                rng = rng * 1664525u + 1013904223u;
                const auto v = static_cast<std::int32_t>((s % 5000) * 100) - 250000 + static_cast<std::int32_t>(rng >> 22);
                const auto w = static_cast<std::uint32_t>(v);
                for (int b = 0; b < 4; ++b) {
                    block[i * 4 + b] = static_cast<unsigned char>(w >> (8 * b));
                }
            }
            checksum = osc::fnv1a_update(checksum, block.data(), n * 4);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n * 4));
        }
    }
    osc::build_envelope_index(g_dir / "waveform.bin", g_dir / "envelope.idx", kWaveMask, kSamples,
                              kSamples * 4, checksum);
    std::ofstream(g_dir / "waveform.json", std::ios::binary) << osc::format_waveform_json(m);
    g_repo = osc::WaveformRepository::open(g_dir);
}

void remove_repository() {
    g_repo.reset();
    std::error_code ec;
    fs::remove_all(g_dir, ec);
}

// One 2000-column view per iteration at a random position; the window is the argument.
void BM_QueryView(benchmark::State& state) {
    const auto window = static_cast<std::uint64_t>(state.range(0));
    std::mt19937_64 rng(42);
    std::vector<double> times_ms;
    std::uint64_t points = 0;
    for (auto _ : state) {
        const std::uint64_t offset = window >= kSamples ? 0 : rng() % (kSamples - window);
        const auto t0 = std::chrono::steady_clock::now();
        const osc::WaveformView view = g_repo->query_view(1, offset, window, kColumns);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(view.points.data());
        points = view.points.size();
        times_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::nth_element(times_ms.begin(), times_ms.begin() + times_ms.size() / 2, times_ms.end());
    state.counters["median_ms"] = times_ms[times_ms.size() / 2];
    state.counters["points"] = static_cast<double>(points);
    state.counters["frame_budget_ms"] = 1000.0 / 60.0;
}
BENCHMARK(BM_QueryView)
    ->ArgName("window_samples")
    ->Arg(50'000'000)
    ->Arg(5'000'000)
    ->Arg(1'000'000)
    ->Arg(100'000)
    ->Arg(40'000)
    ->Arg(4'000)
    ->Arg(2'000)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EnvelopeBuild(benchmark::State& state) {
    const fs::path work = g_dir / "build";
    fs::create_directories(work);
    const std::uint64_t checksum = osc::checksum_file(g_dir / "waveform.bin");
    for (auto _ : state) {
        osc::build_envelope_index(g_dir / "waveform.bin", work / "envelope.idx.part", kWaveMask, kSamples,
                                  kSamples * 4, checksum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSamples * 4));
    fs::remove_all(work);
}
BENCHMARK(BM_EnvelopeBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainSequentialRead(benchmark::State& state) {
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        std::ifstream in(g_dir / "waveform.bin", std::ios::binary);
        std::uint64_t sum = 0;
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            sum += static_cast<unsigned char>(buffer[0]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSamples * 4));
}
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    build_repository();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    remove_repository();
    return 0;
}
