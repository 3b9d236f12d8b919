/*
 * Screens a candidate family against a fit by bounding its significance from above with a few
 * curve products. The constructor gathers what stays the same while the fit stands: the free
 * parts' reaches, the fit's inverse and the products of their carried curves. Each read then takes
 * out of the family what the free parts explain, and divides what is left by the counting error
 * alone. Reads share mutable scratch, so one screen must not be read from two threads at once. The
 * entry criterion stands apart and needs no screen.
 */
#include "entry_screen.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tyx/algorithm/model_identification.h"

namespace tyx::algorithm {

namespace {

// The rounding a sum of terms this large may carry, well over.
constexpr double kRounding = 1e-10;

}  // namespace

EntryScreen::EntryScreen(const FilteredLeastSquares& least_squares, const TopHat& filter, const std::vector<Part>& parts,
                         const FilteredFit& fit, const std::vector<double>& weighted,
                         const std::vector<double>& by_free_part)
    : least_squares_(least_squares),
      filter_(filter),
      fit_(fit),
      weighted_(weighted),
      by_free_part_(by_free_part) {
    // The order of free_index is the order of the inverse and of by_free_part, so one index p
    // serves all three. Pointers into parts are kept, so that vector must not reallocate while the
    // screen is used.
    for (const std::size_t j : fit.free_index) {
        free_.push_back({&parts[j], span_of(parts[j].filtered()), span_of(least_squares.carried(parts[j], filter))});
    }
    const std::size_t m = free_.size();
    const std::vector<std::vector<double>>& inverse = fit.inverse();
    inverse_by_column_.resize(m * m);
    for (std::size_t p = 0; p < m; ++p) {
        for (std::size_t q = 0; q < m; ++q) {
            inverse_by_column_[q * m + p] = inverse[p][q];
        }
    }
    // Only pairs with q >= p are held; read counts those off the diagonal twice.
    for (std::size_t p = 0; p < m; ++p) {
        for (std::size_t q = p; q < m; ++q) {
            if (meet(free_[p].carried, free_[q].carried)) {
                meeting_.push_back({p, q, least_squares.carried_product(*free_[p].part, *free_[q].part, filter)});
            }
        }
    }
    moved_.resize(m);
}

EntryReading EntryScreen::read(const Part& family, double threshold) const {
    EntryReading out;
    const Sparse& g = family.filtered();
    if (g.values.empty()) {
        return out;
    }
    // Only the free parts that meet the family have a product with it; the others' is 0.
    const std::size_t m = free_.size();
    const Span own_span = span_of(g);
    products_.clear();
    for (std::size_t q = 0; q < m; ++q) {
        if (meet(free_[q].filtered, own_span)) {
            products_.emplace_back(q, least_squares_.product(*free_[q].part, family));
        }
    }
    // The last family's values are still here and would add to this one's.
    std::fill(moved_.begin(), moved_.end(), 0.0);
    out.gr = sum_of_products(g, weighted_);
    if (!products_.empty()) {
        // moved = inverse b, column by column: each element's sum in the order of b.
        for (const auto& [q, value] : products_) {
            const double* column = &inverse_by_column_[q * m];
            for (std::size_t p = 0; p < m; ++p) {
                moved_[p] += column[p] * value;
            }
        }
        for (std::size_t p = 0; p < m; ++p) {
            out.gr -= moved_[p] * by_free_part_[p];
        }
    }
    // Written so that a NaN leaves too, with the bound still 0.
    if (!(out.gr > 0.0)) {
        return out;
    }
    // The counting variance of u = carried g - sum_p moved_p carried f_p.
    const Span carried = span_of(least_squares_.carried(family, filter_));
    const double own = least_squares_.carried_product(family, family, filter_);
    double cross = 0.0;
    double quadratic = 0.0;
    double size = own;
    if (!products_.empty()) {
        for (std::size_t p = 0; p < m; ++p) {
            if (moved_[p] != 0.0 && meet(free_[p].carried, carried)) {
                const double term = moved_[p] * least_squares_.carried_product(*free_[p].part, family, filter_);
                cross += term;
                size += 2.0 * std::abs(term);
            }
        }
        for (const Pair& pair : meeting_) {
            const double term = (pair.p == pair.q ? 1.0 : 2.0) * moved_[pair.p] * moved_[pair.q] * pair.value;
            quadratic += term;
            size += std::abs(term);
        }
    }
    // Taking the rounding off can only raise the bound. With own 4, cross 1 and one quadratic term
    // of 0.5, size is 6.5 and counting is 2.5 less 6.5e-10; a gr of 5 then gives a bound of about
    // 3.16.
    const double counting = own - 2.0 * cross + quadratic - kRounding * size;
    // With no variance left above the rounding the bound says nothing, so infinity keeps the
    // family in for any finite threshold.
    out.bound = counting > 0.0 ? out.gr / std::sqrt(counting) : std::numeric_limits<double>::infinity();
    if (may_reach(out.bound, threshold)) {
        // gr over the family's weighted size less what the free parts share of it.
        double size_left = least_squares_.product(family, family);
        for (const auto& [q, value] : products_) {
            size_left -= moved_[q] * value;
        }
        out.amplitude = size_left > 0.0 ? out.gr / size_left : 0.0;
        out.moved = moved_;
    }
    return out;
}

// Returns the squared quantile, not the quantile: a tail of 0.025 gives z of about 1.96 and
// returns about 3.84. More families tried make the tail smaller and the criterion stricter; none
// tried counts as one.
double entry_criterion(std::size_t tried) {
    const double tail = kFalseElementProbability / static_cast<double>(std::max<std::size_t>(tried, 1));
    // The one-sided normal quantile of the tail (a non-negative amplitude), by bisection.
    double lo = 0.0;
    // The tail beyond 40 underflows to zero in double, so a positive tail has its quantile below
    // this end.
    double hi = 40.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (0.5 * std::erfc(mid / std::numbers::sqrt2) > tail) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const double z = 0.5 * (lo + hi);
    return z * z;
}

}  // namespace tyx::algorithm
