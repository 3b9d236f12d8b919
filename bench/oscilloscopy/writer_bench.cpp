// The capture writer on a 64 MB packed capture: chunks written, indexed and published, beside a
// plain sequential write of the same bytes to the same folder, and the finish alone. All run in
// a temporary folder removed at exit.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tyx/oscilloscopy/waveform_repository.h"
#include "tyx/oscilloscopy/waveform_writer.h"

namespace fs = std::filesystem;
namespace osc = tyx::oscilloscopy;

namespace {

constexpr std::uint32_t kSamples = 2'000'000;  // packed layout: 64 MB per capture
constexpr std::uint32_t kBytes = kSamples * 32;

fs::path g_root;
std::vector<std::uint8_t> g_data;

void prepare() {
    g_root = fs::temp_directory_path() / ("tyx-bench-osc-writer-" + std::to_string(::getpid()));
    fs::create_directories(g_root);
    g_data.resize(kBytes);
    std::uint32_t rng = 99;
    for (auto& b : g_data) {
        rng = rng * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(rng >> 24);
    }
}

osc::WaveformCaptureMetadata capture_metadata() {
    osc::WaveformCaptureMetadata m;
    m.fs = 80e6;
    m.fsCalibrated = true;
    m.capturedAt = "2026-01-01T00:00:00.000Z";
    m.applicationVersion = "bench";
    return m;
}

void BM_WriterPublish(benchmark::State& state) {
    const auto chunk = static_cast<std::size_t>(state.range(0));
    double appending_ms = 0;
    for (auto _ : state) {
        osc::WaveformRepositoryWriter writer(g_root, capture_metadata());
        const auto t0 = std::chrono::steady_clock::now();
        std::uint32_t frame = 0;
        for (std::size_t at = 0; at < g_data.size(); at += chunk, ++frame) {
            const std::size_t n = std::min(chunk, g_data.size() - at);
            writer.append_chunk(osc::WaveformChunk{osc::kCaptureSuccessResult, 1, 0x3FF, kSamples, 1, kBytes, frame,
                                                   std::span<const std::uint8_t>(g_data.data() + at, n)});
        }
        appending_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        auto repo = writer.finish();
        if (!repo) {
            state.SkipWithError(writer.error().c_str());
            break;
        }
        state.PauseTiming();
        fs::remove_all(repo->directory());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
    state.counters["appending_ms"] = benchmark::Counter(appending_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WriterPublish)->ArgName("chunk_bytes")->Arg(16384)->Arg(262144)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The wait the user sees: from the last chunk handed to the writer to the published, validated
// repository. The chunks themselves are appended untimed, back to back.
void BM_WriterFinish(benchmark::State& state) {
    const auto chunk = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        osc::WaveformRepositoryWriter writer(g_root, capture_metadata());
        std::uint32_t frame = 0;
        for (std::size_t at = 0; at < g_data.size(); at += chunk, ++frame) {
            const std::size_t n = std::min(chunk, g_data.size() - at);
            writer.append_chunk(osc::WaveformChunk{osc::kCaptureSuccessResult, 1, 0x3FF, kSamples, 1, kBytes, frame,
                                                   std::span<const std::uint8_t>(g_data.data() + at, n)});
        }
        const auto t0 = std::chrono::steady_clock::now();
        auto repo = writer.finish();
        const auto t1 = std::chrono::steady_clock::now();
        if (!repo) {
            state.SkipWithError(writer.error().c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        fs::remove_all(repo->directory());
    }
}
BENCHMARK(BM_WriterFinish)->ArgName("chunk_bytes")->Arg(16384)->Arg(262144)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_PlainSequentialWrite(benchmark::State& state) {
    const auto chunk = static_cast<std::size_t>(state.range(0));
    const fs::path path = g_root / "plain.bin";
    for (auto _ : state) {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            for (std::size_t at = 0; at < g_data.size(); at += chunk) {
                const std::size_t n = std::min(chunk, g_data.size() - at);
                out.write(reinterpret_cast<const char*>(g_data.data() + at), static_cast<std::streamsize>(n));
            }
        }
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_PlainSequentialWrite)->ArgName("chunk_bytes")->Arg(16384)->Arg(262144)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    prepare();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(g_root, ec);
    return 0;
}
