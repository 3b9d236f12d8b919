/*
 * Draws the candidates' curves and filtered family parts up front, while the per-line curves wait
 * until lines_of is first asked for them. draw_candidates fills the public vectors and returns the
 * result as constant, to be shared.
 */
#include "selection_drawings.h"

#include <utility>

#include "parallel_work.h"

namespace tyx::algorithm {

SelectionDrawings::SelectionDrawings(const std::vector<ElementCandidate>& candidates)
    : detected(candidates.size()),
      shares(candidates.size()),
      families(candidates.size()),
      family_order(candidates.size()),
      candidates_(&candidates),
      formed_(std::make_unique<std::once_flag[]>(candidates.size())),
      lines_(candidates.size()) {}

const SelectionDrawings::Lines& SelectionDrawings::lines_of(std::size_t candidate) const {
    // Concurrent callers wait for one forming per candidate. It reads detected, which must be
    // filled before the first call, since the curves are not formed again.
    std::call_once(formed_[candidate], [&] {
        Lines& out = lines_[candidate];
        out.kinds = line_kinds((*candidates_)[candidate]);
        for (const auto& line : detected[candidate]) {
            out.lines.push_back(detected_line_curve(*line, 1.0));
            out.escapes.push_back(detected_escape_curve(*line, 1.0));
        }
    });
    return lines_[candidate];
}

std::shared_ptr<const SelectionDrawings> draw_candidates(
    const std::vector<ElementCandidate>& candidates, const ModelAxis& axis, const TopHat& filter,
    const ElementDatabase& database, const std::function<std::uint32_t(std::size_t, std::size_t)>& family_key) {
    auto out = std::make_shared<SelectionDrawings>(candidates);
    // Each index writes only to its own slots, which were sized by the constructor, so the work
    // needs no lock.
    for_each_index(candidates.size(), [&](std::size_t i) {
        CandidateCurves drawn = candidate_curves(candidates[i], axis, database);
        out->detected[i] = std::move(drawn.detected);
        out->shares[i] = std::move(drawn.shares);
        for (ModelComponent& family : drawn.families) {
            // The label is read before the family is moved from. Both lists grow together, so
            // family_part can use one index for both; the size before the push is the family's
            // position for the key.
            out->family_order[i].push_back(family_named(family.label));
            const std::uint32_t key = family_key(i, out->families[i].size());
            out->families[i].push_back(filtered_part(std::move(family), filter, axis.first(), key));
        }
    });
    return out;
}

}  // namespace tyx::algorithm
