// The analysis side's concerns built alone on the pages and a workspace, with no open project
// and no engine: the caches, the requests built from a spectrum, what the page is shown, and the
// selection's and the batch's paths that must not analyse.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <cstdint>
#include <string>
#include <vector>

#include "actions/acquisition_action_handler.h"
#include "actions/analysis_action_handler.h"
#include "actions/element_selection_action_handler.h"
#include "actions/shell_bridge.h"
#include "app/analysis_conditions.h"
#include "app/analysis_publisher.h"
#include "app/analysis_requests.h"
#include "app/analysis_workspace.h"
#include "app/analyze_batch.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_work_queue.h"
#include "app/element_selection.h"
#include "app/selection_analysis.h"
#include "app/settings_store.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/testing/temp_dir.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {
namespace {

// Keeps order and empty names, so an expected list has to match exactly.
std::vector<std::string> elementsOf(const std::vector<models::ElementMap>& maps) {
    std::vector<std::string> elements;
    for (const models::ElementMap& map : maps) {
        elements.push_back(map.element);
    }
    return elements;
}

AcquisitionObjectState objectRecord(const std::string& id, const std::string& name = {}) {
    AcquisitionObjectState record;
    record.id = id;
    record.name = name;
    return record;
}

// The selector is derived from the element, "map-Fe" for "Fe", so a test can tell which map was
// selected.
models::ElementMap elementMap(const std::string& element) {
    models::ElementMap map;
    map.selector_id = "map-" + element;
    map.element = element;
    return map;
}

// Checks when a result takes over the maps kept from the scan: only if it has none itself,
// filtered by the include and exclude lists, and with the first map taken over becoming the
// selected one.
TEST(AnalysisWorkspaceCaches, AResultWithoutDistributionsKeepsTheScansOfTheElementsLeftIn) {
    struct Case {
        const char* name;
        std::vector<std::string> included;
        std::vector<std::string> excluded;
        bool ownMaps;  // the result computed maps of its own
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"no lists", {}, {}, false, {"Fe", "Ni", ""}},
        {"an include list", {"Fe"}, {}, false, {"Fe", ""}},
        {"an exclude list", {}, {"Ni"}, false, {"Fe", ""}},
        {"its own maps", {"Ni"}, {}, true, {"Cu"}},
    };
    AnalysisWorkspace workspace;
    // The map with an empty element name belongs to no element, so neither list removes it:
    // including only "Fe" leaves "Fe" and the unnamed one. The workspace serves all the cases, so
    // a call that moved the maps out would leave the next case empty.
    workspace.spatialDistributions["m"].elementMaps = {elementMap("Fe"), elementMap("Ni"), elementMap("")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        models::AnalysisResultBundle bundle;
        bundle.object_id = "m";
        // The bundle keeps its "Cu" map although the include list names only "Ni", and no selector
        // is set for it.
        if (c.ownMaps) {
            bundle.element_maps = {elementMap("Cu")};
        }
        keepScanDistributions(workspace, bundle, c.included, c.excluded);
        EXPECT_EQ(elementsOf(bundle.element_maps), c.expected);
        EXPECT_EQ(bundle.selected_map_selector_id, c.ownMaps ? "" : "map-Fe");
    }
}

TEST(AnalysisWorkspaceCaches, AResultReplacesTheObjectsAndPruningLetsGoOfObjectsGone) {
    AnalysisWorkspace workspace;
    workspace.store.objects = {objectRecord("kept")};
    // The success flag is left at its default, which makes this the failed result; the copy below
    // differs only in that flag.
    models::AnalysisResultBundle failed;
    failed.object_id = "kept";
    failed.element_maps = {elementMap("Fe")};
    cacheSpatialDistributions(workspace, failed);
    EXPECT_FALSE(workspace.spatialDistributions.contains("kept"));  // a failure's maps are not the object's
    models::AnalysisResultBundle done = failed;
    done.success = true;
    cacheSpatialDistributions(workspace, done);
    // Two bundles for the same object leave one entry, the successful one.
    ASSERT_EQ(workspace.store.analysisResults.size(), 1U);
    EXPECT_TRUE(workspace.store.analysisResults.front().success);

    // Puts an id without a record into four caches. Being listed in store.objects is what keeps an
    // entry, so even empty and null values show whether the key was pruned.
    workspace.spatialDistributions["gone"] = {};
    workspace.pointSpectra["gone"] = nullptr;
    workspace.store.spectrumMaps["gone"] = {};
    workspace.acquisitionContexts["gone"] = {};
    pruneObjectCaches(workspace);
    EXPECT_TRUE(workspace.spatialDistributions.contains("kept"));
    EXPECT_FALSE(workspace.spatialDistributions.contains("gone"));
    EXPECT_FALSE(workspace.pointSpectra.contains("gone"));
    EXPECT_FALSE(workspace.store.spectrumMaps.contains("gone"));
    // A run still on its way back records its conditions.
    EXPECT_TRUE(workspace.acquisitionContexts.contains("gone"));

    dropCachedAnalysisResult(workspace, "kept");
    EXPECT_TRUE(workspace.store.analysisResults.empty());
}

// The pages and shared things the concerns are built on; no project is open.
class AnalysisSideTest : public ::testing::Test {
protected:
    // Gives p-1 a spectrum, a live time and one point spectrum, the parts a full request is built
    // from. The body runs after all members are built, so counts is ready to use.
    AnalysisSideTest() {
        workspace.store.objects = {objectRecord("p-1", "点1")};
        workspace.store.spectrumMaps["p-1"] = {{QStringLiteral("spectrumCounts"), counts},
                                               {QStringLiteral("liveTimeSeconds"), 2.0}};
        // A single point with the same counts as the sum spectrum: enough for a request to have
        // point spectra to carry.
        models::PointSpectrum point;
        point.x = 0;
        point.y = 0;
        point.counts = {1.0, 5.0, 2.0};
        workspace.pointSpectra["p-1"] = sharedPointSpectra({point});
    }

    const QVariantList counts{1.0, 5.0, 2.0};
    testing::TempDir dir{"analysis-side"};
    ShellBridge shell;
    ElementSelectionActionHandler selectionPage;
    AcquisitionActionHandler acquisitionPage{&shell};
    AnalysisActionHandler analysisPage{&shell};
    analysis::AnalysisService service;  // no engine: nothing here may analyse
    workstation::ProjectEntryController projects{dir / "recent-projects.json"};
    SettingsStore settings{dir / "settings.xml"};
    QObject context;
    ControllerWorkQueue queue{&context};  // not started: a queued task would never run
    // Shared by the requests and the publisher below, which is why it is declared before them.
    // What the constructor puts in later is what they read.
    AnalysisWorkspace workspace;
    ElementSelection selection{
        {selectionPage, shell, acquisitionPage, analysisPage, service, projects, settings, context}, [] {}};
    AnalysisConditions conditions{settings, analysisPage, projects};
    AnalysisRequests requests{{workspace, conditions, selection, service}};
    // Comes after the requests because it is given them, as well as the pages and the workspace.
    AnalysisPublisher publisher{
        {analysisPage, acquisitionPage, workspace, projects, conditions, selection, service, requests}};
    std::uint64_t generation = 1;
    int persisted = 0;
    // Read through a function at each call, so a test can act as if another project had opened by
    // raising generation.
    const std::function<std::uint64_t()> projectGeneration = [this] { return generation; };
    // Counts the saves and reports success each time, since the counter is above zero after the
    // increment.
    const std::function<bool(const std::string&)> persist = [this](const std::string&) { return ++persisted > 0; };
};

// Builds a full and an identifying request from the same cached spectrum, so their differences
// come from the second argument alone.
TEST_F(AnalysisSideTest, ARequestCarriesTheSpectrumAndAsksForTheMethodUnlessItOnlyIdentifies) {
    // "fp" shows up as method 1 in the request below; "zaf", set in a later test, as 3.
    requests.setMethod("fp");
    const models::AnalysisRequest full = requests.forObject("p-1", false);
    ASSERT_EQ(full.spectra.size(), 1U);
    EXPECT_EQ(full.spectra.front().counts, (std::vector<double>{1.0, 5.0, 2.0}));
    EXPECT_DOUBLE_EQ(full.live_time_seconds, 2.0);
    EXPECT_EQ(full.object_name, "点1");
    EXPECT_EQ(full.quant_method, 1);
    EXPECT_TRUE(full.point_spectra);

    const models::AnalysisRequest identification = requests.forObject("p-1", true);
    // The chosen method and the point spectra are both left out, although both are there to be
    // used.
    EXPECT_EQ(identification.quant_method, models::kQuantNone);
    EXPECT_FALSE(identification.point_spectra);

    // Without a spectrum: a request the engine rejects, never one of another object's counts.
    EXPECT_TRUE(requests.forObject("p-2", false).spectra.empty());

    EXPECT_TRUE(requests.holdsSpectrum("p-1", counts));
    // A shorter list is another spectrum, even though its values match as far as they go.
    EXPECT_FALSE(requests.holdsSpectrum("p-1", QVariantList{1.0, 5.0}));
    // An object without a spectrum does not match an empty list either, so "nothing cached" is
    // never taken for "the same".
    EXPECT_FALSE(requests.holdsSpectrum("p-2", {}));
}

TEST_F(AnalysisSideTest, BeforeAnyCollectionAnObjectIsShownWithItsCachedSpectrum) {
    publisher.republish();  // nothing was published: the page stays empty
    EXPECT_TRUE(analysisPage.analysisProfiles().isEmpty());

    // The object becomes the page's only profile and its selection, with the counts straight from
    // the workspace.
    EXPECT_TRUE(publisher.publishWithoutAnalysis("p-1"));
    EXPECT_EQ(analysisPage.selectedProfileId(), QStringLiteral("p-1"));
    EXPECT_EQ(analysisPage.analysisSnapshot().value(QStringLiteral("spectrumCounts")).toList(), counts);
    EXPECT_EQ(analysisPage.analysisProfiles().size(), 1);
    // Showing one object does not count as publishing the collection.
    EXPECT_FALSE(publisher.collectionPublished());

    // p-2 has no cached spectrum, so the call is refused and the page keeps the selection it had.
    EXPECT_FALSE(publisher.publishWithoutAnalysis("p-2"));
    EXPECT_EQ(analysisPage.selectedProfileId(), QStringLiteral("p-1"));
}

TEST_F(AnalysisSideTest, WithoutAProjectASelectionShowsTheObjectAndAnalysesNothing) {
    // Built on the fixture's requests and publisher, so what it changes can be read back through
    // them.
    SelectionAnalysis selectionAnalysis({queue, service, analysisPage, workspace, projects, conditions, requests,
                                         publisher},
                                        {projectGeneration, persist});
    EXPECT_TRUE(selectionAnalysis.select("p-1"));
    EXPECT_FALSE(selectionAnalysis.busy());
    // A task handed to the unstarted queue would stay pending, so zero shows that no analysis was
    // asked for.
    EXPECT_EQ(queue.pendingCount(), 0U);
    EXPECT_EQ(analysisPage.selectedProfileId(), QStringLiteral("p-1"));

    // A new method is the requests' from now on, also with nothing to analyse again.
    EXPECT_TRUE(selectionAnalysis.changeMethod(QStringLiteral("zaf")));
    // Asks the fixture's own requests, which shows that the change of method reached the shared
    // object.
    EXPECT_EQ(requests.forObject("p-1", false).quant_method, 3);
    EXPECT_EQ(persisted, 0);
}

// Follows a refit from the loaded result to its end: a result is noted, the refit starts, the
// project changes before its first step, and the step left in the event loop must then do nothing.
TEST_F(AnalysisSideTest, ARefitEndsWithItsProjectAndItsQueuedStepDoesNothing) {
    int refreshed = 0;
    AnalyzeBatch batch({queue, service, analysisPage, workspace, projects, selection, requests, publisher},
                       {projectGeneration, persist, [&refreshed] { ++refreshed; }});
    EXPECT_FALSE(batch.analyzeAll());  // no project
    // With no batch going, a refresh of derived data is not held back.
    EXPECT_FALSE(batch.holdDerivedRefresh());

    models::AnalysisResultBundle stored;  // a quantified result as stored: without its fit
    stored.object_id = "p-1";
    stored.success = true;
    stored.quant_method = 3;
    // Only notes the object as one to fit again; startStoredRefit begins the work, here with a
    // total of one.
    batch.storedResultLoaded("p-1", &stored);
    batch.startStoredRefit();
    EXPECT_TRUE(analysisPage.analyzeBatchRunning());
    EXPECT_EQ(analysisPage.analyzeBatchTotal(), 1);

    ++generation;  // another project opened before the refit's first step ran
    // Called before the event loop has run, so the refit's first step is still waiting when the
    // batch ends.
    batch.endForProject();
    EXPECT_FALSE(analysisPage.analyzeBatchRunning());
    // Lets the waiting step run. It must neither revive the batch nor queue work for the project
    // that is gone.
    QCoreApplication::processEvents();
    EXPECT_FALSE(analysisPage.analyzeBatchRunning());
    EXPECT_EQ(queue.pendingCount(), 0U);

    batch.startStoredRefit();  // the ended refit's objects went with it
    EXPECT_FALSE(analysisPage.analyzeBatchRunning());
    // A refit cut short neither refreshes the derived data nor saves anything.
    EXPECT_EQ(refreshed, 0);
    EXPECT_EQ(persisted, 0);
}

}  // namespace
}  // namespace tyx::desktop
