#include "family_tails.h"

#include <utility>

#include "candidate_lines.h"
#include "tyx/algorithm/incomplete_charge.h"

namespace tyx::algorithm {

FamilyTails::FamilyTails(const ModelAxis& axis, const TopHat& filter, const std::vector<ElementCandidate>& candidates,
                         const std::vector<double>& counts, std::uint32_t first_key)
    : axis_(axis),
      filter_(filter),
      candidates_(candidates),
      counts_(counts),
      first_key_(first_key),
      formed_(4 * candidates.size()) {}

FamilyTail FamilyTails::of(std::size_t candidate, std::size_t index, LineFamily family) const {
    const std::size_t key = 4 * candidate + index;
    std::optional<std::pair<Part, double>>& formed = formed_[key];
    if (!formed) {
        const ElementCandidate& c = candidates_[candidate];
        ElementCandidate own = c;
        own.lines.clear();
        for (const ModelLine& line : c.lines) {
            if (line.family == family) {
                own.lines.push_back(line);
            }
        }
        ModelComponent tail;
        tail.kind = ComponentKind::IncompleteCharge;
        tail.element = c.symbol;
        tail.label = "tail " + c.symbol;
        double under = 0.0;
        if (!own.lines.empty()) {
            tail.energy_kev = strongest_of(c, own.lines.front().family)->energy_kev;
            tail.curve = tail_curve(own, axis_);
            for (const CurveSegment& segment : tail.curve.segments()) {
                for (std::size_t k = 0; k < segment.values.size(); ++k) {
                    const std::size_t at = segment.start + k;
                    if (at >= axis_.first() && at - axis_.first() < counts_.size()) {
                        under += counts_[at - axis_.first()];
                    }
                }
            }
        }
        Sparse filtered = filter_.apply(tail.curve, axis_.first());
        formed.emplace(Part(std::move(tail), std::move(filtered), first_key_ + static_cast<std::uint32_t>(key)), under);
    }
    const auto& [part, under] = *formed;
    return {part.component().curve.empty() ? nullptr : &part, under};
}

TailShareBounds FamilyTails::share_bounds(std::size_t candidate, LineFamily family) const {
    return tail_share_bounds(candidates_[candidate], family);
}

}  // namespace tyx::algorithm
