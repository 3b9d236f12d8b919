#pragma once

// Line weights of the quantification at the analysis' own beam energy and take-off angle: the
// counts per unit mass fraction that a pure-element target gives through the detector, from the
// line table's beam-independent part (photons per ionisation, atomic weight, detector
// efficiency) times the pure element's XPP emission Q(U0) x F(chi).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/resource_provider.h"
#include "tyx/algorithm/xpp_correction.h"

namespace tyx::algorithm {

// A line's photons that start with the ionisation of one subshell (directly or through
// Coster-Kronig transfers): the subshell's column in the edge table (0 K, 1-3 L1-L3, 4-8 M1-M5)
// and its fraction of the line's photons.
struct LineSource {
    std::size_t edge_column = 0;
    double fraction = 0.0;
};

struct LineSensitivity {
    double energy_kev = 0.0;
    double reference_weight = 0.0;       // the table's weight at its reference beam and angle
    double weight_per_emission = -1.0;   // the weight without Q(U0) x F(chi); -1 when the table has none
    std::vector<LineSource> sources;     // empty: the family's first edge (K, L3, M5) ionises it all
};

// "<element>|<line>" to the line's sensitivity columns.
using LineSensitivities = std::map<std::string, LineSensitivity, std::less<>>;

// The table's beam and angle for its weight column.
inline constexpr double kReferenceWeightBeamKev = 15.0;
inline constexpr double kReferenceWeightTakeoffDeg = 40.0;

// The detector whose efficiency every weight of the table holds (the table's generator): a
// polyimide window with its aluminium coat on a silicon support grid, a silicon dead layer and
// the active silicon. What models the continuum through that detector takes it from here.
struct LineTableDetector {
    double polymer_um = 0.50;
    double aluminium_um = 0.02;
    double dead_layer_um = 0.03;
    double crystal_mm = 0.45;
    double grid_open_fraction = 0.77;
    double grid_um = 380.0;
};
inline constexpr LineTableDetector kLineTableDetector{};

// Rows whose energy and weight (the fifth field, or the fourth in a row of four) are finite
// numbers, the weight >= 0 (0 is kept: the line is known, only not excited at the reference); a
// sixth field is the weight per emission when it is a finite number >= 0; a seventh lists the
// line's sources as "L1:0.1255 L2:0.0621 L3:0.8123", fractions that count relative to their sum
// (a list with an unknown subshell or a fraction that is not a number in [0, 1] is dropped
// whole). A later row replaces.
LineSensitivities read_line_sensitivities(std::string_view text);

// Q(U0) x F(chi) of the line's family for the pure element (keV^-2 g/cm²), 0 when the beam does
// not excite the family, -1 when the model cannot be formed (no atomic data, no mass absorption).
// edge_kev > 0 ionises a subshell other than the family's first at its own edge.
double pure_element_emission(const ElementAtomicData& element, LineFamily family, double line_energy_kev,
                             double e0_kev, double takeoff_deg, double edge_kev = 0.0);

// F(chi) / F(0) of the pure element: the share of the line's generated photons that leave the
// target towards the detector; -1 when the family is not excited or the model cannot be formed.
double pure_element_emitted_fraction(const ElementAtomicData& element, LineFamily family, double line_energy_kev,
                                     double e0_kev, double takeoff_deg);

// Per line energy of one family of the element: its emitted fraction F(chi) / F(0) in a specimen
// of the composition (the specimen's depth distribution and mass absorption, fractions
// normalised over the elements with atomic data) over that in the pure element
// (pure_element_emitted_fraction); -1 where the family is not excited or the model cannot be
// formed. The two depth distributions are formed once for all the lines.
std::vector<double> specimen_over_pure_emitted_fractions(const ElementAtomicData& element, LineFamily family,
                                                         const std::vector<double>& line_energies_kev, double e0_kev,
                                                         double takeoff_deg, const Composition& composition,
                                                         const ElementDatabase& database);

// A specimen as the emitted fractions read it, its elements looked up in the database once for
// all the lines asked about it. Holds pointers into the database, which must outlive it.
struct SpecimenMatrix {
    SpecimenMatrix(const Composition& composition, const ElementDatabase& database);

    XppCompositionMeans means;
    CompositionAbsorption absorption;
};

std::vector<double> specimen_over_pure_emitted_fractions(const ElementAtomicData& element, LineFamily family,
                                                         const std::vector<double>& line_energies_kev, double e0_kev,
                                                         double takeoff_deg, const SpecimenMatrix& specimen);

// The pure element's side of those ratios for one family's lines, the same in every specimen:
// formed once where many specimens weigh the same lines.
struct PureEmittedFractions {
    bool usable = false;  // the family is excited and its pure depth distribution formed
    double m = 0.0;       // the family's ionisation exponent
    double edge_kev = 0.0;
    double e0_kev = 0.0;
    double sine = 0.0;  // of the take-off angle
    std::vector<double> fractions;  // per line, F(chi) / F(0) in the pure element; NaN: no absorption
};
PureEmittedFractions pure_emitted_fractions(const ElementAtomicData& element, LineFamily family,
                                           const std::vector<double>& line_energies_kev, double e0_kev,
                                           double takeoff_deg);
std::vector<double> specimen_over_pure_emitted_fractions(const PureEmittedFractions& pure,
                                                         const std::vector<double>& line_energies_kev,
                                                         const SpecimenMatrix& specimen);

// Weights at e0 and the take-off angle, keyed like read_element_line_weights: lines the beam
// cannot excite are left out (weight 0), as are lines without a usable weight. A line with
// sources sums their fractions x emission, each subshell at its own edge. Without a weight
// per emission the reference weight is scaled by the emission ratio to the reference; without
// atomic data, or for an e0 or angle that is not a positive number, the reference weight stands.
ElementLineWeights line_weights_at(const LineSensitivities& table, const ElementDatabase& database, double e0_kev,
                                   double takeoff_deg);

}  // namespace tyx::algorithm
