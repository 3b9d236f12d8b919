#pragma once

// Each candidate's lines as the selection reads them, drawn once for a selection and side by side:
// the copies of the selection that try its rivals share them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "estimate_errors.h"
#include "filtered_parts.h"
#include "top_hat.h"
#include "tyx/algorithm/model_identification.h"

namespace tyx::algorithm {

struct SelectionDrawings {
    std::vector<std::vector<ModelCurve>> lines;    // each candidate's lines, one count each
    std::vector<std::vector<ModelCurve>> escapes;  // their Si escape peaks, per count of the line
    std::vector<std::vector<double>> shares;       // each line's share of its family's counts
    std::vector<std::vector<LineKind>> kinds;
    std::vector<std::vector<Part>> families;  // each candidate's families, filtered
};

// family_key(candidate, family) is the key of the candidate's family-th family part.
std::shared_ptr<const SelectionDrawings> draw_candidates(
    const std::vector<ElementCandidate>& candidates, const ModelAxis& axis, const TopHat& filter,
    const ElementDatabase& database, const std::function<std::uint32_t(std::size_t, std::size_t)>& family_key);

}  // namespace tyx::algorithm
