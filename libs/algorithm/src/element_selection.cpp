#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>

#include "tyx/algorithm/model_identification.h"
#include "candidate_lines.h"
#include "entry_screen.h"
#include "estimate_errors.h"
#include "family_tails.h"
#include "filtered_parts.h"
#include "parallel_work.h"
#include "rival_lines.h"
#include "selection_counts.h"
#include "selection_drawings.h"
#include "shape_reach.h"
#include "sum_peaks.h"
#include "top_hat.h"

namespace tyx::algorithm {

namespace {

// Of the strongest lines of the present elements, this many make sum peaks with each other.
constexpr std::size_t kSumPeakParents = 3;
// An element's other families in sight must show at least this share of what the table's ratio to
// its principal family expects; below 1 keV (the window, the specimen's absorption and its surface
// make the table least trustworthy there) the soft share.
constexpr double kFamilyAgreement = 1.0 / 3.0;
constexpr double kSoftFamilyAgreement = 0.1;
// The least line-shape error the selection assumes, however well the tallest lines fit: the
// tables' line energies are good to about an eV, which misfits a line's flank by this share. A
// minor line tens of eV beside a major one is told from the major line's place no closer: 2 % Ti
// K-alpha 45 eV above Ba L-alpha in a Ba-Ti glass is 4.5 eV of Ba L-alpha's place, and each eV
// moves Ti's estimate by a quarter of its counts.
constexpr double kLeastLineShapeError = 0.01;

// A listed element's amount must stand this many of its errors above nothing (one-sided, 2.3 %
// by chance where it is absent).
constexpr double kListedSignificance = 2.0;

constexpr int kMostSteps = 40;
constexpr int kSelectionRounds = 3;

class Selection {
public:
    Selection(const SelectionCounts& counts, const std::vector<ElementCandidate>& candidates,
              const ElementDatabase& database, const std::vector<std::string>& required)
        : counts_(counts),
          axis_(counts.axis),
          filter_(counts.filter),
          candidates_(candidates),
          y_(counts.y),
          reach_(counts.reach),
          counting_(counts.counting),
          fy_(counts.fy),
          counts_reach_(counts.counts_reach),
          weights_(counts.weights),
          total_counts_(counts.total_counts),
          hard_begin_(counts.hard_begin),
          drawings_(draw_candidates(candidates, axis_, filter_, database,
                                    [this](std::size_t i, std::size_t f) { return family_key(i, f); })) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (std::find(required.begin(), required.end(), candidates[i].symbol) != required.end()) {
                required_.push_back(i);
            }
        }
        const ModelAxis& axis = axis_;
        if (kSiKalphaKev > axis.lowest_kev() && kSiKalphaKev < axis.highest_kev() && counts.above_edge > 0.0) {
            ModelComponent fluorescence;
            fluorescence.kind = ComponentKind::SiInternalFluorescence;
            fluorescence.label = "Si internal fluorescence";
            fluorescence.energy_kev = kSiKalphaKev;
            fluorescence.curve.add_gaussian(axis, kSiKalphaKev, axis.sigma_kev(kSiKalphaKev), 1.0);
            fluorescence.upper = kMostSiInternalFluorescence * counts.above_edge;
            base_.push_back(part_of(std::move(fluorescence), kFluorescenceKey));
        }
    }

    ModelSelection run(const std::vector<std::string>& start, bool one_round) {
        ModelSelection out;
        out.candidates_tried = candidates_.size();
        out.entry_criterion = entry_criterion(candidates_.size());
        criterion_ = out.entry_criterion;
        if (filter_.valid_end() <= filter_.valid_begin()) {
            return out;
        }
        std::vector<std::size_t> first = required_;
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            if (!is_required(i) && std::find(start.begin(), start.end(), candidates_[i].symbol) != start.end()) {
                first.push_back(i);
            }
        }
        accept(first);
        if (!fit_.ok) {
            return out;
        }
        // Entries and removals until the set holds: an element refused beside one that has since
        // left is tried again.
        for (int round = 0; round < (one_round ? 1 : kSelectionRounds); ++round) {
            const std::vector<std::size_t> before = selected_;
            add_while_significant();
            remove_while_insignificant();
            if (one_round) {
                break;  // a first pass: the rivals are the next one's to settle
            }
            resolve_rivals();
            remove_while_insignificant();
            if (selected_ == before) {
                break;
            }
            rejected_.assign(candidates_.size(), false);
        }
        accept(selected_);  // the sum peaks of the final amplitudes
        out.ok = fit_.ok;
        // A required element holds its counts in the fit either way. The list has said it is there,
        // so no search over candidates is charged for: it is reported where its amount stands
        // kListedSignificance errors above nothing and its lines hold as another element's would.
        for (const std::size_t i : selected_) {
            Judgement judgement = judge(i);
            if (is_required(i)) {
                judgement.criterion = kListedSignificance * kListedSignificance;
                if (judgement.margin() < 1.0) {
                    continue;
                }
            }
            out.elements.push_back(judgement.element);
        }
        std::sort(out.elements.begin(), out.elements.end(),
                  [](const SelectedElement& a, const SelectedElement& b) { return a.misfit_cost > b.misfit_cost; });
        ModelFit& fit = out.fit;
        fit.ok = fit_.ok;
        fit.amplitudes = fit_.amplitudes;
        fit.misfit = fit_.ok ? least_squares_.misfit(parts_, fit_) : 0.0;
        fit.model = lines_model(parts_, fit_.amplitudes, "");
        fit.variance = counting_;
        for (std::size_t j = 0; j < parts_.size(); ++j) {
            out.components.push_back(parts_[j].component());
            out.components.back().lower = parts_[j].lower;
            out.components.back().upper = parts_[j].upper;
            out.components.back().amplitude = fit_.amplitudes[j];
        }
        return out;
    }

private:
    Part part_of(ModelComponent component, std::uint32_t key) const {
        return filtered_part(std::move(component), filter_, axis_.first(), key);
    }

    // Each part's filtered curve is made once: the fluorescence, then per candidate its families
    // (at most four), then its families' tails, then the sum peaks as they come.
    static constexpr std::uint32_t kFluorescenceKey = 1;
    std::uint32_t family_key(std::size_t candidate, std::size_t family) const {
        return static_cast<std::uint32_t>(2 + 4 * candidate + family);
    }
    // The parts for a set of elements: the detector's fluorescence, each element's families with
    // their tails and the sum peaks of the strongest lines of the present fit. A family's tail
    // holds the share of its counts measured standards bound it to, else 0 to
    // kMostIncompleteCharge; it is fitted only where the most it can hold could reach the
    // detection limit over the counts it spreads over: a free tail that cannot show only takes
    // counts from its neighbours' estimates.
    std::vector<Part> assemble(const std::vector<std::size_t>& elements) const {
        // The sum peaks are found first for the room the parts take (each part is formed once,
        // whichever is asked for first).
        std::vector<Part> sums = sum_peaks(elements);
        std::size_t room = base_.size() + sums.size();
        for (const std::size_t i : elements) {
            room += 2 * families_[i].size();  // each family and its tail
        }
        std::vector<Part> out;
        out.reserve(room);
        out.insert(out.end(), base_.begin(), base_.end());
        for (const std::size_t i : elements) {
            for (std::size_t f = 0; f < families_[i].size(); ++f) {
                const Part& family = families_[i][f];
                out.push_back(family);
                const double amplitude = amplitude_of(family);
                const TailShareBounds share = tails_.share_bounds(i, family_order_[i][f]);
                const double most = share.upper * amplitude;
                if (!(most > 0.0)) {
                    continue;  // its tail is drawn once it could hold something
                }
                const FamilyTail tail = tails_.of(i, f, family_order_[i][f]);
                if (tail.part != nullptr && most > currie_detection_limit(tail.counts_under)) {
                    out.push_back(*tail.part);
                    out.back().lower = share.lower * amplitude;
                    out.back().upper = most;
                }
            }
        }
        std::move(sums.begin(), sums.end(), std::back_inserter(out));
        return out;
    }

    // The sum peaks of the strongest lines of the present fit.
    std::vector<Part> sum_peaks(const std::vector<std::size_t>& elements) const {
        std::vector<SumParent> parents;
        std::size_t lines = 0;
        for (const std::size_t i : elements) {
            lines += candidates_[i].lines.size();
        }
        parents.reserve(lines);
        for (const std::size_t i : elements) {
            const ElementCandidate& c = candidates_[i];
            const FamilyAmplitudes amplitudes = family_amplitudes(i);
            for (std::size_t l = 0; l < c.lines.size(); ++l) {
                const ModelLine& line = c.lines[l];
                const double counts = amplitudes[static_cast<std::size_t>(line.family)] * share_of(c, line);
                if (counts > 0.0) {
                    parents.push_back({{i, l}, line.energy_kev, counts});
                }
            }
        }
        std::sort(parents.begin(), parents.end(),
                  [](const SumParent& a, const SumParent& b) { return a.counts > b.counts; });
        parents.resize(std::min(parents.size(), kSumPeakParents));
        std::vector<Part> sums = sum_peaks_.of(parents, total_counts_);
        // A tail is no larger than the peak the present fit found: bounded by the most that can pile
        // up alone, it took up a small peak below the sum's place.
        for (std::size_t j = 1; j < sums.size(); ++j) {
            if (sums[j].component().kind == ComponentKind::SumPeakTail) {
                const double found = std::max(amplitude_of(sums[j - 1]), 0.0);
                sums[j].upper = std::min(sums[j].upper, found);
            }
        }
        return sums;
    }

    // line_share of a line of a candidate, formed once.
    double share_of(const ElementCandidate& c, const ModelLine& line) const {
        return shares_[static_cast<std::size_t>(&c - candidates_.data())][static_cast<std::size_t>(&line - c.lines.data())];
    }

    // Where the present fit holds a part, by its key (parts_.size(): not in the fit).
    std::size_t present_index(const Part& part) const {
        if (indices_generation_ != generation_) {
            // The keys run to hundreds and a fit holds a few dozen: only those set last are cleared.
            for (const std::uint32_t key : indexed_keys_) {
                index_by_key_[key] = 0;
            }
            indexed_keys_.clear();
            for (std::size_t j = 0; j < parts_.size(); ++j) {
                if (index_by_key_.size() <= parts_[j].key) {
                    index_by_key_.resize(parts_[j].key + 1, 0);
                }
                index_by_key_[parts_[j].key] = j + 1;
                indexed_keys_.push_back(parts_[j].key);
            }
            indices_generation_ = generation_;
        }
        return part.key < index_by_key_.size() && index_by_key_[part.key] > 0 ? index_by_key_[part.key] - 1
                                                                               : parts_.size();
    }
    // The present fit's amplitude of a part, or of a candidate's family (0: not in the fit); the
    // parts of every trial set are assembled from the present amplitudes.
    double amplitude_of(const Part& part) const {
        const std::size_t j = present_index(part);
        return j < parts_.size() && j < fit_.amplitudes.size() ? fit_.amplitudes[j] : 0.0;
    }
    double amplitude_of(std::size_t candidate, LineFamily family) const {
        const Part* part = drawings_->family_part(candidate, family);
        return part != nullptr ? amplitude_of(*part) : 0.0;
    }
    // The present fit's amplitude of each of the candidate's families.
    FamilyAmplitudes family_amplitudes(std::size_t candidate) const {
        FamilyAmplitudes out{};
        for (std::size_t f = 0; f < families_[candidate].size(); ++f) {
            out[static_cast<std::size_t>(family_order_[candidate][f])] = amplitude_of(families_[candidate][f]);
        }
        return out;
    }

    // The misfit with each filtered count's variance widened by the line-shape error of the lines
    // about it, the lower of the model's and the counts' own: of two models, the one that fits
    // better where it is trusted. A model's line where the counts have none (Br L-beta on the
    // flank of Al K-alpha) is no more excused than a peak of the counts it leaves out (Zr K-alpha
    // when P K-alpha takes Zr L-alpha's place).
    double tolerant_misfit(const std::vector<Part>& parts, const FilteredFit& f, double hard_shape_error) const {
        const std::vector<double> r = residual(parts, f.amplitudes);
        std::vector<double> reach = shape_reach(lines_model(parts, f.amplitudes, ""));
        for (std::size_t k = 0; k < reach.size() && k < counts_reach_.size(); ++k) {
            reach[k] = std::min(reach[k], counts_reach_[k]);
        }
        double total = 0.0;
        for (std::size_t k = 0; k < r.size(); ++k) {
            if (weights_[k] > 0.0) {
                const double shape = (k < hard_begin_ ? kLineShapeError : hard_shape_error) * reach[k];
                total += r[k] * r[k] / (1.0 / weights_[k] + shape * shape);
            }
        }
        return total;
    }

    std::vector<double> residual(const std::vector<Part>& parts, const std::vector<double>& x) const {
        return least_squares_.residual(parts, x);
    }

    // Started from where the present fit holds its parts at their bounds.
    FilteredFit fit(const std::vector<Part>& parts) const { return least_squares_.fit(parts, parts_, fit_); }

    // The modelled lines (raw counts per channel of the axis) of every part but the element's.
    std::vector<double> lines_model(const std::vector<Part>& parts, const std::vector<double>& x,
                                    const std::string& but) const {
        std::vector<double> out(filter_.size(), 0.0);
        add_lines(parts, x, but, axis_.first(), out, 0, out.size());
        return out;
    }

    // The modelled lines' largest value within a standard deviation of the resolution of each
    // channel (ShapeReach says why).
    std::vector<double> shape_reach(std::vector<double> lines) const { return reach_(std::move(lines)); }

    // shape_reach of the present fit's lines, formed once for the fit, and of them without an
    // element's: redone only where its lines stand.
    template <typename Form>
    static const std::vector<double>& formed(std::vector<double>& kept, const Form& form) {
        return kept.empty() ? kept = form() : kept;
    }
    const std::vector<double>& present_reach() const {
        return formed(present_reach_, [&] { return shape_reach(present_lines()); });
    }
    const std::vector<double>& present_lines() const {
        return formed(present_lines_, [&] { return lines_model(parts_, fit_.amplitudes, ""); });
    }
    const std::vector<double>& present_residual() const {
        return formed(present_residual_, [&] { return residual(parts_, fit_.amplitudes); });
    }
    // The present fit has changed: what was formed of it goes.
    void forget_present() {
        generation_ = ++generations_;
        judgements_.clear();
        present_reach_.clear();
        present_lines_.clear();
        present_residual_.clear();
        measured_.formed = false;
    }
    // present_reach without the element's lines, until the next element is left out.
    const std::vector<double>& present_reach_without(const std::string& element) const {
        if (reach_without_generation_ != generation_) {
            reach_without_.forget();
            reach_without_generation_ = generation_;
        }
        return reach_without_(present_reach(), parts_, fit_.amplitudes, element, axis_.first());
    }

    // estimate_error of the present fit. With least_shape the line-shape error is the least the
    // selection assumes: the entry ranks candidates so, because a missing element's counts inflate
    // the shape error the present fit shows (S K-alpha left in the Mo L and Pb M peak read as a 5 %
    // error), which would hide that very element; a candidate's judgement, with it fitted,
    // measures the error anew.
    // continuum, where given, stands for the counts the present lines leave.
    double carried_error(const Sparse& t, const std::vector<double>& reach, double systematic = 0.0,
                         bool least_shape = false, const std::vector<double>* continuum = nullptr) const {
        const Measured& measured = this->measured();
        return estimate_error(t, counts_, continuum != nullptr ? *continuum : measured.continuum, reach,
                              least_shape ? kLeastLineShapeError : measured.soft_shape_error,
                              least_shape ? kLeastLineShapeError : measured.shape_error, systematic);
    }

    // What the estimate sum_i v_i filtered_i takes up of the other present elements' lines if their
    // shares of their families were not the table's (add_shares_variance says how far), at the
    // present fit's amplitudes. u is the estimate carried back through the filter.
    double shares_error(const Sparse& u, std::size_t element) const {
        double variance = 0.0;
        for (const std::size_t other : selected_) {
            if (other == element) {
                continue;
            }
            const SelectionDrawings::Lines& drawn = drawings_->lines_of(other);
            const DrawnLines lines{candidates_[other], drawn.kinds, shares_[other], drawn.lines, drawn.escapes};
            add_shares_variance(variance, u, lines, family_amplitudes(other), axis_.first());
        }
        return std::sqrt(variance);
    }

    // The amplitude over its error of the present fit's part j, the element's family, with the
    // fit's free parts and these refitted together without bounds, the parts held at a bound kept
    // there: how far removing it, the others refitted, would move the misfit, in units of its
    // error. A rival held at 0 by the bounds still takes its share of the counts here.
    double significance(std::size_t j, std::size_t element, LineFamily family, const std::vector<double>& reach) const {
        const std::vector<Part>& parts = parts_;
        const FilteredFit& f = fit_;
        // Held where the fit put them: the element's own tails (freed, Zn L's under Cu L in brass
        // took up its estimate) and the Si internal fluorescence (freed, it took 1 % Si's in steel).
        std::vector<std::size_t> held;
        for (std::size_t q = 0; q < parts.size(); ++q) {
            const ModelComponent& part = parts[q].component();
            if ((part.kind == ComponentKind::IncompleteCharge && part.element == candidates_[element].symbol) ||
                part.kind == ComponentKind::SiInternalFluorescence) {
                held.push_back(q);
            }
        }
        // An estimate carried back through the filter once for both of its errors; extra parts
        // follow the parts in its index.
        const auto z_of = [&](const Refit& r, const std::vector<Part>& extra) {
            if (!r.ok || !(r.amplitude > 0.0)) {
                return 0.0;
            }
            std::vector<CarriedTerm> terms;
            for (std::size_t q = 0; q < r.index.size(); ++q) {
                const std::size_t i = r.index[q];
                terms.push_back({i < parts.size() ? &parts[i] : &extra[i - parts.size()], r.estimate[q]});
            }
            const Sparse u = least_squares_.carried_sum(terms, filter_);
            const double error = carried_error(u, reach, shares_error(u, element));
            return error > 0.0 ? r.amplitude / error : 0.0;
        };
        const Refit solved = least_squares_.refit_with(parts, f, j, held);
        const double z = z_of(solved, {});
        // The estimate weighs the family's lines by their counts, not by how well the model knows
        // what stands under them: V K-alpha on Ti K-beta's peak carried V K's estimate, and with it
        // Ti K-beta's share and shape errors (V 2 sigma in Ti-6Al-4V), where V K-beta stands clear.
        // The family's lines under taller lines of the other elements are refitted free beside it,
        // so that its lines that stand clear estimate it, and the better of the two estimates
        // judges the family. A family that shows already needs no second.
        const std::vector<Part> under =
            z > 0.0 && z * z < criterion_
                ? own_lines_under_others(element, family, solved.amplitude, reach)
                : std::vector<Part>{};
        return under.empty() ? z : std::max(z, z_of(least_squares_.refit_with(parts, f, j, held, under), under));
    }

    // The lines of the candidate's family whose counts at this amplitude stand below what the other
    // present elements' lines hold at their place, each a part of one count; none where no line of
    // the family stands clear.
    std::vector<Part> own_lines_under_others(std::size_t element, LineFamily family, double amplitude,
                                             const std::vector<double>& reach) const {
        const ElementCandidate& c = candidates_[element];
        const std::vector<ModelCurve>& curves = drawings_->lines_of(element).lines;
        std::vector<Part> under;
        bool clear = false;
        for (std::size_t l = 0; l < c.lines.size(); ++l) {
            const auto k = static_cast<std::size_t>(
                std::max(std::round(axis_.channel(c.lines[l].energy_kev)), static_cast<double>(axis_.first())));
            if (c.lines[l].family != family) {
                continue;
            }
            if (k - axis_.first() >= reach.size() ||
                !(reach[k - axis_.first()] > amplitude * share_of(c, c.lines[l]) * curves[l].at(k))) {
                clear = true;
                continue;
            }
            ModelComponent line;
            line.kind = ComponentKind::Element;
            line.element = c.symbol;
            line.curve = curves[l];
            under.push_back(part_of(std::move(line), 0));
        }
        return clear ? under : std::vector<Part>{};
    }

    void accept(const std::vector<std::size_t>& elements) {
        selected_ = elements;
        std::vector<Part> parts = assemble(selected_);
        FilteredFit f = fit(parts);
        if (!f.ok) {
            // A fit that cannot be solved holds nothing: every element in it fails its judgement.
            f.amplitudes.assign(parts.size(), 0.0);
        }
        parts_ = std::move(parts);
        fit_ = std::move(f);
        forget_present();
        // Sum peaks follow the amplitudes: once more with this fit's.
        parts = assemble(selected_);
        f = fit(parts);
        if (f.ok) {
            parts_ = std::move(parts);
            fit_ = std::move(f);
        }
        forget_present();
    }

    // What the present fit shows, formed when a judgement first asks (a trial refused on its
    // amplitudes alone needs none of it): the counts its lines leave, and its lines' shape error
    // above kSoftLineKev and below it (the soft lines' shares and the window's edges make the
    // softer one the larger as a rule).
    struct Measured {
        bool formed = false;
        std::vector<double> continuum;
        double shape_error = kLineShapeError;
        double soft_shape_error = kLineShapeError;
    };
    const Measured& measured() const {
        Measured& out = measured_;
        if (out.formed) {
            return out;
        }
        out.formed = true;
        out.shape_error = kLineShapeError;
        out.soft_shape_error = kLineShapeError;
        if (!fit_.ok) {
            out.continuum = y_;
        } else {
            // Over the last fit's storage where it is kept: every value is written before it is read.
            const std::vector<double>& lines = present_lines();
            out.continuum.resize(y_.size());
            for (std::size_t k = 0; k < out.continuum.size(); ++k) {
                out.continuum[k] = std::max(y_[k] - lines[k], 0.0);
            }
            const std::vector<double>& r = present_residual();
            out.shape_error = measured_shape_error(lines, r, weights_, hard_begin_, lines.size(), kLeastLineShapeError);
            out.soft_shape_error = measured_shape_error(lines, r, weights_, 0, hard_begin_, kLeastLineShapeError);
        }
        return out;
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

    // What a deciding family asks of the element's counts: its strongest line above the detection
    // limit, the other families in sight in agreement with it.
    struct Decision {
        double decisive_counts = 0.0;  // of the deciding family's strongest line
        double decisive_limit = 0.0;   // its detection limit
        double agreement = 1.0;        // the lowest of its families' shown over required counts
        double margin() const { return std::min(decisive_counts / std::max(decisive_limit, 1e-9), agreement); }
    };
    // The element judged in the present fit with the lines of the other present elements near its
    // principal line freed: the significance of its principal family, its principal line against
    // its detection limit, and how its other families in sight agree.
    struct Judgement {
        SelectedElement element;
        double criterion = 0.0;
        Decision decision;
        // Below 1 when one of the conditions fails.
        double margin() const {
            return std::min(element.misfit_cost / std::max(criterion, 1e-9), decision.margin());
        }
    };

    // The present fit's judgements, each formed once: the removal asks again of the elements the
    // entry and the rivals' trials have just judged.
    const Judgement& judge(std::size_t index) const {
        const auto [it, inserted] = judgements_.try_emplace(index);
        if (inserted) {
            it->second = judged_anew(index);
        }
        return it->second;
    }

    Judgement judged_anew(std::size_t index) const {
        const ElementCandidate& c = candidates_[index];
        const ModelLine& principal = c.lines[c.principal];
        Judgement out;
        out.criterion = criterion_;
        out.element.symbol = c.symbol;
        if (!fit_.ok) {
            return out;
        }
        // The hardest family that shows the element significantly decides (the table's ratio of a
        // soft family to the others is the least trustworthy), else the one that shows it best;
        // its other families in sight must agree. Taken hardest first, the first that shows decides
        // and the softer ones need no significance.
        const std::vector<double>& reach = present_reach_without(c.symbol);
        const LineFamilies& families = family_order_[index];
        std::vector<std::size_t> hardest_first(families.size());
        std::iota(hardest_first.begin(), hardest_first.end(), std::size_t{0});
        const auto kev_of = [&](std::size_t k) { return strongest_of(c, families[k])->energy_kev; };
        std::stable_sort(hardest_first.begin(), hardest_first.end(),
                         [&](std::size_t a, std::size_t b) { return kev_of(a) > kev_of(b); });
        std::vector<double> z(families.size(), 0.0);
        LineFamily deciding = principal.family;
        double best_z = -1.0;
        for (const std::size_t k : hardest_first) {
            const std::size_t j = present_index(families_[index][k]);
            z[k] = j < parts_.size() ? significance(j, index, families[k], reach) : 0.0;
            if (z[k] * z[k] >= criterion_) {
                best_z = z[k];
                deciding = families[k];
                break;
            }
        }
        for (std::size_t k = 0; k < families.size() && best_z * best_z < criterion_; ++k) {
            if (z[k] > best_z) {
                best_z = z[k];
                deciding = families[k];
            }
        }
        out.element.misfit_cost = best_z * best_z;
        out.decision = decided_by(index, deciding);
        out.element.principal_counts = amplitude_of(index, principal.family) * share_of(c, principal);
        out.element.detection_limit = detection_limit(principal.energy_kev, parts_, fit_.amplitudes, c.symbol);
        return out;
    }

    // The specimen's absorption and the window cut a softer family more than a harder one: a
    // softer family below 1 keV is never required (Ti L in pure Ti at 10 kV shows a thirtieth of
    // the table's share), a softer one above it to kSoftFamilyAgreement, a harder one, which
    // nothing cuts more than the deciding family, to kFamilyAgreement (kSoftFamilyAgreement
    // against a soft deciding family, whose share of the counts the table knows least).
    Decision decided_by(std::size_t index, LineFamily deciding) const {
        const ElementCandidate& c = candidates_[index];
        Decision out;
        const ModelLine* line = strongest_of(c, deciding);
        const double decided = amplitude_of(index, deciding);
        out.decisive_counts = decided * share_of(c, *line);
        out.decisive_limit = detection_limit(line->energy_kev, parts_, fit_.amplitudes, c.symbol);
        for (const LineFamily family : family_order_[index]) {
            const ModelLine* strongest = strongest_of(c, family);
            const bool softer = strongest->energy_kev < line->energy_kev;
            if (family == deciding || (softer && strongest->energy_kev < kSoftLineKev)) {
                continue;
            }
            const double expected = decided * family_weight(c, family) / family_weight(c, deciding);
            const double share = softer || line->energy_kev < kSoftLineKev ? kSoftFamilyAgreement : kFamilyAgreement;
            const double limit = detection_limit(strongest->energy_kev, parts_, fit_.amplitudes, c.symbol);
            // In sight: what the table expects of its strongest line would stand out.
            if (expected * share_of(c, *strongest) < limit) {
                continue;
            }
            out.agreement = std::min(out.agreement, amplitude_of(index, family) / (share * expected));
        }
        return out;
    }

    // Whether the element fails its judgement in the present fit whichever family decides: each,
    // deciding, leaves its line below the detection limit or a family in sight without its share
    // (where none shows, the misfit fails). A trial refused so needs no significance.
    bool fails_whichever_decides(std::size_t index) const {
        const LineFamilies& families = family_order_[index];
        return fit_.ok && std::all_of(families.begin(), families.end(),
                                      [&](LineFamily f) { return decided_by(index, f).margin() < 1.0; });
    }

    double detection_limit(double energy_kev, const std::vector<Part>& parts, const std::vector<double>& x,
                           const std::string& element) const {
        const auto [lo, hi] = detection_window(axis_, energy_kev);
        double under = 0.0;
        for (std::size_t k = lo; k <= hi; ++k) {
            under += y_[k - axis_.first()];
        }
        // Over the window's channels that the element's curves reach: elsewhere they take nothing.
        for (std::size_t j = 0; j < parts.size(); ++j) {
            if (parts[j].component().element == element) {
                for (const CurveSegment& s : parts[j].component().curve.segments()) {
                    const std::size_t to = std::min(hi + 1, s.start + s.values.size());
                    for (std::size_t k = std::max(lo, s.start); k < to; ++k) {
                        under -= x[j] * s.values[k - s.start];
                    }
                }
            }
        }
        return currie_detection_limit(under);
    }

    bool is_selected(std::size_t i) const { return std::find(selected_.begin(), selected_.end(), i) != selected_.end(); }
    bool is_required(std::size_t i) const { return std::find(required_.begin(), required_.end(), i) != required_.end(); }

    // The present fit's residual as the entry test reads it: weighted, and its product with each
    // free part's filtered curve (nothing but rounding: the fit's normal equations).
    struct Residual {
        std::vector<double> weighted;
        std::vector<double> by_free_part;
    };

    // Formed over the last one's storage, every value written before it is read: a whole axis each
    // time the entries are read.
    const Residual& entry_residual() const {
        Residual& out = entry_residual_;
        const std::vector<double>& r = present_residual();
        out.weighted.resize(r.size());
        for (std::size_t k = 0; k < r.size(); ++k) {
            out.weighted[k] = r[k] * weights_[k];
        }
        out.by_free_part.clear();
        for (const std::size_t j : fit_.free_index) {
            out.by_free_part.push_back(sum_of_products(parts_[j].filtered(), out.weighted));
        }
        return out;
    }

    // The family's template g with what the present fit's free parts f_p would take of it
    // projected out, v = W (g - sum_p c_p f_p): its amplitude, were it fitted with them, is its
    // product with the residual over its product with this (the reading). v carried back through
    // the filter is a sum over the template and the parts, each formed once for the selection; a
    // part the template does not meet through the normal matrix moves by nothing.
    double entry_significance(const Part& family, const EntryReading& reading, const std::vector<double>& reach) const {
        if (!(reading.gr > 0.0)) {
            return 0.0;
        }
        std::vector<CarriedTerm> terms{{&family, 1.0}};
        for (std::size_t p = 0; p < fit_.free_index.size(); ++p) {
            if (reading.moved[p] != 0.0) {
                terms.push_back({&parts_[fit_.free_index[p]], -reading.moved[p]});
            }
        }
        const Sparse u = least_squares_.carried_sum(terms, filter_);
        if (u.values.empty()) {
            return 0.0;
        }
        // The counts the present lines leave hold the candidate's own, and the continuum's error
        // scales with them: a line on a window edge (C K-alpha 7 eV below C's) could then never
        // stand out by more than that error's share, however tall. What its estimate takes is left
        // out, as its judgement, with it fitted, does: the present continuum is lowered over the
        // family's channels for this error and put back after (elsewhere, being at least 0, it
        // stands as it would).
        measured();
        std::vector<double>& continuum = measured_.continuum;
        const ModelCurve& curve = family.component().curve;
        const double factor = -reading.amplitude;
        std::size_t channels = 0;
        for (const CurveSegment& s : curve.segments()) {
            channels += s.values.size();
        }
        std::vector<double> kept;
        kept.reserve(channels);
        for (const CurveSegment& s : curve.segments()) {
            for (std::size_t i = 0; i < s.values.size(); ++i) {
                double& c = continuum[s.start + i - axis_.first()];
                kept.push_back(c);
                c = std::max(c + factor * s.values[i], 0.0);
            }
        }
        const double error = carried_error(u, reach, 0.0, true, &continuum);
        auto from = kept.begin();
        for (const CurveSegment& s : curve.segments()) {
            std::copy_n(from, s.values.size(), continuum.begin() + static_cast<std::ptrdiff_t>(s.start - axis_.first()));
            from += static_cast<std::ptrdiff_t>(s.values.size());
        }
        return error > 0.0 ? reading.gr / error : 0.0;
    }

    // The candidate whose best family stands out of the present fit most, at least by the
    // threshold (of equals the last); candidates_.size() when none does. Each family's error is
    // formed only where its bound can reach the best yet.
    // The readings and significances are kept for the present fit: a refused newcomer leaves it
    // as it stood, and the next entry is the best of the rest.
    std::size_t most_significant_entry(double threshold) const {
        // Whether every candidate left out when the readings were made is still left out: they hold
        // for the rest.
        const auto still_left_out = [&](const std::vector<bool>& then) {
            for (std::size_t i = 0; i < then.size(); ++i) {
                if (then[i] && !rejected_[i]) {
                    return false;
                }
            }
            return true;
        };
        EntryReads& kept = entry_reads_;
        if (kept.generation != generation_ || kept.threshold != threshold ||
            !still_left_out(kept.rejected)) {
            kept = entry_reads(threshold);
        }
        std::size_t best = candidates_.size();
        double best_z = threshold;
        for (EntryReads::Read& read : kept.reads) {
            if (!EntryScreen::may_reach(read.reading.bound, best_z)) {
                break;
            }
            if (rejected_[read.candidate]) {
                continue;
            }
            if (std::isnan(read.z)) {
                read.z = entry_significance(*read.family, read.reading, present_reach());
            }
            const double z = read.z;
            if (best == candidates_.size() ? z >= best_z : z > best_z || (z == best_z && read.candidate > best)) {
                best_z = z;
                best = read.candidate;
            }
        }
        return best;
    }

    EntryReads entry_reads(double threshold) const {
        EntryReads out{generation_, threshold, rejected_, {}};
        const Residual& r = entry_residual();
        const EntryScreen screen(least_squares_, filter_, parts_, fit_, r.weighted, r.by_free_part);
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            if (is_selected(i) || rejected_[i]) {
                continue;
            }
            for (const Part& family : families_[i]) {
                EntryReading reading = screen.read(family, threshold);
                if (EntryScreen::may_reach(reading.bound, threshold)) {
                    out.reads.push_back({i, &family, std::move(reading)});
                }
            }
        }
        std::sort(out.reads.begin(), out.reads.end(),
                  [](const EntryReads::Read& a, const EntryReads::Read& b) { return a.reading.bound > b.reading.bound; });
        return out;
    }

    void add_while_significant() {
        const double threshold = std::sqrt(criterion_);
        // A newcomer taken changes what the others are judged beside: those refused so far are
        // tried again (the caller's own stay out). Pb M beside Mo L alone, whose fit missed S
        // K-alpha and so read a 5 % shape error, fell short; S entered, and Mo, judged beside it
        // without Pb at that error, left the first selection, the one the response is refined on.
        const std::vector<bool> kept_out = rejected_;
        for (int step = 0; step < kMostSteps; ++step) {
            const std::size_t best = most_significant_entry(threshold);
            if (best == candidates_.size()) {
                return;
            }
            State before = set_aside();
            std::vector<std::size_t> trial = selected_;
            trial.push_back(best);
            accept(trial);
            // An element in place that the newcomer leaves without evidence goes in the removal.
            // A refused newcomer leaves the fit as it stood, its judgements and entry readings too.
            if (!fit_.ok || fails_whichever_decides(best) || judge(best).margin() < 1.0) {
                rejected_[best] = true;
                restore(std::move(before));
            } else {
                rejected_ = kept_out;
            }
        }
    }

    // The present fit with all that was formed of it.
    struct State {
        std::vector<std::size_t> selected;
        std::vector<Part> parts;
        FilteredFit fit;
        std::uint64_t generation;
        Measured measured;
        std::unordered_map<std::size_t, Judgement> judgements;
        std::vector<double> reach;
        std::vector<double> lines;
        std::vector<double> residual;
    };
    // Before a trial set is accepted: what accept forms anew is moved, not copied (the trial starts
    // from the present set, parts and fit).
    State set_aside() {
        State out{selected_,          parts_, fit_, generation_, std::move(measured_), std::move(judgements_),
                  std::move(present_reach_), std::move(present_lines_), std::move(present_residual_)};
        forget_present();
        return out;
    }
    void restore(State state) {
        selected_ = std::move(state.selected);
        parts_ = std::move(state.parts);
        fit_ = std::move(state.fit);
        generation_ = state.generation;
        measured_ = std::move(state.measured);
        judgements_ = std::move(state.judgements);
        present_reach_ = std::move(state.reach);
        present_lines_ = std::move(state.lines);
        present_residual_ = std::move(state.residual);
    }

    // The misfit of a selection where the model is trusted, each element charged the entry
    // criterion.
    double charged_misfit(const std::vector<std::size_t>& selected, const std::vector<Part>& parts,
                          const FilteredFit& f, double hard_shape_error) const {
        return tolerant_misfit(parts, f, hard_shape_error) + criterion_ * static_cast<double>(selected.size());
    }

    // Of two elements whose decisive lines stand by each other (Al K-alpha and Br L-alpha), the
    // one with which the completed model fits better where it is trusted stays: the rival takes the
    // present one's place, the elements it leaves room for enter, and the two selections compare
    // by their charged misfits (a rival's other lines can take up another element's peak that has
    // not entered yet). The confusable-line check flags the pair.
    // The first trial, in the order of the present elements and then of the candidates, that fits
    // better is taken. Every trial starts from the present fit, so copies of the selection try them
    // side by side and only the one taken is tried again here.
    void resolve_rivals() {
        // A trial is refused or taken on the present fit alone (its settling refuses and admits on
        // its own): on the fit whose trials were all refused, which a round's entries and removals
        // refused in turn came back to, they would be again.
        if (generation_ == rivals_refused_generation_) {
            return;
        }
        std::vector<RivalTrial> trials;
        for (std::size_t s = 0; s < selected_.size(); ++s) {
            const std::size_t present = selected_[s];
            if (is_required(present)) {
                continue;
            }
            const ElementCandidate& x = candidates_[present];
            const ModelLine& decisive = x.lines[x.principal];
            for (std::size_t i = 0; i < candidates_.size(); ++i) {
                if (!is_selected(i) && rival_lines_->stands_by(decisive.energy_kev, i)) {
                    trials.push_back({s, i});
                }
            }
        }
        PresentMisfit present_misfit;
        for (std::size_t k = first_better_rival(trials); k < trials.size(); ++k) {
            if (try_rival(trials[k], present_misfit)) {
                return;
            }
        }
        rivals_refused_generation_ = generation_;
    }

    struct RivalTrial {
        std::size_t place;  // in selected_
        std::size_t rival;
    };
    // The charged misfit of the selection the trials start from, at the shape error of the last
    // comparison: formed once for them, the shape error being as a rule the least assumed.
    struct PresentMisfit {
        double shape_error = std::numeric_limits<double>::quiet_NaN();
        double charged = 0.0;
    };

    // Whether the selection with the rival in the present element's place fits better; it is kept
    // where it does, else the selection stays as it stood.
    bool try_rival(const RivalTrial& trial, PresentMisfit& present_misfit) {
        const std::size_t present = selected_[trial.place];
        const std::size_t i = trial.rival;
        measured();  // the two fits compare with the shape errors both show
        State before = set_aside();
        std::vector<std::size_t> set = selected_;
        set[trial.place] = i;
        accept(set);
        bool better = false;
        if (fit_.ok && !fails_whichever_decides(i) && judge(i).margin() >= 1.0) {
            // What the swap changes is the counts of the two rivals: the candidates that rival the
            // present element may take what the newcomer leaves of its counts, and the elements
            // that rival the newcomer may lose theirs to it. The rest of the selection has settled.
            const RivalLines& rival = *rival_lines_;
            std::vector<bool> rejected = rejected_;
            rejected_.assign(candidates_.size(), false);
            rejected_[present] = true;
            std::vector<bool> may_change(candidates_.size(), false);
            for (std::size_t c = 0; c < candidates_.size(); ++c) {
                const bool selected = is_selected(c);
                may_change[c] = c != present && (rival.rivals(present, c) || (selected && rival.rivals(i, c)));
                if (!may_change[c] && !selected) {
                    rejected_[c] = true;
                }
            }
            const std::vector<std::size_t> settled = selected_;
            add_while_significant();
            for (const std::size_t c : selected_) {
                may_change[c] = may_change[c] || std::find(settled.begin(), settled.end(), c) == settled.end();
            }
            const bool rival_leaves = remove_while_insignificant(&may_change, i);
            rejected_ = std::move(rejected);
            if (fit_.ok && !rival_leaves) {
                // Both with the smaller of the shape errors their fits show: a fit that misses
                // the tallest peak must not earn itself more tolerance.
                const double shape = std::min(before.measured.shape_error, measured().shape_error);
                if (!(present_misfit.shape_error == shape)) {
                    present_misfit = {shape, charged_misfit(before.selected, before.parts, before.fit, shape)};
                }
                better = present_misfit.charged - charged_misfit(selected_, parts_, fit_, shape) >= criterion_;
            }
        }
        if (!better) {
            restore(std::move(before));
        }
        return better;
    }

    // The first of the trials that fits better (trials.size() where none does), each tried on a
    // copy of the selection; a trial after one found better is not started. 0 where one thread
    // would try them all: here, one by one.
    std::size_t first_better_rival(const std::vector<RivalTrial>& trials) const {
        const std::size_t threads = threads_for(trials.size());
        if (threads < 2) {
            return 0;
        }
        measured();  // formed once, for every copy
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> first{trials.size()};
        run_on_threads(threads, [&] {
            Selection copy(*this);
            PresentMisfit present_misfit;
            for (std::size_t k = next++; k < trials.size() && k < first.load(); k = next++) {
                if (copy.try_rival(trials[k], present_misfit)) {
                    std::size_t seen = first.load();
                    while (k < seen && !first.compare_exchange_weak(seen, k)) {
                    }
                    return;  // the copy holds that trial's selection; the later trials are not needed
                }
            }
        });
        return first.load();
    }

    // only: the elements that may leave (all where none is given). Whether last is the next to
    // leave, where it stops before refitting without it: a rival's trial is refused without the
    // rival, whatever else would leave after it.
    bool remove_while_insignificant(const std::vector<bool>* only = nullptr,
                                    std::size_t last = std::numeric_limits<std::size_t>::max()) {
        for (int step = 0; step < kMostSteps && !selected_.empty(); ++step) {
            std::size_t weakest = candidates_.size();
            double lowest = 1.0;
            for (const std::size_t i : selected_) {
                if (is_required(i) || (only != nullptr && !(*only)[i])) {
                    continue;
                }
                const double margin = judge(i).margin();
                if (margin < lowest) {
                    lowest = margin;
                    weakest = i;
                }
            }
            if (weakest == candidates_.size()) {
                return false;
            }
            if (weakest == last) {
                return true;
            }
            accept(without(weakest));
        }
        return false;
    }

    const SelectionCounts& counts_;
    const ModelAxis& axis_;
    const TopHat& filter_;
    const std::vector<ElementCandidate>& candidates_;
    // What the selection reads of the counts (SelectionCounts says what each is).
    const std::vector<double>& y_;
    const ShapeReach& reach_;
    const std::vector<double>& counting_;
    const std::vector<double>& fy_;
    const std::vector<double>& counts_reach_;
    const std::vector<double>& weights_;
    const double total_counts_;
    const std::size_t hard_begin_;
    FilteredLeastSquares least_squares_{fy_, weights_, counting_};
    std::shared_ptr<const SelectionDrawings> drawings_;
    std::shared_ptr<const RivalLines> rival_lines_ = std::make_shared<const RivalLines>(candidates_, axis_);
    const std::vector<std::vector<double>>& shares_ = drawings_->shares;
    const std::vector<std::vector<Part>>& families_ = drawings_->families;
    const std::vector<LineFamilies>& family_order_ = drawings_->family_order;
    std::vector<Part> base_;
    FamilyTails tails_{axis_, filter_, candidates_, y_, static_cast<std::uint32_t>(2 + 4 * candidates_.size())};
    SumPeaks sum_peaks_{axis_, filter_, candidates_, static_cast<std::uint32_t>(2 + 8 * candidates_.size())};
    double criterion_ = 0.0;
    std::vector<std::size_t> required_;  // in the fit whatever their evidence: the include list's
    std::vector<std::size_t> selected_;
    std::vector<bool> rejected_ = std::vector<bool>(candidates_.size(), false);  // per candidate: refused entry
    std::vector<Part> parts_;
    FilteredFit fit_;
    mutable std::unordered_map<std::size_t, Judgement> judgements_;
    std::uint64_t generation_ = 0;   // of the present fit: each new one has its own
    std::uint64_t generations_ = 0;  // formed so far
    std::uint64_t rivals_refused_generation_ = 0;  // the last fit whose rival trials were all refused
    mutable EntryReads entry_reads_;
    mutable ReachWithout reach_without_{reach_};
    mutable std::uint64_t reach_without_generation_ = 0;  // the fit it is of
    mutable std::vector<std::size_t> index_by_key_;  // of the present fit's parts: 1 + where it holds each
    mutable std::vector<std::uint32_t> indexed_keys_;  // the keys set in it, the rest being 0
    mutable std::uint64_t indices_generation_ = 0;     // the fit they are of
    // Of the present fit, once formed: its lines' reach, its lines, its residual.
    mutable std::vector<double> present_reach_;
    mutable std::vector<double> present_lines_;
    mutable std::vector<double> present_residual_;
    mutable Measured measured_;
    mutable Residual entry_residual_;  // the last entry_residual
};

}  // namespace

ModelSelection select_elements(const std::vector<double>& counts, const ModelAxis& axis, double beam_kev,
                               const std::vector<ElementCandidate>& candidates, const ElementDatabase& database,
                               const std::vector<std::string>& required, const std::vector<std::string>& start,
                               bool one_round) {
    return select_elements(SelectionCounts(counts, axis, beam_kev, database), candidates, database, required, start,
                           one_round);
}

ModelSelection select_elements(const SelectionCounts& counts, const std::vector<ElementCandidate>& candidates,
                               const ElementDatabase& database, const std::vector<std::string>& required,
                               const std::vector<std::string>& start, bool one_round) {
    return Selection(counts, candidates, database, required).run(start, one_round);
}

}  // namespace tyx::algorithm
