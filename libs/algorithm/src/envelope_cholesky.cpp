/*
 * Grows and shifts the stored factor for refactor, and applies it once formed. Rows lie stride_
 * apart, which may exceed n_, and entries left of a row's lead are skipped, not read as zeros.
 * After a failed refactor n_ is 0, so solve leaves b alone and inverse returns an empty matrix.
 */
#include "envelope_cholesky.h"

namespace tyx::algorithm {

// Must run while n_ still counts the old rows, since only those are copied.
void EnvelopeCholesky::reserve(std::size_t n) {
    if (n <= stride_) {
        return;
    }
    std::vector<double> wider(n * n);
    for (std::size_t i = 0; i < n_; ++i) {
        std::copy_n(l_.begin() + static_cast<std::ptrdiff_t>(i * stride_), i + 1,
                    wider.begin() + static_cast<std::ptrdiff_t>(i * n));
    }
    l_ = std::move(wider);
    stride_ = n;
}

// Entries from end on are not copied; refactor forms them anew.
void EnvelopeCholesky::move_row(std::size_t from, std::size_t p, std::size_t end) {
    lead_[p] = lead_[from];
    for (std::size_t k = lead_[from]; k < end; ++k) {
        at(p, k) = at(from, k);
    }
}

void EnvelopeCholesky::solve(std::vector<double>& b) const {
    for (std::size_t i = 0; i < n_; ++i) {
        for (std::size_t k = lead_[i]; k < i; ++k) {
            b[i] -= at(i, k) * b[k];
        }
        b[i] /= at(i, i);
    }
    // Back substitution needs column i of L, so each later row is asked whether it reaches that
    // far left.
    for (std::size_t i = n_; i-- > 0;) {
        for (std::size_t k = i + 1; k < n_; ++k) {
            if (lead_[k] <= i) {
                b[i] -= at(k, i) * b[k];
            }
        }
        b[i] /= at(i, i);
    }
}

// For L with rows (2), (1, 1), L^-1 has rows (0.5), (-0.5, 1) and the result is 0.5, -0.5, -0.5,
// 1.
std::vector<std::vector<double>> EnvelopeCholesky::inverse() const {
    // L L^T: the inverse is L^-T L^-1. L^-1, lower triangular, column by column.
    const std::size_t n = n_;
    std::vector<double> li(n * n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        li[j * n + j] = 1.0 / at(j, j);
        for (std::size_t i = j + 1; i < n; ++i) {
            double v = 0.0;
            for (std::size_t k = std::max(j, lead_[i]); k < i; ++k) {
                v -= at(i, k) * li[k * n + j];
            }
            li[i * n + j] = v / at(i, i);
        }
    }
    std::vector<std::vector<double>> out(n, std::vector<double>(n));
    for (std::size_t p = 0; p < n; ++p) {
        for (std::size_t q = 0; q <= p; ++q) {
            double v = 0.0;
            for (std::size_t k = p; k < n; ++k) {
                v += li[k * n + p] * li[k * n + q];
            }
            out[p][q] = v;
            out[q][p] = v;
        }
    }
    return out;
}

}  // namespace tyx::algorithm
