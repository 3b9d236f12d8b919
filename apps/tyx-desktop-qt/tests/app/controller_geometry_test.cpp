#include <gtest/gtest.h>

#include <QDateTime>

#include "app/controller_geometry.h"

namespace tyx::desktop {
namespace {

QVariantMap overlayMap(std::initializer_list<std::pair<QString, QVariant>> entries) {
    QVariantMap map;
    for (const auto& [k, v] : entries) {
        map.insert(k, v);
    }
    return map;
}

TEST(OverlayShapeTest, ShapeAndScanKindFollowTheExactWords) {
    struct Case {
        QVariantMap overlay;
        int shape;
        int scan;
    };
    const QVariantMap geometryLine{{QStringLiteral("shape"), QStringLiteral("line")}};
    const std::vector<Case> cases = {
        {overlayMap({{QStringLiteral("shape"), QStringLiteral("point")}}), 1, 0},
        {overlayMap({{QStringLiteral("shape"), QStringLiteral("box")},
                     {QStringLiteral("geometry"), QVariantMap{{QStringLiteral("shape"), QStringLiteral("rectangle")}}}}),
         0, 2},
        {overlayMap({{QStringLiteral("shape"), QStringLiteral("grid")}, {QStringLiteral("kind"), QStringLiteral("roi")}}),
         3, 2},
        {overlayMap({{QStringLiteral("geometry"), geometryLine}}), 2, 1},
        {overlayMap({{QStringLiteral("shape"), QStringLiteral("Point")}}), 0, 2},
        {overlayMap({{QStringLiteral("kind"), QStringLiteral("scan")}, {QStringLiteral("scanKind"), QStringLiteral("Image")}}),
         0, 3},
        {overlayMap({{QStringLiteral("kind"), QStringLiteral("scan")}, {QStringLiteral("scanKind"), QStringLiteral("line")}}),
         0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolveOverlayShapeKind(c.overlay), c.shape) << c.overlay.value(QStringLiteral("shape")).toString().toStdString();
        EXPECT_EQ(overlayScanKind(c.overlay), c.scan);
    }
}

TEST(OverlayGeometryTest, CornersComeFromTheGeometryMapAndAPointCollapses) {
    const QVariantMap point{{QStringLiteral("shape"), QStringLiteral("point")},
                            {QStringLiteral("x1"), 10}, {QStringLiteral("y1"), 20},
                            {QStringLiteral("x2"), 99}, {QStringLiteral("y2"), 99}};
    const models::RoiGeometry g = resolveOverlayGeometry(point);
    EXPECT_EQ(g.shape, models::OverlayShapeKind::Point);
    EXPECT_EQ(g.x2, 10);
    EXPECT_EQ(g.y2, 20);
    EXPECT_EQ(g.coordinateSpace, "image-pixel");
    EXPECT_TRUE(g.valid);
    EXPECT_EQ(g.source, "image-page");

    const QVariantMap mixed{{QStringLiteral("x1"), 1}, {QStringLiteral("y1"), 2}, {QStringLiteral("x2"), 3},
                            {QStringLiteral("coordinateSpace"), QStringLiteral("top")},
                            {QStringLiteral("geometry"), QVariantMap{{QStringLiteral("x1"), 7},
                                                                     {QStringLiteral("coordinateSpace"), QString()}}}};
    const models::RoiGeometry m = resolveOverlayGeometry(mixed);
    EXPECT_EQ(m.x1, 7);
    EXPECT_EQ(m.y1, 2);
    EXPECT_EQ(m.x2, 3);
    EXPECT_EQ(m.y2, 0);
    EXPECT_EQ(m.coordinateSpace, "image-pixel");  // the geometry map's empty text wins, then defaults
}

TEST(OverlayGeometryTest, ClampingOrdersARectangleAndWritesItBack) {
    QVariantMap overlay{{QStringLiteral("shape"), QStringLiteral("box")},
                        {QStringLiteral("geometry"), QVariantMap{{QStringLiteral("shape"), QStringLiteral("rectangle")},
                                                                 {QStringLiteral("source"), QStringLiteral("canvas")},
                                                                 {QStringLiteral("x1"), 900},
                                                                 {QStringLiteral("y1"), 50},
                                                                 {QStringLiteral("x2"), -5},
                                                                 {QStringLiteral("y2"), 700}}}};
    const models::RoiGeometry clamped = clampRoiGeometryToImage(resolveOverlayGeometry(overlay), 512, 512, "a");
    applyRoiGeometryToOverlay(overlay, clamped);
    EXPECT_EQ(overlay.value(QStringLiteral("x1")).toInt(), 0);
    EXPECT_EQ(overlay.value(QStringLiteral("y1")).toInt(), 50);
    EXPECT_EQ(overlay.value(QStringLiteral("x2")).toInt(), 512);
    EXPECT_EQ(overlay.value(QStringLiteral("y2")).toInt(), 512);
    EXPECT_EQ(overlay.value(QStringLiteral("x")).toInt(), 512);
    EXPECT_EQ(overlay.value(QStringLiteral("y")).toInt(), 512);
    EXPECT_EQ(overlay.value(QStringLiteral("coordinateSpace")).toString(), QStringLiteral("image-pixel"));
    const QVariantMap geometry = overlay.value(QStringLiteral("geometry")).toMap();
    EXPECT_TRUE(geometry.value(QStringLiteral("valid")).toBool());
    EXPECT_EQ(geometry.value(QStringLiteral("x2")).toInt(), 512);
    EXPECT_EQ(geometry.value(QStringLiteral("shape")).toString(), QStringLiteral("rectangle"));
    EXPECT_EQ(geometry.value(QStringLiteral("source")).toString(), QStringLiteral("canvas"));

    models::RoiGeometry line;
    line.shape = models::OverlayShapeKind::Line;
    line.x1 = 600;
    line.y1 = 10;
    line.x2 = 700;
    line.y2 = 10;
    EXPECT_FALSE(clampRoiGeometryToImage(line, 512, 512, "a").valid);  // both ends land on (512, 10)
    line.y2 = 11;
    EXPECT_TRUE(clampRoiGeometryToImage(line, 512, 512, "a").valid);
}

models::ProjectTreeNode treeNode(std::string id, models::ProjectNodeKind kind) {
    models::ProjectTreeNode node;
    node.id = std::move(id);
    node.kind = kind;
    return node;
}

models::ProjectSnapshot twoAreaProject() {
    models::ProjectSnapshot project;
    project.rootNode.id = "root";
    models::ProjectTreeNode sample = treeNode("s1", models::ProjectNodeKind::Sample);
    for (const char* area : {"a1", "a2"}) {
        models::ProjectTreeNode node = treeNode(std::string("node-") + area, models::ProjectNodeKind::Area);
        node.areaId = area;
        for (auto [suffix, kind] : {std::pair{"image", models::ProjectNodeKind::ImageContext},
                                    std::pair{"points", models::ProjectNodeKind::PointResults},
                                    std::pair{"lines", models::ProjectNodeKind::LineResults},
                                    std::pair{"surfaces", models::ProjectNodeKind::SurfaceResults}}) {
            models::ProjectTreeNode slot = treeNode(std::string(area) + "-" + suffix, kind);
            slot.areaId = area;
            node.children.push_back(slot);
        }
        sample.children.push_back(node);
        models::AreaRecord record;
        record.areaId = area;
        record.imageContextNodeId = std::string(area) + "-image";
        project.areas.push_back(record);
    }
    project.rootNode.children.push_back(sample);
    return project;
}

TEST(ProjectNodeTest, AreaOfANodeFallsBackToTheFirstArea) {
    const models::ProjectSnapshot project = twoAreaProject();
    EXPECT_EQ(findProjectImageNode(project, "a2-lines")->areaId, "a2");
    EXPECT_EQ(findProjectImageNode(project, "node-a2")->areaId, "a2");
    EXPECT_EQ(findProjectImageNode(project, "s1")->areaId, "a1");  // no area id on the node
    EXPECT_EQ(findProjectImageNode(project, "missing")->areaId, "a1");
    EXPECT_EQ(findProjectImageNode(models::ProjectSnapshot{}, "a1"), nullptr);

    EXPECT_EQ(findAreaTreeNode(project.rootNode, "a2")->id, "node-a2");
    EXPECT_EQ(findAreaTreeNode(project.rootNode, ""), nullptr);
}

TEST(ProjectNodeTest, TheTargetSlotFollowsTheShape) {
    const models::ProjectSnapshot project = twoAreaProject();
    EXPECT_EQ(targetSlotNodeIdForGeometry(project, "a2", 1), "a2-points");
    EXPECT_EQ(targetSlotNodeIdForGeometry(project, "a2", 2), "a2-lines");
    EXPECT_EQ(targetSlotNodeIdForGeometry(project, "a2", 3), "a2-surfaces");
    EXPECT_EQ(targetSlotNodeIdForGeometry(project, "node-a1", 0), "a1-surfaces");
    EXPECT_EQ(targetSlotNodeIdForGeometry(project, "nowhere", 1), "");
    EXPECT_EQ(targetSlotNodeIdForGeometry(project, "s1", 1), "");  // no slot among its children
}

TEST(ScanTargetTest, StoredGeometriesBecomeOverlays) {
    models::GeometryReference line;
    line.geometryId = "geo-7";
    line.kind = "multiline";
    line.points = {{10, 20}, {30, 40}};
    line.label = "geo-7";
    line.imageWidth = 1;
    const QVariantMap l = overlayToScanTarget(line, 7, QStringLiteral("线1"));
    EXPECT_EQ(l.value(QStringLiteral("shape")).toString(), QStringLiteral("line"));
    EXPECT_EQ(l.value(QStringLiteral("scanKind")).toString(), QStringLiteral("Line"));
    EXPECT_EQ(l.value(QStringLiteral("x1")).toDouble(), 10.0);
    EXPECT_EQ(l.value(QStringLiteral("y2")).toDouble(), 40.0);
    EXPECT_EQ(l.value(QStringLiteral("x")).toDouble(), 30.0);
    EXPECT_EQ(l.value(QStringLiteral("name")).toString(), QStringLiteral("线1"));  // a label equal to the id is no name
    EXPECT_FALSE(l.contains(QStringLiteral("label")));
    EXPECT_FALSE(l.contains(QStringLiteral("imageWidth")));
    EXPECT_EQ(l.value(QStringLiteral("color")).toString(), QStringLiteral("#22C55E"));

    models::GeometryReference rect;
    rect.geometryId = "geo-8";
    rect.kind = "rectangle";
    rect.rect = models::GeometryRect{5, 6, 10, 20};
    rect.styleHint = "scan-kind:image";
    rect.label = "Fe 区";
    rect.linkedPayloadId = "payload";
    rect.imageWidth = 2048;
    const QVariantMap r = overlayToScanTarget(rect, -3, QStringLiteral("区域1"));
    EXPECT_EQ(r.value(QStringLiteral("shape")).toString(), QStringLiteral("rectangle"));
    EXPECT_EQ(r.value(QStringLiteral("scanKind")).toString(), QStringLiteral("Image"));
    EXPECT_EQ(r.value(QStringLiteral("x2")).toDouble(), 15.0);
    EXPECT_EQ(r.value(QStringLiteral("y2")).toDouble(), 26.0);
    EXPECT_EQ(r.value(QStringLiteral("label")).toString(), QStringLiteral("Fe 区"));
    EXPECT_TRUE(r.value(QStringLiteral("lockedResult")).toBool());
    EXPECT_EQ(r.value(QStringLiteral("imageWidth")).toInt(), 2048);
    EXPECT_EQ(r.value(QStringLiteral("color")).toString(), QStringLiteral("#1976D2"));
    EXPECT_TRUE(r.value(QStringLiteral("geometry")).toMap().value(QStringLiteral("valid")).toBool());
}

TEST(ObjectRowTest, ARecordWithoutOverlayHasEmptyGeometryAndInvalidCopies) {
    AcquisitionObjectState object;
    object.id = "r1";
    object.kind = models::GeometryKind::Line;
    object.imageAssetId = "img";
    const QVariantList assets{QVariantMap{{QStringLiteral("id"), QStringLiteral("img")},
                                          {QStringLiteral("name"), QStringLiteral("SEM.pgm")}}};
    const QVariantMap row = objectRow(object, {}, assets);
    EXPECT_EQ(row.value(QStringLiteral("type")).toString(), QStringLiteral("line"));
    EXPECT_EQ(row.value(QStringLiteral("shape")).toString(), QStringLiteral("line"));
    EXPECT_EQ(row.value(QStringLiteral("imageAssetName")).toString(), QStringLiteral("SEM.pgm"));
    EXPECT_TRUE(row.value(QStringLiteral("geometry")).toMap().isEmpty());
    EXPECT_EQ(row.value(QStringLiteral("x")).toDouble(), 0.0);
    EXPECT_FALSE(row.value(QStringLiteral("scanKind")).isValid());
    EXPECT_FALSE(row.value(QStringLiteral("lockedResult")).isValid());
    EXPECT_FALSE(row.contains(QStringLiteral("channelCount")));
    EXPECT_EQ(row.value(QStringLiteral("status")).toString(), QStringLiteral("idle"));

    object.acquiredAt = "2026-01-01T00:00:00Z";
    EXPECT_TRUE(objectRow(object, {}, assets).contains(QStringLiteral("channelCount")));
    EXPECT_EQ(findOverlayById(QVariantList{QVariantMap{{QStringLiteral("roiId"), QString()},
                                                       {QStringLiteral("id"), QStringLiteral("r1")}}},
                              QStringLiteral("r1"))
                  .value(QStringLiteral("id"))
                  .toString(),
              QStringLiteral("r1"));
}

TEST(TextTest, TrimmedNumbersAndDimensions) {
    EXPECT_EQ(trimTrailingZeros(1.50), QStringLiteral("1.5"));
    EXPECT_EQ(trimTrailingZeros(2.00), QStringLiteral("2"));
    EXPECT_EQ(trimTrailingZeros(10.0), QStringLiteral("10"));
    EXPECT_EQ(trimTrailingZeros(3.14159), QStringLiteral("3.14"));
    EXPECT_EQ(trimTrailingZeros(-0.5), QStringLiteral("-0.5"));

    models::SampleDimensions d;
    d.lengthValue = 10;
    d.widthValue = 5.5;
    d.widthUnit = "mm";
    d.thicknessValue = 0.25;
    EXPECT_EQ(sampleDimensionsText(d), QStringLiteral("10 x 5.5 x 0.25 mm"));
    d.thicknessValue.reset();
    EXPECT_EQ(sampleDimensionsText(d), QString());

    EXPECT_EQ(objectStatusFromName(QStringLiteral("running")), ObjectAcquisitionStatus::Scanning);
    EXPECT_EQ(objectStatusFromName(QStringLiteral("Completed")), ObjectAcquisitionStatus::Idle);
    EXPECT_EQ(objectStatusName(static_cast<ObjectAcquisitionStatus>(7)), QStringLiteral("idle"));
    EXPECT_EQ(analysisGeometryKindName(5), QStringLiteral("area"));
}

TEST(SampleProfileTest, FirstSampleWithTheInstrumentConditions) {
    models::ProjectSnapshot project;
    project.instrumentDefaults.microscopeModel = "SEM-9";
    project.instrumentDefaults.acceleratingVoltageValue = 20.0;
    EXPECT_TRUE(sampleProfileToVariantMap(project).isEmpty());

    models::SampleRecord sample;
    sample.sampleId = "s1";
    sample.displayName = "钢样";
    sample.coatingState = static_cast<models::CoatingState>(2);
    sample.defaultAreaId = "a2";
    project.samples.push_back(sample);
    models::AreaRecord a1;
    a1.areaId = "a1";
    a1.sampleId = "s1";
    a1.displayName = "区 1";
    models::AreaRecord a2 = a1;
    a2.areaId = "a2";
    a2.displayName = "区 2";
    project.areas = {a1, a2};
    const QVariantMap map = sampleProfileToVariantMap(project);
    EXPECT_EQ(map.value(QStringLiteral("primarySampleName")).toString(), QStringLiteral("钢样"));
    EXPECT_EQ(map.value(QStringLiteral("coatingState")).toString(), QStringLiteral("YES"));
    EXPECT_EQ(map.value(QStringLiteral("surfaceFlatness")).toString(), QStringLiteral("UNKNOWN"));
    EXPECT_FALSE(map.value(QStringLiteral("sampleTiltDeg")).isValid());
    EXPECT_TRUE(map.contains(QStringLiteral("sampleTiltDeg")));
    EXPECT_EQ(map.value(QStringLiteral("primaryAreaName")).toString(), QStringLiteral("区 2"));
    EXPECT_FALSE(map.contains(QStringLiteral("sampleImagePath")));
    EXPECT_EQ(map.value(QStringLiteral("deviceProfileSummary")).toString(), QStringLiteral("SEM-9"));
    EXPECT_EQ(map.value(QStringLiteral("acceleratingVoltage")).toString(), QStringLiteral("20 kV"));
    EXPECT_EQ(map.value(QStringLiteral("liveTime")).toString(), QString());
}

TEST(EnergyCalibrationInverseTest, LinearIsExactAndQuadraticFitsTheChannels) {
    const auto linear = inverseEnergyCalibration(0.1, 0.01, 0.0, 2048);
    EXPECT_DOUBLE_EQ(linear[0], -10.0);
    EXPECT_DOUBLE_EQ(linear[1], 100.0);
    EXPECT_EQ(linear[2], 0.0);
    EXPECT_EQ(inverseEnergyCalibration(0.1, 0.0, 0.0, 2048)[1], 0.0);

    // Round trip over the channels: the fitted inverse maps each channel's energy back close to it.
    const double c0 = 0.02;
    const double c1 = 0.01;
    const double c2 = 1e-7;
    const auto inverse = inverseEnergyCalibration(c0, c1, c2, 1024);
    for (int ch : {0, 100, 512, 1023}) {
        const double e = c0 + c1 * ch + c2 * ch * ch;
        EXPECT_NEAR(inverse[0] + inverse[1] * e + inverse[2] * e * e, ch, 0.05) << ch;
    }
}

TEST(ImageScanTest, CompletionNeedsEveryRowAndAMatchingHeight) {
    const QVariantMap done{{QStringLiteral("imageResolution"), 512}, {QStringLiteral("imageReceivedRows"), 512}};
    EXPECT_TRUE(isImageScanComplete({}, done));
    EXPECT_TRUE(isImageScanComplete({{QStringLiteral("height"), 0}}, done));
    EXPECT_TRUE(isImageScanComplete({{QStringLiteral("height"), 512}}, done));
    EXPECT_FALSE(isImageScanComplete({{QStringLiteral("height"), 256}}, done));
    EXPECT_FALSE(isImageScanComplete({}, {{QStringLiteral("imageResolution"), 512}, {QStringLiteral("imageReceivedRows"), 511}}));
    EXPECT_FALSE(isImageScanComplete({}, {{QStringLiteral("imageResolution"), 0}, {QStringLiteral("imageReceivedRows"), 5}}));

    EXPECT_EQ(compactTimestamp(QStringLiteral("2026-12-14T13:05:09Z")), "20261214-130509");
}

QVariantList rowsOf(int count, int width, int value) {
    QVariantList rows;
    for (int r = 0; r < count; ++r) {
        QVariantList row;
        for (int i = 0; i < width; ++i) {
            row.append(value + r);
        }
        rows.append(QVariant(row));
    }
    return rows;
}

TEST(ImageScanTest, AStoppedScanBecomesASquareWithItsShareFilled) {
    // 100 of 512 rows of 512 pixels: the top 100 rows are filled, the rest is black.
    const QVariantMap partial{{QStringLiteral("rows"), rowsOf(100, 512, 1)},
                              {QStringLiteral("receivedRows"), 100},
                              {QStringLiteral("resolution"), 512}};
    const ScanImagePixels image = scanImagePixels(partial, {});
    ASSERT_EQ(image.width, 512);
    ASSERT_EQ(image.height, 512);
    EXPECT_EQ(image.pixels[0], 1);
    EXPECT_EQ(image.pixels[99 * 512 + 511], 100);
    EXPECT_EQ(image.pixels[100 * 512], 0);

    // Fewer output rows than input rows: nearest rows; the resolution from the status.
    const QVariantMap coarse{{QStringLiteral("rows"), rowsOf(4, 8, 10)}, {QStringLiteral("receivedRows"), 4}};
    const ScanImagePixels scaled = scanImagePixels(coarse, {{QStringLiteral("imageResolution"), 16}});
    ASSERT_EQ(scaled.height, 8);
    // out = 4 * 8 / 16 = 2 rows, from input rows 0 and 2.
    EXPECT_EQ(scaled.pixels[0], 10);
    EXPECT_EQ(scaled.pixels[8], 12);
    EXPECT_EQ(scaled.pixels[16], 0);

    // A complete image, values clamped, a short row padded.
    const QVariantMap whole{
        {QStringLiteral("rows"), QVariantList{QVariantList{-4, 300, 7}, QVariantList{5}}},
        {QStringLiteral("receivedRows"), 2},
        {QStringLiteral("resolution"), 2}};
    const ScanImagePixels full = scanImagePixels(whole, {});
    ASSERT_EQ(full.width, 3);
    ASSERT_EQ(full.height, 2);
    EXPECT_EQ(full.pixels, (std::vector<std::uint8_t>{0, 255, 7, 5, 0, 0}));

    EXPECT_TRUE(scanImagePixels({{QStringLiteral("rows"), QVariantList{QVariantList{}}}}, {}).pixels.empty());
    EXPECT_TRUE(scanImagePixels({}, {}).pixels.empty());
}

}  // namespace
}  // namespace tyx::desktop
