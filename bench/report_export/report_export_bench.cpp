// The report export runs on the GUI thread: these times are how long the window freezes.
// Budget: chart painting, PNG and Base64 under 20 ms per object; a 50-object PDF under 5 s.
// Counters "per_object" give the seconds per report object. The exports include reading the
// stored project and its 50 result files, as the application does.

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "adapter/report_export_adapter.h"
#include "tyx/persistence/project_document_store.h"
#include "tyx/persistence/spectrum_result.h"
#include "tyx/workstation/project_entry_controller.h"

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

// A stored project of kObjects analysed points, opened through the project entry controller as
// the application does; the folder is removed at exit.
class StoredProject {
public:
    StoredProject()
        : root_(std::filesystem::temp_directory_path() / ("tyx-report-bench-" + std::to_string(::getpid()))),
          controller_(root_ / "recent-projects.json") {
        tyx::models::ProjectSnapshot project;
        project.metadata.projectId = "bench";
        project.metadata.projectRoot = (root_ / "project").string();
        for (int i = 0; i < kObjects; ++i) {
            tyx::models::GeometryReference g;
            g.geometryId = "roi-" + std::to_string(i + 1);
            g.kind = "point";
            g.purpose = "scan-roi";
            project.geometryReferences.push_back(g);
            tyx::persistence::PersistedSpectrumResult r;
            r.geometryId = g.geometryId;
            r.channelCount = kChannels;
            r.calibrationSlopeKevPerChannel = 0.005;
            r.counts = synthetic_counts(i);
            r.analysisMethod = "zaf";
            r.quantStatus = "ready";
            r.elementRows = {{"Fe", "Kalpha1", 70.0, 0.3, 69.0, 6.398}, {"Ni", "Kalpha1", 30.0, 0.2, 31.0, 7.47}};
            tyx::models::PayloadReference payload;
            payload.id = "payload-" + g.geometryId;
            payload.relativePath = tyx::persistence::spectrum_result_path("point", r);
            payload.sourceGeometryId = g.geometryId;
            project.payloadReferences.push_back(payload);
            tyx::persistence::write_spectrum_result(root_ / "project" / payload.relativePath, r, {});
        }
        tyx::persistence::ProjectDocumentStore().save_project(root_ / "project", project);
        opened_ = controller_.open_project(root_ / "project").success;
    }
    ~StoredProject() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    bool opened() const { return opened_; }
    tyx::workstation::ProjectEntryController* controller() { return &controller_; }
    std::filesystem::path output(const char* extension) const { return root_ / (std::string("report") + extension); }

private:
    std::filesystem::path root_;
    tyx::workstation::ProjectEntryController controller_;
    bool opened_ = false;
};

void BM_SpectrumChartPng(benchmark::State& state) {
    const auto counts = synthetic_counts(0);
    const std::vector<ReportLineMarker> markers = {{"Fe", "Kalpha1", 6.398}, {"Ni", "Kalpha1", 7.47}};
    for (auto _ : state) benchmark::DoNotOptimize(renderSpectrumChartPng(counts, 0.0, 0.005, markers));
    state.counters["per_object"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SpectrumChartPng)->Unit(benchmark::kMillisecond);

// A short acquisition: a few counts a channel, so that the trace jumps over much of the chart's
// height from one channel to the next. Qt's antialiased stroking of such a trace is far slower
// than of a smooth one (0.2 to 0.5 s here against 15 ms); kept to make that cost visible.
void BM_SpectrumChartPngLowCounts(benchmark::State& state) {
    std::vector<double> counts(kChannels);
    std::uint32_t random = 1;
    for (int c = 0; c < kChannels; ++c) {
        random = random * 1664525u + 1013904223u;
        counts[c] = (random >> 24) % 4 + (c > 1270 && c < 1290 ? 6 : 0);
    }
    const std::vector<ReportLineMarker> markers = {{"Fe", "Kalpha1", 6.398}};
    for (auto _ : state) benchmark::DoNotOptimize(renderSpectrumChartPng(counts, 0.0, 0.005, markers));
}
BENCHMARK(BM_SpectrumChartPngLowCounts)->Unit(benchmark::kMillisecond);

void BM_Export(benchmark::State& state, const char* format, const char* extension) {
    StoredProject project;
    if (!project.opened()) {
        state.SkipWithError("the benchmark project could not be opened");
        return;
    }
    const ReportExportAdapter adapter(project.controller());
    const std::filesystem::path out = project.output(extension);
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
