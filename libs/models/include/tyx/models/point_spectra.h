#pragma once

// The per-point spectra of a line or map scan held by their counts: a map pixel holds tens to a
// few thousand counts over thousands of channels, so each point keeps only its non-empty
// channels. Memory follows the counts, not points x channels.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tyx/models/point_spectrum.h"

namespace tyx::models {

// Counts of one channel. A channel appears more than once, in adjacent entries, when its counts
// pass 65535; the entries add up.
struct ChannelCount {
    std::uint16_t channel = 0;
    std::uint16_t count = 0;

    bool operator==(const ChannelCount&) const = default;
};

// One scan position's spectrum: entries in ascending channel order, zero channels left out.
struct CompactPointSpectrum {
    std::int32_t x = -1;
    std::int32_t y = -1;
    double live_time_seconds = 0.0;
    std::uint64_t total_counts = 0;
    std::vector<ChannelCount> entries;

    bool operator==(const CompactPointSpectrum&) const = default;

    // Adds a histogram (one count per channel) into the entries, in time linear in the
    // entries and the histogram's length.
    void add_histogram(std::span<const std::uint16_t> histogram);
    // Counts per channel over `channels` channels (entries beyond are dropped).
    std::vector<double> dense(std::size_t channels) const;
};

// Channels beyond this do not fit a compact entry.
inline constexpr std::size_t kMaxCompactChannels = 65536;

struct PointSpectra {
    std::size_t channel_count = 0;            // length of every point's spectrum
    std::vector<CompactPointSpectrum> points;  // in order of first arrival

    bool empty() const noexcept { return points.empty(); }
    std::size_t size() const noexcept { return points.size(); }
    // Heap and object bytes held, for budgets and benchmarks.
    std::size_t memory_bytes() const noexcept;

    bool operator==(const PointSpectra&) const = default;
};

// A dense spectrum in compact form: each count rounded to the nearest whole number, negative
// and non-finite counts taken as 0. None when it has more than kMaxCompactChannels channels
// with counts or a channel beyond the 32-bit count range.
std::optional<CompactPointSpectrum> compact_point_spectrum(const PointSpectrum& dense);

// Dense points (positions with both coordinates negative skipped) in compact form; none when a
// point does not fit.
std::optional<PointSpectra> compact_point_spectra(const std::vector<PointSpectrum>& dense);

// Every point as a dense spectrum of the set's channel count.
std::vector<PointSpectrum> dense_point_spectra(const PointSpectra& spectra);

}  // namespace tyx::models
