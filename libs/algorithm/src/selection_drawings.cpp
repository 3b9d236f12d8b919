#include "selection_drawings.h"

#include <utility>

#include "candidate_lines.h"
#include "parallel_work.h"

namespace tyx::algorithm {

std::shared_ptr<const SelectionDrawings> draw_candidates(
    const std::vector<ElementCandidate>& candidates, const ModelAxis& axis, const TopHat& filter,
    const ElementDatabase& database, const std::function<std::uint32_t(std::size_t, std::size_t)>& family_key) {
    auto out = std::make_shared<SelectionDrawings>();
    const std::size_t n = candidates.size();
    out->lines.resize(n);
    out->escapes.resize(n);
    out->shares.resize(n);
    out->kinds.resize(n);
    out->families.resize(n);
    for_each_index(n, [&](std::size_t i) {
        CandidateCurves drawn = candidate_curves(candidates[i], axis, database);
        out->lines[i] = std::move(drawn.lines);
        out->escapes[i] = std::move(drawn.escapes);
        out->shares[i] = std::move(drawn.shares);
        out->kinds[i] = line_kinds(candidates[i]);
        for (ModelComponent& family : drawn.families) {
            const std::uint32_t key = family_key(i, out->families[i].size());
            out->families[i].push_back(filtered_part(std::move(family), filter, axis.first(), key));
        }
    });
    return out;
}

}  // namespace tyx::algorithm
