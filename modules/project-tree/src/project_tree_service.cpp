#include "tyx/project_tree/project_tree_service.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tyx::project_tree {

namespace {

using models::GeometryReference;
using models::OverlayShapeKind;
using models::PayloadReference;
using models::ProjectNodeKind;
using models::ProjectSnapshot;
using models::ProjectTreeNode;
using models::ResultSlotKind;
using models::RoiImageBinding;

constexpr const char* kMessageProjectNodeNotFound = "project node not found";
constexpr const char* kMessageSampleOnlyUnderRoot = "sample can only be added under the project root";
constexpr const char* kMessageSampleNodeNotFound = "sample node not found";
constexpr const char* kMessageAreaOnlyUnderSample = "area can only be added under a sample node";
constexpr const char* kMessageDisplayNameEmpty = "display name must not be empty";
constexpr const char* kMessageRenameNotFound = "node to rename was not found";
constexpr const char* kMessageSlotRename = "protected default slots cannot be renamed";
constexpr const char* kMessageDeleteNotFound = "node to delete was not found";
constexpr const char* kMessageDeleteProtected = "protected nodes cannot be deleted";
constexpr const char* kMessageLeafNameEmpty = "result leaf display name must not be empty";
constexpr const char* kMessageSlotNotFound = "result slot was not found";
constexpr const char* kMessageSlotMismatch = "payload slot kind does not match target slot";
constexpr const char* kMessageAnchorEmpty = "roi anchor node must not be empty";
constexpr const char* kMessageRoiIncomplete = "roi id, image asset and valid geometry are required";
constexpr const char* kMessageAnchorUnresolved = "roi anchor area could not be resolved";
constexpr const char* kMessageCurrentNotFound = "current node was not found";
constexpr const char* kMessageSampleUnresolved = "current sample could not be resolved";
constexpr const char* kMessageAreaUnresolved = "current area could not be resolved";

struct SlotSpec {
    const char* word;
    ProjectNodeKind kind;
    std::optional<ResultSlotKind> slotKind;
};

// The four slots of every area, in their fixed order; the word is both id part and name.
constexpr SlotSpec kSlots[] = {
    {"image-context", ProjectNodeKind::ImageContext, std::nullopt},
    {"point-results", ProjectNodeKind::PointResults, ResultSlotKind::Point},
    {"line-results", ProjectNodeKind::LineResults, ResultSlotKind::Line},
    {"surface-results", ProjectNodeKind::SurfaceResults, ResultSlotKind::Surface},
};

bool is_result_slot(ProjectNodeKind kind) {
    return kind == ProjectNodeKind::ImageContext || kind == ProjectNodeKind::PointResults ||
           kind == ProjectNodeKind::LineResults || kind == ProjectNodeKind::SurfaceResults;
}

bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    });
}

std::string child_path(std::string_view parentPath, std::string_view name) {
    std::string path(parentPath);
    path += '/';
    path += name;
    return path;
}

void rebuild_context_paths(ProjectTreeNode& node, std::string_view parentPath) {
    node.contextPath = child_path(parentPath, node.name);
    for (auto& child : node.children) {
        rebuild_context_paths(child, node.contextPath);
    }
}

void rebuild_all_context_paths(ProjectSnapshot& snapshot) { rebuild_context_paths(snapshot.rootNode, ""); }

ProjectTreeNode make_area_node(const std::string& prefix, std::string areaNodeId, const std::string& sampleId,
                               const std::string& areaId, std::string name, std::string path) {
    ProjectTreeNode area;
    area.id = std::move(areaNodeId);
    area.kind = ProjectNodeKind::Area;
    area.name = std::move(name);
    area.contextPath = std::move(path);
    area.sampleId = sampleId;
    area.areaId = areaId;
    for (const SlotSpec& slot : kSlots) {
        ProjectTreeNode node;
        node.id = prefix + ":" + area.id + ":" + slot.word;
        node.kind = slot.kind;
        node.name = slot.word;
        node.contextPath = child_path(area.contextPath, slot.word);
        node.sampleId = sampleId;
        node.areaId = areaId;
        node.resultSlotKind = slot.slotKind;
        area.children.push_back(std::move(node));
    }
    return area;
}

// The nodes from the root down to the first node with the id in pre-order; empty when none.
template <typename Node>
bool chain_to(Node& node, std::string_view id, std::vector<Node*>& chain) {
    chain.push_back(&node);
    if (node.id == id) {
        return true;
    }
    for (auto& child : node.children) {
        if (chain_to(child, id, chain)) {
            return true;
        }
    }
    chain.pop_back();
    return false;
}

template <typename Node>
std::vector<Node*> chain_to(Node& root, std::string_view id) {
    std::vector<Node*> chain;
    chain_to(root, id, chain);
    return chain;
}

// The first node of the kind strictly below `node`, in pre-order.
const ProjectTreeNode* first_descendant_of_kind(const ProjectTreeNode& node, ProjectNodeKind kind) {
    for (const auto& child : node.children) {
        if (const ProjectTreeNode* hit = child.find_first_of_kind(kind)) {
            return hit;
        }
    }
    return nullptr;
}

void collect_payloads(const ProjectTreeNode& node, std::vector<PayloadReference>& payloads) {
    if (node.payloadRef) {
        payloads.push_back(*node.payloadRef);
    }
    for (const auto& child : node.children) {
        collect_payloads(child, payloads);
    }
}

ProjectTreeEditResult edit_failure(const ProjectSnapshot& input, ProjectTreeErrorCode code, std::string_view nodeId,
                                   const char* message) {
    ProjectTreeEditResult result;
    result.snapshot = input;
    result.error = ProjectTreeError{code, std::string(nodeId), message};
    return result;
}

ProjectTreeEditResult edit_success(ProjectSnapshot edited, std::string nodeId) {
    ProjectTreeEditResult result;
    result.snapshot = std::move(edited);
    result.nodeId = std::move(nodeId);
    return result;
}

ProjectTreeNodeResult node_failure(ProjectTreeErrorCode code, std::string_view nodeId, const char* message) {
    ProjectTreeNodeResult result;
    result.error = ProjectTreeError{code, std::string(nodeId), message};
    return result;
}

ProjectTreeNodeResult node_success(const ProjectTreeNode& node) {
    ProjectTreeNodeResult result;
    result.node = node;
    return result;
}

bool slot_accepts(ProjectNodeKind slot, ResultSlotKind payload) {
    switch (slot) {
        case ProjectNodeKind::ImageContext: return payload == ResultSlotKind::None;
        case ProjectNodeKind::PointResults: return payload == ResultSlotKind::Point;
        case ProjectNodeKind::LineResults: return payload == ResultSlotKind::Line;
        case ProjectNodeKind::SurfaceResults: return payload == ResultSlotKind::Surface;
        default: return false;
    }
}

// The numbering text of a child: samples count by sampleId, areas by areaId, falling back to
// the node id.
const std::string& numbering_text(const ProjectTreeNode& child) {
    if (child.kind == ProjectNodeKind::Sample && child.sampleId) {
        return *child.sampleId;
    }
    if (child.kind == ProjectNodeKind::Area && child.areaId) {
        return *child.areaId;
    }
    return child.id;
}

// Decimal texts without leading zeros ("0" for zero), compared and incremented as texts so that
// no number read from a document can overflow.
std::string trailing_number(std::string_view text) {
    std::size_t begin = text.size();
    while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') {
        --begin;
    }
    while (begin < text.size() && text[begin] == '0') {
        ++begin;
    }
    return begin == text.size() ? std::string("0") : std::string(text.substr(begin));
}

bool decimal_less(const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string decimal_increment(std::string number) {
    for (auto it = number.rbegin(); it != number.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return number;
        }
        *it = '0';
    }
    return "1" + number;
}

std::string scan_kind_style(std::int32_t scanKind) {
    switch (scanKind) {
        case 1: return "scan-kind:line";
        case 2: return "scan-kind:map";
        case 3: return "scan-kind:image";
        default: return "scan-kind:spot";
    }
}

GeometryReference make_roi_geometry(const RoiImageBinding& roi, const std::string& areaId) {
    const models::RoiGeometry& g = roi.geometry;
    GeometryReference geometry;
    geometry.geometryId = roi.roiId;
    geometry.areaId = areaId;
    geometry.sourceAssetId = roi.imageAssetId;
    geometry.purpose = "scan-roi";
    geometry.coordinateSpace = g.coordinateSpace;
    geometry.points.push_back({static_cast<double>(g.x1), static_cast<double>(g.y1)});
    switch (g.shape) {
        case OverlayShapeKind::Point: geometry.kind = "point"; break;
        case OverlayShapeKind::Line:
            geometry.kind = "line";
            geometry.points.push_back({static_cast<double>(g.x2), static_cast<double>(g.y2)});
            break;
        case OverlayShapeKind::Grid: geometry.kind = "grid"; break;
        default: geometry.kind = "rectangle"; break;
    }
    if (g.shape != OverlayShapeKind::Point && g.shape != OverlayShapeKind::Line) {
        // Corners as drawn, not reordered: a box drawn leftwards has a negative width. The
        // differences are exact (64-bit) even for corners far apart.
        geometry.rect = models::GeometryRect{
            static_cast<double>(g.x1), static_cast<double>(g.y1),
            static_cast<double>(static_cast<std::int64_t>(g.x2) - g.x1),
            static_cast<double>(static_cast<std::int64_t>(g.y2) - g.y1)};
    }
    if (roi.imageWidth > 1) {
        geometry.imageWidth = roi.imageWidth;
    }
    if (roi.imageHeight > 1) {
        geometry.imageHeight = roi.imageHeight;
    }
    geometry.label = roi.name.empty() ? roi.roiId : roi.name;
    geometry.styleHint = scan_kind_style(roi.scanKind);
    geometry.linkedTaskId = roi.targetSlotNodeId;
    return geometry;
}

}  // namespace

std::string tree_id_prefix(const models::ProjectMetadata& metadata) {
    if (!metadata.projectId.empty()) {
        return metadata.projectId;
    }
    if (!metadata.displayName.empty()) {
        return metadata.displayName;
    }
    return "project";
}

std::string next_child_number(const ProjectTreeNode& parent, ProjectNodeKind kind) {
    std::string largest = "0";
    std::uint64_t count = 0;
    for (const auto& child : parent.children) {
        if (child.kind != kind) {
            continue;
        }
        ++count;
        std::string number = trailing_number(numbering_text(child));
        if (decimal_less(largest, number)) {
            largest = std::move(number);
        }
    }
    const std::string counted = std::to_string(count);
    return decimal_increment(decimal_less(largest, counted) ? counted : largest);
}

ProjectSnapshot DefaultProjectTreeService::create_default_tree(const models::ProjectMetadata& metadata,
                                                               const DefaultTreeOptions& options) const {
    const std::string prefix = tree_id_prefix(metadata);
    const auto or_default = [](const std::string& text, const char* fallback) {
        return text.empty() ? std::string(fallback) : text;
    };
    const std::string rootName = or_default(metadata.displayName, "Project");
    const std::string sampleName = or_default(options.sampleName, "Sample 1");
    const std::string areaName = or_default(options.areaName, "Area 1");
    const std::string sampleId = or_default(options.sampleId, "sample-1");
    const std::string areaId = or_default(options.areaId, "area-1");

    ProjectSnapshot snapshot;
    snapshot.metadata = metadata;

    ProjectTreeNode& root = snapshot.rootNode;
    root.id = prefix + ":project";
    root.kind = ProjectNodeKind::Project;
    root.name = rootName;
    root.contextPath = child_path("", rootName);

    ProjectTreeNode sample;
    sample.id = prefix + ":sample-1";
    sample.kind = ProjectNodeKind::Sample;
    sample.name = sampleName;
    sample.contextPath = child_path(root.contextPath, sampleName);
    sample.sampleId = sampleId;
    std::string areaPath = child_path(sample.contextPath, areaName);
    sample.children.push_back(make_area_node(prefix, prefix + ":area-1", sampleId, areaId, areaName, std::move(areaPath)));
    root.children.push_back(std::move(sample));

    snapshot.currentNodeId = root.id;
    return snapshot;
}

ProjectTreeEditResult DefaultProjectTreeService::add_sample(const ProjectSnapshot& snapshot,
                                                            std::string_view parentNodeId,
                                                            std::string_view displayName) const {
    ProjectSnapshot edited = snapshot;
    ProjectTreeNode* parent = edited.rootNode.find_by_id(parentNodeId);
    if (parent == nullptr) {
        return edit_failure(snapshot, ProjectTreeErrorCode::NodeNotFound, parentNodeId, kMessageProjectNodeNotFound);
    }
    if (parent->kind != ProjectNodeKind::Project) {
        return edit_failure(snapshot, ProjectTreeErrorCode::WrongParentOrSlot, parentNodeId,
                            kMessageSampleOnlyUnderRoot);
    }
    const std::string prefix = tree_id_prefix(edited.metadata);
    const std::string n = next_child_number(*parent, ProjectNodeKind::Sample);
    const std::string sampleId = "sample-" + n;

    ProjectTreeNode sample;
    sample.id = prefix + ":" + sampleId;
    sample.kind = ProjectNodeKind::Sample;
    sample.name = displayName.empty() ? "Sample " + n : std::string(displayName);
    sample.sampleId = sampleId;
    sample.children.push_back(
        make_area_node(prefix, prefix + ":" + sampleId + ":area-1", sampleId, sampleId + "-area-1", "Area 1", {}));
    std::string nodeId = sample.id;
    parent->children.push_back(std::move(sample));

    rebuild_all_context_paths(edited);
    return edit_success(std::move(edited), std::move(nodeId));
}

ProjectTreeEditResult DefaultProjectTreeService::add_area(const ProjectSnapshot& snapshot,
                                                          std::string_view sampleNodeId,
                                                          std::string_view displayName) const {
    ProjectSnapshot edited = snapshot;
    ProjectTreeNode* sample = edited.rootNode.find_by_id(sampleNodeId);
    if (sample == nullptr) {
        return edit_failure(snapshot, ProjectTreeErrorCode::NodeNotFound, sampleNodeId, kMessageSampleNodeNotFound);
    }
    if (sample->kind != ProjectNodeKind::Sample) {
        return edit_failure(snapshot, ProjectTreeErrorCode::WrongParentOrSlot, sampleNodeId,
                            kMessageAreaOnlyUnderSample);
    }
    const std::string prefix = tree_id_prefix(edited.metadata);
    const std::string m = next_child_number(*sample, ProjectNodeKind::Area);
    const std::string s = sample->sampleId ? *sample->sampleId : sample->id;
    std::string name = displayName.empty() ? "Area " + m : std::string(displayName);

    ProjectTreeNode area =
        make_area_node(prefix, prefix + ":" + sample->id + ":area-" + m, s, s + "-area-" + m, std::move(name), {});
    std::string nodeId = area.id;
    sample->children.push_back(std::move(area));

    rebuild_all_context_paths(edited);
    return edit_success(std::move(edited), std::move(nodeId));
}

ProjectTreeEditResult DefaultProjectTreeService::rename_node(const ProjectSnapshot& snapshot, std::string_view nodeId,
                                                             std::string_view newName) const {
    if (is_blank(newName)) {
        return edit_failure(snapshot, ProjectTreeErrorCode::InvalidArgument, nodeId, kMessageDisplayNameEmpty);
    }
    ProjectSnapshot edited = snapshot;
    ProjectTreeNode* node = edited.rootNode.find_by_id(nodeId);
    if (node == nullptr) {
        return edit_failure(snapshot, ProjectTreeErrorCode::NodeNotFound, nodeId, kMessageRenameNotFound);
    }
    if (is_result_slot(node->kind)) {
        return edit_failure(snapshot, ProjectTreeErrorCode::ProtectedNode, nodeId, kMessageSlotRename);
    }
    node->name = std::string(newName);
    rebuild_all_context_paths(edited);
    return edit_success(std::move(edited), std::string(nodeId));
}

ProjectTreeEditResult DefaultProjectTreeService::delete_node(const ProjectSnapshot& snapshot,
                                                             std::string_view nodeId) const {
    ProjectSnapshot edited = snapshot;
    const std::vector<ProjectTreeNode*> chain = chain_to(edited.rootNode, nodeId);
    if (chain.empty()) {
        return edit_failure(snapshot, ProjectTreeErrorCode::NodeNotFound, nodeId, kMessageDeleteNotFound);
    }
    const ProjectTreeNode& target = *chain.back();
    // The root has no parent to be removed from, whatever its kind.
    if (chain.size() == 1 || target.kind == ProjectNodeKind::Project || is_result_slot(target.kind)) {
        return edit_failure(snapshot, ProjectTreeErrorCode::ProtectedNode, nodeId, kMessageDeleteProtected);
    }

    std::vector<PayloadReference> removed;
    collect_payloads(target, removed);
    auto& siblings = chain[chain.size() - 2]->children;
    siblings.erase(siblings.begin() + (chain.back() - siblings.data()));

    auto& payloads = edited.payloadReferences;
    payloads.erase(std::remove_if(payloads.begin(), payloads.end(),
                                  [&removed](const PayloadReference& payload) {
                                      return std::any_of(removed.begin(), removed.end(),
                                                         [&payload](const PayloadReference& gone) {
                                                             return gone.id == payload.id;
                                                         });
                                  }),
                   payloads.end());

    if (edited.currentNodeId == nodeId || edited.rootNode.find_by_id(edited.currentNodeId) == nullptr) {
        edited.currentNodeId = edited.rootNode.id;
    }
    rebuild_all_context_paths(edited);

    ProjectTreeEditResult result = edit_success(std::move(edited), {});
    result.removedPayloads = std::move(removed);
    return result;
}

ProjectTreeEditResult DefaultProjectTreeService::add_result_leaf(const ProjectSnapshot& snapshot,
                                                                 std::string_view slotNodeId,
                                                                 std::string_view displayName,
                                                                 const PayloadReference& payload) const {
    if (is_blank(displayName)) {
        return edit_failure(snapshot, ProjectTreeErrorCode::InvalidArgument, slotNodeId, kMessageLeafNameEmpty);
    }
    ProjectSnapshot edited = snapshot;
    ProjectTreeNode* slot = edited.rootNode.find_by_id(slotNodeId);
    if (slot == nullptr) {
        return edit_failure(snapshot, ProjectTreeErrorCode::NodeNotFound, slotNodeId, kMessageSlotNotFound);
    }
    if (!slot_accepts(slot->kind, payload.slotKind)) {
        return edit_failure(snapshot, ProjectTreeErrorCode::WrongParentOrSlot, slotNodeId, kMessageSlotMismatch);
    }
    // Numbered like samples and areas: above every remaining leaf's number, so that a new leaf
    // never takes the id of one that is still there.
    const std::string n = next_child_number(*slot, ProjectNodeKind::ResultLeaf);

    ProjectTreeNode leaf;
    leaf.id = tree_id_prefix(edited.metadata) + ":" + slot->id + ":result-leaf-" + n;
    leaf.kind = ProjectNodeKind::ResultLeaf;
    leaf.name = std::string(displayName);
    leaf.resultSlotKind = slot->resultSlotKind;
    leaf.payloadRef = payload;
    std::string nodeId = leaf.id;
    slot->children.push_back(std::move(leaf));
    edited.payloadReferences.push_back(payload);

    rebuild_all_context_paths(edited);
    return edit_success(std::move(edited), std::move(nodeId));
}

ProjectTreeEditResult DefaultProjectTreeService::add_roi_anchor(const ProjectSnapshot& snapshot,
                                                                std::string_view anchorNodeId,
                                                                const RoiImageBinding& roi) const {
    if (anchorNodeId.empty()) {
        return edit_failure(snapshot, ProjectTreeErrorCode::InvalidArgument, anchorNodeId, kMessageAnchorEmpty);
    }
    if (roi.roiId.empty() || roi.imageAssetId.empty() || !roi.geometry.valid) {
        return edit_failure(snapshot, ProjectTreeErrorCode::InvalidArgument, anchorNodeId, kMessageRoiIncomplete);
    }
    const std::vector<const ProjectTreeNode*> chain = chain_to(snapshot.rootNode, anchorNodeId);
    const auto area = std::find_if(chain.rbegin(), chain.rend(),
                                   [](const ProjectTreeNode* node) { return node->kind == ProjectNodeKind::Area; });
    if (area == chain.rend() || !(*area)->areaId) {
        return edit_failure(snapshot, ProjectTreeErrorCode::NotResolved, anchorNodeId, kMessageAnchorUnresolved);
    }
    const std::string areaId = *(*area)->areaId;

    ProjectSnapshot edited = snapshot;
    GeometryReference geometry = make_roi_geometry(roi, areaId);
    auto& geometries = edited.geometryReferences;
    const auto same = std::find_if(geometries.begin(), geometries.end(), [&roi](const GeometryReference& existing) {
        return existing.geometryId == roi.roiId;
    });
    if (same != geometries.end()) {
        *same = std::move(geometry);
    } else {
        geometries.push_back(std::move(geometry));
    }

    const auto record = std::find_if(edited.areas.begin(), edited.areas.end(),
                                     [&areaId](const models::AreaRecord& a) { return a.areaId == areaId; });
    if (record != edited.areas.end() &&
        std::find(record->geometryIds.begin(), record->geometryIds.end(), roi.roiId) == record->geometryIds.end()) {
        record->geometryIds.push_back(roi.roiId);
    }
    return edit_success(std::move(edited), std::string(anchorNodeId));
}

ProjectTreeEditResult DefaultProjectTreeService::refresh_context_paths(const ProjectSnapshot& snapshot) const {
    ProjectSnapshot edited = snapshot;
    rebuild_all_context_paths(edited);
    return edit_success(std::move(edited), {});
}

ProjectTreeNodeResult DefaultProjectTreeService::resolve_current_sample(const ProjectSnapshot& snapshot,
                                                                        std::string_view currentNodeId) const {
    const std::vector<const ProjectTreeNode*> chain = chain_to(snapshot.rootNode, currentNodeId);
    if (chain.empty()) {
        return node_failure(ProjectTreeErrorCode::NodeNotFound, currentNodeId, kMessageCurrentNotFound);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if ((*it)->kind == ProjectNodeKind::Sample) {
            return node_success(**it);
        }
    }
    if (snapshot.rootNode.kind == ProjectNodeKind::Project) {
        if (const ProjectTreeNode* sample = first_descendant_of_kind(snapshot.rootNode, ProjectNodeKind::Sample)) {
            return node_success(*sample);
        }
    }
    return node_failure(ProjectTreeErrorCode::NotResolved, currentNodeId, kMessageSampleUnresolved);
}

ProjectTreeNodeResult DefaultProjectTreeService::resolve_current_area(const ProjectSnapshot& snapshot,
                                                                      std::string_view currentNodeId) const {
    const std::vector<const ProjectTreeNode*> chain = chain_to(snapshot.rootNode, currentNodeId);
    if (chain.empty()) {
        return node_failure(ProjectTreeErrorCode::NodeNotFound, currentNodeId, kMessageCurrentNotFound);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if ((*it)->kind == ProjectNodeKind::Area) {
            return node_success(**it);
        }
    }
    const ProjectTreeNode& node = *chain.back();
    if (node.kind == ProjectNodeKind::Project || node.kind == ProjectNodeKind::Sample) {
        if (const ProjectTreeNode* area = first_descendant_of_kind(node, ProjectNodeKind::Area)) {
            return node_success(*area);
        }
    }
    return node_failure(ProjectTreeErrorCode::NotResolved, currentNodeId, kMessageAreaUnresolved);
}

}  // namespace tyx::project_tree
