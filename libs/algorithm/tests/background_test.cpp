#include "tyx/algorithm/background.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tyx::algorithm {
namespace {

using ::testing::DoubleNear;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Ge;
using ::testing::Pointwise;

// Flat level plus a Gaussian peak.
std::vector<double> peak_on_flat(std::size_t n, double level, double amplitude, double centre, double sigma) {
    std::vector<double> y(n, level);
    for (std::size_t i = 0; i < n; ++i) {
        const double z = (static_cast<double>(i) - centre) / sigma;
        y[i] += amplitude * std::exp(-0.5 * z * z);
    }
    return y;
}

// Square and square root may round one ulp up, hence the relative slack.
bool never_above(const std::vector<double>& background, const std::vector<double>& input,
                 double slack = 0.0) {
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (background[i] > std::max(input[i], 0.0) * (1.0 + slack)) {
            return false;
        }
    }
    return background.size() == input.size();
}

TEST(MinimumWindowTable, BandsAndFirstChannel) {
    // n = 2048: d1 = 700, d2 = 910, d3 = 1024.
    const std::vector<std::int32_t> t = make_minimum_window_table(2048);
    ASSERT_EQ(t.size(), 2048u);
    EXPECT_EQ(t[0], 32);
    EXPECT_EQ(t[1], 30);
    EXPECT_EQ(t[700], 30);
    EXPECT_EQ(t[701], 11);
    EXPECT_EQ(t[910], 11);
    EXPECT_EQ(t[911], 6);
    EXPECT_EQ(t[1024], 6);
    EXPECT_EQ(t[1025], 11);
    EXPECT_EQ(t[2047], 11);
    EXPECT_TRUE(make_minimum_window_table(0).empty());
    EXPECT_THAT(make_minimum_window_table(1), ElementsAre(32));
    // n = 3: all three limits truncate to 1.
    EXPECT_THAT(make_minimum_window_table(3), ElementsAre(32, 30, 11));
}

TEST(RollingMinimum, WindowsFromTheTable) {
    std::vector<double> v{5, 5, 5, 0, 5, 5, 5, 5, 5};
    rolling_minimum(v, {});  // 10 / 3 = 3 everywhere
    EXPECT_THAT(v, ElementsAre(0, 0, 0, 0, 0, 0, 0, 5, 5));

    // Table value 3 (half-width 1), negative (floored to 1); missing entries use 10.
    std::vector<double> w{4, 1, 4, 4, 4, 4, 4, 4, 2};
    rolling_minimum(w, {3, -7, 3, 3});
    EXPECT_THAT(w, ElementsAre(1, 1, 1, 4, 1, 2, 2, 2, 2));

    std::vector<double> huge{3, 1, 2};
    rolling_minimum(huge, {2000000000, 2000000000, 2000000000});
    EXPECT_THAT(huge, ElementsAre(1, 1, 1));
    std::vector<double> empty;
    rolling_minimum(empty, {30});
    EXPECT_TRUE(empty.empty());
}

TEST(BackgroundOpening, SlopesStayNarrowPeaksGo) {
    // A slope stays, but for the channels within a window of an end, which has no room beyond it.
    EXPECT_THAT(background_opening({1, 2, 3, 4, 5, 6, 7, 8}, {2}), ElementsAre(1, 2, 3, 4, 5, 6, 6, 6));
    EXPECT_THAT(background_opening({1, 1, 1, 9, 9, 9, 1, 1, 1}, {2}), ElementsAre(1, 1, 1, 1, 1, 1, 1, 1, 1));
    // A peak on a falling slope goes down to the level on its upper side.
    EXPECT_THAT(background_opening({9, 8, 7, 6, 9, 9, 3, 2, 1, 0}, {1}), ElementsAre(8, 8, 7, 6, 6, 6, 3, 2, 1, 0));
    // Wider than the window: kept.
    const std::vector<double> plateau{1, 1, 5, 5, 5, 5, 1, 1};
    EXPECT_EQ(background_opening(plateau, std::vector<std::size_t>{1}), plateau);
    EXPECT_TRUE(background_opening({}, {3}).empty());
    EXPECT_THAT(background_opening({3, 1, 2}, {100}), ElementsAre(1, 1, 1));
}

TEST(ClipToChords, OnePassFromTheInput) {
    EXPECT_THAT(clip_to_chords({0, 10, 4, 10, 0}, {1}), ElementsAre(0, 2, 4, 2, 0));
    // Channels nearer an end than their half-width keep their value; an empty list changes nothing.
    EXPECT_THAT(clip_to_chords({5, 9, 5}, {2}), ElementsAre(5, 9, 5));
    EXPECT_THAT(clip_to_chords({5, 9, 5}, {}), ElementsAre(5, 9, 5));
}

// An opening under a peak on a falling continuum keeps the upper foot's level: bridged, the run
// follows the straight continuum again. What no line may span stays as the opening left it: a
// step of the continuum under the run (an absorption edge), a run wider than four reaches, a run
// the noise explains, and a run with another peak between it and the line's ends.
TEST(BridgePeakRuns, LineUnderAnIsolatedPeakOnASlopeOnly) {
    constexpr std::size_t n = 60;
    struct Case {
        const char* what;
        double (*continuum)(std::size_t i);
        std::size_t first, last;  // the run the opening lifted to its first channel's level
        double noise;
        bool bridged;
        std::size_t neighbour = 0;  // a second run of three channels there, when not 0
    };
    const auto falling = [](std::size_t i) { return 100.0 - static_cast<double>(i); };
    const auto step = [](std::size_t i) { return i < 30 ? 100.0 : 60.0; };
    const std::vector<Case> cases{
        {"a peak on a falling continuum", +falling, 27, 33, 0.0, true},
        {"a peak over a step", +step, 27, 33, 0.0, false},
        {"a run five reaches wide", +falling, 22, 36, 0.0, false},
        {"a run within the noise", +falling, 27, 33, 20.0, false},
        {"a peak beside the run", +falling, 27, 33, 0.0, false, 35},
    };
    for (const Case& c : cases) {
        std::vector<double> opened(n);
        std::vector<double> input(n);
        for (std::size_t i = 0; i < n; ++i) {
            opened[i] = input[i] = c.continuum(i);
        }
        for (std::size_t i = c.first; i <= c.last; ++i) {
            input[i] += 50.0;
            opened[i] = c.continuum(c.first - 1);
        }
        for (std::size_t i = c.neighbour; c.neighbour != 0 && i < c.neighbour + 3; ++i) {
            input[i] += 50.0;
        }
        const std::vector<double> out = bridge_peak_runs(opened, input, {3}, std::vector<double>(n, c.noise));
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_DOUBLE_EQ(out[i], c.bridged ? std::min(opened[i], c.continuum(i)) : opened[i])
                << c.what << ", channel " << i;
        }
    }
    EXPECT_TRUE(bridge_peak_runs({}, {}, {3}, {}).empty());
}

TEST(BackgroundLocalMin, ClippedWindows) {
    const std::vector<double> y{9, 3, 8, 7, 6, 1, 9};
    EXPECT_THAT(background_local_min(y, 1), ElementsAre(3, 3, 3, 6, 1, 1, 1));
    EXPECT_EQ(background_local_min(y, 0), background_local_min(y, 1));
    EXPECT_THAT(background_local_min(y, 1000), Each(1.0));
    EXPECT_THAT(background_local_min(y, 2), ElementsAre(3, 3, 3, 1, 1, 1, 1));
    EXPECT_TRUE(background_local_min({}, 4).empty());
}

TEST(BackgroundSnip, FlatStaysAndPeakIsClipped) {
    const std::vector<double> flat(64, 50.0);
    EXPECT_THAT(background_snip(flat, 8), Pointwise(DoubleNear(1e-9), flat));

    const std::vector<double> y = peak_on_flat(256, 50.0, 1000.0, 128.0, 3.0);
    const std::vector<double> b = background_snip(y, 16);
    EXPECT_TRUE(never_above(b, y));
    EXPECT_NEAR(b[128], 50.0, 1.0);  // the peak is gone
    EXPECT_NEAR(b[10], 50.0, 1e-9);

    // Passes beyond n / 2 cannot change anything.
    EXPECT_EQ(background_snip(y, 1000000), background_snip(y, 128));
    // Negative input clamps to 0; iteration count 0 runs one pass.
    EXPECT_THAT(background_snip({-5.0, 10.0, -5.0}, 0), Each(0.0));
    EXPECT_TRUE(background_snip({}, 4).empty());
    EXPECT_THAT(background_snip({4.0}, 4), ElementsAre(DoubleNear(4.0, 1e-9)));
}

TEST(BackgroundKramers, ScalesTheContinuumToTheLowerQuartile) {
    // c0 = 0, c1 = 0.01 keV, E0 = 10 keV: shape (E0 - E) / E on 0.1 < E < 10.
    const std::size_t n = 1100;
    std::vector<double> y(n, 0.0);
    std::vector<double> shape(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        const double e = 0.01 * static_cast<double>(j);
        if (e > 0.1 && e < 10.0) {
            shape[j] = (10.0 - e) / e;
            y[j] = 3.0 * shape[j];
        }
    }
    for (std::size_t j = 500; j < 510; ++j) {
        y[j] += 400.0;  // a peak lifts a few ratios above 3, not the lower quartile
    }
    y[5] = 77.0;  // below 0.1 keV: ignored and set to 0
    const std::vector<double> b = background_kramers(y, 0.0, 0.01, 10.0);
    ASSERT_EQ(b.size(), n);
    for (std::size_t j = 0; j < n; ++j) {
        EXPECT_NEAR(b[j], 3.0 * shape[j], 1e-9 * (1.0 + shape[j])) << j;
    }
    EXPECT_EQ(b[5], 0.0);
    EXPECT_EQ(b[1050], 0.0);  // above E0
}

TEST(BackgroundKramers, NotApplicable) {
    const std::vector<double> y(100, 5.0);
    EXPECT_TRUE(background_kramers({}, 0.0, 0.01, 10.0).empty());
    EXPECT_TRUE(background_kramers(y, 0.0, 0.0, 10.0).empty());
    EXPECT_TRUE(background_kramers(y, 0.0, -0.01, 10.0).empty());
    EXPECT_TRUE(background_kramers(y, 0.0, 0.01, 0.0).empty());
    // Beam energy below every channel energy above 0.1 keV.
    EXPECT_TRUE(background_kramers(y, 1.0, 0.01, 0.5).empty());
}

TEST(BackgroundPeakStripping, FlatStaysAndPeakIsStripped) {
    const std::vector<double> flat(100, 49.0);
    EXPECT_THAT(background_peak_stripping(flat, 8), Pointwise(DoubleNear(1e-9), flat));
    const std::vector<double> y = peak_on_flat(300, 49.0, 2000.0, 150.0, 3.0);
    const std::vector<double> b = background_peak_stripping(y, 12);
    EXPECT_NEAR(b[150], 49.0, 2.0);
    EXPECT_TRUE(never_above(b, y, 1e-12));
    EXPECT_THAT(background_peak_stripping({-4.0, 9.0}, 1), Each(Ge(0.0)));
    EXPECT_TRUE(background_peak_stripping({}, 3).empty());
}

// With half-width 1 every pass uses h = 1. In place, channel 2 already sees the new channel 1:
// t1' = t2 / 2 and t2' = (t2 + t1') / 2 = 0.75 t2 per pass, so after 30 passes
// t2 = 4 * 0.75^30 and t1 = 2 * 0.75^29 (a pass on a copy would give other values).
TEST(StripPeaksInPlace, UpdatesInPlaceOverThirtyPasses) {
    std::vector<double> t{0.0, 4.0, 4.0};
    strip_peaks_in_place(t, 1);
    EXPECT_THAT(t, ElementsAre(0.0, DoubleNear(2.0 * std::pow(0.75, 29), 1e-15),
                               DoubleNear(4.0 * std::pow(0.75, 30), 1e-15)));

    const std::vector<double> y = peak_on_flat(40, 3.0, 10.0, 20.0, 2.0);
    std::vector<double> zero = y;
    std::vector<double> one = y;
    strip_peaks_in_place(zero, 0);
    strip_peaks_in_place(one, 1);
    EXPECT_EQ(zero, one);

    std::vector<double> wide = y;
    strip_peaks_in_place(wide, ~std::uint64_t{0});  // clipped to the ends, no overflow
    EXPECT_THAT(wide, Each(Ge(0.0)));
    std::vector<double> empty;
    strip_peaks_in_place(empty, 4);
    EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace tyx::algorithm
