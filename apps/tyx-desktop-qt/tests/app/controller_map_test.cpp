// A map acquired from the simulator as a user does it: its element maps are computed and saved
// when the run ends, without anyone asking, its per-point spectra are let go once the maps are
// saved, and the maps read back from the project after reopening are the ones computed before.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop_app_controller.h"
#include "controller_test_support.h"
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

persistence::PersistedSpectrumResult storedResult(const fs::path& history, const fs::path& project,
                                                  const std::string& id) {
    workstation::ProjectEntryController reader(history);
    if (!reader.open_project(project).success) {
        return {};
    }
    const auto results = reader.load_active_results();
    const auto it = results.find(id);
    return it == results.end() ? persistence::PersistedSpectrumResult{} : it->second;
}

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
        const fs::path settingsPath = dir / "settings.xml";
        settings::SettingsSnapshot snapshot = settingsWithActivePort(simulator->port());
        snapshot.acquisition.map.pointSpectrumRetentionPolicy = retention;
        ASSERT_TRUE(settings::save_settings_file(settingsPath, snapshot));
        controller = std::make_unique<DesktopAppController>(settingsPath);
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
    persistence::PersistedSpectrumResult stored() const { return storedResult(dir / "reader-history.json", project, "a-1"); }

    testing::TempDir dir{"controller-map"};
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

}  // namespace
}  // namespace tyx::desktop
