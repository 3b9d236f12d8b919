/*
 * Applies a request's exclusion and inclusion lists to one element symbol, matched exactly.
 */
#include "tyx/analysis/element_filter.h"

#include <algorithm>

namespace tyx::analysis {

bool element_allowed(const models::AnalysisRequest& request, const std::string& symbol) {
    if (symbol.empty()) {
        return true;
    }
    const auto contains = [&](const std::vector<std::string>& list) {
        return std::find(list.begin(), list.end(), symbol) != list.end();
    };
    // Exclusion is tested first, so a symbol on both lists is refused.
    if (contains(request.excluded_elements)) {
        return false;
    }
    // An empty inclusion list sets no limit.
    return request.included_elements.empty() || contains(request.included_elements);
}

}  // namespace tyx::analysis
