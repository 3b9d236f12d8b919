#include "tyx/algorithm/spectrum_pipeline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "tyx/algorithm/background.h"
#include "tyx/algorithm/identification.h"
#include "tyx/algorithm/smoothing.h"
#include "tyx/foundation/gaussian.h"

namespace tyx::algorithm {

namespace {

// The buffer's display smoothing: a Gaussian of sigma 3.5 channels over a quarter-ish of the
// spectrum, applied to ln(rate + 1).
constexpr double kBufferWidthPercentage = 25.6;
constexpr double kBufferWidthParameter = 70.0;
constexpr std::uint64_t kPolynomialDegree = 2;
constexpr double kLegacyWindowSigmas = 2.5;
constexpr double kMinimumLegacyHalfWindow = 2.0;

// Strict weak order even for NaN values (NaN sorts lowest): std::sort must never see an
// inconsistent comparator.
double sort_key(double v) {
    return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
}

bool usable_live_time(double seconds) {
    return seconds > 0.0 && std::isfinite(seconds);
}

std::uint64_t automatic_iterations(std::size_t n) {
    return std::clamp<std::uint64_t>(n / 16, 4, 64);
}

std::vector<double> estimate_background(const std::vector<double>& smoothed,
                                        const ProcessingStageConfig& config) {
    const std::uint64_t iterations = config.background_iterations != 0
                                         ? config.background_iterations
                                         : automatic_iterations(smoothed.size());
    switch (static_cast<BackgroundMethod>(config.background_method)) {
    case BackgroundMethod::Kramers: {
        std::vector<double> background =
            background_kramers(smoothed, config.c0, config.c1, config.beam_energy_kev);
        if (background.empty()) {
            background = background_snip(smoothed, iterations);
        }
        return background;
    }
    case BackgroundMethod::Snip:
        return background_snip(smoothed, iterations);
    case BackgroundMethod::PeakStripping:
        return background_peak_stripping(smoothed, iterations);
    case BackgroundMethod::LocalMin:
    default:
        return background_local_min(smoothed, config.local_min_radius);
    }
}

}  // namespace

bool ProcessingBuffer::prepare() {
    if (counts.empty() || !usable_live_time(live_time_seconds)) {
        return false;
    }
    const std::size_t n = counts.size();
    rate.resize(n);
    std::vector<double> log_rate(n);
    for (std::size_t i = 0; i < n; ++i) {
        rate[i] = counts[i] / live_time_seconds;
        // A rate at or below -1 has no logarithm; such a channel smooths as zero rate.
        log_rate[i] = rate[i] > -1.0 ? std::log(rate[i] + 1.0) : 0.0;
    }
    const std::vector<double> smoothed_log =
        gaussian_smooth_mirrored(log_rate, kBufferWidthPercentage, kBufferWidthParameter);
    smoothed_rate.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        smoothed_rate[i] = std::max(std::exp(smoothed_log[i]) - 1.0, 0.0);
    }
    background_rate = smoothed_rate;
    rolling_minimum(background_rate, make_minimum_window_table(n));
    smoothed_counts.resize(n);
    background_counts.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        smoothed_counts[i] = smoothed_rate[i] * live_time_seconds;
        background_counts[i] = background_rate[i] * live_time_seconds;
    }
    fitted_counts.assign(n, 0.0);
    return true;
}

ProcessingResult process_replay_spectrum(const ReplaySpectrum& input,
                                         const ProcessingStageConfig& config) {
    ProcessingResult result;
    const std::size_t n = input.counts.size();
    if (n == 0) {
        result.error = "spectrum counts must not be empty";
        return result;
    }
    if (input.channel_count != 0 && input.channel_count != n) {
        result.error = "channel_count must match the number of counts";
        return result;
    }
    if (!usable_live_time(input.live_time_seconds)) {
        result.error = "live_time_seconds must be greater than zero";
        return result;
    }

    result.smoothed = smooth_polynomial(input.counts, config.smoothing_window, kPolynomialDegree);
    result.background = estimate_background(result.smoothed, config);
    const std::vector<double> net = net_spectrum(result.smoothed, result.background);
    result.peaks = find_candidate_peaks(result.smoothed, result.background, config);
    result.fitted = fit_candidate_peaks(result.background, net, result.peaks, config.c1);
    FitResiduals residuals = compute_fit_residuals(input.counts, result.fitted, result.peaks, config.c1);
    result.residual = std::move(residuals.residual);
    result.chi_square = residuals.chi_square;
    result.reduced_chi_square = residuals.reduced_chi_square;

    if (result.peaks.empty()) {
        result.error = "no candidate peaks were detected for the supplied spectrum";
        return result;
    }
    std::stable_sort(result.peaks.begin(), result.peaks.end(),
                     [](const CandidatePeak& l, const CandidatePeak& r) { return sort_key(l.position) < sort_key(r.position); });
    const CandidatePeak* tallest = &result.peaks.front();
    for (const CandidatePeak& peak : result.peaks) {
        if (peak.height > tallest->height) {
            tallest = &peak;
        }
    }
    result.tallest_peak_width_kev = tallest->observed_width_kev;
    result.status = 0;
    return result;
}

void LegacyPeakCollection::push_back(LegacyPeak peak) {
    peaks_.push_back(std::move(peak));
}

void LegacyPeakCollection::clear() {
    peaks_.clear();
}

void LegacyPeakCollection::sort_by_net_counts() {
    std::sort(peaks_.begin(), peaks_.end(),
              [](const LegacyPeak& l, const LegacyPeak& r) { return sort_key(l.net_counts) > sort_key(r.net_counts); });
}

void LegacyPeakCollection::add_label(std::size_t index, LegacyPeakLabel label) {
    if (index >= peaks_.size()) {
        throw std::out_of_range("legacy peak index is out of range");
    }
    peaks_[index].labels.push_back(std::move(label));
}

ProcessingStageConfig SpectrumProcessingPipeline::build_stage_config() const {
    ProcessingStageConfig config;
    config.c0 = calibration_[0];
    config.c1 = calibration_[1];
    config.c2 = calibration_[2];
    config.smoothing_window = smoothing_window_ != 0 ? smoothing_window_ : 5;
    config.fit_mode = fit_mode_;
    config.min_peak_height = peak_threshold_ >= 0.0 ? peak_threshold_ : default_peak_threshold_;
    config.significance = significance_;
    config.shoulder_curvature_fraction = shoulder_curvature_fraction_;
    config.shoulder_fourth_difference_fraction = shoulder_fourth_difference_fraction_;
    config.reference_fwhm_ev = detector_fwhm_ev_ > 0.0 ? detector_fwhm_ev_ : 129.0;
    config.reference_energy_ev = 5895.0;
    config.pair_energy_ev = 3.8;
    config.fano_factor = 0.12;
    config.fwhm_scale = fit_width_scale_ > 0.0 ? fit_width_scale_ : 1.0;
    config.background_method = background_method_;
    config.background_iterations = snip_window_;
    config.local_min_radius = local_min_radius_ != 0 ? local_min_radius_ : 4;
    config.beam_energy_kev = beam_energy_kev_;
    config.identify_tolerance = identify_tolerance_ > 0.0 ? identify_tolerance_ : 0.6;
    config.component_significance = component_significance_ >= 0.0 ? component_significance_ : 0.0;
    config.included_elements = included_elements_;
    config.excluded_elements = excluded_elements_;
    return config;
}

void SpectrumProcessingPipeline::identify_and_fit(const ProcessingResult& result,
                                                  const ProcessingStageConfig& config,
                                                  const std::vector<double>& counts) {
    if (identification_step_) {
        identification_step_(*this, result, config, counts);
        return;
    }
    identify_and_fit_elements(*this, result, config, counts);
}

bool SpectrumProcessingPipeline::run(const std::vector<double>& counts, double live_time_seconds) {
    ProcessingBuffer fresh;
    fresh.counts = counts;
    fresh.live_time_seconds = live_time_seconds;
    buffer_ = std::move(fresh);
    buffer_valid_ = buffer_.prepare();
    if (!buffer_valid_) {
        return false;
    }

    const ProcessingStageConfig config = build_stage_config();
    ReplaySpectrum replay;
    replay.counts = counts;
    replay.live_time_seconds = live_time_seconds;
    replay.channel_count = counts.size();
    const ProcessingResult result = process_replay_spectrum(replay, config);
    if (result.status != 0) {
        return false;
    }

    buffer_.fitted_counts = result.fitted;
    chi_square_ = result.chi_square;
    reduced_chi_square_ = result.reduced_chi_square;
    legacy_peaks_.clear();
    component_curves_.clear();

    const double c1 = config.c1;
    for (const CandidatePeak& peak : result.peaks) {
        LegacyPeak legacy;
        legacy.channel = peak.position;
        legacy.energy_kev = peak.energy_kev;
        legacy.net_counts = peak.net_counts;
        const double w = peak.fwhm_kev > 0.0 ? peak.fwhm_kev : peak.observed_width_kev;
        double h = kMinimumLegacyHalfWindow;
        if (c1 > 0.0 && w > 0.0) {
            h = std::max(w / c1 / foundation::kFwhmPerSigmaRounded * kLegacyWindowSigmas, kMinimumLegacyHalfWindow);
        }
        legacy.window_left = std::max(legacy.channel - h, 0.0);
        legacy.window_right = legacy.channel + h;
        legacy.net_counts_sigma = std::sqrt(std::max(legacy.net_counts, 1.0));
        legacy.fwhm_ev = w * 1000.0;
        legacy_peaks_.push_back(std::move(legacy));
    }

    if (!resource_root_.empty()) {
        identify_and_fit(result, config, counts);
    }
    legacy_peaks_.sort_by_net_counts();
    return true;
}

}  // namespace tyx::algorithm
