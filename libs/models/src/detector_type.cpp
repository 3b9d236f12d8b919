#include "tyx/models/detector_type.h"

namespace tyx::models {

DetectorType detector_type_from_name(std::string_view name) {
    if (name == "SDD") return DetectorType::SDD;
    if (name == "Si(Li)" || name == "SILI") return DetectorType::SiLi;
    if (name == "CdTe" || name == "CDTE") return DetectorType::CdTe;
    if (name == "CZT") return DetectorType::CZT;
    if (name == "HPGe" || name == "HPGE") return DetectorType::HPGe;
    if (name == "Other" || name == "OTHER") return DetectorType::Other;
    return DetectorType::Unknown;
}

const char* detector_type_word(DetectorType type) {
    switch (type) {
    case DetectorType::SDD: return "SDD";
    case DetectorType::SiLi: return "Si(Li)";
    case DetectorType::CdTe: return "CdTe";
    case DetectorType::CZT: return "CZT";
    case DetectorType::HPGe: return "HPGe";
    case DetectorType::Other: return "Other";
    default: return "UNKNOWN";
    }
}

}  // namespace tyx::models
