/*
 * Gathers what a workspace view displays: sorted profile rows, the selected profile's spectrum and
 * results, and image rows with the selected image. build_workspace_content makes the rows first,
 * picks one, then returns to its bundle through the key that named the row, because the row
 * carries only part of the results. build_image_overlay_content fills just the image part and two
 * heatmap settings. Both finish in fill_workspace_views, so images are listed and selected by the
 * same rules either way.
 */
#include "tyx/workspace/workspace_content.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

namespace tyx::workspace {
namespace {

// Indexed by a hash modulo the palette size, so adding, removing or reordering entries changes the
// colours labels already have.
constexpr std::array<std::string_view, 12> kComponentPalette = {
    "#7C3AED", "#0D9488", "#DC2626", "#0891B2", "#9333EA", "#B45309",
    "#475569", "#A855F7", "#0E7490", "#9F1239", "#6D28D9", "#854D0E"};

// The rule that names a bundle's row and finds the bundle again from that row.
const std::string& bundle_identity_key(const models::AnalysisResultBundle& bundle) {
    // Returns a reference into the bundle, which must outlive its use. If all three ids are empty
    // the key is empty too, and such a row can be selected only by falling back to the first one.
    if (!bundle.object_id.empty()) return bundle.object_id;
    if (!bundle.task_id.empty()) return bundle.task_id;
    return bundle.target_slot_node_id;
}

// Codes outside 1 to 3, zero and negatives included, count as points. profile_color switches on
// the same codes with the same default, so a new code needs a case in both.
const char* profile_type(std::int32_t kind) {
    switch (kind) {
    case 1: return "line";
    case 2: return "area";
    case 3: return "image";
    default: return "point";
    }
}

const char* profile_color(std::int32_t kind) {
    switch (kind) {
    case 1: return "#F97316";
    case 2: return "#22C55E";
    case 3: return "#64748B";
    default: return "#1976D2";
    }
}

// Sorts points first, then areas, lines and the rest. This is not the order of the numeric codes,
// where line (1) comes before area (2).
int profile_kind_rank(std::string_view type) {
    if (type == "point") return 0;
    if (type == "area") return 1;
    if (type == "line") return 2;
    return 3;
}

AnalysisProfileRow make_analysis_profile_row(const models::AnalysisResultBundle& bundle) {
    AnalysisProfileRow row;
    row.id = bundle_identity_key(bundle);
    if (!bundle.object_name.empty()) {
        row.name = bundle.object_name;
    } else {
        // Tries the ids in the order bundle_identity_key does, so an unnamed bundle shows its own
        // row id as its name.
        for (const std::string* candidate : {&bundle.object_id, &bundle.task_id, &bundle.target_slot_node_id}) {
            if (!candidate->empty()) {
                row.name = *candidate;
                break;
            }
        }
    }
    row.kind = bundle.scan_kind;
    row.type = profile_type(bundle.scan_kind);
    row.color = profile_color(bundle.scan_kind);
    // Just the first spectrum feeds the row; with none, the counts stay empty and the state code
    // below reports it.
    if (!bundle.spectra.empty()) {
        row.spectrumCounts = bundle.spectra.front().counts;
        row.liveTimeSeconds = bundle.spectra.front().live_time_seconds;
    }
    row.fittedCounts = bundle.fitted_counts;
    row.fitComponents.reserve(bundle.fit_components.size());
    for (const models::FitComponent& component : bundle.fit_components) {
        // The colour depends on the element alone, so components for different lines of one
        // element share it.
        row.fitComponents.push_back(
            {component.element, component.line, fit_component_color(component.element), component.curve, component.area});
    }
    row.identificationEntries = bundle.peak_labels;
    row.fitUnreliable = bundle.fit_unreliable;
    // Runs after the counts are copied, and so covers both a bundle without spectra and one whose
    // first spectrum is empty.
    if (row.spectrumCounts.empty()) row.stateCode = "missing-spectrum-counts";
    return row;
}

std::vector<AnalysisProfileRow> build_analysis_profile_rows(const std::vector<models::AnalysisResultBundle>& bundles) {
    std::vector<AnalysisProfileRow> rows;
    rows.reserve(bundles.size());
    for (const models::AnalysisResultBundle& bundle : bundles) rows.push_back(make_analysis_profile_row(bundle));
    // std::string compares as unsigned bytes, so names in any script order the same everywhere.
    std::stable_sort(rows.begin(), rows.end(), [](const AnalysisProfileRow& a, const AnalysisProfileRow& b) {
        // The id breaks ties between equal names; rows equal in all three parts keep their bundle
        // order through the stable sort. forward_as_tuple holds references, which avoids copying
        // strings and is valid because the comparison ends within this expression.
        return std::forward_as_tuple(profile_kind_rank(a.type), a.name, a.id) <
               std::forward_as_tuple(profile_kind_rank(b.type), b.name, b.id);
    });
    return rows;
}

// The root itself, else the first match in the subtrees of its children in order.
const models::ProjectTreeNode* find_tree_node(const models::ProjectTreeNode& root, std::string_view id) {
    if (root.id == id) return &root;
    for (const models::ProjectTreeNode& child : root.children) {
        if (const models::ProjectTreeNode* found = child.find_by_id(id)) return found;
    }
    return nullptr;
}

WorkspaceImageRow make_image_row(const models::ProjectSnapshot& project, const models::AssetReference& asset) {
    WorkspaceImageRow row;
    row.projectId = project.metadata.projectId;
    // An image context's asset names its node directly, while an area's asset reaches it through
    // the area record. Any other owner, or an area that is not found, leaves nodeId empty.
    if (asset.ownerType == "image-context") {
        row.nodeId = asset.ownerId;
    } else if (asset.ownerType == "area") {
        for (const models::AreaRecord& area : project.areas) {
            if (area.areaId == asset.ownerId) {
                row.nodeId = area.imageContextNodeId;
                break;
            }
        }
    }
    row.assetId = asset.assetId;
    row.sourcePath = asset.sourcePathHint.empty() ? asset.relativePath : asset.sourcePathHint;
    row.name = asset.originalFileName.empty() ? asset.assetId : asset.originalFileName;
    // An unknown width or height becomes 0, and so does an unknown scale below; readers of the row
    // must take 0 as "not known".
    row.width = asset.widthPx.value_or(0);
    row.height = asset.heightPx.value_or(0);
    row.importedAt = asset.importedAt;
    row.relativePath = asset.relativePath;
    row.deviceUnitsPerPixel = asset.deviceUnitsPerPixel.value_or(0.0);
    return row;
}

std::vector<WorkspaceImageRow> collect_image_rows(const models::ProjectSnapshot& project, std::string_view nodeId) {
    bool filter = false;
    if (!nodeId.empty()) {
        const models::ProjectTreeNode* node = find_tree_node(project.rootNode, nodeId);
        // Only an image context node narrows the list. An empty id, an unknown id or a node of
        // another kind lists the images of the whole project.
        filter = node != nullptr && node->kind == models::ProjectNodeKind::ImageContext;
    }
    std::vector<WorkspaceImageRow> rows;
    for (const models::AssetReference& asset : project.assetReferences) {
        // Either the role or the owner type qualifies an asset, so one owned by an image context
        // is listed whatever its role.
        if (asset.role != "sem-image" && asset.role != "image-context" && asset.ownerType != "image-context") continue;
        WorkspaceImageRow row = make_image_row(project, asset);
        // A row that could not be tied to a node passes the filter, so it stays visible under
        // every image context.
        if (filter && !row.nodeId.empty() && row.nodeId != nodeId) continue;
        rows.push_back(std::move(row));
    }
    return rows;
}

WorkspaceImageSelection selection_from_row(const WorkspaceImageRow& row) {
    // Filled by position, with the asset id in both the first and the fourth place. Reordering the
    // struct's fields would shift values without an error wherever the types agree.
    return {row.assetId, row.projectId, row.nodeId,  row.assetId,   row.sourcePath,
            row.name,    row.width,     row.height, row.importedAt};
}

WorkspaceImageSelection select_image_row(const std::vector<WorkspaceImageRow>& rows, std::string_view key) {
    for (const WorkspaceImageRow& row : rows) {
        // A key may be an asset id or a source path; the first row in list order that matches
        // either one wins.
        if (row.assetId == key || row.sourcePath == key) return selection_from_row(row);
    }
    if (key.empty()) {
        return rows.empty() ? WorkspaceImageSelection{} : selection_from_row(rows.front());
    }
    // A key that matches nothing is handed back in an otherwise blank selection, rather than being
    // replaced by some other image.
    WorkspaceImageSelection unknown;
    unknown.key = std::string(key);
    return unknown;
}

void fill_workspace_views(WorkspaceContent& content, const models::ProjectSnapshot& project, std::string_view nodeId,
                          std::string_view imageKey) {
    // The rows must be ready first, since the selection searches only them: an image dropped by
    // the node filter comes back as an unknown key.
    content.imageRows = collect_image_rows(project, nodeId);
    content.selectedImage = select_image_row(content.imageRows, imageKey);
}

}  // namespace

std::string fit_component_color(std::string_view label) {
    std::uint64_t hash = 0;
    // Unsigned arithmetic wraps, so long labels are fine, and the cast gives non-ASCII bytes the
    // same value whether char is signed or not. "Fe" gives 70 * 31 + 101 = 2271, and 2271 % 12 = 3
    // picks "#0891B2"; "K" (75) also lands on 3, so labels can share a colour.
    for (const char c : label) hash = hash * 31u + static_cast<unsigned char>(c);
    return std::string(kComponentPalette[hash % kComponentPalette.size()]);
}

WorkspaceContent build_workspace_content(const models::ProjectSnapshot& project, std::string_view collectionNodeId,
                                         const std::vector<models::AnalysisResultBundle>& bundles,
                                         std::string_view selectedProfileId,
                                         const models::WorkspaceLinkedViewState& linkedView) {
    WorkspaceContent content;
    content.collectionKey = std::string(collectionNodeId);
    content.analysisProfiles = build_analysis_profile_rows(bundles);

    // Points into content.analysisProfiles, so that vector must not be changed while the pointer
    // is in use.
    const AnalysisProfileRow* selected = nullptr;
    if (!selectedProfileId.empty()) {
        for (const AnalysisProfileRow& row : content.analysisProfiles) {
            if (row.id == selectedProfileId) {
                selected = &row;
                break;
            }
        }
    }
    // An empty or unknown id falls back to the first row in sorted order;
    // content.selectedProfileId then tells the caller which one was taken.
    if (selected == nullptr && !content.analysisProfiles.empty()) selected = &content.analysisProfiles.front();

    if (selected != nullptr) {
        content.selectedProfileId = selected->id;
        // Sorting has broken the link between row and bundle positions, so the bundle is looked up
        // by key and not by index.
        const auto bundle = std::find_if(bundles.begin(), bundles.end(), [&](const models::AnalysisResultBundle& b) {
            return bundle_identity_key(b) == selected->id;
        });
        // The row was made from one of these bundles, so one always matches.
        if (bundle != bundles.end()) {
            if (!bundle->spectra.empty()) content.spectrumCounts = bundle->spectra.front().counts;
            content.backgroundCounts = bundle->background_counts;
            content.fittedCounts = bundle->fitted_counts;
            // Taken from the row because its components already carry their colours, which the
            // bundle's do not.
            content.fitComponents = selected->fitComponents;
            content.reducedChiSquare = bundle->reduced_chi_square;
            content.maxEnergyKev = bundle->max_energy_kev;
            content.lineDistributions = bundle->line_distributions;
            content.elementMaps = bundle->element_maps;
            content.selectedMapSelectorId = bundle->selected_map_selector_id;
            content.heatmapDataMethod = static_cast<models::HeatmapInterpolationLevel>(bundle->heatmap_data_method);
        }
    }

    // Stands outside the selection block, so images are filled in even when there are no bundles.
    fill_workspace_views(content, project, collectionNodeId, linkedView.selectedImageKey);
    return content;
}

// No bundles are involved, so the profile fields keep their defaults and the heatmap settings come
// from the caller instead of a selected bundle.
WorkspaceContent build_image_overlay_content(const models::ProjectSnapshot& project, std::string_view selectedNodeId,
                                             std::int32_t heatmapDataMethod, std::string_view selectedMapSelectorId,
                                             const models::WorkspaceLinkedViewState& linkedView) {
    WorkspaceContent content;
    content.heatmapDataMethod = static_cast<models::HeatmapInterpolationLevel>(heatmapDataMethod);
    content.selectedMapSelectorId = std::string(selectedMapSelectorId);
    fill_workspace_views(content, project, selectedNodeId, linkedView.selectedImageKey);
    return content;
}

}  // namespace tyx::workspace
