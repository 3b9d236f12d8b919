/*
 * Brings a project into memory from disk, keeps it as the single active project and tells
 * listeners when it changes. An open or import reads the document through documentStore_, settles
 * the current node, takes the folder lock and ends in commit, which replaces active_,
 * currentNodeId_ and dirty_ together. Import goes through save_and_commit, which writes
 * project.xml and the history before that replacement. The step helpers return an empty optional
 * when work may go on and a finished failure result when the caller must stop. Timestamps,
 * including the cutoff for stale temporary files, come from clock_.
 */
#include "tyx/workstation/project_entry_controller.h"

#include <ctime>
#include <type_traits>
#include <utility>

#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"
#include "tyx/foundation/platform.h"
#include "tyx/workstation/project_records.h"

namespace tyx::workstation {

// The commit moves the new project in after everything that can throw is done; these moves
// must not throw for a change to land whole or not at all.
static_assert(std::is_nothrow_move_constructible_v<models::ProjectSnapshot>);
// Both forms are needed: commit assigns over a project that is already open and constructs in
// place when none is.
static_assert(std::is_nothrow_move_assignable_v<models::ProjectSnapshot>);

namespace {

using models::ProjectSnapshot;
using models::ProjectSnapshotChangeKind;

constexpr const char* kCategory = "workstation";

// "20240305T060708Z": sortable and free of characters that some file systems refuse.
std::string file_stamp(std::chrono::system_clock::time_point time) {
    std::string stamp = format_utc_timestamp(time);
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    return stamp;
}

// The current node stays when it names a node of the tree, else it becomes the root.
void validate_current_node(ProjectSnapshot& project) {
    // An id can outlive its node in a stored document. Falling back to the root here means the id
    // handed to commit names a node of this tree.
    if (project.currentNodeId.empty() || project.rootNode.find_by_id(project.currentNodeId) == nullptr) {
        project.currentNodeId = project.rootNode.id;
    }
}

}  // namespace

// Fixed-width fields from year to second make the text sort in time order, which the history sort
// relies on. floor rounds toward the past also before 1970: half a second before the epoch becomes
// second -1, so 1969-12-31T23:59:59Z, where a plain cast would give 1970.
std::string format_utc_timestamp(std::chrono::system_clock::time_point time) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    const std::tm utc = foundation::utc_calendar_time(static_cast<std::time_t>(seconds));
    const auto two = [](int value) { return foundation::format_zero_padded(static_cast<std::uint64_t>(value), 2); };
    // std::tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 2 give
    // "2024-03".
    return foundation::format_zero_padded(static_cast<std::uint64_t>(utc.tm_year + 1900), 4) + "-" +
           two(utc.tm_mon + 1) + "-" + two(utc.tm_mday) + "T" + two(utc.tm_hour) + ":" + two(utc.tm_min) + ":" +
           two(utc.tm_sec) + "Z";
}

ProjectEntryController::ProjectEntryController(std::filesystem::path historyFile, Clock clock)
    : history_(std::move(historyFile)), clock_(std::move(clock)) {
    // now_text and the other users call clock_ without a check, so an empty one is replaced by the
    // system clock here.
    if (!clock_) {
        clock_ = [] { return std::chrono::system_clock::now(); };
    }
}

// The document is read first because the lock needs the root recorded in its metadata. Nothing of
// the open project's snapshot changes before commit, so a document that cannot be read leaves
// active_ as it was.
ProjectOperationResult ProjectEntryController::open_project(const std::filesystem::path& path) {
    return guarded([&] {
        auto opened = documentStore_.open_project(path);
        if (opened.error) {
            return ProjectOperationResult::failure(*opened.error);
        }
        ProjectSnapshot project = std::move(opened.value);
        validate_current_node(project);
        const std::filesystem::path root = foundation::path_from_utf8(project.metadata.projectRoot);
        // A value here means the lock was refused, and it already holds the result to return.
        // Leftover files are removed and the history is written only after the lock is held.
        if (auto locked = take_project_lock(root)) {
            return std::move(*locked);
        }
        remove_save_leftovers(root);

        // Opened now: in memory at once, in project.xml at its next save. The history is a
        // convenience: the project opens whether or not it can be recorded.
        const std::string now = now_text();
        project.metadata.lastOpenedAt = now;
        // The refresh runs only when the upsert succeeded. Either failure ends as a warning in the
        // log, and the open goes on to commit.
        if (auto failed = upsert_history(project, now)) {
            TYX_LOG_WARN(kCategory, "recent-projects history not updated on opening " +
                                        foundation::path_to_utf8(path) + ": " + failed->message);
        } else if (ProjectHistoryRefreshResult refreshed = refresh_history_unguarded(); refreshed.error) {
            TYX_LOG_WARN(kCategory, "recent-projects history not refreshed on opening " +
                                        foundation::path_to_utf8(path) + ": " + refreshed.message);
        }
        // Copied out beforehand because the next call moves project, and the order in which
        // arguments are evaluated is not fixed.
        std::string projectId = project.metadata.projectId;
        return commit(std::move(project), ProjectSnapshotChangeKind::ProjectOpened, std::move(projectId),
                      CurrentNode::FromProject);
    });
}

void ProjectEntryController::remove_save_leftovers(const std::filesystem::path& root) const {
    // A minute is far longer than any save takes, so that a save running now in another
    // process keeps its temporary file.
    const auto removed = folderLayout_.remove_interrupted_save_leftovers(root, clock_() - std::chrono::minutes(1));
    if (removed > 0) {
        TYX_LOG_INFO(kCategory, "removed " + foundation::format_integer(removed) +
                                    " temporary files of interrupted saves from " + foundation::path_to_utf8(root));
    }
}

// Reads a project without making it the active one: no lock, no history entry, no notice, and
// currentNodeId stays as loaded. Every failure, thrown or returned, becomes an empty optional, so
// the reason does not reach the caller.
std::optional<ProjectSnapshot> ProjectEntryController::load_project_readonly(const std::filesystem::path& path) const {
    try {
        auto opened = documentStore_.open_project(path);
        if (opened.error) {
            return std::nullopt;
        }
        return std::move(opened.value);
    } catch (...) {
        return std::nullopt;
    }
}

// Converts the legacy document and then writes it as project.xml. Unlike open_project, a history
// record that fails makes the whole operation fail, because it goes through save_and_commit with
// HistoryRecord::Upsert.
ProjectOperationResult ProjectEntryController::import_legacy_project(const std::filesystem::path& path) {
    return guarded([&] {
        auto imported = documentStore_.import_legacy_project(path);
        if (imported.error) {
            return ProjectOperationResult::failure(*imported.error);
        }
        ProjectSnapshot project = std::move(imported.value);
        validate_current_node(project);

        const std::filesystem::path root = foundation::path_from_utf8(project.metadata.projectRoot);
        // A project.xml beside the legacy file holds what was recorded since an earlier import;
        // converting again would replace it with the bare legacy outline.
        std::error_code statusError;
        // symlink_status looks at the name itself, so a dangling link called project.xml also
        // counts as existing and is not written over.
        const auto existing = std::filesystem::symlink_status(root / "project.xml", statusError);
        // The type is tested before the error code, because a file that is simply absent may set
        // the code as well. Only a status other than not_found makes the error count.
        if (existing.type() != std::filesystem::file_type::not_found) {
            if (statusError) {
                return ProjectOperationResult::failure(ProjectOperationCode::IoFailure, statusError.message());
            }
            return ProjectOperationResult::failure(ProjectOperationCode::ProjectRootExists,
                                                   "legacy project folder already holds a project.xml");
        }
        if (auto error = folderLayout_.create_payload_directories(root)) {
            return ProjectOperationResult::failure(ProjectOperationCode::IoFailure, error->message);
        }
        if (auto locked = take_project_lock(root)) {
            return std::move(*locked);
        }
        std::string projectId = project.metadata.projectId;
        return save_and_commit(std::move(project), ProjectSnapshotChangeKind::ProjectOpened, std::move(projectId),
                               HistoryRecord::Upsert, CurrentNode::FromProject);
    });
}

// Returns a copy, so later commits do not alter what the caller holds. An empty optional stands
// for no open project as well as for a copy that failed.
std::optional<ProjectSnapshot> ProjectEntryController::active_project() const {
    try {
        return active_;
    } catch (...) {
        return std::nullopt;  // no memory for the copy
    }
}

std::unordered_map<std::string, persistence::PersistedSpectrumResult> ProjectEntryController::load_active_results()
    const {
    return load_from_active(persistence::load_spectrum_results);
}

std::unordered_map<std::string, persistence::PersistedSpectrumResult>
ProjectEntryController::load_active_held_partials() const {
    return load_from_active(persistence::load_held_partial_results);
}

// Shared by the two result loaders, which differ only in the function they pass. The loader works
// on a local copy of the snapshot. An empty map can mean no open project, a loader that threw, or
// nothing stored, and callers cannot tell these apart.
std::unordered_map<std::string, persistence::PersistedSpectrumResult> ProjectEntryController::load_from_active(
    ResultLoader load) const {
    try {
        if (!active_) {
            return {};
        }
        const ProjectSnapshot project = *active_;
        return load(project);
    } catch (...) {
        return {};
    }
}

// An empty listener is ignored. One added while a notice is running first hears of the next
// change, because commit hands out a copy of the list.
void ProjectEntryController::add_snapshot_listener(SnapshotListener listener) {
    if (!listener) {
        return;
    }
    try {
        listeners_.push_back(std::move(listener));
    } catch (...) {
        // No memory to keep it: the listener is not registered.
    }
}

// The order is document, history, memory, and each step runs only if the one before succeeded.
// project is the caller's own copy, so active_ is untouched until commit, even when the history
// fails after project.xml has been written.
ProjectOperationResult ProjectEntryController::save_and_commit(ProjectSnapshot project, ProjectSnapshotChangeKind kind,
                                                               std::string targetId, HistoryRecord history,
                                                               CurrentNode current,
                                                               std::optional<std::string> savedAt) {
    // Without savedAt the time of the save comes from the clock; with it, the caller's text is
    // stored unchanged.
    if (auto failed = savedAt ? save_document_at(project, std::move(*savedAt)) : save_document(project)) {
        return std::move(*failed);
    }
    if (history == HistoryRecord::Upsert) {
        // save_document_at has just set lastSavedAt, so the entry's opened time equals the time
        // stored in the document.
        if (auto failed = upsert_history(project, project.metadata.lastSavedAt)) {
            return std::move(*failed);
        }
    }
    return commit(std::move(project), kind, std::move(targetId), current);
}

std::optional<ProjectOperationResult> ProjectEntryController::save_document(ProjectSnapshot& project) const {
    return save_document_at(project, now_text());
}

// The stamp is set before writing so that the file and the snapshot carry the same time. It stays
// set in project when the save fails, so pass a snapshot that can be thrown away.
std::optional<ProjectOperationResult> ProjectEntryController::save_document_at(ProjectSnapshot& project,
                                                                              std::string savedAt) const {
    project.metadata.lastSavedAt = std::move(savedAt);
    if (auto error = documentStore_.save_project(foundation::path_from_utf8(project.metadata.projectRoot), project)) {
        return ProjectOperationResult::failure(ProjectOperationCode::IoFailure, error->message);
    }
    return std::nullopt;
}

std::optional<ProjectOperationResult> ProjectEntryController::upsert_history(const ProjectSnapshot& project,
                                                                            std::string_view lastOpenedAt) const {
    const persistence::ProjectHistoryEntry entry = make_history_entry(project, lastOpenedAt);
    auto error = history_.upsert(entry);
    // Only a list that does not parse is replaced. Other errors, such as a failed write, leave the
    // file in place and are returned below.
    if (error && error->code == persistence::PersistenceErrorCode::MalformedFile) {
        // A list that does not parse would refuse every later record until removed by hand:
        // it is kept aside for inspection and a new list begins with this project.
        const auto aside = history_.set_aside(file_stamp(clock_()));
        if (aside.error) {
            TYX_LOG_WARN(kCategory, "recent-projects history " + foundation::path_to_utf8(history_.path()) +
                                        " cannot be read (" + error->message + ") nor kept aside: " +
                                        aside.error->message);
        } else {
            TYX_LOG_WARN(kCategory, "recent-projects history " + foundation::path_to_utf8(history_.path()) +
                                        " cannot be read (" + error->message + "); kept it as " +
                                        foundation::path_to_utf8(aside.value) + " and started a new one");
            // Takes the place of the parse error: a successful save clears it and the upsert
            // counts as done. When setting aside failed, the parse error stays and is returned.
            error = history_.save({entry});
        }
    }
    if (error) {
        return ProjectOperationResult::failure(ProjectOperationCode::HistoryUpdateFailed, error->message);
    }
    return std::nullopt;
}

// The only step here that replaces the active project. Copies are made first, then come moves that
// cannot throw, then the notice.
ProjectOperationResult ProjectEntryController::commit(ProjectSnapshot project, ProjectSnapshotChangeKind kind,
                                                      std::string targetId, CurrentNode current) {
    // Everything that allocates comes first, so that a failure leaves the open project as it was.
    ProjectOperationResult result = ProjectOperationResult::succeeded(project);
    // FromProject takes the node stored in the snapshot; otherwise the present selection is kept.
    std::string currentNodeId = current == CurrentNode::FromProject ? project.currentNodeId : currentNodeId_;
    const std::vector<SnapshotListener> listeners = listeners_;  // as they stand when the notice begins
    const models::ProjectSnapshotChange change{kind, std::move(targetId)};

    if (active_) {
        *active_ = std::move(project);
    } else {
        active_.emplace(std::move(project));
    }
    currentNodeId_ = std::move(currentNodeId);
    dirty_ = false;
    // Comes last, so that a listener asking for active_project() gets the new state.
    notify_snapshot_listeners(listeners, change);
    return result;
}

std::optional<ProjectOperationResult> ProjectEntryController::refuse_without_project() const {
    if (!active_) {
        return ProjectOperationResult::failure(ProjectOperationCode::NoOpenProject, "no open project");
    }
    const std::filesystem::path root = foundation::path_from_utf8(active_->metadata.projectRoot);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(root / "project.xml", ec)) {
        ProjectOperationResult gone = ProjectOperationResult::failure(
            ProjectOperationCode::IoFailure, "project folder is gone: " + foundation::path_to_utf8(root));
        // Lets a caller tell a vanished folder from other results that carry IoFailure.
        gone.systemError = std::make_error_code(std::errc::no_such_file_or_directory);
        return gone;
    }
    return std::nullopt;
}

std::optional<ProjectOperationResult> ProjectEntryController::take_project_lock(const std::filesystem::path& root) {
    const persistence::ProjectLockResult locked = lock_.acquire(root);
    if (locked.acquired) {
        return std::nullopt;
    }
    TYX_LOG_WARN(kCategory, "project not opened: " + locked.error);
    // A known holder means the project is in use elsewhere; without one the lock itself could not
    // be taken, which is reported as an I/O failure.
    return ProjectOperationResult::failure(locked.holder ? ProjectOperationCode::ProjectLocked
                                                         : ProjectOperationCode::IoFailure,
                                           locked.error);
}

void ProjectEntryController::notify_snapshot_listeners(const std::vector<SnapshotListener>& listeners,
                                                       const models::ProjectSnapshotChange& change) noexcept {
    // Walks the list it was given, not listeners_: a listener that registers another one could
    // reallocate listeners_ and invalidate this loop.
    for (const auto& listener : listeners) {
        try {
            listener(change);
        } catch (...) {
            // The change is saved and committed; one failing listener must not keep the
            // others from hearing of it, nor turn the operation into a failure.
        }
    }
}

std::string ProjectEntryController::now_text() const { return format_utc_timestamp(clock_()); }

// Must not throw, so building the message has a fallback that allocates no text. success keeps its
// default there, as it does in ProjectOperationResult::failure.
ProjectOperationResult ProjectEntryController::escaped_failure(const char* message) noexcept {
    try {
        return ProjectOperationResult::failure(ProjectOperationCode::IoFailure, message);
    } catch (...) {
        ProjectOperationResult result;  // not even the message fits in memory
        result.code = ProjectOperationCode::IoFailure;
        return result;
    }
}

}  // namespace tyx::workstation
