#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Background estimators. All take one value per channel and never return more or fewer values
// than they were given, except background_kramers, which signals "not applicable" by an empty list.
namespace tyx::algorithm {

// Per-channel minimum-filter widths for the processing buffer's background.
std::vector<std::int32_t> make_minimum_window_table(std::size_t channel_count);

// Half-widths from the detector resolution: at each channel reach_fwhm widths of a peak after a
// Gaussian smoothing of smoothing_sigma channels (the peak's FWHM in channels combined with the
// smoothing's), at least 1 channel.
std::vector<std::size_t> make_smoothed_resolution_radii(const std::vector<double>& fwhm_channels,
                                                       double smoothing_sigma, double reach_fwhm);
// The same at several reaches, one list of radii per reach: each channel's smoothed width is
// formed once for all of them.
std::vector<std::vector<std::size_t>> make_smoothed_resolution_radii(const std::vector<double>& fwhm_channels,
                                                                    double smoothing_sigma,
                                                                    std::span<const double> reach_fwhm);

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
// Opening with a flat window of half-width radii[i] at channel i (a channel beyond the list uses
// its last value, at least 1; an empty list: 1): the minimum over each channel's window, then the
// largest of those minima over the window, never above the input. A continuum that rises or
// falls comes back unchanged, where a minimum alone lies a window's slope under it, and a broad
// maximum loses only the top where it is narrower than the window; a peak or group of peaks
// narrower than the window goes down to the level beside it.
std::vector<double> background_opening(const std::vector<double>& spectrum, const std::vector<std::size_t>& radii);

// One pass of v[i] = min(v[i], (v[i - w] + v[i + w]) / 2), w = half_widths[i] (as radii above),
// from the input's values; channels closer than w to an end keep theirs.
std::vector<double> clip_to_chords(const std::vector<double>& values, const std::vector<std::size_t>& half_widths);

// Under a peak on a sloping continuum an opening keeps the level of the upper foot across the
// whole peak. For each run of channels where `opened` lies under `input` (a peak or a close group)
// that stands out of the noise (somewhere more than five `noise` standard deviations over the
// opening) and is no wider than four reaches, the result is at most the straight line through
// `opened` from a reach before the run to a reach after it (reach[i] as radii above), each end
// moved outwards to where `opened` touches `input`, when no other such run lies between the
// ends. The line is drawn only where the continuum beside the run bends upwards (its slope over
// a reach before the line is not steeper than the line's, after it not flatter, each within the
// noise): across an absorption edge or a maximum of the continuum it would cut under it.
// Elsewhere the result is `opened`.
std::vector<double> bridge_peak_runs(const std::vector<double>& opened, const std::vector<double>& input,
                                     const std::vector<std::size_t>& reach, const std::vector<double>& noise);
std::vector<double> background_kramers(const std::vector<double>& spectrum, double c0, double c1,
                                       double beam_energy_kev);
std::vector<double> background_peak_stripping(const std::vector<double>& spectrum,
                                              std::uint64_t half_width);
// The same with a half-width per channel (the last one beyond the list; none: 1).
std::vector<double> background_peak_stripping(const std::vector<double>& spectrum,
                                              const std::vector<std::size_t>& half_widths);
void strip_peaks_in_place(std::vector<double>& values, std::uint64_t half_width);
void strip_peaks_in_place(std::vector<double>& values, const std::vector<std::size_t>& half_widths);

}  // namespace tyx::algorithm
