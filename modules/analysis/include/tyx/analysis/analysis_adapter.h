#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tyx/models/analysis_request.h"
#include "tyx/models/analysis_result.h"
#include "tyx/models/confusable_element.h"

namespace tyx::algorithm {
class SpectrumProcessingPipeline;
}  // namespace tyx::algorithm

namespace tyx::analysis {

struct ConfusableSearchOptions {
    double max_energy_kev = 0.0;     // 0 or less: the search's default (the default beam energy)
    double reference_fwhm_ev = 0.0;  // FWHM at Mn K alpha; 0 or less: the detector default
};

// The bundle fields that are copies of the request's (scan kind, ids, names, element lists).
void copy_request_fields(const models::AnalysisRequest& request, models::AnalysisResultBundle& bundle);

// The engine behind the analysis service.
class AnalysisAdapter {
public:
    virtual ~AnalysisAdapter() = default;
    virtual models::AnalysisResultBundle analyse(const models::AnalysisRequest& request) = 0;
    virtual std::vector<models::ConfusableElementRow> confusable_elements(const std::string& element_symbol,
                                                                          const ConfusableSearchOptions& options) = 0;
};

// Processing pipeline, identification, element fit and quantification on the request's first
// spectrum. No exception leaves it: a failure becomes the bundle's error result (success false,
// the reason in messages) or an empty confusable list.
class SpectrumProcessingAnalysisAdapter final : public AnalysisAdapter {
public:
    explicit SpectrumProcessingAnalysisAdapter(const std::filesystem::path& resource_root);

    models::AnalysisResultBundle analyse(const models::AnalysisRequest& request) override;
    std::vector<models::ConfusableElementRow> confusable_elements(const std::string& element_symbol,
                                                                  const ConfusableSearchOptions& options) override;

    const std::filesystem::path& resource_root() const { return resource_root_; }

private:
    const std::filesystem::path resource_root_;
};

// Settings of the processing pipeline from a request; the rest keep their creation values.
void configure_pipeline(algorithm::SpectrumProcessingPipeline& pipeline, const models::AnalysisRequest& request,
                        const std::filesystem::path& resource_root);

// Gaussians for labelled peaks whose element has no fitted component, placed at the largest
// residual of the peak window; one synthesised component per such element.
std::vector<models::FitComponent> synthesise_components(const std::vector<double>& counts,
                                                        const std::vector<double>& background_counts,
                                                        const std::vector<models::FitComponent>& fit_components,
                                                        const std::vector<models::AnalysisPeakRow>& peaks,
                                                        double gain_kev_per_channel);

}  // namespace tyx::analysis
