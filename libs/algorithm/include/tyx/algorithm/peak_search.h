#pragma once

#include <cstdint>
#include <vector>

#include "tyx/algorithm/processing_stage_config.h"

namespace tyx::algorithm {

// One candidate peak of the net spectrum. Positions in channels, energies and widths in keV.
struct CandidatePeak {
    std::uint64_t channel = 0;
    double position = 0.0;
    double energy_kev = 0.0;
    double height = 0.0;
    double net_counts = 0.0;
    double observed_width_kev = 0.0;
    // Width at half maximum between the flanks' crossings, interpolated between channels; the
    // walk stops one detector FWHM from the top either side. 0 when not measured.
    double half_maximum_width_kev = 0.0;
    double fwhm_kev = 0.0;
    double background_counts = 0.0;
    double amplitude = 0.0;
    double area = 0.0;
};

// The width used wherever a peak's width is needed: the modelled FWHM when positive, else the
// observed half-maximum width.
inline double peak_width_kev(const CandidatePeak& peak) {
    return peak.fwhm_kev > 0.0 ? peak.fwhm_kev : peak.observed_width_kev;
}

struct FitResiduals {
    std::vector<double> residual;
    double chi_square = 0.0;
    double reduced_chi_square = 0.0;
};

// max(smoothed - background, 0); a missing background value counts as 0.
std::vector<double> net_spectrum(const std::vector<double>& smoothed,
                                 const std::vector<double>& background);

std::vector<double> second_difference(const std::vector<double>& x);

// Measures the peak at channel k of the net spectrum (a channel beyond the list gives a peak
// with only its channel set).
CandidatePeak measure_candidate_peak(const std::vector<double>& net,
                                     const ProcessingStageConfig& config,
                                     const std::vector<double>& background, std::size_t k);

// Local maxima and curvature shoulders that pass the significance test, merged so that no two
// lie closer than their widths; ordered by position.
std::vector<CandidatePeak> find_candidate_peaks(const std::vector<double>& smoothed,
                                                const std::vector<double>& background,
                                                const ProcessingStageConfig& config);
// The same from the net spectrum (net_spectrum of the smoothed spectrum and the background) that
// the caller has formed.
std::vector<CandidatePeak> find_net_candidate_peaks(const std::vector<double>& net,
                                                    const std::vector<double>& background,
                                                    const ProcessingStageConfig& config);

// The peaks (ordered by position) whose height, fitted to the raw counts together with a local
// straight background, a step under the peak and the neighbouring peaks, reaches k standard deviations (k =
// config.significance, or Currie's 2.33 when it is not set). Dropping a peak changes its
// neighbours' fits, so the test is repeated on the survivors.
std::vector<CandidatePeak> significant_peaks(std::vector<CandidatePeak> peaks, const std::vector<double>& counts,
                                             const ProcessingStageConfig& config);

// Background plus one non-negative Gaussian per peak; writes each peak's amplitude and area.
std::vector<double> fit_candidate_peaks(const std::vector<double>& background,
                                        const std::vector<double>& net,
                                        std::vector<CandidatePeak>& peaks, double c1);

std::vector<double> evaluate_gaussian_sum(std::size_t channel_count,
                                          const std::vector<double>& centres,
                                          const std::vector<double>& sigmas,
                                          const std::vector<double>& amplitudes);

// Residuals over all channels; chi-square over the union of the peak regions (±3 sigma),
// each squared residual weighted by 1 / max(counts, 1).
FitResiduals compute_fit_residuals(const std::vector<double>& counts,
                                   const std::vector<double>& fitted,
                                   const std::vector<CandidatePeak>& peaks, double c1);

}  // namespace tyx::algorithm
