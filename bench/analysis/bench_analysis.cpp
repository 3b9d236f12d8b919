// Complete analysis of one spot spectrum (pipeline, identification, element fit, quantification)
// and the finalisation of area-scan point spectra into element maps.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "tyx/algorithm/model_identification.h"
#include "tyx/algorithm/quantification.h"
#include "tyx/algorithm/resource_cache.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/foundation/platform.h"
#ifdef TYX_BENCH_SYNTHETIC_SPECTRUM
#include "tyx/testing/synthetic_spectrum.h"
#endif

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

// Identification by the model of the whole spectrum alone, on the same spectrum without a list:
// the detector response's refinement and the selection.
void BM_IdentifyByModel4096(benchmark::State& state) {
    constexpr double gain = 0.005;
    const std::vector<double> counts = spectrum(4096, gain, kRockLines, 60.0);
    tyx::algorithm::ProcessingStageConfig config;
    config.c0 = 0.0;
    config.c1 = gain;
    config.c2 = 0.0;
    config.beam_energy_kev = 20.0;
    const tyx::algorithm::CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    std::size_t named = 0;
    for (auto _ : state) {
        const tyx::algorithm::ModelIdentification id = tyx::algorithm::identify_by_model(counts, config, provider);
        named = id.selection.elements.size();
        benchmark::DoNotOptimize(id);
    }
    state.counters["elements"] = static_cast<double>(named);
}
BENCHMARK(BM_IdentifyByModel4096)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

#ifdef TYX_BENCH_SYNTHETIC_SPECTRUM
// A realistic spot spectrum: bremsstrahlung, ten elements from O to Cu with their K and L lines,
// detector resolution and Poisson noise, 4096 channels of 10 eV at 20 kV.
tyx::testing::SyntheticSpectrumOptions realistic_spot_options() {
    tyx::testing::SyntheticSpectrumOptions options;
    options.composition = {{"O", 0.40}, {"Na", 0.03}, {"Mg", 0.04}, {"Al", 0.08}, {"Si", 0.22},
                           {"K", 0.03},  {"Ca", 0.06}, {"Ti", 0.02}, {"Fe", 0.10}, {"Cu", 0.02}};
    options.beam_kv = 20.0;
    options.takeoff_deg = 35.0;
    options.channels = 4096;
    options.channel_width_ev = 10.0;
    options.total_counts = 2e6;
    options.seed = 19;
    options.resource_dir = TYX_ALGORITHM_RESOURCE_DIR;
    return options;
}

// The analysis of a synthetic spot spectrum with XPP.
AnalysisRequest spot_request(const tyx::testing::SyntheticSpectrum& spectrum,
                             const tyx::testing::SyntheticSpectrumOptions& options) {
    AnalysisRequest request;
    request.task_id = "bench";
    request.target_slot_node_id = "node";
    request.live_time_seconds = spectrum.live_time_s;
    request.calibration_offset_kev = spectrum.offset_kev;
    request.calibration_slope_kev_per_channel = spectrum.gain_kev_per_channel;
    request.beam_energy_kev = options.beam_kv;
    request.takeoff_angle_deg = options.takeoff_deg;
    request.quant_method = 1;
    request.spectra.push_back(PointSpectrum{-1, -1, spectrum.counts, spectrum.live_time_s});
    return request;
}

// The realistic spot spectrum analysed with XPP.
void BM_SpotAnalysisSynthetic4096(benchmark::State& state) {
    const tyx::testing::SyntheticSpectrumOptions options = realistic_spot_options();
    const AnalysisRequest request = spot_request(tyx::testing::make_synthetic_spectrum(options), options);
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
BENCHMARK(BM_SpotAnalysisSynthetic4096)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

// The spots of a map of one phase at one calibration: the realistic spot's composition, each spot
// its own counting noise. What an analysis keeps between spectra (drawings at the configured
// response) counts here as a map would see it; the single-spot benchmark repeats one spectrum.
void BM_MapSpotsSynthetic4096(benchmark::State& state) {
    constexpr int kSpots = 30;
    tyx::testing::SyntheticSpectrumOptions options = realistic_spot_options();
    std::vector<AnalysisRequest> requests;
    for (int spot = 0; spot < kSpots; ++spot) {
        options.seed = 1000 + static_cast<std::uint64_t>(spot);
        requests.push_back(spot_request(tyx::testing::make_synthetic_spectrum(options), options));
    }
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    std::size_t next = 0;
    for (auto _ : state) {
        AnalysisResultBundle bundle = service.run_analysis_task(requests[next]);
        next = (next + 1) % requests.size();
        benchmark::DoNotOptimize(bundle);
    }
}
// One pass over the spots, the first of which reads the tables.
BENCHMARK(BM_MapSpotsSynthetic4096)->Unit(benchmark::kMillisecond)->Iterations(30);

// The model of the whole spectrum alone on the realistic spot spectrum, without a list.
void BM_IdentifyByModelSynthetic4096(benchmark::State& state) {
    const tyx::testing::SyntheticSpectrumOptions options = realistic_spot_options();
    const tyx::testing::SyntheticSpectrum spectrum = tyx::testing::make_synthetic_spectrum(options);
    tyx::algorithm::ProcessingStageConfig config;
    config.c0 = spectrum.offset_kev;
    config.c1 = spectrum.gain_kev_per_channel;
    config.c2 = 0.0;
    config.beam_energy_kev = options.beam_kv;
    config.takeoff_angle_deg = options.takeoff_deg;
    const tyx::algorithm::CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    std::size_t named = 0;
    for (auto _ : state) {
        const tyx::algorithm::ModelIdentification id = tyx::algorithm::identify_by_model(spectrum.counts, config, provider);
        named = id.selection.elements.size();
        benchmark::DoNotOptimize(id);
    }
    state.counters["elements"] = static_cast<double>(named);
}
BENCHMARK(BM_IdentifyByModelSynthetic4096)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
#endif

// The quantification core alone (XPP with its uncertainty budget) for a growing number of
// elements, to see how the matrix correction scales with the element count.
void BM_QuantificationXpp(benchmark::State& state) {
    struct Element {
        const char* symbol;
        const char* line;
        double energy_kev;
    };
    static const Element kElements[] = {
        {"O", "Kalpha", 0.5249},   {"Si", "Kalpha", 1.7396}, {"Fe", "Kalpha", 6.4008},  {"Ca", "Kalpha", 3.6911},
        {"Na", "Kalpha", 1.0403},  {"Mg", "Kalpha", 1.2537}, {"Al", "Kalpha", 1.4864},  {"K", "Kalpha", 3.3129},
        {"Ti", "Kalpha", 4.5100},  {"Mn", "Kalpha", 5.8965}, {"Cu", "Kalpha", 8.0396},  {"Zn", "Kalpha", 8.6293},
        {"P", "Kalpha", 2.0102},   {"S", "Kalpha", 2.3091},  {"Cl", "Kalpha", 2.6213},  {"Cr", "Kalpha", 5.4116},
        {"Ni", "Kalpha", 7.4744},  {"Co", "Kalpha", 6.9258}, {"V", "Kalpha", 4.9503},   {"Zr", "Lalpha", 2.0440},
        {"Mo", "Lalpha", 2.2918},  {"Ba", "Lalpha", 4.4650},
    };
    const auto count = static_cast<std::size_t>(state.range(0));
    tyx::algorithm::QuantRequest request;
    request.sample_asset_id = "bench";
    request.condition = "condition/default";
    request.calibration_resources = {"databases/stage1b_quant_calibration.csv"};
    request.element_lines_resource = "databases/element_lines_nist.csv";
    request.matrix_correction = true;
    request.use_xpp = true;
    request.element_database_resource = "databases/ElamDB_Brief.ndb";
    request.edge_energy_resource = "databases/edge_energies.csv";
    request.beam_energy_kev = 20.0;
    request.takeoff_angle_deg = 35.0;
    request.uncertainty_budget = true;
    for (std::size_t i = 0; i < count; ++i) {
        const Element& e = kElements[i];
        request.peaks.push_back(tyx::algorithm::QuantPeak{e.energy_kev, 5000.0 + 1000.0 * static_cast<double>(i), 0.13,
                                                          400.0});
        request.matches.push_back(tyx::algorithm::QuantElementMatch{e.symbol, e.line, e.energy_kev});
    }
    const tyx::algorithm::CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    std::size_t rows = 0;
    for (auto _ : state) {
        const tyx::algorithm::QuantResult result = tyx::algorithm::quantify(request, provider);
        rows = result.rows.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_QuantificationXpp)->Arg(4)->Arg(8)->Arg(12)->Arg(16)->Arg(22)->Unit(benchmark::kMicrosecond);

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

// The process keeps freed memory as the application's start sets it, so the spot times what a
// microscopist's spectrum costs there.
int main(int argc, char** argv) {
    tyx::foundation::keep_freed_memory_for_reuse();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
