#include "tyx/algorithm/processing_stage_config.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace tyx::algorithm {
namespace {

constexpr double kEightLn2 = 5.545177444479562;

struct ResolutionCase {
    const char* name;
    double reference_fwhm, reference_energy, pair_energy, fano, energy, expected;
};

// Expected values are the closed form evaluated by hand:
// sqrt(max(R^2 - 8ln2 eps F Eref, 0) + 8ln2 eps F max(E, 0)).
TEST(ResolutionFwhm, Table) {
    const double fano = kEightLn2 * 3.8 * 0.12;
    const std::vector<ResolutionCase> cases{
        {"at the reference energy", 129.0, 5895.0, 3.8, 0.12, 5895.0, 129.0},
        {"at zero energy", 129.0, 5895.0, 3.8, 0.12, 0.0, std::sqrt(129.0 * 129.0 - fano * 5895.0)},
        {"negative energy counts as zero", 129.0, 5895.0, 3.8, 0.12, -2000.0,
         std::sqrt(129.0 * 129.0 - fano * 5895.0)},
        {"at 1 keV", 129.0, 5895.0, 3.8, 0.12, 1000.0,
         std::sqrt(129.0 * 129.0 - fano * 5895.0 + fano * 1000.0)},
        {"reference narrower than the Fano width", 50.0, 5895.0, 3.8, 0.12, 3000.0, std::sqrt(fano * 3000.0)},
    };
    for (const ResolutionCase& c : cases) {
        EXPECT_NEAR(resolution_fwhm_ev(c.reference_fwhm, c.reference_energy, c.pair_energy, c.fano, c.energy),
                    c.expected, 1e-9)
            << c.name;
    }
}

TEST(ResolutionFwhm, ConfigOverloadUsesTheResolutionBlock) {
    ProcessingStageConfig config;
    EXPECT_NEAR(resolution_fwhm_ev(config, 5895.0), 129.0, 1e-9);
    config.reference_fwhm_ev = 140.0;
    config.fwhm_scale = 3.0;  // applied by the peak search, not by the model
    EXPECT_NEAR(resolution_fwhm_ev(config, 5895.0), 140.0, 1e-9);
}

}  // namespace
}  // namespace tyx::algorithm
