#include "tyx/project_tree/project_tree_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tyx::project_tree {
namespace {

using models::PayloadReference;
using models::ProjectNodeKind;
using models::ProjectSnapshot;
using models::ProjectTreeNode;
using models::ResultSlotKind;
using models::RoiImageBinding;

// One line per node in pre-order: id | name | context path | sampleId | areaId ("-" absent).
void describe(const ProjectTreeNode& node, std::vector<std::string>& lines) {
    lines.push_back(node.id + " | " + node.name + " | " + node.contextPath + " | " + node.sampleId.value_or("-") +
                    " | " + node.areaId.value_or("-"));
    for (const auto& child : node.children) {
        describe(child, lines);
    }
}

std::vector<std::string> describe(const ProjectTreeNode& root) {
    std::vector<std::string> lines;
    describe(root, lines);
    return lines;
}

models::ProjectMetadata metadata(std::string projectId, std::string displayName) {
    models::ProjectMetadata m;
    m.projectId = std::move(projectId);
    m.displayName = std::move(displayName);
    return m;
}

PayloadReference payload(std::string id, ResultSlotKind kind) {
    PayloadReference p;
    p.id = std::move(id);
    p.slotKind = kind;
    p.relativePath = "payloads/results/" + p.id + ".result.txt";
    return p;
}

class ProjectTreeServiceTest : public ::testing::Test {
protected:
    DefaultProjectTreeService service;
    const ProjectTreeService& tree = service;  // the controller calls through the interface
    ProjectSnapshot lab7 = service.create_default_tree(metadata("lab7", "Lab Seven"), {});
};

TEST_F(ProjectTreeServiceTest, DefaultTreeOfEmptyMetadataUsesTheProjectPrefix) {
    const ProjectSnapshot snapshot = tree.create_default_tree({}, {});
    EXPECT_EQ(describe(snapshot.rootNode),
              (std::vector<std::string>{
                  "project:project | Project | /Project | - | -",
                  "project:sample-1 | Sample 1 | /Project/Sample 1 | sample-1 | -",
                  "project:area-1 | Area 1 | /Project/Sample 1/Area 1 | sample-1 | area-1",
                  "project:project:area-1:image-context | image-context | /Project/Sample 1/Area 1/image-context | sample-1 | area-1",
                  "project:project:area-1:point-results | point-results | /Project/Sample 1/Area 1/point-results | sample-1 | area-1",
                  "project:project:area-1:line-results | line-results | /Project/Sample 1/Area 1/line-results | sample-1 | area-1",
                  "project:project:area-1:surface-results | surface-results | /Project/Sample 1/Area 1/surface-results | sample-1 | area-1",
              }));
    EXPECT_EQ(snapshot.currentNodeId, "project:project");
    const auto& slots = snapshot.rootNode.children[0].children[0].children;
    EXPECT_EQ(slots[0].kind, ProjectNodeKind::ImageContext);
    EXPECT_FALSE(slots[0].resultSlotKind.has_value());
    EXPECT_EQ(slots[1].resultSlotKind, ResultSlotKind::Point);
    EXPECT_EQ(slots[2].resultSlotKind, ResultSlotKind::Line);
    EXPECT_EQ(slots[3].kind, ProjectNodeKind::SurfaceResults);
    EXPECT_EQ(slots[3].resultSlotKind, ResultSlotKind::Surface);
    // Everything outside the tree keeps its default.
    EXPECT_EQ(snapshot.schemaVersion, "2.2");
    EXPECT_EQ(snapshot.imageCoordinateSpace, "image-pixel");
    EXPECT_TRUE(snapshot.samples.empty());
    EXPECT_TRUE(snapshot.workflow.steps.empty());
}

TEST_F(ProjectTreeServiceTest, DefaultTreeIdsNamesAndOptions) {
    struct Case {
        const char* name;
        models::ProjectMetadata metadata;
        DefaultTreeOptions options;
        std::vector<std::string> firstThree;  // root, sample, area
        std::string imageContextId;
    };
    const Case cases[] = {
        {"project id is the prefix, repeated in slot ids",
         metadata("lab7", ""), {},
         {"lab7:project | Project | /Project | - | -", "lab7:sample-1 | Sample 1 | /Project/Sample 1 | sample-1 | -",
          "lab7:area-1 | Area 1 | /Project/Sample 1/Area 1 | sample-1 | area-1"},
         "lab7:lab7:area-1:image-context"},
        {"display name is the prefix unchanged, space kept",
         metadata("", "Alloy 7"), {},
         {"Alloy 7:project | Alloy 7 | /Alloy 7 | - | -", "Alloy 7:sample-1 | Sample 1 | /Alloy 7/Sample 1 | sample-1 | -",
          "Alloy 7:area-1 | Area 1 | /Alloy 7/Sample 1/Area 1 | sample-1 | area-1"},
         "Alloy 7:Alloy 7:area-1:image-context"},
        {"options name the nodes and set sampleId and areaId, never the node ids",
         metadata("p", "钢样"), {"样品A", "区域/1", "s9", "a4"},
         {"p:project | 钢样 | /钢样 | - | -", "p:sample-1 | 样品A | /钢样/样品A | s9 | -",
          "p:area-1 | 区域/1 | /钢样/样品A/区域/1 | s9 | a4"},
         "p:p:area-1:image-context"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProjectSnapshot snapshot = tree.create_default_tree(c.metadata, c.options);
        const auto lines = describe(snapshot.rootNode);
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), c.firstThree);
        EXPECT_EQ(snapshot.rootNode.children[0].children[0].children[0].id, c.imageContextId);
        EXPECT_EQ(snapshot.metadata, c.metadata);
        EXPECT_EQ(snapshot.currentNodeId, snapshot.rootNode.id);
    }
}

TEST(NextChildNumber, LargestTrailingNumberOrCountPlusOne) {
    struct Case {
        std::vector<std::string> sampleIds;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "1"},
        {{"sample-1", "sample-2"}, "3"},
        {{"sample-1", "sample-7"}, "8"},
        {{"sample-1", "sample-3"}, "4"},  // sample 2 deleted: 3 beats the count 2
        {{"alpha"}, "2"},                 // no trailing digits: the count decides
        {{"x", "y", "z-1"}, "4"},
        {{"123"}, "124"},                 // an all-digit text is read whole
        {{"sample-007"}, "8"},
        {{"sample-0"}, "2"},
        {{"sample-99999999999999999999999"}, "100000000000000000000000"},  // no overflow
    };
    for (const Case& c : cases) {
        ProjectTreeNode parent;
        for (const auto& id : c.sampleIds) {
            ProjectTreeNode child;
            child.kind = ProjectNodeKind::Sample;
            child.id = "p:node";
            child.sampleId = id;
            parent.children.push_back(child);
        }
        ProjectTreeNode other;  // another kind is neither counted nor read
        other.kind = ProjectNodeKind::Area;
        other.id = "p:area-50";
        parent.children.push_back(other);
        EXPECT_EQ(next_child_number(parent, ProjectNodeKind::Sample), c.expected) << ::testing::PrintToString(c.sampleIds);
    }
    ProjectTreeNode parent;
    ProjectTreeNode byId;  // no sampleId: the node id is the numbering text
    byId.kind = ProjectNodeKind::Sample;
    byId.id = "p:sample-5";
    parent.children.push_back(byId);
    EXPECT_EQ(next_child_number(parent, ProjectNodeKind::Sample), "6");
}

// Every refusal: code, message, the id passed, the input returned unchanged and no node id.
TEST_F(ProjectTreeServiceTest, RefusalsCarryCodeMessageAndTheInputUnchanged) {
    RoiImageBinding roi;
    roi.roiId = "roi-1";
    roi.imageAssetId = "asset-1";
    roi.geometry.valid = true;
    RoiImageBinding noId = roi;
    noId.roiId.clear();
    RoiImageBinding noAsset = roi;
    noAsset.imageAssetId.clear();
    RoiImageBinding invalid = roi;
    invalid.geometry.valid = false;

    const std::string sample = "lab7:sample-1";
    const std::string area = "lab7:area-1";
    const std::string pointSlot = "lab7:lab7:area-1:point-results";
    const std::string imageSlot = "lab7:lab7:area-1:image-context";

    using Op = std::function<ProjectTreeEditResult(const ProjectSnapshot&)>;
    struct Case {
        const char* name;
        Op op;
        ProjectTreeErrorCode code;
        std::string nodeId;
        std::string message;
    };
    const auto E = ProjectTreeErrorCode::NodeNotFound;
    const auto A = ProjectTreeErrorCode::InvalidArgument;
    const auto W = ProjectTreeErrorCode::WrongParentOrSlot;
    const auto P = ProjectTreeErrorCode::ProtectedNode;
    const auto R = ProjectTreeErrorCode::NotResolved;
    const Case cases[] = {
        {"add_sample unknown parent", [&](const auto& s) { return tree.add_sample(s, "nope", ""); }, E, "nope",
         "project node not found"},
        {"add_sample under a sample", [&](const auto& s) { return tree.add_sample(s, sample, ""); }, W, sample,
         "sample can only be added under the project root"},
        {"add_area unknown sample", [&](const auto& s) { return tree.add_area(s, "nope", ""); }, E, "nope",
         "sample node not found"},
        {"add_area under the root", [&](const auto& s) { return tree.add_area(s, "lab7:project", ""); }, W,
         "lab7:project", "area can only be added under a sample node"},
        {"add_area under an area", [&](const auto& s) { return tree.add_area(s, area, ""); }, W, area,
         "area can only be added under a sample node"},
        {"rename to empty", [&](const auto& s) { return tree.rename_node(s, sample, ""); }, A, sample,
         "display name must not be empty"},
        {"rename to white space, checked before the lookup",
         [&](const auto& s) { return tree.rename_node(s, "nope", " \t\n\v\f\r"); }, A, "nope",
         "display name must not be empty"},
        {"rename unknown node", [&](const auto& s) { return tree.rename_node(s, "nope", "X"); }, E, "nope",
         "node to rename was not found"},
        {"rename a slot", [&](const auto& s) { return tree.rename_node(s, pointSlot, "X"); }, P, pointSlot,
         "protected default slots cannot be renamed"},
        {"delete unknown node", [&](const auto& s) { return tree.delete_node(s, "nope"); }, E, "nope",
         "node to delete was not found"},
        {"delete the root", [&](const auto& s) { return tree.delete_node(s, "lab7:project"); }, P, "lab7:project",
         "protected nodes cannot be deleted"},
        {"delete a slot", [&](const auto& s) { return tree.delete_node(s, imageSlot); }, P, imageSlot,
         "protected nodes cannot be deleted"},
        {"leaf with a blank name",
         [&](const auto& s) { return tree.add_result_leaf(s, "nope", "  ", payload("r", ResultSlotKind::Point)); }, A,
         "nope", "result leaf display name must not be empty"},
        {"leaf into an unknown slot",
         [&](const auto& s) { return tree.add_result_leaf(s, "nope", "r", payload("r", ResultSlotKind::Point)); }, E,
         "nope", "result slot was not found"},
        {"line payload into point slot",
         [&](const auto& s) { return tree.add_result_leaf(s, pointSlot, "r", payload("r", ResultSlotKind::Line)); },
         W, pointSlot, "payload slot kind does not match target slot"},
        {"none payload into point slot",
         [&](const auto& s) { return tree.add_result_leaf(s, pointSlot, "r", payload("r", ResultSlotKind::None)); },
         W, pointSlot, "payload slot kind does not match target slot"},
        {"point payload into image-context",
         [&](const auto& s) { return tree.add_result_leaf(s, imageSlot, "r", payload("r", ResultSlotKind::Point)); },
         W, imageSlot, "payload slot kind does not match target slot"},
        {"leaf under an area, not a slot",
         [&](const auto& s) { return tree.add_result_leaf(s, area, "r", payload("r", ResultSlotKind::None)); }, W,
         area, "payload slot kind does not match target slot"},
        {"roi without anchor", [&](const auto& s) { return tree.add_roi_anchor(s, "", roi); }, A, "",
         "roi anchor node must not be empty"},
        {"roi without id", [&](const auto& s) { return tree.add_roi_anchor(s, area, noId); }, A, area,
         "roi id, image asset and valid geometry are required"},
        {"roi without image", [&](const auto& s) { return tree.add_roi_anchor(s, area, noAsset); }, A, area,
         "roi id, image asset and valid geometry are required"},
        {"roi with invalid geometry, checked before the lookup",
         [&](const auto& s) { return tree.add_roi_anchor(s, "nope", invalid); }, A, "nope",
         "roi id, image asset and valid geometry are required"},
        {"roi anchor not in the tree", [&](const auto& s) { return tree.add_roi_anchor(s, "nope", roi); }, R, "nope",
         "roi anchor area could not be resolved"},
        {"roi anchored at a sample", [&](const auto& s) { return tree.add_roi_anchor(s, sample, roi); }, R, sample,
         "roi anchor area could not be resolved"},
        {"roi anchored at the root", [&](const auto& s) { return tree.add_roi_anchor(s, "lab7:project", roi); }, R,
         "lab7:project", "roi anchor area could not be resolved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProjectTreeEditResult result = c.op(lab7);
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->code, c.code);
        EXPECT_EQ(result.error->message, c.message);
        EXPECT_EQ(result.error->nodeId, c.nodeId);
        EXPECT_EQ(result.snapshot, lab7);
        EXPECT_TRUE(result.nodeId.empty());
        EXPECT_TRUE(result.removedPayloads.empty());
    }
}

TEST_F(ProjectTreeServiceTest, AreaWithoutAreaIdDoesNotResolveAnAnchor) {
    ProjectSnapshot snapshot = lab7;
    snapshot.rootNode.children[0].children[0].areaId.reset();
    RoiImageBinding roi;
    roi.roiId = "roi-1";
    roi.imageAssetId = "asset-1";
    roi.geometry.valid = true;
    const auto result = tree.add_roi_anchor(snapshot, "lab7:lab7:area-1:point-results", roi);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, ProjectTreeErrorCode::NotResolved);
}

TEST_F(ProjectTreeServiceTest, AddedNodesTakeScopedIdsNamesAndPaths) {
    struct Case {
        const char* name;
        std::function<ProjectTreeEditResult(const ProjectSnapshot&)> op;
        std::string nodeId;
        std::string description;  // the new node's line
    };
    const Case cases[] = {
        {"next sample with its first area", [&](const auto& s) { return tree.add_sample(s, "lab7:project", ""); },
         "lab7:sample-2", "lab7:sample-2 | Sample 2 | /Lab Seven/Sample 2 | sample-2 | -"},
        {"named sample", [&](const auto& s) { return tree.add_sample(s, "lab7:project", "Fe-Ni"); },
         "lab7:sample-2", "lab7:sample-2 | Fe-Ni | /Lab Seven/Fe-Ni | sample-2 | -"},
        {"a blank sample name is taken as it is", [&](const auto& s) { return tree.add_sample(s, "lab7:project", "  "); },
         "lab7:sample-2", "lab7:sample-2 |    | /Lab Seven/   | sample-2 | -"},
        {"next area of the default sample", [&](const auto& s) { return tree.add_area(s, "lab7:sample-1", ""); },
         "lab7:lab7:sample-1:area-2",
         "lab7:lab7:sample-1:area-2 | Area 2 | /Lab Seven/Sample 1/Area 2 | sample-1 | sample-1-area-2"},
        {"a blank area name is taken as it is", [&](const auto& s) { return tree.add_area(s, "lab7:sample-1", " "); },
         "lab7:lab7:sample-1:area-2",
         "lab7:lab7:sample-1:area-2 |   | /Lab Seven/Sample 1/  | sample-1 | sample-1-area-2"},
        {"point leaf",
         [&](const auto& s) {
             return tree.add_result_leaf(s, "lab7:lab7:area-1:point-results", " P1 ", payload("result-g1", ResultSlotKind::Point));
         },
         "lab7:lab7:lab7:area-1:point-results:result-leaf-1",
         "lab7:lab7:lab7:area-1:point-results:result-leaf-1 |  P1  | /Lab Seven/Sample 1/Area 1/point-results/ P1  | - | -"},
        {"image leaf takes a payload of slot kind none",
         [&](const auto& s) {
             return tree.add_result_leaf(s, "lab7:lab7:area-1:image-context", "SEM", payload("img", ResultSlotKind::None));
         },
         "lab7:lab7:lab7:area-1:image-context:result-leaf-1",
         "lab7:lab7:lab7:area-1:image-context:result-leaf-1 | SEM | /Lab Seven/Sample 1/Area 1/image-context/SEM | - | -"},
        {"surface leaf",
         [&](const auto& s) {
             return tree.add_result_leaf(s, "lab7:lab7:area-1:surface-results", "Map", payload("m", ResultSlotKind::Surface));
         },
         "lab7:lab7:lab7:area-1:surface-results:result-leaf-1",
         "lab7:lab7:lab7:area-1:surface-results:result-leaf-1 | Map | /Lab Seven/Sample 1/Area 1/surface-results/Map | - | -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProjectTreeEditResult result = c.op(lab7);
        ASSERT_FALSE(result.error.has_value()) << result.error->message;
        EXPECT_EQ(result.nodeId, c.nodeId);
        const ProjectTreeNode* node = result.snapshot.rootNode.find_by_id(c.nodeId);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(describe(*node).front(), c.description);
        EXPECT_EQ(result.snapshot.currentNodeId, lab7.currentNodeId);
    }
}

TEST_F(ProjectTreeServiceTest, NewSampleHoldsAnAreaWithFourSlots) {
    const auto result = tree.add_sample(lab7, "lab7:project", "");
    const ProjectTreeNode& sample = result.snapshot.rootNode.children.at(1);
    EXPECT_EQ(describe(sample),
              (std::vector<std::string>{
                  "lab7:sample-2 | Sample 2 | /Lab Seven/Sample 2 | sample-2 | -",
                  "lab7:sample-2:area-1 | Area 1 | /Lab Seven/Sample 2/Area 1 | sample-2 | sample-2-area-1",
                  "lab7:lab7:sample-2:area-1:image-context | image-context | /Lab Seven/Sample 2/Area 1/image-context | sample-2 | sample-2-area-1",
                  "lab7:lab7:sample-2:area-1:point-results | point-results | /Lab Seven/Sample 2/Area 1/point-results | sample-2 | sample-2-area-1",
                  "lab7:lab7:sample-2:area-1:line-results | line-results | /Lab Seven/Sample 2/Area 1/line-results | sample-2 | sample-2-area-1",
                  "lab7:lab7:sample-2:area-1:surface-results | surface-results | /Lab Seven/Sample 2/Area 1/surface-results | sample-2 | sample-2-area-1",
              }));
    // A second area of the new sample embeds the sample node id.
    const auto area = tree.add_area(result.snapshot, "lab7:sample-2", "");
    EXPECT_EQ(area.nodeId, "lab7:lab7:sample-2:area-2");
    EXPECT_EQ(area.snapshot.rootNode.find_by_id(area.nodeId)->areaId, "sample-2-area-2");
}

TEST_F(ProjectTreeServiceTest, AreaOfASampleWithoutSampleIdCountsByTheNodeId) {
    ProjectSnapshot snapshot = lab7;
    snapshot.rootNode.children[0].sampleId.reset();
    const auto result = tree.add_area(snapshot, "lab7:sample-1", "");
    ASSERT_TRUE(result.ok());
    const ProjectTreeNode* area = result.snapshot.rootNode.find_by_id(result.nodeId);
    EXPECT_EQ(area->sampleId, "lab7:sample-1");
    EXPECT_EQ(area->areaId, "lab7:sample-1-area-2");
}

TEST_F(ProjectTreeServiceTest, DeletedSampleNumberIsSkippedByTheNextSample) {
    ProjectSnapshot s = tree.add_sample(lab7, "lab7:project", "").snapshot;
    s = tree.add_sample(s, "lab7:project", "").snapshot;
    s = tree.delete_node(s, "lab7:sample-2").snapshot;
    const auto result = tree.add_sample(s, "lab7:project", "");
    EXPECT_EQ(result.nodeId, "lab7:sample-4");
    EXPECT_EQ(result.snapshot.rootNode.children.back().name, "Sample 4");
}

TEST_F(ProjectTreeServiceTest, LeavesAreNumberedAndADeletedNumberDoesNotCollide) {
    const std::string slot = "lab7:lab7:area-1:point-results";
    ProjectSnapshot s = lab7;
    std::vector<std::string> ids;
    for (const char* id : {"result-a", "result-b", "result-c"}) {
        auto result = tree.add_result_leaf(s, slot, id, payload(id, ResultSlotKind::Point));
        ids.push_back(result.nodeId);
        s = std::move(result.snapshot);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"lab7:" + slot + ":result-leaf-1", "lab7:" + slot + ":result-leaf-2",
                                             "lab7:" + slot + ":result-leaf-3"}));
    s = tree.delete_node(s, ids[0]).snapshot;
    // Two leaves left (2 and 3): a count-based number would give 3 a second time.
    const auto next = tree.add_result_leaf(s, slot, "d", payload("result-d", ResultSlotKind::Point));
    EXPECT_EQ(next.nodeId, "lab7:" + slot + ":result-leaf-4");

    const ProjectTreeNode& leaf = *next.snapshot.rootNode.find_by_id(next.nodeId);
    EXPECT_EQ(leaf.kind, ProjectNodeKind::ResultLeaf);
    EXPECT_EQ(leaf.resultSlotKind, ResultSlotKind::Point);
    EXPECT_EQ(leaf.payloadRef, payload("result-d", ResultSlotKind::Point));
    std::vector<std::string> payloadIds;
    for (const auto& p : next.snapshot.payloadReferences) {
        payloadIds.push_back(p.id);
    }
    EXPECT_EQ(payloadIds, (std::vector<std::string>{"result-b", "result-c", "result-d"}));

    const auto image = tree.add_result_leaf(lab7, "lab7:lab7:area-1:image-context", "i", payload("i", ResultSlotKind::None));
    EXPECT_FALSE(image.snapshot.rootNode.find_by_id(image.nodeId)->resultSlotKind.has_value());
}

TEST_F(ProjectTreeServiceTest, RenamingTheRootRebuildsEveryPathAndKeepsRecords) {
    ProjectSnapshot s = lab7;
    models::SampleRecord record;
    record.sampleId = "sample-1";
    record.displayName = "Sample 1";
    s.samples.push_back(record);

    const auto result = tree.rename_node(s, "lab7:project", " New name ");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.nodeId, "lab7:project");
    for (const auto& line : describe(result.snapshot.rootNode)) {
        EXPECT_NE(line.find("| / New name "), std::string::npos) << line;
    }
    const auto sample = tree.rename_node(result.snapshot, "lab7:sample-1", "钢");
    EXPECT_EQ(sample.snapshot.rootNode.find_by_id("lab7:lab7:area-1:line-results")->contextPath,
              "/ New name /钢/Area 1/line-results");
    EXPECT_EQ(sample.snapshot.samples, s.samples);  // records are the caller's business
}

TEST_F(ProjectTreeServiceTest, DeletingASampleRemovesItsSubtreeAndItsLeavesPayloads) {
    ProjectSnapshot s = tree.add_sample(lab7, "lab7:project", "Second").snapshot;
    const std::string point = "lab7:lab7:sample-2:area-1:point-results";
    const std::string line = "lab7:lab7:sample-2:area-1:line-results";
    s = tree.add_result_leaf(s, "lab7:lab7:area-1:point-results", "keep", payload("keep", ResultSlotKind::Point)).snapshot;
    s = tree.add_result_leaf(s, line, "l", payload("gone-line", ResultSlotKind::Line)).snapshot;
    s = tree.add_result_leaf(s, point, "p", payload("gone-point", ResultSlotKind::Point)).snapshot;
    const ProjectSnapshot before = s;

    struct Case {
        std::string current;
        std::string expectedCurrent;
    };
    const Case cases[] = {
        {"lab7:sample-2", "lab7:project"},                // the deleted node itself
        {point + ":result-leaf-1", "lab7:project"},       // inside the removed subtree
        {"lab7:lab7:area-1:point-results", "lab7:lab7:area-1:point-results"},  // elsewhere: stays
        {"stale", "lab7:project"},                        // names no node
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        s.currentNodeId = c.current;
        const auto result = tree.delete_node(s, "lab7:sample-2");
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(result.nodeId.empty());
        EXPECT_EQ(result.snapshot.rootNode.children.size(), 1u);
        EXPECT_EQ(result.snapshot.rootNode.find_by_id(point), nullptr);
        ASSERT_EQ(result.removedPayloads.size(), 2u);  // pre-order: point-results before line-results
        EXPECT_EQ(result.removedPayloads[0].id, "gone-point");
        EXPECT_EQ(result.removedPayloads[1].id, "gone-line");
        ASSERT_EQ(result.snapshot.payloadReferences.size(), 1u);
        EXPECT_EQ(result.snapshot.payloadReferences[0].id, "keep");
        EXPECT_EQ(result.snapshot.currentNodeId, c.expectedCurrent);
    }
    s.currentNodeId = before.currentNodeId;
    EXPECT_EQ(s, before);
}

TEST_F(ProjectTreeServiceTest, DeletingTheFirstOfTwoNodesWithOneIdRemovesOnlyThatOne) {
    ProjectSnapshot s = tree.add_area(lab7, "lab7:sample-1", "").snapshot;
    s.rootNode.children[0].children[1].id = "lab7:area-1";  // a document with a repeated id
    s.rootNode.children[0].children[1].name = "Twin";
    const auto result = tree.delete_node(s, "lab7:area-1");
    ASSERT_EQ(result.snapshot.rootNode.children[0].children.size(), 1u);
    EXPECT_EQ(result.snapshot.rootNode.children[0].children[0].name, "Twin");
    EXPECT_EQ(result.snapshot.rootNode.find_by_id("lab7:area-1")->name, "Twin");
}

TEST_F(ProjectTreeServiceTest, RoiGeometryFromEachShapeAndScanKind) {
    using models::OverlayShapeKind;
    struct Case {
        const char* name;
        OverlayShapeKind shape;
        std::int32_t scanKind;
        std::int32_t width, height;
        std::string label;
        std::string kind;
        std::vector<models::GeometryPoint> points;
        std::optional<models::GeometryRect> rect;
        std::optional<std::int32_t> imageWidth, imageHeight;
        std::string expectedLabel;
        std::string styleHint;
    };
    const Case cases[] = {
        {"point spot", OverlayShapeKind::Point, 0, 1024, 768, "P", "point", {{10, 20}}, std::nullopt, 1024, 768, "P",
         "scan-kind:spot"},
        {"line scan", OverlayShapeKind::Line, 1, 1, 2, "", "line", {{10, 20}, {5, 40}}, std::nullopt, std::nullopt, 2,
         "roi-1", "scan-kind:line"},
        {"rectangle drawn leftwards keeps its corners", OverlayShapeKind::Rectangle, 2, 0, 0, "Box", "rectangle",
         {{10, 20}}, models::GeometryRect{10, 20, -5, 20}, std::nullopt, std::nullopt, "Box", "scan-kind:map"},
        {"grid image", OverlayShapeKind::Grid, 3, 512, 0, "G", "grid", {{10, 20}}, models::GeometryRect{10, 20, -5, 20},
         512, std::nullopt, "G", "scan-kind:image"},
        {"unknown shape and scan kind", static_cast<OverlayShapeKind>(9), 7, 0, 0, "U", "rectangle", {{10, 20}},
         models::GeometryRect{10, 20, -5, 20}, std::nullopt, std::nullopt, "U", "scan-kind:spot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoiImageBinding roi;
        roi.roiId = "roi-1";
        roi.name = c.label;
        roi.imageAssetId = "asset-sem-1";
        roi.targetSlotNodeId = "lab7:lab7:area-1:point-results";
        roi.projectNodeId = "ignored";
        roi.scanKind = c.scanKind;
        roi.geometry = {c.shape, 10, 20, 5, 40, "image-pixel-bottom-left", 2, 2, true, "image-page"};
        roi.imageWidth = c.width;
        roi.imageHeight = c.height;
        const auto result = tree.add_roi_anchor(lab7, "lab7:area-1", roi);
        ASSERT_TRUE(result.ok());
        ASSERT_EQ(result.snapshot.geometryReferences.size(), 1u);
        const models::GeometryReference& g = result.snapshot.geometryReferences[0];
        EXPECT_EQ(g.geometryId, "roi-1");
        EXPECT_EQ(g.areaId, "area-1");
        EXPECT_EQ(g.sourceAssetId, "asset-sem-1");
        EXPECT_EQ(g.kind, c.kind);
        EXPECT_EQ(g.purpose, "scan-roi");
        EXPECT_EQ(g.coordinateSpace, "image-pixel-bottom-left");
        EXPECT_EQ(g.points, c.points);
        EXPECT_EQ(g.rect, c.rect);
        EXPECT_EQ(g.imageWidth, c.imageWidth);
        EXPECT_EQ(g.imageHeight, c.imageHeight);
        EXPECT_FALSE(g.lineCount.has_value());
        EXPECT_EQ(g.label, c.expectedLabel);
        EXPECT_EQ(g.styleHint, c.styleHint);
        EXPECT_EQ(g.linkedTaskId, "lab7:lab7:area-1:point-results");
        EXPECT_TRUE(g.linkedPayloadId.empty());
        EXPECT_TRUE(g.createdAt.empty());
        EXPECT_EQ(result.nodeId, "lab7:area-1");
        EXPECT_EQ(result.snapshot.rootNode, lab7.rootNode);  // the tree is not touched
    }
}

TEST_F(ProjectTreeServiceTest, RoiCornersFarApartGiveTheExactSize) {
    RoiImageBinding roi;
    roi.roiId = "roi-1";
    roi.imageAssetId = "a";
    roi.geometry.valid = true;
    roi.geometry.x1 = -2'000'000'000;
    roi.geometry.x2 = 2'000'000'000;
    const auto result = tree.add_roi_anchor(lab7, "lab7:area-1", roi);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.snapshot.geometryReferences[0].rect->width, 4'000'000'000.0);
}

TEST_F(ProjectTreeServiceTest, RoiRecordedTwiceReplacesTheGeometryAndIsListedOnce) {
    ProjectSnapshot s = lab7;
    models::AreaRecord record;
    record.areaId = "area-1";
    record.geometryIds = {"older"};
    s.areas.push_back(record);
    models::GeometryReference other;
    other.geometryId = "older";
    s.geometryReferences.push_back(other);

    RoiImageBinding roi;
    roi.roiId = "roi-1";
    roi.imageAssetId = "asset-1";
    roi.name = "first";
    roi.geometry.valid = true;
    // Anchors anywhere inside the area resolve to it: the area, a slot, a leaf.
    s = tree.add_result_leaf(s, "lab7:lab7:area-1:line-results", "leaf", payload("r", ResultSlotKind::Line)).snapshot;
    const std::string anchors[] = {"lab7:area-1", "lab7:lab7:area-1:image-context",
                                   "lab7:lab7:lab7:area-1:line-results:result-leaf-1"};
    for (const auto& anchor : anchors) {
        SCOPED_TRACE(anchor);
        roi.name = anchor;
        const auto result = tree.add_roi_anchor(s, anchor, roi);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.nodeId, anchor);
        s = result.snapshot;
    }
    ASSERT_EQ(s.geometryReferences.size(), 2u);
    EXPECT_EQ(s.geometryReferences[0].geometryId, "older");
    EXPECT_EQ(s.geometryReferences[1].label, anchors[2]);  // replaced whole, in place
    EXPECT_EQ(s.areas[0].geometryIds, (std::vector<std::string>{"older", "roi-1"}));
}

TEST_F(ProjectTreeServiceTest, ResolvingTheCurrentSampleAndArea) {
    ProjectSnapshot s = tree.add_sample(lab7, "lab7:project", "").snapshot;
    s = tree.add_area(s, "lab7:sample-2", "").snapshot;
    ProjectSnapshot noSamples = lab7;
    noSamples.rootNode.children.clear();
    ProjectSnapshot sampleWithoutArea = lab7;
    sampleWithoutArea.rootNode.children[0].children.clear();

    struct Case {
        const char* name;
        const ProjectSnapshot* snapshot;
        std::string current;
        std::string sample;  // id, or "!" and the error code
        std::string area;
    };
    const Case cases[] = {
        {"root", &s, "lab7:project", "lab7:sample-1", "lab7:area-1"},
        {"second sample", &s, "lab7:sample-2", "lab7:sample-2", "lab7:sample-2:area-1"},
        {"its second area", &s, "lab7:lab7:sample-2:area-2", "lab7:sample-2", "lab7:lab7:sample-2:area-2"},
        {"a point slot", &s, "lab7:lab7:sample-2:area-1:point-results", "lab7:sample-2", "lab7:sample-2:area-1"},
        {"unknown node", &s, "nope", "!0", "!0"},
        {"tree without samples", &noSamples, "lab7:project", "!4", "!4"},
        {"sample without areas", &sampleWithoutArea, "lab7:sample-1", "lab7:sample-1", "!4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto check = [&c](const ProjectTreeNodeResult& result, const std::string& expected) {
            if (expected.front() == '!') {
                ASSERT_TRUE(result.error);
                EXPECT_EQ(std::to_string(static_cast<int>(result.error->code)), expected.substr(1));
                EXPECT_EQ(result.error->nodeId, c.current);
                EXPECT_EQ(result.node, ProjectTreeNode{});
            } else {
                ASSERT_FALSE(result.error) << result.error->message;
                EXPECT_EQ(result.node.id, expected);
            }
        };
        check(tree.resolve_current_sample(*c.snapshot, c.current), c.sample);
        check(tree.resolve_current_area(*c.snapshot, c.current), c.area);
    }
    EXPECT_EQ(tree.resolve_current_sample(noSamples, "x").error->message, "current node was not found");
    EXPECT_EQ(tree.resolve_current_sample(noSamples, "lab7:project").error->message,
              "current sample could not be resolved");
    EXPECT_EQ(tree.resolve_current_area(noSamples, "lab7:project").error->message,
              "current area could not be resolved");
    // The resolved node is a copy with its subtree.
    EXPECT_EQ(tree.resolve_current_area(s, "lab7:project").node.children.size(), 4u);
}

TEST_F(ProjectTreeServiceTest, RefreshRebuildsStalePaths) {
    ProjectSnapshot s = lab7;
    s.rootNode.children[0].children[0].contextPath = "stale";
    s.rootNode.children[0].name = "Renamed elsewhere";
    const auto result = tree.refresh_context_paths(s);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.nodeId.empty());
    EXPECT_EQ(result.snapshot.rootNode.children[0].children[0].children[1].contextPath,
              "/Lab Seven/Renamed elsewhere/Area 1/point-results");
}

}  // namespace
}  // namespace tyx::project_tree
