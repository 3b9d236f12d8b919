#pragma once

#include <cstddef>
#include <vector>

namespace tyx::algorithm::detail {

// The row operations of a Gauss-Jordan elimination with partial pivoting depend only on the
// matrix. Recording them once lets the polynomial smoothing, whose interior windows all share
// one matrix, replay them on each right-hand side with exactly the same arithmetic.
class GaussJordanPlan {
public:
    // Eliminates the row-major n x n matrix m (consumed).
    void build(double* m, std::size_t n);
    // The first solution component for right-hand side b (n values, consumed).
    double first_component(double* b) const;

private:
    std::size_t n_ = 0;
    std::size_t columns_ = 0;      // columns eliminated before a pivot fell below the floor
    bool stopped_early_ = false;
    double divisor_ = 1.0;         // M[0][0] after elimination
    std::vector<std::size_t> pivots_;
    std::vector<double> factors_;  // n per eliminated column
};

// Gauss-Jordan on a row-major n x n system (both consumed): the first solution component.
double gauss_jordan_first(double* m, double* b, std::size_t n);

// Channel range [first, last] of 0 .. n-1 outside which a Gaussian column is negligible
// (below 1e-31 of its peak, far under the precision of any sum it joins). False when no
// channel is in range or the centre or sigma is not finite.
bool gaussian_reach(double centre, double sigma, std::size_t n, std::size_t& first,
                    std::size_t& last);

// Marks the channels within reach of centre, rounded outwards and clipped to the spectrum; a
// window wholly outside it, or not a number, marks none.
void mark_window(std::vector<char>& marked, double centre, double reach);

}  // namespace tyx::algorithm::detail
