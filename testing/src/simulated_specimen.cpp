/*
 * Models a specimen as a matrix with an optional circular inclusion and gives a noisy grey level
 * for a position. The brightness relies on the phase lookup for its base level.
 */
#include "tyx/fake_device/simulated_specimen.h"

#include <algorithm>
#include <cmath>

#include "tyx/testing/deterministic_random.h"

namespace tyx::fake_device {

SpecimenPhase SimulatedSpecimen::phase_at(double x, double y) const {
    if (!has_inclusion) {
        return SpecimenPhase::matrix;
    }
    // A point exactly on the radius belongs to the matrix.
    return std::hypot(x - inclusion_centre_x, y - inclusion_centre_y) < inclusion_radius ? SpecimenPhase::inclusion
                                                                                         : SpecimenPhase::matrix;
}

std::uint8_t SimulatedSpecimen::brightness_at(double x, double y, tyx::testing::DeterministicRandom& random) const {
    const double u = x / kFieldSize;
    const double v = y / kFieldSize;
    // The matrix pattern stays within 115 to 185, so before noise the inclusion at 70 is darker
    // everywhere.
    double level = phase_at(x, y) == SpecimenPhase::inclusion
                       ? 70.0
                       : 150.0 + 35.0 * std::sin(7.0 * u + 2.0 * std::sin(3.0 * v)) * std::cos(5.0 * v + 1.3 * u);
    level += 8.0 * random.normal();
    // Clamped before the cast, as converting an out-of-range double to an integer is undefined.
    return static_cast<std::uint8_t>(std::clamp(level, 0.0, 255.0));
}

}  // namespace tyx::fake_device
