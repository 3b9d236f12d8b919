#pragma once

// A pseudo-random source whose sequence is the same on every platform and standard library:
// xoshiro256** seeded through splitmix64, with its own uniform, normal and Poisson draws
// (the distributions of <random> are free to differ between library implementations).

#include <cstdint>

namespace tyx::testing {

class DeterministicRandom {
public:
    explicit DeterministicRandom(std::uint64_t seed);

    std::uint64_t next();
    // Uniform in [0, 1), 53 random bits.
    double uniform();
    // Standard normal (Box-Muller; the second value of each pair is discarded).
    double normal();
    // Poisson-distributed count of the given mean; 0 for a mean that is not above 0.
    // Inversion below a mean of 10, Hörmann's transformed rejection (PTRS) above.
    std::uint64_t poisson(double mean);

private:
    std::uint64_t state_[4];
};

}  // namespace tyx::testing
