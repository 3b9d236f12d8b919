#pragma once

// Builds and edits the project tree of a snapshot. A project holds samples, a sample areas,
// every area four fixed result slots, and the slots hold result leaves. Node ids are scoped:
// an id prefix (the project id, else its display name, else "project"), a colon and a local
// id; a child's id embeds its parent's, so the prefix can repeat within one id.
//
// No operation changes its input: an edit returns an edited copy, or the input unchanged with
// an error. The service keeps no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/models/project_snapshot.h"
#include "tyx/models/roi_image_binding.h"

namespace tyx::project_tree {

enum class ProjectTreeErrorCode : std::int32_t {
    NodeNotFound = 0,       // the node the caller named is not in the tree
    InvalidArgument = 1,    // an argument is empty or incomplete
    WrongParentOrSlot = 2,  // the node is the wrong kind of parent or slot
    ProtectedNode = 3,      // the node is protected against the operation
    NotResolved = 4,        // the sample or area the operation needs was not found
};

struct ProjectTreeError {
    ProjectTreeErrorCode code = ProjectTreeErrorCode::NodeNotFound;
    std::string nodeId;  // the id the caller passed
    std::string message;

    bool operator==(const ProjectTreeError&) const = default;
};

struct ProjectTreeEditResult {
    models::ProjectSnapshot snapshot;  // the edited copy; the input itself on refusal
    std::string nodeId;                // the node created or addressed; empty after a delete
    std::vector<models::PayloadReference> removedPayloads;  // delete_node, in pre-order
    std::optional<ProjectTreeError> error;

    bool ok() const noexcept { return !error.has_value(); }
};

struct ProjectTreeNodeResult {
    models::ProjectTreeNode node;  // a copy with its subtree; empty on failure
    std::optional<ProjectTreeError> error;

    bool ok() const noexcept { return !error.has_value(); }
};

// An empty text takes the default ("Sample 1", "Area 1", "sample-1", "area-1").
struct DefaultTreeOptions {
    std::string sampleName;
    std::string areaName;
    std::string sampleId;
    std::string areaId;
};

class ProjectTreeService {
public:
    virtual ~ProjectTreeService() = default;

    // A root named after the project holding one sample with one area and its four slots; the
    // current node is the root. Everything else of the snapshot keeps its default.
    virtual models::ProjectSnapshot create_default_tree(const models::ProjectMetadata& metadata,
                                                        const DefaultTreeOptions& options) const = 0;
    virtual ProjectTreeEditResult add_sample(const models::ProjectSnapshot& snapshot, std::string_view parentNodeId,
                                             std::string_view displayName) const = 0;
    virtual ProjectTreeEditResult add_area(const models::ProjectSnapshot& snapshot, std::string_view sampleNodeId,
                                           std::string_view displayName) const = 0;
    virtual ProjectTreeEditResult rename_node(const models::ProjectSnapshot& snapshot, std::string_view nodeId,
                                              std::string_view newName) const = 0;
    // Removes the node with its subtree and the payload references of the removed leaves; the
    // sample, area, asset and geometry records stay for the caller to prune.
    virtual ProjectTreeEditResult delete_node(const models::ProjectSnapshot& snapshot,
                                              std::string_view nodeId) const = 0;
    virtual ProjectTreeEditResult add_result_leaf(const models::ProjectSnapshot& snapshot,
                                                  std::string_view slotNodeId, std::string_view displayName,
                                                  const models::PayloadReference& payload) const = 0;
    // Records the region as a geometry of the area that encloses the anchor; the tree itself
    // is not changed.
    virtual ProjectTreeEditResult add_roi_anchor(const models::ProjectSnapshot& snapshot,
                                                 std::string_view anchorNodeId,
                                                 const models::RoiImageBinding& roi) const = 0;
    virtual ProjectTreeEditResult refresh_context_paths(const models::ProjectSnapshot& snapshot) const = 0;
    virtual ProjectTreeNodeResult resolve_current_sample(const models::ProjectSnapshot& snapshot,
                                                         std::string_view currentNodeId) const = 0;
    virtual ProjectTreeNodeResult resolve_current_area(const models::ProjectSnapshot& snapshot,
                                                       std::string_view currentNodeId) const = 0;
};

class DefaultProjectTreeService final : public ProjectTreeService {
public:
    models::ProjectSnapshot create_default_tree(const models::ProjectMetadata& metadata,
                                                const DefaultTreeOptions& options) const override;
    ProjectTreeEditResult add_sample(const models::ProjectSnapshot& snapshot, std::string_view parentNodeId,
                                     std::string_view displayName) const override;
    ProjectTreeEditResult add_area(const models::ProjectSnapshot& snapshot, std::string_view sampleNodeId,
                                   std::string_view displayName) const override;
    ProjectTreeEditResult rename_node(const models::ProjectSnapshot& snapshot, std::string_view nodeId,
                                      std::string_view newName) const override;
    ProjectTreeEditResult delete_node(const models::ProjectSnapshot& snapshot, std::string_view nodeId) const override;
    ProjectTreeEditResult add_result_leaf(const models::ProjectSnapshot& snapshot, std::string_view slotNodeId,
                                          std::string_view displayName,
                                          const models::PayloadReference& payload) const override;
    ProjectTreeEditResult add_roi_anchor(const models::ProjectSnapshot& snapshot, std::string_view anchorNodeId,
                                         const models::RoiImageBinding& roi) const override;
    ProjectTreeEditResult refresh_context_paths(const models::ProjectSnapshot& snapshot) const override;
    ProjectTreeNodeResult resolve_current_sample(const models::ProjectSnapshot& snapshot,
                                                 std::string_view currentNodeId) const override;
    ProjectTreeNodeResult resolve_current_area(const models::ProjectSnapshot& snapshot,
                                               std::string_view currentNodeId) const override;
};

// The id prefix of the snapshot's nodes: projectId, else displayName, else "project", unchanged.
std::string tree_id_prefix(const models::ProjectMetadata& metadata);

// The number of a new child of the given kind: the greater of the largest trailing decimal
// number among those children's numbering texts and their count, plus one, as decimal text
// (no limit on its size). Samples are numbered by their sampleId, areas by their areaId, each
// falling back to the id; other kinds by their id.
std::string next_child_number(const models::ProjectTreeNode& parent, models::ProjectNodeKind kind);

}  // namespace tyx::project_tree
