#pragma once

#include <string>

namespace tyx::models {

// One element of an analysis result as the project stores and reports it. The percentages are
// percent; 0 means that the value is missing.
struct ResultElementEntry {
    std::string elementSymbol;
    std::string line;  // X-ray line label; may be empty
    double weightPercent = 0.0;
    double sigma = 0.0;
    double atomicPercent = 0.0;
    double lineEnergyKev = 0.0;
    // A trace or an artefact of the matrix correction, not a major (see QuantResultRow).
    bool traceByCorrection = false;
    // Of those, a chamber's stray line (see QuantResultRow).
    bool chamberStray = false;

    bool operator==(const ResultElementEntry&) const = default;
};

}  // namespace tyx::models
