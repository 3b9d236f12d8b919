#include "top_hat.h"

#include <algorithm>
#include <cmath>

namespace tyx::algorithm {

TopHat::TopHat(const ModelAxis& axis) : n_(axis.end() - axis.first()), half_(n_, 2) {
    for (std::size_t k = 0; k < n_; ++k) {
        const auto channel = static_cast<double>(axis.first() + k);
        const double width = axis.energy(channel + 1.0) - axis.energy(channel);
        const double ratio = width > 0.0 ? axis.fwhm_kev(axis.energy(channel)) / width : 0.0;
        half_[k] = static_cast<std::size_t>(std::max(std::round(((std::isfinite(ratio) ? ratio : 0.0) - 1.0) / 2.0), 2.0));
    }
    valid_begin_ = n_;
    for (std::size_t k = 0; k < n_; ++k) {
        if (k >= 2 * half_[k] && k + 2 * half_[k] < n_) {
            valid_begin_ = std::min(valid_begin_, k);
            valid_end_ = k + 1;
        }
    }
}

std::vector<double> TopHat::apply(const std::vector<double>& v, bool squared) const {
    std::vector<double> prefix(v.size() + 1, 0.0);
    for (std::size_t i = 0; i < v.size(); ++i) {
        prefix[i + 1] = prefix[i] + v[i];
    }
    const auto sum = [&](std::size_t a, std::size_t b) { return prefix[b + 1] - prefix[a]; };  // over [a, b]
    std::vector<double> out(v.size(), 0.0);
    for (std::size_t k = valid_begin_; k < std::min(valid_end_, v.size()); ++k) {
        const std::size_t h = half_[k];
        const double centre = 1.0 / static_cast<double>(2 * h + 1);
        const double wing = 1.0 / static_cast<double>(2 * h);
        const double c = squared ? centre * centre : centre;
        const double w = squared ? wing * wing : -wing;
        out[k] = c * sum(k - h, k + h) + w * (sum(k - 2 * h, k - h - 1) + sum(k + h + 1, k + 2 * h));
    }
    return out;
}

std::vector<double> TopHat::transpose(const std::vector<double>& v) const {
    std::vector<double> step(n_ + 1, 0.0);
    const auto spread = [&](std::size_t a, std::size_t b, double value) {  // over [a, b]
        step[a] += value;
        step[b + 1] -= value;
    };
    for (std::size_t k = valid_begin_; k < valid_end_; ++k) {
        if (v[k] == 0.0) {
            continue;
        }
        const std::size_t h = half_[k];
        const double wing = -v[k] / static_cast<double>(2 * h);
        spread(k - h, k + h, v[k] / static_cast<double>(2 * h + 1));
        spread(k - 2 * h, k - h - 1, wing);
        spread(k + h + 1, k + 2 * h, wing);
    }
    std::vector<double> out(n_, 0.0);
    double running = 0.0;
    for (std::size_t k = 0; k < n_; ++k) {
        running += step[k];
        out[k] = running;
    }
    return out;
}

std::vector<double> dense(const ModelCurve& curve, std::size_t first, std::size_t n) {
    std::vector<double> out(n, 0.0);
    for (const CurveSegment& s : curve.segments()) {
        for (std::size_t i = 0; i < s.values.size(); ++i) {
            if (s.start + i >= first && s.start + i - first < n) {
                out[s.start + i - first] += s.values[i];
            }
        }
    }
    return out;
}

double dot(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& w) {
    double total = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        total += a[i] * b[i] * w[i];
    }
    return total;
}

}  // namespace tyx::algorithm
