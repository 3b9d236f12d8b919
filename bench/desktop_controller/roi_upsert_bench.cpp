// Every region drawn on an image is recorded in the project and then the derived views (overview,
// report content with every stored spectrum result, objects) are rebuilt on the GUI thread: this
// time is how long the window freezes per edit. Budget: 250 ms per upsert in a project holding
// 200 stored spectrum results. Times are printed in milliseconds per upsert.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStandardPaths>
#include <cmath>
#include <filesystem>
#include <string>

#include "app/desktop_app_controller.h"
#include "controller_bench_main.h"
#include "controller_bench_project.h"

namespace {

namespace fs = std::filesystem;
using namespace tyx::desktop;
using tyx::desktop::bench::BenchProject;

constexpr int kResults = 200;
constexpr int kChannels = 4096;

// A project with kResults points, each with a stored 4096-channel result, open in the controller.
class Fixture : public BenchProject {
public:
    Fixture() : BenchProject("roi") {
        addPointsWithStoredResults(kResults, [](int, tyx::persistence::PersistedSpectrumResult& r) {
            r.channelCount = kChannels;
            r.calibrationSlopeKevPerChannel = 0.005;
            r.counts.resize(kChannels);
            for (int c = 0; c < kChannels; ++c) {
                r.counts[std::size_t(c)] = 100.0 * std::exp(-c / 800.0) + (c * 7919 % 13);
            }
            r.analysisMethod = "zaf";
            r.quantStatus = "ready";
            r.elementRows = {{"Fe", "Kalpha1", 70.0, 0.3, 69.0, 6.398}, {"Ni", "Kalpha1", 30.0, 0.2, 31.0, 7.47}};
        });
    }
};

void BM_RoiUpsertWithDerivedViews(benchmark::State& state) {
    Fixture fixture;
    int n = 0;
    for (auto _ : state) {
        const QVariantMap recorded =
            fixture.controller().imageActions().upsertRoiOverlay(tyx::desktop::bench::pointRoi(QStringLiteral("bench-%1").arg(n), 500, n % 1000));
        benchmark::DoNotOptimize(recorded);
        ++n;
    }
}
BENCHMARK(BM_RoiUpsertWithDerivedViews)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runControllerBenchmarks(argc, argv); }
