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

}  // namespace
}  // namespace tyx::desktop
