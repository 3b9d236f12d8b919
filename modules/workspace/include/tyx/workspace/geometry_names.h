#pragma once

// How a marked geometry is named for the user: the project overview, the report and the image
// overlays all use these, so a region reads the same everywhere.

#include <string>
#include <string_view>

#include "tyx/models/project_snapshot.h"

namespace tyx::workspace {

// "点" for point, "线" for line and multiline, "标注", "测量", else "区域" (exact comparison).
std::string geometryKindLabel(std::string_view kind);

// The label when set and not just the id; an imported spectrum's id; else the kind label
// followed by the id's trailing digits (roi-12, point -> 点12); else the id; else the kind label.
std::string geometryDisplayName(const models::GeometryReference& geometry);

}  // namespace tyx::workspace
