#pragma once

// The weighted least squares of the spectrum model's amplitudes: its normal equations formed
// channel by channel and solved within the amplitudes' bounds.

#include <cstddef>
#include <memory>
#include <vector>

#include "tyx/algorithm/spectrum_model.h"

namespace tyx::algorithm {

// The components' curves channel by channel (the components in their order within a channel): the
// normal equations then add each channel's few products side by side, where curve by curve every
// sum waits on its last addition. Each sum still takes its channels in ascending order, so the
// result is the curve-by-curve one to the last bit.
class CurvesByChannel {
public:
    // Over n channels from first.
    CurvesByChannel(const std::vector<ModelComponent>& components, std::size_t first, std::size_t n);

    // gram (m x m, row-major) and b of the least squares of y with these weights per channel.
    void normal_equations(const std::vector<double>& y, const std::vector<double>& weights, std::vector<double>& gram,
                          std::vector<double>& b) const;

    // model = the curves times the amplitudes a, lines the same over the components is_line marks.
    void combine(const std::vector<double>& a, const std::vector<char>& is_line, std::vector<double>& model,
                 std::vector<double>& lines) const;

private:
    // Channels side by side whose entries are of the same components (between the splines' knots
    // and the lines' ends): each of their sums can be carried from channel to channel in a register
    // instead of through the Gram matrix, in the same order.
    struct Run {
        std::size_t begin = 0;  // the first channel
        std::size_t end = 0;    // one past the last
    };
    template <std::size_t E>
    void run_equations(const Run& run, const std::vector<double>& y, const std::vector<double>& weights,
                       std::vector<double>& gram, std::vector<double>& b) const;
    void channel_equations(std::size_t k, const std::vector<double>& y, const std::vector<double>& weights,
                           std::vector<double>& gram, std::vector<double>& b) const;

    std::size_t m_;
    // Channel k's entries: start_[k] .. start_[k + 1] of the components and their values, apart
    // so that a run's values stand side by side. Every entry is written once when the curves are
    // laid out, so the arrays are not cleared first.
    std::vector<std::size_t> start_;
    std::unique_ptr<std::size_t[]> components_;
    std::unique_ptr<double[]> values_;
    std::vector<Run> runs_;
};

// The amplitudes within their components' bounds that minimise the misfit whose normal equations
// gram (row-major) and b are: those at a bound held there and the free ones solved directly
// (Cholesky); an amplitude whose solution crosses its bound is held at it, one that the misfit's
// gradient pulls back inside (by more than converged of the amplitudes' size) is let go, until
// neither happens. a: where the search stands, the solution when one is found (else left as it
// is: the free curves dependent, or no end found).
void solve_within_bounds(const std::vector<double>& gram, const std::vector<double>& b,
                         const std::vector<ModelComponent>& components, double converged, std::vector<double>& a);

}  // namespace tyx::algorithm
