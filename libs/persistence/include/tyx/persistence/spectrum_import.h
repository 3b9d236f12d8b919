#pragma once

// Reading a spectrum file written by this system or by another program. The format is
// recognised from the content first and from the extension second; the readers are lenient
// about letter case, white space, line ends and keywords they do not know.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/persistence/spectrum_file_format.h"

namespace tyx::persistence {

// The largest spectrum file that is read: room for the most channels a spectrum may have
// (kMaxSpectrumChannels) at 256 bytes a line. A larger file is refused before it is read.
inline constexpr std::uint64_t kMaxSpectrumFileBytes = std::uint64_t{16} << 20;

struct ImportedSpectrum {
    std::vector<double> counts;  // never empty in a returned value
    SpectrumFileInfo info;       // what the file said; the rest keeps its defaults
    bool hasEnergyCalibration = false;
};

// Reads the whole file, a regular file of at most kMaxSpectrumFileBytes, and parses it. On
// failure no value and, when `error` is given, one of "open-failed: <path>",
// "not-regular-file: <path>", "file-too-large: <path> is larger than the limit of 16 MiB",
// "unknown-format: <path>" or the reader's error text. The readers refuse more than
// kMaxSpectrumChannels channels, counts that are not finite or negative, and times,
// calibrations and #NPOINTS that no measurement has; an EMSA file must end its data with
// #ENDOFDATA and hold as many values as its #NPOINTS says; a CSV row must be numbers.
std::optional<ImportedSpectrum> import_spectrum_file(const std::filesystem::path& path, std::string* error = nullptr);

// The format the content declares, or none.
std::optional<SpectrumFileFormat> detect_spectrum_file_format(std::string_view text);

// The readers behind import_spectrum_file, on the whole text of a file.
std::optional<ImportedSpectrum> parse_csv_spectrum(std::string_view text, std::string* error = nullptr);
std::optional<ImportedSpectrum> parse_emsa_spectrum(std::string_view text, std::string* error = nullptr);
std::optional<ImportedSpectrum> parse_mca_spectrum(std::string_view text, std::string* error = nullptr);

}  // namespace tyx::persistence
