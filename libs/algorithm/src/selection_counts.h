#pragma once

// What the element selection reads of the counts on one axis: the counts, their variance and
// filtered form, the continuum's stretches and what the filter leaves of its shape, how far the
// counts' own lines reach. It depends on the counts, the axis and the beam alone, so a second
// selection on the same response (the usual case: the second refinement returns the first's
// response where it comes within its resolution) takes it as it stands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shape_reach.h"
#include "top_hat.h"
#include "tyx/algorithm/detector_window.h"
#include "tyx/algorithm/model_identification.h"

namespace tyx::algorithm {

struct SelectionCounts {
    // window: the detector's entrance as measured standards showed it; nullptr: the line table's.
    SelectionCounts(const std::vector<double>& counts, const ModelAxis& axis, double beam_kev,
                    const ElementDatabase& database, const DetectorWindow* window = nullptr);

    ModelAxis axis;
    TopHat filter;
    ShapeReach reach;                   // how far a line's shape error reaches
    std::vector<double> y;              // counts per channel of the axis
    std::vector<double> counting;       // their variance (at least one count)
    std::vector<double> fy;             // filtered
    std::vector<double> weights;        // one over the filtered counts' variance, 0 where the filter does not reach
    std::vector<std::int64_t> stretch;  // per channel: which stretch of the continuum's errors
    std::vector<std::size_t> stretch_end;  // per channel: the first channel after it in another stretch
    std::vector<double> continuum_left;  // what the filter leaves of the continuum's shape, per count
    std::vector<double> continuum_level;  // the continuum's modelled shape at the counts' level, in counts
    std::vector<double> counts_reach;    // the counts' lines above the continuum's level, in reach
    // With a measured window: how the continuum's level in counts moves per um of each entrance
    // layer (polymer, aluminium, dead layer) and the layers' covariance (um²). Empty without.
    std::array<std::vector<double>, 3> window_sensitivity;
    std::array<std::array<double, 3>, 3> window_covariance{};
    double total_counts = 0.0;
    double above_edge = 0.0;     // the counts above the Si K edge
    std::size_t hard_begin = 0;  // the first channel at kSoftLineKev
};

// select_elements on counts already read.
ModelSelection select_elements(const SelectionCounts& counts, const std::vector<ElementCandidate>& candidates,
                               const ElementDatabase& database, const std::vector<std::string>& required,
                               const std::vector<std::string>& start, bool one_round);

}  // namespace tyx::algorithm
