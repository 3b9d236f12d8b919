// The run results built alone over a real project: the pages are real handlers, the analysis of
// an ended line waits on a queue the test starts when it chooses.

#include <gtest/gtest.h>

#include <QObject>
#include <QVariantMap>
#include <cstdint>
#include <string>
#include <vector>

#include "actions/acquisition_action_handler.h"
#include "actions/analysis_action_handler.h"
#include "actions/image_action_handler.h"
#include "adapter/device_adapter.h"
#include "app/analysis_conditions.h"
#include "app/analysis_workspace.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_work_queue.h"
#include "app/image_regions.h"
#include "app/project_entry_adapter.h"
#include "app/run_results.h"
#include "app/settings_store.h"
#include "controller_test_support.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::desktop {
namespace {

using controller_test::countStarting;
using controller_test::waitUntil;

QString q(const char* text) { return QString::fromUtf8(text); }

class RunResultsAlone : public ::testing::Test {
protected:
    void SetUp() override {
        models::ProjectMetadata metadata;
        metadata.projectId = "steel";
        metadata.displayName = "钢样";
        metadata.projectRoot = foundation::path_to_utf8(dir / "steel");
        workstation::ProjectCreateOptions options;
        options.sampleName = "样品 A";
        options.areaName = "北区";
        ASSERT_TRUE(projects.create_project(metadata, options).success);
        const QVariantMap line{{q("roiId"), q("l-1")},   {q("kind"), q("roi")}, {q("shape"), q("line")},
                               {q("x1"), 10},            {q("y1"), 20},         {q("x2"), 200},
                               {q("y2"), 20},            {q("imageWidth"), 512}, {q("imageAssetId"), q("asset-1")}};
        ASSERT_FALSE(regions.recordRoiOverlay(line).contains(q("recordError")));

        AcquisitionObjectState record;
        record.id = "l-1";
        record.name = "线 1";
        record.kind = models::GeometryKind::Line;
        workspace.store.objects.push_back(record);
    }

    void TearDown() override { analysisWork.shutdown(); }

    // A run of l-1 measured: its sum spectrum and its points, as the acquisition road records them.
    void measured(double height) {
        QVariantList counts;
        for (int c = 0; c < 64; ++c) {
            counts.append(c == 20 ? height : 1.0);
        }
        workspace.store.spectrumMaps["l-1"] = QVariantMap{{q("spectrumCounts"), counts}, {q("channelCount"), 64},
                                                          {q("liveTimeSeconds"), 2.0}, {q("maxEnergyKev"), 20.0}};
        std::vector<models::PointSpectrum> points(3);
        for (std::size_t i = 0; i < points.size(); ++i) {
            points[i].x = std::int32_t(i);
            points[i].y = 0;
            points[i].counts.assign(64, 1.0);
        }
        workspace.pointSpectra["l-1"] = sharedPointSpectra(points);
    }

    double storedPeak() const {
        const auto stored = projects.load_active_results();
        const auto result = stored.find("l-1");
        return result == stored.end() || result->second.counts.size() <= 20 ? 0.0 : result->second.counts[20];
    }

    testing::TempDir dir{"run-results"};
    testing::LogRecordCapture log;
    QObject context;
    SettingsStore settings{dir / "settings.xml"};
    workstation::ProjectEntryController projects{dir / "recent-projects.json"};
    ProjectEntryAdapter entry;
    AcquisitionActionHandler acquisitionPage{nullptr};
    AnalysisActionHandler analysisPage{nullptr};
    ImageActionHandler imagePage{nullptr};
    DeviceAdapter device;
    ControllerWorkQueue analysisWork{&context};  // started by the test
    analysis::AnalysisService service;           // no engine: every analysis fails
    AnalysisConditions conditions{settings, analysisPage, projects};
    ImageRegions regions{imagePage, projects, context, {}};
    AnalysisWorkspace workspace;
    int analysedRuns = 0;
    RunResults results{
        {workspace, projects, entry, acquisitionPage, analysisPage, device, analysisWork, service, settings,
         conditions, regions},
        {.runGoing = [](const std::string&) { return false; },
         .analysisRequest = [](const std::string&, const QVariantMap&,
                               SharedPointSpectra) { return models::AnalysisRequest{}; },
         .acquisitionContext = [](const std::string&) { return std::optional<models::AcquisitionContext>(); },
         .keepAnalysis = [](const models::AnalysisResultBundle&) {},
         .storedAnalysis = [](const std::string&, const models::AnalysisResultBundle*) {},
         .announceRunEnd = [](const QString&, const QVariantMap&) {},
         .resultsChanged = [] {},
         .runAnalysed = [this](const std::string&) { ++analysedRuns; },
         .storedResultsRestored = [] {},
         .projectMoved = [] {}}};
};

TEST_F(RunResultsAlone, AnEndedLineIsSavedOnlyOnceItsAnalysisIsBack) {
    measured(500.0);
    results.runStarted("l-1");
    results.concludeRun("l-1", RunEndReason::Completed);
    EXPECT_TRUE(results.measuredRuns().analysing("l-1"));
    EXPECT_TRUE(acquisitionPage.resultsPendingSave());
    EXPECT_FALSE(results.persist("l-1")) << "a save now would hold less than the run measured";
    EXPECT_EQ(storedPeak(), 0.0);

    analysisWork.start();
    ASSERT_TRUE(waitUntil([&] { return analysedRuns == 1; }));
    EXPECT_EQ(storedPeak(), 500.0) << "saved without maps: the analysis failed";
    EXPECT_FALSE(results.measuredRuns().analysing("l-1"));
    EXPECT_FALSE(acquisitionPage.resultsPendingSave());
    EXPECT_FALSE(results.hasUnsaved());
}

TEST_F(RunResultsAlone, ANewRunSavesTheEndedOneAsItIsAndItsLateAnalysisIsSetAside) {
    measured(500.0);
    results.runStarted("l-1");
    results.concludeRun("l-1", RunEndReason::Completed);
    ASSERT_TRUE(results.measuredRuns().analysing("l-1"));

    results.runStarted("l-1");
    EXPECT_EQ(storedPeak(), 500.0) << "the ended run is on disk before the new one replaces it in memory";
    EXPECT_TRUE(results.measuredRuns().running("l-1"));
    EXPECT_FALSE(acquisitionPage.resultsPendingSave());

    measured(900.0);
    analysisWork.start();
    ASSERT_TRUE(waitUntil(
        [&] { return countStarting(log, "analysis", "analysis of an earlier run of l-1 set aside") == 1; }));
    EXPECT_EQ(analysedRuns, 0);
    EXPECT_EQ(storedPeak(), 500.0) << "the running run's counts are not saved by its predecessor's analysis";
    EXPECT_TRUE(results.measuredRuns().running("l-1"));
}

}  // namespace
}  // namespace tyx::desktop
