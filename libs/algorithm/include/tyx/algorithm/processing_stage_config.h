#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tyx/models/instrument_defaults.h"

namespace tyx::algorithm {

// Background estimator of the core processing routine; stored as int32 in the configuration
// so that unknown values from a request fall through to the default (local minimum).
enum class BackgroundMethod : std::int32_t {
    LocalMin = 0,
    Snip = 1,
    Kramers = 2,
    PeakStripping = 3,
};

// How identified elements are fitted; stored as int32 in the configuration like the background
// method.
enum class FitMode : std::int32_t {
    Component = 0,
    Filter = 1,
};

// Energy (keV) of channel x = c0 + c1 x + c2 x^2 until a pipeline is given its calibration.
inline constexpr std::array<double, 3> kDefaultEnergyCalibration{-0.41145, 0.013906, -1.0367e-6};

// Parameters of every processing stage, built afresh for each run. The defaults are the values
// the pipeline's builder produces for a pipeline that has not been configured.
struct ProcessingStageConfig {
    double c0 = kDefaultEnergyCalibration[0];
    double c1 = kDefaultEnergyCalibration[1];
    double c2 = kDefaultEnergyCalibration[2];
    std::uint64_t smoothing_window = 5;
    std::int32_t fit_mode = static_cast<std::int32_t>(FitMode::Component);
    double min_peak_height = 0.05;
    double significance = 0.0;
    double shoulder_curvature_fraction = 0.04;
    double shoulder_fourth_difference_fraction = 1e-7;
    std::string periodic_table_path = "periodic-table/stage1b_periodic_table.csv";
    std::string element_lines_path = "databases/element_lines_nist.csv";
    // The line shares measured standards showed, where they cover a family; empty: the table's
    // shares everywhere. The synthetic spectra draw the same by default.
    std::string measured_line_shares_path = "databases/measured_line_shares.csv";
    // The share of a family's counts in the detector's incomplete-charge tail measured standards
    // showed, per detector (by take-off angle), where they cover the family's energy; empty: every
    // tail free between 0 and kMostIncompleteCharge.
    std::string incomplete_charge_path = "databases/incomplete_charge.csv";
    // The entrance of the detector in front of the spectrum as measured standards showed it
    // (kMeasuredDetectorWindow, fitted on one detector's standards); empty: the line table's
    // detector, whose leftover under the identification's filter is trusted to its own size.
    std::string detector_window_path;
    // Detector resolution block.
    double reference_fwhm_ev = models::kDefaultDetectorFwhmEv;
    double reference_energy_ev = models::kMnKalphaEnergyEv;
    double pair_energy_ev = models::kSiliconPairEnergyEv;
    double fano_factor = models::kSiliconFanoFactor;
    double fwhm_scale = 1.0;
    std::int32_t background_method = static_cast<std::int32_t>(BackgroundMethod::LocalMin);
    std::uint64_t background_iterations = 0;  // 0: from the detector resolution
    std::uint64_t local_min_radius = 0;  // 0: from the detector resolution
    double beam_energy_kev = 0.0;
    double takeoff_angle_deg = models::kDefaultTakeoffAngleDeg;  // how the specimen absorbs soft lines on their way out
    double identify_tolerance = 0.6;
    double component_significance = 0.0;
    std::vector<std::string> included_elements;
    std::vector<std::string> excluded_elements;
};

// Expected FWHM (eV) of a detector peak at energy_ev: electronic noise plus Fano statistics,
// anchored so that the result at reference_energy_ev is reference_fwhm_ev. The noise term is
// floored at 0 and negative energies count as 0.
double resolution_fwhm_ev(double reference_fwhm_ev, double reference_energy_ev,
                          double pair_energy_ev, double fano_factor, double energy_ev);

// The same with the resolution block of a stage configuration (fwhm_scale is not applied here).
double resolution_fwhm_ev(const ProcessingStageConfig& config, double energy_ev);

// Width of a detector peak at channel position x, in channels: the modelled FWHM (times
// fwhm_scale) over the local channel width c1 + 2 c2 x. 0 when the calibration has no positive
// channel width there. Windows that must hold a peak, whatever the channel width, are sized
// from this.
double fwhm_in_channels(const ProcessingStageConfig& config, double x);

// fwhm_in_channels at every channel 0 .. channel_count - 1.
std::vector<double> fwhm_channel_profile(const ProcessingStageConfig& config, std::size_t channel_count);

// Half-widths in channels, per channel, of windows that span `fwhm_multiple` peak widths on
// either side: ceil(fwhm_multiple x fwhm_in_channels), at least minimum. Without a usable
// calibration every channel gets `fallback`.
std::vector<std::size_t> resolution_half_widths(const ProcessingStageConfig& config, std::size_t channel_count,
                                                double fwhm_multiple, std::size_t minimum, std::size_t fallback);
// The same from the configuration's fwhm_channel_profile, formed once for several windows.
std::vector<std::size_t> resolution_half_widths(std::span<const double> fwhm_channels, double fwhm_multiple,
                                                std::size_t minimum, std::size_t fallback);

}  // namespace tyx::algorithm
