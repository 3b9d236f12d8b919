#include "tyx/algorithm/spectrum_pipeline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <span>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "tyx/algorithm/background.h"
#include "tyx/algorithm/identification.h"
#include "tyx/algorithm/smoothing.h"
#include "tyx/foundation/gaussian.h"
#include "kept_while_live.h"

namespace tyx::algorithm {

namespace {

// The buffer's display smoothing: a Gaussian of sigma 3.5 channels over a quarter-ish of the
// spectrum, applied to ln(rate + 1).
constexpr double kBufferWidthPercentage = 25.6;
constexpr double kBufferWidthParameter = 70.0;
constexpr std::uint64_t kPolynomialDegree = 2;
constexpr double kBufferSmoothingSigma = kBufferWidthParameter / 20.0;
// The buffer background's reach in widths of a smoothed peak: the opening's window and the chord.
constexpr double kBufferOpeningReachFwhm = 3.0;
constexpr double kBufferChordReachFwhm = 1.5;
// Where the display's smoothing is most of a detector width, the buffer background opens the rate
// averaged over this part of a width each side instead.
constexpr double kBufferAverageFwhm = 0.25;
// The peak window that quantification integrates: +-1.2 FWHM holds 99.5 % of a peak.
constexpr double kLegacyWindowFwhm = 1.2;
constexpr double kMinimumLegacyHalfWindow = 2.0;
// Automatic background windows in detector FWHM at each channel.
constexpr double kSnipWindowFwhm = 1.5;
constexpr double kBackgroundInputHalfWidthFwhm = 0.5;
constexpr double kLocalMinRadiusFwhm = 1.5;
constexpr std::uint64_t kFallbackLocalMinRadius = 4;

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

// SNIP and the local minimum settle on the lower envelope of what they clip: on a spectrum with
// the noise that a few channels' smoothing leaves they lie noise widths under the continuum, a
// pedestal under every peak that grows with the counts (some 100 counts a channel at 1e7 counts
// and 5 eV per channel) and that the element fit takes for the lines of elements that are not
// there (Ir L beside Pb L, Tl L beside Pb L alpha). The automatic windows clip a copy averaged
// over half a detector width at each channel (ceil, so never less than one channel each side
// where a width has a few channels): its noise is a fraction, and the peaks it widens a little
// are clipped all the same by windows of 1.5 widths.
std::vector<double> average_over(const std::vector<double>& values, const std::vector<std::size_t>& half_widths) {
    const std::size_t n = values.size();
    // The prefix sums, each written before it is read.
    const auto sums = std::make_unique_for_overwrite<double[]>(n + 1);
    sums[0] = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sums[i + 1] = sums[i] + values[i];
    }
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Symmetric about i, narrowed near the ends so the mean stays centred.
        const std::size_t h = std::min({i < half_widths.size() ? half_widths[i] : 0, i, n - 1 - i});
        out[i] = h == 0 ? values[i] : (sums[i + h + 1] - sums[i - h]) / static_cast<double>(2 * h + 1);
    }
    return out;
}

// The background never above the spectrum: the average fills the valley between two close
// peaks, which the spectrum itself does not.
std::vector<double> at_most(std::vector<double> background, const std::vector<double>& spectrum) {
    for (std::size_t i = 0; i < background.size() && i < spectrum.size(); ++i) {
        background[i] = std::min(background[i], std::max(spectrum[i], 0.0));
    }
    return background;
}

// Windows sized from a FWHM profile (in channels) are the same for every spectrum of one
// calibration and detector: kept by the profile's values and the windows' sizes.
template <typename Size, typename Windows>
using KeptByProfile = KeptWhileLive<std::pair<std::vector<double>, Size>, std::shared_ptr<const Windows>>;

// The configuration's FWHM in channels over n channels (fwhm_channel_profile). It depends on the
// calibration and the detector's resolution alone: every spectrum of theirs shares it.
std::shared_ptr<const std::vector<double>> kept_fwhm_profile(const ProcessingStageConfig& config, std::size_t n) {
    using Key = std::pair<std::array<double, 8>, std::size_t>;
    static KeptWhileLive<Key, std::shared_ptr<const std::vector<double>>> kept;
    const Key key{{config.c0, config.c1, config.c2, config.fwhm_scale, config.reference_fwhm_ev,
                   config.reference_energy_ev, config.pair_energy_ev, config.fano_factor},
                  n};
    return kept.get(key, [&] { return std::make_shared<const std::vector<double>>(fwhm_channel_profile(config, n)); });
}

// The windows sized from the configuration's FWHM profile over a spectrum's n channels, kept with
// the profile (known by its address) by their sizes. The profile is fetched once here for all of
// them.
class FwhmProfile {
public:
    FwhmProfile(const ProcessingStageConfig& config, std::size_t n) : config_(config), n_(n) {}

    std::shared_ptr<const std::vector<std::size_t>> half_widths(double fwhm_multiple, std::size_t minimum,
                                                                std::size_t fallback) {
        if (!profile_) {
            profile_ = kept_fwhm_profile(config_, n_);
        }
        static KeptWhileLive<std::tuple<double, std::size_t, std::size_t>,
                             std::shared_ptr<const std::vector<std::size_t>>, std::vector<double>>
            kept;
        return kept.get({fwhm_multiple, minimum, fallback}, profile_, [&] {
            return std::make_shared<const std::vector<std::size_t>>(
                resolution_half_widths(*profile_, fwhm_multiple, minimum, fallback));
        });
    }

private:
    const ProcessingStageConfig& config_;
    std::size_t n_;
    std::shared_ptr<const std::vector<double>> profile_;
};

std::vector<double> quieted(const std::vector<double>& smoothed, FwhmProfile& fwhm) {
    return average_over(smoothed, *fwhm.half_widths(kBackgroundInputHalfWidthFwhm, 0, 0));
}

std::vector<double> local_minimum_background(const std::vector<double>& smoothed, FwhmProfile& fwhm) {
    return at_most(background_local_min(quieted(smoothed, fwhm),
                                        *fwhm.half_widths(kLocalMinRadiusFwhm, 1, kFallbackLocalMinRadius)),
                   smoothed);
}

std::vector<double> estimate_background(const std::vector<double>& smoothed, const ProcessingStageConfig& config) {
    const std::size_t n = smoothed.size();
    FwhmProfile fwhm(config, n);
    const std::uint64_t iterations = config.background_iterations != 0
                                         ? config.background_iterations
                                         : automatic_iterations(n);
    // Unset windows follow the detector: wide enough at every energy to reach past a peak's
    // tails, so the background never cuts into a peak at fine channels.
    const auto quiet = [&] { return quieted(smoothed, fwhm); };
    const auto snip = [&] {
        if (config.background_iterations != 0) {
            return background_snip(smoothed, iterations);
        }
        return at_most(background_snip(quiet(), *fwhm.half_widths(kSnipWindowFwhm, 1, iterations)), smoothed);
    };
    // Kramers' law carries no detector window: below 1 keV it stands over the spectrum, to which
    // it is clamped, and the light elements' peaks vanish into it (C of 20 wt% had no peak at
    // 15-30 kV). A local-minimum radius narrower than the detector's resolution climbs a peak's
    // flanks (the analysis page's default, 4 channels, is 40 eV at 10 eV a channel against a FWHM
    // of 100-150 eV): in Zr/Mo/Ba/W/Pb in Al at 5-15 kV Zr, W and Pb were lost and Pt, Si and P
    // named. Neither stands above the local minimum over the resolution.
    const auto at_most_resolution_minimum = [&](std::vector<double> background) {
        return at_most(std::move(background), local_minimum_background(smoothed, fwhm));
    };
    switch (static_cast<BackgroundMethod>(config.background_method)) {
    case BackgroundMethod::Kramers: {
        std::vector<double> background =
            background_kramers(smoothed, config.c0, config.c1, config.beam_energy_kev);
        if (background.empty()) {
            return snip();
        }
        return at_most_resolution_minimum(std::move(background));
    }
    case BackgroundMethod::Snip:
        return snip();
    case BackgroundMethod::PeakStripping:
        if (config.background_iterations != 0) {
            return background_peak_stripping(smoothed, iterations);
        }
        return at_most(background_peak_stripping(quiet(), *fwhm.half_widths(kSnipWindowFwhm, 1, iterations)),
                       smoothed);
    case BackgroundMethod::LocalMin:
    default:
        if (config.local_min_radius != 0) {
            return at_most_resolution_minimum(background_local_min(smoothed, config.local_min_radius));
        }
        return local_minimum_background(smoothed, fwhm);
    }
}

// The background that quantification subtracts in each peak's window.
// A minimum over one width of a smoothed peak left a tall peak's own flanks under it (Cl K-alpha
// on BaCl2 lost 3.5-5 % of its counts, and the background stood over the data between K-alpha
// and K-beta) and lay a window's slope under the continuum elsewhere. An opening over three widths
// of a smoothed peak reaches under a peak and under the close groups of K-alpha/K-beta and L
// lines, and follows the continuum where it rises or falls; under a peak on a slope it keeps the
// upper side's level across the whole peak. Where the continuum falls steeply under a group
// wider than the chords (Mo K-alpha2, K-alpha1 and Zr K-beta at 30 kV span 0.9 keV on a
// continuum that falls 2.4 % per 100 eV) that level stood 6 % over the continuum at Mo K-alpha,
// and Mo read 8 % low. An isolated group is therefore bridged by the line from 1.5 widths before
// it to 1.5 widths after it where the continuum bends upwards beside it; then one pass of chords
// over 1.5 widths brings what is left of a plateau down to the line between both sides.
// Where a detector width spans few channels the display's smoothing is most of it (C K-alpha is
// 5 channels wide at 10 eV a channel, the smoothing's own width 8): in its logarithm the C K, Ti L
// and Fe L peaks at 5 kV filled the valleys between them and the background stood at up to twice
// the continuum there. There the opening takes the rate averaged over a quarter of a width each
// side instead; its reach stays that of the smoothed peak.
// The buffer background's windows over a FWHM profile: each channel's average half-width (0: the
// display's smoothed rate), then its chords' and its opening's reach.
struct BufferWindows {
    std::vector<std::size_t> half_widths;
    std::vector<std::vector<std::size_t>> radii;
};

BufferWindows buffer_windows(const std::vector<double>& fwhm_channels) {
    constexpr double smoothing_fwhm = foundation::kFwhmPerSigma * kBufferSmoothingSigma;
    BufferWindows out;
    out.half_widths.assign(fwhm_channels.size(), 0);
    for (std::size_t i = 0; i < fwhm_channels.size(); ++i) {
        const double h = std::ceil(kBufferAverageFwhm * fwhm_channels[i]);
        if (h >= 1.0 && 2.0 * h + 1.0 < smoothing_fwhm) {
            out.half_widths[i] = static_cast<std::size_t>(h);
        }
    }
    constexpr double reaches[] = {kBufferChordReachFwhm, kBufferOpeningReachFwhm};
    out.radii = make_smoothed_resolution_radii(fwhm_channels, kBufferSmoothingSigma, reaches);
    return out;
}

std::vector<double> buffer_background(const std::vector<double>& rate, const std::vector<double>& smoothed_rate,
                                      const std::vector<double>& fwhm_channels, double live_time_seconds) {
    const std::size_t n = rate.size();
    static KeptByProfile<bool, BufferWindows> kept;
    const std::shared_ptr<const BufferWindows> windows = kept.get(
        {fwhm_channels, true}, [&] { return std::make_shared<const BufferWindows>(buffer_windows(fwhm_channels)); });
    const std::vector<std::size_t>& half_widths = windows->half_widths;
    std::vector<double> input = average_over(rate, half_widths);
    for (std::size_t i = 0; i < n; ++i) {
        if (half_widths[i] == 0) {
            input[i] = smoothed_rate[i];
        }
    }
    // Counting noise of the input: Poisson counts through the average or the display's smoothing
    // (a Gaussian of sigma s passes 1 / (2 sqrt(pi) s) of a channel's variance; as the display
    // smooths the logarithm, this is the noise's size rather than its exact value).
    const double smoothing_share = 1.0 / (2.0 * std::sqrt(std::numbers::pi) * kBufferSmoothingSigma);
    std::vector<double> noise(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double share = half_widths[i] == 0 ? smoothing_share : 1.0 / static_cast<double>(2 * half_widths[i] + 1);
        noise[i] = std::sqrt(std::max(input[i], 0.0) / live_time_seconds * share);
    }
    const std::vector<std::size_t>& chord_reach = windows->radii[0];
    const std::vector<double> opened = background_opening(input, windows->radii[1]);
    return clip_to_chords(bridge_peak_runs(opened, input, chord_reach, noise), chord_reach);
}

}  // namespace

std::vector<double> resolution_local_minimum_background(const std::vector<double>& smoothed,
                                                        const ProcessingStageConfig& config) {
    FwhmProfile fwhm(config, smoothed.size());
    return local_minimum_background(smoothed, fwhm);
}

bool uses_resolution_local_minimum(const ProcessingStageConfig& config) {
    return config.background_method == static_cast<std::int32_t>(BackgroundMethod::LocalMin) &&
           config.local_min_radius == 0;
}

bool ProcessingBuffer::prepare() {
    return prepare({});
}

bool ProcessingBuffer::prepare(const std::vector<double>& fwhm_channels) {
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
    if (fwhm_channels.size() == n) {
        background_rate = buffer_background(rate, smoothed_rate, fwhm_channels, live_time_seconds);
    } else {
        background_rate = smoothed_rate;
        rolling_minimum(background_rate, make_minimum_window_table(n));
    }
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
    if (!input.counts.empty() && input.channel_count != 0 && input.channel_count != input.counts.size()) {
        ProcessingResult result;
        result.error = "channel_count must match the number of counts";
        return result;
    }
    return process_spectrum(input.counts, input.live_time_seconds, config);
}

ProcessingResult process_spectrum(const std::vector<double>& counts, double live_time_seconds,
                                  const ProcessingStageConfig& config) {
    ProcessingResult result;
    if (counts.empty()) {
        result.error = "spectrum counts must not be empty";
        return result;
    }
    if (!usable_live_time(live_time_seconds)) {
        result.error = "live_time_seconds must be greater than zero";
        return result;
    }

    result.smoothed = smooth_polynomial(counts, config.smoothing_window, kPolynomialDegree);
    result.background = estimate_background(result.smoothed, config);
    const std::vector<double> net = net_spectrum(result.smoothed, result.background);
    result.peaks = significant_peaks(find_net_candidate_peaks(net, result.background, config), counts, config);
    result.fitted = fit_candidate_peaks(result.background, net, result.peaks, config.c1);
    // A peak's net counts are its own fitted area: never a neighbour's.
    for (CandidatePeak& peak : result.peaks) {
        peak.net_counts = peak.area;
    }
    FitResiduals residuals = compute_fit_residuals(counts, result.fitted, result.peaks, config.c1);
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

LegacyPeak legacy_peak(double channel, double energy_kev, double net_counts, double fwhm_kev, double c1) {
    LegacyPeak legacy;
    legacy.channel = channel;
    legacy.energy_kev = energy_kev;
    legacy.net_counts = net_counts;
    double h = kMinimumLegacyHalfWindow;
    if (c1 > 0.0 && fwhm_kev > 0.0) {
        h = std::max(fwhm_kev / c1 * kLegacyWindowFwhm, kMinimumLegacyHalfWindow);
    }
    legacy.window_left = std::max(channel - h, 0.0);
    legacy.window_right = channel + h;
    legacy.net_counts_sigma = std::sqrt(std::max(net_counts, 1.0));
    legacy.fwhm_ev = fwhm_kev * 1000.0;
    return legacy;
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
    config.reference_fwhm_ev = detector_fwhm_ev_ > 0.0 ? detector_fwhm_ev_ : config.reference_fwhm_ev;
    config.fwhm_scale = fit_width_scale_ > 0.0 ? fit_width_scale_ : 1.0;
    config.background_method = background_method_;
    config.background_iterations = snip_window_;
    config.local_min_radius = local_min_radius_;
    config.beam_energy_kev = beam_energy_kev_;
    config.takeoff_angle_deg = takeoff_angle_deg_;
    config.detector_window_path = detector_window_;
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
    const ProcessingStageConfig config = build_stage_config();
    ProcessingBuffer fresh;
    fresh.counts = counts;
    fresh.live_time_seconds = live_time_seconds;
    buffer_ = std::move(fresh);
    // The display background follows the detector too: a fixed minimum window cuts into
    // peaks that span more channels than it.
    static const std::vector<double> no_profile;
    buffer_valid_ = buffer_.prepare(config.c1 > 0.0 ? *kept_fwhm_profile(config, counts.size()) : no_profile);
    if (!buffer_valid_) {
        return false;
    }

    const ProcessingResult result = process_spectrum(counts, live_time_seconds, config);
    if (result.status != 0) {
        return false;
    }

    buffer_.fitted_counts = result.fitted;
    chi_square_ = result.chi_square;
    reduced_chi_square_ = result.reduced_chi_square;
    legacy_peaks_.clear();
    component_curves_.clear();
    unexplained_peak_energies_.clear();

    const double c1 = config.c1;
    for (const CandidatePeak& peak : result.peaks) {
        const double w = peak.fwhm_kev > 0.0 ? peak.fwhm_kev : peak.observed_width_kev;
        legacy_peaks_.push_back(legacy_peak(peak.position, peak.energy_kev, peak.net_counts, w, c1));
    }

    if (!resource_root_.empty()) {
        identify_and_fit(result, config, counts);
    }
    legacy_peaks_.sort_by_net_counts();
    return true;
}

}  // namespace tyx::algorithm
