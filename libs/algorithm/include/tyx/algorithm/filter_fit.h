#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tyx/algorithm/component_fit.h"
#include "tyx/algorithm/processing_stage_config.h"

namespace tyx::algorithm {

// Zero-area top-hat: 2m + 1 positive values framed by m values of -1 on each side.
struct TopHatFilter {
    std::vector<double> kernel;
    double variance_factor = 0.0;
};

struct FilterReference {
    std::string element;
    std::vector<double> profile;  // one value per spectrum channel
    double norm = 0.0;            // area of the profile for amplitude 1
};

struct FilteredComponent {
    std::string element;
    double amplitude = 0.0;
    double amplitude_sigma = 0.0;
    double net_area = 0.0;
};

struct FilteredFitResult {
    std::vector<FilteredComponent> components;  // one per reference, empty on failure
    double reduced_chi_square = 0.0;
    std::uint64_t used_channels = 0;
    bool any_nonzero = false;
};

struct FilteredValues {
    std::vector<double> filtered;
    std::vector<double> variance;
};

struct GaussJordanResult {
    bool success = false;
    std::vector<double> x;
    std::vector<std::vector<double>> inverse;
};

// The filter fit: background removed by the top-hat instead of subtracted. Reads
// reference_fwhm_ev, c1 and component_significance of the configuration.
ElementFitResult filter_fit_elements(const std::vector<double>& counts,
                                     const std::vector<double>& background,
                                     const std::vector<ElementReference>& references,
                                     const ProcessingStageConfig& config);

TopHatFilter make_top_hat_filter(double fwhm_ev, double channel_width_ev);

std::vector<double> gaussian_sum_profile(const std::vector<double>& centres,
                                         const std::vector<double>& sigmas,
                                         const std::vector<double>& weights,
                                         std::size_t channel_count);

// Convolution with edge values repeated beyond both ends, and the matching Poisson variance.
FilteredValues convolve_with_variance(const std::vector<double>& kernel,
                                      const std::vector<double>& values);

// Variance-weighted least squares of the filtered counts by the filtered profiles, refitted
// without the references whose amplitude came out negative.
FilteredFitResult fit_filtered_references(const TopHatFilter& filter,
                                          const std::vector<double>& counts,
                                          const std::vector<FilterReference>& references);

// Solves A x = b and inverts A (n = b.size()); fails when a pivot falls below 1e-14 or A is
// not n x n.
GaussJordanResult invert_gauss_jordan(std::vector<std::vector<double>> a, std::vector<double> b);

}  // namespace tyx::algorithm
