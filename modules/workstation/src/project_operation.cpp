/*
 * Builds the results that project operations return and translates errors of the storage and tree
 * layers into one set of operation codes. An error enters through a failure overload, which maps
 * its code and passes the text on; a malformed document gets a sentence for the user instead,
 * while the reader's own message goes to the log. Success is built either with a snapshot or
 * without one.
 */
#include "tyx/workstation/project_operation.h"

#include <utility>

#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"
#include "tyx/foundation/platform.h"

namespace tyx::workstation {

// Codes without a case of their own, MalformedFile among them, become IoFailure, so a new
// persistence code lands there until it is given a case.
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
        // Both mean that the item asked for could not be found, so callers see one code.
        case ProjectTreeErrorCode::NodeNotFound:
        case ProjectTreeErrorCode::NotResolved: return ProjectOperationCode::ItemNotFound;
        case ProjectTreeErrorCode::InvalidArgument: return ProjectOperationCode::InvalidArgument;
        case ProjectTreeErrorCode::WrongParentOrSlot: return ProjectOperationCode::TreePlacementRefused;
        case ProjectTreeErrorCode::ProtectedNode: return ProjectOperationCode::TreeNodeProtected;
        default: return ProjectOperationCode::IoFailure;
    }
}

// Leaves success and snapshot at their defaults; the other failure overloads end here.
ProjectOperationResult ProjectOperationResult::failure(ProjectOperationCode code, std::string message) {
    ProjectOperationResult result;
    result.code = code;
    result.message = std::move(message);
    return result;
}

ProjectOperationResult ProjectOperationResult::failure(const persistence::PersistenceError& error) {
    if (error.code == persistence::PersistenceErrorCode::MalformedFile) {
        return failure(to_operation_code(error.code), malformed_document_text(error));
    }
    return failure(to_operation_code(error.code), error.message);
}

std::string malformed_document_text(const persistence::PersistenceError& error) {
    std::string text = "文件 " + foundation::path_to_utf8(error.path) + " 无法读取";
    if (error.line != 0) {
        text += "：第 " + foundation::format_integer(error.line) + " 行";
        // These expected values are descriptions and get their own wording; any other non-empty
        // value is quoted as it stands.
        if (error.expected == "name") {
            text += "此处应为名称";
        } else if (error.expected == "quoted value") {
            text += "此处应为带引号的属性值";
        } else if (error.expected == "end of document") {
            text += "此处应为文件结尾";
        } else if (!error.expected.empty()) {
            text += "此处应为“" + error.expected + "”";
        } else {
            text += "有误";
        }
    } else {
        text += "：内容有误";
    }
    // The reader's own words are for support, not for the user: they go to the log.
    TYX_LOG_WARN("workstation", "unreadable document " + foundation::path_to_utf8(error.path) + " at line " +
                                    foundation::format_integer(error.line) + ": " + error.message);
    return text;
}

ProjectOperationResult ProjectOperationResult::failure(const project_tree::ProjectTreeError& error) {
    return failure(to_operation_code(error.code), error.message);
}

// Takes the snapshot by value: commit passes a copy and keeps its own for active_.
ProjectOperationResult ProjectOperationResult::succeeded(models::ProjectSnapshot snapshot) {
    ProjectOperationResult result;
    result.success = true;
    result.snapshot = std::move(snapshot);
    return result;
}

// For operations that leave no project to show, such as delete_project; callers must not take
// success as proof of a snapshot.
ProjectOperationResult ProjectOperationResult::succeeded_without_snapshot() noexcept {
    ProjectOperationResult result;
    result.success = true;
    return result;
}

}  // namespace tyx::workstation
