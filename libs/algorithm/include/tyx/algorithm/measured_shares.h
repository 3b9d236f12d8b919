#pragma once

// The line shares within each family that measured standards showed, with their errors (the
// resource tools/algorithm-resources/fit-measured-shares writes). Where a standard covers an
// element's family at the analysis' beam energy, the identification's model, the quantification's
// line weights and the synthetic spectra all draw the family with these shares (the model trusting
// them to their measured error); elsewhere the table's shares and errors stand.

#include <map>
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

// The rows of the resource at path; none for an empty path, nullopt where it is named but cannot
// be read or parsed.
std::optional<std::vector<MeasuredShare>> load_measured_shares(const AlgorithmResourceProvider& provider,
                                                               const std::string& path);

struct MeasuredFraction {
    double fraction = 0.0;        // of the counts of the family's measured lines
    double relative_error = 0.0;  // one standard error of fraction over fraction
};

// Per line label of the element's family among `held`: its measured fraction at beam_kv. A family
// is covered where standards at beam energies on both sides of beam_kv measured it (the fractions
// interpolated linearly in beam energy), or one within kMeasuredShareReachKv of it; empty where it
// is not covered or fewer than two of the held lines were measured (one line alone has no share).
std::map<std::string, MeasuredFraction> measured_fractions(const std::vector<MeasuredShare>& measured,
                                                           const std::string& element, LineFamily family,
                                                           double beam_kv, const std::vector<std::string>& held);

// The weights (keyed "<element>|<line>") with each covered family's measured lines holding their
// summed weight together and parting it by their measured fractions; the other weights stand.
ElementLineWeights with_measured_weights(ElementLineWeights weights, const ElementCatalogue& catalogue,
                                         const std::vector<MeasuredShare>& measured, double beam_kv);

// The candidates with the measured shares of their families at this beam (measured_fractions): each
// covered family's measured lines keep their counts together (through the detector) and share them
// as measured, each line carrying its measured relative error; the weights are then scaled to the
// strongest line again.
std::vector<ElementCandidate> with_measured_shares(std::vector<ElementCandidate> candidates,
                                                   const std::vector<MeasuredShare>& measured, double beam_kv,
                                                   const ElementDatabase& database);

}  // namespace tyx::algorithm
