#pragma once

// What the selection reads of a candidate's lines: its families, their shares of the counts, the
// incomplete-charge tail below them.

#include <string>
#include <vector>

#include "tyx/algorithm/model_identification.h"

namespace tyx::algorithm {

// The candidate's families, in the order of its lines.
std::vector<LineFamily> families_of(const ElementCandidate& candidate);

// "K", "L", "M"; "" for another.
std::string family_text(LineFamily family);

// The sum of the weights of the candidate's lines of a family.
double family_weight(const ElementCandidate& candidate, LineFamily family);

// The share of a family's counts (through the detector, escape peaks included) in one of its lines.
double line_share(const ElementCandidate& candidate, const ModelLine& of, const ElementDatabase& database);

// The incomplete charge of the candidate's lines: an exponential tail a detector width long below
// each line, cut off above it by the detector's response, normalised to one count.
ModelCurve tail_curve(const ElementCandidate& candidate, const ModelAxis& axis);

// The strongest line of one family of the candidate; nullptr when it has none.
const ModelLine* strongest_of(const ElementCandidate& candidate, LineFamily family);

}  // namespace tyx::algorithm
