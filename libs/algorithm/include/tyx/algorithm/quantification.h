#pragma once

// Quantification core: net intensities of identified element lines to normalised mass
// fractions with detection limits and an uncertainty budget, optionally matrix-corrected.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/models/instrument_defaults.h"

namespace tyx::algorithm {

class AlgorithmResourceProvider;

enum class QuantStatus : std::int32_t { ready = 0, invalidInput = 1, blocked = 2 };

struct QuantPeak {
    double energy_kev = 0.0;
    double net_counts = 0.0;
    double fwhm_kev = 0.0;
    double background_counts = 0.0;
};

struct QuantElementMatch {
    std::string element;
    std::string line;
    double line_energy_kev = 0.0;
    // False when another element's line is the first label of the same peak.
    bool primary = true;
    // The part of the peak's net counts that belongs to this element, 0 ... 1.
    double share = 1.0;
};

// Counts in a line's window besides the line's own.
struct CountsUnderLine {
    double background = 0.0;
    double other_lines = 0.0;  // other elements' fitted lines
};

class CorrectionPlanKeep;

struct QuantRequest {
    std::int32_t process_status = 0;
    std::vector<QuantPeak> peaks;
    std::vector<QuantElementMatch> matches;
    std::string sample_asset_id;
    std::string condition;
    std::vector<std::string> calibration_resources;
    std::string element_lines_resource;
    // The line shares measured on standards (kMeasuredLineShares): where they cover a family at
    // the beam, its lines' weights part the family's as measured. Empty: the table's shares.
    std::string measured_line_shares_resource;
    bool matrix_correction = false;
    bool use_xpp = false;
    std::string element_database_resource;
    std::string edge_energy_resource;
    double beam_energy_kev = 0.0;
    double takeoff_angle_deg = models::kDefaultTakeoffAngleDeg;
    bool add_stoichiometric_oxygen = false;
    bool uncertainty_budget = false;
    double mu_rho_relative_sigma = 0.05;
    double backscatter_relative_sigma = 0.02;
    double reference_relative_sigma_standardless = 0.1;
    double reference_relative_sigma_standard = 0.02;
    double detection_limit_k = 3.0;
    // Elements that each get a row (an included element list): one without a usable line gets
    // 0, flagged below its detection limit.
    std::vector<std::string> listed_elements;
    // What lies in the window a peak of the element's line at this energy would have: the
    // background, and the other elements' fitted lines; without it the detection limit of an
    // element without a line is 0.
    std::function<CountsUnderLine(std::string_view element, double energy_kev)> counts_under_line;
    // Where given, the matrix correction keeps its plan there for the spot's next pass.
    CorrectionPlanKeep* correction_plan = nullptr;
};

struct QuantCalibrationEntry {
    std::string condition;
    std::string element;
    std::string line;
    double sensitivity = 0.0;
};

struct QuantRow {
    std::string element;
    std::string line;
    double line_energy_kev = 0.0;
    double intensity_ratio = 0.0;
    double mass_fraction = 0.0;
    double relative_counting_uncertainty = 0.0;
    double sigma = 0.0;
    double counting_sigma = 0.0;
    double mu_rho_sigma = 0.0;
    double backscatter_sigma = 0.0;
    double reference_sigma = 0.0;
    double total_sigma = 0.0;
    double detection_limit = 0.0;
    bool has_standard = false;
    double z_factor = 1.0;
    double a_factor = 1.0;
    double f_factor = 1.0;
    // No usable line: mass_fraction 0 and detection_limit the least mass fraction it would show.
    bool below_detection_limit = false;
    double net_counts = 0.0;  // the counts of the row's line that the fit gives the element
    // A trace or an artefact of the correction: the row's line holds a few per cent of the rows'
    // counts, and its mass fraction is many times that share (a soft line under a heavy
    // absorber): not a major, whatever its mass fraction reads.
    bool trace_by_correction = false;
};

struct QuantSkippedElement {
    std::string element;
    std::string line;
    double line_energy_kev = 0.0;
    // Distance to the nearest candidate peak in keV; -1 when skipped for want of a weight.
    double peak_offset_kev = 0.0;
    std::string reason;
};

struct QuantResult {
    QuantStatus status = QuantStatus::ready;
    std::vector<QuantRow> rows;
    std::vector<QuantSkippedElement> skipped;
    // Why the status is not ready; on a ready result, one note per row that the matrix
    // correction could not correct (empty when every row was corrected).
    std::string message;
};

// An element that no list names and whose share stays below its own detection limit is left out
// (skipped, with the reason) and the others are quantified without it.
QuantResult quantify(const QuantRequest& request, const AlgorithmResourceProvider& provider);

// No value when a line has fewer than four fields or a sensitivity that is not a finite
// number above zero.
std::optional<std::vector<QuantCalibrationEntry>> read_quant_calibration(std::string_view text);

// "element|line" to weight (field 5, the line's relative sensitivity, or field 4 in a table of
// four columns); only finite weights above 0 are kept, a later line replaces.
std::map<std::string, double, std::less<>> read_element_line_weights(std::string_view text);

}  // namespace tyx::algorithm
