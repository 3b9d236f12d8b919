#include "tyx/models/point_spectra.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tyx::models {

namespace {

constexpr std::uint64_t kEntryMax = std::numeric_limits<std::uint16_t>::max();

// Appends a channel's counts, split over as many entries as 16 bits need.
void emit(std::vector<ChannelCount>& out, std::size_t channel, std::uint64_t counts) {
    while (counts > 0) {
        const std::uint64_t part = counts < kEntryMax ? counts : kEntryMax;
        out.push_back({static_cast<std::uint16_t>(channel), static_cast<std::uint16_t>(part)});
        counts -= part;
    }
}

}  // namespace

void CompactPointSpectrum::add_histogram(std::span<const std::uint16_t> histogram) {
    const std::size_t n = std::min(histogram.size(), kMaxCompactChannels);
    std::size_t filled = 0;
    std::uint64_t added = 0;
    for (std::size_t c = 0; c < n; ++c) {
        filled += histogram[c] != 0 ? 1 : 0;
        added += histogram[c];
    }
    if (filled == 0) {
        return;
    }
    total_counts += added;
    std::vector<ChannelCount> merged;
    merged.reserve(entries.size() + filled);
    std::size_t e = 0;
    for (std::size_t c = 0; c < n; ++c) {
        if (histogram[c] == 0) {
            continue;
        }
        for (; e < entries.size() && entries[e].channel < c; ++e) {
            merged.push_back(entries[e]);
        }
        std::uint64_t sum = histogram[c];
        for (; e < entries.size() && entries[e].channel == c; ++e) {
            sum += entries[e].count;
        }
        emit(merged, c, sum);
    }
    merged.insert(merged.end(), entries.begin() + static_cast<std::ptrdiff_t>(e), entries.end());
    entries = std::move(merged);
}

std::vector<double> CompactPointSpectrum::dense(std::size_t channels) const {
    std::vector<double> counts(channels, 0.0);
    for (const ChannelCount& entry : entries) {
        if (entry.channel < channels) {
            counts[entry.channel] += entry.count;
        }
    }
    return counts;
}

std::size_t PointSpectra::memory_bytes() const noexcept {
    std::size_t bytes = sizeof(*this) + points.capacity() * sizeof(CompactPointSpectrum);
    for (const CompactPointSpectrum& point : points) {
        bytes += point.entries.capacity() * sizeof(ChannelCount);
    }
    return bytes;
}

std::optional<CompactPointSpectrum> compact_point_spectrum(const PointSpectrum& dense) {
    CompactPointSpectrum point;
    point.x = dense.x;
    point.y = dense.y;
    point.live_time_seconds = dense.live_time_seconds;
    constexpr double kMaxCount = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    for (std::size_t c = 0; c < dense.counts.size(); ++c) {
        const double value = dense.counts[c];
        if (!std::isfinite(value) || value < 0.5) {
            continue;
        }
        if (c >= kMaxCompactChannels || value > kMaxCount) {
            return std::nullopt;
        }
        const auto counts = static_cast<std::uint64_t>(std::llround(value));
        emit(point.entries, c, counts);
        point.total_counts += counts;
    }
    point.entries.shrink_to_fit();
    return point;
}

std::optional<PointSpectra> compact_point_spectra(const std::vector<PointSpectrum>& dense) {
    PointSpectra spectra;
    for (const PointSpectrum& point : dense) {
        if (point.x < 0 && point.y < 0) {
            continue;
        }
        std::optional<CompactPointSpectrum> compact = compact_point_spectrum(point);
        if (!compact || point.counts.size() > kMaxCompactChannels) {
            return std::nullopt;
        }
        spectra.channel_count = std::max(spectra.channel_count, point.counts.size());
        spectra.points.push_back(std::move(*compact));
    }
    return spectra;
}

std::vector<PointSpectrum> dense_point_spectra(const PointSpectra& spectra) {
    std::vector<PointSpectrum> dense;
    dense.reserve(spectra.size());
    for (const CompactPointSpectrum& point : spectra.points) {
        dense.push_back({point.x, point.y, point.dense(spectra.channel_count), point.live_time_seconds});
    }
    return dense;
}

}  // namespace tyx::models
