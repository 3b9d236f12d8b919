#include "tyx/algorithm/spectrum_pipeline.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tyx/algorithm/background.h"
#include "tyx/algorithm/smoothing.h"
#include "tyx/testing/synthetic_spectrum.h"

namespace tyx::algorithm {
namespace {

using ::testing::DoubleNear;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Pointwise;

struct Line {
    double amplitude, centre, sigma;
};

// Linear background a + b x plus Gaussian lines, sampled at channels 0 .. n - 1.
std::vector<double> synthetic(std::size_t n, double a, double b, const std::vector<Line>& lines) {
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i);
        y[i] = a + b * x;
        for (const Line& l : lines) {
            const double z = (x - l.centre) / l.sigma;
            y[i] += l.amplitude * std::exp(-0.5 * z * z);
        }
    }
    return y;
}

ProcessingStageConfig snip_config() {
    ProcessingStageConfig config;
    config.c0 = 0.0;
    config.c1 = 0.01;
    config.c2 = 0.0;
    config.background_method = static_cast<std::int32_t>(BackgroundMethod::Snip);
    return config;
}

SpectrumProcessingPipeline configured_pipeline() {
    SpectrumProcessingPipeline pipeline;
    pipeline.set_calibration(0.0, 0.01, 0.0);
    pipeline.set_background_method(static_cast<std::int32_t>(BackgroundMethod::Snip));
    return pipeline;
}

TEST(BuildStageConfig, DefaultsOfAFreshPipeline) {
    const ProcessingStageConfig c = SpectrumProcessingPipeline{}.build_stage_config();
    EXPECT_EQ(c.c0, -0.41145);
    EXPECT_EQ(c.c1, 0.013906);
    EXPECT_EQ(c.c2, -1.0367e-6);
    EXPECT_EQ(c.smoothing_window, 5u);
    // 0 (was 4): an unset radius is sized from the detector resolution at each channel; four
    // channels hollowed out peaks of fine-channel spectra.
    EXPECT_EQ(c.local_min_radius, 0u);
    EXPECT_EQ(c.min_peak_height, 0.05);
    EXPECT_EQ(c.significance, 0.0);
    EXPECT_EQ(c.shoulder_curvature_fraction, 0.04);
    EXPECT_EQ(c.shoulder_fourth_difference_fraction, 1e-7);
    EXPECT_EQ(c.reference_fwhm_ev, 129.0);
    EXPECT_EQ(c.reference_energy_ev, 5895.0);
    EXPECT_EQ(c.pair_energy_ev, 3.8);
    EXPECT_EQ(c.fano_factor, 0.12);
    EXPECT_EQ(c.fwhm_scale, 1.0);
    EXPECT_EQ(c.background_method, 0);
    EXPECT_EQ(c.background_iterations, 0u);
    EXPECT_EQ(c.identify_tolerance, 0.6);
    EXPECT_EQ(c.component_significance, 0.0);
    EXPECT_EQ(c.periodic_table_path, "periodic-table/stage1b_periodic_table.csv");
    EXPECT_EQ(c.element_lines_path, "databases/element_lines_nist.csv");
}

TEST(BuildStageConfig, PipelineSettingsAndTheirFloors) {
    SpectrumProcessingPipeline p;
    p.set_calibration(0.1, 0.02, 0.0);
    p.set_smoothing_window(7);
    p.set_local_min_radius(9);
    p.set_peak_threshold(0.0);
    p.set_significance(-3.0);  // stored as 0
    p.set_detector_fwhm_ev(140.0);
    p.set_fit_width_scale(1.5);
    p.set_background_method(3);
    p.set_snip_window(12);
    p.set_beam_energy_kev(-20.0);  // stored as 0
    p.set_identify_tolerance(0.3);
    p.set_component_significance(0.0);
    p.set_fit_mode(1);
    p.set_included_elements({"Fe", "Ni"});
    p.set_excluded_elements({"C"});
    ProcessingStageConfig c = p.build_stage_config();
    EXPECT_EQ(c.c0, 0.1);
    EXPECT_EQ(c.c1, 0.02);
    EXPECT_EQ(c.smoothing_window, 7u);
    EXPECT_EQ(c.local_min_radius, 9u);
    EXPECT_EQ(c.min_peak_height, 0.0);
    EXPECT_EQ(c.significance, 0.0);
    EXPECT_EQ(c.reference_fwhm_ev, 140.0);
    EXPECT_EQ(c.fwhm_scale, 1.5);
    EXPECT_EQ(c.background_method, 3);
    EXPECT_EQ(c.background_iterations, 12u);
    EXPECT_EQ(c.beam_energy_kev, 0.0);
    EXPECT_EQ(c.identify_tolerance, 0.3);
    EXPECT_EQ(c.component_significance, 0.0);
    EXPECT_EQ(c.fit_mode, 1);
    EXPECT_THAT(c.included_elements, ElementsAre("Fe", "Ni"));
    EXPECT_THAT(c.excluded_elements, ElementsAre("C"));

    // Values that do not qualify fall back to the built-in ones.
    p.set_peak_threshold(-0.5);
    p.set_detector_fwhm_ev(0.0);
    p.set_fit_width_scale(-1.0);
    p.set_identify_tolerance(0.0);
    p.set_component_significance(-0.1);
    p.set_significance(2.5);
    c = p.build_stage_config();
    EXPECT_EQ(c.min_peak_height, 0.05);
    EXPECT_EQ(c.reference_fwhm_ev, 129.0);
    EXPECT_EQ(c.fwhm_scale, 1.0);
    EXPECT_EQ(c.identify_tolerance, 0.6);
    EXPECT_EQ(c.component_significance, 0.0);
    EXPECT_EQ(c.significance, 2.5);
}

TEST(ProcessingBuffer, RefusesUnusableInput) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& [counts, live] : std::vector<std::pair<std::vector<double>, double>>{
             {{}, 1.0}, {{1.0, 2.0}, 0.0}, {{1.0, 2.0}, -1.0}, {{1.0, 2.0}, nan}, {{1.0, 2.0}, inf}}) {
        ProcessingBuffer buffer;
        buffer.counts = counts;
        buffer.live_time_seconds = live;
        EXPECT_FALSE(buffer.prepare()) << counts.size() << " " << live;
    }
}

// A constant spectrum: ln(rate + 1) smooths to itself, so every derived vector is the constant.
TEST(ProcessingBuffer, ConstantSpectrum) {
    ProcessingBuffer buffer;
    buffer.counts.assign(50, 100.0);
    buffer.live_time_seconds = 2.0;
    ASSERT_TRUE(buffer.prepare());
    EXPECT_THAT(buffer.rate, Each(50.0));
    EXPECT_THAT(buffer.smoothed_rate, Pointwise(DoubleNear(1e-9), std::vector<double>(50, 50.0)));
    EXPECT_THAT(buffer.background_rate, Pointwise(DoubleNear(1e-9), std::vector<double>(50, 50.0)));
    EXPECT_THAT(buffer.smoothed_counts, Pointwise(DoubleNear(1e-9), buffer.counts));
    EXPECT_THAT(buffer.background_counts, Pointwise(DoubleNear(1e-9), buffer.counts));
    EXPECT_THAT(buffer.fitted_counts, Each(0.0));
    EXPECT_EQ(buffer.fitted_counts.size(), 50u);
}

// The buffer's background is the rolling minimum of its own smoothed rate: below it everywhere,
// and independent of the core routine's background method.
TEST(ProcessingBuffer, BackgroundIsTheRollingMinimumOfTheSmoothedRate) {
    ProcessingBuffer buffer;
    buffer.counts = synthetic(512, 40.0, 0.0, {{900.0, 200.0, 3.0}});
    buffer.counts[7] = -30.0;  // not physical; smoothed as zero rate instead of a NaN logarithm
    buffer.live_time_seconds = 4.0;
    ASSERT_TRUE(buffer.prepare());
    std::vector<double> expected = buffer.smoothed_rate;
    rolling_minimum(expected, make_minimum_window_table(512));
    EXPECT_EQ(buffer.background_rate, expected);
    for (std::size_t i = 0; i < 512; ++i) {
        ASSERT_TRUE(std::isfinite(buffer.smoothed_rate[i])) << i;
        EXPECT_LE(buffer.background_rate[i], buffer.smoothed_rate[i]);
        EXPECT_DOUBLE_EQ(buffer.background_counts[i], buffer.background_rate[i] * 4.0);
    }
}

// With the detector widths the buffer's background follows the continuum under tall peaks, close
// pairs and on slopes: what it adds to or takes from a peak's +-1.2 FWHM window stays within 1 %
// of the peak there (a minimum over one width of the smoothed peak added 7 % to a K-alpha and
// 30 % to its K-beta two widths away), and a continuum without peaks comes back within 1 % past
// its steep rise (the minimum lay up to 22 % under it). Under a group of lines four widths wide
// on a continuum that falls 5 % per width (Mo K-alpha2, K-alpha1 and Zr K-beta at 30 kV) the
// opening kept the level of the group's upper foot: 3.4-4.0 % of each line's counts.
TEST(ProcessingBuffer, BackgroundFollowsTheContinuumUnderPeaks) {
    constexpr std::size_t n = 1024;
    constexpr double fwhm = 10.0;  // channels
    const double sigma = fwhm / 2.3548200450309493;
    // Below 1 keV a width is 5 channels at 10 eV a channel, and C K, Ti L and Fe L stand 3-5
    // widths apart.
    constexpr double narrow = 5.0;
    const double narrow_sigma = narrow / 2.3548200450309493;
    struct Case {
        const char* what;
        double (*continuum)(double x);
        std::vector<Line> peaks;
        double width = fwhm;
    };
    const auto flat = [](double) { return 1000.0; };
    const auto falling = [](double x) { return 4000.0 * std::exp(-x / 300.0); };
    // Rises and falls like a bremsstrahlung continuum behind the detector window.
    const auto hump = [](double x) { return 3000.0 * (x / 400.0) * std::exp(1.0 - x / 400.0); };
    // Above 15 keV a width is some 20 channels at 10 eV a channel.
    constexpr double wide = 20.0;
    const double wide_sigma = wide / 2.3548200450309493;
    const auto steep = [](double x) { return 3000.0 * std::exp(-x / 400.0); };
    const std::vector<Case> cases{
        {"tall peak on a flat continuum", +flat, {{16000.0, 500.0, sigma}}},
        {"tall peak on a falling continuum", +falling, {{16000.0, 300.0, sigma}}},
        {"K-alpha and K-beta two widths apart", +flat, {{16000.0, 500.0, sigma}, {1600.0, 520.0, sigma}}},
        {"small peak three widths beside a tall one", +flat, {{20000.0, 400.0, sigma}, {800.0, 430.0, sigma}}},
        {"no peak on a rising and falling continuum", +hump, {}},
        {"narrow peaks three and five widths apart", +flat,
         {{16000.0, 400.0, narrow_sigma}, {8000.0, 415.0, narrow_sigma}, {20000.0, 440.0, narrow_sigma}}, narrow},
        {"a group four widths wide on a steeply falling continuum", +steep,
         {{1000.0, 495.0, wide_sigma}, {2000.0, 505.0, wide_sigma}, {1200.0, 523.0, wide_sigma}}, wide},
    };
    for (const Case& c : cases) {
        ProcessingBuffer buffer;
        buffer.live_time_seconds = 1.0;
        std::vector<double> continuum(n);
        buffer.counts = synthetic(n, 0.0, 0.0, c.peaks);
        for (std::size_t i = 0; i < n; ++i) {
            continuum[i] = c.continuum(static_cast<double>(i));
            buffer.counts[i] += continuum[i];
        }
        ASSERT_TRUE(buffer.prepare(std::vector<double>(n, c.width))) << c.what;
        for (const Line& peak : c.peaks) {
            double excess = 0.0;
            double area = 0.0;
            for (auto i = static_cast<std::size_t>(peak.centre - 1.2 * c.width); i <= peak.centre + 1.2 * c.width; ++i) {
                excess += buffer.background_counts[i] - continuum[i];
                area += buffer.counts[i] - continuum[i];
            }
            EXPECT_NEAR(excess / area, 0.0, 0.01) << c.what << ", peak at " << peak.centre;
        }
        if (c.peaks.empty()) {
            for (std::size_t i = 150; i < n - 50; ++i) {
                ASSERT_NEAR(buffer.background_counts[i] / continuum[i], 1.0, 0.01) << c.what << ", channel " << i;
            }
        }
    }
}

TEST(ProcessReplaySpectrum, ValidationInOrder) {
    const ProcessingStageConfig config = snip_config();
    struct Case {
        ReplaySpectrum input;
        const char* error;
    };
    const std::vector<Case> cases{
        {{{}, 0.0, 5}, "spectrum counts must not be empty"},
        {{{1.0, 2.0, 3.0}, 0.0, 4}, "channel_count must match the number of counts"},
        {{{1.0, 2.0, 3.0}, 0.0, 3}, "live_time_seconds must be greater than zero"},
        {{{1.0, 2.0, 3.0}, -2.0, 0}, "live_time_seconds must be greater than zero"},
    };
    for (const Case& c : cases) {
        const ProcessingResult r = process_replay_spectrum(c.input, config);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.error, c.error);
        EXPECT_TRUE(r.smoothed.empty());
        EXPECT_TRUE(r.peaks.empty());
    }
}

TEST(ProcessReplaySpectrum, AllZeroSpectrumHasNoPeaksButKeepsItsVectors) {
    const ProcessingResult r = process_replay_spectrum({std::vector<double>(64, 0.0), 10.0, 64}, snip_config());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.error, "no candidate peaks were detected for the supplied spectrum");
    EXPECT_THAT(r.smoothed, Each(0.0));
    EXPECT_EQ(r.smoothed.size(), 64u);
    EXPECT_EQ(r.background.size(), 64u);
    EXPECT_EQ(r.fitted.size(), 64u);
    EXPECT_EQ(r.residual.size(), 64u);
}

TEST(ProcessReplaySpectrum, GaussianOnALinearBackground) {
    ProcessingStageConfig config = snip_config();
    // The peak has the width of the detector model at 5.123 keV, as the fit assumes.
    const double sigma = resolution_fwhm_ev(config, 5123.0) / 1000.0 / 0.01 / 2.355;
    const std::vector<double> counts = synthetic(1024, 50.0, 0.02, {{1000.0, 512.3, sigma}});
    // SNIP of a sloped line leaves a shallow hump of about 0.3 counts in the net spectrum; a
    // threshold above it keeps only the real peak.
    config.min_peak_height = 5.0;
    const ProcessingResult r = process_replay_spectrum({counts, 10.0, 0}, config);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_TRUE(r.error.empty());
    ASSERT_EQ(r.peaks.size(), 1u);
    EXPECT_NEAR(r.peaks[0].position, 512.3, 0.1);
    EXPECT_NEAR(r.peaks[0].energy_kev, 5.123, 0.001);
    EXPECT_EQ(r.tallest_peak_width_kev, r.peaks[0].observed_width_kev);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        ASSERT_DOUBLE_EQ(r.residual[i], counts[i] - r.fitted[i]);
    }
    // The fit explains the peak: residuals at the peak are small next to its height of 1000.
    EXPECT_LT(std::abs(r.residual[512]), 30.0);
    EXPECT_NEAR(r.peaks[0].amplitude, 1000.0, 30.0);
    EXPECT_GE(r.chi_square, 0.0);
}

// The automatic windows clip the smoothed spectrum averaged over half a detector width each
// side (a moving mean, rounded up to whole channels), the result never above the smoothed
// spectrum.
std::vector<double> automatic_background_input(const std::vector<double>& smoothed,
                                               const ProcessingStageConfig& config) {
    const std::vector<std::size_t> half = resolution_half_widths(config, smoothed.size(), 0.5, 0, 0);
    std::vector<double> out(smoothed.size());
    for (std::size_t i = 0; i < smoothed.size(); ++i) {
        const std::size_t h = std::min({half[i], i, smoothed.size() - 1 - i});
        double sum = 0.0;
        for (std::size_t j = i - h; j <= i + h; ++j) {
            sum += smoothed[j];
        }
        out[i] = sum / static_cast<double>(2 * h + 1);
    }
    return out;
}

std::vector<double> at_most(std::vector<double> background, const std::vector<double>& smoothed) {
    for (std::size_t i = 0; i < background.size(); ++i) {
        background[i] = std::min(background[i], smoothed[i]);
    }
    return background;
}

// A flat continuum of 1000 counts a channel with Poisson noise: the automatic backgrounds lie
// within a channel's noise width of its mean, not on the lower envelope of the noise (a
// pedestal under every peak that grows with the counts and that the element fit takes for
// lines).
TEST(ProcessReplaySpectrum, AutomaticBackgroundsFollowTheMeanOfANoisyContinuum) {
    std::mt19937 random(25);
    std::poisson_distribution<int> poisson(1000.0);
    std::vector<double> counts(2048);
    for (double& c : counts) {
        c = poisson(random);
    }
    ProcessingStageConfig config = snip_config();
    for (const BackgroundMethod method : {BackgroundMethod::Snip, BackgroundMethod::LocalMin}) {
        config.background_method = static_cast<std::int32_t>(method);
        const std::vector<double> background = process_replay_spectrum({counts, 1.0, 0}, config).background;
        double sum = 0.0;
        for (std::size_t i = 200; i < 1800; ++i) {
            sum += background[i];
        }
        const double mean = sum / 1600.0;
        EXPECT_GT(mean, 1000.0 - 32.0) << static_cast<int>(method);  // within one noise width of a channel
        EXPECT_LE(mean, 1000.0) << static_cast<int>(method);
    }
}

// Kramers without a beam energy falls back to SNIP. Its automatic window (was clamp(n / 16, 4,
// 64) passes everywhere, which only suits one channel width) is 1.5 detector FWHM at each
// channel, the old count where the calibration gives no width.
TEST(ProcessReplaySpectrum, BackgroundMethodSelection) {
    const std::vector<double> counts = synthetic(1024, 20.0, 0.0, {{500.0, 300.0, 3.0}, {300.0, 700.0, 4.0}});
    const std::vector<double> smoothed = smooth_polynomial(counts, 5, 2);
    ProcessingStageConfig config = snip_config();

    config.background_method = static_cast<std::int32_t>(BackgroundMethod::Kramers);
    // The mean is summed another way here: equal to rounding.
    EXPECT_THAT(process_replay_spectrum({counts, 1.0, 0}, config).background,
                ::testing::Pointwise(::testing::DoubleNear(1e-9),
                                     at_most(background_snip(automatic_background_input(smoothed, config),
                                                             resolution_half_widths(config, counts.size(), 1.5, 1, 64)),
                                             smoothed)));
    // Kramers' law and a configured local-minimum radius never above the local minimum over the
    // detector's resolution.
    const auto at_most_resolution_minimum = [&](std::vector<double> background) {
        const std::vector<double> lowest = resolution_local_minimum_background(smoothed, config);
        for (std::size_t i = 0; i < background.size(); ++i) {
            background[i] = std::min(background[i], lowest[i]);
        }
        return background;
    };
    config.beam_energy_kev = 15.0;
    EXPECT_EQ(process_replay_spectrum({counts, 1.0, 0}, config).background,
              at_most_resolution_minimum(background_kramers(smoothed, 0.0, 0.01, 15.0)));

    config.background_method = static_cast<std::int32_t>(BackgroundMethod::PeakStripping);
    config.background_iterations = 9;
    EXPECT_EQ(process_replay_spectrum({counts, 1.0, 0}, config).background, background_peak_stripping(smoothed, 9));

    config.background_method = 7;  // unknown: local minimum with the configured radius
    config.local_min_radius = 6;
    EXPECT_EQ(process_replay_spectrum({counts, 1.0, 0}, config).background,
              at_most_resolution_minimum(background_local_min(smoothed, 6)));

    // Without a usable channel width the old automatic count holds: at least 4 passes.
    const std::vector<double> short_counts = synthetic(40, 5.0, 0.0, {{80.0, 20.0, 2.0}});
    config.background_method = static_cast<std::int32_t>(BackgroundMethod::Snip);
    config.background_iterations = 0;
    config.c1 = 0.0;
    EXPECT_EQ(process_replay_spectrum({short_counts, 1.0, 0}, config).background,
              background_snip(smooth_polynomial(short_counts, 5, 2), 4));
}

// Without an iteration count peak stripping's half-width follows the detector's resolution, as
// the other methods' windows do, and its background stays near the continuum below and under a
// dense group of L lines (Ag/Sn 50/50 at 10 kV, noise-free, 10 eV a channel): 0.84 and 1.21 of
// it. The count-based half-width (64 channels, 640 eV) stripped 23 passes across the continuum's
// curvature and left 4 % of it below the group and 13 % under it.
TEST(ProcessReplaySpectrum, AutomaticPeakStrippingStaysNearTheContinuum) {
    ::tyx::testing::SyntheticSpectrumOptions options;
    options.composition = {{"Ag", 0.5}, {"Sn", 0.5}};
    options.beam_kv = 10.0;
    options.poisson_noise = false;
    options.resource_dir = TYX_ALGORITHM_RESOURCE_DIR;
    const ::tyx::testing::SyntheticSpectrum spectrum = ::tyx::testing::make_synthetic_spectrum(options);
    std::vector<double> continuum = spectrum.expected;
    for (const auto& [symbol, lines] : spectrum.element_lines) {
        for (std::size_t i = 0; i < continuum.size(); ++i) {
            continuum[i] -= lines[i];
        }
    }
    ProcessingStageConfig config = snip_config();
    config.c0 = spectrum.offset_kev;
    config.c1 = spectrum.gain_kev_per_channel;
    config.background_method = static_cast<std::int32_t>(BackgroundMethod::PeakStripping);
    const ProcessingResult result = process_replay_spectrum({spectrum.counts, spectrum.live_time_s, 0}, config);
    ASSERT_EQ(result.background.size(), continuum.size());
    struct Stretch {
        double from_kev, to_kev;
    };
    for (const Stretch stretch : {Stretch{1.5, 2.5}, Stretch{2.6, 4.5}}) {
        double background = 0.0;
        double truth = 0.0;
        for (std::size_t i = 0; i < continuum.size(); ++i) {
            const double e = spectrum.offset_kev + spectrum.gain_kev_per_channel * static_cast<double>(i);
            if (e >= stretch.from_kev && e <= stretch.to_kev) {
                background += result.background[i];
                truth += continuum[i];
            }
        }
        ASSERT_GT(truth, 0.0);
        EXPECT_NEAR(background / truth, 1.0, 0.25) << stretch.from_kev << "-" << stretch.to_kev << " keV";
    }
}

TEST(LegacyPeakCollection, LabelsAndSorting) {
    LegacyPeakCollection peaks;
    for (double net : {5.0, 50.0, 20.0}) {
        LegacyPeak p;
        p.net_counts = net;
        peaks.push_back(p);
    }
    peaks.add_label(0, {"Fe", "Ka", 6.4, 0.01, 5.0});
    EXPECT_THROW(
        {
            try {
                peaks.add_label(3, {"Ni", "Ka", 7.47, 0.0, 1.0});
            } catch (const std::out_of_range& e) {
                EXPECT_STREQ(e.what(), "legacy peak index is out of range");
                throw;
            }
        },
        std::out_of_range);
    peaks.sort_by_net_counts();
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_EQ(peaks[0].net_counts, 50.0);
    EXPECT_EQ(peaks[1].net_counts, 20.0);
    EXPECT_EQ(peaks[2].net_counts, 5.0);
    ASSERT_EQ(peaks[2].labels.size(), 1u);  // the label travels with its peak
    EXPECT_EQ(peaks[2].labels[0].element, "Fe");
    EXPECT_EQ(peaks[0].labels.size() + peaks[1].labels.size(), 0u);
    peaks.clear();
    EXPECT_TRUE(peaks.empty());
}

TEST(SpectrumProcessingPipeline, RunBuildsLegacyPeaksLargestFirst) {
    SpectrumProcessingPipeline pipeline = configured_pipeline();
    const std::vector<double> counts =
        synthetic(1024, 30.0, 0.0, {{200.0, 250.0, 4.0}, {900.0, 600.0, 5.0}});
    ASSERT_TRUE(pipeline.run(counts, 5.0));
    EXPECT_TRUE(pipeline.buffer_valid());
    const LegacyPeakCollection& peaks = pipeline.legacy_peaks();
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_NEAR(peaks[0].channel, 600.0, 0.2);
    EXPECT_NEAR(peaks[1].channel, 250.0, 0.2);
    const ProcessingStageConfig config = pipeline.build_stage_config();
    for (const LegacyPeak& p : peaks) {
        EXPECT_DOUBLE_EQ(p.energy_kev, 0.01 * p.channel);
        const double w = resolution_fwhm_ev(config, p.energy_kev * 1000.0) / 1000.0;
        // +-1.2 FWHM (was 2.5 sigma, 1.06 FWHM): the window quantification integrates holds
        // 99.5 % of the peak.
        const double h = std::max(w / 0.01 * 1.2, 2.0);
        EXPECT_NEAR(p.fwhm_ev, w * 1000.0, 1e-9);
        EXPECT_NEAR(p.window_left, p.channel - h, 1e-9);
        EXPECT_NEAR(p.window_right, p.channel + h, 1e-9);
        EXPECT_DOUBLE_EQ(p.net_counts_sigma, std::sqrt(std::max(p.net_counts, 1.0)));
        EXPECT_TRUE(p.labels.empty());
    }
    EXPECT_GT(peaks[0].net_counts, peaks[1].net_counts);
    EXPECT_EQ(pipeline.buffer().fitted_counts.size(), counts.size());
    EXPECT_GT(pipeline.buffer().fitted_counts[600], 800.0);
    EXPECT_GT(pipeline.chi_square(), 0.0);
}

TEST(SpectrumProcessingPipeline, FailedRunKeepsThePreviousPeaks) {
    SpectrumProcessingPipeline pipeline = configured_pipeline();
    ASSERT_TRUE(pipeline.run(synthetic(256, 10.0, 0.0, {{300.0, 128.0, 3.0}}), 1.0));
    const std::vector<LegacyPeak> before = pipeline.legacy_peaks().peaks();
    const double chi = pipeline.chi_square();
    ASSERT_EQ(before.size(), 1u);

    // All zeros: the buffer is valid and zero, the core routine finds no peak.
    EXPECT_FALSE(pipeline.run(std::vector<double>(256, 0.0), 1.0));
    EXPECT_TRUE(pipeline.buffer_valid());
    EXPECT_THAT(pipeline.buffer().smoothed_rate, Each(0.0));
    EXPECT_THAT(pipeline.buffer().background_counts, Each(0.0));
    ASSERT_EQ(pipeline.legacy_peaks().size(), 1u);
    EXPECT_EQ(pipeline.legacy_peaks()[0].channel, before[0].channel);
    EXPECT_EQ(pipeline.chi_square(), chi);

    // Unusable input: the buffer is invalid, the peaks still the old ones.
    for (const auto& [counts, live] : std::vector<std::pair<std::vector<double>, double>>{
             {{}, 1.0}, {{1.0, 2.0, 3.0}, 0.0}, {{1.0, 2.0, 3.0}, -5.0}}) {
        EXPECT_FALSE(pipeline.run(counts, live));
        EXPECT_FALSE(pipeline.buffer_valid());
        EXPECT_EQ(pipeline.legacy_peaks().size(), 1u);
    }
    // One and two channels never hold a candidate peak.
    EXPECT_FALSE(pipeline.run({100.0}, 1.0));
    EXPECT_TRUE(pipeline.buffer_valid());
    EXPECT_FALSE(pipeline.run({100.0, 5.0}, 1.0));
    EXPECT_EQ(pipeline.legacy_peaks().size(), 1u);
}

TEST(SpectrumProcessingPipeline, PeaksAtTheEnds) {
    SpectrumProcessingPipeline pipeline = configured_pipeline();
    pipeline.set_local_min_radius(2);
    pipeline.set_background_method(0);
    // Maxima at channel 0 and the last channel are never peaks themselves (the smoothing may
    // ring next to them, which the search is free to report).
    std::vector<double> edges(64, 1.0);
    edges.front() = 500.0;
    edges.back() = 500.0;
    pipeline.run(edges, 1.0);
    for (const LegacyPeak& p : pipeline.legacy_peaks()) {
        EXPECT_GT(p.channel, 0.0);
        EXPECT_LT(p.channel, 63.0);
    }
    // Peaks at channel 1 and n - 2: a window starts at 0, not below; one may end past n - 1.
    // Both as wide as the detector makes them (they were one-channel spikes, narrower than any
    // line, which the significance fit no longer takes for peaks).
    std::vector<double> near(32, 0.0);
    for (std::size_t i = 0; i < near.size(); ++i) {
        const double x = static_cast<double>(i);
        near[i] = 400.0 * (std::exp(-0.5 * (x - 1.0) * (x - 1.0) / 3.2) + std::exp(-0.5 * (x - 30.0) * (x - 30.0) / 3.2));
    }
    ASSERT_TRUE(pipeline.run(near, 1.0));
    ASSERT_EQ(pipeline.legacy_peaks().size(), 2u);
    for (const LegacyPeak& p : pipeline.legacy_peaks()) {
        EXPECT_GE(p.window_left, 0.0);
    }
    const double right_most = std::max(pipeline.legacy_peaks()[0].window_right, pipeline.legacy_peaks()[1].window_right);
    EXPECT_GT(right_most, 31.0);
}

TEST(SpectrumProcessingPipeline, NonPositiveGainGivesTwoChannelWindows) {
    for (double gain : {0.0, -0.01}) {
        SpectrumProcessingPipeline pipeline;
        pipeline.set_calibration(20.0, gain, 0.0);
        pipeline.set_background_method(1);
        ASSERT_TRUE(pipeline.run(synthetic(256, 10.0, 0.0, {{300.0, 128.0, 3.0}}), 1.0)) << gain;
        ASSERT_FALSE(pipeline.legacy_peaks().empty());
        for (const LegacyPeak& p : pipeline.legacy_peaks()) {
            EXPECT_NEAR(p.window_left, p.channel - 2.0, 1e-12);
            EXPECT_NEAR(p.window_right, p.channel + 2.0, 1e-12);
        }
        // The observed width max((R - L) c1, c1) in eV: 0 without gain, c1 with a negative one.
        EXPECT_NEAR(pipeline.legacy_peaks()[0].fwhm_ev, gain * 1000.0, 1e-12);
    }
}

// Counts that are not numbers and extreme settings: every method finishes, nothing is read
// outside the lists (the sanitizer build checks that) and the sorts stay well-defined.
TEST(SpectrumProcessingPipeline, HostileCountsAndSettingsFinish) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::vector<double>> spectra;
    for (double odd : {nan, inf, -inf, 1e308, -1e300}) {
        std::vector<double> counts = synthetic(300, 10.0, 0.0, {{200.0, 100.0, 3.0}, {150.0, 200.0, 3.0}});
        counts[50] = odd;
        counts[101] = odd;
        spectra.push_back(counts);
    }
    spectra.push_back(std::vector<double>(300, nan));
    const std::uint64_t huge = ~std::uint64_t{0};
    for (std::int32_t method = 0; method <= 4; ++method) {
        for (const std::vector<double>& counts : spectra) {
            SpectrumProcessingPipeline pipeline;
            pipeline.set_calibration(0.0, 0.01, 0.0);
            pipeline.set_background_method(method);
            pipeline.set_beam_energy_kev(20.0);
            pipeline.set_peak_threshold(0.0);
            pipeline.run(counts, 1.0);
            pipeline.set_smoothing_window(huge);
            pipeline.set_snip_window(huge);
            pipeline.set_local_min_radius(huge);
            pipeline.set_fit_width_scale(1e300);
            pipeline.set_detector_fwhm_ev(1e300);
            pipeline.run(counts, 1.0);
            EXPECT_TRUE(pipeline.buffer_valid());
        }
    }
}

TEST(SpectrumProcessingPipeline, IdentificationStepRunsOnlyWithAResourceRoot) {
    SpectrumProcessingPipeline pipeline = configured_pipeline();
    int calls = 0;
    pipeline.set_identification_step([&](SpectrumProcessingPipeline& p, const ProcessingResult& result,
                                         const ProcessingStageConfig& config, const std::vector<double>& counts) {
        ++calls;
        // Still in candidate (position) order: index 0 is the lower-energy peak.
        ASSERT_EQ(p.legacy_peaks().size(), result.peaks.size());
        EXPECT_LT(p.legacy_peaks()[0].channel, p.legacy_peaks()[1].channel);
        EXPECT_EQ(config.c1, 0.01);
        EXPECT_EQ(counts.size(), 512u);
        p.legacy_peaks().add_label(0, {"Ti", "Ka", 4.51, 0.0, result.peaks[0].net_counts});
        p.set_component_curves({ComponentCurve{"Ti", std::vector<double>(512, 1.0), 2.0, 30.0}});
        p.set_fitted_counts(std::vector<double>(512, 7.0));
        p.set_chi_square(1.5, 0.5);
    });
    const std::vector<double> counts = synthetic(512, 10.0, 0.0, {{100.0, 150.0, 3.0}, {800.0, 400.0, 4.0}});

    ASSERT_TRUE(pipeline.run(counts, 1.0));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(pipeline.component_curves().empty());

    pipeline.set_resource_root("/resources/algorithm");
    ASSERT_TRUE(pipeline.run(counts, 1.0));
    EXPECT_EQ(calls, 1);
    // After the step the peaks are sorted: the labelled low peak is now second.
    ASSERT_EQ(pipeline.legacy_peaks().size(), 2u);
    EXPECT_TRUE(pipeline.legacy_peaks()[0].labels.empty());
    ASSERT_EQ(pipeline.legacy_peaks()[1].labels.size(), 1u);
    EXPECT_EQ(pipeline.legacy_peaks()[1].labels[0].element, "Ti");
    EXPECT_EQ(pipeline.component_curves().size(), 1u);
    EXPECT_THAT(pipeline.buffer().fitted_counts, Each(7.0));
    EXPECT_EQ(pipeline.chi_square(), 1.5);
    EXPECT_EQ(pipeline.reduced_chi_square(), 0.5);

    // The next successful run starts without the previous components.
    pipeline.set_resource_root({});
    ASSERT_TRUE(pipeline.run(counts, 1.0));
    EXPECT_TRUE(pipeline.component_curves().empty());
}

}  // namespace
}  // namespace tyx::algorithm
