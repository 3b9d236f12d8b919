// The acquisition road built alone: the pages, the device adapter and the shared state are real
// but idle (no device, no project, the worker queues never started), and every callback to the
// analysis side and the result saving is a recorder. What the road tells the others is checked
// at the callbacks.

#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>
#include <string>
#include <utility>
#include <vector>

#include "actions/acquisition_action_handler.h"
#include "actions/analysis_action_handler.h"
#include "actions/device_state_monitor.h"
#include "actions/element_selection_action_handler.h"
#include "actions/image_action_handler.h"
#include "actions/shell_bridge.h"
#include "adapter/device_adapter.h"
#include "app/acquisition_road.h"
#include "app/analysis_conditions.h"
#include "app/analysis_workspace.h"
#include "app/controller_helpers.h"
#include "app/controller_work_queue.h"
#include "app/element_selection.h"
#include "app/image_regions.h"
#include "app/live_passes.h"
#include "app/measured_runs.h"
#include "app/settings_store.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/testing/temp_dir.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {

// Gives the tests a way to the road's own state, to set its current object and hand it a finished
// poll without a device or a running worker.
struct DesktopAppControllerTestAccess {
    static void setCurrent(AcquisitionRoad& road, const QString& id) { road.currentObjectId_ = id; }
    static void pollResult(AcquisitionRoad& road, const QVariantMap& snapshot, const QVariantMap& status) {
        // The busy flag goes up first, so that finishPoll meets the state of a poll under way; no
        // timer or worker has set it here.
        road.pollBusy_.store(true);
        road.finishPoll(snapshot, status);
    }
};

namespace {

using Access = DesktopAppControllerTestAccess;

QString q(const char* text) { return QString::fromUtf8(text); }

// The members are declared in dependency order: C++ builds them top to bottom and destroys them in
// reverse, so the road, which is given nearly all the others, comes last and is gone before them.
// A new collaborator has to stand above whatever uses it.
class AcquisitionRoadTest : public ::testing::Test {
protected:
    // Seeds one record that already reads Scanning, so that the end of a run has a record to
    // change and a refused start can be seen to leave it as it was.
    AcquisitionRoadTest() {
        AcquisitionObjectState record;
        record.id = "p-1";
        record.name = "Spot A";
        record.kind = models::GeometryKind::Point;
        record.status = ObjectAcquisitionStatus::Scanning;
        analysis.store.objects.push_back(record);
    }

    // A run of p-1 on the road, as its accepted start leaves it.
    void runP1() {
        // Opens the run, the current object and the page flag by hand, because with no project
        // open startForObjects refuses before it would set any of them.
        runs.begin("p-1", false);
        Access::setCurrent(road, q("p-1"));
        page.setAcquisitionRunning(true);
    }

    // Stands first because the recent-projects and settings files lie in it; it is therefore also
    // destroyed after their owners.
    testing::TempDir dir{"acquisition-road"};
    ShellBridge shell;
    AcquisitionActionHandler page{&shell};
    AnalysisActionHandler analysisPage{&shell};
    ImageActionHandler images{&shell};
    ElementSelectionActionHandler selectionPage;
    workstation::ProjectEntryController projects{dir / "recent-projects.json"};
    SettingsStore settings{dir / "settings.xml"};
    DeviceAdapter device;
    DeviceStateMonitor monitor;
    QObject context;
    QTimer pollTimer;
    ControllerWorkQueue deviceWork{&context};
    ControllerWorkQueue analysisWork{&context};
    ControllerWorkQueue liveWork{&context};
    analysis::AnalysisService service;
    AnalysisWorkspace analysis;
    AnalysisConditions conditions{settings, analysisPage, projects};
    ImageRegions regions{images, projects, context, {}};
    ElementSelection selection{{selectionPage, shell, page, analysisPage, service, projects, settings, context}, {}};
    LivePasses livePasses{liveWork, service, conditions, selection, page,
                          LivePasses::Callbacks{
                              .spectrumRequest = [](const QVariantMap&) { return models::AnalysisRequest{}; },
                              .keysReady = [](const std::string&, const QVariantList&, const QVariantMap&) {},
                          }};
    // Real bookkeeping rather than a recorder: the callbacks below write to it and the tests read
    // it, so whether a run is still open is answered by actual state.
    MeasuredRuns runs;

    // What the road told the others.
    std::vector<std::pair<std::string, RunEndReason>> concluded;
    std::vector<std::string> profilesPublished;
    int collectionsRepublished = 0;

    // The first list hands over the collaborators, the second the callbacks. Those a test asks
    // about record their call or pass it on to runs; the rest return fixed, empty answers, so that
    // nothing is analysed or written to a project.
    AcquisitionRoad road{
        {page, images, regions, device, monitor, context, deviceWork, analysisWork, pollTimer, settings, conditions,
         service, analysis, projects, runs, livePasses},
        AcquisitionRoad::Callbacks{
            .showDeviceStatus = [](const QVariantMap&) {},
            .scanObjectRows = [] { return QVariantList{}; },
            .publishProfile =
                [this](const std::string& id) {
                    profilesPublished.push_back(id);
                    return true;
                },
            .reselectProfile = [](const std::string&) { return false; },
            .selectCompleted = [](const std::string&) {},
            .republishCollection = [this] { ++collectionsRepublished; },
            .analysisRequest = [](const std::string&, const QVariantMap&) { return models::AnalysisRequest{}; },
            .storedResult = [](const std::string&, const QVariantMap&,
                               const models::AnalysisResultBundle*) { return persistence::PersistedSpectrumResult{}; },
            .runStarted = [this](const std::string& id) { runs.begin(id, false); },
            .concludeRun =
                [this](const std::string& id, RunEndReason reason) {
                    // Recorded before runs.end and whatever that returns, so a second conclusion
                    // of the same run would show as a second entry.
                    concluded.emplace_back(id, reason);
                    (void)runs.end(id, reason, nullptr);
                },
            .endEmptyRun = [this](const std::string& id, RunEndReason reason) { (void)runs.end(id, reason, nullptr); },
            .runStillOpen = [this](const std::string& id) { return runs.running(id); },
            .persist = [](const std::string&) { return true; },
            .forgetRun = [this](const std::string& id) { runs.forget(id); },
            .publishUnsaved = [] {},
        }};
};

// A running spot's counts, as the adapter reports them while the link still stands.
QVariantMap runningSnapshot() {
    // Still says active and running, so a test that pairs it with a disconnected status shows that
    // the status decides the end of the run.
    return {{q("active"), true},
            {q("state"), q("running")},
            {q("spectrumCounts"), QVariantList{0, 4, 9, 3}},
            {q("liveTime"), 2.5}};
}

// Sends the same lost link twice and checks both sides: what the road passed on through its
// callbacks, and what it left in the store and on the page.
TEST_F(AcquisitionRoadTest, ALostLinkEndsTheRunOnceKeepingWhatItMeasured) {
    runP1();
    const QVariantMap lost{{q("connected"), false}, {q("lastError"), q("link lost")}};

    Access::pollResult(road, runningSnapshot(), lost);
    // The same end reported again (a poll already on its way) finds no run to close.
    Access::pollResult(road, runningSnapshot(), lost);

    // An ASSERT, because front() on an empty vector below would be undefined behaviour.
    ASSERT_EQ(concluded.size(), 1U);
    EXPECT_EQ(concluded.front(), std::make_pair(std::string("p-1"), RunEndReason::DeviceLost));
    // One entry after two reports: the second published nothing either.
    EXPECT_EQ(profilesPublished, std::vector<std::string>{"p-1"});
    EXPECT_TRUE(road.currentObjectId().isEmpty());
    EXPECT_FALSE(page.acquisitionRunning());
    EXPECT_FALSE(road.runGoingFor("p-1"));

    // The spectrum is recorded as incomplete, with the link's reason, and the page says so.
    const QVariantMap& kept = analysis.store.spectrumMaps.at("p-1");
    EXPECT_EQ(kept.value(q("spectrumCounts")).toList(), (QVariantList{0, 4, 9, 3}));
    EXPECT_TRUE(kept.value(q("incomplete")).toBool());
    EXPECT_EQ(kept.value(q("endReason")).toString(), q("device-lost"));
    const AcquisitionObjectState* record = acquisitionObjectRecord(analysis.store.objects, "p-1");
    ASSERT_NE(record, nullptr);
    // A lost link has no status of its own: the record counts as Completed, and the incomplete
    // flag beside it tells it from a full run.
    EXPECT_EQ(record->status, ObjectAcquisitionStatus::Completed);
    EXPECT_TRUE(record->incomplete);
    // Compares only the start of the notice. The object appears by its record's name, "Spot A",
    // not by its id.
    EXPECT_TRUE(page.resultNotice().startsWith(q("设备连接已断开（link lost）：采集未完成。已保留「Spot A」的部分谱")))
        << page.resultNotice().toStdString();
}

// The object's record and run go in all three cases; only the page differs, which turns idle just
// when the removed object was the one it showed.
TEST_F(AcquisitionRoadTest, ARemovedObjectTakesItsStateAndThePageShowingItWithIt) {
    struct Case {
        const char* name;
        const char* selectedBefore;  // the page's selection before the change removed the object
        bool pageShowsIdle;
    };
    for (const Case& c : {Case{"shown before the change", "p-1", true}, Case{"another shown", "p-2", false},
                          Case{"nothing shown", "", false}}) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the record, the run, the page's snapshot and the counter
        // are set anew each time; otherwise the second case would start from what the first
        // removed.
        analysis.store.objects.clear();
        AcquisitionObjectState record;
        record.id = "p-1";
        analysis.store.objects.push_back(record);
        runs.begin("p-1", false);
        // A completed snapshot makes both outcomes visible: it either stays "completed" or is
        // replaced by "idle".
        page.setAcquisitionSnapshot({{q("state"), q("completed")}, {q("progress"), 100}});
        collectionsRepublished = 0;

        // The earlier selection is passed in as an argument. With "p-1" it equals the removed id
        // and the page is reset; with "p-2" or an empty id the snapshot stays.
        road.forgetRemovedObject("p-1", q(c.selectedBefore));

        EXPECT_EQ(acquisitionObjectRecord(analysis.store.objects, "p-1"), nullptr);
        // Null only if the road called forgetRun, which is wired to runs.forget.
        EXPECT_EQ(runs.latest("p-1"), nullptr);
        EXPECT_EQ(collectionsRepublished, 1);
        EXPECT_EQ(page.acquisitionSnapshot().value(q("state")).toString(),
                  c.pageShowsIdle ? q("idle") : q("completed"));
    }
}

TEST_F(AcquisitionRoadTest, AStartWithoutAnOpenProjectIsRefusedBeforeAnythingIsQueued) {
    EXPECT_FALSE(road.startForObjects({q("p-1")}, {}));

    EXPECT_EQ(page.acquisitionSnapshot().value(q("lastError")).toString(), q("no-active-project"));
    EXPECT_FALSE(road.awaitingDevice());
    // The queue was never started, so a posted task would still be counted here; zero means that
    // none was posted.
    EXPECT_EQ(deviceWork.pendingCount(), 0U);
    // The status is the one the constructor set, so the refusal came before the object was marked
    // in any way. The lookup cannot be null, as the constructor added this record.
    EXPECT_EQ(acquisitionObjectRecord(analysis.store.objects, "p-1")->status, ObjectAcquisitionStatus::Scanning);
}

}  // namespace
}  // namespace tyx::desktop
