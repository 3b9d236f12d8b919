#include "tyx/algorithm/smoothing.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "least_squares_internal.h"

namespace tyx::algorithm {

namespace {

// Above this degree the power sums of any wider window overflow long before the fit means
// anything; the cap also bounds the (degree + 1)^2 system that is solved per channel.
constexpr std::uint64_t kMaxPolynomialDegree = 16;

// Nearest integer with halves away from zero, at least 1 and at most cap (NaN gives 1).
std::size_t rounded_half_width(double x, std::size_t cap) {
    const double r = std::round(x);
    if (!(r >= 1.0)) {
        return 1;
    }
    if (r >= static_cast<double>(cap)) {
        return cap;
    }
    return static_cast<std::size_t>(r);
}

// Index into 0 .. n-1 reflected at both ends (-1 -> 0, n -> n-1), as often as needed.
std::size_t mirror_index(std::ptrdiff_t j, std::size_t n) {
    const auto period = static_cast<std::ptrdiff_t>(2 * n);
    std::ptrdiff_t r = j % period;
    if (r < 0) {
        r += period;
    }
    if (r >= static_cast<std::ptrdiff_t>(n)) {
        r = period - 1 - r;
    }
    return static_cast<std::size_t>(r);
}

// Normal equations M[j][l] = sum x^(j+l), b[j] = sum x^j y[p] of the window [first, last]
// around channel i, m coefficients.
void build_window_system(const std::vector<double>& spectrum, std::size_t i, std::size_t first,
                         std::size_t last, std::size_t m, std::vector<double>& power_sums,
                         std::vector<double>& matrix, std::vector<double>& rhs) {
    std::fill(power_sums.begin(), power_sums.begin() + static_cast<std::ptrdiff_t>(2 * m - 1), 0.0);
    std::fill(rhs.begin(), rhs.begin() + static_cast<std::ptrdiff_t>(m), 0.0);
    for (std::size_t p = first; p <= last; ++p) {
        const double x = static_cast<double>(p) - static_cast<double>(i);
        const double y = spectrum[p];
        double xp = 1.0;
        for (std::size_t k = 0; k < 2 * m - 1; ++k) {
            power_sums[k] += xp;
            if (k < m) {
                rhs[k] += xp * y;
            }
            xp *= x;
        }
    }
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t l = 0; l < m; ++l) {
            matrix[j * m + l] = power_sums[j + l];
        }
    }
}

// The right-hand side of a full window of `count` channels from y: rhs[k] = sum x^k y over the
// window, x^k read from `powers` (m a channel). M is m where it is known when compiled (the
// sums then stay in registers), 0 where it is not; the sums are taken in the same order either way.
template <std::size_t M>
void full_window_rhs(const double* y, std::size_t count, const double* powers, std::size_t m, double* rhs) {
    if constexpr (M == 0) {
        std::fill(rhs, rhs + m, 0.0);
        for (std::size_t p = 0; p < count; ++p, powers += m) {
            for (std::size_t k = 0; k < m; ++k) {
                rhs[k] += powers[k] * y[p];
            }
        }
    } else {
        double sums[M] = {};
        for (std::size_t p = 0; p < count; ++p, powers += M) {
            for (std::size_t k = 0; k < M; ++k) {
                sums[k] += powers[k] * y[p];
            }
        }
        std::copy(sums, sums + M, rhs);
    }
}

}  // namespace

std::vector<double> smooth_polynomial(const std::vector<double>& spectrum, std::uint64_t window,
                                      std::uint64_t degree) {
    const std::size_t n = spectrum.size();
    if (n == 0 || window <= 1) {
        return spectrum;
    }
    // a / 2 for odd a and (a + 1) / 2 for even a are both a / 2 in integer arithmetic: a window
    // of 4 or 5 gives half-width 2. Anything wider than the spectrum is clipped.
    const std::size_t h = static_cast<std::size_t>(std::min<std::uint64_t>(window / 2, n));
    degree = std::min(degree, kMaxPolynomialDegree);
    const std::size_t max_m = static_cast<std::size_t>(std::min<std::uint64_t>(degree, 2 * h)) + 1;

    std::vector<double> out(n, 0.0);
    std::vector<double> power_sums(2 * max_m, 0.0);
    std::vector<double> matrix(max_m * max_m, 0.0);
    std::vector<double> rhs(max_m, 0.0);

    // Every full window has the same abscissae -h .. h and so the same matrix: eliminate it once,
    // and form the abscissae's powers once.
    detail::GaussJordanPlan interior;
    const bool has_interior = n > 2 * h;
    std::vector<double> powers;  // x^k at offset x = d - h: powers[d * max_m + k]
    if (has_interior) {
        build_window_system(spectrum, h, 0, 2 * h, max_m, power_sums, matrix, rhs);
        interior.build(matrix.data(), max_m);
        powers.resize((2 * h + 1) * max_m);
        for (std::size_t d = 0; d <= 2 * h; ++d) {
            const double x = static_cast<double>(d) - static_cast<double>(h);
            double xp = 1.0;
            for (std::size_t k = 0; k < max_m; ++k) {
                powers[d * max_m + k] = xp;
                xp *= x;
            }
        }
    }
    detail::GaussJordanPlan edge;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t first = i >= h ? i - h : 0;
        const std::size_t last = std::min(i + h, n - 1);
        const std::size_t count = last - first + 1;
        const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(count - 1, degree)) + 1;
        double value = 0.0;
        if (has_interior && i >= h && i + h < n) {
            // Only the right-hand side differs between full windows (of max_m coefficients): the
            // usual low degrees are summed with m known.
            const double* y = spectrum.data() + first;
            switch (m) {
            case 2:
                full_window_rhs<2>(y, count, powers.data(), m, rhs.data());
                break;
            case 3:
                full_window_rhs<3>(y, count, powers.data(), m, rhs.data());
                break;
            default:
                full_window_rhs<0>(y, count, powers.data(), m, rhs.data());
                break;
            }
            value = interior.first_component(rhs.data());
        } else {
            build_window_system(spectrum, i, first, last, m, power_sums, matrix, rhs);
            edge.build(matrix.data(), m);
            value = edge.first_component(rhs.data());
        }
        out[i] = value > 0.0 ? value : 0.0;
    }
    return out;
}

std::vector<double> gaussian_smooth_mirrored(const std::vector<double>& spectrum,
                                             double width_percentage, double width_parameter,
                                             std::span<const double> channel_widths) {
    const std::size_t n = spectrum.size();
    if (n == 0) {
        return {};
    }
    const double sigma = std::max(width_parameter / 20.0, 1.0);
    // Weights beyond ~38.6 sigma are exactly 0 in double precision, so no half-width needs more
    // than 40 sigma. A half-width many times the spectrum (only reachable through absurd
    // per-channel widths) is also capped, which bounds the work and the padding below.
    const double sigma_reach = std::ceil(40.0 * (std::isfinite(sigma) ? sigma : 1.0));
    const double length_cap = 8.0 * static_cast<double>(n) + 8.0;
    const auto cap = static_cast<std::size_t>(std::min(sigma_reach, length_cap));
    const double percentage = std::clamp(std::isnan(width_percentage) ? 1.0 : width_percentage, 1.0, 100.0);
    const std::size_t common_half = rounded_half_width(static_cast<double>(n) * percentage / 100.0 / 6.0, cap);

    const std::size_t with_widths = std::min(channel_widths.size(), n);
    std::vector<std::size_t> halves(with_widths);
    std::size_t widest = common_half;
    for (std::size_t i = 0; i < with_widths; ++i) {
        halves[i] = rounded_half_width(channel_widths[i] * 0.5, cap);
        widest = std::max(widest, halves[i]);
    }
    std::vector<double> weights(widest + 1);
    for (std::size_t j = 0; j <= widest; ++j) {
        const double z = static_cast<double>(j) / sigma;
        weights[j] = std::exp(-0.5 * z * z);
    }
    // Normalisation per half-width: g(0) + 2 sum g(j).
    std::vector<double> totals(widest + 1);
    totals[0] = weights[0];
    for (std::size_t j = 1; j <= widest; ++j) {
        totals[j] = totals[j - 1] + 2.0 * weights[j];
    }

    // The spectrum with its mirror images on both sides: padded[pad + J] = y[r(J)], the spectrum
    // itself between them.
    const std::size_t pad = widest;
    const auto padded = std::make_unique_for_overwrite<double[]>(n + 2 * pad);  // each written before it is read
    const auto mirrored = [&](std::size_t k) {
        return spectrum[mirror_index(static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(pad), n)];
    };
    for (std::size_t k = 0; k < pad; ++k) {
        padded[k] = mirrored(k);
        padded[pad + n + k] = mirrored(pad + n + k);
    }
    std::copy(spectrum.begin(), spectrum.end(), padded.get() + pad);
    const double* p = padded.get() + pad;  // p[J] for J in [-pad, n + pad)

    std::vector<double> out(n);
    if (with_widths == 0) {
        // One symmetric kernel for every channel, applied across all channels a few taps at a
        // time (so that the compiler can vectorise the inner loop, and each channel's sum is read
        // and written once for those taps), each channel's taps added in order.
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = weights[0] * p[i];
        }
        double* o = out.data();
        std::size_t j = 1;
        for (; j + 3 <= common_half; j += 4) {
            const double g0 = weights[j];
            const double g1 = weights[j + 1];
            const double g2 = weights[j + 2];
            const double g3 = weights[j + 3];
            for (std::size_t i = 0; i < n; ++i) {
                const double* c = p + i;
                o[i] = o[i] + g0 * (*(c - j) + c[j]) + g1 * (*(c - j - 1) + c[j + 1]) +
                       g2 * (*(c - j - 2) + c[j + 2]) + g3 * (*(c - j - 3) + c[j + 3]);
            }
        }
        for (; j <= common_half; ++j) {
            const double g = weights[j];
            const double* left = p - j;
            const double* right = p + j;
            for (std::size_t i = 0; i < n; ++i) {
                o[i] += g * (left[i] + right[i]);
            }
        }
        for (double& value : out) {
            value /= totals[common_half];
        }
        return out;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t half = i < with_widths ? halves[i] : common_half;
        const double* c = p + i;
        double weighted = weights[0] * c[0];
        for (std::size_t j = 1; j <= half; ++j) {
            weighted += weights[j] * (*(c - j) + c[j]);
        }
        out[i] = weighted / totals[half];
    }
    return out;
}

}  // namespace tyx::algorithm
