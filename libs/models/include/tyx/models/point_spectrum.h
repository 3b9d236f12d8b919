#pragma once

#include <cstdint>
#include <vector>

namespace tyx::models {

// One spectrum at one position: a scanned grid point in device units as the acquisition
// accumulates it and the analysis reads it, or an object's whole spectrum (x = y = -1).
struct PointSpectrum {
    std::int32_t x = -1;
    std::int32_t y = -1;
    std::vector<double> counts;
    double live_time_seconds = 0.0;

    bool operator==(const PointSpectrum&) const = default;
};

}  // namespace tyx::models
