#pragma once

// Pieces of the XPP factor that the matrix-correction driver reuses across rows, passes and
// sensitivity runs instead of recomputing them per call.

#include "tyx/algorithm/xpp_correction.h"

#include <string_view>

namespace tyx::algorithm::xpp_detail {

// The database record when it has Z >= 1 and an atomic weight above 0, else null.
const ElementAtomicData* usable_element(const ElementDatabase& database, std::string_view symbol);

// Running sums of the composition averages; add the usable entries in composition order.
struct MeansAccumulator {
    double c_sum = 0.0;
    double cz_a = 0.0;
    double c_sqrt_z = 0.0;
    double cz_a_log_j = 0.0;

    void add(double c, const ElementAtomicData& data);
    XppCompositionMeans means() const;
};

// What the factor needs of the emitting line besides the two compositions.
struct Emitter {
    double m = -1.0;       // ionisation exponent of the line's shell
    double ec_kev = 0.0;
    double mu_std = -1.0;  // mu/rho of the pure emitter at the line energy
};

XppFactor factor(const Emitter& emitter, double e0_kev, double takeoff_rad, const XppCompositionMeans& specimen,
                 const XppCompositionMeans& standard, double mu_spec, double mu_rho_scale, double backscatter_scale);

// From the two shapes already formed (both ok).
XppFactor factor(const XppParameters& specimen, const XppParameters& standard, double takeoff_rad, double mu_spec,
                 double mu_std, double mu_rho_scale);

}  // namespace tyx::algorithm::xpp_detail
