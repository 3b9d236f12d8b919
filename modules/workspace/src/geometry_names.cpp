#include "tyx/workspace/geometry_names.h"

namespace tyx::workspace {

std::string geometryKindLabel(std::string_view kind) {
    if (kind == "point") return "点";
    if (kind == "line" || kind == "multiline") return "线";
    if (kind == "annotation") return "标注";
    if (kind == "measurement") return "测量";
    return "区域";
}

std::string geometryDisplayName(const models::GeometryReference& geometry) {
    const std::string& id = geometry.geometryId;
    if (!geometry.label.empty() && geometry.label != id) return geometry.label;
    // An imported spectrum is kept under its file's name ("point-2-2"), which is no count of
    // marked points: "点2" would read as a second point 2. (The purpose is the workstation's
    // kImportedSpectrumPurpose, a layer this module does not see.)
    if (geometry.purpose == "imported-spectrum") return id.empty() ? geometryKindLabel(geometry.kind) : id;
    std::string name = geometryKindLabel(geometry.kind);
    std::size_t digits_start = id.size();
    while (digits_start > 0 && id[digits_start - 1] >= '0' && id[digits_start - 1] <= '9') --digits_start;
    if (digits_start < id.size()) return name + id.substr(digits_start);
    return id.empty() ? name : id;
}

}  // namespace tyx::workspace
