#pragma once

#include <cstdint>
#include <string_view>

namespace tyx::models {

// Kind of X-ray detector, as device profiles, spectrum results and exported spectra record it.
enum class DetectorType : std::int32_t { Unknown = 0, SDD = 1, SiLi = 2, CdTe = 3, CZT = 4, HPGe = 5, Other = 6 };

// "SDD", "Si(Li)"/"SILI", "CdTe"/"CDTE", "CZT", "HPGe"/"HPGE", "Other"/"OTHER", compared exactly;
// every other text, the empty one included, is Unknown.
DetectorType detector_type_from_name(std::string_view name);

// The word written for a code: "SDD", "Si(Li)", "CdTe", "CZT", "HPGe", "Other"; "UNKNOWN" for
// any other code.
const char* detector_type_word(DetectorType type);

}  // namespace tyx::models
