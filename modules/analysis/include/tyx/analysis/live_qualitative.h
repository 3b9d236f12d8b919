#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tyx/models/analysis_result.h"

namespace tyx::analysis {

struct ElementPeakValue {
    std::string element;
    double net_counts = 0.0;
};

struct RequestedElementRow {
    std::string symbol;
    bool found = false;
    double net_counts = 0.0;
};

// How far the counts of a live spectrum carry.
enum Sufficiency : std::int32_t { kInsufficient = 0, kQualitative = 1, kQuantitative = 2 };

struct LiveQualitativeSummary {
    std::vector<models::PeakLabelRow> peak_labels;
    std::vector<ElementPeakValue> element_peaks;  // largest net counts first
    std::vector<RequestedElementRow> requested_elements;
    std::int32_t sufficiency = kInsufficient;
    double total_counts = 0.0;
    double limiting_net_counts = 0.0;
    std::string limiting_element;
    std::vector<models::QuantResultRow> quant_rows;
    std::int32_t quant_status = models::kQuantBlocked;
};

struct SufficiencyThresholds {
    double min_total_counts = 1000.0;
    double min_limiting_counts = 10000.0;
};

struct SufficiencyRating {
    std::int32_t sufficiency = kInsufficient;
    double limiting_net_counts = 0.0;
    std::string limiting_element;
};

// The weakest of the requested elements (all elements when none of them shows) limits.
SufficiencyRating rate_sufficiency(const std::vector<ElementPeakValue>& entries, double total_counts,
                                   const std::vector<std::string>& requested, const SufficiencyThresholds& thresholds);

}  // namespace tyx::analysis
