// The analysis page's two heavy roads.
//
// Analyse-all over 50 stored point spectra of 4096 channels: one object at a time, each step
// analysing on the worker, then storing the result in the project and refreshing what follows
// from it on the GUI thread. Printed: the whole batch, the longest step and the bare analysis of
// one object (the engine alone).
// Budget: no step above twice its bare analysis, so the refresh after each stored result must not
// grow with the number of objects.
//
// Publishing the collection of 200 analysed objects (profiles, the selected snapshot, the element
// states). Budget: 100 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "app/desktop_app_controller.h"
#include "controller_bench_main.h"
#include "controller_bench_project.h"
#include "synthetic_spectrum.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/workstation/project_entry_controller.h"

namespace {

namespace fs = std::filesystem;
using namespace tyx::desktop;
using tyx::desktop::bench::BenchProject;

constexpr int kChannels = 4096;
constexpr double kGain = 0.005;  // keV per channel

// Si, Fe and Ni lines on a falling continuum, scaled per object so that no two are alike.
std::vector<double> steel(int variant) {
    const double s = 1.0 + 0.01 * variant;
    return tyx::analysis::testing::synthetic_counts(
        kChannels, kGain, {{1.7396, 40000 * s}, {6.4008, 60000}, {7.0596, 8000}, {0.7048, 126000}, {7.4781, 20000 * s}});
}

// A project with `objects` points, each with a stored spectrum result, opened in the controller
// after another project, as a later session would open it.
class Fixture : public BenchProject {
public:
    explicit Fixture(int objects) : BenchProject("analysis") {
        addPointsWithStoredResults(objects, [](int i, tyx::persistence::PersistedSpectrumResult& r) {
            r.liveTimeSeconds = 30.0;
            r.channelCount = kChannels;
            r.maxEnergyKev = kChannels * kGain;
            r.calibrationSlopeKevPerChannel = kGain;
            r.counts = steel(i);
        });
    }
};

void BM_AnalyzeAllFiftyStoredObjects(benchmark::State& state) {
    const tyx::analysis::AnalysisService bare(
        std::make_shared<tyx::analysis::SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    for (auto _ : state) {
        state.PauseTiming();
        Fixture fixture(50);
        AnalysisActionHandler& analysis = fixture.controller().analysisActions();
        // One entry per progress report: the time since the previous one. Reports 2 .. 51 end
        // the object steps; the last one ends the completion (publish and derived views).
        std::vector<double> intervalsMs;
        QElapsedTimer clock;
        QObject::connect(&analysis, &AnalysisActionHandler::analyzeBatchProgressChanged, &analysis, [&] {
            intervalsMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            clock.restart();
        });
        state.ResumeTiming();

        QElapsedTimer total;
        total.start();
        clock.start();
        if (!analysis.analyzeAll()) {
            state.SkipWithError("analyse-all refused");
            break;
        }
        while (analysis.analyzeBatchRunning()) {
            // Sleeps until the worker's result arrives rather than taking a core from it.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        const double totalMs = double(total.nsecsElapsed()) / 1e6;

        state.PauseTiming();
        // The engine alone on every object, as the batch asked it.
        double bareLongestMs = 0.0;
        double bareTotalMs = 0.0;
        for (int i = 0; i < 50; ++i) {
            QElapsedTimer engine;
            engine.start();
            const auto request = fixture.controller().analysisRequests().forObject("p-" + std::to_string(i), false);
            const auto bundle = bare.run_analysis_task(request);
            benchmark::DoNotOptimize(bundle);
            const double ms = double(engine.nsecsElapsed()) / 1e6;
            bareLongestMs = std::max(bareLongestMs, ms);
            bareTotalMs += ms;
        }
        if (intervalsMs.size() == 52) {
            const std::vector<double> steps(intervalsMs.begin() + 1, intervalsMs.end() - 1);
            std::vector<double> sorted = steps;
            std::sort(sorted.begin(), sorted.end());
            state.counters["first_step_ms"] = steps.front();
            state.counters["last_step_ms"] = steps.back();
            state.counters["median_step_ms"] = sorted[sorted.size() / 2];
            state.counters["longest_step_ms"] = sorted.back();
            state.counters["completion_ms"] = intervalsMs.back();
        } else {
            state.SkipWithError("unexpected number of progress reports");
        }
        state.counters["total_ms"] = totalMs;
        state.counters["bare_analysis_mean_ms"] = bareTotalMs / 50.0;
        state.counters["bare_analysis_longest_ms"] = bareLongestMs;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AnalyzeAllFiftyStoredObjects)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_PublishCollectionOfTwoHundred(benchmark::State& state) {
    Fixture fixture(200);
    const std::optional<tyx::models::ProjectSnapshot> project =
        tyx::workstation::ProjectEntryController(fixture.project() / ".." / "reader-history.json")
            .load_project_readonly(fixture.project());
    if (!project) {
        state.SkipWithError("project not readable");
        return;
    }
    // Analysed bundles as the engine leaves them: spectrum, background, fit, labels and rows.
    std::vector<tyx::models::AnalysisResultBundle> bundles;
    for (int i = 0; i < 200; ++i) {
        tyx::models::AnalysisResultBundle b;
        b.success = true;
        b.object_id = "p-" + std::to_string(i);
        b.object_name = "点" + std::to_string(i + 1);
        b.task_id = b.object_id + "-reselect";
        b.spectra = {{-1, -1, steel(i), 30.0}};
        b.background_counts.assign(kChannels, 2.0);
        b.fitted_counts = b.spectra.front().counts;
        b.fit_components = {{"Fe", "Ka", std::vector<double>(kChannels, 1.0), 60000.0, false}};
        b.peak_labels = {{1280.0, 6.4, 60000, 2000, 130, "Fe", "Ka"}, {348.0, 1.74, 40000, 1300, 80, "Si", "Ka"}};
        b.quant_method = 3;
        b.quant_status = 0;
        b.quant_rows = {{"Fe", "Ka", 6.4, 60000, 80.0, 70.0, 0.01, 0.1}, {"Si", "Ka", 1.74, 40000, 20.0, 30.0, 0.02, 0.1}};
        b.channel_count = kChannels;
        b.max_energy_kev = kChannels * kGain;
        bundles.push_back(std::move(b));
    }
    // The first publish takes the bundles into the controller's cache; every later one (another
    // object selected, a re-run, the end of a batch) republishes that cache.
    fixture.controller().analysisPublisher().publishCollection(*project, "", bundles, "p-0", {});
    int n = 1;
    for (auto _ : state) {
        if (!fixture.controller().analysisPublisher().publishProfileForObject("p-" + std::to_string(n % 200))) {
            state.SkipWithError("not republished");
            break;
        }
        ++n;
    }
}
BENCHMARK(BM_PublishCollectionOfTwoHundred)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runControllerBenchmarks(argc, argv); }
