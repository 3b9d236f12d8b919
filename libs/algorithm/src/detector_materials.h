#pragma once

// The detector's window, contact and crystal as the element database holds them, looked up once:
// its efficiency is asked for at every channel's energy of an axis.

#include <array>
#include <cstddef>
#include <vector>

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/line_weights.h"
#include "tyx/algorithm/spectrum_model.h"

namespace tyx::algorithm {

class DetectorMaterials {
public:
    // The line table's detector, or another entrance of the same form (a fitted window's).
    explicit DetectorMaterials(const ElementDatabase& database, const LineTableDetector& detector = kLineTableDetector);

    // detector_efficiency at a positive energy.
    double efficiency(double energy_kev) const;
    // What one um more of the polymer, the aluminium coat and the dead layer takes of the
    // efficiency's logarithm at a positive energy.
    std::array<double, 3> entrance_absorption_per_um(double energy_kev) const;

private:
    // composition_mass_absorption of the material, not below 0.
    static double absorption(const CompositionAbsorption& material, double energy_kev);

    LineTableDetector detector_;
    CompositionAbsorption window_;
    CompositionAbsorption aluminium_;
    CompositionAbsorption silicon_;
};

// detected_kramers through this entrance instead of the line table's detector.
std::vector<double> detected_kramers(const ModelAxis& axis, double beam_kev, const DetectorMaterials& entrance);

}  // namespace tyx::algorithm
