#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tyx::algorithm {

// Local least-squares polynomial smoothing (Savitzky-Golay in the interior, one-sided shorter
// windows at the ends). Window 0 or 1 returns a copy; negative fitted values become 0.
std::vector<double> smooth_polynomial(const std::vector<double>& spectrum, std::uint64_t window,
                                      std::uint64_t degree);

// Gaussian kernel smoothing with mirrored ends. An empty channel_widths means one half-width
// for all channels, derived from width_percentage of the channel count.
std::vector<double> gaussian_smooth_mirrored(const std::vector<double>& spectrum,
                                             double width_percentage, double width_parameter,
                                             std::span<const double> channel_widths = {});

}  // namespace tyx::algorithm
