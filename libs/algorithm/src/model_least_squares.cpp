#include "model_least_squares.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "two_lanes.h"

namespace tyx::algorithm {

CurvesByChannel::CurvesByChannel(const std::vector<ModelComponent>& components, std::size_t first, std::size_t n)
    : m_(components.size()) {
    // A curve's channels outside the n are left out (a curve drawn on a longer axis than the counts):
    // a segment's values [i_lo, i_hi) fall inside.
    const auto inside = [&](const CurveSegment& s) {
        const std::size_t i_lo = std::min(s.start < first ? first - s.start : 0, s.values.size());
        const std::size_t below_end = s.start < first + n ? first + n - s.start : 0;
        const std::size_t i_hi = std::max(std::min(below_end, s.values.size()), i_lo);
        return std::pair{i_lo, i_hi};
    };
    // Each channel's count of entries: a segment adds one from its first channel inside to its
    // last, told by its two ends and summed up channel by channel.
    std::vector<std::ptrdiff_t> steps(n + 1, 0);
    for (const ModelComponent& c : components) {
        for (const CurveSegment& s : c.curve.segments()) {
            const auto [i_lo, i_hi] = inside(s);
            if (i_hi > i_lo) {
                ++steps[s.start + i_lo - first];
                --steps[s.start + i_hi - first];
            }
        }
    }
    std::ptrdiff_t held = 0;
    start_.reserve(n + 1);
    start_.push_back(0);
    for (std::size_t k = 0; k < n; ++k) {
        held += steps[k];
        start_.push_back(start_.back() + static_cast<std::size_t>(held));
    }
    // Between the channels where a segment begins or ends, every channel holds the same components.
    std::vector<std::size_t> bounds = {0, n};
    for (const ModelComponent& c : components) {
        for (const CurveSegment& s : c.curve.segments()) {
            for (const std::size_t channel : {s.start, s.start + s.values.size()}) {
                bounds.push_back(std::clamp(channel, first, first + n) - first);
            }
        }
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        runs_.push_back({bounds[i], bounds[i + 1]});
    }
    // The components in their order take their places in a channel's entries: a component stands
    // at the same place in every channel of a run, taken once for the run.
    components_ = std::make_unique_for_overwrite<std::size_t[]>(start_[n]);
    values_ = std::make_unique_for_overwrite<double[]>(start_[n]);
    std::vector<std::size_t> taken(runs_.size(), 0);
    for (std::size_t j = 0; j < components.size(); ++j) {
        for (const CurveSegment& s : components[j].curve.segments()) {
            const auto [i_lo, i_hi] = inside(s);
            const std::size_t lo = s.start + i_lo - first;
            const std::size_t hi = s.start + i_hi - first;
            if (hi <= lo) {
                continue;
            }
            // The runs from the one that begins at the segment's first channel inside to its end.
            const auto begins_before = [](const Run& run, std::size_t channel) { return run.begin < channel; };
            auto r = static_cast<std::size_t>(std::lower_bound(runs_.begin(), runs_.end(), lo, begins_before) -
                                              runs_.begin());
            for (; r < runs_.size() && runs_[r].begin < hi; ++r) {
                const Run& run = runs_[r];
                const std::size_t width = start_[run.begin + 1] - start_[run.begin];
                std::size_t at = start_[run.begin] + taken[r]++;
                const double* from = s.values.data() + (run.begin + first - s.start);
                for (std::size_t k = run.begin; k < run.end; ++k, at += width) {
                    components_[at] = j;
                    values_[at] = from[k - run.begin];
                }
            }
        }
    }
}

void CurvesByChannel::channel_equations(std::size_t k, const std::vector<double>& y, const std::vector<double>& weights,
                                        std::vector<double>& gram, std::vector<double>& b) const {
    const double w = weights[k];
    for (std::size_t p = start_[k]; p < start_[k + 1]; ++p) {
        b[components_[p]] += values_[p] * y[k] * w;
        double* row = &gram[components_[p] * m_];
        for (std::size_t q = p; q < start_[k + 1]; ++q) {
            row[components_[q]] += values_[p] * values_[q] * w;
        }
    }
}

namespace {

// The upper triangle's places (p, q) of E entries in the order a run's sums hold them, padded to
// an even count with a copy of the last (its lane's sum is dropped).
template <std::size_t E>
struct UpperPairs {
    static constexpr std::size_t kSums = E * (E + 1) / 2;
    static constexpr std::size_t kLanes = (kSums + 1) / 2;
    std::size_t p[2 * kLanes] = {};
    std::size_t q[2 * kLanes] = {};
    constexpr UpperPairs() {
        std::size_t i = 0;
        for (std::size_t a = 0; a < E; ++a) {
            for (std::size_t b = a; b < E; ++b, ++i) {
                p[i] = a;
                q[i] = b;
            }
        }
        for (; i < 2 * kLanes; ++i) {
            p[i] = p[kSums - 1];
            q[i] = q[kSums - 1];
        }
    }
};

}  // namespace

template <std::size_t E>
void CurvesByChannel::run_equations(const Run& run, const std::vector<double>& y, const std::vector<double>& weights,
                                    std::vector<double>& gram, std::vector<double>& b) const {
    const std::size_t* first = components_.get() + start_[run.begin];
    const double* values = values_.get() + start_[run.begin];
    if constexpr (E == 4) {
        // The continuum's four splines, the most frequent run: its ten products and four right-hand
        // sides two by two, carried in registers from channel to channel (as one by one they are
        // carried through memory), each lane's sum the same terms in the same order.
        const std::size_t c[4] = {first[0], first[1], first[2], first[3]};
        const auto at = [&](std::size_t p, std::size_t q) -> double& { return gram[c[p] * m_ + c[q]]; };
        TwoLanes s0 = {at(0, 0), at(0, 1)};
        TwoLanes s1 = {at(0, 2), at(0, 3)};
        TwoLanes s2 = {at(1, 1), at(1, 2)};
        TwoLanes s3 = {at(1, 3), at(2, 2)};
        TwoLanes s4 = {at(2, 3), at(3, 3)};
        TwoLanes r0 = {b[c[0]], b[c[1]]};
        TwoLanes r1 = {b[c[2]], b[c[3]]};
        for (std::size_t k = run.begin; k < run.end; ++k) {
            const double* e = values + (k - run.begin) * 4;
            const TwoLanes w = {weights[k], weights[k]};
            const TwoLanes yk = {y[k], y[k]};
            const TwoLanes lo = {e[0], e[1]};
            const TwoLanes hi = {e[2], e[3]};
            r0 += lo * yk * w;
            r1 += hi * yk * w;
            s0 += TwoLanes{e[0], e[0]} * lo * w;
            s1 += TwoLanes{e[0], e[0]} * hi * w;
            s2 += TwoLanes{e[1], e[1]} * TwoLanes{e[1], e[2]} * w;
            s3 += TwoLanes{e[1], e[2]} * TwoLanes{e[3], e[2]} * w;
            s4 += TwoLanes{e[2], e[3]} * TwoLanes{e[3], e[3]} * w;
        }
        at(0, 0) = s0[0];
        at(0, 1) = s0[1];
        at(0, 2) = s1[0];
        at(0, 3) = s1[1];
        at(1, 1) = s2[0];
        at(1, 2) = s2[1];
        at(1, 3) = s3[0];
        at(2, 2) = s3[1];
        at(2, 3) = s4[0];
        at(3, 3) = s4[1];
        b[c[0]] = r0[0];
        b[c[1]] = r0[1];
        b[c[2]] = r1[0];
        b[c[3]] = r1[1];
        return;
    }
    // The sums two by two as for four entries, in the upper triangle's order.
    static constexpr UpperPairs<E> pairs;
    constexpr std::size_t kLanes = UpperPairs<E>::kLanes;
    constexpr std::size_t kRhsLanes = (E + 1) / 2;
    std::size_t component[E];
    for (std::size_t p = 0; p < E; ++p) {
        component[p] = first[p];
    }
    TwoLanes sums[kLanes];
    for (std::size_t h = 0; h < kLanes; ++h) {
        sums[h] = TwoLanes{gram[component[pairs.p[2 * h]] * m_ + component[pairs.q[2 * h]]],
                        gram[component[pairs.p[2 * h + 1]] * m_ + component[pairs.q[2 * h + 1]]]};
    }
    TwoLanes rhs[kRhsLanes];
    for (std::size_t h = 0; h < kRhsLanes; ++h) {
        rhs[h] = TwoLanes{b[component[2 * h]], b[component[std::min(2 * h + 1, E - 1)]]};
    }
    for (std::size_t k = run.begin; k < run.end; ++k) {
        const double* e = values + (k - run.begin) * E;
        const TwoLanes w = {weights[k], weights[k]};
        const TwoLanes yk = {y[k], y[k]};
        for (std::size_t h = 0; h < kRhsLanes; ++h) {
            rhs[h] += TwoLanes{e[2 * h], e[std::min(2 * h + 1, E - 1)]} * yk * w;
        }
        for (std::size_t h = 0; h < kLanes; ++h) {
            const TwoLanes left = {e[pairs.p[2 * h]], e[pairs.p[2 * h + 1]]};
            const TwoLanes right = {e[pairs.q[2 * h]], e[pairs.q[2 * h + 1]]};
            sums[h] += left * right * w;
        }
    }
    // Written from the last place down: a padding lane's copy of the last sum is written first.
    for (std::size_t i = 2 * kLanes; i-- > 0;) {
        gram[component[pairs.p[i]] * m_ + component[pairs.q[i]]] = sums[i / 2][i % 2];
    }
    for (std::size_t i = 2 * kRhsLanes; i-- > 0;) {
        b[component[std::min(i, E - 1)]] = rhs[i / 2][i % 2];
    }
}

void CurvesByChannel::normal_equations(const std::vector<double>& y, const std::vector<double>& weights,
                                       std::vector<double>& gram, std::vector<double>& b) const {
    // A channel's entries run in the components' order, so the sums reach the upper triangle
    // alone and the lower one is mirrored from it: only the upper one starts from 0.
    for (std::size_t j = 0; j < m_; ++j) {
        std::fill_n(gram.begin() + static_cast<std::ptrdiff_t>(j * m_ + j), m_ - j, 0.0);
    }
    std::fill(b.begin(), b.end(), 0.0);
    for (const Run& run : runs_) {
        switch (start_[run.begin + 1] - start_[run.begin]) {
        case 1: run_equations<1>(run, y, weights, gram, b); break;
        case 2: run_equations<2>(run, y, weights, gram, b); break;
        case 3: run_equations<3>(run, y, weights, gram, b); break;
        case 4: run_equations<4>(run, y, weights, gram, b); break;
        case 5: run_equations<5>(run, y, weights, gram, b); break;
        case 6: run_equations<6>(run, y, weights, gram, b); break;
        case 7: run_equations<7>(run, y, weights, gram, b); break;
        default:
            for (std::size_t k = run.begin; k < run.end; ++k) {
                channel_equations(k, y, weights, gram, b);
            }
        }
    }
    for (std::size_t j = 0; j < m_; ++j) {
        for (std::size_t i = 0; i < j; ++i) {
            gram[j * m_ + i] = gram[i * m_ + j];
        }
    }
}

namespace {

// A run's model and lines whose channels hold `lead` continuum entries, then the lines' up to
// `width`. Inlined where the two are constants, the sums of a run of known width are unrolled,
// each in the same order as entry by entry.
inline void combine_run(const double* values, std::size_t channels, const double* amplitude, std::size_t lead,
                        std::size_t width, double* model, double* lines) {
    for (std::size_t k = 0; k < channels; ++k) {
        const double* e = values + k * width;
        double in_model = 0.0;
        double in_lines = 0.0;
        for (std::size_t p = 0; p < lead; ++p) {
            in_model += amplitude[p] * e[p];
        }
        for (std::size_t p = lead; p < width; ++p) {
            const double v = amplitude[p] * e[p];
            in_model += v;
            in_lines += v;
        }
        model[k] = in_model;
        lines[k] = in_lines;
    }
}

}  // namespace

void CurvesByChannel::combine(const std::vector<double>& a, const std::vector<char>& is_line,
                              std::vector<double>& model, std::vector<double>& lines) const {
    // A run's amplitudes and kinds looked up once for its channels.
    std::vector<double> amplitude;
    std::vector<char> line;
    for (const Run& run : runs_) {
        const std::size_t width = start_[run.begin + 1] - start_[run.begin];
        const std::size_t* first = components_.get() + start_[run.begin];
        const double* values = values_.get() + start_[run.begin];
        amplitude.resize(width);
        line.resize(width);
        for (std::size_t p = 0; p < width; ++p) {
            amplitude[p] = a[first[p]];
            line[p] = is_line[first[p]];
        }
        // As a rule a channel holds the continuum's entries, then the lines' (the components'
        // order): the sums then run without a test per entry, in the same order.
        std::size_t lead = 0;
        while (lead < width && !line[lead]) {
            ++lead;
        }
        if (std::all_of(line.begin() + static_cast<std::ptrdiff_t>(lead), line.end(), [](char c) { return c != 0; })) {
            // Most channels hold the continuum's four splines and a few lines.
            const std::size_t channels = run.end - run.begin;
            double* const at_model = model.data() + run.begin;
            double* const at_lines = lines.data() + run.begin;
            if (lead == 4) {
                switch (width) {
                case 4: combine_run(values, channels, amplitude.data(), 4, 4, at_model, at_lines); continue;
                case 5: combine_run(values, channels, amplitude.data(), 4, 5, at_model, at_lines); continue;
                case 6: combine_run(values, channels, amplitude.data(), 4, 6, at_model, at_lines); continue;
                case 7: combine_run(values, channels, amplitude.data(), 4, 7, at_model, at_lines); continue;
                default: break;
                }
            }
            combine_run(values, channels, amplitude.data(), lead, width, at_model, at_lines);
            continue;
        }
        for (std::size_t k = run.begin; k < run.end; ++k) {
            const double* e = values + (k - run.begin) * width;
            double in_model = 0.0;
            double in_lines = 0.0;
            for (std::size_t p = 0; p < width; ++p) {
                const double v = amplitude[p] * e[p];
                in_model += v;
                if (line[p]) {
                    in_lines += v;
                }
            }
            model[k] = in_model;
            lines[k] = in_lines;
        }
    }
}

namespace {

// An active-set search (see solve_within_bounds): where Gauss-Seidel sweeps alone need tens of
// sweeps over strongly coupled splines, this needs a few solves.
class BoundedSolver {
public:
    BoundedSolver(const std::vector<double>& gram, const std::vector<double>& b,
                  const std::vector<ModelComponent>& components, double converged)
        : gram_(gram), b_(b), components_(components), m_(b.size()), converged_(converged) {}

    // a: where the search stands; the solution when one is found (else a is left as it is).
    void solve(std::vector<double>& a) const {
        std::vector<double> x(m_, 0.0);
        std::vector<char> held(m_, 0);
        for (std::size_t j = 0; j < m_; ++j) {
            if (!(gram_[j * m_ + j] > 0.0)) {
                held[j] = 1;  // meets no counts
            }
        }
        for (std::size_t step = 0; step < 2 * m_ + 2; ++step) {
            if (!solve_free(held, x)) {
                return;
            }
            bool crossed = false;
            for (std::size_t j = 0; j < m_; ++j) {
                if (!held[j] && (x[j] < components_[j].lower || x[j] > components_[j].upper)) {
                    x[j] = std::clamp(x[j], components_[j].lower, components_[j].upper);
                    held[j] = 1;
                    crossed = true;
                }
            }
            if (crossed) {
                continue;
            }
            // Every free amplitude inside its bounds: let go the held one the gradient pulls
            // inside the most, beyond what the sweeps' convergence would notice.
            double size = 0.0;
            for (std::size_t j = 0; j < m_; ++j) {
                size += std::abs(x[j]) * std::sqrt(std::max(gram_[j * m_ + j], 0.0));
            }
            std::size_t release = m_;
            double strongest = converged_ * std::max(size, 1.0);
            for (std::size_t j = 0; j < m_; ++j) {
                const double diagonal = gram_[j * m_ + j];
                if (!held[j] || !(diagonal > 0.0)) {
                    continue;
                }
                double g = b_[j];
                for (std::size_t i = 0; i < m_; ++i) {
                    g -= gram_[j * m_ + i] * x[i];
                }
                const bool inward = (x[j] <= components_[j].lower && g > 0.0) || (x[j] >= components_[j].upper && g < 0.0);
                if (inward && std::abs(g) / std::sqrt(diagonal) > strongest) {
                    strongest = std::abs(g) / std::sqrt(diagonal);
                    release = j;
                }
            }
            if (release == m_) {
                a = x;
                return;
            }
            held[release] = 0;
        }
    }

private:
    // x's free amplitudes solved with the held ones as x holds them; false when the free ones'
    // Gram matrix is not positive definite.
    bool solve_free(const std::vector<char>& held, std::vector<double>& x) const {
        // Every entry of the scratch read below is written first (the factor's upper triangle is
        // never read).
        std::vector<std::size_t>& free = scratch_.free;
        std::vector<std::size_t>& fixed = scratch_.fixed;
        free.clear();
        fixed.clear();
        for (std::size_t j = 0; j < m_; ++j) {
            (held[j] ? fixed : free).push_back(j);
        }
        const std::size_t f = free.size();
        std::vector<double>& l = scratch_.factor;
        if (l.size() < f * f) {
            l.resize(f * f);
        }
        std::vector<double>& rhs = scratch_.rhs;
        rhs.resize(f);
        for (std::size_t p = 0; p < f; ++p) {
            const double* row = &gram_[free[p] * m_];
            rhs[p] = b_[free[p]];
            for (const std::size_t i : fixed) {
                rhs[p] -= row[i] * x[i];
            }
        }
        // A row of the factor is nought left of its row's first coupling in the Gram matrix (each
        // amplitude meets only its neighbours): the sums start where both rows may hold something,
        // the terms left out being exact zeros.
        std::vector<std::size_t>& lead = scratch_.lead;
        lead.resize(f);
        for (std::size_t p = 0; p < f; ++p) {
            const double* row = &gram_[free[p] * m_];
            std::size_t k = 0;
            while (k < p && row[free[k]] == 0.0) {
                ++k;
            }
            lead[p] = k;
        }
        for (std::size_t p = 0; p < f; ++p) {
            const double* row = &gram_[free[p] * m_];
            double d = row[free[p]];
            for (std::size_t k = lead[p]; k < p; ++k) {
                d -= l[p * f + k] * l[p * f + k];
            }
            if (!(d > kPivotFloor * row[free[p]])) {
                return false;
            }
            d = std::sqrt(d);
            l[p * f + p] = d;
            for (std::size_t q = p + 1; q < f; ++q) {
                // A row that begins beyond p is nought there (its Gram entry and every term).
                if (lead[q] > p) {
                    l[q * f + p] = 0.0;
                    continue;
                }
                double v = gram_[free[q] * m_ + free[p]];
                for (std::size_t k = std::max(lead[p], lead[q]); k < p; ++k) {
                    v -= l[q * f + k] * l[p * f + k];
                }
                l[q * f + p] = v / d;
            }
        }
        for (std::size_t p = 0; p < f; ++p) {
            for (std::size_t k = lead[p]; k < p; ++k) {
                rhs[p] -= l[p * f + k] * rhs[k];
            }
            rhs[p] /= l[p * f + p];
        }
        for (std::size_t p = f; p-- > 0;) {
            for (std::size_t k = p + 1; k < f; ++k) {
                rhs[p] -= l[k * f + p] * rhs[k];
            }
            rhs[p] /= l[p * f + p];
        }
        for (std::size_t p = 0; p < f; ++p) {
            x[free[p]] = rhs[p];
        }
        return true;
    }

    // A pivot below this share of its diagonal: the free curves are (nearly) dependent.
    static constexpr double kPivotFloor = 1e-12;

    const std::vector<double>& gram_;
    const std::vector<double>& b_;
    const std::vector<ModelComponent>& components_;
    std::size_t m_;
    double converged_;
    // The solves' storage, the thread's from solver to solver: a fit runs thousands of small
    // solves, and storage taken anew for each cost more than the solve.
    struct Scratch {
        std::vector<std::size_t> free;
        std::vector<std::size_t> fixed;
        std::vector<std::size_t> lead;
        std::vector<double> factor;
        std::vector<double> rhs;
    };
    static Scratch& thread_scratch() {
        thread_local Scratch scratch;
        return scratch;
    }
    Scratch& scratch_ = thread_scratch();
};

}  // namespace

void solve_within_bounds(const std::vector<double>& gram, const std::vector<double>& b,
                         const std::vector<ModelComponent>& components, double converged, std::vector<double>& a) {
    BoundedSolver(gram, b, components, converged).solve(a);
}

}  // namespace tyx::algorithm
