#pragma once

// The detector's sum peaks of the selection's model: two photons of the strongest lines taken as
// one, at the sum of their energies, each pair's part formed once. Where the pulse processor
// records a pair depends on how near in time the two arrived: each sum peak comes with the ramp
// of the pairs recorded short of their sum (in pure Si at 10 kV, where Sn L-alpha took up what a
// peak at the sum left of it).

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tyx/algorithm/model_identification.h"
#include "filtered_parts.h"
#include "top_hat.h"

namespace tyx::algorithm {

// A line of a candidate: the candidate's index and the line's.
struct CandidateLineIndex {
    std::size_t candidate = 0;
    std::size_t line = 0;
};

// A line of the present fit that makes sum peaks, with its fitted counts.
struct SumParent {
    CandidateLineIndex line;
    double energy_kev = 0.0;
    double counts = 0.0;
};

class SumPeaks {
public:
    // The parts' keys run from first_key. All outlive this.
    SumPeaks(const ModelAxis& axis, const TopHat& filter, const std::vector<ElementCandidate>& candidates,
             std::uint32_t first_key);

    // The sum peaks of each pair of the parents (each with itself too) below the axis' top, each
    // bounded by the most its parents' counts can pile up over total_counts, each followed by its
    // tail.
    std::vector<Part> of(const std::vector<SumParent>& parents, double total_counts) const;

private:
    const Part& sum_peak(CandidateLineIndex a, CandidateLineIndex b, double at, double sigma, bool tail) const;

    const ModelAxis& axis_;
    const TopHat& filter_;
    const std::vector<ElementCandidate>& candidates_;
    std::uint32_t first_key_;
    mutable std::unordered_map<std::uint64_t, Part> sums_;  // by their two lines
};

}  // namespace tyx::algorithm
