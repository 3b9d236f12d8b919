#pragma once

// What the selection reads of a candidate's lines: its families, their shares of the counts, the
// incomplete-charge tail below them.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/algorithm/line_weights.h"
#include "tyx/algorithm/model_identification.h"

namespace tyx::algorithm {

// A candidate's families: at most one of each, so held in place (the selection asks for them at
// every step).
class LineFamilies {
public:
    void push_back(LineFamily family) { families_[size_++] = family; }
    const LineFamily* begin() const { return families_.data(); }
    const LineFamily* end() const { return families_.data() + size_; }
    std::size_t size() const { return size_; }
    LineFamily operator[](std::size_t k) const { return families_[k]; }

private:
    std::array<LineFamily, static_cast<std::size_t>(LineFamily::Other) + 1> families_{};
    std::size_t size_ = 0;
};

// The candidate's families, in the order of its lines.
LineFamilies families_of(const ElementCandidate& candidate);

// "K", "L", "M"; "" for another.
std::string family_text(LineFamily family);
// The family family_text names; Other for any other text.
LineFamily family_named(std::string_view text);

// The sum of the weights of the candidate's lines of a family.
double family_weight(const ElementCandidate& candidate, LineFamily family);

// The share of a family's counts (through the detector, escape peaks included) in one of its lines.
double line_share(const ElementCandidate& candidate, const ModelLine& of, const ElementDatabase& database);

// The incomplete charge of the candidate's lines: an exponential tail a detector width long below
// each line, cut off above it by the detector's response, normalised to one count.
ModelCurve tail_curve(const ElementCandidate& candidate, const ModelAxis& axis);

// One line's tail over channels from first, before it is normalised (total: its sum).
struct LineTail {
    std::size_t first = 0;
    std::vector<double> values;
    double total = 0.0;
};

// A line through the detector per count, its two peaks apart: the Gaussian and the Si escape peak,
// each of area one, and the detector's shares of the photons in them. Every curve the selection
// draws of a line is these scaled, value for value as add_detector_line draws them: each Gaussian
// is integrated over the channels once, and shared by every candidate that has the line.
struct DetectedLine {
    DetectorShares shares;
    ModelCurve peak;
    ModelCurve escape_peak;  // empty below the Si K edge
};
using DetectedLines = std::vector<std::shared_ptr<const DetectedLine>>;
DetectedLines detected_lines(const ElementCandidate& candidate, const ModelAxis& axis, const ElementDatabase& database);

// What add_detector_line and add_detector_escape draw of counts photons of the line.
ModelCurve detected_line_curve(const DetectedLine& line, double counts);
ModelCurve detected_escape_curve(const DetectedLine& line, double counts);

// element_curve of the candidate from its detected lines.
ModelCurve family_curve(const ElementCandidate& candidate, const DetectedLines& lines,
                        LineFamily family = LineFamily::Other);

// What the selection draws of a candidate: its lines through the detector, each line's share of
// its family, and each family as a component (in the order of families_of).
struct CandidateCurves {
    DetectedLines detected;
    std::vector<double> shares;
    std::vector<ModelComponent> families;
};
CandidateCurves candidate_curves(const ElementCandidate& candidate, const ModelAxis& axis,
                                 const ElementDatabase& database);

// The candidates with their lines' weights as the specimen lets them out: each line's weight times
// its emitted fraction in the specimen over that in the pure element, the weights then scaled to
// the strongest line again. A major element's absorption edge between an element's lines moves
// their shares within and between its families by tens of per cent (Fe's L edges under Ni
// L-alpha in steel; S's K edge between Mo L-beta1 and L-beta2 in MoS2).
// The pure element's side of the ratios for each candidate's families (in families_of order; none
// for a candidate without atomic data), the same in every specimen.
using CandidatesPureFractions = std::vector<std::vector<PureEmittedFractions>>;
CandidatesPureFractions pure_emitted_fractions(const std::vector<ElementCandidate>& candidates, double beam_kev,
                                               double takeoff_deg, const ElementDatabase& database);
// `pure` is pure_emitted_fractions of these candidates at this beam and take-off angle.
std::vector<ElementCandidate> in_specimen(std::vector<ElementCandidate> candidates, const Composition& specimen,
                                          const CandidatesPureFractions& pure, const ElementDatabase& database);

// The strongest line of one family of the candidate; nullptr when it has none.
const ModelLine* strongest_of(const ElementCandidate& candidate, LineFamily family);

}  // namespace tyx::algorithm
