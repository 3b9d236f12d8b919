#pragma once

#include <string>

#include "tyx/models/analysis_request.h"

namespace tyx::analysis {

// Whether a result may show the element: an empty symbol always; an excluded one never;
// otherwise when there is no include list or the symbol is on it. Exact, case-sensitive.
bool element_allowed(const models::AnalysisRequest& request, const std::string& symbol);

}  // namespace tyx::analysis
