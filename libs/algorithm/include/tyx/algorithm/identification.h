#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tyx/algorithm/component_fit.h"
#include "tyx/algorithm/element_catalogue.h"
#include "tyx/algorithm/peak_search.h"
#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/algorithm/resource_provider.h"

namespace tyx::algorithm {

struct ProcessingResult;
class SpectrumProcessingPipeline;

enum class IdentifyStatus : std::int32_t {
    Identified = 0,
    NothingIdentified = 1,  // nothing to identify, or no line matched
    ResourcesUnusable = 2,  // a resource file missing, unreadable or malformed
};

struct IdentifyResult {
    std::int32_t status = static_cast<std::int32_t>(IdentifyStatus::NothingIdentified);
    std::vector<IdentifiedLine> lines;  // highest score first
};

// Greedy assignment of the candidate peaks, tallest first, to the elements whose lines explain
// them best. Never throws: every failure, including a resource file that does not convert or
// a resource directory whose status cannot be read, is reported through status.
IdentifyResult identify(const ProcessingResult& result, const ProcessingStageConfig& config,
                        const AlgorithmResourceProvider& provider);

// max(t x width(peak), 0.08 keV below 1 keV else 0.25 keV).
double match_tolerance_kev(const CandidatePeak& peak, double t);

// Energy of the element's first line named (or labelled) letter + "alpha"; -1 when none.
double alpha_line_energy(const ElementRecord& element, char family_letter);

// Whether another element that passes the include/exclude lists has an alpha line closer than
// distance_kev to energy_kev.
bool has_closer_alpha_line(const ElementCatalogue& catalogue, const ProcessingStageConfig& config,
                           double energy_kev, double distance_kev, const ElementRecord& chosen);

// The configured resource paths (periodic table, then element lines) that are set but absent.
// Throws std::filesystem::filesystem_error as the provider's exists does.
std::vector<std::string> missing_identify_resources(const ProcessingStageConfig& config,
                                                    const AlgorithmResourceProvider& provider);

// Index of the peak nearest in energy (first on ties); 0 with fewer than two peaks.
std::size_t nearest_candidate_peak(const std::vector<CandidatePeak>& peaks, double energy_kev);

// The pipeline step after the legacy peaks are built: identify, label the legacy peaks, build
// the element references and fit them (filter fit for FitMode::Filter, else the component fit);
// a successful fit replaces the pipeline's fitted counts, component curves and chi-square.
void identify_and_fit_elements(SpectrumProcessingPipeline& pipeline, const ProcessingResult& result,
                               const ProcessingStageConfig& config,
                               const std::vector<double>& counts);

}  // namespace tyx::algorithm
