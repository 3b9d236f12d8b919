// Spectrum processing stages on one 4096-channel spectrum with twelve peaks on a falling
// continuum. Each benchmark reports the median time per spectrum over repeated runs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "tyx/algorithm/background.h"
#include "tyx/algorithm/peak_search.h"
#include "tyx/algorithm/smoothing.h"
#include "tyx/algorithm/spectrum_pipeline.h"

namespace {

using namespace tyx::algorithm;

constexpr std::size_t kChannels = 4096;
constexpr double kGain = 0.005;  // keV per channel: 0 .. 20 keV
constexpr double kLiveTime = 60.0;

std::vector<double> make_spectrum() {
    const double lines_kev[] = {0.525, 1.254, 1.487, 1.740, 2.308, 3.692,
                                4.511, 5.415, 6.404, 7.478, 8.048, 9.572};
    const double heights[] = {900, 400, 2500, 3000, 600, 1200, 800, 500, 4000, 1500, 1000, 300};
    ProcessingStageConfig model;
    std::mt19937 random(12345);
    std::vector<double> counts(kChannels);
    for (std::size_t i = 0; i < kChannels; ++i) {
        const double e = kGain * static_cast<double>(i);
        double mean = e > 0.2 ? 40.0 * (20.0 - e) / e : 0.0;  // Kramers-like continuum
        mean = std::max(mean, 0.0);
        for (std::size_t p = 0; p < 12; ++p) {
            const double sigma = resolution_fwhm_ev(model, lines_kev[p] * 1000.0) / 1000.0 / 2.355;
            const double z = (e - lines_kev[p]) / sigma;
            mean += heights[p] * std::exp(-0.5 * z * z);
        }
        counts[i] = mean > 0.0 ? static_cast<double>(std::poisson_distribution<int>(mean)(random)) : 0.0;
    }
    return counts;
}

const std::vector<double>& spectrum() {
    static const std::vector<double> counts = make_spectrum();
    return counts;
}

ProcessingStageConfig stage_config() {
    ProcessingStageConfig config;
    config.c0 = 0.0;
    config.c1 = kGain;
    config.c2 = 0.0;
    config.min_peak_height = 20.0;
    config.significance = 3.0;
    config.background_method = static_cast<std::int32_t>(BackgroundMethod::Snip);
    return config;
}

void per_spectrum(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_SmoothPolynomial(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(smooth_polynomial(spectrum(), 5, 2));
    }
    per_spectrum(state);
}

void BM_BufferPrepare(benchmark::State& state) {
    ProcessingBuffer buffer;  // reused, as its vectors keep their capacity between runs
    for (auto _ : state) {
        buffer.counts = spectrum();
        buffer.live_time_seconds = kLiveTime;
        benchmark::DoNotOptimize(buffer.prepare());
    }
    per_spectrum(state);
}

void BM_Background(benchmark::State& state) {
    const std::vector<double> smoothed = smooth_polynomial(spectrum(), 5, 2);
    const auto method = static_cast<BackgroundMethod>(state.range(0));
    for (auto _ : state) {
        switch (method) {
        case BackgroundMethod::LocalMin:
            benchmark::DoNotOptimize(background_local_min(smoothed, 4));
            break;
        case BackgroundMethod::Snip:
            benchmark::DoNotOptimize(background_snip(smoothed, 64));
            break;
        case BackgroundMethod::Kramers:
            benchmark::DoNotOptimize(background_kramers(smoothed, 0.0, kGain, 20.0));
            break;
        case BackgroundMethod::PeakStripping:
            benchmark::DoNotOptimize(background_peak_stripping(smoothed, 64));
            break;
        }
    }
    per_spectrum(state);
}

void BM_FindCandidatePeaks(benchmark::State& state) {
    const ProcessingStageConfig config = stage_config();
    const std::vector<double> smoothed = smooth_polynomial(spectrum(), 5, 2);
    const std::vector<double> background = background_snip(smoothed, 64);
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_candidate_peaks(smoothed, background, config));
    }
    state.counters["peaks"] = static_cast<double>(find_candidate_peaks(smoothed, background, config).size());
    per_spectrum(state);
}

void BM_FitAndResiduals(benchmark::State& state) {
    const ProcessingStageConfig config = stage_config();
    const std::vector<double> smoothed = smooth_polynomial(spectrum(), 5, 2);
    const std::vector<double> background = background_snip(smoothed, 64);
    const std::vector<double> net = net_spectrum(smoothed, background);
    const std::vector<CandidatePeak> found = find_candidate_peaks(smoothed, background, config);
    for (auto _ : state) {
        std::vector<CandidatePeak> peaks = found;
        const std::vector<double> fitted = fit_candidate_peaks(background, net, peaks, config.c1);
        benchmark::DoNotOptimize(compute_fit_residuals(spectrum(), fitted, peaks, config.c1));
    }
    per_spectrum(state);
}

void BM_ProcessReplaySpectrum(benchmark::State& state) {
    const ProcessingStageConfig config = stage_config();
    const ReplaySpectrum input{spectrum(), kLiveTime, kChannels};
    for (auto _ : state) {
        benchmark::DoNotOptimize(process_replay_spectrum(input, config));
    }
    per_spectrum(state);
}

void BM_PipelineRun(benchmark::State& state) {
    for (auto _ : state) {
        SpectrumProcessingPipeline pipeline;
        pipeline.set_calibration(0.0, kGain, 0.0);
        pipeline.set_inverse_calibration(0.0, 1.0 / kGain, 0.0);
        pipeline.set_background_method(static_cast<std::int32_t>(BackgroundMethod::Snip));
        pipeline.set_peak_threshold(20.0);
        pipeline.set_significance(3.0);
        benchmark::DoNotOptimize(pipeline.run(spectrum(), kLiveTime));
        state.counters["legacy_peaks"] = static_cast<double>(pipeline.legacy_peaks().size());
    }
    per_spectrum(state);
}

#define TYX_MEDIAN_BENCH(b) \
    BENCHMARK(b)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true)

TYX_MEDIAN_BENCH(BM_SmoothPolynomial);
TYX_MEDIAN_BENCH(BM_BufferPrepare);
TYX_MEDIAN_BENCH(BM_Background)->ArgName("method")->DenseRange(0, 3);
TYX_MEDIAN_BENCH(BM_FindCandidatePeaks);
TYX_MEDIAN_BENCH(BM_FitAndResiduals);
TYX_MEDIAN_BENCH(BM_ProcessReplaySpectrum);
TYX_MEDIAN_BENCH(BM_PipelineRun);

}  // namespace

BENCHMARK_MAIN();
