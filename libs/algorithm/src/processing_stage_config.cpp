/*
 * Models peak width as a constant noise part plus a part growing with energy, both in squared eV,
 * and turns it into channels and per-channel window half-widths. Channel positions become energies
 * through the quadratic calibration c0, c1, c2 in keV. A width of 0 marks a channel without a
 * valid one, and the half-width step replaces it with the caller's fallback.
 */
#include "tyx/algorithm/processing_stage_config.h"

#include <algorithm>
#include <cmath>

#include "tyx/foundation/gaussian.h"

namespace tyx::algorithm {

double resolution_fwhm_ev(double reference_fwhm_ev, double reference_energy_ev,
                          double pair_energy_ev, double fano_factor, double energy_ev) {
    const double fano = foundation::kFwhmPerSigmaSquared * pair_energy_ev * fano_factor;
    // Subtracting the energy-dependent part at the reference energy leaves the noise; the floor at
    // 0 keeps the square root real when that part alone exceeds the reference width.
    const double noise_squared =
        std::max(reference_fwhm_ev * reference_fwhm_ev - fano * reference_energy_ev, 0.0);
    return std::sqrt(noise_squared + fano * std::max(energy_ev, 0.0));
}

double resolution_fwhm_ev(const ProcessingStageConfig& config, double energy_ev) {
    return resolution_fwhm_ev(config.reference_fwhm_ev, config.reference_energy_ev,
                              config.pair_energy_ev, config.fano_factor, energy_ev);
}

double fwhm_in_channels(const ProcessingStageConfig& config, double x) {
    // Slope of the calibration at x, in keV per channel; the negated test below also rejects NaN.
    const double width_kev = config.c1 + 2.0 * config.c2 * x;
    if (!(width_kev > 0.0) || !std::isfinite(width_kev)) {
        return 0.0;
    }
    const double energy_kev = config.c0 + config.c1 * x + config.c2 * x * x;
    const double scale = config.fwhm_scale > 0.0 ? config.fwhm_scale : 1.0;
    // For example, 130 eV at 0.01 keV per channel and scale 1 gives 13 channels.
    const double fwhm = resolution_fwhm_ev(config, energy_kev * 1000.0) / 1000.0 * scale / width_kev;
    return std::isfinite(fwhm) ? fwhm : 0.0;
}

std::vector<double> fwhm_channel_profile(const ProcessingStageConfig& config, std::size_t channel_count) {
    std::vector<double> profile(channel_count);
    for (std::size_t i = 0; i < channel_count; ++i) {
        profile[i] = fwhm_in_channels(config, static_cast<double>(i));
    }
    return profile;
}

std::vector<std::size_t> resolution_half_widths(const ProcessingStageConfig& config, std::size_t channel_count,
                                                double fwhm_multiple, std::size_t minimum, std::size_t fallback) {
    return resolution_half_widths(fwhm_channel_profile(config, channel_count), fwhm_multiple, minimum, fallback);
}

std::vector<std::size_t> resolution_half_widths(std::span<const double> fwhm_channels, double fwhm_multiple,
                                                std::size_t minimum, std::size_t fallback) {
    const std::size_t channel_count = fwhm_channels.size();
    std::vector<std::size_t> widths(channel_count, fallback);
    // A width beyond the spectrum acts like the spectrum's length.
    const auto cap = static_cast<double>(std::max<std::size_t>(channel_count, 1));
    for (std::size_t i = 0; i < channel_count; ++i) {
        const double fwhm = fwhm_channels[i];
        if (fwhm > 0.0) {
            const double w = std::min(std::ceil(fwhm_multiple * fwhm), cap);
            // Capping before the cast keeps even an infinite width convertible. The minimum
            // applies last, so it can exceed the cap, and fallback entries bypass it. With
            // multiple 1.5, 13 channels give ceil(19.5) = 20.
            widths[i] = std::max(static_cast<std::size_t>(w), minimum);
        }
    }
    return widths;
}

}  // namespace tyx::algorithm
