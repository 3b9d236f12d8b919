#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>

#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/platform.h"
#include "tyx/persistence/path_containment.h"
#include "tyx/workstation/project_entry_controller.h"
#include "tyx/workstation/project_records.h"

namespace tyx::workstation {

namespace {

using models::ProjectSnapshot;
using models::ProjectSnapshotChangeKind;
using models::ProjectTreeNode;
using Code = ProjectOperationCode;

models::GeometryReference* find_geometry(ProjectSnapshot& project, std::string_view geometryId) {
    const auto found = std::find_if(project.geometryReferences.begin(), project.geometryReferences.end(),
                                    [&](const models::GeometryReference& g) { return g.geometryId == geometryId; });
    return found == project.geometryReferences.end() ? nullptr : &*found;
}

std::filesystem::path project_root(const ProjectSnapshot& project) {
    return foundation::path_from_utf8(project.metadata.projectRoot);
}

ProjectOperationResult invalid(const char* message) {
    return ProjectOperationResult::failure(Code::InvalidArgument, message);
}

// The first sample's default area, else the first area.
models::AreaRecord* area_for_imports(ProjectSnapshot& project) {
    auto& areas = project.areas;
    if (!project.samples.empty()) {
        const std::string& wanted = project.samples.front().defaultAreaId;
        const auto found = std::find_if(areas.begin(), areas.end(),
                                        [&wanted](const models::AreaRecord& a) { return a.areaId == wanted; });
        if (found != areas.end()) {
            return &*found;
        }
    }
    return areas.empty() ? nullptr : &areas.front();
}

// A file another save made obsolete; one that cannot be removed is only logged, the save stands.
void remove_superseded_file(const std::filesystem::path& root, const std::string& relativePath) {
    const auto target = persistence::resolve_inside_project(root, relativePath);
    std::error_code error;
    if (target && !std::filesystem::remove(*target, error) && error) {
        TYX_LOG_WARN("workstation", "superseded " + relativePath + " not removed: " + error.message());
    }
}

}  // namespace

ProjectOperationResult ProjectEntryController::save_acquisition_image(const AcquisitionImageRequest& request) {
    return guarded([&] {
        if (auto refused = refuse_without_project()) {
            return std::move(*refused);
        }
        if (request.areaId.empty() || request.imageContextNodeId.empty() || request.assetId.empty() ||
            request.displayName.empty()) {
            return invalid("image asset area, node, id and display name are required");
        }
        const std::string relativePath = acquisition_image_relative_path(request.assetId);
        // The asset id names a file of the project; it must never lead out of it.
        const auto imagePath = persistence::resolve_inside_project(project_root(*active_), relativePath);
        if (!persistence::is_safe_file_name_id(request.assetId) || !imagePath) {
            return invalid("image asset id is not usable as a file name");
        }

        ProjectSnapshot project = *active_;
        const auto area = std::find_if(project.areas.begin(), project.areas.end(),
                                       [&](const models::AreaRecord& a) { return a.areaId == request.areaId; });
        if (area == project.areas.end()) {
            return ProjectOperationResult::failure(Code::ItemNotFound,
                                                   "image asset area does not exist in current project");
        }
        if (area->imageContextNodeId != request.imageContextNodeId) {
            return invalid("image asset node does not match the target area");
        }
        if (project.rootNode.find_by_id(request.imageContextNodeId) == nullptr) {
            return ProjectOperationResult::failure(Code::ItemNotFound,
                                                   "image context node does not exist in current project");
        }

        models::AssetReference asset;
        asset.assetId = request.assetId;
        asset.ownerType = "area";
        asset.ownerId = request.areaId;
        asset.role = "sem-image";
        asset.originalFileName = request.displayName;
        asset.relativePath = relativePath;
        asset.mimeType = "image/x-portable-graymap";
        if (request.widthPx > 0) {
            asset.widthPx = request.widthPx;
        }
        if (request.heightPx > 0) {
            asset.heightPx = request.heightPx;
        }
        asset.importedAt = request.importedAt;
        asset.sourcePathHint = request.sourcePathHint;
        if (request.deviceUnitsPerPixel && std::isfinite(*request.deviceUnitsPerPixel) &&
            *request.deviceUnitsPerPixel > 0.0) {
            asset.deviceUnitsPerPixel = request.deviceUnitsPerPixel;
        }
        const auto same = std::find_if(project.assetReferences.begin(), project.assetReferences.end(),
                                       [&](const models::AssetReference& a) { return a.assetId == request.assetId; });
        if (same != project.assetReferences.end()) {
            *same = std::move(asset);
        } else {
            project.assetReferences.push_back(std::move(asset));
        }
        area->semImagePayloadId = request.assetId;

        if (!request.pixels.empty() &&
            !write_pgm_image(*imagePath, request.pixels, request.pixelWidth, request.pixelHeight)) {
            return ProjectOperationResult::failure(Code::IoFailure, "failed to write acquisition image pixels");
        }
        return save_and_commit(std::move(project), ProjectSnapshotChangeKind::AcquisitionImageSaved,
                               request.assetId, HistoryRecord::Upsert, CurrentNode::Keep);
    });
}

ProjectOperationResult ProjectEntryController::add_roi_anchor(const RoiAnchorRequest& request) {
    return guarded([&] {
        if (auto refused = refuse_without_project()) {
            return std::move(*refused);
        }
        if (request.anchorNodeId.empty() || request.roi.roiId.empty() || request.roi.imageAssetId.empty() ||
            !request.roi.geometry.valid) {
            return invalid("roi anchor, id, image asset and valid geometry are required");
        }
        return apply_tree_result(tree().add_roi_anchor(*active_, request.anchorNodeId, request.roi),
                                 ProjectSnapshotChangeKind::RoiAnchorAdded);
    });
}

ProjectOperationResult ProjectEntryController::apply_tree_result(project_tree::ProjectTreeEditResult edit,
                                                                 ProjectSnapshotChangeKind kind) {
    if (edit.error) {
        return ProjectOperationResult::failure(*edit.error);
    }
    ProjectSnapshot project = std::move(edit.snapshot);
    const ProjectSnapshot& previous = *active_;

    std::string currentNodeId = !edit.nodeId.empty()                 ? std::move(edit.nodeId)
                                : !project.currentNodeId.empty()     ? project.currentNodeId
                                                                     : project.rootNode.id;
    project.currentNodeId = currentNodeId;
    if (const ProjectTreeNode* node = project.rootNode.find_by_id(currentNodeId)) {
        const ProjectTreeNode current = *node;  // the sync edits records, not the tree; a copy keeps it simple
        sync_record_names_from_node(project, current);
    }
    complete_current_node_records(project);
    prune_unreferenced_records(project, previous);
    return save_and_commit(std::move(project), kind, std::move(currentNodeId), HistoryRecord::Upsert,
                           CurrentNode::FromProject);
}

std::optional<ProjectOperationResult> ProjectEntryController::refuse_result_target(
    const persistence::PersistedSpectrumResult& result) const {
    if (auto refused = refuse_without_project()) {
        return refused;
    }
    if (result.geometryId.empty()) {
        return invalid("spectrum result requires geometry_id");
    }
    // The geometry id is the base name of the result files.
    if (!persistence::is_safe_file_name_id(result.geometryId)) {
        return invalid("geometry id is not usable as a file name");
    }
    return std::nullopt;
}

ProjectOperationResult ProjectEntryController::save_spectrum_result(const persistence::PersistedSpectrumResult& result) {
    return guarded([&] {
        if (auto refused = refuse_result_target(result)) {
            return std::move(*refused);
        }
        ProjectSnapshot project = *active_;
        if (find_geometry(project, result.geometryId) == nullptr) {
            return ProjectOperationResult::failure(Code::ItemNotFound,
                                                   "spectrum result geometry does not exist in current project");
        }
        return store_spectrum_result(std::move(project), result);
    });
}

ProjectOperationResult ProjectEntryController::save_imported_spectrum(const persistence::PersistedSpectrumResult& result,
                                                                      std::string_view name) {
    return guarded([&] {
        if (auto refused = refuse_result_target(result)) {
            return std::move(*refused);
        }
        ProjectSnapshot project = *active_;
        if (const models::GeometryReference* existing = find_geometry(project, result.geometryId)) {
            if (existing->purpose != kImportedSpectrumPurpose) {
                return invalid("imported spectrum id names a region of the project");
            }
            return store_spectrum_result(std::move(project), result);
        }
        models::AreaRecord* area = area_for_imports(project);
        if (area == nullptr) {
            return ProjectOperationResult::failure(Code::ItemNotFound,
                                                   "no area in current project to keep an imported spectrum");
        }
        // What the file tells: a spectrum and its name. No place on an image is made up for it.
        models::GeometryReference geometry;
        geometry.geometryId = result.geometryId;
        geometry.areaId = area->areaId;
        geometry.kind = "point";
        geometry.purpose = std::string(kImportedSpectrumPurpose);
        geometry.coordinateSpace = "none";
        geometry.label = name.empty() ? result.geometryId : std::string(name);
        geometry.createdAt = now_text();
        project.geometryReferences.push_back(std::move(geometry));
        area->geometryIds.push_back(result.geometryId);
        // The result file first, then one project.xml that names both: a failure leaves the
        // project as it was.
        return store_spectrum_result(std::move(project), result);
    });
}

ProjectOperationResult ProjectEntryController::store_spectrum_result(models::ProjectSnapshot project,
                                                                     const persistence::PersistedSpectrumResult& result) {
    models::GeometryReference* geometry = find_geometry(project, result.geometryId);
    const std::filesystem::path root = project_root(project);
    const std::string resultPath = persistence::spectrum_result_path(geometry->kind, result);
    const std::string sidecarPath = persistence::point_spectra_sidecar_path(geometry->kind, result);
    const auto resultTarget = persistence::resolve_inside_project(root, resultPath);
    const auto sidecarTarget = persistence::resolve_inside_project(root, sidecarPath);
    if (!resultTarget || !sidecarTarget) {
        return invalid("geometry id is not usable as a file name");
    }

    persistence::SpectrumResultWriteOptions options;
    options.inlinePointSpectra = false;
    if (persistence::point_spectrum_count(result) > 0) {
        options.pointSpectrumSidecar = persistence::write_result_point_spectra(*sidecarTarget, sidecarPath, result);
        if (!options.pointSpectrumSidecar) {
            return ProjectOperationResult::failure(Code::IoFailure, "failed to write point spectrum sidecar");
        }
    }
    std::error_code systemError;
    if (!persistence::write_spectrum_result(*resultTarget, result, options, &systemError)) {
        ProjectOperationResult failed = ProjectOperationResult::failure(
            Code::IoFailure, "failed to write spectrum result payload " + foundation::path_to_utf8(*resultTarget) +
                                 (systemError ? ": " + systemError.message() : std::string()));
        failed.systemError = systemError;
        return failed;
    }

    models::PayloadReference payload;
    payload.id = "result-" + result.geometryId;
    payload.slotKind = result_slot_kind_for_geometry(geometry->kind);
    payload.relativePath = resultPath;
    payload.ownerAreaId = geometry->areaId;
    payload.sourceGeometryId = result.geometryId;
    payload.generatedAt = result.acquiredAt;
    geometry->linkedPayloadId = payload.id;
    std::string payloadId = payload.id;
    const auto same = std::find_if(project.payloadReferences.begin(), project.payloadReferences.end(),
                                   [&](const models::PayloadReference& p) {
                                       return p.sourceGeometryId == result.geometryId || p.id == payloadId;
                                   });
    if (same != project.payloadReferences.end()) {
        *same = std::move(payload);
    } else {
        project.payloadReferences.push_back(std::move(payload));
    }
    const std::string heldPartial = persistence::held_partial_result_path(geometry->kind, result.geometryId);
    ProjectOperationResult saved = save_and_commit(std::move(project), ProjectSnapshotChangeKind::SpectrumResultSaved,
                                                   std::move(payloadId), HistoryRecord::Skip, CurrentNode::Keep);
    if (saved.success) {
        remove_superseded_file(root, heldPartial);
    }
    return saved;
}

ProjectOperationResult ProjectEntryController::save_held_partial_result(
    const persistence::PersistedSpectrumResult& result) {
    return guarded([&] {
        if (auto refused = refuse_result_target(result)) {
            return std::move(*refused);
        }
        ProjectSnapshot& project = *active_;
        const models::GeometryReference* geometry = find_geometry(project, result.geometryId);
        if (geometry == nullptr) {
            return ProjectOperationResult::failure(Code::ItemNotFound,
                                                   "spectrum result geometry does not exist in current project");
        }
        const auto target = persistence::resolve_inside_project(
            project_root(project), persistence::held_partial_result_path(geometry->kind, result.geometryId));
        if (!target) {
            return invalid("geometry id is not usable as a file name");
        }
        persistence::PersistedSpectrumResult written = result;
        written.pointSpectra.clear();
        written.compactPointSpectra.reset();
        std::error_code systemError;
        if (!persistence::write_spectrum_result(*target, written, {}, &systemError)) {
            ProjectOperationResult failed = ProjectOperationResult::failure(
                Code::IoFailure, "failed to write partial spectrum result " + foundation::path_to_utf8(*target) +
                                     (systemError ? ": " + systemError.message() : std::string()));
            failed.systemError = systemError;
            return failed;
        }
        return ProjectOperationResult::succeeded_without_snapshot();
    });
}

ProjectOperationResult ProjectEntryController::discard_held_partial_result(std::string_view geometryId) {
    return guarded([&] {
        if (!active_) {
            return std::move(*refuse_without_project());
        }
        if (!persistence::is_safe_file_name_id(geometryId)) {
            return invalid("geometry id is not usable as a file name");
        }
        ProjectSnapshot& project = *active_;
        const models::GeometryReference* geometry = find_geometry(project, geometryId);
        if (geometry == nullptr) {
            return ProjectOperationResult::failure(Code::ItemNotFound, "geometry not found");
        }
        const auto target = persistence::resolve_inside_project(
            project_root(project), persistence::held_partial_result_path(geometry->kind, geometryId));
        std::error_code error;
        if (target && !std::filesystem::remove(*target, error) && error) {
            ProjectOperationResult failed = ProjectOperationResult::failure(
                Code::IoFailure, "failed to remove partial spectrum result " + foundation::path_to_utf8(*target) +
                                     ": " + error.message());
            failed.systemError = error;
            return failed;
        }
        return ProjectOperationResult::succeeded_without_snapshot();
    });
}

ProjectOperationResult ProjectEntryController::remove_geometry_reference(std::string_view geometryId) {
    return guarded([&] {
        if (auto refused = refuse_without_project()) {
            return std::move(*refused);
        }
        if (geometryId.empty()) {
            return invalid("geometry id must not be empty");
        }
        ProjectSnapshot project = *active_;
        const auto found =
            std::find_if(project.geometryReferences.begin(), project.geometryReferences.end(),
                         [&](const models::GeometryReference& g) { return g.geometryId == geometryId; });
        if (found == project.geometryReferences.end()) {
            return ProjectOperationResult::failure(Code::ItemNotFound, "geometry not found");
        }
        const std::string areaId = found->areaId;
        project.geometryReferences.erase(found);
        const auto area = std::find_if(project.areas.begin(), project.areas.end(),
                                       [&](const models::AreaRecord& a) { return a.areaId == areaId; });
        if (area != project.areas.end()) {
            std::erase(area->geometryIds, geometryId);
        }
        std::erase_if(project.payloadReferences,
                      [&](const models::PayloadReference& p) { return p.sourceGeometryId == geometryId; });
        return save_and_commit(std::move(project), ProjectSnapshotChangeKind::GeometryRemoved,
                               std::string(geometryId), HistoryRecord::Upsert, CurrentNode::Keep);
    });
}

ProjectOperationResult ProjectEntryController::save_element_selection(const models::ElementSelectionSnapshot& selection) {
    return guarded([&] {
        if (!active_) {
            return std::move(*refuse_without_project());
        }
        // The open project takes the selection whether or not it can be saved (its folder may be
        // gone), so that the next successful save carries it.
        active_->elementSelection = selection;
        if (auto refused = refuse_without_project()) {
            return std::move(*refused);
        }
        ProjectSnapshot project = *active_;
        std::string projectId = project.metadata.projectId;
        return save_and_commit(std::move(project), ProjectSnapshotChangeKind::ElementSelectionSaved,
                               std::move(projectId), HistoryRecord::Upsert, CurrentNode::Keep);
    });
}

ProjectOperationResult ProjectEntryController::rename_geometry_reference(std::string_view geometryId,
                                                                         const GeometryReferenceUpdate& update) {
    return guarded([&] {
        if (auto refused = refuse_without_project()) {
            return std::move(*refused);
        }
        if (geometryId.empty()) {
            return invalid("geometry id must not be empty");
        }
        ProjectSnapshot project = *active_;
        models::GeometryReference* geometry = find_geometry(project, geometryId);
        if (geometry == nullptr) {
            return ProjectOperationResult::failure(Code::ItemNotFound, "geometry not found");
        }
        if (update.label) geometry->label = *update.label;
        if (update.styleHint) geometry->styleHint = *update.styleHint;
        if (update.linkedTaskId) geometry->linkedTaskId = *update.linkedTaskId;
        if (update.linkedPayloadId) geometry->linkedPayloadId = *update.linkedPayloadId;
        return save_and_commit(std::move(project), ProjectSnapshotChangeKind::GeometryRenamed,
                               std::string(geometryId), HistoryRecord::Upsert, CurrentNode::Keep);
    });
}

ProjectOperationResult ProjectEntryController::update_project_metadata(const ProjectMetadataUpdate& update) {
    return guarded([&] {
        if (auto refused = refuse_without_project()) {
            return std::move(*refused);
        }
        ProjectSnapshot project = *active_;
        if (update.displayName) project.metadata.displayName = *update.displayName;
        if (update.description) project.metadata.description = *update.description;
        if (update.createdBy) project.metadata.createdBy = *update.createdBy;
        std::string projectId = project.metadata.projectId;
        return save_and_commit(std::move(project), ProjectSnapshotChangeKind::MetadataUpdated, std::move(projectId),
                               HistoryRecord::Upsert, CurrentNode::Keep);
    });
}

ProjectOperationResult ProjectEntryController::update_sample(std::string_view sampleId, const SampleUpdate& update) {
    return guarded([&] {
        if (auto refused = refuse_without_project()) {
            return std::move(*refused);
        }
        if (sampleId.empty()) {
            return invalid("sample id must not be empty");
        }
        ProjectSnapshot project = *active_;
        const auto sample = std::find_if(project.samples.begin(), project.samples.end(),
                                         [&](const models::SampleRecord& s) { return s.sampleId == sampleId; });
        if (sample == project.samples.end()) {
            return ProjectOperationResult::failure(Code::ItemNotFound, "sample not found");
        }
        const auto assign = [](std::string& field, const std::optional<std::string>& value) {
            if (value) {
                field = *value;
            }
        };
        assign(sample->displayName, update.displayName);
        assign(sample->sampleCode, update.sampleCode);
        assign(sample->materialCategory, update.materialCategory);
        assign(sample->sampleType, update.sampleType);
        assign(sample->status, update.status);
        assign(sample->preparationMethod, update.preparationMethod);
        assign(sample->supplier, update.supplier);
        assign(sample->batchNo, update.batchNo);
        assign(sample->notes, update.notes);
        if (update.sampleTiltDeg && !is_valid_sample_tilt(*update.sampleTiltDeg)) {
            return ProjectOperationResult::failure(Code::InvalidArgument, std::string(kSampleTiltMessage));
        }
        // Codes are stored as given: a value this version does not know is kept for the one
        // that wrote it.
        if (update.coatingState) sample->coatingState = *update.coatingState;
        if (update.surfaceFlatness) sample->surfaceFlatness = *update.surfaceFlatness;
        if (update.sampleTiltDeg) sample->sampleTiltDeg = *update.sampleTiltDeg;
        if (update.dimensions) sample->dimensions = *update.dimensions;
        sample->profileCompletionStatus = sample_completion_status(*sample);
        // The sample changes with this save: it takes the save's time.
        std::string savedAt = now_text();
        sample->updatedAt = savedAt;
        if (update.displayName) {
            rename_sample_nodes(project.rootNode, sampleId, *update.displayName);
        }
        return save_and_commit(std::move(project), ProjectSnapshotChangeKind::SampleUpdated, std::string(sampleId),
                               HistoryRecord::Upsert, CurrentNode::Keep, std::move(savedAt));
    });
}

}  // namespace tyx::workstation
