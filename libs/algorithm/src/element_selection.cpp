#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <tuple>

#include "tyx/algorithm/model_identification.h"

namespace tyx::algorithm {

namespace {

// A line's principal counts must exceed Currie's detection limit over what the rest of the model
// puts under it, in a window of this many detector widths either side.
constexpr double kDetectionWindowFwhm = 1.2;
// Of the strongest lines of the fitted elements, this many make sum peaks with each other.
constexpr std::size_t kSumPeakParents = 3;
// A line of an element stands where another element's principal line could take its counts
// within this many detector widths; such pairs are compared as wholes.
constexpr double kConfusableFwhm = 1.0;
// An element's lines from this share of its strongest can make its principal line's place
// another's.
constexpr double kConfusableLineShare = 0.25;
constexpr int kMostSteps = 40;
// The detector's response (energy offset, gain, width) is refined on this many of the strongest
// elements, in steps that halve each round from these.
constexpr std::size_t kResponseElements = 3;
constexpr int kResponseRounds = 3;
constexpr double kResponseOffsetStepKev = 0.004;
constexpr double kResponseGainStep = 0.001;
constexpr double kResponseWidthStep = 0.04;

double currie_detection_limit(double under) { return 2.71 + 4.65 * std::sqrt(std::max(under, 0.0)); }

// The incomplete charge of the candidate's lines, cut off above each line by the detector's
// response and normalised to one count: a tail (an exponential a detector width long) or the
// shelf (flat down to the lowest energy).
ModelCurve tail_curve(const ElementCandidate& candidate, const ModelAxis& axis, bool shelf) {
    ModelCurve curve;
    for (const ModelLine& line : candidate.lines) {
        const double sigma = axis.sigma_kev(line.energy_kev);
        const double length = shelf ? std::numeric_limits<double>::infinity() : axis.fwhm_kev(line.energy_kev);
        const double lo = shelf ? axis.lowest_kev() : std::max(axis.lowest_kev(), line.energy_kev - 8.0 * length);
        const double hi = std::min(axis.highest_kev(), line.energy_kev + 3.0 * sigma);
        if (!(hi > lo)) {
            continue;
        }
        const auto first = static_cast<std::size_t>(std::ceil(axis.channel(lo)));
        const auto last = static_cast<std::size_t>(std::floor(axis.channel(hi)));
        if (last < first) {
            continue;
        }
        std::vector<double> values(last - first + 1);
        double total = 0.0;
        for (std::size_t k = first; k <= last; ++k) {
            const double d = axis.energy(static_cast<double>(k)) - line.energy_kev;
            values[k - first] = std::exp(d / length) * 0.5 * std::erfc(d / (std::numbers::sqrt2 * sigma));
            total += values[k - first];
        }
        if (total > 0.0) {
            for (double& v : values) {
                v *= line.weight / total;
            }
            curve.add(first, values);
        }
    }
    const double total = curve.sum();
    if (total > 0.0) {
        curve.scale(1.0 / total);
    }
    return curve;
}

std::vector<LineFamily> families_of(const ElementCandidate& candidate) {
    std::vector<LineFamily> out;
    for (const ModelLine& line : candidate.lines) {
        if (std::find(out.begin(), out.end(), line.family) == out.end()) {
            out.push_back(line.family);
        }
    }
    return out;
}


std::string family_text(LineFamily family) {
    switch (family) {
    case LineFamily::K: return "K";
    case LineFamily::L: return "L";
    case LineFamily::M: return "M";
    default: return "";
    }
}

// The share of a family's counts (through the detector, escape peaks included) in one of its lines.
double line_share(const ElementCandidate& candidate, const ModelLine& of, const ElementDatabase& database) {
    double family = 0.0;
    for (const ModelLine& line : candidate.lines) {
        if (of.family == LineFamily::Other || line.family == of.family) {
            family += line.weight;
        }
    }
    return family > 0.0 ? of.weight * (1.0 - si_escape_fraction(of.energy_kev, database)) / family : 0.0;
}

class Selection {
public:
    Selection(const std::vector<double>& counts, const ModelAxis& axis, double beam_kev,
              const std::vector<ElementCandidate>& candidates, const ElementDatabase& database)
        : counts_(counts), axis_(axis), candidates_(candidates), database_(database) {
        shape_ = continuum_shape(axis, beam_kev, database);
        base_ = continuum_components(axis, beam_kev, shape_);
        double above_edge = 0.0;
        double total = 0.0;
        for (std::size_t k = axis.first(); k < std::min(axis.end(), counts.size()); ++k) {
            const double c = std::max(counts[k], 0.0);
            total += c;
            if (axis.energy(static_cast<double>(k)) > kSiKEdgeKev) {
                above_edge += c;
            }
        }
        total_counts_ = total;
        if (kSiKalphaKev > axis.lowest_kev() && kSiKalphaKev < axis.highest_kev() && above_edge > 0.0) {
            ModelComponent fluorescence;
            fluorescence.kind = ComponentKind::SiInternalFluorescence;
            fluorescence.label = "Si internal fluorescence";
            fluorescence.energy_kev = kSiKalphaKev;
            fluorescence.curve.add_gaussian(axis, kSiKalphaKev, axis.sigma_kev(kSiKalphaKev), 1.0);
            fluorescence.upper = kMostSiInternalFluorescence * above_edge;
            base_.push_back(std::move(fluorescence));
        }
        curves_.reserve(candidates.size());
        for (const ElementCandidate& c : candidates) {
            curves_.push_back(element_curve(c, axis, database));
        }
    }

    ModelSelection run() {
        ModelSelection out;
        out.candidates_tried = candidates_.size();
        out.entry_criterion = entry_criterion(candidates_.size());
        criterion_ = out.entry_criterion;
        fit_ = refit({});
        if (!fit_.ok) {
            return out;
        }
        add_while_significant();
        remove_while_insignificant();
        swap_confusable_pairs();
        remove_while_insignificant();
        out.ok = true;
        for (const std::size_t i : selected_) {
            out.elements.push_back(judged(i));
        }
        std::sort(out.elements.begin(), out.elements.end(),
                  [](const SelectedElement& a, const SelectedElement& b) { return a.misfit_cost > b.misfit_cost; });
        out.components = components_;
        for (std::size_t j = 0; j < out.components.size(); ++j) {
            out.components[j].amplitude = fit_.amplitudes[j];
        }
        out.fit = fit_;
        return out;
    }

private:
    // The components for a set of elements: the base, each element's families and tail, and the
    // sum peaks of the strongest lines of the present fit.
    std::vector<ModelComponent> assemble(const std::vector<std::size_t>& elements) const {
        std::vector<ModelComponent> out = base_;
        for (const std::size_t i : elements) {
            const ElementCandidate& c = candidates_[i];
            double counts = 0.0;
            for (const LineFamily family : parts_of(c)) {
                ModelComponent part;
                part.kind = ComponentKind::Element;
                part.element = c.symbol;
                part.label = family_text(family);
                part.energy_kev = c.lines[c.principal].energy_kev;
                part.curve = element_curve(c, axis_, database_, family);
                counts += amplitude_of(ComponentKind::Element, c.symbol, part.label);
                out.push_back(std::move(part));
            }
            for (const bool shelf : {false, true}) {
                ModelComponent tail;
                tail.kind = ComponentKind::IncompleteCharge;
                tail.element = c.symbol;
                tail.label = (shelf ? "shelf " : "tail ") + c.symbol;
                tail.energy_kev = c.lines[c.principal].energy_kev;
                tail.curve = tail_curve(c, axis_, shelf);
                tail.upper = kMostIncompleteCharge * counts;
                out.push_back(std::move(tail));
            }
        }
        for (const std::size_t i : elements) {
            const auto it = database_.find(candidates_[i].symbol);
            if (it == database_.end()) {
                continue;
            }
            static const char* const subshells[] = {"K", "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5"};
            for (std::size_t shell = 0; shell < std::size(subshells); ++shell) {
                ModelComponent edge = absorption_edge(axis_, shape_, it->second.edge_energies_ev[shell] / 1000.0);
                if (!edge.curve.empty()) {
                    // The continuum above an edge changes by less than half of what is counted there.
                    const double above = counts_above(edge.energy_kev);
                    edge.lower = -0.5 * above;
                    edge.upper = 0.5 * above;
                    edge.element = candidates_[i].symbol;
                    edge.label = std::string("edge ") + subshells[shell];
                    out.push_back(std::move(edge));
                }
            }
        }
        for (ModelComponent& sum : sum_peaks(elements)) {
            out.push_back(std::move(sum));
        }
        return out;
    }

    std::vector<ModelComponent> sum_peaks(const std::vector<std::size_t>& elements) const {
        struct Parent {
            std::string label;
            double energy_kev;
            double counts;
        };
        std::vector<Parent> parents;
        for (const std::size_t i : elements) {
            const ElementCandidate& c = candidates_[i];
            for (const ModelLine& line : c.lines) {
                const double family = amplitude_of(ComponentKind::Element, c.symbol,
                                                   family_text(part_of(c, line)));
                ModelLine as_part = line;
                as_part.family = part_of(c, line);
                const double counts = family * line_share(c, as_part, database_);
                if (counts > 0.0) {
                    parents.push_back({c.symbol + " " + line.label, line.energy_kev, counts});
                }
            }
        }
        std::sort(parents.begin(), parents.end(), [](const Parent& a, const Parent& b) { return a.counts > b.counts; });
        parents.resize(std::min(parents.size(), kSumPeakParents));
        std::vector<ModelComponent> out;
        for (std::size_t a = 0; a < parents.size(); ++a) {
            for (std::size_t b = a; b < parents.size(); ++b) {
                const double at = parents[a].energy_kev + parents[b].energy_kev;
                if (at >= axis_.highest_kev() || !(total_counts_ > 0.0)) {
                    continue;
                }
                ModelComponent sum;
                sum.kind = ComponentKind::SumPeak;
                sum.label = "sum " + parents[a].label + " + " + parents[b].label;
                sum.energy_kev = at;
                // Each photon brings its own noise: the widths add in quadrature.
                const double sigma = std::hypot(axis_.sigma_kev(parents[a].energy_kev), axis_.sigma_kev(parents[b].energy_kev));
                sum.curve.add_gaussian(axis_, at, sigma, 1.0);
                sum.upper = kMostPileUp * parents[a].counts * parents[b].counts / total_counts_ * (a == b ? 1.0 : 2.0);
                if (!sum.curve.empty()) {
                    out.push_back(std::move(sum));
                }
            }
        }
        return out;
    }

    double counts_above(double energy_kev) const {
        double total = 0.0;
        for (std::size_t k = static_cast<std::size_t>(std::max(std::ceil(axis_.channel(energy_kev)), 0.0));
             k < std::min(axis_.end(), counts_.size()); ++k) {
            total += std::max(counts_[k], 0.0);
        }
        return total;
    }

    // The parts of a present element the fit gives amplitudes of: its families apart (their
    // ratios at a soft line depart from the table's with the detector's window and the specimen's
    // surface), or, while it is weighed against a rival for the same counts, the whole element in
    // the ratios of the emission physics, so that its other families in sight decide.
    std::vector<LineFamily> parts_of(const ElementCandidate& c) const {
        return whole_.count(c.symbol) ? std::vector<LineFamily>{LineFamily::Other} : families_of(c);
    }

    LineFamily part_of(const ElementCandidate& c, const ModelLine& line) const {
        return whole_.count(c.symbol) ? LineFamily::Other : line.family;
    }

    double amplitude_of(ComponentKind kind, const std::string& element, const std::string& label) const {
        for (std::size_t j = 0; j < components_.size() && j < fit_.amplitudes.size(); ++j) {
            if (components_[j].kind == kind && components_[j].element == element && components_[j].label == label) {
                return fit_.amplitudes[j];
            }
        }
        return 0.0;
    }

    // The fit with these elements, started from the present amplitudes where a component is kept.
    ModelFit refit(const std::vector<std::size_t>& elements, std::vector<ModelComponent>* used = nullptr) const {
        std::vector<ModelComponent> components = assemble(elements);
        std::vector<double> start(components.size(), 0.0);
        for (std::size_t j = 0; j < components.size(); ++j) {
            const ModelComponent& c = components[j];
            start[j] = std::clamp(amplitude_of(c.kind, c.element, c.label), c.lower, c.upper);
        }
        ModelFit fit = fit_spectrum_model(counts_, axis_, components, start);
        if (used != nullptr) {
            *used = std::move(components);
        }
        return fit;
    }

    void accept(const std::vector<std::size_t>& elements) {
        selected_ = elements;
        fit_ = refit(selected_, &components_);
    }

    std::vector<std::size_t> without(std::size_t element) const {
        std::vector<std::size_t> out;
        for (const std::size_t i : selected_) {
            if (i != element) {
                out.push_back(i);
            }
        }
        return out;
    }

    // The element's principal-line counts and its detection limit under the present fit.
    SelectedElement judged(std::size_t index) const {
        const ElementCandidate& c = candidates_[index];
        SelectedElement out;
        out.symbol = c.symbol;
        const ModelLine& principal = c.lines[c.principal];
        ModelLine as_part = principal;
        as_part.family = part_of(c, principal);
        out.principal_counts = amplitude_of(ComponentKind::Element, c.symbol, family_text(as_part.family)) *
                               line_share(c, as_part, database_);
        const double reach = kDetectionWindowFwhm * axis_.fwhm_kev(principal.energy_kev);
        const auto lo = static_cast<std::size_t>(
            std::max(std::ceil(axis_.channel(principal.energy_kev - reach)), static_cast<double>(axis_.first())));
        const auto hi = static_cast<std::size_t>(
            std::min(std::floor(axis_.channel(principal.energy_kev + reach)), static_cast<double>(axis_.end() - 1)));
        double under = 0.0;
        double misfit = 0.0;
        std::size_t channels = 0;
        for (std::size_t k = lo; k <= hi && k - axis_.first() < fit_.model.size(); ++k) {
            const double r = counts_[k] - fit_.model[k - axis_.first()];
            misfit += r * r / fit_.variance[k - axis_.first()];
            ++channels;
            double own = 0.0;
            for (std::size_t j = 0; j < components_.size(); ++j) {
                if (components_[j].element == c.symbol) {
                    own += fit_.amplitudes[j] * components_[j].curve.at(k);
                }
            }
            under += fit_.model[k - axis_.first()] - own;
        }
        out.detection_limit = currie_detection_limit(under);
        const ModelFit without_it = refit(without(index));
        // Where the model with the element still misfits the counts by more than their statistics,
        // the cost counts in units of that misfit (over-dispersion): a line that patches a shape
        // the model does not hold is no evidence of the element.
        out.local_misfit = channels > 0 ? misfit / static_cast<double>(channels) : 1.0;
        out.misfit_cost = (without_it.misfit - fit_.misfit) / std::max(out.local_misfit, 1.0);
        return out;
    }

    bool holds(std::size_t index) const {
        const SelectedElement e = judged(index);
        return e.misfit_cost >= criterion_ && e.principal_counts >= e.detection_limit;
    }

    bool is_selected(std::size_t i) const { return std::find(selected_.begin(), selected_.end(), i) != selected_.end(); }

    void add_while_significant() {
        for (int step = 0; step < kMostSteps; ++step) {
            std::size_t best = candidates_.size();
            double best_drop = criterion_;
            for (std::size_t i = 0; i < candidates_.size(); ++i) {
                if (is_selected(i) || rejected_.count(i)) {
                    continue;
                }
                const double drop = misfit_drop(counts_, axis_, fit_, curves_[i]);
                if (drop >= best_drop) {
                    best_drop = drop;
                    best = i;
                }
            }
            if (best == candidates_.size()) {
                return;
            }
            const std::vector<std::size_t> before = selected_;
            const ModelFit fit_before = fit_;
            const std::vector<ModelComponent> components_before = components_;
            std::vector<std::size_t> trial = selected_;
            trial.push_back(best);
            accept(trial);
            if (!holds(best)) {
                rejected_.insert(best);
                selected_ = before;
                fit_ = fit_before;
                components_ = components_before;
            }
        }
    }

    void remove_while_insignificant() {
        for (int step = 0; step < kMostSteps && !selected_.empty(); ++step) {
            std::size_t weakest = candidates_.size();
            double lowest = std::numeric_limits<double>::infinity();
            for (const std::size_t i : selected_) {
                const SelectedElement e = judged(i);
                const double margin = std::min(e.misfit_cost / criterion_, e.principal_counts / e.detection_limit);
                if (margin < 1.0 && margin < lowest) {
                    lowest = margin;
                    weakest = i;
                }
            }
            if (weakest == candidates_.size()) {
                return;
            }
            accept(without(weakest));
        }
    }

    bool could_take(const ElementCandidate& a, const ElementCandidate& b) const {
        const ModelLine& principal = a.lines[a.principal];
        const double within = kConfusableFwhm * axis_.fwhm_kev(principal.energy_kev);
        return std::any_of(b.lines.begin(), b.lines.end(), [&](const ModelLine& line) {
            return line.weight >= kConfusableLineShare && std::abs(line.energy_kev - principal.energy_kev) <= within;
        });
    }

    // Of two elements that explain the same counts, the one with which the whole model fits
    // significantly better; about equally, the element in place stays (the confusable-line check
    // flags the pair).
    void swap_confusable_pairs() {
        for (std::size_t s = 0; s < selected_.size(); ++s) {
            const std::size_t present = selected_[s];
            for (std::size_t i = 0; i < candidates_.size(); ++i) {
                if (is_selected(i) || !(could_take(candidates_[i], candidates_[present]) ||
                                        could_take(candidates_[present], candidates_[i]))) {
                    continue;
                }
                std::vector<std::size_t> trial = selected_;
                trial[s] = i;
                whole_ = {candidates_[present].symbol};
                const ModelFit as_is = refit(selected_);
                whole_ = {candidates_[i].symbol};
                const ModelFit swapped = refit(trial);
                whole_.clear();
                if (!(swapped.ok && as_is.ok && as_is.misfit - swapped.misfit >= criterion_)) {
                    continue;
                }
                std::vector<ModelComponent> components;
                const ModelFit fit = refit(trial, &components);
                if (fit.ok) {
                    const std::vector<std::size_t> before = selected_;
                    const ModelFit fit_before = fit_;
                    const std::vector<ModelComponent> components_before = components_;
                    selected_ = trial;
                    fit_ = fit;
                    components_ = std::move(components);
                    if (!holds(i)) {
                        selected_ = before;
                        fit_ = fit_before;
                        components_ = components_before;
                        continue;
                    }
                    break;
                }
            }
        }
    }

    const std::vector<double>& counts_;
    const ModelAxis& axis_;
    const std::vector<ElementCandidate>& candidates_;
    const ElementDatabase& database_;
    std::vector<double> shape_;
    std::vector<ModelComponent> base_;
    std::vector<ModelCurve> curves_;
    double total_counts_ = 0.0;
    double criterion_ = 0.0;
    std::vector<std::size_t> selected_;
    std::set<std::size_t> rejected_;
    std::set<std::string> whole_;  // present elements fitted whole (parts_of)
    std::vector<ModelComponent> components_;
    ModelFit fit_;
};

// The misfit of the continuum and the given candidates (each with its families in the table's
// ratios) on an axis of this configuration.
double misfit_with(const std::vector<double>& counts, const ProcessingStageConfig& config, const ModelAxis& range,
                   double beam_kev, const std::vector<const ElementCandidate*>& elements,
                   const ElementDatabase& database) {
    const ModelAxis axis(config, counts.size(), range.lowest_kev(), range.highest_kev());
    std::vector<ModelComponent> components =
        continuum_components(axis, beam_kev, continuum_shape(axis, beam_kev, database));
    for (const ElementCandidate* c : elements) {
        for (const LineFamily family : families_of(*c)) {
            ModelComponent part;
            part.kind = ComponentKind::Element;
            part.curve = element_curve(*c, axis, database, family);
            components.push_back(std::move(part));
        }
    }
    const ModelFit fit = fit_spectrum_model(counts, axis, components);
    return fit.ok ? fit.misfit : std::numeric_limits<double>::infinity();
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
    for (std::size_t step = 0; step < kResponseElements; ++step) {
        const ModelFit fit = fit_spectrum_model(counts, axis, components);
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
    Parameter parameters[] = {{0.0, kResponseOffsetStepKev, -4.0 * kResponseOffsetStepKev, 4.0 * kResponseOffsetStepKev},
                              {1.0, kResponseGainStep, 1.0 - 4.0 * kResponseGainStep, 1.0 + 4.0 * kResponseGainStep},
                              {1.0, kResponseWidthStep, 1.0 - 4.0 * kResponseWidthStep, 1.0 + 8.0 * kResponseWidthStep}};
    const auto adjusted = [&]() {
        ProcessingStageConfig c = config;
        c.c0 = config.c0 + parameters[0].value;
        c.c1 = config.c1 * parameters[1].value;
        c.c2 = config.c2 * parameters[1].value;
        c.fwhm_scale = (config.fwhm_scale > 0.0 ? config.fwhm_scale : 1.0) * parameters[2].value;
        return c;
    };
    double best = misfit_with(counts, adjusted(), axis, beam_kev, strongest, database);
    for (int round = 0; round < kResponseRounds; ++round) {
        for (Parameter& p : parameters) {
            for (const double direction : {1.0, -1.0}) {
                for (;;) {
                    const double kept = p.value;
                    p.value = std::clamp(kept + direction * p.step, p.low, p.high);
                    const double misfit =
                        p.value == kept ? best : misfit_with(counts, adjusted(), axis, beam_kev, strongest, database);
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
    return adjusted();
}

double entry_criterion(std::size_t tried) {
    const double tail = kFalseElementProbability / static_cast<double>(std::max<std::size_t>(tried, 1));
    // The one-sided normal quantile of the tail (a non-negative amplitude), by bisection.
    double lo = 0.0;
    double hi = 40.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (0.5 * std::erfc(mid / std::numbers::sqrt2) > tail) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const double z = 0.5 * (lo + hi);
    return z * z;
}

ModelSelection select_elements(const std::vector<double>& counts, const ModelAxis& axis, double beam_kev,
                               const std::vector<ElementCandidate>& candidates, const ElementDatabase& database) {
    return Selection(counts, axis, beam_kev, candidates, database).run();
}

}  // namespace tyx::algorithm
