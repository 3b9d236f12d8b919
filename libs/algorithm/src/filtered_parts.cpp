#include "filtered_parts.h"

#include <algorithm>
#include <cmath>

#include "tyx/algorithm/filter_fit.h"

namespace tyx::algorithm {

namespace {

// Solves a x = b in place of b for a symmetric positive definite a (Cholesky); false when a pivot
// is not positive.
bool cholesky_solve(std::vector<std::vector<double>> a, std::vector<double>& b) {
    const std::size_t n = b.size();
    for (std::size_t j = 0; j < n; ++j) {
        double d = a[j][j];
        for (std::size_t k = 0; k < j; ++k) {
            d -= a[j][k] * a[j][k];
        }
        if (!(d > 1e-14)) {
            return false;
        }
        a[j][j] = std::sqrt(d);
        // Two rows side by side, each sum in its own order: neither waits on the other's.
        std::size_t i = j + 1;
        for (; i + 1 < n; i += 2) {
            double v = a[i][j];
            double w = a[i + 1][j];
            for (std::size_t k = 0; k < j; ++k) {
                v -= a[i][k] * a[j][k];
                w -= a[i + 1][k] * a[j][k];
            }
            a[i][j] = v / a[j][j];
            a[i + 1][j] = w / a[j][j];
        }
        if (i < n) {
            double v = a[i][j];
            for (std::size_t k = 0; k < j; ++k) {
                v -= a[i][k] * a[j][k];
            }
            a[i][j] = v / a[j][j];
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            b[i] -= a[i][k] * b[k];
        }
        b[i] /= a[i][i];
    }
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t k = i + 1; k < n; ++k) {
            b[i] -= a[k][i] * b[k];
        }
        b[i] /= a[i][i];
    }
    return true;
}

// The rows and columns of a at index.
std::vector<std::vector<double>> block(const std::vector<std::vector<double>>& a, const std::vector<std::size_t>& index) {
    std::vector<std::vector<double>> out(index.size(), std::vector<double>(index.size()));
    for (std::size_t p = 0; p < index.size(); ++p) {
        for (std::size_t q = 0; q < index.size(); ++q) {
            out[p][q] = a[index[p]][index[q]];
        }
    }
    return out;
}

}  // namespace

FilteredLeastSquares::FilteredLeastSquares(const std::vector<double>& fy, const std::vector<double>& weights)
    : fy_(fy), weights_(weights) {}

double FilteredLeastSquares::product(const Part& a, const Part& b) const {
    if (a.key == 0 || b.key == 0) {
        return dot(a.filtered, b.filtered, weights_);
    }
    const std::uint64_t key = (static_cast<std::uint64_t>(std::min(a.key, b.key)) << 32) | std::max(a.key, b.key);
    const auto [it, inserted] = products_.try_emplace(key, 0.0);
    if (inserted) {
        it->second = dot(a.filtered, b.filtered, weights_);
    }
    return it->second;
}

double FilteredLeastSquares::product_with_counts(const Part& a) const {
    if (a.key == 0) {
        return dot(a.filtered, fy_, weights_);
    }
    const auto [it, inserted] = with_counts_.try_emplace(a.key, 0.0);
    if (inserted) {
        it->second = dot(a.filtered, fy_, weights_);
    }
    return it->second;
}

const Sparse& FilteredLeastSquares::carried(const Part& a, const TopHat& filter) const {
    const auto form = [&](Sparse& out) {
        Sparse weighted = a.filtered;
        for (std::size_t i = 0; i < weighted.values.size(); ++i) {
            weighted.values[i] *= weights_[weighted.start + i];
        }
        out = filter.transpose(weighted);
    };
    if (a.key == 0) {
        form(uncached_);
        return uncached_;
    }
    const auto [it, inserted] = carried_.try_emplace(a.key);
    if (inserted) {
        form(it->second);
    }
    return it->second;
}

std::vector<double> FilteredLeastSquares::residual(const std::vector<Part>& parts, const std::vector<double>& x) const {
    std::vector<double> r = fy_;
    for (std::size_t j = 0; j < parts.size(); ++j) {
        if (x[j] != 0.0) {
            add_scaled(r, parts[j].filtered, -x[j]);
        }
    }
    return r;
}

FilteredFit FilteredLeastSquares::fit(const std::vector<Part>& parts) const {
    FilteredFit out;
    const std::size_t m = parts.size();
    std::vector<std::vector<double>> a(m, std::vector<double>(m, 0.0));
    std::vector<double> b(m, 0.0);
    for (std::size_t j = 0; j < m; ++j) {
        b[j] = product_with_counts(parts[j]);
        for (std::size_t i = 0; i <= j; ++i) {
            a[i][j] = a[j][i] = product(parts[i], parts[j]);
        }
    }
    std::vector<double> x(m, 0.0);
    std::vector<bool> free(m, true);
    for (std::size_t j = 0; j < m; ++j) {
        x[j] = std::clamp(0.0, parts[j].component.lower, parts[j].component.upper);
        free[j] = a[j][j] > 0.0;
    }
    std::vector<std::size_t> index;
    GaussJordanResult solved;
    for (std::size_t round = 0; round < 3 * m + 3; ++round) {
        index.clear();
        for (std::size_t j = 0; j < m; ++j) {
            if (free[j]) {
                index.push_back(j);
            }
        }
        const std::vector<std::vector<double>> af = block(a, index);
        std::vector<double> bf(index.size());
        for (std::size_t p = 0; p < index.size(); ++p) {
            bf[p] = b[index[p]];
            for (std::size_t j = 0; j < m; ++j) {
                if (!free[j]) {
                    bf[p] -= a[index[p]][j] * x[j];
                }
            }
        }
        // Each round needs only the solution; the inverse is formed once the set holds.
        solved.x = bf;
        solved.success = cholesky_solve(af, solved.x);
        if (!solved.success) {
            solved = invert_gauss_jordan(af, bf);
            if (!solved.success) {
                return out;
            }
        }
        // The part furthest outside its bounds (in its own scale) is held at the bound.
        std::size_t worst = m;
        double worst_by = 0.0;
        for (std::size_t p = 0; p < index.size(); ++p) {
            const ModelComponent& c = parts[index[p]].component;
            const double v = solved.x[p];
            const double by = std::max(c.lower - v, v - c.upper) * std::sqrt(a[index[p]][index[p]]);
            if (by > worst_by) {
                worst_by = by;
                worst = index[p];
            }
        }
        if (worst < m) {
            const ModelComponent& c = parts[worst].component;
            const double v = solved.x[std::find(index.begin(), index.end(), worst) - index.begin()];
            x[worst] = v < c.lower ? c.lower : c.upper;
            free[worst] = false;
            continue;
        }
        for (std::size_t p = 0; p < index.size(); ++p) {
            x[index[p]] = solved.x[p];
        }
        // A held part whose gradient points into its bounds is freed.
        std::size_t release = m;
        double most = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            if (free[j] || !(a[j][j] > 0.0)) {
                continue;
            }
            double g = b[j];
            for (std::size_t i = 0; i < m; ++i) {
                g -= a[j][i] * x[i];
            }
            const ModelComponent& c = parts[j].component;
            const double pull = g / std::sqrt(a[j][j]);
            if ((x[j] <= c.lower && pull > most) || (x[j] >= c.upper && -pull > most)) {
                most = std::abs(pull);
                release = j;
            }
        }
        if (release == m || most < 1e-6) {
            out.ok = true;
            break;
        }
        free[release] = true;
    }
    if (!out.ok) {
        return out;
    }
    if (solved.inverse.size() != index.size()) {
        solved = invert_gauss_jordan(block(a, index), std::vector<double>(index.size(), 0.0));
        if (!solved.success) {
            return FilteredFit{};
        }
    }
    out.amplitudes = x;
    out.free = free;
    out.free_index = index;
    out.inverse = solved.inverse;
    const std::vector<double> r = residual(parts, x);
    out.misfit = dot(r, r, weights_);
    return out;
}

}  // namespace tyx::algorithm
