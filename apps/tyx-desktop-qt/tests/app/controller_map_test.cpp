// A map acquired from the simulator as a user does it: its element maps are computed and saved
// when the run ends, without anyone asking, its per-point spectra are let go once the maps are
// saved, and the maps read back from the project after reopening are the ones computed before.
// A long map is saved at intervals while it runs (on a test clock): a crash keeps what the last
// save stored, beside a complete map of the object rather than over it.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QTest>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/acquisition_maps.h"
#include "app/desktop_app_controller.h"
#include "controller_test_support.h"
#include "tyx/driver/protocol.h"
#include "tyx/fake_device/device_simulator.h"
#include "tyx/foundation/platform.h"
#include "tyx/settings/settings_file.h"
#include "tyx/testing/temp_dir.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {

struct DesktopAppControllerTestAccess {
    static bool holdsPointSpectra(DesktopAppController& c, const std::string& id) {
        const auto it = c.analysis_.pointSpectra.find(id);
        return it != c.analysis_.pointSpectra.end() && it->second && !it->second->empty();
    }
    static std::shared_ptr<const models::PointSpectra> pointSpectra(DesktopAppController& c, const std::string& id) {
        const auto it = c.analysis_.pointSpectra.find(id);
        return it == c.analysis_.pointSpectra.end() ? nullptr : it->second;
    }
    static std::vector<models::ElementMap> cachedElementMaps(DesktopAppController& c, const std::string& id) {
        const models::AnalysisResultBundle* bundle = findSuccessfulBundle(c.analysis_.store.analysisResults, id);
        return bundle == nullptr ? std::vector<models::ElementMap>{} : bundle->element_maps;
    }
};

namespace {

namespace fs = std::filesystem;
using namespace controller_test;
using Access = DesktopAppControllerTestAccess;

using controller_test::q;
QString q(const char* text) { return QString::fromUtf8(text); }


void expectSameMaps(const std::vector<models::ElementMap>& actual, const std::vector<models::ElementMap>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].selector_id, expected[i].selector_id);
        EXPECT_EQ(actual[i].width, expected[i].width);
        EXPECT_EQ(actual[i].height, expected[i].height);
        EXPECT_EQ(actual[i].values, expected[i].values) << expected[i].selector_id;
    }
}

// The simulator at 200,000 counts/s, a controller whose active profile points at it, a project
// and a rectangle drawn on its image, as a user starts a map.
class MapAcquisition : public ::testing::Test {
protected:
    void open(int side, const std::string& retention) {
        fake_device::DeviceSimulatorOptions options;
        options.count_rate_cps = 2.0e5;
        simulator = std::make_unique<fake_device::DeviceSimulator>(options);
        settings::SettingsSnapshot snapshot = settingsWithActivePort(simulator->port());
        snapshot.acquisition.map.pointSpectrumRetentionPolicy = retention;
        // No test here is about a silent device: a loaded machine's stall of half a second (the
        // support's timeout) ended a run under ThreadSanitizer before its interval save.
        snapshot.acquisition.scanTimeoutMs = settings::SettingsSnapshot{}.acquisition.scanTimeoutMs;
        ASSERT_TRUE(settings::save_settings_file(settingsPath, snapshot));
        controller = std::make_unique<DesktopAppController>(settingsPath);
        controller->acquisition().intervalSaves().setClock([this] { return now; });
        ASSERT_TRUE(waitUntil([&] { return controller->deviceAdapter().isConnected(); }));
        ASSERT_TRUE(controller->projectActions().createProject(steelProjectForm(dir.path())));
        project = foundation::path_from_utf8(
            controller->projectActions().projectOverviewSnapshot().value(q("projectRoot")).toString().toStdString());
        controller->imageActions().upsertRoiOverlay({{q("roiId"), q("a-1")}, {q("kind"), q("roi")},
                                                     {q("shape"), q("rectangle")}, {q("x1"), 200}, {q("y1"), 200},
                                                     {q("x2"), 200 + side - 1}, {q("y2"), 200 + side - 1},
                                                     {q("imageWidth"), 512}, {q("imageAssetId"), q("asset-1")}});
    }
    // One frame of every pixel, each dwelling `dwellUs`.
    bool startMap(int dwellUs) {
        return controller->acquisitionActions().startAcquisitionFor(
            {q("a-1")}, {{q("mapPixelDwellTimeUs"), dwellUs}, {q("mapScanMode"), q("frame-count")},
                         {q("mapFrameCount"), 1}, {q("mapSamplingSpeed"), q("fine")}});
    }
    // The link drops and the device answers no handshake any more.
    void loseTheDevice() {
        simulator->device().set_rule(driver::word_of(driver::Level2FrameType::Handshake),
                                     {fake_device::ReplyAction::Drop});
        simulator->device().drop_connections();
    }
    bool runEnded() const { return !controller->acquisitionActions().acquisitionRunning(); }
    // A map lost half-way, after an interval save or before any: its result holds the element
    // maps of every point it measured, and the page says it is saved only once they are.
    void expectALostMapSavedWithItsMaps(bool afterAnIntervalSave) {
        ASSERT_NO_FATAL_FAILURE(open(64, "heatmap-only"));
        ASSERT_TRUE(startMap(10000));  // 4,096 pixels at 10 ms: 41 s
        ASSERT_TRUE(waitUntil([&] { return pointsDone(64); }, 30000));
        std::uint64_t savedPoints = 0;
        if (afterAnIntervalSave) {
            now = IntervalSaveSchedule::kIntervalMs;
            ASSERT_TRUE(waitUntil([&] { return !stored().elementMaps.empty(); }, 60000));
            savedPoints = stored().pointsDone;
            ASSERT_TRUE(waitUntil([&] { return pointsDone(int(savedPoints) + 32); }, 30000));
        }
        loseTheDevice();
        AcquisitionActionHandler& acquisition = controller->acquisitionActions();
        ASSERT_TRUE(waitUntil([&] { return acquisition.resultNotice().contains(q("已保存并标记为未完成")); }, 60000))
            << acquisition.resultNotice().toStdString();
        const persistence::PersistedSpectrumResult saved = stored();
        EXPECT_EQ(saved.endReason, "device-lost");
        EXPECT_GT(saved.pointsDone, savedPoints);
        ASSERT_FALSE(saved.elementMaps.empty()) << "the maps of the points measured";
        EXPECT_EQ(saved.elementMaps.front().selector_id, "ALL");
        expectSameMaps(saved.elementMaps, Access::cachedElementMaps(*controller, "a-1"));
        // The analysis page shows them without the object being selected again.
        EXPECT_FALSE(controller->analysisActions().analysisSnapshot().value(q("elementMaps")).toList().isEmpty());
        EXPECT_FALSE(acquisition.hasUnsavedResults());
        EXPECT_FALSE(acquisition.resultsPendingSave());
    }
    persistence::PersistedSpectrumResult stored() const { return storedResult(dir / "reader-history.json", project, "a-1"); }
    // The partial run held beside the result, as a second process reads it.
    persistence::PersistedSpectrumResult heldPartial() const {
        workstation::ProjectEntryController reader(dir / "reader-history.json");
        if (!reader.open_project(project).success) {
            return {};
        }
        const auto partials = reader.load_active_held_partials();
        const auto it = partials.find("a-1");
        return it == partials.end() ? persistence::PersistedSpectrumResult{} : it->second;
    }
    bool pointsDone(int atLeast) const {
        return controller->acquisitionActions().acquisitionSnapshot().value(q("pointSpectrumCount")).toInt() >= atLeast;
    }
    // The process ends without a word (nothing is closed or saved), and a new one opens the project.
    void crashAndReopen() {
        controller.reset();
        controller = std::make_unique<DesktopAppController>(settingsPath);
        ASSERT_TRUE(controller->projectActions().openProject(q(project)));
    }
    QVariantMap row() const {
        for (const QVariant& entry : controller->acquisitionActions().analysisObjects()) {
            if (entry.toMap().value(q("id")).toString() == q("a-1")) {
                return entry.toMap();
            }
        }
        return {};
    }

    testing::TempDir dir{"controller-map"};
    fs::path settingsPath = dir / "settings.xml";
    std::int64_t now = 0;  // the interval saves' clock, ms
    std::unique_ptr<fake_device::DeviceSimulator> simulator;
    std::unique_ptr<DesktopAppController> controller;
    fs::path project;
};

TEST_F(MapAcquisition, ElementMapsAreSavedWhenTheRunEndsAndReadBackUnchangedAfterReopening) {
    ASSERT_NO_FATAL_FAILURE(open(16, "heatmap-only"));
    DesktopAppController& controller = *this->controller;
    ASSERT_TRUE(startMap(10000));  // 2,000 counts a pixel at 10 ms: 2.6 s for the map

    // Nobody analyses: the run's end alone computes the maps and saves them.
    ASSERT_TRUE(waitUntil([&] { return !stored().elementMaps.empty(); }, 60000));
    const persistence::PersistedSpectrumResult stored = this->stored();
    const std::vector<models::ElementMap> computed = Access::cachedElementMaps(controller, "a-1");
    ASSERT_FALSE(computed.empty());
    EXPECT_EQ(computed.front().selector_id, "ALL");
    EXPECT_GE(computed.front().width * computed.front().height, 16U * 16U);
    expectSameMaps(stored.elementMaps, computed);
    // Under "heatmap-only" the per-point spectra go once their maps are saved.
    EXPECT_FALSE(Access::holdsPointSpectra(controller, "a-1"));
    EXPECT_TRUE(stored.pointSpectra.empty());
    EXPECT_FALSE(stored.compactPointSpectra);

    // Another project, then this one again: the maps shown are the saved ones.
    const QString other = QStringLiteral(R"({"displayName":"别的","saveLocation":"%1","sampleName":"S",)"
                                         R"("areaName":"B","microscopeModel":"SEM-1","acceleratingVoltage":"20"})")
                              .arg(q(dir.path()));
    ASSERT_TRUE(controller.projectActions().createProject(other));
    EXPECT_TRUE(Access::cachedElementMaps(controller, "a-1").empty());
    ASSERT_TRUE(controller.projectActions().openProject(q(project)));
    ASSERT_TRUE(waitUntil([&] { return !Access::cachedElementMaps(controller, "a-1").empty(); }));
    expectSameMaps(Access::cachedElementMaps(controller, "a-1"), computed);
}

// A map of 16 pixels at 10 ms counts 0.16 s: its live time is kept as counted (whole seconds
// made it 0 s, and the fit refused it), so it gets its element maps. Under "binary-sidecar" its
// points go to the sidecar from their counts and come back as they were held.
TEST_F(MapAcquisition, AMapUnderHalfASecondGetsItsMapsAndKeepsItsPointsInTheSidecar) {
    ASSERT_NO_FATAL_FAILURE(open(4, "binary-sidecar"));
    DesktopAppController& controller = *this->controller;
    ASSERT_TRUE(startMap(10000));
    ASSERT_TRUE(waitUntil([&] { return !stored().elementMaps.empty(); }, 60000));
    const persistence::PersistedSpectrumResult stored = this->stored();
    EXPECT_GT(stored.liveTimeSeconds, 0.0);
    EXPECT_LT(stored.liveTimeSeconds, 1.0);
    expectSameMaps(stored.elementMaps, Access::cachedElementMaps(controller, "a-1"));

    const std::shared_ptr<const models::PointSpectra> held = Access::pointSpectra(controller, "a-1");
    ASSERT_TRUE(held);
    ASSERT_TRUE(stored.compactPointSpectra);
    EXPECT_EQ(stored.compactPointSpectra->channel_count, held->channel_count);
    EXPECT_EQ(stored.compactPointSpectra->points, held->points);
    EXPECT_EQ(stored.compactPointSpectra->size(), 16u);
}

// A long map is saved every minute of its run: a crash keeps what was measured up to then, and
// the reopened project shows it as a partial run with the element maps of the points done.
TEST_F(MapAcquisition, ACrashMidMapKeepsWhatTheLastIntervalSaved) {
    ASSERT_NO_FATAL_FAILURE(open(64, "heatmap-only"));
    ASSERT_TRUE(startMap(10000));  // 4,096 pixels at 10 ms: 41 s
    ASSERT_TRUE(waitUntil([&] { return pointsDone(64); }, 30000));
    EXPECT_TRUE(stored().counts.empty()) << "nothing due before a minute of the run";

    now = IntervalSaveSchedule::kIntervalMs;
    ASSERT_TRUE(waitUntil([&] { return !stored().elementMaps.empty(); }, 60000));
    EXPECT_TRUE(controller->acquisitionActions().acquisitionRunning());
    const persistence::PersistedSpectrumResult saved = stored();
    EXPECT_TRUE(saved.incomplete);
    EXPECT_EQ(saved.endReason, "running");
    EXPECT_GE(saved.pointsDone, 64U);
    EXPECT_LT(saved.pointsDone, saved.pointsPlanned);
    EXPECT_EQ(saved.pointsPlanned, 64U * 64U);
    EXPECT_GT(saved.liveTimeSeconds, 0.0);
    EXPECT_FALSE(saved.counts.empty());

    ASSERT_NO_FATAL_FAILURE(crashAndReopen());
    ASSERT_TRUE(waitUntil([&] { return !Access::cachedElementMaps(*controller, "a-1").empty(); }));
    expectSameMaps(Access::cachedElementMaps(*controller, "a-1"), saved.elementMaps);
    EXPECT_TRUE(row().value(q("incomplete")).toBool()) << "shown as a partial run";
    EXPECT_EQ(row().value(q("status")).toString(), q("completed"));
}

// A complete map is never replaced by the saves of a later run of the object: they go beside
// it, a crash keeps them there, and the reopened project holds the partial run until the user
// chooses. Dropping it shows the complete map again, element maps and all.
TEST_F(MapAcquisition, IntervalSavesGoBesideACompleteMapUntilTheUserChooses) {
    ASSERT_NO_FATAL_FAILURE(open(16, "heatmap-only"));
    ASSERT_TRUE(startMap(2000));
    ASSERT_TRUE(waitUntil([&] { return !stored().elementMaps.empty(); }, 60000));
    const persistence::PersistedSpectrumResult complete = stored();
    ASSERT_FALSE(complete.incomplete);
    ASSERT_TRUE(waitUntil([&] { return !controller->acquisitionActions().acquisitionRunning(); }));

    ASSERT_TRUE(startMap(100000));  // 256 pixels at 100 ms: 26 s
    ASSERT_TRUE(waitUntil([&] { return pointsDone(16); }, 30000));
    now += IntervalSaveSchedule::kIntervalMs;
    ASSERT_TRUE(waitUntil([&] { return !heldPartial().elementMaps.empty(); }, 60000));
    const persistence::PersistedSpectrumResult partial = heldPartial();
    EXPECT_TRUE(partial.incomplete);
    EXPECT_LT(partial.pointsDone, partial.pointsPlanned);
    EXPECT_EQ(stored().counts, complete.counts) << "the complete map stays the result";
    EXPECT_FALSE(stored().incomplete);

    ASSERT_NO_FATAL_FAILURE(crashAndReopen());
    AcquisitionActionHandler& acquisition = controller->acquisitionActions();
    ASSERT_TRUE(waitUntil([&] { return acquisition.hasHeldPartialResults(); }));
    EXPECT_TRUE(acquisition.resultNotice().contains(q("部分谱保存在完整谱图旁"))) << acquisition.resultNotice().toStdString();
    EXPECT_TRUE(row().value(q("incomplete")).toBool());
    expectSameMaps(Access::cachedElementMaps(*controller, "a-1"), partial.elementMaps);

    ASSERT_TRUE(acquisition.discardHeldPartials());
    EXPECT_FALSE(acquisition.hasUnsavedResults());
    EXPECT_TRUE(heldPartial().counts.empty());
    EXPECT_FALSE(row().value(q("incomplete")).toBool());
    expectSameMaps(Access::cachedElementMaps(*controller, "a-1"), complete.elementMaps);
    expectSameMaps(stored().elementMaps, complete.elementMaps);
}

// An interval save that fails is told on the page and guards closing, but the run goes on; the
// next one, once the cause is gone, stores the map so far and clears the warning.
TEST_F(MapAcquisition, AFailedIntervalSaveIsToldAndTheRunGoesOn) {
    ASSERT_NO_FATAL_FAILURE(open(32, "heatmap-only"));
    const fs::path surfaces = project / "payloads" / "results" / "surface";
    fs::remove_all(surfaces);
    { std::ofstream(surfaces) << "in the way"; }
    AcquisitionActionHandler& acquisition = controller->acquisitionActions();
    ASSERT_TRUE(startMap(20000));  // 1,024 pixels at 20 ms: 20 s
    ASSERT_TRUE(waitUntil([&] { return pointsDone(32); }, 30000));

    now = IntervalSaveSchedule::kIntervalMs;
    ASSERT_TRUE(waitUntil([&] { return acquisition.resultNotice().contains(q("定时保存失败")); }, 60000));
    EXPECT_TRUE(acquisition.resultNotice().contains(q("保存位置不是文件夹"))) << acquisition.resultNotice().toStdString();
    EXPECT_TRUE(acquisition.acquisitionRunning());
    EXPECT_TRUE(controller->runResults().hasUnsaved());

    fs::remove(surfaces);
    now = 3 * IntervalSaveSchedule::kIntervalMs;
    ASSERT_TRUE(waitUntil([&] { return stored().incomplete; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return !controller->runResults().hasUnsaved(); }));
    EXPECT_TRUE(acquisition.acquisitionRunning());
    EXPECT_TRUE(acquisition.resultNotice().isEmpty());
}

TEST_F(MapAcquisition, AMapLostBeforeItsFirstIntervalSaveIsSavedWithTheMapsOfItsPoints) {
    expectALostMapSavedWithItsMaps(false);
}

TEST_F(MapAcquisition, AMapLostAfterAnIntervalSaveKeepsMoreThanThatSaveNotLess) {
    expectALostMapSavedWithItsMaps(true);
}

// A box measured again, ten times longer: its result and the maps shown are the second run's,
// never the first's; analyse-all after a change of the element selection keeps them, though the
// points were let go once the maps were saved.
TEST_F(MapAcquisition, ABoxMeasuredTwiceShowsTheSecondRunsMapsAndAnalyseAllKeepsThem) {
    ASSERT_NO_FATAL_FAILURE(open(16, "heatmap-only"));
    ASSERT_TRUE(startMap(2000));
    ASSERT_TRUE(waitUntil([&] { return !stored().elementMaps.empty(); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return runEnded(); }));
    const persistence::PersistedSpectrumResult first = stored();
    ASSERT_EQ(first.elementMaps.front().width * first.elementMaps.front().height, 16U * 16U);

    ASSERT_TRUE(startMap(20000));
    ASSERT_TRUE(waitUntil([&] { return runEnded() && stored().counts != first.counts; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return !controller->acquisitionActions().resultsPendingSave(); }, 60000));
    const persistence::PersistedSpectrumResult second = stored();
    ASSERT_FALSE(second.elementMaps.empty());
    EXPECT_NE(second.elementMaps.front().values, first.elementMaps.front().values);
    expectSameMaps(Access::cachedElementMaps(*controller, "a-1"), second.elementMaps);

    ASSERT_TRUE(controller->elementSelectionActions().setElementState(q("Mo"), q("exclude")));
    AnalysisActionHandler& analysis = controller->analysisActions();
    ASSERT_TRUE(analysis.analyzeAll());
    EXPECT_EQ(analysis.analyzeBatchTotal(), 1) << "the map is analysed again";
    ASSERT_TRUE(waitUntil([&] { return !analysis.analyzeBatchRunning(); }, 60000));
    ASSERT_FALSE(Access::holdsPointSpectra(*controller, "a-1"));
    expectSameMaps(Access::cachedElementMaps(*controller, "a-1"), second.elementMaps);
    expectSameMaps(stored().elementMaps, second.elementMaps);
}

}  // namespace
}  // namespace tyx::desktop
