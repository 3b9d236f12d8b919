#pragma once

// Each candidate's lines as the selection reads them, drawn once for a selection and side by side:
// the copies of the selection that try its rivals share them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "candidate_lines.h"
#include "estimate_errors.h"
#include "filtered_parts.h"
#include "top_hat.h"
#include "tyx/algorithm/model_identification.h"

namespace tyx::algorithm {

class SelectionDrawings {
public:
    // The candidates outlive these drawings.
    explicit SelectionDrawings(const std::vector<ElementCandidate>& candidates);

    std::vector<DetectedLines> detected;       // each candidate's lines through the detector
    std::vector<std::vector<double>> shares;   // each line's share of its family's counts
    std::vector<std::vector<Part>> families;  // each candidate's families, filtered
    std::vector<LineFamilies> family_order;   // which family each of those is

    // The candidate's part of the family, nullptr where it has none.
    const Part* family_part(std::size_t candidate, LineFamily family) const {
        const LineFamilies& order = family_order[candidate];
        for (std::size_t f = 0; f < order.size(); ++f) {
            if (order[f] == family) {
                return &families[candidate][f];
            }
        }
        return nullptr;
    }

    // A candidate's lines' kinds, the lines one count each, and their Si escape peaks per count of
    // the line. Formed when first asked for, from whichever copy of the selection asks: the
    // selection weighs the lines of the elements it holds, a few of the candidates.
    struct Lines {
        std::vector<LineKind> kinds;
        std::vector<ModelCurve> lines;
        std::vector<ModelCurve> escapes;
    };
    const Lines& lines_of(std::size_t candidate) const;

private:
    const std::vector<ElementCandidate>* candidates_;
    mutable std::unique_ptr<std::once_flag[]> formed_;
    mutable std::vector<Lines> lines_;
};

// family_key(candidate, family) is the key of the candidate's family-th family part.
std::shared_ptr<const SelectionDrawings> draw_candidates(
    const std::vector<ElementCandidate>& candidates, const ModelAxis& axis, const TopHat& filter,
    const ElementDatabase& database, const std::function<std::uint32_t(std::size_t, std::size_t)>& family_key);

}  // namespace tyx::algorithm
