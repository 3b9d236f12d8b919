#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tyx/models/analysis_request.h"

namespace tyx::models {

// One identified or unidentified peak of an analysis.
struct AnalysisPeakRow {
    std::int32_t reserved_1 = -1;  // assigned outside the analysis
    std::int32_t reserved_2 = -1;  // assigned outside the analysis
    std::int32_t window_left = 0;
    std::int32_t window_right = 0;  // may exceed the last channel
    double channel = 0.0;
    double net_counts = 0.0;
    double identified = 0.0;  // 1.0 when the peak carries a label
    double fwhm_ev = 0.0;
    std::string element;
    std::string line;
};

// One curve of the fitted spectrum.
struct FitComponent {
    std::string element;
    std::string line;
    std::vector<double> curve;
    double area = 0.0;
    bool synthesised = false;  // true for Gaussians made from peak rows
};

struct QuantResultRow {
    std::string element;
    std::string line;  // after merging possibly several lines joined by "/"
    double line_energy_kev = 0.0;
    double net_intensity = 0.0;  // net counts over the line's weight: a ratio, not a count rate
    double weight_percent = 0.0;
    double atom_percent = 0.0;
    double sigma = 0.0;            // relative
    double detection_limit = 0.0;  // percent by weight
    bool below_detection_limit = false;  // no line of the element shows: weight_percent is 0
    // A trace or an artefact of the correction, not a major: its line holds a few per cent of the
    // quantified counts and weight_percent is many times that share.
    bool trace_by_correction = false;
    // Of those, a chamber's stray line (the stage's, the pole piece's): the spectrum's continuum
    // does not bear the element out.
    bool chamber_stray = false;
    double net_counts = 0.0;  // the counts of the line that the fit gives the element
};

struct QuantExcludedElement {
    std::string element;
    std::string line;
    double line_energy_kev = 0.0;
    std::string reason;
};

struct PeakLabelRow {
    double channel = 0.0;  // refined to the local maximum of the fitted spectrum
    double energy_kev = 0.0;
    double net_counts = 0.0;
    double count_rate = 0.0;
    double fwhm_ev = 0.0;
    std::string element;
    std::string line;
};

// One element along a line scan.
struct LineDistribution {
    std::string selector_id;
    std::string element;
    std::string display_name;
    std::vector<std::uint64_t> point_indices;
    std::vector<double> x_coordinates;
    std::vector<double> y_coordinates;
    std::vector<double> values;
    std::string unit;  // "cps"
    double min = 0.0;
    double max = 0.0;
};

// One map over an area scan: an element's or the composite "ALL".
struct ElementMap {
    std::string selector_id;
    std::string element;
    std::string display_name;
    std::string render_mode;  // "heatmap" or "composite"
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<double> x_coordinates;
    std::vector<double> y_coordinates;
    std::vector<double> values;  // row-major: ix + iy * width
    std::string unit;  // "cps"
    double min = 0.0;
    double max = 0.0;
};

// AnalysisResultBundle::quant_status.
enum QuantStatus : std::int32_t { kQuantReady = 0, kQuantInvalidInput = 1, kQuantBlocked = 2 };

// The complete result of one analysis.
struct AnalysisResultBundle {
    bool success = false;
    std::int32_t scan_kind = kScanSpot;
    std::string task_id;
    std::string object_id;
    std::string object_name;
    std::string target_slot_node_id;
    std::string summary;
    std::vector<double> background_counts;
    std::vector<double> fitted_counts;
    std::vector<FitComponent> fit_components;
    double chi_square = 0.0;
    double reduced_chi_square = 0.0;
    // The fitted model does not describe the counts (its misfit is far beyond counting
    // statistics and most of the counts are left unexplained): every number read from the fit
    // is unreliable.
    bool fit_unreliable = false;
    // Share of the counts between the lowest line energy and the beam energy that the fitted
    // model misplaces: the sum of |counts - fitted| over the sum of counts.
    double unexplained_count_fraction = 0.0;
    std::vector<PointSpectrum> spectra;
    std::vector<AnalysisPeakRow> peaks;
    std::vector<std::string> messages;
    std::int32_t quant_method = kQuantNone;
    std::int32_t quant_status = kQuantBlocked;
    std::vector<QuantResultRow> quant_rows;
    std::vector<QuantExcludedElement> quant_excluded_elements;
    std::vector<std::string> included_elements;
    std::vector<std::string> excluded_elements;
    std::string quant_message;
    std::int32_t carried_int_1 = 1;
    std::int32_t carried_int_2 = 0;
    std::uint64_t channel_count = 0;
    double max_energy_kev = 0.0;
    std::vector<PeakLabelRow> peak_labels;
    std::vector<LineDistribution> line_distributions;
    std::vector<ElementMap> element_maps;
    std::string selected_map_selector_id;
    std::int32_t heatmap_data_method = kHeatmapInterpolated;
};

}  // namespace tyx::models
