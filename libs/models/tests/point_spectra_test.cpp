#include "tyx/models/point_spectra.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tyx::models {
namespace {

using Histogram = std::vector<std::uint16_t>;

TEST(CompactPointSpectrum, AddsHistogramsChannelByChannelAndKeepsOnlyFilledChannels) {
    CompactPointSpectrum point;
    point.add_histogram(Histogram{0, 3, 0, 0, 1, 0});
    point.add_histogram(Histogram{2, 1, 0, 0, 0, 0, 7});  // longer: a channel beyond the first frame's
    point.add_histogram(Histogram{0, 0, 0, 0, 0, 0, 0});

    EXPECT_EQ(point.entries, (std::vector<ChannelCount>{{0, 2}, {1, 4}, {4, 1}, {6, 7}}));
    EXPECT_EQ(point.total_counts, 14U);
    EXPECT_EQ(point.dense(8), (std::vector<double>{2, 4, 0, 0, 1, 0, 7, 0}));
}

TEST(CompactPointSpectrum, CountsBeyondSixteenBitsSpreadOverAdjacentEntriesAndLoseNothing) {
    CompactPointSpectrum point;
    point.add_histogram(Histogram{65535, 1});
    point.add_histogram(Histogram{65535, 1});
    point.add_histogram(Histogram{2, 0, 5});

    EXPECT_EQ(point.dense(3), (std::vector<double>{131072, 2, 5}));
    EXPECT_EQ(point.total_counts, 131079U);
    for (std::size_t i = 1; i < point.entries.size(); ++i) {
        EXPECT_LE(point.entries[i - 1].channel, point.entries[i].channel);
    }
}

TEST(PointSpectra, DenseAndCompactFormsRoundTripAndWholeSpectraAreNoPoints) {
    const std::vector<PointSpectrum> dense{
        {-1, -1, {9, 9, 9}, 3.0},  // the whole spectrum, not a point
        {0, 0, {0, 2, 0}, 0.5},
        {-1, 4, {1, 0, 70000}, 0.25},
    };
    const std::optional<PointSpectra> compact = compact_point_spectra(dense);
    ASSERT_TRUE(compact.has_value());
    ASSERT_EQ(compact->size(), 2U);
    EXPECT_EQ(compact->channel_count, 3U);
    EXPECT_EQ(compact->points[1].total_counts, 70001U);

    const std::vector<PointSpectrum> back = dense_point_spectra(*compact);
    ASSERT_EQ(back.size(), 2U);
    EXPECT_EQ(back[0].counts, dense[1].counts);
    EXPECT_EQ(back[1].counts, dense[2].counts);
    EXPECT_EQ(back[1].x, -1);
    EXPECT_EQ(back[1].y, 4);
    EXPECT_DOUBLE_EQ(back[1].live_time_seconds, 0.25);
}

TEST(PointSpectra, FractionalAndNegativeCountsAreRoundedOrDroppedAndHugeSpectraRefused) {
    const std::optional<CompactPointSpectrum> point = compact_point_spectrum({1, 1, {-3, 0.4, 2.6}, 1.0});
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(point->dense(3), (std::vector<double>{0, 0, 3}));

    std::vector<double> wide(kMaxCompactChannels + 1, 0.0);
    EXPECT_TRUE(compact_point_spectrum({0, 0, wide, 1.0}).has_value());  // empty beyond the limit
    wide.back() = 1.0;
    EXPECT_FALSE(compact_point_spectrum({0, 0, wide, 1.0}).has_value());
    EXPECT_FALSE(compact_point_spectrum({0, 0, {1e12}, 1.0}).has_value());
}

}  // namespace
}  // namespace tyx::models
