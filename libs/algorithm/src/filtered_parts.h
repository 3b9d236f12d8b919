#pragma once

// The amplitudes of the selection's model on the filtered counts: its parts (a component and its
// filtered curve) and their weighted least squares within each part's bounds. The weights stay
// for a selection and the same families meet in many trial fits, so the weighted products of the
// parts are kept by each part's key.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tyx/algorithm/spectrum_model.h"
#include "envelope_cholesky.h"
#include "top_hat.h"

namespace tyx::algorithm {

// A component and its filtered curve are formed once and shared by every trial's parts; only the
// bounds belong to one use (a tail's and a sum peak's follow the present fit).
class Part {
public:
    Part() = default;
    // The bounds start as the component's.
    Part(ModelComponent component, Sparse filtered, std::uint32_t key);

    const ModelComponent& component() const { return shape_->component; }
    const Sparse& filtered() const { return shape_->filtered; }

    double lower = 0.0;
    double upper = std::numeric_limits<double>::infinity();
    // Parts of one key have the same filtered curve (their bounds may differ); 0: none kept.
    std::uint32_t key = 0;

private:
    struct Shape {
        ModelComponent component;
        Sparse filtered;
    };
    std::shared_ptr<const Shape> shape_;
};

// The component as a part: its curve filtered, over the channels of the axis from first.
Part filtered_part(ModelComponent component, const TopHat& filter, std::size_t first, std::uint32_t key);

struct FilteredFit {
    bool ok = false;
    std::vector<double> amplitudes;
    std::vector<bool> free;               // not held at a bound
    std::vector<std::size_t> free_index;  // the free parts, in the order of inverse
    // The parts' products, row by row (normal_parts square): the next fit starts from them. Each
    // entry is written once when the fit forms them, so their storage is not cleared first, and
    // the copies of the fit a trial sets aside share them.
    std::shared_ptr<const double[]> normal;
    std::size_t normal_parts = 0;

    // Of the free parts' normal matrix, formed from its factor when first asked for: most trial
    // fits are refused on their amplitudes alone and never ask.
    const std::vector<std::vector<double>>& inverse() const;

    // The free parts' normal matrix factored, its rows in the order of free_index, where the fit
    // factored it (shared like normal); else the inverse was formed when the fit ended.
    std::shared_ptr<const EnvelopeCholesky> factor;
    mutable std::vector<std::vector<double>> formed_inverse;
    mutable bool inverse_formed = false;
};

// The parts' curves at amplitudes x but the element's ("" none), in counts per channel of the axis
// from first, added to channels [from, to) of out; the rest of out is left as it is.
void add_lines(const std::vector<Part>& parts, const std::vector<double>& x, const std::string& but, std::size_t first,
               std::vector<double>& out, std::size_t from, std::size_t to);

// sum_k u_k curve_k where both reach, u over channels of the axis from first.
double seen_by(const Sparse& u, const ModelCurve& curve, std::size_t first);

// Products of two parts by their keys (small numbers), each formed once: the row of the larger key
// holds its products with the keys up to it, sized for them when first asked for (NaN where not yet
// formed). A product is the same in either order (the terms' products commute), so one entry serves
// both.
class KeyedProducts {
public:
    // The product of a and b where already formed, else nullptr.
    const double* formed(std::uint32_t a, std::uint32_t b) const {
        const auto [lo, hi] = std::minmax(a, b);
        if (hi < rows_.size() && !rows_[hi].empty() && !std::isnan(rows_[hi][lo])) {
            return &rows_[hi][lo];
        }
        return nullptr;
    }
    template <typename Form>
    double get(std::uint32_t a, std::uint32_t b, const Form& form) {
        const auto [lo, hi] = std::minmax(a, b);
        if (rows_.size() <= hi) {
            rows_.resize(hi + 1);
        }
        std::vector<double>& row = rows_[hi];
        if (row.empty()) {
            row.assign(hi + 1, std::numeric_limits<double>::quiet_NaN());
        }
        if (std::isnan(row[lo])) {
            row[lo] = form();
        }
        return row[lo];
    }

private:
    std::vector<std::vector<double>> rows_;
};

// One part's amplitude with a fit's free parts refitted together without bounds, the parts held at
// a bound kept there, and the weights of its estimate on the parts' products with the counts.
struct Refit {
    bool ok = false;
    std::vector<std::size_t> index;  // the parts refitted: the fit's free parts, then the part if held
    double amplitude = 0.0;
    std::vector<double> estimate;  // per part of index: its row of the inverse normal matrix
};

struct CarriedTerm {
    const Part* part;
    double factor;
};

class FilteredLeastSquares {
public:
    // fy: the filtered counts; weights: one over their variance; counting: the raw counts'
    // variance. All outlive this.
    FilteredLeastSquares(const std::vector<double>& fy, const std::vector<double>& weights,
                         const std::vector<double>& counting);

    // Active set: the free parts solved together, a part that leaves its bounds held there, a held
    // part whose gradient points inside freed again. The solution is unique, so a fit may start
    // from the bounds where a fit of a similar set held its parts: most trial fits differ from the
    // last by an element, and a cold start holds the tails and sum peaks one round at a time.
    FilteredFit fit(const std::vector<Part>& parts, const std::vector<Part>& previous = {},
                    const FilteredFit& previous_fit = {}) const;

    // Part j refitted with the fit's free parts but those held (kept at the fit's amplitudes), and
    // with further parts beside them, free of bounds: an index of the result past the parts names
    // extra[index - parts.size()]. Where j is free and none is held or added, the fit's own
    // inverse serves.
    Refit refit_with(const std::vector<Part>& parts, const FilteredFit& f, std::size_t j,
                     const std::vector<std::size_t>& held = {}) const;
    Refit refit_with(const std::vector<Part>& parts, const FilteredFit& f, std::size_t j,
                     const std::vector<std::size_t>& held, const std::vector<Part>& extra) const;

    // The weighted sum of the fit's squared residuals (formed on request: the trial fits need
    // only their amplitudes).
    double misfit(const std::vector<Part>& parts, const FilteredFit& f) const;

    // The filtered counts less the parts at these amplitudes.
    std::vector<double> residual(const std::vector<Part>& parts, const std::vector<double>& x) const;

    // sum_k a_k b_k w_k of two parts' filtered curves, and of one with the filtered counts. The
    // entry test asks for products formed long before, pair by pair: those are read here.
    double product(const Part& a, const Part& b) const {
        if (a.key != 0 && b.key != 0) {
            if (const double* kept = products_.formed(a.key, b.key)) {
                return *kept;
            }
        }
        return product_formed(a, b);
    }
    double product_with_counts(const Part& a) const;

    // The part's weighted filtered curve carried back through the filter to the raw channels:
    // what each raw count contributes, per unit amplitude, to the part's normal equation. Every
    // linear estimate of the amplitudes is a sum of these, so each part's is formed once.
    const Sparse& carried(const Part& a, const TopHat& filter) const;
    // A linear estimate sum_q factor_q filtered_q carried back through the filter: the sum of the
    // parts' own carried curves, over the channels they reach.
    Sparse carried_sum(const std::vector<CarriedTerm>& terms, const TopHat& filter) const;
    // sum_k c_k a_k b_k of two parts carried back, c the raw counts' variance: the counting
    // variance of estimates made of them.
    double carried_product(const Part& a, const Part& b, const TopHat& filter) const {
        if (a.key != 0 && b.key != 0) {
            if (const double* kept = carried_products_.formed(a.key, b.key)) {
                return *kept;
            }
        }
        return carried_product_formed(a, b, filter);
    }

private:
    // product and carried_product, formed where not kept.
    double product_formed(const Part& a, const Part& b) const;
    double carried_product_formed(const Part& a, const Part& b, const TopHat& filter) const;

    const std::vector<double>& fy_;
    const std::vector<double>& weights_;
    const std::vector<double>& counting_;
    // By key (dense: the keys are small and every trial fit asks for all its pairs).
    mutable KeyedProducts products_;
    mutable KeyedProducts carried_products_;
    mutable std::vector<double> with_counts_;
    // Each stays where it is while more are formed, and a copy of this shares what was formed.
    mutable std::vector<std::shared_ptr<const Sparse>> carried_;
    mutable Sparse uncached_;
};

}  // namespace tyx::algorithm
