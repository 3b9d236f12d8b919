/*
 * Turns two text tables into an element database and computes mass absorption coefficients from
 * it. The parsers split text into lines and tokens, gather one element at a time in a builder,
 * then join the absorption edges by atomic number. For a coefficient, the photon energy is
 * compared with the element's edges to pick a region, the region and atomic number give the fit
 * parameters, and the fit is evaluated at that energy. This runs either directly for one energy or
 * through objects that form the fits beforehand. A coefficient of -1 means unavailable, and
 * mixtures leave such elements out.
 */
#include "tyx/algorithm/atomic_data.h"

#include "tyx/foundation/numbers.h"

#include <cmath>
#include <optional>

namespace tyx::algorithm {
namespace {

// Vertical tab and form feed separate tokens here, although trim_whitespace does not strip them.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The pieces between separators: a text without one is one piece, an empty text one empty piece.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
    // The pieces are views into the text, so the text must outlive them. A trailing separator
    // yields an empty last piece: "a,b," gives "a", "b" and "".
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// A carriage return before the newline stays on the line; callers lose it by trimming or by
// splitting at blanks.
std::vector<std::string_view> split_lines(std::string_view text) {
    return split_at(text, '\n');
}

// Whole-token numbers only: "12abc", "inf" and "nan" are not numbers in these files.
std::optional<double> number(std::string_view token) {
    return foundation::parse_double(trim_whitespace(token));
}

std::optional<std::int32_t> integer(std::string_view token) {
    return foundation::parse_int32(trim_whitespace(token));
}

// The element being read. An empty symbol means that none is open, and whatever has been gathered
// is then dropped by store.
struct ElementBuilder {
    std::string symbol;
    ElementAtomicData data;
};

// Closes the current element: it enters the database only with a symbol and a positive atomic
// number, and a repeated symbol replaces the earlier entry. The builder is reset in either case,
// which also gives the moved-from data a defined state, so a second call in a row adds nothing.
void store(ElementBuilder& builder, ElementDatabase& database) {
    if (!builder.symbol.empty() && builder.data.atomic_number > 0) {
        builder.data.edge_energies_ev = {};
        database.insert_or_assign(builder.symbol, std::move(builder.data));
    }
    builder = ElementBuilder{};
}

}  // namespace

// Only the first character decides, and case matters: "K-L3" and "K" are both K, while "k" is
// Other.
LineFamily line_family(std::string_view label) {
    if (label.empty()) {
        return LineFamily::Other;
    }
    switch (label.front()) {
    case 'K':
        return LineFamily::K;
    case 'L':
        return LineFamily::L;
    case 'M':
        return LineFamily::M;
    default:
        return LineFamily::Other;
    }
}

// Each family is represented by one edge of the table: index 0 for K, 3 for L3 and 8 for M5, the
// same positions that heinrich_region reads. The table is in eV, hence the division. A result of 0
// means no edge is known.
double ElementAtomicData::edge_energy_kev(LineFamily family) const {
    switch (family) {
    case LineFamily::K:
        return edge_energies_ev[0] / 1000.0;
    case LineFamily::L:
        return edge_energies_ev[3] / 1000.0;
    case LineFamily::M:
        return edge_energies_ev[8] / 1000.0;
    default:
        return 0.0;
    }
}

std::string_view trim_whitespace(std::string_view text) {
    const auto strip = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && strip(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && strip(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Runs of blanks count as one separator and give no empty tokens, so a blank line returns an empty
// list. The tokens are copies and do not depend on the line.
std::vector<std::string> split_whitespace(std::string_view line) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) {
            ++i;
        }
        if (i > start) {
            tokens.emplace_back(line.substr(start, i - start));
        }
    }
    return tokens;
}

// Empty fields are kept so that later columns hold their positions, and fields are not trimmed.
// Quotes have no special meaning, so a comma always separates.
std::vector<std::string> split_csv_fields(std::string_view line) {
    const std::vector<std::string_view> pieces = split_at(line, ',');
    return {pieces.begin(), pieces.end()};
}

std::map<std::int32_t, EdgeEnergies> parse_edge_energies(std::string_view text) {
    std::map<std::int32_t, EdgeEnergies> table;
    for (std::string_view raw : split_lines(text)) {
        const std::string_view line = trim_whitespace(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const std::vector<std::string> fields = split_csv_fields(line);
        // The atomic number and the energies at index 0 to 9 need eleven fields; a header or short
        // row is passed over, and extra columns are ignored.
        if (fields.size() < 11) {
            continue;
        }
        const std::optional<std::int32_t> z = integer(fields[0]);
        if (!z || *z < 1) {
            continue;
        }
        EdgeEnergies edges{};
        bool ok = true;
        // A row counts as a whole: the first field that is not a number ends the loop and the row
        // is dropped, so no partly filled edge set reaches the table.
        for (std::size_t i = 0; i < edges.size() && ok; ++i) {
            const std::optional<double> v = number(fields[i + 1]);
            ok = v.has_value();
            if (ok) {
                edges[i] = *v;
            }
        }
        if (ok) {
            table.insert_or_assign(*z, edges);
        }
    }
    return table;
}

// Reads keyword records in order, with the builder holding the element that the Edge and line
// records belong to. A record with too few tokens or an unreadable number is skipped without an
// error.
ElementDatabase parse_element_database(std::string_view elam_text, std::string_view edge_text) {
    ElementDatabase database;
    ElementBuilder builder;
    bool in_lines = false;
    for (std::string_view line : split_lines(elam_text)) {
        const std::vector<std::string> tokens = split_whitespace(line);
        if (tokens.empty()) {
            continue;
        }
        const std::string& key = tokens[0];
        if (key == "Element") {
            if (tokens.size() < 9) {
                continue;
            }
            store(builder, database);
            in_lines = false;
            const std::optional<std::int32_t> z = integer(tokens[3]);
            const std::optional<double> weight = number(tokens[7]);
            // If either number is unreadable, the builder stays without a symbol. The Edge and
            // line records that follow are still gathered, but store drops them, so they cannot
            // attach to the previous element.
            if (z && weight) {
                builder.symbol = tokens[1];
                builder.data.atomic_number = *z;
                builder.data.atomic_weight = *weight;
            }
        } else if (key == "EndElement") {
            store(builder, database);
            in_lines = false;
        } else if (key == "Edge") {
            if (tokens.size() < 5) {
                continue;
            }
            const std::optional<double> energy = number(tokens[2]);
            const std::optional<double> yield = number(tokens[3]);
            const std::optional<double> jump = number(tokens[4]);
            if (energy && yield && jump) {
                // Shell and line energies are converted from eV to keV here, while
                // edge_energies_ev stays in eV for the Heinrich fit.
                builder.data.shells.push_back(
                    AbsorptionShell{line_family(tokens[1]), *energy / 1000.0, *yield, *jump, tokens[1]});
            }
        } else if (key == "Lines") {
            // Rows inside the block begin with a transition label instead of a keyword, so this
            // flag is what marks them as data.
            in_lines = true;
        } else if (key == "EndLines") {
            in_lines = false;
        } else if (in_lines && tokens.size() >= 4) {
            const std::optional<double> energy = number(tokens[2]);
            const std::optional<double> intensity = number(tokens[3]);
            if (energy && intensity) {
                // The last field is the label up to its first hyphen: "K-L3" gives "K". Without a
                // hyphen, find returns npos and the whole label is kept.
                builder.data.lines.push_back(
                    EmissionLine{tokens[1], line_family(tokens[0]), *energy / 1000.0, *intensity,
                                 tokens[0].substr(0, tokens[0].find('-'))});
            }
        }
    }
    // Keeps a last element that has no EndElement; after an EndElement the builder is empty and
    // this does nothing.
    store(builder, database);

    const std::map<std::int32_t, EdgeEnergies> edges = parse_edge_energies(edge_text);
    // The edge table is keyed by atomic number, so this join waits until the elements are read. An
    // element without a row keeps edges of 0.
    for (auto& [symbol, data] : database) {
        const auto it = edges.find(data.atomic_number);
        if (it != edges.end()) {
            data.edge_energies_ev = it->second;
        }
    }
    return database;
}

// Reads the same columns as parse_element_database but no other records, and also requires a
// positive weight, so that callers can divide by it.
std::map<std::string, AtomicWeight, std::less<>> read_atomic_weights(std::string_view elam_text) {
    std::map<std::string, AtomicWeight, std::less<>> weights;
    for (std::string_view line : split_lines(elam_text)) {
        const std::vector<std::string> tokens = split_whitespace(line);
        if (tokens.size() < 9 || tokens[0] != "Element") {
            continue;
        }
        const std::optional<std::int32_t> z = integer(tokens[3]);
        const std::optional<double> weight = number(tokens[7]);
        if (z && weight && *z > 0 && *weight > 0.0) {
            weights.insert_or_assign(tokens[1], AtomicWeight{*z, *weight});
        }
    }
    return weights;
}

namespace {

// The absorption regions of Heinrich's fit, each named by the edge the photon energy lies above
// (in the L and M shells the subshell edges step the fit's c within one region's form).
enum class HeinrichRegion { aboveK, aboveL1, aboveL2, aboveL3, aboveM1, aboveM2, aboveM3, aboveM4, aboveM5, belowM5 };

// Tests run from the highest edge downwards and expect edges in falling order within each shell.
// With L3 at 7000, L2 at 7300 and L1 at 8000 eV and K higher, 7500 eV gives aboveL2. An edge of 0
// counts as exceeded: with K at 284 and the rest 0, 200 eV gives aboveL1, and with all edges 0 any
// positive energy gives aboveK.
HeinrichRegion heinrich_region(const EdgeEnergies& edges, double e) {
    const double k = edges[0];
    const double l1 = edges[1];
    const double l2 = edges[2];
    const double l3 = edges[3];
    const double m1 = edges[4];
    const double m2 = edges[5];
    const double m3 = edges[6];
    const double m4 = edges[7];
    const double m5 = edges[8];
    if (e > k) {
        return HeinrichRegion::aboveK;
    }
    if (e > l3) {
        if (e >= l2 && e < l1) {
            return HeinrichRegion::aboveL2;
        }
        return e < l2 ? HeinrichRegion::aboveL3 : HeinrichRegion::aboveL1;
    }
    if (e > m1) {
        return HeinrichRegion::aboveM1;
    }
    // The first matching edge wins, so M2 must be tried before M3 and M4, whose conditions also
    // hold at higher energies.
    if (e >= m5) {
        return e >= m2 ? HeinrichRegion::aboveM2
               : e >= m3 ? HeinrichRegion::aboveM3
               : e >= m4 ? HeinrichRegion::aboveM4
                         : HeinrichRegion::aboveM5;
    }
    return HeinrichRegion::belowM5;
}

// Heinrich's fit parameters of the mass absorption coefficient in one absorption region (eV).
struct HeinrichCoefficients {
    // Strength of the fit before the factor z^4 / atomic weight that heinrich_fit applies.
    double c = 0.0;
    // Exponent of 12397 / e, which sets how steeply the coefficient falls with energy.
    double n = 0.0;
    // Energy scale in eV of the exponential term; it is a divisor, so 0 makes the fit unusable.
    double b = 0.0;
    // Energy offset in eV at which the factor 1 - exp((a - e) / b) passes through 0; it stays 0 in
    // regions that set none.
    double a = 0.0;
};

// One table on purpose: the regions share one form and read side by side with the published fit.
HeinrichCoefficients heinrich_coefficients(std::int32_t atomic_number, const EdgeEnergies& edges,
                                           HeinrichRegion region) {
    // The powers are formed in double because they outgrow 32-bit integers: 95^5 is 7737809375.
    const double z = atomic_number;
    const double z2 = z * z;
    const double z3 = z2 * z;
    const double z4 = z3 * z;
    const double z5 = z4 * z;
    const double m4 = edges[7];

    double c = 0.0;
    double n = 0.0;
    double b = 0.0;
    double a = 0.0;
    switch (region) {
    case HeinrichRegion::aboveK:
        if (atomic_number < 6) {
            c = 0.001808599 * z - 0.000287536;
            n = 3.34745 + 0.02652873 * z - 0.01273815 * z2;
            b = 24.4545 + 155.6055 * z - 14.15422 * z2;
            a = 18.2 * z - 103.0;
        } else {
            c = 0.005253 + 0.00133257 * z - 7.5937e-5 * z2 + 1.69357e-6 * z3 - 1.3975e-8 * z4;
            n = 3.112 - 0.0121 * z;
            b = 47.0 * z + 6.52 * z2 - 0.152624 * z3;
        }
        break;
    case HeinrichRegion::aboveL1:
    case HeinrichRegion::aboveL2:
    case HeinrichRegion::aboveL3:
        c = -9.24e-5 + 1.41478e-4 * z - 5.24999e-6 * z2 + 9.85296e-8 * z3 - 9.07306e-10 * z4 +
            3.19245e-12 * z5;
        // The three L regions share one polynomial for c, and the factor steps it down below L1.
        // For z = 30 the aboveL3 factor is 0.8933 - 0.2487 + 0.05742 = 0.70202.
        if (region == HeinrichRegion::aboveL2) {
            c *= 0.858;
        } else if (region == HeinrichRegion::aboveL3) {
            c *= 0.8933 - 0.00829 * z + 6.38e-5 * z2;
        }
        n = 2.7575 + 0.001889 * z - 4.982e-5 * z2;
        b = 17.8096 * z + 0.067429 * z2 + 0.01253775 * z3 - 1.16286e-4 * z4;
        break;
    case HeinrichRegion::aboveM1:
        if (atomic_number < 30) {
            c = 0.01889757 - 0.0018517159 * z + 6.9602789e-5 * z2 - 1.1641145e-6 * z3 +
                7.2773258e-9 * z4;
        } else {
            c = 0.0030039 - 1.73663566e-4 * z + 4.0424792e-6 * z2 - 4.0585911e-8 * z3 +
                1.497763e-10 * z4;
        }
        n = 0.5385 + 0.084597 * z - 0.00108246 * z2 + 4.4509e-6 * z3;
        b = 10.2575657 * z - 0.822863477 * z2 + 0.0263199611 * z3 - 1.8641019e-4 * z4;
        if (atomic_number < 61) {
            a = z * (5.654 - 0.536839169 * z + 0.018972278 * z2 - 1.683474e-4 * z3);
        } else {
            a = z * (51.114164 * z - 0.699473097 * z2 + 0.0031779619 * z3 - 1232.4022);
        }
        break;
    case HeinrichRegion::aboveM2:
    case HeinrichRegion::aboveM3:
    case HeinrichRegion::aboveM4:
    case HeinrichRegion::aboveM5:
        c = (7.7708e-5 - 7.83544e-6 * z + 2.209365e-7 * z2 - 1.29086e-9 * z3) *
            (1.406 + 0.0162 * z - 6.561e-4 * z2 + 4.865e-6 * z3);
        if (region == HeinrichRegion::aboveM2) {
            c *= 0.584 + 0.01955 * z - 1.285e-4 * z2;
        } else if (region == HeinrichRegion::aboveM3) {
            c *= 1.082 + 0.001366 * z;
        } else if (region == HeinrichRegion::aboveM4) {
            c *= 0.95;
        } else {
            c *= 1.6442 - 0.048 * z + 4.0664e-4 * z2;
        }
        n = 3.0 - 0.004 * z;
        b = 4.62 * z - 0.04 * z2;
        // The offset scales with the M4 edge, the one place where the parameters depend on the
        // edge table as well as on the atomic number.
        a = (2.51 - 0.052 * z + 3.78e-4 * z2) * m4;
        break;
    case HeinrichRegion::belowM5:
        c = 1.08 * (0.0043156 - 1.4653e-4 * z + 1.707073e-6 * z2 - 6.69827e-9 * z3);
        n = 0.3736 + 0.02401 * z;
        b = 19.64 * z - 0.61239 * z2 + 0.00539309 * z3;
        a = 4.5 * z - 113.0;
        break;
    }
    return {c, n, b, a};
}

using HeinrichFit = HeinrichAbsorption::Fit;

// Folds z^4 / atomic weight into the scale, so evaluating at an energy needs no element data
// beyond edges and cut-off. The weight must be positive, which heinrich_usable checks beforehand.
HeinrichFit heinrich_fit(std::int32_t atomic_number, double atomic_weight, const EdgeEnergies& edges,
                         HeinrichRegion region) {
    const auto [c, n, b, a] = heinrich_coefficients(atomic_number, edges, region);
    const double z = atomic_number;
    const double z2 = z * z;
    const double z3 = z2 * z;
    const double z4 = z3 * z;
    return {c * z4 / atomic_weight, n, b, a};
}

// Limits the fit to atomic numbers 3 to 95 and keeps heinrich_fit from dividing by a zero weight.
bool heinrich_usable(std::int32_t atomic_number, double atomic_weight) {
    return atomic_number >= 3 && atomic_number <= 95 && atomic_weight > 0.0;
}

// Where the lowest region's fit is cut off below x (eV), the coefficient falls linearly to 0 at
// this energy.
double heinrich_cutoff_zero(std::int32_t atomic_number) {
    // For z = 50 this is 1042 - 1559.06 + 630 = 112.94 eV.
    const double z = atomic_number;
    const double z2 = z * z;
    return 1042.0 - 31.1812 * z + 0.252 * z2;
}

// The coefficient at e (eV, above 10) in the region whose fit this is; x is the lowest region's
// cut-off and ec where below it the coefficient reaches 0.
double heinrich_in_region(const HeinrichFit& fit, double x, double ec, double e) {
    // The exponent divides by b; -1 reports the coefficient as unavailable.
    if (fit.b == 0.0) {
        return -1.0;
    }
    const double mu0 = fit.scale * std::pow(12397.0 / e, fit.n);
    double mu = 0.0;
    // A cut-off of 0 or less means there is none, and the plain fit then holds at every energy.
    if (x <= 0.0 || e > x) {
        mu = mu0 * (1.0 - std::exp((fit.a - e) / fit.b));
    } else {
        const double m = mu0 * (1.0 - std::exp((fit.a - x) / fit.b));
        mu = e > ec ? (e - ec) * 1.02 * m / (x - ec) : m;
    }
    // Edge tables with absurd values can overflow the exponentials; that is "unavailable".
    return std::isfinite(mu) ? mu : -1.0;
}

// Below 10 eV every photon is absorbed at once.
constexpr double kHeinrichLowestEv = 10.0;
// A large positive value, unlike -1, so WeightedAbsorption counts it as a real coefficient.
constexpr double kHeinrichBelowLowest = 1000000.0;

}  // namespace

// The low-energy test comes first, so at 10 eV or less even an element outside the fit's range
// returns the fixed high value instead of -1. HeinrichAbsorption::at keeps the same order, and the
// two must agree.
double heinrich_mass_absorption(std::int32_t atomic_number, double atomic_weight,
                                const EdgeEnergies& edges, double photon_energy_kev) {
    const double e = photon_energy_kev * 1000.0;
    if (e <= kHeinrichLowestEv) {
        return kHeinrichBelowLowest;
    }
    if (!heinrich_usable(atomic_number, atomic_weight)) {
        return -1.0;
    }
    return heinrich_in_region(heinrich_fit(atomic_number, atomic_weight, edges, heinrich_region(edges, e)), edges[9],
                              heinrich_cutoff_zero(atomic_number), e);
}

// Forms the fits of all regions once, so that at() only has to pick a region and evaluate it. For
// an unusable element the fits are left unformed, and at() returns before reading them.
HeinrichAbsorption::HeinrichAbsorption(const ElementAtomicData& element)
    : edges_(element.edge_energies_ev), usable_(heinrich_usable(element.atomic_number, element.atomic_weight)),
      cutoff_zero_(heinrich_cutoff_zero(element.atomic_number)) {
    // fits_ is indexed by the region's enum value, so belowM5 must stay the last enumerator and
    // the array must grow with the enum.
    static_assert(std::tuple_size_v<decltype(fits_)> == static_cast<std::size_t>(HeinrichRegion::belowM5) + 1);
    if (usable_) {
        for (std::size_t r = 0; r < fits_.size(); ++r) {
            fits_[r] = heinrich_fit(element.atomic_number, element.atomic_weight, edges_, static_cast<HeinrichRegion>(r));
        }
    }
}

double HeinrichAbsorption::at(double photon_energy_kev) const {
    const double e = photon_energy_kev * 1000.0;
    if (e <= kHeinrichLowestEv) {
        return kHeinrichBelowLowest;
    }
    if (!usable_) {
        return -1.0;
    }
    return heinrich_in_region(fits_[static_cast<std::size_t>(heinrich_region(edges_, e))], edges_[9], cutoff_zero_, e);
}

namespace {

// The fraction-weighted mean of the coefficients over the elements that have one; -1 where none does.
class WeightedAbsorption {
public:
    void add(double fraction, double mu) {
        // An unavailable coefficient leaves out its fraction too, so the mean is renormalised over
        // the rest. Fractions 0.6 with 100 and 0.4 with -1 give 60 / 0.6 = 100, not 60. Fractions
        // therefore need not sum to 1.
        if (mu >= 0.0) {
            weighted_ += fraction * mu;
            fractions_ += fraction;
        }
    }
    double mean() const { return fractions_ > 0.0 ? weighted_ / fractions_ : -1.0; }

private:
    double weighted_ = 0.0;
    double fractions_ = 0.0;
};

}  // namespace

// Asked once: each element's coefficient in the one region the energy falls into, not the
// coefficients of every region that CompositionAbsorption forms for many energies.
double composition_mass_absorption(double photon_energy_kev, const Composition& composition,
                                   const ElementDatabase& database) {
    WeightedAbsorption out;
    for (const auto& [symbol, c] : composition) {
        // Elements with no positive fraction skip the lookup and are treated like those missing
        // from the database.
        const auto it = c > 0.0 ? database.find(symbol) : database.end();
        if (it != database.end()) {
            const ElementAtomicData& e = it->second;
            out.add(c, heinrich_mass_absorption(e.atomic_number, e.atomic_weight, e.edge_energies_ev, photon_energy_kev));
        }
    }
    return out.mean();
}

// Does the lookups and fits once per element; elements that are absent or have no positive
// fraction get no part.
CompositionAbsorption::CompositionAbsorption(const Composition& composition, const ElementDatabase& database) {
    for (const auto& [symbol, c] : composition) {
        const auto it = c > 0.0 ? database.find(symbol) : database.end();
        if (it != database.end()) {
            parts_.push_back({c, HeinrichAbsorption(it->second)});
        }
    }
}

// Gives the same mean as composition_mass_absorption, and -1 when there are no parts or none has a
// coefficient at this energy.
double CompositionAbsorption::at(double photon_energy_kev) const {
    WeightedAbsorption out;
    for (const Part& part : parts_) {
        out.add(part.fraction, part.absorption.at(photon_energy_kev));
    }
    return out.mean();
}

}  // namespace tyx::algorithm
