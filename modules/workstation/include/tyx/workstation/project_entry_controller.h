#pragma once

// The owner of the one open project. Every change runs the same steps on a copy: check, change,
// save project.xml, record the recent-projects entry, make the copy the open project, tell the
// listeners. A failed step leaves the open project as it was; files written before it stay.
// No exception leaves the controller: what escapes from below becomes code 11.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tyx/models/project_snapshot.h"
#include "tyx/models/project_snapshot_change.h"
#include "tyx/persistence/project_document_store.h"
#include "tyx/persistence/project_folder_layout.h"
#include "tyx/persistence/project_history.h"
#include "tyx/persistence/project_lock.h"
#include "tyx/persistence/sample_image_import.h"
#include "tyx/persistence/spectrum_result.h"
#include "tyx/project_tree/project_tree_service.h"
#include "tyx/workstation/project_operation.h"
#include "tyx/workstation/project_recording.h"

namespace tyx::workstation {

struct ProjectHistoryListing {
    std::vector<persistence::ProjectHistoryEntry> entries;  // most recent first; empty on failure
    std::optional<ProjectOperationCode> error;              // 10: the history could not be loaded
    std::string message;
};

struct ProjectHistoryRefreshResult {
    std::vector<persistence::ProjectHistoryEntry> entries;  // most recent first; empty on failure
    std::uint64_t changedCount = 0;      // entries whose availability or reason changed
    std::uint64_t unavailableCount = 0;  // entries unavailable after the refresh
    std::optional<ProjectOperationCode> error;  // 10: the history could not be loaded or saved
    std::string message;
};

using SnapshotListener = std::function<void(const models::ProjectSnapshotChange&)>;

// "yyyy-MM-ddTHH:mm:ssZ" in UTC, the form of every time the workspace stamps.
std::string format_utc_timestamp(std::chrono::system_clock::time_point time);

class ProjectEntryController {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // The history file is not touched until an operation needs it. Without a clock the
    // system clock is used.
    explicit ProjectEntryController(std::filesystem::path historyFile, Clock clock = {});
    ProjectEntryController(const ProjectEntryController&) = delete;
    ProjectEntryController& operator=(const ProjectEntryController&) = delete;

    // A project folder or its project.xml becomes the open project, stamped as opened now in
    // memory and in the history (the file gets the time at its next save); the history is
    // then re-checked on disk. Writes no project.xml. Refused (code 14, naming the holder) while
    // another process holds the project's lock. A history that cannot be read or written
    // never keeps the project from opening: the failure is logged. Notice: opened.
    ProjectOperationResult open_project(const std::filesystem::path& path);

    // The project as stored, or nothing when it cannot be read. No other effect.
    std::optional<models::ProjectSnapshot> load_project_readonly(const std::filesystem::path& path) const;

    // A legacy project25.xml (or its folder) converted in place: the folder gains the payload
    // folders and a project.xml, and the project becomes the open one. Notice: opened.
    ProjectOperationResult import_legacy_project(const std::filesystem::path& path);

    // Removes a project folder known to the history (or the open project's) from disk and
    // every history entry naming it; closes the project when it was the open one (notice:
    // closed). Refuses anything that is not a real project folder, and the file-system root,
    // the home folder and its ancestors. Never carries a snapshot.
    ProjectOperationResult delete_project(const std::filesystem::path& path);

    ProjectHistoryListing project_history() const;
    // Re-checks every entry on disk and saves the list, even unchanged.
    ProjectHistoryRefreshResult refresh_project_history();

    bool has_active_project() const { return active_.has_value(); }
    // Copies of the open project; nothing when none is open.
    std::optional<models::ProjectSnapshot> active_project() const;
    std::optional<models::ProjectSnapshot> snapshot() const { return active_project(); }

    // The stored spectrum results of the open project by geometry id; empty without one.
    std::unordered_map<std::string, persistence::PersistedSpectrumResult> load_active_results() const;
    // The partial runs held beside the open project's results, by geometry id; empty without one.
    std::unordered_map<std::string, persistence::PersistedSpectrumResult> load_active_held_partials() const;

    // Every change is saved before it is committed, so this is false in every state reached.
    bool is_dirty() const noexcept { return dirty_; }

    // Called after every committed change, in registration order, before the operation
    // returns; an empty listener is ignored. Listeners cannot be removed.
    void add_snapshot_listener(SnapshotListener listener);

    // A new project folder at the metadata's projectRoot (which must not exist yet) with its
    // payload folders, default tree, first sample and area, optional sample image and
    // project.xml; it is recorded in the history and becomes the open project. A failure of
    // the tree, the image or the save removes the folder again; a failure of the payload
    // folders or of the history keeps it. Notice: opened.
    ProjectOperationResult create_project(const models::ProjectMetadata& metadata, const ProjectCreateOptions& options);

    // The recording operations on the open project (code 1 without one). Each saves
    // project.xml and, except a stored spectrum result, the history entry before it commits.
    // Files written before a failing step stay on disk.

    // Records an SEM image of an area as an asset and writes its pixels as a PGM file.
    ProjectOperationResult save_acquisition_image(const AcquisitionImageRequest& request);
    // Records a region as a geometry of the area enclosing the anchor, which becomes the
    // current node.
    ProjectOperationResult add_roi_anchor(const RoiAnchorRequest& request);
    // Writes the result file (and the point spectra sidecar) of a geometry and references it;
    // the geometry's held partial run, superseded, is removed.
    ProjectOperationResult save_spectrum_result(const persistence::PersistedSpectrumResult& result);
    // The same for a spectrum read from a file: on its first save the result's geometry id
    // becomes a geometry of purpose "imported-spectrum" named `name`, in the first sample's
    // default area, saved in one project.xml with its result; later saves update the result.
    // Refused (code 12) when the id names a region drawn on an image.
    ProjectOperationResult save_imported_spectrum(const persistence::PersistedSpectrumResult& result,
                                                  std::string_view name);
    // Writes a partial run beside the geometry's result, which it does not replace, without its
    // point spectra; project.xml is not touched (no notice). The file stays until the result is
    // saved or the partial run discarded.
    ProjectOperationResult save_held_partial_result(const persistence::PersistedSpectrumResult& result);
    // The open project as held in memory, written into `root` with its payload folders, where it
    // stays the open project: for a project whose folder went away while results were held in
    // memory, which the next saves then store there. `root` is a missing or empty folder (the
    // old path re-created, or a new one); anything else is refused (code 12), so that no other
    // project or file is written over. A project whose own project.xml is still there is refused
    // too (code 3): its files would be left behind. Files lost with the old folder do not come back.
    // Notice: metadata updated.
    ProjectOperationResult rehome_active_project(const std::filesystem::path& root);
    // Removes the geometry's held partial run; success when there is none.
    ProjectOperationResult discard_held_partial_result(std::string_view geometryId);
    // Removes the geometry and its payload references; its files stay on disk.
    ProjectOperationResult remove_geometry_reference(std::string_view geometryId);
    // The selection is kept by the open project even when it cannot be saved.
    ProjectOperationResult save_element_selection(const models::ElementSelectionSnapshot& selection);
    ProjectOperationResult rename_geometry_reference(std::string_view geometryId, const GeometryReferenceUpdate& update);
    ProjectOperationResult update_project_metadata(const ProjectMetadataUpdate& update);
    ProjectOperationResult update_sample(std::string_view sampleId, const SampleUpdate& update);

private:
    // Whether a change records the project's history entry (every change but a stored
    // spectrum result does).
    enum class HistoryRecord { Upsert, Skip };
    // Whether the committed project's current node becomes the controller's.
    enum class CurrentNode { FromProject, Keep };

    // The shared steps after a change was applied to a copy: stamp (now, or the time given)
    // and save project.xml
    // (code 11), record the history entry with the save time (code 10), commit, notify.
    // A failure returns before the commit.
    ProjectOperationResult save_and_commit(models::ProjectSnapshot project, models::ProjectSnapshotChangeKind kind,
                                           std::string targetId, HistoryRecord history, CurrentNode current,
                                           std::optional<std::string> savedAt = std::nullopt);
    // Saves project.xml under the project's root with lastSavedAt set to now.
    std::optional<ProjectOperationResult> save_document(models::ProjectSnapshot& project) const;
    // The same with lastSavedAt set to the given time text.
    std::optional<ProjectOperationResult> save_document_at(models::ProjectSnapshot& project,
                                                           std::string savedAt) const;
    // Checks a tree edit, moves the current node to the edited node, completes and prunes the
    // records, then saves and commits.
    ProjectOperationResult apply_tree_result(project_tree::ProjectTreeEditResult edit,
                                             models::ProjectSnapshotChangeKind kind);
    // Refusal of a result save: no usable open project, or a geometry id that is no file name.
    std::optional<ProjectOperationResult> refuse_result_target(const persistence::PersistedSpectrumResult& result) const;
    // Writes the result files of the project's geometry named by the result, references them,
    // then saves and commits.
    ProjectOperationResult store_spectrum_result(models::ProjectSnapshot project,
                                                 const persistence::PersistedSpectrumResult& result);
    // Removes what interrupted saves left in the folder of a project being opened; logs how many.
    void remove_save_leftovers(const std::filesystem::path& root) const;
    std::optional<ProjectOperationResult> upsert_history(const models::ProjectSnapshot& project,
                                                         std::string_view lastOpenedAt) const;
    // Makes the project the open one and notifies; nothing in it can fail half-way.
    ProjectOperationResult commit(models::ProjectSnapshot project, models::ProjectSnapshotChangeKind kind,
                                  std::string targetId, CurrentNode current);
    // Refusal of an operation on the open project when none is open, or when its folder is gone
    // (renamed or deleted while open): a save must not re-create it with only the new result.
    std::optional<ProjectOperationResult> refuse_without_project() const;
    // Takes the lock of the project folder; code 14 naming the holder when another process has it.
    std::optional<ProjectOperationResult> take_project_lock(const std::filesystem::path& root);

    // Calls every listener with the notice; a listener that throws does not stop the others,
    // nor undo the committed change.
    static void notify_snapshot_listeners(const std::vector<SnapshotListener>& listeners,
                                          const models::ProjectSnapshotChange& change) noexcept;

    // The loader's results for a copy of the open project; empty without one or on a failure.
    using ResultLoader = std::unordered_map<std::string, persistence::PersistedSpectrumResult> (*)(
        const models::ProjectSnapshot&);
    std::unordered_map<std::string, persistence::PersistedSpectrumResult> load_from_active(ResultLoader load) const;

    ProjectHistoryRefreshResult refresh_history_unguarded();
    std::string now_text() const;
    const project_tree::ProjectTreeService& tree() const noexcept { return treeService_; }

    // What escapes an operation becomes code 11 with its text; the open project is untouched
    // because every step before the commit works on copies.
    template <typename Operation>
    static ProjectOperationResult guarded(Operation&& operation) noexcept {
        try {
            return std::forward<Operation>(operation)();
        } catch (const std::exception& error) {
            return escaped_failure(error.what());
        } catch (...) {
            return escaped_failure("unexpected failure");
        }
    }
    static ProjectOperationResult escaped_failure(const char* message) noexcept;

    persistence::ProjectHistoryStore history_;
    persistence::ProjectFolderLayout folderLayout_;
    persistence::ProjectDocumentStore documentStore_;
    persistence::SampleImageImporter sampleImageImporter_;
    project_tree::DefaultProjectTreeService treeService_;
    std::optional<models::ProjectSnapshot> active_;
    persistence::ProjectLock lock_;  // the open project's
    std::string currentNodeId_;  // the open project's current node; empty when none is open
    std::vector<SnapshotListener> listeners_;
    bool dirty_ = false;
    Clock clock_;
};

}  // namespace tyx::workstation
