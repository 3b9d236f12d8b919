#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tyx/algorithm/peak_search.h"
#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/models/instrument_defaults.h"

namespace tyx::algorithm {

// Counts of one spectrum and the vectors derived from them for display and quantification:
// a log-domain Gaussian smoothing and a rolling-minimum background of the count rate.
struct ProcessingBuffer {
    std::vector<double> counts;
    double live_time_seconds = 0.0;
    std::vector<double> rate;
    std::vector<double> smoothed_rate;
    std::vector<double> smoothed_counts;
    std::vector<double> background_rate;
    std::vector<double> background_counts;
    std::vector<double> fitted_counts;

    // False for no counts or a live time that is not a positive finite number.
    bool prepare();
    // The same with the detector FWHM in channels at every channel: the background then reaches
    // under every peak and follows the continuum beside it (an empty or mismatched list: the
    // minimum filter of the fixed table).
    bool prepare(const std::vector<double>& fwhm_channels);
};

struct ReplaySpectrum {
    std::vector<double> counts;
    double live_time_seconds = 0.0;
    std::uint64_t channel_count = 0;  // 0: not given
};

struct ProcessingResult {
    std::int32_t status = 1;  // 0 success, 1 failure
    std::vector<double> smoothed;
    std::vector<double> background;
    std::vector<double> fitted;
    std::vector<double> residual;
    std::vector<CandidatePeak> peaks;  // ordered by position
    std::string error;
    double tallest_peak_width_kev = 0.0;
    double chi_square = 0.0;
    double reduced_chi_square = 0.0;
};

// Core routine: smoothing, background, net spectrum, candidate peaks, Gaussian fit, residuals.
ProcessingResult process_replay_spectrum(const ReplaySpectrum& input,
                                         const ProcessingStageConfig& config);
// The same on counts the caller holds.
ProcessingResult process_spectrum(const std::vector<double>& counts, double live_time_seconds,
                                  const ProcessingStageConfig& config);

// The local-minimum background of a smoothed spectrum with the windows the detector's resolution
// gives (the method's background when no radius is set).
std::vector<double> resolution_local_minimum_background(const std::vector<double>& smoothed,
                                                        const ProcessingStageConfig& config);

// Whether the configuration's background is that one.
bool uses_resolution_local_minimum(const ProcessingStageConfig& config);

struct LegacyPeakLabel {
    std::string element;
    std::string line;
    double line_energy_kev = 0.0;
    double energy_offset_kev = 0.0;
    double net_counts = 0.0;
};

struct LegacyPeak {
    double channel = 0.0;
    double energy_kev = 0.0;
    double net_counts = 0.0;
    double window_left = 0.0;
    double window_right = 0.0;
    double net_counts_sigma = 0.0;
    double fwhm_ev = 0.0;
    std::vector<LegacyPeakLabel> labels;
};

// A peak of the list at a channel: its window reaches 1.2 detector widths (fwhm_kev) either
// side, at least two channels.
LegacyPeak legacy_peak(double channel, double energy_kev, double net_counts, double fwhm_kev, double c1);

// Peak list that identification labels and quantification integrates.
class LegacyPeakCollection {
public:
    void push_back(LegacyPeak peak);
    void clear();
    // Descending net counts.
    void sort_by_net_counts();
    // Throws std::out_of_range("legacy peak index is out of range") for index >= size().
    void add_label(std::size_t index, LegacyPeakLabel label);

    const std::vector<LegacyPeak>& peaks() const { return peaks_; }
    std::size_t size() const { return peaks_.size(); }
    bool empty() const { return peaks_.empty(); }
    const LegacyPeak& operator[](std::size_t index) const { return peaks_[index]; }
    std::vector<LegacyPeak>::const_iterator begin() const { return peaks_.begin(); }
    std::vector<LegacyPeak>::const_iterator end() const { return peaks_.end(); }

private:
    std::vector<LegacyPeak> peaks_;
};

// One element's contribution as kept by the pipeline after the element fit that follows
// identification (the same fields as the fit's per-element component).
struct ComponentCurve {
    std::string element;
    std::vector<double> curve;
    double amplitude = 0.0;
    double net_area = 0.0;
};

class SpectrumProcessingPipeline;

// Element identification and the element fit, run by SpectrumProcessingPipeline::run after the
// legacy peaks are built (still in candidate order) and before they are sorted, only when a
// resource root is set. Arguments: the pipeline, the core result, the stage configuration and
// the counts. It may add labels and replace fitted counts, component curves and chi-square.
using IdentificationStep =
    std::function<void(SpectrumProcessingPipeline&, const ProcessingResult&,
                       const ProcessingStageConfig&, const std::vector<double>&)>;

class SpectrumProcessingPipeline {
public:
    bool run(const std::vector<double>& counts, double live_time_seconds);
    ProcessingStageConfig build_stage_config() const;

    // Runs the installed identification step; without one, element identification and the
    // element fit (identify_and_fit_elements).
    void identify_and_fit(const ProcessingResult& result, const ProcessingStageConfig& config,
                          const std::vector<double>& counts);
    void set_identification_step(IdentificationStep step) { identification_step_ = std::move(step); }

    // Settings. significance and beam energy store values not greater than 0 as 0.
    void set_default_peak_threshold(double v) { default_peak_threshold_ = v; }
    void set_shoulder_curvature_fraction(double v) { shoulder_curvature_fraction_ = v; }
    void set_shoulder_fourth_difference_fraction(double v) { shoulder_fourth_difference_fraction_ = v; }
    void set_significance(double v) { significance_ = v > 0.0 ? v : 0.0; }
    void set_background_method(std::int32_t v) { background_method_ = v; }
    void set_fit_mode(std::int32_t v) { fit_mode_ = v; }
    void set_beam_energy_kev(double v) { beam_energy_kev_ = v > 0.0 ? v : 0.0; }
    // Values outside (0, 90) degrees keep the default.
    void set_takeoff_angle_deg(double v) { takeoff_angle_deg_ = v > 0.0 && v < 90.0 ? v : kDefaultTakeoffDeg; }
    // The detector's measured entrance (ProcessingStageConfig::detector_window_path); empty: the table's.
    void set_detector_window(std::string path) { detector_window_ = std::move(path); }
    void set_included_elements(std::vector<std::string> v) { included_elements_ = std::move(v); }
    void set_excluded_elements(std::vector<std::string> v) { excluded_elements_ = std::move(v); }
    void set_detector_fwhm_ev(double v) { detector_fwhm_ev_ = v; }
    void set_fit_width_scale(double v) { fit_width_scale_ = v; }
    void set_smoothing_window(std::uint64_t v) { smoothing_window_ = v; }
    void set_peak_threshold(double v) { peak_threshold_ = v; }
    void set_snip_window(std::uint64_t v) { snip_window_ = v; }
    void set_local_min_radius(std::uint64_t v) { local_min_radius_ = v; }
    void set_identify_tolerance(double v) { identify_tolerance_ = v; }
    void set_component_significance(double v) { component_significance_ = v; }
    void set_calibration(double c0, double c1, double c2) { calibration_ = {c0, c1, c2}; }
    void set_inverse_calibration(double d0, double d1, double d2) { inverse_calibration_ = {d0, d1, d2}; }
    void set_resource_root(std::filesystem::path v) { resource_root_ = std::move(v); }

    double default_peak_threshold() const { return default_peak_threshold_; }
    double shoulder_curvature_fraction() const { return shoulder_curvature_fraction_; }
    double shoulder_fourth_difference_fraction() const { return shoulder_fourth_difference_fraction_; }
    double significance() const { return significance_; }
    std::int32_t background_method() const { return background_method_; }
    std::int32_t fit_mode() const { return fit_mode_; }
    double beam_energy_kev() const { return beam_energy_kev_; }
    double takeoff_angle_deg() const { return takeoff_angle_deg_; }
    const std::vector<std::string>& included_elements() const { return included_elements_; }
    const std::vector<std::string>& excluded_elements() const { return excluded_elements_; }
    double detector_fwhm_ev() const { return detector_fwhm_ev_; }
    double fit_width_scale() const { return fit_width_scale_; }
    std::uint64_t smoothing_window() const { return smoothing_window_; }
    double peak_threshold() const { return peak_threshold_; }
    std::uint64_t snip_window() const { return snip_window_; }
    std::uint64_t local_min_radius() const { return local_min_radius_; }
    double identify_tolerance() const { return identify_tolerance_; }
    double component_significance() const { return component_significance_; }
    const std::array<double, 3>& calibration() const { return calibration_; }
    const std::array<double, 3>& inverse_calibration() const { return inverse_calibration_; }
    const std::filesystem::path& resource_root() const { return resource_root_; }

    // State after run.
    const ProcessingBuffer& buffer() const { return buffer_; }
    bool buffer_valid() const { return buffer_valid_; }
    const LegacyPeakCollection& legacy_peaks() const { return legacy_peaks_; }
    LegacyPeakCollection& legacy_peaks() { return legacy_peaks_; }
    const std::vector<ComponentCurve>& component_curves() const { return component_curves_; }
    // The run's whole-axis results handed over to their last reader instead of copied: the
    // pipeline holds them no longer.
    ProcessingBuffer take_buffer() { return std::move(buffer_); }
    std::vector<ComponentCurve> take_component_curves() { return std::move(component_curves_); }
    double chi_square() const { return chi_square_; }
    double reduced_chi_square() const { return reduced_chi_square_; }
    // Energies (keV, those of the legacy peaks) of the significant peaks that no element of the
    // include list explains; empty without a list.
    const std::vector<double>& unexplained_peak_energies() const { return unexplained_peak_energies_; }

    // Used by the identification step when its element fit succeeds.
    void set_fitted_counts(std::vector<double> v) { buffer_.fitted_counts = std::move(v); }
    void set_component_curves(std::vector<ComponentCurve> v) { component_curves_ = std::move(v); }
    void set_unexplained_peak_energies(std::vector<double> v) { unexplained_peak_energies_ = std::move(v); }
    void set_chi_square(double chi_square, double reduced_chi_square) {
        chi_square_ = chi_square;
        reduced_chi_square_ = reduced_chi_square;
    }

private:
    double default_peak_threshold_ = 0.05;
    double shoulder_curvature_fraction_ = 0.04;
    double shoulder_fourth_difference_fraction_ = 1e-7;
    double significance_ = 0.0;
    std::int32_t background_method_ = 0;
    std::int32_t fit_mode_ = 0;
    double beam_energy_kev_ = 0.0;
    static constexpr double kDefaultTakeoffDeg = models::kDefaultTakeoffAngleDeg;
    double takeoff_angle_deg_ = kDefaultTakeoffDeg;
    std::string detector_window_;
    std::vector<std::string> included_elements_;
    std::vector<std::string> excluded_elements_;
    double detector_fwhm_ev_ = 0.0;
    double fit_width_scale_ = 0.0;
    std::uint64_t smoothing_window_ = 0;
    double peak_threshold_ = -1.0;
    std::uint64_t snip_window_ = 0;
    std::uint64_t local_min_radius_ = 0;
    double identify_tolerance_ = 0.0;
    double component_significance_ = -1.0;
    std::array<double, 3> calibration_ = kDefaultEnergyCalibration;
    std::array<double, 3> inverse_calibration_{33.557, 70.885, 0.5356};
    std::filesystem::path resource_root_;
    ProcessingBuffer buffer_;
    bool buffer_valid_ = false;
    LegacyPeakCollection legacy_peaks_;
    std::vector<ComponentCurve> component_curves_;
    std::vector<double> unexplained_peak_energies_;
    double chi_square_ = 0.0;
    double reduced_chi_square_ = 0.0;
    IdentificationStep identification_step_;
};

}  // namespace tyx::algorithm
