#pragma once

// The measured spectra of testing/data/spectra (EMSA/MAS files, energy axis in eV), read without
// the product's importer for the tests of the libraries below it.

#include <set>
#include <string>
#include <vector>

namespace tyx::testing {

struct MeasuredSpectrumFile {
    std::vector<double> counts;
    double gain_kev = 0.0;
    double offset_kev = 0.0;
    double live_time_s = 0.0;
    double beam_kv = 0.0;
    double elevation_deg = 0.0;  // 0 where the file has none
    bool ok = false;             // false: unreadable, or a number that does not convert
};

// The few EMSA keywords these files use ("XPERCHAN", "OFFSET", "LIVETIME", "BEAMKV",
// "ELEVANGLE") and their one column of counts.
MeasuredSpectrumFile read_measured_spectrum_file(const std::string& path);

// Element symbols in one line, "Al O Si", for a test's report.
std::string joined_symbols(const std::set<std::string>& symbols);

}  // namespace tyx::testing
