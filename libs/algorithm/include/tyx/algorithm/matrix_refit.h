#pragma once

// The refit of runs of overlapping lines in the proportions the specimen lets the lines out.

#include <vector>

#include "tyx/algorithm/emitted_continuum.h"
#include "tyx/algorithm/line_counts.h"
#include "tyx/algorithm/line_parts.h"
#include "tyx/models/analysis_result.h"

namespace tyx::algorithm {

// The curves of the fitted components with every run of lines whose curves the specimen found
// (`parts` after part_by_specimen) moves by more than the run's counting noise fitted again over
// `background`: each family of a fitted element with a line there in the specimen's proportions,
// a curve made from a peak row as it stands. One entry per component, empty where its curve
// stands as fitted (nothing moves there, or the inputs do not match): few components change, and
// copying every curve for them cost more than the refit.
std::vector<std::vector<double>> refit_in_specimen(const SpectrumGeometry& geometry, const std::vector<double>& counts,
                                                   const std::vector<double>& background, const LineRuns& runs,
                                                   const std::vector<models::FitComponent>& components,
                                                   const LineParts& parts);

}  // namespace tyx::algorithm
