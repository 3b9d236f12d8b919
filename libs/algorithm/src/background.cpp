#include "tyx/algorithm/background.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <utility>

#include "tyx/foundation/gaussian.h"

namespace tyx::algorithm {

namespace {

constexpr int kStripPasses = 30;
constexpr int kStripFirstNarrowingPass = 23;

// Minimum over the clipped window [i - w, i + w] for every i, in one pass (monotonic queue).
std::vector<double> sliding_minimum(const std::vector<double>& v, std::size_t w) {
    const std::size_t n = v.size();
    std::vector<double> out(n);
    std::deque<std::size_t> queue;  // indices with increasing values
    std::size_t next = 0;           // next index to enter the window
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t right = std::min(n - 1, w >= n ? n - 1 : i + w);
        while (next <= right) {
            while (!queue.empty() && !(v[queue.back()] < v[next])) {
                queue.pop_back();
            }
            queue.push_back(next++);
        }
        const std::size_t left = i >= w ? i - w : 0;
        while (queue.front() < left) {
            queue.pop_front();
        }
        out[i] = v[queue.front()];
    }
    return out;
}

// Nearest integer with halves away from zero, at least 1, at most cap.
std::size_t rounded_at_least_one(double x, std::size_t cap) {
    const double r = std::round(x);
    if (!(r >= 1.0)) {
        return 1;
    }
    return r >= static_cast<double>(cap) ? cap : static_cast<std::size_t>(r);
}

// Range minima or maxima in O(1) after an O(n log n) table (a sparse table): windows from the
// detector resolution span a few hundred channels at high energies, too many to scan per channel.
class RangeExtreme {
public:
    // Level k holds the extremes over 2^k channels from each start, up to the level the longest
    // range asked for reads: all levels in one block, each entry written once before it is read.
    RangeExtreme(const std::vector<double>& v, bool maximum, std::size_t longest) : maximum_(maximum) {
        std::size_t size = 0;
        for (std::size_t span = 1; span <= std::min(v.size(), longest); span *= 2) {
            starts_.push_back(size);
            size += v.size() - span + 1;
        }
        table_ = std::make_unique_for_overwrite<double[]>(size);
        std::copy(v.begin(), v.end(), table_.get());
        for (std::size_t k = 1, span = 2; k < starts_.size(); ++k, span *= 2) {
            const double* below = table_.get() + starts_[k - 1];
            double* level = table_.get() + starts_[k];
            for (std::size_t i = 0; i + span <= v.size(); ++i) {
                level[i] = pick(below[i], below[i + span / 2]);
            }
        }
    }

    // Over [first, last], first <= last < n, at most the longest range long.
    double over(std::size_t first, std::size_t last) const {
        const auto k = static_cast<std::size_t>(std::bit_width(last - first + 1) - 1);
        const double* level = table_.get() + starts_[k];
        return pick(level[first], level[last + 1 - (std::size_t{1} << k)]);
    }

private:
    double pick(double a, double b) const { return maximum_ ? std::max(a, b) : std::min(a, b); }

    bool maximum_;
    std::vector<std::size_t> starts_;  // of each level in table_
    std::unique_ptr<double[]> table_;
};

}  // namespace

std::vector<std::int32_t> make_minimum_window_table(std::size_t channel_count) {
    const std::size_t n = channel_count;
    if (n == 0) {
        return {};
    }
    const std::size_t d1 = std::min(700 * n / 2048, n - 1);
    const std::size_t d2 = std::min(910 * n / 2048, n - 1);
    const std::size_t d3 = std::min(n / 2, n - 1);
    std::vector<std::int32_t> table(n);
    for (std::size_t i = 0; i < n; ++i) {
        table[i] = i <= d1 ? 30 : i <= d2 ? 11 : i <= d3 ? 6 : 11;
    }
    table[0] = 32;
    return table;
}

std::vector<std::size_t> make_smoothed_resolution_radii(const std::vector<double>& fwhm_channels,
                                                       double smoothing_sigma, double reach_fwhm) {
    const double reach[] = {reach_fwhm};
    return std::move(make_smoothed_resolution_radii(fwhm_channels, smoothing_sigma, reach).front());
}

std::vector<std::vector<std::size_t>> make_smoothed_resolution_radii(const std::vector<double>& fwhm_channels,
                                                                    double smoothing_sigma,
                                                                    std::span<const double> reach_fwhm) {
    const double smoothing_fwhm = foundation::kFwhmPerSigma * std::max(smoothing_sigma, 0.0);
    std::vector<double> reaches;
    for (const double r : reach_fwhm) {
        reaches.push_back(std::isfinite(r) ? std::max(r, 0.0) : 0.0);
    }
    const double cap = static_cast<double>(std::max<std::size_t>(fwhm_channels.size(), 1));
    std::vector<std::vector<std::size_t>> radii(reaches.size(), std::vector<std::size_t>(fwhm_channels.size(), 1));
    for (std::size_t i = 0; i < fwhm_channels.size(); ++i) {
        const double f = std::max(fwhm_channels[i], 0.0);
        if (std::isfinite(f)) {
            const double smoothed = std::hypot(f, smoothing_fwhm);
            for (std::size_t r = 0; r < reaches.size(); ++r) {
                radii[r][i] = static_cast<std::size_t>(std::max(std::min(std::ceil(reaches[r] * smoothed), cap), 1.0));
            }
        }
    }
    return radii;
}

void rolling_minimum(std::vector<double>& spectrum, const std::vector<std::int32_t>& table) {
    const std::size_t n = spectrum.size();
    if (n == 0) {
        return;
    }
    const std::vector<double> old = spectrum;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t c = i < table.size() ? table[i] : 10;
        const std::size_t w = static_cast<std::size_t>(std::max(c / 3, 1));
        const std::size_t first = i >= w ? i - w : 0;
        const std::size_t last = std::min(n - 1, w >= n ? n - 1 : i + w);
        double lowest = old[first];
        for (std::size_t p = first + 1; p <= last; ++p) {
            lowest = std::min(lowest, old[p]);
        }
        spectrum[i] = lowest;
    }
}

std::vector<double> background_local_min(const std::vector<double>& spectrum, std::uint64_t radius) {
    if (spectrum.empty()) {
        return {};
    }
    const std::uint64_t w = std::max<std::uint64_t>(radius, 1);
    const std::size_t clipped = static_cast<std::size_t>(std::min<std::uint64_t>(w, spectrum.size()));
    return sliding_minimum(spectrum, clipped);
}

namespace {

// LLS transform, clipping passes p = 1 .. passes (channel i only while p <= window(i)), back
// transform clamped to the input. Channels closer than p to an end keep their value in pass p.
template <typename Window>
std::vector<double> snip_with_windows(const std::vector<double>& spectrum, std::uint64_t passes, Window window) {
    const std::size_t n = spectrum.size();
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = std::log(std::log(std::sqrt(std::max(spectrum[i], 0.0) + 1.0) + 1.0) + 1.0);
    }
    // Passes with 2p > n - 1 touch no channel, so they are not run.
    passes = std::min<std::uint64_t>(std::max<std::uint64_t>(passes, 1), n / 2);
    std::vector<double> w(n);
    for (std::size_t p = 1; p <= passes; ++p) {
        if (2 * p > n - 1) {
            break;
        }
        w = v;
        for (std::size_t i = p; i + p <= n - 1; ++i) {
            if (p > window(i)) {
                continue;
            }
            const double mean = (v[i - p] + v[i + p]) / 2.0;
            w[i] = mean < v[i] ? mean : v[i];
        }
        v.swap(w);
    }
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double root = std::exp(std::exp(v[i]) - 1.0) - 1.0;
        out[i] = std::min(std::max(root * root - 1.0, 0.0), std::max(spectrum[i], 0.0));
    }
    return out;
}

std::size_t window_at(const std::vector<std::size_t>& windows, std::size_t i) {
    const std::size_t w = i < windows.size() ? windows[i] : windows.back();
    return std::max<std::size_t>(w, 1);
}

// The channels [i - w, i + w] within 0 .. n - 1, w = window_at(radii, i) (radii not empty).
std::pair<std::size_t, std::size_t> window_around(const std::vector<std::size_t>& radii, std::size_t i, std::size_t n) {
    const std::size_t w = std::min(window_at(radii, i), n);
    return {i >= w ? i - w : 0, std::min(n - 1, i + w)};
}

// The most channels window_around gives over 0 .. n - 1 (radii not empty).
std::size_t widest_window(const std::vector<std::size_t>& radii, std::size_t n) {
    std::size_t w = 1;
    for (std::size_t i = 0; i < n && i < radii.size(); ++i) {
        w = std::max(w, radii[i]);
    }
    if (n > radii.size()) {
        w = std::max(w, radii.back());
    }
    return std::min(2 * std::min(w, n) + 1, n);
}

}  // namespace

std::vector<double> background_snip(const std::vector<double>& spectrum, std::uint64_t iterations) {
    if (spectrum.empty()) {
        return {};
    }
    return snip_with_windows(spectrum, iterations, [](std::size_t) { return std::numeric_limits<std::size_t>::max(); });
}

std::vector<double> background_snip(const std::vector<double>& spectrum, const std::vector<std::size_t>& windows) {
    if (spectrum.empty()) {
        return {};
    }
    if (windows.empty()) {
        return background_snip(spectrum, 1);
    }
    std::size_t passes = 1;
    for (std::size_t i = 0; i < spectrum.size(); ++i) {
        passes = std::max(passes, window_at(windows, i));
    }
    return snip_with_windows(spectrum, passes, [&](std::size_t i) { return window_at(windows, i); });
}

std::vector<double> background_local_min(const std::vector<double>& spectrum, const std::vector<std::size_t>& radii) {
    const std::size_t n = spectrum.size();
    if (n == 0) {
        return {};
    }
    if (radii.empty()) {
        return background_local_min(spectrum, 1);
    }
    const RangeExtreme lowest(spectrum, false, widest_window(radii, n));
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto [first, last] = window_around(radii, i, n);
        out[i] = lowest.over(first, last);
    }
    return out;
}

std::vector<double> background_opening(const std::vector<double>& spectrum, const std::vector<std::size_t>& radii) {
    const std::size_t n = spectrum.size();
    if (n == 0) {
        return {};
    }
    const std::vector<std::size_t> one{1};
    const std::vector<std::size_t>& reach = radii.empty() ? one : radii;
    const RangeExtreme highest(background_local_min(spectrum, reach), true, widest_window(reach, n));
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto [first, last] = window_around(reach, i, n);
        // Where the windows change width from one channel to the next, the largest minimum near
        // a channel may come from a window that does not hold it: never above the spectrum.
        out[i] = std::min(highest.over(first, last), spectrum[i]);
    }
    return out;
}

std::vector<double> clip_to_chords(const std::vector<double>& values, const std::vector<std::size_t>& half_widths) {
    const std::size_t n = values.size();
    std::vector<double> out = values;
    if (half_widths.empty()) {
        return out;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t w = window_at(half_widths, i);
        if (i >= w && w < n - i) {
            out[i] = std::min(values[i], (values[i - w] + values[i + w]) / 2.0);
        }
    }
    return out;
}

namespace {

// A run of channels where an opening lies under its input.
struct OpenedRun {
    std::size_t first;
    std::size_t last;
    bool significant;
};

// Noise deviations over which a run is a peak rather than the noise that an opening leaves above it.
constexpr double kBridgeSignificance = 5.0;
// A run wider than this many reaches is several groups or a broad hump, which no line spans.
constexpr double kBridgeLongestRunReaches = 4.0;
// A slope over one reach of the opening, which is a lower envelope of noise, is known to about a
// noise deviation over the reach at either end: six of them are what the bend test forgives.
constexpr double kBridgeSlopeNoise = 6.0;

std::vector<OpenedRun> opened_runs(const std::vector<double>& opened, const std::vector<double>& input,
                                   const std::vector<double>& noise) {
    const std::size_t n = opened.size();
    std::vector<OpenedRun> runs;
    for (std::size_t first = 0; first < n;) {
        if (!(opened[first] < input[first])) {
            ++first;
            continue;
        }
        std::size_t last = first;
        while (last + 1 < n && opened[last + 1] < input[last + 1]) {
            ++last;
        }
        bool significant = false;
        for (std::size_t j = first; j <= last && !significant; ++j) {
            const double sigma = j < noise.size() ? std::max(noise[j], 0.0) : 0.0;
            significant = input[j] - opened[j] > kBridgeSignificance * sigma;
        }
        runs.push_back({first, last, significant});
        first = last + 1;
    }
    return runs;
}

}  // namespace

std::vector<double> bridge_peak_runs(const std::vector<double>& opened, const std::vector<double>& input,
                                     const std::vector<std::size_t>& reach, const std::vector<double>& noise) {
    const std::size_t n = opened.size();
    std::vector<double> out = opened;
    if (reach.empty() || input.size() != n) {
        return out;
    }
    const std::vector<OpenedRun> runs = opened_runs(opened, input, noise);
    const auto noise_at = [&](std::size_t i) { return i < noise.size() ? std::max(noise[i], 0.0) : 0.0; };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto [first, last, significant] = runs[r];
        const std::size_t before = window_at(reach, first);
        const std::size_t after = window_at(reach, last);
        const auto width = static_cast<double>(last - first + 1);
        if (!significant || first < 2 * before || last + 2 * after >= n ||
            width > kBridgeLongestRunReaches * static_cast<double>(window_at(reach, first + (last - first) / 2))) {
            continue;
        }
        // The line's ends: a reach beside the run, moved out to where the opening touches its
        // input, off the small runs of weak lines and noise beside it.
        std::size_t a = first - before;
        std::size_t b = last + after;
        while (a > before && opened[a] < input[a]) {
            --a;
        }
        while (b + after + 1 < n && opened[b] < input[b]) {
            ++b;
        }
        // No other peak may lie between the line's ends and the run.
        bool isolated = true;
        for (std::size_t q = r; q-- > 0 && runs[q].last >= a;) {
            isolated = isolated && !runs[q].significant;
        }
        for (std::size_t q = r + 1; q < runs.size() && runs[q].first <= b; ++q) {
            isolated = isolated && !runs[q].significant;
        }
        if (!isolated) {
            continue;
        }
        const double slope_before = (opened[a] - opened[a - before]) / static_cast<double>(before);
        const double slope_after = (opened[b + after] - opened[b]) / static_cast<double>(after);
        const double slope = (opened[b] - opened[a]) / static_cast<double>(b - a);
        if (slope_before > slope + kBridgeSlopeNoise * noise_at(a) / static_cast<double>(before) ||
            slope > slope_after + kBridgeSlopeNoise * noise_at(b) / static_cast<double>(after)) {
            continue;
        }
        for (std::size_t i = a + 1; i < b; ++i) {
            out[i] = std::min(out[i], opened[a] + slope * static_cast<double>(i - a));
        }
    }
    return out;
}

std::vector<double> background_kramers(const std::vector<double>& spectrum, double c0, double c1,
                                       double beam_energy_kev) {
    const std::size_t n = spectrum.size();
    if (n == 0 || !(c1 > 0.0) || !(beam_energy_kev > 0.0)) {
        return {};
    }
    std::vector<double> shape(n, 0.0);
    std::vector<double> ratios;
    for (std::size_t j = 0; j < n; ++j) {
        const double e = c0 + static_cast<double>(j) * c1;
        if (e > 0.1 && e < beam_energy_kev) {
            shape[j] = (beam_energy_kev - e) / e;
        }
        if (shape[j] > 0.0) {
            // Written so that a NaN count becomes 0: the ratios are sorted below.
            const double y = spectrum[j] > 0.0 ? spectrum[j] : 0.0;
            ratios.push_back(y / shape[j]);
        }
    }
    if (ratios.empty()) {
        return {};
    }
    // Lower quartile: robust against the peaks riding on the continuum.
    const std::size_t quartile = (ratios.size() - 1) / 4;
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(quartile), ratios.end());
    const double scale = ratios[quartile];
    std::vector<double> out(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        if (shape[j] > 0.0) {
            out[j] = std::min(std::max(spectrum[j], 0.0), scale * shape[j]);
        }
    }
    return out;
}

std::vector<double> background_peak_stripping(const std::vector<double>& spectrum,
                                              std::uint64_t half_width) {
    return background_peak_stripping(spectrum, std::vector<std::size_t>{static_cast<std::size_t>(half_width)});
}

std::vector<double> background_peak_stripping(const std::vector<double>& spectrum,
                                              const std::vector<std::size_t>& half_widths) {
    std::vector<double> t(spectrum.size());
    for (std::size_t i = 0; i < spectrum.size(); ++i) {
        t[i] = std::sqrt(std::max(spectrum[i], 0.0));
    }
    strip_peaks_in_place(t, half_widths);
    for (double& value : t) {
        value *= value;
    }
    return t;
}

void strip_peaks_in_place(std::vector<double>& values, std::uint64_t half_width) {
    strip_peaks_in_place(values, std::vector<std::size_t>{static_cast<std::size_t>(half_width)});
}

void strip_peaks_in_place(std::vector<double>& values, const std::vector<std::size_t>& half_widths) {
    const std::size_t n = values.size();
    if (n == 0) {
        return;
    }
    const std::vector<std::size_t> one{1};
    const std::vector<std::size_t>& widths = half_widths.empty() ? one : half_widths;
    double f = 1.0;
    for (int pass = 0; pass < kStripPasses; ++pass) {
        if (pass >= kStripFirstNarrowingPass) {
            f /= std::sqrt(2.0);
        }
        for (std::size_t i = 0; i < n; ++i) {
            // Any half-width of n or more clips both neighbours to the ends, like n itself.
            const std::size_t h = rounded_at_least_one(f * static_cast<double>(window_at(widths, i)), n);
            const double right = values[std::min(i + h, n - 1)];
            const double left = values[i >= h ? i - h : 0];
            values[i] = std::min(values[i], (right + left) / 2.0);
        }
    }
}

}  // namespace tyx::algorithm
