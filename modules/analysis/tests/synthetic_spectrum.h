#pragma once

#include <cmath>
#include <vector>

#include "tyx/models/analysis_request.h"

namespace tyx::analysis::testing {

struct Line {
    double energy_kev;
    double area;  // counts under the Gaussian
};

// A flat-plus-sloped continuum with Gaussian lines whose width follows a 129 eV (Mn K-alpha)
// detector, sampled at channels of `gain` keV starting at 0 keV.
inline std::vector<double> synthetic_counts(std::size_t channels, double gain, const std::vector<Line>& lines,
                                            double continuum = 40.0) {
    std::vector<double> counts(channels, 0.0);
    for (std::size_t i = 0; i < channels; ++i) {
        const double e = gain * static_cast<double>(i);
        counts[i] = continuum * (std::exp(-e / 8.0) + 0.05);
        for (const Line& line : lines) {
            const double fwhm_kev = std::sqrt(0.0561 * 0.0561 + 2.355 * 2.355 * 0.12 * 0.0038 * line.energy_kev);
            const double sigma = fwhm_kev / 2.355;
            const double d = e - line.energy_kev;
            counts[i] += line.area * gain / (sigma * std::sqrt(2.0 * 3.14159265358979)) * std::exp(-d * d / (2 * sigma * sigma));
        }
    }
    return counts;
}

inline models::AnalysisRequest spot_request(std::vector<double> counts, double gain) {
    models::AnalysisRequest request;
    request.task_id = "task-1";
    request.object_id = "spot-1";
    request.object_name = "Spot 1";
    request.target_slot_node_id = "node-1";
    request.live_time_seconds = 10.0;
    request.calibration_slope_kev_per_channel = gain;
    request.beam_energy_kev = 20.0;
    models::PointSpectrum whole;
    whole.counts = std::move(counts);
    whole.live_time_seconds = 10.0;
    request.spectra.push_back(std::move(whole));
    return request;
}

}  // namespace tyx::analysis::testing
