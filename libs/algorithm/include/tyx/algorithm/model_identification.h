#pragma once

// Element identification by one model of the whole spectrum (spectrum_model.h), in three stages:
// - candidates: every element the lists allow whose lines the beam excites inside the range,
//   with their relative intensities at the beam energy and take-off angle (the weights the
//   quantification uses: emission in the pure element, its absorption, the detector);
// - selection: the detector's response (offset, gain, width) refined on the strongest elements;
//   the counts and each candidate family's lines through the detector (escape peaks included)
//   pass a zero-area top-hat as wide as the detector's resolution, which leaves nothing of the
//   continuum's slow shape, the window's below 1 keV included; the filtered counts are fitted by
//   weighted linear least squares with bounded amplitudes, each element's families apart, with
//   the detector's Si internal fluorescence, sum peaks and incomplete-charge tails. An element
//   enters when one of its families stands out of the fit of the others by more than chance over
//   all the candidates tried allows, its error the counting, the modelled lines' shape, the
//   filtered continuum and how the present elements' lines could share their families otherwise;
//   its principal line must stand above its detection limit and its harder families in sight
//   agree with the table's ratio; it leaves when it no longer does; of two elements whose lines
//   stand by each other, the one with which the model fits better stays;
// - labels: the result records of identify and the detector's artefacts, labelled as such.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/element_catalogue.h"
#include "tyx/algorithm/identification.h"
#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/algorithm/resource_provider.h"
#include "tyx/algorithm/spectrum_model.h"

namespace tyx::algorithm {

// The chance, per spectrum, that an element not in the specimen is named over all the
// candidates tried (the entry criterion is corrected for their number).
inline constexpr double kFalseElementProbability = 1e-3;

// ---- candidates -------------------------------------------------------------------------------

struct ModelLine {
    std::string label;  // the catalogue line's label
    double energy_kev = 0.0;
    double weight = 0.0;  // relative to the element's strongest line in range (1)
    LineFamily family = LineFamily::Other;
    // The relative standard error of its share of its family where a measured standard gave the
    // share; below 0 the table's share stands, with the table's error.
    double share_error = -1.0;
};

// The least and most share of a family's counts its incomplete-charge tail may hold.
struct TailShareBounds {
    LineFamily family = LineFamily::Other;
    double lower = 0.0;
    double upper = 0.0;
};

struct ElementCandidate {
    std::string symbol;
    std::int32_t atomic_number = 0;
    std::vector<ModelLine> lines;  // in range, excited, ascending energy
    std::size_t principal = 0;     // the strongest line at this beam
    // The families whose tail measured standards bound (incomplete_charge.h); the others' tails
    // hold 0 to kMostIncompleteCharge.
    std::vector<TailShareBounds> tails{};
};

// Elements of the catalogue the lists allow (without an include list: from B, stable or
// long-lived), with their lines inside [lowest_kev, highest_kev] that at_beam weighs above 0 and
// that carry at least kFaintestModelLine of the element's strongest.
inline constexpr double kFaintestModelLine = 0.005;
std::vector<ElementCandidate> element_candidates(const ElementCatalogue& catalogue, const ElementLineWeights& at_beam,
                                                 const ProcessingStageConfig& config, double lowest_kev,
                                                 double highest_kev);

// The candidate's lines of one family (Other: all families, in their ratios) through the
// detector, normalised to one count in the axis' range.
ModelCurve element_curve(const ElementCandidate& candidate, const ModelAxis& axis, const ElementDatabase& database,
                         LineFamily family = LineFamily::Other);

// ---- selection --------------------------------------------------------------------------------

struct SelectedElement {
    std::string symbol;
    double misfit_cost = 0.0;       // its deciding family's amplitude over its error, squared
    double principal_counts = 0.0;  // the fitted counts of its principal line
    double detection_limit = 0.0;   // counts its principal line needs to stand out of what is under it
};

struct ModelSelection {
    bool ok = false;
    std::vector<SelectedElement> elements;  // by misfit cost, highest first
    std::vector<ModelComponent> components;  // with their fitted amplitudes
    // The fit of the filtered counts: amplitudes per component, the modelled lines (the
    // continuum is filtered out, not modelled) and the counts' variance per channel of the axis,
    // the misfit of the filtered counts.
    ModelFit fit;
    double entry_criterion = 0.0;  // the squared significance an element must show
    std::size_t candidates_tried = 0;
};

// The misfit drop with which one of `tried` candidates (one amplitude each) is not chance at
// kFalseElementProbability over them all.
double entry_criterion(std::size_t tried);

// The configuration with the energy calibration (offset, gain) and the detector's width refined
// to the spectrum's strongest lines: a measured peak a few eV off its table energy, or wider than
// the nominal resolution, would otherwise leave a misfit beside it that names another element.
// The candidates are searched stepwise for the strongest; where an earlier refinement's response
// is given, they are the elements a selection named on it, strongest first, and are taken as they
// stand. Where this one comes within the search's resolution of the earlier (half an eV, half a
// per cent of width), the earlier is returned as it stands. What it draws on the configured axis
// before it reads the counts (the continuum, the candidates' curves) is kept for the next spectrum
// while the candidates and the database live.
ProcessingStageConfig refined_response(const std::vector<double>& counts, const ProcessingStageConfig& config,
                                       const ModelAxis& axis, double beam_kev,
                                       const std::shared_ptr<const std::vector<ElementCandidate>>& candidates,
                                       const std::shared_ptr<const ElementDatabase>& database,
                                       const ProcessingStageConfig* earlier = nullptr);

// Stepwise: an element enters while its lines lower the misfit significantly, leaves when they
// no longer do. The required elements (an include list's) are fitted throughout and reported
// where they show at the criterion of their own number. The search starts from the required and
// the start elements (an earlier selection's), which stay or leave on their evidence. It runs its
// rounds of entries, removals and rivals until the set holds, or, where a first pass only places
// the specimen's major elements for another, one round of entries and removals: the rivals are
// settled by the pass that starts from it.
ModelSelection select_elements(const std::vector<double>& counts, const ModelAxis& axis, double beam_kev,
                               const std::vector<ElementCandidate>& candidates, const ElementDatabase& database,
                               const std::vector<std::string>& required = {},
                               const std::vector<std::string>& start = {}, bool one_round = false);

// ---- labels -----------------------------------------------------------------------------------

// A detector artefact the model holds: where it stands, what made it and its fitted counts.
struct ModelArtefact {
    ComponentKind kind = ComponentKind::SumPeak;
    std::string label;  // "sum Fe Kalpha + Fe Kalpha", "Si internal fluorescence", "tail Fe"
    double energy_kev = 0.0;
    double counts = 0.0;
};

// Currie's detection limit (counts a line needs to be told from nothing at 5 % either way) over
// the counts under it.
double currie_detection_limit(double under_counts);
// The channels [first, last] of the axis a line at this energy is weighed over against what
// stands under it: kDetectionWindowFwhm detector widths either side.
std::pair<std::size_t, std::size_t> detection_window(const ModelAxis& axis, double energy_kev);

// identify's records for the selected elements: each element's lines in range whose fitted counts
// stand above the detection limit at their own place (its principal line always), scored by those
// counts, highest first. counts are the spectrum's, axis the selection's.
IdentifyResult identified_lines(const ModelSelection& selection, const std::vector<ElementCandidate>& candidates,
                                const std::vector<double>& counts, const ModelAxis& axis);

std::vector<ModelArtefact> model_artefacts(const ModelSelection& selection);

struct ModelIdentification {
    IdentifyResult result;
    std::vector<ModelArtefact> artefacts;
    ModelSelection selection;
    ProcessingStageConfig response;  // the configuration with the refined detector response
};

// The three stages on the counts with the configuration's calibration, resolution, beam, take-off
// angle and lists, the tables read through the provider; the required elements (an include
// list's) are fitted throughout the selection. Never throws: unusable resources give
// IdentifyStatus::ResourcesUnusable.
ModelIdentification identify_by_model(const std::vector<double>& counts, const ProcessingStageConfig& config,
                                      const AlgorithmResourceProvider& provider,
                                      const std::vector<std::string>& required = {});

// identify_by_model's records alone: the lines of the elements the model names, highest score
// first, and the status.
IdentifyResult identify(const std::vector<double>& counts, const ProcessingStageConfig& config,
                        const AlgorithmResourceProvider& provider);

}  // namespace tyx::algorithm
