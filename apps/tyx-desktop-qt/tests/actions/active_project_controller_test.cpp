/*
 * Checks which signals ActiveProjectController sends, and in what order, while a real
 * ProjectEntryController creates, opens, renames and deletes projects on disk. The active
 * controller is bound to the entry controller and follows it from then on; the recorder turns its
 * signals into text such as "snapshot(0,alpha)". Taking the recorded names also empties the list,
 * so each expectation covers only the step just before it.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "actions/active_project_controller.h"
#include "actions_test_support.h"
#include "tyx/foundation/platform.h"
#include "tyx/testing/temp_dir.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {
namespace {

using Names = std::vector<std::string>;

// Real projects in a temporary folder, the workspace's own controller, and the signals of the
// active project controller in the order they come.
class ActiveProjectTest : public ::testing::Test {
protected:
    // `entry` builds its file path from `folder`, so `folder` must stay declared first. `active`
    // comes after `entry` and is thus destroyed before the controller it is bound to.
    ActiveProjectTest() : folder("active-project"), entry(folder / "app" / "recent-projects.json") {
        recorder.record(&active, &ActiveProjectController::projectChanged, "project");
        recorder.record(&active, &ActiveProjectController::snapshotChanged, "snapshot");
        recorder.record(&active, &ActiveProjectController::dirtyChanged, "dirty");
    }

    // Creates a project and leaves it open, so the last one created is the current one. The check
    // is EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
    std::filesystem::path create(const std::string& id) {
        models::ProjectMetadata metadata;
        metadata.projectId = id;
        metadata.displayName = "Steel " + id;
        metadata.projectRoot = foundation::path_to_utf8(folder / id);
        metadata.createdAt = "2024-03-01T08:00:00Z";
        workstation::ProjectCreateOptions options;
        options.sampleName = "sample";
        options.areaName = "area";
        const auto result = entry.create_project(metadata, options);
        EXPECT_TRUE(result.success) << result.message;
        return folder / id;
    }

    tyx::testing::TempDir folder;
    workstation::ProjectEntryController entry;
    ActiveProjectController active;
    testing::SignalRecorder recorder;
};

TEST_F(ActiveProjectTest, BindingNullOrAnEmptyWorkspaceEmitsNothing) {
    active.bind(nullptr);
    EXPECT_FALSE(active.hasProject());
    EXPECT_FALSE(active.isDirty());
    EXPECT_FALSE(active.snapshot().has_value());
    // With nothing bound a refresh has no workspace to read and stays silent.
    active.refresh();
    active.bind(&entry);
    EXPECT_FALSE(active.snapshot().has_value());
    EXPECT_EQ(recorder.take(), Names{});
}

TEST_F(ActiveProjectTest, SignalsFollowPresenceAndProjectIdentity) {
    const auto alpha = create("alpha");
    const auto beta = create("beta");  // beta is open when the controller binds

    active.bind(&entry);
    EXPECT_TRUE(active.hasProject()) << "bind takes the open project";
    EXPECT_EQ(active.snapshot()->metadata.projectId, "beta");
    EXPECT_EQ(recorder.take(), Names{}) << "bind never emits projectChanged or snapshotChanged";

    ASSERT_TRUE(entry.open_project(alpha).success);
    // A project was open before and after, so presence did not change; the new identity alone
    // brings the "project" signal, which comes before the snapshot.
    EXPECT_EQ(recorder.take(), (Names{"project", "snapshot(0,alpha)"}));
    EXPECT_EQ(active.snapshot()->metadata.projectId, "alpha");

    ASSERT_TRUE(entry.open_project(beta).success);
    EXPECT_EQ(recorder.take(), (Names{"project", "snapshot(0,beta)"}));

    ASSERT_TRUE(entry.open_project(beta).success);  // the same project again
    // Opening the same project again renews the snapshot but not the identity, so "project" is
    // absent.
    EXPECT_EQ(recorder.take(), (Names{"snapshot(0,beta)"}));

    workstation::ProjectMetadataUpdate update;
    update.displayName = "Renamed beta";
    ASSERT_TRUE(entry.update_project_metadata(update).success);
    EXPECT_EQ(recorder.take(), (Names{"snapshot(2,beta)"})) << "a new name is no new project";
    EXPECT_EQ(active.snapshot()->metadata.displayName, "Renamed beta");

    // The copy handed out is the caller's: editing it changes nothing here.
    auto copy = active.snapshot();
    copy->metadata.displayName = "edited copy";
    EXPECT_EQ(active.snapshot()->metadata.displayName, "Renamed beta");

    ASSERT_TRUE(entry.delete_project(beta).success);  // closes the open project
    // The snapshot signal still carries the id of the project just closed. Its number tells the
    // cases apart: 0 came with opening, 2 with the metadata update, 1 with closing.
    EXPECT_EQ(recorder.take(), (Names{"project", "snapshot(1,beta)"}));
    EXPECT_FALSE(active.hasProject());
    EXPECT_FALSE(active.isDirty());
}

// Reads `hasProject` through the meta-object, as a QML binding would, and checks that closing the
// project sends its notify signal exactly once.
TEST_F(ActiveProjectTest, HasProjectPropertyIsNotifiedByProjectChanged) {
    create("alpha");
    active.bind(&entry);
    QSignalSpy changed(&active, &ActiveProjectController::projectChanged);
    ASSERT_TRUE(entry.delete_project(folder / "alpha").success);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(active.property("hasProject").toBool());
}

}  // namespace
}  // namespace tyx::desktop
