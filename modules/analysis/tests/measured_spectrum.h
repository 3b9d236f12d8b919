#pragma once

// The measured spectra in testing/data/spectra (see the README there), read with the project's
// spectrum-file importer, and an analysis request for them as the analysis page sends it.

#include <gtest/gtest.h>

#include <fstream>
#include <locale>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tyx/models/analysis_request.h"
#include "tyx/models/analysis_result.h"
#include "tyx/persistence/spectrum_import.h"

namespace tyx::analysis::testing {

struct MeasuredSpectrum {
    std::vector<double> counts;
    double gain_kev = 0.0;
    double offset_kev = 0.0;
    double live_time_s = 0.0;
    double beam_kv = 0.0;
    // The file's "#ELEVANGLE" (40 deg where it has none, as the README says) and "#PROBECUR": the
    // importer reads neither.
    double takeoff_deg = 40.0;
    double probe_current_na = 0.0;  // "#PROBECUR"; 0 where the file has none
};

// A number from the file's header ("#ELEVANGLE", "#PROBECUR"), or 0 when it has none.
inline double header_number(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::istringstream value(line.substr(colon + 1));
                value.imbue(std::locale::classic());
                double number = 0.0;
                if (value >> number) {
                    return number;
                }
            }
        }
    }
    return 0.0;
}

inline MeasuredSpectrum read_measured_spectrum(const std::string& name) {
    MeasuredSpectrum s;
    std::string error;
    const auto imported =
        persistence::import_spectrum_file(std::string(TYX_MEASURED_SPECTRA_DIR) + "/" + name, &error);
    if (!imported) {
        ADD_FAILURE() << name << ": " << error;
        return s;
    }
    s.counts = imported->counts;
    s.gain_kev = imported->info.calibrationSlopeKevPerChannel;
    s.offset_kev = imported->info.calibrationOffsetKev;
    s.live_time_s = imported->info.liveTimeSeconds;
    s.beam_kv = imported->info.beamKv;
    const std::string path = std::string(TYX_MEASURED_SPECTRA_DIR) + "/" + name;
    const double elevation = header_number(path, "#ELEVANGLE");
    if (elevation > 0.0 && elevation < 90.0) {
        s.takeoff_deg = elevation;
    }
    s.probe_current_na = header_number(path, "#PROBECUR");
    return s;
}

// The spectra measured at 35 degrees come from the detector whose entrance the analysis' resource
// holds as its standards showed it (see testing/data/spectra/README.md); the others from the one
// the line table's detector stands for.
inline std::string detector_window_of(const MeasuredSpectrum& spectrum) {
    return spectrum.takeoff_deg == 35.0 ? "databases/detector_window.csv" : "";
}

inline models::AnalysisRequest measured_request(const MeasuredSpectrum& spectrum, std::vector<std::string> elements = {}) {
    models::AnalysisRequest request;
    request.task_id = "measured";
    request.target_slot_node_id = "node";
    request.live_time_seconds = spectrum.live_time_s;
    request.calibration_offset_kev = spectrum.offset_kev;
    request.calibration_slope_kev_per_channel = spectrum.gain_kev;
    request.beam_energy_kev = spectrum.beam_kv;
    request.takeoff_angle_deg = spectrum.takeoff_deg;
    request.detector_window = detector_window_of(spectrum);
    request.quant_method = 1;  // XPP
    request.included_elements = std::move(elements);
    request.spectra.push_back(models::PointSpectrum{-1, -1, spectrum.counts, spectrum.live_time_s});
    return request;
}

// The elements a result names: on its peaks' labels, its fitted components and its rows.
inline std::set<std::string> reported_elements(const models::AnalysisResultBundle& bundle) {
    std::set<std::string> elements;
    for (const auto& peak : bundle.peaks) {
        if (!peak.element.empty()) {
            elements.insert(peak.element);
        }
    }
    for (const auto& component : bundle.fit_components) {
        elements.insert(component.element);
    }
    for (const auto& row : bundle.quant_rows) {
        elements.insert(row.element);
    }
    return elements;
}

inline std::string joined(const std::set<std::string>& elements) {
    std::string text;
    for (const auto& e : elements) {
        text += (text.empty() ? "" : " ") + e;
    }
    return text;
}

}  // namespace tyx::analysis::testing
