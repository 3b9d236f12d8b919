#include <gtest/gtest.h>

#include <string>

#include "tyx/models/project_snapshot.h"

namespace {

using namespace tyx::models;

ProjectTreeNode node(std::string id, ProjectNodeKind kind) {
    ProjectTreeNode n;
    n.id = std::move(id);
    n.kind = kind;
    return n;
}

// root
//   s1 (sample)
//     a1 (area)
//       shared (image-context)
//   s2 (sample)
//     a2 (area)
//       shared (point-results)
ProjectTreeNode two_branch_tree() {
    auto a1 = node("a1", ProjectNodeKind::Area);
    a1.children.push_back(node("shared", ProjectNodeKind::ImageContext));
    auto s1 = node("s1", ProjectNodeKind::Sample);
    s1.children.push_back(a1);
    auto a2 = node("a2", ProjectNodeKind::Area);
    a2.children.push_back(node("shared", ProjectNodeKind::PointResults));
    auto s2 = node("s2", ProjectNodeKind::Sample);
    s2.children.push_back(a2);
    auto root = node("root", ProjectNodeKind::Project);
    root.children = {s1, s2};
    return root;
}

TEST(ProjectSnapshot, DefaultConstructionGivesTheDocumentDefaults) {
    const ProjectSnapshot s;
    EXPECT_EQ(s.schemaVersion, "2.2");
    EXPECT_EQ(s.imageCoordinateSpace, "image-pixel");
    EXPECT_EQ(s.metadata.defaultLengthUnit, "mm");
    EXPECT_EQ(s.metadata.defaultEnergyUnit, "keV");
    EXPECT_EQ(s.metadata.defaultTimeUnit, "s");
    EXPECT_EQ(s.metadata.projectId, "");
    EXPECT_EQ(s.instrumentDefaults.acceleratingVoltageUnit, "kV");
    EXPECT_EQ(s.instrumentDefaults.liveTimeUnit, "s");
    EXPECT_FALSE(s.instrumentDefaults.acceleratingVoltageValue.has_value());
    EXPECT_FALSE(s.instrumentDefaults.liveTimeValue.has_value());
    EXPECT_TRUE(s.elementSelection.entries.empty());
    EXPECT_EQ(s.elementSelection.sourceRevision, "");
    EXPECT_EQ(s.rootNode.kind, ProjectNodeKind::Project);
    EXPECT_TRUE(s.rootNode.id.empty());
    EXPECT_TRUE(s.rootNode.children.empty());
    EXPECT_FALSE(s.rootNode.sampleId || s.rootNode.areaId || s.rootNode.resultSlotKind || s.rootNode.payloadRef);
    EXPECT_TRUE(s.workflow.steps.empty());
    EXPECT_TRUE(s.currentNodeId.empty());
    EXPECT_EQ(ProjectMetadata{}, s.metadata);
}

TEST(ProjectSnapshot, DefaultWorkflowHasFiveStepsWithOnlyTheFirstCompletedAndCurrent) {
    const auto workflow = make_default_workflow();
    EXPECT_EQ(workflow.currentStepId, "describe-sample");
    EXPECT_EQ(workflow.lastUserAction, "");
    ASSERT_EQ(workflow.steps.size(), 5u);
    const char* ids[] = {"describe-sample", "acquire-image-roi", "collect-spectrum", "analyze-confirm",
                         "generate-report"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(workflow.steps[i].stepId, ids[i]);
        EXPECT_EQ(workflow.steps[i].status, i == 0 ? "completed" : "not-started");
        EXPECT_TRUE(workflow.steps[i].completedAt.empty());
        EXPECT_TRUE(workflow.steps[i].relatedNodeId.empty());
        EXPECT_TRUE(workflow.steps[i].relatedPayloadId.empty());
    }
    EXPECT_EQ(make_default_workflow_steps(), workflow.steps);
}

TEST(ProjectTreeNode, FindFirstOfKindSearchesPreOrder) {
    auto root = two_branch_tree();
    EXPECT_EQ(root.find_first_of_kind(ProjectNodeKind::Project), &root);
    EXPECT_EQ(root.find_first_of_kind(ProjectNodeKind::Sample)->id, "s1");
    // The whole first subtree comes before the second sample.
    EXPECT_EQ(root.find_first_of_kind(ProjectNodeKind::Area)->id, "a1");
    EXPECT_EQ(root.find_first_of_kind(ProjectNodeKind::PointResults), &root.children[1].children[0].children[0]);
    EXPECT_EQ(root.find_first_of_kind(ProjectNodeKind::ResultLeaf), nullptr);

    // A root of the searched kind is returned even when descendants match.
    auto area = root.children[0].children[0];
    area.children.push_back(node("inner", ProjectNodeKind::Area));
    EXPECT_EQ(area.find_first_of_kind(ProjectNodeKind::Area), &area);
}

TEST(ProjectTreeNode, FindByIdReturnsTheFirstInPreOrderAndAllowsEditing) {
    auto root = two_branch_tree();
    ProjectTreeNode* shared = root.find_by_id("shared");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->kind, ProjectNodeKind::ImageContext);
    EXPECT_EQ(root.find_by_id("root"), &root);
    EXPECT_EQ(root.find_by_id("nobody"), nullptr);
    EXPECT_EQ(root.find_by_id(""), nullptr);

    shared->name = "renamed";
    EXPECT_EQ(root.children[0].children[0].children[0].name, "renamed");

    const ProjectTreeNode& const_root = root;
    EXPECT_EQ(const_root.find_by_id("a2"), &root.children[1].children[0]);

    ProjectTreeNode unnamed;
    EXPECT_EQ(unnamed.find_by_id(""), &unnamed);  // the empty id matches an empty id
}

}  // namespace
