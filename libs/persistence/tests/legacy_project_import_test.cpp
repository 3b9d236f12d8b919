// The explicit import of the legacy single-file project "project25.xml".

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "project_fixtures.h"
#include "test_folder.h"
#include "tyx/foundation/platform.h"
#include "tyx/persistence/legacy_project_import.h"
#include "tyx/persistence/project_document_store.h"

namespace {

using namespace tyx::models;
using namespace tyx::persistence;
using namespace tyx::persistence::testing;

// Each caller's text replaces whatever the folder held under that name, so one folder can serve
// many cases in turn. The import is given the folder rather than the document, which also
// exercises the lookup of project25.xml inside it.
PersistenceResult<ProjectSnapshot> import_text(const std::filesystem::path& folder, const std::string& text) {
    write_bytes(folder / "project25.xml", text);
    return ProjectDocumentStore().import_legacy_project(folder);
}

// An area node with its four slots, ids below `area_id`.
ProjectTreeNode area_with_slots(const std::string& area_id, const std::string& name, const std::string& path,
                                const std::string& sample_id, const std::string& local_area_id) {
    ProjectTreeNode area = tree_node(area_id, ProjectNodeKind::Area, name, path);
    area.sampleId = sample_id;
    area.areaId = local_area_id;
    // The order is part of the expectation, because the slots are appended to the area's children
    // in this sequence. Only the three result nodes carry a slot kind; the image context leaves it
    // unset.
    const struct {
        const char* word;
        ProjectNodeKind kind;
        std::optional<ResultSlotKind> slot;
    } slots[] = {{"image-context", ProjectNodeKind::ImageContext, std::nullopt},
                 {"point-results", ProjectNodeKind::PointResults, ResultSlotKind::Point},
                 {"line-results", ProjectNodeKind::LineResults, ResultSlotKind::Line},
                 {"surface-results", ProjectNodeKind::SurfaceResults, ResultSlotKind::Surface}};
    for (const auto& slot : slots) {
        // The word serves as id suffix, name and last path segment alike: area id
        // "legacy-p:area-1" gives "legacy-p:area-1:line-results" at "/p/Sample 1/Area
        // 1/line-results".
        ProjectTreeNode node = tree_node(area_id + ":" + slot.word, slot.kind, slot.word, path + "/" + slot.word);
        node.sampleId = sample_id;
        node.areaId = local_area_id;
        node.resultSlotKind = slot.slot;
        area.children.push_back(node);
    }
    return area;
}

TEST(LegacyProjectImport, ConvertsTheOutlineIntoTheCurrentTree) {
    TestFolder folder;
    // The outline mixes nodes that must be converted with ones that must vanish: Settings,
    // Spectrum, Note and the AreaNode nested in another area leave no trace in the expected tree.
    // Samples and areas are recognised by element name or, as with Item, by the Type attribute.
    const auto result = import_text(
        folder / "legacy",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<ProjectNode DisplayName=\"Steel Sample #3\" Description=\"old &amp; new\" Version=\"2.5\">\n"
        "  <Settings Gain=\"3\" />\n"
        "  <SampleNode DisplayName=\"样品A\" Color=\"red\">\n"
        "    <Children>\n"
        "      <AreaNode DisplayName=\"Region 1\"><Spectrum Type=\"Point\" /><AreaNode /></AreaNode>\n"
        "      <Note Type=\"Sample\" />\n"
        "      <Item Type=\"Area\" />\n"
        "    </Children>\n"
        "  </SampleNode>\n"
        "</ProjectNode>\n");
    // The error is dereferenced only when the assertion fails, since gtest evaluates the streamed
    // message in that case alone.
    ASSERT_TRUE(result.ok()) << result.error->message;
    const ProjectSnapshot& s = result.value;

    // The id prefix is "legacy-" plus the slug of the display name: lower case, with the run " #"
    // collapsed into a single hyphen.
    const std::string prefix = "legacy-steel-sample-3";
    ProjectTreeNode root = tree_node(prefix + ":project", ProjectNodeKind::Project, "Steel Sample #3", "/Steel Sample #3");
    ProjectTreeNode sample =
        tree_node(prefix + ":sample-1", ProjectNodeKind::Sample, "样品A", "/Steel Sample #3/样品A");
    sample.sampleId = "sample-1";
    sample.children.push_back(
        area_with_slots(prefix + ":area-1", "Region 1", "/Steel Sample #3/样品A/Region 1", "sample-1", "area-1"));
    // This is the Item element, which has no DisplayName and so is named after its number. Only
    // areas are counted: the Note before it takes no number, and neither does the area nested in
    // Region 1, so it becomes area 2.
    sample.children.push_back(
        area_with_slots(prefix + ":area-2", "Area 2", "/Steel Sample #3/样品A/Area 2", "sample-1", "area-2"));
    root.children.push_back(sample);
    // Comparing whole trees checks ids, names, paths and slot kinds together, and also that no
    // extra node was created.
    EXPECT_EQ(s.rootNode, root);

    // The schema version is that of the current format; the root's Version="2.5" is not carried
    // over.
    EXPECT_EQ(s.schemaVersion, "2.2");
    EXPECT_EQ(s.imageCoordinateSpace, "image-pixel");
    EXPECT_EQ(s.currentNodeId, prefix + ":project");
    ProjectMetadata metadata;
    metadata.projectId = prefix;
    metadata.displayName = "Steel Sample #3";
    // The entity in the attribute arrives decoded, as a plain ampersand.
    metadata.description = "old & new";
    metadata.projectRoot = tyx::foundation::path_to_utf8(folder / "legacy");
    // Both timestamps hold a fixed marker instead of a clock time, which lets the whole metadata
    // record be compared for equality.
    metadata.createdAt = "legacy-import";
    metadata.lastSavedAt = "legacy-import";
    metadata.sourceSchemaVersion = "project25.xml";
    EXPECT_EQ(s.metadata, metadata);
    // The Gain in the document's Settings element has no influence; instrument defaults stay as
    // default-constructed.
    EXPECT_EQ(s.instrumentDefaults, InstrumentDefaults{});
    EXPECT_EQ(s.elementSelection, ElementSelectionSnapshot{});
    EXPECT_TRUE(s.workflow.steps.empty());
    EXPECT_TRUE(s.assetReferences.empty() && s.geometryReferences.empty() && s.payloadReferences.empty());

    // One record each, completed from the first sample and area nodes.
    ASSERT_EQ(s.samples.size(), 1u);
    EXPECT_EQ(s.samples[0].sampleId, "sample-1");
    EXPECT_EQ(s.samples[0].displayName, "样品A");
    EXPECT_EQ(s.samples[0].defaultAreaId, "area-1");
    EXPECT_EQ(s.samples[0].createdAt, "legacy-import");
    // The tree holds two areas, yet only the first gets a record. Region 1 is area-1, the same id
    // the sample names as its default area.
    ASSERT_EQ(s.areas.size(), 1u);
    EXPECT_EQ(s.areas[0].areaId, "area-1");
    EXPECT_EQ(s.areas[0].imageContextNodeId, prefix + ":area-1:image-context");

    // The import writes nothing; the converted snapshot saves and opens as a current project.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "legacy"), {}), 1);
    // A returned value here is an error, so false means the save succeeded. It must come after the
    // directory count above, which expects the legacy document to be the folder's sole entry.
    ASSERT_FALSE(ProjectDocumentStore().save_project(folder / "legacy", s));
    const auto reopened = ProjectDocumentStore().open_project(folder / "legacy");
    ASSERT_TRUE(reopened.ok()) << reopened.error->message;
    EXPECT_EQ(reopened.value.rootNode, s.rootNode);
}

// Appends the node's own id before those of its descendants, and keeps duplicates so that the
// caller can detect them.
void collect_ids(const ProjectTreeNode& node, std::vector<std::string>& ids) {
    ids.push_back(node.id);
    for (const auto& child : node.children) collect_ids(child, ids);
}

TEST(LegacyProjectImport, LaterSamplesGetAreaIdsOfTheirOwn) {
    TestFolder folder;
    // The root has no DisplayName, and the three samples cover different shapes: one with two
    // areas, one wrapped in Children, and one that is entirely empty.
    const auto result = import_text(folder / "Alloy-12",
                                    "<Project>"
                                    "<Sample DisplayName=\"A\"><Area /><Area DisplayName=\"A2\" /></Sample>"
                                    "<Children><Sample DisplayName=\"B\"><Area DisplayName=\"B1\" /></Sample></Children>"
                                    "<Sample />"
                                    "</Project>");
    ASSERT_TRUE(result.ok()) << result.error->message;
    const auto& root = result.value.rootNode;
    EXPECT_EQ(root.name, "Alloy-12");  // from the folder's name
    EXPECT_EQ(result.value.metadata.projectId, "legacy-alloy-12");
    const std::string prefix = "legacy-alloy-12";
    // The Children wrapper is replaced by its content in place, so document order holds: A, then
    // B, then the unnamed sample.
    ASSERT_EQ(root.children.size(), 3u);

    // The first sample keeps the plain ids.
    EXPECT_EQ(root.children[0].children[0],
              area_with_slots(prefix + ":area-1", "Area 1", "/Alloy-12/A/Area 1", "sample-1", "area-1"));
    EXPECT_EQ(root.children[0].children[1].id, prefix + ":area-2");
    // Later samples: {prefix}:sample-{i}:area-{j} and areaId sample-{i}-area-{j}.
    EXPECT_EQ(root.children[1].id, prefix + ":sample-2");
    // Area numbers restart at 1 in every sample, so without the sample part this id would collide
    // with the first sample's area-1.
    EXPECT_EQ(root.children[1].children[0],
              area_with_slots(prefix + ":sample-2:area-1", "B1", "/Alloy-12/B/B1", "sample-2", "sample-2-area-1"));
    // A sample without a name is called after its position, and one without areas is given a
    // single "Area 1".
    EXPECT_EQ(root.children[2].name, "Sample 3");
    EXPECT_EQ(root.children[2].children[0],
              area_with_slots(prefix + ":sample-3:area-1", "Area 1", "/Alloy-12/Sample 3/Area 1", "sample-3",
                              "sample-3-area-1"));

    std::vector<std::string> ids;
    collect_ids(root, ids);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "node ids repeat";
    // One project, three samples and four areas (two, one and one), each area counting five nodes
    // with its slots: 1 + 3 + 20 = 24.
    EXPECT_EQ(ids.size(), 1u + 3u + 4u * 5u);
    ASSERT_EQ(result.value.areas.size(), 1u);
    EXPECT_EQ(result.value.areas[0].areaId, "area-1");
}

TEST(LegacyProjectImport, EmptyProjectsGetOneSampleWithOneArea) {
    TestFolder folder;
    // "Children" is flattened one level only: the sample two levels down is not found.
    const auto result = import_text(folder / "p", "<Root Type=\"Project\" DisplayName=\"\">"
                                                  "<Children><Children><Sample /></Children></Children></Root>");
    ASSERT_TRUE(result.ok()) << result.error->message;
    const auto& root = result.value.rootNode;
    // An empty DisplayName counts as absent, so the folder's name is used here too.
    EXPECT_EQ(root.name, "p");
    // With no sample found the import still succeeds and supplies a default one, using the same
    // plain ids as a first sample read from a document.
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0].name, "Sample 1");
    EXPECT_EQ(root.children[0].id, "legacy-p:sample-1");
    ASSERT_EQ(root.children[0].children.size(), 1u);
    EXPECT_EQ(root.children[0].children[0],
              area_with_slots("legacy-p:area-1", "Area 1", "/p/Sample 1/Area 1", "sample-1", "area-1"));
}

TEST(LegacyProjectImport, RootIsAcceptedByNameOrType) {
    // ProjectNode is accepted whatever its Type says. For other names a non-empty Type decides,
    // and the element name counts only when Type is missing or empty; hence Project with Type
    // "Folder" is refused while Anything with Type "Project" passes. Matching is case-sensitive.
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        {"<ProjectNode />", true},
        {"<ProjectNode Type=\"Folder\" />", true},
        {"<Project />", true},
        {"<Project Type=\"\" />", true},
        {"<Anything Type=\"Project\" />", true},
        {"<Project Type=\"Folder\" />", false},
        {"<Anything />", false},
        {"<projectnode />", false},
    };
    TestFolder folder;
    for (const auto& c : cases) {
        const auto result = import_text(folder.path(), c.text);
        EXPECT_EQ(result.ok(), c.accepted) << c.text;
        if (!c.accepted) {
            // Stops the test before the checks below dereference an error that is not there.
            ASSERT_TRUE(result.error) << c.text;
            EXPECT_EQ(result.error->code, PersistenceErrorCode::MalformedFile) << c.text;
            EXPECT_EQ(result.error->message, "legacy project root element is not ProjectNode") << c.text;
            // The error names the document itself, although the import was given the folder.
            EXPECT_EQ(result.error->path, folder / "project25.xml") << c.text;
        }
    }
}

TEST(LegacyProjectImport, PathAndDocumentFailures) {
    TestFolder folder;
    write_bytes(folder / "ok" / "project25.xml", "<ProjectNode />");
    write_bytes(folder / "caps" / "PROJECT25.XML", "<ProjectNode />");
    write_bytes(folder / "current" / "project.xml", "<ProjectNode />");
    std::filesystem::create_directories(folder / "empty");
    // Creates a directory that bears the document's name, for the "is not a file" case.
    std::filesystem::create_directories(folder / "dir-doc" / "project25.xml");
    write_bytes(folder / "text" / "project25.xml", "<ProjectNode>text</ProjectNode>");
    write_bytes(folder / "comment" / "project25.xml", "<ProjectNode><!-- c --></ProjectNode>");
    // The 300 elements are never closed, so the expected message also shows that the depth limit
    // triggers before the parser reaches the end of the input.
    std::string deep = "<ProjectNode>";
    for (int i = 0; i < 300; ++i) deep += "<Sample>";
    write_bytes(folder / "deep" / "project25.xml", deep);

    const ProjectDocumentStore store;
    // Four spellings of one location: the folder, the folder with a trailing separator, the
    // document, and a path with dot segments. The last passes through "empty", which was created
    // above.
    for (const auto& path : {folder / "ok", folder / "ok" / "", folder / "ok" / "project25.xml",
                             folder / "empty" / ".." / "ok" / "." / "project25.xml"}) {
        EXPECT_TRUE(store.import_legacy_project(path).ok()) << path;
    }

    const std::string wrong_name = "explicit legacy import requires project25.xml or a directory containing project25.xml";
    // A path must either be an existing directory or end in exactly project25.xml. So
    // "nowhere/project25.xml" is merely not found, whereas "nowhere" alone is rejected as a wrong
    // name.
    const struct {
        std::filesystem::path path;
        PersistenceErrorCode code;
        std::string message;
        std::filesystem::path error_path;
    } failures[] = {
        {folder / "empty", PersistenceErrorCode::NotFound, "project25.xml does not exist",
         folder / "empty" / "project25.xml"},
        {folder / "nowhere" / "project25.xml", PersistenceErrorCode::NotFound, "project25.xml does not exist",
         folder / "nowhere" / "project25.xml"},
        // A folder in the document's place is named as such, not as missing.
        {folder / "dir-doc", PersistenceErrorCode::NotFound, "project25.xml is not a file",
         folder / "dir-doc" / "project25.xml"},
        {folder / "caps" / "PROJECT25.XML", PersistenceErrorCode::LegacyFormatRejected, wrong_name,
         folder / "caps" / "PROJECT25.XML"},
        {folder / "current" / "project.xml", PersistenceErrorCode::LegacyFormatRejected, wrong_name,
         folder / "current" / "project.xml"},
        {folder / "nowhere", PersistenceErrorCode::LegacyFormatRejected, wrong_name, folder / "nowhere"},
        {folder / "text", PersistenceErrorCode::MalformedFile, "text nodes are not supported in project.xml",
         folder / "text" / "project25.xml"},
        {folder / "comment", PersistenceErrorCode::MalformedFile, "expected xml name",
         folder / "comment" / "project25.xml"},
        {folder / "deep", PersistenceErrorCode::MalformedFile, "xml nesting too deep", folder / "deep" / "project25.xml"},
        // The status query fails for another reason than absence.
        {folder / std::string(300, 'n'), PersistenceErrorCode::IoFailure,
         std::make_error_code(std::errc::filename_too_long).message(), folder / std::string(300, 'n')},
    };
    for (const auto& c : failures) {
        const auto result = store.import_legacy_project(c.path);
        ASSERT_TRUE(result.error) << c.path;
        EXPECT_EQ(result.error->code, c.code) << c.path;
        EXPECT_EQ(result.error->message, c.message) << c.path;
        // For a folder that exists the error points at the document inside it; a rejected name is
        // reported as it was passed in.
        EXPECT_EQ(result.error->path, c.error_path) << c.path;
    }
}

TEST(LegacyProjectImport, IdSlug) {
    // ASCII letters are lowered and digits kept; each run of other characters becomes one hyphen,
    // and hyphens at the ends are dropped. The character between A and B spans several UTF-8 bytes
    // but still yields one hyphen. If nothing remains, the slug is "legacy", so it is never empty.
    const struct {
        const char* text;
        const char* slug;
    } cases[] = {
        {"Steel Sample #3", "steel-sample-3"},
        {"Alloy-12", "alloy-12"},
        {"钢样", "legacy"},
        {"", "legacy"},
        {"--", "legacy"},
        {"  Fe--Ni  ", "fe-ni"},
        {"钢 A 样", "a"},
        {"A钢B", "a-b"},
        {"ÄÖ x", "x"},
        {"ABC_def.9", "abc-def-9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(legacy_id_slug(c.text), c.slug) << c.text;
    }
}

}  // namespace
