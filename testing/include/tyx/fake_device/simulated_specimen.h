#pragma once

// The simulator's specimen as one picture: a matrix with a round inclusion in the middle of the
// scan generator's field, in device coordinates (0 to 65535 both ways, as the scan commands
// carry them). The image scan, spots, lines and maps all ask it what lies under the beam, so a
// spot placed on the dark disc of the image gets the inclusion's spectrum.

#include <cstdint>

namespace tyx::testing {
class DeterministicRandom;
}

namespace tyx::fake_device {

enum class SpecimenPhase { matrix, inclusion };

struct SimulatedSpecimen {
    static constexpr double kFieldSize = 65536.0;
    double inclusion_centre_x = 0.5 * kFieldSize;
    double inclusion_centre_y = 0.5 * kFieldSize;
    double inclusion_radius = 0.18 * kFieldSize;
    bool has_inclusion = true;

    SpecimenPhase phase_at(double x, double y) const;
    // The secondary-electron brightness at a position: grains of slowly varying brightness, the
    // inclusion darker, noise from `random`.
    std::uint8_t brightness_at(double x, double y, tyx::testing::DeterministicRandom& random) const;
};

}  // namespace tyx::fake_device
