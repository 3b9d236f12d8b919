#pragma once

#include <cstdint>

namespace tyx::models {

// Shape of a project geometry or an analysis object.
enum class GeometryKind : std::int32_t { Point = 0, Line = 1, Area = 2 };

}  // namespace tyx::models
