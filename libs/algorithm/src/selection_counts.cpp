#include "selection_counts.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "detector_materials.h"

namespace tyx::algorithm {

namespace {

// The continuum departs from its model in features a few detector widths wide (a window's edge, a
// shelf): its errors over stretches this many widths long are independent of each other. Taken
// with one sign over a whole family, they hid Ba M at 5 kV (its lines spread over 0.6-1.3 keV),
// which lowers the misfit of its counts many times over chance.
constexpr double kContinuumStretchFwhm = 4.0;

}  // namespace

SelectionCounts::SelectionCounts(const std::vector<double>& counts, const ModelAxis& axis_in, double beam_kev,
                                 const ElementDatabase& database, const DetectorWindow* window)
    : axis(axis_in), filter(axis), reach(axis) {
    const std::size_t n = filter.size();
    y.assign(n, 0.0);
    for (std::size_t k = 0; k < n && axis.first() + k < counts.size(); ++k) {
        const double c = counts[axis.first() + k];
        y[k] = std::isfinite(c) && c > 0.0 ? c : 0.0;
        total_counts += y[k];
        if (axis.energy(static_cast<double>(axis.first() + k)) > kSiKEdgeKev) {
            above_edge += y[k];
        }
    }
    continuum_left.assign(n, 0.0);
    continuum_level.assign(n, 0.0);
    while (hard_begin < n && axis.energy(static_cast<double>(axis.first() + hard_begin)) < kSoftLineKev) {
        ++hard_begin;
    }
    counting.resize(n);
    stretch.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        counting[k] = std::max(y[k], 1.0);
        // E / FWHM(E) grows with E, so the stretches follow each other along the axis.
        const double e = axis.energy(static_cast<double>(axis.first() + k));
        stretch[k] = static_cast<std::int64_t>(std::floor(e / (kContinuumStretchFwhm * axis.fwhm_kev(e))));
    }
    stretch_end.resize(n);
    for (std::size_t k = n; k-- > 0;) {
        stretch_end[k] = k + 1 < n && stretch[k + 1] == stretch[k] ? stretch_end[k + 1] : k + 1;
    }
    fy = filter.apply(y);
    weights = filter.weights(counting);
    // What the filter leaves of the continuum's modelled shape (the window's edges below 1 keV, a
    // line wide) is trusted to its own size, as one error of its own form, where the detector is
    // the line table's guess: the measured detector's window is not the table's, but its edges stay
    // steps. Where the window was measured, the continuum it passes is taken out of the filtered
    // counts, and what is left of it is trusted as far as the window's thicknesses are.
    std::vector<double> shape;
    std::array<std::vector<double>, 3> per_um;  // the shape's change per um of each layer
    if (window == nullptr) {
        shape = continuum_shape(axis, beam_kev, database);
    } else {
        // Kramers' shape through the measured entrance.
        const DetectorMaterials materials(database, window->detector);
        const std::vector<double> raw = detected_kramers(axis, beam_kev, materials);
        shape = spread_by_resolution(axis, raw);
        for (std::size_t i = 0; i < per_um.size(); ++i) {
            std::vector<double> changed(raw.size());
            for (std::size_t k = 0; k < raw.size(); ++k) {
                const double e = axis.energy(static_cast<double>(axis.first() + k));
                changed[k] = e > 0.0 ? -raw[k] * materials.entrance_absorption_per_um(e)[i] : 0.0;
            }
            per_um[i] = spread_by_resolution(axis, changed);
        }
        window_covariance = window->covariance_um2;
    }
    if (shape.size() == n) {
        const std::vector<double> left = filter.apply(shape);
        for (std::size_t k = 0; k < n; ++k) {
            continuum_left[k] = shape[k] > 0.0 && window == nullptr ? left[k] / shape[k] : 0.0;
        }
        // The counts' own lines, above the continuum's level: how far the line-shape error
        // reaches in the misfits that compare two selections, the same for both.
        continuum_level = continuum_in_counts(y, shape, axis);
        continuum_level.resize(n, 0.0);
        std::vector<double> lines(n);
        for (std::size_t k = 0; k < n; ++k) {
            lines[k] = std::max(y[k] - continuum_level[k], 0.0);
        }
        counts_reach = reach(std::move(lines));
        if (window != nullptr) {
            const std::vector<double> passed = filter.apply(continuum_level);
            for (std::size_t k = 0; k < n; ++k) {
                fy[k] -= passed[k];
            }
            for (std::size_t i = 0; i < per_um.size(); ++i) {
                window_sensitivity[i].assign(n, 0.0);
                for (std::size_t k = 0; k < n && k < per_um[i].size(); ++k) {
                    window_sensitivity[i][k] = shape[k] > 0.0 ? continuum_level[k] * per_um[i][k] / shape[k] : 0.0;
                }
            }
        }
    }
}

}  // namespace tyx::algorithm
