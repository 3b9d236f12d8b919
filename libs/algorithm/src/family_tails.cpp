/*
 * Forms the incomplete-charge tail of one candidate's line family when it is first asked for, and
 * returns it with the counts in the channels it covers. A request becomes a slot number; the
 * shared Shapes supplies the part at that slot, and the counts under it are summed once per
 * FamilyTails. A static cache keyed on the axis, the first key and the candidates' lines lets
 * objects built from equal inputs share parts, while the sums stay with each object because they
 * depend on its own counts.
 */
#include "family_tails.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "candidate_lines.h"
#include "kept_while_live.h"
#include "tyx/algorithm/incomplete_charge.h"

namespace tyx::algorithm {

class FamilyTails::Shapes {
public:
    Shapes(std::size_t slots, std::uint32_t first_key)
        : first_key_(first_key), parts_(slots), formed_(std::make_unique<std::once_flag[]>(slots)) {}

    // The tail of the candidate's family at slot (4 * candidate + its index), formed once by
    // whichever caller asks first; its curve is empty where the family has no line on the axis.
    const Part& of(std::size_t slot, const ElementCandidate& c, LineFamily family, const ModelAxis& axis,
                   const TopHat& filter) const {
        // The flag lets one caller form the part while others asking for the same slot wait. If
        // forming throws, the flag stays unset and the next caller tries again.
        std::call_once(formed_[slot], [&] { parts_[slot] = formed(slot, c, family, axis, filter); });
        return *parts_[slot];
    }

private:
    Part formed(std::size_t slot, const ElementCandidate& c, LineFamily family, const ModelAxis& axis,
                const TopHat& filter) const {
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
        if (!own.lines.empty()) {
            tail.energy_kev = strongest_of(c, own.lines.front().family)->energy_kev;
            tail.curve = tail_curve(own, axis);
        }
        // A family without lines still gets a part, with an empty curve, so its slot is settled
        // too. The key is the first key plus the slot: first key 100 and slot 9 give 109.
        Sparse filtered = filter.apply(tail.curve, axis.first());
        return Part(std::move(tail), std::move(filtered), first_key_ + static_cast<std::uint32_t>(slot));
    }

    std::uint32_t first_key_;
    mutable std::vector<std::optional<Part>> parts_;
    mutable std::unique_ptr<std::once_flag[]> formed_;
};

namespace {

// What a tail's part is formed of: the axis (the filter is the axis' own), the parts' first key
// and each candidate's symbol and lines.
struct ShapesKey {
    ModelAxis axis;
    std::uint32_t first_key = 0;
    std::vector<std::string> symbols;
    // The lines of all candidates lie in one flat list, so the counts mark where each candidate
    // ends: two lines then one would otherwise equal one then two.
    std::vector<std::size_t> line_counts;
    std::vector<double> lines;  // each line's energy, weight and family
    bool operator==(const ShapesKey&) const = default;
};

ShapesKey shapes_key(const ModelAxis& axis, const std::vector<ElementCandidate>& candidates, std::uint32_t first_key) {
    ShapesKey key{axis, first_key, {}, {}, {}};
    key.symbols.reserve(candidates.size());
    key.line_counts.reserve(candidates.size());
    for (const ElementCandidate& c : candidates) {
        key.symbols.push_back(c.symbol);
        key.line_counts.push_back(c.lines.size());
        for (const ModelLine& line : c.lines) {
            key.lines.insert(key.lines.end(), {line.energy_kev, line.weight, static_cast<double>(line.family)});
        }
    }
    return key;
}

}  // namespace

FamilyTails::FamilyTails(const ModelAxis& axis, const TopHat& filter, const std::vector<ElementCandidate>& candidates,
                         const std::vector<double>& counts, std::uint32_t first_key)
    : axis_(axis),
      filter_(filter),
      candidates_(candidates),
      counts_(counts),
      under_(4 * candidates.size(), std::numeric_limits<double>::quiet_NaN()) {
    static KeptWhileLive<ShapesKey, std::shared_ptr<const Shapes>> kept;
    shapes_ = kept.get(shapes_key(axis, candidates, first_key),
                       [&] { return std::make_shared<const Shapes>(4 * candidates.size(), first_key); });
}

FamilyTail FamilyTails::of(std::size_t candidate, std::size_t index, LineFamily family) const {
    // Candidate 2, index 1 is slot 9. index must stay within 0 to 3, as 4 would land on the next
    // candidate's first slot.
    const std::size_t slot = 4 * candidate + index;
    const Part& part = shapes_->of(slot, candidates_[candidate], family, axis_, filter_);
    double& under = under_[slot];
    if (std::isnan(under)) {
        under = 0.0;
        for (const CurveSegment& segment : part.component().curve.segments()) {
            for (std::size_t k = 0; k < segment.values.size(); ++k) {
                const std::size_t at = segment.start + k;
                // Curve channels count from the spectrum's start, counts_ from the axis' first:
                // with first 20, channel 25 reads counts_[5]. The lower bound is tested first
                // because the unsigned difference would wrap.
                if (at >= axis_.first() && at - axis_.first() < counts_.size()) {
                    under += counts_[at - axis_.first()];
                }
            }
        }
    }
    return {part.component().curve.empty() ? nullptr : &part, under};
}

TailShareBounds FamilyTails::share_bounds(std::size_t candidate, LineFamily family) const {
    return tail_share_bounds(candidates_[candidate], family);
}

}  // namespace tyx::algorithm
