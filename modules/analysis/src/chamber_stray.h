#pragma once

// A chamber's stray line read as part of the specimen: the continuum does not bear out the
// composition it makes.

#include <memory>
#include <string>
#include <vector>

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/emitted_continuum.h"
#include "tyx/algorithm/quantification.h"

namespace tyx::analysis {

// Marks the rows of the element the continuum does not bear out (see kContinuumShortfall) as not a
// major of the specimen, with a note why, and returns it. One element at most: without the
// specimen's correction redone, the rows' factors still hold the marked element's absorption.
// background: the fitted continuum per channel of the spectrum.
std::string mark_unborne_element(const algorithm::SpectrumGeometry& geometry,
                                 std::shared_ptr<const algorithm::ElementDatabase> database,
                                 const std::vector<double>& background, algorithm::QuantResult& result);

}  // namespace tyx::analysis
