// Windows sized from the detector resolution (background, peak windows) and the significance of
// candidate peaks, at fine and coarse channels.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tyx/algorithm/background.h"
#include "tyx/algorithm/peak_search.h"
#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/algorithm/smoothing.h"
#include "tyx/testing/deterministic_random.h"

namespace tyx::algorithm {
namespace {

ProcessingStageConfig calibrated(double ev_per_channel) {
    ProcessingStageConfig config;
    config.c0 = 0.0;
    config.c1 = ev_per_channel / 1000.0;
    config.c2 = 0.0;
    return config;
}

// A flat continuum with one detector-wide line at energy_kev of the given area.
std::vector<double> line_on_continuum(const ProcessingStageConfig& config, std::size_t n, double energy_kev,
                                      double area, double continuum) {
    const double centre = energy_kev / config.c1;
    const double sigma = fwhm_in_channels(config, centre) / 2.3548200450309493;
    std::vector<double> counts(n, continuum);
    for (std::size_t i = 0; i < n; ++i) {
        const double z = (static_cast<double>(i) - centre) / sigma;
        counts[i] += area / (sigma * 2.5066282746310007) * std::exp(-0.5 * z * z);
    }
    return counts;
}

double net_sum(const std::vector<double>& spectrum, const std::vector<double>& background) {
    double sum = 0.0;
    for (std::size_t i = 0; i < spectrum.size(); ++i) {
        sum += spectrum[i] - background[i];
    }
    return sum;
}

TEST(ResolutionScaledProcessing, WidthsInChannelsFollowTheChannelWidth) {
    const ProcessingStageConfig fine = calibrated(5.0);
    const ProcessingStageConfig coarse = calibrated(20.0);
    // Mn K alpha is 129 eV wide: 25.8 channels of 5 eV, 6.45 of 20 eV.
    EXPECT_NEAR(fwhm_in_channels(fine, 5.895 / fine.c1), 25.8, 1e-9);
    EXPECT_NEAR(fwhm_in_channels(coarse, 5.895 / coarse.c1), 6.45, 1e-9);
    const std::vector<std::size_t> half_widths = resolution_half_widths(fine, 2048, 1.5, 1, 4);
    EXPECT_EQ(half_widths[1179], 39U);  // ceil(1.5 x 25.8) at 5.895 keV
    ProcessingStageConfig uncalibrated = fine;
    uncalibrated.c1 = 0.0;
    EXPECT_EQ(fwhm_in_channels(uncalibrated, 100.0), 0.0);
    EXPECT_EQ(resolution_half_widths(uncalibrated, 8, 1.5, 1, 4), std::vector<std::size_t>(8, 4));
}

// The resolution-sized estimators leave a line's counts above the background at every channel
// width; a fixed window of 4 channels cuts into a line 26 channels wide.
TEST(ResolutionScaledProcessing, BackgroundLeavesTheLineWhole) {
    for (const double ev : {5.0, 10.0, 20.0}) {
        const ProcessingStageConfig config = calibrated(ev);
        const std::size_t n = static_cast<std::size_t>(12000.0 / ev);
        const std::vector<double> counts = line_on_continuum(config, n, 5.895, 1e5, 100.0);
        const double local_min = net_sum(counts, background_local_min(counts, resolution_half_widths(config, n, 1.5, 1, 4)));
        const double snip = net_sum(counts, background_snip(counts, resolution_half_widths(config, n, 1.5, 1, 64)));
        EXPECT_NEAR(local_min / 1e5, 1.0, 0.01) << ev << " eV";
        EXPECT_NEAR(snip / 1e5, 1.0, 0.03) << ev << " eV";
    }
    const ProcessingStageConfig fine = calibrated(5.0);
    const std::vector<double> counts = line_on_continuum(fine, 2400, 5.895, 1e5, 100.0);
    EXPECT_LT(net_sum(counts, background_local_min(counts, 4)) / 1e5, 0.5);
}

// On a continuum of pure Poisson noise no candidate is significant; a weak line beside a strong
// one is, and its net counts are its own fitted area, not the strong line's.
TEST(ResolutionScaledProcessing, OnlySignificantPeaksWithTheirOwnCounts) {
    ProcessingStageConfig config = calibrated(10.0);
    config.significance = 3.0;
    const std::size_t n = 1024;
    std::mt19937 random(25);
    std::vector<double> noise(n);
    for (double& c : noise) {
        c = std::poisson_distribution<int>(400.0)(random);
    }
    const std::vector<double> smoothed = smooth_polynomial(noise, 5, 2);
    const std::vector<double> background = background_local_min(smoothed, resolution_half_widths(config, n, 1.5, 1, 4));
    const std::vector<CandidatePeak> candidates = find_candidate_peaks(smoothed, background, config);
    EXPECT_GT(candidates.size(), 10U) << "premise: the lower envelope leaves noise maxima";
    EXPECT_LE(significant_peaks(candidates, noise, config).size(), 1U);

    std::vector<double> counts = line_on_continuum(config, n, 6.40, 2e6, 0.0);
    const std::vector<double> weak = line_on_continuum(config, n, 6.93, 4e3, 400.0);  // 3.9 FWHM away
    for (std::size_t i = 0; i < n; ++i) {
        counts[i] = std::round(counts[i] + weak[i]);
    }
    const std::vector<double> s = smooth_polynomial(counts, 5, 2);
    const std::vector<double> b = background_local_min(s, resolution_half_widths(config, n, 1.5, 1, 4));
    std::vector<CandidatePeak> peaks = significant_peaks(find_candidate_peaks(s, b, config), counts, config);
    ASSERT_EQ(peaks.size(), 2U);
    fit_candidate_peaks(b, net_spectrum(s, b), peaks, config.c1);
    EXPECT_NEAR(peaks[1].energy_kev, 6.93, 0.02);
    EXPECT_NEAR(peaks[1].area / 4e3, 1.0, 0.15);
}

// A line of few counts a channel (100 counts over 26 channels of 5 eV on a continuum of one count
// a channel, some 6 standard deviations) in Poisson noise: the local fit weighs each channel by
// the counts expected there, not by the counts it happened to get, which favour the channels
// that fell low and take a good part of such a line's height. Without the line, the same
// continuum gives no significant peak there.
TEST(ResolutionScaledProcessing, WeakLineInFewCountsIsSignificant) {
    const ProcessingStageConfig config = calibrated(5.0);
    const std::size_t n = 1200;
    const auto found_in = [&](double area) {
        int found = 0;
        for (std::uint64_t seed = 1; seed <= 100; ++seed) {
            ::tyx::testing::DeterministicRandom random(seed);
            std::vector<double> counts = line_on_continuum(config, n, 3.0, area, 1.0);
            for (double& c : counts) {
                c = static_cast<double>(random.poisson(c));
            }
            const std::vector<double> s = smooth_polynomial(counts, 5, 2);
            const std::vector<double> b = background_local_min(s, resolution_half_widths(config, n, 1.5, 1, 4));
            for (const CandidatePeak& peak : significant_peaks(find_candidate_peaks(s, b, config), counts, config)) {
                if (std::abs(peak.energy_kev - 3.0) < 0.1) {
                    ++found;
                    break;
                }
            }
        }
        return found;
    };
    const int with_line = found_in(100.0);
    const int without = found_in(0.0);
    // Found in 82 of 100 spectra (in 66 with weights from the channels' own counts); the rest the
    // candidate search misses in the smoothed spectrum.
    EXPECT_GE(with_line, 80);
    EXPECT_LE(without, 5);
}

}  // namespace
}  // namespace tyx::algorithm
