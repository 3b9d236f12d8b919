#pragma once

// Snapshots shared by the writer and reader tests.

#include "tyx/models/project_snapshot.h"

namespace tyx::persistence::testing {

inline models::ProjectTreeNode tree_node(std::string id, models::ProjectNodeKind kind, std::string name,
                                         std::string context_path) {
    models::ProjectTreeNode node;
    node.id = std::move(id);
    node.kind = kind;
    node.name = std::move(name);
    node.contextPath = std::move(context_path);
    return node;
}

// Every section filled: Chinese text, the five escaped characters, a line feed and a tab in a
// value, absent and present-but-empty optionals, numbers that the 15- and 6-digit forms round,
// a result leaf with its payload and a sample tilt.
inline models::ProjectSnapshot full_snapshot() {
    using namespace tyx::models;
    ProjectSnapshot s;
    s.schemaVersion = "2.2";
    s.imageCoordinateSpace = "image-pixel-bottom-left";
    s.currentNodeId = "demo:area-1";

    ProjectMetadata& m = s.metadata;
    m.projectId = "demo";
    m.displayName = "钢样 <A&B> \"quoted\" 'single'";
    m.projectCode = "P-01";
    m.description = "line one\nline two\twith tab";
    m.projectRoot = "/elsewhere/demo";
    m.createdAt = "2024-05-01T10:00:00";
    m.createdBy = "王工";
    m.lastSavedAt = "2024-05-02T11:30:00";
    m.lastOpenedAt = "2024-05-03T08:00:00";
    m.sourceSchemaVersion = "2.0";
    m.applicationVersion = "0.1.0";
    m.locale = "zh-CN";
    m.defaultLengthUnit = "um";
    m.defaultEnergyUnit = "";  // reads back as "keV"
    m.defaultTimeUnit = "ms";

    InstrumentDefaults& d = s.instrumentDefaults;
    d.microscopeProfileId = "sem-1";
    d.microscopeModel = "SEM 3000";
    d.detectorModel = "SDD-30";
    d.acceleratingVoltageValue = 20.0;
    d.liveTimeValue = std::nullopt;
    d.liveTimeUnit = "";  // reads back as "s"
    d.beamCurrentMode = "high";

    s.elementSelection.sourceRevision = "catalogue-1";
    s.elementSelection.entries = {
        {"Fe", 26, ElementUserState::Include, ElementSystemState::Detected},
        {"Ni", 28, ElementUserState::Exclude, ElementSystemState::TentativeDetected},
        {"O", 8, ElementUserState::Unselected, ElementSystemState::Missing},
        {"Cr", -1, ElementUserState::Include, ElementSystemState::UnexpectedDetected},
    };

    SampleRecord first;
    first.sampleId = "sample-1";
    first.displayName = "样品 1";
    first.sampleCode = "S&1";
    first.materialCategory = "钢";
    first.sampleType = "block";
    first.status = "ready";
    first.preparationMethod = "polished";
    first.supplier = "ACME";
    first.batchNo = "B-7";
    first.notes = "<none>";
    first.coatingState = CoatingState::Yes;
    first.surfaceFlatness = SurfaceFlatness::Flat;
    first.sampleTiltDeg = 12.3456789;
    first.createdAt = "2024-05-01T10:00:00";
    first.updatedAt = "2024-05-02T11:30:00";
    first.dimensions = {10.5, "mm", std::nullopt, "mm", 0.1, "cm"};
    first.imageAssetId = "asset-1";
    first.defaultAreaId = "area-1";
    first.profileCompletionStatus = "complete";
    SampleRecord second;
    second.sampleId = "sample-2";
    second.displayName = "";
    second.coatingState = CoatingState::No;
    second.surfaceFlatness = SurfaceFlatness::NotFlat;
    second.sampleTiltDeg = -90.0;
    second.profileCompletionStatus = "";  // reads back as "complete"
    s.samples = {first, second};

    AreaRecord area;
    area.areaId = "area-1";
    area.sampleId = "sample-1";
    area.displayName = "区域 1";
    area.description = "a&b";
    area.imageContextNodeId = "demo:area-1:image-context";
    area.semImagePayloadId = "img-1";
    area.geometryIds = {"g1", "g2", "g 3"};
    AreaRecord empty_area;
    empty_area.areaId = "area-2";
    empty_area.sampleId = "sample-2";
    empty_area.displayName = "Area 2";
    s.areas = {area, empty_area};

    AssetReference asset;
    asset.assetId = "asset-1";
    asset.ownerType = "sample";
    asset.ownerId = "sample-1";
    asset.role = "sample-overview";
    asset.originalFileName = "照片.pgm";
    asset.relativePath = "payloads/samples/sample-1/asset-1.pgm";
    asset.mimeType = "image/x-portable-graymap";
    asset.fileSizeBytes = 18446744073709551615u;
    asset.sha256 = "ab12";
    asset.widthPx = 1024;
    asset.heightPx = std::nullopt;
    asset.importedAt = "2024-05-01T10:05:00";
    asset.sourcePathHint = "C:\\photos\\照片.pgm";
    s.assetReferences = {asset};

    GeometryReference point;
    point.geometryId = "g1";
    point.areaId = "area-1";
    point.sourceAssetId = "img-1";
    point.kind = "point";
    point.purpose = "spectrum";
    point.coordinateSpace = "image-pixel";
    point.imageWidth = 1024;
    point.imageHeight = 0;  // the smallest size; a negative one is refused by writer and reader
    point.points = {{12.3456789, 0.1}, {0.0, -2.5}};
    point.label = "点 1";
    point.createdAt = "2024-05-02T09:00:00";
    GeometryReference rect;
    rect.geometryId = "g2";
    rect.areaId = "area-1";
    rect.kind = "area";
    rect.purpose = "map";
    rect.coordinateSpace = "image-pixel";
    rect.rect = GeometryRect{0.00001, 1.5e20, 20.0, 0.1 + 0.2};
    rect.lineCount = 64;
    rect.styleHint = "dashed";
    rect.linkedTaskId = "task-1";
    rect.linkedPayloadId = "payload-1";
    GeometryReference bare;
    bare.geometryId = "g 3";
    bare.areaId = "area-1";
    s.geometryReferences = {point, rect, bare};

    s.workflow = make_default_workflow();
    s.workflow.lastUserAction = "record-roi";
    s.workflow.steps[1].relatedNodeId = "demo:area-1";
    s.workflow.steps[1].status = "in-progress";

    PayloadReference full_payload{"payload-1", ResultSlotKind::Point, "payloads/results/point/g1.txt", "area-1", "g1",
                                  "2024-05-02T09:05:00"};
    PayloadReference bare_payload{"payload-2", ResultSlotKind::None, "payloads/image-context/img-1.pgm", "", "", ""};
    s.payloadReferences = {full_payload, bare_payload};

    ProjectTreeNode root = tree_node("demo:project", ProjectNodeKind::Project, "钢样", "/钢样");
    ProjectTreeNode sample = tree_node("demo:sample-1", ProjectNodeKind::Sample, "样品 1", "/钢样/样品 1");
    sample.sampleId = "sample-1";
    ProjectTreeNode area_node = tree_node("demo:area-1", ProjectNodeKind::Area, "区域 1", "/钢样/样品 1/区域 1");
    area_node.sampleId = "sample-1";
    area_node.areaId = "area-1";
    ProjectTreeNode image = tree_node("demo:area-1:image-context", ProjectNodeKind::ImageContext, "image-context",
                                      "/钢样/样品 1/区域 1/image-context");
    image.sampleId = "sample-1";
    image.areaId = "area-1";
    image.resultSlotKind = ResultSlotKind::None;
    ProjectTreeNode points = tree_node("demo:area-1:point-results", ProjectNodeKind::PointResults, "point-results",
                                       "/钢样/样品 1/区域 1/point-results");
    points.sampleId = "sample-1";
    points.areaId = "area-1";
    points.resultSlotKind = ResultSlotKind::Point;
    ProjectTreeNode leaf = tree_node("demo:area-1:point-results:1", ProjectNodeKind::ResultLeaf, "点 1 & <结果>",
                                     "/钢样/样品 1/区域 1/point-results/点 1");
    leaf.sampleId = "";  // present but empty: written empty, read back absent
    leaf.resultSlotKind = ResultSlotKind::Point;
    leaf.payloadRef = full_payload;
    points.children = {leaf};
    ProjectTreeNode lines = tree_node("demo:area-1:line-results", ProjectNodeKind::LineResults, "", "");
    ProjectTreeNode surfaces =
        tree_node("demo:area-1:surface-results", ProjectNodeKind::SurfaceResults, "surface-results", "x");
    surfaces.resultSlotKind = ResultSlotKind::Surface;
    area_node.children = {image, points, lines, surfaces};
    sample.children = {area_node};
    root.children = {sample};
    s.rootNode = root;
    return s;
}

}  // namespace tyx::persistence::testing
