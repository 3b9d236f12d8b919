#include "top_hat.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace tyx::algorithm {

TopHat::TopHat(const ModelAxis& axis) : n_(axis.end() - axis.first()), half_(n_, 2) {
    for (std::size_t k = 0; k < n_; ++k) {
        const auto channel = static_cast<double>(axis.first() + k);
        const double width = axis.energy(channel + 1.0) - axis.energy(channel);
        const double ratio = width > 0.0 ? axis.fwhm_kev(axis.energy(channel)) / width : 0.0;
        half_[k] = static_cast<std::size_t>(std::max(std::round(((std::isfinite(ratio) ? ratio : 0.0) - 1.0) / 2.0), 2.0));
    }
    for (const std::size_t h : half_) {
        widest_ = std::max(widest_, h);
    }
    run_end_.resize(n_);
    for (std::size_t k = n_; k-- > 0;) {
        run_end_[k] = k + 1 < n_ && half_[k + 1] == half_[k] ? run_end_[k + 1] : k + 1;
    }
    // One stretch where every channel's span lies inside the axis: where the width grows by a
    // channel, a channel can reach further down than the one before it.
    std::size_t begin = 0;
    for (std::size_t k = 0; k < n_; ++k) {
        if (k < 2 * half_[k]) {
            begin = k + 1;
        }
    }
    std::size_t end = begin;
    while (end < n_ && end + 2 * half_[end] < n_) {
        ++end;
    }
    valid_begin_ = end > begin ? begin : n_;
    valid_end_ = end > begin ? end : 0;
}

std::vector<double> TopHat::weights(const std::vector<double>& variance) const {
    const std::vector<double> filtered = apply(variance, true);
    std::vector<double> out(filtered.size(), 0.0);
    for (std::size_t k = valid_begin_; k < valid_end_ && k < out.size(); ++k) {
        out[k] = filtered[k] > 0.0 ? 1.0 / filtered[k] : 0.0;
    }
    return out;
}

std::vector<double> TopHat::apply(const std::vector<double>& v, bool squared) const {
    // The prefix sums, each written before it is read.
    const auto prefix = std::make_unique_for_overwrite<double[]>(v.size() + 1);
    prefix[0] = 0.0;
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
    const Sparse u = transpose(Sparse{0, v});
    std::vector<double> out(n_, 0.0);
    std::copy(u.values.begin(), u.values.end(), out.begin() + static_cast<std::ptrdiff_t>(u.start));
    return out;
}

Sparse TopHat::transpose(const Sparse& v) const {
    Sparse out;
    const std::size_t lo = std::max(v.start, valid_begin_);
    const std::size_t hi = std::min(v.start + v.values.size(), valid_end_);
    if (hi <= lo) {
        return out;
    }
    // Each channel spreads over 2 x its half-width either side.
    const std::size_t from = lo > 2 * widest_ ? lo - 2 * widest_ : 0;
    const std::size_t to = std::min(hi + 2 * widest_, n_);
    std::vector<double> step(to - from + 1, 0.0);
    for (std::size_t k = lo; k < hi; ++k) {
        const double value = v.values[k - v.start];
        if (value == 0.0) {
            continue;
        }
        // Steps up and down where the left wing, the centre and the right wing open and close: four
        // places (h >= 2 keeps them apart), the centre's added before the wing's where they meet.
        const auto h = static_cast<std::ptrdiff_t>(half_[k]);
        const double centre = value / static_cast<double>(2 * h + 1);
        const double wing = -value / static_cast<double>(2 * h);
        double* at = step.data() + (k - from);
        at[-2 * h] += wing;
        at[-h] = at[-h] + centre - wing;
        at[h + 1] = at[h + 1] - centre + wing;
        at[2 * h + 1] -= wing;
    }
    // The steps summed in place: the last, past to, only closes the spans.
    double running = 0.0;
    for (std::size_t k = 0; k < to - from; ++k) {
        running += step[k];
        step[k] = running;
    }
    step.pop_back();
    out.start = from;
    out.values = std::move(step);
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

Sparse TopHat::apply(const ModelCurve& curve, std::size_t first) const {
    Sparse out;
    if (curve.empty() || n_ == 0) {
        return out;
    }
    std::size_t lo = n_;
    std::size_t hi = 0;
    for (const CurveSegment& s : curve.segments()) {
        if (s.start + s.values.size() <= first || s.start >= first + n_) {
            continue;
        }
        lo = std::min(lo, s.start > first ? s.start - first : 0);
        hi = std::max(hi, std::min(s.start + s.values.size() - first, n_));
    }
    if (hi <= lo) {
        return out;
    }
    // The filter reaches 2 x its widest half-width beyond the curve.
    const std::size_t begin = std::max(lo > 2 * widest_ ? lo - 2 * widest_ : 0, valid_begin_);
    const std::size_t end = std::min(hi + 2 * widest_, valid_end_);
    if (end <= begin) {
        return out;
    }
    const std::size_t from = begin > 2 * widest_ ? begin - 2 * widest_ : 0;
    const std::size_t to = std::min(end + 2 * widest_, n_);
    // The prefix sums of the curve's values over [from, to), each written once: its stretches are
    // sorted and apart, and a channel between them adds nothing.
    const std::size_t width = to - from;
    const std::size_t base = first + from;  // the channel prefix[1] adds
    const auto prefix = std::make_unique_for_overwrite<double[]>(width + 1);
    prefix[0] = 0.0;
    std::size_t i = 0;  // prefix[0..i] written
    for (const CurveSegment& s : curve.segments()) {
        const std::size_t lo = std::max(s.start, base);
        const std::size_t hi = std::min(s.start + s.values.size(), first + to);
        for (; lo < hi && i < lo - base; ++i) {
            prefix[i + 1] = prefix[i];
        }
        for (std::size_t k = lo; k < hi; ++k, ++i) {
            prefix[i + 1] = prefix[i] + s.values[k - s.start];
        }
    }
    for (; i < width; ++i) {
        prefix[i + 1] = prefix[i];
    }
    out.start = begin;
    out.values.resize(end - begin);  // 0 where the filter reaches none of the curve's stretches
    // Channel by channel where its own span (2h either side) meets a stretch (a line's escape peak
    // stands 1.74 keV below it): elsewhere each sum is of equal prefixes, 0, as is the filtered
    // value. Those of a stretch lie within twice the widest half-width of it, the narrower spans'
    // nearer, and those that meet the next one are its own.
    std::size_t k = begin;
    for (const CurveSegment& s : curve.segments()) {
        if (s.start + s.values.size() <= first || s.start >= first + n_) {
            continue;
        }
        const std::size_t lo = s.start > first ? s.start - first : 0;
        const std::size_t hi = std::min(s.start + s.values.size() - first, n_);
        const auto meets = [&](std::size_t at) { return at + 2 * half_[at] >= lo && at < hi + 2 * half_[at]; };
        k = std::max(k, lo > 2 * widest_ ? lo - 2 * widest_ : 0);
        std::size_t stop = std::min(hi + 2 * widest_, end);
        while (k < stop && !meets(k)) {
            ++k;
        }
        while (stop > k && !meets(stop - 1)) {
            --stop;
        }
        // Run by run of one half-width h: each channel's centre and wings summed from the four
        // prefixes that bound them, -2h, -h, h + 1 and 2h + 1 from its own.
        while (k < stop) {
            const std::size_t run = std::min(run_end_[k], stop);
            const auto h = static_cast<std::ptrdiff_t>(half_[k]);
            const double centre_count = static_cast<double>(2 * h + 1);
            const double wings_count = static_cast<double>(2 * h);
            const double* at = prefix.get() + (k - from);
            const double* below_wing = at - 2 * h;
            const double* below_centre = at - h;
            const double* above_centre = at + h + 1;
            const double* above_wing = at + 2 * h + 1;
            double* into = out.values.data() + (k - begin);
            const auto count = static_cast<std::ptrdiff_t>(run - k);
            for (std::ptrdiff_t i = 0; i < count; ++i) {
                const double centre = above_centre[i] - below_centre[i];
                const double wings = (below_centre[i] - below_wing[i]) + (above_wing[i] - above_centre[i]);
                into[i] = centre / centre_count - wings / wings_count;
            }
            k = run;
        }
    }
    return out;
}

double dot(const Sparse& a, const std::vector<double>& b, const std::vector<double>& w) {
    double total = 0.0;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        total += a.values[i] * b[a.start + i] * w[a.start + i];
    }
    return total;
}

double dot(const Sparse& a, const Sparse& b, const std::vector<double>& w) {
    const std::size_t lo = std::max(a.start, b.start);
    const std::size_t hi = std::min(a.start + a.values.size(), b.start + b.values.size());
    double total = 0.0;
    for (std::size_t k = lo; k < hi; ++k) {
        total += a.values[k - a.start] * b.values[k - b.start] * w[k];
    }
    return total;
}

double sum_of_products(const Sparse& a, const std::vector<double>& b) {
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    const std::size_t n = std::min(a.values.size(), b.size() - std::min(a.start, b.size()));
    const double* x = a.values.data();
    const double* y = b.data() + std::min(a.start, b.size());
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            lanes[lane] += x[k + lane] * y[k + lane];
        }
    }
    for (; k < n; ++k) {
        lanes[0] += x[k] * y[k];
    }
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

void add_scaled(std::vector<double>& into, const Sparse& a, double factor) {
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        into[a.start + i] += factor * a.values[i];
    }
}

void add_scaled(Sparse& into, const Sparse& a, double factor) {
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        into.values[a.start + i - into.start] += factor * a.values[i];
    }
}

}  // namespace tyx::algorithm
