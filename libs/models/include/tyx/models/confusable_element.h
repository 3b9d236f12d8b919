#pragma once

#include <limits>
#include <string>
#include <vector>

namespace tyx::models {

// Two lines, one of the searched element and one of another, closer than the detector resolves.
struct ConfusableLinePair {
    std::string base_line;
    double base_energy_kev = 0.0;
    std::string other_line;
    double other_energy_kev = 0.0;
    double delta_ev = 0.0;
    double fwhm_ev = 0.0;
    bool severe = false;
};

// An element whose X-ray lines may be confused with a searched element's lines.
struct ConfusableElementRow {
    std::string symbol;
    double min_separation_ratio = std::numeric_limits<double>::max();
    bool severe = false;
    std::vector<ConfusableLinePair> line_pairs;  // smallest delta / fwhm first
    std::string confirm_line;                    // empty when there is none
    double confirm_energy_kev = 0.0;
};

}  // namespace tyx::models
