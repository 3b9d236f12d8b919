#include "tyx/algorithm/smoothing.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tyx::algorithm {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Pointwise;

std::vector<double> sampled(std::size_t n, double a, double b, double c) {
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i);
        y[i] = a + b * x + c * x * x;
    }
    return y;
}

// A quadratic least-squares fit reproduces any parabola, including the one-sided end windows.
TEST(SmoothPolynomial, KeepsLinesAndParabolas) {
    for (const std::vector<double>& y : {sampled(30, 4.0, 0.5, 0.0), sampled(30, 2.0, 0.5, 0.1),
                                         sampled(30, 50.0, -1.0, 0.02)}) {
        EXPECT_THAT(smooth_polynomial(y, 5, 2), Pointwise(DoubleNear(1e-9), y));
        EXPECT_THAT(smooth_polynomial(y, 9, 2), Pointwise(DoubleNear(1e-8), y));
    }
}

// Savitzky-Golay 5-point quadratic weights (-3, 12, 17, 12, -3) / 35 on a unit impulse; the
// negative side lobes are clamped to 0. Far from the impulse the result is 0.
TEST(SmoothPolynomial, ImpulseResponse) {
    std::vector<double> y(21, 0.0);
    y[10] = 35.0;
    const std::vector<double> s = smooth_polynomial(y, 5, 2);
    EXPECT_NEAR(s[10], 17.0, 1e-9);
    EXPECT_NEAR(s[9], 12.0, 1e-9);
    EXPECT_NEAR(s[11], 12.0, 1e-9);
    EXPECT_EQ(s[8], 0.0);
    EXPECT_EQ(s[12], 0.0);
    EXPECT_NEAR(s[0], 0.0, 1e-12);
    // An even window rounds its half-width up: 4 behaves as 5.
    EXPECT_EQ(smooth_polynomial(y, 4, 2), s);
}

TEST(SmoothPolynomial, DegenerateWindowsAndShortSpectra) {
    const std::vector<double> y{3.0, -6.0, 9.0, 0.0};
    EXPECT_EQ(smooth_polynomial(y, 0, 2), y);  // copies keep the sign
    EXPECT_EQ(smooth_polynomial(y, 1, 2), y);
    EXPECT_TRUE(smooth_polynomial({}, 5, 2).empty());
    // Degree 0 is a clipped moving average: (3 + 6) / 2, (3 + 6 + 9) / 3, (6 + 9 + 0) / 3, (9 + 0) / 2.
    EXPECT_THAT(smooth_polynomial({3.0, 6.0, 9.0, 0.0}, 3, 0),
                ElementsAre(DoubleNear(4.5, 1e-12), DoubleNear(6.0, 1e-12), DoubleNear(5.0, 1e-12),
                            DoubleNear(4.5, 1e-12)));
    // One channel: a constant fit; two channels: the line through both points.
    EXPECT_THAT(smooth_polynomial({7.0}, 5, 2), ElementsAre(DoubleNear(7.0, 1e-12)));
    EXPECT_THAT(smooth_polynomial({-7.0}, 5, 2), ElementsAre(0.0));
    EXPECT_THAT(smooth_polynomial({2.0, 5.0}, 5, 2), ElementsAre(DoubleNear(2.0, 1e-12), DoubleNear(5.0, 1e-12)));
    // A window far wider than the spectrum is clipped to it.
    EXPECT_THAT(smooth_polynomial(sampled(6, 1.0, 1.0, 1.0), ~std::uint64_t{0}, 2),
                Pointwise(DoubleNear(1e-9), sampled(6, 1.0, 1.0, 1.0)));
}

TEST(GaussianSmoothMirrored, ConstantStaysConstantAtEveryChannel) {
    for (std::size_t n : {1u, 2u, 5u, 300u, 4096u}) {
        const std::vector<double> y(n, 2.5);
        EXPECT_THAT(gaussian_smooth_mirrored(y, 25.6, 70.0), Pointwise(DoubleNear(1e-12), y)) << n;
    }
    EXPECT_TRUE(gaussian_smooth_mirrored({}, 25.6, 70.0).empty());
}

TEST(GaussianSmoothMirrored, SymmetricKernelKeepsARampAwayFromTheEnds) {
    // n = 1000: half-width round(1000 * 25.6 / 600) = 43, so channel 500 sees no mirrored index.
    const std::vector<double> ramp = sampled(1000, 1.0, 0.25, 0.0);
    const std::vector<double> s = gaussian_smooth_mirrored(ramp, 25.6, 70.0);
    EXPECT_NEAR(s[500], ramp[500], 1e-9);
    // At channel 0 the mirrored neighbours lie above it: the ramp is lifted there.
    EXPECT_GT(s[0], ramp[0]);
}

// Hand calculation with sigma = 1 (width parameter 20) and half-width 1, g = exp(-0.5):
// channel 0 sees y[-1] mirrored to y[0]; channel n-1 sees y[n] mirrored to y[n-1].
TEST(GaussianSmoothMirrored, MirroredEndsByHand) {
    const double g = std::exp(-0.5);
    const std::vector<double> s = gaussian_smooth_mirrored({2.0, 8.0}, 100.0, 20.0);
    EXPECT_THAT(s, ElementsAre(DoubleNear((g * 2.0 + 2.0 + g * 8.0) / (1.0 + 2.0 * g), 1e-12),
                               DoubleNear((g * 2.0 + 8.0 + g * 8.0) / (1.0 + 2.0 * g), 1e-12)));
}

TEST(GaussianSmoothMirrored, PerChannelWidths) {
    // Widths 2 give half-width 1 at channels 0..2; channel 3 and 4 fall back to the common
    // half-width (n = 5 gives round(5 * 100 / 600) = 1 as well, so compare against it by hand).
    const double g = std::exp(-0.5 / (3.5 * 3.5));
    const std::vector<double> y{0.0, 0.0, 6.0, 0.0, 0.0};
    const std::vector<double> widths{2.0, 2.0, 2.0};
    const std::vector<double> s = gaussian_smooth_mirrored(y, 100.0, 70.0, widths);
    EXPECT_NEAR(s[2], 6.0 / (1.0 + 2.0 * g), 1e-12);
    EXPECT_NEAR(s[1], g * 6.0 / (1.0 + 2.0 * g), 1e-12);
    EXPECT_NEAR(s[0], 0.0, 1e-12);
    // A huge width mirrors back and forth across a short spectrum without leaving it.
    const std::vector<double> huge{1e9};
    const std::vector<double> wide = gaussian_smooth_mirrored({1.0, 2.0, 3.0}, 25.6, 70.0, huge);
    EXPECT_GE(wide[0], 1.0);
    EXPECT_LE(wide[0], 3.0);
}

}  // namespace
}  // namespace tyx::algorithm
