#include <gtest/gtest.h>

#include <QColor>
#include <QSignalSpy>
#include <cmath>
#include <limits>

#include "oscilloscopy/osc_waveform_quick_item.h"

using tyx::desktop::OscWaveformQuickItem;

TEST(OscWaveformItemProperties, NumbersAreClampedAndRepeatsEmitNothing) {
    OscWaveformQuickItem item;
    QSignalSpy minSpy(&item, &OscWaveformQuickItem::viewMinFracChanged);
    QSignalSpy zoomSpy(&item, &OscWaveformQuickItem::yZoomFactorChanged);

    item.setViewMinFrac(-0.5);
    EXPECT_EQ(item.viewMinFrac(), 0.0);
    EXPECT_EQ(minSpy.count(), 0) << "-0.5 normalises to the current 0";
    item.setViewMinFrac(0.25);
    item.setViewMinFrac(0.25);
    EXPECT_EQ(minSpy.count(), 1);
    item.setViewMinFrac(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(item.viewMinFrac(), 0.0);
    item.setViewMaxFrac(3.0);
    EXPECT_EQ(item.viewMaxFrac(), 1.0);

    const struct {
        double in, out;
    } zooms[] = {{1000.0, 100.0}, {0.0, 0.01}, {std::numeric_limits<double>::infinity(), 1.0}, {2.5, 2.5}};
    for (const auto& z : zooms) {
        item.setYZoomFactor(z.in);
        EXPECT_EQ(item.yZoomFactor(), z.out) << z.in;
    }
    EXPECT_EQ(zoomSpy.count(), 4);
}

TEST(OscWaveformItemProperties, ListsMapsAndColoursAreNormalised) {
    OscWaveformQuickItem item;

    item.setHiddenBits({3, QStringLiteral("3"), 3.0, -1, 16, QStringLiteral("x"), 5});
    EXPECT_EQ(item.hiddenBits(), (QVariantList{3, 5}));
    // QVariant::toInt wraps 2^32 + 3 to 3 and turns NaN or 1e300 into 0 with ok=true: such
    // values lie outside 0..15 and must be dropped, not alias a real channel.
    const QVariantList outOfRange{4294967299.0, QVariant::fromValue<qulonglong>(4294967299ULL),
                                  QStringLiteral("4294967299"), std::numeric_limits<double>::quiet_NaN(), 1e300,
                                  15.7, QVariant::fromValue<qlonglong>(-4294967293LL)};
    item.setHiddenBits(outOfRange);
    EXPECT_EQ(item.hiddenBits(), QVariantList{});
    item.setChannelOrder(outOfRange + QVariantList{15.2, 2});
    EXPECT_EQ(item.channelOrder(), (QVariantList{15, 2}));

    QVariantMap ranges;
    ranges.insert(QStringLiteral("03"), QVariantMap{{QStringLiteral("minimum"), 1}, {QStringLiteral("maximum"), 2}});
    ranges.insert(QStringLiteral("16"), QVariantMap{{QStringLiteral("minimum"), 0}, {QStringLiteral("maximum"), 9}});
    ranges.insert(QStringLiteral("4"), QVariantMap{{QStringLiteral("minimum"), 2}, {QStringLiteral("maximum"), 2}});
    item.setChannelYRanges(ranges);
    const QVariantMap stored = item.channelYRanges();
    ASSERT_EQ(stored.keys(), QStringList{QStringLiteral("3")});
    EXPECT_EQ(stored[QStringLiteral("3")].toMap()[QStringLiteral("minimum")].toDouble(), 1.0);
    EXPECT_EQ(stored[QStringLiteral("3")].toMap()[QStringLiteral("maximum")].toDouble(), 2.0);

    QSignalSpy colourSpy(&item, &OscWaveformQuickItem::channelColorsChanged);
    item.setChannelColors({QStringLiteral("no-such-colour")});
    EXPECT_EQ(item.channelColors(), OscWaveformQuickItem::defaultChannelColors());
    EXPECT_EQ(colourSpy.count(), 0) << "the defaults were already stored";
    item.setChannelColors({QStringLiteral("red"), QStringLiteral("#00ff00")});
    ASSERT_EQ(item.channelColors().size(), 2);
    EXPECT_EQ(item.channelColors()[1].value<QColor>(), QColor(0, 255, 0));
    EXPECT_EQ(colourSpy.count(), 1);
}

TEST(OscWaveformItemProperties, SampleAtRefusesBadArgumentsAndUnknownVersions) {
    OscWaveformQuickItem item;
    EXPECT_FALSE(item.sampleAt(16, 0)[QStringLiteral("valid")].toBool());
    EXPECT_FALSE(item.sampleAt(0, -1)[QStringLiteral("valid")].toBool());
    item.setRepositoryVersion(7);
    EXPECT_FALSE(item.sampleAt(0, 0)[QStringLiteral("valid")].toBool());
    EXPECT_EQ(item.sampleAt(0, 0).size(), 1);
}
