#include "tyx/algorithm/peak_search.h"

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

constexpr double kSqrtTwoPi = 2.5066282746310007;

double gaussian(double x, double amplitude, double centre, double sigma) {
    const double z = (x - centre) / sigma;
    return amplitude * std::exp(-0.5 * z * z);
}

// A linear calibration of 10 eV per channel starting at 0 keV.
ProcessingStageConfig linear_config() {
    ProcessingStageConfig config;
    config.c0 = 0.0;
    config.c1 = 0.01;
    config.c2 = 0.0;
    config.min_peak_height = 1.0;
    return config;
}

std::vector<double> positions_of(const std::vector<CandidatePeak>& peaks) {
    std::vector<double> out;
    for (const CandidatePeak& p : peaks) {
        out.push_back(p.position);
    }
    return out;
}

TEST(NetSpectrumAndSecondDifference, Basics) {
    EXPECT_THAT(net_spectrum({5.0, 2.0, 7.0}, {1.0, 3.0}), ElementsAre(4.0, 0.0, 7.0));
    EXPECT_THAT(second_difference({1.0, 4.0, 9.0, 16.0}), ElementsAre(0.0, 2.0, 2.0, 0.0));
    EXPECT_THAT(second_difference({1.0, 4.0}), ElementsAre(0.0, 0.0));
}

// A Gaussian (sigma 3 channels, centre 100.3) on a flat background of 20. By hand, the channels
// above half maximum are 97..103, so the half-maximum window is [96, 104].
TEST(FindCandidatePeaks, GaussianOnFlatBackground) {
    const ProcessingStageConfig config = linear_config();
    const std::size_t n = 200;
    std::vector<double> smoothed(n);
    const std::vector<double> background(n, 20.0);
    for (std::size_t i = 0; i < n; ++i) {
        smoothed[i] = 20.0 + gaussian(static_cast<double>(i), 1000.0, 100.3, 3.0);
    }
    const std::vector<CandidatePeak> peaks = find_candidate_peaks(smoothed, background, config);
    ASSERT_EQ(peaks.size(), 1u);
    const CandidatePeak& p = peaks[0];
    EXPECT_EQ(p.channel, 100u);
    EXPECT_NEAR(p.position, 100.3, 0.05);
    EXPECT_DOUBLE_EQ(p.energy_kev, 0.01 * p.position);
    EXPECT_DOUBLE_EQ(p.height, gaussian(100.0, 1000.0, 100.3, 3.0));
    double net_sum = 0.0;
    for (int i = 96; i <= 104; ++i) {
        net_sum += gaussian(i, 1000.0, 100.3, 3.0);
    }
    EXPECT_NEAR(p.net_counts, net_sum, 1e-9);
    EXPECT_NEAR(p.background_counts, 9 * 20.0, 1e-12);
    EXPECT_NEAR(p.observed_width_kev, 0.08, 1e-12);
    EXPECT_NEAR(p.fwhm_kev, resolution_fwhm_ev(config, p.energy_kev * 1000.0) / 1000.0, 1e-12);
    EXPECT_EQ(p.amplitude, 0.0);
    EXPECT_EQ(p.area, 0.0);
}

TEST(FindCandidatePeaks, SignificanceTest) {
    // Net counts 6514.03 on background 180 (see above; summed independently): the test passes
    // for k up to 6514.03 / sqrt(6514.03 + 360) = 78.57.
    std::vector<double> smoothed(200);
    for (std::size_t i = 0; i < smoothed.size(); ++i) {
        smoothed[i] = 20.0 + gaussian(static_cast<double>(i), 1000.0, 100.3, 3.0);
    }
    const std::vector<double> background(200, 20.0);
    for (const auto& [k, expected] : std::vector<std::pair<double, std::size_t>>{{0.0, 1}, {1.0, 1}, {78.5, 1}, {78.6, 0}}) {
        ProcessingStageConfig config = linear_config();
        config.significance = k;
        EXPECT_EQ(find_candidate_peaks(smoothed, background, config).size(), expected) << k;
    }
}

TEST(FindCandidatePeaks, EndChannels) {
    ProcessingStageConfig config = linear_config();
    config.c0 = -10.0;  // negative energies: the observed width is used
    const std::vector<double> zeros(8, 0.0);
    // Maxima at channel 0 and n - 1 are never candidates.
    EXPECT_TRUE(find_candidate_peaks({10, 5, 0, 0, 0, 0, 0, 0}, zeros, config).empty());
    EXPECT_TRUE(find_candidate_peaks({0, 0, 0, 0, 0, 0, 5, 10}, zeros, config).empty());
    // Channel 1 gets parabolic refinement: c = 5 - 20 + 6 = -9, offset (5 - 6) * 0.5 / -9.
    const std::vector<CandidatePeak> first = find_candidate_peaks({5, 10, 6, 0, 0, 0, 0, 0}, zeros, config);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NEAR(first[0].position, 1.0 + 0.5 / 9.0, 1e-12);
    const std::vector<CandidatePeak> last = find_candidate_peaks({0, 0, 0, 0, 0, 6, 10, 5}, zeros, config);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_NEAR(last[0].position, 6.0 - 0.5 / 9.0, 1e-12);
    // Fewer than three channels: nothing.
    EXPECT_TRUE(find_candidate_peaks({0, 9}, {0, 0}, config).empty());
    EXPECT_TRUE(find_candidate_peaks({}, {}, config).empty());
}

struct MergeCase {
    const char* name;
    std::vector<double> net;
    std::vector<double> expected_positions;
};

// Equal spikes of height 10 on zeros; negative energies make the width the observed
// half-maximum width ((R - L) channels), so a lone spike is 2 channels wide.
TEST(FindCandidatePeaks, MergeKeepsPeaksAtLeastTheirWidthApart) {
    ProcessingStageConfig config = linear_config();
    config.c0 = -10.0;
    const std::vector<MergeCase> cases{
        {"3 apart", {0, 0, 10, 0, 0, 10, 0, 0}, {2.0, 5.0}},
        {"2 apart: 2 > 2 is false", {0, 0, 10, 0, 10, 0, 0, 0}, {2.0, 4.0}},
        // Refined position of channel 2: c = 0 - 20 + 10, offset (0 - 10) * 0.5 / c = 0.5.
        {"1 apart: the first in height order stays", {0, 0, 10, 10, 0, 0, 0, 0}, {2.5}},
        // The tall peak's half-maximum window is [0, 4]: 4 channels wide.
        {"inside the taller peak's width", {0, 6, 10, 6, 0, 4, 0, 0}, {2.0}},
        {"at the taller peak's width", {0, 6, 10, 6, 0, 0, 4, 0}, {2.0, 6.0}},
    };
    for (const MergeCase& c : cases) {
        const std::vector<double> zeros(c.net.size(), 0.0);
        EXPECT_THAT(positions_of(find_candidate_peaks(c.net, zeros, config)),
                    Pointwise(DoubleNear(1e-9), c.expected_positions))
            << c.name;
    }
}

TEST(FindCandidatePeaks, FlatZerosWithZeroHeight) {
    ProcessingStageConfig config = linear_config();
    config.min_peak_height = 0.0;
    const std::vector<double> zeros(300, 0.0);
    const std::vector<CandidatePeak> peaks = find_candidate_peaks(zeros, zeros, config);
    ASSERT_GT(peaks.size(), 2u);
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        EXPECT_EQ(peaks[i].height, 0.0);
        EXPECT_NEAR(peaks[i].observed_width_kev, config.c1, 1e-15);  // L = R = k
        if (i > 0) {
            const double gap = peaks[i].position - peaks[i - 1].position;
            const double widest = std::max(peak_width_kev(peaks[i]), peak_width_kev(peaks[i - 1])) / config.c1;
            EXPECT_GE(gap, std::max(widest, 2.0));
        }
    }
    config.significance = 0.5;
    EXPECT_TRUE(find_candidate_peaks(zeros, zeros, config).empty());
}

// A weak Gaussian on the flank of a strong one is no local maximum but a curvature shoulder.
TEST(FindCandidatePeaks, ShoulderOnAFlank) {
    const std::size_t n = 200;
    std::vector<double> net(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i);
        net[i] = gaussian(x, 1000.0, 100.0, 4.0) + gaussian(x, 150.0, 110.0, 2.0);
    }
    for (std::size_t k = 101; k + 1 < n; ++k) {
        ASSERT_FALSE(net[k] >= net[k - 1] && net[k] >= net[k + 1] && net[k] > 1e-3) << "premise: no second maximum";
    }
    const std::vector<double> zeros(n, 0.0);
    ProcessingStageConfig config = linear_config();
    // A modelled width of 9 channels, the strong peak's own (was 0.05, about one channel: a
    // maximum that stays above half its height for a whole modelled width on both sides is now
    // taken for a hump of the continuum, so the model must fit the peaks it is asked about).
    config.fwhm_scale = 9.0 / fwhm_in_channels(config, 100.0);
    const std::vector<CandidatePeak> narrow = find_candidate_peaks(net, zeros, config);
    ASSERT_EQ(narrow.size(), 2u);
    EXPECT_EQ(narrow[0].channel, 100u);
    EXPECT_NEAR(narrow[1].position, 110.0, 2.0);

    config.fwhm_scale = 2.0;  // about 15 channels at 1 keV: the shoulder is too close
    const std::vector<CandidatePeak> wide = find_candidate_peaks(net, zeros, config);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].channel, 100u);

    config.fwhm_scale = 9.0 / fwhm_in_channels(linear_config(), 100.0);
    config.shoulder_curvature_fraction = 0.0;  // shoulders switched off
    EXPECT_EQ(find_candidate_peaks(net, zeros, config).size(), 1u);
}

TEST(MeasureCandidatePeak, ChannelOutsideTheSpectrum) {
    const CandidatePeak p = measure_candidate_peak({1.0, 2.0}, linear_config(), {}, 5);
    EXPECT_EQ(p.channel, 5u);
    EXPECT_EQ(p.net_counts, 0.0);
    // A missing background counts as nothing.
    EXPECT_EQ(measure_candidate_peak({1.0, 4.0, 1.0}, linear_config(), {}, 1).background_counts, 0.0);
}

// Two overlapping Gaussians on a linear background, each with the sigma the fit derives from
// its width: the fit reproduces the spectrum and the generating amplitudes.
TEST(FitCandidatePeaks, TwoOverlappingGaussiansOnALine) {
    const double c1 = 0.01;
    const double width = 2.355 * 3.0 * c1;
    const double sigma = width / c1 / 2.355;
    std::vector<CandidatePeak> peaks(2);
    peaks[0].position = 80.0;
    peaks[0].fwhm_kev = width;
    peaks[1].position = 87.5;
    peaks[1].observed_width_kev = width;  // no modelled width: the observed one is used
    const std::size_t n = 160;
    std::vector<double> background(n);
    std::vector<double> net(n);
    std::vector<double> expected(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i);
        background[i] = 30.0 + 0.1 * x;
        net[i] = gaussian(x, 400.0, 80.0, sigma) + gaussian(x, 250.0, 87.5, sigma);
        expected[i] = background[i] + net[i];
    }
    const std::vector<double> fitted = fit_candidate_peaks(background, net, peaks, c1);
    EXPECT_THAT(fitted, Pointwise(DoubleNear(1e-6), expected));
    EXPECT_NEAR(peaks[0].amplitude, 400.0, 1e-6);
    EXPECT_NEAR(peaks[1].amplitude, 250.0, 1e-6);
    EXPECT_NEAR(peaks[0].area, 400.0 * sigma * kSqrtTwoPi, 1e-5);

    std::vector<CandidatePeak> none;
    EXPECT_EQ(fit_candidate_peaks(background, net, none, c1), background);
}

TEST(FitCandidatePeaks, SigmaFloorsWithoutChannelWidth) {
    // c1 = 0 is replaced by 0.001 keV; a width of 0.001 keV then gives sigma max(1 / 2.355, 1) = 1.
    std::vector<CandidatePeak> peaks(1);
    peaks[0].position = 10.0;
    peaks[0].fwhm_kev = 0.001;
    std::vector<double> net(21);
    for (std::size_t i = 0; i < net.size(); ++i) {
        net[i] = gaussian(static_cast<double>(i), 50.0, 10.0, 1.0);
    }
    fit_candidate_peaks(std::vector<double>(21, 0.0), net, peaks, 0.0);
    EXPECT_NEAR(peaks[0].amplitude, 50.0, 1e-9);
    EXPECT_NEAR(peaks[0].area, 50.0 * kSqrtTwoPi, 1e-9);
}

TEST(EvaluateGaussianSum, UsesTheShortestList) {
    const std::vector<double> model = evaluate_gaussian_sum(5, {2.0, 0.0}, {1.0, 1.0}, {3.0});
    ASSERT_EQ(model.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(model[i], gaussian(static_cast<double>(i), 3.0, 2.0, 1.0));
    }
    EXPECT_TRUE(evaluate_gaussian_sum(0, {1.0}, {1.0}, {1.0}).empty());
}

// Hand calculation: counts 4, fitted 2, residual 2, weight 1/4 -> 1 per counted channel. A peak
// with sigma 1 covers floor(p - 3) .. ceil(p + 3).
TEST(ComputeFitResiduals, ChiSquareOverPeakRegions) {
    const std::vector<double> counts(12, 4.0);
    const std::vector<double> fitted(12, 2.0);
    CandidatePeak at5;
    at5.position = 5.0;
    at5.fwhm_kev = 0.001;
    CandidatePeak at6 = at5;
    at6.position = 6.0;

    FitResiduals one = compute_fit_residuals(counts, fitted, {at5}, 0.01);
    EXPECT_THAT(one.residual, ::testing::Each(2.0));
    EXPECT_DOUBLE_EQ(one.chi_square, 7.0);  // channels 2..8
    EXPECT_DOUBLE_EQ(one.reduced_chi_square, 7.0 / 6.0);

    FitResiduals two = compute_fit_residuals(counts, fitted, {at5, at6}, 0.01);
    EXPECT_DOUBLE_EQ(two.chi_square, 8.0);  // 2..9, the overlap counted once
    EXPECT_DOUBLE_EQ(two.reduced_chi_square, 8.0 / 6.0);

    // Fitted shorter than the counts counts as 0; zero counts weigh 1; edge regions clip.
    CandidatePeak at0 = at5;
    at0.position = 0.0;
    FitResiduals edge = compute_fit_residuals({0.0, 3.0, 1.0, 5.0, 9.0}, {1.0}, {at0}, 0.01);
    EXPECT_THAT(edge.residual, ElementsAre(-1.0, 3.0, 1.0, 5.0, 9.0));
    EXPECT_DOUBLE_EQ(edge.chi_square, 1.0 + 9.0 / 3.0 + 1.0 + 25.0 / 5.0);  // channels 0..3
    EXPECT_DOUBLE_EQ(edge.reduced_chi_square, edge.chi_square / 3.0);

    FitResiduals none = compute_fit_residuals(counts, fitted, {}, 0.01);
    EXPECT_EQ(none.chi_square, 0.0);
    EXPECT_EQ(none.reduced_chi_square, 0.0);
    CandidatePeak outside = at5;
    outside.position = -100.0;
    EXPECT_EQ(compute_fit_residuals(counts, fitted, {outside}, 0.01).chi_square, 0.0);
}

}  // namespace
}  // namespace tyx::algorithm
