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

// Per line label: its share of the measured lines' counts and its relative error, at one beam.
using Fractions = std::map<std::string, std::pair<double, double>>;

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
        value.first /= total;
    }
    return out;
}

// The measured fractions of the family at beam_kv; empty where no standard covers it.
Fractions measured_fractions(const std::vector<const MeasuredShare*>& rows, double beam_kv,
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
                out[line] = {(1.0 - t) * at_lo.first + t * h->second.first,
                             (1.0 - t) * at_lo.second + t * h->second.second};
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
bool measure_family(ElementCandidate& candidate, LineFamily family, const std::vector<const MeasuredShare*>& rows,
                    double beam_kv, const ElementDatabase& database) {
    std::vector<std::string> held;
    for (const ModelLine& line : candidate.lines) {
        if (line.family == family) {
            held.push_back(line.label);
        }
    }
    const Fractions fractions = measured_fractions(rows, beam_kv, held);
    // One line alone has no share to measure; its family's amplitude is fitted on its own.
    if (fractions.size() < 2) {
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
            line.weight = counts * f->second.first / detector_shares(line.energy_kev, database).line;
            line.share_error = f->second.second;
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

std::vector<ElementCandidate> with_measured_shares(std::vector<ElementCandidate> candidates,
                                                   const std::vector<MeasuredShare>& measured, double beam_kv,
                                                   const ElementDatabase& database) {
    for (ElementCandidate& candidate : candidates) {
        bool changed = false;
        for (const LineFamily family : {LineFamily::K, LineFamily::L, LineFamily::M}) {
            std::vector<const MeasuredShare*> rows;
            for (const MeasuredShare& row : measured) {
                if (row.element == candidate.symbol && row.family == family) {
                    rows.push_back(&row);
                }
            }
            changed = (!rows.empty() && measure_family(candidate, family, rows, beam_kv, database)) || changed;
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
