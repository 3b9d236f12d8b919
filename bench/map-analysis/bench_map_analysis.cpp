// A map from scan frames to saved element maps, as the application takes it: pulse heights
// queued to the device adapter and polled (at most 2048 frames a poll) until the run completes,
// the ended run's point spectra shared out of the acquisition snapshot, the analysis of the sum
// spectrum and the element maps of the 8 elements it names (each point's counts split among them
// and the continuum by the per-point fit), and the result file written with them.
//
// Arguments: map side, counts per pixel. Counters: how far the process's resident memory rose
// above where it stood before (freed heap handed back and the high-water mark reset first), the
// point spectra's own bytes, and the seconds of each phase; frame generation is not timed. The
// run's clock advances a millisecond a pixel, as the device's dwell time would.
//
// BM_ElementMapsPerPointFit times the element maps alone, from points already held (the frames'
// steel and alumina) and the sum spectrum's analysis already made: table_s the per-point fit's
// table, maps_s the maps (their own table and a fit of every point).
//
// The sidecar benchmark writes a map's point spectra to the binary sidecar (the retention policy
// that keeps them) and reads them back, from and into the form held by counts: the file holds
// every channel of every point, memory one point's channels beyond the points themselves.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/acquisition_maps.h"
#include "device_adapter_test_access.h"
#include "tyx/analysis/analysis_adapter.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/analysis/point_fit.h"
#include "tyx/analysis/result_builders.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/persistence/point_spectra_sidecar.h"
#include "tyx/persistence/spectrum_result.h"
#include "tyx/scan/scan_plan.h"
#include "tyx/testing/deterministic_random.h"
#include "tyx/testing/synthetic_spectrum.h"

namespace {

using tyx::desktop::DeviceAdapter;
using Access = tyx::desktop::DeviceAdapterTestAccess;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChannels = 4096;
constexpr std::size_t kFramesPerPoll = 2048;
constexpr double kDwellSeconds = 0.001;  // the device's pace: one pixel a millisecond
// The application's default calibration (keV): offset, width, quadratic.
constexpr double kOffsetKev = 0.000168;
constexpr double kSlopeKev = 0.0048894;
constexpr double kQuadraticKev = -5.38e-9;

// Steel with molybdenum and titanium, and an alumina inclusion in the middle: 8 elements on the map.
const std::vector<tyx::testing::SyntheticComponent> kMatrix{{"Fe", 0.64}, {"Cr", 0.17}, {"Ni", 0.10},
                                                            {"Mo", 0.03}, {"Ti", 0.03}, {"Si", 0.03}};
const std::vector<tyx::testing::SyntheticComponent> kInclusion{{"Al", 0.53}, {"O", 0.47}};

std::vector<double> cumulative_shape(const std::vector<tyx::testing::SyntheticComponent>& composition) {
    tyx::testing::SyntheticSpectrumOptions options;
    options.composition = composition;
    options.beam_kv = 20.0;
    options.channels = kChannels;
    options.offset_ev = kOffsetKev * 1000.0;
    options.channel_width_ev = kSlopeKev * 1000.0;
    options.quadratic_ev = kQuadraticKev * 1000.0;
    options.poisson_noise = false;
    options.resource_dir = TYX_ALGORITHM_RESOURCE_DIR;
    std::vector<double> shape = tyx::testing::make_synthetic_spectrum(options).counts;
    std::partial_sum(shape.begin(), shape.end(), shape.begin());
    for (double& c : shape) {
        c /= shape.back();
    }
    return shape;
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when missing.
std::int64_t status_kib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stoll(line.substr(key.size() + 1));
        }
    }
    return -1;
}

void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// An iteration's memory baseline, taken with the timing paused: freed memory returned, the
// resident size now, the peak reset. The timing stays paused.
std::int64_t resident_baseline_kib(benchmark::State& state) {
    state.PauseTiming();
    malloc_trim(0);
    const std::int64_t before = status_kib("VmRSS");
    reset_peak_resident();
    return before;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

QVariantMap map_request(int side) {
    return QVariantMap{{QStringLiteral("scanKind"), QStringLiteral("Map")},
                       {QStringLiteral("startPixelX"), 0},
                       {QStringLiteral("startPixelY"), 0},
                       {QStringLiteral("endPixelX"), side - 1},
                       {QStringLiteral("endPixelY"), side - 1},
                       {QStringLiteral("imageWidth"), side},
                       {QStringLiteral("imageHeight"), side},
                       {QStringLiteral("channelNumber"), int(kChannels)},
                       {QStringLiteral("scanMode"), QStringLiteral("frame-count")},
                       {QStringLiteral("targetFrameCount"), 1}};
}

// One frame per pixel, row by row: a Poisson number of pulses around `counts`, each pulse's
// height from the specimen's spectrum as the electronics send it.
class FrameSource {
public:
    FrameSource(const tyx::scan::ScanPlan& plan, int side, double counts)
        : plan_(plan), side_(side), counts_(counts), matrix_(cumulative_shape(kMatrix)),
          inclusion_(cumulative_shape(kInclusion)) {}

    std::vector<tyx::device_session::ReceivedScanFrame> next(std::size_t limit) {
        std::vector<tyx::device_session::ReceivedScanFrame> frames;
        const auto total = static_cast<std::size_t>(side_) * static_cast<std::size_t>(side_);
        for (; pixel_ < total && frames.size() < limit; ++pixel_) {
            const int px = static_cast<int>(pixel_ % static_cast<std::size_t>(side_));
            const int py = static_cast<int>(pixel_ / static_cast<std::size_t>(side_));
            const tyx::scan::ScanPoint device = tyx::scan::pixel_to_device(plan_.geometry, {px, py}).device;
            const double dx = px - side_ / 2.0;
            const double dy = py - side_ / 2.0;
            const std::vector<double>& shape = std::hypot(dx, dy) < 0.3 * side_ ? inclusion_ : matrix_;
            auto& queued = frames.emplace_back();
            queued.frame.x1 = static_cast<std::uint16_t>(device.x);
            queued.frame.y1 = static_cast<std::uint16_t>(device.y);
            const std::uint64_t pulses = random_.poisson(counts_);
            queued.frame.values.reserve(pulses);
            for (std::uint64_t n = 0; n < pulses; ++n) {
                const auto channel =
                    static_cast<double>(std::upper_bound(shape.begin(), shape.end(), random_.uniform()) - shape.begin());
                const double height = std::floor((std::min(channel, double(kChannels - 1)) + random_.uniform()) *
                                                 65536.0 / double(kChannels));
                queued.frame.values.push_back(static_cast<std::uint16_t>(std::clamp(height, 0.0, 65535.0)));
            }
            queued.frame.peakvalue_cnt = static_cast<std::uint32_t>(pulses);
            queued.frame.inputCount = static_cast<std::uint32_t>(pulses + pulses / 10);
        }
        return frames;
    }

private:
    const tyx::scan::ScanPlan& plan_;
    int side_;
    double counts_;
    std::vector<double> matrix_;
    std::vector<double> inclusion_;
    tyx::testing::DeterministicRandom random_{7};
    std::size_t pixel_ = 0;
};

// Polls the source's frames into the adapter, at most `pixels` of them, the frames' making
// untimed; the seconds the polls took.
double feed(DeviceAdapter& adapter, FrameSource& source, std::size_t pixels, benchmark::State& state) {
    double polled = 0.0;
    std::size_t sent = 0;
    for (;;) {
        std::vector<tyx::device_session::ReceivedScanFrame> frames = source.next(std::min(kFramesPerPoll, pixels - sent));
        if (frames.empty()) {
            return polled;
        }
        sent += frames.size();
        Access::queueFrames(adapter, std::move(frames));
        Access::setElapsedSeconds(adapter, static_cast<double>(sent) * kDwellSeconds);
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(adapter.pollAcquisition());
        polled += seconds_since(start);
        state.PauseTiming();
    }
}

tyx::models::AnalysisRequest map_analysis_request(const QVariantMap& snapshot, tyx::desktop::SharedPointSpectra points) {
    tyx::models::AnalysisRequest request;
    request.scan_kind = tyx::models::kScanArea;
    request.task_id = request.object_id = request.target_slot_node_id = request.sample_asset_id = "map-1";
    tyx::models::PointSpectrum whole;
    for (const QVariant& value : snapshot.value(QStringLiteral("spectrumCounts")).toList()) {
        whole.counts.push_back(value.toDouble());
    }
    whole.live_time_seconds = tyx::desktop::snapshotLiveTimeSeconds(snapshot);
    request.live_time_seconds = whole.live_time_seconds;
    request.spectra.push_back(std::move(whole));
    request.point_spectra = std::move(points);
    request.calibration_offset_kev = kOffsetKev;
    request.calibration_slope_kev_per_channel = kSlopeKev;
    request.calibration_quadratic_kev_per_channel2 = kQuadraticKev;
    request.beam_energy_kev = 20.0;
    request.background_method = "snip";
    request.quant_method = tyx::models::kQuantZaf;
    request.included_elements = {"Al", "Cr", "Fe", "Mo", "Ni", "O", "Si", "Ti"};
    return request;
}

// The analysis service as the controller has it, with the log quiet but for warnings.
tyx::analysis::AnalysisService quiet_analysis_service() {
    tyx::foundation::logging::Logger::instance().configure(
        {tyx::foundation::logging::to_int(tyx::foundation::logging::LogLevel::Warn), false, "/dev/null"});
    return tyx::analysis::AnalysisService(
        std::make_shared<tyx::analysis::SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
}

// The result file of a map with the bundle's sum spectrum and element maps.
bool write_map_result(const std::filesystem::path& root, const tyx::models::AnalysisResultBundle& bundle,
                      bool incomplete) {
    tyx::persistence::PersistedSpectrumResult record;
    record.geometryId = "map-1";
    record.counts = bundle.spectra.front().counts;
    record.channelCount = static_cast<std::int32_t>(kChannels);
    record.liveTimeSeconds = bundle.spectra.front().live_time_seconds;
    record.elementMaps = bundle.element_maps;
    record.incomplete = incomplete;
    return tyx::persistence::write_spectrum_result(root / "map-1.result.txt", record, {});
}

void BM_MapFramesToSavedElementMaps(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const auto counts = static_cast<double>(state.range(1));
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tyx-bench-map-" + std::to_string(::getpid()));
    const tyx::analysis::AnalysisService service = quiet_analysis_service();

    for (auto _ : state) {
        const std::int64_t before = resident_baseline_kib(state);
        double acquire = 0.0;
        double analyse = 0.0;
        double save = 0.0;
        std::size_t pointBytes = 0;
        std::size_t maps = 0;
        {
            DeviceAdapter adapter(root / "adapter", nullptr);
            Access::startOfflineRun(adapter, map_request(side));
            const tyx::scan::ScanPlan plan = Access::run(adapter)->plan;
            FrameSource source(plan, side, counts);
            acquire = feed(adapter, source, std::numeric_limits<std::size_t>::max(), state);
            state.ResumeTiming();

            Clock::time_point start = Clock::now();
            const QVariantMap snapshot = adapter.acquisitionSnapshot();
            tyx::desktop::SharedPointSpectra points = tyx::desktop::pointSpectraFromSnapshot(snapshot);
            if (!points || points->size() != static_cast<std::size_t>(side) * static_cast<std::size_t>(side)) {
                state.SkipWithError("the run did not end with every pixel");
                break;
            }
            pointBytes = points->memory_bytes();
            const tyx::models::AnalysisResultBundle bundle =
                service.run_analysis_task(map_analysis_request(snapshot, std::move(points)));
            analyse = seconds_since(start);
            maps = bundle.element_maps.size();

            start = Clock::now();
            if (!write_map_result(root, bundle, false)) {
                state.SkipWithError("the result was not written");
                break;
            }
            save = seconds_since(start);
        }
        state.PauseTiming();
        state.counters["peak_growth_MB"] = double(status_kib("VmHWM") - before) / 1024.0;
        state.counters["point_spectra_MB"] = double(pointBytes) / (1024.0 * 1024.0);
        state.counters["acquire_s"] = acquire;
        state.counters["analyse_s"] = analyse;
        state.counters["save_s"] = save;
        state.counters["element_maps"] = double(maps);
        state.ResumeTiming();
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

// The save of a running map, as the controller makes one at an interval: the points so far
// copied out of the running scan (on the device's worker, between two polls), their analysis
// and the result file with the element maps (off that worker). Taken one pixel before the map
// ends, its dearest. share_of_interval_pct: the save's time over the interval between saves.
void BM_RunningMapIntervalSave(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tyx-bench-interval-" + std::to_string(::getpid()));
    const tyx::analysis::AnalysisService service = quiet_analysis_service();
    for (auto _ : state) {
        state.PauseTiming();
        DeviceAdapter adapter(root / "adapter", nullptr);
        Access::startOfflineRun(adapter, map_request(side));
        FrameSource source(Access::run(adapter)->plan, side, static_cast<double>(state.range(1)));
        feed(adapter, source, static_cast<std::size_t>(side) * static_cast<std::size_t>(side) - 1, state);
        const QVariantMap snapshot = adapter.acquisitionSnapshot();
        state.ResumeTiming();

        Clock::time_point start = Clock::now();
        tyx::desktop::SharedPointSpectra points = adapter.runPointSpectraSoFar();
        const double copy = seconds_since(start);
        if (!points || points->empty()) {
            state.SkipWithError("no points of a running map");
            break;
        }
        start = Clock::now();
        const tyx::models::AnalysisResultBundle bundle =
            service.run_analysis_task(map_analysis_request(snapshot, std::move(points)));
        const double analyse = seconds_since(start);
        start = Clock::now();
        if (!write_map_result(root, bundle, true)) {
            state.SkipWithError("the result was not written");
            break;
        }
        const double save = seconds_since(start);
        state.PauseTiming();
        state.counters["copy_s"] = copy;
        state.counters["analyse_s"] = analyse;
        state.counters["save_s"] = save;
        state.counters["element_maps"] = double(bundle.element_maps.size());
        state.counters["share_of_interval_pct"] =
            100.0 * (copy + analyse + save) / (double(tyx::desktop::IntervalSaveSchedule::kIntervalMs) / 1000.0);
        state.ResumeTiming();
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

// Points of `counts` pulses each on the steel's spectrum (with the alumina inclusion in the
// middle, as the frames have it, when asked), held by their counts.
tyx::models::PointSpectra synthetic_points(int side, double counts, bool inclusion = false) {
    const std::vector<double> matrix = cumulative_shape(kMatrix);
    const std::vector<double> alumina = inclusion ? cumulative_shape(kInclusion) : std::vector<double>{};
    tyx::testing::DeterministicRandom random{11};
    tyx::models::PointSpectra spectra;
    spectra.channel_count = kChannels;
    std::vector<std::uint16_t> histogram(kChannels);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            std::fill(histogram.begin(), histogram.end(), std::uint16_t{0});
            const bool inside = inclusion && std::hypot(x - side / 2.0, y - side / 2.0) < 0.3 * side;
            const std::vector<double>& shape = inside ? alumina : matrix;
            for (std::uint64_t n = random.poisson(counts); n > 0; --n) {
                const auto channel = std::upper_bound(shape.begin(), shape.end(), random.uniform()) - shape.begin();
                ++histogram[std::min<std::size_t>(static_cast<std::size_t>(channel), kChannels - 1)];
            }
            tyx::models::CompactPointSpectrum& point = spectra.points.emplace_back();
            point.x = x;
            point.y = y;
            point.live_time_seconds = kDwellSeconds;
            point.add_histogram(histogram);
        }
    }
    return spectra;
}

void BM_MapPointSpectraSidecar(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tyx-bench-sidecar-" + std::to_string(::getpid()));
    const std::filesystem::path file = root / "map-1.point-spectra.bin";
    const tyx::models::PointSpectra points = synthetic_points(side, static_cast<double>(state.range(1)));
    for (auto _ : state) {
        const std::int64_t before = resident_baseline_kib(state);
        state.ResumeTiming();
        Clock::time_point start = Clock::now();
        const bool written = tyx::persistence::write_compact_point_spectra_sidecar(file, points);
        const double write = seconds_since(start);
        start = Clock::now();
        const std::optional<tyx::models::PointSpectra> read = tyx::persistence::read_compact_point_spectra_sidecar(file);
        const double reread = seconds_since(start);
        state.PauseTiming();
        if (!written || !read || read->points != points.points) {
            state.SkipWithError("the sidecar did not read back as written");
            break;
        }
        state.counters["peak_growth_MB"] = double(status_kib("VmHWM") - before) / 1024.0;
        state.counters["point_spectra_MB"] = double(points.memory_bytes()) / (1024.0 * 1024.0);
        state.counters["file_MB"] = double(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
        state.counters["write_s"] = write;
        state.counters["read_s"] = reread;
        state.ResumeTiming();
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

// The map's request for points already held: their sum as the whole spectrum, a millisecond each.
tyx::models::AnalysisRequest points_request(std::shared_ptr<const tyx::models::PointSpectra> points) {
    QVariantList sum(static_cast<qsizetype>(kChannels), QVariant(0.0));
    std::vector<double> counts(kChannels, 0.0);
    for (const tyx::models::CompactPointSpectrum& point : points->points) {
        for (const tyx::models::ChannelCount& entry : point.entries) {
            counts[entry.channel] += entry.count;
        }
    }
    for (std::size_t c = 0; c < kChannels; ++c) {
        sum[static_cast<qsizetype>(c)] = counts[c];
    }
    tyx::models::AnalysisRequest request =
        map_analysis_request(QVariantMap{{QStringLiteral("spectrumCounts"), sum}}, nullptr);
    request.spectra.front().live_time_seconds = double(points->size()) * kDwellSeconds;
    request.live_time_seconds = request.spectra.front().live_time_seconds;
    request.point_spectra = std::move(points);
    return request;
}

void BM_ElementMapsPerPointFit(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const auto points = std::make_shared<const tyx::models::PointSpectra>(
        synthetic_points(side, static_cast<double>(state.range(1)), true));
    const tyx::models::AnalysisRequest request = points_request(points);
    const tyx::analysis::AnalysisService service = quiet_analysis_service();
    tyx::models::AnalysisResultBundle bundle = service.run_analysis_task(request);
    bundle.element_maps.clear();
    const std::vector<std::string> named = tyx::analysis::named_elements(request, bundle);
    for (auto _ : state) {
        const std::int64_t before = resident_baseline_kib(state);
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        const tyx::analysis::PointFitTable table(request, bundle, named, kChannels);
        const double made = seconds_since(start);
        const std::vector<tyx::models::ElementMap> maps = tyx::analysis::build_element_maps(request, bundle);
        const double mapped = seconds_since(start) - made;
        state.PauseTiming();
        state.counters["peak_growth_MB"] = double(status_kib("VmHWM") - before) / 1024.0;
        state.counters["table_s"] = made;
        state.counters["maps_s"] = mapped;
        state.counters["element_maps"] = double(maps.size());
        state.counters["columns"] = double(table.columns());
        state.counters["fitted_channels"] = double(table.fitted_channels());
        state.counters["us_per_point"] = 1e6 * mapped / double(points->size());
        state.ResumeTiming();
    }
}

BENCHMARK(BM_ElementMapsPerPointFit)
    ->ArgNames({"side", "counts"})
    ->Args({1024, 50})
    ->Args({256, 50})
    ->Args({256, 5000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(BM_MapPointSpectraSidecar)
    ->ArgNames({"side", "counts"})
    ->Args({256, 50})
    ->Args({462, 50})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A map at the simulator's 200,000 counts/s and a millisecond a pixel: 200 counts a pixel.
BENCHMARK(BM_RunningMapIntervalSave)
    ->ArgNames({"side", "counts"})
    ->Args({256, 200})
    ->Args({462, 200})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(BM_MapFramesToSavedElementMaps)
    ->ArgNames({"side", "counts"})
    ->Args({1024, 50})
    ->Args({512, 50})
    ->Args({256, 50})
    ->Args({256, 500})
    ->Args({256, 5000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
