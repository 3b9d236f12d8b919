/*
 * Tests the project entry controller against real files: opening, importing legacy folders,
 * read-only previews, locking, the recent-projects history, listeners and the mapping of error
 * codes. The fixture supplies scratch paths, a settable clock in now, the changes announced in
 * notices, and helpers that write projects and read the history back. Most tests prepare a folder,
 * call the controller and then compare its result, its active project and the files on disk.
 * Failure cases also check that the project already open, the history and the notices stay as they
 * were.
 */
#include "tyx/workstation/project_entry_controller.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "tyx/persistence/project_lock.h"
#include "tyx/persistence/spectrum_result.h"
#include "tyx/testing/log_capture.h"
#include "workstation_fixture.h"

namespace tyx::workstation::testing {
namespace {

using models::ProjectSnapshotChange;
using models::ProjectSnapshotChangeKind;
using Code = ProjectOperationCode;

using ProjectEntryControllerTest = Workspace;

// Fractions of a second are cut off, not rounded: 999 ms past the second still prints 08.
TEST(UtcTimestamp, FormatsSecondsInUtc) {
    EXPECT_EQ(format_utc_timestamp(test_time()), "2024-03-05T06:07:08Z");
    EXPECT_EQ(format_utc_timestamp(test_time() + std::chrono::milliseconds(999)), "2024-03-05T06:07:08Z");
    EXPECT_EQ(format_utc_timestamp(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00Z");
}

// The folder and the project.xml inside it must lead to the same project root. The second round
// finds the history of the first, and one entry afterwards shows that a reopened project is
// updated, not added again.
TEST_F(ProjectEntryControllerTest, OpensByFolderAndByProjectFile) {
    const auto stored = write_project(path("alpha"), "alpha", "2024-02-01T10:00:00Z");
    const fs::path inputs[] = {path("alpha"), path("alpha") / "project.xml"};
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.string());
        // The fixture collects notices across rounds; without this, the second round would also
        // see the first one's change.
        notices.clear();
        const std::string fileBefore = read_bytes(path("alpha") / "project.xml");
        auto controller = make_controller();

        const ProjectOperationResult result = controller->open_project(input);
        ASSERT_TRUE(result.success) << result.message;
        EXPECT_EQ(result.code, Code::Success);
        EXPECT_TRUE(result.message.empty());
        ASSERT_TRUE(result.snapshot.has_value());
        EXPECT_EQ(result.snapshot->metadata.projectId, "alpha");
        EXPECT_EQ(result.snapshot->metadata.projectRoot, utf8(path("alpha")));
        // The opening time is the fixture's clock, while the saving time stays the one in the
        // file. As the file is not rewritten, the new opening time reaches the disk through the
        // history alone.
        EXPECT_EQ(result.snapshot->metadata.lastOpenedAt, "2024-03-05T06:07:08Z");
        EXPECT_EQ(result.snapshot->metadata.lastSavedAt, "2024-02-01T10:00:00Z");
        EXPECT_EQ(controller->active_project(), result.snapshot);
        EXPECT_EQ(controller->snapshot(), result.snapshot);
        EXPECT_FALSE(controller->is_dirty());

        EXPECT_EQ(notices, (std::vector<ProjectSnapshotChange>{{ProjectSnapshotChangeKind::ProjectOpened, "alpha"}}));
        EXPECT_EQ(read_bytes(path("alpha") / "project.xml"), fileBefore) << "opening writes no project.xml";

        const auto entries = history();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].projectRoot, utf8(path("alpha")));
        EXPECT_EQ(entries[0].projectFile, utf8(path("alpha") / "project.xml"));
        EXPECT_EQ(entries[0].lastOpenedAt, "2024-03-05T06:07:08Z");
        EXPECT_EQ(entries[0].lastModifiedAt, "2024-02-01T10:00:00Z");
        EXPECT_TRUE(entries[0].available);
    }
}

// A stored current node is kept if the tree has it. An unknown or empty id falls back to the
// project node, so the selection never points at nothing.
TEST_F(ProjectEntryControllerTest, OpeningValidatesTheCurrentNode) {
    struct Case {
        std::string stored;
        std::string expected;
    };
    const Case cases[] = {
        {"p:area-1", "p:area-1"},
        {"p:p:area-1:point-results", "p:p:area-1:point-results"},
        {"p:project", "p:project"},
        {"gone", "p:project"},
        {"", "p:project"},
    };
    // One controller opens the same folder in each round, so reopening must read the changed file
    // again and not keep the earlier node.
    auto controller = make_controller();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        auto project = make_project(path("p"), "p", "Project p", "2024-02-01T10:00:00Z");
        project.currentNodeId = c.stored;
        // The store returns an error only on failure, so no value means that the project was
        // saved. Saving through the store bypasses the controller.
        ASSERT_FALSE(persistence::ProjectDocumentStore().save_project(path("p"), project).has_value());
        const auto result = controller->open_project(path("p"));
        ASSERT_TRUE(result.success) << result.message;
        EXPECT_EQ(result.snapshot->currentNodeId, c.expected);
    }
}

// Each way of failing has its own code and a message, and none of them may touch the open project,
// its dirty flag, the history file or the listeners.
TEST_F(ProjectEntryControllerTest, FailedOpensLeaveTheOpenProject) {
    write_project(path("alpha"), "alpha");
    write_bytes(path("legacy") / "project25.xml", kLegacyDocument);
    // Cut off inside the first tag, so it fails as malformed. The next file is well-formed and
    // fails only because of its schema version.
    write_bytes(path("broken") / "project.xml", "<project");
    write_bytes(path("future") / "project.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project schemaVersion=\"9.9\" currentNodeId=\"x\"/>\n");
    auto controller = make_controller();
    ASSERT_TRUE(controller->open_project(path("alpha")).success);
    const auto open = controller->active_project();
    // The history is compared byte by byte at the end, so even a rewrite with a new time would be
    // noticed.
    const std::string historyBefore = read_bytes(historyFile());
    notices.clear();

    struct Case {
        fs::path input;
        Code code;
    };
    const Case cases[] = {
        {path("legacy"), Code::LegacyFormatRejected},
        {path("legacy") / "project25.xml", Code::LegacyFormatRejected},
        {path("nowhere"), Code::NotFound},
        {path("broken"), Code::IoFailure},  // malformed
        {path("future"), Code::UnsupportedSchemaVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.string());
        const ProjectOperationResult result = controller->open_project(c.input);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.code, c.code);
        EXPECT_FALSE(result.message.empty());
        EXPECT_FALSE(result.snapshot.has_value());
        EXPECT_EQ(controller->active_project(), open);
        EXPECT_FALSE(controller->is_dirty());
    }
    // The controller passes the store's explanation on unchanged.
    EXPECT_EQ(controller->open_project(path("legacy")).message,
              persistence::ProjectDocumentStore().open_project(path("legacy")).error->message);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(read_bytes(historyFile()), historyBefore);
}

// The history is a convenience: neither a list that does not parse nor one that cannot be
// written keeps an intact project from opening. (This used to fail the open with code 10.)
TEST_F(ProjectEntryControllerTest, AHistoryThatCannotBeReadOrWrittenNeverBlocksTheOpen) {
    write_project(path("alpha"), "alpha");
    // The name set aside carries the fixture's clock, 2024-03-05 06:07:08 UTC, in a form without
    // colons.
    const fs::path aside = historyFile().parent_path() / "recent-projects.json.unreadable-20240305T060708Z";
    // The first text is no JSON at all; the second stops in the middle of a key, as a file that
    // was only partly written would.
    for (const std::string broken : {"not json", R"({"entries": [{"projectId": "p", "displ)"}) {
        SCOPED_TRACE(broken);
        // The clock does not move between rounds, so both use the same name for the file set
        // aside. Clearing the folder keeps the first round's copy out of the second.
        fs::remove_all(historyFile().parent_path());
        write_bytes(historyFile(), broken);
        tyx::testing::LogCapture log;
        auto controller = make_controller();
        const auto result = controller->open_project(path("alpha"));
        ASSERT_TRUE(result.success) << result.message;
        EXPECT_TRUE(controller->active_project().has_value());
        EXPECT_EQ(read_bytes(aside), broken) << "the unreadable list is kept aside";
        ASSERT_EQ(history().size(), 1u) << "a new list is started";
        EXPECT_EQ(history()[0].projectRoot, utf8(path("alpha")));
        // Exactly one warning: the problem is reported, but not repeated for each step that meets
        // it.
        EXPECT_EQ(log.messages_containing("[WARN] [workstation] recent-projects history").size(), 1u) << log.text();
    }

    // A plain file where the history's folder should be: nothing can be written there.
    fs::remove_all(historyFile().parent_path());
    // A plain file in place of a folder stops the write whatever the user's rights are; permission
    // bits would not stop root.
    write_bytes(historyFile().parent_path(), "in the way");
    notices.clear();
    tyx::testing::LogCapture log;
    auto controller = make_controller();
    const auto result = controller->open_project(path("alpha"));
    ASSERT_TRUE(result.success) << result.message;
    // The open is still announced to listeners although the history could not be written.
    EXPECT_EQ(notices.size(), 1u);
    const auto warnings = log.messages_containing("[WARN] [workstation] recent-projects history not updated");
    ASSERT_EQ(warnings.size(), 1u) << log.text();
    // The wording of a system error depends on the platform, so the expected text is taken from
    // the error code itself.
    EXPECT_NE(warnings[0].find(std::make_error_code(std::errc::not_a_directory).message()), std::string::npos)
        << "the reason is logged";
}

// Opening sweeps what killed saves left behind, but nothing a running save may still need and
// nothing that merely looks alike. Ages are set on the files against the controller's clock.
TEST_F(ProjectEntryControllerTest, OpenRemovesLeftoversOfInterruptedSaves) {
    write_project(path("alpha"), "alpha");
    // Writes the file first and then sets its time, since writing would reset it. The age counts
    // back from the fixture's clock, which the controller uses too, so the test needs no waiting.
    const auto aged = [&](const fs::path& file, long seconds) {
        write_bytes(file, "left");
        fs::last_write_time(file, std::chrono::file_clock::from_sys(now - std::chrono::seconds(seconds)));
    };
    // All three are 120 s old and end in .tmp- or .part- with a number after it. One lies deep
    // under payloads, so the sweep has to go into subfolders.
    const fs::path removed[] = {path("alpha/project.xml.tmp-4242-7"),
                                path("alpha/payloads/results/line/g1.result.txt.tmp-17-0123456789abcdef"),
                                path("alpha/TYX报告_20240305_060708_000.pdf.part-4242")};
    // The first has a matching name and is spared by its age alone. The other four are old enough
    // and are spared by their names: no number after the mark, no mark, or "part-1" without the
    // dot before it.
    const fs::path kept[] = {path("alpha/project.xml.tmp-4242-8"),  // 30 s old: a save may be running
                             path("alpha/notes.tmp-draft"), path("alpha/payloads/g1.result.txt"),
                             path("alpha/part-1"), path("alpha/report.part-draft")};
    for (const auto& file : removed) {
        aged(file, 120);
    }
    aged(kept[0], 30);
    aged(kept[1], 120);
    aged(kept[2], 120);
    aged(kept[3], 120);
    aged(kept[4], 120);
    // Has the name of a leftover but is a folder; the sweep may remove files only.
    fs::create_directories(path("alpha/payloads/folder.tmp-1-2"));
    // Old enough and named like a leftover, but outside the project. The link to it shows that the
    // sweep neither follows nor deletes links.
    aged(path("outside.tmp-1-2"), 120);
    fs::create_symlink(path("outside.tmp-1-2"), path("alpha/link.tmp-1-3"));

    tyx::testing::LogCapture log;
    auto controller = make_controller();
    ASSERT_TRUE(controller->open_project(path("alpha")).success);
    for (const auto& file : removed) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    for (const auto& file : kept) {
        EXPECT_TRUE(fs::exists(file)) << file;
    }
    EXPECT_TRUE(fs::is_directory(path("alpha/payloads/folder.tmp-1-2")));
    EXPECT_TRUE(fs::is_symlink(path("alpha/link.tmp-1-3")));
    EXPECT_TRUE(fs::exists(path("outside.tmp-1-2")));
    // The number logged must match the files really removed, which also shows that nothing else
    // was counted.
    EXPECT_EQ(log.messages_containing("[INFO] [workstation] removed 3 temporary files of interrupted saves from " +
                                      utf8(path("alpha")))
                  .size(),
              1u)
        << log.text();
}

// One process at a time writes a project: another live holder refuses the open and is named; a
// holder that is gone is taken over; this process may open its own project again.
TEST_F(ProjectEntryControllerTest, ProjectLockNamesTheHolderAndIsTakenOverWhenStale) {
    write_project(path("alpha"), "alpha");
    const fs::path lock = path("alpha") / persistence::kProjectLockFileName;
    // Taken from the same function that describes this process as a holder, so the lock texts
    // below count as this host's.
    const std::string host = persistence::current_lock_holder().host;
    // A gone holder's id taken again by a thread (here one of this very process's).
    std::promise<long> thread_id;
    std::promise<void> finished;
    // The thread waits until the end of the test, so its id stays in use while the cases run.
    std::thread thread([&] {
        // On Linux thread ids and process ids share one number space. Merely asking whether the
        // number is in use would take this thread for a live process.
        thread_id.set_value(::syscall(SYS_gettid));
        finished.get_future().wait();
    });
    const long reused = thread_id.get_future().get();
    struct Case {
        const char* name;
        std::string text;
        bool opens;
    };
    // Process 1 runs on every Linux system, and 999999999 is above the highest id Linux gives out.
    // A process on another host cannot be looked up from here, so its lock must be respected. A
    // lock that names no holder does not block.
    const Case cases[] = {
        {"a live process of this host", "pid=1\nhost=" + host + "\n", false},
        {"a process of another host", "pid=4242\nhost=other-" + host + "\n", false},
        {"a process that is gone", "pid=999999999\nhost=" + host + "\n", true},
        {"an id a thread carries now", "pid=" + std::to_string(reused) + "\nhost=" + host + "\n", true},
        {"an unreadable lock", "garbage", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(lock, c.text);
        auto controller = make_controller();
        const ProjectOperationResult result = controller->open_project(path("alpha"));
        EXPECT_EQ(result.success, c.opens) << result.message;
        if (c.opens) {
            // Reads the lock file back: after a takeover it must name this process and not the one
            // that is gone.
            const auto holder = persistence::ProjectLock::read_holder(lock);
            ASSERT_TRUE(holder.has_value());
            EXPECT_EQ(holder->pid, persistence::current_lock_holder().pid);
            EXPECT_TRUE(controller->open_project(path("alpha")).success) << "its own lock is taken again";
        } else {
            EXPECT_EQ(result.code, Code::ProjectLocked);
            EXPECT_NE(result.message.find("project is open in another process: pid"), std::string::npos);
            // A refused open leaves this new controller empty; the project is not opened in some
            // reduced form.
            EXPECT_FALSE(controller->has_active_project());
            EXPECT_EQ(read_bytes(lock), c.text) << "another's lock is left alone";
        }
        fs::remove(lock);
    }
    // Lets the thread finish. Without this signal, the join would wait forever.
    finished.set_value();
    thread.join();
}

// A folder renamed or deleted while open is not re-created by the next save: the save refuses,
// naming the folder, and nothing appears at the old path.
TEST_F(ProjectEntryControllerTest, SaveRefusesWhenTheFolderIsGone) {
    write_project(path("alpha"), "alpha");
    auto controller = make_controller();
    ASSERT_TRUE(controller->open_project(path("alpha")).success);
    // The rename happens behind the controller's back, so it still holds the old path as the
    // project root.
    fs::rename(path("alpha"), path("alpha-renamed"));

    persistence::PersistedSpectrumResult result;
    result.geometryId = "g1";
    result.counts = {1.0, 2.0};
    const ProjectOperationResult saved = controller->save_spectrum_result(result);
    EXPECT_FALSE(saved.success);
    EXPECT_EQ(saved.code, Code::IoFailure);
    EXPECT_EQ(saved.message, "project folder is gone: " + utf8(path("alpha")));
    // The system error is handed on beside the message, so a caller can tell the cause without
    // reading the text.
    EXPECT_EQ(saved.systemError, std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(fs::exists(path("alpha"))) << "nothing re-created at the old path";
    EXPECT_TRUE(controller->has_active_project()) << "the project can still be closed cleanly";
}

// Opening one project checks the other entries of the history as well. The folder of beta
// disappears after its open, so opening alpha must mark beta as unavailable, with the reason, but
// keep its entry.
TEST_F(ProjectEntryControllerTest, OpenRefreshesTheHistory) {
    write_project(path("alpha"), "alpha");
    write_project(path("beta"), "beta");
    auto controller = make_controller();
    ASSERT_TRUE(controller->open_project(path("beta")).success);
    fs::remove_all(path("beta"));
    ASSERT_TRUE(controller->open_project(path("alpha")).success);
    const auto entries = history();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].projectId, "beta");
    EXPECT_FALSE(entries[0].available);
    EXPECT_EQ(entries[0].unavailableReason, "missing-root");
}

// The import works inside the user's own folder: it adds project.xml and the payload folders,
// makes the result the open project and enters it in the history, while other files stay as they
// are.
TEST_F(ProjectEntryControllerTest, LegacyImportConvertsTheFolderInPlace) {
    const fs::path folder = path("old");
    write_bytes(folder / "project25.xml", kLegacyDocument);
    write_bytes(folder / "notes.txt", "the user's own file");
    auto controller = make_controller();

    const ProjectOperationResult result = controller->import_legacy_project(folder / "project25.xml");
    ASSERT_TRUE(result.success) << result.message;
    const models::ProjectSnapshot& project = *result.snapshot;
    EXPECT_EQ(project.metadata.projectId, "legacy-steel-sample-3");
    EXPECT_EQ(project.metadata.projectRoot, utf8(folder));
    // The import writes the document, so it sets the saving time as well as the opening time; a
    // plain open leaves the saving time alone.
    EXPECT_EQ(project.metadata.lastSavedAt, "2024-03-05T06:07:08Z");
    // The selection starts at the root of the converted tree.
    EXPECT_EQ(project.currentNodeId, project.rootNode.id);
    EXPECT_EQ(controller->active_project(), project);
    EXPECT_EQ(notices,
              (std::vector<ProjectSnapshotChange>{{ProjectSnapshotChangeKind::ProjectOpened, "legacy-steel-sample-3"}}));

    // The legacy folder had none of these, so the import has to create the whole set.
    for (const char* payload : {"payloads/image-context", "payloads/samples", "payloads/results/point",
                                "payloads/results/line", "payloads/results/surface"}) {
        EXPECT_TRUE(fs::is_directory(folder / payload)) << payload;
    }
    EXPECT_EQ(read_bytes(folder / "notes.txt"), "the user's own file");
    // Read through a separate store, so this checks what is on disk and not what the controller
    // holds in memory.
    const auto reopened = persistence::ProjectDocumentStore().open_project(folder);
    ASSERT_FALSE(reopened.error.has_value()) << reopened.error->message;
    EXPECT_EQ(reopened.value.metadata.lastSavedAt, "2024-03-05T06:07:08Z");
    EXPECT_EQ(reopened.value.rootNode, project.rootNode);

    const auto entries = history();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].projectId, "legacy-steel-sample-3");
    EXPECT_EQ(entries[0].lastOpenedAt, "2024-03-05T06:07:08Z");
    EXPECT_EQ(entries[0].lastModifiedAt, "2024-03-05T06:07:08Z");
    // Both names come from the converted document, so the entry was built from the finished
    // snapshot.
    EXPECT_EQ(entries[0].primarySampleName, "样品A");
    EXPECT_EQ(entries[0].primaryAreaName, "Region 1");
}

// A project.xml in the folder may hold work done since the first import, so a second import is
// refused rather than written over it.
TEST_F(ProjectEntryControllerTest, LegacyImportNeverReplacesAnEarlierConversion) {
    const fs::path folder = path("old");
    write_bytes(folder / "project25.xml", kLegacyDocument);
    auto controller = make_controller();
    ASSERT_TRUE(controller->import_legacy_project(folder).success);
    const std::string converted = read_bytes(folder / "project.xml");
    notices.clear();
    // Moves the clock, so that a second conversion would store another saving time and the byte
    // comparison below would catch it.
    now = test_time(60);

    const auto again = controller->import_legacy_project(folder);
    EXPECT_EQ(again.code, Code::ProjectRootExists);
    EXPECT_EQ(again.message, "legacy project folder already holds a project.xml");
    EXPECT_EQ(read_bytes(folder / "project.xml"), converted);
    EXPECT_TRUE(notices.empty());
}

// Whatever stops an import, the project that was open before stays open and nobody is notified.
TEST_F(ProjectEntryControllerTest, LegacyImportFailures) {
    write_project(path("current"), "current");
    write_bytes(path("blocked") / "project25.xml", kLegacyDocument);
    // A plain file with this name keeps the payload folders from being created.
    write_bytes(path("blocked") / "payloads", "a file where the payload folder belongs");
    write_bytes(path("bad") / "project25.xml", "<Other/>");
    auto controller = make_controller();
    ASSERT_TRUE(controller->open_project(path("current")).success);
    const auto open = controller->active_project();
    notices.clear();

    struct Case {
        fs::path input;
        Code code;
    };
    const Case cases[] = {
        {path("current"), Code::NotFound},                            // no project25.xml in it
        {path("current") / "project.xml", Code::LegacyFormatRejected},  // not the legacy file
        {path("bad"), Code::IoFailure},                               // malformed
        {path("blocked"), Code::IoFailure},                           // payload folders cannot be made
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.string());
        const auto result = controller->import_legacy_project(c.input);
        EXPECT_EQ(result.code, c.code) << result.message;
        EXPECT_FALSE(result.message.empty());
        EXPECT_EQ(controller->active_project(), open);
    }
    // The payload folders come before the document, so a failure there leaves no project.xml that
    // would make the next import refuse the folder.
    EXPECT_FALSE(fs::exists(path("blocked") / "project.xml"));
    EXPECT_TRUE(notices.empty());
}

// Unlike an open, an import reports a history failure as an error. The document is already written
// by then and stays, but the project does not become the open one and no change is announced.
TEST_F(ProjectEntryControllerTest, FailedHistoryUpsertAfterTheSaveKeepsTheFileButNotTheProject) {
    write_bytes(path("old") / "project25.xml", kLegacyDocument);
    // A history that cannot be written; a malformed one is now kept aside and replaced.
    write_bytes(historyFile().parent_path(), "in the way");
    auto controller = make_controller();
    const auto result = controller->import_legacy_project(path("old"));
    EXPECT_EQ(result.code, Code::HistoryUpdateFailed);
    EXPECT_TRUE(fs::exists(path("old") / "project.xml"));
    EXPECT_FALSE(controller->active_project().has_value());
    EXPECT_TRUE(notices.empty());
}

// A preview returns the snapshot alone: it neither replaces the open project nor enters the
// history nor notifies. A path that cannot be loaded gives an empty result.
TEST_F(ProjectEntryControllerTest, ReadonlyPreviewHasNoSideEffect) {
    write_project(path("alpha"), "alpha");
    write_project(path("beta"), "beta");
    auto controller = make_controller();
    ASSERT_TRUE(controller->open_project(path("alpha")).success);
    const auto open = controller->active_project();
    const std::string historyBefore = read_bytes(historyFile());
    notices.clear();

    const auto preview = controller->load_project_readonly(path("beta") / "project.xml");
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->metadata.projectId, "beta");
    // The opening time stays empty because a preview does not count as opening; only a real open
    // fills it from the clock.
    EXPECT_TRUE(preview->metadata.lastOpenedAt.empty());
    EXPECT_FALSE(controller->load_project_readonly(path("missing")).has_value());
    EXPECT_EQ(controller->active_project(), open);
    EXPECT_EQ(read_bytes(historyFile()), historyBefore);
    EXPECT_TRUE(notices.empty());
}

TEST_F(ProjectEntryControllerTest, ListenersAreCalledInOrderAfterTheCommit) {
    write_project(path("alpha"), "alpha");
    // Built directly, with its own clock callback, so the listeners added below are the only ones
    // this test has to account for.
    ProjectEntryController controller(historyFile(), [this] { return now; });
    std::vector<std::string> calls;
    const auto first = [&](const ProjectSnapshotChange& change) {
        // Recorded before the checks, so the order is known even if one of them fails.
        calls.push_back("first " + change.targetId);
        // The change is committed when the listener runs.
        ASSERT_TRUE(controller.active_project().has_value());
        EXPECT_EQ(controller.active_project()->metadata.projectId, change.targetId);
    };
    controller.add_snapshot_listener(first);
    // Calling an empty std::function would throw std::bad_function_call, so such a listener must
    // not be kept or called.
    controller.add_snapshot_listener({});  // ignored
    controller.add_snapshot_listener([&](const ProjectSnapshotChange&) {
        calls.push_back("throws");
        // The exception may neither fail the open, which is already committed, nor keep the
        // listeners after it from being called.
        throw std::runtime_error("listener failure");
    });
    controller.add_snapshot_listener(first);  // twice: called twice

    const auto result = controller.open_project(path("alpha"));
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(calls, (std::vector<std::string>{"first alpha", "throws", "first alpha"}));
}

// Exceptions do not leave the controller: they turn into a failed result that carries the
// exception's text, and the open project stays.
TEST_F(ProjectEntryControllerTest, AnExceptionFromBelowBecomesCode11AndChangesNothing) {
    write_project(path("alpha"), "alpha");
    write_project(path("beta"), "beta");
    write_bytes(path("old") / "project25.xml", kLegacyDocument);
    // The clock is the one dependency the test can make fail from outside. It works for the first
    // open and is switched off afterwards.
    bool clockFails = false;
    ProjectEntryController controller(historyFile(), [&] {
        if (clockFails) {
            throw std::runtime_error("clock unavailable");
        }
        return test_time();
    });
    ASSERT_TRUE(controller.open_project(path("alpha")).success);
    const auto open = controller.active_project();
    clockFails = true;

    // Both calls run, from left to right, while the list is built and before the first check. The
    // checks after the loop therefore see the state after both failures.
    for (const auto& result : {controller.open_project(path("beta")), controller.import_legacy_project(path("old"))}) {
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.code, Code::IoFailure);
        EXPECT_EQ(result.message, "clock unavailable");
    }
    EXPECT_EQ(controller.active_project(), open);
    // The import asks for the time before it writes the document, so a failing clock leaves no
    // file behind.
    EXPECT_FALSE(fs::exists(path("old") / "project.xml"));
}

// A stored result needs two parts: the result file under the project root and a payload reference
// in the document that points to it. Both are prepared here before the project is opened.
TEST_F(ProjectEntryControllerTest, StoredResultsOfTheOpenProject) {
    auto controller = make_controller();
    EXPECT_TRUE(controller->load_active_results().empty());  // nothing open: no file touched

    auto project = make_project(path("alpha"), "alpha", "Alpha", "2024-02-01T10:00:00Z");
    persistence::PersistedSpectrumResult stored;
    stored.geometryId = "roi-1";
    stored.channelCount = 3;
    stored.counts = {1, 2, 3};
    // The path is relative to the project root. The file is written below that root, while the
    // payload reference keeps the relative form, so a project folder can be moved.
    const std::string relative = persistence::spectrum_result_path("point", stored);
    ASSERT_TRUE(persistence::write_spectrum_result(path("alpha") / relative, stored, {}));
    models::PayloadReference payload;
    payload.id = "result-roi-1";
    payload.slotKind = models::ResultSlotKind::Point;
    payload.relativePath = relative;
    payload.sourceGeometryId = "roi-1";
    project.payloadReferences.push_back(payload);
    ASSERT_FALSE(persistence::ProjectDocumentStore().save_project(path("alpha"), project).has_value());

    ASSERT_TRUE(controller->open_project(path("alpha")).success);
    const auto results = controller->load_active_results();
    ASSERT_EQ(results.size(), 1u);
    // The map is keyed by the geometry's id "roi-1", not by the payload's id "result-roi-1".
    EXPECT_EQ(results.at("roi-1").counts, (std::vector<double>{1, 2, 3}));
}

// Lower layers have their own error codes, and callers of the controller see only operation codes.
// Several causes may share one code: a malformed file and a failed read or write both become
// IoFailure.
TEST(OperationCodes, PersistenceAndTreeErrorsMapOntoOperationCodes) {
    using persistence::PersistenceErrorCode;
    using project_tree::ProjectTreeErrorCode;
    // The last pair uses a number that no enumerator listed here stands for: an unknown code must
    // become a general failure and never a success.
    const std::pair<PersistenceErrorCode, Code> persistenceCases[] = {
        {PersistenceErrorCode::NotFound, Code::NotFound},
        {PersistenceErrorCode::UnsupportedSchemaVersion, Code::UnsupportedSchemaVersion},
        {PersistenceErrorCode::LegacyFormatRejected, Code::LegacyFormatRejected},
        {PersistenceErrorCode::MalformedFile, Code::IoFailure},
        {PersistenceErrorCode::IoFailure, Code::IoFailure},
        {PersistenceErrorCode::InvalidInput, Code::InvalidInput},
        {static_cast<PersistenceErrorCode>(42), Code::IoFailure},
    };
    for (const auto& [from, to] : persistenceCases) {
        EXPECT_EQ(to_operation_code(from), to) << static_cast<int>(from);
    }
    // A node that is missing and one that could not be resolved look the same to the caller: the
    // item was not found.
    const std::pair<ProjectTreeErrorCode, Code> treeCases[] = {
        {ProjectTreeErrorCode::NodeNotFound, Code::ItemNotFound},
        {ProjectTreeErrorCode::InvalidArgument, Code::InvalidArgument},
        {ProjectTreeErrorCode::WrongParentOrSlot, Code::TreePlacementRefused},
        {ProjectTreeErrorCode::ProtectedNode, Code::TreeNodeProtected},
        {ProjectTreeErrorCode::NotResolved, Code::ItemNotFound},
        {static_cast<ProjectTreeErrorCode>(9), Code::IoFailure},
    };
    for (const auto& [from, to] : treeCases) {
        EXPECT_EQ(to_operation_code(from), to) << static_cast<int>(from);
    }
    // This overload applies the mapping itself and takes over the tree error's message as it is,
    // without adding the node id.
    const auto tree = ProjectOperationResult::failure(
        project_tree::ProjectTreeError{ProjectTreeErrorCode::ProtectedNode, "n", "protected nodes cannot be deleted"});
    EXPECT_EQ(tree.code, Code::TreeNodeProtected);
    EXPECT_EQ(tree.message, "protected nodes cannot be deleted");
    EXPECT_FALSE(tree.success);
    EXPECT_FALSE(tree.snapshot.has_value());
}

// A project.xml that does not parse is told with the file, the line and what belonged there.
TEST(OperationCodes, MalformedDocumentIsToldWithFileLineAndWhatWasExpected) {
    using persistence::PersistenceErrorCode;
    // Only the line and the expected token vary between the checks; the path and the reader's own
    // English text stay the same, and that text must not show up in the message.
    const auto malformed = [](std::size_t line, std::string expected) {
        return ProjectOperationResult::failure(persistence::PersistenceError{
            PersistenceErrorCode::MalformedFile, "/p/project.xml", "unexpected xml token", line, std::move(expected)});
    };
    EXPECT_EQ(malformed(12, ">").message, "文件 /p/project.xml 无法读取：第 12 行此处应为“>”");
    // A token such as ">" is quoted as it stands, while the word "name" is replaced by its
    // translation.
    EXPECT_EQ(malformed(3, "name").message, "文件 /p/project.xml 无法读取：第 3 行此处应为名称");
    EXPECT_EQ(malformed(0, "").message, "文件 /p/project.xml 无法读取：内容有误");
    EXPECT_EQ(malformed(12, ">").code, Code::IoFailure);
}

// Opening a broken project.xml goes through the reader: the line of the fault reaches the message.
TEST_F(ProjectEntryControllerTest, BrokenProjectDocumentNamesTheLine) {
    fs::create_directories(path("torn"));
    write_bytes(path("torn") / "project.xml", "<project schemaVersion=\"2.2\" currentNodeId=\"\">\n  <metadata a=1 />\n");
    auto controller = make_controller();
    const ProjectOperationResult opened = controller->open_project(path("torn"));
    EXPECT_FALSE(opened.success);
    // Searched for and not compared whole, because the message begins with the path of the test's
    // scratch folder.
    EXPECT_NE(opened.message.find("project.xml 无法读取：第 2 行此处应为带引号的属性值"), std::string::npos) << opened.message;
}

}  // namespace
}  // namespace tyx::workstation::testing
