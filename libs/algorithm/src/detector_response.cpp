#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <utility>

#include "tyx/algorithm/model_identification.h"
#include "candidate_lines.h"

namespace tyx::algorithm {

namespace {

// The detector's response (energy offset, gain, width) is refined on the strongest elements, each
// taken while its misfit drop is significant, up to this many: an element left out puts its peak
// into the continuum's splines, which then bend under its neighbours' cores (Al K-alpha beside
// Si K-alpha in a silicate narrowed the width by 7 %). In steps that halve each round from these.
constexpr std::size_t kResponseElements = 8;
constexpr int kResponseRounds = 3;
constexpr double kResponseOffsetStepKev = 0.004;
constexpr double kResponseGainStep = 0.001;
constexpr double kResponseWidthStep = 0.04;
// The response is judged on the lines' cores: the channels where the modelled lines stand above
// this share of their largest value within a detector width (the width at half maximum is what
// is refined; the flanks carry the measured peak's tails and its neighbours' lines) and out of the
// counting noise by this many standard deviations.
constexpr double kCoreShare = 0.5;
constexpr double kCoreSigmas = 3.0;
// There the lines above kSoftLineKev are trusted to this share of their height (what an offset of
// an eV or a width a per cent off leaves), the softer ones to this one (their shares of their
// family are known to tens of per cent).
constexpr double kHardCoreError = 0.02;
constexpr double kSoftCoreError = 0.5;
constexpr double kWidthFamilyWeight = 0.01;
// Beyond the axis, what the offset and gain steps can move its ends by.
constexpr double kEfficiencyMarginKev = 0.2;

// The detector's efficiency tabulated once over the energies the trials reach, at half a channel:
// the trials move each channel by a few eV, and every step of the efficiency (the window's edges)
// is spread by the detector's resolution over many channels, so linear interpolation between half
// channels changes nothing that shows, at a fraction of the cost of the absorption law per trial.
class EfficiencyTable {
public:
    EfficiencyTable(double lowest_kev, double highest_kev, double step_kev, const ElementDatabase& database)
        : database_(database), lowest_kev_(lowest_kev), step_kev_(step_kev) {
        if (!(step_kev > 0.0) || !(highest_kev > lowest_kev)) {
            return;
        }
        values_.resize(static_cast<std::size_t>(std::ceil((highest_kev - lowest_kev) / step_kev)) + 2);
        for (std::size_t i = 0; i < values_.size(); ++i) {
            values_[i] = detector_efficiency(lowest_kev + step_kev * static_cast<double>(i), database);
        }
    }

    double operator()(double energy_kev) const {
        const double at = (energy_kev - lowest_kev_) / step_kev_;
        if (!(at >= 0.0) || !(at + 1.0 < static_cast<double>(values_.size()))) {
            return detector_efficiency(energy_kev, database_);
        }
        const auto i = static_cast<std::size_t>(at);
        const double f = at - static_cast<double>(i);
        return values_[i] + f * (values_[i + 1] - values_[i]);
    }

private:
    const ElementDatabase& database_;
    double lowest_kev_ = 0.0;
    double step_kev_ = 0.0;
    std::vector<double> values_;
};

// A family of one of the strongest elements: its lines' peaks through the detector (each line and
// its Si escape peak, in element_curve's order) found once, since a trial only moves and widens
// them.
struct FamilyPeaks {
    const ElementCandidate* element = nullptr;
    LineFamily family = LineFamily::Other;
    std::vector<std::pair<double, double>> peaks;  // energy in keV, counts
};

std::vector<FamilyPeaks> family_peaks(const std::vector<const ElementCandidate*>& elements,
                                      const ElementDatabase& database) {
    std::vector<FamilyPeaks> out;
    for (const ElementCandidate* c : elements) {
        for (const LineFamily family : {LineFamily::K, LineFamily::L, LineFamily::M}) {
            FamilyPeaks part{c, family, {}};
            for (const ModelLine& line : c->lines) {
                if (line.family != family) {
                    continue;
                }
                const DetectorShares shares = detector_shares(line.energy_kev, database);
                part.peaks.emplace_back(line.energy_kev, line.weight * shares.line);
                if (shares.escape > 0.0) {
                    part.peaks.emplace_back(shares.escape_kev, line.weight * shares.escape);
                }
            }
            if (!part.peaks.empty()) {
                out.push_back(std::move(part));
            }
        }
    }
    return out;
}

// A family's peaks on a trial's axis, normalised to one count in its range.
ModelCurve family_curve(const FamilyPeaks& family, const ModelAxis& axis) {
    ModelCurve curve;
    for (const auto& [energy, counts] : family.peaks) {
        curve.add_gaussian(axis, energy, axis.sigma_kev(energy), counts);
    }
    const double total = curve.sum();
    if (total > 0.0) {
        curve.scale(1.0 / total);
    }
    return curve;
}

// The element and family whose lines' cores a trial is judged on; no element: all the elements'.
struct JudgedCores {
    const ElementCandidate* element = nullptr;
    LineFamily family = LineFamily::Other;
};

// The misfit of the continuum and the given candidates (each with its families in the table's
// ratios) on an axis of a trial configuration. The continuum's shape before the resolution spreads
// it is kept while the trials change only the width.
class TrialMisfit {
public:
    TrialMisfit(const std::vector<double>& counts, const ModelAxis& range, double beam_kev,
                const std::vector<FamilyPeaks>& families, const EfficiencyTable& efficiency, JudgedCores judged = {})
        : counts_(counts), range_(range), beam_kev_(beam_kev), families_(families), judged_(judged),
          efficiency_(efficiency) {}

    double operator()(const ProcessingStageConfig& config) {
        const ModelAxis axis(config, counts_.size(), range_.lowest_kev(), range_.highest_kev());
        if (raw_.empty() || config.c0 != raw_c0_ || config.c1 != raw_c1_ || config.c2 != raw_c2_) {
            raw_ = detected_kramers(axis, beam_kev_, std::cref(efficiency_));
            raw_c0_ = config.c0;
            raw_c1_ = config.c1;
            raw_c2_ = config.c2;
        }
        std::vector<ModelComponent> components =
            continuum_components(axis, beam_kev_, spread_by_resolution(axis, raw_));
        std::vector<const FamilyPeaks*> fitted;  // the families with a curve on this axis
        for (const FamilyPeaks& family : families_) {
            ModelComponent part;
            part.kind = ComponentKind::Element;
            part.curve = family_curve(family, axis);
            if (!part.curve.empty()) {
                components.push_back(std::move(part));
                fitted.push_back(&family);
            }
        }
        // The trials stand a few eV apart: the last one's amplitudes are where this search begins.
        const ModelFit fit = fit_spectrum_model(counts_, axis, components, start_);
        if (!fit.ok) {
            return std::numeric_limits<double>::infinity();
        }
        start_ = fit.amplitudes;
        if (core_.empty()) {
            judge_on_cores(axis, components, fitted, fit);
        }
        double misfit = 0.0;
        for (std::size_t k = 0; k < fit.model.size() && k < core_.size(); ++k) {
            if (core_[k]) {
                // The fit's variance holds the reach of this trial's lines through kLineShapeError.
                const double counting = std::max(fit.model[k], 1.0);
                const double reach = std::sqrt(std::max(fit.variance[k] - counting, 0.0)) / kLineShapeError;
                const bool hard = axis.energy(static_cast<double>(axis.first() + k)) >= kSoftLineKev;
                const double shape = (hard ? kHardCoreError : kSoftCoreError) * reach;
                const double r = counts_[axis.first() + k] - fit.model[k];
                misfit += r * r / (counting + shape * shape);
            }
        }
        return misfit;
    }

private:
    // The channels of the lines' cores in the first trial, kept over the trials so that their
    // misfits add the same channels: the response is judged on the lines it models, not on the
    // peaks of elements it has not taken in.
    void judge_on_cores(const ModelAxis& axis, const std::vector<ModelComponent>& components,
                        const std::vector<const FamilyPeaks*>& fitted, const ModelFit& fit) {
        std::vector<double> lines(fit.model.size(), 0.0);
        const std::size_t continuum = components.size() - fitted.size();
        for (std::size_t j = 0; j < fitted.size(); ++j) {
            if (judged_.element == nullptr ||
                (fitted[j]->element == judged_.element && fitted[j]->family == judged_.family)) {
                add_scaled(lines, components[continuum + j].curve, fit.amplitudes[continuum + j], axis.first());
            }
        }
        std::vector<double> reach = lines;
        reach_of_lines(axis, reach);
        core_.assign(lines.size(), false);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            core_[k] = lines[k] >= kCoreShare * reach[k] &&
                       lines[k] >= kCoreSigmas * std::sqrt(std::max(fit.model[k], 1.0));
        }
    }

    const std::vector<double>& counts_;
    const ModelAxis& range_;
    double beam_kev_;
    const std::vector<FamilyPeaks>& families_;
    JudgedCores judged_;
    const EfficiencyTable& efficiency_;
    std::vector<double> raw_;
    std::vector<double> start_;
    std::vector<bool> core_;  // per channel of the axis
    double raw_c0_ = 0.0;
    double raw_c1_ = 0.0;
    double raw_c2_ = 0.0;
};

// The family whose lines' widths the response's width is refined on: the hardest whose strongest
// line stands at kWidthFamilyWeight of the element's strongest or more (a K family's line shares
// are known best; the softer families' shares move with the specimen's absorption edges).
LineFamily width_family(const ElementCandidate& candidate) {
    LineFamily out = LineFamily::Other;
    double hardest = -1.0;
    for (const ModelLine& line : candidate.lines) {
        if (line.weight >= kWidthFamilyWeight && line.energy_kev > hardest) {
            hardest = line.energy_kev;
            out = line.family;
        }
    }
    return out;
}

// Whether the width cannot be told from the counts: another strong element's line stands within a
// standard deviation of the strongest line of the family the width is judged on (S K-alpha inside
// Mo L-alpha in MoS2), where two free amplitudes make up any width between the search's bounds.
bool width_hidden(const std::vector<const ElementCandidate*>& strongest, const ModelAxis& axis) {
    const ModelLine* judged = strongest_of(*strongest.front(), width_family(*strongest.front()));
    if (judged == nullptr) {
        return false;
    }
    for (std::size_t i = 1; i < strongest.size(); ++i) {
        for (const ModelLine& line : strongest[i]->lines) {
            if (line.weight >= kWidthFamilyWeight &&
                std::abs(line.energy_kev - judged->energy_kev) < axis.sigma_kev(judged->energy_kev)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

ProcessingStageConfig refined_response(const std::vector<double>& counts, const ProcessingStageConfig& config,
                                       const ModelAxis& axis, double beam_kev,
                                       const std::vector<ElementCandidate>& candidates,
                                       const ElementDatabase& database) {
    // The strongest elements, one after the other, on the continuum.
    std::vector<ModelComponent> components =
        continuum_components(axis, beam_kev, continuum_shape(axis, beam_kev, database));
    std::vector<const ElementCandidate*> strongest;
    std::vector<ModelCurve> curves;
    for (const ElementCandidate& c : candidates) {
        curves.push_back(element_curve(c, axis, database));
    }
    std::vector<double> start;  // the last step's amplitudes and none for the element it took in
    for (std::size_t step = 0; step < kResponseElements; ++step) {
        const ModelFit fit = fit_spectrum_model(counts, axis, components, start);
        std::size_t best = candidates.size();
        double best_drop = entry_criterion(candidates.size());
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const double drop = misfit_drop(counts, axis, fit, curves[i]);
            if (drop > best_drop &&
                std::find(strongest.begin(), strongest.end(), &candidates[i]) == strongest.end()) {
                best_drop = drop;
                best = i;
            }
        }
        if (best == candidates.size()) {
            break;
        }
        strongest.push_back(&candidates[best]);
        start = fit.amplitudes;
        start.push_back(0.0);
        ModelComponent part;
        part.kind = ComponentKind::Element;
        part.curve = curves[best];
        components.push_back(std::move(part));
    }
    if (strongest.empty()) {
        return config;
    }
    // Pattern search of the energy offset, the gain and the width about the configuration's.
    struct Parameter {
        double value;
        double step;
        double low;
        double high;
    };
    enum { kOffset, kGain, kWidth };
    Parameter parameters[] = {{0.0, kResponseOffsetStepKev, -4.0 * kResponseOffsetStepKev, 4.0 * kResponseOffsetStepKev},
                              {1.0, kResponseGainStep, 1.0 - 4.0 * kResponseGainStep, 1.0 + 4.0 * kResponseGainStep},
                              {1.0, kResponseWidthStep, 1.0 - 4.0 * kResponseWidthStep, 1.0 + 8.0 * kResponseWidthStep}};
    const auto adjusted = [&]() {
        ProcessingStageConfig c = config;
        c.c0 = config.c0 + parameters[kOffset].value;
        c.c1 = config.c1 * parameters[kGain].value;
        c.c2 = config.c2 * parameters[kGain].value;
        c.fwhm_scale = (config.fwhm_scale > 0.0 ? config.fwhm_scale : 1.0) * parameters[kWidth].value;
        return c;
    };
    // The width on the cores of the strongest element's hardest family alone (no other element's
    // line within them widens them, no table's share of a soft line narrows them), then the offset
    // and the gain on all the elements' cores, the width held; every trial fits them all.
    // Both phases' trials reach the same energies: one table serves them.
    const EfficiencyTable efficiency(std::max(axis.lowest_kev() - kEfficiencyMarginKev, 0.0),
                                     axis.highest_kev() + kEfficiencyMarginKev,
                                     0.5 * std::abs(axis.energy(static_cast<double>(axis.first()) + 1.0) -
                                                    axis.energy(static_cast<double>(axis.first()))),
                                     database);
    const std::vector<FamilyPeaks> families = family_peaks(strongest, database);
    const auto search = [&](JudgedCores judged, std::initializer_list<int> which) {
        TrialMisfit misfit_with(counts, axis, beam_kev, families, efficiency, judged);
        // A step back after a step forward returns to a configuration the search has tried: its
        // misfit is known.
        std::map<std::array<double, 3>, double> tried;
        const auto misfit_at = [&]() {
            const auto [it, inserted] =
                tried.try_emplace({parameters[kOffset].value, parameters[kGain].value, parameters[kWidth].value}, 0.0);
            if (inserted) {
                it->second = misfit_with(adjusted());
            }
            return it->second;
        };
        double best = misfit_at();
        for (int round = 0; round < kResponseRounds; ++round) {
            for (const int i : which) {
                Parameter& p = parameters[i];
                for (const double direction : {1.0, -1.0}) {
                    for (;;) {
                        const double kept = p.value;
                        p.value = std::clamp(kept + direction * p.step, p.low, p.high);
                        const double misfit = p.value == kept ? best : misfit_at();
                        if (!(misfit < best)) {
                            p.value = kept;
                            break;
                        }
                        best = misfit;
                    }
                }
                p.step *= 0.5;
            }
        }
    };
    if (!width_hidden(strongest, axis)) {
        search({strongest.front(), width_family(*strongest.front())}, {kOffset, kWidth});
    }
    parameters[kOffset].step = kResponseOffsetStepKev;
    search({}, {kOffset, kGain});
    return adjusted();
}

}  // namespace tyx::algorithm
