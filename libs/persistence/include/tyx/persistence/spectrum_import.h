#pragma once

// Reading a spectrum file written by this system or by another program. The format is
// recognised from the content first and from the extension second; the readers are lenient
// about letter case, white space, line ends and keywords they do not know.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/persistence/spectrum_file_format.h"

namespace tyx::persistence {

struct ImportedSpectrum {
    std::vector<double> counts;  // never empty in a returned value
    SpectrumFileInfo info;       // what the file said; the rest keeps its defaults
    bool hasEnergyCalibration = false;
};

// Reads the whole file and parses it. On failure no value and, when `error` is given, one of
// "open-failed: <path>", "unknown-format: <path>" or the reader's error text.
std::optional<ImportedSpectrum> import_spectrum_file(const std::filesystem::path& path, std::string* error = nullptr);

// The format the content declares, or none.
std::optional<SpectrumFileFormat> detect_spectrum_file_format(std::string_view text);

// The readers behind import_spectrum_file, on the whole text of a file.
std::optional<ImportedSpectrum> parse_csv_spectrum(std::string_view text, std::string* error = nullptr);
std::optional<ImportedSpectrum> parse_emsa_spectrum(std::string_view text, std::string* error = nullptr);
std::optional<ImportedSpectrum> parse_mca_spectrum(std::string_view text, std::string* error = nullptr);

}  // namespace tyx::persistence
