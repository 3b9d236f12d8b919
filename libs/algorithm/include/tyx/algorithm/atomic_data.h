#pragma once

// Per-element atomic data for the matrix corrections: atomic numbers and weights, absorption
// edges, shells and emission lines read from the ElamDB text and the edge-energy table, and
// mass absorption coefficients after Heinrich (1986). Files carry eV; everything here that
// is not an edge array is in keV.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tyx::algorithm {

enum class LineFamily : std::int32_t { K = 0, L = 1, M = 2, Other = 3 };

// K, L or M from the first character of a label; Other for anything else and for "".
LineFamily line_family(std::string_view label);

// Whether the label is a family's alpha line ("Kalpha", "Lalpha", "Malpha").
inline bool is_alpha_label(std::string_view label) {
    return label == "Kalpha" || label == "Lalpha" || label == "Malpha";
}

struct AbsorptionShell {
    LineFamily family = LineFamily::Other;
    double edge_energy_kev = 0.0;
    double fluorescence_yield = 0.0;
    double jump_ratio = 0.0;
    std::string level;  // the subshell as the file names it: "K", "L1" ... "M5"
};

struct EmissionLine {
    std::string label;
    LineFamily family = LineFamily::Other;
    double energy_kev = 0.0;
    double relative_intensity = 0.0;
    std::string initial_level;  // the subshell whose vacancy it fills: "L3" of "L3-M5"
};

// K, L1, L2, L3, M1, M2, M3, M4, M5 and the cut-off X of the lowest absorption region, in eV.
using EdgeEnergies = std::array<double, 10>;

struct ElementAtomicData {
    std::int32_t atomic_number = 0;
    double atomic_weight = 0.0;
    EdgeEnergies edge_energies_ev{};
    std::vector<AbsorptionShell> shells;
    std::vector<EmissionLine> lines;

    // Critical excitation energy in keV: K edge for K, L3 for L, M5 for M, 0 otherwise.
    double edge_energy_kev(LineFamily family) const;
};

using ElementDatabase = std::map<std::string, ElementAtomicData, std::less<>>;

// Element symbol to mass fraction; only entries above 0 take part in any computation.
using Composition = std::map<std::string, double, std::less<>>;

struct AtomicWeight {
    std::int32_t atomic_number = 0;
    double atomic_weight = 0.0;
};

std::vector<std::string> split_whitespace(std::string_view line);
// Fields split at every ","; fields are not trimmed.
std::vector<std::string> split_csv_fields(std::string_view line);
// Removes space, tab, CR and LF at both ends.
std::string_view trim_whitespace(std::string_view text);

std::map<std::int32_t, EdgeEnergies> parse_edge_energies(std::string_view text);
ElementDatabase parse_element_database(std::string_view elam_text, std::string_view edge_text);

// Symbol to atomic number and weight from the "Element" lines; lines with a non-numeric or
// non-positive number are left out.
std::map<std::string, AtomicWeight, std::less<>> read_atomic_weights(std::string_view elam_text);

// cm²/g at photon_energy_kev, or -1 when unavailable (Z outside 3..95, no weight).
double heinrich_mass_absorption(std::int32_t atomic_number, double atomic_weight,
                                const EdgeEnergies& edges_ev, double photon_energy_kev);

// heinrich_mass_absorption of one element with its fit's coefficients in every absorption region
// formed once, for an element asked at many energies.
class HeinrichAbsorption {
public:
    explicit HeinrichAbsorption(const ElementAtomicData& element);

    double at(double photon_energy_kev) const;

    // One region's fit (eV): c Z^4 / A, n, b and a.
    struct Fit {
        double scale = 0.0;
        double n = 0.0;
        double b = 0.0;
        double a = 0.0;
    };

private:
    EdgeEnergies edges_{};
    bool usable_ = false;     // Z in 3..95 and a weight
    double cutoff_zero_ = 0.0;  // where below the lowest region's cut-off the coefficient reaches 0
    std::array<Fit, 10> fits_{};  // by absorption region
};

// Fraction-weighted coefficient over the entries with data, or -1 when none qualifies.
double composition_mass_absorption(double photon_energy_kev, const Composition& composition,
                                   const ElementDatabase& database);

// composition_mass_absorption with the composition's elements looked up in the database once, for
// a composition asked at many energies.
class CompositionAbsorption {
public:
    CompositionAbsorption(const Composition& composition, const ElementDatabase& database);

    double at(double photon_energy_kev) const;

private:
    struct Part {
        double fraction = 0.0;
        HeinrichAbsorption absorption;
    };
    std::vector<Part> parts_;  // the entries above 0 that the database holds, in the composition's order
};

}  // namespace tyx::algorithm
