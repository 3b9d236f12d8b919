#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tyx/settings/settings_snapshot.h"

namespace tyx::settings {

// Least squares through the normal equations, lowest power first; never more coefficients than
// samples. Throws std::invalid_argument for empty or mismatched input. A singular system (an
// exactly zero pivot) gives zeros.
std::vector<double> fit_polynomial_least_squares(const std::vector<double>& x, const std::vector<double>& y,
                                                 std::size_t degree);

EnergyCalibration fit_energy_calibration(const std::vector<CalibrationSample>& samples, int degree);
EnergyCalibration default_energy_calibration();

// FWHM^2 = noise^2 + 2.3548^2 * epsilon * F * E (all in eV; foundation::kCalibrationFwhmPerSigmaSquared).
ResolutionCalibration fit_resolution_calibration(const std::vector<ResolutionSample>& samples);
ResolutionCalibration default_resolution_calibration();

// model "paralyzable" (exact) or, for any other text, "nonparalyzable".
DeadTimeCalibration fit_dead_time_calibration(const std::vector<DeadTimeSample>& samples, const std::string& model);
DeadTimeCalibration default_dead_time_calibration();

}  // namespace tyx::settings
