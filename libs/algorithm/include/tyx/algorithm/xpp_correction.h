#pragma once

// XPP phi-rho-z correction after Pouchou and Pichoir (1991): one factor per emitter line that
// takes the place of the ZAF atomic-number and absorption factors. The depth distribution of
// ionisation is the double exponential phi(rho z) = A exp(-a rho z) + (B rho z + phi0 - A)
// exp(-b rho z), fixed by its surface value phi0, its area F, its mean depth Rbar and its initial
// slope P. Energies in keV (J too), mass depths in g/cm², mu/rho and chi in cm²/g, angles in
// radians. A factor that cannot be formed is never replaced by a made-up number: it carries a
// status saying why.

#include "tyx/algorithm/atomic_data.h"

#include <cstdint>
#include <string_view>

namespace tyx::algorithm {

enum class XppStatus : std::int32_t {
    ok = 0,
    notExcited = 1,            // E0 / Ec <= 1 + 1e-6: no emission to correct
    noAtomicData = 2,          // emitter or composition without usable atomic data
    noShell = 3,               // the line family is not K, L or M
    noMassAbsorption = 4,      // mu/rho unavailable at the line energy
    numericalFailure = 5,      // the shape cannot be formed (a <= 0, non-finite values)
};

// Mean ionisation potential of the PAP model, J = Z (10.04 + 8.25 exp(-Z / 11.22)) eV, in keV.
double pap_mean_ionization_potential(std::int32_t atomic_number);

// Exponent m of the ionisation cross-section Q(U) = ln U / (U^m Ec²): 0.86 + 0.12
// exp(-(Z/5)²) for K, 0.82 for L, 0.78 for M; a negative value for any other family.
double ionisation_exponent(LineFamily family, std::int32_t emitter_atomic_number);

// Composition averages of the model over the entries with c > 0 that have atomic data,
// fractions normalised over those entries.
struct XppCompositionMeans {
    double m = 0.0;             // sum C Z / Aw, mol/g
    double zb = 0.0;            // (sum C sqrt Z)², the only mean atomic number of the model
    double j_kev = 0.0;         // exp(sum C (Z/Aw) ln J_i / M)
    double fraction_sum = 0.0;  // sum of the usable fractions before normalising
    bool valid = false;         // fraction_sum > 0
};

XppCompositionMeans xpp_composition_means(const Composition& composition, const ElementDatabase& database);

// The depth distribution of one composition at one Ec, E0 and m, with what a trace needs.
struct XppParameters {
    double m = 0.0;           // mol/g
    double j_kev = 0.0;
    double zb = 0.0;
    double u0 = 0.0;
    double inverse_stopping = 0.0;  // 1/S, the deceleration integral of Q
    double q = 0.0;           // Q(U0), keV^-2
    double eta = 0.0;
    double r = 0.0;
    double f = 0.0;           // area of phi, g/cm²
    double phi0 = 0.0;
    double rbar = 0.0;        // mean depth, g/cm²
    double p = 0.0;           // initial slope, cm²/g
    double big_a = 0.0;
    double a = 0.0;           // cm²/g
    double big_b = 0.0;       // cm²/g
    double b = 0.0;           // cm²/g
    double eps = 0.0;
    XppStatus status = XppStatus::numericalFailure;

    bool ok() const { return status == XppStatus::ok; }
    // Emitted intensity F(chi) = integral of phi(rho z) exp(-chi rho z), g/cm²; F(0) = f.
    double emitted(double chi) const;
};

// The shape for the composition averages; backscatter_scale multiplies eta (1 outside the
// sensitivity runs).
XppParameters xpp_parameters(double ec_kev, double e0_kev, double m_exponent, const XppCompositionMeans& means,
                             double backscatter_scale);
XppParameters xpp_parameters(double ec_kev, double e0_kev, double m_exponent, const Composition& composition,
                             const ElementDatabase& database, double backscatter_scale);

struct XppFactor {
    double value = 1.0;  // I_std / I_spec when status is ok; 1 otherwise
    XppStatus status = XppStatus::ok;
};

// t = F_std(chi_std) / F_spec(chi_spec) for the emitter's line, chi = mu/rho x scale / sin(psi).
// No clamp: the value is what the model gives.
XppFactor xpp_factor(std::string_view emitter, double line_energy_kev, LineFamily family, double ec_kev,
                     double e0_kev, double takeoff_rad, const Composition& composition,
                     const ElementDatabase& database, double mu_rho_scale, double backscatter_scale);

}  // namespace tyx::algorithm
