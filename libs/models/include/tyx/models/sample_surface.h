#pragma once

#include <cstdint>

namespace tyx::models {

// Whether the sample is coated; words "UNKNOWN", "NO", "YES".
enum class CoatingState : std::int32_t { Unknown = 0, No = 1, Yes = 2 };

// Whether the sample surface is flat; words "UNKNOWN", "FLAT", "NOT_FLAT".
enum class SurfaceFlatness : std::int32_t { Unknown = 0, Flat = 1, NotFlat = 2 };

}  // namespace tyx::models
