#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include "tyx/algorithm/incomplete_charge.h"
#include "tyx/algorithm/measured_shares.h"
#include "tyx/algorithm/model_identification.h"
#include "candidate_lines.h"
#include "kept_while_live.h"
#include "model_memo.h"
#include "selection_counts.h"

namespace tyx::algorithm {

namespace {

// A line's counts must exceed Currie's detection limit over what stands under it, in a window of
// this many detector widths either side.
constexpr double kDetectionWindowFwhm = 1.2;

constexpr const char* kEdgeEnergies = "databases/edge_energies.csv";
constexpr const char* kAtomicData = "databases/ElamDB_Brief.ndb";

const ElementCandidate* candidate_of(const std::vector<ElementCandidate>& candidates, const std::string& symbol) {
    const auto it = std::find_if(candidates.begin(), candidates.end(),
                                 [&](const ElementCandidate& c) { return c.symbol == symbol; });
    return it == candidates.end() ? nullptr : &*it;
}

// The specimen as the selection reads it, roughly: each named element's mass fraction in
// proportion to the counts its lines take. It places the major elements' absorption edges.
Composition rough_composition(const ModelSelection& selection) {
    Composition out;
    double total = 0.0;
    for (const ModelComponent& c : selection.components) {
        const bool named = std::any_of(selection.elements.begin(), selection.elements.end(),
                                       [&](const SelectedElement& e) { return e.symbol == c.element; });
        if (c.kind == ComponentKind::Element && named && c.amplitude > 0.0) {
            out[c.element] += c.amplitude;
            total += c.amplitude;
        }
    }
    for (auto& [symbol, fraction] : out) {
        fraction /= total;
    }
    return out;
}

// The candidates and their lines as the tables, the measured shares and tails weigh them at this
// beam, with the pure elements' side of their emitted fractions: the same for every spectrum on
// the same tables, range and lists, worked out once.
struct Candidates {
    std::vector<ElementCandidate> candidates;
    CandidatesPureFractions pure;
};

std::shared_ptr<const Candidates> kept_candidates(
    const std::shared_ptr<const ElementCatalogue>& catalogue, const std::shared_ptr<const ElementLineWeights>& weights,
    const std::shared_ptr<const MeasuredShares>& measured, const std::shared_ptr<const IncompleteChargeRows>& tails,
    const std::shared_ptr<const ElementDatabase>& database, const ProcessingStageConfig& config, const ModelAxis& axis,
    double beam) {
    struct Inputs {
        std::vector<std::string> included;
        std::vector<std::string> excluded;
        double lowest_kev = 0.0;
        double highest_kev = 0.0;
        double beam_kev = 0.0;
        double takeoff_deg = 0.0;
        bool operator==(const Inputs&) const = default;
    };
    static KeptWhileLive<Inputs, std::shared_ptr<const Candidates>, ElementCatalogue, ElementLineWeights,
                         MeasuredShares, IncompleteChargeRows, ElementDatabase>
        kept;
    const Inputs inputs{config.included_elements, config.excluded_elements, axis.lowest_kev(), axis.highest_kev(),
                        beam, config.takeoff_angle_deg};
    return kept.get(inputs, catalogue, weights, measured, tails, database, [&] {
        const MeasuredShares none;
        std::vector<ElementCandidate> candidates =
            with_measured_shares(element_candidates(*catalogue, *weights, config, axis.lowest_kev(), axis.highest_kev()),
                                 measured ? *measured : none, beam);
        if (tails) {
            candidates = with_measured_tails(std::move(candidates), *tails, config.takeoff_angle_deg);
        }
        CandidatesPureFractions pure = pure_emitted_fractions(candidates, beam, config.takeoff_angle_deg, *database);
        return std::make_shared<const Candidates>(Candidates{std::move(candidates), std::move(pure)});
    });
}

}  // namespace

double currie_detection_limit(double under_counts) { return 2.71 + 4.65 * std::sqrt(std::max(under_counts, 0.0)); }

std::pair<std::size_t, std::size_t> detection_window(const ModelAxis& axis, double energy_kev) {
    const double reach = kDetectionWindowFwhm * axis.fwhm_kev(energy_kev);
    const double first = static_cast<double>(axis.first());
    const double last = static_cast<double>(axis.end() - 1);
    return {static_cast<std::size_t>(std::clamp(std::ceil(axis.channel(energy_kev - reach)), first, last)),
            static_cast<std::size_t>(std::clamp(std::floor(axis.channel(energy_kev + reach)), first, last))};
}

IdentifyResult identified_lines(const ModelSelection& selection, const std::vector<ElementCandidate>& candidates,
                                const std::vector<double>& counts, const ModelAxis& axis) {
    // What stands under a line of the element at its own place: the counts less the element's
    // own fitted curves (`own`, in the selection's order). A K line at an overvoltage of 1.2 stands
    // alone over a low continuum where the element's L lines share a tall neighbour's peak.
    const auto limit_at = [&](const std::vector<const ModelComponent*>& own, double energy_kev) {
        const auto [lo, hi] = detection_window(axis, energy_kev);
        double under = 0.0;
        for (std::size_t k = lo; k <= hi && k < counts.size(); ++k) {
            under += counts[k];
            for (const ModelComponent* c : own) {
                under -= c->amplitude * c->curve.at(k);
            }
        }
        return currie_detection_limit(under);
    };
    IdentifyResult out;
    for (const SelectedElement& element : selection.elements) {
        const ElementCandidate* candidate = candidate_of(candidates, element.symbol);
        if (candidate == nullptr) {
            continue;
        }
        std::vector<const ModelComponent*> own;
        for (const ModelComponent& c : selection.components) {
            if (c.element == element.symbol) {
                own.push_back(&c);
            }
        }
        const ModelLine& principal = candidate->lines[candidate->principal];
        const double per_weight = principal.weight > 0.0 ? element.principal_counts / principal.weight : 0.0;
        for (const ModelLine& line : candidate->lines) {
            // The family's fitted counts may differ from the table's ratio; the principal line
            // scales the others of its family, and another family stands by its own amplitude.
            double counts = line.weight * per_weight;
            for (const ModelComponent& c : selection.components) {
                if (c.kind == ComponentKind::Element && c.element == element.symbol && !c.label.empty() &&
                    line_family(c.label) == line.family && line.family != principal.family) {
                    double family_weight = 0.0;
                    for (const ModelLine& other : candidate->lines) {
                        family_weight += other.family == line.family ? other.weight : 0.0;
                    }
                    counts = family_weight > 0.0 ? c.amplitude * line.weight / family_weight : 0.0;
                }
            }
            if (&line == &principal || counts >= limit_at(own, line.energy_kev)) {
                out.lines.push_back({element.symbol, line.label, line.energy_kev, counts});
            }
        }
    }
    std::stable_sort(out.lines.begin(), out.lines.end(),
                     [](const IdentifiedLine& a, const IdentifiedLine& b) { return a.score > b.score; });
    out.status = static_cast<std::int32_t>(out.lines.empty() ? IdentifyStatus::NothingIdentified
                                                             : IdentifyStatus::Identified);
    return out;
}

std::vector<ModelArtefact> model_artefacts(const ModelSelection& selection) {
    std::vector<ModelArtefact> out;
    for (const ModelComponent& c : selection.components) {
        if (c.kind != ComponentKind::Continuum && c.kind != ComponentKind::AbsorptionEdge &&
            c.kind != ComponentKind::Element && c.amplitude > 0.0) {
            out.push_back({c.kind, c.label, c.energy_kev, c.amplitude});
        }
    }
    return out;
}

ModelIdentification identify_by_model(const std::vector<double>& counts, const ProcessingStageConfig& config,
                                      const AlgorithmResourceProvider& provider,
                                      const std::vector<std::string>& required) {
    ModelIdentification out;
    out.result.status = static_cast<std::int32_t>(IdentifyStatus::ResourcesUnusable);
    try {
        // The response's two refinements and the selections draw the same model again.
        const ModelMemo memo;
        if (!missing_identify_resources(config, provider).empty() || !provider.exists(kAtomicData) ||
            !provider.exists(kEdgeEnergies)) {
            return out;
        }
        const auto catalogue = provider.element_catalogue(config.periodic_table_path, config.element_lines_path);
        const auto database = provider.element_database(kAtomicData, kEdgeEnergies);
        const double beam = config.beam_energy_kev > 0.0 ? config.beam_energy_kev : models::kDefaultBeamEnergyKev;
        const auto weights = provider.element_line_weights_at(config.element_lines_path, kAtomicData, kEdgeEnergies,
                                                              beam, config.takeoff_angle_deg);
        if (!catalogue || !catalogue->valid || !database || database->empty() || !weights) {
            return out;
        }
        const IdentificationRange range = identification_range(config, counts.size());
        const ModelAxis axis(config, counts.size(), range.lowest_kev, std::min(range.highest_kev, beam));
        // The shares measured standards showed stand where they cover a family; a resource named
        // but unreadable leaves the analysis without its model rather than with the table's.
        std::shared_ptr<const MeasuredShares> measured;
        if (!config.measured_line_shares_path.empty()) {
            measured = provider.measured_line_shares(config.measured_line_shares_path, config.element_lines_path,
                                                     kAtomicData, kEdgeEnergies);
            if (!measured) {
                return out;
            }
        }
        // The tails measured standards showed on this detector, likewise.
        std::shared_ptr<const IncompleteChargeRows> tails;
        if (!config.incomplete_charge_path.empty()) {
            tails = provider.incomplete_charge(config.incomplete_charge_path);
            if (!tails) {
                return out;
            }
        }
        const std::shared_ptr<const Candidates> kept =
            kept_candidates(catalogue, weights, measured, tails, database, config, axis, beam);
        const std::vector<ElementCandidate>& candidates = kept->candidates;
        // The detector's entrance where the configuration names one measured; named but
        // unreadable, the analysis is left without its model rather than with the table's guess.
        std::optional<DetectorWindow> window;
        if (!config.detector_window_path.empty()) {
            const std::optional<std::string> text = provider.read(config.detector_window_path);
            window = text ? read_detector_window(*text) : std::nullopt;
            if (!window) {
                return out;
            }
        }
        // The response is refined on the strongest candidates, then once more on the elements the
        // selection names: a candidate that took up a strong peak's wings or its sum peak the first
        // time (Sr and Rb L beside Si K-alpha in pure Si, Sn L on its sum peak) narrowed the width
        // to fit, and the selection judged on that width named Ta M in Si K-alpha's peak.
        // The second selection weighs every candidate's lines as the specimen the first one names
        // lets them out: in steel Ne K-alpha took up what Ni L-alpha, absorbed by Fe, left of the
        // pure element's share.
        // It starts from the elements the first names; the first, which only places the specimen's
        // major elements, runs one round of entries and removals; the second settles the rivals
        // (of two candidates for the same peak, either places it for the refinement).
        // What the selection reads of the counts stands while the response does.
        std::optional<SelectionCounts> read;
        const auto select_on = [&](const ProcessingStageConfig& response, const std::vector<ElementCandidate>& judged,
                                   const std::vector<std::string>& start, bool one_round) {
            const ModelAxis on(response, counts.size(), axis.lowest_kev(), axis.highest_kev());
            if (!read || !(read->axis == on)) {
                read.emplace(counts, on, beam, *database, window ? &*window : nullptr);
            }
            return select_elements(*read, judged, *database, required, start, one_round);
        };
        // The candidates as kept: the first refinement keeps their curves while they live.
        out.response = refined_response(counts, config, axis, beam,
                                        std::shared_ptr<const std::vector<ElementCandidate>>(kept, &candidates),
                                        database);
        out.selection = select_on(out.response, candidates, {}, true);
        // The candidates as judged: as the specimen the first selection names weighs them, where it
        // names one.
        const std::vector<ElementCandidate>* judged = &candidates;
        std::vector<ElementCandidate> in_named_specimen;
        if (out.selection.ok && !out.selection.elements.empty()) {
            in_named_specimen = in_specimen(candidates, rough_composition(out.selection), kept->pure, *database);
            judged = &in_named_specimen;
            // The named elements strongest first, by their principal lines' counts.
            std::vector<SelectedElement> strongest_first = out.selection.elements;
            std::stable_sort(strongest_first.begin(), strongest_first.end(),
                             [](const SelectedElement& a, const SelectedElement& b) {
                                 return a.principal_counts > b.principal_counts;
                             });
            auto named = std::make_shared<std::vector<ElementCandidate>>();
            std::vector<std::string> symbols;
            for (const SelectedElement& e : strongest_first) {
                const auto c = std::find_if(judged->begin(), judged->end(), [&](const ElementCandidate& candidate) {
                    return candidate.symbol == e.symbol;
                });
                if (c != judged->end()) {
                    named->push_back(*c);
                    symbols.push_back(c->symbol);
                }
            }
            out.response = refined_response(counts, config, axis, beam, named, database, &out.response);
            out.selection = select_on(out.response, *judged, symbols, false);
        }
        out.result = identified_lines(out.selection, *judged, counts,
                                      ModelAxis(out.response, counts.size(), axis.lowest_kev(), axis.highest_kev()));
        out.artefacts = model_artefacts(out.selection);
    } catch (const std::exception&) {
        out = ModelIdentification{};
        out.result.status = static_cast<std::int32_t>(IdentifyStatus::ResourcesUnusable);
    }
    return out;
}

IdentifyResult identify(const std::vector<double>& counts, const ProcessingStageConfig& config,
                        const AlgorithmResourceProvider& provider) {
    return identify_by_model(counts, config, provider).result;
}

}  // namespace tyx::algorithm
