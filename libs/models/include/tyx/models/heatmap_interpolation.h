#pragma once

#include <cstdint>

namespace tyx::models {

// Interpolation of element maps: raw data, interpolated, or one of the levels 2 to 6.
enum class HeatmapInterpolationLevel : std::int32_t {
    Raw = 0,
    Interpolated = 1,
    Level2 = 2,
    Level3 = 3,
    Level4 = 4,
    Level5 = 5,
    Level6 = 6,
};

}  // namespace tyx::models
