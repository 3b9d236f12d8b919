/*
 * Parses a measured spectrum from text: header lines that start with # and carry a key, a colon
 * and a value, then one count per line. The header keys both fill the calibration fields and
 * switch the reading of counts on and off. A file that cannot be opened comes back as a default
 * result. A separate helper joins element symbols into one text.
 */
#include "tyx/testing/measured_spectra.h"

#include <fstream>
#include <string_view>

#include "tyx/foundation/numbers.h"

namespace tyx::testing {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    // Trailing commas go as well, so "12.0, " becomes "12.0".
    const auto last = text.find_last_not_of(" \t\r,");
    return first == std::string_view::npos ? std::string_view{} : text.substr(first, last - first + 1);
}

}  // namespace

MeasuredSpectrumFile read_measured_spectrum_file(const std::string& path) {
    MeasuredSpectrumFile m;
    std::ifstream in(path);
    if (!in) {
        return m;
    }
    m.ok = true;
    std::string line;
    bool data = false;
    while (std::getline(in, line)) {
        if (line.rfind("#", 0) == 0) {
            const auto colon = line.find(':');
            const std::string_view key = trimmed(std::string_view(line).substr(1, colon - 1));
            const auto value = foundation::parse_double(trimmed(std::string_view(line).substr(colon + 1)));
            // Set before the value check below, as the SPECTRUM line may hold no number; another
            // header line ends the data.
            data = key == "SPECTRUM";
            if (key == "ENDOFDATA") {
                break;
            }
            if (!value) {
                continue;
            }
            if (key == "XPERCHAN") m.gain_kev = *value / 1000.0;
            if (key == "OFFSET") m.offset_kev = *value / 1000.0;
            if (key == "LIVETIME") m.live_time_s = *value;
            if (key == "BEAMKV") m.beam_kv = *value;
            if (key == "ELEVANGLE") m.elevation_deg = *value;
        } else if (data) {
            const auto value = foundation::parse_double(trimmed(line));
            m.ok = m.ok && value.has_value();
            // An unreadable count is stored as 0.0 so that later counts keep their channel, while
            // ok stays false from then on.
            m.counts.push_back(value.value_or(0.0));
        }
    }
    m.ok = m.ok && !m.counts.empty() && m.gain_kev > 0.0;
    return m;
}

// The set iterates in sorted order, so Si and O give "O Si".
std::string joined_symbols(const std::set<std::string>& symbols) {
    std::string text;
    for (const std::string& s : symbols) {
        text += (text.empty() ? "" : " ") + s;
    }
    return text;
}

}  // namespace tyx::testing
