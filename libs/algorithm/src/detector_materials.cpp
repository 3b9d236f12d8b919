#include "detector_materials.h"

#include <algorithm>
#include <cmath>

#include "tyx/algorithm/line_weights.h"

namespace tyx::algorithm {

namespace {

// g/cm3
constexpr double kPolymerDensity = 1.42;
constexpr double kAluminiumDensity = 2.70;
constexpr double kSiliconDensity = 2.33;
constexpr double kCmPerUm = 1e-4;

}  // namespace

DetectorMaterials::DetectorMaterials(const ElementDatabase& database, const LineTableDetector& detector)
    : detector_(detector) {
    // Polyimide without its hydrogen, whose absorption is negligible here.
    static const Composition window{{"C", 0.691}, {"N", 0.073}, {"O", 0.209}};
    static const Composition aluminium{{"Al", 1.0}};
    static const Composition silicon{{"Si", 1.0}};
    window_ = resolved(window, database);
    aluminium_ = resolved(aluminium, database);
    silicon_ = resolved(silicon, database);
}

DetectorMaterials::Material DetectorMaterials::resolved(const Composition& composition,
                                                        const ElementDatabase& database) {
    Material out;
    for (const auto& [symbol, fraction] : composition) {
        const auto it = database.find(symbol);
        if (fraction > 0.0 && it != database.end() && out.count < out.parts.size()) {
            out.parts[out.count++] = {fraction, &it->second};
        }
    }
    return out;
}

double DetectorMaterials::absorption(const Material& material, double energy_kev) {
    double weighted = 0.0;
    double fractions = 0.0;
    for (std::size_t i = 0; i < material.count; ++i) {
        const Part& part = material.parts[i];
        const double mu = heinrich_mass_absorption(part.element->atomic_number, part.element->atomic_weight,
                                                   part.element->edge_energies_ev, energy_kev);
        if (mu >= 0.0) {
            weighted += part.fraction * mu;
            fractions += part.fraction;
        }
    }
    return std::max(fractions > 0.0 ? weighted / fractions : -1.0, 0.0);
}

double DetectorMaterials::efficiency(double energy_kev) const {
    // The grid's silicon passes the hard photons, the active silicon lets them through.
    const LineTableDetector& d = detector_;
    const double si = absorption(silicon_, energy_kev) * kSiliconDensity;
    return (d.grid_open_fraction + (1.0 - d.grid_open_fraction) * std::exp(-si * d.grid_um * kCmPerUm)) *
           std::exp(-(absorption(window_, energy_kev) * kPolymerDensity * d.polymer_um +
                      absorption(aluminium_, energy_kev) * kAluminiumDensity * d.aluminium_um + si * d.dead_layer_um) *
                    kCmPerUm) *
           (1.0 - std::exp(-si * d.crystal_mm * 0.1));
}

std::array<double, 3> DetectorMaterials::entrance_absorption_per_um(double energy_kev) const {
    return {absorption(window_, energy_kev) * kPolymerDensity * kCmPerUm,
            absorption(aluminium_, energy_kev) * kAluminiumDensity * kCmPerUm,
            absorption(silicon_, energy_kev) * kSiliconDensity * kCmPerUm};
}

}  // namespace tyx::algorithm
