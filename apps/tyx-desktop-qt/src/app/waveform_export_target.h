#pragma once

#include <QString>
#include <filesystem>

namespace tyx::desktop {

// The target a waveform export is given for the path the user chose. "binary": the path without
// a ".bin" or ".json" extension (any letter case), since the export adds both itself. "csv": the
// path with ".csv" appended unless it already ends in ".csv" (any letter case). Any other format
// leaves the path as it is.
std::filesystem::path waveformExportTarget(const QString& format, const std::filesystem::path& chosen);

}  // namespace tyx::desktop
