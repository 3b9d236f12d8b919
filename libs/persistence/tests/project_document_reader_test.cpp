// Reading project.xml: which file a path stands for, the sections, the round trip through the
// writer, and the failures with their codes and messages.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QXmlStreamReader>

#include <sys/stat.h>

#include <limits>
#include <map>
#include <string>

#include "project_fixtures.h"
#include "project_xml.h"
#include "test_folder.h"
#include "tyx/foundation/platform.h"
#include "tyx/persistence/project_document_store.h"
#include "tyx/persistence/project_document_writer.h"

namespace {

using namespace tyx::models;
using namespace tyx::persistence;
using namespace tyx::persistence::testing;

// Every attribute here is required but may be empty: the reader tells a missing attribute, which
// is an error, from an empty one. Cases that need a missing attribute therefore write their own
// metadata element.
const std::string kMetadata =
    "<metadata projectId=\"\" displayName=\"\" description=\"\" projectRoot=\"\" createdAt=\"\" lastSavedAt=\"\" />";
// The section must be there even when it holds nothing. Without it the reader reports missing
// required sections.
const std::string kPayloads = "<payloadReferences />";
const std::string kRootNode = "<rootNode id=\"r\" kind=\"project\" name=\"\" contextPath=\"\" />";

// A minimal valid document of the version with `sections` after the metadata.
std::string document(const std::string& version, const std::string& sections) {
    // The version and the sections are pasted in without escaping, so a caller can pass
    // deliberately broken markup. With "2.1" and an empty string the result is the smallest
    // document that opens.
    return "<project schemaVersion=\"" + version + "\" currentNodeId=\"\">" + kMetadata + sections + kPayloads +
           kRootNode + "</project>";
}

// A document whose tree is the given root node element.
std::string document_with_tree(const std::string& root_node) {
    return "<project schemaVersion=\"2.1\" currentNodeId=\"\">" + kMetadata + kPayloads + root_node + "</project>";
}

PersistenceResult<ProjectSnapshot> open_text(const TestFolder& folder, const std::string& text) {
    // Each call overwrites the same p/project.xml, so one folder can serve a whole table of cases.
    // The folder is opened rather than the file, yet errors are expected to carry the path of the
    // file.
    write_bytes(folder / "p" / "project.xml", text);
    return ProjectDocumentStore().open_project(folder / "p");
}

ProjectSnapshot open_ok(const TestFolder& folder, const std::string& text) {
    auto result = open_text(folder, text);
    // This records a failure but does not stop the test, so the value returned after a failed open
    // should not be relied on. The text is printed because the callers build it in place.
    EXPECT_TRUE(result.ok()) << (result.error ? result.error->message : "") << "\n" << text;
    return result.value;
}

// The snapshot that the reader gives for a written snapshot: the writer's snapshot with the
// differences that reading introduces.
ProjectSnapshot as_read_back(ProjectSnapshot s, const std::filesystem::path& folder) {
    s.schemaVersion = "2.1";
    // The root comes from where the document was opened, not from the attribute stored in it.
    s.metadata.projectRoot = tyx::foundation::path_to_utf8(folder);
    s.metadata.defaultEnergyUnit = "keV";
    s.instrumentDefaults.liveTimeUnit = "s";
    // The tilt and the rectangle height below are expected as the written text carries them, here
    // with six significant digits, and not with the full precision of a double.
    s.samples[0].sampleTiltDeg = 12.3457;
    // An absent or empty status is read as "complete", and empty length units below as "mm", so
    // these fields are filled in although the snapshot did not set them.
    s.samples[1].profileCompletionStatus = "complete";
    s.samples[1].dimensions.lengthUnit = "mm";
    s.samples[1].dimensions.widthUnit = "mm";
    s.samples[1].dimensions.thicknessUnit = "mm";
    s.geometryReferences[1].rect->height = 0.3;
    // An empty sampleId attribute on a tree node reads as no sampleId at all, so the optional is
    // cleared rather than set to an empty string.
    s.rootNode.children[0].children[0].children[1].children[0].sampleId.reset();
    return s;
}

TEST(ProjectDocumentReader, FullSnapshotRoundTripsWithOnlyTheListedDifferences) {
    TestFolder folder;
    const ProjectDocumentStore store;
    const auto original = full_snapshot();
    // save_project returns an error if there is one, so a false result means that the document was
    // written.
    ASSERT_FALSE(store.save_project(folder / "p", original));
    const std::string first_text = read_bytes(folder / "p" / "project.xml");

    // Opened by its file here and by its folder further down. Both must give the same project
    // root, since the same expected value serves for both reads.
    const auto read = store.open_project(folder / "p" / "project.xml");
    ASSERT_TRUE(read.ok()) << read.error->message;
    EXPECT_EQ(read.value, as_read_back(original, folder / "p"));
    // Field by field where a mismatch would be hard to find in the whole record.
    EXPECT_EQ(read.value.metadata.displayName, original.metadata.displayName);
    EXPECT_EQ(read.value.metadata.description, "line one\nline two\twith tab");
    EXPECT_EQ(read.value.rootNode.children[0].children[0].children[1].children[0].payloadRef, original.payloadReferences[0]);
    // This is 2^64 - 1, the largest unsigned 64-bit value. It would not survive a detour through a
    // signed integer or a double.
    EXPECT_EQ(read.value.assetReferences[0].fileSizeBytes, 18446744073709551615u);
    // Identifiers are separated by semicolons, so the space inside "g 3" belongs to the identifier
    // and must not split it.
    EXPECT_EQ(read.value.areas[0].geometryIds, (std::vector<std::string>{"g1", "g2", "g 3"}));

    // From here on the document is stable: write, read and write again give the same bytes.
    ASSERT_FALSE(store.save_project(folder / "p", read.value));
    const std::string second_text = read_bytes(folder / "p" / "project.xml");
    // The first write still lacks the defaults and carries the old values that reading replaces,
    // so the two texts must differ. Were they equal, the comparison of the third write with the
    // second would prove nothing new.
    EXPECT_NE(second_text, first_text);
    const auto reread = store.open_project(folder / "p");
    ASSERT_TRUE(reread.ok()) << reread.error->message;
    EXPECT_EQ(reread.value, read.value);
    ASSERT_FALSE(store.save_project(folder / "p", reread.value));
    EXPECT_EQ(read_bytes(folder / "p" / "project.xml"), second_text);
}

// ---- An independent XML parser reads the written documents to the same values ----

struct PlainElement {
    std::string name;
    // A map drops the order of the attributes, which carries no meaning in XML, so the two parsers
    // may report them in different orders and still compare equal.
    std::map<std::string, std::string> attributes;
    // Child elements stay in document order, and the defaulted comparison descends through them,
    // so a swapped or missing section anywhere in the tree is a mismatch.
    std::vector<PlainElement> children;
    bool operator==(const PlainElement&) const = default;
};

std::string utf8(const QStringView text) { return text.toString().toStdString(); }

// A conforming XML parser normalises line feeds, carriage returns and tabs in attribute values
// to spaces; our own format keeps them, so the comparison does the same to our values.
std::string normalised(std::string value) {
    for (char& c : value) {
        // A description of "line one\nline two\twith tab" becomes "line one line two with tab",
        // which is what the Qt reader is expected to report for it.
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    return value;
}

// The reader must stand on a start tag when this is called, and it stands on the matching end tag
// on return. Each recursive call consumes its child's end tag, so the end tag that stops the loop
// is this element's own.
PlainElement read_with_qt(QXmlStreamReader& reader) {
    PlainElement element;
    element.name = utf8(reader.name());
    for (const auto& attribute : reader.attributes()) {
        element.attributes[utf8(attribute.name())] = utf8(attribute.value());
    }
    while (reader.readNext() != QXmlStreamReader::EndElement) {
        if (reader.tokenType() == QXmlStreamReader::StartElement) {
            element.children.push_back(read_with_qt(reader));
        } else if (reader.tokenType() == QXmlStreamReader::Invalid) {
            ADD_FAILURE() << reader.errorString().toStdString();
            // After an error the Qt reader keeps returning Invalid and never reaches an end tag,
            // so without the break the loop would not finish.
            break;
        } else {
            // Whitespace between elements is the only other content allowed. Real text, a comment
            // or a processing instruction fails here, since PlainElement has no place for it and
            // would drop it silently.
            EXPECT_TRUE(reader.isWhitespace()) << "unexpected token " << reader.tokenString().toStdString();
        }
    }
    return element;
}

// Brings the project's own parse tree into the comparison form. Attribute values are normalised on
// this side only, because the Qt reader has already done so on the other.
PlainElement plain(const XmlElement& element) {
    PlainElement out{element.name, {}, {}};
    for (const auto& [name, value] : element.attributes) {
        out.attributes[name] = normalised(value);
    }
    for (const auto& child : element.children) {
        out.children.push_back(plain(child));
    }
    return out;
}

TEST(ProjectDocumentReader, WrittenDocumentsReadTheSameWithAnIndependentParser) {
    auto short_form = full_snapshot();
    short_form.schemaVersion = "2.0";
    // The three snapshots cover a project with nothing filled in, one with its sections in use,
    // and the shorter "2.0" layout of the same content.
    for (const auto& snapshot : {ProjectSnapshot{}, full_snapshot(), short_form}) {
        TestFolder folder;
        ASSERT_FALSE(ProjectDocumentStore().save_project(folder.path(), snapshot));
        const std::string text = read_bytes(folder / "project.xml");

        QXmlStreamReader reader(QByteArray::fromStdString(text));
        // Two tokens are consumed first because read_with_qt expects to start on the root's start
        // tag. Anything other than the document start and the root in these places ends the test.
        ASSERT_EQ(reader.readNext(), QXmlStreamReader::StartDocument);
        ASSERT_EQ(reader.readNext(), QXmlStreamReader::StartElement);
        const PlainElement by_qt = read_with_qt(reader);
        while (!reader.atEnd()) reader.readNext();
        // The reader stands on the root's end tag after read_with_qt, so the loop above first runs
        // it to the end of the text. Only then would an error behind the root element show up
        // here.
        EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();

        EXPECT_EQ(by_qt, plain(XmlParser(text).parse_document()));
        // children[0] is the metadata element, so the writer has to put that section first.
        // Checking against the snapshot as well catches a value that the writer got wrong and both
        // parsers then read alike.
        EXPECT_EQ(by_qt.children[0].attributes.at("displayName"), snapshot.metadata.displayName);
        EXPECT_EQ(by_qt.children[0].attributes.at("description"), normalised(snapshot.metadata.description));
    }
}

// ---- Which file a path stands for ----

TEST(ProjectDocumentReader, OpensAFolderOrItsProjectXmlAndRefusesEverythingElse) {
    TestFolder folder;
    const ProjectDocumentStore store;
    const std::string valid = document("2.1", "");
    // With both files present the folder must open as a current project. Only where project.xml is
    // absent, as in "legacy", does project25.xml lead to the rejection.
    write_bytes(folder / "both" / "project.xml", valid);
    write_bytes(folder / "both" / "project25.xml", "<ProjectNode />");
    write_bytes(folder / "legacy" / "project25.xml", "<ProjectNode />");
    std::filesystem::create_directories(folder / "empty");
    write_bytes(folder / "caps" / "PROJECT.XML", valid);
    // Two folders are named project.xml, and how they are reached decides the answer. Opening
    // "folder-doc" finds a folder where the document should be, while opening "named/project.xml"
    // directly treats that folder as a project root and looks for a project.xml inside it.
    std::filesystem::create_directories(folder / "folder-doc" / "project.xml");
    std::filesystem::create_directories(folder / "named" / "project.xml");
    write_bytes(folder / "other.xml", valid);

    // Accepted forms.
    for (const auto& path : {folder / "both", folder / "both" / "project.xml", folder / "both" / "",
                             folder / "empty" / ".." / "both" / "." / "project.xml"}) {
        const auto result = store.open_project(path);
        EXPECT_TRUE(result.ok()) << path << ": " << result.error->message;
        // A trailing separator and the detour through "empty/.." must not leak into the stored
        // root: all the forms give the same normalised folder, which is also the file's parent
        // when the file was named.
        EXPECT_EQ(result.value.metadata.projectRoot, tyx::foundation::path_to_utf8((folder / "both").lexically_normal()))
            << path;
    }

    const struct {
        std::filesystem::path path;
        PersistenceErrorCode code;
        std::string message;
        // Not always the path that was passed: opening "empty" reports "empty/project.xml", the
        // file that was looked for, while an unrelated "other.xml" is reported as it was given.
        std::filesystem::path error_path;
    } failures[] = {
        {folder / "legacy", PersistenceErrorCode::LegacyFormatRejected,
         "project25.xml is a legacy format and is rejected explicitly", folder / "legacy" / "project25.xml"},
        {folder / "legacy" / "project25.xml", PersistenceErrorCode::LegacyFormatRejected,
         "project25.xml is a legacy format and is rejected explicitly", folder / "legacy" / "project25.xml"},
        // Refused by name before the disk is consulted.
        {folder / "nowhere" / "project25.xml", PersistenceErrorCode::LegacyFormatRejected,
         "project25.xml is a legacy format and is rejected explicitly", folder / "nowhere" / "project25.xml"},
        {folder / "empty", PersistenceErrorCode::NotFound, "project.xml is missing from the project root",
         folder / "empty" / "project.xml"},
        {folder / "caps" / "PROJECT.XML", PersistenceErrorCode::NotFound,
         "only project.xml or a project root directory can be opened", folder / "caps" / "PROJECT.XML"},
        {folder / "other.xml", PersistenceErrorCode::NotFound,
         "only project.xml or a project root directory can be opened", folder / "other.xml"},
        {folder / "nowhere", PersistenceErrorCode::NotFound,
         "only project.xml or a project root directory can be opened", folder / "nowhere"},
        {folder / "nowhere" / "project.xml", PersistenceErrorCode::NotFound, "project.xml does not exist",
         folder / "nowhere" / "project.xml"},
        {folder / "other.xml" / "project.xml", PersistenceErrorCode::NotFound, "project.xml does not exist",
         folder / "other.xml" / "project.xml"},
        // A project.xml that is a folder cannot be read as a document; the message says so
        // rather than that it is missing.
        {folder / "folder-doc", PersistenceErrorCode::NotFound, "project.xml is not a file",
         folder / "folder-doc" / "project.xml"},
        // A folder named project.xml given as the path is a project root of its own.
        {folder / "named" / "project.xml", PersistenceErrorCode::NotFound,
         "project.xml is missing from the project root", folder / "named" / "project.xml" / "project.xml"},
        // The status query itself fails: a name longer than the file system allows.
        {folder / std::string(300, 'n'), PersistenceErrorCode::IoFailure,
         std::make_error_code(std::errc::filename_too_long).message(), folder / std::string(300, 'n')},
    };
    for (const auto& c : failures) {
        const auto result = store.open_project(c.path);
        // Stops the test before the error is dereferenced, since an open that unexpectedly
        // succeeds carries no error to read a code from.
        ASSERT_TRUE(result.error) << c.path;
        EXPECT_EQ(result.error->code, c.code) << c.path;
        EXPECT_EQ(result.error->message, c.message) << c.path;
        EXPECT_EQ(result.error->path, c.error_path) << c.path;
    }
}

TEST(ProjectDocumentReader, AFailingStatusQueryIsAnIoFailureWithTheSystemText) {
    TestFolder folder;
    // The first link points to a name that does not exist yet, which symlinks allow. The second
    // closes the circle, so following either one can never reach a file and the status query
    // fails.
    std::filesystem::create_symlink(folder / "loop-b", folder / "loop-a");
    std::filesystem::create_symlink(folder / "loop-a", folder / "loop-b");
    const auto result = ProjectDocumentStore().open_project(folder / "loop-a");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, PersistenceErrorCode::IoFailure);
    // The text belongs to the system and can differ between platforms, so it is taken from the
    // same error code instead of being spelled out.
    EXPECT_EQ(result.error->message, std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
    EXPECT_EQ(result.error->path, folder / "loop-a");
}

// ---- Schema versions ----

TEST(ProjectDocumentReader, ReadsTheThreeSchemaVersionsAsTwoOne) {
    TestFolder folder;
    // The document built from this tree has no samples, areas or workflow sections, so whatever
    // the snapshot holds of these must be derived from the nodes. The area node names no sampleId
    // on purpose.
    const std::string tree =
        "<rootNode id=\"r\" kind=\"project\" name=\"P\" contextPath=\"/P\">"
        "<node id=\"r:s\" kind=\"sample\" name=\"S\" contextPath=\"/P/S\" sampleId=\"sample-7\">"
        "<node id=\"r:a\" kind=\"area\" name=\"A\" contextPath=\"/P/S/A\" areaId=\"area-3\">"
        "<node id=\"r:a:ic\" kind=\"image-context\" name=\"image-context\" contextPath=\"x\" />"
        "</node></node></rootNode>";
    const std::string metadata =
        "<metadata projectId=\"\" displayName=\"\" description=\"\" projectRoot=\"\" createdAt=\"c\" "
        "lastSavedAt=\"l\" sourceSchemaVersion=\"given\" />";
    for (const std::string version : {"2.0", "2.1", "2.2"}) {
        const auto s = open_ok(folder, "<?xml version=\"1.0\"?>\n<project schemaVersion=\"" + version +
                                           "\" currentNodeId=\"r:a\">" + metadata + kPayloads + tree + "</project>");
        // The version in memory is always the current one. It does not tell which layout was read;
        // sourceSchemaVersion does, and only for "2.0".
        EXPECT_EQ(s.schemaVersion, "2.1") << version;
        EXPECT_EQ(s.imageCoordinateSpace, "image-pixel") << version;
        EXPECT_EQ(s.currentNodeId, "r:a");
        // Completed from the tree; only a "2.0" document records where it came from.
        EXPECT_EQ(s.metadata.sourceSchemaVersion, version == "2.0" ? "2.0" : "given") << version;
        ASSERT_EQ(s.samples.size(), 1u);
        EXPECT_EQ(s.samples[0].sampleId, "sample-7");
        // The tree knows no creation time, so the derived sample takes createdAt from the
        // metadata, which is "c" here.
        EXPECT_EQ(s.samples[0].createdAt, "c");
        // The default area comes from the area node below the sample, and the image context
        // further down from that area's own child of kind image-context.
        EXPECT_EQ(s.samples[0].defaultAreaId, "area-3");
        ASSERT_EQ(s.areas.size(), 1u);
        EXPECT_EQ(s.areas[0].sampleId, "sample-7");  // the first sample's, as the area node has none
        EXPECT_EQ(s.areas[0].imageContextNodeId, "r:a:ic");
        EXPECT_EQ(s.workflow, make_default_workflow());
    }

    // "2.1" and "2.2" skip unknown top-level elements; "2.0" refuses them.
    EXPECT_TRUE(open_text(folder, document("2.2", "<extra><deep /></extra>")).ok());
    const auto strict = open_text(folder, document("2.0", "<extra />"));
    ASSERT_TRUE(strict.error);
    EXPECT_EQ(strict.error->message, "unexpected top-level project element");

    // A "2.0" snapshot written and read back loses the sections its layout leaves out.
    auto old = full_snapshot();
    old.schemaVersion = "2.0";
    ASSERT_FALSE(ProjectDocumentStore().save_project(folder / "old", old));
    const auto back = ProjectDocumentStore().open_project(folder / "old");
    ASSERT_TRUE(back.ok()) << back.error->message;
    EXPECT_EQ(back.value.instrumentDefaults, InstrumentDefaults{});
    EXPECT_TRUE(back.value.elementSelection.entries.empty());
    // The sections left out come back as defaults or empty and not as an error, so saving as "2.0"
    // loses them silently. The payload references are part of that layout and survive.
    EXPECT_TRUE(back.value.geometryReferences.empty());
    EXPECT_EQ(back.value.payloadReferences, old.payloadReferences);
    // The fixture has at least two samples, but its tree yields one. The sample list itself was
    // not written, so only what the tree implies can return.
    EXPECT_EQ(back.value.samples.size(), 1u);  // completed from the tree
    EXPECT_EQ(back.value.workflow, make_default_workflow());
}

// ---- Faults and their messages ----

TEST(ProjectDocumentReader, EveryDocumentFaultHasItsCodeAndMessage) {
    // Replaces the whole metadata element while the rest stays valid, so the fault lies in the
    // metadata alone.
    const auto doc_with_metadata = [](const std::string& metadata) {
        return "<project schemaVersion=\"2.1\" currentNodeId=\"\">" + metadata + kPayloads + kRootNode + "</project>";
    };
    // A valid first child for the tree case whose second child lacks contextPath. It shows that
    // siblings after a good node are checked too.
    const std::string node = "<node id=\"n\" kind=\"sample\" name=\"\" contextPath=\"\" />";
    // Each text is meant to fail for the one reason its message names. Some pairs mark a boundary:
    // widthPx of 4294967296 is 2^32 and does not fit the integer, "Point" and "Project" are
    // refused because kinds are case-sensitive, and an empty resultSlotKind is an unsupported kind
    // although an empty sampleId on a node merely counts as absent.
    const struct {
        std::string text;
        PersistenceErrorCode code;
        std::string message;
    } cases[] = {
        {"", PersistenceErrorCode::MalformedFile, "unexpected xml token"},
        {"<!-- c -->" + document("2.1", ""), PersistenceErrorCode::MalformedFile, "expected xml name"},
        {"<projects schemaVersion=\"2.1\" />", PersistenceErrorCode::MalformedFile, "project root element is missing"},
        {document("2.3", ""), PersistenceErrorCode::UnsupportedSchemaVersion, "unsupported project schema version: 2.3"},
        {document("2.1 ", ""), PersistenceErrorCode::UnsupportedSchemaVersion, "unsupported project schema version: 2.1 "},
        {document("", ""), PersistenceErrorCode::UnsupportedSchemaVersion, "unsupported project schema version: "},
        {"<project currentNodeId=\"\" />", PersistenceErrorCode::MalformedFile,
         "missing required xml attribute: schemaVersion"},
        // The version is checked before anything else is read.
        {"<project schemaVersion=\"3\" />", PersistenceErrorCode::UnsupportedSchemaVersion,
         "unsupported project schema version: 3"},
        {"<project schemaVersion=\"2.1\" />", PersistenceErrorCode::MalformedFile,
         "missing required xml attribute: currentNodeId"},
        {"<project schemaVersion=\"2.1\" currentNodeId=\"\">" + kPayloads + kRootNode + "</project>",
         PersistenceErrorCode::MalformedFile, "project.xml is missing required sections"},
        {"<project schemaVersion=\"2.1\" currentNodeId=\"\">" + kMetadata + kRootNode + "</project>",
         PersistenceErrorCode::MalformedFile, "project.xml is missing required sections"},
        {"<project schemaVersion=\"2.1\" currentNodeId=\"\">" + kMetadata + kPayloads + "</project>",
         PersistenceErrorCode::MalformedFile, "project.xml is missing required sections"},
        {doc_with_metadata("<metadata projectId=\"\" displayName=\"\" projectRoot=\"\" createdAt=\"\" lastSavedAt=\"\" />"),
         PersistenceErrorCode::MalformedFile, "missing required xml attribute: description"},
        // Of several faults the first attribute in reading order decides.
        {doc_with_metadata("<metadata />"), PersistenceErrorCode::MalformedFile,
         "missing required xml attribute: projectId"},
        {document("2.1", "<samples><sample sampleId=\"s\" displayName=\"\"><note /></sample></samples>"),
         PersistenceErrorCode::MalformedFile, "unexpected sample child element"},
        {document("2.1", "<samples><item /></samples>"), PersistenceErrorCode::MalformedFile,
         "unexpected sample child element"},
        {document("2.1", "<samples><sample displayName=\"\" /></samples>"), PersistenceErrorCode::MalformedFile,
         "missing required xml attribute: sampleId"},
        {document("2.1", "<samples><sample sampleId=\"s\" displayName=\"\" sampleTiltDeg=\"steep\" /></samples>"),
         PersistenceErrorCode::MalformedFile, "invalid double attribute: sampleTiltDeg"},
        // A sample is read whole before the next child is looked at.
        {document("2.1", "<samples><sample sampleId=\"s\" displayName=\"\"><dimensions lengthValue=\"x\" />"
                         "</sample><junk /></samples>"),
         PersistenceErrorCode::MalformedFile, "invalid double attribute: lengthValue"},
        {document("2.1", "<areas><region /></areas>"), PersistenceErrorCode::MalformedFile,
         "unexpected area child element"},
        {document("2.1", "<areas><area areaId=\"a\" displayName=\"\" /></areas>"), PersistenceErrorCode::MalformedFile,
         "missing required xml attribute: sampleId"},
        {document("2.1", "<assetReferences><file /></assetReferences>"), PersistenceErrorCode::MalformedFile,
         "unexpected asset child element"},
        {document("2.1", "<assetReferences><asset assetId=\"a\" ownerType=\"\" ownerId=\"\" role=\"\" "
                         "originalFileName=\"\" relativePath=\"\" mimeType=\"\" fileSizeBytes=\"big\" sha256=\"\" />"
                         "</assetReferences>"),
         PersistenceErrorCode::MalformedFile, "invalid unsigned integer attribute: fileSizeBytes"},
        {document("2.1", "<assetReferences><asset assetId=\"a\" ownerType=\"\" ownerId=\"\" role=\"\" "
                         "originalFileName=\"\" relativePath=\"\" mimeType=\"\" fileSizeBytes=\"1\" sha256=\"\" "
                         "widthPx=\"4294967296\" /></assetReferences>"),
         PersistenceErrorCode::MalformedFile, "invalid integer attribute: widthPx"},
        {document("2.1", "<assetReferences><asset assetId=\"a\" ownerType=\"\" ownerId=\"\" role=\"\" "
                         "originalFileName=\"\" relativePath=\"\" fileSizeBytes=\"1\" sha256=\"\" /></assetReferences>"),
         PersistenceErrorCode::MalformedFile, "missing required xml attribute: mimeType"},
        {document("2.1", "<geometryReferences><geometry geometryId=\"g\" areaId=\"a\" kind=\"\" purpose=\"\" "
                         "coordinateSpace=\"\"><circle /></geometry></geometryReferences>"),
         PersistenceErrorCode::MalformedFile, "unexpected geometry child element"},
        {document("2.1", "<geometryReferences><shape /></geometryReferences>"), PersistenceErrorCode::MalformedFile,
         "unexpected geometry child element"},
        {document("2.1", "<geometryReferences><geometry geometryId=\"g\" areaId=\"a\" purpose=\"\" "
                         "coordinateSpace=\"\" /></geometryReferences>"),
         PersistenceErrorCode::MalformedFile, "missing required xml attribute: kind"},
        {document("2.1", "<workflow><stage /></workflow>"), PersistenceErrorCode::MalformedFile,
         "unexpected workflow child element"},
        {document("2.1", "<workflow><step stepId=\"s\" /></workflow>"), PersistenceErrorCode::MalformedFile,
         "missing required xml attribute: status"},
        {document("2.1", "<elementSelection><item symbol=\"Fe\" /></elementSelection>"),
         PersistenceErrorCode::MalformedFile, "unexpected elementSelection child element"},
        {document("2.1", "<elementSelection><element atomicNumber=\"26\" /></elementSelection>"),
         PersistenceErrorCode::MalformedFile, "missing required xml attribute: symbol"},
        {document("2.1", "<elementSelection><element symbol=\"Fe\" atomicNumber=\"x\" /></elementSelection>"),
         PersistenceErrorCode::MalformedFile, "invalid integer attribute: atomicNumber"},
        {"<project schemaVersion=\"2.1\" currentNodeId=\"\">" + kMetadata +
             "<payloadReferences><payload /></payloadReferences>" + kRootNode + "</project>",
         PersistenceErrorCode::MalformedFile, "unexpected payload reference element"},
        {"<project schemaVersion=\"2.1\" currentNodeId=\"\">" + kMetadata +
             "<payloadReferences><payloadRef id=\"p\" relativePath=\"\" /></payloadReferences>" + kRootNode +
             "</project>",
         PersistenceErrorCode::MalformedFile, "missing required xml attribute: slotKind"},
        {"<project schemaVersion=\"2.1\" currentNodeId=\"\">" + kMetadata +
             "<payloadReferences><payloadRef id=\"p\" slotKind=\"Point\" relativePath=\"\" /></payloadReferences>" +
             kRootNode + "</project>",
         PersistenceErrorCode::MalformedFile, "unsupported result slot kind"},
        {document_with_tree("<rootNode id=\"r\" kind=\"Project\" name=\"\" contextPath=\"\" />"),
         PersistenceErrorCode::MalformedFile, "unsupported project node kind"},
        {document_with_tree("<rootNode id=\"r\" name=\"\" contextPath=\"\" />"), PersistenceErrorCode::MalformedFile,
         "missing required xml attribute: kind"},
        {document_with_tree("<rootNode id=\"r\" kind=\"project\" name=\"\" contextPath=\"\" resultSlotKind=\"\" />"),
         PersistenceErrorCode::MalformedFile, "unsupported result slot kind"},
        {document_with_tree("<rootNode id=\"r\" kind=\"project\" name=\"\" contextPath=\"\"><child /></rootNode>"),
         PersistenceErrorCode::MalformedFile, "unexpected node element"},
        {document_with_tree("<rootNode id=\"r\" kind=\"project\" name=\"\" contextPath=\"\">" + node +
                            "<node id=\"m\" kind=\"area\" name=\"\" /></rootNode>"),
         PersistenceErrorCode::MalformedFile, "missing required xml attribute: contextPath"},
        {document_with_tree("<rootNode id=\"r\" kind=\"project\" name=\"\" contextPath=\"\"><payloadReferences>"
                            "<payloadRef id=\"p\" slotKind=\"line\" /></payloadReferences></rootNode>"),
         PersistenceErrorCode::MalformedFile, "missing required xml attribute: relativePath"},
        {document("2.1", "<samples><sample sampleId=\"s\" displayName=\"\"></dimensions></samples>"),
         PersistenceErrorCode::MalformedFile, "mismatched closing tag"},
    };
    TestFolder folder;
    for (const auto& c : cases) {
        const auto result = open_text(folder, c.text);
        ASSERT_TRUE(result.error) << c.text;
        EXPECT_EQ(result.error->code, c.code) << c.text;
        EXPECT_EQ(result.error->message, c.message) << c.text;
        // The folder was opened, but the error names the document inside it, so a user can be
        // pointed to the file that needs attention.
        EXPECT_EQ(result.error->path, folder / "p" / "project.xml") << c.text;
    }
}

TEST(ProjectDocumentReader, NestingBeyondTheLimitIsAMalformedFile) {
    TestFolder folder;
    std::string deep = "<rootNode id=\"r\" kind=\"project\" name=\"\" contextPath=\"\">";
    std::string closing = "</rootNode>";
    // Three hundred nodes inside rootNode, which itself sits inside project, make 302 open
    // elements. That has to exceed the parser's limit, so raising the limit beyond this number
    // means raising the loop count too.
    for (int i = 0; i < 300; ++i) {
        deep += "<node id=\"n\" kind=\"area\" name=\"\" contextPath=\"\">";
        closing += "</node>";
    }
    const auto result = open_text(folder, document_with_tree(deep + closing));
    ASSERT_TRUE(result.error);
    // The limit is reported through the same code as other broken documents, so callers need no
    // separate handling; only the message tells it apart.
    EXPECT_EQ(result.error->code, PersistenceErrorCode::MalformedFile);
    EXPECT_EQ(result.error->message, "xml nesting too deep");
}

// ---- Section rules ----

TEST(ProjectDocumentReader, LaterSectionsReplaceEarlierOnesAndDefaultsFillEmptyValues) {
    // The sections stand in an unusual order here, with the tree first and the metadata near the
    // end, so the reader may not depend on the order in which the writer puts them.
    TestFolder folder;
    const auto s = open_ok(
        folder,
        "<project schemaVersion=\"2.2\" imageCoordinateSpace=\"\" currentNodeId=\"nowhere\">"
        "<rootNode id=\"first\" kind=\"project\" name=\"\" contextPath=\"\" />"
        "<samples><sample sampleId=\"old\" displayName=\"\" /></samples>"
        "<samples><sample sampleId=\"s1\" displayName=\"一\" coatingState=\"no\" surfaceFlatness=\"NOT_FLAT\">"
        "<dimensions lengthValue=\"1\" lengthUnit=\"cm\" /><dimensions widthValue=\"2\" /></sample>"
        "<sample sampleId=\"s2\" displayName=\"\" coatingState=\"YES\" profileCompletionStatus=\"needs-completion\" />"
        "</samples>"
        "<areas><area areaId=\"a1\" sampleId=\"s1\" displayName=\"\" geometryIds=\";g1;; g2 ;\" /></areas>"
        "<metadata projectId=\"x\" displayName=\"\" description=\"\" projectRoot=\"/other/place\" createdAt=\"\" "
        "lastSavedAt=\"\" defaultEnergyUnit=\"\" defaultLengthUnit=\"nm\" unknown=\"ignored\" />"
        "<instrumentDefaults acceleratingVoltageValue=\"15\" acceleratingVoltageUnit=\"\" liveTimeValue=\"\" />"
        "<workflow currentStepId=\"collect-spectrum\" lastUserAction=\"x\" />"
        "<payloadReferences />"
        "<rootNode id=\"second\" kind=\"project\" name=\"\" contextPath=\"\" />"
        "</project>");
    EXPECT_EQ(s.imageCoordinateSpace, "image-pixel");
    EXPECT_EQ(s.currentNodeId, "nowhere");  // references are not checked
    // The second tree replaces the first one, just as the second samples element below replaces
    // the sample "old" instead of adding to it.
    EXPECT_EQ(s.rootNode.id, "second");
    ASSERT_EQ(s.samples.size(), 2u);
    EXPECT_EQ(s.samples[0].sampleId, "s1");
    // "no" is not a value the reader knows, and it falls back to Unknown instead of failing. The
    // known values are matched without regard to case, as NOT_FLAT and YES show.
    EXPECT_EQ(s.samples[0].coatingState, CoatingState::Unknown);
    EXPECT_EQ(s.samples[0].surfaceFlatness, SurfaceFlatness::NotFlat);
    EXPECT_EQ(s.samples[0].profileCompletionStatus, "complete");
    // A repeated dimensions element replaces values and units alike.
    EXPECT_EQ(s.samples[0].dimensions, (SampleDimensions{std::nullopt, "mm", 2.0, "mm", std::nullopt, "mm"}));
    EXPECT_EQ(s.samples[1].coatingState, CoatingState::Yes);
    EXPECT_EQ(s.samples[1].profileCompletionStatus, "needs-completion");
    // This sample has no dimensions element at all and still gets the default units, so the
    // defaults cannot depend on that element being present.
    EXPECT_EQ(s.samples[1].dimensions, (SampleDimensions{std::nullopt, "mm", std::nullopt, "mm", std::nullopt, "mm"}));
    // ";g1;; g2 ;" is split at each semicolon and the empty pieces are dropped. The spaces around
    // g2 are kept, so an identifier is compared exactly as it was written.
    EXPECT_EQ(s.areas[0].geometryIds, (std::vector<std::string>{"g1", " g2 "}));
    EXPECT_EQ(s.metadata.projectId, "x");
    // The stored "/other/place" is ignored, which lets a project folder be moved or copied without
    // editing its document.
    EXPECT_EQ(s.metadata.projectRoot, tyx::foundation::path_to_utf8(folder / "p"));
    EXPECT_EQ(s.metadata.defaultEnergyUnit, "keV");
    // Defaults replace empty values only, so a unit that is given stays, even next to one that was
    // empty.
    EXPECT_EQ(s.metadata.defaultLengthUnit, "nm");
    EXPECT_EQ(s.instrumentDefaults.acceleratingVoltageValue, 15.0);
    EXPECT_EQ(s.instrumentDefaults.acceleratingVoltageUnit, "kV");
    // An empty number means that no value was given. It must not turn into 0, which would read as
    // a real live time.
    EXPECT_FALSE(s.instrumentDefaults.liveTimeValue);
    // A workflow without steps is replaced whole by the default.
    EXPECT_EQ(s.workflow, make_default_workflow());
}

TEST(ProjectDocumentReader, AssetAndGeometryValues) {
    TestFolder folder;
    const auto s = open_ok(
        folder, document("2.1",
                         "<assetReferences><asset assetId=\"a\" ownerType=\"\" ownerId=\"\" role=\"\" originalFileName=\"\" "
                         "relativePath=\"\" mimeType=\"\" fileSizeBytes=\" 12kb\" sha256=\"\" widthPx=\"\" "
                         "heightPx=\"3\" /></assetReferences>"
                         "<geometryReferences><geometry geometryId=\"g\" areaId=\"a\" kind=\"k\" purpose=\"\" "
                         "coordinateSpace=\"\" lineCount=\"7\"><point x=\"1.5\" /><scanProfile step=\"2\" />"
                         "<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\" /><rect width=\"9\" /></geometry>"
                         "</geometryReferences>"));
    ASSERT_EQ(s.assetReferences.size(), 1u);
    // Leading whitespace is skipped and reading stops at the first character that is not a digit,
    // so " 12kb" gives 12. With no digits at all, as in "big", the attribute is refused instead.
    EXPECT_EQ(s.assetReferences[0].fileSizeBytes, 12u);
    EXPECT_FALSE(s.assetReferences[0].widthPx);
    EXPECT_FALSE(s.assetReferences[0].deviceUnitsPerPixel) << "a document of before it knows no scale";
    EXPECT_EQ(s.assetReferences[0].heightPx, 3);  // a negative size is refused (see NumbersNoMeasurementHas)
    ASSERT_EQ(s.geometryReferences.size(), 1u);
    const auto& g = s.geometryReferences[0];
    // The point gives no y, which reads as 0. The scanProfile element beside it is accepted and
    // leaves no point, whereas an unknown child such as circle is an error.
    EXPECT_EQ(g.points, (std::vector<GeometryPoint>{{1.5, 0.0}}));
    // A second rect replaces the first one whole: only the width of 9 is given, and the rest falls
    // back to 0 instead of keeping 1, 2 and 4.
    EXPECT_EQ(g.rect, (GeometryRect{0.0, 0.0, 9.0, 0.0}));
    EXPECT_EQ(g.lineCount, 7);
    EXPECT_FALSE(g.imageWidth);
}

// A scanned image's scale is written only where there is one and read back as written.
TEST(ProjectDocumentReader, AScannedImagesScaleRoundTrips) {
    TestFolder folder;
    ProjectSnapshot snapshot;
    AssetReference scanned;
    scanned.assetId = "asset-sem-1";
    scanned.widthPx = scanned.heightPx = 1024;
    // 127.875 is 1023 / 8, so a double holds it exactly, and its six digits survive the text form.
    // The exact comparison after reading relies on this.
    scanned.deviceUnitsPerPixel = 127.875;
    AssetReference picture;
    picture.assetId = "photo";
    snapshot.assetReferences = {scanned, picture};
    ASSERT_FALSE(ProjectDocumentStore().save_project(folder.path(), snapshot));
    const std::string text = read_bytes(folder / "project.xml");
    EXPECT_NE(text.find("deviceUnitsPerPixel=\"127.875\""), std::string::npos);
    // The first and the last occurrence are the same position, so the attribute appears once in
    // the whole document and not as an empty value on the other asset.
    EXPECT_EQ(text.find("deviceUnitsPerPixel"), text.rfind("deviceUnitsPerPixel")) << "only the scan has one";
    const auto read = ProjectDocumentStore().open_project(folder.path());
    ASSERT_TRUE(read.ok()) << read.error->message;
    ASSERT_EQ(read.value.assetReferences.size(), 2u);
    EXPECT_EQ(read.value.assetReferences[0].deviceUnitsPerPixel, 127.875);
    EXPECT_FALSE(read.value.assetReferences[1].deviceUnitsPerPixel);
}

TEST(ProjectDocumentReader, ElementSelectionEntriesAndTheOlderListForm) {
    TestFolder folder;
    const auto listed = open_ok(
        folder, document("2.1", "<elementSelection version=\"9\" sourceRevision=\"rev\" "
                                "includedElements=\" Fe, Ni ,,Fe \" excludedElements=\"Ni,O, O\" />"));
    EXPECT_EQ(listed.elementSelection.sourceRevision, "rev");
    // The names are trimmed, empty pieces are dropped and a repeated included name is kept, so "
    // Fe, Ni ,,Fe " gives Fe, Ni, Fe. Of the excluded "Ni,O, O" only one O is added, as Ni is
    // already listed and the second O would repeat an entry. The list form has no atomic numbers,
    // so they are 0.
    const std::vector<ElementSelectionEntry> expected_list = {
        {"Fe", 0, ElementUserState::Include, ElementSystemState::Detected},
        {"Ni", 0, ElementUserState::Include, ElementSystemState::Detected},
        {"Fe", 0, ElementUserState::Include, ElementSystemState::Detected},
        {"O", 0, ElementUserState::Exclude, ElementSystemState::Detected},
    };
    EXPECT_EQ(listed.elementSelection.entries, expected_list);

    // With children the list attributes are not read; "entry" reads like "element".
    const auto entries = open_ok(
        folder, document("2.1", "<elementSelection includedElements=\"Cu\">"
                                "<element symbol=\"Fe\" atomicNumber=\"26\" userState=\"tentative\" />"
                                "<entry symbol=\"Ni\" userState=\"exclude\" systemState=\"missing\" />"
                                "<element symbol=\"O\" userState=\"Unselected\" systemState=\"tentative_detected\" />"
                                "</elementSelection>"));
    // Cu from the attribute must not appear. "tentative" and "Unselected" are not user states that
    // the reader keeps, and both become Include; an absent systemState becomes Detected, and an
    // absent atomic number 0.
    const std::vector<ElementSelectionEntry> expected_entries = {
        {"Fe", 26, ElementUserState::Include, ElementSystemState::Detected},
        {"Ni", 0, ElementUserState::Exclude, ElementSystemState::Missing},
        {"O", 0, ElementUserState::Include, ElementSystemState::TentativeDetected},
    };
    EXPECT_EQ(entries.elementSelection.entries, expected_entries);
    EXPECT_EQ(entries.elementSelection.sourceRevision, "");
}

TEST(ProjectDocumentReader, TreeNodesTellAbsentFromEmptyAndKeepTheirFirstPayload) {
    TestFolder folder;
    const auto s = open_ok(
        folder,
        document_with_tree(
            "<rootNode id=\"r\" kind=\"project\" name=\"\" contextPath=\"\" sampleId=\"\" areaId=\"a\">"
            "<node id=\"leaf\" kind=\"result-leaf\" name=\"\" contextPath=\"\" resultSlotKind=\"line\">"
            "<payloadReferences><payloadRef id=\"p1\" slotKind=\"line\" relativePath=\"x\" />"
            "<payloadRef id=\"p2\" slotKind=\"line\" relativePath=\"y\" /></payloadReferences>"
            "<payloadReferences />"
            "</node>"
            "<rootNode id=\"nested\" kind=\"area\" name=\"\" contextPath=\"\"><payloadReferences />"
            "<payloadReferences><payloadRef id=\"p3\" slotKind=\"none\" relativePath=\"z\" /></payloadReferences>"
            "</rootNode>"
            "</rootNode>"));
    const auto& root = s.rootNode;
    // An empty sampleId counts as none, so code that looks for a node's sample need not test for
    // an empty string as well.
    EXPECT_FALSE(root.sampleId);
    EXPECT_EQ(root.areaId, "a");
    EXPECT_FALSE(root.resultSlotKind);
    // The payloadReferences elements inside a node are not tree nodes and do not count as
    // children, while a nested rootNode element is accepted as an ordinary child.
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].resultSlotKind, ResultSlotKind::Line);
    ASSERT_TRUE(root.children[0].payloadRef);
    // The first reference wins. Neither the second one in the same section nor the empty section
    // after it replaces or clears p1.
    EXPECT_EQ(root.children[0].payloadRef->id, "p1");
    EXPECT_EQ(root.children[1].id, "nested");
    // The first section of this node is empty, so the search goes on to the next one. An empty
    // section does not settle that the node has no payload.
    EXPECT_EQ(root.children[1].payloadRef->id, "p3");
    EXPECT_TRUE(root.children[1].children.empty());
}


// Values no project holds are refused with the attribute's name: nan and inf, negative sizes,
// counts and times, and an unsigned size written with a minus sign (which would wrap round).
TEST(ProjectDocumentReader, NumbersNoMeasurementHasAreRefusedByName) {
    TestFolder folder;
    // The heads stop inside the start tag so that each case can add the attributes under test and
    // close the element itself. This one leaves out fileSizeBytes, which is required, so every
    // asset case has to supply it.
    const std::string asset_head =
        "<assetReferences><asset assetId=\"a\" ownerType=\"\" ownerId=\"\" role=\"\" originalFileName=\"\" "
        "relativePath=\"\" mimeType=\"\" sha256=\"\" ";
    // Some cases go on with another attribute and others close the tag with ">" and add a child,
    // which is why the head ends after a space and without a bracket.
    const std::string geometry_head =
        "<geometryReferences><geometry geometryId=\"g\" areaId=\"a\" kind=\"k\" purpose=\"\" coordinateSpace=\"\" ";
    const std::string sample_head = "<samples><sample sampleId=\"s\" displayName=\"\" ";
    const std::pair<std::string, std::string> cases[] = {
        {asset_head + "fileSizeBytes=\"-5\" /></assetReferences>", "invalid unsigned integer attribute: fileSizeBytes"},
        {asset_head + "fileSizeBytes=\" -5\" /></assetReferences>", "invalid unsigned integer attribute: fileSizeBytes"},
        {asset_head + "fileSizeBytes=\"5\" widthPx=\"-1\" /></assetReferences>", "negative xml attribute: widthPx"},
        {geometry_head + "imageWidth=\"-640\"></geometry></geometryReferences>", "negative xml attribute: imageWidth"},
        {geometry_head + "lineCount=\"-7\"></geometry></geometryReferences>", "negative xml attribute: lineCount"},
        {geometry_head + "><point x=\"nan\" y=\"1\" /></geometry></geometryReferences>", "invalid double attribute: x"},
        {geometry_head + "><rect x=\"0\" y=\"0\" width=\"inf\" height=\"1\" /></geometry></geometryReferences>",
         "invalid double attribute: width"},
        {sample_head + "sampleTiltDeg=\"-inf\" /></samples>", "invalid double attribute: sampleTiltDeg"},
        {sample_head + "><dimensions lengthValue=\"-2\" /></sample></samples>", "negative xml attribute: lengthValue"},
        {"<instrumentDefaults liveTimeValue=\"-10\" />", "negative xml attribute: liveTimeValue"},
        {"<instrumentDefaults acceleratingVoltageValue=\"NaN\" />", "invalid double attribute: acceleratingVoltageValue"},
    };
    for (const auto& [sections, message] : cases) {
        const auto result = open_text(folder, document("2.1", sections));
        ASSERT_TRUE(result.error) << sections;
        EXPECT_EQ(result.error->code, PersistenceErrorCode::MalformedFile) << sections;
        // The message tells two kinds of refusal apart: "invalid" where the text gives no usable
        // number, as with nan, inf or a signed size, and "negative" where the number was read but
        // lies below zero.
        EXPECT_EQ(result.error->message, message) << sections;
    }
    // A rectangle drawn leftwards keeps its negative width.
    const auto leftwards =
        open_ok(folder, document("2.1", geometry_head + "><rect x=\"5\" y=\"5\" width=\"-3\" height=\"-2\" /></geometry>"
                                                        "</geometryReferences>"));
    ASSERT_EQ(leftwards.geometryReferences.size(), 1u);
    // Only the extents of a rectangle may be negative, because their sign holds the direction of
    // drawing. A check applied to every width would refuse this valid document.
    EXPECT_EQ(leftwards.geometryReferences[0].rect, (GeometryRect{5.0, 5.0, -3.0, -2.0}));

    // The writer refuses the same, so that it never leaves a document that cannot be opened.
    ProjectSnapshot unwritable = full_snapshot();
    // The snapshot must be valid apart from this one value, since the writer stops with an error
    // at the fault and the message below has to name widthValue.
    unwritable.samples[0].dimensions.widthValue = -1.0;
    const auto negative = write_project_document(folder / "w" / "project.xml", unwritable);
    ASSERT_TRUE(negative);
    // The fault lies in the data handed over and not in a file, so the code is InvalidInput where
    // the reader gives MalformedFile.
    EXPECT_EQ(negative->code, PersistenceErrorCode::InvalidInput);
    EXPECT_EQ(negative->message, "project value must not be negative: widthValue");
    // Starts again from a valid snapshot. With the negative width still in place, the writer could
    // report that instead of the point's value.
    unwritable = full_snapshot();
    unwritable.geometryReferences[0].points[0].y = std::numeric_limits<double>::quiet_NaN();
    const auto not_finite = write_project_document(folder / "w" / "project.xml", unwritable);
    ASSERT_TRUE(not_finite);
    EXPECT_EQ(not_finite->message, "project value is not a finite number: y");
    // Checked after both attempts: neither may leave a file behind, not even a partial one.
    EXPECT_FALSE(std::filesystem::exists(folder / "w" / "project.xml"));
}

// Documents from elsewhere: a FIFO would block the open forever, a link to /dev/zero would be
// read without end, and a huge file would be read whole. Each is refused before it is read.
TEST(ProjectDocumentReader, OnlyARegularDocumentWithinTheLimitIsRead) {
    TestFolder folder;
    std::filesystem::create_directories(folder / "fifo");
    // Opening a FIFO for reading waits for a writer, and no writer ever comes here. The type must
    // therefore be checked without a blocking open, or the test would hang instead of failing.
    ASSERT_EQ(::mkfifo((folder / "fifo" / "project.xml").c_str(), 0600), 0);
    std::filesystem::create_directories(folder / "zero");
    // Checking the type of the link itself is not enough, because it is the target that decides:
    // the link leads to a character device, which reports no useful size either.
    std::filesystem::create_symlink("/dev/zero", folder / "zero" / "project.xml");
    write_bytes(folder / "huge" / "project.xml", document("2.1", ""));
    // The document is valid and is then extended to one byte beyond the limit, so its size alone
    // is the reason for the refusal.
    std::filesystem::resize_file(folder / "huge" / "project.xml", kMaxProjectDocumentBytes + 1);
    std::filesystem::create_directories(folder / "legacy");
    // Importing a legacy project takes another route to another file name and must make the same
    // check for itself.
    ASSERT_EQ(::mkfifo((folder / "legacy" / "project25.xml").c_str(), 0600), 0);

    const ProjectDocumentStore store;
    // The calls run while this array is being filled, before the loop starts. If one of them
    // blocks, the test stops here and no case is reported.
    const struct {
        PersistenceResult<ProjectSnapshot> result;
        std::filesystem::path path;
        PersistenceErrorCode code;
        std::string message;
    } cases[] = {
        {store.open_project(folder / "fifo"), folder / "fifo" / "project.xml", PersistenceErrorCode::IoFailure,
         "project.xml is not a regular file"},
        {store.open_project(folder / "zero" / "project.xml"), folder / "zero" / "project.xml",
         PersistenceErrorCode::IoFailure, "project.xml is not a regular file"},
        {store.open_project(folder / "huge"), folder / "huge" / "project.xml", PersistenceErrorCode::MalformedFile,
         "project.xml is larger than the limit of 64 MiB"},
        {store.import_legacy_project(folder / "legacy"), folder / "legacy" / "project25.xml",
         PersistenceErrorCode::IoFailure, "project25.xml is not a regular file"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.result.error) << c.path;
        EXPECT_EQ(c.result.error->code, c.code) << c.path;
        EXPECT_EQ(c.result.error->path, c.path);
        // The size case has MalformedFile where the others have IoFailure, and the message spells
        // out the limit as 64 MiB, so changing kMaxProjectDocumentBytes means changing this text
        // too.
        EXPECT_EQ(c.result.error->message, c.message) << c.path;
    }
}

}  // namespace
