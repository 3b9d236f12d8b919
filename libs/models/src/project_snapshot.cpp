#include "tyx/models/project_snapshot.h"

namespace tyx::models {

namespace {

template <typename Node, typename Matches>
Node* find_pre_order(Node& node, const Matches& matches) {
    if (matches(node)) {
        return &node;
    }
    for (auto& child : node.children) {
        if (Node* hit = find_pre_order(child, matches)) {
            return hit;
        }
    }
    return nullptr;
}

}  // namespace

ProjectTreeNode* ProjectTreeNode::find_first_of_kind(ProjectNodeKind wanted) {
    return find_pre_order(*this, [wanted](const ProjectTreeNode& node) { return node.kind == wanted; });
}

const ProjectTreeNode* ProjectTreeNode::find_first_of_kind(ProjectNodeKind wanted) const {
    return find_pre_order(*this, [wanted](const ProjectTreeNode& node) { return node.kind == wanted; });
}

ProjectTreeNode* ProjectTreeNode::find_by_id(std::string_view wanted) {
    return find_pre_order(*this, [wanted](const ProjectTreeNode& node) { return node.id == wanted; });
}

const ProjectTreeNode* ProjectTreeNode::find_by_id(std::string_view wanted) const {
    return find_pre_order(*this, [wanted](const ProjectTreeNode& node) { return node.id == wanted; });
}

std::vector<WorkflowStep> make_default_workflow_steps() {
    std::vector<WorkflowStep> steps;
    for (const char* id : {"describe-sample", "acquire-image-roi", "collect-spectrum", "analyze-confirm",
                           "generate-report"}) {
        WorkflowStep step;
        step.stepId = id;
        step.status = steps.empty() ? "completed" : "not-started";
        steps.push_back(std::move(step));
    }
    return steps;
}

ProjectWorkflow make_default_workflow() {
    ProjectWorkflow workflow;
    workflow.currentStepId = "describe-sample";
    workflow.steps = make_default_workflow_steps();
    return workflow;
}

}  // namespace tyx::models
