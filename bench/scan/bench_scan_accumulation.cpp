// Folding scan frames into per-position spectra: a 256 x 256 map with 2048-channel frames,
// reported as frames per second. The first pass over a map appends a 16 KiB spectrum per
// position (1 GiB for the whole map), so its first repetition also pays the operating system's
// first touch of that memory; later passes add into the stored spectra.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "tyx/device_session/device_session_records.h"
#include "tyx/driver/device_payloads.h"
#include "tyx/scan/online_scan.h"
#include "tyx/scan/scan_plan.h"

namespace {

using namespace tyx::scan;

constexpr std::uint32_t kSide = 256;
constexpr std::size_t kChannels = 2048;

OnlineScanRun start_map_run() {
    ImageScanGeometry geometry = make_image_scan_geometry(kSide, "img");
    geometry.visible_width = geometry.visible_height = kSide;
    const ScanPlan plan = make_map_scan_plan(geometry, {0, 0}, {kSide - 1, kSide - 1}, 1, "slot", "bench",
                                             kScanModeUntilStopped);
    tyx::device_session::DeviceSessionSnapshot session;
    session.ready = true;
    session.link_state = tyx::device_session::DeviceLinkState::Connected;
    session.identity.protocol_variant = "protocol32";
    OnlineScanResult started =
        start_online_scan(plan, session, [](const auto&) { return OnlineScanCommandDispatchResult{true, ""}; });
    if (!started.ok) {
        std::abort();
    }
    return std::move(started.run);
}

tyx::driver::FrameData make_frame() {
    tyx::driver::FrameData frame;
    frame.values.resize(kChannels);
    std::uint32_t seed = 12345;
    for (auto& v : frame.values) {
        seed = seed * 1103515245U + 12345U;
        v = static_cast<std::uint16_t>((seed >> 16) % 64);
    }
    frame.peakvalue_cnt = kChannels;
    frame.inputCount = kChannels + kChannels / 10;
    return frame;
}

void BM_AcceptScanFrameMap256(benchmark::State& state) {
    OnlineScanRun run = start_map_run();
    tyx::driver::FrameData frame = make_frame();
    const tyx::driver::TyxUploadHeader header{};
    std::uint32_t position = 0;
    double elapsed = 0.0;
    for (auto _ : state) {
        frame.x1 = static_cast<std::uint16_t>(position % kSide);
        frame.y1 = static_cast<std::uint16_t>(position / kSide);
        position = (position + 1) % (kSide * kSide);
        if (position % kSide == 0) {
            elapsed += 0.1;
            poll_online_scan_progress(run, elapsed);
        }
        benchmark::DoNotOptimize(accept_scan_frame(run, header, frame));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["points"] = static_cast<double>(run.point_spectra.size());
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// One iteration per position: each repetition runs exactly one full pass over a fresh map.
BENCHMARK(BM_AcceptScanFrameMap256)->Iterations(kSide * kSide)->Unit(benchmark::kMicrosecond);

// Steady state: every position already holds a spectrum, so each frame is a lookup and an add.
void BM_AcceptScanFrameMap256Revisit(benchmark::State& state) {
    OnlineScanRun run = start_map_run();
    tyx::driver::FrameData frame = make_frame();
    const tyx::driver::TyxUploadHeader header{};
    for (std::uint32_t p = 0; p < kSide * kSide; ++p) {
        frame.x1 = static_cast<std::uint16_t>(p % kSide);
        frame.y1 = static_cast<std::uint16_t>(p / kSide);
        accept_scan_frame(run, header, frame);
    }
    std::uint32_t position = 0;
    for (auto _ : state) {
        frame.x1 = static_cast<std::uint16_t>(position % kSide);
        frame.y1 = static_cast<std::uint16_t>(position / kSide);
        position = (position + 1) % (kSide * kSide);
        benchmark::DoNotOptimize(accept_scan_frame(run, header, frame));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AcceptScanFrameMap256Revisit)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
