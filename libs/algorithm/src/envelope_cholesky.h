#pragma once

// The Cholesky factor of the normal matrix of some parts. A part meets only the parts whose curves
// overlap it, so a row of the matrix is nought left of its first coupling, and the factor's row
// with it: every sum starts where both rows may hold something, the terms left out being exact
// zeros, so the factor is the dense one to the last bit. Each entry is its row's sum in the
// order of the columns whatever order the entries are formed in: a factor of a list of parts
// that differs from the last by a few keeps the entries left of the first part that differs.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tyx::algorithm {

class EnvelopeCholesky {
public:
    // The factor of the matrix of parts (entry(p, q): its entry at rows p >= q of parts), keeping
    // what holds of the factor of the parts was (this one's: empty for none). False when a pivot
    // is not positive; the factor then is of none.
    template <typename Entry>
    bool refactor(const std::vector<std::size_t>& was, const std::vector<std::size_t>& parts, const Entry& entry);

    // Solves L L^T x = b in place of b.
    void solve(std::vector<double>& b) const;

    // The inverse of L L^T, row by row.
    std::vector<std::vector<double>> inverse() const;

private:
    double& at(std::size_t i, std::size_t k) { return l_[i * stride_ + k]; }
    double at(std::size_t i, std::size_t k) const { return l_[i * stride_ + k]; }
    // Room for n rows, the rows kept in place.
    void reserve(std::size_t n);
    // Row p takes the entries left of column end of row from.
    void move_row(std::size_t from, std::size_t p, std::size_t end);

    // Threshold of a pivot (the matrix's entries are products of curves well above it).
    static constexpr double kPivotFloor = 1e-14;

    std::size_t n_ = 0;
    std::size_t stride_ = 0;
    // Row i holds its entries from column lead_[i] to i; those left of lead_[i] are nought and
    // never read.
    std::vector<double> l_;
    std::vector<std::size_t> lead_;
    std::vector<std::size_t> source_;  // scratch of refactor: the row of was each row had
};

template <typename Entry>
bool EnvelopeCholesky::refactor(const std::vector<std::size_t>& was, const std::vector<std::size_t>& parts,
                                const Entry& entry) {
    const std::size_t n = parts.size();
    const std::size_t had = was.size() == n_ ? n_ : 0;
    // Rows before the first part that differs stay whole.
    std::size_t kept = 0;
    while (kept < std::min(had, n) && was[kept] == parts[kept]) {
        ++kept;
    }
    // Each later row that was has, in the same order, keeps its entries left of column kept.
    source_.assign(n, had);
    for (std::size_t p = kept, from = kept; p < n && from < had; ++p) {
        const auto found = std::find(was.begin() + static_cast<std::ptrdiff_t>(from),
                                     was.begin() + static_cast<std::ptrdiff_t>(had), parts[p]);
        if (found != was.begin() + static_cast<std::ptrdiff_t>(had)) {
            from = static_cast<std::size_t>(found - was.begin());
            source_[p] = from++;
        }
    }
    reserve(n);
    lead_.resize(std::max(lead_.size(), n));
    // Rows moved up are moved first, from the top, then those moved down from the bottom: the
    // sources keep their order, so neither overwrites a row still to be read.
    for (std::size_t p = kept; p < n; ++p) {
        if (source_[p] < had && source_[p] > p) {
            move_row(source_[p], p, kept);
        }
    }
    for (std::size_t p = n; p-- > kept;) {
        if (source_[p] < had && source_[p] < p) {
            move_row(source_[p], p, kept);
        }
    }
    n_ = 0;
    for (std::size_t p = kept; p < n; ++p) {
        const bool moved = source_[p] < had;
        if (moved && lead_[p] < kept) {
            continue;  // its lead is left of kept, among the same parts
        }
        std::size_t lead = moved ? kept : 0;
        while (lead < p && entry(p, lead) == 0.0) {
            ++lead;
        }
        lead_[p] = lead;
        // A row new to the factor forms its entries left of kept, each from those before it.
        for (std::size_t q = lead; !moved && q < kept; ++q) {
            double v = entry(p, q);
            for (std::size_t k = std::max(lead, lead_[q]); k < q; ++k) {
                v -= at(p, k) * at(q, k);
            }
            at(p, q) = v / at(q, q);
        }
    }
    for (std::size_t j = kept; j < n; ++j) {
        double d = entry(j, j);
        for (std::size_t k = lead_[j]; k < j; ++k) {
            d -= at(j, k) * at(j, k);
        }
        if (!(d > kPivotFloor)) {
            return false;
        }
        at(j, j) = std::sqrt(d);
        for (std::size_t i = j + 1; i < n; ++i) {
            if (lead_[i] > j) {
                continue;
            }
            double v = entry(i, j);
            for (std::size_t k = std::max(lead_[i], lead_[j]); k < j; ++k) {
                v -= at(i, k) * at(j, k);
            }
            at(i, j) = v / at(j, j);
        }
    }
    n_ = n;
    return true;
}

}  // namespace tyx::algorithm
