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

#include "tyx/models/analysis_request.h"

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

}  // namespace tyx::persistence
