#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/algorithm/element_catalogue.h"
#include "tyx/models/confusable_element.h"
#include "tyx/models/instrument_defaults.h"

namespace tyx::algorithm {

struct ConfusableSearchSettings {
    double max_energy_kev = models::kDefaultBeamEnergyKev;  // the beam energy when none is known
    double min_energy_kev = 0.15;
    double pair_window_fwhm = 1.0;
    double severe_window_fwhm = 0.5;
    double confirm_clearance_fwhm = 2.0;
    double min_relative_intensity = 0.05;
    std::uint64_t max_rows = 8;
    double reference_fwhm_ev = models::kDefaultDetectorFwhmEv;
    double reference_energy_ev = models::kMnKalphaEnergyEv;
    double pair_energy_ev = models::kSiliconPairEnergyEv;
    double fano_factor = models::kSiliconFanoFactor;
};

struct CandidateLine {
    std::string name;  // display name
    double energy_kev = 0.0;
    double relative_intensity = 0.0;
};

// "Kalpha" -> "Kα" and likewise for Kbeta, Lalpha, Lbeta, Lgamma, Malpha, Mbeta, also with a
// Siegbahn index ("Lbeta2" -> "Lβ2"); any other label unchanged.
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
