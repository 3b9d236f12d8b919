#include "tyx/algorithm/processing_stage_config.h"

#include <algorithm>
#include <cmath>

#include "tyx/foundation/gaussian.h"

namespace tyx::algorithm {

double resolution_fwhm_ev(double reference_fwhm_ev, double reference_energy_ev,
                          double pair_energy_ev, double fano_factor, double energy_ev) {
    const double fano = foundation::kFwhmPerSigmaSquared * pair_energy_ev * fano_factor;
    const double noise_squared =
        std::max(reference_fwhm_ev * reference_fwhm_ev - fano * reference_energy_ev, 0.0);
    return std::sqrt(noise_squared + fano * std::max(energy_ev, 0.0));
}

double resolution_fwhm_ev(const ProcessingStageConfig& config, double energy_ev) {
    return resolution_fwhm_ev(config.reference_fwhm_ev, config.reference_energy_ev,
                              config.pair_energy_ev, config.fano_factor, energy_ev);
}

}  // namespace tyx::algorithm
