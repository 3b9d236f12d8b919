#pragma once

// The detector's incomplete-charge tail under each line family of the candidates, as parts of the
// selection's model. A family's tail lies below its own lines: one tail under all of an element's
// families tied its K estimate to the soft counts its L lines' tails reach (Mn K in steel took on
// Fe Ll's share error and fell from 7 to 3 sigma).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tyx/algorithm/model_identification.h"
#include "filtered_parts.h"
#include "top_hat.h"

namespace tyx::algorithm {

struct FamilyTail {
    const Part* part = nullptr;  // none where the family has no line on the axis
    double counts_under = 0.0;   // the counts over the channels the tail reaches
};

class FamilyTails {
public:
    // counts per channel of the axis; filter: the axis' own; the parts' keys run from first_key,
    // four per candidate. All outlive this.
    FamilyTails(const ModelAxis& axis, const TopHat& filter, const std::vector<ElementCandidate>& candidates,
                const std::vector<double>& counts, std::uint32_t first_key);

    // The tail of candidate's family, the index-th among the candidate's, formed once.
    FamilyTail of(std::size_t candidate, std::size_t index, LineFamily family) const;

    // The least and most share of the family's counts its tail may hold (tail_share_bounds).
    TailShareBounds share_bounds(std::size_t candidate, LineFamily family) const;

    // The tails' parts, each formed when first asked for.
    class Shapes;

private:
    const ModelAxis& axis_;
    const TopHat& filter_;
    const std::vector<ElementCandidate>& candidates_;
    const std::vector<double>& counts_;
    // A tail's shape depends on the axis and its family's lines alone: the spectra on one axis
    // with the same candidates (a map's spots) share them, and the copies of a selection too.
    std::shared_ptr<const Shapes> shapes_;
    // By the key's offset from the first (four per candidate): the counts under the tail, NaN
    // until asked for.
    mutable std::vector<double> under_;
};

}  // namespace tyx::algorithm
