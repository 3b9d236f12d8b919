/*
 * Computes line weights for a beam energy and take-off angle, and the ratio of a line's emitted
 * fraction in a specimen to that in its pure element. read_line_sensitivities parses the table
 * that line_weights_at then scales with emissions formed from the XPP depth distribution. The
 * ratio is formed in two stages: pure_emitted_fractions does the part that does not depend on the
 * specimen, and the last overload of specimen_over_pure_emitted_fractions adds a SpecimenMatrix to
 * it. pure_element_emission returns 0 for a line that is not excited and -1 for one that cannot be
 * formed, so its result needs a test before use.
 */
#include "tyx/algorithm/line_weights.h"

#include "tyx/algorithm/xpp_correction.h"
#include "tyx/foundation/numbers.h"
#include "xpp_model.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>
#include <optional>

namespace tyx::algorithm {
namespace {

// Comparisons with NaN are false, so NaN is refused in both arguments. The upper bound also shuts
// out an infinite angle, while the beam energy needs isfinite for that.
bool usable_geometry(double e0_kev, double takeoff_deg) {
    return e0_kev > 0.0 && std::isfinite(e0_kev) && takeoff_deg > 0.0 && takeoff_deg < 90.0;
}

// "L1:0.1255 L2:0.0621 L3:0.8123"; empty when any entry is not a known subshell with a fraction
// in [0, 1], so that a damaged list falls back to the one-edge model rather than losing photons.
std::vector<LineSource> read_sources(std::string_view text) {
    // The position in this list becomes edge_column, which sources_emission uses as an index into
    // edge_energies_ev; the order must stay that of the element's edges.
    static constexpr std::string_view kColumns[] = {"K", "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5"};
    std::vector<LineSource> sources;
    std::size_t at = 0;
    while (at < text.size()) {
        // For the last entry find returns npos, which min turns into the text's length; the next
        // start then lies past the end and stops the loop.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view entry = text.substr(at, end - at);
        at = end + 1;
        if (entry.empty()) {
            continue;
        }
        const std::size_t colon = entry.find(':');
        // Without a colon the whole entry is looked up as the name, but its fraction stays empty
        // and the list is rejected below.
        const auto column = std::find(std::begin(kColumns), std::end(kColumns), entry.substr(0, colon));
        const std::optional<double> fraction = colon == std::string_view::npos
                                                   ? std::nullopt
                                                   : foundation::parse_finite_double_c(entry.substr(colon + 1));
        if (column == std::end(kColumns) || !fraction || *fraction < 0.0 || *fraction > 1.0) {
            return {};
        }
        sources.push_back({static_cast<std::size_t>(column - std::begin(kColumns)), *fraction});
    }
    return sources;
}

}  // namespace

// Keys each usable row by "element|line" from its first two fields. Rows with fewer than four
// fields, with an energy or weight that does not parse, or with a negative weight are skipped
// without notice, which also passes over a header of plain words.
LineSensitivities read_line_sensitivities(std::string_view text) {
    LineSensitivities table;
    for (const std::string& line : split_resource_lines(text)) {
        const std::vector<std::string> fields = split_trimmed_fields(line);
        if (fields.size() < 4) {
            continue;
        }
        // As read_element_line_weights: a table of four columns has its weight in the fourth.
        const std::optional<double> energy = foundation::parse_finite_double_c(fields[2]);
        const std::optional<double> weight = foundation::parse_finite_double_c(fields[fields.size() >= 5 ? 4 : 3]);
        if (!energy || !weight || *weight < 0.0) {
            continue;
        }
        LineSensitivity s;
        s.energy_kev = *energy;
        s.reference_weight = *weight;
        if (fields.size() >= 6) {
            // line_weights_at uses this factor only when it is zero or more, so a value that is
            // unreadable or negative is not stored.
            if (const std::optional<double> per = foundation::parse_finite_double_c(fields[5]); per && *per >= 0.0) {
                s.weight_per_emission = *per;
            }
        }
        if (fields.size() >= 7) {
            s.sources = read_sources(fields[6]);
        }
        // A later row with the same element and line replaces the earlier one.
        table.insert_or_assign(fields[0] + "|" + fields[1], std::move(s));
    }
    return table;
}

namespace {

// The shape and chi hold a usable result only with status 1; both callers return before reading
// them otherwise.
struct PureEmission {
    XppParameters shape;
    double chi = 0.0;
    double status = -1.0;  // 1 formed, 0 not excited, -1 not formed
};

// Forms the depth distribution of a line in its own pure element. A positive edge_kev replaces the
// family's edge, which is how sources_emission ionises one subshell at a time.
PureEmission pure_emission(const ElementAtomicData& element, LineFamily family, double line_energy_kev, double e0_kev,
                           double takeoff_deg, double edge_kev = 0.0) {
    PureEmission out;
    const double m = ionisation_exponent(family, element.atomic_number);
    const double ec = edge_kev > 0.0 ? edge_kev : element.edge_energy_kev(family);
    if (m < 0.0 || !(ec > 0.0) || !(element.atomic_weight > 0.0) || !usable_geometry(e0_kev, takeoff_deg)) {
        return out;
    }
    // The beam must exceed the edge by a hair, or the line counts as not excited, which is a
    // result and not a failure. A 5 keV beam on an 8 keV edge gives 0.625 and status 0.
    if (!(e0_kev / ec >= 1.0 + 1e-6)) {
        out.status = 0.0;
        return out;
    }
    const double mu = heinrich_mass_absorption(element.atomic_number, element.atomic_weight, element.edge_energies_ev,
                                               line_energy_kev);
    if (!(mu >= 0.0)) {
        return out;
    }
    xpp_detail::MeansAccumulator pure;
    pure.add(1.0, element);
    out.shape = xpp_parameters(ec, e0_kev, m, pure.means(), 1.0);
    if (out.shape.status == XppStatus::notExcited) {
        out.status = 0.0;
    } else if (out.shape.ok()) {
        // The way out to the detector is longer than the depth by 1 / sin of the take-off angle:
        // at 30 degrees a coefficient of 200 becomes a chi of 400.
        out.chi = mu / std::sin(takeoff_deg * std::numbers::pi / 180.0);
        out.status = 1.0;
    }
    return out;
}

// Sum over the line's sources of fraction x emission with the subshell ionised at its own edge,
// the fractions taken relative to their sum (the table rounds them; a short list must not scale
// the weight down): 0 when none is excited, -1 when an excited one cannot be formed.
double sources_emission(const ElementAtomicData& element, LineFamily family, const LineSensitivity& line,
                        double e0_kev, double takeoff_deg) {
    double sum = 0.0;
    double fractions = 0.0;
    for (const LineSource& source : line.sources) {
        fractions += source.fraction;
    }
    // An empty list, or one of zeros only, falls back to the family's single edge, and the
    // division below never sees a zero sum.
    if (!(fractions > 0.0)) {
        return pure_element_emission(element, family, line.energy_kev, e0_kev, takeoff_deg);
    }
    for (const LineSource& source : line.sources) {
        // The edges are in eV and the emission wants keV. A missing edge is passed as 0.0, for
        // which pure_emission takes the family's edge instead.
        const double edge_ev = element.edge_energies_ev[source.edge_column];
        const double emission = pure_element_emission(element, family, line.energy_kev, e0_kev, takeoff_deg,
                                                      edge_ev > 0.0 ? edge_ev / 1000.0 : 0.0);
        if (emission < 0.0) {
            return -1.0;
        }
        // Fractions 0.1 and 0.8 enter as 0.111 and 0.889, so a list that sums to 0.9 gives a
        // weight of full size.
        sum += source.fraction / fractions * emission;
    }
    return sum;
}

}  // namespace

// A product that is not positive and finite is turned into -1. A returned 0 therefore means only
// that the line is not excited, which line_weights_at relies on when it compares with 0.0 exactly.
double pure_element_emission(const ElementAtomicData& element, LineFamily family, double line_energy_kev,
                             double e0_kev, double takeoff_deg, double edge_kev) {
    const PureEmission e = pure_emission(element, family, line_energy_kev, e0_kev, takeoff_deg, edge_kev);
    if (e.status <= 0.0) {
        return e.status;
    }
    const double emission = e.shape.q * e.shape.emitted(e.chi);
    return emission > 0.0 && std::isfinite(emission) ? emission : -1.0;
}

// Divides the emission with absorption by the same shape's emission at chi 0. Unlike
// pure_element_emission it answers -1 for a line that is not excited as well.
double pure_element_emitted_fraction(const ElementAtomicData& element, LineFamily family, double line_energy_kev,
                                     double e0_kev, double takeoff_deg) {
    const PureEmission e = pure_emission(element, family, line_energy_kev, e0_kev, takeoff_deg);
    if (e.status <= 0.0) {
        return -1.0;
    }
    const double fraction = e.shape.emitted(e.chi) / e.shape.emitted(0.0);
    return fraction > 0.0 && std::isfinite(fraction) ? fraction : -1.0;
}

// Gathers what depends on the composition alone, so that one object can serve many elements and
// line families.
SpecimenMatrix::SpecimenMatrix(const Composition& composition, const ElementDatabase& database)
    : means(xpp_composition_means(composition, database)), absorption(composition, database) {}

// Builds the matrix for this call only. A caller with several families in one composition can
// build it once and use the next overload, as part_by_specimen does.
std::vector<double> specimen_over_pure_emitted_fractions(const ElementAtomicData& element, LineFamily family,
                                                         const std::vector<double>& line_energies_kev, double e0_kev,
                                                         double takeoff_deg, const Composition& composition,
                                                         const ElementDatabase& database) {
    return specimen_over_pure_emitted_fractions(element, family, line_energies_kev, e0_kev, takeoff_deg,
                                                SpecimenMatrix(composition, database));
}

std::vector<double> specimen_over_pure_emitted_fractions(const ElementAtomicData& element, LineFamily family,
                                                         const std::vector<double>& line_energies_kev, double e0_kev,
                                                         double takeoff_deg, const SpecimenMatrix& specimen) {
    return specimen_over_pure_emitted_fractions(
        pure_emitted_fractions(element, family, line_energies_kev, e0_kev, takeoff_deg), line_energies_kev, specimen);
}

// Keeps the pure element's side of the ratio, together with the edge, beam energy, exponent and
// sine that the specimen's side must share. usable is set only once the pure shape has been
// formed.
PureEmittedFractions pure_emitted_fractions(const ElementAtomicData& element, LineFamily family,
                                           const std::vector<double>& line_energies_kev, double e0_kev,
                                           double takeoff_deg) {
    PureEmittedFractions out;
    const double m = ionisation_exponent(family, element.atomic_number);
    const double ec = element.edge_energy_kev(family);
    if (m < 0.0 || !(ec > 0.0) || !(element.atomic_weight > 0.0) || !usable_geometry(e0_kev, takeoff_deg) ||
        !(e0_kev / ec >= 1.0 + 1e-6)) {
        return out;
    }
    xpp_detail::MeansAccumulator pure;
    pure.add(1.0, element);
    const XppParameters pure_shape = xpp_parameters(ec, e0_kev, m, pure.means(), 1.0);
    if (!pure_shape.ok()) {
        return out;
    }
    out.usable = true;
    out.m = m;
    out.edge_kev = ec;
    out.e0_kev = e0_kev;
    out.sine = std::sin(takeoff_deg * std::numbers::pi / 180.0);
    out.fractions.reserve(line_energies_kev.size());
    for (const double energy : line_energies_kev) {
        const double mu_pure =
            heinrich_mass_absorption(element.atomic_number, element.atomic_weight, element.edge_energies_ev, energy);
        // A line without an absorption coefficient gets NaN instead of being dropped, so the
        // fractions stay aligned with the energies.
        out.fractions.push_back(mu_pure >= 0.0 ? pure_shape.emitted(mu_pure / out.sine) / pure_shape.emitted(0.0)
                                               : std::numeric_limits<double>::quiet_NaN());
    }
    return out;
}

// Returns one entry per energy, -1 where no ratio can be formed. The energies must be those, in
// the same order, that the pure fractions were made for.
std::vector<double> specimen_over_pure_emitted_fractions(const PureEmittedFractions& pure,
                                                         const std::vector<double>& line_energies_kev,
                                                         const SpecimenMatrix& specimen) {
    std::vector<double> out(line_energies_kev.size(), -1.0);
    if (!pure.usable) {
        return out;
    }
    // Only the composition means differ from the pure shape, so the ratio shows the effect of the
    // matrix and nothing else.
    const XppParameters shape = xpp_parameters(pure.edge_kev, pure.e0_kev, pure.m, specimen.means, 1.0);
    if (!shape.ok()) {
        return out;
    }
    for (std::size_t i = 0; i < line_energies_kev.size() && i < pure.fractions.size(); ++i) {
        const double in_pure = pure.fractions[i];
        // The NaN mark is tested first, which spares the specimen lookup for a line that has no
        // pure fraction.
        const double mu = std::isnan(in_pure) ? -1.0 : specimen.absorption.at(line_energies_kev[i]);
        if (!(mu >= 0.0)) {
            continue;
        }
        const double in_specimen = shape.emitted(mu / pure.sine) / shape.emitted(0.0);
        // Fractions of 0.6 in the specimen and 0.8 in the pure element give 0.75. A division by
        // zero does no harm, as the test below drops its result.
        const double ratio = in_specimen / in_pure;
        if (in_pure > 0.0 && in_specimen > 0.0 && std::isfinite(ratio)) {
            out[i] = ratio;
        }
    }
    return out;
}

// Scales each table entry to the requested beam and angle. The table's own weight stands where the
// geometry is unusable, the element has no usable record or the emission cannot be formed. Entries
// that end at zero are left out, so a lookup sees an unexcited line as a missing key.
ElementLineWeights line_weights_at(const LineSensitivities& table, const ElementDatabase& database, double e0_kev,
                                   double takeoff_deg) {
    ElementLineWeights weights;
    const bool geometry = usable_geometry(e0_kev, takeoff_deg);
    for (const auto& [key, s] : table) {
        const std::size_t bar = key.find('|');
        const std::string_view element = std::string_view(key).substr(0, bar);
        const std::string_view line = bar == std::string::npos ? std::string_view() : std::string_view(key).substr(bar + 1);
        const ElementAtomicData* data = geometry ? xpp_detail::usable_element(database, element) : nullptr;
        double weight = s.reference_weight;
        if (data != nullptr) {
            const LineFamily family = line_family(line);
            // The list of subshells is used only with a factor per emission. Scaling from the
            // reference weight works with the family's single edge on both sides of its ratio.
            const double emission = s.weight_per_emission >= 0.0 && !s.sources.empty()
                                        ? sources_emission(*data, family, s, e0_kev, takeoff_deg)
                                        : pure_element_emission(*data, family, s.energy_kev, e0_kev, takeoff_deg);
            if (emission == 0.0) {
                weight = 0.0;  // not excited at this beam energy
            } else if (emission > 0.0 && s.weight_per_emission >= 0.0) {
                weight = s.weight_per_emission * emission;
            } else if (emission > 0.0 && s.reference_weight > 0.0) {
                // The table's weight holds for the reference beam and angle, so it is scaled by
                // the ratio of emissions: 0.5 with emissions 3 now and 2 at reference gives 0.75.
                // Without a reference emission it stays as it is.
                const double reference = pure_element_emission(*data, family, s.energy_kev, kReferenceWeightBeamKev,
                                                               kReferenceWeightTakeoffDeg);
                weight = reference > 0.0 ? s.reference_weight * emission / reference : s.reference_weight;
            }
        }
        if (weight > 0.0 && std::isfinite(weight)) {
            weights.emplace(key, weight);
        }
    }
    return weights;
}

}  // namespace tyx::algorithm
