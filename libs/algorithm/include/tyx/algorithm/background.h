#pragma once

#include <cstdint>
#include <vector>

// Background estimators. All take one value per channel and never return more or fewer values
// than they were given, except background_kramers, which signals "not applicable" by an empty list.
namespace tyx::algorithm {

// Per-channel minimum-filter widths for the processing buffer's background.
std::vector<std::int32_t> make_minimum_window_table(std::size_t channel_count);

// The same kind of table from the detector resolution: at each channel a half-width of one
// width of a peak after a Gaussian smoothing of smoothing_sigma channels (the peak's FWHM in
// channels combined with the smoothing's), so the minimum filter reaches past the peak's top
// half at every channel width without reaching far down a sloped continuum.
std::vector<std::int32_t> make_resolution_window_table(const std::vector<double>& fwhm_channels,
                                                       double smoothing_sigma);

// Replaces each value by the minimum over [i - w, i + w], w = max(table[i] / 3, 1)
// (table value 10 where the table has no entry).
void rolling_minimum(std::vector<double>& spectrum, const std::vector<std::int32_t>& table);

std::vector<double> background_local_min(const std::vector<double>& spectrum, std::uint64_t radius);
std::vector<double> background_snip(const std::vector<double>& spectrum, std::uint64_t iterations);

// The same two estimators with a window per channel (radii[i], windows[i]; a channel beyond the
// list uses its last value, at least 1): local minimum over [i - radii[i], i + radii[i]]; SNIP
// that clips channel i in passes p = 1 .. windows[i] only. Sized from the detector resolution,
// they remove a peak whatever the channel width.
std::vector<double> background_local_min(const std::vector<double>& spectrum, const std::vector<std::size_t>& radii);
std::vector<double> background_snip(const std::vector<double>& spectrum, const std::vector<std::size_t>& windows);
std::vector<double> background_kramers(const std::vector<double>& spectrum, double c0, double c1,
                                       double beam_energy_kev);
std::vector<double> background_peak_stripping(const std::vector<double>& spectrum,
                                              std::uint64_t half_width);
void strip_peaks_in_place(std::vector<double>& values, std::uint64_t half_width);

}  // namespace tyx::algorithm
