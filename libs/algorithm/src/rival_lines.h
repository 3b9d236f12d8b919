#pragma once

// Two elements are rivals for the same counts when a line of one stands within kRivalLineFwhm
// detector widths of the other's principal line: the strongest line of one of its families, or a
// line of at least kRivalLineWeight of its strongest (V K-beta on Cr K-alpha's place). The
// windows are formed once for a selection and its copies.

#include <cstddef>
#include <span>
#include <vector>

#include "tyx/algorithm/model_identification.h"

namespace tyx::algorithm {

class RivalLines {
public:
    RivalLines(const std::vector<ElementCandidate>& candidates, const ModelAxis& axis);

    // Whether a line at this energy stands by one of the candidate's principal lines.
    bool stands_by(double line_kev, std::size_t candidate) const;
    // Whether a line of either that carries its counts (kRivalLineWeight of its strongest at
    // least) stands by the other's principal lines.
    bool rivals(std::size_t a, std::size_t b) const;

private:
    struct Window {
        double kev;
        double reach;
    };
    std::span<const Window> windows_of(std::size_t candidate) const;
    std::span<const double> carrying_of(std::size_t candidate) const;

    // All candidates' in one vector each, candidate i's from its start to candidate i + 1's: a
    // vector per candidate took its own allocations, for each of a selection's hundred candidates.
    std::vector<Window> windows_;
    std::vector<std::size_t> window_starts_;
    std::vector<double> carrying_;  // the lines' energies that carry the candidate's counts
    std::vector<std::size_t> carrying_starts_;
};

}  // namespace tyx::algorithm
