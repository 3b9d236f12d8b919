#include "tyx/algorithm/identification.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <numbers>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "tyx/algorithm/filter_fit.h"
#include "tyx/algorithm/least_squares.h"
#include "tyx/algorithm/resource_cache.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/algorithm/xpp_correction.h"
#include "tyx/foundation/gaussian.h"
#include "tyx/models/instrument_defaults.h"

namespace tyx::algorithm {

namespace {

constexpr double kDefaultTolerance = 0.6;
constexpr double kLowEnergyLimitKev = 1.0;
constexpr double kLowEnergyFloorKev = 0.08;
constexpr double kFloorKev = 0.25;
constexpr double kCloserAlphaEpsilon = 1e-9;
constexpr double kCloserAlphaMarginFwhm = 0.2;
// A line names a peak only with a match of at least this much of a perfect one: an alpha line
// within half the tolerance, a line of half an alpha line's intensity right on the peak. Weak
// lines (Kbeta, Ll, Ln) never put an element on a peak by themselves.
constexpr double kMinimumMatchScore = 0.4;
// How often the peaks left unnamed are judged again once others are named.
constexpr std::size_t kUnnamedPeakSweeps = 2;
// An element is reported only when the fit gives it at least this share of the sample, each
// element's fitted counts in its strongest line over that line's sensitivity (a first
// estimate of its mass fraction), and counts that stand out of the background under them.
constexpr double kMinimumFitShare = 0.003;
constexpr double kShareWindowFwhm = 1.2;
// Relative error of the fitted lines of one element where they overlap another's: the line
// table's relative intensities and the absorption of each line in the specimen are known to a
// few per cent, and what they miss is left for an element whose lines lie there.
constexpr double kLineModelUncertainty = 0.05;
// The same for a family's weak lines (below a tenth of its strongest): Kbeta beside Kalpha is
// known to a few per cent, an Ll or Ln line to tens of per cent.
constexpr double kWeakLineFraction = 0.1;
constexpr double kWeakLineModelUncertainty = 0.3;
constexpr double kDueUncertainty = 0.1;
// Relative error of the background under a line: estimated from the spectrum's own shape, it
// sags below a curved continuum by some per cent (5-10 % between 2 and 11 keV on the synthetic
// spectra). Counting noise alone shrinks with the counts while this does not: in a long
// acquisition or a map's sum the sag stands out as an element's few counts on a broad stretch
// of continuum.
constexpr double kBackgroundUncertainty = 0.03;
// Below 1 keV the continuum rises steeply over the detector window's C, N and O edges, and the
// estimate stands 5-30 % under it even without counting noise (ZnS/Pb at 10 kV, 0.4-0.95 keV):
// soft lines (La M, Fe L, Ba M, Nd M) named that gap on some draws. Twice the error there keeps
// an element whose only family it is (Ba M at 5 kV, a tenth of the specimen: 3.9 sigma).
constexpr double kSoftContinuumKev = 1.0;
constexpr double kSoftBackgroundUncertainty = 0.06;
// The share of what an element's soft family makes its strongest family expect that the latter
// must hold: the table's ratios between families are the pure element's, and a specimen may let
// the soft family out up to twice as freely.
constexpr double kSoftFamilyFreedom = 0.5;
constexpr double kShoulderDueFactor = 2.0;
constexpr double kEdgeStepFwhm = 1.5;
constexpr double kMajorShare = 0.1;
constexpr double kExcitedFamilyFraction = 0.01;
constexpr int kFitRounds = 4;
constexpr int kIdentificationPasses = 4;
constexpr double kMinimumUnexplainedFraction = 0.25;
// A bare peak is a fitted element's own when its fitted curve holds this share of the peak's
// counts, and its line lies within this many widths of the peak's top.
constexpr double kOwnPeakShare = 0.5;
constexpr double kOwnLineReachFwhm = 0.5;
constexpr double kMinimumNeighbourFraction = 0.02;
// A peak confirms a line only when it has the shape of the element's lines there: a peak whose
// top lies off their centre by more than a third of a detector width and that is much wider
// than they make it is something else (the hump of continuum that the detector window lets
// through below its C K edge, a step of the continuum at an absorption edge).
constexpr double kOffCentreFwhm = 0.3;
constexpr double kTooWideFactor = 1.4;
constexpr double kHiddenLineFwhm = 1.5;
// Below the detector window's C K edge the continuum it lets through rises to a hump that ends
// at the edge; no background estimated from the spectrum's own shape follows it, and in few
// counts noise cuts it into peaks of a line's width. The polymer's N K edge makes a smaller one
// (on the measured BaCl2 a rest peak at 0.40 keV), and its O K edge another (a rest peak at
// 0.51 keV beside Ba M at 5 kV, 1.4 line widths wide, where V L alpha lies). A line within a
// detector width below an edge (C K alpha, N K alpha, O K alpha) is seen only when the counts
// around it are centred on it: their centroid over the background, from kHumpWindowBelowFwhm detector widths below the line to
// kHumpWindowAboveFwhm above (the hump lies below), lies no further off than
// kHumpOffCentreFwhm, or not significantly so. A real line's centroid in that window is its
// own; on the measured C standard, with its hump beside it, it lies 4-13 eV below C K alpha,
// the hump alone 30-45 eV.
constexpr double kWindowCarbonEdgeKev = 0.2842;
constexpr double kWindowNitrogenEdgeKev = 0.4099;
constexpr double kWindowOxygenEdgeKev = 0.5431;
constexpr double kWindowEdgesKev[] = {kWindowCarbonEdgeKev, kWindowNitrogenEdgeKev, kWindowOxygenEdgeKev};
constexpr double kHumpWindowBelowFwhm = 2.5;
constexpr double kHumpWindowAboveFwhm = 1.5;
constexpr double kHumpOffCentreFwhm = 0.4;
// A principal line without a peak of its own holds the element back only when the spectrum
// shows significantly fewer counts there than its other principal lines make it expect: the
// counts within this many detector widths of the line, over the background. The expectation
// carries the error of the line table's ratio between families and of a first estimate of how
// the specimen absorbs each line on its way out.
constexpr double kExpectedLineWindowFwhm = 1.2;
constexpr double kExpectedLineUncertainty = 0.3;
// Near its edge a line's emission rests on the exact beam and edge energies: it grows as
// (U - 1)^1.67, so a beam known to this fraction moves it by 1.67 x this x U / (U - 1) relative
// (13 % at U = 1.15, 49 % at U = 1.035; within 1.8 % of the edge, with the table's error, a line
// need not show at all: Ti K-alpha at 5 kV, U = 1.007).
constexpr double kBeamEnergyUncertainty = 0.01;
constexpr double kDefaultSignificance = 2.33;
// A listed element fitted into a peak that another listed element names, with no peak or rest
// peak of its own, is there only at this many times the significance: the search's background
// follows the valleys inside a blend of lines and leaves a line between them counts of its own
// (Pb M alpha between Mo L alpha and L beta: 3.0-3.4 standard deviations where there is no Pb,
// 10 where Pb is 10 wt%, at 5 kV).
constexpr double kHiddenLineSignificanceFactor = 2.0;
// How far a named line may lie from the peak that holds its label: a detector width, at least
// 75 eV, as the quantification reads a peak. A line further from the nearest peak, but within
// kShoulderReachFwhm widths of that taller one, was a shoulder the peak search did not resolve.
constexpr double kOwnPeakReachKev = 0.075;
constexpr double kShoulderReachFwhm = 1.5;
// In a rest, elements whose line matches a peak at least this well against the best match are
// named beside the best, and the fit decides between them: where one element's alpha line lies
// under another's peak, its weaker line may be what shows in the rest (Mo L beta beside Pb M
// alpha, with Mo L alpha under S K alpha) and scores below an alpha line a little further off.
constexpr double kRivalScoreFraction = 0.75;
constexpr double kTieScoreFraction = 0.95;
constexpr double kSameLineKev = 0.002;
// A peak is taken by another line of the family that named the element only when the line can
// make it: the peak is at most this many times the height the line's weight gives against the
// naming line's peak (the table's ratios within a family and their absorption hold to some tens
// of per cent), plus three standard deviations. A taller peak holds another element's line (Bi M
// alpha or Mo L beta beside S K beta) and is left to be named for itself.
constexpr double kOverfullLineFactor = 3.0;
// A family of an element is hidden under other elements' lines when they make at least this
// share of the spectrum's net counts at its strongest line.
constexpr double kHiddenFamilyShare = 0.5;
// Lines of one family lie within this ratio of each other's energy; K, L and M further apart.
constexpr double kFamilyEnergyRatio = 1.5;
// The detector's noise peak at zero energy, with its tail, reaches about three noise widths up.
constexpr double kNoisePeakReachFwhm = 3.0;
constexpr double kNeighbourhoodFwhm = 3.0;
// The line table's weights are sensitivities at this beam energy; ionisations grow with the
// overvoltage U as (U - 1)^1.67.
constexpr double kLineWeightBeamKev = 15.0;
constexpr double kIonisationExponent = 1.67;
// Below this overvoltage of a family's later subshell (L1, L2; M1 ... M4) the first edge's
// ionisations no longer scale that subshell's lines.
constexpr double kNearEdgeOvervoltage = 1.5;
// A peak whose top lies within this many detector widths of a line is that line's own.
constexpr double kOwnTopFwhm = 0.5;
// The detector's own peaks: a photon that leaves a Si K alpha photon behind (escape peak, for
// photons above the Si K edge) and two photons taken as one (sum peak). Both are a per cent or
// less of their parents (the measured MgO, Al2O3, CaF2 and Fe standards show 0.4-0.9 %).
constexpr double kSiKalphaKev = 1.740;
constexpr double kSiKEdgeKev = 1.839;
constexpr double kArtefactHeightFraction = 0.02;
constexpr double kArtefactOffsetFwhm = 0.5;
constexpr double kArtefactShoulderFwhm = 1.5;
constexpr double kListedOffCentreFwhm = 0.35;
constexpr double kGroupWindowFwhm = 1.5;
constexpr double kMBandFromM5 = 0.75;
constexpr double kFlankReachFwhm = 1.5;
// An element's lines change the fit's rest this many detector widths about them.
constexpr double kGroupReachFwhm = 2.0;
constexpr const char* kEdgeEnergies = "databases/edge_energies.csv";
constexpr const char* kAtomicData = "databases/ElamDB_Brief.ndb";

constexpr std::int32_t status_code(IdentifyStatus status) { return static_cast<std::int32_t>(status); }

char family_letter(const XrayLine& line) {
    if (!line.name.empty()) {
        return line.name.front();
    }
    if (!line.label.empty()) {
        return line.label.front();
    }
    return 'K';
}

LineFamily family_of(const XrayLine& line) {
    const char letter = family_letter(line);
    return letter == 'K' ? LineFamily::K : letter == 'L' ? LineFamily::L : letter == 'M' ? LineFamily::M
                                                                                       : LineFamily::Other;
}

// Whether the text is the letter followed by "alpha" ("Kalpha"), without building that text:
// identification asks this for every catalogue line per peak.
bool is_alpha_text(std::string_view text, char letter) {
    return text.size() == 6 && text.front() == letter && text.substr(1) == "alpha";
}

bool is_alpha_line(const XrayLine& line) {
    const char letter = family_letter(line);
    return is_alpha_text(line.label, letter) || is_alpha_text(line.name, letter);
}

double family_weight(char letter) {
    switch (letter) {
    case 'K': return 1.0;
    case 'L': return 0.92;
    case 'M': return 0.85;
    default: return 0.9;
    }
}

bool contains(const std::vector<std::string>& list, const std::string& symbol) {
    return std::find(list.begin(), list.end(), symbol) != list.end();
}

// Whether the line lies within a detector width below one of the detector window's edges, where
// the continuum the window lets through makes a hump.
bool below_a_window_edge(const XrayLine& line, double within) {
    return std::any_of(std::begin(kWindowEdgesKev), std::end(kWindowEdgesKev),
                       [&](double edge) { return line.energy_kev < edge && line.energy_kev > edge - within; });
}

// Elements that an unconstrained identification considers. Not those without a stable or
// long-lived isotope (Tc, Pm, Po and above but Th and U): they are no constituents of a
// specimen. Not those lighter than carbon: their lines lie below the C K edge of the detector
// window, where the transmitted continuum itself forms a hump. The include list can name any.
bool identified_unasked(const ElementRecord& element) {
    const std::int32_t z = element.atomic_number;
    return z >= 6 && z != 43 && z != 61 && (z < 84 || z == 90 || z == 92);
}

bool passes_lists(const ProcessingStageConfig& config, const ElementRecord& element) {
    if (config.included_elements.empty() && !identified_unasked(element)) {
        return false;
    }
    if (!config.excluded_elements.empty() && contains(config.excluded_elements, element.symbol)) {
        return false;
    }
    if (!config.included_elements.empty() && !contains(config.included_elements, element.symbol)) {
        return false;
    }
    return true;
}

double line_score(double distance, double tolerance, const XrayLine& line, double height,
                  double relative_intensity) {
    return std::max(0.0, (1.0 - distance / tolerance) * relative_intensity * height *
                             family_weight(family_letter(line)));
}

double line_score(double distance, double tolerance, const XrayLine& line, double height) {
    return line_score(distance, tolerance, line, height, line.relative_intensity);
}

// A label less the Siegbahn index of a part written apart ("Lbeta2" -> "Lbeta"); others whole.
std::string_view base_label(std::string_view label) {
    std::string_view base = label;
    while (!base.empty() && base.back() >= '0' && base.back() <= '9') {
        base.remove_suffix(1);
    }
    const bool greek = base.ends_with("alpha") || base.ends_with("beta") || base.ends_with("gamma");
    return greek ? base : label;
}

// The line's label as a whole: a label whose lines lie apart is written in parts (Mo L beta1 and
// L beta3 as "Lbeta" and "Lbeta3"); where the parts make one broadened peak, the label names the
// element there as it did whole, with its summed intensity at its intensity-weighted centre.
struct WholeLabel {
    double intensity = 0.0;
    double centre_kev = 0.0;
};

WholeLabel whole_label(const ElementRecord& element, const XrayLine& line) {
    const std::string_view base = base_label(line.label);
    double sum = 0.0;
    double moment = 0.0;
    for (const auto& family : element.families) {
        for (const auto& other : family.lines) {
            if (family_letter(other) == family_letter(line) && base_label(other.label) == base) {
                sum += other.relative_intensity;
                moment += other.relative_intensity * other.energy_kev;
            }
        }
    }
    return sum > 0.0 ? WholeLabel{sum, moment / sum} : WholeLabel{line.relative_intensity, line.energy_kev};
}

// The provider's catalogue; null when a file is missing, unreadable or malformed.
std::shared_ptr<const ElementCatalogue> read_catalogue(const ProcessingStageConfig& config,
                                                       const AlgorithmResourceProvider& provider) {
    auto catalogue = provider.element_catalogue(config.periodic_table_path, config.element_lines_path);
    if (!catalogue || !catalogue->valid) {
        return nullptr;
    }
    return catalogue;
}

}  // namespace

namespace {

// The shell a family's ionisations start from (K, L3, M5) in the atomic data's edges; 99 for none.
std::size_t family_shell(char letter) {
    return letter == 'K' ? 0 : letter == 'L' ? 3 : letter == 'M' ? 8 : 99;
}

// Whether one of the family's subshell edges (K; L1-L3; M1-M5) lies at or above low and below
// high.
bool subshell_edge_between(const ElementAtomicData& data, char letter, double low_kev, double high_kev) {
    const std::size_t first = letter == 'K' ? 0 : letter == 'L' ? 1 : 4;
    const std::size_t last = family_shell(letter);
    for (std::size_t c = first; c <= last && c < data.edge_energies_ev.size(); ++c) {
        const double edge_kev = data.edge_energies_ev[c] / 1000.0;
        if (edge_kev >= low_kev && edge_kev < high_kev) {
            return true;
        }
    }
    return false;
}

double ionisations(double beam_kev, double edge_kev) {
    const double u = beam_kev / edge_kev;
    return u > 1.0 ? std::pow(u - 1.0, kIonisationExponent) : 0.0;
}

// A weight of the table scaled from its beam to this one by the family's ionisations; as it is
// where the edge is not known or the table's beam does not excite the family.
double scaled_table_weight(const ElementDatabase* atomic_data, const std::string& symbol, char letter, double weight,
                           double beam_kev) {
    if (atomic_data == nullptr || !(beam_kev > 0.0)) {
        return weight;
    }
    const auto data = atomic_data->find(symbol);
    const std::size_t shell = family_shell(letter);
    if (data == atomic_data->end() || shell >= data->second.edge_energies_ev.size() ||
        !(data->second.edge_energies_ev[shell] > 0.0)) {
        return weight;
    }
    const double edge_kev = data->second.edge_energies_ev[shell] / 1000.0;
    const double at_table_beam = ionisations(kLineWeightBeamKev, edge_kev);
    return at_table_beam > 0.0 ? weight * ionisations(beam_kev, edge_kev) / at_table_beam : weight;
}

}  // namespace

ElementLineWeights weights_the_table_lacks(const ElementLineWeights& table, const ElementLineWeights& at_beam,
                                           const ElementDatabase& atomic_data, double beam_kev,
                                           const ElementLineWeights* beam_scale) {
    ElementLineWeights lifted;
    for (const auto& [symbol, data] : atomic_data) {
        const std::string prefix = symbol + "|";
        for (const char letter : {'K', 'L', 'M'}) {
            if (!subshell_edge_between(data, letter, kLineWeightBeamKev, beam_kev)) {
                continue;  // all of it excited where the table was made, or none of it here
            }
            std::vector<std::pair<std::string, double>> lines;
            for (auto it = at_beam.lower_bound(prefix); it != at_beam.end() && it->first.starts_with(prefix); ++it) {
                const auto own = table.find(it->first);
                if (it->first.size() > prefix.size() && it->first[prefix.size()] == letter &&
                    (own == table.end() || !(own->second > 0.0))) {
                    lines.emplace_back(it->first, it->second);
                }
            }
            if (lines.empty()) {
                continue;
            }
            // The family's strongest line in the table, else the element's, brings them to the
            // scale of its scaled lines.
            std::string anchor;
            double anchor_weight = 0.0;
            bool anchor_in_family = false;
            for (auto it = table.lower_bound(prefix); it != table.end() && it->first.starts_with(prefix); ++it) {
                const bool in_family = it->first.size() > prefix.size() && it->first[prefix.size()] == letter;
                if (it->second > 0.0 && it->first.size() > prefix.size() &&
                    (in_family > anchor_in_family || (in_family == anchor_in_family && it->second > anchor_weight))) {
                    anchor = it->first;
                    anchor_weight = it->second;
                    anchor_in_family = in_family;
                }
            }
            const auto anchor_here = anchor.empty() ? at_beam.end() : at_beam.find(anchor);
            const double* anchor_scale = nullptr;
            if (beam_scale != nullptr && !anchor.empty()) {
                if (const auto it = beam_scale->find(anchor); it != beam_scale->end()) {
                    anchor_scale = &it->second;
                }
            }
            const double anchor_scaled =
                anchor.empty()           ? 0.0
                : anchor_scale != nullptr ? anchor_weight * *anchor_scale
                                          : scaled_table_weight(&atomic_data, symbol, anchor[prefix.size()],
                                                                anchor_weight, beam_kev);
            const double factor = anchor_here != at_beam.end() && anchor_here->second > 0.0 && anchor_scaled > 0.0
                                      ? anchor_scaled / anchor_here->second
                                      : 1.0;
            for (const auto& [key, weight] : lines) {
                lifted.insert_or_assign(key, weight * factor);
            }
        }
    }
    return lifted;
}

ElementLineWeights beam_scales(const ElementLineWeights& here, const ElementLineWeights& there,
                               const ElementDatabase& atomic_data, double beam_kev) {
    ElementLineWeights scales;
    const double low = std::min(beam_kev, kLineWeightBeamKev);
    const double high = std::max(beam_kev, kLineWeightBeamKev);
    for (const auto& [symbol, data] : atomic_data) {
        const std::string prefix = symbol + "|";
        for (const char letter : {'K', 'L', 'M'}) {
            // The family's subshells after its first edge (L1, L2; M1 ... M4) in the edge columns;
            // none for K.
            const std::size_t first = letter == 'M' ? 4 : 1;
            const std::size_t last = letter == 'K' ? 0 : letter == 'L' ? 2 : 7;
            bool between = false;
            for (std::size_t c = first; c <= last && c < data.edge_energies_ev.size(); ++c) {
                const double edge_kev = data.edge_energies_ev[c] / 1000.0;
                between = between || (edge_kev > low && edge_kev < high);
            }
            const auto in_family = [&](const std::string& key) {
                return key.size() > prefix.size() && key[prefix.size()] == letter;
            };
            const auto overvoltage = [&](std::size_t c) {
                return c < data.edge_energies_ev.size() && data.edge_energies_ev[c] > 0.0
                           ? beam_kev / (data.edge_energies_ev[c] / 1000.0)
                           : 0.0;
            };
            // With every subshell excited at both beams the family keeps the scaling of its first
            // edge, but each line's subshells set its share: near its edges an L1 or L2 line falls
            // faster than an L3 line (Sn L beta against L alpha at 5 kV, U = 1.20 and 1.27, falls
            // to 0.6 of its share at 15 kV). The family's strongest line keeps its scale.
            double anchor_ratio = 0.0;
            double family_scale = 1.0;
            const double first_u = overvoltage(family_shell(letter));
            const bool near_first_edge = first_u > 1.0 && first_u < kNearEdgeOvervoltage;
            bool near_an_edge = near_first_edge;
            for (std::size_t c = first; c <= last && c < data.edge_energies_ev.size(); ++c) {
                const double u = overvoltage(c);
                near_an_edge = near_an_edge || (u > 1.0 && u < kNearEdgeOvervoltage);
            }
            if (!between && !near_an_edge) {
                continue;
            }
            if (!between) {
                family_scale = scaled_table_weight(&atomic_data, symbol, letter, 1.0, beam_kev);
                if (!(family_scale > 0.0)) {
                    continue;
                }
                double strongest = 0.0;
                for (auto it = there.lower_bound(prefix); it != there.end() && it->first.starts_with(prefix); ++it) {
                    const auto at = here.find(it->first);
                    if (in_family(it->first) && it->second > strongest && at != here.end() && at->second > 0.0) {
                        strongest = it->second;
                        anchor_ratio = at->second / it->second;
                    }
                }
                if (!(anchor_ratio > 0.0)) {
                    continue;
                }
                // Just above its first edge the power law stands above the run-time emission (1.9
                // times at U = 1.035, Zn K at 10 kV), and a line expected at that rules out an
                // element that shows by its other family: no more than the run-time weights give.
                if (near_first_edge) {
                    family_scale = std::min(family_scale, anchor_ratio);
                }
            }
            for (auto it = there.lower_bound(prefix); it != there.end() && it->first.starts_with(prefix); ++it) {
                if (in_family(it->first) && it->second > 0.0) {
                    const auto at = here.find(it->first);
                    const double ratio = at != here.end() ? at->second / it->second : 0.0;
                    scales.insert_or_assign(it->first, between ? ratio : family_scale * ratio / anchor_ratio);
                }
            }
        }
    }
    return scales;
}

double ExpectedLineWeights::of(const ElementRecord& element, const XrayLine& line) const {
    if (worked_out == nullptr) {
        return work_out(element, line);
    }
    const auto [it, inserted] = worked_out->try_emplace(&line, 0.0);
    if (inserted) {
        it->second = work_out(element, line);
    }
    return it->second;
}

double ExpectedLineWeights::work_out(const ElementRecord& element, const XrayLine& line) const {
    if (!weighted()) {
        return line.relative_intensity;
    }
    std::string key;
    key.reserve(element.symbol.size() + 1 + line.label.size());
    key.append(element.symbol).append("|").append(line.label);
    const auto it = weights->find(key);
    const double weight = it != weights->end() ? it->second : 0.0;
    if (weight > 0.0) {
        if (beam_scale != nullptr) {
            if (const auto scale = beam_scale->find(key); scale != beam_scale->end()) {
                return weight * scale->second;
            }
        }
        double moved = 1.0;  // ratio_move holds L and M lines only
        if (ratio_move != nullptr) {
            if (const auto it = ratio_move->find(key); it != ratio_move->end()) {
                moved = it->second;
            }
        }
        return scaled_table_weight(atomic_data, element.symbol, family_letter(line), weight, beam_energy_kev) * moved;
    }
    if (at_beam == nullptr) {
        return weight;
    }
    const auto lifted = at_beam->find(key);
    return lifted != at_beam->end() ? lifted->second : weight;
}

ElementLineWeights ratio_moves(const ElementLineWeights& here, const ElementLineWeights& there) {
    ElementLineWeights moves;
    const auto positive = [](const ElementLineWeights& weights, std::string_view key) {
        const auto it = weights.find(key);
        return it != weights.end() && it->second > 0.0 ? it->second : 0.0;
    };
    std::string alpha;
    for (const auto& [key, line_there] : there) {
        const std::size_t bar = key.find('|');
        if (bar == std::string::npos || bar + 1 >= key.size() || (key[bar + 1] != 'L' && key[bar + 1] != 'M') ||
            !(line_there > 0.0)) {
            continue;
        }
        alpha.assign(key, 0, bar + 2).append("alpha");
        const double line_here = positive(here, key);
        const double alpha_here = positive(here, alpha);
        const double alpha_there = positive(there, alpha);
        if (line_here > 0.0 && alpha_here > 0.0 && alpha_there > 0.0 && key != alpha) {
            moves.emplace_hint(moves.end(), key, line_here / alpha_here / (line_there / alpha_there));
        }
    }
    return moves;
}

std::vector<const XrayLine*> principal_lines(const ElementRecord& element, const ExpectedLineWeights& expected,
                                             double lowest_kev, double highest_kev) {
    return principal_lines(element, [&](const XrayLine& line) { return expected.of(element, line); }, lowest_kev,
                           highest_kev);
}

std::vector<const XrayLine*> principal_lines(const ElementRecord& element,
                                             const std::function<double(const XrayLine&)>& weight, double lowest_kev,
                                             double highest_kev) {
    double strongest = 0.0;
    for (const auto& family : element.families) {
        for (const auto& line : family.lines) {
            if (line.energy_kev >= lowest_kev && line.energy_kev < highest_kev) {
                strongest = std::max(strongest, weight(line));
            }
        }
    }
    std::vector<const XrayLine*> principal;
    if (!(strongest > 0.0)) {
        return principal;
    }
    for (const auto& family : element.families) {
        for (const auto& line : family.lines) {
            if (line.energy_kev >= lowest_kev && line.energy_kev < highest_kev &&
                weight(line) >= kPrincipalWeightFraction * strongest) {
                principal.push_back(&line);
            }
        }
    }
    return principal;
}

bool beam_excites(const ExpectedLineWeights& expected, const ElementRecord& element, const XrayLine& line) {
    if (expected.atomic_data == nullptr || !(expected.beam_energy_kev > 0.0)) {
        return true;
    }
    const auto data = expected.atomic_data->find(element.symbol);
    if (data == expected.atomic_data->end()) {
        return true;
    }
    const char letter = family_letter(line);
    const LineFamily family = letter == 'K' ? LineFamily::K : letter == 'L' ? LineFamily::L
                              : letter == 'M' ? LineFamily::M : LineFamily::Other;
    if (family == LineFamily::Other) {
        return true;
    }
    const double edge_kev = data->second.edge_energy_kev(family);
    return !(edge_kev > 0.0) || edge_kev < expected.beam_energy_kev;
}

IdentificationRange identification_range(const ProcessingStageConfig& config, std::size_t channel_count) {
    IdentificationRange range;
    range.highest_kev = std::numeric_limits<double>::infinity();
    const double scale = config.fwhm_scale > 0.0 ? config.fwhm_scale : 1.0;
    range.lowest_kev = kNoisePeakReachFwhm * resolution_fwhm_ev(config, 0.0) / 1000.0 * scale;
    if (channel_count > 0) {
        const auto x = static_cast<double>(channel_count - 1);
        range.highest_kev = config.c0 + config.c1 * x + config.c2 * x * x;
    }
    if (config.beam_energy_kev > 0.0) {
        range.highest_kev = std::min(range.highest_kev, config.beam_energy_kev);
    }
    return range;
}

namespace {

// The atomic data whose edge energies scale the line weights to the beam energy; none when the
// files are missing or unreadable (the weights then stay those of the table).
std::shared_ptr<const ElementDatabase> read_edges(const AlgorithmResourceProvider& provider) {
    if (!provider.exists(kAtomicData) || !provider.exists(kEdgeEnergies)) {
        return nullptr;
    }
    auto database = provider.element_database(kAtomicData, kEdgeEnergies);
    return database && !database->empty() ? database : nullptr;
}

// The tables ExpectedLineWeights takes beside the line table at a spectrum's beam:
// - beam_scale (beam_scales), none at the table's beam;
// - at_beam, the weights of the families the table's beam does not excite and this one does
//   (weights_the_table_lacks), none at or below the table's beam;
// - ratio_move (ratio_moves), none at or below the table's beam.
// Each is a map of hundreds to thousands of lines, the same for every spectrum at one beam and
// take-off angle; they are worked out once per set of the provider's tables (which it keeps per
// beam and take-off angle) and kept while the provider keeps those.
struct BeamTables {
    std::shared_ptr<const ElementLineWeights> beam_scale;
    std::shared_ptr<const ElementLineWeights> at_beam;
    std::shared_ptr<const ElementLineWeights> ratio_move;
};

BeamTables work_out_beam_tables(const ElementLineWeights* table, const ElementDatabase& edges,
                                const ElementLineWeights& here, const ElementLineWeights& there, double beam_kev) {
    BeamTables tables;
    if (beam_kev != kLineWeightBeamKev) {
        tables.beam_scale = std::make_shared<const ElementLineWeights>(beam_scales(here, there, edges, beam_kev));
    }
    if (beam_kev > kLineWeightBeamKev) {
        if (table != nullptr && !here.empty()) {
            tables.at_beam = std::make_shared<const ElementLineWeights>(
                weights_the_table_lacks(*table, here, edges, beam_kev, tables.beam_scale.get()));
        }
        tables.ratio_move = std::make_shared<const ElementLineWeights>(ratio_moves(here, there));
    }
    return tables;
}

BeamTables beam_tables(const AlgorithmResourceProvider& provider, const ProcessingStageConfig& config,
                       const std::shared_ptr<const ElementLineWeights>& table,
                       const std::shared_ptr<const ElementDatabase>& edges) {
    const double beam_kev = config.beam_energy_kev;
    if (edges == nullptr || !(beam_kev > 0.0) || beam_kev == kLineWeightBeamKev) {
        return {};
    }
    const auto here = provider.element_line_weights_at(config.element_lines_path, kAtomicData, kEdgeEnergies, beam_kev,
                                                       config.takeoff_angle_deg);
    const auto there = provider.element_line_weights_at(config.element_lines_path, kAtomicData, kEdgeEnergies,
                                                        kLineWeightBeamKev, config.takeoff_angle_deg);
    if (!here || !there || there->empty()) {
        return {};
    }
    struct Kept {
        std::weak_ptr<const ElementLineWeights> table;
        std::weak_ptr<const ElementDatabase> edges;
        std::weak_ptr<const ElementLineWeights> here;
        std::weak_ptr<const ElementLineWeights> there;
        BeamTables tables;
    };
    static std::mutex mutex;
    static std::vector<Kept> kept;  // the latest few, newest last
    constexpr std::size_t kKept = 8;
    const auto same = [&](const Kept& k) {
        return k.table.lock() == table && k.edges.lock() == edges && k.here.lock() == here &&
               k.there.lock() == there;
    };
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (const auto it = std::find_if(kept.begin(), kept.end(), same); it != kept.end()) {
            return it->tables;
        }
    }
    BeamTables tables = work_out_beam_tables(table.get(), *edges, *here, *there, beam_kev);
    const std::lock_guard<std::mutex> lock(mutex);
    std::erase_if(kept, [](const Kept& k) {
        return k.edges.expired() || k.here.expired() || k.there.expired();
    });
    if (kept.size() >= kKept) {
        kept.erase(kept.begin());
    }
    kept.push_back({table, edges, here, there, tables});
    return tables;
}

// The element's lines that merge with one of its lines into one peak: those within two detector
// widths of it. Their weighted centre is where that peak's top lies, their spread how much wider
// than one line it is.
struct LineGroup {
    double centre_kev = 0.0;
    double spread_kev = 0.0;
    double deviation_kev = 0.0;  // the weighted standard deviation of the lines' energies
};

LineGroup line_group(const ElementRecord& element, const XrayLine& line, const ExpectedLineWeights& expected,
                     double fwhm_kev) {
    double lowest = line.energy_kev;
    double highest = line.energy_kev;
    double weights = 0.0;
    double moment = 0.0;
    double second = 0.0;
    for (const auto& family : element.families) {
        for (const auto& other : family.lines) {
            if (std::abs(other.energy_kev - line.energy_kev) > 2.0 * fwhm_kev) {
                continue;
            }
            const double w = std::max(expected.of(element, other), 0.0);
            lowest = std::min(lowest, other.energy_kev);
            highest = std::max(highest, other.energy_kev);
            weights += w;
            moment += w * other.energy_kev;
            second += w * other.energy_kev * other.energy_kev;
        }
    }
    if (!(weights > 0.0)) {
        return LineGroup{line.energy_kev, highest - lowest, 0.0};
    }
    const double centre = moment / weights;
    return LineGroup{centre, highest - lowest, std::sqrt(std::max(second / weights - centre * centre, 0.0))};
}

// How a specimen lets an element's lines of one family out (XPP depth distribution of the
// family's shell, Heinrich's mass absorption coefficients), against how the pure element does,
// whose self-absorption the line weights hold. The element itself is not in the specimen's first
// estimate (its share is what is being asked), which leaves a line above its own edge somewhat
// too free.
class MatrixAbsorption {
public:
    MatrixAbsorption(const ElementRecord& element, const Composition& specimen, const ElementDatabase& atomic_data,
                     double beam_kev, double takeoff_deg)
        : element_(element), specimen_(specimen), pure_{{element.symbol, 1.0}}, atomic_data_(atomic_data),
          beam_kev_(beam_kev), sin_takeoff_(std::sin(takeoff_deg * std::numbers::pi / 180.0)) {}

    // Escaping fraction in the specimen over that in the pure element; 1 when either cannot be formed.
    double ratio(const XrayLine& line) {
        const char letter = family_letter(line);
        auto it = shapes_.find(letter);
        if (it == shapes_.end()) {
            it = shapes_.emplace(letter, shapes(letter)).first;
        }
        const auto& [in_specimen, in_pure] = it->second;
        const double specimen = escaping(in_specimen, specimen_, line.energy_kev);
        const double pure = escaping(in_pure, pure_, line.energy_kev);
        return specimen > 0.0 && pure > 0.0 ? specimen / pure : 1.0;
    }

private:
    std::pair<XppParameters, XppParameters> shapes(char letter) const {
        const auto data = atomic_data_.find(element_.symbol);
        const LineFamily family = letter == 'K' ? LineFamily::K : letter == 'L' ? LineFamily::L
                                  : letter == 'M' ? LineFamily::M : LineFamily::Other;
        if (data == atomic_data_.end() || family == LineFamily::Other) {
            return {};
        }
        const double ec = data->second.edge_energy_kev(family);
        const double m = ionisation_exponent(family, data->second.atomic_number);
        return {xpp_parameters(ec, beam_kev_, m, specimen_, atomic_data_, 1.0),
                xpp_parameters(ec, beam_kev_, m, pure_, atomic_data_, 1.0)};
    }

    // The fraction of the line's generated intensity that leaves; -1 when it cannot be formed.
    double escaping(const XppParameters& shape, const Composition& composition, double energy_kev) const {
        const double mu = composition_mass_absorption(energy_kev, composition, atomic_data_);
        if (!shape.ok() || !(shape.f > 0.0) || !(mu >= 0.0)) {
            return -1.0;
        }
        return shape.emitted(mu / sin_takeoff_) / shape.f;
    }

    const ElementRecord& element_;
    const Composition& specimen_;
    const Composition pure_;
    const ElementDatabase& atomic_data_;
    double beam_kev_;
    double sin_takeoff_;
    std::map<char, std::pair<XppParameters, XppParameters>> shapes_;
};

// What the spectrum shows around an energy: the counts over the background within
// kExpectedLineWindowFwhm detector widths, and the background there.
struct WindowCounts {
    double net = 0.0;
    double background = 0.0;
};

struct CountsCentroid {
    bool valid = false;
    double offset_kev = 0.0;  // the centroid less the energy asked
    double error_kev = 0.0;   // its standard error from the counts
};

// Whether the peak lies where the detector puts an escape or sum peak of these parents, and is
// small enough for one.
bool at_an_artefact(const CandidatePeak& peak, const std::vector<CandidatePeak>& parents,
                    const ProcessingStageConfig& config) {
    const double scale = config.fwhm_scale > 0.0 ? config.fwhm_scale : 1.0;
    const double within = kArtefactOffsetFwhm * resolution_fwhm_ev(config, peak.energy_kev * 1000.0) / 1000.0 * scale;
    const auto small_against = [&](const CandidatePeak& parent) {
        return peak.height <= kArtefactHeightFraction * parent.height;
    };
    for (const CandidatePeak& parent : parents) {
        if (!small_against(parent)) {
            continue;
        }
        if (parent.energy_kev > kSiKEdgeKev && std::abs(parent.energy_kev - kSiKalphaKev - peak.energy_kev) <= within) {
            return true;
        }
        for (const CandidatePeak& other : parents) {
            if (small_against(other) && std::abs(parent.energy_kev + other.energy_kev - peak.energy_kev) <= within) {
                return true;
            }
        }
    }
    return false;
}

// Whether the peak is the detector's escape or sum peak of these parents, or a shoulder of one
// (a measured escape peak has a tail below it that the peak search cuts into a second peak).
bool detector_artefact(const CandidatePeak& peak, const std::vector<CandidatePeak>& parents,
                       const ProcessingStageConfig& config) {
    if (at_an_artefact(peak, parents, config)) {
        return true;
    }
    const double scale = config.fwhm_scale > 0.0 ? config.fwhm_scale : 1.0;
    const double within = kArtefactShoulderFwhm * resolution_fwhm_ev(config, peak.energy_kev * 1000.0) / 1000.0 * scale;
    return std::any_of(parents.begin(), parents.end(), [&](const CandidatePeak& other) {
        return other.height >= peak.height && std::abs(other.energy_kev - peak.energy_kev) <= within &&
               at_an_artefact(other, parents, config);
    });
}

// The expected weights of an element's lines as a first estimate of the specimen lets them out:
// a soft line that the matrix absorbs (Ni L alpha in steel) need not show beside a hard one.
class SpecimenWeights {
public:
    SpecimenWeights(const ElementRecord& element, const ExpectedLineWeights& expected, const Composition* matrix,
                    double beam_kev, double takeoff_deg)
        : element_(element), expected_(expected) {
        if (matrix != nullptr) {
            absorption_.emplace(element, *matrix, *expected.atomic_data, beam_kev, takeoff_deg);
        }
    }

    double operator()(const XrayLine& line) {
        const auto [it, added] = weights_.try_emplace(&line, 0.0);
        if (added) {
            it->second = expected_.of(element_, line) * (absorption_ ? absorption_->ratio(line) : 1.0);
        }
        return it->second;
    }

private:
    const ElementRecord& element_;
    const ExpectedLineWeights& expected_;
    std::optional<MatrixAbsorption> absorption_;
    std::map<const XrayLine*, double> weights_;
};

// Whether a peak shows a principal line: a peak within one detector width that has the shape of
// the element's lines there, and any peak within that width at all. A peak that a line of an
// element already there explains as well shows that element, not this one (Nd L alpha beside
// Ba L beta2): the line is then only in company of that peak. A peak where the detector puts an
// escape or sum peak may as well be the line's: the line is then in company of it.
struct Sighting {
    bool seen = false;
    bool peak_in_reach = false;
    bool on_another = false;
    bool on_artefact = false;
};

// An element named by a peak of the spectrum, the line that named it and that peak.
struct NamedElement {
    const ElementRecord* element = nullptr;
    const XrayLine* line = nullptr;
    std::size_t peak = 0;
};

// The element whose line took a peak of the spectrum, and that line's energy.
struct PeakOwner {
    const ElementRecord* element = nullptr;
    const XrayLine* line = nullptr;
    double line_kev = 0.0;
    double due = 0.0;  // the height its lines make there, from the peak that named it
};

// An element's principal lines sorted by what the spectrum shows of them.
struct PrincipalSorting {
    std::vector<const XrayLine*> shown;
    std::vector<const XrayLine*> without_peak;
    // Lines that need not make a top of their own but must still hold the counts the shown
    // lines make them expect.
    std::vector<const XrayLine*> in_company;
    std::vector<const XrayLine*> hidden;
    // Of in_company: on peaks that other elements explain, or a listed element's M lines beside
    // its principal L lines.
    std::vector<const XrayLine*> on_others;
};

// The element that best explains a peak, and the line that named it.
struct ElementChoice {
    double best = 0.0;
    const ElementRecord* element = nullptr;
    const XrayLine* line = nullptr;
    std::vector<IdentifiedLine> rivals;  // each element's best match of the peak (near the best outside a rest)
    std::optional<IdentifiedLine> closest;  // in a rest: the line (or whole label) nearest the peak
    double closest_kev = std::numeric_limits<double>::infinity();
    std::map<std::string, double> nearest_kev;  // per element: how near its matching lines come to the peak
    std::map<std::string, IdentifiedLine> nearest_line;  // per element: its matching line nearest the peak
};

// Greedy naming of the peaks, tallest first, by the elements of the catalogue whose lines explain
// them best and whose principal lines show.
class CatalogueNaming {
public:
    CatalogueNaming(const std::vector<CandidatePeak>& peaks, const ProcessingStageConfig& config,
                    const ElementCatalogue& catalogue, const ExpectedLineWeights& expected,
                    const IdentificationRange& range, const std::vector<CandidatePeak>& confirming,
                    const std::vector<double>& smoothed, const std::vector<double>& background,
                    const Composition* matrix)
        : peaks_(peaks), config_(config), catalogue_(catalogue), expected_(expected), range_(range),
          confirming_(confirming), smoothed_(smoothed), background_(background), matrix_(matrix),
          scale_(config.fwhm_scale > 0.0 ? config.fwhm_scale : 1.0),
          t_(config.identify_tolerance > 0.0 ? config.identify_tolerance : kDefaultTolerance),
          // Peaks of what known elements leave are named with the spectrum's own peaks at hand:
          // there an alpha line may lie under another element's peak (Ba L alpha under Ti K
          // alpha) and still let its weaker lines name the rest's peaks (Ba L beta beside Ti K
          // beta).
          naming_a_rest_(&confirming != &peaks),
          // With an element list there is no other element to take a peak.
          listed_(!config.included_elements.empty()),
          absorbing_matrix_(matrix != nullptr && !matrix->empty() && expected.atomic_data != nullptr &&
                            config.beam_energy_kev > 0.0),
          takeoff_deg_(config.takeoff_angle_deg > 0.0 && config.takeoff_angle_deg < 90.0
                           ? config.takeoff_angle_deg
                           : models::kDefaultTakeoffAngleDeg),
          k_significance_(config.significance > 0.0 ? config.significance : kDefaultSignificance),
          assigned_(peaks.size(), false), unnamed_(peaks.size(), false), artefact_peak_(peaks.size(), false),
          tolerance_(peaks.size()),
          owner_(peaks.size()),
          confirmation_(catalogue.elements.size(), -1), nameable_(confirming.size(), -1),
          of_the_rest_(confirming.size(), false), artefact_(confirming.size(), false),
          escape_or_sum_(confirming.size(), false) {
        for (std::size_t i = 0; i < peaks_.size(); ++i) {
            tolerance_[i] = match_tolerance_kev(peaks_[i], t_);
        }
        for (std::size_t k = 0; k < confirming_.size(); ++k) {
            artefact_[k] = detector_artefact(confirming_[k], confirming_, config_);
            escape_or_sum_[k] = artefact_[k];
        }
        if (naming_a_rest_) {
            // The rest's own peaks are what the known elements leave; the spectrum's peaks are
            // theirs where their lines lie.
            for (std::size_t k = 0; k < confirming_.size(); ++k) {
                of_the_rest_[k] = std::any_of(peaks_.begin(), peaks_.end(), [&](const CandidatePeak& peak) {
                    return peak.energy_kev == confirming_[k].energy_kev;
                });
            }
            if (matrix_ != nullptr) {
                for (const auto& element : catalogue_.elements) {
                    const auto share = matrix_->find(element.symbol);
                    if (share != matrix_->end() && share->second > 0.0) {
                        known_.push_back(&element);
                    }
                }
            }
            // A rest's peak just below an M3 or M2 edge of a major known element is the step that
            // edge cuts into the continuum (W's in Si/W at 1e7 counts), no line.
            major_edges_kev_ = major_known_edges();
            for (std::size_t k = 0; k < confirming_.size(); ++k) {
                artefact_[k] = artefact_[k] || (of_the_rest_[k] && below_a_major_edge(confirming_[k].energy_kev));
            }
        }
    }

    IdentifyResult run() {
        std::vector<std::size_t> order(peaks_.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return peaks_[a].height > peaks_[b].height; });
        // A peak where the detector puts an escape or sum peak is named only by an element that
        // its lines elsewhere show (Ag L alpha on the Al K alpha sum peak's place at 5-10 kV, with
        // Ag L beta on a peak of its own), as no line on such a peak confirms an element. A rest's
        // escape and sum peaks are named by no element, nor its step below an edge. Outside a rest
        // the peaks are the confirming ones, judged already.
        for (std::size_t i = 0; i < peaks_.size(); ++i) {
            const bool artefact = naming_a_rest_ ? detector_artefact(peaks_[i], confirming_, config_) : artefact_[i];
            assigned_[i] = naming_a_rest_ && (artefact || below_a_major_edge(peaks_[i].energy_kev));
            artefact_peak_[i] = artefact;
        }
        for (const std::size_t p : order) {
            if (!assigned_[p]) {
                name_peak(p);
            }
        }
        // Whether a line shows depends on which elements hold the peaks beside it, and a peak
        // taller than its neighbour is judged first: O K-alpha's counts in SrTiO3 at 5 kV centred
        // under the Ti L-alpha peak beside it until Ti held that, and O was never named (Ti read
        // twice its share). The peaks left unnamed are judged again while that names any.
        for (std::size_t named = out_.lines.size(), sweep = 0; sweep < kUnnamedPeakSweeps; ++sweep) {
            for (const std::size_t p : order) {
                if (unnamed_[p]) {
                    unnamed_[p] = false;
                    assigned_[p] = false;
                    name_peak(p);
                }
            }
            if (out_.lines.size() == named) {
                break;
            }
            named = out_.lines.size();
        }
        std::stable_sort(out_.lines.begin(), out_.lines.end(),
                         [](const IdentifiedLine& a, const IdentifiedLine& b) { return a.score > b.score; });
        out_.status = status_code(out_.lines.empty() ? IdentifyStatus::NothingIdentified
                                                     : IdentifyStatus::Identified);
        return std::move(out_);
    }

private:
    // One detector width at an energy, in keV.
    double width_kev(double energy_kev) const {
        return resolution_fwhm_ev(config_, energy_kev * 1000.0) / 1000.0 * scale_;
    }

    void name_peak(std::size_t p) {
        if (listed_ && !naming_a_rest_ && on_an_unexplained_flank(peaks_[p])) {
            return;  // left for the unexplained peaks
        }
        const ElementChoice choice = choose_element(p);
        if (choice.element == nullptr) {
            assigned_[p] = true;
            unnamed_[p] = true;
            return;
        }
        // In a rest, an element that explains the peak nearly as well as the chosen one is named
        // beside it, and the fit decides between them (Ba L beta and V K alpha beside Ti K beta).
        // So is, on the spectrum's own peaks, an element that explains the peak as well (W M alpha
        // and Sr L alpha 30 eV apart at 10 kV); lines at one energy no fit tells apart, and the
        // first element keeps the peak.
        // Not a rest's rival whose lines all lie further from the peak than the chosen line by a
        // fifth of a detector width: the two would share the peak in the fit, and neither would
        // stand out of it (Eu L alpha 41 eV from a rest's peak that Mn K alpha, 9 eV off, explains
        // beside Cr K beta). A rival whose weaker line lies nearer is named (Mo L beta beside the
        // Pb M alpha that names the peak).
        const double rival_fraction = naming_a_rest_ ? kRivalScoreFraction : kTieScoreFraction;
        const double chosen_off = std::abs(choice.line->energy_kev - peaks_[p].energy_kev);
        const double margin = kCloserAlphaMarginFwhm * width_kev(peaks_[p].energy_kev);
        for (const IdentifiedLine& rival : choice.rivals) {
            const bool same_line = !naming_a_rest_ && std::abs(rival.energy_kev - choice.line->energy_kev) < kSameLineKev;
            const auto near = choice.nearest_kev.find(rival.element);
            const bool further =
                naming_a_rest_ && near != choice.nearest_kev.end() && near->second > chosen_off + margin;
            if (rival.element != choice.element->symbol && rival.score >= rival_fraction * choice.best && !same_line &&
                !further) {
                out_.lines.push_back(rival);
            }
        }
        // So is the element whose line lies nearest the peak, though a weaker line scores lower
        // than another's alpha line further off (Mo L beta beside Bi M alpha on a rest of S and Pb).
        if (choice.closest && choice.closest->element != choice.element->symbol &&
            choice.closest->score < kRivalScoreFraction * choice.best) {
            out_.lines.push_back(*choice.closest);
        }
        // Where the chosen element's line lies nearest, so is the element whose line lies next
        // nearest, on the peak's top: a rest's peak between two lines of a known element's
        // neighbour lies where the known element's fit leaves it, and the nearest line need not
        // be the neighbour's (Bi M alpha 2 eV from what S K fitted alone leaves of Pb M alpha and
        // M beta at 5 kV, Pb M beta 20 eV off).
        if (choice.closest && choice.closest->element == choice.element->symbol) {
            const IdentifiedLine* next = nullptr;
            double next_kev = kOwnTopFwhm * width_kev(peaks_[p].energy_kev);
            for (const auto& [element, kev] : choice.nearest_kev) {
                if (element != choice.element->symbol && kev <= next_kev) {
                    next = &choice.nearest_line.at(element);
                    next_kev = kev;
                }
            }
            if (next != nullptr && next->score < kRivalScoreFraction * choice.best) {
                out_.lines.push_back(*next);
            }
        }
        named_.push_back(NamedElement{choice.element, choice.line, p});
        take_peaks_of(choice, p);
        // Whether a line is seen depends on which element's lines hold the peaks.
        std::fill(confirmation_.begin(), confirmation_.end(), -1);
    }

    ElementChoice choose_element(std::size_t p) {
        const CandidatePeak& peak = peaks_[p];
        ElementChoice choice;
        // An escape or sum peak's place is a line's only within the detector width that shows a
        // line, not within the matching tolerance's floors.
        const double reach =
            artefact_peak_[p] ? std::min(tolerance_[p], width_kev(peak.energy_kev)) : tolerance_[p];
        for (const auto& element : catalogue_.elements) {
            if (!passes_lists(config_, element)) {
                continue;
            }
            for (const auto& family : element.families) {
                for (const auto& line : family.lines) {
                    const double distance = std::abs(line.energy_kev - peak.energy_kev);
                    if (!may_name(element, line, peak, distance, reach)) {
                        continue;
                    }
                    const WholeLabel whole = whole_label_of(element, line);
                    // A line names its element no more strongly than the family's alpha line would
                    // at its distance: the table gives Cs, Ba and La M zeta 4.7-4.8 times M alpha,
                    // and Cs M zeta 42 eV above a silicate's O K alpha peak outscored O K alpha
                    // 1 eV off twice over.
                    const double cap = is_alpha_line(line) ? std::numeric_limits<double>::infinity() : 1.0;
                    // A rest's peak that is all the rest shows of a family whose alpha line a known
                    // element's peak holds names the element as that alpha line would.
                    const XrayLine* hidden_alpha = hidden_alpha_of(element, line, peak);
                    const double floor = hidden_alpha != nullptr ? hidden_alpha->relative_intensity : 0.0;
                    const double match = std::max(
                        line_score(distance, tolerance_[p], line, 1.0,
                                   std::max(std::min(line.relative_intensity, cap), floor)),
                        line_score(std::abs(whole.centre_kev - peak.energy_kev), tolerance_[p], line, 1.0,
                                   std::max(std::min(whole.intensity, cap), floor)));
                    const double score = match * peak.height;
                    if (match < kMinimumMatchScore || !(score > kTieScoreFraction * choice.best || naming_a_rest_) ||
                        !is_confirmed(element) || closer_line_of_another(element, line, p)) {
                        continue;
                    }
                    keep_rival(choice.rivals, IdentifiedLine{element.symbol, line.label, line.energy_kev, score});
                    if (naming_a_rest_) {
                        const double nearest = std::min(distance, std::abs(whole.centre_kev - peak.energy_kev));
                        const auto [near, added] = choice.nearest_kev.try_emplace(element.symbol, nearest);
                        const IdentifiedLine here{element.symbol, line.label, line.energy_kev, score};
                        if (added || nearest < near->second) {
                            choice.nearest_line.insert_or_assign(element.symbol, here);
                        }
                        near->second = std::min(near->second, nearest);
                        if (nearest < choice.closest_kev) {
                            choice.closest_kev = nearest;
                            choice.closest = IdentifiedLine{element.symbol, line.label, line.energy_kev, score};
                        }
                    }
                    if (score > choice.best) {
                        choice.best = score;
                        choice.element = &element;
                        choice.line = &line;
                    }
                }
            }
        }
        give_single_k_line_peak_to_l_family(choice, p, reach);
        drop_single_k_line_rivals_of_l_family(choice, p);
        return choice;
    }

    // Nor is such a K alpha line kept beside the L family that names the peak: where the peak
    // search finds Zn L's top 8 eV higher (SNIP's background, Zn/S/Pb at 5 and 10 kV), Na K alpha
    // scored close enough to stay beside Zn L alpha and took 13 % of its peak's fitted counts.
    void drop_single_k_line_rivals_of_l_family(ElementChoice& choice, std::size_t p) {
        if (naming_a_rest_ || choice.element == nullptr || family_letter(*choice.line) != 'L' ||
            !is_alpha_line(*choice.line) || !is_confirmed(*choice.element)) {
            return;
        }
        const CandidatePeak& peak = peaks_[p];
        const double top = merged_centre(*choice.element, *choice.line);
        std::erase_if(choice.rivals, [&](const IdentifiedLine& rival) {
            const ElementRecord* element = find_element(catalogue_, rival.element);
            if (element == nullptr || element == choice.element || other_excited_family(*element, 'K')) {
                return false;
            }
            for (const auto& family : element->families) {
                for (const auto& line : family.lines) {
                    if (line.label != rival.line || family_letter(line) != 'K' || !is_alpha_line(line)) {
                        continue;
                    }
                    return family_top_as_close(*element, line, *choice.element, top, peak);
                }
            }
            return false;
        });
    }

    // A K alpha line that is all its element shows in range names no peak that a confirmed
    // element's L family explains as closely: the one top its alpha line and the lines that merge
    // with it make at the run-time weights no further from the peak's counts than the K line's
    // (Ni L alpha and beta at 0.849 and 0.866 keV make a top at 0.850, Ne K alpha lies at 0.849;
    // Zn L alpha and beta at 1.012 and 1.035 a top at 1.014, Na K alpha at 1.040). The single line
    // explains nothing there that the family does not, and scores above it only by the K family's
    // weight; the family's element keeps the peak. The light element is not named beside it: where
    // the family's fit leaves counts there that demand it, a rest names it. Not Br L alpha's top on
    // Al K alpha's peak: Br L beta, 45 eV above L alpha, lifts it to 1.494 keV, 8 eV above Al K
    // alpha's.
    void give_single_k_line_peak_to_l_family(ElementChoice& choice, std::size_t p, double reach) {
        if (naming_a_rest_ || choice.element == nullptr || family_letter(*choice.line) != 'K' ||
            !is_alpha_line(*choice.line)) {
            return;
        }
        const CandidatePeak& peak = peaks_[p];
        const double k_off = k_line_offset(*choice.element, *choice.line, peak);
        const ElementRecord* taker = nullptr;
        const XrayLine* taking = nullptr;
        double best = 0.0;
        for (const auto& element : catalogue_.elements) {
            if (&element == choice.element) {
                continue;
            }
            for (const auto& family : element.families) {
                for (const auto& line : family.lines) {
                    // The merged top lies within a detector width of the alpha line.
                    const double distance = std::abs(line.energy_kev - peak.energy_kev);
                    if (!(distance <= reach) || distance > k_off + kSameLineKev + width_kev(line.energy_kev) ||
                        family_letter(line) != 'L' || !is_alpha_line(line)) {
                        continue;
                    }
                    const double match = line_score(distance, tolerance_[p], line, 1.0);
                    if (match < kMinimumMatchScore || !(match > best) || !passes_lists(config_, element) ||
                        !family_top_as_close(*choice.element, *choice.line, element, merged_centre(element, line),
                                             peak) ||
                        !may_name(element, line, peak, distance, reach) || !is_confirmed(element) ||
                        closer_line_of_another(element, line, p)) {
                        continue;
                    }
                    best = match;
                    taker = &element;
                    taking = &line;
                }
            }
        }
        if (taker == nullptr || other_excited_family(*choice.element, 'K')) {
            return;
        }
        const std::string& light = choice.element->symbol;
        std::erase_if(choice.rivals, [&](const IdentifiedLine& rival) { return rival.element == light; });
        choice.element = taker;
        choice.line = taking;
    }

    // How far the K line (or its whole label's centre, where that is nearer) lies from the peak.
    double k_line_offset(const ElementRecord& k_element, const XrayLine& k_line, const CandidatePeak& peak) const {
        const WholeLabel whole = whole_label_of(k_element, k_line);
        return std::min(std::abs(k_line.energy_kev - peak.energy_kev), std::abs(whole.centre_kev - peak.energy_kev));
    }

    // Whether the L family's merged top explains the peak as closely as the K line: the peak's
    // top no further from it (within kSameLineKev), nor the counts' centroid.
    bool family_top_as_close(const ElementRecord& k_element, const XrayLine& k_line, const ElementRecord& l_element,
                             double l_top, const CandidatePeak& peak) const {
        return std::abs(l_top - peak.energy_kev) <= k_line_offset(k_element, k_line, peak) + kSameLineKev &&
               counts_nearer_family_top(k_element, k_line, l_element, l_top, peak);
    }

    // Whether the peak's counts, as its top, lie no further from the L family's merged top than
    // from the K line's: their centroid, over a window of a detector width either side of the
    // midway point of the two tops, so that the window's ends pull it towards neither. The peak
    // search's top alone is no such measure: its place moves with the counts of a few channels
    // (Al K alpha's peak, 4000 counts at 5 eV a channel, found 7 eV above Al K alpha's top, 1 eV
    // from Br L's; the centroid's error there is under 1 eV). Without a centroid, the top decides.
    bool counts_nearer_family_top(const ElementRecord& k_element, const XrayLine& k_line,
                                  const ElementRecord& l_element, double l_top, const CandidatePeak& peak) const {
        const double k_top = merged_centre(k_element, k_line);
        const double midway = 0.5 * (k_top + l_top);
        const double within = width_kev(midway);
        const CountsCentroid centroid = counts_centroid(midway, within, within, &l_element);
        const double counts_at = centroid.valid ? midway + centroid.offset_kev : peak.energy_kev;
        return std::abs(l_top - counts_at) <= std::abs(k_top - counts_at) + kSameLineKev;
    }

    // Where the line and the lines of its family within a detector width of it, which merge into
    // its peak, make one top at the expected weights (Zn L alpha and L beta 23 eV apart; not Mo
    // L alpha and L beta, 102 eV apart, whose weighted centre lies between their tops).
    double merged_centre(const ElementRecord& element, const XrayLine& line) const {
        const double half = width_kev(line.energy_kev);
        double weights = 0.0;
        double moment = 0.0;
        for (const auto& family : element.families) {
            for (const auto& other : family.lines) {
                if (family_letter(other) == family_letter(line) && std::abs(other.energy_kev - line.energy_kev) <= half &&
                    excites(element, other)) {
                    const double w = std::max(weight_of(element, other), 0.0);
                    weights += w;
                    moment += w * other.energy_kev;
                }
            }
        }
        return weights > 0.0 ? moment / weights : line.energy_kev;
    }

    // Whether the line may name the peak at all, its score aside.
    bool may_name(const ElementRecord& element, const XrayLine& line, const CandidatePeak& peak, double distance,
                  double tolerance) {
        if ((config_.beam_energy_kev > 0.0 && line.energy_kev >= config_.beam_energy_kev) ||
            !excites(element, line)) {
            return false;
        }
        if (!(distance <= tolerance)) {
            return false;
        }
        if (!is_alpha_line(line)) {
            const double a = alpha_line_energy(element, family_letter(line));
            if (a > 0.0 && !alpha_present(a)) {
                return false;
            }
        }
        if (listed_ && !centred_on(element, line, peak)) {
            return false;
        }
        return !(other_excited_family(element, family_letter(line)) &&
                 in_an_m_band_of_another(element, peak.energy_kev) &&
                 !other_family_seen(element, family_letter(line)));
    }

    // In a rest: the alpha line of a weaker line's family (the weaker line a tenth of it or more)
    // where it lies within half a detector width of a peak of the spectrum that the known elements
    // explain and that is at least as tall as the rest's peak at the weaker line makes the alpha
    // line there. The rest's peak is then all the rest shows of the family: the known element's fit
    // keeps the alpha line's counts (V K alpha 20 eV from Ti K beta, V K beta on a rest peak of its
    // own, where Cr K alpha lies).
    const XrayLine* hidden_alpha_of(const ElementRecord& element, const XrayLine& line,
                                    const CandidatePeak& peak) const {
        if (!naming_a_rest_ || known_.empty() || is_alpha_line(line)) {
            return nullptr;
        }
        const char letter = family_letter(line);
        const XrayLine* alpha = nullptr;
        for (const auto& family : element.families) {
            for (const auto& other : family.lines) {
                if (alpha == nullptr && family_letter(other) == letter && is_alpha_line(other)) {
                    alpha = &other;
                }
            }
        }
        if (alpha == nullptr || !excites(element, *alpha) || !excites(element, line)) {
            return nullptr;
        }
        const double alpha_weight = weight_of(element, *alpha);
        const double weight = weight_of(element, line);
        if (!(weight > 0.0) || !(weight >= kWeakLineFraction * alpha_weight)) {
            return nullptr;
        }
        const double due = peak.height * alpha_weight / weight;
        const double half = 0.5 * width_kev(alpha->energy_kev);
        for (std::size_t k = 0; k < confirming_.size(); ++k) {
            if (!of_the_rest_[k] && !artefact_[k] && std::abs(confirming_[k].energy_kev - alpha->energy_kev) <= half &&
                confirming_[k].height >= due) {
                return alpha;
            }
        }
        return nullptr;
    }

    static bool contains_line(const std::vector<const XrayLine*>& lines, const XrayLine* line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // A weaker line of the element on a rest's peak of its own, centred on it, whose family's
    // alpha line is one of the lines in company (of a known element's peak) and stands behind it
    // there (hidden_alpha_of); nothing where there is none.
    const XrayLine* line_beside_hidden_alpha(const ElementRecord& element,
                                             const std::vector<const XrayLine*>& in_company) const {
        if (!naming_a_rest_) {
            return nullptr;
        }
        for (const auto& family : element.families) {
            for (const auto& line : family.lines) {
                const double within = width_kev(line.energy_kev);
                for (const CandidatePeak& peak : peaks_) {
                    if (std::abs(peak.energy_kev - line.energy_kev) > kOffCentreFwhm * within) {
                        continue;
                    }
                    const XrayLine* alpha = hidden_alpha_of(element, line, peak);
                    if (alpha != nullptr && contains_line(in_company, alpha) && sighting(element, line).seen) {
                        return &line;
                    }
                }
            }
        }
        return nullptr;
    }

    // Whether another element that can be there (its principal lines show) has a line of its
    // family's main ones closer to the peak by a fifth of a detector width: Ba L beta2 holds the
    // peak beside which Nd L alpha lies, although alone it is too weak to name Ba. Alpha lines
    // compete by their scores (Al K alpha and Yb M alpha).
    // In a rest only the known elements count: a rest's peak on one of their lines is what their
    // fit left of it (Ba M gamma's, where Zn L alpha lies 40 eV off); the rest's rivals are named
    // beside each other for the fit to decide.
    bool closer_line_of_another(const ElementRecord& element, const XrayLine& line, std::size_t p) {
        const CandidatePeak& peak = peaks_[p];
        const double limit = std::abs(line.energy_kev - peak.energy_kev) - kCloserAlphaMarginFwhm * width_kev(peak.energy_kev);
        if (!(limit > 0.0)) {
            return false;
        }
        const auto has_closer_line = [&](const ElementRecord& other) {
            if (&other == &element) {
                return false;
            }
            for (const auto& family : other.families) {
                for (const auto& their : family.lines) {
                    if (std::abs(their.energy_kev - peak.energy_kev) < limit && !is_alpha_line(their) &&
                        their.relative_intensity >= kWeakLineFraction && their.energy_kev < range_.highest_kev &&
                        excites(other, their) && weight_of(other, their) > 0.0) {
                        return true;
                    }
                }
            }
            return false;
        };
        if (naming_a_rest_) {
            return std::any_of(known_.begin(), known_.end(),
                               [&](const ElementRecord* other) { return has_closer_line(*other); });
        }
        return std::any_of(catalogue_.elements.begin(), catalogue_.elements.end(), [&](const ElementRecord& other) {
            return passes_lists(config_, other) && has_closer_line(other) && is_confirmed(other) &&
                   shown_elsewhere(other, peak);
        });
    }

    // The M2 and M3 edges below the beam of the known elements of a tenth of the first estimate
    // or more. Not the edges that lines of other elements sit under where they are there: Mo L
    // beta below Pb's M5 edge, Mn K alpha below Cr's K edge.
    std::vector<double> major_known_edges() const {
        std::vector<double> edges;
        if (expected_.atomic_data == nullptr || matrix_ == nullptr) {
            return edges;
        }
        double total = 0.0;
        for (const auto& [symbol, share] : *matrix_) {
            total += std::max(share, 0.0);
        }
        for (const ElementRecord* element : known_) {
            const auto share = matrix_->find(element->symbol);
            const auto data = expected_.atomic_data->find(element->symbol);
            if (share == matrix_->end() || !(share->second >= kMajorShare * total) ||
                data == expected_.atomic_data->end()) {
                continue;
            }
            for (const std::size_t e : {5U, 6U}) {  // M2, M3
                const double edge = data->second.edge_energies_ev[e] / 1000.0;
                if (edge < config_.beam_energy_kev) {
                    edges.push_back(edge);
                }
            }
        }
        return edges;
    }

    // Whether the energy lies up to kEdgeStepFwhm detector widths below one of major_edges_kev_,
    // or below the detector's own Si K edge and nearer it than Si K alpha: the detector's dead
    // layer cuts a step into every measured continuum there (on the measured BaCl2 at 10 kV the
    // counts fall 13 % across 1.84 keV, and with the local-minimum background what the fit leaves
    // is a peak 45 eV below the edge, where W M alpha and M beta lie).
    bool below_a_major_edge(double energy_kev) const {
        const double within = kEdgeStepFwhm * width_kev(energy_kev);
        const bool detector_step = energy_kev < kSiKEdgeKev && kSiKEdgeKev - energy_kev <= within &&
                                   kSiKEdgeKev - energy_kev < energy_kev - kSiKalphaKev;
        return detector_step ||
               std::any_of(major_edges_kev_.begin(), major_edges_kev_.end(),
                           [&](double edge) { return edge > energy_kev && edge - energy_kev <= within; });
    }

    // Whether one of the element's main lines lies on another peak of the spectrum, within half a
    // detector width, that no other element explains: the element shows beyond this peak (Ba
    // beside Nd), not only on it (Br L beta on a peak of Al K alpha) or on another's (Xe L beta3
    // on Ti K alpha).
    bool shown_elsewhere(const ElementRecord& element, const CandidatePeak& here) const {
        for (const auto& family : element.families) {
            for (const auto& line : family.lines) {
                if (line.relative_intensity < kWeakLineFraction || !excites(element, line)) {
                    continue;
                }
                const double half = 0.5 * width_kev(line.energy_kev);
                for (std::size_t k = 0; k < confirming_.size(); ++k) {
                    if (&confirming_[k] != &here && !artefact_[k] &&
                        std::abs(confirming_[k].energy_kev - line.energy_kev) <= half &&
                        !explained_by_another(k, element, line)) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

    static void keep_rival(std::vector<IdentifiedLine>& rivals, IdentifiedLine line) {
        auto rival = std::find_if(rivals.begin(), rivals.end(),
                                  [&](const IdentifiedLine& r) { return r.element == line.element; });
        if (rival == rivals.end()) {
            rivals.push_back(std::move(line));
        } else if (line.score > rival->score) {
            *rival = std::move(line);
        }
    }

    // The chosen element's lines name every other peak they explain that no other element's
    // closer alpha line takes.
    void take_peaks_of(const ElementChoice& choice, std::size_t p) {
        for (std::size_t i = 0; i < peaks_.size(); ++i) {
            if (assigned_[i] && !unnamed_[i]) {
                continue;
            }
            const XrayLine* best_line = nullptr;
            double best_distance = 0.0;
            for (const auto& family : choice.element->families) {
                for (const auto& line : family.lines) {
                    const double d = std::abs(line.energy_kev - peaks_[i].energy_kev);
                    if (d <= tolerance_[i] && (best_line == nullptr || d < best_distance) &&
                        excites(*choice.element, line)) {
                        best_line = &line;
                        best_distance = d;
                    }
                }
            }
            // A label written in parts makes one peak (W L alpha1 and alpha2, 63 eV apart): its
            // centroid may lie nearer the weak part, but the peak is the strong part's.
            if (best_line != nullptr) {
                for (const auto& family : choice.element->families) {
                    for (const auto& line : family.lines) {
                        const double d = std::abs(line.energy_kev - peaks_[i].energy_kev);
                        if (&line != best_line && d <= tolerance_[i] &&
                            family_letter(line) == family_letter(*best_line) &&
                            base_label(line.label) == base_label(best_line->label) &&
                            weight_of(*choice.element, line) > weight_of(*choice.element, *best_line) &&
                            excites(*choice.element, line)) {
                            best_line = &line;
                            best_distance = d;
                        }
                    }
                }
            }
            if (best_line == nullptr || (artefact_peak_[i] && best_distance > width_kev(best_line->energy_kev)) ||
                !line_takes_peak(choice, p, i, *best_line, best_distance)) {
                continue;
            }
            assigned_[i] = true;
            unnamed_[i] = false;
            const double due = height_due(choice, p, i, *best_line);
            owner_[i] = PeakOwner{choice.element, best_line, best_line->energy_kev,
                                  due >= 0.0 ? due : std::numeric_limits<double>::infinity()};
            const double score = line_score(best_distance, tolerance_[i], *best_line, peaks_[i].height);
            if (score > 0.0) {
                out_.lines.push_back(
                    IdentifiedLine{choice.element->symbol, best_line->label, best_line->energy_kev, score});
            }
        }
    }

    // Whether the chosen element's line nearest to peak i (of those within its tolerance) names
    // it; p is the peak that named the element.
    bool line_takes_peak(const ElementChoice& choice, std::size_t p, std::size_t i, const XrayLine& line,
                         double distance) {
        if (closer_alpha_of_a_confirmed_element(peaks_[i], distance, *choice.element) &&
            !(is_alpha_line(line) && config_.included_elements.empty())) {
            return false;
        }
        // The line that named the element has its peak: another peak more than a detector
        // width from it is not this line's (Mg K alpha 0.23 keV below Al K alpha lies within
        // the matching tolerance's floor).
        if (i != p && &line == choice.line && distance > width_kev(line.energy_kev)) {
            return false;
        }
        const double due = height_due(choice, p, i, line);
        return !(due >= 0.0 && peaks_[i].height > kOverfullLineFactor * due + 3.0 * std::sqrt(std::max(due, 1.0)));
    }

    // The height the named element's lines of the naming line's family can make at peak i, from
    // the peak p that named it: the line nearest to peak i, or all of the family's lines there
    // together (a label written in parts, Ba L beta3 and L beta6, makes one peak), and no more than
    // the family's other peaks allow. The naming peak is the element's whole. For another family's
    // line, the tallest peak the element took by that family stands in for the naming peak (the
    // table's ratio between families holds only for the pure element); -1 where it took none.
    double height_due(const ElementChoice& choice, std::size_t p, std::size_t i, const XrayLine& line) const {
        return height_due(NamedElement{choice.element, choice.line, p}, i, line);
    }

    double height_due(const NamedElement& named, std::size_t i, const XrayLine& line) const {
        if (i == named.peak) {
            return std::numeric_limits<double>::infinity();
        }
        if (named.line != nullptr && family_letter(*named.line) != family_letter(line)) {
            std::size_t tallest = peaks_.size();
            for (std::size_t k = 0; k < peaks_.size(); ++k) {
                if (owner_[k].element == named.element && owner_[k].line != nullptr &&
                    family_letter(*owner_[k].line) == family_letter(line) &&
                    (tallest == peaks_.size() || peaks_[k].height > peaks_[tallest].height)) {
                    tallest = k;
                }
            }
            if (tallest == peaks_.size() || tallest == i) {
                return -1.0;
            }
            return height_due(NamedElement{named.element, owner_[tallest].line, tallest}, i, line);
        }
        if (named.line == nullptr) {
            return -1.0;
        }
        double due = due_from(*named.element, named.peak, *named.line, i, line);
        // Every other peak the element's lines of the family took says how much of the family it
        // holds as well, and the least of them bounds what it makes here: a naming peak that is
        // mostly another element's overstates it (Cs M alpha's own peak allows Cs's M lines a
        // sixth of a silicate's Na K alpha peak, the O K alpha peak that named Cs by M zeta all
        // of it).
        // Only a peak that its line stands on speaks for the family: one the element took with a
        // line off its top holds other lines (a peak 130 eV above Ba L-beta1 at 25 kV, Ba L-beta3
        // and L-beta4, bounded Ba L-beta2 under its own peak, which then named Nd).
        for (std::size_t k = 0; k < peaks_.size(); ++k) {
            const PeakOwner& owner = owner_[k];
            if (k == i || k == named.peak || owner.element != named.element || owner.line == nullptr ||
                family_letter(*owner.line) != family_letter(line) ||
                std::abs(owner.line->energy_kev - peaks_[k].energy_kev) > kOwnTopFwhm * width_kev(peaks_[k].energy_kev)) {
                continue;
            }
            const double from_k = due_from(*named.element, k, *owner.line, i, line);
            if (from_k > 0.0) {
                due = std::min(due, from_k);
            }
        }
        return due;
    }

    // The height the element's lines of a family make at peak i, from peak k that its line took.
    double due_from(const ElementRecord& element, std::size_t k, const XrayLine& taking, std::size_t i,
                    const XrayLine& line) const {
        const CandidatePeak& naming = peaks_[k];
        const double own = weight_of(element, taking);
        const double fwhm_named = resolution_fwhm_ev(config_, taking.energy_kev * 1000.0);
        const double fwhm_here = resolution_fwhm_ev(config_, line.energy_kev * 1000.0);
        const double single = own > 0.0 && fwhm_here > 0.0
                                  ? naming.height * weight_of(element, line) / own * fwhm_named / fwhm_here
                                  : 0.0;
        const double at_named = family_height_at(element, family_letter(line), naming.energy_kev);
        const double group =
            at_named > 0.0
                ? naming.height * family_height_at(element, family_letter(line), peaks_[i].energy_kev) / at_named
                : 0.0;
        return std::max(single, group);
    }

    // Whether the peak is no taller than what lines that make the height due there can make: the
    // table's ratio to a family's main lines holds to a tenth (the absorption in the specimen
    // changes it little), to a weak line's to some tens of per cent.
    bool within_due(const CandidatePeak& peak, double due, const XrayLine& line) const {
        const double error = line.relative_intensity >= kWeakLineFraction ? kDueUncertainty : kWeakLineModelUncertainty;
        return !(peak.height > (1.0 + error) * due + k_significance_ * std::sqrt(std::max(due, 1.0)));
    }

    // The height an element's lines of one family make at an energy, per unit of its expected
    // weights: each line's Gaussian of the detector's width there.
    double family_height_at(const ElementRecord& element, char letter, double energy_kev) const {
        double height = 0.0;
        for (const auto& family : element.families) {
            for (const auto& line : family.lines) {
                if (family_letter(line) != letter) {
                    continue;
                }
                const double fwhm = width_kev(line.energy_kev);
                const double d = (line.energy_kev - energy_kev) / fwhm;
                if (fwhm > 0.0 && std::abs(d) <= 2.0) {
                    height += weight_of(element, line) * std::exp(-4.0 * std::numbers::ln2 * d * d) / fwhm;
                }
            }
        }
        return height;
    }

    bool alpha_present(double alpha_energy) const {
        for (std::size_t k = 0; k < peaks_.size(); ++k) {
            if (!assigned_[k] && std::abs(peaks_[k].energy_kev - alpha_energy) <= tolerance_[k]) {
                return true;
            }
        }
        if (naming_a_rest_) {
            const double within = width_kev(alpha_energy);
            for (const CandidatePeak& peak : confirming_) {
                if (std::abs(peak.energy_kev - alpha_energy) <= 0.5 * within) {
                    return true;
                }
            }
        }
        return false;
    }

    // Channel of an energy: the linear calibration, refined once for its quadratic term.
    double channel_of(double energy_kev) const {
        const double x = (energy_kev - config_.c0) / config_.c1;
        return (energy_kev - config_.c0 - config_.c2 * x * x) / config_.c1;
    }

    WindowCounts window_counts(double energy_kev) const {
        WindowCounts out;
        if (!(config_.c1 > 0.0) || smoothed_.empty()) {
            return out;
        }
        const double x = channel_of(energy_kev);
        const double half = kExpectedLineWindowFwhm * fwhm_in_channels(config_, x);
        const double last = static_cast<double>(smoothed_.size() - 1);
        const double from = std::max(std::ceil(x - half), 0.0);
        const double to = std::min(std::floor(x + half), last);
        for (double c = from; c <= to; c += 1.0) {
            const auto i = static_cast<std::size_t>(c);
            const double b = i < background_.size() ? std::max(background_[i], 0.0) : 0.0;
            out.net += smoothed_[i] - b;
            out.background += b;
        }
        return out;
    }

    // The centroid of the counts over the background around an energy, from below to above
    // (in keV) of it.
    CountsCentroid counts_centroid(double energy_kev, double below_kev, double above_kev,
                                   const ElementRecord* element = nullptr) const {
        CountsCentroid out;
        if (!(config_.c1 > 0.0) || smoothed_.empty()) {
            return out;
        }
        const double x = channel_of(energy_kev);
        const double from = std::max(std::ceil(x - below_kev / config_.c1), 0.0);
        const double to =
            std::min(std::floor(x + above_kev / config_.c1), static_cast<double>(smoothed_.size() - 1));
        // The peaks that other elements' lines took there are theirs, no part of this line or of a
        // hump: the element's own peak is all that is left of them (Ti L alpha's peak 73 eV below
        // O K alpha, within the window, pulls the counts' centroid 25 eV below it).
        std::vector<std::pair<double, double>> others;  // their positions and sigmas in channels
        std::vector<double> heights;                     // and what their lines make of them
        if (element != nullptr) {
            for (std::size_t k = 0; k < peaks_.size(); ++k) {
                const PeakOwner& owner = owner_[k];
                const double position = peaks_[k].position;
                if (owner.element == nullptr || owner.element == element || !std::isfinite(position)) {
                    continue;
                }
                const double sigma = fwhm_in_channels(config_, position) / foundation::kFwhmPerSigmaRounded;
                if (!(sigma > 0.0) || position + 3.0 * sigma < from || position - 3.0 * sigma > to) {
                    continue;
                }
                others.emplace_back(position, sigma);
                heights.push_back(std::max(std::min(owner.due, peaks_[k].height), 0.0));
            }
        }
        double net = 0.0;
        double moment = 0.0;
        for (double c = from; c <= to; c += 1.0) {
            const auto i = static_cast<std::size_t>(c);
            double value = smoothed_[i] - (i < background_.size() ? std::max(background_[i], 0.0) : 0.0);
            for (std::size_t o = 0; o < others.size(); ++o) {
                const double z = (c - others[o].first) / others[o].second;
                value -= heights[o] * std::exp(-0.5 * z * z);
            }
            net += value;
            moment += value * (c - x);
        }
        if (!(net > 0.0)) {
            return out;
        }
        const double mean = moment / net;
        // Each channel's variance is its counts (the smoothed value; at least 1).
        double variance = 0.0;
        for (double c = from; c <= to; c += 1.0) {
            variance += std::max(smoothed_[static_cast<std::size_t>(c)], 1.0) * (c - x - mean) * (c - x - mean);
        }
        out.valid = true;
        out.offset_kev = mean * config_.c1;
        out.error_kev = std::sqrt(variance) / net * config_.c1;
        return out;
    }

    // Whether the centroid lies off by more than a fraction of a detector width, and
    // significantly so.
    bool significantly_off(const CountsCentroid& centroid, double within) const {
        const double off = std::abs(centroid.offset_kev);
        return centroid.valid && off > kHumpOffCentreFwhm * within && off > k_significance_ * centroid.error_kev;
    }

    // Whether a rest's peak has the shape of the line's group there: the width of its lines
    // through the detector, their spread about their centre included, and its top on the group or
    // the line below a window edge. What the fit leaves of the continuum's humps between the
    // detector window's absorption edges is about twice as wide (between its N K and O K edges, a
    // rest's peaks at 0.45 and 0.51 keV where Ti and V L alpha lie) or lies off the line below
    // the edge (N K alpha).
    static bool a_rest_line_shape(const XrayLine& line, const LineGroup& group, const CandidatePeak& peak,
                                  double within) {
        const double group_width = std::hypot(within, foundation::kFwhmPerSigmaRounded * group.deviation_kev);
        if (peak.half_maximum_width_kev > kTooWideFactor * group_width) {
            return false;
        }
        const double limit = kOffCentreFwhm * within;
        return !below_a_window_edge(line, within) || std::abs(peak.energy_kev - group.centre_kev) <= limit ||
               std::abs(peak.energy_kev - line.energy_kev) <= limit;
    }

    // Whether a peak of the spectrum is one of the continuum's humps between the detector
    // window's edges rather than the line: the line lies below the window's highest edge, where
    // the background does not follow those humps, and the peak is much wider than the line's
    // group there (as a_rest_line_shape asks of a rest's peak). With many counts a hump stands out
    // as a peak of its own before any fit (between the N K and O K edges, 2.2 detector widths wide
    // and centred on Ti L alpha).
    static bool a_window_hump(const XrayLine& line, const LineGroup& group, const CandidatePeak& peak, double within) {
        const double group_width = std::hypot(within, foundation::kFwhmPerSigmaRounded * group.deviation_kev);
        return line.energy_kev < kWindowOxygenEdgeKev && peak.half_maximum_width_kev > kTooWideFactor * group_width;
    }

    // Whether a rest's peak lies off the line and its group by more than kOffCentreFwhm and
    // nearer another of the element's lines: it shows that line, not this one (a rest's peak
    // 10 eV from Nb L beta shows no Nb L alpha 82 eV off, which must then have a peak of its own).
    bool nearer_another_line(const ElementRecord& element, const XrayLine& line, const LineGroup& group,
                             const CandidatePeak& peak, double within) const {
        const double own = std::abs(line.energy_kev - peak.energy_kev);
        if (own <= kOffCentreFwhm * within || std::abs(group.centre_kev - peak.energy_kev) <= kOffCentreFwhm * within) {
            return false;
        }
        for (const auto& family : element.families) {
            for (const auto& other : family.lines) {
                if (&other != &line && other.relative_intensity >= kWeakLineFraction &&
                    std::abs(other.energy_kev - peak.energy_kev) < own && excites(element, other)) {
                    return true;
                }
            }
        }
        return false;
    }

    // Within one detector width at the line (a line inside a merged group of lines still counts),
    // without the floors of the matching tolerance: a peak a quarter keV away does not show this
    // line.
    Sighting sighting(const ElementRecord& element, const XrayLine& line) const {
        const double within = width_kev(line.energy_kev);
        const LineGroup group = line_group(element, line, expected_, within);
        bool seen = false;
        bool peak_in_reach = false;
        bool on_another = false;
        bool on_artefact = false;
        const CandidatePeak* seen_peak = nullptr;
        for (std::size_t k = 0; k < confirming_.size() && !seen; ++k) {
            const CandidatePeak& peak = confirming_[k];
            if (artefact_[k]) {
                // The detector's escape and sum peaks show no element, but may hide its line.
                on_artefact = on_artefact ||
                              (escape_or_sum_[k] && std::abs(peak.energy_kev - line.energy_kev) <= within);
                continue;
            }
            const bool near = std::abs(peak.energy_kev - line.energy_kev) <= within;
            peak_in_reach = peak_in_reach || near;
            const bool off_centre = std::abs(peak.energy_kev - group.centre_kev) > kOffCentreFwhm * within;
            const bool too_wide = peak.half_maximum_width_kev > kTooWideFactor * (within + group.spread_kev);
            // Below a window edge a peak off the line is the window's hump, whose top the edge puts
            // there, however wide the noise lets it look (a peak 17 eV below N K alpha at 5 kV, 1.39
            // line widths wide, where the continuum let through below the N K edge peaks).
            const bool shaped = near && !(off_centre && (too_wide || below_a_window_edge(line, within))) &&
                                !a_window_hump(line, group, peak, within) &&
                                !(of_the_rest_[k] && (!a_rest_line_shape(line, group, peak, within) ||
                                                      nearer_another_line(element, line, group, peak, within))) &&
                                !nearer_a_stronger_line(element, line, peak);
            if (shaped && (explained_by_another(k, element, line) || in_a_named_m_band(element, line))) {
                on_another = true;
            } else {
                seen = shaped;
                seen_peak = &peak;
            }
        }
        if (seen && below_a_window_edge(line, within)) {
            seen = !significantly_off(counts_centroid(group.centre_kev, kHumpWindowBelowFwhm * within,
                                                      kHumpWindowAboveFwhm * within, &element),
                                      within);
            // A peak whose counts centre on the hump beside the line is the hump's: the line has
            // no peak there, and what the window holds is judged by its counts (V L alpha below
            // the O K edge in Ti-6Al-4V, where a rest's peak of the hump showed at 0.50 keV).
            if (!seen) {
                peak_in_reach = false;
                for (std::size_t k = 0; k < confirming_.size() && !peak_in_reach; ++k) {
                    peak_in_reach = !artefact_[k] && &confirming_[k] != seen_peak &&
                                    std::abs(confirming_[k].energy_kev - line.energy_kev) <= within;
                }
            }
        }
        return Sighting{seen, peak_in_reach, on_another && !seen, on_artefact && !seen};
    }

    // Whether the line lies in the M band of another element named by its L lines while the
    // element has another excited family to show it by: a peak there is that element's M
    // family's (Nd M alpha on Ba M gamma's peak), as it cannot name one (may_name).
    bool in_a_named_m_band(const ElementRecord& element, const XrayLine& line) const {
        if (naming_a_rest_ || expected_.atomic_data == nullptr || !other_excited_family(element, family_letter(line))) {
            return false;
        }
        return std::any_of(named_.begin(), named_.end(), [&](const NamedElement& named) {
            return named.element != &element && in_m_band(*named.element, line.energy_kev) &&
                   named_by_l_lines(*named.element);
        });
    }

    // Whether the confirming peak k is held by another element: taken by its line, or, in a rest,
    // a peak of the spectrum the known elements explain.
    bool held_by_another(std::size_t k, const ElementRecord& element) const {
        if (naming_a_rest_) {
            return !of_the_rest_[k] && !known_.empty();
        }
        return owner_[k].element != nullptr && owner_[k].element != &element;
    }

    // Whether the peak lies nearer another line of the element, at least as strong and more than
    // a detector width from this one: the peak is that line's and shows this one only where the
    // two merge (Bi M alpha's peak, 13 eV off, shows no Bi M beta 90 eV off).
    bool nearer_a_stronger_line(const ElementRecord& element, const XrayLine& line, const CandidatePeak& peak) const {
        const double own = std::abs(line.energy_kev - peak.energy_kev);
        const double within = width_kev(line.energy_kev);
        const double weight = weight_of(element, line);
        for (const auto& family : element.families) {
            for (const auto& other : family.lines) {
                if (&other != &line && std::abs(other.energy_kev - line.energy_kev) > within &&
                    std::abs(other.energy_kev - peak.energy_kev) < own && weight_of(element, other) >= weight &&
                    excites(element, other)) {
                    return true;
                }
            }
        }
        return false;
    }

    // Whether the confirming peak k is explained by another element that is there, with a line
    // about as close to it as this one (closer by less than a fifth of a detector width): Ba's
    // split lines hold the peaks beside which Nd L alpha and L beta lie. A peak of a rest is what
    // the known elements leave and explains nothing of theirs.
    bool explained_by_another(std::size_t k, const ElementRecord& element, const XrayLine& line) const {
        const CandidatePeak& peak = confirming_[k];
        const double within = width_kev(peak.energy_kev);
        const double own_distance = std::abs(line.energy_kev - peak.energy_kev);
        const double margin = kCloserAlphaMarginFwhm * within;
        if (!naming_a_rest_) {
            // The owner's lines explain the peak unless it is significantly taller than they make it;
            // so do the lines of an element named before that make it (Ba L beta3 beside the peak
            // of Ba L beta, where V K alpha lies closer).
            const PeakOwner& owner = owner_[k];
            if (owner.element != nullptr && owner.element != &element &&
                own_distance >= std::abs(owner.line_kev - peak.energy_kev) - margin &&
                within_due(peak, owner.due, *owner.line)) {
                return true;
            }
            if (on_the_flank_of_another(k, element)) {
                return true;
            }
            for (const NamedElement& named : named_) {
                if (named.element == &element) {
                    continue;
                }
                const XrayLine* nearest = nullptr;
                for (const auto& family : named.element->families) {
                    for (const auto& their : family.lines) {
                        const double d = std::abs(their.energy_kev - peak.energy_kev);
                        if (d <= within && (nearest == nullptr || d < std::abs(nearest->energy_kev - peak.energy_kev)) &&
                            excites(*named.element, their)) {
                            nearest = &their;
                        }
                    }
                }
                if (nearest == nullptr) {
                    continue;
                }
                // Where their lines make the peak twice over, it is a shoulder of theirs and its top
                // says nothing of which line is closer (V K alpha on Ba L beta3's flank).
                const double due = height_due(named, k, *nearest);
                const bool as_close = own_distance >= std::abs(nearest->energy_kev - peak.energy_kev) - margin;
                if (due >= 0.0 && within_due(peak, due, *nearest) &&
                    (as_close || due >= kShoulderDueFactor * peak.height)) {
                    return true;
                }
            }
            return false;
        }
        // In a rest the known elements' fit explains the spectrum's peaks but for what it leaves,
        // and that is the rest's peaks.
        return held_by_another(k, element);
    }

    // Whether peak k is no taller than the flank of a taller peak within kHiddenLineFwhm widths
    // that another element's line took makes there: its top is noise on that flank (Nd L alpha's
    // 62 counts a channel at 5.28 keV, 123 eV above the 1023 of Ba L beta2's peak, whose flank
    // makes 64 there).
    bool on_the_flank_of_another(std::size_t k, const ElementRecord& element) const {
        const CandidatePeak& peak = peaks_[k];
        for (std::size_t q = 0; q < peaks_.size(); ++q) {
            const PeakOwner& owner = owner_[q];
            const CandidatePeak& taller = peaks_[q];
            if (q == k || owner.element == nullptr || owner.element == &element || owner.line == nullptr ||
                !(taller.height > peak.height)) {
                continue;
            }
            const double width = width_kev(taller.energy_kev);
            const double d = (taller.energy_kev - peak.energy_kev) / width;
            if (width > 0.0 && std::abs(d) <= kHiddenLineFwhm &&
                within_due(peak, taller.height * std::exp(-4.0 * std::numbers::ln2 * d * d), *owner.line)) {
                return true;
            }
        }
        return false;
    }

    // Whether the counts around the line's group of merged lines are centred on it: a line
    // leans on a peak only when the peak holds it (Zr L alpha's peak holds Zr L beta; Au M
    // alpha on the Zr L beta shoulder of the Zr L alpha peak holds no Au M beta).
    bool counts_centred_on_group(const ElementRecord& element, const XrayLine& line) const {
        const double within = width_kev(line.energy_kev);
        const LineGroup group = line_group(element, line, expected_, within);
        return !significantly_off(
            counts_centroid(group.centre_kev, kGroupWindowFwhm * within, kGroupWindowFwhm * within), within);
    }

    // Sorts the principal lines by what the spectrum shows of them; nothing when one of them rules
    // the element out.
    std::optional<PrincipalSorting> sort_principal_lines(const ElementRecord& element,
                                                         const std::vector<const XrayLine*>& principal,
                                                         SpecimenWeights& weight) const {
        std::vector<Sighting> sightings;
        sightings.reserve(principal.size());
        for (const XrayLine* line : principal) {
            sightings.push_back(sighting(element, *line));
        }
        // Only among the elements of a list: unasked, every element whose line lies on another's
        // peak would lean on that peak's shoulder as well (Bi M beta beside Bi M alpha on Pb M
        // beta takes the peak of Mo L beta), and not on a rest, whose shoulders are what the fit
        // left.
        const bool leaning_allowed = !config_.included_elements.empty() && !naming_a_rest_;
        const bool l_principal = std::any_of(principal.begin(), principal.end(),
                                             [](const XrayLine* line) { return family_letter(*line) == 'L'; });
        PrincipalSorting sorted;
        for (std::size_t j = 0; j < principal.size(); ++j) {
            const XrayLine* line = principal[j];
            const double within = width_kev(line->energy_kev);
            auto [seen, peak_in_reach, on_another, on_artefact] = sightings[j];
            // A line less than a detector width from a stronger line of the element that shows
            // merges into that line's peak and makes no top of its own (W M beta beside W M alpha).
            // Where that line lies on another element's peak, so does this one.
            for (std::size_t other = 0; other < principal.size() && !seen; ++other) {
                const bool merges = other != j && std::abs(principal[other]->energy_kev - line->energy_kev) <= within &&
                                    weight(*principal[other]) >= weight(*line);
                seen = merges && sightings[other].seen;
                on_another = on_another || (merges && sightings[other].on_another);
            }
            // A line between two peaks, each within one and a half widths of it, is hidden in their
            // overlap and cannot make a top of its own (Mn L between Cr L and Fe L).
            bool below = false;
            bool above = false;
            // The two peaks are other elements' (named, or known in a rest): two peaks that no
            // element holds yet (the continuum's steps below W's M3 and M2 edges) hide nothing.
            for (std::size_t k = 0; k < confirming_.size() && !seen; ++k) {
                if (!held_by_another(k, element)) {
                    continue;
                }
                const double offset = confirming_[k].energy_kev - line->energy_kev;
                below = below || (offset < 0.0 && -offset <= kHiddenLineFwhm * within);
                above = above || (offset > 0.0 && offset <= kHiddenLineFwhm * within);
            }
            // A line up to two widths from a stronger shown line of its family leans on that
            // line's peak as a shoulder (Zr L beta 92 eV above Zr L alpha).
            bool beside_stronger = false;
            for (std::size_t other = 0; other < principal.size() && !seen && !beside_stronger && leaning_allowed;
                 ++other) {
                beside_stronger = other != j && sightings[other].seen &&
                                  family_letter(*principal[other]) == family_letter(*line) &&
                                  std::abs(principal[other]->energy_kev - line->energy_kev) <= 2.0 * within &&
                                  weight(*principal[other]) >= weight(*line) &&
                                  counts_centred_on_group(element, *principal[other]);
            }
            if (seen) {
                sorted.shown.push_back(line);
            } else if (below && above) {
                sorted.hidden.push_back(line);
            } else if (beside_stronger || (on_artefact && !peak_in_reach)) {
                sorted.in_company.push_back(line);
            } else if (on_another || (listed_ && family_letter(*line) == 'M' && l_principal)) {
                // On another element's peak, or, for a listed element, an M line beside principal
                // L lines: the specimen may absorb the M family far more than the pure element (Ba
                // M zeta in Al at 10 kV leaves a low, shifted peak). Unasked, an element's M lines
                // must show beside its L lines, or every element whose L lines lie on another's
                // peaks would be named (Nd beside Ba).
                sorted.in_company.push_back(line);
                sorted.on_others.push_back(line);
            } else if (peak_in_reach || !absorbing_matrix_) {
                // A peak there of another shape is something else on the line; and without the
                // known elements' lines taken out, the counts at a line say nothing of it.
                return std::nullopt;
            } else {
                sorted.without_peak.push_back(line);
            }
        }
        return sorted;
    }

    // The counts within the window at an energy that the lines of the elements named so far make
    // on the peaks they took there beside the peak that named them (Ti K beta's, where V K alpha
    // lies): those counts show no other element.
    double others_due_counts(double energy_kev) const {
        if (naming_a_rest_ || !(config_.c1 > 0.0)) {
            return 0.0;
        }
        const double x = channel_of(energy_kev);
        const double half = kExpectedLineWindowFwhm * fwhm_in_channels(config_, x);
        double counts = 0.0;
        for (std::size_t k = 0; k < confirming_.size(); ++k) {
            const PeakOwner& owner = owner_[k];
            if (owner.element == nullptr || !std::isfinite(owner.due) || !(owner.due > 0.0) ||
                std::abs(confirming_[k].position - x) > half) {
                continue;
            }
            const double sigma = fwhm_in_channels(config_, confirming_[k].position) / foundation::kFwhmPerSigmaRounded;
            counts += std::min(owner.due, confirming_[k].height) * sigma * foundation::kSqrtTwoPi;
        }
        return counts;
    }

    // The counts the element's shown lines make it expect at a line: the least estimate of them,
    // as other elements' lines under a shown line only add to it; infinite without one.
    double expected_counts_at(const XrayLine& line, const std::vector<const XrayLine*>& shown,
                              SpecimenWeights& weight) const {
        double expected_counts = std::numeric_limits<double>::infinity();
        for (const XrayLine* other : shown) {
            if (weight(*other) > 0.0) {
                expected_counts = std::min(expected_counts,
                                           std::max(window_counts(other->energy_kev).net, 0.0) * weight(line) /
                                               weight(*other));
            }
        }
        return expected_counts;
    }

    // The relative error of the counts expected at a line: the table's ratio between families and
    // the specimen's absorption, and near the line's edge the beam energy's.
    double expected_line_uncertainty(const ElementRecord& element, const XrayLine& line) const {
        const LineFamily family = family_of(line);
        if (expected_.atomic_data == nullptr || family == LineFamily::Other || !(config_.beam_energy_kev > 0.0)) {
            return kExpectedLineUncertainty;
        }
        const auto data = expected_.atomic_data->find(element.symbol);
        const double edge_kev = data != expected_.atomic_data->end() ? data->second.edge_energy_kev(family) : 0.0;
        const double u = edge_kev > 0.0 ? config_.beam_energy_kev / edge_kev : 0.0;
        if (!(u > 1.0)) {
            return kExpectedLineUncertainty;
        }
        return std::hypot(kExpectedLineUncertainty, kIonisationExponent * kBeamEnergyUncertainty * u / (u - 1.0));
    }

    // Whether the spectrum holds at the line about the counts the element's shown lines make it
    // expect there, or not significantly fewer.
    bool holds_expected_counts(const ElementRecord& element, const XrayLine& line,
                               const std::vector<const XrayLine*>& shown, SpecimenWeights& weight) const {
        const double expected_counts = expected_counts_at(line, shown, weight);
        if (!std::isfinite(expected_counts)) {
            return false;
        }
        WindowCounts here = window_counts(line.energy_kev);
        here.net -= others_due_counts(line.energy_kev);
        const double spread = std::sqrt(std::max(expected_counts + 2.0 * here.background, 1.0) +
                                        std::pow(expected_line_uncertainty(element, line) * expected_counts, 2));
        return !(here.net < expected_counts - k_significance_ * spread);
    }

    // Whether the window at the line holds a net, less what other named elements make there, that
    // stands out of its background by the significance, reaches the least expected counts within
    // their counting error, is no more than twice the expected counts and is centred on the
    // line's group: counts off centre are a neighbour's flank (W L-alpha's where Ta L-alpha lies,
    // 250 eV below), a larger excess is something else's peak.
    bool shows_by_its_counts(const ElementRecord& element, const XrayLine& line, double expected_counts,
                             double least) const {
        WindowCounts here = window_counts(line.energy_kev);
        here.net -= others_due_counts(line.energy_kev);
        const double noise = std::sqrt(std::max(least + 2.0 * here.background, 1.0));
        return here.net >= k_significance_ * std::sqrt(std::max(here.net + 2.0 * here.background, 1.0)) &&
               here.net >= least - k_significance_ * noise && here.net <= 2.0 * expected_counts &&
               counts_centred_on_group(element, line);
    }

    // Whether a harder alpha line than the shown ones, with no peak of the spectrum within
    // kHiddenLineFwhm detector widths, would make a peak that the peak search finds: its expected
    // counts, less the table's and the absorption's error (near its edge the beam's as well),
    // stand out of the background there. A hard line leaves any specimen; where it would stand
    // out and nothing is there, the soft lines belong to something else (Co L alpha on Ba M alpha
    // with no Co K alpha). Counts in the window without a peak show the line only as a
    // significant excess centred on it that holds what the shown lines make it expect; a lesser
    // one is the background's shortfall under the continuum.
    bool must_show_a_peak(const ElementRecord& element, const XrayLine& line,
                          const std::vector<const XrayLine*>& shown, SpecimenWeights& weight) const {
        const double within = kHiddenLineFwhm * width_kev(line.energy_kev);
        for (std::size_t k = 0; k < confirming_.size(); ++k) {
            if (!artefact_[k] && std::abs(confirming_[k].energy_kev - line.energy_kev) <= within) {
                return false;
            }
        }
        const double expected_counts = expected_counts_at(line, shown, weight);
        if (!std::isfinite(expected_counts)) {
            return false;
        }
        const double least = (1.0 - expected_line_uncertainty(element, line)) * expected_counts;
        const WindowCounts here = window_counts(line.energy_kev);
        if (!(least >= k_significance_ * std::sqrt(std::max(least + 2.0 * here.background, 1.0)))) {
            return false;
        }
        // A line the peak search missed still shows where its window holds, as a significant
        // excess, the least counts the shown lines make it expect (Pb L-alpha at U = 1.15 under
        // 15 kV: 385 net counts over 2800 of background where 382 were expected, and no peak
        // found); a quarter of them is no such line (Sr K-alpha's 1980 where 8400 were expected).
        return !shows_by_its_counts(element, line, expected_counts, least);
    }

    // An element is there only when its principal lines show: each has a peak, or is hidden
    // between two, or is expected in fewer counts than the spectrum can be told to lack.
    bool confirmed(const ElementRecord& element) const {
        SpecimenWeights weight(element, expected_, absorbing_matrix_ ? matrix_ : nullptr, config_.beam_energy_kev,
                               takeoff_deg_);
        const std::vector<const XrayLine*> principal = principal_lines(
            element, [&](const XrayLine& line) { return weight(line); }, range_.lowest_kev, range_.highest_kev);
        if (principal.empty()) {
            return false;
        }
        std::optional<PrincipalSorting> sorted = sort_principal_lines(element, principal, weight);
        if (!sorted) {
            return false;
        }
        // The alpha lines of the element's other excited families: where its principal lines all
        // lie on other elements' peaks, a harder one of these on a peak of its own shows the
        // element (Pb L alpha beside S K alpha on Pb M alpha; a soft line on a peak of its own is
        // no such sign, as the specimen absorbs it and a detector's tails lie there), and a
        // harder one must hold its counts (no Bi L alpha, no Bi for a peak of Mo L beta and Pb M
        // beta).
        std::vector<const XrayLine*> other_alphas;
        for (const auto& family : element.families) {
            for (const auto& line : family.lines) {
                if (is_alpha_line(line) && line.energy_kev >= range_.lowest_kev && line.energy_kev < range_.highest_kev &&
                    excites(element, line) && weight(line) > 0.0 &&
                    std::find(principal.begin(), principal.end(), &line) == principal.end()) {
                    other_alphas.push_back(&line);
                }
            }
        }
        // In a rest, a soft line on a rest's peak does not show an element whose harder principal
        // line of another family lies on a known element's peak: the rest's peaks among the soft
        // lines are what the fit leaves of the detector window's humps and of the known elements'
        // peak shapes (Ti L alpha on a rest peak at 0.46 keV of the measured BaCl2, Ti K alpha under
        // Ba L alpha). As where all its principal lines lie on others' peaks, a harder line of its
        // own must show it.
        if (naming_a_rest_ && !sorted->on_others.empty()) {
            const XrayLine* hardest_on_others = *std::max_element(
                sorted->on_others.begin(), sorted->on_others.end(),
                [](const XrayLine* a, const XrayLine* b) { return a->energy_kev < b->energy_kev; });
            std::erase_if(sorted->shown, [&](const XrayLine* line) {
                return line->energy_kev < hardest_on_others->energy_kev &&
                       family_letter(*line) != family_letter(*hardest_on_others);
            });
        }
        if (sorted->shown.empty()) {
            if (sorted->in_company.empty()) {
                return false;
            }
            const double hardest_in_company =
                (*std::max_element(sorted->in_company.begin(), sorted->in_company.end(),
                                   [](const XrayLine* a, const XrayLine* b) { return a->energy_kev < b->energy_kev; }))
                    ->energy_kev;
            for (const XrayLine* line : other_alphas) {
                if (sorted->shown.empty() && line->energy_kev > hardest_in_company && sighting(element, *line).seen) {
                    sorted->shown.push_back(line);
                }
            }
            // In a rest, so does a weaker line of a family whose alpha line lies in company of a
            // known element's peak, on a rest's peak of its own that the alpha can stand behind
            // (V K beta beside the Ti K beta peak that holds V K alpha).
            if (sorted->shown.empty()) {
                if (const XrayLine* weaker = line_beside_hidden_alpha(element, sorted->in_company)) {
                    sorted->shown.push_back(weaker);
                }
            }
            if (sorted->shown.empty()) {
                return false;
            }
        }
        const std::vector<const XrayLine*>& shown = sorted->shown;
        // Only a line softer than the shown ones can be missing for how the specimen absorbs it;
        // a harder line leaves any specimen and must show.
        const double softest_shown =
            (*std::min_element(shown.begin(), shown.end(), [](const XrayLine* a, const XrayLine* b) {
                return a->energy_kev < b->energy_kev;
            }))->energy_kev;
        std::vector<const XrayLine*>& without_peak = sorted->without_peak;
        if (std::any_of(without_peak.begin(), without_peak.end(),
                        [&](const XrayLine* line) { return line->energy_kev >= softest_shown; })) {
            return false;
        }
        // A line hidden between other peaks is free where the specimen may absorb it more than the
        // shown lines (Mn L between Cr L and Fe L in steel) or where its family shows; a harder
        // line of a family that shows nowhere must bring its counts (Cr K alpha among Ba's L
        // lines, for a Cr L line on Ba's M peak).
        for (const XrayLine* line : sorted->hidden) {
            const bool family_shown = std::any_of(shown.begin(), shown.end(), [&](const XrayLine* other) {
                return family_letter(*other) == family_letter(*line);
            });
            if (line->energy_kev >= softest_shown && !family_shown) {
                sorted->in_company.push_back(line);
            }
        }
        // A line on another element's peak (or an M line beside L lines) that is softer than the
        // shown ones may lie under it for how the specimen absorbs it where no estimate of the
        // specimen is at hand (Ni L alpha in steel under Ne's name, with Ni K alpha shown).
        for (const XrayLine* line : sorted->in_company) {
            const bool free = !absorbing_matrix_ && line->energy_kev < softest_shown &&
                              std::find(sorted->on_others.begin(), sorted->on_others.end(), line) !=
                                  sorted->on_others.end();
            if (!free) {
                without_peak.push_back(line);
            }
        }
        for (const XrayLine* line : other_alphas) {
            if (line->energy_kev > softest_shown &&
                std::find(shown.begin(), shown.end(), line) == shown.end()) {
                if (must_show_a_peak(element, *line, shown, weight)) {
                    return false;
                }
                without_peak.push_back(line);
            }
        }
        return std::all_of(without_peak.begin(), without_peak.end(),
                           [&](const XrayLine* line) { return holds_expected_counts(element, *line, shown, weight); });
    }

    bool is_confirmed(const ElementRecord& element) {
        const auto index = static_cast<std::size_t>(&element - catalogue_.elements.data());
        if (confirmation_[index] < 0) {
            confirmation_[index] = confirmed(element) ? 1 : 0;
        }
        return confirmation_[index] == 1;
    }

    // Another element's alpha line closer to the peak than the chosen element's line takes the
    // peak only when that element can be there: its principal lines show.
    // On the spectrum's own peaks, an element with other principal lines takes the peak only where
    // one of them shows it beyond this peak (shown_elsewhere): Yb, whose L beta and M alpha lie on
    // W L alpha's and Al K alpha's peaks, does not take the W Ll peak that noise moved 33 eV
    // towards Yb L alpha.
    bool closer_alpha_of_a_confirmed_element(const CandidatePeak& peak, double distance_kev,
                                             const ElementRecord& chosen) {
        const double energy_kev = peak.energy_kev;
        // Closer by a fifth of a detector width at least: lines a few eV apart under one peak
        // (Ir L alpha and Pb Ll at 9.17 keV) are equally near it.
        distance_kev -= kCloserAlphaMarginFwhm * resolution_fwhm_ev(config_, energy_kev * 1000.0) / 1000.0 * scale_;
        return has_closer_alpha_line(catalogue_, config_, energy_kev, distance_kev, chosen,
                                     [&](const ElementRecord& element) {
                                         return is_confirmed(element) &&
                                                (naming_a_rest_ || principal_of(element).count < 2 ||
                                                 shown_elsewhere(element, peak));
                                     });
    }

    // With an element list, a listed element's line names only a peak centred on it or on its
    // group of merged lines (not Au M alpha on Zr L alpha 81 eV away, nor W M alpha on Si K alpha
    // 35 eV away); a peak no listed line explains is left unexplained.
    bool centred_on(const ElementRecord& element, const XrayLine& line, const CandidatePeak& peak) const {
        const double within = width_kev(line.energy_kev);
        const LineGroup group = line_group(element, line, expected_, within);
        const double off =
            std::min(std::abs(peak.energy_kev - line.energy_kev), std::abs(peak.energy_kev - group.centre_kev));
        return off <= kListedOffCentreFwhm * within;
    }

    // Whether a listed line that the beam excites is centred on the spectrum's peak q. A family's
    // weak line does not explain a peak by itself (Fe Ln, 2 % of Fe L alpha, on Mn L alpha's).
    bool some_listed_line_centred_on(std::size_t q) {
        if (nameable_[q] < 0) {
            nameable_[q] = 0;
            for (const auto& element : catalogue_.elements) {
                if (!passes_lists(config_, element) || nameable_[q] == 1) {
                    continue;
                }
                for (const auto& family : element.families) {
                    for (const auto& line : family.lines) {
                        if (line.relative_intensity >= kWeakLineFraction && line.energy_kev < range_.highest_kev &&
                            excites(element, line) &&
                            std::abs(line.energy_kev - confirming_[q].energy_kev) <= match_tolerance_kev(confirming_[q], t_) &&
                            centred_on(element, line, confirming_[q])) {
                            nameable_[q] = 1;
                        }
                    }
                }
            }
        }
        return nameable_[q] == 1;
    }

    // A peak of the spectrum on the flank of a taller peak that no listed line explains belongs
    // to that peak's unlisted element (Zr L beta's shoulder, where Au M alpha lies, beside Zr L
    // alpha). Not on a rest, whose small peaks beside the spectrum's blends (S K alpha, Mo L
    // alpha and Pb M alpha) are what the fit left of listed elements.
    bool on_an_unexplained_flank(const CandidatePeak& peak) {
        const double within = kFlankReachFwhm * resolution_fwhm_ev(config_, peak.energy_kev * 1000.0) / 1000.0 * scale_;
        for (std::size_t q = 0; q < confirming_.size(); ++q) {
            const CandidatePeak& other = confirming_[q];
            if (other.height > peak.height && std::abs(other.energy_kev - peak.energy_kev) <= within &&
                std::abs(other.energy_kev - peak.energy_kev) > 0.0 && !some_listed_line_centred_on(q)) {
                return true;
            }
        }
        return false;
    }

    // An element named by its L lines emits its M family too, from about three quarters of its M5
    // edge (and from its softest tabulated M line of a tenth of its family's alpha or more, Ba M
    // zeta at 0.60 keV) up to its M3 edge, whether or not its line table holds the M lines. A
    // peak there is another element's only when that element has no other excited family in the
    // range whose lines could show it (Cr, Co, Nd, Zn on Ba's M peaks have K or L lines); a
    // single-family element (F, O) keeps it for the fit to decide.
    bool named_by_l_lines(const ElementRecord& element) const {
        if (naming_a_rest_) {
            return matrix_ != nullptr && matrix_->count(element.symbol) != 0;
        }
        return std::any_of(out_.lines.begin(), out_.lines.end(), [&](const IdentifiedLine& l) {
            return l.element == element.symbol && !l.line.empty() && l.line.front() == 'L';
        });
    }

    bool in_an_m_band_of_another(const ElementRecord& candidate, double energy_kev) {
        if (expected_.atomic_data == nullptr) {
            return false;
        }
        // An element not named yet whose L lines show holds its band only against elements that
        // do not hold the band by their L lines as well: where two such bands overlap, their M
        // lines compete (Ba M gamma and Nd M alpha).
        int candidate_holds = -1;  // not asked yet
        for (const auto& owner : catalogue_.elements) {
            if (&owner == &candidate || !in_m_band(owner, energy_kev)) {
                continue;
            }
            if (named_by_l_lines(owner)) {
                return true;
            }
            if (candidate_holds < 0) {
                candidate_holds = in_m_band(candidate, energy_kev) &&
                                  (named_by_l_lines(candidate) || confirmed_by_l_lines(candidate));
            }
            if (candidate_holds == 0 && confirmed_by_l_lines(owner)) {
                return true;
            }
        }
        return false;
    }

    // Whether the energy lies in the element's M band (see in_an_m_band_of_another); only for an
    // element with L lines.
    bool in_m_band(const ElementRecord& owner, double energy_kev) const {
        const auto [it, added] = m_band_cache_.try_emplace(&owner, 1.0, 0.0);
        if (added) {
            const auto data = expected_.atomic_data->find(owner.symbol);
            const double m5 = data != expected_.atomic_data->end() ? data->second.edge_energies_ev[8] / 1000.0 : 0.0;
            const double m3 = data != expected_.atomic_data->end() ? data->second.edge_energies_ev[6] / 1000.0 : 0.0;
            double from = kMBandFromM5 * m5;
            bool l_lines = false;
            for (const auto& family : owner.families) {
                for (const auto& line : family.lines) {
                    l_lines = l_lines || family_letter(line) == 'L';
                    if (family_letter(line) == 'M' && line.relative_intensity >= kWeakLineFraction) {
                        from = std::min(from, line.energy_kev - width_kev(line.energy_kev));
                    }
                }
            }
            if (l_lines && m5 > 0.0 && m3 > m5) {
                it->second = {from, m3};
            }
        }
        return energy_kev >= it->second.first && energy_kev <= it->second.second;
    }

    // Whether the element, not named yet, is there by principal lines among which its L lines
    // are (Ba by its L lines beside Ti K, before the peak of its M lines is named): its M lines
    // are as much its own as once it is named. Not in a rest, whose known elements name the band.
    bool confirmed_by_l_lines(const ElementRecord& element) {
        if (naming_a_rest_ || !passes_lists(config_, element)) {
            return false;
        }
        return principal_of(element).l_lines && is_confirmed(element);
    }

    // How many principal lines (at the expected weights) the element has and whether L lines are
    // among them; kept per element, as the weights do not change while the peaks are named.
    struct PrincipalSummary {
        std::size_t count = 0;
        bool l_lines = false;
    };

    PrincipalSummary principal_of(const ElementRecord& element) const {
        const auto [it, added] = principal_cache_.try_emplace(&element);
        if (added) {
            const std::vector<const XrayLine*> principal = principal_lines(
                element, [&](const XrayLine& line) { return weight_of(element, line); }, range_.lowest_kev,
                range_.highest_kev);
            it->second.count = principal.size();
            it->second.l_lines = std::any_of(principal.begin(), principal.end(),
                                             [](const XrayLine* line) { return family_letter(*line) == 'L'; });
        }
        return it->second;
    }

    // Whether another family of the element is excited to a per cent of its strongest line at
    // least, so that its lines could show the element (not Mo K alpha at 20 kV, 1 eV above its
    // edge).
    bool other_excited_family(const ElementRecord& element, char letter) const {
        double strongest = 0.0;
        double other = 0.0;
        for (const auto& family : element.families) {
            for (const auto& line : family.lines) {
                if (line.energy_kev < range_.lowest_kev || line.energy_kev >= range_.highest_kev ||
                    !excites(element, line)) {
                    continue;
                }
                const double w = weight_of(element, line);
                strongest = std::max(strongest, w);
                if (family_letter(line) != letter) {
                    other = std::max(other, w);
                }
            }
        }
        return other > 0.0 && other >= kExcitedFamilyFraction * strongest;
    }

    // Whether the alpha line of another excited family of the element shows on a peak of its
    // own: the element is there, and its line in another's M band may be what makes the peak
    // there (Zr L alpha beside W M gamma at 30 kV, with Zr K alpha on its peak).
    bool other_family_seen(const ElementRecord& element, char letter) const {
        for (const auto& family : element.families) {
            for (const auto& line : family.lines) {
                if (family_letter(line) != letter && is_alpha_line(line) && line.energy_kev >= range_.lowest_kev &&
                    line.energy_kev < range_.highest_kev && excites(element, line) &&
                    weight_of(element, line) > 0.0 && sighting(element, line).seen) {
                    return true;
                }
            }
        }
        return false;
    }

    // A line's whole label, its expected weight and whether the beam excites it, kept per line:
    // the decisions ask them for the same lines many times.
    WholeLabel whole_label_of(const ElementRecord& element, const XrayLine& line) const {
        const auto [it, added] = whole_cache_.try_emplace(&line);
        if (added) {
            it->second = whole_label(element, line);
        }
        return it->second;
    }

    double weight_of(const ElementRecord& element, const XrayLine& line) const {
        const auto [it, added] = weight_cache_.try_emplace(&line, 0.0);
        if (added) {
            it->second = expected_.of(element, line);
        }
        return it->second;
    }

    bool excites(const ElementRecord& element, const XrayLine& line) const {
        const auto [it, added] = excites_cache_.try_emplace(&line, false);
        if (added) {
            it->second = beam_excites(expected_, element, line);
        }
        return it->second;
    }

    const std::vector<CandidatePeak>& peaks_;
    const ProcessingStageConfig& config_;
    const ElementCatalogue& catalogue_;
    const ExpectedLineWeights& expected_;
    const IdentificationRange& range_;
    const std::vector<CandidatePeak>& confirming_;
    const std::vector<double>& smoothed_;
    const std::vector<double>& background_;
    const Composition* matrix_;
    const double scale_;
    const double t_;
    const bool naming_a_rest_;
    const bool listed_;
    const bool absorbing_matrix_;
    const double takeoff_deg_;
    const double k_significance_;
    std::vector<bool> assigned_;
    // Of peaks_: passed over as no element could name them at their turn (Ba L beta's, while Ba
    // L alpha's peak is Ti K alpha's); an element named later takes them where its lines lie.
    std::vector<bool> unnamed_;
    std::vector<bool> artefact_peak_;  // of peaks_: where the detector puts an escape or sum peak
    std::vector<double> tolerance_;
    std::vector<PeakOwner> owner_;  // of peaks_, which are the confirming peaks outside a rest
    std::vector<NamedElement> named_;
    std::vector<signed char> confirmation_;
    std::vector<signed char> nameable_;
    std::vector<bool> of_the_rest_;            // of confirming_
    std::vector<bool> artefact_;               // of confirming_: an escape or sum peak
    std::vector<bool> escape_or_sum_;          // of confirming_: as artefact_, without a rest's edge steps
    mutable std::unordered_map<const XrayLine*, double> weight_cache_;
    mutable std::unordered_map<const XrayLine*, bool> excites_cache_;
    mutable std::unordered_map<const XrayLine*, WholeLabel> whole_cache_;
    mutable std::unordered_map<const ElementRecord*, PrincipalSummary> principal_cache_;
    // Per element with L lines, its M band [from, to] in keV; an empty band (from > to) otherwise.
    mutable std::unordered_map<const ElementRecord*, std::pair<double, double>> m_band_cache_;
    std::vector<const ElementRecord*> known_;  // in a rest: the elements of the first estimate
    std::vector<double> major_edges_kev_;      // in a rest: major_known_edges()
    IdentifyResult out_;
};

IdentifyResult identify_with_catalogue(const std::vector<CandidatePeak>& peaks, const ProcessingStageConfig& config,
                                       const ElementCatalogue& catalogue, const ExpectedLineWeights& expected,
                                       const IdentificationRange& range, const std::vector<CandidatePeak>& confirming,
                                       const std::vector<double>& smoothed, const std::vector<double>& background,
                                       const Composition* matrix) {
    return CatalogueNaming(peaks, config, catalogue, expected, range, confirming, smoothed, background, matrix).run();
}

}  // namespace

double match_tolerance_kev(const CandidatePeak& peak, double t) {
    const double floor = peak.energy_kev < kLowEnergyLimitKev ? kLowEnergyFloorKev : kFloorKev;
    return std::max(t * peak_width_kev(peak), floor);
}

double alpha_line_energy(const ElementRecord& element, char family_letter) {
    for (const auto& family : element.families) {
        for (const auto& line : family.lines) {
            if (is_alpha_text(line.label, family_letter) || is_alpha_text(line.name, family_letter)) {
                return line.energy_kev;
            }
        }
    }
    return -1.0;
}

bool has_closer_alpha_line(const ElementCatalogue& catalogue, const ProcessingStageConfig& config,
                           double energy_kev, double distance_kev, const ElementRecord& chosen,
                           const std::function<bool(const ElementRecord&)>& admitted) {
    for (const auto& element : catalogue.elements) {
        if (element.symbol == chosen.symbol || !passes_lists(config, element)) {
            continue;
        }
        for (const auto& family : element.families) {
            for (const auto& line : family.lines) {
                if (std::abs(line.energy_kev - energy_kev) + kCloserAlphaEpsilon < distance_kev &&
                    is_alpha_line(line) && (!admitted || admitted(element))) {
                    return true;
                }
            }
        }
    }
    return false;
}

std::vector<std::string> missing_identify_resources(const ProcessingStageConfig& config,
                                                    const AlgorithmResourceProvider& provider) {
    std::vector<std::string> missing;
    for (const std::string* path : {&config.periodic_table_path, &config.element_lines_path}) {
        if (!path->empty() && !provider.exists(*path)) {
            missing.push_back(*path);
        }
    }
    return missing;
}

std::size_t nearest_candidate_peak(const std::vector<CandidatePeak>& peaks, double energy_kev) {
    if (peaks.size() < 2) {
        return 0;
    }
    std::size_t best = 0;
    double best_distance = std::abs(peaks[0].energy_kev - energy_kev);
    for (std::size_t i = 1; i < peaks.size(); ++i) {
        const double d = std::abs(peaks[i].energy_kev - energy_kev);
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

IdentifyResult identify(const ProcessingResult& result, const ProcessingStageConfig& config,
                        const AlgorithmResourceProvider& provider) {
    return identify(result, config, provider, nullptr);
}

IdentifyResult identify(const ProcessingResult& result, const ProcessingStageConfig& config,
                        const AlgorithmResourceProvider& provider, const std::vector<CandidatePeak>* confirming) {
    return identify(result, config, provider, confirming, nullptr);
}

namespace {

// What naming reads from the resources for one spectrum, read once: the element fit after the
// naming weighs lines as the naming did.
struct IdentifyResources {
    std::shared_ptr<const ElementCatalogue> catalogue;
    std::shared_ptr<const ElementLineWeights> weights;
    std::shared_ptr<const ElementDatabase> edges;
    std::shared_ptr<const ElementLineWeights> at_beam;
    std::shared_ptr<const ElementLineWeights> beam_scale;
    std::shared_ptr<const ElementLineWeights> ratio_move;

    ExpectedLineWeights expected(const ProcessingStageConfig& config) const {
        return ExpectedLineWeights{weights.get(), edges.get(), config.beam_energy_kev, at_beam.get(),
                                   beam_scale.get(), ratio_move.get()};
    }
};

// identify, keeping what it read in resources (its catalogue set whenever it named elements).
IdentifyResult identify_reading(const ProcessingResult& result, const ProcessingStageConfig& config,
                                const AlgorithmResourceProvider& provider, const std::vector<CandidatePeak>* confirming,
                                const Composition* matrix, IdentifyResources& resources) {
    IdentifyResult out;
    if (result.status != 0 || result.peaks.empty()) {
        out.status = status_code(IdentifyStatus::NothingIdentified);
        return out;
    }
    out.status = status_code(IdentifyStatus::ResourcesUnusable);
    try {
        if (!missing_identify_resources(config, provider).empty()) {
            return out;
        }
        resources.catalogue = read_catalogue(config, provider);
        if (!resources.catalogue) {
            return out;
        }
        resources.weights = provider.element_line_weights(config.element_lines_path);
        resources.edges = read_edges(provider);
        const BeamTables tables = beam_tables(provider, config, resources.weights, resources.edges);
        resources.beam_scale = tables.beam_scale;
        resources.at_beam = tables.at_beam;
        resources.ratio_move = tables.ratio_move;
        return identify_with_catalogue(result.peaks, config, *resources.catalogue, resources.expected(config),
                                       identification_range(config, result.smoothed.size()),
                                       confirming != nullptr ? *confirming : result.peaks, result.smoothed,
                                       result.background, matrix);
    } catch (const std::exception&) {
        // A resource directory whose status cannot be read (or a provider that fails in
        // another way) is an unusable resource, not a reason to end an acquisition.
        return out;
    }
}

}  // namespace

IdentifyResult identify(const ProcessingResult& result, const ProcessingStageConfig& config,
                        const AlgorithmResourceProvider& provider, const std::vector<CandidatePeak>* confirming,
                        const Composition* matrix) {
    IdentifyResources resources;
    return identify_reading(result, config, provider, confirming, matrix, resources);
}

namespace {

// Whether a peak of what the fitted elements leave is more than their model's shortfall: a
// quarter of the signal at its place at least, and 2 % of the largest fitted signal within
// 3 FWHM (a detector's shelf and tail below a big peak are a fraction of a per cent of it).
bool substantially_unexplained(const CandidatePeak& peak, const std::vector<double>& explained,
                               const ProcessingStageConfig& config) {
    if (explained.empty()) {
        return true;
    }
    if (!std::isfinite(peak.position)) {
        return false;
    }
    const double last = static_cast<double>(explained.size() - 1);
    const double centre = std::clamp(std::round(peak.position), 0.0, last);
    // Bounded by the spectrum before any index is formed (an absurd detector width).
    const double reach = std::min(kNeighbourhoodFwhm * std::max(fwhm_in_channels(config, peak.position), 1.0), last);
    double largest = 0.0;
    for (auto i = static_cast<std::size_t>(std::max(centre - reach, 0.0));
         i <= static_cast<std::size_t>(std::min(centre + reach, last)); ++i) {
        largest = std::max(largest, explained[i]);
    }
    const double here = explained[static_cast<std::size_t>(centre)];
    return peak.height >= kMinimumUnexplainedFraction * (peak.height + here) &&
           peak.height >= kMinimumNeighbourFraction * largest;
}

}  // namespace

namespace {

// An element's reference cut into its line families: its lines in ascending energy, cut where
// the next line lies more than kFamilyEnergyRatio as high (K, L and M lie further apart than the
// lines of one family). Each family keeps the element's name.
struct Families {
    std::vector<ElementReference> references;
    std::size_t strongest = 0;  // the family that holds the element's strongest line
};

Families split_into_families(const ElementReference& reference) {
    Families out;
    const std::size_t n = std::min({reference.centres.size(), reference.sigmas.size(), reference.weights.size()});
    if (n == 0) {
        return out;
    }
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return reference.centres[a] < reference.centres[b]; });
    const auto strongest = static_cast<std::size_t>(
        std::max_element(reference.weights.begin(), reference.weights.begin() + static_cast<std::ptrdiff_t>(n)) -
        reference.weights.begin());
    for (std::size_t at = 0; at < n;) {
        std::size_t end = at + 1;
        while (end < n && reference.centres[order[end]] <= kFamilyEnergyRatio * reference.centres[order[end - 1]]) {
            ++end;
        }
        ElementReference family;
        family.element = reference.element;
        for (std::size_t k = at; k < end; ++k) {
            family.centres.push_back(reference.centres[order[k]]);
            family.sigmas.push_back(reference.sigmas[order[k]]);
            family.weights.push_back(reference.weights[order[k]]);
            if (order[k] == strongest) {
                out.strongest = out.references.size();
            }
        }
        out.references.push_back(std::move(family));
        at = end;
    }
    return out;
}

// Per element, the channels of the lines that named it.
using NamingChannels = std::map<std::string, std::vector<double>>;

// The component fit's amplitudes (non-negative least squares of the element profiles to the
// residual) for the decisions of identification, which refits the same elements many times
// while it drops and adds some: each profile and the products of profiles are computed once.
// Each of an element's line families (its lines grouped by energy: K, L, M lie apart by more
// than half their energy) gets its own amplitude here: how the specimen absorbs a family and
// how the detector takes it in are not in the table's weights, and one amplitude for K and L
// lines together would leave the difference as a rest that looks like other elements. The
// components carry their element and the amplitude of the family of its strongest line, no
// curve.
class DecisionFit {
public:
    explicit DecisionFit(const std::vector<double>& residual) : residual_(residual) {}

    ElementFitResult fit(const std::vector<ElementReference>& references) {
        ElementFitResult result;
        families_.clear();
        amplitudes_.clear();
        if (references.empty() || residual_.empty()) {
            return result;
        }
        for (const ElementReference& reference : references) {
            split(reference);
        }
        const std::size_t m = families_.size();
        std::vector<const ElementReference*> entries;
        for (const Family& family : families_) {
            entries.push_back(family.reference);
        }
        amplitudes_ = solve(entries);
        normal_ = last_normal_;
        for (const ElementReference& reference : references) {
            ElementComponent component;
            component.element = reference.element;
            for (std::size_t j = 0; j < m; ++j) {
                if (families_[j].element == reference.element && families_[j].strongest) {
                    component.amplitude = amplitudes_[j];
                }
            }
            result.components.push_back(std::move(component));
        }
        result.success = true;
        return result;
    }

    // Sum of amplitude x profile over the last fit's families.
    std::vector<double> explained() {
        std::vector<double> sum(residual_.size(), 0.0);
        for (std::size_t j = 0; j < families_.size(); ++j) {
            if (!(amplitudes_[j] > 0.0)) {
                continue;
            }
            const Profile& p = profile(*families_[j].reference);
            for (std::size_t i = p.first; i < p.last; ++i) {
                sum[i] += amplitudes_[j] * p.values[i];
            }
        }
        return sum;
    }

    // The elements of the last fit that are there: their strongest line has fitted counts that
    // stand out of the background under it (k = config.significance, else 2.33), with the
    // counting error widened by the overlapping families fitted beside it, and of the error
    // of the other elements' lines and of the background in its window, and its counts over
    // its sensitivity make at least kMinimumFitShare of the sum over the elements. The families
    // of an element that are not hidden under other elements' lines are judged together, with the line table's
    // proportions (an element whose K line stands on a bump of the background is held back by
    // its L lines that are not there); a family hidden under others' lines (Mn L between Cr L
    // and Fe L) is left free. With fewer than two families in sight, the most significant one
    // decides; with none in sight, the most significant of those whose lines named the element.
    std::vector<std::string> significant_elements(const std::vector<ElementReference>& references,
                                                  const ElementCatalogue& catalogue,
                                                  const ExpectedLineWeights& expected,
                                                  const std::vector<double>& background,
                                                  const ProcessingStageConfig& config,
                                                  const std::vector<std::string>& known = {},
                                                  const NamingChannels& naming = {}) {
        const Judgement judgement{background, config.significance > 0.0 ? config.significance : 2.33, naming,
                                  config.c1 > 0.0 ? (kSoftContinuumKev - config.c0) / config.c1 : 0.0};
        std::vector<Share> shares;
        const std::vector<double> all = explained();
        for (const ElementReference& reference : references) {
            shares.push_back(share_of(reference, catalogue, expected, judgement, all));
        }
        // An element kept before the rest's candidates joined the fit keeps its share of what the
        // elements kept before make: a candidate of little sensitivity fitted to a misfit (Ta M
        // beta on the detector's Si peak) must not make it small.
        double total = 0.0;
        double total_known = 0.0;
        for (const Share& share : shares) {
            total += share.sample;
            total_known += share.significant && contains(known, share.element) ? share.sample : 0.0;
        }
        std::vector<std::string> kept;
        first_estimate_.clear();
        significance_.clear();
        for (const Share& share : shares) {
            significance_[share.element] = share.best;
            const double of = contains(known, share.element) ? total_known : total;
            if (share.significant && of > 0.0 && share.estimate >= kMinimumFitShare * of) {
                kept.push_back(share.element);
                first_estimate_[share.element] = share.sample;
            }
        }
        return kept;
    }

    // The kept elements of the last decision with their share of the sample's estimate (not
    // normalised; a first estimate of the mass fractions).
    const Composition& first_estimate() const { return first_estimate_; }

    // Per element of the last decision: its deciding line's fitted counts over their standard
    // deviation (-1 where the fit gives it nothing).
    double significance(const std::string& element) const {
        const auto it = significance_.find(element);
        return it == significance_.end() ? -1.0 : it->second;
    }

private:
    struct Share {
        std::string element;
        double estimate = 0.0;
        double best = -1.0;  // counts / their standard deviation of the deciding line
        bool significant = false;
        // The element's part of the sample's estimate: its families in sight each with its own
        // amplitude, as the absorption in the specimen changes their proportions.
        double sample = 0.0;
    };

    // What a line's significance is judged against: the background and the significance level;
    // and the channels of the lines that named each element.
    struct Judgement {
        const std::vector<double>& background;
        double k = 2.33;
        const NamingChannels& naming;
        double soft_channel = 0.0;  // lines below it stand on the soft continuum's estimate
    };

    // Fitted families of other elements with their amplitudes.
    using Fitted = std::vector<std::pair<const ElementReference*, double>>;

    // The element's share: its families judged together where two or more are in sight, else the
    // most significant of them.
    Share share_of(const ElementReference& reference, const ElementCatalogue& catalogue,
                   const ExpectedLineWeights& expected, const Judgement& judgement, const std::vector<double>& all) {
        const ElementRecord* element = find_element(catalogue, reference.element);
        Share share;
        share.element = reference.element;
        if (element == nullptr) {
            return share;
        }
        double sensitivity = 0.0;
        for (const auto& family : element->families) {
            for (const auto& line : family.lines) {
                sensitivity = std::max(sensitivity, expected.of(*element, line));
            }
        }
        std::vector<std::size_t> mine;
        Fitted other_families;
        for (std::size_t j = 0; j < families_.size(); ++j) {
            if (families_[j].element != reference.element) {
                other_families.emplace_back(families_[j].reference, amplitudes_[j]);
            } else {
                mine.push_back(j);
            }
        }
        const std::vector<std::size_t> visible = visible_families(mine, all);
        if (visible.size() >= 2) {
            judge_together(reference.element, visible, sensitivity, judgement, share);
        }
        // With no family in sight, the families whose lines named the element decide: another
        // family's share of a stronger element's misfit under it is no sign of it (Nd M alpha on
        // Ba M gamma, where Nd L alpha, which named Nd, fits to nothing).
        std::vector<std::size_t> judged =
            visible.empty() ? naming_families(reference.element, mine, judgement) : visible;
        const bool by_naming = visible.empty() && judged.size() < mine.size();
        // A hidden family whose line named the element is judged beside the families in sight: a
        // soft family in sight (V L alpha by O K alpha) must not judge alone an element that its
        // hard family named (V K alpha, a tenth of the specimen, beside Ti K beta at 10 kV).
        if (!visible.empty()) {
            for (const std::size_t j : naming_families(reference.element, mine, judgement)) {
                if (std::find(judged.begin(), judged.end(), j) == judged.end()) {
                    judged.push_back(j);
                }
            }
        }
        // Else the element's strongest family is judged as well where others' lines hide it: a
        // soft family in sight alone (Ba M beside O K alpha, Ba L under Ti K alpha) would judge
        // the element by its weakest part.
        const auto strongest = std::max_element(mine.begin(), mine.end(), [&](std::size_t a, std::size_t b) {
            const auto& wa = families_[a].reference->weights;
            const auto& wb = families_[b].reference->weights;
            return (wa.empty() ? 0.0 : *std::max_element(wa.begin(), wa.end())) <
                   (wb.empty() ? 0.0 : *std::max_element(wb.begin(), wb.end()));
        });
        if (!by_naming && strongest != mine.end() &&
            std::find(judged.begin(), judged.end(), *strongest) == judged.end()) {
            judged.push_back(*strongest);
        }
        Share free;
        for (const std::size_t j : judged) {
            const bool in_sight = std::find(visible.begin(), visible.end(), j) != visible.end();
            judge(*families_[j].reference, amplitudes_[j], inflation(normal_, amplitudes_, j), other_families,
                  in_sight, sensitivity, judgement, free);
        }
        // Whether the strongest family, judged in sight or not, has room for what family j,
        // judged alone as `soft`, makes it expect; a family harder than it needs none.
        const auto room_for = [&](std::size_t j, const Share& soft, bool hard_in_sight) {
            const std::size_t hard = *strongest;
            if (strongest_centre(*families_[j].reference) > strongest_centre(*families_[hard].reference)) {
                return true;
            }
            const LineCounts room = line_counts(*families_[hard].reference, amplitudes_[hard],
                                                inflation(normal_, amplitudes_, hard), other_families, hard_in_sight,
                                                judgement);
            const double expected = soft.estimate * room.weight * sensitivity;
            return room.counts + judgement.k * room.deviation >= kSoftFamilyFreedom * expected;
        };
        // A soft family in sight while the element's strongest family lies hidden under others'
        // lines holds the element only where that family has room for what the soft one makes
        // it expect: V L alpha on O K alpha asks for V K alpha beside Ti K beta, where the fit
        // leaves none. The specimen may let a soft family out more freely than the pure element
        // does, but not twice as freely. A family in sight harder than the hidden one holds the
        // element by itself: it is the soft family's share that the specimen's absorption moves
        // (Mn L, by the table's weights Mn's strongest at 30 kV, fitted to nothing between Cr L and
        // Fe L in a steel, while Mn K-alpha stands clear beside Cr K-beta).
        bool unheld = false;
        if (strongest != mine.end() && !visible.empty() &&
            std::find(visible.begin(), visible.end(), *strongest) == visible.end() && sensitivity > 0.0) {
            bool holds = false;
            for (const std::size_t j : visible) {
                Share soft;
                judge(*families_[j].reference, amplitudes_[j], inflation(normal_, amplitudes_, j), other_families,
                      true, sensitivity, judgement, soft);
                holds = holds || (soft.significant && room_for(j, soft, false));
            }
            if (!holds) {
                free.significant = false;
                share.significant = false;
                unheld = true;
            }
        }
        share.sample = free.estimate;
        if (visible.size() < 2) {
            share = Share{share.element, free.estimate, free.best, free.significant, free.estimate};
            return share;
        }
        // Judged together, the families in sight stand on the joint reference's strongest line,
        // which may be the one another element's lines bury: in copper with 10-20 % Zn, Zn's L
        // family under Cu L judged Zn at 1.5 sigma while its K alpha, alone between Cu K alpha
        // and K beta, stood at 39. Another family in sight that is significant by itself holds
        // the element, where the element's strongest family in sight has room for it: Cs M on the
        // continuum just above the detector window's O edge in MoS2 at 20 kV, at 8.9 sigma, asked
        // for Cs L at U = 4, where the fit found 1.7 sigma. The strongest family alone does not
        // overrule the judgement that holds it to the others' proportions (Mn L on that continuum
        // in ZnS/Pb at 10 kV: 2.9 sigma beside Mn K, which shows nothing, 3.0 alone).
        if (!share.significant && !unheld) {
            for (const std::size_t j : visible) {
                Share alone;
                judge(*families_[j].reference, amplitudes_[j], inflation(normal_, amplitudes_, j), other_families,
                      true, sensitivity, judgement, alone);
                if (alone.significant && alone.best > share.best &&
                    (strongest == mine.end() ||
                     (*strongest != j && (!(sensitivity > 0.0) || room_for(j, alone, true))))) {
                    share.best = alone.best;
                    share.significant = true;
                }
            }
        }
        return share;
    }

    // The element's families (mine) that hold a line that named it; all of them where none does
    // or the naming lines are not known.
    std::vector<std::size_t> naming_families(const std::string& element, const std::vector<std::size_t>& mine,
                                             const Judgement& judgement) {
        const auto named = judgement.naming.find(element);
        if (named == judgement.naming.end()) {
            return mine;
        }
        std::vector<std::size_t> out;
        for (const std::size_t j : mine) {
            const ElementReference& family = *families_[j].reference;
            if (family.centres.empty()) {
                continue;
            }
            const auto [lowest, highest] = std::minmax_element(family.centres.begin(), family.centres.end());
            const double reach =
                family.sigmas.empty() ? 0.0 : *std::max_element(family.sigmas.begin(), family.sigmas.end());
            if (std::any_of(named->second.begin(), named->second.end(), [&](double channel) {
                    return channel >= *lowest - reach && channel <= *highest + reach;
                })) {
                out.push_back(j);
            }
        }
        return out.empty() ? mine : out;
    }

    // The element's families (mine) that are not hidden: a family is hidden when the other
    // elements' lines make half of what the spectrum shows at its strongest line.
    std::vector<std::size_t> visible_families(const std::vector<std::size_t>& mine, const std::vector<double>& all) {
        // What the other elements' lines put into channel c.
        const auto others = [&](std::size_t c) {
            double value = all[c];
            for (const std::size_t j : mine) {
                const Profile& p = profile(*families_[j].reference);
                if (amplitudes_[j] > 0.0 && c >= p.first && c < p.last) {
                    value -= amplitudes_[j] * p.values[c];
                }
            }
            return value;
        };
        std::vector<std::size_t> visible;
        for (const std::size_t j : mine) {
            const ElementReference& family = *families_[j].reference;
            const std::size_t strongest = strongest_line(family);
            const double x = std::isfinite(family.centres[strongest]) ? std::round(family.centres[strongest]) : 0.0;
            const auto c = static_cast<std::size_t>(std::clamp(x, 0.0, static_cast<double>(residual_.size() - 1)));
            if (!(others(c) > 0.0 && others(c) >= kHiddenFamilyShare * residual_[c])) {
                visible.push_back(j);
            }
        }
        return visible;
    }

    // The visible families with one amplitude, refitted with every other family free, judged as
    // one reference.
    void judge_together(const std::string& element, const std::vector<std::size_t>& visible, double sensitivity,
                        const Judgement& judgement, Share& share) {
        std::string key = element + "@";
        for (const std::size_t j : visible) {
            key += families_[j].reference->element + ",";
        }
        auto it = family_references_.find(key);
        if (it == family_references_.end()) {
            ElementReference joint;
            joint.element = key;
            for (const std::size_t j : visible) {
                const ElementReference& family = *families_[j].reference;
                joint.centres.insert(joint.centres.end(), family.centres.begin(), family.centres.end());
                joint.sigmas.insert(joint.sigmas.end(), family.sigmas.begin(), family.sigmas.end());
                joint.weights.insert(joint.weights.end(), family.weights.begin(), family.weights.end());
            }
            it = family_references_.emplace(key, std::move(joint)).first;
        }
        std::vector<const ElementReference*> entries{&it->second};
        std::vector<bool> other_element{false};
        for (std::size_t j = 0; j < families_.size(); ++j) {
            if (std::find(visible.begin(), visible.end(), j) == visible.end()) {
                entries.push_back(families_[j].reference);
                other_element.push_back(families_[j].element != element);
            }
        }
        const std::vector<double> amplitudes = solve(entries);
        Fitted rest;
        for (std::size_t e = 1; e < entries.size(); ++e) {
            if (other_element[e]) {
                rest.emplace_back(entries[e], amplitudes[e]);
            }
        }
        judge(it->second, amplitudes[0], inflation(last_normal_, amplitudes, 0), rest, true, sensitivity, judgement,
              share);
    }

    // The index of a reference's strongest line; not for an empty reference.
    static std::size_t strongest_line(const ElementReference& reference) {
        return static_cast<std::size_t>(std::max_element(reference.weights.begin(), reference.weights.end()) -
                                        reference.weights.begin());
    }

    // The channel of a reference's strongest line.
    static double strongest_centre(const ElementReference& reference) {
        return reference.weights.empty() ? 0.0 : reference.centres[strongest_line(reference)];
    }

    // The fitted counts of a reference's strongest line and their standard deviation.
    struct LineCounts {
        double counts = 0.0;
        double deviation = 1.0;
        double weight = 0.0;  // the line's weight in the reference
    };

    static LineCounts line_counts(const ElementReference& reference, double amplitude, double inflation,
                                  const Fitted& others, bool in_sight, const Judgement& judgement) {
        LineCounts out;
        if (reference.weights.empty()) {
            return out;
        }
        const std::vector<double>& background = judgement.background;
        const std::size_t strongest = strongest_line(reference);
        const double sigma = std::max(reference.sigmas[strongest], 1e-6);
        out.weight = reference.weights[strongest];
        out.counts = std::max(amplitude, 0.0) * out.weight * sigma * foundation::kSqrtTwoPi;
        double under = 0.0;
        const double half = kShareWindowFwhm * foundation::kFwhmPerSigmaRounded * sigma;
        const double centre = reference.centres[strongest];
        const double from = std::max(std::ceil(centre - half), 0.0);
        const double to = std::min(centre + half, static_cast<double>(background.size()) - 1.0);
        for (double x = from; x <= to; x += 1.0) {
            under += std::max(background[static_cast<std::size_t>(x)], 0.0);
        }
        const double model = line_model_error(others, from, to, centre, sigma, in_sight);
        const double background_error =
            (centre < judgement.soft_channel ? kSoftBackgroundUncertainty : kBackgroundUncertainty) * under;
        const double variance = inflation * (out.counts + 2.0 * under) + model * model;
        out.deviation = std::sqrt(std::max(variance + background_error * background_error, 1.0));
        return out;
    }

    // Judges the strongest line of a reference fitted with this amplitude; others: the other
    // elements' fitted families; in_sight: whether the family is in sight (line_model_error).
    // Keeps the most significant judgement in share.
    static void judge(const ElementReference& reference, double amplitude, double inflation, const Fitted& others,
                      bool in_sight, double sensitivity, const Judgement& judgement, Share& share) {
        if (reference.weights.empty() || !(amplitude > 0.0)) {
            return;
        }
        const LineCounts line = line_counts(reference, amplitude, inflation, others, in_sight, judgement);
        if (line.counts / line.deviation > share.best) {
            share.best = line.counts / line.deviation;
            share.significant = line.counts >= judgement.k * line.deviation;
            // The line's sensitivity is its weight in the reference times the element's strongest.
            share.estimate = sensitivity > 0.0 && line.weight > 0.0 ? line.counts / (line.weight * sensitivity) : 0.0;
        }
    }

    // The error of the other elements' lines in the channels [from, to] of a line at centre (of
    // this sigma): each line's counts there times the uncertainty of its intensity. For a family in
    // sight, another family's strongest line a detector width or more away counts as the fit takes
    // its error up instead, its Gaussian projected on the judged line's (Cu L-alpha's tail under Zn
    // L-alpha, 82 eV above it, half inside the window). A hidden family stands on others' lines,
    // and their whole counts in its window count (Ba M-zeta on O K-alpha's flank, where the fit's
    // misfit of O's peak and of the window's edges lies).
    static double line_model_error(const Fitted& others, double from, double to, double centre, double sigma,
                                   bool in_sight) {
        double model = 0.0;
        for (const auto& [other, a] : others) {
            if (!(a > 0.0)) {
                continue;
            }
            const std::size_t top = strongest_line(*other);
            for (std::size_t l = 0; l < other->centres.size(); ++l) {
                const double s = std::max(other->sigmas[l], 1e-6);
                if (other->centres[l] + 5.0 * s < from || other->centres[l] - 5.0 * s > to) {
                    continue;
                }
                const double u = other->weights[l] >= kWeakLineFraction * other->weights[top]
                                     ? kLineModelUncertainty
                                     : kWeakLineModelUncertainty;
                const double d = other->centres[l] - centre;
                if (in_sight && l == top && std::abs(d) > foundation::kFwhmPerSigmaRounded * sigma) {
                    const double spread = s * s + sigma * sigma;
                    model += u * a * other->weights[l] * std::numbers::sqrt2 * foundation::kSqrtTwoPi * s * sigma /
                             std::sqrt(spread) * std::exp(-0.5 * d * d / spread);
                    continue;
                }
                for (double x = from; x <= to; x += 1.0) {
                    const double z = (x - other->centres[l]) / s;
                    model += u * a * other->weights[l] * std::exp(-0.5 * z * z);
                }
            }
        }
        return model;
    }

    struct Profile {
        std::vector<double> values;
        std::size_t first = 0;  // the channels where the profile is not 0: [first, last)
        std::size_t last = 0;
        double projection = 0.0;  // profile . residual
    };

    struct Family {
        std::string element;
        const ElementReference* reference = nullptr;  // the family's lines, keyed "Fe#0", "Fe#1"
        bool strongest = false;                       // holds the element's strongest line
    };

    // The families' references are kept for the life of the object, keyed "Fe#0", "Fe#1".
    void split(const ElementReference& reference) {
        Families families = split_into_families(reference);
        for (std::size_t g = 0; g < families.references.size(); ++g) {
            const std::string key = reference.element + "#" + std::to_string(g);
            auto it = family_references_.find(key);
            if (it == family_references_.end()) {
                families.references[g].element = key;
                it = family_references_.emplace(key, std::move(families.references[g])).first;
            }
            families_.push_back(Family{reference.element, &it->second, g == families.strongest});
        }
    }

    // Non-negative amplitudes of these profiles fitted to the residual; one per entry. The
    // normal matrix is kept in last_normal_.
    std::vector<double> solve(const std::vector<const ElementReference*>& entries) {
        const std::size_t m = entries.size();
        Matrix& normal = last_normal_;
        normal.assign(m, std::vector<double>(m, 0.0));
        std::vector<double> projections(m, 0.0);
        for (std::size_t j = 0; j < m; ++j) {
            projections[j] = profile(*entries[j]).projection;
            for (std::size_t k = 0; k <= j; ++k) {
                normal[j][k] = normal[k][j] = product(*entries[j], *entries[k]);
            }
        }
        std::vector<double> amplitudes = solve_normal_equations_nonnegative(normal, projections);
        amplitudes.resize(m, 0.0);
        return amplitudes;
    }

    // How much the other profiles of a solve (its normal matrix) widen the uncertainty of entry j's amplitude
    // over what it would have alone: (N^-1)_jj N_jj over the entries the fit uses (amplitude > 0),
    // N their normal matrix. 1 for lines apart from every other; large where a family's lines
    // lie on another's (V L alpha 14 eV from O K alpha), whose counts the fit can then share out
    // between them almost at will, as the noise leans.
    static double inflation(const Matrix& normal, const std::vector<double>& amplitudes, std::size_t j) {
        if (j >= normal.size() || !(normal[j][j] > 0.0)) {
            return 1.0;
        }
        std::vector<std::size_t> used{j};
        for (std::size_t k = 0; k < normal.size() && k < amplitudes.size(); ++k) {
            if (k != j && amplitudes[k] > 0.0) {
                used.push_back(k);
            }
        }
        // Entry j first: the first coefficient of N x = e_0 is (N^-1)_jj.
        Matrix sub(used.size(), std::vector<double>(used.size()));
        for (std::size_t a = 0; a < used.size(); ++a) {
            for (std::size_t b = 0; b < used.size(); ++b) {
                sub[a][b] = normal[used[a]][used[b]];
            }
        }
        std::vector<double> unit(used.size(), 0.0);
        unit[0] = 1.0;
        const double factor = solve_first_coefficient(std::move(sub), std::move(unit)) * normal[j][j];
        return std::isfinite(factor) ? std::max(factor, 1.0) : 1.0;
    }

    // Profiles and products are kept by the address of the family's reference, which lives in
    // family_references_ for the life of the object.
    const Profile& profile(const ElementReference& reference) {
        auto it = profiles_.find(&reference);
        if (it == profiles_.end()) {
            Profile p;
            p.values = reference_profile(reference, residual_.size());
            p.first = p.values.size();
            for (std::size_t i = 0; i < p.values.size(); ++i) {
                if (p.values[i] != 0.0) {
                    p.first = std::min(p.first, i);
                    p.last = i + 1;
                }
                p.projection += p.values[i] * residual_[i];
            }
            it = profiles_.emplace(&reference, std::move(p)).first;
        }
        return it->second;
    }

    double product(const ElementReference& a, const ElementReference& b) {
        const auto key = std::less<>{}(&a, &b) ? std::pair{&a, &b} : std::pair{&b, &a};
        if (const auto it = products_.find(key); it != products_.end()) {
            return it->second;
        }
        const Profile& pa = profile(a);
        const Profile& pb = profile(b);
        double sum = 0.0;
        for (std::size_t i = std::max(pa.first, pb.first); i < std::min(pa.last, pb.last); ++i) {
            sum += pa.values[i] * pb.values[i];
        }
        products_.emplace(key, sum);
        return sum;
    }

    std::map<std::string, ElementReference> family_references_;
    Composition first_estimate_;
    std::map<std::string, double> significance_;
    std::vector<Family> families_;
    std::vector<double> amplitudes_;
    Matrix last_normal_;  // of the last solve
    Matrix normal_;       // of the last fit
    const std::vector<double>& residual_;
    std::map<const ElementReference*, Profile> profiles_;
    std::map<std::pair<const ElementReference*, const ElementReference*>, double> products_;
};

}  // namespace

namespace {

// With an include list: the spectrum's peaks that carry no label, lie where a line can show (not
// on the detector's noise peak, which on the measured BaCl2 and SiO2 standards holds millions of
// counts at 0 keV), are no escape or sum peak and hold counts the listed elements' fit leaves
// substantially unexplained. Their energies are the legacy peaks', which mirror the candidate
// peaks here.
void report_unexplained_peaks(SpectrumProcessingPipeline& pipeline, const ProcessingResult& result,
                              const ProcessingStageConfig& config, const std::vector<double>& explained) {
    // The list's first peaks mirror the candidate peaks; a shoulder's own peak may follow them.
    const LegacyPeakCollection& legacy = pipeline.legacy_peaks();
    if (config.included_elements.empty() || legacy.size() < result.peaks.size()) {
        return;
    }
    const IdentificationRange range = identification_range(config, result.smoothed.size());
    std::vector<double> unexplained;
    for (std::size_t i = 0; i < result.peaks.size(); ++i) {
        const CandidatePeak& peak = result.peaks[i];
        if (legacy[i].labels.empty() && peak.energy_kev >= range.lowest_kev && peak.energy_kev <= range.highest_kev &&
            !detector_artefact(peak, result.peaks, config) && substantially_unexplained(peak, explained, config)) {
            unexplained.push_back(legacy[i].energy_kev);
        }
    }
    pipeline.set_unexplained_peak_energies(std::move(unexplained));
}

// The smoothed counts over the background, not below 0.
std::vector<double> net_of(const std::vector<double>& smoothed, const std::vector<double>& background) {
    std::vector<double> net(smoothed.size());
    for (std::size_t i = 0; i < smoothed.size(); ++i) {
        const double b = i < background.size() ? background[i] : 0.0;
        net[i] = std::max(smoothed[i] - b, 0.0);
    }
    return net;
}

// Identify, fit, keep the elements with a significant share; then look for peaks the kept
// elements leave unexplained (an element hidden under another's peak, a line whose first
// candidate element was dropped) and identify those with the elements not tried yet.
class ElementSearch {
public:
    // The result's background is what the decisions weigh the counts against.
    ElementSearch(const ProcessingResult& result, const ProcessingStageConfig& config,
                  const std::vector<double>& counts, const std::array<double, 3>& calibration,
                  const ElementCatalogue& catalogue, const ExpectedLineWeights& expected)
        : result_(result), config_(config), counts_(counts), calibration_(calibration), catalogue_(catalogue),
          expected_(expected), residual_(net_of(result.smoothed, result.background)), decision_(residual_) {}

    // The references of the elements that are there; lines keeps only their lines.
    std::vector<ElementReference> run(std::vector<IdentifiedLine>& lines) {
        std::vector<ElementReference> references;
        for (int pass = 0; pass <= kIdentificationPasses; ++pass) {
            for (const IdentifiedLine& line : lines) {
                if (std::find(tried_.begin(), tried_.end(), line.element) == tried_.end()) {
                    tried_.push_back(line.element);
                }
            }
            references = significant_references(lines);
            // A rest's element that takes the place of a known element on that element's own peak
            // is no rest of it (Tl M beta beside S K alpha on the measured BaCl2's S peak); the
            // pass goes on without it.
            for (std::vector<std::string> displacing = displacing_elements(lines, references); !displacing.empty();
                 displacing = displacing_elements(lines, references)) {
                lines.erase(std::remove_if(lines.begin(), lines.end(),
                                           [&](const IdentifiedLine& line) { return contains(displacing, line.element); }),
                            lines.end());
                references = significant_references(lines);
            }
            std::vector<std::string> kept_before = std::move(kept_);
            kept_.clear();
            for (const ElementReference& reference : references) {
                kept_.push_back(reference.element);
            }
            // Where the kept elements change, so does what their fit leaves where their lines lie:
            // the rest's peaks there are looked at afresh (O K alpha's, which Ti L made too wide to
            // name before Ti K alpha was found in the same rest).
            if (pass > 0) {
                reoffer_beside_changed(kept_before);
                reoffer_unheld();
            }
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [&](const IdentifiedLine& line) {
                                           return std::none_of(references.begin(), references.end(),
                                                               [&](const ElementReference& r) {
                                                                   return r.element == line.element;
                                                               });
                                       }),
                        lines.end());
            if (pass == kIdentificationPasses) {
                break;
            }
            const std::optional<std::vector<IdentifiedLine>> more = lines_of_the_rest();
            if (!more) {
                break;
            }
            lines.insert(lines.end(), more->begin(), more->end());
        }
        if (!config_.included_elements.empty()) {
            offer_hidden_listed(lines, references);
        }
        return references;
    }

    // The elements new to this pass whose lines lie within a detector width of a peak named by a
    // known element that this pass drops, none closer to it than the known element's line by a
    // fifth of a width, and that were named by one line only, within half a detector width of
    // that peak: they took the known element's counts on its top, not what it left on its flank
    // (Mo, whose L beta names the rest's peak 90 eV above S K alpha's, may take S's peak; Tl by
    // one M line on S K alpha's top may not).
    std::vector<std::string> displacing_elements(const std::vector<IdentifiedLine>& lines,
                                                 const std::vector<ElementReference>& references) const {
        std::vector<std::string> displacing;
        const auto kept_now = [&](const std::string& element) {
            return std::any_of(references.begin(), references.end(),
                               [&](const ElementReference& r) { return r.element == element; });
        };
        const double scale = config_.fwhm_scale > 0.0 ? config_.fwhm_scale : 1.0;
        for (const IdentifiedLine& dropped : lines) {
            if (!contains(kept_, dropped.element) || kept_now(dropped.element) || result_.peaks.empty()) {
                continue;
            }
            const CandidatePeak& peak = result_.peaks[nearest_candidate_peak(result_.peaks, dropped.energy_kev)];
            const double within = resolution_fwhm_ev(config_, peak.energy_kev * 1000.0) / 1000.0 * scale;
            const double theirs = std::abs(dropped.energy_kev - peak.energy_kev);
            for (const ElementReference& reference : references) {
                const ElementRecord* element = find_element(catalogue_, reference.element);
                if (element == nullptr || contains(kept_, reference.element) || contains(displacing, reference.element)) {
                    continue;
                }
                bool beside = false;
                bool closer = false;
                for (const auto& family : element->families) {
                    for (const auto& line : family.lines) {
                        const double d = std::abs(line.energy_kev - peak.energy_kev);
                        if (d <= within && beam_excites(expected_, *element, line)) {
                            beside = true;
                            closer = closer || d < theirs - kCloserAlphaMarginFwhm * within;
                        }
                    }
                }
                beside = beside && !closer;
                std::size_t own_lines = 0;
                bool far = false;
                for (const IdentifiedLine& l : lines) {
                    if (l.element == reference.element) {
                        ++own_lines;
                        far = far || std::abs(l.energy_kev - peak.energy_kev) > 0.5 * within;
                    }
                }
                const bool named_elsewhere = far || own_lines >= 2;
                if (beside && !named_elsewhere) {
                    displacing.push_back(reference.element);
                }
            }
        }
        return displacing;
    }

    // What the kept elements' families explain of the net counts, over the spectrum's channels.
    std::vector<double> explained(bool any_kept) {
        std::vector<double> explained = any_kept ? decision_.explained() : std::vector<double>{};
        explained.resize(counts_.size(), 0.0);
        return explained;
    }

    const std::vector<double>& residual() const { return residual_; }

private:
    // The lines' elements fitted; elements the fit gives no significant share are not there, and
    // the rest is fitted again without them, which changes their shares, until no element drops
    // out. Of several that fail, the least significant leaves first: a rival that is not there
    // shares the counts of one that is and makes both uncertain (Bi M beside Pb M on S K alpha's
    // peak). The last round drops every element that fails.
    std::vector<ElementReference> significant_references(const std::vector<IdentifiedLine>& lines) {
        std::vector<ElementReference> references =
            build_element_references(lines, catalogue_, config_, calibration_[0], calibration_[1], calibration_[2],
                                     counts_.size(), residual_, result_.background, &expected_);
        ElementFitResult fit = decision_.fit(references);
        NamingChannels naming;
        if (config_.c1 > 0.0) {
            for (const IdentifiedLine& line : lines) {
                naming[line.element].push_back((line.energy_kev - config_.c0) / config_.c1);
            }
        }
        for (int round = 0; round < kFitRounds && fit.success; ++round) {
            const std::vector<std::string> kept = decision_.significant_elements(
                references, catalogue_, expected_, result_.background, config_, kept_, naming);
            const auto fails = [&](const ElementReference& r) {
                return std::find(kept.begin(), kept.end(), r.element) == kept.end();
            };
            const ElementReference* weakest = nullptr;
            for (const ElementReference& reference : references) {
                if (fails(reference) && (weakest == nullptr || decision_.significance(reference.element) <
                                                                   decision_.significance(weakest->element))) {
                    weakest = &reference;
                }
            }
            const bool one_at_a_time =
                std::count_if(references.begin(), references.end(), fails) > 1 && round + 1 < kFitRounds;
            std::vector<ElementReference> remaining;
            for (const ElementReference& reference : references) {
                if (!fails(reference) || (one_at_a_time && &reference != weakest)) {
                    remaining.push_back(reference);
                }
            }
            if (remaining.size() == references.size()) {
                break;
            }
            references = std::move(remaining);
            fit = decision_.fit(references);
        }
        return references;
    }

    // A listed element never tried whose principal line lies within a detector width of a peak
    // that another kept element names is fitted beside them, and kept where the counts demand
    // it (kHiddenLineSignificanceFactor) and every element kept before stays: its counts may sit
    // inside a blend that the other's lines fill once fitted (Pb M alpha inside Mo L alpha's
    // peak at 5 kV), with no rest peak of its own and no peak centred on its line. A line beside
    // a peak that no listed element names (W M alpha beside an unlisted Si K alpha) is not
    // offered: that peak stays unexplained.
    void offer_hidden_listed(std::vector<IdentifiedLine>& lines, std::vector<ElementReference>& references) {
        if (result_.peaks.empty() || lines.empty()) {
            return;
        }
        const auto kept = [&](const std::string& symbol) {
            return std::any_of(references.begin(), references.end(),
                               [&](const ElementReference& r) { return r.element == symbol; });
        };
        std::vector<std::vector<std::string>> named_by(result_.peaks.size());
        for (const IdentifiedLine& line : lines) {
            named_by[nearest_candidate_peak(result_.peaks, line.energy_kev)].push_back(line.element);
        }
        const IdentificationRange range = identification_range(config_, result_.smoothed.size());
        const double scale = config_.fwhm_scale > 0.0 ? config_.fwhm_scale : 1.0;
        // The peak within a detector width of a line, if any.
        const auto peak_at = [&](const XrayLine& line) -> std::optional<std::size_t> {
            const std::size_t p = nearest_candidate_peak(result_.peaks, line.energy_kev);
            const double within = resolution_fwhm_ev(config_, line.energy_kev * 1000.0) / 1000.0 * scale;
            return std::abs(result_.peaks[p].energy_kev - line.energy_kev) <= within ? std::optional(p) : std::nullopt;
        };
        bool refit = false;
        for (const ElementRecord& element : catalogue_.elements) {
            if (!passes_lists(config_, element) || kept(element.symbol) || contains(tried_, element.symbol)) {
                continue;
            }
            const XrayLine* chosen = nullptr;
            double chosen_weight = 0.0;
            for (const XrayLine* line : principal_lines(element, expected_, range.lowest_kev, range.highest_kev)) {
                const double weight = expected_.of(element, *line);
                if (!beam_excites(expected_, element, *line) || !(weight > chosen_weight)) {
                    continue;
                }
                const std::optional<std::size_t> p = peak_at(*line);
                const bool on_a_named_peak =
                    p && std::any_of(named_by[*p].begin(), named_by[*p].end(),
                                     [&](const std::string& other) { return other != element.symbol; });
                if (on_a_named_peak) {
                    chosen = line;
                    chosen_weight = weight;
                }
            }
            // Else an alpha line of another family the beam excites on a peak that nothing names,
            // where its principal lines hide beside another's peak (Zn K-alpha on a peak of its
            // own at 12 kV, Zn L on Cu L's flank): the peak is no unexplained one while the list
            // holds the element, and the fit weighs the element as on any peak of its own.
            bool own_peak = false;
            for (const auto& family : element.families) {
                for (const auto& line : family.lines) {
                    if (chosen != nullptr || !is_alpha_line(line) || line.energy_kev < range.lowest_kev ||
                        line.energy_kev >= range.highest_kev || !beam_excites(expected_, element, line) ||
                        !(expected_.of(element, line) > 0.0)) {
                        continue;
                    }
                    if (const std::optional<std::size_t> p = peak_at(line); p && named_by[*p].empty()) {
                        chosen = &line;
                        own_peak = true;
                    }
                }
            }
            if (chosen == nullptr) {
                continue;
            }
            tried_.push_back(element.symbol);
            std::vector<IdentifiedLine> trial = lines;
            trial.push_back(IdentifiedLine{element.symbol, chosen->label, chosen->energy_kev, 0.0});
            std::vector<ElementReference> fitted = significant_references(trial);
            const auto holds = [&](const std::string& symbol) {
                return std::any_of(fitted.begin(), fitted.end(),
                                   [&](const ElementReference& r) { return r.element == symbol; });
            };
            const bool keeps_all = std::all_of(references.begin(), references.end(),
                                               [&](const ElementReference& r) { return holds(r.element); });
            const double k = config_.significance > 0.0 ? config_.significance : kDefaultSignificance;
            const bool demanded =
                decision_.significance(element.symbol) >= (own_peak ? 1.0 : kHiddenLineSignificanceFactor) * k;
            if (holds(element.symbol) && keeps_all && demanded) {
                references = std::move(fitted);
                lines = std::move(trial);
                kept_.push_back(element.symbol);
                refit = false;
            } else {
                refit = true;
            }
        }
        if (refit) {
            decision_.fit(references);  // what explained() reports is the kept elements' fit
        }
    }

    // Lines of untried elements on the peaks of what the kept elements leave in the spectrum;
    // nothing when there is no such peak or no element names one.
    std::optional<std::vector<IdentifiedLine>> lines_of_the_rest() {
        const std::vector<double>& smoothed = result_.smoothed;
        const std::vector<double>& background = result_.background;
        std::vector<double> explained = decision_.explained();
        explained.resize(counts_.size(), 0.0);
        std::vector<double> rest_smoothed(smoothed.size());
        for (std::size_t i = 0; i < smoothed.size(); ++i) {
            const double b = i < background.size() ? background[i] : 0.0;
            rest_smoothed[i] = b + std::max(residual_[i] - (i < explained.size() ? explained[i] : 0.0), 0.0);
        }
        std::vector<double> rest_counts(counts_.size());
        for (std::size_t i = 0; i < counts_.size(); ++i) {
            rest_counts[i] = counts_[i] - explained[i];
        }
        ProcessingResult rest;
        rest.status = 0;
        rest.smoothed = std::move(rest_smoothed);
        rest.background = background;
        rest.peaks = significant_peaks(unoffered_candidates(rest.smoothed, explained), rest_counts, config_);
        if (rest.peaks.empty()) {
            return std::nullopt;
        }
        ProcessingStageConfig untried = config_;
        untried.excluded_elements.insert(untried.excluded_elements.end(), tried_.begin(), tried_.end());
        std::vector<CandidatePeak> confirming = result_.peaks;
        confirming.insert(confirming.end(), rest.peaks.begin(), rest.peaks.end());
        // Named with the catalogue and weights the search was given: the files are the same.
        IdentifyResult more;
        try {
            more = identify_with_catalogue(rest.peaks, untried, catalogue_, expected_,
                                           identification_range(untried, rest.smoothed.size()), confirming,
                                           rest.smoothed, rest.background, &decision_.first_estimate());
        } catch (const std::exception&) {
            return std::nullopt;  // as a failed naming of the spectrum: nothing more found
        }
        if (more.status != status_code(IdentifyStatus::Identified)) {
            return std::nullopt;
        }
        named_in_rest_.clear();
        for (const IdentifiedLine& line : more.lines) {
            named_in_rest_.emplace_back(line.element,
                                        rest.peaks[nearest_candidate_peak(rest.peaks, line.energy_kev)].energy_kev);
        }
        return std::move(more.lines);
    }

    // Forgets, once, the offered rest peaks that only elements the fit did not keep named: the
    // next pass names them with the elements not tried yet. A rest peak between two lines of a
    // known element's neighbour is named by the closest line of any element, and that need not be
    // the neighbour's (Bi M alpha 2 eV from what S K fitted alone leaves of Pb M alpha and M beta
    // at 5 kV, Pb M beta 18 eV).
    void reoffer_unheld() {
        for (const auto& [element, energy] : named_in_rest_) {
            const bool held = std::any_of(named_in_rest_.begin(), named_in_rest_.end(), [&](const auto& other) {
                return other.second == energy && contains(kept_, other.first);
            });
            if (held || contains(kept_, element) ||
                std::find(reoffered_.begin(), reoffered_.end(), energy) != reoffered_.end()) {
                continue;
            }
            reoffered_.push_back(energy);
            std::erase_if(offered_, [&](double e) { return e == energy; });
        }
        named_in_rest_.clear();
    }

    // Forgets the offered rest peaks within kGroupReachFwhm detector widths of a line of an
    // element kept now and not before, or before and not now.
    void reoffer_beside_changed(const std::vector<std::string>& kept_before) {
        const double scale = config_.fwhm_scale > 0.0 ? config_.fwhm_scale : 1.0;
        const auto changed = [&](const std::vector<std::string>& from, const std::vector<std::string>& to) {
            for (const std::string& symbol : from) {
                if (contains(to, symbol)) {
                    continue;
                }
                const ElementRecord* element = find_element(catalogue_, symbol);
                if (element == nullptr) {
                    continue;
                }
                for (const auto& family : element->families) {
                    for (const auto& line : family.lines) {
                        if (line.relative_intensity < kWeakLineFraction) {
                            continue;
                        }
                        const double reach =
                            kGroupReachFwhm * resolution_fwhm_ev(config_, line.energy_kev * 1000.0) / 1000.0 * scale;
                        std::erase_if(offered_, [&](double e) { return std::abs(e - line.energy_kev) <= reach; });
                    }
                }
            }
        };
        changed(kept_, kept_before);
        changed(kept_before, kept_);
    }

    // The rest's candidate peaks worth a look. What a model of the known lines leaves under a
    // big peak is mostly the difference of the detector's true peak shape from a Gaussian; only a
    // substantial part of the signal there is taken as another element's. A peak of the rest is
    // looked at once: when it was not significant, or the element it was given did not hold, the
    // next pass leaves it.
    std::vector<CandidatePeak> unoffered_candidates(const std::vector<double>& rest_smoothed,
                                                    const std::vector<double>& explained) {
        std::vector<CandidatePeak> candidates = find_candidate_peaks(rest_smoothed, result_.background, config_);
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&](const CandidatePeak& peak) {
                                            return !substantially_unexplained(peak, explained, config_) ||
                                                   std::any_of(offered_.begin(), offered_.end(), [&](double e) {
                                                       return std::abs(e - peak.energy_kev) <= 0.5 * peak_width_kev(peak);
                                                   });
                                        }),
                         candidates.end());
        for (const CandidatePeak& peak : candidates) {
            offered_.push_back(peak.energy_kev);
        }
        return candidates;
    }

    const ProcessingResult& result_;
    const ProcessingStageConfig& config_;
    const std::vector<double>& counts_;
    const std::array<double, 3>& calibration_;
    const ElementCatalogue& catalogue_;
    const ExpectedLineWeights& expected_;
    const std::vector<double> residual_;
    DecisionFit decision_;
    std::vector<std::string> tried_;
    std::vector<std::string> kept_;  // the elements of the last pass
    std::vector<double> offered_;  // energies of the rest's peaks already looked at
    std::vector<std::pair<std::string, double>> named_in_rest_;  // the last rest's elements and their peaks
    std::vector<double> reoffered_;  // rest peaks offered again once
};

// The element fit of the elements that are there, each family with its own amplitude (as in
// the decisions), the families of an element summed into its component.
ElementFitResult fit_by_family(const std::vector<ElementReference>& references, const std::vector<double>& background,
                               const ProcessingStageConfig& config, const std::vector<double>& counts,
                               const std::vector<double>& residual) {
    std::vector<ElementReference> families;
    for (const ElementReference& reference : references) {
        Families split = split_into_families(reference);
        // Each family's amplitude is the height of its own strongest line, which the component
        // significance compares across all families fitted: weighed against the element's
        // strongest line instead, a K family would stand as high as the element's L family is
        // strong against it in the table (Fe K at 20 kV 2.8 times its height) and push a minor
        // element's family below the bar.
        for (ElementReference& family : split.references) {
            const double strongest =
                family.weights.empty() ? 0.0 : *std::max_element(family.weights.begin(), family.weights.end());
            if (strongest > 0.0) {
                for (double& weight : family.weights) {
                    weight /= strongest;
                }
            }
        }
        families.insert(families.end(), std::make_move_iterator(split.references.begin()),
                        std::make_move_iterator(split.references.end()));
    }
    ElementFitResult fit = config.fit_mode == static_cast<std::int32_t>(FitMode::Filter)
                               ? filter_fit_elements(counts, background, families, config)
                               : fit_element_components(counts, residual, background, families,
                                                        config.component_significance);
    std::vector<ElementComponent> merged;
    for (ElementComponent& component : fit.components) {
        const auto same = std::find_if(merged.begin(), merged.end(),
                                       [&](const ElementComponent& m) { return m.element == component.element; });
        if (same == merged.end()) {
            merged.push_back(std::move(component));
            continue;
        }
        // Components come largest area first: the element keeps its largest family's amplitude.
        for (std::size_t i = 0; i < same->curve.size() && i < component.curve.size(); ++i) {
            same->curve[i] += component.curve[i];
        }
        same->net_area += component.net_area;
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const ElementComponent& a, const ElementComponent& b) { return a.net_area > b.net_area; });
    fit.components = std::move(merged);
    return fit;
}

// The line of a fitted element that a bare peak stands on: the element whose fitted curve holds
// most of the peak's window, when that is at least half of the peak's counts, and its strongest
// line within half a width of the peak's top that the beam excites.
template <typename Held>
std::optional<IdentifiedLine> fitted_line_under(const CandidatePeak& peak, std::size_t index,
                                                const ElementFitResult& fit, const Held& held,
                                                const ElementCatalogue& catalogue, const ProcessingStageConfig& config) {
    const std::string* holder = nullptr;
    double most = 0.0;
    for (const ElementComponent& component : fit.components) {
        const double h = held(component.element, index);
        if (h > most) {
            most = h;
            holder = &component.element;
        }
    }
    const ElementRecord* element = holder != nullptr ? find_element(catalogue, *holder) : nullptr;
    if (element == nullptr || !(peak.net_counts > 0.0) || !(most >= kOwnPeakShare * peak.net_counts)) {
        return std::nullopt;
    }
    const double reach_kev = kOwnLineReachFwhm * resolution_fwhm_ev(config, peak.energy_kev * 1000.0) / 1000.0;
    const XrayLine* best = nullptr;
    for (const XrayLineFamily& family : element->families) {
        for (const XrayLine& line : family.lines) {
            const bool excited = !(config.beam_energy_kev > 0.0) || line.energy_kev < config.beam_energy_kev;
            if (excited && std::abs(line.energy_kev - peak.energy_kev) <= reach_kev &&
                (best == nullptr || line.relative_intensity > best->relative_intensity)) {
                best = &line;
            }
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    IdentifiedLine own;
    own.element = element->symbol;
    own.line = best->label;
    own.energy_kev = best->energy_kev;
    return own;
}

// Each line labels the spectrum's peak nearest to it, in the order identification named them.
// A peak first named by a weaker line of one element is another's own where that element's
// alpha line lies on it and the fit gives that element more of the peak's counts (Mo K alpha
// beside the Zr K beta that named the peak first, with Zr's K family fitted): its label comes
// first. A peak that no named line took is labelled by the strongest line within half a width of
// its top of the fitted element that holds most of its counts, when that is at least half of
// them: Sn L-beta2 and Ag L-beta2 beside their L-beta1 peaks were left bare, and with a list
// read as peaks no listed element explains.
void label_peaks(SpectrumProcessingPipeline& pipeline, const ProcessingResult& result,
                 const std::vector<IdentifiedLine>& lines, const ElementFitResult& fit,
                 const ElementCatalogue& catalogue, const ProcessingStageConfig& config) {
    auto& legacy = pipeline.legacy_peaks();
    const auto alpha = [](const IdentifiedLine& line) {
        return !line.line.empty() && is_alpha_text(line.line, line.line.front());
    };
    const auto held_in = [&](const std::string& element, const LegacyPeak& peak) {
        double sum = 0.0;
        for (const ElementComponent& component : fit.components) {
            if (component.element != element || component.curve.empty()) {
                continue;
            }
            const double last = static_cast<double>(component.curve.size() - 1);
            const auto from = static_cast<std::size_t>(std::clamp(std::round(peak.window_left), 0.0, last));
            const auto to = static_cast<std::size_t>(std::clamp(std::round(peak.window_right), 0.0, last));
            for (std::size_t c = from; c <= to; ++c) {
                sum += std::max(component.curve[c], 0.0);
            }
        }
        return sum;
    };
    const auto held = [&](const std::string& element, std::size_t i) { return held_in(element, legacy[i]); };
    std::vector<std::vector<const IdentifiedLine*>> on_peak(legacy.size());
    const double scale = config.fwhm_scale > 0.0 ? config.fwhm_scale : 1.0;
    const auto fwhm_kev = [&](double energy_kev) {
        return resolution_fwhm_ev(config, energy_kev * 1000.0) / 1000.0 * scale;
    };
    for (const auto& line : lines) {
        const std::size_t i = nearest_candidate_peak(result.peaks, line.energy_kev);
        if (i >= result.peaks.size()) {
            continue;
        }
        // Named on the fit's rest where the peak search found only the shoulder of a taller
        // neighbour, more than a detector width but less than the search resolves from it (Zn
        // L-alpha 83 eV above Cu L-alpha's peak in brass at 10 kV, on SNIP's background): the line
        // gets a peak of its own at its energy, which the labels show and the quantification
        // reads; on the neighbour's it read nothing.
        const double width = fwhm_kev(line.energy_kev);
        const double off = std::abs(result.peaks[i].energy_kev - line.energy_kev);
        std::optional<LegacyPeak> shoulder;
        if (config.c1 > 0.0 && off > std::max(kOwnPeakReachKev, width) && off <= kShoulderReachFwhm * width) {
            shoulder = legacy_peak(channel_from_energy(config.c0, config.c1, config.c2, line.energy_kev),
                                   line.energy_kev, 0.0, width, config.c1);
            shoulder->net_counts = held_in(line.element, *shoulder);
            if (!(shoulder->net_counts < result.peaks[i].net_counts)) {
                shoulder.reset();
            }
        }
        if (!shoulder) {
            on_peak[i].push_back(&line);
            continue;
        }
        std::size_t own = result.peaks.size();
        while (own < legacy.size() && std::abs(legacy[own].energy_kev - line.energy_kev) > width) {
            ++own;
        }
        if (own == legacy.size()) {
            legacy.push_back(std::move(*shoulder));
            on_peak.emplace_back();
        }
        on_peak[own].push_back(&line);
    }
    for (std::size_t i = result.peaks.size(); i < legacy.size(); ++i) {
        for (const IdentifiedLine* line : on_peak[i]) {
            legacy.add_label(i, LegacyPeakLabel{line->element, line->line, line->energy_kev,
                                                legacy[i].energy_kev - line->energy_kev, legacy[i].net_counts});
        }
    }
    for (std::size_t i = 0; i < result.peaks.size(); ++i) {
        std::vector<const IdentifiedLine*>& here = on_peak[i];
        if (fit.success && here.size() > 1 && !alpha(*here.front())) {
            double most = held(here.front()->element, i);
            auto first = here.begin();
            for (auto it = here.begin() + 1; it != here.end(); ++it) {
                if (alpha(**it) && (*it)->element != here.front()->element) {
                    const double h = held((*it)->element, i);
                    if (h > most) {
                        most = h;
                        first = it;
                    }
                }
            }
            std::rotate(here.begin(), first, first + 1);
        }
        const CandidatePeak& peak = result.peaks[i];
        for (const IdentifiedLine* line : here) {
            legacy.add_label(i, LegacyPeakLabel{line->element, line->line, line->energy_kev,
                                                peak.energy_kev - line->energy_kev, peak.net_counts});
        }
        if (here.empty() && fit.success) {
            if (const std::optional<IdentifiedLine> own = fitted_line_under(peak, i, fit, held, catalogue, config)) {
                legacy.add_label(i, LegacyPeakLabel{own->element, own->line, own->energy_kev,
                                                    peak.energy_kev - own->energy_kev, peak.net_counts});
            }
        }
    }
}

void publish_fit(SpectrumProcessingPipeline& pipeline, const ElementFitResult& fit) {
    std::vector<ComponentCurve> curves;
    curves.reserve(fit.components.size());
    for (const auto& component : fit.components) {
        curves.push_back(ComponentCurve{component.element, component.curve, component.amplitude,
                                        component.net_area});
    }
    pipeline.set_fitted_counts(fit.fitted);
    pipeline.set_component_curves(std::move(curves));
    pipeline.set_chi_square(fit.chi_square, fit.reduced_chi_square);
}

// The peaks that the search found on the method's background, measured again on the local
// minimum of the detector's resolution that the elements are decided on: each one's top, height
// and widths as that background shows them. Under the detector window's edges SNIP's estimate
// does not follow the continuum's steps: the Ti L-alpha peak of SrTiO3 at 10 kV ran into O
// K-alpha's at half its height, looked like the window's hump and named nothing, O K-alpha's
// centroid then lay under Ti L's counts, and V L named the O peak (V 35 wt%, no O).
ProcessingResult measured_on(const ProcessingResult& result, const std::vector<double>& background,
                             const ProcessingStageConfig& config) {
    ProcessingResult out = result;
    out.background = background;
    const std::vector<double> net = net_spectrum(result.smoothed, background);
    for (CandidatePeak& peak : out.peaks) {
        std::size_t top = static_cast<std::size_t>(peak.channel);
        if (top >= net.size()) {
            continue;
        }
        // Its top may lie a channel aside on the other background.
        for (const std::size_t k : {top > 0 ? top - 1 : top, top + 1}) {
            if (k < net.size() && net[k] > net[top]) {
                top = k;
            }
        }
        CandidatePeak again = measure_candidate_peak(net, config, background, top);
        if (!(again.height > 0.0)) {
            continue;
        }
        again.amplitude = peak.amplitude;
        again.area = peak.area;
        peak = again;
    }
    return out;
}

}  // namespace

void identify_and_fit_elements(SpectrumProcessingPipeline& pipeline, const ProcessingResult& original,
                               const ProcessingStageConfig& config,
                               const std::vector<double>& counts) {
    // The catalogue is parsed once per file version, not once per spectrum.
    const CachedResourceProvider provider(pipeline.resource_root());
    IdentifyResources resources;
    // The elements are decided on the local-minimum background of the detector's resolution,
    // whichever background the peaks were searched on: the decisions' significance levels and
    // model errors are set for the errors of that estimate under close groups of lines. SNIP's,
    // the analysis page's default, stands a quarter lower between Zr L and Pb M and up to half
    // higher beside them (1300 against 1790 counts at 2.1-2.35 keV, 830 against 570 at 2.45 keV,
    // over a continuum of 540-580, Zr/Mo/Ba/W/Pb in Al at 15 kV): deciding on it lost Mo at 5 kV
    // and Pb at 15 kV there and named S, Bi and V that are not there.
    std::optional<ProcessingResult> remeasured;
    if (!uses_resolution_local_minimum(config)) {
        remeasured = measured_on(original, resolution_local_minimum_background(original.smoothed, config), config);
    }
    const ProcessingResult& result = remeasured ? *remeasured : original;
    const IdentifyResult identified = identify_reading(result, config, provider, nullptr, nullptr, resources);
    if (identified.status == status_code(IdentifyStatus::NothingIdentified)) {
        report_unexplained_peaks(pipeline, original, config, {});
    }
    if (identified.status != status_code(IdentifyStatus::Identified) || result.peaks.empty() ||
        !resources.catalogue) {
        return;
    }

    const ExpectedLineWeights expected = resources.expected(config);
    ElementSearch search(result, config, counts, pipeline.calibration(), *resources.catalogue, expected);
    std::vector<IdentifiedLine> lines = identified.lines;
    const std::vector<ElementReference> references = search.run(lines);
    // The published fit parts each peak among its elements for the quantification, which takes a
    // peak's counts over the buffer's background (an opening over three widths that reaches under
    // a close group of lines): the fit stands on that background too. The search's local minimum
    // over 1.5 widths follows the valleys inside a group of L and M lines (three times the
    // continuum between Zr L and Pb M) and moved Mo L's counts to Pb M.
    const std::vector<double>& buffer_background = pipeline.buffer().background_counts;
    const bool own_background = buffer_background.size() == result.smoothed.size();
    const std::vector<double>& fit_background = own_background ? buffer_background : original.background;
    // Every element fitted here was established against its counting noise and its neighbours'
    // model errors, so the page's relative cut (component significance, 0.02 by default) is not
    // applied on top: it dropped established minor elements beside a tall peak (a listed Pb of
    // 10 wt% at 5 kV, whose M family stands below 2 % of Al K-alpha's height, lost its row and Mo
    // L-alpha took its counts). The component fit keeps the cut for fits that no decision precedes.
    ProcessingStageConfig established = config;
    established.component_significance = 0.0;
    const ElementFitResult fit =
        references.empty() ? ElementFitResult{}
                           : fit_by_family(references, fit_background, established, counts,
                                           own_background ? net_of(result.smoothed, fit_background) : search.residual());
    label_peaks(pipeline, original, lines, fit, *resources.catalogue, config);
    report_unexplained_peaks(pipeline, original, config, search.explained(!references.empty()));
    if (fit.success) {
        publish_fit(pipeline, fit);
    }
}

}  // namespace tyx::algorithm
