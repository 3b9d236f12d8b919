#pragma once

// The names the application gives marked geometries (overlays, reports, the project page). They
// are made once below the desktop layer so the project overview can use them too.

#include "tyx/workspace/geometry_names.h"

namespace tyx::desktop {

using workspace::geometryDisplayName;
using workspace::geometryKindLabel;

}  // namespace tyx::desktop
