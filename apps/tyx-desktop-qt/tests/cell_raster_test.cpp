// Cell rasterisation of the live SEM preview and the element heat maps. Expected colours are
// worked by hand from the rules in the comments of views/cell_raster.h.
#include <gtest/gtest.h>

#include <QVariantList>
#include <cmath>
#include <limits>
#include <vector>

#include "views/cell_raster.h"

namespace tyx::desktop::raster {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

QRgb grey(int v) { return qRgb(v, v, v); }

TEST(GreyCells, ValuesBecomeClampedRoundedGreys) {
    struct Case {
        QVariant value;
        int grey;
    };
    const std::vector<Case> cases = {
        {QVariant(12.5), 13},       {QVariant(254.4), 254},         {QVariant(300), 255},
        {QVariant(-4), 0},          {QVariant(kNaN), 0},            {QVariant(QStringLiteral("7")), 7},
        {QVariant(QStringLiteral("dark")), 0}, {QVariant(), 0},
    };
    for (const Case& c : cases) {
        const QImage image = greyCells({QVariant(QVariantList{c.value})}, 1, 1, 1);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.pixel(0, 0), grey(c.grey)) << c.value.toString().toStdString();
    }
}

TEST(GreyCells, RowsAndColumnsAreSampledFromTheSource) {
    // Four rows of four values shown as two rows of two cells: rows 0 and 2, columns 0 and 2.
    QVariantList rows;
    for (int r = 0; r < 4; ++r) {
        QVariantList row;
        for (int c = 0; c < 4; ++c) {
            row.append(10 * r + c);
        }
        rows.append(QVariant(row));
    }
    const QImage image = greyCells(rows, 2, 2, 4);
    EXPECT_EQ(image.pixel(0, 0), grey(0));
    EXPECT_EQ(image.pixel(1, 0), grey(2));
    EXPECT_EQ(image.pixel(0, 1), grey(20));
    EXPECT_EQ(image.pixel(1, 1), grey(22));
    // A short row is stretched over the width; a row that is no list paints black.
    const QImage ragged = greyCells({QVariant(QVariantList{50, 60}), QVariant(QStringLiteral("row"))}, 4, 2, 4);
    EXPECT_EQ(ragged.pixel(1, 0), grey(50));
    EXPECT_EQ(ragged.pixel(3, 0), grey(60));
    EXPECT_EQ(ragged.pixel(2, 1), grey(0));
    EXPECT_TRUE(greyCells({}, 4, 4, 4).isNull());
    EXPECT_TRUE(greyCells(rows, 0, 4, 4).isNull());
}

TEST(PooledRampMap, PoolsByMaximumAndRampsThroughTheColour) {
    // 4 x 1 values into 2 cells over 4 px: cell 0 pools 0 and 10 (max 10 = hi: white), cell 1
    // pools 7.5 and 2 (t = 0.75: the colour itself).
    const std::vector<double> values = {0, 10, 7.5, 2};
    const PlacedImage map = pooledRampMap(values, {4, 1}, QRectF(0, 0, 4, 1), {2, 1}, 0, 10, qRgb(0xEA, 0xB3, 0x08));
    ASSERT_EQ(map.image.size(), QSize(4, 1));
    EXPECT_EQ(map.image.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(map.image.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(map.image.pixel(2, 0), qRgb(0xEA, 0xB3, 0x08));
    EXPECT_EQ(map.image.pixel(3, 0), qRgb(0xEA, 0xB3, 0x08));
}

TEST(PooledRampMap, UndefinedCellsAndPlacement) {
    // A NaN cell and a cell that no value reaches paint black. A rectangle that starts within a
    // pixel is placed at that pixel; each cell covers the pixels from the one its left edge falls
    // in, as many as its width rounded up.
    const std::vector<double> values = {5, kNaN, 10};
    const PlacedImage map = pooledRampMap(values, {2, 2}, QRectF(1.5, 2, 2, 2), {2, 2}, 0, 10, qRgb(255, 0, 0));
    EXPECT_EQ(map.origin, QPoint(1, 2));
    ASSERT_EQ(map.image.size(), QSize(3, 2));
    EXPECT_EQ(map.image.pixel(0, 0), qRgb(170, 0, 0));  // 5 of 10: t = 0.5, two thirds of the colour
    EXPECT_EQ(map.image.pixel(1, 0), qRgb(0, 0, 0));    // the NaN
    EXPECT_EQ(map.image.pixel(0, 1), qRgb(255, 255, 255));
    EXPECT_EQ(map.image.pixel(1, 1), qRgb(0, 0, 0));    // no value reached it
    EXPECT_EQ(qAlpha(map.image.pixel(2, 0)), 0);
    // A flat range or an unusable placement draws nothing.
    EXPECT_TRUE(pooledRampMap(values, {2, 2}, QRectF(0, 0, 4, 4), {2, 2}, 3, 3, qRgb(255, 0, 0)).image.isNull());
    EXPECT_TRUE(pooledRampMap(values, {2, 2}, QRectF(0, 0, kNaN, 4), {2, 2}, 0, 10, qRgb(255, 0, 0)).image.isNull());
    EXPECT_TRUE(pooledRampMap(values, {0, 2}, QRectF(0, 0, 4, 4), {2, 2}, 0, 10, qRgb(255, 0, 0)).image.isNull());
}

TEST(CompositeMap, BrightestChannelPerCellOverTheBackdrop) {
    // Red: contrast (4 - 1) / 4 = 0.75 opens the gate fully, t = (v - min) / (max - min).
    // Blue: uniform, contrast 0 closes it, every positive cell a faint 0.16 tint.
    const std::vector<double> red = {0, 0, 4, 0};
    const std::vector<double> blue = {2, 2, 2, 2};
    const std::vector<CompositeLayer> layers = {{red, {2, 2}, 0, 4, 4, qRgb(200, 0, 0)},
                                                {blue, {2, 2}, 2, 2, 8, qRgb(0, 0, 250)}};
    const PlacedImage map = compositeMap(layers, QRectF(0, 0, 2, 2), {2, 2});
    ASSERT_EQ(map.image.size(), QSize(2, 2));
    EXPECT_EQ(map.image.pixel(0, 0), qRgb(0, 0, 40));
    EXPECT_EQ(map.image.pixel(0, 1), qRgb(200, 0, 40));
    // Nothing lit: nothing drawn. Zero cells alone keep the backdrop where another is lit.
    const std::vector<double> zeros = {0, 0, 0, 0};
    const std::vector<CompositeLayer> dark = {{zeros, {2, 2}, 0, 0, 0, qRgb(200, 0, 0)}};
    EXPECT_TRUE(compositeMap(dark, QRectF(0, 0, 2, 2), {2, 2}).image.isNull());
    const std::vector<CompositeLayer> one = {{red, {2, 2}, 0, 4, 4, qRgb(200, 0, 0)}};
    EXPECT_EQ(compositeMap(one, QRectF(0, 0, 2, 2), {2, 2}).image.pixel(0, 0), qRgb(0x0B, 0x12, 0x20));
}

TEST(CompositeMap, ValuesShorterThanTheGridAreNotReadPast) {
    // One value: its mean is its maximum, so the gate is shut and it shows as the faint tint.
    const std::vector<double> few = {9};
    const std::vector<CompositeLayer> layers = {{few, {512, 512}, 0, 9, 9, qRgb(0, 200, 0)}};
    const PlacedImage map = compositeMap(layers, QRectF(0, 0, 4, 4), {4, 4});
    ASSERT_FALSE(map.image.isNull());
    EXPECT_EQ(map.image.pixel(0, 0), qRgb(0, 32, 0));
    EXPECT_EQ(map.image.pixel(3, 3), qRgb(0x0B, 0x12, 0x20));
}

}  // namespace
}  // namespace tyx::desktop::raster
