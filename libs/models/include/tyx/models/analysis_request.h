#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tyx/models/instrument_defaults.h"
#include "tyx/models/point_spectra.h"
#include "tyx/models/point_spectrum.h"

namespace tyx::models {

// The codes below stay int32 in the records: a request may carry a value outside the list, and
// the numbers are what the desktop side sends.

// AnalysisRequest::scan_kind: what the spectra were taken over.
enum AnalysisScanKind : std::int32_t { kScanSpot = 0, kScanLine = 1, kScanArea = 2 };

// AnalysisRequest::heatmap_data_method: measured cells only, interpolated between them, or
// 2..6 for the smoothing levels 2..6.
enum HeatmapDataMethod : std::int32_t { kHeatmapRaw = 0, kHeatmapInterpolated = 1 };

// AnalysisRequest::quant_method: no quantification, fundamental parameters (XPP), with
// standards, or ZAF.
enum QuantMethod : std::int32_t { kQuantNone = 0, kQuantFp = 1, kQuantStandard = 2, kQuantZaf = 3 };

// The input of one analysis, built by the desktop controller per analysed object.
struct AnalysisRequest {
    std::int32_t scan_kind = kScanSpot;
    std::string task_id;
    std::string object_id;
    std::string object_name;
    std::string target_slot_node_id;
    std::string sample_asset_id;
    std::vector<PointSpectrum> spectra;  // whole spectrum first, then the points
    // The points of a line or map by their counts, shared rather than copied; when set they
    // stand for the points of `spectra`.
    std::shared_ptr<const PointSpectra> point_spectra;
    double live_time_seconds = 0.0;
    double calibration_offset_kev = 0.0;
    double calibration_slope_kev_per_channel = 0.0;
    double calibration_quadratic_kev_per_channel2 = 0.0;
    double dead_time_constant_us = 0.0;  // 0 or less: no dead-time correction
    bool dead_time_paralyzable = false;
    double identification_threshold = 3.0;
    std::int32_t carried_int_1 = 1;
    std::int32_t carried_int_2 = 0;
    std::int32_t heatmap_data_method = kHeatmapInterpolated;
    std::int32_t quant_method = kQuantNone;
    double beam_energy_kev = 0.0;
    double takeoff_angle_deg = kDefaultTakeoffAngleDeg;
    // The entrance of the detector that measured the spectra as its standards showed it (a
    // resource of the analysis, "databases/detector_window.csv"); empty: the line table's detector.
    std::string detector_window;
    std::string background_method;
    std::string fit_method;
    bool add_stoichiometric_oxygen = false;
    std::vector<std::string> included_elements;
    std::vector<std::string> excluded_elements;
    // Advanced tuning of the analysis page.
    double detector_fwhm_ev = 0.0;
    double fit_width_scale = 0.0;
    std::int32_t smoothing_window = 0;
    double peak_threshold = -1.0;
    std::int32_t snip_window = 0;
    std::int32_t local_min_radius = 0;
    double identify_tolerance = 0.0;
    double component_significance = -1.0;
};

}  // namespace tyx::models
