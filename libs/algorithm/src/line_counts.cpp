#include "tyx/algorithm/line_counts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "tyx/algorithm/spectrum_pipeline.h"

namespace tyx::algorithm {

namespace {

// floor(v + 0.5) clamped to 0..n-1; a value that is not a number counts as channel 0.
std::size_t rounded_index(double v, std::size_t n) {
    const double r = std::floor(v + 0.5);
    if (!(r > 0.0)) {
        return 0;
    }
    if (r >= static_cast<double>(n - 1)) {
        return n - 1;
    }
    return static_cast<std::size_t>(r);
}

// The first and last channel of the rounded window left...right (either way round) of n > 0.
std::pair<std::size_t, std::size_t> rounded_window(double left, double right, std::size_t n) {
    const std::size_t l = rounded_index(left, n);
    const std::size_t r = rounded_index(right, n);
    return {std::min(l, r), std::max(l, r)};
}

// The background under runs of overlapping lines: the buffer's opening reaches three widths
// under a peak, not under a group of lines a keV wide (W M, Zr L, Mo L and Pb M from 1.7 to 2.8
// keV), where it stands at 1.3-1.5 times the continuum. Where the fitted lines stand out of the
// background without a break, the background is held to the chord between the run's ends. Below
// 1 keV the window's C, N and O edges step the continuum, and no chord follows it there.
// The opening follows the continuum's shape but not always its level: its reach cuts the top off
// a continuum that peaks within it and lifts it over the steps at light-element edges. At 5 kV
// it stood 9-14 % under the continuum from 0.5 to 1.1 keV, where Ba M's peaks rise 13 % over it
// (Ba read twice its share), and 15-50 % over it from Al's K edge to 2.6 keV, under Zr L and Mo L.
// Below 3 keV it is scaled to the counts beside the fitted lines; above, where the continuum is
// smooth and the line-free stretches hold few counts, the scale's noise cost W L-alpha more
// (3 % at 25 and 30 kV) than the level gained.
constexpr double kRunLineFraction = 0.05;  // of the background: where a run of lines stands out
constexpr double kLowestChordKev = 1.0;
constexpr double kScaledBelowKev = 3.0;

// At a line-free channel, the counts less the fitted lines over a reference curve, both summed
// over the line-free channels within a width of it; 0 when that cannot be formed, or when
// `whole` and the curve is 0 somewhere in the reach (beyond a shape's range).
template <typename Curve>
double scale_at(const SpectrumGeometry& geometry, const std::vector<double>& counts, const LineRuns& runs,
                Curve&& curve, std::size_t k, bool whole) {
    const std::size_t n = runs.free.size();
    const double gain = geometry.slope_kev;
    if (k >= n || counts.size() != n || !runs.free[k] || !(gain > 0.0)) {
        return 0.0;
    }
    const double energy = geometry.energy(static_cast<double>(k));
    const auto w = static_cast<std::size_t>(std::max(2.0, detector_fwhm_kev(geometry.detector_fwhm_ev, energy) / gain));
    double data = 0.0;
    double opened = 0.0;
    bool gap = false;
    const auto add = [&](std::size_t j) {
        const double c = curve(j);
        data += counts[j] - runs.lines[j];
        opened += std::max(c, 0.0);
        gap = gap || !(c > 0.0);
    };
    for (std::size_t j = k; runs.free[j] && j + w >= k; --j) {
        add(j);
        if (j == 0) {
            break;
        }
    }
    for (std::size_t j = k + 1; j < n && j <= k + w && runs.free[j]; ++j) {
        add(j);
    }
    return opened > 0.0 && data > 0.0 && !(whole && gap) ? data / opened : 0.0;
}

// Over a run, the continuum's shape scaled to the counts beside the run at both ends. Empty where
// the shape cannot be formed over the run or beside it.
std::vector<double> shaped_chord(const SpectrumGeometry& geometry, const std::vector<double>& counts,
                                 const LineRuns& runs, SpecimenContinuum& shape, std::size_t i, std::size_t end) {
    const double left = scale_at(geometry, counts, runs, shape, i - 1, true);
    const double right = left > 0.0 ? scale_at(geometry, counts, runs, shape, end + 1, true) : 0.0;
    if (!(left > 0.0) || !(right > 0.0)) {
        return {};
    }
    const double span = static_cast<double>(end + 2 - i);
    std::vector<double> out(end + 1 - i);
    for (std::size_t k = i; k <= end; ++k) {
        const double s = shape(k);
        if (!(s > 0.0)) {
            return {};
        }
        const double t = static_cast<double>(k + 1 - i) / span;
        out[k - i] = s * (left + t * (right - left));
    }
    return out;
}

// Under a run below kLowestChordKev, the shaped chord where it sets the run's background apart
// from the opening's by more than the counting noise of that background (three sigma), channel by
// channel: where the two agree, the opening, which carries no assumption about the detector,
// stands. Over a run from below the window's C edge to past Ti L at 5 kV the two held the same
// counts in all, the opening flat where the continuum humps under C K-alpha (C read 1.07 of its
// share).
void shape_run(const SpectrumGeometry& geometry, const std::vector<double>& counts, const LineRuns& runs,
               SpecimenContinuum& shape, std::size_t i, std::size_t end, std::vector<double>& out) {
    const std::vector<double> shaped = shaped_chord(geometry, counts, runs, shape, i, end);
    if (shaped.empty()) {
        return;
    }
    double opened = 0.0;
    double difference = 0.0;
    for (std::size_t k = i; k <= end; ++k) {
        opened += std::max(out[k], 0.0);
        difference += std::fabs(shaped[k - i] - out[k]);
    }
    if (difference > 3.0 * std::sqrt(std::max(opened, 1.0))) {
        std::copy(shaped.begin(), shaped.end(), out.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

}  // namespace

std::pair<double, double> window_counts(const std::vector<double>& counts, const std::vector<double>& background,
                                        double left, double right) {
    const std::size_t n = counts.size();
    if (n == 0 || background.size() != n) {
        return {0.0, 0.0};
    }
    const auto [l, r] = rounded_window(left, right, n);
    // The net is floored as a whole, not per channel: on a weak peak over a high background the
    // channels of its tails fall under the background as often as over it, and flooring each
    // kept only the upward noise (Zr K-alpha at 25 kV, 1200 counts over 2300: 2-4 % high).
    double net = 0.0;
    double bg = 0.0;
    for (std::size_t i = l; i <= r; ++i) {
        const double b = std::max(background[i], 0.0);
        bg += b;
        net += counts[i] - b;
    }
    return {std::max(net, 0.0), bg};
}

CountsUnderLine counts_under_line(const SpectrumGeometry& geometry, const std::vector<double>& background,
                                  const std::vector<models::FitComponent>& components, std::string_view element,
                                  double energy_kev) {
    CountsUnderLine out;
    const double gain = geometry.slope_kev;
    if (!(gain > 0.0) || background.empty()) {
        return out;
    }
    const double fwhm = detector_fwhm_kev(geometry.detector_fwhm_ev, energy_kev);
    const double centre = (energy_kev - geometry.offset_kev) / gain;
    const double half = 1.2 * fwhm / gain;
    const std::vector<double> none(background.size(), 0.0);
    out.background = window_counts(background, none, centre - half, centre + half).first;
    for (const models::FitComponent& component : components) {
        if (component.element != element && component.curve.size() == background.size()) {
            out.other_lines += window_counts(component.curve, none, centre - half, centre + half).first;
        }
    }
    return out;
}

std::map<std::string, double> fitted_in_window(const std::vector<models::FitComponent>& components, double left,
                                               double right, const std::vector<std::vector<double>>* refitted) {
    std::map<std::string, double> areas;
    // An element's components follow each other: its area is looked up once for them.
    const std::string* element = nullptr;
    double* area = nullptr;
    for (std::size_t c = 0; c < components.size(); ++c) {
        const models::FitComponent& component = components[c];
        const std::vector<double>& curve =
            refitted != nullptr && !(*refitted)[c].empty() ? (*refitted)[c] : component.curve;
        double sum = 0.0;
        const std::size_t n = curve.size();
        if (n > 0) {
            const auto [l, r] = rounded_window(left, right, n);
            for (std::size_t i = l; i <= r; ++i) {
                sum += std::max(curve[i], 0.0);
            }
        }
        if (element == nullptr || component.element != *element) {
            element = &component.element;
            area = &areas[component.element];
        }
        *area += sum;
    }
    return areas;
}

LineRuns line_runs(const LegacyPeakCollection& peaks, const std::vector<double>& background,
                   const std::vector<models::FitComponent>& components) {
    const std::size_t n = background.size();
    LineRuns runs;
    runs.lines.assign(n, 0.0);
    for (const models::FitComponent& component : components) {
        const std::size_t m = std::min(n, component.curve.size());
        for (std::size_t i = 0; i < m; ++i) {
            runs.lines[i] += std::max(component.curve[i], 0.0);
        }
    }
    runs.run.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        runs.run[k] = runs.lines[k] > kRunLineFraction * std::max(background[k], 0.0) && runs.lines[k] > 1.0;
    }
    runs.free.assign(n, 0);
    if (std::none_of(runs.run.begin(), runs.run.end(), [](char r) { return r; })) {
        return runs;
    }
    for (std::size_t k = 0; k < n; ++k) {
        runs.free[k] = !runs.run[k];
    }
    for (const LegacyPeak& peak : peaks) {
        const std::size_t l = rounded_index(std::min(peak.window_left, peak.window_right), n);
        const std::size_t r = rounded_index(std::max(peak.window_left, peak.window_right), n);
        if (std::none_of(runs.run.begin() + static_cast<std::ptrdiff_t>(l),
                         runs.run.begin() + static_cast<std::ptrdiff_t>(r) + 1, [](char x) { return x; })) {
            std::fill(runs.free.begin() + static_cast<std::ptrdiff_t>(l),
                      runs.free.begin() + static_cast<std::ptrdiff_t>(r) + 1, 0);
        }
    }
    return runs;
}

std::vector<std::pair<std::size_t, std::size_t>> line_run_spans(const LineRuns& runs) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    const auto begin = runs.run.begin();
    const auto end = runs.run.end();
    const auto under = [](char r) { return r != 0; };
    for (auto first = std::find_if(begin, end, under); first != end;) {
        const auto last = std::find(first, end, 0);
        spans.emplace_back(static_cast<std::size_t>(first - begin), static_cast<std::size_t>(last - begin) - 1);
        first = std::find_if(last, end, under);
    }
    return spans;
}

// Per channel below kScaledBelowKev, the continuum over the opening (scale_at); 1 elsewhere.
std::vector<double> opening_scale(const SpectrumGeometry& geometry, const std::vector<double>& counts,
                                  const std::vector<double>& background, const LineRuns& runs) {
    const std::size_t n = background.size();
    std::vector<double> ratio(n, 1.0);
    const auto opening = [&](std::size_t j) { return background[j]; };
    for (std::size_t k = 0; k < n; ++k) {
        if (!(geometry.energy(static_cast<double>(k)) < kScaledBelowKev)) {
            break;
        }
        if (const double r = scale_at(geometry, counts, runs, opening, k, false); r > 0.0) {
            ratio[k] = r;
        }
    }
    return ratio;
}

std::vector<double> under_line_runs(const SpectrumGeometry& geometry, const std::vector<double>& counts,
                                    const std::vector<double>& background, const LineRuns& runs,
                                    const std::vector<double>& ratio, SpecimenContinuum* shape) {
    std::vector<double> out = background;
    const std::size_t n = background.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (!runs.run[k]) {
            out[k] = background[k] * ratio[k];
        }
    }
    for (const auto& [i, end] : line_run_spans(runs)) {
        if (i > 0 && end + 1 < n) {
            const bool chord = geometry.energy(static_cast<double>(i)) >= kLowestChordKev;
            const double left = background[i - 1] * ratio[i - 1];
            const double right = background[end + 1] * ratio[end + 1];
            const double span = static_cast<double>(end + 2 - i);
            // From kLowestChordKev up the background is held to the chord between the run's ends,
            // bowed as the specimen's continuum: that falls ever less steeply towards the beam
            // energy, and a straight chord over a long run stands above it (8-14 % over it under
            // Sn's L group at 5 kV, where Sn in Al read 0.86 of its share).
            const std::vector<double> bow =
                chord && shape != nullptr ? shaped_chord(geometry, counts, runs, *shape, i, end) : std::vector<double>{};
            for (std::size_t k = i; k <= end; ++k) {
                const double t = static_cast<double>(k + 1 - i) / span;
                const double scaled = background[k] * (ratio[i - 1] + t * (ratio[end + 1] - ratio[i - 1]));
                const double cap = bow.empty() ? left + t * (right - left) : bow[k - i];
                out[k] = chord ? std::min(scaled, cap) : scaled;
            }
            if (!chord && shape != nullptr) {
                shape_run(geometry, counts, runs, *shape, i, end, out);
            }
        }
    }
    return out;
}

}  // namespace tyx::algorithm
