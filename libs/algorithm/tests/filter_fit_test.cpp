#include "tyx/algorithm/filter_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace tyx::algorithm {
namespace {

TEST(FilterFit, TopHatSizeFollowsTheWidthRatio) {
    struct Case {
        double fwhm_ev;
        double width_ev;
        std::size_t m;
    };
    // m = max(((round(fwhm / width)) - 1) / 2, 2), by hand.
    for (const Case c : {Case{129.0, 10.0, 6}, Case{129.0, 20.0, 2}, Case{64.9, 10.0, 2},
                         Case{65.0, 10.0, 3}, Case{129.0, 0.0, 64}, Case{-5.0, 10.0, 2}}) {
        const TopHatFilter f = make_top_hat_filter(c.fwhm_ev, c.width_ev);
        ASSERT_EQ(f.kernel.size(), 4 * c.m + 1) << c.fwhm_ev << "/" << c.width_ev;
        EXPECT_NEAR(std::accumulate(f.kernel.begin(), f.kernel.end(), 0.0), 0.0, 1e-12);
        const double m = static_cast<double>(c.m);
        EXPECT_DOUBLE_EQ(f.variance_factor, 2 * m * (2 * m + 1) / (4 * m + 1));
    }
    const TopHatFilter smallest = make_top_hat_filter(129.0, 20.0);
    const std::vector<double> expected{-1, -1, 0.8, 0.8, 0.8, 0.8, 0.8, -1, -1};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_DOUBLE_EQ(smallest.kernel[i], expected[i]);
    }
    EXPECT_DOUBLE_EQ(smallest.variance_factor, 20.0 / 9.0);
}

TEST(FilterFit, ConvolutionRepeatsEdgeValues) {
    const std::vector<double> kernel{1.0, 2.0, 3.0};
    const auto out = convolve_with_variance(kernel, {1.0, 2.0, 4.0});
    // channel 0: 1*x[0] + 2*x[0] + 3*x[1] = 1 + 2 + 6; channel 2: 1*x[1] + 2*x[2] + 3*x[2].
    EXPECT_EQ(out.filtered, (std::vector<double>{9.0, 17.0, 22.0}));
    EXPECT_EQ(out.variance, (std::vector<double>{1 + 4 + 18.0, 1 + 8 + 36.0, 2 + 16 + 36.0}));
    EXPECT_EQ(convolve_with_variance({}, {1.0, 2.0}).filtered, (std::vector<double>{0.0, 0.0}));
    EXPECT_TRUE(convolve_with_variance(kernel, {}).filtered.empty());
}

TEST(FilterFit, GaussJordanSolvesAndInvertsOrReportsSingular) {
    // [[2, 1], [1, 3]] x = [3, 5]: x = (0.8, 1.4); inverse = [[0.6, -0.2], [-0.2, 0.4]].
    const auto solved = invert_gauss_jordan({{2.0, 1.0}, {1.0, 3.0}}, {3.0, 5.0});
    ASSERT_TRUE(solved.success);
    EXPECT_NEAR(solved.x[0], 0.8, 1e-12);
    EXPECT_NEAR(solved.x[1], 1.4, 1e-12);
    EXPECT_NEAR(solved.inverse[0][0], 0.6, 1e-12);
    EXPECT_NEAR(solved.inverse[0][1], -0.2, 1e-12);
    EXPECT_NEAR(solved.inverse[1][1], 0.4, 1e-12);
    // A zero first pivot needs the row swap.
    const auto swapped = invert_gauss_jordan({{0.0, 1.0}, {1.0, 0.0}}, {2.0, 3.0});
    ASSERT_TRUE(swapped.success);
    EXPECT_DOUBLE_EQ(swapped.x[0], 3.0);
    EXPECT_DOUBLE_EQ(swapped.x[1], 2.0);

    EXPECT_FALSE(invert_gauss_jordan({{1.0, 2.0}, {2.0, 4.0}}, {1.0, 2.0}).success);
    EXPECT_FALSE(invert_gauss_jordan({{1.0}}, {1.0, 2.0}).success);  // not n x n
    EXPECT_TRUE(invert_gauss_jordan({}, {}).success);
}

class FilteredFixture : public ::testing::Test {
protected:
    static constexpr std::size_t kN = 200;
    TopHatFilter filter = make_top_hat_filter(129.0, 20.0);

    static std::vector<double> gaussian(double centre, double sigma) {
        return gaussian_sum_profile({centre}, {sigma}, {1.0}, kN);
    }
    static std::vector<double> spectrum(const std::vector<std::pair<double, std::vector<double>>>& parts,
                                        double background) {
        std::vector<double> y(kN, background);
        for (const auto& [amplitude, profile] : parts) {
            for (std::size_t i = 0; i < kN; ++i) {
                y[i] += amplitude * profile[i];
            }
        }
        return y;
    }
};

TEST_F(FilteredFixture, NegativeAmplitudeIsDroppedAndTheRestRefitted) {
    const auto a = gaussian(60.0, 3.0);
    const auto b = gaussian(66.0, 3.0);
    // A unconstrained least-squares fit gives B exactly -60: B is dropped and A refitted alone.
    const std::vector<double> y = spectrum({{500.0, a}, {-60.0, b}}, 200.0);
    const auto fit = fit_filtered_references(filter, y, {{"A", a, 1.0}, {"B", b, 1.0}});
    ASSERT_TRUE(fit.any_nonzero);
    ASSERT_EQ(fit.components.size(), 2u);
    EXPECT_GT(fit.components[0].amplitude, 0.0);
    EXPECT_DOUBLE_EQ(fit.components[1].amplitude, 0.0);
    EXPECT_DOUBLE_EQ(fit.components[1].amplitude_sigma, 0.0);
    EXPECT_GT(fit.components[0].amplitude_sigma, 0.0);
    EXPECT_GT(fit.used_channels, 0u);
}

TEST_F(FilteredFixture, FailuresEndWithoutAnyAmplitude) {
    const auto a = gaussian(100.0, 3.0);
    const auto y = spectrum({{500.0, a}}, 50.0);
    // Two identical profiles: the normal matrix is singular in the first iteration.
    EXPECT_FALSE(fit_filtered_references(filter, y, {{"A", a, 1.0}, {"B", a, 1.0}}).any_nonzero);
    // Wrong profile length, empty counts, no references, a kernel that does not sum to 0.
    EXPECT_FALSE(fit_filtered_references(filter, y, {{"A", {1.0, 2.0}, 1.0}}).any_nonzero);
    EXPECT_FALSE(fit_filtered_references(filter, {}, {{"A", a, 1.0}}).any_nonzero);
    EXPECT_FALSE(fit_filtered_references(filter, y, {}).any_nonzero);
    TopHatFilter lopsided = filter;
    lopsided.kernel[0] = 0.0;
    EXPECT_FALSE(fit_filtered_references(lopsided, y, {{"A", a, 1.0}}).any_nonzero);
    // Counts of zero give no positive variance anywhere.
    EXPECT_EQ(fit_filtered_references(filter, std::vector<double>(kN, 0.0), {{"A", a, 1.0}}).used_channels, 0u);

    // The element fit over it: failure keeps the background as the fitted curve.
    ProcessingStageConfig config;
    config.c1 = 0.02;
    const std::vector<double> background(kN, 50.0);
    const ElementReference twin{"A", {100.0}, {3.0}, {1.0}};
    const ElementReference copy{"B", {100.0}, {3.0}, {1.0}};
    const auto failed = filter_fit_elements(y, background, {twin, copy}, config);
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.fitted, background);
    EXPECT_FALSE(filter_fit_elements(y, background, {}, config).success);

    // And success: the single reference's area (amplitude x sigma x sqrt(2 pi)) comes back.
    const auto ok = filter_fit_elements(y, background, {twin}, config);
    ASSERT_TRUE(ok.success);
    EXPECT_NEAR(ok.components[0].amplitude, 500.0, 1e-6);
    EXPECT_NEAR(ok.components[0].net_area, 500.0 * 3.0 * 2.5066282746310007, 1e-4);
    EXPECT_NEAR(ok.fitted[100], y[100], 1e-6);
}

}  // namespace
}  // namespace tyx::algorithm
