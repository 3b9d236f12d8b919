// The report export runs on the GUI thread: these times are how long the window freezes.
// Budget: chart painting, PNG and Base64 under 20 ms per object; a 50-object PDF under 5 s.
// Counters "per_object" give the seconds per report object.

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "adapter/report_export_adapter.h"

namespace {

using namespace tyx::desktop;

constexpr int kObjects = 50;
constexpr int kChannels = 4096;

std::vector<double> synthetic_counts(int seed) {
    std::vector<double> counts(kChannels);
    for (int c = 0; c < kChannels; ++c) {
        const double e = c * 0.005;
        counts[c] = 200.0 * std::exp(-e / 4.0) + 5000.0 * std::exp(-std::pow((e - 6.4) / 0.06, 2)) +
                    (1500.0 + 100 * seed) * std::exp(-std::pow((e - 7.47) / 0.065, 2)) + (c * 7919 % 13);
    }
    return counts;
}

class MemoryProject : public ReportProjectSource {
public:
    MemoryProject() {
        project_.metadata.projectId = "bench";
        for (int i = 0; i < kObjects; ++i) {
            tyx::models::GeometryReference g;
            g.geometryId = "roi-" + std::to_string(i + 1);
            g.kind = "point";
            g.purpose = "scan-roi";
            project_.geometryReferences.push_back(g);
            tyx::persistence::PersistedSpectrumResult r;
            r.geometryId = g.geometryId;
            r.channelCount = kChannels;
            r.calibrationSlopeKevPerChannel = 0.005;
            r.counts = synthetic_counts(i);
            r.analysisMethod = "zaf";
            r.quantStatus = "ready";
            r.elementRows = {{"Fe", "Kalpha1", 70.0, 0.3, 69.0, 6.398}, {"Ni", "Kalpha1", 30.0, 0.2, 31.0, 7.47}};
            results_[g.geometryId] = r;
        }
    }
    std::optional<tyx::models::ProjectSnapshot> active_project() const override { return project_; }
    tyx::reporting::SpectrumResultMap load_active_results() const override { return results_; }

private:
    tyx::models::ProjectSnapshot project_;
    tyx::reporting::SpectrumResultMap results_;
};

void BM_SpectrumChartPng(benchmark::State& state) {
    const auto counts = synthetic_counts(0);
    const std::vector<ReportLineMarker> markers = {{"Fe", "Kalpha1", 6.398}, {"Ni", "Kalpha1", 7.47}};
    for (auto _ : state) benchmark::DoNotOptimize(renderSpectrumChartPng(counts, 0.0, 0.005, markers));
    state.counters["per_object"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SpectrumChartPng)->Unit(benchmark::kMillisecond);

void BM_Export(benchmark::State& state, const char* format, const char* extension) {
    const MemoryProject project;
    const ReportExportAdapter adapter(&project);
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("tyx-report-bench-" + std::to_string(::getpid()) + extension);
    QVariantMap request;
    request.insert(QStringLiteral("format"), QString::fromLatin1(format));
    request.insert(QStringLiteral("outputPath"), QString::fromStdString(out.string()));
    for (auto _ : state) {
        const QVariantMap result = adapter.exportReport(request);
        if (!result.value(QStringLiteral("success")).toBool()) {
            state.SkipWithError("export failed");
            break;
        }
    }
    std::filesystem::remove(out);
    state.counters["per_object"] =
        benchmark::Counter(kObjects, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_Export, html, "html", ".html")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, word, "doc", ".doc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, pdf, "pdf", ".pdf")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
