#include <gtest/gtest.h>

#include "tyx/persistence/project_history.h"
#include "tyx/workstation/project_history_rules.h"
#include "workstation_fixture.h"

namespace tyx::workstation::testing {
namespace {

using models::ProjectSnapshotChange;
using models::ProjectSnapshotChangeKind;
using persistence::ProjectHistoryEntry;
using Code = ProjectOperationCode;

ProjectHistoryEntry entry_for(const fs::path& root, const std::string& lastOpenedAt = "2024-01-01T00:00:00Z") {
    ProjectHistoryEntry entry;
    entry.projectId = utf8(root.filename());
    entry.projectRoot = utf8(root);
    entry.projectFile = utf8(root / "project.xml");
    entry.lastOpenedAt = lastOpenedAt;
    return entry;
}

TEST(HistoryRules, StrictUtf8Paths) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"/data/project", true},
        {"/数据/样品", true},
        {"/emoji/\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},        // U+10FFFF
        {"\xEF\xBF\xBF", true},            // U+FFFF
        {"\xC0\xAF", false},               // overlong "/"
        {"\xE0\x80\xAF", false},           // overlong
        {"\xF0\x80\x80\xAF", false},       // overlong
        {"\xED\xA0\x80", false},           // surrogate U+D800
        {"\xED\xBF\xBF", false},           // surrogate U+DFFF
        {"\xF4\x90\x80\x80", false},       // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"/cut/\xE4\xB8", false},          // cut sequence
        {"\xE4\xB8x", false},
        {"\x80", false},                   // lone continuation byte
        {"\xFF", false},
    };
    for (const Case& c : cases) {
        const auto path = path_from_utf8(c.text);
        EXPECT_EQ(path.has_value(), c.valid) << ::testing::PrintToString(c.text);
        if (path) {
            EXPECT_EQ(utf8(*path), c.text);
        }
    }
}

TEST(HistoryRules, DeleteTargetsAndPathComparison) {
    const std::pair<const char*, const char*> targets[] = {
        {"/data/p", "/data/p"},
        {"/data/p/project.xml", "/data/p"},
        {"/data/./x/../p/", "/data/p"},
        {"/data//p/./project.xml", "/data/p"},
        {"/data/p/project25.xml", "/data/p/project25.xml"},
        {"project.xml", ""},
        {"/", "/"},
    };
    for (const auto& [input, root] : targets) {
        EXPECT_EQ(delete_target_root(input).string(), root) << input;
    }
    for (const char* unsafe : {"", "/", "//", ".", "..", "./", "/data/.."}) {
        EXPECT_TRUE(is_unsafe_delete_path(unsafe)) << unsafe;
    }
    for (const char* safe : {"/data", "data", "../data", "/data/p"}) {
        EXPECT_FALSE(is_unsafe_delete_path(safe)) << safe;
    }
    EXPECT_TRUE(same_path("/data/p", "/data/./p/"));
    EXPECT_TRUE(same_path("/data/x/../p", "/data/p"));
    EXPECT_FALSE(same_path("/data/P", "/data/p"));  // letter case matters
    EXPECT_FALSE(same_path("data/p", "/data/p"));   // no file-system lookup
}

TEST(HistoryRules, SortsByOpeningTimeBytesGreatestFirst) {
    std::vector<ProjectHistoryEntry> entries(5);
    const char* times[] = {"2024-01-02T00:00:00Z", "2024-01-10T00:00:00Z", "2024-01-02", "\xE4\xB8\x80", ""};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].lastOpenedAt = times[i];
    }
    sort_history_entries(entries);
    std::vector<std::string> order;
    for (const auto& e : entries) {
        order.push_back(e.lastOpenedAt);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"\xE4\xB8\x80", "2024-01-10T00:00:00Z", "2024-01-02T00:00:00Z",
                                               "2024-01-02", ""}));
}

class ProjectHistoryTest : public Workspace {};

TEST_F(ProjectHistoryTest, ARestartedControllerListsAndRefreshesTheHistory) {
    write_project(path("first"), "first");
    write_project(path("second"), "second");
    write_project(path("third"), "third");
    {
        auto controller = make_controller();
        for (const char* name : {"first", "second", "third"}) {
            ASSERT_TRUE(controller->open_project(path(name)).success);
            now += std::chrono::seconds(90);
        }
        ASSERT_TRUE(controller->open_project(path("first")).success);  // opened again: most recent
    }
    fs::remove_all(path("second"));
    fs::remove(path("third") / "project.xml");
    notices.clear();

    auto restarted = make_controller();
    const ProjectHistoryListing listing = restarted->project_history();
    ASSERT_FALSE(listing.error.has_value()) << listing.message;
    std::vector<std::string> ids;
    for (const auto& e : listing.entries) {
        ids.push_back(e.projectId + " " + e.lastOpenedAt);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"first 2024-03-05T06:11:38Z", "third 2024-03-05T06:10:08Z",
                                             "second 2024-03-05T06:08:38Z"}));

    const ProjectHistoryRefreshResult refreshed = restarted->refresh_project_history();
    ASSERT_FALSE(refreshed.error.has_value()) << refreshed.message;
    EXPECT_EQ(refreshed.changedCount, 2u);
    EXPECT_EQ(refreshed.unavailableCount, 2u);
    ASSERT_EQ(refreshed.entries.size(), 3u);
    EXPECT_TRUE(refreshed.entries[0].available);
    EXPECT_EQ(refreshed.entries[1].unavailableReason, "missing-project-file");
    EXPECT_EQ(refreshed.entries[2].unavailableReason, "missing-root");
    EXPECT_FALSE(refreshed.entries[2].available);
    // Saved in file order, sorted only in the answer.
    const auto stored = history();
    EXPECT_EQ(stored[1].projectId, "second");
    EXPECT_EQ(stored[1].unavailableReason, "missing-root");

    const auto again = restarted->refresh_project_history();
    EXPECT_EQ(again.changedCount, 0u);
    EXPECT_EQ(again.unavailableCount, 2u);
    EXPECT_TRUE(notices.empty()) << "listing and refreshing send no notice";
}

TEST_F(ProjectHistoryTest, RefreshReasonsAndRewrite) {
    write_project(path("ok"), "ok");
    write_bytes(path("plainfile"), "not a folder");
    fs::create_directories(path("empty"));
    std::vector<ProjectHistoryEntry> entries = {entry_for(path("ok")), entry_for(path("plainfile")),
                                                entry_for(path("empty")), entry_for(path("gone"))};
    entries.push_back(entry_for(path("ok")));
    entries.back().projectRoot = "/bad/\xC0\xAF";
    entries.push_back(entry_for(path("ok")));
    entries.back().projectFile = "\xED\xA0\x80";
    entries[0].available = false;
    entries[0].unavailableReason = "missing-root";
    entries[2].available = false;
    entries[2].unavailableReason = "missing-project-file";  // unchanged by the refresh
    // Same content in another layout: the refresh writes the canonical form all the same.
    std::string text = persistence::render_history_json(entries);
    for (std::size_t at = text.find("\n  "); at != std::string::npos; at = text.find("\n  ", at + 1)) {
        text.replace(at, 3, "\n\t");
    }
    write_bytes(historyFile(), text);

    auto controller = make_controller();
    const auto refreshed = controller->refresh_project_history();
    ASSERT_FALSE(refreshed.error.has_value()) << refreshed.message;
    const auto stored = history();
    std::vector<std::string> reasons;
    for (const auto& e : stored) {
        reasons.push_back(e.unavailableReason);
    }
    EXPECT_EQ(reasons, (std::vector<std::string>{"", "missing-project-file", "missing-project-file", "missing-root",
                                                 "invalid-project-path", "invalid-project-path"}));
    EXPECT_EQ(refreshed.changedCount, 5u);
    EXPECT_EQ(refreshed.unavailableCount, 5u);
    EXPECT_EQ(read_bytes(historyFile()), persistence::render_history_json(stored));
}

TEST_F(ProjectHistoryTest, MissingAndMalformedHistoryFiles) {
    auto controller = make_controller();
    const auto none = controller->project_history();
    EXPECT_FALSE(none.error.has_value());
    EXPECT_TRUE(none.entries.empty());
    EXPECT_FALSE(fs::exists(historyFile())) << "a listing writes nothing";

    write_bytes(historyFile(), "");  // an empty file is malformed
    const auto listing = controller->project_history();
    EXPECT_EQ(listing.error, Code::HistoryUpdateFailed);
    EXPECT_FALSE(listing.message.empty());
    const auto refreshed = controller->refresh_project_history();
    EXPECT_EQ(refreshed.error, Code::HistoryUpdateFailed);
    EXPECT_EQ(refreshed.message, listing.message);
    EXPECT_TRUE(refreshed.entries.empty());
    EXPECT_EQ(read_bytes(historyFile()), "");
}

class DeleteProjectTest : public Workspace {
protected:
    // A project that the history knows; the controller opens it when asked to.
    fs::path known_project(const std::string& name, ProjectEntryController& controller, bool open = false) {
        write_project(path(name), name);
        if (open) {
            EXPECT_TRUE(controller.open_project(path(name)).success);
        } else {
            EXPECT_FALSE(persistence::ProjectHistoryStore(historyFile()).upsert(entry_for(path(name))).has_value());
        }
        return path(name);
    }
};

TEST_F(DeleteProjectTest, DeletesByFolderProjectFileAndUntidyPaths) {
    auto controller = make_controller();
    struct Case {
        std::string name;
        std::function<fs::path(const fs::path&)> input;
    };
    const Case cases[] = {
        {"by-folder", [](const fs::path& root) { return root; }},
        {"by-file", [](const fs::path& root) { return root / "project.xml"; }},
        {"dotted", [](const fs::path& root) { return root.parent_path() / "." / "x" / ".." / root.filename(); }},
        {"trailing", [](const fs::path& root) { return fs::path(utf8(root) + "/"); }},
        {"dotted-file", [](const fs::path& root) { return root / "." / "project.xml"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = known_project(c.name, *controller);
        write_bytes(root / "payloads" / "results" / "point" / "r.result.txt", "data");
        const auto result = controller->delete_project(c.input(root));
        EXPECT_TRUE(result.success) << result.message;
        EXPECT_EQ(result.code, Code::Success);
        EXPECT_FALSE(result.snapshot.has_value());
        EXPECT_FALSE(fs::exists(root));
        EXPECT_TRUE(history().empty());
    }
    EXPECT_TRUE(notices.empty()) << "no project was open";
}

TEST_F(DeleteProjectTest, DeletingTheOpenProjectClosesIt) {
    auto controller = make_controller();
    const fs::path other = known_project("other", *controller);
    const fs::path root = known_project("open", *controller, true);
    notices.clear();

    const auto result = controller->delete_project(root);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(controller->active_project().has_value());
    EXPECT_FALSE(controller->is_dirty());
    EXPECT_EQ(notices, (std::vector<ProjectSnapshotChange>{{ProjectSnapshotChangeKind::ProjectClosed, "open"}}));
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].projectRoot, utf8(other));
    EXPECT_TRUE(fs::exists(other / "project.xml"));
}

TEST_F(DeleteProjectTest, AProjectKnownOnlyAsTheOpenOneCanBeDeleted) {
    auto controller = make_controller();
    const fs::path root = known_project("open", *controller, true);
    ASSERT_FALSE(persistence::ProjectHistoryStore(historyFile()).save({}).has_value());
    notices.clear();
    EXPECT_TRUE(controller->delete_project(root).success);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(DeleteProjectTest, AFolderAlreadyGoneLeavesTheHistoryAndClosesTheProject) {
    auto controller = make_controller();
    const fs::path root = known_project("open", *controller, true);
    // A second entry names the same folder by its project file only.
    ProjectHistoryEntry byFile = entry_for(path("elsewhere"));
    byFile.projectFile = utf8(root / "project.xml");
    ASSERT_FALSE(persistence::ProjectHistoryStore(historyFile()).upsert(byFile).has_value());
    ASSERT_EQ(history().size(), 2u);
    fs::remove_all(root);
    notices.clear();

    const auto result = controller->delete_project(root);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_TRUE(history().empty()) << "every entry naming the folder goes";
    EXPECT_FALSE(controller->active_project().has_value());
    EXPECT_EQ(notices, (std::vector<ProjectSnapshotChange>{{ProjectSnapshotChangeKind::ProjectClosed, "open"}}));
}

TEST_F(DeleteProjectTest, ALegacyFolderWithItsOwnFileIsAProjectFolder) {
    auto controller = make_controller();
    write_bytes(path("legacy") / "project25.xml", kLegacyDocument);
    ASSERT_FALSE(persistence::ProjectHistoryStore(historyFile()).upsert(entry_for(path("legacy"))).has_value());
    EXPECT_TRUE(controller->delete_project(path("legacy")).success);
    EXPECT_FALSE(fs::exists(path("legacy")));
}

TEST_F(DeleteProjectTest, LinksInsideTheFolderAreRemovedNotFollowed) {
    auto controller = make_controller();
    const fs::path root = known_project("linked", *controller);
    write_bytes(path("outside") / "keep.txt", "keep");
    fs::create_directory_symlink(path("outside"), root / "payloads-link");
    fs::create_symlink(path("outside") / "keep.txt", root / "file-link");

    ASSERT_TRUE(controller->delete_project(root).success);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    EXPECT_EQ(read_bytes(path("outside") / "keep.txt"), "keep");
}

// Every refusal leaves the folder, its contents, the history file and the open project as
// they were.
TEST_F(DeleteProjectTest, RefusalsTouchNothing) {
    auto controller = make_controller();
    const fs::path open = known_project("open", *controller, true);

    // The home folder (the fixture's) and its ancestors, each holding a project document and
    // named in the history.
    write_project(path("home"), "home");
    ASSERT_FALSE(persistence::ProjectHistoryStore(historyFile()).upsert(entry_for(path("home"))).has_value());
    write_project(path(), "top");
    ASSERT_FALSE(persistence::ProjectHistoryStore(historyFile()).upsert(entry_for(path())).has_value());
    fs::create_directory_symlink(path("home"), path("home-link"));
    ASSERT_FALSE(persistence::ProjectHistoryStore(historyFile()).upsert(entry_for(path("home-link"))).has_value());

    // A folder opened in place that holds no project document, only the user's files.
    write_bytes(path("documents") / "thesis.txt", "years of work");
    ASSERT_FALSE(persistence::ProjectHistoryStore(historyFile()).upsert(entry_for(path("documents"))).has_value());
    // A link to a real project folder.
    const fs::path target = known_project("target", *controller);
    fs::create_directory_symlink(target, path("project-link"));
    ASSERT_FALSE(persistence::ProjectHistoryStore(historyFile()).upsert(entry_for(path("project-link"))).has_value());
    // A file in place of the folder; a project.xml that is a link or a folder.
    write_bytes(path("plain"), "a file");
    ASSERT_FALSE(persistence::ProjectHistoryStore(historyFile()).upsert(entry_for(path("plain"))).has_value());
    write_bytes(path("linkdoc") / "data.txt", "data");
    fs::create_symlink(target / "project.xml", path("linkdoc") / "project.xml");
    ASSERT_FALSE(persistence::ProjectHistoryStore(historyFile()).upsert(entry_for(path("linkdoc"))).has_value());
    fs::create_directories(path("dirdoc") / "project.xml");
    ASSERT_FALSE(persistence::ProjectHistoryStore(historyFile()).upsert(entry_for(path("dirdoc"))).has_value());
    // A project folder on disk that the history does not know.
    write_project(path("stranger"), "stranger");

    const std::string unsafe = "project path is not safe to delete";
    const std::string noDocument = "project folder holds no project document";
    struct Case {
        fs::path input;
        std::string message;
    };
    const Case cases[] = {
        {"", unsafe},
        {"/", unsafe},
        {".", unsafe},
        {"..", unsafe},
        {path("home") / "..", unsafe},                 // the test folder, an ancestor of home
        {path("home"), unsafe},
        {path("home") / "project.xml", unsafe},
        {path("home") / "." / "x" / "..", unsafe},
        {path("home-link"), unsafe},                   // a link to home, resolved
        {path(), unsafe},
        {path("documents"), noDocument},
        {path("project-link"), noDocument},
        {path("project-link") / "project.xml", noDocument},
        {path("plain"), noDocument},
        {path("linkdoc"), noDocument},
        {path("dirdoc"), noDocument},
        {path("stranger"), "project is not in recent history"},
        {path("nowhere"), "project is not in recent history"},
    };
    const std::string historyBefore = read_bytes(historyFile());
    const auto activeBefore = controller->active_project();
    notices.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.string());
        const auto result = controller->delete_project(c.input);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.code, Code::InvalidArgument);
        EXPECT_EQ(result.message, c.message);
        EXPECT_FALSE(result.snapshot.has_value());
    }
    EXPECT_EQ(read_bytes(historyFile()), historyBefore);
    EXPECT_EQ(controller->active_project(), activeBefore);
    EXPECT_TRUE(notices.empty());
    for (const fs::path& kept : {path("home") / "project.xml", path("project.xml"), path("documents") / "thesis.txt",
                                 target / "project.xml", path("plain"), path("linkdoc") / "data.txt",
                                 path("stranger") / "project.xml", open / "project.xml"}) {
        EXPECT_TRUE(fs::exists(kept)) << kept;
    }
    EXPECT_TRUE(fs::is_symlink(path("project-link")));
}

TEST_F(DeleteProjectTest, AnUnreadableHistoryRemovesNothing) {
    auto controller = make_controller();
    const fs::path root = known_project("p", *controller, true);
    write_bytes(historyFile(), "{");
    const auto result = controller->delete_project(root);
    EXPECT_EQ(result.code, Code::HistoryUpdateFailed);
    EXPECT_FALSE(result.message.empty());
    EXPECT_TRUE(fs::exists(root / "project.xml"));
    EXPECT_TRUE(controller->active_project().has_value());
}

// The history's folder turns into a file: the list still loads (as empty) but cannot be saved.
TEST_F(DeleteProjectTest, AHistoryThatCannotBeSavedAfterTheRemoval) {
    auto controller = make_controller();
    const fs::path root = known_project("p", *controller, true);
    fs::remove_all(historyFile().parent_path());
    write_bytes(historyFile().parent_path(), "a file in place of the folder");
    notices.clear();

    const auto refreshed = controller->refresh_project_history();
    EXPECT_EQ(refreshed.error, Code::HistoryUpdateFailed);
    EXPECT_FALSE(refreshed.message.empty());
    EXPECT_TRUE(refreshed.entries.empty());
    EXPECT_EQ(refreshed.unavailableCount, 0u);

    const auto result = controller->delete_project(root);  // known as the open project
    EXPECT_EQ(result.code, Code::HistoryUpdateFailed);
    EXPECT_FALSE(fs::exists(root)) << "the folder is already gone";
    EXPECT_TRUE(controller->active_project().has_value()) << "the project stays open";
    EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace tyx::workstation::testing
