#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "tyx/algorithm/line_counts.h"
#include "tyx/models/analysis_request.h"
#include "tyx/models/analysis_result.h"

namespace tyx::algorithm {
class AlgorithmResourceProvider;
class LegacyPeakCollection;
}  // namespace tyx::algorithm

namespace tyx::analysis {

// Runs the quantification the request's method asks for on the labelled legacy peaks and
// writes quant_method, quant_status, quant_rows, quant_excluded_elements and quant_message.
// Resources are read through the provider (rooted at the analysis resource directory).
void apply_quant_method(const models::AnalysisRequest& request, const algorithm::AlgorithmResourceProvider& provider,
                        const algorithm::LegacyPeakCollection& peaks, const std::vector<double>& counts,
                        const std::vector<double>& background, models::AnalysisResultBundle& bundle);

// The same with a fresh provider for the resource root.
void apply_quant_method(const models::AnalysisRequest& request, const std::filesystem::path& resource_root,
                        const algorithm::LegacyPeakCollection& peaks, const std::vector<double>& counts,
                        const std::vector<double>& background, models::AnalysisResultBundle& bundle);

using algorithm::window_counts;

// Merges rows of one element into its first row, joining distinct lines with "/".
void merge_quant_rows(std::vector<models::QuantResultRow>& rows);

}  // namespace tyx::analysis
