#pragma once

// The line shares within each family that measured standards showed, with their errors (the
// resource tools/algorithm-resources/fit-measured-shares writes). Each share is read as a correction
// of the line table's emission: the share over the one the table's model gives the line in its own
// standard (that matrix's absorption at its beam, the table's detector), so that a family measured
// in pure Ti is drawn in SrTiO3 with SrTiO3's absorption. Where a standard covers an element's
// family at the analysis' beam energy, the identification's model, the published element fit, the
// quantification's line weights and the synthetic spectra all part the family's weight by these
// corrections (the model trusting them to their measured error); elsewhere the table's shares and
// errors stand.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/algorithm/line_weights.h"
#include "tyx/algorithm/model_identification.h"

namespace tyx::algorithm {

inline constexpr const char* kMeasuredLineShares = "databases/measured_line_shares.csv";

// How far in beam energy above the highest standard that measured a family its corrections are
// carried. Never below the lowest: nearer its edges a family's lines part by their subshells'
// ionisation, which the corrections measured at a higher overvoltage do not hold.
inline constexpr double kMeasuredShareReachKv = 5.0;

struct MeasuredShare {
    std::string element;
    LineFamily family = LineFamily::Other;
    std::string line;  // the catalogue line's label
    double beam_kv = 0.0;
    double share = 0.0;  // the line's counts over the family's strongest measured line's
    double error = 0.0;  // one standard error of share
    double takeoff_deg = 0.0;  // the standard's
    Composition standard;      // the standard's mass fractions (any scale)
    // share over the share the line table's model gives the line in the standard (with_emitted);
    // 0 until then.
    double emitted = 0.0;
};

// The rows of the resource; nullopt when a row is malformed (a field missing or not a number, a
// share or error below 0, a beam energy or take-off angle not above 0, a standard's composition
// not "<element>:<mass fraction>" pairs above 0) or no header is found.
std::optional<std::vector<MeasuredShare>> read_measured_shares(std::string_view text);

// The rows with their emitted shares: each share over the table's line weight at the standard's
// beam and take-off angle, times the line's emitted fraction in the standard over that in the pure
// element, times its share outside the Si escape peak. nullopt where a row's line is not in the
// table or the model gives it no weight in its standard.
std::optional<std::vector<MeasuredShare>> with_emitted(std::vector<MeasuredShare> rows,
                                                       const LineSensitivities& table,
                                                       const ElementDatabase& database);

// The paths of the tables the emitted shares are formed from.
struct MeasuredShareTables {
    std::string element_lines;
    std::string atomic_data;
    std::string edge_energies;
};

// The rows of the resource's text with their emitted shares (with_emitted against the line
// table's text); nullopt where either cannot be parsed. A resource of no rows needs no table.
std::optional<std::vector<MeasuredShare>> parse_measured_shares(std::string_view shares, std::string_view element_lines,
                                                                const ElementDatabase& database);

// The rows of the resource at path with their emitted shares, as the provider holds them; none
// for an empty path, nullopt where it is named but it or a table cannot be read or parsed.
std::optional<std::vector<MeasuredShare>> load_measured_shares(const AlgorithmResourceProvider& provider,
                                                               const std::string& path,
                                                               const MeasuredShareTables& tables);

struct MeasuredFraction {
    double fraction = 0.0;        // the line's emitted share over the sum of the family's measured lines'
    double relative_error = 0.0;  // one standard error of the measured share over the share
};

// Per line label of the element's family among `held`: its emitted fraction at beam_kv. A family
// is covered where standards at beam energies on both sides of beam_kv measured it (the fractions
// interpolated linearly in beam energy), or at beam_kv, or the highest up to kMeasuredShareReachKv
// below it; empty where it is not covered or fewer than two of the held lines were measured (one
// line alone has no share).
std::map<std::string, MeasuredFraction> measured_fractions(const std::vector<MeasuredShare>& measured,
                                                           const std::string& element, LineFamily family,
                                                           double beam_kv, const std::vector<std::string>& held);

// The weights of one family's lines (weights[i] that of labels[i]) with its measured lines parted
// again: each one's weight times its emitted fraction, their sum kept; the others stand.
void part_as_measured(const std::map<std::string, MeasuredFraction>& fractions,
                      const std::vector<std::string>& labels, const std::vector<double*>& weights);

// The weights (keyed "<element>|<line>") with each covered family's measured lines parted again
// (part_as_measured); the other weights stand.
ElementLineWeights with_measured_weights(ElementLineWeights weights, const ElementCatalogue& catalogue,
                                         const std::vector<MeasuredShare>& measured, double beam_kv);

// The candidates with the measured shares of their families at this beam: each covered family's
// measured lines parted again (part_as_measured), each line carrying its measured relative error;
// the weights are then scaled to the strongest line again.
std::vector<ElementCandidate> with_measured_shares(std::vector<ElementCandidate> candidates,
                                                   const std::vector<MeasuredShare>& measured, double beam_kv);

}  // namespace tyx::algorithm
