#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "tyx/foundation/platform.h"
#include "tyx/workstation/project_entry_controller.h"
#include "tyx/workstation/project_records.h"

namespace tyx::workstation {

namespace {

using models::ProjectNodeKind;
using models::ProjectSnapshot;

constexpr const char* kDefaultSampleId = "sample-1";
constexpr const char* kDefaultAreaId = "area-1";

// Removes a folder this creation made, with everything in it; its own errors are ignored
// because the creation is failing already.
void remove_created_root(const std::filesystem::path& root) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

models::ProjectMetadata complete_created_metadata(models::ProjectMetadata metadata) {
    metadata.sourceSchemaVersion.clear();
    const auto fill = [](std::string& field, const char* value) {
        if (field.empty()) {
            field = value;
        }
    };
    fill(metadata.createdBy, "管理员");
    fill(metadata.applicationVersion, "TYX_QT");
    fill(metadata.defaultLengthUnit, "mm");
    fill(metadata.defaultEnergyUnit, "keV");
    fill(metadata.defaultTimeUnit, "s");
    return metadata;
}

// A new project needs its fields filled and a folder path at which nothing exists yet, not even
// a dangling link; nothing when creation may go on.
std::optional<ProjectOperationResult> refuse_new_project(const models::ProjectMetadata& metadata,
                                                         const ProjectCreateOptions& options,
                                                         const std::filesystem::path& root) {
    if (metadata.projectRoot.empty() || metadata.displayName.empty()) {
        return ProjectOperationResult::failure(ProjectOperationCode::InvalidArgument,
                                               "project root and display name are required");
    }
    if (!is_valid_sample_tilt(options.sample.sampleTiltDeg)) {
        return ProjectOperationResult::failure(ProjectOperationCode::InvalidArgument, std::string(kSampleTiltMessage));
    }
    std::error_code statusError;
    const auto status = std::filesystem::symlink_status(root, statusError);
    if (status.type() != std::filesystem::file_type::not_found) {
        if (statusError) {
            return ProjectOperationResult::failure(ProjectOperationCode::IoFailure, statusError.message());
        }
        return ProjectOperationResult::failure(ProjectOperationCode::ProjectRootExists, "project root already exists");
    }
    return std::nullopt;
}

void stamp_new_project(ProjectSnapshot& project, const models::ProjectMetadata& completed,
                       const ProjectCreateOptions& options) {
    project.schemaVersion = "2.1";
    project.imageCoordinateSpace = "image-pixel-bottom-left";
    project.metadata = completed;
    project.instrumentDefaults = options.instrumentDefaults;
    if (project.currentNodeId.empty()) {
        project.currentNodeId = project.rootNode.id;
    }
}

// The sample and area records of the default tree, with the sample's image copied into the
// project when one is given; the failure, or nothing.
std::optional<ProjectOperationResult> add_initial_sample(ProjectSnapshot& project, const std::filesystem::path& root,
                                                         const models::ProjectMetadata& completed,
                                                         const ProjectCreateOptions& options,
                                                         const persistence::SampleImageImporter& importer) {
    const models::ProjectTreeNode* sampleNode = project.rootNode.find_first_of_kind(ProjectNodeKind::Sample);
    const models::ProjectTreeNode* areaNode = project.rootNode.find_first_of_kind(ProjectNodeKind::Area);
    if (sampleNode == nullptr || areaNode == nullptr) {
        return ProjectOperationResult::failure(ProjectOperationCode::IoFailure,
                                               "default project tree is missing sample or area");
    }
    models::SampleRecord sample = make_initial_sample(*sampleNode, *areaNode, completed, options);
    models::AreaRecord area = make_area_record(*areaNode, sample.sampleId);

    if (!options.sampleImagePath.empty()) {
        persistence::SampleImageImportRequest request;
        request.projectRoot = root;
        request.sampleId = sample.sampleId;
        request.assetId = "asset-" + sample.sampleId + "-image-1";
        request.sourcePath = options.sampleImagePath;
        request.importedAt = completed.lastSavedAt.empty() ? completed.createdAt : completed.lastSavedAt;
        auto imported = importer.import_sample_image(request);
        if (imported.error) {
            return ProjectOperationResult::failure(*imported.error);
        }
        sample.imageAssetId = imported.value.assetId;
        project.assetReferences.push_back(std::move(imported.value));
    }
    project.samples = {std::move(sample)};
    project.areas = {std::move(area)};
    return std::nullopt;
}

}  // namespace

ProjectOperationResult ProjectEntryController::create_project(const models::ProjectMetadata& metadata,
                                                              const ProjectCreateOptions& options) {
    return guarded([&] {
        const std::filesystem::path root = foundation::path_from_utf8(metadata.projectRoot);
        if (auto refused = refuse_new_project(metadata, options, root)) {
            return std::move(*refused);
        }
        if (auto error = folderLayout_.create_payload_directories(root)) {
            // Nothing was there before: what the failed attempt made goes again.
            remove_created_root(root);
            return ProjectOperationResult::failure(ProjectOperationCode::IoFailure, error->message);
        }
        // From here on the folder is ours: every failure that does not leave a whole project
        // behind removes it, including one that escapes as an exception.
        try {
            const models::ProjectMetadata completed = complete_created_metadata(metadata);
            project_tree::DefaultTreeOptions treeOptions{options.sampleName, options.areaName, kDefaultSampleId,
                                                         kDefaultAreaId};
            ProjectSnapshot project = tree().create_default_tree(completed, treeOptions);
            stamp_new_project(project, completed, options);
            if (auto failed = add_initial_sample(project, root, completed, options, sampleImageImporter_)) {
                remove_created_root(root);
                return std::move(*failed);
            }
            project.elementSelection = options.elementSelection;
            project.workflow = models::make_default_workflow();

            if (auto failed = save_document(project)) {
                remove_created_root(root);
                return std::move(*failed);
            }
            // The project is whole on disk now; a history failure keeps it there.
            if (auto failed = upsert_history(project, project.metadata.lastSavedAt)) {
                return std::move(*failed);
            }
            if (auto locked = take_project_lock(root)) {
                return std::move(*locked);
            }
            std::string projectId = project.metadata.projectId;
            return commit(std::move(project), models::ProjectSnapshotChangeKind::ProjectOpened, std::move(projectId),
                          CurrentNode::FromProject);
        } catch (...) {
            std::error_code ignored;
            if (!std::filesystem::exists(root / "project.xml", ignored)) {
                remove_created_root(root);
            }
            throw;
        }
    });
}

}  // namespace tyx::workstation
