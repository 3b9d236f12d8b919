#include "tyx/algorithm/identification.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "tyx/algorithm/filter_fit.h"
#include "tyx/algorithm/least_squares.h"
#include "tyx/algorithm/measured_shares.h"
#include "tyx/algorithm/model_identification.h"
#include "tyx/algorithm/resource_cache.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "kept_while_live.h"

namespace tyx::algorithm {

namespace {

// With an include list a peak no label names is reported unexplained when the fitted elements
// leave a quarter of its signal at least, and 2 % of the largest fitted signal within
// kNeighbourhoodFwhm widths (a detector's shelf and tail below a big peak are a fraction of a per
// cent of it).
constexpr double kMinimumUnexplainedFraction = 0.25;
constexpr double kMinimumNeighbourFraction = 0.02;
constexpr double kNeighbourhoodFwhm = 3.0;
// A bare peak is a fitted element's own when its fitted curve holds this share of the peak's
// counts, and its line lies within this many widths of the peak's top.
constexpr double kOwnPeakShare = 0.5;
constexpr double kOwnLineReachFwhm = 0.5;
// How far a named line may lie from the peak that holds its label: a detector width, at least
// 75 eV, as the quantification reads a peak. A line further from the nearest peak, but within
// kShoulderReachFwhm widths of that taller one, was a shoulder the peak search did not resolve.
constexpr double kOwnPeakReachKev = 0.075;
constexpr double kShoulderReachFwhm = 1.5;
// Lines of one family lie within this ratio of each other's energy; K, L and M further apart.
constexpr double kFamilyEnergyRatio = 1.5;
// The detector's noise peak at zero energy, with its tail, reaches about three noise widths up.
constexpr double kNoisePeakReachFwhm = 3.0;
// The line table's weights are sensitivities at this beam energy; ionisations grow with the
// overvoltage U as (U - 1)^1.67.
constexpr double kLineWeightBeamKev = 15.0;
constexpr double kIonisationExponent = 1.67;
// Below this overvoltage of a family's later subshell (L1, L2; M1 ... M4) the first edge's
// ionisations no longer scale that subshell's lines.
constexpr double kNearEdgeOvervoltage = 1.5;
// The detector's own peaks: a photon that leaves a Si K alpha photon behind (escape peak, for
// photons above the Si K edge) and two photons taken as one (sum peak). Both are a per cent or
// less of their parents (the measured MgO, Al2O3, CaF2 and Fe standards show 0.4-0.9 %).
constexpr double kArtefactHeightFraction = 0.02;
constexpr double kArtefactOffsetFwhm = 0.5;
constexpr double kArtefactShoulderFwhm = 1.5;
constexpr const char* kEdgeEnergies = "databases/edge_energies.csv";
constexpr const char* kAtomicData = "databases/ElamDB_Brief.ndb";

char family_letter(const XrayLine& line) {
    if (!line.name.empty()) {
        return line.name.front();
    }
    if (!line.label.empty()) {
        return line.label.front();
    }
    return 'K';
}

// The detector's width at an energy in keV, as the configuration's width scale sets it.
double detector_fwhm_kev(const ProcessingStageConfig& config, double energy_kev) {
    return resolution_fwhm_ev(config, energy_kev * 1000.0) / 1000.0 * (config.fwhm_scale > 0.0 ? config.fwhm_scale : 1.0);
}

// Whether the text is the letter followed by "alpha" ("Kalpha").
bool is_alpha_text(std::string_view text, char letter) {
    return text.size() == 6 && text.front() == letter && text.substr(1) == "alpha";
}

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
    range.lowest_kev = kNoisePeakReachFwhm * detector_fwhm_kev(config, 0.0);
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
    static KeptWhileLive<double, BeamTables, ElementLineWeights, ElementDatabase, ElementLineWeights, ElementLineWeights>
        kept;
    return kept.get(beam_kev, table, edges, here, there,
                    [&] { return work_out_beam_tables(table.get(), *edges, *here, *there, beam_kev); });
}

// Whether the peak lies where the detector puts an escape or sum peak of these parents, and is
// small enough for one.
bool at_an_artefact(const CandidatePeak& peak, const std::vector<CandidatePeak>& parents,
                    const ProcessingStageConfig& config) {
    const double within = kArtefactOffsetFwhm * detector_fwhm_kev(config, peak.energy_kev);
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
    const double within = kArtefactShoulderFwhm * detector_fwhm_kev(config, peak.energy_kev);
    return std::any_of(parents.begin(), parents.end(), [&](const CandidatePeak& other) {
        return other.height >= peak.height && std::abs(other.energy_kev - peak.energy_kev) <= within &&
               at_an_artefact(other, parents, config);
    });
}

}  // namespace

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

}  // namespace

namespace {

// With an include list: the spectrum's peaks that carry no label, lie where a line can show (not
// on the detector's noise peak, which on the measured BaCl2 and SiO2 standards holds millions of
// counts at 0 keV), are no escape or sum peak and hold counts the listed elements' fit leaves
// substantially unexplained. Their energies are the legacy peaks', which mirror the candidate
// peaks here.
void report_unexplained_peaks(SpectrumProcessingPipeline& pipeline, const ProcessingResult& result,
                              const ProcessingStageConfig& config, const std::vector<ElementComponent>* fitted) {
    // The list's first peaks mirror the candidate peaks; a shoulder's own peak may follow them.
    const LegacyPeakCollection& legacy = pipeline.legacy_peaks();
    if (config.included_elements.empty() || legacy.size() < result.peaks.size()) {
        return;
    }
    // What the fitted curves explain in each channel; nothing where nothing was fitted.
    std::vector<double> explained;
    if (fitted != nullptr) {
        explained.assign(result.smoothed.size(), 0.0);
        for (const ElementComponent& component : *fitted) {
            for (std::size_t i = 0; i < component.curve.size() && i < explained.size(); ++i) {
                explained[i] += std::max(component.curve[i], 0.0);
            }
        }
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

// Identify, fit, keep the elements with a significant share; then look for peaks the kept
// elements leave unexplained (an element hidden under another's peak, a line whose first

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
        const double width = detector_fwhm_kev(config, line.energy_kev);
        const double off = std::abs(result.peaks[i].energy_kev - line.energy_kev);
        std::optional<LegacyPeak> shoulder;
        // A line further off than a shoulder, which the model names where the search found no top
        // (a minor line on a tall neighbour's flank), gets a peak of its own as well.
        if (config.c1 > 0.0 && off > std::max(kOwnPeakReachKev, width)) {
            shoulder = legacy_peak(channel_from_energy(config.c0, config.c1, config.c2, line.energy_kev),
                                   line.energy_kev, 0.0, width, config.c1);
            shoulder->net_counts = held_in(line.element, *shoulder);
            if (off <= kShoulderReachFwhm * width && !(shoulder->net_counts < result.peaks[i].net_counts)) {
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

// The fit's curves are moved to the pipeline: it is the last to read them.
void publish_fit(SpectrumProcessingPipeline& pipeline, ElementFitResult fit) {
    std::vector<ComponentCurve> curves;
    curves.reserve(fit.components.size());
    for (auto& component : fit.components) {
        curves.push_back(ComponentCurve{std::move(component.element), std::move(component.curve), component.amplitude,
                                        component.net_area});
    }
    pipeline.set_fitted_counts(std::move(fit.fitted));
    pipeline.set_component_curves(std::move(curves));
    pipeline.set_chi_square(fit.chi_square, fit.reduced_chi_square);
}

}  // namespace
namespace {

// The identified lines that label the spectrum's peaks, in identify's order (highest score
// first): those within the reach of a peak's top that label_peaks gives a line (its own peak, or
// a shoulder of a taller one) and that make at least kShownShare of that peak's counts: Zr Ll,
// 1 % of the Si K-alpha peak beside it, names nothing there. A peak shows an element by its
// strongest line there; its weaker lines in the same peak (Fe L-beta and Ln beside L-alpha) name
// nothing more. An element the model names that no line shows so is shown by its strongest line
// all the same (Zn L-alpha in Cu L-alpha's peak), and quantified from it.
constexpr double kShownShare = 0.1;

std::vector<IdentifiedLine> peak_naming_lines(const std::vector<IdentifiedLine>& lines, const ProcessingResult& result,
                                              const ProcessingStageConfig& config) {
    std::vector<IdentifiedLine> naming;
    if (result.peaks.empty()) {
        return naming;
    }
    std::set<std::pair<std::string, std::size_t>> shown_at;
    for (const IdentifiedLine& line : lines) {
        const std::size_t i = nearest_candidate_peak(result.peaks, line.energy_kev);
        const CandidatePeak& peak = result.peaks[i];
        if (std::abs(peak.energy_kev - line.energy_kev) <= kShoulderReachFwhm * detector_fwhm_kev(config, line.energy_kev) &&
            line.score >= kShownShare * peak.net_counts && shown_at.emplace(line.element, i).second) {
            naming.push_back(line);
        }
    }
    for (const IdentifiedLine& line : lines) {
        if (std::none_of(naming.begin(), naming.end(), [&](const IdentifiedLine& n) { return n.element == line.element; })) {
            naming.push_back(line);
        }
    }
    return naming;
}

// What the published element fit reads of the resources: the catalogue and the line weights at
// the spectrum's beam, as identification weighs them.
struct FitResources {
    std::shared_ptr<const ElementCatalogue> catalogue;
    std::shared_ptr<const ElementLineWeights> weights;
    std::shared_ptr<const ElementDatabase> edges;
    BeamTables tables;

    ExpectedLineWeights expected(const ProcessingStageConfig& config) const {
        return ExpectedLineWeights{weights.get(), edges.get(), config.beam_energy_kev, tables.at_beam.get(),
                                   tables.beam_scale.get(), tables.ratio_move.get()};
    }
};

std::optional<FitResources> read_fit_resources(const ProcessingStageConfig& config,
                                               const AlgorithmResourceProvider& provider) {
    FitResources r;
    r.catalogue = provider.element_catalogue(config.periodic_table_path, config.element_lines_path);
    if (!r.catalogue || !r.catalogue->valid) {
        return std::nullopt;
    }
    r.weights = provider.element_line_weights(config.element_lines_path);
    r.edges = read_edges(provider);
    r.tables = beam_tables(provider, config, r.weights, r.edges);
    // The families the standards measured part their lines as the model drew them: the table's
    // Ti K-beta, 4 % above pure Ti's, took that share of its counts from V K-alpha beside it.
    // Parted once for the provider's tables at each beam.
    std::shared_ptr<const MeasuredShares> measured;
    if (!config.measured_line_shares_path.empty()) {
        measured = provider.measured_line_shares(config.measured_line_shares_path, config.element_lines_path,
                                                 kAtomicData, kEdgeEnergies);
        if (!measured) {
            return std::nullopt;
        }
    }
    if (r.weights && measured && !measured->empty() && config.beam_energy_kev > 0.0) {
        static KeptWhileLive<double, std::shared_ptr<const ElementLineWeights>, ElementLineWeights, ElementCatalogue,
                             MeasuredShares>
            kept;
        r.weights = kept.get(config.beam_energy_kev, r.weights, r.catalogue, measured, [&] {
            return std::make_shared<const ElementLineWeights>(
                with_measured_weights(*r.weights, *r.catalogue, *measured, config.beam_energy_kev));
        });
    }
    return r;
}

}  // namespace

void identify_and_fit_elements(SpectrumProcessingPipeline& pipeline, const ProcessingResult& result,
                               const ProcessingStageConfig& config, const std::vector<double>& counts) {
    // The tables are parsed once per file version, not once per spectrum.
    const CachedResourceProvider provider(pipeline.resource_root());
    if (result.status != 0 || result.peaks.empty()) {
        return;
    }
    // An include list's elements are fitted throughout and reported where they show at the
    // criterion of their own number; the other elements stay candidates of the model, unreported:
    // a listed element alone would take up any peak near its lines (W M-alpha the Si K-alpha peak
    // of pure Si), which the element that is there explains.
    ProcessingStageConfig open = config;
    open.included_elements.clear();
    ModelIdentification identified = identify_by_model(counts, open, provider, config.included_elements);
    if (!config.included_elements.empty()) {
        std::erase_if(identified.result.lines, [&](const IdentifiedLine& line) {
            return std::find(config.included_elements.begin(), config.included_elements.end(), line.element) ==
                   config.included_elements.end();
        });
        if (identified.result.lines.empty() &&
            identified.result.status == static_cast<std::int32_t>(IdentifyStatus::Identified)) {
            identified.result.status = static_cast<std::int32_t>(IdentifyStatus::NothingIdentified);
        }
    }
    if (identified.result.status == static_cast<std::int32_t>(IdentifyStatus::NothingIdentified)) {
        report_unexplained_peaks(pipeline, result, config, nullptr);
    }
    if (identified.result.status != static_cast<std::int32_t>(IdentifyStatus::Identified)) {
        return;
    }
    std::optional<FitResources> resources;
    try {
        resources = read_fit_resources(config, provider);
    } catch (const std::exception&) {
        // identify_by_model read the same files; one that fails now is as unusable.
    }
    if (!resources) {
        return;
    }
    const ExpectedLineWeights expected = resources->expected(config);
    const std::vector<IdentifiedLine> lines = peak_naming_lines(identified.result.lines, result, config);
    // The published fit parts each peak among its elements for the quantification, which takes a
    // peak's counts over the buffer's background: the fit stands on that background too.
    const std::vector<double>& buffer_background = pipeline.buffer().background_counts;
    const bool own_background = buffer_background.size() == result.smoothed.size();
    const std::vector<double>& fit_background = own_background ? buffer_background : result.background;
    const std::vector<double> residual = net_spectrum(result.smoothed, fit_background);
    const auto& calibration = pipeline.calibration();
    const std::vector<ElementReference> references =
        build_element_references(identified.result.lines, *resources->catalogue, config, calibration[0],
                                 calibration[1], calibration[2], counts.size(), residual, fit_background, &expected);
    // Every element fitted here was established against its counting noise by the model, so the
    // page's relative cut (component significance) is not applied on top: it dropped established
    // minor elements beside a tall peak.
    ProcessingStageConfig established = config;
    established.component_significance = 0.0;
    ElementFitResult fit = references.empty()
                               ? ElementFitResult{}
                               : fit_by_family(references, fit_background, established, counts, residual);
    label_peaks(pipeline, result, lines, fit, *resources->catalogue, config);
    report_unexplained_peaks(pipeline, result, config, &fit.components);
    if (fit.success) {
        publish_fit(pipeline, std::move(fit));
    }
}

}  // namespace tyx::algorithm
