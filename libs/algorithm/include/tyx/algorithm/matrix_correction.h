#pragma once

// Iterative matrix correction of the quantification rows (ZAF or XPP), with optional oxygen
// by assumed-oxide stoichiometry and the model part of the uncertainty budget.

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/quantification.h"

#include <memory>
#include <string_view>
#include <vector>

namespace tyx::algorithm {

// Valence of the element's common oxide, 0 when it has none in the table.
int common_oxide_valence(std::string_view symbol);

// Replaces the composition by cations plus stoichiometric oxygen; returns the oxygen fraction.
double add_oxygen_by_stoichiometry(Composition& composition, const ElementDatabase& database);

struct MatrixCorrectionContext {
    const std::vector<QuantRow>& rows;
    const Composition& composition;
    const ElementDatabase& database;
    double beam_energy_kev = 0.0;
    double takeoff_rad = 0.0;             // fluorescence
    double absorption_takeoff_rad = 0.0;  // absorption and phi-rho-z, clamped to [0.05, pi/2]
    const QuantRequest& request;
};

// One uncorrected-to-corrected pass without iteration: a normalised fraction per row.
std::vector<double> corrected_fractions(const MatrixCorrectionContext& context, double mu_rho_scale,
                                        double backscatter_scale);

// The plan of a spot's matrix correction, kept for the spot's next pass (QuantRequest::
// correction_plan): a pass whose rows name the same lines at the same beam and database takes it
// as it is instead of forming it again. Lives no longer than the spot.
class CorrectionPlanKeep {
public:
    CorrectionPlanKeep();
    ~CorrectionPlanKeep();
    CorrectionPlanKeep(const CorrectionPlanKeep&) = delete;
    CorrectionPlanKeep& operator=(const CorrectionPlanKeep&) = delete;

private:
    friend void apply_matrix_correction(const QuantRequest&, QuantResult&, const AlgorithmResourceProvider&);
    struct Kept;
    std::unique_ptr<Kept> kept_;
};

void apply_matrix_correction(const QuantRequest& request, QuantResult& result,
                             const AlgorithmResourceProvider& provider);

}  // namespace tyx::algorithm
