#pragma once

// What every project operation of the workspace answers, and how the failures of the services
// below it map onto its codes.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "tyx/models/project_snapshot.h"
#include "tyx/models/roi_image_binding.h"
#include "tyx/persistence/persistence_error.h"
#include "tyx/project_tree/project_tree_service.h"

namespace tyx::workstation {

// The workspace's name for the region record that the desktop layer fills.
using RoiOverlay = models::RoiImageBinding;
using RoiOverlayGeometry = models::RoiGeometry;

// 2 is reserved and never produced.
enum class ProjectOperationCode : std::int32_t {
    Success = 0,
    NoOpenProject = 1,
    ProjectRootExists = 3,
    NotFound = 4,
    LegacyFormatRejected = 5,
    UnsupportedSchemaVersion = 6,
    ItemNotFound = 7,          // a geometry, sample, area or node of the open project
    TreePlacementRefused = 8,  // the tree refused the parent or slot
    TreeNodeProtected = 9,
    HistoryUpdateFailed = 10,
    IoFailure = 11,  // input/output or any other failure
    InvalidArgument = 12,
    InvalidInput = 13,
    ProjectLocked = 14,  // another process holds the project's lock
};

// Not found -> 4, unsupported schema -> 6, legacy rejected -> 5, invalid input -> 13,
// malformed file and I/O failure -> 11.
ProjectOperationCode to_operation_code(persistence::PersistenceErrorCode code) noexcept;
// Not found and not resolved -> 7, invalid argument -> 12, wrong parent or slot -> 8,
// protected -> 9.
ProjectOperationCode to_operation_code(project_tree::ProjectTreeErrorCode code) noexcept;

// What the user is told of a document that does not parse, in the interface's language: the
// file, the line and what was expected there; the reader's own words go to the log.
std::string malformed_document_text(const persistence::PersistenceError& error);

struct ProjectOperationResult {
    bool success = false;
    ProjectOperationCode code = ProjectOperationCode::Success;
    // English, lower case (a document that does not parse: malformed_document_text); empty on
    // success.
    std::string message;
    // The operating system's reason behind a failed write (a full disk, a read-only or vanished
    // folder) when there is one: the user's remedy depends on it.
    std::error_code systemError;
    std::optional<models::ProjectSnapshot> snapshot;  // the new open project on success

    static ProjectOperationResult failure(ProjectOperationCode code, std::string message);
    static ProjectOperationResult failure(const persistence::PersistenceError& error);
    static ProjectOperationResult failure(const project_tree::ProjectTreeError& error);
    static ProjectOperationResult succeeded(models::ProjectSnapshot snapshot);
    // Success that leaves no project to hand back (a deletion).
    static ProjectOperationResult succeeded_without_snapshot() noexcept;
};

}  // namespace tyx::workstation
