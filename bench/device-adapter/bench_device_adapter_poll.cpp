// One acquisition poll at its largest: 2048 queued spot frames of 64 pulse heights each into a
// 4096-channel spectrum, with the snapshot map the poll returns. The adapter mutex is held for
// the whole poll, which runs every 100 ms; the budget is a fifth of that, 20 ms.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "device_adapter_test_access.h"
#include "tyx/foundation/logging/logger.h"

namespace {

using tyx::desktop::DeviceAdapter;
using Access = tyx::desktop::DeviceAdapterTestAccess;

constexpr std::size_t kFrames = 2048;
constexpr std::size_t kValuesPerFrame = 64;

QVariantMap spotRequest() {
    QVariantMap request;
    request.insert(QStringLiteral("startPixelX"), 100);
    request.insert(QStringLiteral("startPixelY"), 100);
    request.insert(QStringLiteral("channelNumber"), 4096);
    return request;
}

std::vector<tyx::device_session::ReceivedScanFrame> spotFrames() {
    // The spot's own position in device units: pixel 100 of a 1024-pixel image.
    const auto position = static_cast<std::uint16_t>(0x1F + 100 * (0xFFDF - 0x1F) / 1024);
    std::vector<tyx::device_session::ReceivedScanFrame> frames(kFrames);
    std::uint32_t seed = 12345;
    for (auto& queued : frames) {
        queued.frame.x1 = queued.frame.y1 = position;
        queued.frame.peakvalue_cnt = kValuesPerFrame;
        queued.frame.inputCount = kValuesPerFrame + 8;
        queued.frame.values.resize(kValuesPerFrame);
        for (auto& value : queued.frame.values) {
            seed = seed * 1664525u + 1013904223u;
            value = static_cast<std::uint16_t>(seed >> 16);
        }
    }
    return frames;
}

void BM_PollAcquisition2048SpotFrames(benchmark::State& state) {
    // INFO admitted as in the application; the poll's log line goes to a file sink that
    // discards it.
    tyx::foundation::logging::Logger::instance().configure(
        {tyx::foundation::logging::to_int(tyx::foundation::logging::LogLevel::Info), false, "/dev/null"});
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tyx-bench-adapter-" + std::to_string(::getpid()));
    {
        DeviceAdapter adapter(root, nullptr);
        Access::startOfflineRun(adapter, spotRequest());
        const auto frames = spotFrames();
        for (auto _ : state) {
            state.PauseTiming();
            Access::queueFrames(adapter, frames);
            state.ResumeTiming();
            QVariantMap snapshot = adapter.pollAcquisition();
            benchmark::DoNotOptimize(snapshot);
        }
        if (Access::pendingFrameCount(adapter) != 0) {
            state.SkipWithError("frames were left for a later poll");
        }
        state.counters["frames_per_poll"] = static_cast<double>(kFrames);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

BENCHMARK(BM_PollAcquisition2048SpotFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
