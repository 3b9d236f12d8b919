#pragma once

// The line shares within each family that measured standards showed, with their errors (the
// resource tools/algorithm-resources/fit-measured-shares writes). Where a standard covers an
// element's family at the analysis' beam energy, the model draws the family with these shares and
// trusts them to their measured error; elsewhere the table's shares and errors stand.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/algorithm/model_identification.h"

namespace tyx::algorithm {

inline constexpr const char* kMeasuredLineShares = "databases/measured_line_shares.csv";

// How far in beam energy beyond the standards measured a family their shares are carried: the
// shares within a family follow the overvoltage slowly (their subshells' ionisation and the
// depth their photons come from).
inline constexpr double kMeasuredShareReachKv = 5.0;

struct MeasuredShare {
    std::string element;
    LineFamily family = LineFamily::Other;
    std::string line;  // the catalogue line's label
    double beam_kv = 0.0;
    double share = 0.0;  // the line's counts over the family's strongest measured line's
    double error = 0.0;  // one standard error of share
};

// The rows of the resource; nullopt when a row is malformed (a field missing or not a number, a
// share or error below 0, a beam energy not above 0) or no header is found.
std::optional<std::vector<MeasuredShare>> read_measured_shares(std::string_view text);

// The candidates with the measured shares of their families at this beam: each covered family's
// measured lines keep their counts together (through the detector) and share them as measured,
// each line carrying its measured relative error; the weights are then scaled to the strongest
// line again. A family is covered where standards at beam energies on both sides of beam_kv
// measured it (the shares interpolated linearly in beam energy), or one within
// kMeasuredShareReachKv of it.
std::vector<ElementCandidate> with_measured_shares(std::vector<ElementCandidate> candidates,
                                                   const std::vector<MeasuredShare>& measured, double beam_kv,
                                                   const ElementDatabase& database);

}  // namespace tyx::algorithm
