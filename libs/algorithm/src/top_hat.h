#pragma once

// The linear filter identification decides on, and the dense vectors it works with.

#include <cstddef>
#include <vector>

#include "tyx/algorithm/spectrum_model.h"

namespace tyx::algorithm {

// Values over a stretch of channels from start (indices of the axis, 0 its first channel).
struct Sparse {
    std::size_t start = 0;
    std::vector<double> values;
};

// A zero-area top-hat over the axis' channels (index 0 the axis' first), as wide as the detector's
// resolution where it stands: the mean of a centre a detector width wide less the mean of the two
// wings half as wide either side. A continuum that is straight over the filter's span filters to
// nothing, so its slow shape, the window's below 1 keV included, needs no model; a line keeps its
// core, and lines a width apart stay apart at low energy, where the detector is sharpest.
class TopHat {
public:
    explicit TopHat(const ModelAxis& axis);

    std::size_t size() const { return n_; }
    // The filter sees whole spans from here to valid_end.
    std::size_t valid_begin() const { return valid_begin_; }
    std::size_t valid_end() const { return valid_end_; }

    // The filtered values (squared kernel: the variance of filtered counts) over the valid span,
    // 0 outside it.
    std::vector<double> apply(const std::vector<double>& v, bool squared = false) const;
    // One over the variance of each filtered channel, from the raw channels' variances; 0 where the
    // filter does not reach.
    std::vector<double> weights(const std::vector<double>& variance) const;
    // The curve (channels of the axis from first) filtered, over where it reaches.
    Sparse apply(const ModelCurve& curve, std::size_t first) const;

    // The filter's transpose: what each channel contributes, through the filter, to sum_k v_k
    // filtered_k.
    std::vector<double> transpose(const std::vector<double>& v) const;
    // The same of a vector that is zero outside its stretch, over where the filter carries it:
    // an element's estimate reaches a fraction of the axis.
    Sparse transpose(const Sparse& v) const;

private:
    std::size_t n_ = 0;
    std::vector<std::size_t> half_;
    std::vector<std::size_t> run_end_;  // one past the last channel of each channel's run of its half-width
    std::size_t widest_ = 2;
    std::size_t valid_begin_ = 0;
    std::size_t valid_end_ = 0;
};

// The curve as one value per channel of [first, first + n).
std::vector<double> dense(const ModelCurve& curve, std::size_t first, std::size_t n);

// sum_k a_k b_k w_k
double dot(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& w);
double dot(const Sparse& a, const std::vector<double>& b, const std::vector<double>& w);
double dot(const Sparse& a, const Sparse& b, const std::vector<double>& w);
// sum_k a_k b_k in four partial sums: the entry test takes one per candidate family, and a single
// running sum waits on each addition.
double sum_of_products(const Sparse& a, const std::vector<double>& b);
// into += factor a
void add_scaled(std::vector<double>& into, const Sparse& a, double factor);
// The same where into's stretch holds a's.
void add_scaled(Sparse& into, const Sparse& a, double factor);

}  // namespace tyx::algorithm
