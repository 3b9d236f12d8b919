// project.xml as the writer produces it: the exact text, its formatting rules and its failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "project_fixtures.h"
#include "test_folder.h"
#include "tyx/persistence/project_document_store.h"
#include "tyx/persistence/project_document_writer.h"

namespace {

using namespace tyx::models;
using namespace tyx::persistence;
using namespace tyx::persistence::testing;

// Saves the snapshot through the store into a fresh folder and returns the raw bytes of
// project.xml, so comparisons cover indentation and line ends too. The check is EXPECT rather than
// ASSERT because a fatal gtest assertion cannot be used in a function that returns a value; after
// a failed save it therefore still goes on to the read.
std::string written_text(const ProjectSnapshot& snapshot) {
    TestFolder folder;
    const auto error = ProjectDocumentStore().save_project(folder.path(), snapshot);
    EXPECT_FALSE(error) << error->message;
    return read_bytes(folder / "project.xml");
}

TEST(ProjectDocumentWriter, DefaultSnapshotIsExactlyElevenLines) {
    // Adjacent literals join, so only \n starts a new line of output: the metadata element takes
    // four source lines here but is one line in the document. Empty lists still get a self-closing
    // element, and the unit attributes are filled even in a default snapshot, while
    // elementSelection is absent.
    const std::string expected =
        "<project schemaVersion=\"2.2\" imageCoordinateSpace=\"image-pixel\" currentNodeId=\"\">\n"
        "  <metadata projectId=\"\" displayName=\"\" projectCode=\"\" description=\"\" projectRoot=\"\" "
        "createdAt=\"\" createdBy=\"\" lastSavedAt=\"\" lastOpenedAt=\"\" sourceSchemaVersion=\"\" "
        "applicationVersion=\"\" locale=\"\" defaultLengthUnit=\"mm\" defaultEnergyUnit=\"keV\" "
        "defaultTimeUnit=\"s\" />\n"
        "  <instrumentDefaults microscopeProfileId=\"\" microscopeModel=\"\" detectorProfileId=\"\" "
        "detectorModel=\"\" acceleratingVoltageValue=\"\" acceleratingVoltageUnit=\"kV\" liveTimeValue=\"\" "
        "liveTimeUnit=\"s\" beamCurrentMode=\"\" spectrumResolutionMode=\"\" />\n"
        "  <samples />\n"
        "  <areas />\n"
        "  <assetReferences />\n"
        "  <geometryReferences />\n"
        "  <workflow currentStepId=\"\" lastUserAction=\"\" />\n"
        "  <payloadReferences />\n"
        "  <rootNode id=\"\" kind=\"project\" name=\"\" contextPath=\"\" />\n"
        "</project>\n";
    EXPECT_EQ(written_text(ProjectSnapshot{}), expected);
}

// The comparison is byte for byte, so a change to full_snapshot() or to the format must go
// together with a change to full_project.xml, including its line ends.
TEST(ProjectDocumentWriter, FullSnapshotMatchesTheReferenceDocument) {
    // The reference document was checked line by line against the format rules: section order,
    // attribute order, the five escapes, empty optional numbers, left-out optional texts, the
    // tilt's 6 digits, never self-closing geometries and the leaf's one-entry payload section.
    EXPECT_EQ(written_text(full_snapshot()), read_bytes(std::filesystem::path(TYX_TEST_DATA_DIR) / "full_project.xml"));
}

TEST(ProjectDocumentWriter, SchemaTwoZeroWritesOnlyMetadataPayloadsAndTree) {
    auto snapshot = full_snapshot();
    snapshot.schemaVersion = "2.0";
    // A description without a line break cannot add to the newline count below, which is meant to
    // count elements only.
    snapshot.metadata.description = "one line";
    snapshot.payloadReferences.clear();
    // A root without children is written as one self-closing line; a tree with children would take
    // more lines and break the count.
    snapshot.rootNode = tree_node("p", ProjectNodeKind::Project, "n", "/n");
    const std::string text = written_text(snapshot);
    EXPECT_TRUE(text.starts_with("<project schemaVersion=\"2.0\" imageCoordinateSpace=\"image-pixel-bottom-left\" "
                                 "currentNodeId=\"demo:area-1\">\n  <metadata projectId=\"demo\" "))
        << text;
    EXPECT_TRUE(text.ends_with("  <payloadReferences />\n"
                               "  <rootNode id=\"p\" kind=\"project\" name=\"n\" contextPath=\"/n\" />\n"
                               "</project>\n"))
        << text;
    // Five newlines are the project start tag, metadata, payloadReferences, rootNode and the
    // project end tag. With both ends of the text checked above, no room is left for samples,
    // areas, workflow or the other sections.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);

    // Any version other than exactly "2.1" or "2.2" takes the short form.
    snapshot.schemaVersion = "2.2 ";
    const std::string padded = written_text(snapshot);
    EXPECT_EQ(std::count(padded.begin(), padded.end(), '\n'), 5);
}

// Either a source revision or an entry is enough to bring the section out. With a revision alone
// it still has separate start and end tags; with entries alone the sourceRevision attribute is
// dropped instead of written empty.
TEST(ProjectDocumentWriter, ElementSelectionIsLeftOutOnlyWhenEmptyAndUnnamed) {
    ProjectSnapshot snapshot;
    snapshot.elementSelection.sourceRevision = "r&d";
    EXPECT_NE(written_text(snapshot).find("  <elementSelection version=\"1\" sourceRevision=\"r&amp;d\">\n"
                                          "  </elementSelection>\n"),
              std::string::npos);

    snapshot.elementSelection.sourceRevision.clear();
    // Codes outside these two enums fall back to ordinary words: 7 becomes include and -1 becomes
    // detected. This differs from the coating and flatness codes, which become UNKNOWN, and from
    // node and slot kinds, which make the save fail.
    snapshot.elementSelection.entries = {
        {"Fe", 26, static_cast<ElementUserState>(7), static_cast<ElementSystemState>(-1)}};
    EXPECT_NE(written_text(snapshot).find("  <elementSelection version=\"1\">\n"
                                          "    <element symbol=\"Fe\" atomicNumber=\"26\" userState=\"include\" "
                                          "systemState=\"detected\" />\n"
                                          "  </elementSelection>\n"
                                          "  <samples />\n"),
              std::string::npos);
}

TEST(ProjectDocumentWriter, CodesOutsideTheirWordTablesAreWrittenUnknown) {
    ProjectSnapshot snapshot;
    SampleRecord sample;
    // One code is positive and one negative, so the table lookup has to be bounded at both ends.
    sample.coatingState = static_cast<CoatingState>(3);
    sample.surfaceFlatness = static_cast<SurfaceFlatness>(-2);
    snapshot.samples = {sample};
    const std::string text = written_text(snapshot);
    EXPECT_NE(text.find(" coatingState=\"UNKNOWN\" surfaceFlatness=\"UNKNOWN\" "), std::string::npos) << text;
    // The name must not occur anywhere in the document. Other absent numbers, such as
    // liveTimeValue in the default document, keep their attribute with an empty value.
    EXPECT_EQ(text.find("sampleTiltDeg"), std::string::npos) << "absent tilt is left out";
}

// Fifteen digits hide binary rounding noise: 0.1 + 0.2 is stored as 0.30000000000000004 and comes
// out as 0.3. The cost is that a double needing 16 or 17 digits does not read back exactly, as
// 123456789012345678 shows by ending in 346e+17. Small and large magnitudes switch to an exponent
// of at least two digits.
TEST(ProjectDocumentWriter, NumbersUseFifteenSignificantDigitsInTheCLocaleForm) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {20.0, "20"},          {0.1, "0.1"},           {0.00001, "1e-05"},          {1.5e20, "1.5e+20"},
        {12.3456789, "12.3456789"}, {0.1 + 0.2, "0.3"}, {-2.5, "-2.5"},            {123456789012345678.0, "1.23456789012346e+17"},
        {1e100, "1e+100"},     {0.0, "0"},             {-0.0, "-0"},               {1.0 / 3.0, "0.333333333333333"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_double(c.value), c.text);
        EXPECT_EQ(format_optional_double(c.value), c.text);
    }
    EXPECT_EQ(format_optional_double(std::nullopt), "");
    // The smallest int is spelt as a subtraction because 2147483648 does not fit in a 32-bit int,
    // so negating that literal would give a wider type.
    EXPECT_EQ(format_optional_int(-2147483647 - 1), "-2147483648");
    // Zero is a real value and must stay distinct from an absent one, which gives the empty
    // string.
    EXPECT_EQ(format_optional_int(0), "0");
    EXPECT_EQ(format_optional_int(std::nullopt), "");
    EXPECT_EQ(result_slot_kind_word(ResultSlotKind::Surface), "surface");
    EXPECT_EQ(result_slot_kind_word(static_cast<ResultSlotKind>(4)), std::nullopt);
}

TEST(ProjectDocumentWriter, SavingCreatesTheMissingFolderChain) {
    TestFolder folder;
    // The last folder name is not ASCII, so the path must survive creation, writing and renaming
    // without a lossy conversion.
    const auto root = folder / "a" / "b" / "项目";
    ASSERT_FALSE(ProjectDocumentStore().save_project(root, ProjectSnapshot{}));
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "project.xml"));
    // Saving again replaces the document and leaves no temporary file behind.
    ASSERT_FALSE(ProjectDocumentStore().save_project(root, full_snapshot()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 1);
}

TEST(ProjectDocumentWriter, FailuresReportTheirCodeAndLeaveThePreviousDocument) {
    TestFolder folder;
    const ProjectDocumentStore store;
    const auto root = folder / "project";
    ASSERT_FALSE(store.save_project(root, ProjectSnapshot{}));
    const std::string previous = read_bytes(root / "project.xml");

    // Each copy is broken in one place only, so the error can come from nothing else. The indexes
    // rely on the tree shape of full_snapshot(): reordering or removing its nodes would hit the
    // wrong node or read past the end of a list.
    auto bad_kind = full_snapshot();
    bad_kind.rootNode.children[0].children[0].kind = static_cast<ProjectNodeKind>(8);
    auto bad_slot = full_snapshot();
    bad_slot.rootNode.children[0].children[0].children[2].resultSlotKind = static_cast<ResultSlotKind>(-1);
    auto bad_payload = full_snapshot();
    bad_payload.payloadReferences[1].slotKind = static_cast<ResultSlotKind>(9);
    auto bad_leaf_payload = full_snapshot();
    bad_leaf_payload.rootNode.children[0].children[0].children[1].children[0].payloadRef->slotKind =
        static_cast<ResultSlotKind>(4);

    const struct {
        const char* what;
        ProjectSnapshot snapshot;
        const char* message;
    } invalid[] = {
        {"node kind", bad_kind, "unsupported project node kind"},
        {"node slot kind", bad_slot, "unsupported result slot kind"},
        {"payload slot kind", bad_payload, "unsupported result slot kind"},
        {"leaf payload slot kind", bad_leaf_payload, "unsupported result slot kind"},
    };
    for (const auto& c : invalid) {
        const auto error = store.save_project(root, c.snapshot);
        // ASSERT stops the test here, because the lines below dereference the error.
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->code, PersistenceErrorCode::InvalidInput) << c.what;
        EXPECT_EQ(error->message, c.message) << c.what;
        EXPECT_EQ(error->path, root / "project.xml") << c.what;
        // A refused snapshot must leave the earlier file untouched, and the folder's single entry
        // shows that no temporary file remains.
        EXPECT_EQ(read_bytes(root / "project.xml"), previous) << c.what;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 1) << c.what;
    }

    // The root folder cannot be made: a file stands in its way.
    write_bytes(folder / "plain-file", "x");
    const auto blocked_root = store.save_project(folder / "plain-file" / "project", ProjectSnapshot{});
    ASSERT_TRUE(blocked_root);
    EXPECT_EQ(blocked_root->code, PersistenceErrorCode::IoFailure);
    // When the folder cannot be made, the error names the root folder rather than project.xml, and
    // its message is the system's text without a prefix.
    EXPECT_EQ(blocked_root->path, folder / "plain-file" / "project");
    EXPECT_EQ(blocked_root->message, std::make_error_code(std::errc::not_a_directory).message());

    // No temporary file can be made beside the target.
    const auto no_folder = write_project_document(folder / "missing" / "project.xml", ProjectSnapshot{});
    ASSERT_TRUE(no_folder);
    EXPECT_EQ(no_folder->code, PersistenceErrorCode::IoFailure);
    // The system's reason follows, so that the user can act on it.
    EXPECT_EQ(no_folder->message, "failed to open project.xml for writing: " +
                                      std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_EQ(no_folder->path, folder / "missing" / "project.xml");

    // The temporary file is written but cannot replace the target.
    const auto occupied = folder / "occupied";
    // A directory named project.xml, itself not empty, takes the target's place, so a file cannot
    // be renamed over it although the folder around it is writable.
    std::filesystem::create_directories(occupied / "project.xml" / "inside");
    const auto not_replaced = store.save_project(occupied, ProjectSnapshot{});
    ASSERT_TRUE(not_replaced);
    EXPECT_EQ(not_replaced->code, PersistenceErrorCode::IoFailure);
    EXPECT_EQ(not_replaced->message,
              "failed to write project.xml: " + std::make_error_code(std::errc::is_a_directory).message());
    // The one entry left is the project.xml directory itself; the iterator does not descend, so
    // the folder inside it is not counted.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(occupied), {}), 1) << "temporary file left behind";
}

}  // namespace
