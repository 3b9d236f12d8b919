#include "tyx/algorithm/matrix_refit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "tyx/algorithm/least_squares.h"

namespace tyx::algorithm {

namespace {

// Non-negative least squares of counts - background over channels i...i+len-1 in the given
// curves (each over those channels), each channel weighted by its counting variance: the
// amplitudes, or empty where none comes out positive.
std::vector<double> fit_amplitudes(const std::vector<std::vector<double>>& curves, const std::vector<double>& counts,
                                   const std::vector<double>& background, std::size_t i) {
    const std::size_t m = curves.size();
    Matrix a(m, std::vector<double>(m, 0.0));
    std::vector<double> b(m, 0.0);
    for (std::size_t k = 0; k < curves.front().size(); ++k) {
        const double w = 1.0 / std::max(counts[i + k], 1.0);
        const double y = counts[i + k] - std::max(background[i + k], 0.0);
        for (std::size_t u = 0; u < m; ++u) {
            b[u] += w * curves[u][k] * y;
            for (std::size_t v = 0; v < m; ++v) {
                a[u][v] += w * curves[u][k] * curves[v][k];
            }
        }
    }
    std::vector<double> amplitude = solve_normal_equations_nonnegative(a, b);
    const bool any = std::any_of(amplitude.begin(), amplitude.end(), [](double x) { return x > 0.0; });
    return any ? amplitude : std::vector<double>{};
}

using SpecimenLines = std::map<std::string, std::vector<LineParts::SpecimenLine>>;

// A line's response per keV at energy e (keV); 0 beyond 8 sigma.
double response(const LineParts::SpecimenLine& l, double e) {
    const double z = (e - l.energy_kev) / l.sigma_kev;
    return std::fabs(z) < 8.0 ? std::exp(-0.5 * z * z) / l.sigma_kev : 0.0;
}

// How many counts of the fitted curves (of n channels) over channels i...end the specimen's proportions move
// from the pure element's, each family held at its strongest line.
double moved_in_specimen(const SpectrumGeometry& geometry, const std::vector<models::FitComponent>& components,
                         const SpecimenLines& lines, std::size_t n, std::size_t i, std::size_t end) {
    double moved = 0.0;
    for (const models::FitComponent& component : components) {
        if (component.synthesised || component.curve.size() != n) {
            continue;
        }
        const auto& own = lines.at(component.element);
        for (std::size_t k = i; k <= end; ++k) {
            const double v = component.curve[k];
            if (!(v > 0.0)) {
                continue;
            }
            const double e = geometry.energy(static_cast<double>(k));
            double pure = 0.0;
            double found = 0.0;
            for (const LineParts::SpecimenLine& l : own) {
                const double h = l.weight * response(l, e);
                pure += h;
                found += h * l.absorption / l.anchor;
            }
            moved += pure > 0.0 ? v * std::fabs(found / pure - 1.0) : 0.0;
        }
    }
    return moved;
}

// The curves, over channels i...end, that a run is fitted again in, and the component each
// belongs to: per family of a fitted element with a line within 1.5 widths of the run, its lines
// in the specimen's proportions; a component without such a line (a peak row's curve) as it
// stands. Components with no more than a count in the run take no part.
struct RunReferences {
    std::vector<std::size_t> owner;
    std::vector<std::vector<double>> curves;
};

RunReferences run_references(const SpectrumGeometry& geometry, const std::vector<models::FitComponent>& components,
                             const SpecimenLines& lines, std::size_t n, std::size_t i, std::size_t end) {
    const std::size_t len = end + 1 - i;
    const double lo = geometry.energy(static_cast<double>(i));
    const double hi = geometry.energy(static_cast<double>(end));
    const double reach_lo = lo - 1.5 * detector_fwhm_kev(geometry.detector_fwhm_ev, lo);
    const double reach_hi = hi + 1.5 * detector_fwhm_kev(geometry.detector_fwhm_ev, hi);
    RunReferences refs;
    for (std::size_t c = 0; c < components.size(); ++c) {
        const models::FitComponent& component = components[c];
        if (component.curve.size() != n) {
            continue;
        }
        double inside = 0.0;
        for (std::size_t k = i; k <= end; ++k) {
            inside += std::max(component.curve[k], 0.0);
        }
        if (!(inside > 1.0)) {
            continue;
        }
        std::string families;
        if (!component.synthesised) {
            for (const LineParts::SpecimenLine& l : lines.at(component.element)) {
                if (l.energy_kev >= reach_lo && l.energy_kev <= reach_hi &&
                    families.find(l.family) == std::string::npos) {
                    families += l.family;
                }
            }
        }
        if (families.empty()) {
            std::vector<double> r(len, 0.0);
            for (std::size_t k = i; k <= end; ++k) {
                r[k - i] = std::max(component.curve[k], 0.0);
            }
            refs.owner.push_back(c);
            refs.curves.push_back(std::move(r));
            continue;
        }
        for (char family : families) {
            std::vector<double> r(len, 0.0);
            for (std::size_t k = i; k <= end; ++k) {
                const double e = geometry.energy(static_cast<double>(k));
                for (const LineParts::SpecimenLine& l : lines.at(component.element)) {
                    if (l.family == family) {
                        r[k - i] += l.weight * l.absorption * geometry.slope_kev * response(l, e);
                    }
                }
            }
            refs.owner.push_back(c);
            refs.curves.push_back(std::move(r));
        }
    }
    return refs;
}

}  // namespace

// The fit's references hold each family's lines in the pure element's proportions, and a line
// just above one of its element's own edges leaves a diluted specimen far more than the pure
// element: in stainless steel Fe L-beta and L-beta3 stand 1.5-2 times, Ni L-beta 2.6 times their
// pure shares against L-alpha. Fitted that way, Fe's curve fell short on its high side and under
// Ni L-alpha's peak (4500 counts where Fe's lines put 10800), whose window then went largely to
// Ni: Ni read 1.12 of its share at 5 and 10 kV. Where the specimen found moves the fitted curves
// of a run of lines (each family held at its strongest line) by more than the run's counting
// noise (three sigma), the run is fitted again over the quantification's background: each
// family of a fitted element with a line there from the run-time weights in the specimen's
// proportions, a curve made from a peak row as it stands.
std::vector<std::vector<double>> refit_in_specimen(const SpectrumGeometry& geometry, const std::vector<double>& counts,
                                                   const std::vector<double>& background, const LineRuns& runs,
                                                   const std::vector<models::FitComponent>& components,
                                                   const LineParts& parts) {
    std::vector<std::vector<double>> out(components.size());
    const std::size_t n = runs.run.size();
    const double gain = geometry.slope_kev;
    if (counts.size() != n || background.size() != n || !(gain > 0.0)) {
        return out;
    }
    SpecimenLines lines;
    for (const models::FitComponent& component : components) {
        if (!component.synthesised && !lines.contains(component.element)) {
            lines.emplace(component.element, parts.specimen_lines(component.element));
        }
    }
    for (const auto& [i, end] : line_run_spans(runs)) {
        double total = 0.0;
        for (std::size_t k = i; k <= end; ++k) {
            total += std::max(counts[k], 0.0);
        }
        if (!(moved_in_specimen(geometry, components, lines, n, i, end) > 3.0 * std::sqrt(std::max(total, 1.0)))) {
            continue;
        }
        const RunReferences refs = run_references(geometry, components, lines, n, i, end);
        const std::vector<double> amplitude =
            refs.curves.empty() ? std::vector<double>{} : fit_amplitudes(refs.curves, counts, background, i);
        if (amplitude.empty()) {
            continue;
        }
        const std::size_t len = end + 1 - i;
        for (const std::size_t owner : refs.owner) {
            if (out[owner].empty()) {
                out[owner] = components[owner].curve;
            }
            std::fill_n(out[owner].begin() + static_cast<std::ptrdiff_t>(i), len, 0.0);
        }
        for (std::size_t m = 0; m < refs.owner.size(); ++m) {
            for (std::size_t k = 0; k < len; ++k) {
                out[refs.owner[m]][i + k] += amplitude[m] * refs.curves[m][k];
            }
        }
    }
    return out;
}

}  // namespace tyx::algorithm
