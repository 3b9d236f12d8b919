#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/component_fit.h"
#include "tyx/algorithm/element_catalogue.h"
#include "tyx/algorithm/peak_search.h"
#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/algorithm/resource_provider.h"

namespace tyx::algorithm {

struct ProcessingResult;
class SpectrumProcessingPipeline;

enum class IdentifyStatus : std::int32_t {
    Identified = 0,
    NothingIdentified = 1,  // nothing to identify, or no line matched
    ResourcesUnusable = 2,  // a resource file missing, unreadable or malformed
};

struct IdentifyResult {
    std::int32_t status = static_cast<std::int32_t>(IdentifyStatus::NothingIdentified);
    std::vector<IdentifiedLine> lines;  // highest score first
};

// Energies at which a line can show in the spectrum: above the detector's noise peak and its
// tail (three noise widths) and below both the last channel and the beam energy.
struct IdentificationRange {
    double lowest_kev = 0.0;
    double highest_kev = 0.0;
};
IdentificationRange identification_range(const ProcessingStageConfig& config, std::size_t channel_count);

// Expected relative intensities of lines at the beam energy of the spectrum. The line table's
// weights are sensitivities at 15 kV; at another beam energy a family's weight is scaled by
// its ionisations, (U - 1)^1.67 with U the overvoltage of the family's edge (K, L3, M5), and a
// family whose edge lies above the beam gets 0. A line 15 kV does not excite has no weight in
// the table to scale: above its edge it takes its weight from at_beam
// (weights_the_table_lacks). Without weights every line counts with its relative intensity.
struct ExpectedLineWeights {
    const ElementLineWeights* weights = nullptr;
    const ElementDatabase* atomic_data = nullptr;  // edge energies by symbol
    double beam_energy_kev = 0.0;
    const ElementLineWeights* at_beam = nullptr;  // weights of the lines the table lacks, at this beam
    // The lines of a family with a subshell edge between the table's beam and this one, whose
    // table weights hold that subshell's ionisations at one beam and not at the other: their weight
    // here over their weight at the table's beam, both from line_weights_at at the spectrum's
    // take-off angle; and the lines of a family with a subshell near its edge here (beam_scales).
    const ElementLineWeights* beam_scale = nullptr;
    // Above the table's beam a family's later subshells (L1, L2; M1 ... M4) gain ionisations
    // faster than the shell that scales it (W L-beta4, from L1 alone, doubles against L-alpha
    // from 15 to 25 kV): a line of a family beam_scale leaves out is scaled with its family and
    // moves by this factor, how its run-time ratio to the family's alpha line moved from the
    // table's beam to this one (ratio_moves).
    const ElementLineWeights* ratio_move = nullptr;

    bool weighted() const { return weights != nullptr && !weights->empty(); }
    double of(const ElementRecord& element, const XrayLine& line) const;

    // The weights of() has worked out, by line: an identification asks for the same lines tens of
    // thousands of times, each a keyed look-up and a power. Shared by the copies, which hold the
    // same tables; the tables above are set once, before the first of().
    std::shared_ptr<std::unordered_map<const XrayLine*, double>> worked_out =
        std::make_shared<std::unordered_map<const XrayLine*, double>>();

private:
    double work_out(const ElementRecord& element, const XrayLine& line) const;
};

// The weights of the lines that the table's beam (15 kV) does not excite and beam_kev does, a
// whole family (Zr and Mo K above 18.0 and 20.0 keV) or the lines of a subshell whose edge lies
// between the beams (Pb L-gamma1 from L2 at 15.2 keV, L-beta3 from L1 at 15.9 keV, which a
// fit without them leaves as peaks that name Y at 25 kV): their weights at this beam and take-off angle
// (at_beam, from line_weights_at), brought to the scale of the element's lines that the table
// weighs and ExpectedLineWeights scales, through the family's strongest line in the table, else
// the element's, weighed as ExpectedLineWeights weighs it (by beam_scale where it has one).
ElementLineWeights weights_the_table_lacks(const ElementLineWeights& table, const ElementLineWeights& at_beam,
                                           const ElementDatabase& atomic_data, double beam_kev,
                                           const ElementLineWeights* beam_scale = nullptr);

// ExpectedLineWeights::beam_scale: for every family of the atomic data with a subshell edge
// between the table's beam (15 kV) and beam_kev, its lines' weights at beam_kev (here) over
// their weights at 15 kV (there), 0 where beam_kev excites a line no more. For a family with
// every edge below both beams and an edge near it at beam_kev (U < 1.5: a later subshell, L1, L2;
// M1 ... M4, or the first, K, L3, M5), the first edge's ionisation scaling times each line's
// here-over-there ratio relative to the family's strongest line's: near threshold each subshell's
// lines fall by their own ionisations. Near the first edge that scaling is no more than the
// strongest line's here-over-there ratio.
ElementLineWeights beam_scales(const ElementLineWeights& here, const ElementLineWeights& there,
                               const ElementDatabase& atomic_data, double beam_kev);

// ExpectedLineWeights::ratio_move: for every L and M line but the alpha lines, its ratio to its
// family's alpha line in here (run-time weights at the spectrum's beam) over that ratio in there
// (at the table's beam, the same take-off angle); lines either table lacks are left out.
ElementLineWeights ratio_moves(const ElementLineWeights& here, const ElementLineWeights& there);

// Whether the beam ionises the shell the line's family starts from (K, L3, M5): a line whose
// edge lies above the beam energy names no peak. True when the edge is not known.
bool beam_excites(const ExpectedLineWeights& expected, const ElementRecord& element, const XrayLine& line);

// A line is one of its element's principal lines from this share of the strongest one's weight.
inline constexpr double kPrincipalWeightFraction = 0.25;

// The configured resource paths (periodic table, then element lines) that are set but absent.
// Throws std::filesystem::filesystem_error as the provider's exists does.
std::vector<std::string> missing_identify_resources(const ProcessingStageConfig& config,
                                                    const AlgorithmResourceProvider& provider);

// Index of the peak nearest in energy (first on ties); 0 with fewer than two peaks.
std::size_t nearest_candidate_peak(const std::vector<CandidatePeak>& peaks, double energy_kev);

// The pipeline step after the legacy peaks are built: identify by the model of the whole
// spectrum (identify_by_model, with an include list's elements fitted throughout), label the
// legacy peaks with the named lines that stand at a peak, build
// the element references and fit them (filter fit for FitMode::Filter, else the component fit),
// each line family (K, L, M) of an element with its own amplitude and the families summed into
// the element's component; a successful fit replaces the pipeline's fitted counts, component
// curves and chi-square.
void identify_and_fit_elements(SpectrumProcessingPipeline& pipeline, const ProcessingResult& result,
                               const ProcessingStageConfig& config,
                               const std::vector<double>& counts);

}  // namespace tyx::algorithm
