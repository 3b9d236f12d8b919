#pragma once

// XPP phi-rho-z correction (Pouchou-Pichoir): one factor per emitter line that takes the place
// of the ZAF atomic-number and absorption factors. Energies in keV, angles in radians.

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/zaf_correction.h"

#include <string_view>

namespace tyx::algorithm {

// Depth distribution phi(t) = gamma0 exp(-alpha² t²) (1 - (1 - phi0/gamma0) exp(-beta t)) of
// one composition at one Ec and E0. All zero and invalid unless every step succeeded.
struct XppParameters {
    double phi0 = 0.0;
    double gamma0 = 0.0;
    double alpha = 0.0;
    double beta = 0.0;
    double generated_area = 0.0;
    double mean_depth = 0.0;
    bool valid = false;

    // Emitted fraction f(chi) for chi = mu/rho / sin(take-off angle); 1 when unusable.
    double absorption(double chi) const;
};

struct CompositionMeans {
    double mean_z = 0.0;
    double mean_z_over_a = 0.0;
    double fraction_sum = 0.0;
    bool valid = false;
};

CompositionMeans composition_means(const Composition& composition, const ElementDatabase& database);
double composition_mean_ionization_potential(const ElementDatabase& database,
                                             const Composition& composition,
                                             const CompositionMeans& means);
XppParameters xpp_parameters(double ec_kev, double e0_kev, const Composition& composition,
                             const ElementDatabase& database, double backscatter_scale);

// Integral over t from 0 to infinity of exp(-alpha² t² - chi t).
double gaussian_laplace(double alpha, double chi);

CorrectionFactor xpp_factor(std::string_view emitter, double line_energy_kev, double ec_kev,
                            double e0_kev, double takeoff_rad, const Composition& composition,
                            const ElementDatabase& database, double mu_rho_scale,
                            double backscatter_scale);

}  // namespace tyx::algorithm
