#include "tyx/algorithm/least_squares.h"

#include <algorithm>
#include <cmath>

#include "least_squares_internal.h"

namespace tyx::algorithm {

namespace {

constexpr int kMaxSweeps = 200;
constexpr double kConvergence = 1e-9;
constexpr double kPivotFloor = 1e-12;

// Beyond 12 sigma a Gaussian column is below exp(-72) ~ 5e-32 of its peak. Leaving those
// channels out changes no sum beyond rounding, and keeps the normal matrix of peaks sorted by
// position banded instead of dense (exact underflow would only come at ~38.6 sigma).
constexpr double kGaussianReachSigmas = 12.0;

bool is_square(const Matrix& a, std::size_t m) {
    if (a.size() < m) {
        return false;
    }
    for (std::size_t j = 0; j < m; ++j) {
        if (a[j].size() < m) {
            return false;
        }
    }
    return true;
}

void mirror_upper_triangle(Matrix& a) {
    for (std::size_t j = 0; j < a.size(); ++j) {
        for (std::size_t k = 0; k < j; ++k) {
            a[j][k] = a[k][j];
        }
    }
}

}  // namespace

namespace detail {

void GaussJordanPlan::build(double* m, std::size_t n) {
    n_ = n;
    columns_ = 0;
    stopped_early_ = false;
    divisor_ = 1.0;
    pivots_.assign(n, 0);
    factors_.assign(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t pivot = i;
        double largest = std::abs(m[i * n + i]);
        for (std::size_t row = i + 1; row < n; ++row) {
            const double magnitude = std::abs(m[row * n + i]);
            if (magnitude > largest) {
                largest = magnitude;
                pivot = row;
            }
        }
        if (!(largest >= kPivotFloor)) {
            stopped_early_ = true;
            return;
        }
        if (pivot != i) {
            std::swap_ranges(m + pivot * n, m + pivot * n + n, m + i * n);
        }
        pivots_[i] = pivot;
        const double* pivot_row = m + i * n;
        for (std::size_t k = 0; k < n; ++k) {
            if (k == i) {
                continue;
            }
            double* row = m + k * n;
            const double f = row[i] / pivot_row[i];
            factors_[i * n + k] = f;
            for (std::size_t l = i; l < n; ++l) {
                row[l] -= f * pivot_row[l];
            }
        }
        ++columns_;
    }
    divisor_ = m[0];
}

double GaussJordanPlan::first_component(double* b) const {
    for (std::size_t i = 0; i < columns_; ++i) {
        if (pivots_[i] != i) {
            std::swap(b[pivots_[i]], b[i]);
        }
        const double* f = factors_.data() + i * n_;
        for (std::size_t k = 0; k < n_; ++k) {
            if (k != i) {
                b[k] -= f[k] * b[i];
            }
        }
    }
    return stopped_early_ ? b[0] : b[0] / divisor_;
}

double gauss_jordan_first(double* m, double* b, std::size_t n) {
    GaussJordanPlan plan;
    plan.build(m, n);
    return plan.first_component(b);
}

bool gaussian_reach(double centre, double sigma, std::size_t n, std::size_t& first,
                    std::size_t& last) {
    if (n == 0 || !std::isfinite(centre) || !std::isfinite(sigma)) {
        return false;
    }
    const double reach = kGaussianReachSigmas * std::max(sigma, 1e-6);
    const double lo = std::max(std::ceil(centre - reach), 0.0);
    const double hi = std::min(std::floor(centre + reach), static_cast<double>(n - 1));
    if (lo > hi) {
        return false;
    }
    first = static_cast<std::size_t>(lo);
    last = static_cast<std::size_t>(hi);
    return true;
}

void mark_window(std::vector<char>& marked, double centre, double reach) {
    if (marked.empty()) {
        return;
    }
    const double lo = std::max(std::floor(centre - reach), 0.0);
    const double hi = std::min(std::ceil(centre + reach), static_cast<double>(marked.size() - 1));
    if (!(lo <= hi)) {
        return;
    }
    std::fill(marked.begin() + static_cast<std::ptrdiff_t>(lo), marked.begin() + static_cast<std::ptrdiff_t>(hi) + 1,
              char{1});
}

}  // namespace detail

Matrix make_square_matrix(std::size_t rows, const std::vector<double>& row) {
    return Matrix(rows, row);
}

std::vector<double> solve_gaussian_amplitudes(const std::vector<double>& y,
                                              const std::vector<double>& centres,
                                              const std::vector<double>& sigmas) {
    const std::size_t m = centres.size();
    if (m == 0) {
        return {};
    }
    if (y.empty() || sigmas.size() != m) {
        return std::vector<double>(m, 0.0);
    }
    const std::size_t n = y.size();
    Matrix a = make_square_matrix(m, std::vector<double>(m, 0.0));
    std::vector<double> b(m, 0.0);

    // Columns are evaluated only where they can be non-zero; per channel the active ones are
    // accumulated pairwise, which is the dense sum without its zero terms.
    struct Reach {
        std::size_t first = 0;
        std::size_t last = 0;
        bool any = false;
    };
    std::vector<Reach> reach(m);
    std::vector<std::size_t> by_first;
    by_first.reserve(m);
    for (std::size_t k = 0; k < m; ++k) {
        reach[k].any = detail::gaussian_reach(centres[k], sigmas[k], n, reach[k].first, reach[k].last);
        if (reach[k].any) {
            by_first.push_back(k);
        }
    }
    std::stable_sort(by_first.begin(), by_first.end(), [&](std::size_t l, std::size_t r) {
        return reach[l].first < reach[r].first;
    });

    std::vector<std::size_t> active;
    std::vector<std::size_t> nonzero;
    std::vector<double> g(m, 0.0);
    std::size_t next = 0;
    for (std::size_t f = 0; f < n; ++f) {
        while (next < by_first.size() && reach[by_first[next]].first <= f) {
            active.push_back(by_first[next++]);
        }
        std::erase_if(active, [&](std::size_t k) { return reach[k].last < f; });
        if (active.empty()) {
            continue;
        }
        nonzero.clear();
        for (std::size_t k : active) {
            const double z = (static_cast<double>(f) - centres[k]) / std::max(sigmas[k], 1e-6);
            g[k] = std::exp(-0.5 * z * z);
            if (g[k] != 0.0) {
                nonzero.push_back(k);
            }
        }
        std::sort(nonzero.begin(), nonzero.end());
        for (std::size_t p = 0; p < nonzero.size(); ++p) {
            const std::size_t k = nonzero[p];
            b[k] += g[k] * y[f];
            for (std::size_t q = p; q < nonzero.size(); ++q) {
                const std::size_t l = nonzero[q];
                a[k][l] += g[k] * g[l];
            }
        }
    }
    mirror_upper_triangle(a);
    return solve_normal_equations_nonnegative(a, b);
}

std::vector<double> solve_nonnegative_least_squares(const std::vector<double>& y,
                                                    const Matrix& columns) {
    const std::size_t m = columns.size();
    if (m == 0) {
        return {};
    }
    const std::size_t n = y.size();
    if (n == 0 || std::any_of(columns.begin(), columns.end(),
                              [n](const std::vector<double>& c) { return c.size() != n; })) {
        return std::vector<double>(m, 0.0);
    }
    Matrix a = make_square_matrix(m, std::vector<double>(m, 0.0));
    std::vector<double> b(m, 0.0);
    std::vector<std::size_t> nonzero;
    nonzero.reserve(m);
    for (std::size_t i = 0; i < n; ++i) {
        nonzero.clear();
        for (std::size_t j = 0; j < m; ++j) {
            if (columns[j][i] != 0.0) {
                nonzero.push_back(j);
            }
        }
        for (std::size_t p = 0; p < nonzero.size(); ++p) {
            const std::size_t j = nonzero[p];
            const double xj = columns[j][i];
            b[j] += xj * y[i];
            for (std::size_t q = p; q < nonzero.size(); ++q) {
                const std::size_t k = nonzero[q];
                a[j][k] += xj * columns[k][i];
            }
        }
    }
    mirror_upper_triangle(a);
    return solve_normal_equations_nonnegative(a, b);
}

std::vector<double> solve_normal_equations_nonnegative(const Matrix& a, const std::vector<double>& b) {
    const std::size_t m = b.size();
    std::vector<double> x(m, 0.0);
    if (m == 0 || !is_square(a, m)) {
        return x;
    }
    for (std::size_t j = 0; j < m; ++j) {
        if (a[j][j] > 0.0) {
            x[j] = std::max(b[j] / a[j][j], 0.0);
        }
    }
    // Entries outside [first non-zero, last non-zero] of a row contribute exactly nothing;
    // skipping them keeps the sweeps cheap for banded systems without changing any result.
    std::vector<std::size_t> row_first(m, 0);
    std::vector<std::size_t> row_end(m, 0);
    for (std::size_t j = 0; j < m; ++j) {
        const std::vector<double>& row = a[j];
        std::size_t first = 0;
        while (first < m && row[first] == 0.0) {
            ++first;
        }
        std::size_t end = m;
        while (end > first && row[end - 1] == 0.0) {
            --end;
        }
        row_first[j] = first;
        row_end[j] = end;
    }
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        double largest_change = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            const std::vector<double>& row = a[j];
            if (!(row[j] > 0.0)) {
                continue;
            }
            double r = b[j];
            for (std::size_t k = row_first[j]; k < row_end[j]; ++k) {
                if (k != j) {
                    r -= row[k] * x[k];
                }
            }
            const double updated = std::max(r / row[j], 0.0);
            largest_change = std::max(largest_change, std::abs(updated - x[j]));
            x[j] = updated;
        }
        if (largest_change < kConvergence) {
            break;
        }
    }
    return x;
}

double solve_first_coefficient(Matrix m, std::vector<double> b) {
    const std::size_t n = b.size();
    if (n == 0 || !is_square(m, n)) {
        return 0.0;
    }
    std::vector<double> flat(n * n);
    for (std::size_t r = 0; r < n; ++r) {
        std::copy(m[r].begin(), m[r].begin() + static_cast<std::ptrdiff_t>(n), flat.begin() + static_cast<std::ptrdiff_t>(r * n));
    }
    return detail::gauss_jordan_first(flat.data(), b.data(), n);
}

double channel_from_energy(double c0, double c1, double c2, double energy_kev) {
    const double discriminant = c1 * c1 + 4.0 * c2 * (energy_kev - c0);
    if (std::abs(c2) < 1e-15 || discriminant < 0.0) {
        return c1 == 0.0 ? 0.0 : (energy_kev - c0) / c1;
    }
    const double s = c1 < 0.0 ? -1.0 : 1.0;
    const double q = -0.5 * (c1 + s * std::sqrt(discriminant));
    return q == 0.0 ? 0.0 : (c0 - energy_kev) / q;
}

}  // namespace tyx::algorithm
