#pragma once

// The binary sidecar that holds the per-point spectra of a line or map scan beside its
// spectrum result file. Layout, all little-endian, no padding:
//   "TYX_POINT_SPECTRA_V1" LF, N (u64), then N records of
//   x (i32), y (i32), live time (f64), M (u64), M counts (f64).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "tyx/models/point_spectra.h"
#include "tyx/models/point_spectrum.h"

namespace tyx::persistence {

// One point of a line or map scan: position (both negative: none), counts per channel and
// the point's own live time.
using PointSpectrumRecord = models::PointSpectrum;

inline constexpr std::string_view kPointSpectraMagic = "TYX_POINT_SPECTRA_V1";
// What a reader accepts from a damaged or foreign file.
inline constexpr std::uint64_t kMaxSidecarRecords = 50'000'000;
inline constexpr std::uint64_t kMaxSidecarCountsPerRecord = 1'000'000;

// Creates the parent folder and replaces the file atomically; true when it was written whole.
bool write_point_spectra_sidecar(const std::filesystem::path& target, const std::vector<PointSpectrumRecord>& records);

// All records, or nullopt on a missing file, a wrong first line, a short read or a count
// beyond the limits; never a partial list.
std::optional<std::vector<PointSpectrumRecord>> read_point_spectra_sidecar(const std::filesystem::path& path);

// A point with a position; both coordinates negative stand for a whole spectrum, not a point.
inline bool has_sidecar_position(const models::CompactPointSpectrum& point) { return point.x >= 0 || point.y >= 0; }

// The same file from points held by their counts, written point by point: every point with a
// position, each with the set's channel count of counts. Memory holds one point's channels.
bool write_compact_point_spectra_sidecar(const std::filesystem::path& target, const models::PointSpectra& spectra);

// The records held by their counts, read point by point. nullopt where the list reader gives
// none, and also where a record does not fit that form exactly (a count that is no whole number
// within 32 bits, records of different lengths, more than kMaxCompactChannels channels): such
// a file is read with read_point_spectra_sidecar.
std::optional<models::PointSpectra> read_compact_point_spectra_sidecar(const std::filesystem::path& path);

}  // namespace tyx::persistence
