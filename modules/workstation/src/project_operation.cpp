#include "tyx/workstation/project_operation.h"

#include <utility>

namespace tyx::workstation {

ProjectOperationCode to_operation_code(persistence::PersistenceErrorCode code) noexcept {
    using persistence::PersistenceErrorCode;
    switch (code) {
        case PersistenceErrorCode::NotFound: return ProjectOperationCode::NotFound;
        case PersistenceErrorCode::UnsupportedSchemaVersion: return ProjectOperationCode::UnsupportedSchemaVersion;
        case PersistenceErrorCode::LegacyFormatRejected: return ProjectOperationCode::LegacyFormatRejected;
        case PersistenceErrorCode::InvalidInput: return ProjectOperationCode::InvalidInput;
        default: return ProjectOperationCode::IoFailure;
    }
}

ProjectOperationCode to_operation_code(project_tree::ProjectTreeErrorCode code) noexcept {
    using project_tree::ProjectTreeErrorCode;
    switch (code) {
        case ProjectTreeErrorCode::NodeNotFound:
        case ProjectTreeErrorCode::NotResolved: return ProjectOperationCode::ItemNotFound;
        case ProjectTreeErrorCode::InvalidArgument: return ProjectOperationCode::InvalidArgument;
        case ProjectTreeErrorCode::WrongParentOrSlot: return ProjectOperationCode::TreePlacementRefused;
        case ProjectTreeErrorCode::ProtectedNode: return ProjectOperationCode::TreeNodeProtected;
        default: return ProjectOperationCode::IoFailure;
    }
}

ProjectOperationResult ProjectOperationResult::failure(ProjectOperationCode code, std::string message) {
    ProjectOperationResult result;
    result.code = code;
    result.message = std::move(message);
    return result;
}

ProjectOperationResult ProjectOperationResult::failure(const persistence::PersistenceError& error) {
    return failure(to_operation_code(error.code), error.message);
}

ProjectOperationResult ProjectOperationResult::failure(const project_tree::ProjectTreeError& error) {
    return failure(to_operation_code(error.code), error.message);
}

ProjectOperationResult ProjectOperationResult::succeeded(models::ProjectSnapshot snapshot) {
    ProjectOperationResult result;
    result.success = true;
    result.snapshot = std::move(snapshot);
    return result;
}

ProjectOperationResult ProjectOperationResult::succeeded_without_snapshot() noexcept {
    ProjectOperationResult result;
    result.success = true;
    return result;
}

}  // namespace tyx::workstation
