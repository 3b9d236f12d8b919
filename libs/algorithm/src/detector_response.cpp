#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "tyx/algorithm/model_identification.h"
#include "candidate_lines.h"
#include "kept_while_live.h"
#include "model_memo.h"
#include "parallel_work.h"

namespace tyx::algorithm {

namespace {

// The detector's response (energy offset, gain, width) is refined on the strongest elements, each
// taken while its misfit drop is significant, up to this many: an element left out puts its peak
// into the continuum's splines, which then bend under its neighbours' cores (Al K-alpha beside
// Si K-alpha in a silicate narrowed the width by 7 %).
constexpr std::size_t kResponseElements = 8;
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

// The response's parameters about the configuration's: the energy offset added (keV), the factor
// on the gain and the factor on the width.
enum { kOffset, kGain, kWidth };
using Parameters = std::array<double, 3>;

// The search stays within these of the configuration: the offset 16 eV either way, the gain
// 0.4 % (16 eV at 4 keV), the width from 16 % narrower to 32 % wider.
constexpr Parameters kConfigured = {0.0, 1.0, 1.0};
constexpr Parameters kLowest = {-0.016, 0.996, 0.84};
constexpr Parameters kHighest = {0.016, 1.004, 1.32};
// The families' curves are differenced over these steps (half an eV, half an eV at 10 keV, half a
// per cent of the width: far below a line's width, far above rounding), and the search has settled
// when its step moves each parameter by less than a fifth of them.
constexpr Parameters kDerivativeStep = {0.0005, 5e-5, 0.005};
constexpr Parameters kSettledStep = {0.0001, 1e-5, 0.001};
// A step moves each parameter by at most this much (4 eV, 0.1 % of gain, 4 % of width): beyond, a
// line's shift or widening is no longer what its slopes tell.
constexpr Parameters kLongestStep = {0.004, 0.001, 0.04};
// Damping of the Gauss-Newton step (its share of the curvature added to the diagonal): small at
// first, since the misfit is nearly quadratic over the few eV the response moves; ten times more
// after a step that did not lower the misfit, ten times less after one that did.
constexpr double kFirstDamping = 1e-3;
constexpr double kDampingFactor = 10.0;
// The factors on the width whose spreads of the continuum's shape a trial's is interpolated
// between, every tenth.
constexpr double kSpreadsPerUnit = 10.0;
// The trials one phase may spend; a phase settles in two to five.
constexpr int kMostTrials = 10;
// A misfit drop that is not chance at the probability at which an element is named, one of the
// two directions of a search tried.
double significant_move() {
    static const double criterion = entry_criterion(2);
    return criterion;
}

ProcessingStageConfig adjusted(const ProcessingStageConfig& config, const Parameters& p) {
    ProcessingStageConfig c = config;
    c.c0 = config.c0 + p[kOffset];
    c.c1 = config.c1 * p[kGain];
    c.c2 = config.c2 * p[kGain];
    c.fwhm_scale = (config.fwhm_scale > 0.0 ? config.fwhm_scale : 1.0) * p[kWidth];
    return c;
}

// What the refinements draw on the configured axis before they read the counts: Kramers' shape
// through the detector, spread by the configured width, and the continuum's components of that
// spread. The same for every spot of a map at one calibration, so kept while the tables live.
struct ConfiguredContinuum {
    std::vector<double> raw;
    std::vector<double> spread;
    std::vector<ModelComponent> components;
};

std::shared_ptr<const ConfiguredContinuum> configured_continuum(const ModelAxis& axis, double beam_kev,
                                                                const std::shared_ptr<const ElementDatabase>& database) {
    struct Inputs {
        ModelAxis axis;
        double beam_kev = 0.0;
        bool operator==(const Inputs&) const = default;
    };
    static KeptWhileLive<Inputs, std::shared_ptr<const ConfiguredContinuum>, ElementDatabase> kept;
    std::shared_ptr<const ConfiguredContinuum> out = kept.get({axis, beam_kev}, database, [&] {
        ConfiguredContinuum drawn;
        drawn.raw = detected_kramers(axis, beam_kev, *database);
        drawn.spread = spread_by_resolution(axis, drawn.raw);
        drawn.components = continuum_components(axis, beam_kev, drawn.spread);
        return std::make_shared<const ConfiguredContinuum>(std::move(drawn));
    });
    // A selection on a response that keeps the configured channels reads the same Kramers' shape
    // from the identification's memo.
    if (ModelMemo* memo = ModelMemo::current()) {
        memo->kramers(*database, axis, beam_kev, [&] { return out->raw; });
    }
    return out;
}

// Kramers' shape through the detector on the range spread by the width of an axis `on` (a factor on
// the configured width whose spreads a trial's is interpolated between), kept while the configured
// continuum it spreads lives: the spots of a map try the same few factors.
std::vector<double> kept_spread(const std::shared_ptr<const ConfiguredContinuum>& configured, const ModelAxis& on) {
    static KeptWhileLive<ModelAxis, std::shared_ptr<const std::vector<double>>, ConfiguredContinuum> kept;
    return *kept.get(on, configured, [&] {
        return std::make_shared<const std::vector<double>>(spread_by_resolution(on, configured->raw));
    });
}

// The candidates' curves on the configured axis, in their order, kept while the candidates (and
// the tables they come from) live.
std::shared_ptr<const std::vector<ModelCurve>> configured_curves(
    const ModelAxis& axis, const std::shared_ptr<const std::vector<ElementCandidate>>& candidates,
    const std::shared_ptr<const ElementDatabase>& database) {
    static KeptWhileLive<ModelAxis, std::shared_ptr<const std::vector<ModelCurve>>, std::vector<ElementCandidate>,
                         ElementDatabase>
        kept;
    return kept.get(axis, candidates, database, [&] {
        std::vector<ModelCurve> curves(candidates->size());
        for_each_index(curves.size(),
                       [&](std::size_t i) { curves[i] = element_curve((*candidates)[i], axis, *database); });
        return std::make_shared<const std::vector<ModelCurve>>(std::move(curves));
    });
}

// One trial of the response: the strongest elements' families fitted on the axis of its
// parameters, with the continuum (a whole trial) or above the continuum a whole trial fitted.
struct Trial {
    Parameters at{};
    std::vector<const FamilyPeaks*> fitted;   // the families with a curve on this axis
    std::vector<ModelComponent> components;  // the continuum's (if whole), then the fitted families'
    ModelFit fit;
    std::size_t first = 0;  // the axis' first channel, where fit.model begins
};

// Forms the trials of one spectrum: whole or, once a whole trial is held, its families alone. The
// continuum of a whole trial is drawn on the range's configured calibration, Kramers' shape through
// the detector spread by the trial's width: an offset or gain step moves the channels by a few eV,
// over which that shape (the window's edges included, which the resolution spreads over many
// channels) does not change, while the width it is spread by does.
class TrialModels {
public:
    TrialModels(const std::vector<double>& counts, const ProcessingStageConfig& config, const ModelAxis& range,
                double beam_kev, std::shared_ptr<const ConfiguredContinuum> configured,
                const std::vector<FamilyPeaks>& families)
        : counts_(counts), config_(config), range_(range), beam_kev_(beam_kev), configured_(std::move(configured)),
          families_(families), on_range_(axis(kConfigured) == range) {}

    // The range's channels, whatever energies the parameters give them: every trial models the same
    // counts, and a few eV of offset moves no channel in or out (nor the model with it).
    ModelAxis axis(const Parameters& p) const {
        const ProcessingStageConfig c = adjusted(config_, p);
        const auto energy = [&](double channel) { return c.c0 + c.c1 * channel + c.c2 * channel * channel; };
        return ModelAxis(c, counts_.size(), energy(static_cast<double>(range_.first()) - 0.5),
                         energy(static_cast<double>(range_.end()) - 0.5));
    }

    // A whole trial until one is held; then the families alone, above the continuum held and under
    // the weights held.
    Trial operator()(const Parameters& p) {
        if (held_variance_.empty()) {
            return whole(p);
        }
        Trial trial = families_on(p, {});
        trial.fit = fit_spectrum_model(counts_, axis(p), trial.components, held_start_, held_variance_, held_continuum_);
        return trial;
    }

    // The trials that follow fit the families alone, above this whole trial's continuum and under
    // its fit's weights.
    void hold(const Trial& trial) {
        if (!trial.fit.ok) {
            return;
        }
        const std::size_t continuum = trial.components.size() - trial.fitted.size();
        held_continuum_.assign(trial.fit.model.size(), 0.0);
        for (std::size_t j = 0; j < continuum; ++j) {
            add_scaled(held_continuum_, trial.components[j].curve, trial.fit.amplitudes[j], trial.first);
        }
        held_variance_ = trial.fit.variance;
        held_start_.assign(trial.fit.amplitudes.begin() + static_cast<std::ptrdiff_t>(continuum),
                           trial.fit.amplitudes.end());
    }

    bool holding() const { return !held_variance_.empty(); }
    const std::vector<double>& counts() const { return counts_; }

private:
    // The continuum and the families fitted together, the weights iterated from the counts. Each
    // whole fit begins at the last one's amplitudes (the trials stand a few eV apart).
    Trial whole(const Parameters& p) {
        Trial trial = families_on(p, continuum(p[kWidth]));
        trial.fit = fit_spectrum_model(counts_, axis(p), trial.components, start_);
        if (trial.fit.ok) {
            start_ = trial.fit.amplitudes;
        }
        return trial;
    }

    // A trial at p with the given components first and the families' curves after them.
    Trial families_on(const Parameters& p, std::vector<ModelComponent> components) const {
        Trial trial;
        trial.at = p;
        const ModelAxis on = axis(p);
        trial.first = on.first();
        trial.components = std::move(components);
        for (const FamilyPeaks& family : families_) {
            ModelComponent part;
            part.kind = ComponentKind::Element;
            part.curve = family_curve(family, on);
            if (!part.curve.empty()) {
                trial.components.push_back(std::move(part));
                trial.fitted.push_back(&family);
            }
        }
        return trial;
    }

    // The continuum's components at this factor on the width, drawn once for the trials that share it.
    const std::vector<ModelComponent>& continuum(double width) {
        if (width == kConfigured[kWidth] && on_range_) {
            return configured_->components;
        }
        if (continuum_.empty() || continuum_width_ != width) {
            Parameters p = kConfigured;
            p[kWidth] = width;
            continuum_ = continuum_components(axis(p), beam_kev_, spread(width));
            continuum_width_ = width;
        }
        return continuum_;
    }

    // Kramers' shape through the detector spread by this factor on the width, interpolated
    // linearly in the width's square (the spread's variance) between its spreads by the factors
    // kSpreadsPerUnit gives: a spread follows its variance smoothly, as heat does time, and between
    // two a tenth apart the interpolation is off by two thousandths of the continuum's height at
    // most (at the window's edges below 0.4 keV), while a search's widths take one or two of
    // those spreads instead of one each, kept for the next spots.
    std::vector<double> spread(double width) const {
        const double below = std::floor(width * kSpreadsPerUnit) / kSpreadsPerUnit;
        const double next = below + 1.0 / kSpreadsPerUnit;
        const auto at = [&](double factor) {
            if (factor == kConfigured[kWidth] && on_range_) {
                return configured_->spread;
            }
            Parameters p = kConfigured;
            p[kWidth] = factor;
            return kept_spread(configured_, axis(p));
        };
        std::vector<double> out = at(below);
        const double t = (width * width - below * below) / (next * next - below * below);
        if (t > 0.0) {
            const std::vector<double> above = at(next);
            for (std::size_t k = 0; k < out.size() && k < above.size(); ++k) {
                out[k] += t * (above[k] - out[k]);
            }
        }
        return out;
    }

    const std::vector<double>& counts_;
    const ProcessingStageConfig& config_;
    const ModelAxis& range_;
    double beam_kev_;
    std::shared_ptr<const ConfiguredContinuum> configured_;  // on the range
    const std::vector<FamilyPeaks>& families_;
    // Whether the configured parameters' axis is the range, on which the configured continuum stands.
    bool on_range_;
    std::vector<ModelComponent> continuum_;
    double continuum_width_ = 0.0;
    std::vector<double> start_;
    // What the held trials hold: the continuum per channel, the variances their weights are one
    // over, the families' amplitudes they start from.
    std::vector<double> held_continuum_;
    std::vector<double> held_variance_;
    std::vector<double> held_start_;
};

// The element and family whose lines' cores a trial is judged on; no element: all the elements'.
struct JudgedCores {
    const ElementCandidate* element = nullptr;
    LineFamily family = LineFamily::Other;
};

// The misfit of the judged lines' cores: the channels where those lines, as one trial fitted them,
// stand above kCoreShare of their largest value within a detector width and kCoreSigmas out of
// the counting noise. The cores are kept by their channels, the counts they judge, whatever
// channel a later trial's axis begins at: the response is judged on the lines it models, not on
// the peaks of elements it has not taken in, and every trial on the same counts.
class CoreMisfit {
public:
    CoreMisfit(const Trial& trial, const ModelAxis& axis, const std::vector<double>& counts, JudgedCores judged)
        : counts_(counts) {
        if (!trial.fit.ok) {
            return;
        }
        std::vector<double> lines(trial.fit.model.size(), 0.0);
        const std::size_t continuum = trial.components.size() - trial.fitted.size();
        for (std::size_t j = 0; j < trial.fitted.size(); ++j) {
            if (judged.element == nullptr ||
                (trial.fitted[j]->element == judged.element && trial.fitted[j]->family == judged.family)) {
                add_scaled(lines, trial.components[continuum + j].curve, trial.fit.amplitudes[continuum + j],
                           trial.first);
            }
        }
        std::vector<double> reach = lines;
        reach_of_lines(axis, reach);
        // Not at the range's ends, where a line's curve is cut and the continuum's splines end.
        for (std::size_t k = 1; k + 1 < lines.size(); ++k) {
            if (lines[k] >= kCoreShare * reach[k] &&
                lines[k] >= kCoreSigmas * std::sqrt(std::max(trial.fit.model[k], 1.0))) {
                channels_.push_back(trial.first + k);
                hard_.push_back(axis.energy(static_cast<double>(trial.first + k)) >= kSoftLineKev);
                owners_.push_back(owner_at(trial, trial.first + k));
            }
        }
    }

    const std::vector<std::size_t>& channels() const { return channels_; }
    // Per core channel: the element whose fitted lines stand highest there.
    const std::vector<const ElementCandidate*>& owners() const { return owners_; }

    // Per core channel: the counts less the trial's model and the weight of that residual (one
    // over the counting variance and the share of the lines' height they are trusted to). A
    // channel outside the trial's axis weighs nothing.
    struct Residuals {
        std::vector<double> residual;
        std::vector<double> weight;
        double misfit = std::numeric_limits<double>::infinity();
    };
    Residuals operator()(const Trial& trial) const {
        Residuals out;
        if (!trial.fit.ok) {
            return out;
        }
        out.misfit = 0.0;
        out.residual.assign(channels_.size(), 0.0);
        out.weight.assign(channels_.size(), 0.0);
        for (std::size_t i = 0; i < channels_.size(); ++i) {
            const std::size_t c = channels_[i];
            if (c < trial.first || c - trial.first >= trial.fit.model.size()) {
                continue;
            }
            const std::size_t k = c - trial.first;
            // The fit's variance holds the reach of this trial's lines through kLineShapeError.
            const double counting = std::max(trial.fit.model[k], 1.0);
            const double reach = std::sqrt(std::max(trial.fit.variance[k] - counting, 0.0)) / kLineShapeError;
            const double shape = (hard_[i] ? kHardCoreError : kSoftCoreError) * reach;
            out.residual[i] = counts_[c] - trial.fit.model[k];
            out.weight[i] = 1.0 / (counting + shape * shape);
            out.misfit += out.residual[i] * out.residual[i] * out.weight[i];
        }
        return out;
    }

private:
    static const ElementCandidate* owner_at(const Trial& trial, std::size_t channel) {
        const std::size_t continuum = trial.components.size() - trial.fitted.size();
        const ElementCandidate* owner = nullptr;
        double highest = 0.0;
        for (std::size_t j = 0; j < trial.fitted.size(); ++j) {
            const double value = trial.fit.amplitudes[continuum + j] * trial.components[continuum + j].curve.at(channel);
            if (value > highest) {
                highest = value;
                owner = trial.fitted[j]->element;
            }
        }
        return owner;
    }

    const std::vector<double>& counts_;
    std::vector<std::size_t> channels_;
    std::vector<bool> hard_;
    std::vector<const ElementCandidate*> owners_;
};

// The two parameters a phase searches.
using Searched = std::array<int, 2>;

// How the trial's model at the core channels moves with each parameter searched: the fitted
// families' curves differenced about the trial, their amplitudes held (each curve is normalised to
// one count, so its amplitude barely depends on offset, gain or width) and the continuum held (its
// shape moves over keV, not over the few eV of a line's core).
std::array<std::vector<double>, 2> model_slopes(const Trial& trial, const TrialModels& models,
                                                const CoreMisfit& cores, Searched which) {
    std::array<std::vector<double>, 2> out;
    // Summed at the core channels alone (ascending), in the same order as over the whole axis.
    const std::vector<std::size_t>& channels = cores.channels();
    const std::size_t continuum = trial.components.size() - trial.fitted.size();
    for (std::size_t i = 0; i < which.size(); ++i) {
        const int parameter = which[i];
        std::vector<double>& moved = out[i];
        moved.assign(channels.size(), 0.0);
        for (const double side : {1.0, -1.0}) {
            Parameters p = trial.at;
            p[parameter] += side * kDerivativeStep[parameter];
            const ModelAxis axis = models.axis(p);
            for (std::size_t j = 0; j < trial.fitted.size(); ++j) {
                const double amplitude = trial.fit.amplitudes[continuum + j];
                if (amplitude == 0.0) {
                    continue;
                }
                const double factor = side * amplitude / (2.0 * kDerivativeStep[parameter]);
                const ModelCurve curve = family_curve(*trial.fitted[j], axis);
                for (const CurveSegment& segment : curve.segments()) {
                    const std::size_t end = segment.start + segment.values.size();
                    for (auto c = std::lower_bound(channels.begin(), channels.end(), segment.start);
                         c != channels.end() && *c < end; ++c) {
                        moved[static_cast<std::size_t>(c - channels.begin())] +=
                            factor * segment.values[*c - segment.start];
                    }
                }
            }
        }
    }
    return out;
}

// The eigenvalues and unit eigenvectors of the symmetric matrix [[a, b], [b, d]].
struct Eigen2 {
    std::array<double, 2> value;
    std::array<std::array<double, 2>, 2> vector;
};
Eigen2 eigen_of(double a, double b, double d) {
    const double mean = 0.5 * (a + d);
    const double spread = std::hypot(0.5 * (a - d), b);
    Eigen2 out{{mean + spread, mean - spread}, {}};
    for (std::size_t i = 0; i < 2; ++i) {
        // Of the two forms of the eigenvector, the longer is the better conditioned.
        std::array<double, 2> u = {b, out.value[i] - a};
        const std::array<double, 2> other = {out.value[i] - d, b};
        if (std::hypot(other[0], other[1]) > std::hypot(u[0], u[1])) {
            u = other;
        }
        const double length = std::hypot(u[0], u[1]);
        out.vector[i] = length > 0.0 ? std::array<double, 2>{u[0] / length, u[1] / length}
                                     : std::array<double, 2>{i == 0 ? 1.0 : 0.0, i == 0 ? 0.0 : 1.0};
    }
    return out;
}

// Levenberg-Marquardt search of two parameters on the cores' misfit, from the trial given (which
// it leaves at the best trial found), each trial one fit of the model. The slopes the steps follow
// are the families' curves' at first and are then corrected by what each trial's fit made of its
// step (Broyden's update): a line's amplitude and the continuum's splines beneath it take up part
// of a change in width, which the curves alone do not show.
using Slopes = std::array<std::vector<double>, 2>;

// The gain stretches the axis about the energy where the cores tell the offset: the offset then
// moves every core alike, the gain moves them apart, and one line alone leaves the gain unseen
// instead of a valley of equal misfit between the two.
double gain_pivot(const Trial& current, const TrialModels& models, const CoreMisfit& cores,
                  const CoreMisfit::Residuals& at, const Slopes& slopes) {
    const ModelAxis axis = models.axis(current.at);
    double weighted = 0.0;
    double weights = 0.0;
    for (std::size_t k = 0; k < cores.channels().size(); ++k) {
        const double w = at.weight[k] * slopes[0][k] * slopes[0][k];
        weighted += w * (axis.energy(static_cast<double>(cores.channels()[k])) - axis.energy(0.0));
        weights += w;
    }
    return weights > 0.0 ? weighted / weights : 0.0;
}

// The damped step of the two parameters from the misfit's gradient and curvature at the cores,
// each direction taken only where its misfit drop is significant (pivoted) or possible; nullopt
// where no direction is.
std::optional<std::array<double, 2>> damped_step(const CoreMisfit::Residuals& at, const Slopes& slopes, double pivot,
                                                 bool pivoted, double damping) {
    const std::size_t n = at.residual.size();
    std::array<std::array<double, 2>, 2> curvature{};
    std::array<double, 2> gradient{};
    for (std::size_t k = 0; k < n; ++k) {
        const std::array<double, 2> slope = {slopes[0][k], slopes[1][k] - pivot * slopes[0][k]};
        for (std::size_t i = 0; i < 2; ++i) {
            gradient[i] += slope[i] * at.weight[k] * at.residual[k];
            for (std::size_t j = 0; j < 2; ++j) {
                curvature[i][j] += slope[i] * at.weight[k] * slope[j];
            }
        }
    }
    // In units of each parameter's own curvature; a parameter the cores do not see is held.
    std::array<double, 2> unit{};
    std::array<double, 2> scaled_gradient{};
    for (std::size_t i = 0; i < 2; ++i) {
        unit[i] = curvature[i][i] > 0.0 ? 1.0 / std::sqrt(curvature[i][i]) : 0.0;
        scaled_gradient[i] = gradient[i] * unit[i];
    }
    const double coupling = unit[0] > 0.0 && unit[1] > 0.0 ? curvature[0][1] * unit[0] * unit[1] : 0.0;
    const Eigen2 eigen = eigen_of(unit[0] > 0.0 ? 1.0 : 0.0, coupling, unit[1] > 0.0 ? 1.0 : 0.0);
    // The misfit each direction promises to remove, and what the counts' scatter leaves per core
    // channel when both have been.
    std::array<double, 2> along{};
    std::array<double, 2> drop{};
    for (std::size_t d = 0; d < 2; ++d) {
        along[d] = eigen.vector[d][0] * scaled_gradient[0] + eigen.vector[d][1] * scaled_gradient[1];
        drop[d] = eigen.value[d] > 0.0 ? along[d] * along[d] / eigen.value[d] : 0.0;
    }
    const double scatter = std::max((at.misfit - drop[0] - drop[1]) / static_cast<double>(n), 1.0);
    bool any = false;
    for (std::size_t d = 0; d < 2; ++d) {
        if (eigen.value[d] > 0.0 && (!pivoted || drop[d] >= significant_move() * scatter)) {
            any = true;
        } else {
            along[d] = 0.0;
        }
    }
    if (!any) {
        return std::nullopt;
    }
    std::array<double, 2> step{};
    for (std::size_t d = 0; d < 2; ++d) {
        for (std::size_t i = 0; i < 2; ++i) {
            step[i] += eigen.vector[d][i] * along[d] / (eigen.value[d] + damping) * unit[i];
        }
    }
    step[0] -= pivot * step[1];
    return step;
}

// Broyden's update in units of the difference steps: the slopes now give the change of the model
// at the cores that this trial's fit showed for its step.
void broyden_update(Slopes& slopes, const std::array<double, 2>& moved, Searched which,
                    const CoreMisfit::Residuals& at, const CoreMisfit::Residuals& there) {
    double length = 0.0;
    for (std::size_t i = 0; i < 2; ++i) {
        length += moved[i] * moved[i] / (kDerivativeStep[which[i]] * kDerivativeStep[which[i]]);
    }
    for (std::size_t k = 0; k < at.residual.size(); ++k) {
        const double predicted = slopes[0][k] * moved[0] + slopes[1][k] * moved[1];
        const double shown = at.residual[k] - there.residual[k];
        for (std::size_t i = 0; i < 2; ++i) {
            slopes[i][k] += (shown - predicted) * moved[i] /
                            (kDerivativeStep[which[i]] * kDerivativeStep[which[i]] * length);
        }
    }
}

void descend(Trial& current, TrialModels& models, const CoreMisfit& cores, Searched which) {
    CoreMisfit::Residuals at = cores(current);
    if (cores.channels().empty() || !std::isfinite(at.misfit)) {
        return;
    }
    // Offset and gain move only in a direction whose misfit drop is not chance at the probability
    // at which an element is named (one of the two directions tried), in units of the cores'
    // scatter per channel (their misfit per channel left when the step is taken, one at least):
    // lines close in energy, or a model short of an element whose peak its neighbours' lines
    // would take up if moved, leave a valley of nearly equal misfit between offset and gain, and
    // the search would drift along it away from the configuration.
    const bool pivoted = which[0] == kOffset && which[1] == kGain;
    Slopes slopes = model_slopes(current, models, cores, which);
    double damping = kFirstDamping;
    for (int trials = 0; trials < kMostTrials; ++trials) {
        const double pivot = pivoted ? gain_pivot(current, models, cores, at, slopes) : 0.0;
        const std::optional<std::array<double, 2>> step = damped_step(at, slopes, pivot, pivoted, damping);
        if (!step) {
            return;
        }
        // Shortened as a whole, so that it keeps its direction.
        double shortened = 1.0;
        for (std::size_t i = 0; i < 2; ++i) {
            shortened = std::min(shortened, kLongestStep[which[i]] / std::max(std::abs((*step)[i]), 1e-300));
        }
        Parameters next = current.at;
        bool settled = true;
        std::array<double, 2> moved{};
        for (std::size_t i = 0; i < 2; ++i) {
            const int p = which[i];
            next[p] = std::clamp(current.at[p] + shortened * (*step)[i], kLowest[p], kHighest[p]);
            moved[i] = next[p] - current.at[p];
            settled = settled && std::abs(moved[i]) < kSettledStep[p];
        }
        if (settled) {
            return;
        }
        if (pivoted && !models.holding()) {
            // The offset and the gain move the lines by a few eV, the continuum beneath them by far
            // less than the lines at their cores: their trials fit the families alone, above the
            // continuum of the whole trial the search starts from (a width, which the continuum's
            // splines take up in part, is tried whole). That trial is refitted so, once a trial
            // is to be made, to be measured against them; a start fitted so already stands.
            models.hold(current);
            current = models(current.at);
            at = cores(current);
        }
        Trial trial = models(next);
        CoreMisfit::Residuals there = cores(trial);
        if (!std::isfinite(there.misfit)) {
            damping *= kDampingFactor;
            continue;
        }
        broyden_update(slopes, moved, which, at, there);
        if (there.misfit < at.misfit) {
            current = std::move(trial);
            at = std::move(there);
            damping /= kDampingFactor;
        } else {
            damping *= kDampingFactor;
        }
    }
}

// Whether a move of the calibration lowers the cores' misfit significantly without any one
// element's cores, where two elements or more have some: every element's lines tell the same
// calibration, while a move that rests on one element's alone lays a line of the wrong element
// onto a peak (Rb L-alpha, which a first selection named for 1 % Si in steel, 46 eV below Si
// K-alpha: the offset went 16 eV down at 1.7 keV, the gain pivoting about Fe K, and F and Ne took
// up Fe and Ni L beside their moved lines).
bool shown_without_each_element(const CoreMisfit& cores, const CoreMisfit::Residuals& before,
                                const CoreMisfit::Residuals& after) {
    std::vector<const ElementCandidate*> elements;
    for (const ElementCandidate* owner : cores.owners()) {
        if (owner != nullptr && std::find(elements.begin(), elements.end(), owner) == elements.end()) {
            elements.push_back(owner);
        }
    }
    if (elements.size() < 2) {
        return true;
    }
    const std::size_t n = cores.channels().size();
    const double scatter = std::max(after.misfit / static_cast<double>(n), 1.0);
    for (const ElementCandidate* left_out : elements) {
        double drop = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            if (cores.owners()[k] != left_out) {
                drop += before.residual[k] * before.residual[k] * before.weight[k] -
                        after.residual[k] * after.residual[k] * after.weight[k];
            }
        }
        if (drop < significant_move() * scatter) {
            return false;
        }
    }
    return true;
}

// descend from the trial given; a move of the offset and gain is kept only where every element's
// cores but one's still show it.
void search(Trial& current, TrialModels& models, const CoreMisfit& cores, Searched which) {
    if (which != Searched{kOffset, kGain}) {
        descend(current, models, cores, which);
        return;
    }
    Trial start = current;
    descend(current, models, cores, which);
    // Moved, the trials were held: the start is measured as they were fitted.
    if (current.at != start.at && !shown_without_each_element(cores, cores(models(start.at)), cores(current))) {
        current = std::move(start);
    }
}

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

// The misfit a fit leaves over the channels of a curve, of which adding the curve at its best
// amplitude removes no more (Cauchy-Schwarz: its drop is the misfit's share along the curve), from
// the misfit summed up to each channel of the fit's axis.
class MisfitWithin {
public:
    MisfitWithin(const std::vector<double>& counts, const ModelAxis& axis, const ModelFit& fit)
        : first_(axis.first()), end_(std::min(first_ + fit.model.size(), counts.size())) {
        below_.reserve(end_ - std::min(first_, end_) + 1);
        below_.push_back(0.0);
        for (std::size_t c = first_; c < end_; ++c) {
            const double r = counts[c] - fit.model[c - first_];
            below_.push_back(below_.back() + r * r / fit.variance[c - first_]);
        }
    }

    // Over the curve's channels on the axis, rounded up beyond what the sums' rounding can take off
    // (a millionth of the whole misfit): no drop the curve's fit computes exceeds it.
    double bound(const ModelCurve& curve) const {
        double within = 0.0;
        for (const CurveSegment& s : curve.segments()) {
            const std::size_t lo = std::max(s.start, first_);
            const std::size_t hi = std::min(s.start + s.values.size(), end_);
            if (hi > lo) {
                within += below_[hi - first_] - below_[lo - first_];
            }
        }
        return within * (1.0 + kRounding) + kRounding * below_.back();
    }

private:
    static constexpr double kRounding = 1e-6;
    std::size_t first_;
    std::size_t end_;
    std::vector<double> below_;  // the misfit of the channels below each, from the axis' first
};

// The strongest of the candidates, one after the other on the configured continuum: each the one
// whose curve (curves: the candidates', in their order) lowers the misfit most beside those
// before, while one does significantly.
std::vector<const ElementCandidate*> strongest_stepwise(const std::vector<double>& counts, const ModelAxis& axis,
                                                         const ConfiguredContinuum& continuum,
                                                         const std::vector<ElementCandidate>& candidates,
                                                         const std::vector<ModelCurve>& curves) {
    std::vector<ModelComponent> components = continuum.components;
    std::vector<const ElementCandidate*> strongest;
    // Each step's model is the last one's with the element it took in: its fit starts from the last
    // one's amplitudes (none for the element) and weights.
    std::vector<double> start;
    std::vector<double> near;
    const double criterion = entry_criterion(candidates.size());
    // Once every candidate is taken, no fit is left to weigh.
    for (std::size_t step = 0; step < kResponseElements && strongest.size() < candidates.size(); ++step) {
        const ModelFit fit = fit_spectrum_model(counts, axis, components, start, near);
        // The candidates by the most their curves could lower the misfit, weighed until that is
        // below the best drop found: the first of the candidates whose drop is the largest.
        const MisfitWithin within(counts, axis, fit);
        std::vector<std::pair<double, std::size_t>> by_bound;
        by_bound.reserve(candidates.size());
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (std::find(strongest.begin(), strongest.end(), &candidates[i]) == strongest.end()) {
                by_bound.emplace_back(within.bound(curves[i]), i);
            }
        }
        std::sort(by_bound.begin(), by_bound.end(), std::greater<>());
        std::size_t best = candidates.size();
        double best_drop = criterion;
        for (const auto& [bound, i] : by_bound) {
            if (bound < best_drop) {
                break;
            }
            const double drop = misfit_drop(counts, axis, fit, curves[i]);
            if (drop > best_drop || (best != candidates.size() && drop == best_drop && i < best)) {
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
        near = fit.variance;
        ModelComponent part;
        part.kind = ComponentKind::Element;
        part.curve = curves[best];
        components.push_back(std::move(part));
    }
    return strongest;
}

}  // namespace

ProcessingStageConfig refined_response(const std::vector<double>& counts, const ProcessingStageConfig& config,
                                       const ModelAxis& axis, double beam_kev,
                                       const std::shared_ptr<const std::vector<ElementCandidate>>& kept_candidates,
                                       const std::shared_ptr<const ElementDatabase>& kept_database,
                                       const ProcessingStageConfig* earlier) {
    const std::vector<ElementCandidate>& candidates = *kept_candidates;
    const ElementDatabase& database = *kept_database;
    const std::shared_ptr<const ConfiguredContinuum> continuum = configured_continuum(axis, beam_kev, kept_database);
    // A second refinement's candidates are the elements a selection named, strongest first: that
    // selection fitted them together, so they are taken as they stand.
    std::vector<const ElementCandidate*> strongest;
    if (earlier != nullptr) {
        for (std::size_t i = 0; i < candidates.size() && strongest.size() < kResponseElements; ++i) {
            strongest.push_back(&candidates[i]);
        }
    } else {
        strongest = strongest_stepwise(counts, axis, *continuum, candidates,
                                       *configured_curves(axis, kept_candidates, kept_database));
    }
    if (strongest.empty()) {
        return config;
    }
    // The width on the cores of the strongest element's hardest family alone (no other element's
    // line within them widens them, no table's share of a soft line narrows them), then the offset
    // and the gain on all the elements' cores, the width held; every trial fits them all.
    const std::vector<FamilyPeaks> families = family_peaks(strongest, database);
    TrialModels models(counts, config, axis, beam_kev, continuum, families);
    Trial current = models(kConfigured);
    if (!width_hidden(strongest, axis)) {
        const CoreMisfit cores(current, models.axis(current.at), counts,
                               {strongest.front(), width_family(*strongest.front())});
        search(current, models, cores, {kOffset, kWidth});
        // That offset served the width's judgement on one family; the offset is judged on all the
        // elements' cores, from the configuration's: only the lines move, fitted above the
        // continuum found at that width, as the offset and gain's trials are (see descend).
        if (current.at[kOffset] != kConfigured[kOffset]) {
            Parameters p = current.at;
            p[kOffset] = kConfigured[kOffset];
            models.hold(current);
            current = models(p);
        }
    }
    const CoreMisfit cores(current, models.axis(current.at), counts, {});
    search(current, models, cores, {kOffset, kGain});
    // Within the steps its slopes are differenced over of the earlier response, finer than the
    // search resolves from different cores, it is that one.
    if (earlier != nullptr && config.c1 > 0.0) {
        const Parameters there = {earlier->c0 - config.c0, earlier->c1 / config.c1,
                                  (earlier->fwhm_scale > 0.0 ? earlier->fwhm_scale : 1.0) /
                                      (config.fwhm_scale > 0.0 ? config.fwhm_scale : 1.0)};
        bool same = true;
        for (const int i : {kOffset, kGain, kWidth}) {
            same = same && std::abs(current.at[i] - there[i]) < kDerivativeStep[i];
        }
        if (same) {
            return *earlier;
        }
    }
    return adjusted(config, current.at);
}

}  // namespace tyx::algorithm
