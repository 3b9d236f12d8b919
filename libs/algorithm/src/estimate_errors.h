#pragma once

// The error of an element's linear estimate as the selection weighs it: the counting, the shape
// of the other lines and of the continuum, and how far the present elements' lines may share
// their families' counts otherwise than the table says.

#include <array>
#include <cstddef>
#include <vector>

#include "filtered_parts.h"
#include "selection_counts.h"
#include "tyx/algorithm/model_identification.h"

namespace tyx::algorithm {

// The standard error of the linear estimate sum_i v_i filtered_i over the raw counts: their
// counting plus the line-shape error of the other parts (this share of the reach of their lines
// below kSoftLineKev, shape_error from it) and the continuum's filtered curvature, taken coherent
// (the worst sign; the continuum's within each of its stretches, the stretches in quadrature),
// plus what the filter leaves of the continuum's modelled shape as one error of that shape, scaled
// to the counts the lines leave (continuum) or, where these fall short, to the continuum's level:
// a window thicker than the table's cuts the counts above its C K edge, and a line fitted in the
// edge's place (C K-alpha, 7 eV below it) takes them away, so the edge's error shrank as the line
// it made grew. systematic adds in quadrature.
// t is v carried back through the filter to the raw channels (u = filter^T v), over the channels
// it reaches.
double estimate_error(const Sparse& t, const SelectionCounts& counts, const std::vector<double>& continuum,
                      const std::vector<double>& reach, double soft_shape_error, double shape_error,
                      double systematic);

// What the share error reads of a line's name.
struct LineKind {
    int subshell = 0;        // whose vacancy it fills: L1-L3 1-3, M1-M5 11-15; 0 where not known
    bool satellite = false;  // a line measured spectra show far off the table's share
};
std::vector<LineKind> line_kinds(const ElementCandidate& candidate);

// A present element's lines as the selection drew them.
struct DrawnLines {
    const ElementCandidate& candidate;
    const std::vector<LineKind>& kinds;
    const std::vector<double>& shares;        // each line's share of its family's counts
    const std::vector<ModelCurve>& lines;     // one count each
    const std::vector<ModelCurve>& escapes;   // their Si escape peaks, per count of the line
};

// The fit's amplitude of each of an element's families, by LineFamily (0 where it is not fitted).
using FamilyAmplitudes = std::array<double, static_cast<std::size_t>(LineFamily::Other) + 1>;

// Adds to variance what the estimate u (carried back through the filter, over the channels of the
// axis from first) takes up of the element's lines if their shares were off the table's.
void add_shares_variance(double& variance, const Sparse& u, const DrawnLines& element,
                         const FamilyAmplitudes& amplitudes, std::size_t first);

}  // namespace tyx::algorithm
