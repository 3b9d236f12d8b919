#pragma once

// Pieces of the ZAF factors that the matrix-correction driver evaluates once per call and
// element instead of once per pass.

#include "tyx/algorithm/atomic_data.h"

namespace tyx::algorithm::zaf_detail {

// Duncumb-Reed backscatter factor of one element at W = Ec / E0, clamped to [0.001, 1]; scale
// multiplies the loss 1 - R.
double element_backscatter(double atomic_number, double w, double scale);

// The element's first absorption shell of the family, or null.
const AbsorptionShell* first_shell(const ElementAtomicData& data, LineFamily family);

// Reed's factor for an emitter shell excited by a line of another family; 0 for pairs that do
// not count.
double pair_factor(LineFamily emitter, LineFamily exciting);

// The shell of another element behind its line that may fluoresce an emitter shell of edge e_i
// (keV) at the beam energy e0: the line lies in [e_i, e0) and the beam ionises that shell, which
// has a fluorescence yield. Null when the line does not count.
const AbsorptionShell* fluorescing_shell(const ElementAtomicData& other, const EmissionLine& line, double e_i,
                                         double e0_kev);

}  // namespace tyx::algorithm::zaf_detail
