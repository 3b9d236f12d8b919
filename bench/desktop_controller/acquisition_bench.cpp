// The acquisition road's GUI-thread share. A poll result arrives every 100 ms while a run is open:
// its GUI part (strip, live keys, the page, the rebuild) must stay far below that, budget 20 ms
// for a 4096-channel snapshot with the live pass throttled. One full live pass runs the analysis
// engine (twice with a constrained selection), budget 250 ms. And the event loop must not stall
// while the electronics take 5 s to acknowledge a start: the longest gap between 10 ms ticks is
// printed as max_stall_ms (target: below 100 ms). Times in milliseconds.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "app/controller_helpers.h"
#include "app/desktop_app_controller.h"
#include "controller_bench_main.h"
#include "controller_bench_project.h"
#include "tyx/driver/protocol.h"
#include "tyx/fake_device/fake_device.h"
#include "tyx/settings/settings_file.h"

namespace tyx::desktop {

struct DesktopAppControllerTestAccess {
    static void pollResult(DesktopAppController& c, const QVariantMap& snapshot, const QVariantMap& status) {
        c.acquisition_.pollBusy_.store(true);
        c.acquisition_.finishPoll(snapshot, status);
    }
};

}  // namespace tyx::desktop

namespace {

namespace fs = std::filesystem;
using namespace tyx::desktop;
using Access = DesktopAppControllerTestAccess;

constexpr int kChannels = 4096;
constexpr double kKevPerChannel = 20.0 / kChannels;

QString q(const char* text) { return QString::fromUtf8(text); }

// A steel-like spectrum: a falling background with Fe, Cr, Ni and Si lines.
QVariantList steelCounts(double scale) {
    struct Line {
        double kev;
        double height;
    };
    const Line lines[] = {{6.398, 4000}, {7.058, 600}, {5.412, 1200}, {5.947, 200}, {7.471, 500}, {1.740, 300}};
    QVariantList counts;
    counts.reserve(kChannels);
    for (int c = 0; c < kChannels; ++c) {
        const double e = c * kKevPerChannel;
        double value = 60.0 * std::exp(-e / 6.0);
        for (const Line& line : lines) {
            const double sigma = 0.055;
            value += line.height * std::exp(-0.5 * std::pow((e - line.kev) / sigma, 2));
        }
        counts.append(std::round(value * scale));
    }
    return counts;
}

QVariantMap runningSnapshot(double scale) {
    return {{q("active"), true},          {q("state"), q("running")},   {q("scanMode"), q("until-stop")},
            {q("liveTime"), 30},          {q("realTime"), 31},          {q("countRate"), 5000},
            {q("spectrumCounts"), steelCounts(scale)}, {q("pointSpectra"), QVariantList{}},
            {q("peakLabels"), QVariantList{}}, {q("lastError"), QString()}};
}

// A controller with a project open and no device.
class Fixture : public tyx::desktop::bench::BenchProject {
public:
    Fixture()
        : BenchProject("acquisition", [](const fs::path& root) {
              tyx::settings::SettingsSnapshot settings = defaultToolsSettings();
              settings.deviceProfiles.front().transportConfig.port = 1;  // nothing listens there
              settings.deviceProfiles.front().transportConfig.connectTimeoutMs = 50;
              (void)tyx::settings::save_settings_file(root / "settings.xml", settings);
          }) {}
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void BM_PollResultGuiPartThrottled(benchmark::State& state) {
    DesktopAppController& controller = fixture().controller();
    std::int64_t now = 0;
    controller.livePasses().setClock([&now] { return now; });
    const QVariantMap status{{q("connected"), true}};
    QVariantMap snapshot = runningSnapshot(1.0);
    Access::pollResult(controller, snapshot, status);  // the one full pass; the rest are throttled
    int n = 0;
    for (auto _ : state) {
        QVariantList counts = snapshot.value(q("spectrumCounts")).toList();
        counts[n % kChannels] = counts[n % kChannels].toDouble() + 1.0;  // every poll brings new counts
        snapshot.insert(q("spectrumCounts"), counts);
        Access::pollResult(controller, snapshot, status);
        ++n;
    }
    controller.livePasses().setClock({});
}
BENCHMARK(BM_PollResultGuiPartThrottled)->Unit(benchmark::kMillisecond)->UseRealTime();

void livePass(benchmark::State& state, bool constrained) {
    DesktopAppController& controller = fixture().controller();
    ElementSelectionActionHandler& selectionPage = controller.elementSelectionActions();
    const tyx::models::ElementSelectionSnapshot before = selectionPage.currentSelection();
    if (constrained) {
        tyx::models::ElementSelectionSnapshot selection = before;
        for (auto& entry : selection.entries) {
            const bool wanted = entry.symbol == "Fe" || entry.symbol == "Cr";
            entry.userState = wanted ? tyx::models::ElementUserState::Include : tyx::models::ElementUserState::Unselected;
        }
        selectionPage.applySelection(selection);
    }
    const QVariantMap snapshot = runningSnapshot(1.0);
    // The pass runs on its own worker: one iteration is a request and the wait for its result.
    for (auto _ : state) {
        QVariantMap enriched = snapshot;
        controller.livePasses().enrich(enriched, "bench-live", true);
        while (controller.livePasses().busy()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        benchmark::DoNotOptimize(enriched);
    }
    selectionPage.applySelection(before);
}

void BM_LivePassUnconstrained(benchmark::State& state) { livePass(state, false); }
void BM_LivePassConstrained(benchmark::State& state) { livePass(state, true); }
BENCHMARK(BM_LivePassUnconstrained)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LivePassConstrained)->Unit(benchmark::kMillisecond)->UseRealTime();

// A start whose acknowledgement the device holds back 5 s: the worker waits, the GUI must not.
void BM_EventLoopStallWhileAStartIsAcknowledgedLate(benchmark::State& state) {
    using tyx::driver::Level2FrameType;
    using tyx::driver::word_of;
    tyx::fake_device::FakeDevice device(tyx::models::ProtocolVariant::Protocol32);
    tyx::fake_device::ReplyRule late;
    late.delay = std::chrono::milliseconds(5000);
    device.set_rule(word_of(Level2FrameType::SetSpotScanParam), late);
    const fs::path folder = fixture().root() / "stall";
    fs::create_directories(folder);
    tyx::settings::SettingsSnapshot settings = defaultToolsSettings();
    settings.deviceProfiles.front().transportConfig.port = device.port();
    settings.acquisition.scanTimeoutMs = 8000;
    (void)tyx::settings::save_settings_file(folder / "settings.xml", settings);

    double worstMs = 0.0;
    for (auto _ : state) {
        DesktopAppController controller(folder / "settings.xml");
        QElapsedTimer waited;
        waited.start();
        while (!controller.deviceAdapter().isConnected() && waited.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        const QString json = QStringLiteral(R"({"displayName":"stall","saveLocation":"%1","sampleName":"s","areaName":"a"})")
                                 .arg(tyx::desktop::bench::pathText(folder));
        controller.projectActions().createProject(json);
        const QVariantMap point{{q("roiId"), q("p-1")}, {q("kind"), q("roi")},   {q("shape"), q("point")},
                                {q("x1"), 100},         {q("y1"), 100},          {q("imageWidth"), 512},
                                {q("imageAssetId"), q("asset-1")}};
        controller.imageActions().upsertRoiOverlay(point);

        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 worst = 0;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 t = clock.elapsed();
            worst = std::max(worst, t - last);
            last = t;
        });
        tick.start();
        controller.acquisitionActions().startAcquisitionFor({q("p-1")}, {{q("pointDwellTimeUs"), 1000}});
        while (controller.acquisition().currentObjectId().isEmpty() && clock.elapsed() < 7000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        state.counters["start_reply_ms"] = double(clock.elapsed());
        tick.stop();
        worstMs = std::max(worstMs, double(worst - 10));
        controller.acquisitionActions().stopAcquisition();
    }
    state.counters["max_stall_ms"] = worstMs;
}
BENCHMARK(BM_EventLoopStallWhileAStartIsAcknowledgedLate)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runControllerBenchmarks(argc, argv); }
