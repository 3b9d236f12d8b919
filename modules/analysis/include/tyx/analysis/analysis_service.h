#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tyx/analysis/analysis_adapter.h"
#include "tyx/analysis/live_qualitative.h"

namespace tyx::analysis {

// Front of the spectrum analysis: validates requests, runs the adapter and finalises every
// bundle, failed ones too. Never throws.
class AnalysisService {
public:
    AnalysisService() = default;
    explicit AnalysisService(std::shared_ptr<AnalysisAdapter> adapter) : adapter(std::move(adapter)) {}

    models::AnalysisResultBundle run_analysis_task(const models::AnalysisRequest& request) const;
    LiveQualitativeSummary summarize_live_qualitative(const models::AnalysisRequest& request,
                                                      const std::vector<std::string>& requested_elements) const;
    std::vector<models::ConfusableElementRow> find_confusable_elements(const std::string& element,
                                                                       const ConfusableSearchOptions& options) const;

    std::shared_ptr<AnalysisAdapter> adapter;  // empty: not configured
};

// Channel count, last-channel energy, carried integers, peak labels, line distributions,
// element maps, heatmap method and selected map of a bundle, rebuilt from the request.
void finalise_bundle(const models::AnalysisRequest& request, models::AnalysisResultBundle& bundle);

// Sets the bundle's fit_unreliable and unexplained_count_fraction from the request's first
// spectrum and the bundle's fitted counts, over the channels from the lowest analysed line
// energy up to the beam energy. Without a fitted curve nothing is judged (not unreliable).
void assess_fit_quality(const models::AnalysisRequest& request, models::AnalysisResultBundle& bundle);

}  // namespace tyx::analysis
