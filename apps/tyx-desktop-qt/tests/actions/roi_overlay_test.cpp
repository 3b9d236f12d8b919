#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

#include "actions/roi_overlay.h"

namespace tyx::desktop {
namespace {

using namespace Qt::StringLiterals;

TEST(RoiOverlay, AnEmptyRecordBecomesAWholeBoxRegion) {
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QVariantMap overlay = normalizeRoiOverlay({});
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    const QString id = overlay.value(u"roiId"_s).toString();
    ASSERT_TRUE(id.startsWith(u"roi-box-"_s)) << id.toStdString();
    const qint64 stamp = id.mid(8).toLongLong();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(overlay.value(u"id"_s).toString(), id);
    EXPECT_EQ(overlay.value(u"kind"_s), QVariant(u"roi"_s));
    EXPECT_EQ(overlay.value(u"shape"_s), QVariant(u"box"_s));
    EXPECT_EQ(overlay.value(u"type"_s), QVariant(u"矩形"_s));
    EXPECT_EQ(overlay.value(u"scanKind"_s), QVariant(u"Map"_s));
    EXPECT_EQ(overlay.size(), 7);

    const QVariantMap geometry = overlay.value(u"geometry"_s).toMap();
    EXPECT_EQ(geometry.value(u"shape"_s), QVariant(u"rectangle"_s));
    for (const QString& key : {u"x1"_s, u"y1"_s, u"x2"_s, u"y2"_s}) {
        EXPECT_TRUE(geometry.contains(key)) << key.toStdString();
        EXPECT_FALSE(geometry.value(key).isValid()) << key.toStdString();
    }
    EXPECT_EQ(geometry.value(u"stepX"_s), QVariant(1));
    EXPECT_EQ(geometry.value(u"stepY"_s), QVariant(1));
    EXPECT_EQ(geometry.value(u"valid"_s), QVariant(true));
    EXPECT_EQ(geometry.value(u"source"_s), QVariant(u"image-page"_s));
    EXPECT_EQ(geometry.size(), 9);
}

TEST(RoiOverlay, ShapeWordsTypesAndScanKinds) {
    struct Case {
        QVariantMap record;
        QString shape, geometryShape, type;
        QVariant scanKind;  // invalid: none written
    };
    const Case cases[] = {
        {{{u"shape"_s, u"point"_s}}, u"point"_s, u"point"_s, u"点"_s, u"Spot"_s},
        {{{u"shape"_s, u"line"_s}, {u"scanKind"_s, u"Map"_s}}, u"line"_s, u"line"_s, u"线"_s, u"Line"_s},
        {{{u"shape"_s, u"rectangle"_s}}, u"box"_s, u"rectangle"_s, u"矩形"_s, u"Map"_s},
        {{{u"shape"_s, u"Point"_s}}, u"box"_s, u"rectangle"_s, u"矩形"_s, u"Map"_s},
        {{{u"shape"_s, u"ellipse"_s}}, u"box"_s, u"rectangle"_s, u"矩形"_s, u"Map"_s},
        // Without a top-level shape the geometry's decides.
        {{{u"geometry"_s, QVariantMap{{u"shape"_s, u"line"_s}}}}, u"line"_s, u"line"_s, u"线"_s, u"Line"_s},
        {{{u"geometry"_s, QVariantMap{{u"shape"_s, u"rectangle"_s}}}}, u"box"_s, u"rectangle"_s, u"矩形"_s, u"Map"_s},
        // Only a "roi" gets a scan kind; an existing kind, even empty, is kept.
        {{{u"shape"_s, u"point"_s}, {u"kind"_s, u"annotation"_s}}, u"point"_s, u"point"_s, u"点"_s, {}},
        {{{u"shape"_s, u"point"_s}, {u"kind"_s, QString()}, {u"scanKind"_s, u"Spot"_s}},
         u"point"_s, u"point"_s, u"点"_s, u"Spot"_s},
        {{{u"shape"_s, u"line"_s}, {u"kind"_s, QString()}}, u"line"_s, u"line"_s, u"线"_s, {}},
        // A given type is kept.
        {{{u"shape"_s, u"line"_s}, {u"type"_s, u"测量线"_s}}, u"line"_s, u"line"_s, u"测量线"_s, u"Line"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QVariant(c.record).toString().toStdString() + " " + c.shape.toStdString());
        const QVariantMap overlay = normalizeRoiOverlay(c.record);
        EXPECT_EQ(overlay.value(u"shape"_s).toString(), c.shape);
        EXPECT_EQ(overlayShapeOf(c.record), c.shape);
        EXPECT_EQ(overlay.value(u"geometry"_s).toMap().value(u"shape"_s).toString(), c.geometryShape);
        EXPECT_EQ(overlay.value(u"type"_s).toString(), c.type);
        EXPECT_EQ(overlay.value(u"scanKind"_s), c.scanKind);
        EXPECT_EQ(overlay.value(u"kind"_s), c.record.contains(u"kind"_s) ? c.record.value(u"kind"_s)
                                                                          : QVariant(u"roi"_s));
    }
}

TEST(RoiOverlay, GeometryKeepsItsValuesAndFillsGapsFromTheTopLevel) {
    const QVariantMap overlay = normalizeRoiOverlay({
        {u"roiId"_s, u"r-1"_s},
        {u"shape"_s, u"box"_s},
        {u"x1"_s, 10}, {u"y1"_s, 20}, {u"x2"_s, 30.5},
        {u"stepX"_s, 4},
        {u"owner"_s, u"page"_s},
        {u"geometry"_s, QVariantMap{{u"x1"_s, 11}, {u"shape"_s, u"box"_s}, {u"valid"_s, false},
                                    {u"source"_s, u"project"_s}, {u"stepY"_s, 3}}},
    });
    const QVariantMap geometry = overlay.value(u"geometry"_s).toMap();
    EXPECT_EQ(geometry.value(u"shape"_s), QVariant(u"rectangle"_s));  // always rewritten
    EXPECT_EQ(geometry.value(u"x1"_s), QVariant(11));                   // its own value wins
    EXPECT_EQ(geometry.value(u"y1"_s), QVariant(20));
    EXPECT_EQ(geometry.value(u"x2"_s), QVariant(30.5));
    EXPECT_TRUE(geometry.contains(u"y2"_s));
    EXPECT_FALSE(geometry.value(u"y2"_s).isValid());
    EXPECT_EQ(geometry.value(u"stepX"_s), QVariant(4));
    EXPECT_EQ(geometry.value(u"stepY"_s), QVariant(3));
    EXPECT_EQ(geometry.value(u"valid"_s), QVariant(false));
    EXPECT_EQ(geometry.value(u"source"_s), QVariant(u"project"_s));
    EXPECT_EQ(overlay.value(u"owner"_s), QVariant(u"page"_s));  // unknown keys pass through
    EXPECT_EQ(overlay.value(u"x1"_s), QVariant(10));
}

TEST(RoiOverlay, IdsComeFromRoiIdThenId) {
    EXPECT_EQ(overlayIdOf({{u"roiId"_s, u"r"_s}, {u"id"_s, u"i"_s}}), u"r"_s);
    EXPECT_EQ(overlayIdOf({{u"roiId"_s, QString()}, {u"id"_s, u"a-1"_s}}), u"a-1"_s);
    const QVariantMap overlay = normalizeRoiOverlay({{u"roiId"_s, QString()}, {u"id"_s, u"a-1"_s}});
    EXPECT_EQ(overlay.value(u"roiId"_s), QVariant(u"a-1"_s));
    EXPECT_EQ(overlay.value(u"id"_s), QVariant(u"a-1"_s));
    EXPECT_TRUE(normalizeRoiOverlay({{u"shape"_s, u"line"_s}}).value(u"id"_s).toString().contains(
        QRegularExpression(u"^roi-line-\\d{13}$"_s)));
}

TEST(RoiOverlay, NormalisingTwiceChangesNothing) {
    const QVariantMap inputs[] = {
        {},
        {{u"shape"_s, u"Point"_s}, {u"kind"_s, u"measurement"_s}},
        {{u"geometry"_s, QVariantMap{{u"shape"_s, u"line"_s}, {u"x1"_s, 1}}}, {u"y2"_s, 5}},
    };
    for (const QVariantMap& input : inputs) {
        const QVariantMap once = normalizeRoiOverlay(input);
        EXPECT_EQ(normalizeRoiOverlay(once), once);
    }
}

// The images page's rows: what the page's own JavaScript built before, case by case.
QVariantMap pageOf(double width, double height, QVariantMap defaults = {}) {
    return {{u"imageWidth"_s, width}, {u"imageHeight"_s, height}, {u"coordinateSpace"_s, u"image-pixel"_s},
            {u"image"_s, QVariantMap{{u"id"_s, u"img-7"_s}, {u"nodeId"_s, u"node-3"_s}}},
            {u"defaults"_s, defaults}};
}

TEST(RoiPageRecord, AnOverlayBecomesAPageRowClampedToTheImage) {
    const QVariantMap defaults{{u"mapPixelDwellTimeUs"_s, 50}, {u"mapFrameCount"_s, 4}};
    const QVariantMap row = roiPageRecord({{u"roiId"_s, u"box-1"_s}, {u"x1"_s, -5}, {u"y1"_s, u"12.5"_s},
                                           {u"x2"_s, 250}, {u"y2"_s, 40.25},
                                           {u"geometry"_s, QVariantMap{{u"x1"_s, 7}, {u"stepX"_s, 2}}}},
                                          pageOf(200, 100, defaults));
    EXPECT_EQ(row.value(u"roiId"_s), QVariant(u"box-1"_s));
    EXPECT_EQ(row.value(u"overlayId"_s), QVariant(u"box-1"_s));
    EXPECT_EQ(row.value(u"kind"_s), QVariant(u"roi"_s));
    EXPECT_EQ(row.value(u"shape"_s), QVariant(u"box"_s));
    EXPECT_EQ(row.value(u"type"_s), QVariant(u"矩形"_s));
    EXPECT_EQ(row.value(u"name"_s), QVariant(u"区域"_s));
    EXPECT_EQ(row.value(u"label"_s), QVariant(QString()));
    // The top level wins over the geometry; numbers are read from text; all is clamped.
    EXPECT_EQ(row.value(u"x1"_s).toDouble(), 0);
    EXPECT_EQ(row.value(u"y1"_s).toDouble(), 12.5);
    EXPECT_EQ(row.value(u"x2"_s).toDouble(), 200);
    EXPECT_EQ(row.value(u"y2"_s).toDouble(), 40.25);
    EXPECT_EQ(row.value(u"x"_s).toDouble(), 200);
    EXPECT_EQ(row.value(u"stepX"_s).toDouble(), 2);
    EXPECT_EQ(row.value(u"stepY"_s).toDouble(), 1);
    EXPECT_EQ(row.value(u"detail"_s), QVariant(u"200.0 px × 27.8 px"_s));  // 27.75 rounds up
    EXPECT_EQ(row.value(u"dwellTimeText"_s), QVariant(u"50 µs"_s));
    EXPECT_EQ(row.value(u"effectiveSampleText"_s), QVariant(u"4 帧"_s));
    EXPECT_EQ(row.value(u"lineDelayText"_s), QVariant(u"—"_s));
    EXPECT_EQ(row.value(u"scanKind"_s), QVariant(u"Map"_s));
    EXPECT_EQ(row.value(u"imageAssetId"_s), QVariant(u"img-7"_s));
    EXPECT_EQ(row.value(u"projectNodeId"_s), QVariant(u"node-3"_s));
    EXPECT_EQ(row.value(u"imageWidth"_s).toDouble(), 200);
    EXPECT_EQ(row.value(u"lockedResult"_s), QVariant(false));
    EXPECT_EQ(row.value(u"color"_s), row.value(u"dotColor"_s));
    EXPECT_TRUE(row.value(u"color"_s).toString().startsWith(u'#'));
    EXPECT_FALSE(row.contains(u"text"_s));

    const QVariantMap geometry = row.value(u"geometry"_s).toMap();
    EXPECT_EQ(geometry.value(u"shape"_s), QVariant(u"rectangle"_s));
    EXPECT_EQ(geometry.value(u"x1"_s).toDouble(), 0);
    EXPECT_EQ(geometry.value(u"stepX"_s).toDouble(), 2);
    EXPECT_EQ(geometry.value(u"valid"_s), QVariant(true));
    EXPECT_EQ(geometry.value(u"source"_s), QVariant(u"image-page"_s));
    EXPECT_EQ(geometry.value(u"coordinateSpace"_s), QVariant(u"image-pixel"_s));
}

TEST(RoiPageRecord, KindsShapesAndTheirTexts) {
    struct Case {
        QVariantMap record;
        QString kind, shape, type, name, scanKind, detail;
    };
    const QVariant null = QVariant::fromValue(nullptr);
    const Case cases[] = {
        {{{u"shape"_s, u"point"_s}, {u"x2"_s, 10.5}, {u"y2"_s, 3.49}}, u"roi"_s, u"point"_s, u"点"_s, u"点"_s,
         u"Spot"_s, u"X: 11 px   Y: 3 px"_s},
        {{{u"geometry"_s, QVariantMap{{u"shape"_s, u"line"_s}}}, {u"x2"_s, 3}, {u"y2"_s, 4}}, u"roi"_s, u"line"_s,
         u"线"_s, u"线"_s, u"Line"_s, u"长度: 5.0 px"_s},
        {{{u"kind"_s, u"measurement"_s}, {u"shape"_s, u"line"_s}, {u"x1"_s, 1}, {u"x2"_s, 1.25}},
         u"measurement"_s, u"line"_s, u"测量"_s, u"测量"_s, QString(), u"长度: 0.3 px"_s},
        {{{u"kind"_s, u"annotation"_s}, {u"shape"_s, u"box"_s}, {u"scanKind"_s, u"Map"_s}, {u"x2"_s, 9}},
         u"annotation"_s, u"box"_s, u"标注"_s, u"标注"_s, u"Map"_s, u"X: 9 px   Y: 0 px"_s},
        // Unknown and empty kinds are regions; unknown shapes boxes; null reads as absent.
        {{{u"kind"_s, u"other"_s}, {u"shape"_s, u"ellipse"_s}, {u"x1"_s, null}, {u"x2"_s, 4}, {u"y2"_s, 2}},
         u"roi"_s, u"box"_s, u"矩形"_s, u"区域"_s, u"Map"_s, u"4.0 px × 2.0 px"_s},
        {{{u"kind"_s, QString()}, {u"shape"_s, u"line"_s}, {u"type"_s, u"测量线"_s}, {u"name"_s, u"L"_s},
          {u"detail"_s, u"given"_s}},
         u"roi"_s, u"line"_s, u"测量线"_s, u"L"_s, u"Line"_s, u"given"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QVariant(c.record).toString().toStdString() + " " + c.detail.toStdString());
        const QVariantMap row = roiPageRecord(c.record, pageOf(100, 100));
        EXPECT_EQ(row.value(u"kind"_s).toString(), c.kind);
        EXPECT_EQ(row.value(u"shape"_s).toString(), c.shape);
        EXPECT_EQ(row.value(u"type"_s).toString(), c.type);
        EXPECT_EQ(row.value(u"name"_s).toString(), c.name);
        EXPECT_EQ(row.value(u"scanKind"_s).toString(), c.scanKind);
        EXPECT_EQ(row.value(u"detail"_s).toString(), c.detail);
        EXPECT_EQ(row.contains(u"text"_s), c.kind == u"annotation"_s);
    }
}

TEST(RoiPageRecord, IdsNamesAndColours) {
    // Without any id the ids stay empty for the page to fill.
    const QVariantMap unnamed = roiPageRecord({{u"shape"_s, u"point"_s}}, pageOf(10, 10));
    EXPECT_EQ(unnamed.value(u"roiId"_s), QVariant(QString()));
    EXPECT_EQ(unnamed.value(u"overlayId"_s), QVariant(QString()));

    const QVariantMap fromOverlayId = roiPageRecord({{u"overlayId"_s, u"ov-2"_s}, {u"label"_s, u"Lab"_s}}, pageOf(10, 10));
    EXPECT_EQ(fromOverlayId.value(u"roiId"_s), QVariant(u"ov-2"_s));
    EXPECT_EQ(fromOverlayId.value(u"id"_s), QVariant(u"ov-2"_s));
    EXPECT_EQ(fromOverlayId.value(u"name"_s), QVariant(u"Lab"_s));
    EXPECT_EQ(fromOverlayId.value(u"label"_s), QVariant(u"Lab"_s));

    const QVariantMap numeric = roiPageRecord({{u"id"_s, 5}, {u"roiId"_s, QString()}, {u"name"_s, u"N"_s}}, pageOf(10, 10));
    EXPECT_EQ(numeric.value(u"roiId"_s), QVariant(u"5"_s));
    EXPECT_EQ(numeric.value(u"label"_s), QVariant(u"N"_s));

    // The colour is a hash of the id over the shape's palette: h = (31 h + code) mod 2^32.
    // "point-1" hashes to 4 mod 6 (the fifth green); the same id always gets the same colour.
    EXPECT_EQ(roiPageRecord({{u"roiId"_s, u"point-1"_s}, {u"shape"_s, u"point"_s}}, pageOf(10, 10)).value(u"color"_s),
              QVariant(u"#86EFAC"_s));
    EXPECT_EQ(roiPageRecord({{u"roiId"_s, u"x"_s}, {u"kind"_s, u"annotation"_s}}, pageOf(10, 10)).value(u"color"_s),
              QVariant(u"#38BDF8"_s));
    const QVariantMap given = roiPageRecord({{u"roiId"_s, u"a"_s}, {u"color"_s, u"#123456"_s}}, pageOf(10, 10));
    EXPECT_EQ(given.value(u"dotColor"_s), QVariant(u"#123456"_s));

    const QVariantMap annotation = roiPageRecord({{u"roiId"_s, u"a"_s}, {u"kind"_s, u"annotation"_s}}, pageOf(10, 10));
    EXPECT_EQ(annotation.value(u"text"_s), QVariant(u"标注"_s));
}

TEST(RoiPageRecord, ScanProfileTextsAndOverrides) {
    const QVariantMap defaults{{u"pointDwellTimeUs"_s, 2000}, {u"maxPulseCount"_s, 50000},
                               {u"linePixelDwellTimeUs"_s, 500}, {u"maxLiveTimeS"_s, 30.5}};
    const QVariantMap point = roiPageRecord({{u"roiId"_s, u"p"_s}, {u"shape"_s, u"point"_s}}, pageOf(10, 10, defaults));
    EXPECT_EQ(point.value(u"dwellTimeText"_s), QVariant(u"2.0 ms"_s));
    EXPECT_EQ(point.value(u"sampleCountText"_s), QVariant(u"50000 计数"_s));
    EXPECT_EQ(point.value(u"scanSizeText"_s), QVariant(QString()));
    for (const char* key : {"overrideDwellUs", "overrideSampleCount", "overrideLineDelayUs", "overrideScanWidthPx",
                            "overrideScanHeightPx"}) {
        EXPECT_EQ(point.value(QLatin1String(key)).toDouble(), -1) << key;
    }
    EXPECT_EQ(point.value(u"hasScanProfileOverride"_s), QVariant(false));

    const QVariantMap line = roiPageRecord({{u"roiId"_s, u"l"_s}, {u"shape"_s, u"line"_s},
                                            {u"dwellTimeUs"_s, 12.5}, {u"sampleCount"_s, u""_s},
                                            {u"lineDelayUs"_s, u"1500"_s}, {u"scanWidthPx"_s, 63.5},
                                            {u"scanHeightPx"_s, 8}, {u"hasScanProfileOverride"_s, true}},
                                           pageOf(10, 10, defaults));
    EXPECT_EQ(line.value(u"dwellTimeText"_s), QVariant(u"13 µs"_s));       // 12.5 rounds up
    EXPECT_EQ(line.value(u"sampleCountText"_s), QVariant(u"30.5 s"_s));    // the default
    EXPECT_EQ(line.value(u"lineDelayText"_s), QVariant(u"1.5 ms"_s));
    EXPECT_EQ(line.value(u"scanSizeText"_s), QVariant(u"64 × 8 px"_s));
    EXPECT_EQ(line.value(u"overrideDwellUs"_s).toDouble(), 12.5);
    EXPECT_EQ(line.value(u"overrideSampleCount"_s).toDouble(), -1);  // empty text is no override
    EXPECT_EQ(line.value(u"overrideLineDelayUs"_s).toDouble(), 1500);
    EXPECT_EQ(line.value(u"hasScanProfileOverride"_s), QVariant(true));

    const QVariantMap negative = roiPageRecord({{u"roiId"_s, u"n"_s}, {u"lineDelayUs"_s, -3}, {u"dwellTimeUs"_s, u"x"_s},
                                                {u"hasScanProfileOverride"_s, u"true"_s}},
                                               pageOf(10, 10));
    EXPECT_EQ(negative.value(u"overrideLineDelayUs"_s).toDouble(), -1);
    EXPECT_EQ(negative.value(u"overrideDwellUs"_s).toDouble(), -1);
    EXPECT_EQ(negative.value(u"lineDelayText"_s), QVariant(u"—"_s));
    EXPECT_EQ(negative.value(u"dwellTimeText"_s), QVariant(u"—"_s));
    EXPECT_EQ(negative.value(u"hasScanProfileOverride"_s), QVariant(false));  // only a true boolean
}

TEST(RoiPageRecord, GivenGeometryFlagsAndPositions) {
    const QVariant null = QVariant::fromValue(nullptr);
    const QVariantMap row = roiPageRecord({{u"roiId"_s, u"g"_s}, {u"x"_s, 500}, {u"y"_s, null},
                                           {u"imageWidth"_s, u"640"_s}, {u"lockedResult"_s, true},
                                           {u"geometry"_s, QVariantMap{{u"valid"_s, null}, {u"source"_s, u"project"_s},
                                                                       {u"y2"_s, 6}, {u"stepY"_s, null}}}},
                                          pageOf(100, 50));
    EXPECT_EQ(row.value(u"x"_s).toDouble(), 100);  // clamped
    EXPECT_EQ(row.value(u"y"_s).toDouble(), 6);    // null: the second corner
    EXPECT_EQ(row.value(u"imageWidth"_s).toDouble(), 640);
    EXPECT_EQ(row.value(u"imageHeight"_s).toDouble(), 50);
    EXPECT_EQ(row.value(u"lockedResult"_s), QVariant(true));
    EXPECT_EQ(row.value(u"stepY"_s).toDouble(), 1);
    const QVariantMap geometry = row.value(u"geometry"_s).toMap();
    EXPECT_EQ(geometry.value(u"valid"_s), QVariant(false));  // given, but not true
    EXPECT_EQ(geometry.value(u"source"_s), QVariant(u"project"_s));
    EXPECT_EQ(geometry.value(u"y2"_s).toDouble(), 6);

    // A geometry that is not a map is none.
    const QVariantMap listed = roiPageRecord({{u"roiId"_s, u"h"_s}, {u"geometry"_s, QVariantList{1, 2}}}, pageOf(10, 10));
    EXPECT_EQ(listed.value(u"geometry"_s).toMap().value(u"valid"_s), QVariant(true));
}

}  // namespace
}  // namespace tyx::desktop
