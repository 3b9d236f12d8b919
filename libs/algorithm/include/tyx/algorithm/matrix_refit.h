#pragma once

// The refit of runs of overlapping lines in the proportions the specimen lets the lines out.

#include <vector>

#include "tyx/algorithm/emitted_continuum.h"
#include "tyx/algorithm/line_counts.h"
#include "tyx/algorithm/line_parts.h"
#include "tyx/models/analysis_result.h"

namespace tyx::algorithm {

// The fitted components with every run of lines whose curves the specimen found (`parts` after
// part_by_specimen) moves by more than the run's counting noise fitted again over `background`:
// each family of a fitted element with a line there in the specimen's proportions, a curve made
// from a peak row as it stands. The components as they are where nothing moves or the inputs do
// not match.
std::vector<models::FitComponent> refit_in_specimen(const SpectrumGeometry& geometry,
                                                    const std::vector<double>& counts,
                                                    const std::vector<double>& background, const LineRuns& runs,
                                                    const std::vector<models::FitComponent>& components,
                                                    const LineParts& parts);

}  // namespace tyx::algorithm
