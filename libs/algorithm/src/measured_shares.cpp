#include "tyx/algorithm/measured_shares.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/resource_provider.h"
#include "tyx/foundation/numbers.h"

namespace tyx::algorithm {

namespace {

LineFamily family_of(const std::string& text) {
    if (text == "K") {
        return LineFamily::K;
    }
    if (text == "L") {
        return LineFamily::L;
    }
    if (text == "M") {
        return LineFamily::M;
    }
    return LineFamily::Other;
}

using Fractions = std::map<std::string, MeasuredFraction>;

// The rows of one element's family at one beam as fractions over the lines both the rows and the
// candidate hold.
Fractions fractions_at(const std::vector<const MeasuredShare*>& rows, double beam_kv,
                       const std::vector<std::string>& held) {
    Fractions out;
    double total = 0.0;
    for (const MeasuredShare* row : rows) {
        if (row->beam_kv == beam_kv && std::find(held.begin(), held.end(), row->line) != held.end() &&
            row->share > 0.0) {
            out[row->line] = {row->share, row->error / row->share};
            total += row->share;
        }
    }
    for (auto& [line, value] : out) {
        value.fraction /= total;
    }
    return out;
}

// The measured fractions of one element's family at beam_kv; empty where no standard covers it.
Fractions fractions_of(const std::vector<const MeasuredShare*>& rows, double beam_kv,
                       const std::vector<std::string>& held) {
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
    if (below > 0.0 && above > 0.0 && below != above) {
        const Fractions lo = fractions_at(rows, below, held);
        const Fractions hi = fractions_at(rows, above, held);
        const double t = (beam_kv - below) / (above - below);
        Fractions out;
        for (const auto& [line, at_lo] : lo) {
            if (const auto h = hi.find(line); h != hi.end()) {
                out[line] = {(1.0 - t) * at_lo.fraction + t * h->second.fraction,
                             (1.0 - t) * at_lo.relative_error + t * h->second.relative_error};
            }
        }
        return out;
    }
    double nearest = below > 0.0 ? below : above;
    if (below > 0.0 && above > 0.0 && above - beam_kv < beam_kv - below) {
        nearest = above;
    }
    if (!(nearest > 0.0) || std::abs(nearest - beam_kv) > kMeasuredShareReachKv) {
        return {};
    }
    return fractions_at(rows, nearest, held);
}

// Whether the family was covered and drawn anew.
bool measure_family(ElementCandidate& candidate, LineFamily family, const std::vector<MeasuredShare>& measured,
                    double beam_kv, const ElementDatabase& database) {
    std::vector<std::string> held;
    for (const ModelLine& line : candidate.lines) {
        if (line.family == family) {
            held.push_back(line.label);
        }
    }
    const Fractions fractions = measured_fractions(measured, candidate.symbol, family, beam_kv, held);
    if (fractions.empty()) {
        return false;
    }
    double counts = 0.0;
    for (const ModelLine& line : candidate.lines) {
        if (line.family == family && fractions.count(line.label) != 0) {
            counts += line.weight * detector_shares(line.energy_kev, database).line;
        }
    }
    for (ModelLine& line : candidate.lines) {
        const auto f = fractions.find(line.label);
        if (line.family == family && f != fractions.end()) {
            line.weight = counts * f->second.fraction / detector_shares(line.energy_kev, database).line;
            line.share_error = f->second.relative_error;
        }
    }
    return true;
}

}  // namespace

std::optional<std::vector<MeasuredShare>> read_measured_shares(std::string_view text) {
    std::vector<MeasuredShare> out;
    bool header = false;
    for (const std::string& line : split_resource_lines(text)) {
        const std::vector<std::string> fields = split_trimmed_fields(line);
        if (!header) {
            if (fields.size() < 6 || fields[0] != "element") {
                return std::nullopt;
            }
            header = true;
            continue;
        }
        if (fields.size() < 6) {
            return std::nullopt;
        }
        MeasuredShare row;
        row.element = fields[0];
        row.family = family_of(fields[1]);
        row.line = fields[2];
        const std::optional<double> beam = foundation::parse_finite_double_c(fields[3]);
        const std::optional<double> share = foundation::parse_finite_double_c(fields[4]);
        const std::optional<double> error = foundation::parse_finite_double_c(fields[5]);
        if (row.element.empty() || row.line.empty() || row.family == LineFamily::Other || !beam || !(*beam > 0.0) ||
            !share || *share < 0.0 || !error || *error < 0.0) {
            return std::nullopt;
        }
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

std::optional<std::vector<MeasuredShare>> load_measured_shares(const AlgorithmResourceProvider& provider,
                                                               const std::string& path) {
    if (path.empty()) {
        return std::vector<MeasuredShare>{};
    }
    const std::optional<std::string> text = provider.read(path);
    return text ? read_measured_shares(*text) : std::nullopt;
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
    for (const ElementRecord& record : catalogue.elements) {
        for (const XrayLineFamily& lines : record.families) {
            const LineFamily family = family_of(lines.family);
            if (family == LineFamily::Other) {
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
            double total = 0.0;
            for (const auto& [label, f] : fractions) {
                total += weights.find(record.symbol + "|" + label)->second;
            }
            for (const auto& [label, f] : fractions) {
                weights.find(record.symbol + "|" + label)->second = total * f.fraction;
            }
        }
    }
    return weights;
}

std::vector<ElementCandidate> with_measured_shares(std::vector<ElementCandidate> candidates,
                                                   const std::vector<MeasuredShare>& measured, double beam_kv,
                                                   const ElementDatabase& database) {
    for (ElementCandidate& candidate : candidates) {
        bool changed = false;
        for (const LineFamily family : {LineFamily::K, LineFamily::L, LineFamily::M}) {
            changed = measure_family(candidate, family, measured, beam_kv, database) || changed;
        }
        if (!changed || candidate.lines.empty()) {
            continue;
        }
        const auto strongest = std::max_element(candidate.lines.begin(), candidate.lines.end(),
                                                [](const ModelLine& a, const ModelLine& b) { return a.weight < b.weight; });
        const double top = strongest->weight;
        if (!(top > 0.0)) {
            continue;
        }
        candidate.principal = static_cast<std::size_t>(strongest - candidate.lines.begin());
        for (ModelLine& line : candidate.lines) {
            line.weight /= top;
        }
    }
    return candidates;
}

}  // namespace tyx::algorithm
