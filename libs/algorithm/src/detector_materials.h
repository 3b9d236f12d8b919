#pragma once

// The detector's window, contact and crystal as the element database holds them, looked up once:
// its efficiency is asked for at every channel's energy of an axis.

#include <array>
#include <cstddef>

#include "tyx/algorithm/atomic_data.h"

namespace tyx::algorithm {

class DetectorMaterials {
public:
    explicit DetectorMaterials(const ElementDatabase& database);

    // detector_efficiency at a positive energy.
    double efficiency(double energy_kev) const;

private:
    struct Part {
        double fraction = 0.0;
        const ElementAtomicData* element = nullptr;
    };
    // The composition's elements that the database holds, in the composition's order.
    struct Material {
        std::array<Part, 3> parts{};
        std::size_t count = 0;
    };
    static Material resolved(const Composition& composition, const ElementDatabase& database);
    // composition_mass_absorption of the material, not below 0.
    static double absorption(const Material& material, double energy_kev);

    Material window_;
    Material aluminium_;
    Material silicon_;
};

}  // namespace tyx::algorithm
