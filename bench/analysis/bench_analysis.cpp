// Complete analysis of one spot spectrum (pipeline, identification, element fit, quantification)
// and the finalisation of area-scan point spectra into element maps.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "tyx/analysis/analysis_service.h"

namespace {

using tyx::analysis::AnalysisService;
using tyx::analysis::SpectrumProcessingAnalysisAdapter;
using tyx::models::AnalysisRequest;
using tyx::models::AnalysisResultBundle;
using tyx::models::PointSpectrum;

struct Line {
    double energy_kev;
    double area;
};

// Continuum plus Gaussian lines of a 129 eV (at 5.9 keV) detector.
std::vector<double> spectrum(std::size_t channels, double gain, const std::vector<Line>& lines, double continuum) {
    std::vector<double> counts(channels);
    for (std::size_t i = 0; i < channels; ++i) {
        const double e = gain * static_cast<double>(i);
        double c = continuum * (std::exp(-e / 8.0) + 0.05);
        for (const Line& line : lines) {
            const double sigma = std::sqrt(0.0561 * 0.0561 + 2.355 * 2.355 * 0.12 * 0.0038 * line.energy_kev) / 2.355;
            const double d = e - line.energy_kev;
            c += line.area * gain / (sigma * 2.5066282746) * std::exp(-d * d / (2 * sigma * sigma));
        }
        counts[i] = std::round(c);
    }
    return counts;
}

// About ten elements of a silicate with some metals.
const std::vector<Line> kRockLines{
    {0.5249, 30000}, {1.0410, 8000}, {1.2536, 12000}, {1.4864, 25000}, {1.7396, 60000}, {3.3138, 10000},
    {3.6917, 15000}, {4.5109, 9000},  {6.4008, 40000}, {7.0596, 5400},  {8.0396, 7000},  {8.6389, 6000},
};

void BM_SpotAnalysis4096(benchmark::State& state) {
    constexpr double gain = 0.005;
    AnalysisRequest request;
    request.task_id = "bench";
    request.target_slot_node_id = "node";
    request.live_time_seconds = 60.0;
    request.calibration_slope_kev_per_channel = gain;
    request.beam_energy_kev = 20.0;
    request.quant_method = 1;
    request.spectra.push_back(PointSpectrum{-1, -1, spectrum(4096, gain, kRockLines, 60.0), 60.0});
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    std::size_t peaks = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        AnalysisResultBundle bundle = service.run_analysis_task(request);
        peaks = bundle.peaks.size();
        rows = bundle.quant_rows.size();
        benchmark::DoNotOptimize(bundle);
    }
    state.counters["peaks"] = static_cast<double>(peaks);
    state.counters["quant_rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_SpotAnalysis4096)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

void BM_FinaliseAreaMap(benchmark::State& state) {
    const auto side = static_cast<int>(state.range(0));
    constexpr double gain = 0.01;
    AnalysisRequest request;
    request.task_id = "bench";
    request.target_slot_node_id = "node";
    request.scan_kind = 2;
    request.live_time_seconds = 10.0;
    request.calibration_slope_kev_per_channel = gain;
    request.dead_time_constant_us = 1.0;
    const std::vector<double> base = spectrum(2048, gain, kRockLines, 0.5);
    request.spectra.push_back(PointSpectrum{-1, -1, base, 10.0});
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            request.spectra.push_back(PointSpectrum{x, y, base, 0.01});
        }
    }
    // One labelled peak row per line, windows of about two FWHM.
    const char* elements[] = {"O", "Na", "Mg", "Al", "Si", "K", "Ca", "Ti", "Fe", "Fe", "Cu", "Zn"};
    AnalysisResultBundle bundle;
    bundle.scan_kind = 2;
    for (std::size_t i = 0; i < kRockLines.size(); ++i) {
        tyx::models::AnalysisPeakRow row;
        row.element = elements[i];
        row.channel = kRockLines[i].energy_kev / gain;
        row.window_left = static_cast<int>(row.channel) - 12;
        row.window_right = static_cast<int>(row.channel) + 12;
        row.fwhm_ev = 130.0;
        bundle.peaks.push_back(row);
    }
    for (auto _ : state) {
        tyx::analysis::finalise_bundle(request, bundle);
        benchmark::DoNotOptimize(bundle.element_maps.data());
    }
    state.SetItemsProcessed(state.iterations() * side * side);
    state.counters["maps"] = static_cast<double>(bundle.element_maps.size());
}
BENCHMARK(BM_FinaliseAreaMap)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
