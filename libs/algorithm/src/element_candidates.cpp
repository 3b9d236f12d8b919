/*
 * Turns the element catalogue into candidates for a fit: for each element the configuration
 * allows, the lines within the energy range that have a positive, finite weight at the beam
 * energy. Faint lines are dropped relative to the element's strongest, the rest are sorted by
 * energy and scaled so that the strongest weighs 1. An element left without a usable line gives no
 * candidate. element_curve then draws one family of such a candidate from its detected lines.
 */
#include <algorithm>
#include <cmath>

#include "tyx/algorithm/model_identification.h"
#include "candidate_lines.h"

namespace tyx::algorithm {

namespace {

bool listed(const std::vector<std::string>& list, const std::string& symbol) {
    return std::find(list.begin(), list.end(), symbol) != list.end();
}

// Without an include list: elements from B on that have a stable or long-lived isotope (not Tc,
// Pm, nor Po and above but Th and U), the constituents a specimen can have.
bool considered(const ProcessingStageConfig& config, const ElementRecord& element) {
    // Exclusion is tested first, so a symbol on both lists stays out.
    if (listed(config.excluded_elements, element.symbol)) {
        return false;
    }
    // An include list replaces the atomic number rule below: Tc is considered when listed.
    if (!config.included_elements.empty()) {
        return listed(config.included_elements, element.symbol);
    }
    const std::int32_t z = element.atomic_number;
    return z >= 5 && z != 43 && z != 61 && (z < 84 || z == 90 || z == 92);
}

}  // namespace

std::vector<ElementCandidate> element_candidates(const ElementCatalogue& catalogue, const ElementLineWeights& at_beam,
                                                 const ProcessingStageConfig& config, double lowest_kev,
                                                 double highest_kev) {
    std::vector<ElementCandidate> out;
    for (const ElementRecord& element : catalogue.elements) {
        if (!considered(config, element)) {
            continue;
        }
        ElementCandidate candidate;
        candidate.symbol = element.symbol;
        candidate.atomic_number = element.atomic_number;
        std::string key = element.symbol + "|";
        for (const XrayLineFamily& family : element.families) {
            for (const XrayLine& line : family.lines) {
                if (line.energy_kev < lowest_kev || line.energy_kev > highest_kev) {
                    continue;
                }
                // Cuts the key back to "Fe|", say, so that each label replaces the last one.
                key.resize(element.symbol.size() + 1);
                key += line.label;
                const auto it = at_beam.find(key);
                // The negated comparison also rejects NaN; an infinite weight would spoil the
                // scaling by the strongest.
                if (it == at_beam.end() || !(it->second > 0.0) || !std::isfinite(it->second)) {
                    continue;
                }
                candidate.lines.push_back({line.label, line.energy_kev, it->second, line_family(line.label)});
            }
        }
        double strongest = 0.0;
        for (const ModelLine& line : candidate.lines) {
            strongest = std::max(strongest, line.weight);
        }
        if (!(strongest > 0.0)) {
            continue;
        }
        std::erase_if(candidate.lines, [&](const ModelLine& line) { return line.weight < kFaintestModelLine * strongest; });
        std::sort(candidate.lines.begin(), candidate.lines.end(),
                  [](const ModelLine& a, const ModelLine& b) { return a.energy_kev < b.energy_kev; });
        // The principal index is set last because erasing and sorting move the lines. Weights 2
        // and 4 become 0.5 and 1; of equal strongest lines, the last in energy order is the
        // principal.
        for (std::size_t i = 0; i < candidate.lines.size(); ++i) {
            candidate.lines[i].weight /= strongest;
            if (candidate.lines[i].weight >= 1.0) {
                candidate.principal = i;
            }
        }
        out.push_back(std::move(candidate));
    }
    return out;
}

ModelCurve element_curve(const ElementCandidate& candidate, const ModelAxis& axis, const ElementDatabase& database,
                         LineFamily family) {
    return family_curve(candidate, detected_lines(candidate, axis, database), family);
}

}  // namespace tyx::algorithm
