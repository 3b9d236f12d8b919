#pragma once

// Two elements are rivals for the same counts when a line of one stands within kRivalLineFwhm
// detector widths of the other's principal line: the strongest line of one of its families, or a
// line of at least kRivalLineWeight of its strongest (V K-beta on Cr K-alpha's place). The
// windows are formed once for a selection and its copies.

#include <cstddef>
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
    std::vector<std::vector<Window>> windows_;   // per candidate
    std::vector<std::vector<double>> carrying_;  // per candidate: its lines' energies that carry its counts
};

}  // namespace tyx::algorithm
