#pragma once

// ZAF matrix correction of one emitter line in a specimen of known composition: atomic-number
// factor (Bethe stopping power, Duncumb-Reed backscatter), absorption factor (Philibert
// f(chi) with Heinrich's parameters) and characteristic fluorescence (after Reed).
// Energies in keV, angles in radians. A factor that cannot be formed is 1.

#include "tyx/algorithm/atomic_data.h"

#include <cstdint>
#include <string_view>

namespace tyx::algorithm {

struct CorrectionFactor {
    double value = 1.0;
};

// J in keV for an atomic number (taken as at least 1).
double mean_ionization_potential(std::int32_t atomic_number);
// Never below 1e-9.
double bethe_stopping_power(double atomic_number, double atomic_weight, double energy_kev,
                            double j_kev);
// Stopping power at the mid energy (Ec + E0) / 2; 0 for an element missing from the database.
double mean_stopping_power(std::string_view element, const ElementDatabase& database, double ec_kev,
                           double e0_kev);
// Fraction-weighted Duncumb-Reed backscatter factor R; scale multiplies the loss 1 - R.
double backscatter_factor(double ec_kev, double e0_kev, const Composition& composition,
                          const ElementDatabase& database, double backscatter_scale);

CorrectionFactor zaf_atomic_number_factor(std::string_view emitter, double ec_kev, double e0_kev,
                                          const Composition& composition,
                                          const ElementDatabase& database, double backscatter_scale);

double philibert_f_chi(double chi, double sigma, double h);

CorrectionFactor zaf_absorption_factor(std::string_view emitter, double line_energy_kev,
                                       double ec_kev, double e0_kev, double takeoff_rad,
                                       const Composition& composition,
                                       const ElementDatabase& database, double mu_rho_scale);

CorrectionFactor fluorescence_factor(std::string_view emitter, double line_energy_kev,
                                     LineFamily family, double e0_kev, double takeoff_rad,
                                     const Composition& composition,
                                     const ElementDatabase& database);

}  // namespace tyx::algorithm
