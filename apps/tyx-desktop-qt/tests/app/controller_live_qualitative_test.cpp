// The live qualitative pass of the acquisition page, in the background: a poll shows the last
// finished pass's keys at once and never waits for the engine, one pass runs at a time with the
// latest counts waiting behind it, its keys reach the page and the object's cached snapshot
// when it ends, and a result for counts no longer shown is dropped. The engine is the real one
// behind a gate the test opens. Every wait is on a condition.

#include <gtest/gtest.h>

#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop_app_controller.h"
#include "controller_test_support.h"
#include "tyx/analysis/analysis_adapter.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/foundation/platform.h"
#include "tyx/settings/settings_file.h"
#include "tyx/testing/synthetic_spectrum.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::desktop {

struct DesktopAppControllerTestAccess {
    // A poll result as the worker posts it: the busy flag is set while it is on its way.
    static void pollResult(DesktopAppController& c, const QVariantMap& snapshot) {
        c.acquisition_.pollBusy_.store(true);
        c.acquisition_.finishPoll(snapshot, {{QStringLiteral("connected"), true}});
    }
    static bool pollBusy(DesktopAppController& c) { return c.acquisition_.pollBusy_.load(); }
    static void setCurrent(DesktopAppController& c, const QString& id) { c.acquisition_.currentObjectId_ = id; }
    static std::shared_ptr<analysis::AnalysisAdapter> engine(DesktopAppController& c) {
        return c.analysisService_.adapter;
    }
    // Before any pass: the worker reads the service only in the tasks queued after this.
    static void setEngine(DesktopAppController& c, std::shared_ptr<analysis::AnalysisAdapter> engine) {
        c.analysisService_ = analysis::AnalysisService(std::move(engine));
    }
    static QVariantMap cached(DesktopAppController& c, const std::string& id) {
        return c.analysis_.store.sharedStateFor(id);
    }
    // The analysis of the object p-1's stored spectrum (its map as the run's end stores it), as
    // the analysis page runs it.
    static models::AnalysisResultBundle finalAnalysis(DesktopAppController& c, const QVariantMap& spectrumMap) {
        return c.analysisService_.run_analysis_task(
            c.analysisRequests().fromSpectrum("p-1", &spectrumMap, nullptr, false));
    }
};

namespace {

namespace fs = std::filesystem;
using namespace controller_test;
using Access = DesktopAppControllerTestAccess;

QString q(const char* text) { return QString::fromUtf8(text); }

// Steel at 20 kV on the instrument's calibration.
tyx::testing::SyntheticSpectrumOptions steelOptions(double totalCounts) {
    tyx::testing::SyntheticSpectrumOptions options;
    options.composition = {{"Fe", 0.70}, {"Cr", 0.18}, {"Ni", 0.09}, {"Mn", 0.02}, {"Si", 0.01}};
    options.beam_kv = 20.0;
    options.offset_ev = 0.168;
    options.channel_width_ev = 4.8894;
    options.quadratic_ev = -5.38e-6;
    options.total_counts = totalCounts;
    return options;
}

double countSum(const std::vector<double>& counts) { return std::accumulate(counts.begin(), counts.end(), 0.0); }

// The live passes wait here until the test lets them through, one by one or all; every other
// analysis goes straight to the real engine. It records the counts of each pass that came.
class GatedEngine final : public analysis::AnalysisAdapter {
public:
    explicit GatedEngine(std::shared_ptr<analysis::AnalysisAdapter> inner) : inner_(std::move(inner)) {}

    models::AnalysisResultBundle analyse(const models::AnalysisRequest& request) override {
        if (request.task_id == "live-qualitative" && !request.spectra.empty()) {
            std::unique_lock lock(mutex_);
            totals_.push_back(countSum(request.spectra.front().counts));
            lastLive_ = request;
            // Bounded: a failing test never leaves the worker, and so the controller's end, waiting.
            released_.wait_for(lock, std::chrono::seconds(60), [this] { return open_ || permits_ > 0; });
            permits_ = permits_ > 0 ? permits_ - 1 : 0;
        }
        return inner_->analyse(request);
    }
    std::vector<models::ConfusableElementRow> confusable_elements(
        const std::string& element, const analysis::ConfusableSearchOptions& options) override {
        return inner_->confusable_elements(element, options);
    }

    void release(int passes) {
        {
            std::lock_guard lock(mutex_);
            permits_ += passes;
        }
        released_.notify_all();
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        released_.notify_all();
    }
    // The counts' sum of each pass that reached the engine, in order.
    std::vector<double> totals() const {
        std::lock_guard lock(mutex_);
        return totals_;
    }
    models::AnalysisRequest lastLiveRequest() const {
        std::lock_guard lock(mutex_);
        return lastLive_;
    }

private:
    std::shared_ptr<analysis::AnalysisAdapter> inner_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::vector<double> totals_;
    models::AnalysisRequest lastLive_;
    int permits_ = 0;
    bool open_ = false;
};

class LiveQualitativeTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings::SettingsSnapshot snapshot = offlineSettings();
        ASSERT_TRUE(settings::save_settings_file(settingsPath, snapshot));
        controller = std::make_unique<DesktopAppController>(settingsPath);
        engine = std::make_shared<GatedEngine>(Access::engine(*controller));
        Access::setEngine(*controller, engine);
        controller->livePasses().setClock([this] { return now; });
        controller->acquisition().runWatchdog().setClock([] { return std::int64_t{0}; });  // no run is ever silent too long
        steel = tyx::testing::make_synthetic_spectrum(steelOptions(1e5)).counts;
    }

    void TearDown() override {
        if (engine) {
            engine->open();  // a pass still held ends, so that the controller's queue can be joined
        }
        controller.reset();
    }

    // The steel's counts times `scale`.
    QVariantList counts(double scale) const {
        QVariantList list;
        for (const double c : steel) {
            list.append(c * scale);
        }
        return list;
    }
    double total(double scale) const {
        double sum = 0.0;
        for (const QVariant& c : counts(scale)) {
            sum += c.toDouble();
        }
        return sum;
    }

    // A poll of the running spot of the current object (none unless set) with these counts.
    void poll(const QVariantList& spectrum, bool active = true) {
        Access::pollResult(*controller, {{q("active"), active},
                                         {q("state"), active ? q("running") : q("completed")},
                                         {q("scanMode"), active ? q("until-stop") : q("scan-time")},
                                         {q("progress"), active ? 50 : 100},
                                         {q("liveTime"), 10.0},
                                         {q("countRate"), 0},
                                         {q("spectrumCounts"), spectrum}});
        EXPECT_FALSE(Access::pollBusy(*controller));
    }

    QVariantMap shown() const { return controller->acquisitionActions().acquisitionSnapshot(); }
    static QVariantMap sufficiency(const QVariantMap& snapshot) {
        return snapshot.value(q("sufficiency")).toMap();
    }
    // The counts the snapshot's keys were computed from; 0 without keys.
    static double keysTotal(const QVariantMap& snapshot) {
        return sufficiency(snapshot).value(q("totalCounts")).toDouble();
    }
    bool idle() const { return !controller->livePasses().busy(); }

    QString projectForm(const char* name) const {
        return QStringLiteral(R"({"displayName":"%1","saveLocation":"%2","sampleName":"钢",)"
                              R"("areaName":"A","microscopeModel":"SEM-1","acceleratingVoltage":"20"})")
            .arg(q(name), controller_test::q(dir.path()));
    }

    // A new project with the points p-1 and p-2; p-1 is the running object.
    fs::path projectWithRunningSpot() {
        EXPECT_TRUE(controller->projectActions().createProject(projectForm("实时")));
        for (const char* id : {"p-1", "p-2"}) {
            controller->imageActions().upsertRoiOverlay(
                {{q("roiId"), q(id)}, {q("kind"), q("roi")}, {q("shape"), q("point")}, {q("x1"), 10}, {q("y1"), 10},
                 {q("imageWidth"), 512}, {q("imageAssetId"), q("asset-1")}});
        }
        Access::setCurrent(*controller, q("p-1"));
        return foundation::path_from_utf8(
            controller->projectActions().projectOverviewSnapshot().value(q("projectRoot")).toString().toStdString());
    }

    testing::TempDir dir{"controller-live"};
    fs::path settingsPath = dir / "settings.xml";
    std::vector<double> steel;
    std::int64_t now = 0;
    std::shared_ptr<GatedEngine> engine;
    std::unique_ptr<DesktopAppController> controller;
};

// While the engine holds a pass the polls go on: each shows its counts with the last finished
// keys (none yet: every key present and empty). One pass runs; of the polls due meanwhile only
// the latest counts wait, and the page takes each pass's keys as it ends, without a poll.
TEST_F(LiveQualitativeTest, APollNeverWaitsForThePassAndOnlyTheLatestCountsWaitBehindIt) {
    poll(counts(1.0));
    ASSERT_TRUE(waitUntil([&] { return engine->totals().size() == 1; }));
    EXPECT_EQ(shown().value(q("spectrumCounts")).toList(), counts(1.0));
    for (const char* key : {"peakLabels", "detectedElements", "targetElements", "liveQuantRows"}) {
        EXPECT_TRUE(shown().contains(q(key)) && shown().value(q(key)).toList().isEmpty()) << key;
    }
    EXPECT_TRUE(sufficiency(shown()).isEmpty());

    now = 1000;
    poll(counts(2.0));
    now = 2000;
    poll(counts(3.0));
    EXPECT_EQ(engine->totals().size(), 1U);
    EXPECT_TRUE(controller->livePasses().busy());

    engine->release(1);
    ASSERT_TRUE(waitUntil([&] { return engine->totals().size() == 2; }));
    EXPECT_DOUBLE_EQ(keysTotal(shown()), total(1.0));  // on the page showing the latest counts
    EXPECT_EQ(shown().value(q("spectrumCounts")).toList(), counts(3.0));

    engine->release(1);
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_DOUBLE_EQ(keysTotal(shown()), total(3.0));
    const std::vector<double> analysed = engine->totals();
    ASSERT_EQ(analysed.size(), 2U);  // the counts in between were never analysed
    EXPECT_DOUBLE_EQ(analysed.back(), total(3.0));
    EXPECT_TRUE(shown().value(q("detectedElements")).toList().contains(q("Fe")));
}

// A pass runs at most once a second on the controller's clock; between passes a poll shows the
// last pass's keys, and the first counts after none are analysed at once.
TEST_F(LiveQualitativeTest, APassRunsAtMostOnceASecondOnTheControllersClock) {
    engine->open();
    const auto spiky = [](double scale) {
        QVariantList list;
        for (int channel = 0; channel < 1024; ++channel) {
            list.append(channel % 100 == 50 ? 400.0 * scale : 2.0 * scale);
        }
        return list;
    };
    poll(spiky(1.0));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    const QVariantMap first = sufficiency(shown());
    ASSERT_FALSE(first.isEmpty());

    now = 300;
    poll(spiky(3.0));
    EXPECT_FALSE(controller->livePasses().busy());  // not due
    EXPECT_EQ(sufficiency(shown()), first);

    now = 1000;
    poll(spiky(3.0));
    EXPECT_EQ(sufficiency(shown()), first);  // the last keys until the due pass ends
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_NE(sufficiency(shown()), first);

    // No counts: the keys are empty, and the next counts are analysed at once.
    poll({0.0, 0.0});
    EXPECT_TRUE(sufficiency(shown()).isEmpty());
    EXPECT_TRUE(shown().value(q("peakLabels")).toList().isEmpty());
    now = 1100;
    poll(spiky(1.0));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(sufficiency(shown()), first);
    EXPECT_EQ(engine->totals().size(), 3U);
}

// What took the analysed counts off the page while their pass ran.
enum class Change { CountsCleared, AnotherObjectSelected, RegionRemoved, ProjectClosed };
struct DropCase {
    const char* name;
    Change change;
    bool objectKeepsKeys;  // the object's cached snapshot still holds the counts analysed
};

class LiveResultDropTest : public LiveQualitativeTest, public ::testing::WithParamInterface<DropCase> {};

// A pass's result for counts no longer shown reaches neither the page nor, unless the object
// still holds those counts, the object's cached snapshot; nothing is analysed again.
TEST_P(LiveResultDropTest, AResultForCountsNoLongerShownIsDropped) {
    projectWithRunningSpot();
    poll(counts(1.0));
    ASSERT_TRUE(waitUntil([&] { return engine->totals().size() == 1; }));

    switch (GetParam().change) {
        case Change::CountsCleared:
            poll({0.0, 0.0});
            break;
        case Change::AnotherObjectSelected:
            ASSERT_TRUE(controller->acquisitionActions().selectObject(q("p-2")));
            break;
        case Change::RegionRemoved:
            ASSERT_TRUE(controller->projectActions().removeGeometry(q("p-1")));
            break;
        case Change::ProjectClosed:
            ASSERT_TRUE(controller->projectActions().createProject(projectForm("下一个")));
            break;
    }
    engine->open();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_TRUE(sufficiency(shown()).isEmpty());
    EXPECT_EQ(keysTotal(Access::cached(*controller, "p-1")) == total(1.0), GetParam().objectKeepsKeys);
    EXPECT_EQ(engine->totals().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Changes, LiveResultDropTest,
                         ::testing::Values(DropCase{"CountsCleared", Change::CountsCleared, false},
                                           DropCase{"AnotherObjectSelected", Change::AnotherObjectSelected, true},
                                           DropCase{"RegionRemoved", Change::RegionRemoved, false},
                                           DropCase{"ProjectClosed", Change::ProjectClosed, false}),
                         [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

// The last counts of a run get a pass of their own, though within the second of the one before,
// and a stored spectrum shown again gets its keys when its pass ends; the object's cached
// snapshot keeps them, so that showing it once more needs no pass.
TEST_F(LiveQualitativeTest, TheFinalPassReachesTheRunsLastSnapshotAndAStoredSpectrumShownAgain) {
    const fs::path root = projectWithRunningSpot();
    poll(counts(1.0));
    ASSERT_TRUE(waitUntil([&] { return engine->totals().size() == 1; }));
    now = 300;
    poll(counts(2.0), false);  // completed
    engine->open();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(engine->totals().size(), 2U);
    EXPECT_DOUBLE_EQ(keysTotal(shown()), total(2.0));
    EXPECT_DOUBLE_EQ(keysTotal(Access::cached(*controller, "p-1")), total(2.0));

    // Opened again, the project's stored spectrum is shown again without its keys; they follow.
    ASSERT_TRUE(controller->projectActions().createProject(projectForm("另一个")));
    ASSERT_TRUE(controller->projectActions().openProject(controller_test::q(root)));
    ASSERT_TRUE(controller->acquisitionActions().selectObject(q("p-1")));
    EXPECT_EQ(shown().value(q("spectrumCounts")).toList(), counts(2.0));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(engine->totals().size(), 3U);
    EXPECT_DOUBLE_EQ(keysTotal(shown()), total(2.0));
    EXPECT_TRUE(shown().value(q("detectedElements")).toList().contains(q("Fe")));

    ASSERT_TRUE(controller->acquisitionActions().selectObject(q("p-2")));
    ASSERT_TRUE(controller->acquisitionActions().selectObject(q("p-1")));
    EXPECT_DOUBLE_EQ(keysTotal(shown()), total(2.0));
    EXPECT_FALSE(controller->livePasses().busy());
}

// The element selection changed while a pass ran: its result, read with the old selection, is
// not shown; the same counts are analysed again with the new one.
TEST_F(LiveQualitativeTest, APassOfAnOldElementSelectionRunsAgainWithTheNewOne) {
    poll(counts(1.0));
    ASSERT_TRUE(waitUntil([&] { return engine->totals().size() == 1; }));
    ASSERT_TRUE(controller->elementSelectionActions().setElementState(q("Fe"), q("include")));
    engine->release(1);
    ASSERT_TRUE(waitUntil([&] { return engine->totals().size() == 2; }));
    EXPECT_TRUE(sufficiency(shown()).isEmpty());
    engine->open();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    const QVariantMap constraint = shown().value(q("identifyConstraint")).toMap();
    EXPECT_TRUE(constraint.value(q("active")).toBool());
    EXPECT_EQ(constraint.value(q("symbols")).toStringList(), QStringList{q("Fe")});
    EXPECT_DOUBLE_EQ(keysTotal(shown()), total(1.0));
}

// The controller may go while a pass runs: its end waits for the pass, and the result it posts
// is never applied.
TEST_F(LiveQualitativeTest, TheControllerCanGoWhileAPassRuns) {
    poll(counts(1.0));
    ASSERT_TRUE(waitUntil([&] { return engine->totals().size() == 1; }));
    engine->open();
    controller.reset();
    EXPECT_EQ(engine->totals().size(), 1U);
}

// The live pass at low counts names only elements that the analysis of the object's stored
// spectrum names on the same counts: it asks the same of the engine (live time as the stored
// spectrum carries it, not the device's whole seconds; calibration; parameters; method).
TEST_F(LiveQualitativeTest, TheLivePassNamesOnlyWhatTheAnalysisOfTheSameCountsNames) {
    engine->open();
    struct Case {
        double totalCounts;
        std::uint64_t seed;
    };
    // At 10000 cps: 0.4 s (the device says 0 s), 1.4 s (1 s) and 4.6 s (5 s).
    for (const Case c : {Case{4e3, 1}, Case{1.4e4, 2}, Case{4.6e4, 3}}) {
        tyx::testing::SyntheticSpectrumOptions options = steelOptions(c.totalCounts);
        options.seed = c.seed;
        const tyx::testing::SyntheticSpectrum spectrum = tyx::testing::make_synthetic_spectrum(options);
        QVariantList list;
        for (const double count : spectrum.counts) {
            list.append(count);
        }
        const double liveTime = spectrum.live_time_s;
        Access::pollResult(*controller, {{q("active"), true},
                                         {q("state"), q("running")},
                                         {q("scanMode"), q("until-stop")},
                                         {q("progress"), 50},
                                         {q("liveTime"), static_cast<int>(std::lround(liveTime))},
                                         {q("liveTimeSeconds"), liveTime},
                                         {q("countRate"), 10000},
                                         {q("spectrumCounts"), list}});
        ASSERT_TRUE(waitUntil([&] { return idle(); })) << c.totalCounts;
        now += 1000;  // the next pass is due at once

        const models::AnalysisResultBundle analysed =
            Access::finalAnalysis(*controller, {{q("spectrumCounts"), list}, {q("liveTimeSeconds"), liveTime}});
        ASSERT_TRUE(analysed.success) << c.totalCounts;
        std::set<std::string> named;
        for (const models::PeakLabelRow& label : analysed.peak_labels) {
            if (!label.element.empty()) {
                named.insert(label.element);
            }
        }
        const QStringList detected = shown().value(q("detectedElements")).toStringList();
        EXPECT_TRUE(detected.contains(q("Fe"))) << c.totalCounts;
        for (const QString& element : detected) {
            EXPECT_TRUE(named.contains(element.toStdString()))
                << element.toStdString() << " named live at " << c.totalCounts << " counts only";
        }
        for (const QVariant& label : shown().value(q("peakLabels")).toList()) {
            const std::string element = label.toMap().value(q("element")).toString().toStdString();
            EXPECT_TRUE(named.contains(element)) << element << " labelled live at " << c.totalCounts << " counts";
        }
        const models::AnalysisRequest live = engine->lastLiveRequest();
        EXPECT_DOUBLE_EQ(live.live_time_seconds, liveTime);
        ASSERT_EQ(live.spectra.size(), 1U);
        EXPECT_DOUBLE_EQ(live.spectra.front().live_time_seconds, liveTime);
    }
}

}  // namespace
}  // namespace tyx::desktop
