/*
 * Gives the open project a new, empty folder once its old one no longer holds a project.xml. The
 * checks come first, then the payload folders, the document, the lock and the history, and the
 * commit comes last. Until then the work is done on a copy, so a step that fails leaves the active
 * snapshot with its old root.
 */
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/platform.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::workstation {

ProjectOperationResult ProjectEntryController::rehome_active_project(const std::filesystem::path& root) {
    return guarded([&] {
        if (!active_) {
            return ProjectOperationResult::failure(ProjectOperationCode::NoOpenProject, "no open project");
        }
        std::error_code ec;
        const std::filesystem::path home = foundation::path_from_utf8(active_->metadata.projectRoot);
        if (std::filesystem::exists(home / "project.xml", ec)) {
            return ProjectOperationResult::failure(ProjectOperationCode::ProjectRootExists,
                                                   "the project is still in its folder: " +
                                                       foundation::path_to_utf8(home));
        }
        // A root that does not exist yet is accepted. The error-code overloads return false when
        // they fail, so a folder that cannot be examined is refused like a full one.
        const bool exists = std::filesystem::exists(root, ec);
        if (ec || (exists && (!std::filesystem::is_directory(root, ec) || !std::filesystem::is_empty(root, ec)))) {
            return ProjectOperationResult::failure(ProjectOperationCode::InvalidArgument,
                                                   "not an empty folder: " + foundation::path_to_utf8(root));
        }
        if (auto error = folderLayout_.create_payload_directories(root)) {
            return ProjectOperationResult::failure(ProjectOperationCode::IoFailure, error->message);
        }
        models::ProjectSnapshot project = *active_;
        project.metadata.projectRoot = foundation::path_to_utf8(root);
        if (auto failed = save_document(project)) {
            return std::move(*failed);
        }
        // The lock file went with the old folder: it is taken anew here.
        lock_.release();
        if (auto locked = take_project_lock(root)) {
            return std::move(*locked);
        }
        // The document is already saved and locked in the new folder, so a history failure is only
        // logged.
        if (auto failed = upsert_history(project, project.metadata.lastSavedAt)) {
            TYX_LOG_WARN("workstation", "recent-projects history not updated for the project saved into " +
                                            foundation::path_to_utf8(root) + ": " + failed->message);
        }
        // Copied out before the commit call: there the project is moved from, and the order in
        // which arguments are evaluated is not fixed.
        std::string projectId = project.metadata.projectId;
        return commit(std::move(project), models::ProjectSnapshotChangeKind::MetadataUpdated, std::move(projectId),
                      CurrentNode::Keep);
    });
}

}  // namespace tyx::workstation
