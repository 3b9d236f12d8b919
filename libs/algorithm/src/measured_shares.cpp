/*
 * Corrects how the model splits an element's X-ray intensity among the lines of one family, using
 * line shares measured on standards. Table text passes through read_measured_shares, which checks
 * it row by row, and then with_emitted, which divides each share by what the model expects from
 * that row's standard; the later steps work on this quotient, so it has to be filled first.
 * measured_fractions turns one family's rows into fractions at a beam energy, and part_as_measured
 * moves weight between lines by them without changing their sum. Both the weight table and the
 * candidates go through that same pair. Unreadable input comes back as nullopt, while a family
 * without usable measurements keeps its modelled weights.
 */
#include "tyx/algorithm/measured_shares.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/resource_provider.h"
#include "tyx/algorithm/spectrum_model.h"
#include "tyx/foundation/numbers.h"
#include "candidate_lines.h"

namespace tyx::algorithm {

namespace {

using Fractions = std::map<std::string, MeasuredFraction>;

// The rows of one element's family at one beam as fractions over the lines both the rows and the
// candidate hold.
Fractions fractions_at(const std::vector<const MeasuredShare*>& rows, double beam_kv,
                       const std::vector<std::string>& held) {
    Fractions out;
    double total = 0.0;
    for (const MeasuredShare* row : rows) {
        // Comparing doubles for equality works here because fractions_of passes a beam it copied
        // from one of these same rows. The share test also protects the division by row->share
        // below.
        if (row->beam_kv == beam_kv && std::find(held.begin(), held.end(), row->line) != held.end() &&
            row->share > 0.0 && row->emitted > 0.0) {
            // The relative error comes from the share itself: dividing by the modelled value and
            // then by the total scales value and error alike, so their ratio stays the same.
            out[row->line] = {row->emitted, row->error / row->share};
            total += row->emitted;
        }
    }
    // With no row taken, total is still 0, but the map is empty too and nothing is divided.
    for (auto& [line, value] : out) {
        value.fraction /= total;
    }
    return out;
}

// The measured fractions of one element's family at beam_kv; empty where no standard covers it.
Fractions fractions_of(const std::vector<const MeasuredShare*>& rows, double beam_kv,
                       const std::vector<std::string>& held) {
    // Minus one means no standard found on that side. The loop looks for the nearest beams around
    // beam_kv: the highest not above it and the lowest not below it.
    double below = -1.0;
    double above = -1.0;
    for (const MeasuredShare* row : rows) {
        if (row->beam_kv <= beam_kv && row->beam_kv > below) {
            below = row->beam_kv;
        }
        if (row->beam_kv >= beam_kv && (above < 0.0 || row->beam_kv < above)) {
            above = row->beam_kv;
        }
    }
    // A standard measured exactly at beam_kv sets both sides to the same value; it skips the
    // interpolation, which would divide by 0, and is used directly at the end.
    if (below > 0.0 && above > 0.0 && below != above) {
        const Fractions lo = fractions_at(rows, below, held);
        const Fractions hi = fractions_at(rows, above, held);
        // Linear in the beam: with standards at 10 and 20 kV and a beam of 12 kV, t is 0.2, so
        // fractions of 0.6 and 0.7 give 0.8 * 0.6 + 0.2 * 0.7 = 0.62.
        const double t = (beam_kv - below) / (above - below);
        Fractions out;
        for (const auto& [line, at_lo] : lo) {
            // A line measured at just one of the two beams is dropped. The remaining fractions may
            // then add up to less than 1, which part_as_measured tolerates because it rescales.
            if (const auto h = hi.find(line); h != hi.end()) {
                out[line] = {(1.0 - t) * at_lo.fraction + t * h->second.fraction,
                             (1.0 - t) * at_lo.relative_error + t * h->second.relative_error};
            }
        }
        return out;
    }
    // Not below the lowest standard's beam; above the highest within the reach.
    if (!(below > 0.0) || beam_kv - below > kMeasuredShareReachKv) {
        return {};
    }
    return fractions_at(rows, below, held);
}

// Whether the family was covered and drawn anew.
bool measure_family(ElementCandidate& candidate, LineFamily family, const std::vector<MeasuredShare>& measured,
                    double beam_kv) {
    std::vector<std::string> held;
    for (const ModelLine& line : candidate.lines) {
        if (line.family == family) {
            held.push_back(line.label);
        }
    }
    const Fractions fractions = measured_fractions(measured, candidate.symbol, family, beam_kv, held);
    // Leaving here keeps the family's weights and share errors untouched and tells the caller that
    // no rescaling is needed on its account.
    if (fractions.empty()) {
        return false;
    }
    // Weights and labels get an entry for every line of the candidate, so that index i means the
    // same line in both. A null pointer keeps lines of other families out of the sums, even if a
    // label occurs in two families.
    std::vector<double*> weights;
    for (ModelLine& line : candidate.lines) {
        weights.push_back(line.family == family ? &line.weight : nullptr);
        const auto f = fractions.find(line.label);
        if (line.family == family && f != fractions.end()) {
            line.share_error = f->second.relative_error;
        }
    }
    std::vector<std::string> labels;
    for (const ModelLine& line : candidate.lines) {
        labels.push_back(line.family == family ? line.label : std::string());
    }
    part_as_measured(fractions, labels, weights);
    return true;
}

// "<element>:<mass fraction>" pairs separated by spaces, each fraction above 0.
std::optional<Composition> composition_of(const std::string& text) {
    Composition out;
    for (const std::string& pair : split_whitespace(text)) {
        const std::size_t colon = pair.find(':');
        // A pair needs a colon with a name before it. One malformed pair rejects the whole text:
        // "Fe:0.7 Ni:0.3" gives two entries, "Fe:0.7 Ni" gives nullopt.
        if (colon == std::string::npos || colon == 0) {
            return std::nullopt;
        }
        const std::optional<double> fraction = foundation::parse_finite_double_c(pair.substr(colon + 1));
        if (!fraction || !(*fraction > 0.0)) {
            return std::nullopt;
        }
        out[pair.substr(0, colon)] = *fraction;
    }
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

// All or nothing: a single bad row makes the whole table nullopt. A header without rows is valid
// and gives an empty vector, whereas text without a header gives nullopt.
std::optional<std::vector<MeasuredShare>> read_measured_shares(std::string_view text) {
    std::vector<MeasuredShare> out;
    bool header = false;
    for (const std::string& line : split_resource_lines(text)) {
        const std::vector<std::string> fields = split_trimmed_fields(line);
        if (!header) {
            if (fields.size() < 9 || fields[0] != "element") {
                return std::nullopt;
            }
            header = true;
            continue;
        }
        if (fields.size() < 9) {
            return std::nullopt;
        }
        MeasuredShare row;
        row.element = fields[0];
        row.family = family_named(fields[1]);
        row.line = fields[2];
        const std::optional<double> beam = foundation::parse_finite_double_c(fields[3]);
        const std::optional<double> share = foundation::parse_finite_double_c(fields[4]);
        const std::optional<double> error = foundation::parse_finite_double_c(fields[5]);
        const std::optional<double> takeoff = foundation::parse_finite_double_c(fields[7]);
        std::optional<Composition> standard = composition_of(fields[8]);
        // A share of 0 is accepted, unlike a beam or take-off angle of 0. Such a row later gets an
        // emitted value of 0 and is passed over in fractions_at. The negated comparisons must stay
        // ahead of the dereferences' use further down, as each optional is tested first.
        if (row.element.empty() || row.line.empty() || row.family == LineFamily::Other || !beam || !(*beam > 0.0) ||
            !share || *share < 0.0 || !error || *error < 0.0 || !takeoff || !(*takeoff > 0.0) || !standard) {
            return std::nullopt;
        }
        row.takeoff_deg = *takeoff;
        row.standard = std::move(*standard);
        row.beam_kv = *beam;
        row.share = *share;
        row.error = *error;
        out.push_back(std::move(row));
    }
    if (!header) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<MeasuredShare>> with_emitted(std::vector<MeasuredShare> rows, const LineSensitivities& table,
                                                       const ElementDatabase& database) {
    std::map<std::pair<double, double>, ElementLineWeights> weights;  // per beam and take-off angle
    // Only the measured elements' lines are weighed: every analysis reads the resource.
    LineSensitivities measured_lines;
    for (const auto& [key, line] : table) {
        // Keys have the form element|line, so the part before the bar is the element.
        const std::string_view element = std::string_view(key).substr(0, key.find('|'));
        if (std::any_of(rows.begin(), rows.end(), [&](const MeasuredShare& r) { return r.element == element; })) {
            measured_lines.emplace(key, line);
        }
    }
    for (MeasuredShare& row : rows) {
        const auto line = table.find(row.element + "|" + row.line);
        const auto data = database.find(row.element);
        if (line == table.end() || data == database.end()) {
            return std::nullopt;
        }
        // Line weights are computed once per pair of beam and take-off angle and reused by the
        // rows that share both.
        auto at = weights.find({row.beam_kv, row.takeoff_deg});
        if (at == weights.end()) {
            at = weights.emplace(std::pair{row.beam_kv, row.takeoff_deg},
                                 line_weights_at(measured_lines, database, row.beam_kv, row.takeoff_deg))
                     .first;
        }
        const auto weight = at->second.find(line->first);
        const std::vector<double> in_standard = specimen_over_pure_emitted_fractions(
            data->second, row.family, {line->second.energy_kev}, row.beam_kv, row.takeoff_deg, row.standard, database);
        // The expected share is the line's weight, times its emission in the standard relative to
        // the pure element, times the part not lost to silicon escape. A missing weight counts as
        // 0 and a missing emission as -1, so either one keeps the product from being positive and
        // the test below refuses the table.
        const double modelled = (weight == at->second.end() ? 0.0 : weight->second) *
                                (in_standard.empty() ? -1.0 : in_standard.front()) *
                                (1.0 - si_escape_fraction(line->second.energy_kev, database));
        if (!(modelled > 0.0)) {
            return std::nullopt;
        }
        // Takes the model's expectation out of the share: 0.3 measured where 0.6 is modelled gives
        // 0.5. If the model had the split right, the lines of a family would all get the same
        // value.
        row.emitted = row.share / modelled;
    }
    return rows;
}

std::optional<std::vector<MeasuredShare>> parse_measured_shares(std::string_view shares, std::string_view element_lines,
                                                                const ElementDatabase& database) {
    std::optional<std::vector<MeasuredShare>> rows = read_measured_shares(shares);
    // A failed read and an empty table are both returned as they are, without reading the element
    // lines.
    if (!rows || rows->empty()) {
        return rows;
    }
    return with_emitted(std::move(*rows), read_line_sensitivities(element_lines), database);
}

std::optional<std::vector<MeasuredShare>> load_measured_shares(const AlgorithmResourceProvider& provider,
                                                               const std::string& path,
                                                               const MeasuredShareTables& tables) {
    // No path means no measurements, which is a valid empty result; nullopt is kept for a table
    // that could not be loaded.
    if (path.empty()) {
        return std::vector<MeasuredShare>{};
    }
    const std::shared_ptr<const MeasuredShares> loaded =
        provider.measured_line_shares(path, tables.element_lines, tables.atomic_data, tables.edge_energies);
    if (!loaded) {
        return std::nullopt;
    }
    return *loaded;
}

void part_as_measured(const std::map<std::string, MeasuredFraction>& fractions,
                      const std::vector<std::string>& labels, const std::vector<double*>& weights) {
    // Each weight is multiplied by its fraction, then all are scaled by before / after to restore
    // their sum. Weights 1.0 and 0.5 with fractions 0.6 and 0.4 give before 1.5 and after 0.8,
    // hence 1.125 and 0.375, again 1.5 together. Equal fractions change nothing, and lines without
    // a fraction keep their weight.
    double before = 0.0;
    double after = 0.0;
    for (std::size_t i = 0; i < labels.size() && i < weights.size(); ++i) {
        if (const auto f = fractions.find(labels[i]); f != fractions.end() && weights[i] != nullptr) {
            before += *weights[i];
            after += *weights[i] * f->second.fraction;
        }
    }
    if (!(before > 0.0) || !(after > 0.0)) {
        return;
    }
    for (std::size_t i = 0; i < labels.size() && i < weights.size(); ++i) {
        if (const auto f = fractions.find(labels[i]); f != fractions.end() && weights[i] != nullptr) {
            *weights[i] *= f->second.fraction * before / after;
        }
    }
}

std::map<std::string, MeasuredFraction> measured_fractions(const std::vector<MeasuredShare>& measured,
                                                           const std::string& element, LineFamily family,
                                                           double beam_kv, const std::vector<std::string>& held) {
    std::vector<const MeasuredShare*> rows;
    for (const MeasuredShare& row : measured) {
        if (row.element == element && row.family == family) {
            rows.push_back(&row);
        }
    }
    Fractions out = rows.empty() ? Fractions{} : fractions_of(rows, beam_kv, held);
    // A split needs at least two lines: a lone line would just get its old weight back. Clearing
    // it also stops measure_family from reporting the family as covered.
    if (out.size() < 2) {
        out.clear();
    }
    return out;
}

ElementLineWeights with_measured_weights(ElementLineWeights weights, const ElementCatalogue& catalogue,
                                         const std::vector<MeasuredShare>& measured, double beam_kv) {
    if (measured.empty()) {
        return weights;
    }
    // A few families of the catalogue's hundreds are measured: the rest are passed by at once.
    std::set<std::pair<std::string_view, LineFamily>> covered;
    for (const MeasuredShare& row : measured) {
        covered.emplace(row.element, row.family);
    }
    for (const ElementRecord& record : catalogue.elements) {
        for (const XrayLineFamily& lines : record.families) {
            const LineFamily family = family_named(lines.family);
            if (family == LineFamily::Other || !covered.contains({record.symbol, family})) {
                continue;
            }
            std::vector<std::string> held;
            for (const XrayLine& line : lines.lines) {
                const auto w = weights.find(record.symbol + "|" + line.label);
                if (w != weights.end() && w->second > 0.0) {
                    held.push_back(line.label);
                }
            }
            const Fractions fractions = measured_fractions(measured, record.symbol, family, beam_kv, held);
            std::vector<double*> pointers;
            for (const std::string& label : held) {
                // The lookup cannot fail, since held contains only labels found in weights just
                // above. Nothing is inserted while the pointers are in use.
                pointers.push_back(&weights.find(record.symbol + "|" + label)->second);
            }
            part_as_measured(fractions, held, pointers);
        }
    }
    return weights;
}

std::vector<ElementCandidate> with_measured_shares(std::vector<ElementCandidate> candidates,
                                                   const std::vector<MeasuredShare>& measured, double beam_kv) {
    for (ElementCandidate& candidate : candidates) {
        bool changed = false;
        for (const LineFamily family : {LineFamily::K, LineFamily::L, LineFamily::M}) {
            // measure_family stands first so that it runs for every family; with changed on the
            // left, the short circuit would skip the families after the first covered one.
            changed = measure_family(candidate, family, measured, beam_kv) || changed;
        }
        if (!changed || candidate.lines.empty()) {
            continue;
        }
        const auto strongest = std::max_element(candidate.lines.begin(), candidate.lines.end(),
                                                [](const ModelLine& a, const ModelLine& b) { return a.weight < b.weight; });
        // Copied before the loop below, which also divides the strongest line's own weight.
        const double top = strongest->weight;
        if (!(top > 0.0)) {
            continue;
        }
        // The new split can make another line the strongest, so the index is set again and the
        // weights rescaled to a maximum of 1: 1.125 and 0.375 become 1 and about 0.333.
        candidate.principal = static_cast<std::size_t>(strongest - candidate.lines.begin());
        for (ModelLine& line : candidate.lines) {
            line.weight /= top;
        }
    }
    return candidates;
}

}  // namespace tyx::algorithm
