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
#include <unistd.h>

#include "app/desktop_app_controller.h"
#include "controller_bench_main.h"
#include "tyx/foundation/platform.h"
#include "tyx/persistence/spectrum_result.h"
#include "tyx/workstation/project_entry_controller.h"

namespace {

namespace fs = std::filesystem;
using namespace tyx::desktop;

constexpr int kResults = 200;
constexpr int kChannels = 4096;

QString q(const fs::path& path) { return QString::fromStdString(tyx::foundation::path_to_utf8(path)); }

QVariantMap point(const QString& id, int x, int y) {
    return QVariantMap{{QStringLiteral("roiId"), id},          {QStringLiteral("kind"), QStringLiteral("roi")},
                       {QStringLiteral("shape"), QStringLiteral("point")}, {QStringLiteral("x1"), x},
                       {QStringLiteral("y1"), y},              {QStringLiteral("x2"), x},
                       {QStringLiteral("y2"), y},              {QStringLiteral("imageWidth"), 1024},
                       {QStringLiteral("imageAssetId"), QStringLiteral("asset-1")}};
}

// A project with kResults points, each with a stored 4096-channel result, open in the controller.
class Fixture {
public:
    Fixture() : root_(fs::temp_directory_path() / ("tyx-roi-bench-" + std::to_string(::getpid()))) {
        fs::create_directories(root_);
        controller_ = std::make_unique<DesktopAppController>(root_ / "settings.xml");
        const QString json =
            QStringLiteral(R"({"displayName":"bench","saveLocation":"%1","sampleName":"s","areaName":"a"})").arg(q(root_));
        if (!controller_->projectActions().createProject(json)) {
            throw std::runtime_error("project not created");
        }
        project_ = controller_->projectActions().projectOverviewSnapshot().value(QStringLiteral("projectRoot")).toString();
        for (int i = 0; i < kResults; ++i) {
            controller_->imageActions().upsertRoiOverlay(point(QStringLiteral("p-%1").arg(i), i % 1000, i / 10));
        }
        // The results are stored while another project is open, as an earlier session would have.
        const QString other =
            QStringLiteral(R"({"displayName":"other","saveLocation":"%1","sampleName":"s","areaName":"a"})").arg(q(root_));
        controller_->projectActions().createProject(other);
        {
            tyx::workstation::ProjectEntryController writer(root_ / "writer-history.json");
            if (!writer.open_project(tyx::foundation::path_from_utf8(project_.toStdString())).success) {
                throw std::runtime_error("project not reopened");
            }
            for (int i = 0; i < kResults; ++i) {
                tyx::persistence::PersistedSpectrumResult r;
                r.geometryId = "p-" + std::to_string(i);
                r.channelCount = kChannels;
                r.calibrationSlopeKevPerChannel = 0.005;
                r.counts.resize(kChannels);
                for (int c = 0; c < kChannels; ++c) {
                    r.counts[std::size_t(c)] = 100.0 * std::exp(-c / 800.0) + (c * 7919 % 13);
                }
                r.analysisMethod = "zaf";
                r.quantStatus = "ready";
                r.elementRows = {{"Fe", "Kalpha1", 70.0, 0.3, 69.0, 6.398}, {"Ni", "Kalpha1", 30.0, 0.2, 31.0, 7.47}};
                if (!writer.save_spectrum_result(r).success) {
                    throw std::runtime_error("result not stored");
                }
            }
        }
        if (!controller_->projectActions().openProject(project_)) {
            throw std::runtime_error("project not opened");
        }
    }
    ~Fixture() {
        controller_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    DesktopAppController& controller() { return *controller_; }

private:
    fs::path root_;
    std::unique_ptr<DesktopAppController> controller_;
    QString project_;
};

void BM_RoiUpsertWithDerivedViews(benchmark::State& state) {
    Fixture fixture;
    int n = 0;
    for (auto _ : state) {
        const QVariantMap recorded =
            fixture.controller().imageActions().upsertRoiOverlay(point(QStringLiteral("bench-%1").arg(n), 500, n % 1000));
        benchmark::DoNotOptimize(recorded);
        ++n;
    }
}
BENCHMARK(BM_RoiUpsertWithDerivedViews)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runControllerBenchmarks(argc, argv); }
