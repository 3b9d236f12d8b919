// A map acquired from the simulator as a user does it: its element maps are computed and saved
// when the run ends, without anyone asking, its per-point spectra are let go once the maps are
// saved, and the maps read back from the project after reopening are the ones computed before.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QTest>
#include <filesystem>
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

TEST(MapAcquisition, ElementMapsAreSavedWhenTheRunEndsAndReadBackUnchangedAfterReopening) {
    testing::TempDir dir{"controller-map"};
    fake_device::DeviceSimulatorOptions options;
    options.count_rate_cps = 2.0e5;  // 2,000 counts a pixel at 10 ms: 2.6 s for the map
    fake_device::DeviceSimulator simulator(options);
    const fs::path settingsPath = dir / "settings.xml";
    ASSERT_TRUE(settings::save_settings_file(settingsPath, settingsWithActivePort(simulator.port())));
    DesktopAppController controller(settingsPath);
    ASSERT_TRUE(waitUntil([&] { return controller.deviceAdapter().isConnected(); }));
    const QString json = QStringLiteral(R"({"displayName":"钢","saveLocation":"%1","sampleName":"不锈钢",)"
                                        R"("areaName":"A","microscopeModel":"SEM-1","acceleratingVoltage":"20"})")
                             .arg(q(dir.path()));
    ASSERT_TRUE(controller.projectActions().createProject(json));
    const fs::path project = foundation::path_from_utf8(
        controller.projectActions().projectOverviewSnapshot().value(q("projectRoot")).toString().toStdString());
    controller.imageActions().upsertRoiOverlay(
        {{q("roiId"), q("a-1")}, {q("kind"), q("roi")}, {q("shape"), q("rectangle")}, {q("x1"), 200},
         {q("y1"), 200}, {q("x2"), 215}, {q("y2"), 215}, {q("imageWidth"), 512}, {q("imageAssetId"), q("asset-1")}});
    ASSERT_TRUE(controller.acquisitionActions().startAcquisitionFor(
        {q("a-1")}, {{q("mapPixelDwellTimeUs"), 10000}, {q("mapScanMode"), q("frame-count")}, {q("mapFrameCount"), 1},
                     {q("mapSamplingSpeed"), q("fine")}}));

    // Nobody analyses: the run's end alone computes the maps and saves them.
    const fs::path history = dir / "reader-history.json";
    ASSERT_TRUE(waitUntil([&] { return !storedResult(history, project, "a-1").elementMaps.empty(); }, 60000));
    const persistence::PersistedSpectrumResult stored = storedResult(history, project, "a-1");
    const std::vector<models::ElementMap> computed = Access::cachedElementMaps(controller, "a-1");
    ASSERT_FALSE(computed.empty());
    EXPECT_EQ(computed.front().selector_id, "ALL");
    EXPECT_GE(computed.front().width * computed.front().height, 16U * 16U);
    expectSameMaps(stored.elementMaps, computed);
    // Under "heatmap-only" the per-point spectra go once their maps are saved.
    EXPECT_FALSE(Access::holdsPointSpectra(controller, "a-1"));
    EXPECT_TRUE(stored.pointSpectra.empty());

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

}  // namespace
}  // namespace tyx::desktop
