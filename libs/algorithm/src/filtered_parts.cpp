#include "filtered_parts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>

#include "tyx/algorithm/filter_fit.h"

namespace tyx::algorithm {

namespace {

// The rows and columns at index of a (m x m, row-major), as rows.
std::vector<std::vector<double>> block(std::span<const double> a, std::size_t m, const std::vector<std::size_t>& index) {
    std::vector<std::vector<double>> out(index.size(), std::vector<double>(index.size()));
    for (std::size_t p = 0; p < index.size(); ++p) {
        for (std::size_t q = 0; q < index.size(); ++q) {
            out[p][q] = a[index[p] * m + index[q]];
        }
    }
    return out;
}

constexpr double kNotFormed = std::numeric_limits<double>::quiet_NaN();

}  // namespace

void add_lines(const std::vector<Part>& parts, const std::vector<double>& x, const std::string& but, std::size_t first,
               std::vector<double>& out, std::size_t from, std::size_t to) {
    for (std::size_t j = 0; j < parts.size(); ++j) {
        if (x[j] == 0.0 || (!but.empty() && parts[j].component().element == but)) {
            continue;
        }
        for (const CurveSegment& s : parts[j].component().curve.segments()) {
            const std::size_t start = s.start - first;
            for (std::size_t k = std::max(start, from); k < std::min(start + s.values.size(), to); ++k) {
                out[k] += x[j] * s.values[k - start];
            }
        }
    }
}

Part::Part(ModelComponent component, Sparse filtered, std::uint32_t key)
    : lower(component.lower),
      upper(component.upper),
      key(key),
      shape_(std::make_shared<const Shape>(Shape{std::move(component), std::move(filtered)})) {}

Part filtered_part(ModelComponent component, const TopHat& filter, std::size_t first, std::uint32_t key) {
    Sparse filtered = filter.apply(component.curve, first);
    return Part(std::move(component), std::move(filtered), key);
}

FilteredLeastSquares::FilteredLeastSquares(const std::vector<double>& fy, const std::vector<double>& weights,
                                           const std::vector<double>& counting)
    : fy_(fy), weights_(weights), counting_(counting) {}

double FilteredLeastSquares::product_formed(const Part& a, const Part& b) const {
    const auto form = [&] { return dot(a.filtered(), b.filtered(), weights_); };
    return a.key == 0 || b.key == 0 ? form() : products_.get(a.key, b.key, form);
}

double FilteredLeastSquares::carried_product_formed(const Part& a, const Part& b, const TopHat& filter) const {
    const auto form = [&] {
        if (a.key == 0 && b.key == 0) {
            const Sparse u = carried(a, filter);  // both would share the one buffer
            return dot(u, carried(b, filter), counting_);
        }
        return dot(carried(a, filter), carried(b, filter), counting_);
    };
    return a.key == 0 || b.key == 0 ? form() : carried_products_.get(a.key, b.key, form);
}

double FilteredLeastSquares::product_with_counts(const Part& a) const {
    if (a.key == 0) {
        return dot(a.filtered(), fy_, weights_);
    }
    if (with_counts_.size() <= a.key) {
        with_counts_.resize(a.key + 1, kNotFormed);
    }
    if (std::isnan(with_counts_[a.key])) {
        with_counts_[a.key] = dot(a.filtered(), fy_, weights_);
    }
    return with_counts_[a.key];
}

const Sparse& FilteredLeastSquares::carried(const Part& a, const TopHat& filter) const {
    const auto form = [&](Sparse& out) {
        Sparse weighted = a.filtered();
        for (std::size_t i = 0; i < weighted.values.size(); ++i) {
            weighted.values[i] *= weights_[weighted.start + i];
        }
        out = filter.transpose(weighted);
    };
    if (a.key == 0) {
        form(uncached_);
        return uncached_;
    }
    if (carried_.size() <= a.key) {
        carried_.resize(a.key + 1);
    }
    if (!carried_[a.key]) {
        auto formed = std::make_shared<Sparse>();
        form(*formed);
        carried_[a.key] = std::move(formed);
    }
    return *carried_[a.key];
}

double seen_by(const Sparse& u, const ModelCurve& curve, std::size_t first) {
    double seen = 0.0;
    for (const CurveSegment& segment : curve.segments()) {
        const std::size_t from = std::max(segment.start - first, u.start);
        const std::size_t to = std::min(segment.start + segment.values.size() - first, u.start + u.values.size());
        for (std::size_t k = from; k < to; ++k) {
            seen += u.values[k - u.start] * segment.values[k + first - segment.start];
        }
    }
    return seen;
}

Sparse FilteredLeastSquares::carried_sum(const std::vector<CarriedTerm>& terms, const TopHat& filter) const {
    std::size_t lo = filter.size();
    std::size_t hi = 0;
    for (const CarriedTerm& t : terms) {
        const Sparse& c = carried(*t.part, filter);
        if (!c.values.empty()) {
            lo = std::min(lo, c.start);
            hi = std::max(hi, c.start + c.values.size());
        }
    }
    Sparse out{std::min(lo, hi), std::vector<double>(hi - std::min(lo, hi), 0.0)};
    for (const CarriedTerm& t : terms) {
        add_scaled(out, carried(*t.part, filter), t.factor);
    }
    return out;
}

Refit FilteredLeastSquares::refit_with(const std::vector<Part>& parts, const FilteredFit& f, std::size_t j,
                                       const std::vector<std::size_t>& held) const {
    return refit_with(parts, f, j, held, {});
}

Refit FilteredLeastSquares::refit_with(const std::vector<Part>& parts, const FilteredFit& f, std::size_t j,
                                       const std::vector<std::size_t>& held, const std::vector<Part>& extra) const {
    Refit out;
    const std::size_t all = parts.size();
    // The fit's own inverse serves where j is free and the refit is the fit's.
    const bool the_fits = held.empty() && extra.empty();
    out.index = f.free_index;
    if (!the_fits) {
        std::erase_if(out.index, [&](std::size_t i) {
            return i == j || std::find(held.begin(), held.end(), i) != held.end();
        });
    }
    const auto at = std::find(out.index.begin(), out.index.end(), j);
    const bool free = at != out.index.end();
    const auto row = static_cast<std::size_t>(at - out.index.begin());
    if (!free) {
        out.index.push_back(j);
    }
    for (std::size_t e = 0; e < extra.size(); ++e) {
        out.index.push_back(all + e);
    }
    const std::size_t m = out.index.size();
    std::vector<char> refitted(all, 0);
    for (const std::size_t i : out.index) {
        if (i < all) {
            refitted[i] = 1;
        }
    }
    // The parts that stay where the fit put them and hold something, in their order.
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < all; ++i) {
        if (!refitted[i] && f.amplitudes[i] != 0.0) {
            kept.push_back(i);
        }
    }
    // The products with the counts less the held parts; the fit's normal matrix holds the parts'.
    const auto part = [&](std::size_t i) -> const Part& { return i < all ? parts[i] : extra[i - all]; };
    const bool known = f.normal_parts == all;
    const auto product_of = [&](std::size_t i, std::size_t k) {
        return known && i < all && k < all ? f.normal[i * all + k] : product(part(i), part(k));
    };
    std::vector<double> b(m);
    for (std::size_t p = 0; p < m; ++p) {
        b[p] = product_with_counts(part(out.index[p]));
        for (const std::size_t i : kept) {
            b[p] -= f.amplitudes[i] * product_of(out.index[p], i);
        }
    }
    if (free && the_fits) {
        const std::vector<std::vector<double>>& inverse = f.inverse();
        if (inverse.size() != m) {
            return out;
        }
        out.estimate = inverse[row];
    } else {
        // The estimate is one row of the inverse, the solution for that unit vector (the matrix is
        // symmetric): a Cholesky solve, and the whole inverse only where the factor fails.
        const std::size_t own = free ? row : m - 1 - extra.size();
        const auto entry = [&](std::size_t p, std::size_t q) { return product_of(out.index[p], out.index[q]); };
        std::vector<double> unit(m, 0.0);
        unit[own] = 1.0;
        // The refit's parts are the fit's free ones but a few, in their order, and more after
        // them: the factor keeps the fit's rows before the first part left out.
        const bool from_fit = known && f.factor;
        EnvelopeCholesky factor = from_fit ? *f.factor : EnvelopeCholesky();
        if (factor.refactor(from_fit ? f.free_index : std::vector<std::size_t>{}, out.index, entry)) {
            factor.solve(unit);
            out.estimate = std::move(unit);
        } else {
            std::vector<std::vector<double>> rows(m, std::vector<double>(m));
            for (std::size_t p = 0; p < m; ++p) {
                for (std::size_t q = 0; q <= p; ++q) {
                    rows[p][q] = rows[q][p] = entry(p, q);
                }
            }
            const GaussJordanResult solved = invert_gauss_jordan(std::move(rows), std::vector<double>(m, 0.0));
            if (!solved.success) {
                return out;
            }
            out.estimate = solved.inverse[own];
        }
    }
    for (std::size_t q = 0; q < m; ++q) {
        out.amplitude += out.estimate[q] * b[q];
    }
    out.ok = true;
    return out;
}

double FilteredLeastSquares::misfit(const std::vector<Part>& parts, const FilteredFit& f) const {
    const std::vector<double> r = residual(parts, f.amplitudes);
    return dot(r, r, weights_);
}

std::vector<double> FilteredLeastSquares::residual(const std::vector<Part>& parts, const std::vector<double>& x) const {
    std::vector<double> r = fy_;
    for (std::size_t j = 0; j < parts.size(); ++j) {
        if (x[j] != 0.0) {
            add_scaled(r, parts[j].filtered(), -x[j]);
        }
    }
    return r;
}

namespace {

// The previous fit's parts by key, in their order: first_of[key], then after p at same_next[p]
// (size: no more), so that a part finds its own without a pass over all of them.
struct PreviousByKey {
    explicit PreviousByKey(const std::vector<Part>& previous) : size(previous.size()), same_next(size, size) {
        for (const Part& p : previous) {
            most_key = std::max(most_key, p.key);
        }
        first_of.assign(static_cast<std::size_t>(most_key) + 1, size);
        for (std::size_t p = size; p-- > 0;) {
            if (previous[p].key != 0) {
                same_next[p] = first_of[previous[p].key];
                first_of[previous[p].key] = p;
            }
        }
    }
    std::size_t first_with_key(std::uint32_t key) const { return key != 0 && key <= most_key ? first_of[key] : size; }

    std::size_t size;
    std::uint32_t most_key = 0;
    std::vector<std::size_t> first_of;
    std::vector<std::size_t> same_next;
};

// The normal equations a x = b of the parts (a: parts x parts, each entry written); the products
// the previous fit formed are taken from it.
void normal_equations(const FilteredLeastSquares& ls, const std::vector<Part>& parts, const PreviousByKey& by_key,
                      const FilteredFit& previous_fit, std::span<double> a, std::vector<double>& b) {
    const std::size_t m = parts.size();
    const std::size_t mp = by_key.size;
    const bool known = previous_fit.normal_parts == mp;
    std::vector<std::size_t> was(m, mp);
    for (std::size_t j = 0; j < m && known; ++j) {
        was[j] = by_key.first_with_key(parts[j].key);
    }
    b.assign(m, 0.0);
    for (std::size_t j = 0; j < m; ++j) {
        b[j] = ls.product_with_counts(parts[j]);
        if (was[j] == mp) {
            for (std::size_t i = 0; i <= j; ++i) {
                a[i * m + j] = a[j * m + i] = ls.product(parts[i], parts[j]);
            }
            continue;
        }
        // The previous fit's matrix is symmetric: its row of the part serves.
        const double* before = &previous_fit.normal[was[j] * mp];
        for (std::size_t i = 0; i <= j; ++i) {
            a[i * m + j] = a[j * m + i] = was[i] < mp ? before[was[i]] : ls.product(parts[i], parts[j]);
        }
    }
}

// Each part at zero within its bounds, free unless its bounds meet or it has no curve; a part the
// previous fit held at a bound starts held at the same bound.
void starting_point(const std::vector<Part>& parts, std::span<const double> a, const std::vector<Part>& previous,
                    const PreviousByKey& by_key, const FilteredFit& previous_fit, std::vector<double>& x,
                    std::vector<bool>& free) {
    const std::size_t m = parts.size();
    x.assign(m, 0.0);
    free.assign(m, true);
    for (std::size_t j = 0; j < m; ++j) {
        x[j] = std::clamp(0.0, parts[j].lower, parts[j].upper);
        // A part whose bounds meet is held there: freed, it would be held again at once, and
        // released again, until the fit gave up.
        free[j] = a[j * m + j] > 0.0 && parts[j].upper > parts[j].lower;
    }
    const bool warm = previous_fit.ok && previous_fit.free.size() == previous.size() &&
                      previous_fit.amplitudes.size() == previous.size();
    for (std::size_t j = 0; warm && j < m; ++j) {
        for (std::size_t p = by_key.first_with_key(parts[j].key); p < by_key.size && free[j]; p = by_key.same_next[p]) {
            if (previous_fit.free[p]) {
                continue;
            }
            const bool upper = previous_fit.amplitudes[p] == previous[p].upper;
            if (!upper || std::isfinite(parts[j].upper)) {
                x[j] = upper ? parts[j].upper : parts[j].lower;
                free[j] = false;
            }
        }
    }
}

// The free parts' normal equations with the held ones at x, solved in the order of index. The
// factor of the last solve is kept: once the set holds, the fit keeps it for its inverse.
//
// A row of the factor is named by its part's key: parts of one key have the same curve, so the
// same products, and the previous fit's factor serves the first solve up to the first part in
// which their free parts differ (a trial adds or removes an element's). A part without a key
// names a row of its own fit alone.
class FreeSolve {
public:
    FreeSolve(const std::vector<Part>& parts, const std::vector<Part>& previous, const FilteredFit& previous_fit) {
        names_.resize(parts.size());
        for (std::size_t j = 0; j < parts.size(); ++j) {
            names_[j] = parts[j].key != 0 ? parts[j].key : kOwnRow | j;
        }
        if (previous_fit.factor && previous_fit.amplitudes.size() == previous.size()) {
            factor_ = *previous_fit.factor;
            for (const std::size_t j : previous_fit.free_index) {
                factored_rows_.push_back(previous[j].key != 0 ? previous[j].key : kPreviousRow | j);
            }
        }
    }

    // Empty when singular.
    const std::vector<double>& operator()(std::span<const double> a, const std::vector<double>& b,
                                          const std::vector<double>& x, const std::vector<bool>& free,
                                          const std::vector<std::size_t>& index) {
        const std::size_t m = b.size();
        const std::size_t n = index.size();
        // A part held at 0 takes nothing from the free ones' equations.
        held_.clear();
        for (std::size_t j = 0; j < m; ++j) {
            if (!free[j] && x[j] != 0.0) {
                held_.push_back(j);
            }
        }
        solved_.resize(n);
        for (std::size_t p = 0; p < n; ++p) {
            const double* row = &a[index[p] * m];
            double bf = b[index[p]];
            for (const std::size_t j : held_) {
                bf -= row[j] * x[j];
            }
            solved_[p] = bf;
        }
        // A round frees or holds one part: the rows of the parts before it stay as they were.
        rows_.resize(n);
        for (std::size_t p = 0; p < n; ++p) {
            rows_[p] = names_[index[p]];
        }
        const auto entry = [&](std::size_t p, std::size_t q) { return a[index[p] * m + index[q]]; };
        factored_ = factor_.refactor(factored_rows_, rows_, entry);
        std::swap(factored_rows_, rows_);
        if (factored_) {
            factor_.solve(solved_);
        } else {
            std::vector<double> bf(n);
            for (std::size_t p = 0; p < n; ++p) {
                bf[p] = b[index[p]];
                for (const std::size_t j : held_) {
                    bf[p] -= a[index[p] * m + j] * x[j];
                }
            }
            GaussJordanResult fallback = invert_gauss_jordan(block(a, m, index), std::move(bf));
            if (!fallback.success) {
                solved_.clear();
            } else {
                solved_ = std::move(fallback.x);
            }
        }
        return solved_;
    }

    // The factor of the last solve's matrix, where it was factored: handed over, the solve is done.
    std::shared_ptr<const EnvelopeCholesky> take_factor() {
        return factored_ ? std::make_shared<const EnvelopeCholesky>(std::move(factor_)) : nullptr;
    }

private:
    static constexpr std::size_t kOwnRow = std::size_t{1} << 63;
    static constexpr std::size_t kPreviousRow = std::size_t{1} << 62;

    std::vector<std::size_t> names_;  // of the parts' rows
    std::vector<std::size_t> held_;
    EnvelopeCholesky factor_;
    std::vector<std::size_t> factored_rows_;  // the names of factor_'s rows
    std::vector<std::size_t> rows_;
    std::vector<double> solved_;
    bool factored_ = false;
};

// The free part furthest outside its bounds (in its own scale), m where none is; value: its solution.
std::size_t furthest_outside(const std::vector<Part>& parts, std::span<const double> a,
                             const std::vector<std::size_t>& index, const std::vector<double>& solved, double& value) {
    const std::size_t m = parts.size();
    std::size_t worst = m;
    double worst_by = 0.0;
    for (std::size_t p = 0; p < index.size(); ++p) {
        const Part& c = parts[index[p]];
        const double v = solved[p];
        const double by = std::max(c.lower - v, v - c.upper) * std::sqrt(a[index[p] * m + index[p]]);
        if (by > worst_by) {
            worst_by = by;
            worst = index[p];
            value = v;
        }
    }
    return worst;
}

// The held part whose gradient points furthest into its bounds, m where none does by enough.
// holding: scratch.
std::size_t to_release(const std::vector<Part>& parts, std::span<const double> a, const std::vector<double>& b,
                       const std::vector<double>& x, const std::vector<bool>& free, std::vector<std::size_t>& holding) {
    const std::size_t m = parts.size();
    // The parts at 0 add nothing to a gradient.
    holding.clear();
    for (std::size_t i = 0; i < m; ++i) {
        if (x[i] != 0.0) {
            holding.push_back(i);
        }
    }
    std::size_t release = m;
    double most = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
        const double ajj = a[j * m + j];
        if (free[j] || !(ajj > 0.0) || !(parts[j].upper > parts[j].lower)) {
            continue;
        }
        double g = b[j];
        for (const std::size_t i : holding) {
            g -= a[j * m + i] * x[i];
        }
        const Part& c = parts[j];
        const double pull = g / std::sqrt(ajj);
        if ((x[j] <= c.lower && pull > most) || (x[j] >= c.upper && -pull > most)) {
            most = std::abs(pull);
            release = j;
        }
    }
    return most < 1e-6 ? m : release;
}

// Active-set rounds from x and free; false when a solve fails or the rounds run out. index: the
// free parts at the end, solve: their last solve.
bool active_set(const std::vector<Part>& parts, std::span<const double> a, const std::vector<double>& b,
                std::vector<double>& x, std::vector<bool>& free, std::vector<std::size_t>& index, FreeSolve& solve) {
    const std::size_t m = parts.size();
    std::vector<std::size_t> holding;
    for (std::size_t round = 0; round < 3 * m + 3; ++round) {
        index.clear();
        for (std::size_t j = 0; j < m; ++j) {
            if (free[j]) {
                index.push_back(j);
            }
        }
        const std::vector<double>& solved = solve(a, b, x, free, index);
        if (solved.size() != index.size()) {
            return false;
        }
        double worst_value = 0.0;
        const std::size_t worst = furthest_outside(parts, a, index, solved, worst_value);
        if (worst < m) {
            x[worst] = worst_value < parts[worst].lower ? parts[worst].lower : parts[worst].upper;
            free[worst] = false;
            continue;
        }
        for (std::size_t p = 0; p < index.size(); ++p) {
            x[index[p]] = solved[p];
        }
        const std::size_t release = to_release(parts, a, b, x, free, holding);
        if (release == m) {
            return true;
        }
        free[release] = true;
    }
    return false;
}

}  // namespace

const std::vector<std::vector<double>>& FilteredFit::inverse() const {
    if (inverse_formed) {
        return formed_inverse;
    }
    inverse_formed = true;
    if (factor) {
        formed_inverse = factor->inverse();
    }
    return formed_inverse;
}

FilteredFit FilteredLeastSquares::fit(const std::vector<Part>& parts, const std::vector<Part>& previous,
                                      const FilteredFit& previous_fit) const {
    FilteredFit out;
    const PreviousByKey by_key(previous);
    const std::size_t m = parts.size();
    std::shared_ptr<double[]> normal = std::make_shared_for_overwrite<double[]>(m * m);
    const std::span<const double> a(normal.get(), m * m);
    std::vector<double> b;
    normal_equations(*this, parts, by_key, previous_fit, std::span<double>(normal.get(), m * m), b);
    std::vector<double> x;
    std::vector<bool> free;
    starting_point(parts, a, previous, by_key, previous_fit, x, free);
    std::vector<std::size_t> index;
    FreeSolve solve(parts, previous, previous_fit);
    if (!active_set(parts, a, b, x, free, index, solve)) {
        return out;
    }
    out.ok = true;
    out.factor = solve.take_factor();
    if (!out.factor) {
        GaussJordanResult inverted = invert_gauss_jordan(block(a, m, index), std::vector<double>(index.size(), 0.0));
        if (!inverted.success) {
            return FilteredFit{};
        }
        out.formed_inverse = std::move(inverted.inverse);
        out.inverse_formed = true;
    }
    out.amplitudes = std::move(x);
    out.normal = std::move(normal);
    out.normal_parts = m;
    out.free = std::move(free);
    out.free_index = std::move(index);
    return out;
}

}  // namespace tyx::algorithm
