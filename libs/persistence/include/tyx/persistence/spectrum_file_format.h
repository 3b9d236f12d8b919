#pragma once

// The three text formats in which one spectrum leaves and enters the system: the EMSA/MAS
// spectral data file (".msa", ".emsa"), a three-column CSV file and a pulse-height-analyser
// text with bracketed sections (".mca"). The renderers are pure: counts and descriptive data
// in, the whole file text out.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/models/acquisition_context.h"

namespace tyx::persistence {

// The most channels a spectrum may have: four times the largest detector setting. Readers
// refuse spectra with more.
inline constexpr std::int32_t kMaxSpectrumChannels = 65536;

enum class SpectrumFileFormat : std::int32_t { Emsa = 0, Csv = 1, Mca = 2 };

// The descriptive part of a spectrum, in both directions.
struct SpectrumFileInfo {
    std::string title;      // EMSA TITLE, MCA DESCRIPTION
    std::string date;       // EMSA DATE, written unchanged
    std::string time;       // EMSA TIME
    std::string owner;      // EMSA OWNER
    std::string startTime;  // MCA START_TIME
    double calibrationOffsetKev = 0.0;
    double calibrationSlopeKevPerChannel = 0.0;
    double calibrationQuadraticKevPerChannel2 = 0.0;
    double liveTimeSeconds = 0.0;
    double realTimeSeconds = 0.0;
    bool hasRecordedRealTime = false;  // set by importers and the exporting caller; no writer reads it
    double beamKv = 0.0;
    bool hasAcquisitionContext = false;  // set by the exporting caller; no writer reads it
    models::AcquisitionContext acquisitionContext;
    std::vector<std::string> elements;  // element symbols found in the spectrum
};

std::string render_emsa_spectrum(const std::vector<double>& counts, const SpectrumFileInfo& info);
std::string render_csv_spectrum(const std::vector<double>& counts, const SpectrumFileInfo& info);
std::string render_mca_spectrum(const std::vector<double>& counts, const SpectrumFileInfo& info);

// printf "%.10g" in the "C" locale.
std::string format_spectrum_number(double value);

// Every maximal run of bytes outside 0x20..0x7E becomes one "_"; "" stays "".
std::string printable_ascii(std::string_view text);

// ASCII a..z upper-cased; every other byte unchanged.
std::string to_upper_ascii(std::string_view text);

// Finite and low <= value <= high.
bool is_finite_in_range(double value, double low, double high);

}  // namespace tyx::persistence
