// The payload folders of a project and the completion of documents without sample or area
// records.

#include <gtest/gtest.h>

#include <string>

#include "project_fixtures.h"
#include "test_folder.h"
#include "tyx/persistence/project_folder_layout.h"

namespace {

using namespace tyx::models;
using namespace tyx::persistence;
using namespace tyx::persistence::testing;

const char* const kPayloadFolders[] = {"payloads/image-context", "payloads/samples", "payloads/results/point",
                                       "payloads/results/line", "payloads/results/surface"};

TEST(ProjectFolderLayout, CreatesThePayloadFoldersAndTheMissingRoot) {
    TestFolder folder;
    const auto root = folder / "new" / "项目";
    const ProjectFolderLayout layout;
    ASSERT_FALSE(layout.create_payload_directories(root));
    ASSERT_FALSE(layout.create_payload_directories(root)) << "existing folders count as success";
    for (const char* relative : kPayloadFolders) {
        EXPECT_TRUE(std::filesystem::is_directory(root / relative)) << relative;
    }
}

TEST(ProjectFolderLayout, StopsAtTheFirstFolderItCannotCreate) {
    TestFolder folder;
    write_bytes(folder / "payloads" / "results", "a file where a folder belongs");
    const auto error = ProjectFolderLayout().create_payload_directories(folder.path());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, PersistenceErrorCode::IoFailure);
    EXPECT_EQ(error->path, folder.path());
    EXPECT_EQ(error->message, std::make_error_code(std::errc::not_a_directory).message());
    EXPECT_TRUE(std::filesystem::is_directory(folder / "payloads" / "image-context"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "payloads" / "samples"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "payloads" / "results"));
}

// root > sample node (sampleId as given) > area node (areaId, sampleId as given) > children
ProjectSnapshot tree_only(std::optional<std::string> sample_id, std::optional<std::string> area_sample_id,
                          std::optional<std::string> area_id, bool area_has_children) {
    ProjectSnapshot s;
    s.metadata.createdAt = "created";
    s.metadata.lastSavedAt = "saved";
    s.metadata.sourceSchemaVersion = "before";
    ProjectTreeNode area = tree_node("p:area", ProjectNodeKind::Area, "区域", "/P/S/区域");
    area.sampleId = area_sample_id;
    area.areaId = area_id;
    if (area_has_children) {
        area.children.push_back(tree_node("p:area:image-context", ProjectNodeKind::ImageContext, "ic", ""));
        area.children.push_back(tree_node("p:area:point-results", ProjectNodeKind::PointResults, "pr", ""));
    }
    ProjectTreeNode sample = tree_node("p:sample", ProjectNodeKind::Sample, "样品", "/P/S");
    sample.sampleId = sample_id;
    sample.children.push_back(area);
    s.rootNode = tree_node("p:project", ProjectNodeKind::Project, "P", "/P");
    s.rootNode.children.push_back(sample);
    return s;
}

TEST(ProjectCompletion, BuildsOneSampleAndOneAreaFromTheFirstNodes) {
    auto s = tree_only("sample-9", std::nullopt, "area-4", true);
    // A second sample later in pre-order is not used.
    s.rootNode.children.push_back(tree_node("p:sample-2", ProjectNodeKind::Sample, "second", ""));
    complete_project_content(s, "2.0");

    ASSERT_EQ(s.samples.size(), 1u);
    SampleRecord expected_sample;
    expected_sample.sampleId = "sample-9";
    expected_sample.displayName = "样品";
    expected_sample.materialCategory = "未知";
    expected_sample.sampleType = "未知";
    expected_sample.status = "未知";
    expected_sample.preparationMethod = "未知";
    expected_sample.createdAt = "created";
    expected_sample.updatedAt = "saved";
    expected_sample.dimensions = {std::nullopt, "mm", std::nullopt, "mm", std::nullopt, "mm"};
    expected_sample.defaultAreaId = "area-4";
    expected_sample.profileCompletionStatus = "needs-completion";
    EXPECT_EQ(s.samples[0], expected_sample);

    ASSERT_EQ(s.areas.size(), 1u);
    AreaRecord expected_area;
    expected_area.areaId = "area-4";
    expected_area.sampleId = "sample-9";  // the node has none: the first sample's
    expected_area.displayName = "区域";
    expected_area.imageContextNodeId = "p:area:image-context";
    EXPECT_EQ(s.areas[0], expected_area);
    EXPECT_EQ(s.metadata.sourceSchemaVersion, "2.0");
}

TEST(ProjectCompletion, FallbacksForMissingIdsAndNodes) {
    const struct {
        const char* what;
        ProjectSnapshot snapshot;
        std::vector<std::string> sample_ids;
        std::string area_id;
        std::string area_sample_id;
        std::string image_context;
    } cases[] = {
        {"ids absent", tree_only(std::nullopt, std::nullopt, std::nullopt, true), {"sample-1"}, "area-1", "sample-1",
         "p:area:image-context"},
        {"sample id present but empty", tree_only("", std::nullopt, "", false), {""}, "", "", ""},
        {"area node names its sample", tree_only("s-1", "s-2", "a", false), {"s-1"}, "a", "s-2", ""},
    };
    for (auto c : cases) {
        complete_project_content(c.snapshot, "");
        ASSERT_EQ(c.snapshot.samples.size(), c.sample_ids.size()) << c.what;
        EXPECT_EQ(c.snapshot.samples[0].sampleId, c.sample_ids[0]) << c.what;
        ASSERT_EQ(c.snapshot.areas.size(), 1u) << c.what;
        EXPECT_EQ(c.snapshot.areas[0].areaId, c.area_id) << c.what;
        EXPECT_EQ(c.snapshot.areas[0].sampleId, c.area_sample_id) << c.what;
        EXPECT_EQ(c.snapshot.areas[0].imageContextNodeId, c.image_context) << c.what;
        EXPECT_EQ(c.snapshot.metadata.sourceSchemaVersion, "before") << c.what << ": an empty source keeps it";
    }

    // No sample node: no sample record; the area falls back to "sample-1".
    ProjectSnapshot no_sample;
    ProjectTreeNode area = tree_node("a", ProjectNodeKind::Area, "A", "");
    no_sample.rootNode.children.push_back(area);
    complete_project_content(no_sample, "project25.xml");
    EXPECT_TRUE(no_sample.samples.empty());
    ASSERT_EQ(no_sample.areas.size(), 1u);
    EXPECT_EQ(no_sample.areas[0].sampleId, "sample-1");
    EXPECT_EQ(no_sample.metadata.sourceSchemaVersion, "project25.xml");

    // Neither node: nothing to build.
    ProjectSnapshot bare;
    complete_project_content(bare, "");
    EXPECT_EQ(bare, ProjectSnapshot{});
}

TEST(ProjectCompletion, ExistingRecordsAndDefaultAreaLinks) {
    // Both lists present: nothing changes, the source version included.
    auto complete = full_snapshot();
    complete.samples[0].defaultAreaId.clear();
    const auto before = complete;
    complete_project_content(complete, "2.0");
    EXPECT_EQ(complete, before);

    // Samples but no areas: an area is added and an empty default area is linked to it.
    auto no_areas = tree_only("s", std::nullopt, "a-7", false);
    SampleRecord existing;
    existing.sampleId = "kept";
    no_areas.samples = {existing};
    complete_project_content(no_areas, "");
    ASSERT_EQ(no_areas.samples.size(), 1u);
    EXPECT_EQ(no_areas.samples[0].sampleId, "kept");
    EXPECT_EQ(no_areas.samples[0].defaultAreaId, "a-7");
    ASSERT_EQ(no_areas.areas.size(), 1u);
    EXPECT_EQ(no_areas.areas[0].sampleId, "kept");

    // A default area that is already set stays.
    auto linked = tree_only("s", std::nullopt, "a-7", false);
    existing.defaultAreaId = "area-elsewhere";
    linked.samples = {existing};
    complete_project_content(linked, "");
    EXPECT_EQ(linked.samples[0].defaultAreaId, "area-elsewhere");
}

}  // namespace
