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

struct Compositions {
    // Polyimide without its hydrogen, whose absorption is negligible here.
    Composition window{{"C", 0.691}, {"N", 0.073}, {"O", 0.209}};
    Composition aluminium{{"Al", 1.0}};
    Composition silicon{{"Si", 1.0}};
};

const Compositions& compositions() {
    static const Compositions built;
    return built;
}

}  // namespace

DetectorMaterials::DetectorMaterials(const ElementDatabase& database, const LineTableDetector& detector)
    : detector_(detector), window_(compositions().window, database),
      aluminium_(compositions().aluminium, database),
      silicon_(compositions().silicon, database) {}

double DetectorMaterials::absorption(const CompositionAbsorption& material, double energy_kev) {
    return std::max(material.at(energy_kev), 0.0);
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
