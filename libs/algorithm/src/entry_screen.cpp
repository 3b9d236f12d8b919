#include "entry_screen.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tyx::algorithm {

namespace {

bool meet(const Sparse& a, const Sparse& b) {
    return !a.values.empty() && !b.values.empty() && a.start < b.start + b.values.size() &&
           b.start < a.start + a.values.size();
}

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
    for (const std::size_t j : fit.free_index) {
        free_.push_back(&parts[j]);
    }
    const std::size_t m = free_.size();
    inverse_by_column_.resize(m * m);
    for (std::size_t p = 0; p < m; ++p) {
        for (std::size_t q = 0; q < m; ++q) {
            inverse_by_column_[q * m + p] = fit.inverse[p][q];
        }
    }
    for (std::size_t p = 0; p < free_.size(); ++p) {
        const Sparse& a = least_squares.carried(*free_[p], filter);
        for (std::size_t q = p; q < free_.size(); ++q) {
            if (meet(a, least_squares.carried(*free_[q], filter))) {
                meeting_.push_back({p, q, least_squares.carried_product(*free_[p], *free_[q], filter)});
            }
        }
    }
}

EntryReading EntryScreen::read(const Part& family) const {
    EntryReading out;
    const Sparse& g = family.filtered();
    if (g.values.empty()) {
        return out;
    }
    // Only the free parts that meet the family have a product with it; the others' is 0.
    const std::size_t m = free_.size();
    std::vector<std::pair<std::size_t, double>> b;
    for (std::size_t q = 0; q < m; ++q) {
        if (meet(free_[q]->filtered(), g)) {
            b.emplace_back(q, least_squares_.product(*free_[q], family));
        }
    }
    out.moved.assign(m, 0.0);
    out.gr = sum_of_products(g, weighted_);
    if (!b.empty()) {
        // moved = inverse b, column by column: each element's sum in the order of b.
        for (const auto& [q, value] : b) {
            const double* column = &inverse_by_column_[q * m];
            for (std::size_t p = 0; p < m; ++p) {
                out.moved[p] += column[p] * value;
            }
        }
        for (std::size_t p = 0; p < m; ++p) {
            out.gr -= out.moved[p] * by_free_part_[p];
        }
    }
    if (!(out.gr > 0.0)) {
        return out;
    }
    // The counting variance of u = carried g - sum_p moved_p carried f_p.
    const Sparse& carried = least_squares_.carried(family, filter_);
    const double own = least_squares_.carried_product(family, family, filter_);
    double cross = 0.0;
    double size = own;
    for (std::size_t p = 0; p < m; ++p) {
        if (out.moved[p] != 0.0 && meet(least_squares_.carried(*free_[p], filter_), carried)) {
            const double term = out.moved[p] * least_squares_.carried_product(*free_[p], family, filter_);
            cross += term;
            size += 2.0 * std::abs(term);
        }
    }
    double quadratic = 0.0;
    for (std::size_t k = 0; k < meeting_.size() && !b.empty(); ++k) {
        const Pair& pair = meeting_[k];
        const double term = (pair.p == pair.q ? 1.0 : 2.0) * out.moved[pair.p] * out.moved[pair.q] * pair.value;
        quadratic += term;
        size += std::abs(term);
    }
    const double counting = own - 2.0 * cross + quadratic - kRounding * size;
    out.bound = counting > 0.0 ? out.gr / std::sqrt(counting) : std::numeric_limits<double>::infinity();
    return out;
}

}  // namespace tyx::algorithm
