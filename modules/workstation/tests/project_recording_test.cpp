#include "tyx/workstation/project_recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "tyx/persistence/path_containment.h"
#include "tyx/persistence/spectrum_result.h"
#include "tyx/workstation/project_entry_controller.h"
#include "tyx/workstation/project_records.h"
#include "workstation_fixture.h"

namespace tyx::workstation::testing {
namespace {

using models::ProjectNodeKind;
using models::ProjectSnapshot;
using models::ProjectSnapshotChange;
using Kind = models::ProjectSnapshotChangeKind;
using Code = ProjectOperationCode;

// A PNG signature followed by a text line: the importer copies bytes and checks the
// extension, so this is all a sample image needs to be here.
const std::string kSampleImageBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "tyx sample image fixture\n";
// From `sha256sum` over the same 33 bytes.
constexpr const char* kSampleImageSha256 = "4100b16e7e4af29c6b14f576fbd55eb563ea7fce3c2ac6913f2cfd94d7da554e";

class ProjectRecordingTest : public Workspace {
protected:
    models::ProjectMetadata metadata(const std::string& id, const fs::path& root) const {
        models::ProjectMetadata m;
        m.projectId = id;
        m.displayName = "Steel " + id;
        m.projectRoot = utf8(root);
        m.createdAt = "2024-03-01T08:00:00Z";
        m.lastSavedAt = "2024-03-01T08:00:00Z";
        m.sourceSchemaVersion = "2.0";
        return m;
    }

    ProjectCreateOptions options() const {
        ProjectCreateOptions o;
        o.sampleName = "样品 A";
        o.areaName = "Area north";
        o.sample.sampleCode = "S-17";
        o.sample.notes = "polished";
        o.sample.sampleTiltDeg = 12.5;
        o.sample.dimensions = {10.0, "mm", 5.0, "mm", std::nullopt, "mm"};
        o.instrumentDefaults.microscopeModel = "SEM-1";
        o.instrumentDefaults.acceleratingVoltageValue = 20.0;
        o.elementSelection.entries = {{"Fe", 26}, {"Cr", 24}};
        o.elementSelection.sourceRevision = "rev-1";
        return o;
    }

    // Creates and opens a plain project at "<id>" and returns its controller.
    std::unique_ptr<ProjectEntryController> created(const std::string& id = "alpha") {
        auto controller = make_controller();
        const auto result = controller->create_project(metadata(id, path(id)), options());
        EXPECT_TRUE(result.success) << result.message;
        notices.clear();
        return controller;
    }

    static const models::AreaRecord& first_area(const ProjectEntryController& controller) {
        static models::AreaRecord copy;
        copy = controller.active_project()->areas.front();
        return copy;
    }

    static AcquisitionImageRequest image_request(const models::AreaRecord& area, const std::string& assetId) {
        AcquisitionImageRequest request;
        request.areaId = area.areaId;
        request.imageContextNodeId = area.imageContextNodeId;
        request.assetId = assetId;
        request.displayName = assetId + ".pgm";
        request.sourcePathHint = "scan://sem";
        request.widthPx = 2;
        request.heightPx = 1;
        request.importedAt = "2024-03-05T06:00:00Z";
        request.pixels = {0x00, 0xFF};
        request.pixelWidth = 2;
        request.pixelHeight = 1;
        return request;
    }

    static RoiAnchorRequest line_request(const ProjectSnapshot& project, const std::string& roiId,
                                         const std::string& assetId) {
        RoiAnchorRequest request;
        request.anchorNodeId = project.rootNode.find_first_of_kind(ProjectNodeKind::Area)->id;
        request.roi.roiId = roiId;
        request.roi.name = "Line " + roiId;
        request.roi.imageAssetId = assetId;
        request.roi.scanKind = 1;
        request.roi.geometry.shape = models::OverlayShapeKind::Line;
        request.roi.geometry.x1 = 0;
        request.roi.geometry.y1 = 0;
        request.roi.geometry.x2 = 1;
        request.roi.geometry.y2 = 0;
        request.roi.geometry.valid = true;
        request.roi.imageWidth = 2;
        request.roi.imageHeight = 1;
        return request;
    }

    static persistence::PersistedSpectrumResult line_result(const std::string& geometryId, std::size_t points) {
        persistence::PersistedSpectrumResult result;
        result.geometryId = geometryId;
        result.acquiredAt = "2024-03-05T06:30:00Z";
        result.liveTimeSeconds = 60.0;
        result.channelCount = 8;
        result.calibrationSlopeKevPerChannel = 0.01;
        result.counts = {1, 2, 3, 4, 5, 6, 7, 8};
        for (std::size_t i = 0; i < points; ++i) {
            persistence::PointSpectrumRecord point;
            point.x = static_cast<std::int32_t>(i);
            point.y = 0;
            point.live_time_seconds = 1.0 + 0.125 * static_cast<double>(i);
            for (int c = 0; c < 8; ++c) {
                point.counts.push_back(static_cast<double>(i * 8 + static_cast<std::size_t>(c)) + 0.5);
            }
            result.pointSpectra.push_back(point);
        }
        return result;
    }

    static void expect_same_points(const std::vector<persistence::PointSpectrumRecord>& actual,
                                   const std::vector<persistence::PointSpectrumRecord>& expected) {
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(actual[i].x, expected[i].x);
            EXPECT_EQ(actual[i].y, expected[i].y);
            EXPECT_EQ(actual[i].live_time_seconds, expected[i].live_time_seconds);
            EXPECT_EQ(actual[i].counts, expected[i].counts);
        }
    }

    // The project as stored, read without touching the history or the notices.
    static ProjectSnapshot reopened(const fs::path& root) {
        auto stored = persistence::ProjectDocumentStore().open_project(root);
        EXPECT_FALSE(stored.error.has_value()) << stored.error->message;
        return stored.value;
    }

    static void expect_same_project(const ProjectSnapshot& actual, const ProjectSnapshot& expected) {
        EXPECT_EQ(actual.schemaVersion, expected.schemaVersion);
        EXPECT_EQ(actual.imageCoordinateSpace, expected.imageCoordinateSpace);
        EXPECT_EQ(actual.metadata, expected.metadata);
        EXPECT_EQ(actual.instrumentDefaults, expected.instrumentDefaults);
        EXPECT_EQ(actual.elementSelection, expected.elementSelection);
        EXPECT_EQ(actual.samples, expected.samples);
        EXPECT_EQ(actual.areas, expected.areas);
        EXPECT_EQ(actual.assetReferences, expected.assetReferences);
        EXPECT_EQ(actual.geometryReferences, expected.geometryReferences);
        EXPECT_EQ(actual.rootNode, expected.rootNode);
        EXPECT_EQ(actual.payloadReferences, expected.payloadReferences);
        EXPECT_EQ(actual.workflow, expected.workflow);
        EXPECT_EQ(actual.currentNodeId, expected.currentNodeId);
    }
};

TEST_F(ProjectRecordingTest, CreatesAProjectAndRecordsIntoItEndToEnd) {
    write_bytes(path("source/overview.png"), kSampleImageBytes);
    ProjectCreateOptions createOptions = options();
    createOptions.sampleImagePath = path("source/overview.png");
    const fs::path root = path("projects/steel");
    auto controller = make_controller();

    // Creation.
    const auto created = controller->create_project(metadata("steel", root), createOptions);
    ASSERT_TRUE(created.success) << created.message;
    for (const char* folder : {"payloads/image-context", "payloads/samples", "payloads/results/point",
                               "payloads/results/line", "payloads/results/surface"}) {
        EXPECT_TRUE(fs::is_directory(root / folder)) << folder;
    }
    const ProjectSnapshot& project = *created.snapshot;
    EXPECT_EQ(project.schemaVersion, "2.1");
    EXPECT_EQ(project.imageCoordinateSpace, "image-pixel-bottom-left");
    EXPECT_EQ(project.metadata.sourceSchemaVersion, "");
    EXPECT_EQ(project.metadata.createdBy, "管理员");
    EXPECT_EQ(project.metadata.applicationVersion, "TYX_QT");
    EXPECT_EQ(project.metadata.lastSavedAt, "2024-03-05T06:07:08Z") << "stamped by the save";
    ASSERT_EQ(project.samples.size(), 1u);
    const models::SampleRecord& sample = project.samples.front();
    EXPECT_EQ(sample.sampleId, "sample-1");
    EXPECT_EQ(sample.defaultAreaId, "area-1");
    EXPECT_EQ(sample.displayName, "样品 A");
    EXPECT_EQ(sample.sampleCode, "S-17");
    EXPECT_EQ(sample.sampleTiltDeg, 12.5);
    EXPECT_EQ(sample.profileCompletionStatus, "needs-completion");
    EXPECT_EQ(sample.imageAssetId, "asset-sample-1-image-1");
    ASSERT_EQ(project.areas.size(), 1u);
    EXPECT_EQ(project.areas.front().displayName, "Area north");
    EXPECT_EQ(project.elementSelection, createOptions.elementSelection);
    EXPECT_EQ(project.workflow.steps.size(), 5u);
    EXPECT_EQ(project.currentNodeId, project.rootNode.id);
    ASSERT_EQ(project.assetReferences.size(), 1u);
    const models::AssetReference& imageAsset = project.assetReferences.front();
    EXPECT_EQ(imageAsset.sha256, kSampleImageSha256);
    EXPECT_EQ(imageAsset.importedAt, "2024-03-01T08:00:00Z");
    EXPECT_EQ(read_bytes(root / imageAsset.relativePath), kSampleImageBytes);
    EXPECT_TRUE(fs::is_regular_file(root / "project.xml"));
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history().front().projectRoot, utf8(root));
    EXPECT_EQ(history().front().sampleImagePath, imageAsset.relativePath);
    expect_same_project(reopened(root), project);

    // SEM image.
    now = test_time(60);
    const models::AreaRecord area = project.areas.front();
    const auto imaged = controller->save_acquisition_image(image_request(area, "asset-sem-1"));
    ASSERT_TRUE(imaged.success) << imaged.message;
    EXPECT_EQ(read_bytes(root / "payloads/image-context/asset-sem-1.pgm"), std::string("P5\n2 1\n255\n\x00\xFF", 13));
    EXPECT_EQ(imaged.snapshot->areas.front().semImagePayloadId, "asset-sem-1");
    EXPECT_EQ(imaged.snapshot->currentNodeId, project.currentNodeId);

    // A line region at the area.
    const auto anchored = controller->add_roi_anchor(line_request(*imaged.snapshot, "line-1", "asset-sem-1"));
    ASSERT_TRUE(anchored.success) << anchored.message;
    const std::string areaNodeId = imaged.snapshot->rootNode.find_first_of_kind(ProjectNodeKind::Area)->id;
    EXPECT_EQ(anchored.snapshot->currentNodeId, areaNodeId);
    ASSERT_EQ(anchored.snapshot->geometryReferences.size(), 1u);
    EXPECT_EQ(anchored.snapshot->geometryReferences.front().kind, "line");

    // Its spectrum result with 50 point spectra.
    const std::string historyBefore = read_bytes(historyFile());
    now = test_time(120);
    const auto spectrum = line_result("line-1", 50);
    const auto stored = controller->save_spectrum_result(spectrum);
    ASSERT_TRUE(stored.success) << stored.message;
    EXPECT_TRUE(fs::is_regular_file(root / "payloads/results/line/line-1.result.txt"));
    EXPECT_TRUE(fs::is_regular_file(root / "payloads/results/line/line-1.point-spectra.bin"));
    EXPECT_EQ(read_bytes(historyFile()), historyBefore) << "a stored result leaves the history as it was";
    ASSERT_EQ(stored.snapshot->payloadReferences.size(), 1u);
    const models::PayloadReference& payload = stored.snapshot->payloadReferences.front();
    EXPECT_EQ(payload.id, "result-line-1");
    EXPECT_EQ(payload.slotKind, models::ResultSlotKind::Line);
    EXPECT_EQ(payload.relativePath, "payloads/results/line/line-1.result.txt");
    EXPECT_EQ(payload.ownerAreaId, "area-1");
    EXPECT_EQ(payload.generatedAt, spectrum.acquiredAt);
    EXPECT_EQ(stored.snapshot->geometryReferences.front().linkedPayloadId, "result-line-1");

    // Element selection, metadata, sample.
    models::ElementSelectionSnapshot selection;
    selection.entries = {{"Ni", 28}};
    ASSERT_TRUE(controller->save_element_selection(selection).success);
    ProjectMetadataUpdate metadataUpdate;
    metadataUpdate.description = "quench test";
    ASSERT_TRUE(controller->update_project_metadata(metadataUpdate).success);
    now = test_time(180);
    SampleUpdate sampleUpdate;
    sampleUpdate.displayName = "Sample renamed";
    sampleUpdate.materialCategory = "steel";
    sampleUpdate.sampleType = "bulk";
    sampleUpdate.status = "ready";
    sampleUpdate.preparationMethod = "polished";
    const auto edited = controller->update_sample("sample-1", sampleUpdate);
    ASSERT_TRUE(edited.success) << edited.message;
    EXPECT_EQ(edited.snapshot->samples.front().profileCompletionStatus, "complete");
    EXPECT_EQ(edited.snapshot->samples.front().updatedAt, "2024-03-05T06:10:08Z");
    EXPECT_EQ(edited.snapshot->metadata.lastSavedAt, "2024-03-05T06:10:08Z");
    const auto* sampleNode = edited.snapshot->rootNode.find_first_of_kind(ProjectNodeKind::Sample);
    EXPECT_EQ(sampleNode->name, "Sample renamed");
    EXPECT_EQ(sampleNode->contextPath,
              anchored.snapshot->rootNode.find_first_of_kind(ProjectNodeKind::Sample)->contextPath);

    EXPECT_EQ(notices, (std::vector<ProjectSnapshotChange>{{Kind::ProjectOpened, "steel"},
                                                           {Kind::AcquisitionImageSaved, "asset-sem-1"},
                                                           {Kind::RoiAnchorAdded, areaNodeId},
                                                           {Kind::SpectrumResultSaved, "result-line-1"},
                                                           {Kind::ElementSelectionSaved, "steel"},
                                                           {Kind::MetadataUpdated, "steel"},
                                                           {Kind::SampleUpdated, "sample-1"}}));

    // Everything comes back in a fresh controller.
    auto fresh = make_controller();
    const auto opened = fresh->open_project(root);
    ASSERT_TRUE(opened.success) << opened.message;
    ProjectSnapshot back = *opened.snapshot;
    EXPECT_EQ(back.metadata.lastOpenedAt, "2024-03-05T06:10:08Z") << "opened now";
    back.metadata.lastOpenedAt = edited.snapshot->metadata.lastOpenedAt;
    expect_same_project(back, *edited.snapshot);
    EXPECT_EQ(back.elementSelection, selection);
    EXPECT_EQ(back.metadata.description, "quench test");
    const auto results = fresh->load_active_results();
    ASSERT_EQ(results.size(), 1u);
    const auto& loaded = results.at("line-1");
    EXPECT_EQ(loaded.counts, spectrum.counts);
    expect_same_points(loaded.pointSpectra, spectrum.pointSpectra);
    ASSERT_TRUE(loaded.pointSpectrumSidecar.has_value());
    EXPECT_EQ(loaded.pointSpectrumSidecar->relativePath, "payloads/results/line/line-1.point-spectra.bin");
    EXPECT_EQ(loaded.pointSpectrumSidecar->recordCount, 50u);
    EXPECT_EQ(loaded.pointSpectrumSidecar->valuesPerRecord, 8u);
}

TEST_F(ProjectRecordingTest, CreationRefusesBadInputAndExistingRoots) {
    write_bytes(path("taken-file"), "x");
    fs::create_directories(path("taken-folder"));
    auto controller = make_controller();
    struct Case {
        const char* name;
        models::ProjectMetadata metadata;
        std::optional<double> tilt;
        Code code;
        const char* message;
    };
    auto noName = metadata("n", path("fresh"));
    noName.displayName.clear();
    const Case cases[] = {
        {"empty display name", noName, std::nullopt, Code::InvalidArgument,
         "project root and display name are required"},
        {"tilt above 90", metadata("t", path("fresh")), 90.5, Code::InvalidArgument, kSampleTiltMessage.data()},
        {"infinite tilt", metadata("t", path("fresh")), std::numeric_limits<double>::infinity(),
         Code::InvalidArgument, kSampleTiltMessage.data()},
        {"nan tilt", metadata("t", path("fresh")), std::nan(""), Code::InvalidArgument, kSampleTiltMessage.data()},
        {"existing folder", metadata("f", path("taken-folder")), std::nullopt, Code::ProjectRootExists,
         "project root already exists"},
        {"existing file", metadata("f", path("taken-file")), std::nullopt, Code::ProjectRootExists,
         "project root already exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectCreateOptions o = options();
        o.sample.sampleTiltDeg = c.tilt;
        const auto result = controller->create_project(c.metadata, o);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, c.message);
    }
    EXPECT_FALSE(fs::exists(path("fresh")));
    EXPECT_TRUE(fs::is_empty(path("taken-folder")));
    EXPECT_FALSE(controller->active_project().has_value());
    EXPECT_TRUE(notices.empty());
    EXPECT_FALSE(fs::exists(historyFile()));

    EXPECT_TRUE(is_valid_sample_tilt(-90.0));
    EXPECT_TRUE(is_valid_sample_tilt(90.0));
    EXPECT_TRUE(is_valid_sample_tilt(std::nullopt));
}

TEST_F(ProjectRecordingTest, RefusedSampleImageLeavesNoFolder) {
    write_bytes(path("source/notes.txt"), "not an image");
    auto controller = make_controller();
    const std::pair<fs::path, Code> images[] = {{path("source/missing.png"), Code::InvalidInput},
                                                {path("source/notes.txt"), Code::InvalidInput}};
    for (const auto& [image, code] : images) {
        SCOPED_TRACE(image.string());
        ProjectCreateOptions o = options();
        o.sampleImagePath = image;
        const auto result = controller->create_project(metadata("img", path("img")), o);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.code, code) << result.message;
        EXPECT_FALSE(fs::exists(path("img")));
    }
    EXPECT_FALSE(controller->active_project().has_value());
}

// A project folder that can be made but whose inner folders cannot (their paths pass the
// system's limit) is not left behind empty.
TEST_F(ProjectRecordingTest, FailedFolderLayoutLeavesNoFolder) {
    constexpr std::size_t kRootLength = 4080;  // "payloads" fits under 4096 bytes, "payloads/image-context" not
    fs::path base = path("deep");
    while (base.native().size() + 201 < kRootLength - 20) {
        base /= std::string(200, 'd');
    }
    fs::create_directories(base);
    const fs::path root = base / std::string(kRootLength - base.native().size() - 1, 'r');
    ASSERT_EQ(root.native().size(), kRootLength);
    auto controller = make_controller();
    const auto result = controller->create_project(metadata("deep", root), options());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.code, Code::IoFailure);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(fs::is_empty(base));
    EXPECT_FALSE(controller->active_project().has_value());
}

// The history file's folder is a plain file, which fails for root as well.
TEST_F(ProjectRecordingTest, UnwritableHistoryKeepsTheCreatedFolder) {
    write_bytes(historyFile().parent_path(), "in the way");
    auto controller = make_controller();
    const auto result = controller->create_project(metadata("hist", path("hist")), options());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.code, Code::HistoryUpdateFailed);
    EXPECT_FALSE(controller->active_project().has_value());
    EXPECT_TRUE(notices.empty());
    const auto stored = controller->load_project_readonly(path("hist"));
    ASSERT_TRUE(stored.has_value()) << "the folder holds a complete project";
    EXPECT_EQ(stored->samples.size(), 1u);

    const auto again = controller->create_project(metadata("hist", path("hist")), options());
    EXPECT_EQ(again.code, Code::ProjectRootExists);
}

TEST_F(ProjectRecordingTest, MakeInitialSampleKeepsEnteredTextsAndReplacesIds) {
    models::ProjectTreeNode sampleNode;
    sampleNode.kind = ProjectNodeKind::Sample;
    sampleNode.name = "Node name";
    sampleNode.sampleId = "sample-7";
    models::ProjectTreeNode areaNode;
    areaNode.kind = ProjectNodeKind::Area;
    models::ProjectMetadata m;
    m.createdAt = "c";
    m.lastSavedAt = "s";
    ProjectCreateOptions o;
    o.sample.sampleId = "entered";
    o.sample.defaultAreaId = "entered";
    o.sample.createdAt = "kept";
    o.sample.sampleCode = "A";
    o.sample.materialCategory = "B";
    o.sample.sampleType = "C";
    o.sample.status = "D";
    o.sample.preparationMethod = "E";

    models::SampleRecord sample = make_initial_sample(sampleNode, areaNode, m, o);
    EXPECT_EQ(sample.sampleId, "sample-7");
    EXPECT_EQ(sample.defaultAreaId, "area-1");
    EXPECT_EQ(sample.displayName, "Node name");
    EXPECT_EQ(sample.createdAt, "kept");
    EXPECT_EQ(sample.updatedAt, "s");
    EXPECT_EQ(sample.profileCompletionStatus, "complete");

    o.sampleName = "Option name";
    EXPECT_EQ(make_initial_sample(sampleNode, areaNode, m, o).displayName, "Option name");
    o.sample.displayName = "Entered";
    EXPECT_EQ(make_initial_sample(sampleNode, areaNode, m, o).displayName, "Entered");
}

TEST(PgmImage, WritesTheHeaderAndPixelsOrRefusesBadSizes) {
    const fs::path folder = fs::temp_directory_path() / ("tyx-pgm-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    const fs::path file = folder / "deep" / "image.pgm";
    ASSERT_TRUE(write_pgm_image(file, {0x00, 0xFF}, 2, 1));
    EXPECT_EQ(read_bytes(file), std::string("P5\n2 1\n255\n\x00\xFF", 13));
    struct Case {
        std::vector<std::uint8_t> pixels;
        std::int32_t width;
        std::int32_t height;
    };
    const Case refused[] = {{{}, 0, 0}, {{1, 2, 3}, 2, 1}, {{1}, 0, 1}, {{1}, 1, 0}, {{1, 2}, -1, -2}};
    for (const Case& c : refused) {
        EXPECT_FALSE(write_pgm_image(file, c.pixels, c.width, c.height));
    }
    EXPECT_EQ(read_bytes(file), std::string("P5\n2 1\n255\n\x00\xFF", 13)) << "a refusal leaves the old file";
    EXPECT_EQ(acquisition_image_relative_path("a-1"), "payloads/image-context/a-1.pgm");
    fs::remove_all(folder);
}

TEST_F(ProjectRecordingTest, AcquisitionImageChecksAndRecords) {
    auto controller = created();
    const models::AreaRecord area = first_area(*controller);
    const fs::path root = path("alpha");

    struct Case {
        const char* name;
        AcquisitionImageRequest request;
        Code code;
        const char* message;
    };
    auto noArea = image_request(area, "a");
    noArea.areaId.clear();
    auto unknownArea = image_request(area, "a");
    unknownArea.areaId = "area-9";
    auto otherNode = image_request(area, "a");
    otherNode.imageContextNodeId = "elsewhere";
    auto badSize = image_request(area, "a");
    badSize.pixelWidth = 3;
    auto zeroSize = image_request(area, "a");
    zeroSize.pixelHeight = 0;
    const Case cases[] = {
        {"no area", noArea, Code::InvalidArgument, "image asset area, node, id and display name are required"},
        {"unknown area", unknownArea, Code::ItemNotFound, "image asset area does not exist in current project"},
        {"other node", otherNode, Code::InvalidArgument, "image asset node does not match the target area"},
        {"parent id", image_request(area, ".."), Code::InvalidArgument, "image asset id is not usable as a file name"},
        {"slash", image_request(area, "../../escape"), Code::InvalidArgument,
         "image asset id is not usable as a file name"},
        {"control byte", image_request(area, "a\nb"), Code::InvalidArgument,
         "image asset id is not usable as a file name"},
        {"size mismatch", badSize, Code::IoFailure, "failed to write acquisition image pixels"},
        {"zero height", zeroSize, Code::IoFailure, "failed to write acquisition image pixels"},
    };
    const ProjectSnapshot before = *controller->active_project();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = controller->save_acquisition_image(c.request);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, c.message);
    }
    EXPECT_EQ(*controller->active_project(), before);
    EXPECT_FALSE(fs::exists(path("escape.pgm")));
    EXPECT_TRUE(fs::is_empty(root / "payloads/image-context"));
    EXPECT_TRUE(notices.empty());

    // An empty buffer records the asset alone; unknown sizes stay absent.
    auto bare = image_request(area, "asset-sem-1");
    bare.pixels.clear();
    bare.widthPx = 0;
    bare.heightPx = -1;
    const auto recorded = controller->save_acquisition_image(bare);
    ASSERT_TRUE(recorded.success) << recorded.message;
    EXPECT_FALSE(fs::exists(root / "payloads/image-context/asset-sem-1.pgm"));
    const models::AssetReference& asset = recorded.snapshot->assetReferences.back();
    EXPECT_EQ(asset.relativePath, "payloads/image-context/asset-sem-1.pgm");
    EXPECT_EQ(asset.mimeType, "image/x-portable-graymap");
    EXPECT_EQ(asset.ownerType, "area");
    EXPECT_EQ(asset.role, "sem-image");
    EXPECT_FALSE(asset.widthPx.has_value());
    EXPECT_FALSE(asset.heightPx.has_value());

    // The same id again replaces the record and writes the file.
    const auto replaced = controller->save_acquisition_image(image_request(area, "asset-sem-1"));
    ASSERT_TRUE(replaced.success) << replaced.message;
    EXPECT_EQ(replaced.snapshot->assetReferences.size(), recorded.snapshot->assetReferences.size());
    EXPECT_EQ(replaced.snapshot->assetReferences.back().widthPx, 2);
    EXPECT_EQ(read_bytes(root / "payloads/image-context/asset-sem-1.pgm").size(), 13u);
}

TEST_F(ProjectRecordingTest, SpectrumResultsReplaceTheirPayloadAndFollowTheGeometryKind) {
    auto controller = created();
    const ProjectSnapshot start = *controller->active_project();
    const fs::path root = path("alpha");
    const std::pair<models::OverlayShapeKind, models::ResultSlotKind> shapes[] = {
        {models::OverlayShapeKind::Point, models::ResultSlotKind::Point},
        {models::OverlayShapeKind::Line, models::ResultSlotKind::Line},
        {models::OverlayShapeKind::Rectangle, models::ResultSlotKind::Surface}};
    int n = 0;
    for (const auto& [shape, slot] : shapes) {
        auto request = line_request(start, "roi-" + std::to_string(n++), "asset-x");
        request.roi.geometry.shape = shape;
        request.roi.geometry.y2 = 1;
        ASSERT_TRUE(controller->add_roi_anchor(request).success);
        const auto first = controller->save_spectrum_result(line_result(request.roi.roiId, 0));
        ASSERT_TRUE(first.success) << first.message;
        const auto second = controller->save_spectrum_result(line_result(request.roi.roiId, 0));
        ASSERT_TRUE(second.success) << second.message;
        const auto& payloads = second.snapshot->payloadReferences;
        EXPECT_EQ(std::count_if(payloads.begin(), payloads.end(),
                                [&](const auto& p) { return p.sourceGeometryId == request.roi.roiId; }),
                  1);
        EXPECT_EQ(payloads.back().slotKind, slot);
        EXPECT_FALSE(fs::exists(root / persistence::point_spectra_sidecar_path(
                                           second.snapshot->geometryReferences.back().kind,
                                           line_result(request.roi.roiId, 0))))
            << "no point spectra, no sidecar";
    }
    EXPECT_EQ(result_slot_kind_for_geometry("multiline"), models::ResultSlotKind::Line);
    EXPECT_EQ(result_slot_kind_for_geometry("polygon"), models::ResultSlotKind::Surface);
    EXPECT_EQ(result_slot_kind_for_geometry("anything"), models::ResultSlotKind::Point);

    const auto missing = controller->save_spectrum_result(line_result("nope", 0));
    EXPECT_EQ(missing.code, Code::ItemNotFound);
    EXPECT_EQ(controller->save_spectrum_result(line_result("", 0)).message, "spectrum result requires geometry_id");

    // Removal drops the references and keeps the files.
    const auto removed = controller->remove_geometry_reference("roi-1");
    ASSERT_TRUE(removed.success) << removed.message;
    EXPECT_EQ(removed.snapshot->payloadReferences.size(), 2u);
    EXPECT_EQ(removed.snapshot->areas.front().geometryIds, (std::vector<std::string>{"roi-0", "roi-2"}));
    EXPECT_TRUE(fs::exists(root / "payloads/results/line/roi-1.result.txt"));
    EXPECT_EQ(controller->remove_geometry_reference("roi-1").message, "geometry not found");
    EXPECT_EQ(controller->remove_geometry_reference("").code, Code::InvalidArgument);

    GeometryReferenceUpdate rename;
    rename.label = "renamed";
    const auto renamed = controller->rename_geometry_reference("roi-2", rename);
    ASSERT_TRUE(renamed.success);
    EXPECT_EQ(renamed.snapshot->geometryReferences.back().label, "renamed");
    EXPECT_EQ(renamed.snapshot->geometryReferences.back().linkedPayloadId, "result-roi-2");
    EXPECT_EQ(notices.back(), (ProjectSnapshotChange{Kind::GeometryRenamed, "roi-2"}));
}

// An imported spectrum becomes an object of the project with its result, in one save, marking no
// place on any image; it reads back after reopening. A failed first save leaves no trace in
// project.xml; an id that names a drawn region is refused.
TEST_F(ProjectRecordingTest, AnImportedSpectrumIsKeptWithoutAPlaceOnAnImage) {
    auto controller = created();
    const fs::path root = path("alpha");
    const ProjectSnapshot start = *controller->active_project();
    ASSERT_TRUE(controller->add_roi_anchor(line_request(start, "roi-1", "asset-x")).success);
    const ProjectSnapshot before = *controller->active_project();

    // A file where the results folder should be: refused with the system's reason, nothing recorded.
    fs::remove_all(root / "payloads/results/point");
    std::ofstream(root / "payloads/results/point") << "in the way";
    const auto blocked = controller->save_imported_spectrum(line_result("spot 7", 0), "spot 7");
    EXPECT_EQ(blocked.code, Code::IoFailure);
    EXPECT_EQ(blocked.systemError, std::make_error_code(std::errc::not_a_directory)) << blocked.message;
    EXPECT_EQ(*controller->active_project(), before);
    fs::remove(root / "payloads/results/point");

    const auto stored = controller->save_imported_spectrum(line_result("spot 7", 0), "spot 7");
    ASSERT_TRUE(stored.success) << stored.message;
    EXPECT_EQ(notices.back(), (ProjectSnapshotChange{Kind::SpectrumResultSaved, "result-spot 7"}));
    EXPECT_TRUE(fs::exists(root / "payloads/results/point/spot 7.result.txt"));
    auto again = line_result("spot 7", 0);
    again.counts.back() = 80.0;
    ASSERT_TRUE(controller->save_imported_spectrum(again, "spot 7").success) << "a later save updates the result";
    EXPECT_EQ(controller->save_imported_spectrum(line_result("roi-1", 0), "roi-1").message,
              "imported spectrum id names a region of the project");

    controller.reset();
    auto reopened = make_controller();
    ASSERT_TRUE(reopened->open_project(root).success);
    const ProjectSnapshot project = *reopened->active_project();
    ASSERT_EQ(project.geometryReferences.size(), 2u);
    const models::GeometryReference& imported = project.geometryReferences.back();
    EXPECT_EQ(imported.geometryId, "spot 7");
    EXPECT_EQ(imported.label, "spot 7");
    EXPECT_EQ(imported.kind, "point");
    EXPECT_EQ(imported.purpose, kImportedSpectrumPurpose);
    EXPECT_EQ(imported.coordinateSpace, "none");
    EXPECT_TRUE(imported.points.empty());
    EXPECT_TRUE(imported.sourceAssetId.empty());
    EXPECT_EQ(imported.areaId, project.samples.front().defaultAreaId);
    const auto& area = project.areas.front();
    EXPECT_NE(std::find(area.geometryIds.begin(), area.geometryIds.end(), "spot 7"), area.geometryIds.end());
    const auto results = reopened->load_active_results();
    ASSERT_TRUE(results.contains("spot 7"));
    EXPECT_EQ(results.at("spot 7").counts, again.counts);
    EXPECT_DOUBLE_EQ(results.at("spot 7").liveTimeSeconds, 60.0);
}

// A file's name made into an object name: one plain name, unique in the project whatever the case.
TEST(ImportedSpectrumName, OnePlainNameUniqueInTheProject) {
    const std::vector<std::string> taken = {"spot", "Spot-2", "imported-spectrum"};
    const struct {
        std::string file;
        std::string name;
    } cases[] = {
        {"steel 304", "steel 304"},
        {"spot", "spot-3"},        // "spot" and "Spot-2" are taken
        {"SPOT", "SPOT-3"},        // so is any other case of them
        {"../../etc/passwd", "_.._etc_passwd"},
        {"a\\b:c*d?e\"f<g>h|i;j\tk", "a_b_c_d_e_f_g_h_i_j_k"},
        {" .hidden. ", "hidden"},
        {"..", "imported-spectrum-2"},
        {"", "imported-spectrum-2"},
        {std::string(70, 'x'), std::string(64, 'x')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(imported_spectrum_name(c.file, taken), c.name) << c.file;
    }
    // 21 three-byte characters are 63 bytes; the 22nd would straddle the limit.
    std::string han;
    for (int i = 0; i < 22; ++i) han += "\u8C31";
    const std::string cut = imported_spectrum_name(han, {});
    EXPECT_EQ(cut.size(), 63u);
    EXPECT_EQ(cut, han.substr(0, 63));
    EXPECT_TRUE(persistence::is_safe_file_name_id(imported_spectrum_name("..", {})));
}

// A partial run held beside a complete result: the result and project.xml stay as they were,
// the partial run reads back without point spectra, and it goes when the result is saved again
// or when it is discarded.
TEST_F(ProjectRecordingTest, APartialRunIsHeldBesideTheResultUntilSavedOverOrDiscarded) {
    auto controller = created();
    const fs::path root = path("alpha");
    const auto request = line_request(*controller->active_project(), "roi-1", "asset-x");
    ASSERT_TRUE(controller->add_roi_anchor(request).success);
    ASSERT_TRUE(controller->save_spectrum_result(line_result("roi-1", 0)).success);

    for (const bool savedOver : {true, false}) {
        SCOPED_TRACE(savedOver ? "saved over" : "discarded");
        const std::string projectXml = read_bytes(root / "project.xml");
        const auto noticesBefore = notices.size();
        const std::vector<double> result = controller->load_active_results().at("roi-1").counts;
        persistence::PersistedSpectrumResult partial = line_result("roi-1", 2);
        partial.counts = {9, 9, 9, 9, 9, 9, 9, 9};
        partial.incomplete = true;
        partial.pointsDone = 2;
        partial.pointsPlanned = 5;
        partial.endReason = "running";
        const auto held = controller->save_held_partial_result(partial);
        ASSERT_TRUE(held.success) << held.message;
        EXPECT_EQ(read_bytes(root / "project.xml"), projectXml);
        EXPECT_EQ(notices.size(), noticesBefore);
        EXPECT_EQ(controller->load_active_results().at("roi-1").counts, result);
        const auto partials = controller->load_active_held_partials();
        ASSERT_EQ(partials.size(), 1u);
        const persistence::PersistedSpectrumResult& read = partials.at("roi-1");
        EXPECT_EQ(read.counts, partial.counts);
        EXPECT_TRUE(read.incomplete);
        EXPECT_EQ(read.pointsDone, 2u);
        EXPECT_EQ(read.endReason, "running");
        EXPECT_TRUE(read.pointSpectra.empty());
        EXPECT_FALSE(read.pointSpectrumSidecar);

        const auto ended = savedOver ? controller->save_spectrum_result(partial)
                                     : controller->discard_held_partial_result("roi-1");
        ASSERT_TRUE(ended.success) << ended.message;
        EXPECT_TRUE(controller->load_active_held_partials().empty());
    }
    EXPECT_TRUE(controller->discard_held_partial_result("roi-1").success) << "nothing held: nothing to do";
    EXPECT_EQ(controller->save_held_partial_result(line_result("nope", 0)).code, Code::ItemNotFound);
    EXPECT_EQ(controller->discard_held_partial_result("../x").code, Code::InvalidArgument);
}

// A project whose folder was removed while a result was held: its saves fail until it is written
// into an empty folder (the old path re-created, or another), where it stays open with its
// regions and the held result is saved. A folder with anything in it is never written over.
TEST_F(ProjectRecordingTest, AProjectWhoseFolderWentIsSavedIntoAnEmptyFolderWithItsRegions) {
    auto controller = created();
    const fs::path root = path("alpha");
    ASSERT_TRUE(controller->add_roi_anchor(line_request(*controller->active_project(), "roi-1", "asset-x")).success);
    EXPECT_EQ(controller->rehome_active_project(path("empty")).code, Code::ProjectRootExists)
        << "its folder is still there";
    fs::remove_all(root);
    EXPECT_FALSE(controller->save_spectrum_result(line_result("roi-1", 2)).success);

    const fs::path occupied = path("occupied");
    write_bytes(occupied / "notes.txt", "mine");
    const std::size_t noticesBefore = notices.size();
    EXPECT_EQ(controller->rehome_active_project(occupied).code, Code::InvalidArgument);
    EXPECT_EQ(read_bytes(occupied / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(occupied / "project.xml"));
    EXPECT_EQ(notices.size(), noticesBefore);

    // Into another folder, then, that one removed in turn, into the old path re-created empty.
    fs::path home = root;
    for (const fs::path& target : {path("elsewhere"), root}) {
        SCOPED_TRACE(utf8(target));
        fs::remove_all(home);
        fs::create_directories(root);
        const auto rehomed = controller->rehome_active_project(target);
        ASSERT_TRUE(rehomed.success) << rehomed.message;
        home = target;
        EXPECT_EQ(notices.back().kind, models::ProjectSnapshotChangeKind::MetadataUpdated);
        EXPECT_EQ(controller->active_project()->metadata.projectRoot, utf8(target));
        const ProjectSnapshot stored = reopened(target);
        EXPECT_EQ(stored.geometryReferences, controller->active_project()->geometryReferences);
        ASSERT_TRUE(controller->save_spectrum_result(line_result("roi-1", 2)).success);
        EXPECT_EQ(controller->load_active_results().at("roi-1").counts, line_result("roi-1", 2).counts);
        EXPECT_TRUE(fs::exists(target / "project.lock"));
    }
    EXPECT_FALSE(fs::exists(path("elsewhere"))) << "removed by the test; the lock went with the project";
}

// A crafted project.xml whose geometry id leads out of the project gets no file written.
TEST_F(ProjectRecordingTest, GeometryIdsFromTheDocumentNeverLeaveTheProject) {
    ProjectSnapshot project = write_project(path("crafted"), "crafted");
    models::GeometryReference geometry;
    geometry.geometryId = "../../../escaped";
    geometry.areaId = "area-1";
    geometry.kind = "line";
    project.geometryReferences.push_back(geometry);
    ASSERT_FALSE(persistence::ProjectDocumentStore().save_project(path("crafted"), project).has_value());
    auto controller = make_controller();
    ASSERT_TRUE(controller->open_project(path("crafted")).success);

    const auto result = controller->save_spectrum_result(line_result("../../../escaped", 3));
    EXPECT_EQ(result.code, Code::InvalidArgument);
    EXPECT_EQ(result.message, "geometry id is not usable as a file name");
    EXPECT_FALSE(fs::exists(path("escaped.result.txt")));
    EXPECT_FALSE(fs::exists(path("escaped.point-spectra.bin")));
    EXPECT_FALSE(fs::exists(path("crafted/payloads/results")));
}

// A result folder that is a link to a folder outside gets neither the result nor its sidecar;
// a project opened through a link to its folder still records.
TEST_F(ProjectRecordingTest, LinksInsideTheProjectNeverCarryAResultOutOfIt) {
    ProjectSnapshot project = write_project(path("linked"), "linked");
    models::GeometryReference geometry;
    geometry.geometryId = "line-1";
    geometry.areaId = "area-1";
    geometry.kind = "line";
    project.geometryReferences.push_back(geometry);
    ASSERT_FALSE(persistence::ProjectDocumentStore().save_project(path("linked"), project).has_value());
    fs::create_directories(path("outside"));
    fs::create_directories(path("linked/payloads/results"));
    fs::create_symlink(path("outside"), path("linked/payloads/results/line"));
    fs::create_directory_symlink(path("linked"), path("root-link"));

    auto controller = make_controller();
    ASSERT_TRUE(controller->open_project(path("root-link")).success);
    const auto refused = controller->save_spectrum_result(line_result("line-1", 2));
    EXPECT_EQ(refused.code, Code::InvalidArgument);
    EXPECT_EQ(refused.message, "geometry id is not usable as a file name");
    EXPECT_TRUE(fs::is_empty(path("outside")));

    fs::remove(path("linked/payloads/results/line"));
    const auto stored = controller->save_spectrum_result(line_result("line-1", 2));
    ASSERT_TRUE(stored.success) << stored.message;
    EXPECT_TRUE(fs::exists(path("linked/payloads/results/line/line-1.result.txt")));
}

TEST_F(ProjectRecordingTest, RoiAnchorMovesTheCurrentNodeAndCompletesRecords) {
    auto controller = created();
    const ProjectSnapshot start = *controller->active_project();
    auto incomplete = line_request(start, "r", "asset-x");
    incomplete.anchorNodeId.clear();
    EXPECT_EQ(controller->add_roi_anchor(incomplete).message,
              "roi anchor, id, image asset and valid geometry are required");
    auto unresolved = line_request(start, "r", "asset-x");
    unresolved.anchorNodeId = start.rootNode.id;
    EXPECT_EQ(controller->add_roi_anchor(unresolved).code, Code::ItemNotFound);
    EXPECT_EQ(*controller->active_project(), start);

    // Records are completed for the current node and pruned to what the tree references.
    ProjectSnapshot project = start;
    project.samples.clear();
    project.areas.push_back({"area-orphan", "sample-gone", "Orphan", "", "", "", {}});
    project.samples.push_back({});
    project.samples.back().sampleId = "sample-gone";
    project.currentNodeId = project.rootNode.find_first_of_kind(ProjectNodeKind::Sample)->id;
    complete_current_node_records(project);
    ASSERT_EQ(project.samples.size(), 2u);
    EXPECT_EQ(project.samples.back().sampleId, "sample-1");
    EXPECT_EQ(project.samples.back().profileCompletionStatus, "needs-completion");
    EXPECT_EQ(project.samples.back().defaultAreaId, "area-1");
    EXPECT_EQ(project.samples.back().dimensions.widthUnit, "mm");
    ProjectSnapshot previous = project;
    prune_unreferenced_records(project, previous);
    ASSERT_EQ(project.samples.size(), 1u);
    EXPECT_EQ(project.samples.front().sampleId, "sample-1");
    ASSERT_EQ(project.areas.size(), 1u);
    EXPECT_EQ(project.areas.front().areaId, "area-1");
}

TEST_F(ProjectRecordingTest, SampleUpdatesCheckTheTiltAndKeepCodes) {
    auto controller = created();
    SampleUpdate update;
    update.sampleTiltDeg = std::optional<double>(91.0);
    update.notes = "must not land";
    const ProjectSnapshot before = *controller->active_project();
    const auto refused = controller->update_sample("sample-1", update);
    EXPECT_EQ(refused.code, Code::InvalidArgument);
    EXPECT_EQ(refused.message, kSampleTiltMessage);
    EXPECT_EQ(*controller->active_project(), before);
    EXPECT_EQ(controller->update_sample("", {}).code, Code::InvalidArgument);
    EXPECT_EQ(controller->update_sample("sample-9", {}).message, "sample not found");

    SampleUpdate clear;
    clear.sampleTiltDeg = std::optional<double>();
    clear.coatingState = static_cast<models::CoatingState>(7);
    const auto cleared = controller->update_sample("sample-1", clear);
    ASSERT_TRUE(cleared.success) << cleared.message;
    EXPECT_FALSE(cleared.snapshot->samples.front().sampleTiltDeg.has_value());
    EXPECT_EQ(static_cast<int>(cleared.snapshot->samples.front().coatingState), 7);
    // The document has words for the known codes only; another code is stored as unknown.
    EXPECT_EQ(reopened(path("alpha")).samples.front().coatingState, models::CoatingState::Unknown);

    // No field at all still saves and notifies.
    ASSERT_TRUE(controller->update_project_metadata({}).success);
    EXPECT_EQ(notices.back(), (ProjectSnapshotChange{Kind::MetadataUpdated, "alpha"}));
}

// The project folder is moved aside and a plain file put in its place: every write below it
// fails, for root too.
TEST_F(ProjectRecordingTest, AnUnwritableProjectFolderFailsEveryRecordingWithCode11) {
    auto controller = created();
    const fs::path root = path("alpha");
    const ProjectSnapshot before = *controller->active_project();
    const models::AreaRecord area = before.areas.front();
    ASSERT_TRUE(controller->add_roi_anchor(line_request(before, "line-1", "asset-x")).success);
    const ProjectSnapshot withLine = *controller->active_project();
    notices.clear();
    fs::rename(root, path("alpha-aside"));
    write_bytes(root, "not a folder");

    GeometryReferenceUpdate rename;
    rename.label = "x";
    SampleUpdate sampleUpdate;
    sampleUpdate.notes = "x";
    ProjectMetadataUpdate metadataUpdate;
    metadataUpdate.description = "x";
    const std::pair<const char*, std::function<ProjectOperationResult()>> operations[] = {
        {"image", [&] { return controller->save_acquisition_image(image_request(area, "asset-sem-1")); }},
        {"image record only",
         [&] {
             auto request = image_request(area, "asset-sem-2");
             request.pixels.clear();
             return controller->save_acquisition_image(request);
         }},
        {"roi", [&] { return controller->add_roi_anchor(line_request(withLine, "line-2", "asset-x")); }},
        {"spectrum sidecar", [&] { return controller->save_spectrum_result(line_result("line-1", 2)); }},
        {"spectrum file", [&] { return controller->save_spectrum_result(line_result("line-1", 0)); }},
        {"remove", [&] { return controller->remove_geometry_reference("line-1"); }},
        {"rename", [&] { return controller->rename_geometry_reference("line-1", rename); }},
        {"metadata", [&] { return controller->update_project_metadata(metadataUpdate); }},
        {"sample", [&] { return controller->update_sample("sample-1", sampleUpdate); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        const auto result = operation();
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.code, Code::IoFailure) << result.message;
        EXPECT_FALSE(result.message.empty());
        EXPECT_EQ(*controller->active_project(), withLine);
    }

    // The selection stays in the open project though it could not be saved.
    models::ElementSelectionSnapshot selection;
    selection.entries = {{"Si", 14}};
    const auto selected = controller->save_element_selection(selection);
    EXPECT_EQ(selected.code, Code::IoFailure);
    EXPECT_EQ(controller->active_project()->elementSelection, selection);
    EXPECT_TRUE(notices.empty());

    fs::remove(root);
    fs::rename(path("alpha-aside"), root);
    ASSERT_TRUE(controller->update_project_metadata({}).success);
    EXPECT_EQ(reopened(root).elementSelection, selection) << "the next save carries the kept selection";
}

TEST_F(ProjectRecordingTest, EveryRecordingRefusesWithoutAnOpenProject) {
    auto controller = make_controller();
    const std::function<ProjectOperationResult()> operations[] = {
        [&] { return controller->save_acquisition_image({}); },
        [&] { return controller->add_roi_anchor({}); },
        [&] { return controller->save_spectrum_result({}); },
        [&] { return controller->remove_geometry_reference("g"); },
        [&] { return controller->save_element_selection({}); },
        [&] { return controller->rename_geometry_reference("g", {}); },
        [&] { return controller->update_project_metadata({}); },
        [&] { return controller->update_sample("s", {}); },
    };
    for (const auto& operation : operations) {
        const auto result = operation();
        EXPECT_EQ(result.code, Code::NoOpenProject);
        EXPECT_EQ(result.message, "no open project");
    }
}

}  // namespace
}  // namespace tyx::workstation::testing
