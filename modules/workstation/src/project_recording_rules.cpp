#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include "tyx/foundation/atomic_file.h"
#include "tyx/foundation/numbers.h"
#include "tyx/workstation/project_recording.h"
#include "tyx/workstation/project_records.h"

namespace tyx::workstation {

namespace {

using models::ProjectNodeKind;
using models::ProjectSnapshot;
using models::ProjectTreeNode;

// The first area node below the node's children, pre-order.
const ProjectTreeNode* first_area_below(const ProjectTreeNode& node) {
    for (const ProjectTreeNode& child : node.children) {
        if (const ProjectTreeNode* area = child.find_first_of_kind(ProjectNodeKind::Area)) {
            return area;
        }
    }
    return nullptr;
}

// Every non-empty sample id and area id some node of the tree carries.
void collect_referenced_ids(const ProjectTreeNode& node, std::unordered_set<std::string>& sampleIds,
                            std::unordered_set<std::string>& areaIds) {
    if (node.sampleId && !node.sampleId->empty()) {
        sampleIds.insert(*node.sampleId);
    }
    if (node.areaId && !node.areaId->empty()) {
        areaIds.insert(*node.areaId);
    }
    for (const ProjectTreeNode& child : node.children) {
        collect_referenced_ids(child, sampleIds, areaIds);
    }
}

}  // namespace

bool is_valid_sample_tilt(const std::optional<double>& tiltDeg) noexcept {
    return !tiltDeg || (std::isfinite(*tiltDeg) && *tiltDeg >= -90.0 && *tiltDeg <= 90.0);
}

models::SampleRecord make_initial_sample(const ProjectTreeNode& sampleNode, const ProjectTreeNode& areaNode,
                                         const models::ProjectMetadata& metadata, const ProjectCreateOptions& options) {
    models::SampleRecord sample = options.sample;
    sample.sampleId = sampleNode.sampleId ? *sampleNode.sampleId : std::string("sample-1");
    if (sample.displayName.empty()) {
        sample.displayName = options.sampleName.empty() ? sampleNode.name : options.sampleName;
    }
    if (sample.createdAt.empty()) {
        sample.createdAt = metadata.createdAt;
    }
    if (sample.updatedAt.empty()) {
        sample.updatedAt = metadata.lastSavedAt;
    }
    sample.defaultAreaId = areaNode.areaId ? *areaNode.areaId : std::string("area-1");
    sample.profileCompletionStatus = sample_completion_status(sample);
    return sample;
}

std::string acquisition_image_relative_path(std::string_view assetId) {
    return "payloads/image-context/" + std::string(assetId) + ".pgm";
}

bool write_pgm_image(const std::filesystem::path& path, const std::vector<std::uint8_t>& pixels, std::int32_t width,
                     std::int32_t height) {
    if (pixels.empty() || width < 1 || height < 1 ||
        pixels.size() != static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height)) {
        return false;
    }
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) {
            return false;
        }
    }
    const std::string header = "P5\n" + foundation::format_integer(width) + " " + foundation::format_integer(height) +
                               "\n255\n";
    const auto written = foundation::write_file_atomically(path, [&](foundation::AtomicFileSink& sink) {
        return sink.write(header) && sink.write(pixels.data(), pixels.size());
    });
    return written.ok;
}

void sync_record_names_from_node(ProjectSnapshot& project, const ProjectTreeNode& node) {
    if (node.kind == ProjectNodeKind::Sample && node.sampleId) {
        for (models::SampleRecord& sample : project.samples) {
            if (sample.sampleId == *node.sampleId) {
                sample.displayName = node.name;
            }
        }
    } else if (node.kind == ProjectNodeKind::Area && node.areaId) {
        for (models::AreaRecord& area : project.areas) {
            if (area.areaId == *node.areaId) {
                area.displayName = node.name;
            }
        }
    }
}

void complete_current_node_records(ProjectSnapshot& project) {
    const ProjectTreeNode* current = project.rootNode.find_by_id(project.currentNodeId);
    if (current == nullptr) {
        return;
    }
    if (current->kind == ProjectNodeKind::Sample && current->sampleId) {
        const std::string& sampleId = *current->sampleId;
        const bool known = std::any_of(project.samples.begin(), project.samples.end(),
                                       [&](const models::SampleRecord& s) { return s.sampleId == sampleId; });
        if (!known) {
            models::SampleRecord sample;
            sample.sampleId = sampleId;
            sample.displayName = current->name;
            sample.createdAt = project.metadata.createdAt;
            sample.updatedAt = project.metadata.lastSavedAt;
            if (const ProjectTreeNode* area = current->find_first_of_kind(ProjectNodeKind::Area)) {
                sample.defaultAreaId = area->areaId ? *area->areaId : area->id;
            }
            sample.profileCompletionStatus = "needs-completion";
            sample.dimensions.lengthUnit = "mm";
            sample.dimensions.widthUnit = "mm";
            sample.dimensions.thicknessUnit = "mm";
            project.samples.push_back(std::move(sample));
        }
    }
    const ProjectTreeNode* area = current->kind == ProjectNodeKind::Area ? current : first_area_below(*current);
    if (area == nullptr || !area->areaId) {
        return;
    }
    const std::string& areaId = *area->areaId;
    const bool known = std::any_of(project.areas.begin(), project.areas.end(),
                                   [&](const models::AreaRecord& a) { return a.areaId == areaId; });
    if (!known) {
        project.areas.push_back(make_area_record(*area, area->sampleId ? *area->sampleId : std::string()));
    }
}

void prune_unreferenced_records(ProjectSnapshot& updated, const ProjectSnapshot& previous) {
    std::unordered_set<std::string> referencedSamples;
    std::unordered_set<std::string> referencedAreas;
    collect_referenced_ids(updated.rootNode, referencedSamples, referencedAreas);

    // An empty id is never referenced, so it is collected as removed like any other.
    std::unordered_set<std::string> removedSamples;
    for (const models::SampleRecord& sample : previous.samples) {
        if (!referencedSamples.contains(sample.sampleId)) {
            removedSamples.insert(sample.sampleId);
        }
    }
    std::unordered_set<std::string> removedAreas;
    for (const models::AreaRecord& area : previous.areas) {
        if (!referencedAreas.contains(area.areaId)) {
            removedAreas.insert(area.areaId);
        }
    }
    if (removedSamples.empty() && removedAreas.empty()) {
        return;
    }
    std::erase_if(updated.samples,
                  [&](const models::SampleRecord& s) { return removedSamples.contains(s.sampleId); });
    std::erase_if(updated.areas, [&](const models::AreaRecord& a) {
        return removedSamples.contains(a.sampleId) || removedAreas.contains(a.areaId);
    });
    std::erase_if(updated.assetReferences,
                  [&](const models::AssetReference& a) { return removedSamples.contains(a.ownerId); });
    std::erase_if(updated.geometryReferences,
                  [&](const models::GeometryReference& g) { return removedAreas.contains(g.areaId); });
}

void rename_sample_nodes(ProjectTreeNode& node, std::string_view sampleId, const std::string& name) {
    if (node.kind == ProjectNodeKind::Sample && node.sampleId && *node.sampleId == sampleId) {
        node.name = name;
    }
    for (ProjectTreeNode& child : node.children) {
        rename_sample_nodes(child, sampleId, name);
    }
}

models::ResultSlotKind result_slot_kind_for_geometry(std::string_view kind) noexcept {
    if (kind == "line" || kind == "multiline") {
        return models::ResultSlotKind::Line;
    }
    if (kind == "rectangle" || kind == "polygon" || kind == "grid" || kind == "area") {
        return models::ResultSlotKind::Surface;
    }
    return models::ResultSlotKind::Point;
}

}  // namespace tyx::workstation
