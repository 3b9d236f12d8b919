// A result's point spectra in the sidecar, from and to whichever form the result holds them in.

#include <algorithm>

#include "tyx/persistence/spectrum_result.h"

namespace tyx::persistence {

std::size_t point_spectrum_count(const PersistedSpectrumResult& result) {
    if (result.compactPointSpectra) {
        const auto& points = result.compactPointSpectra->points;
        return static_cast<std::size_t>(std::count_if(points.begin(), points.end(), has_sidecar_position));
    }
    return result.pointSpectra.size();
}

std::size_t point_spectrum_values_per_record(const PersistedSpectrumResult& result) {
    if (result.compactPointSpectra) {
        // Every written record carries the set's channel count.
        return point_spectrum_count(result) > 0 ? result.compactPointSpectra->channel_count : 0;
    }
    const auto withCounts = std::find_if(result.pointSpectra.begin(), result.pointSpectra.end(),
                                         [](const PointSpectrumRecord& p) { return !p.counts.empty(); });
    return withCounts == result.pointSpectra.end() ? 0 : withCounts->counts.size();
}

std::optional<PointSpectraSidecarRef> write_result_point_spectra(const std::filesystem::path& target,
                                                                 std::string relativePath,
                                                                 const PersistedSpectrumResult& result) {
    const bool written = result.compactPointSpectra ? write_compact_point_spectra_sidecar(target, *result.compactPointSpectra)
                                                    : write_point_spectra_sidecar(target, result.pointSpectra);
    if (!written) {
        return std::nullopt;
    }
    return PointSpectraSidecarRef{std::move(relativePath), std::string(kPointSpectraSidecarFormat),
                                  point_spectrum_count(result), point_spectrum_values_per_record(result)};
}

bool read_result_point_spectra(const std::filesystem::path& path, PersistedSpectrumResult& result) {
    if (auto compact = read_compact_point_spectra_sidecar(path)) {
        result.compactPointSpectra = std::make_shared<const models::PointSpectra>(std::move(*compact));
        result.pointSpectra.clear();
        return true;
    }
    // Counts that are no whole numbers (a foreign file) are kept as they were written.
    if (auto records = read_point_spectra_sidecar(path)) {
        result.pointSpectra = std::move(*records);
        result.compactPointSpectra.reset();
        return true;
    }
    return false;
}

}  // namespace tyx::persistence
