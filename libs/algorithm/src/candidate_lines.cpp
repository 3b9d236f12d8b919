/*
 * Turns a candidate element's weighted X-ray lines into the curves and shares a spectrum model is
 * built from. Lines are grouped by family, and each is drawn as a unit-area peak plus, where the
 * detector gives one, an escape peak; those unit curves are then scaled by counts or weights and
 * summed per family. Unit peaks and tails go through the current ModelMemo when there is one, and
 * are worked out directly otherwise. Separately, line weights can be corrected for a specimen:
 * pure_emitted_fractions prepares the pure-element side first, and in_specimen applies the ratios,
 * relying on both walking families and lines in the same order.
 */
#include "candidate_lines.h"

#include "tyx/algorithm/line_weights.h"
#include "model_memo.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace tyx::algorithm {

LineFamilies families_of(const ElementCandidate& candidate) {
    LineFamilies out;
    for (const ModelLine& line : candidate.lines) {
        // The duplicate check also keeps push_back inside the fixed array of LineFamilies, which
        // has no bounds test of its own. Lines K, L, K give K, L.
        if (std::find(out.begin(), out.end(), line.family) == out.end()) {
            out.push_back(line.family);
        }
    }
    return out;
}

std::string family_text(LineFamily family) {
    switch (family) {
    case LineFamily::K: return "K";
    case LineFamily::L: return "L";
    case LineFamily::M: return "M";
    default: return "";
    }
}

// Compares against family_text itself, so the two directions can't drift apart; a family added
// there must join this list too. An empty text falls through to Other, which family_text writes as
// empty.
LineFamily family_named(std::string_view text) {
    for (const LineFamily family : {LineFamily::K, LineFamily::L, LineFamily::M}) {
        if (text == family_text(family)) {
            return family;
        }
    }
    return LineFamily::Other;
}

double family_weight(const ElementCandidate& candidate, LineFamily family) {
    double total = 0.0;
    for (const ModelLine& line : candidate.lines) {
        total += line.family == family ? line.weight : 0.0;
    }
    return total;
}

double line_share(const ElementCandidate& candidate, const ModelLine& of, const ElementDatabase& database) {
    const double family = family_weight(candidate, of.family);
    // The divisor is the family's plain weight, while the numerator keeps just the part left in
    // the line's own peak. With weights 1 and 0.5 and a line share of 0.98, the first line gets
    // 0.98 / 1.5 = 0.653. A family without weight gives 0 instead of a division by zero.
    return family > 0.0 ? of.weight * detector_shares(of.energy_kev, database).line / family : 0.0;
}

namespace {

LineTail line_tail_anew(const ModelAxis& axis, double energy_kev) {
    LineTail out;
    const double sigma = axis.sigma_kev(energy_kev);
    const double length = axis.fwhm_kev(energy_kev);
    // Eight decay lengths down the exponential has fallen to exp(-8), about 0.0003; three sigma
    // above the line the cut-off factor is about 0.001. The window is clipped to the axis, so a
    // line far outside it leaves an empty tail with total 0.
    const double lo = std::max(axis.lowest_kev(), energy_kev - 8.0 * length);
    const double hi = std::min(axis.highest_kev(), energy_kev + 3.0 * sigma);
    if (!(hi > lo)) {
        return out;
    }
    // Rounding inwards keeps to whole channels within the window: 10.3 to 14.8 gives channels 11
    // to 14, while 10.3 to 10.8 gives first 11 and last 10, which the next test turns into an
    // empty tail before the unsigned subtraction could wrap.
    const auto first = static_cast<std::size_t>(std::ceil(axis.channel(lo)));
    const auto last = static_cast<std::size_t>(std::floor(axis.channel(hi)));
    if (last < first) {
        return out;
    }
    out.first = first;
    out.values.resize(last - first + 1);
    for (std::size_t k = first; k <= last; ++k) {
        const double d = axis.energy(static_cast<double>(k)) - energy_kev;
        // d is negative below the line, where the exponential decays and the erfc factor tends to
        // 1; at the line itself the product is 0.5, and above it erfc brings it down.
        out.values[k - first] = std::exp(d / length) * 0.5 * std::erfc(d / (std::numbers::sqrt2 * sigma));
        out.total += out.values[k - first];
    }
    return out;
}

LineTail line_tail(const ModelAxis& axis, double energy_kev) {
    ModelMemo* memo = ModelMemo::current();
    // The tail depends on the axis and the energy alone, the same two things handed to the memo.
    // Another input to line_tail_anew would have to be handed over as well, or tails differing in
    // it could be mistaken for each other.
    return memo != nullptr ? memo->line_tail(axis, energy_kev, [&] { return line_tail_anew(axis, energy_kev); })
                           : line_tail_anew(axis, energy_kev);
}

}  // namespace

ModelCurve tail_curve(const ElementCandidate& candidate, const ModelAxis& axis) {
    ModelCurve curve;
    for (const ModelLine& line : candidate.lines) {
        LineTail tail = line_tail(axis, line.energy_kev);
        if (tail.total > 0.0) {
            for (double& v : tail.values) {
                // Each tail is brought to its line's weight by its own sum over the axis, so a
                // tail cut short by the axis end still counts in full: weight 0.5 and total 4
                // scale the values by 0.125.
                v *= line.weight / tail.total;
            }
            curve.add(tail.first, std::move(tail.values));
        }
    }
    const double total = curve.sum();
    if (total > 0.0) {
        curve.scale(1.0 / total);
    }
    return curve;
}

// The pointer leads into candidate.lines and lasts as long as that vector is left unchanged. Of
// equal weights the first line wins, and a line of weight 0 is still returned when the family has
// nothing stronger.
const ModelLine* strongest_of(const ElementCandidate& candidate, LineFamily family) {
    const ModelLine* out = nullptr;
    for (const ModelLine& line : candidate.lines) {
        if (line.family == family && (out == nullptr || line.weight > out->weight)) {
            out = &line;
        }
    }
    return out;
}

namespace {

// A unit curve times an area: a line's Gaussian or escape peak of that many counts.
struct Scaled {
    // Not owned: the curve must outlive the call to summed.
    const ModelCurve* unit;
    double area;
};

// The scaled curves added one after another as ModelCurve::add does (each channel's value their
// sum in that order, the stretches their union's, touching ones joined), formed at once instead of
// merged curve by curve; one of no area adds nothing, as add_gaussian draws nothing of it.
ModelCurve summed(const std::vector<Scaled>& parts) {
    std::size_t count = 0;
    for (const Scaled& part : parts) {
        count += part.unit->segments().size();
    }
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(count);
    for (const Scaled& part : parts) {
        for (const CurveSegment& segment : part.unit->segments()) {
            // The same area test guards the summing below. Without it there, a skipped part could
            // start inside a span and write past its end.
            if (part.area > 0.0 && !segment.values.empty()) {
                spans.emplace_back(segment.start, segment.start + segment.values.size());
            }
        }
    }
    std::sort(spans.begin(), spans.end());
    // Joined in place where they meet or touch.
    std::size_t joined = 0;
    for (const auto& span : spans) {
        // Spans are half-open and sorted by start, so comparing with the last joined one is
        // enough: [3,7) and [7,9) become [3,9). The maximum keeps the longer end when one span
        // lies within another, as [4,6) in [3,10).
        if (joined > 0 && span.first <= spans[joined - 1].second) {
            spans[joined - 1].second = std::max(spans[joined - 1].second, span.second);
        } else {
            spans[joined++] = span;
        }
    }
    spans.resize(joined);
    ModelCurve out;
    for (const auto& [begin, end] : spans) {
        std::vector<double> values(end - begin, 0.0);
        for (const Scaled& part : parts) {
            for (const CurveSegment& segment : part.unit->segments()) {
                // Joining leaves each drawn segment wholly inside one span, so testing its start
                // suffices. A segment starting at 7 in a span beginning at 3 fills values from
                // index 4.
                if (part.area > 0.0 && segment.start >= begin && segment.start < end) {
                    for (std::size_t i = 0; i < segment.values.size(); ++i) {
                        values[segment.start - begin + i] += part.area * segment.values[i];
                    }
                }
            }
        }
        out.add(begin, std::move(values));
    }
    return out;
}

// What add_detector_line and add_detector_escape add of counts photons of the line.
void detected_parts(std::vector<Scaled>& into, const DetectedLine& line, double counts, bool with_line) {
    // The stored pointers lead into line, so the caller has to keep it alive until the parts are
    // summed.
    if (with_line) {
        into.push_back({&line.peak, counts * line.shares.line});
    }
    if (line.shares.escape > 0.0) {
        into.push_back({&line.escape_peak, counts * line.shares.escape});
    }
}

}  // namespace

DetectedLines detected_lines(const ElementCandidate& candidate, const ModelAxis& axis, const ElementDatabase& database) {
    const auto drawn = [&](double energy_kev) {
        DetectedLine line;
        line.shares = detector_shares(energy_kev, database);
        line.peak.add_gaussian(axis, energy_kev, axis.sigma_kev(energy_kev), 1.0);
        if (line.shares.escape > 0.0) {
            // The escape peak takes the detector width at its own energy, not at the line's.
            line.escape_peak.add_gaussian(axis, line.shares.escape_kev, axis.sigma_kev(line.shares.escape_kev), 1.0);
        }
        return line;
    };
    ModelMemo* memo = ModelMemo::current();
    // Entry l belongs to candidate.lines[l]; family_curve pairs them by that index.
    DetectedLines out(candidate.lines.size());
    for (std::size_t l = 0; l < out.size(); ++l) {
        const double energy_kev = candidate.lines[l].energy_kev;
        out[l] = memo != nullptr ? memo->detected_line(database, axis, energy_kev, [&] { return drawn(energy_kev); })
                                 : std::make_shared<const DetectedLine>(drawn(energy_kev));
    }
    return out;
}

ModelCurve detected_line_curve(const DetectedLine& line, double counts) {
    std::vector<Scaled> parts;
    detected_parts(parts, line, counts, true);
    return summed(parts);
}

ModelCurve detected_escape_curve(const DetectedLine& line, double counts) {
    std::vector<Scaled> parts;
    detected_parts(parts, line, counts, false);
    return summed(parts);
}

ModelCurve family_curve(const ElementCandidate& candidate, const DetectedLines& lines, LineFamily family) {
    std::vector<Scaled> parts;
    for (std::size_t l = 0; l < candidate.lines.size() && l < lines.size(); ++l) {
        // Other, the default, stands for all the candidate's lines here rather than for one
        // family.
        if (family == LineFamily::Other || candidate.lines[l].family == family) {
            detected_parts(parts, *lines[l], candidate.lines[l].weight, true);
        }
    }
    ModelCurve curve = summed(parts);
    // Normalised after the detector shares are applied, so the lines' relative sizes include them
    // while the whole comes to one count.
    const double total = curve.sum();
    if (total > 0.0) {
        curve.scale(1.0 / total);
    }
    return curve;
}

CandidateCurves candidate_curves(const ElementCandidate& candidate, const ModelAxis& axis,
                                 const ElementDatabase& database) {
    CandidateCurves out;
    out.detected = detected_lines(candidate, axis, database);
    for (const ModelLine& line : candidate.lines) {
        out.shares.push_back(line_share(candidate, line, database));
    }
    for (const LineFamily family : families_of(candidate)) {
        ModelComponent part;
        part.kind = ComponentKind::Element;
        part.element = candidate.symbol;
        part.label = family_text(family);
        // No null check is needed, since families_of lists a family just when the candidate has a
        // line of it.
        part.energy_kev = strongest_of(candidate, family)->energy_kev;
        part.curve = family_curve(candidate, out.detected, family);
        out.families.push_back(std::move(part));
    }
    return out;
}

namespace {

// The places of the candidate's lines of the family, and their energies.
std::pair<std::vector<std::size_t>, std::vector<double>> family_lines(const ElementCandidate& candidate,
                                                                      LineFamily family) {
    // The two vectors run in parallel: the index leads back to the line whose energy stands at the
    // same place.
    std::pair<std::vector<std::size_t>, std::vector<double>> out;
    for (std::size_t i = 0; i < candidate.lines.size(); ++i) {
        if (candidate.lines[i].family == family) {
            out.first.push_back(i);
            out.second.push_back(candidate.lines[i].energy_kev);
        }
    }
    return out;
}

}  // namespace

CandidatesPureFractions pure_emitted_fractions(const std::vector<ElementCandidate>& candidates, double beam_kev,
                                               double takeoff_deg, const ElementDatabase& database) {
    CandidatesPureFractions out(candidates.size());
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const ElementCandidate& c = candidates[k];
        const auto data = database.find(c.symbol);
        if (data == database.end()) {
            // The candidate's entry stays empty, which keeps the later ones aligned with their
            // candidates.
            continue;
        }
        for (const LineFamily family : families_of(c)) {
            out[k].push_back(
                pure_emitted_fractions(data->second, family, family_lines(c, family).second, beam_kev, takeoff_deg));
        }
    }
    return out;
}

// Works on its own copy of the candidates. pure needs an entry for each of them, as pure[k] is
// read without a check, and their lines must stand in the order they had when it was made.
std::vector<ElementCandidate> in_specimen(std::vector<ElementCandidate> candidates, const Composition& specimen,
                                          const CandidatesPureFractions& pure, const ElementDatabase& database) {
    const SpecimenMatrix matrix(specimen, database);
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        ElementCandidate& c = candidates[k];
        if (database.find(c.symbol) == database.end()) {
            continue;
        }
        const LineFamilies families = families_of(c);
        for (std::size_t f = 0; f < families.size() && f < pure[k].size(); ++f) {
            const auto [lines, energies] = family_lines(c, families[f]);
            const std::vector<double> factors = specimen_over_pure_emitted_fractions(pure[k][f], energies, matrix);
            for (std::size_t i = 0; i < lines.size() && i < factors.size(); ++i) {
                // A factor of zero or less leaves the weight as it was.
                if (factors[i] > 0.0) {
                    c.lines[lines[i]].weight *= factors[i];
                }
            }
        }
        const auto strongest = std::max_element(c.lines.begin(), c.lines.end(),
                                                [](const ModelLine& a, const ModelLine& b) { return a.weight < b.weight; });
        // With no lines, or no positive weight, there is nothing to scale by, and principal stays
        // as it was.
        if (strongest == c.lines.end() || !(strongest->weight > 0.0)) {
            continue;
        }
        // Copied out because strongest points into the lines being divided: its own weight becomes
        // 1 midway. Weights 1 and 0.6 with factors 0.5 and 0.9 give 0.5 and 0.54, so the second
        // line becomes principal and the weights end as 0.926 and 1.
        const double top = strongest->weight;
        c.principal = static_cast<std::size_t>(strongest - c.lines.begin());
        for (ModelLine& line : c.lines) {
            line.weight /= top;
        }
    }
    return candidates;
}

}  // namespace tyx::algorithm
