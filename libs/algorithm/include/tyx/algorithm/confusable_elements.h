#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/algorithm/element_catalogue.h"

// The shared result records of the search (they cross into the analysis service and the
// desktop layer).
namespace tyx::models {

struct ConfusableLinePair {
    std::string base_line;
    double base_energy_kev = 0.0;
    std::string other_line;
    double other_energy_kev = 0.0;
    double delta_ev = 0.0;
    double fwhm_ev = 0.0;
    bool severe = false;
};

struct ConfusableElementRow {
    std::string symbol;
    double min_separation_ratio = std::numeric_limits<double>::max();
    bool severe = false;
    std::vector<ConfusableLinePair> line_pairs;  // smallest delta / fwhm first
    std::string confirm_line;                    // empty when there is none
    double confirm_energy_kev = 0.0;
};

}  // namespace tyx::models

namespace tyx::algorithm {

struct ConfusableSearchSettings {
    double max_energy_kev = 20.0;
    double min_energy_kev = 0.15;
    double pair_window_fwhm = 1.0;
    double severe_window_fwhm = 0.5;
    double confirm_clearance_fwhm = 2.0;
    double min_relative_intensity = 0.05;
    std::uint64_t max_rows = 8;
    double reference_fwhm_ev = 129.0;
    double reference_energy_ev = 5895.0;
    double pair_energy_ev = 3.8;
    double fano_factor = 0.12;
};

struct CandidateLine {
    std::string name;  // display name
    double energy_kev = 0.0;
    double relative_intensity = 0.0;
};

// "Kalpha" -> "Kα" and likewise for Kbeta, Lalpha, Lbeta, Lgamma, Malpha, Mbeta; any other
// label unchanged.
std::string display_line_name(std::string_view label);

std::vector<CandidateLine> candidate_lines(const ElementRecord& element,
                                           const ConfusableSearchSettings& settings);

std::vector<models::ConfusableElementRow> find_confusable_rows(const ElementCatalogue& catalogue,
                                                               std::string_view symbol,
                                                               const ConfusableSearchSettings& settings);

// The search over the resource directory's catalogue files, read anew: the two caller options
// replace the defaults when greater than 0. Empty for an empty root, an unreadable or malformed
// catalogue (a number column that does not convert included), or an unknown symbol.
std::vector<models::ConfusableElementRow> search_confusable_elements(
    const std::filesystem::path& resource_root, std::string_view symbol, double max_energy_kev,
    double reference_fwhm_ev);

}  // namespace tyx::algorithm
