#pragma once

// Writing one spectrum to a file whose format the caller picked, usually from the extension.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tyx/persistence/spectrum_file_format.h"

namespace tyx::persistence {

// Renders the spectrum in `format` and replaces the file at `path` with it atomically: the file
// is either the old one or the whole new one. Missing parent folders are created. Returns true
// when the whole file was written; otherwise false, with one of "empty-spectrum",
// "create-directories-failed: <system message>", "open-failed: <path>" or "write-failed: <path>"
// in `error` when given (left untouched on success).
bool export_spectrum_file(const std::filesystem::path& path, SpectrumFileFormat format,
                          const std::vector<double>& counts, const SpectrumFileInfo& info,
                          std::string* error = nullptr);

// The acquisition conditions an export would carry as unknown, as keys in a fixed order
// ("acceleratingVoltageKv" .. "takeoffAngleDeg"). Looks at `info.acquisitionContext` only, so an
// info without a recorded context lists all eleven.
std::vector<std::string> missing_export_metadata_fields(const SpectrumFileInfo& info);

// ".msa"/".emsa" EMSA, ".csv" CSV, ".mca" MCA, in any letter case; nothing for any other
// extension or none (a file named only ".mca" has no extension).
std::optional<SpectrumFileFormat> lowercase_extension(const std::filesystem::path& path);

}  // namespace tyx::persistence
