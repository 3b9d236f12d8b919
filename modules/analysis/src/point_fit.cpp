#include "tyx/analysis/point_fit.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "tyx/analysis/element_filter.h"
#include "tyx/foundation/gaussian.h"

namespace tyx::analysis {

namespace {

void add_named(std::vector<std::string>& names, const std::string& element, const models::AnalysisRequest& request) {
    if (!element.empty() && element_allowed(request, element) &&
        std::find(names.begin(), names.end(), element) == names.end()) {
        names.push_back(element);
    }
}

double positive_sum(const std::vector<double>& curve) {
    double sum = 0.0;
    for (const double v : curve) {
        if (std::isfinite(v) && v > 0.0) {
            sum += v;
        }
    }
    return sum;
}

// The element's fitted curve over n channels (its own component, else its synthesised one), or
// Gaussians at its peak rows; empty when there is nothing to draw it from.
std::vector<double> element_curve(const models::AnalysisRequest& request, const models::AnalysisResultBundle& bundle,
                                  const std::string& element, std::size_t n) {
    for (const bool synthesised : {false, true}) {
        for (const models::FitComponent& component : bundle.fit_components) {
            if (component.element == element && component.synthesised == synthesised &&
                positive_sum(component.curve) > 0.0) {
                std::vector<double> curve(n, 0.0);
                for (std::size_t c = 0; c < n && c < component.curve.size(); ++c) {
                    const double v = component.curve[c];
                    curve[c] = std::isfinite(v) && v > 0.0 ? v : 0.0;
                }
                return curve;
            }
        }
    }
    struct Line {
        double channel;
        double sigma;
        double area;
    };
    std::vector<Line> lines;
    const double c1 = request.calibration_slope_kev_per_channel;
    for (const models::AnalysisPeakRow& row : bundle.peaks) {
        if (row.element != element || !std::isfinite(row.channel)) {
            continue;
        }
        double sigma = 0.0;
        if (c1 > 0.0 && row.fwhm_ev > 0.0) {
            sigma = row.fwhm_ev / 1000.0 / c1 / foundation::kFwhmPerSigma;
        }
        if (!(sigma > 0.0) || !std::isfinite(sigma)) {
            sigma = row.window_left >= 0 && row.window_right >= row.window_left
                        ? std::max(static_cast<double>(row.window_right - row.window_left) * 0.25, 1.0)
                        : 0.0;
        }
        if (sigma > 0.0) {
            lines.push_back(Line{row.channel, sigma, std::isfinite(row.net_counts) ? std::max(row.net_counts, 0.0) : 0.0});
        }
    }
    if (lines.empty()) {
        return {};
    }
    const bool weighed = std::any_of(lines.begin(), lines.end(), [](const Line& l) { return l.area > 0.0; });
    std::vector<double> curve(n, 0.0);
    const double last = static_cast<double>(n) - 1.0;
    for (const Line& line : lines) {
        const double area = weighed ? line.area : 1.0;
        const double lo = std::max(std::floor(line.channel - 5.0 * line.sigma), 0.0);
        const double hi = std::min(std::ceil(line.channel + 5.0 * line.sigma), last);
        if (!(lo <= hi)) {
            continue;
        }
        const double height = area / (line.sigma * foundation::kSqrtTwoPi);
        for (auto c = static_cast<std::size_t>(lo); static_cast<double>(c) <= hi; ++c) {
            const double d = (static_cast<double>(c) - line.channel) / line.sigma;
            curve[c] += height * std::exp(-0.5 * d * d);
        }
    }
    return curve;
}

// Cholesky of the passive columns' block of the unit-diagonal Gram matrix, in place (lower
// triangle, row-major p x p); false when a pivot shows the columns dependent.
bool cholesky(const std::vector<double>& gram, std::size_t m, const std::vector<std::size_t>& passive,
              std::vector<double>& factor) {
    const std::size_t p = passive.size();
    factor.assign(p * p, 0.0);
    for (std::size_t i = 0; i < p; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            double sum = gram[passive[i] * m + passive[j]];
            for (std::size_t k = 0; k < j; ++k) {
                sum -= factor[i * p + k] * factor[j * p + k];
            }
            if (i == j) {
                // The columns are scaled to a unit diagonal: a pivot this small leaves the column
                // all but a combination of the others.
                if (!(sum > 1e-9)) {
                    return false;
                }
                factor[i * p + i] = std::sqrt(sum);
            } else {
                factor[i * p + j] = sum / factor[j * p + j];
            }
        }
    }
    return true;
}

void cholesky_solve(const std::vector<double>& factor, std::size_t p, std::vector<double>& x) {
    for (std::size_t i = 0; i < p; ++i) {
        double sum = x[i];
        for (std::size_t k = 0; k < i; ++k) {
            sum -= factor[i * p + k] * x[k];
        }
        x[i] = sum / factor[i * p + i];
    }
    for (std::size_t i = p; i-- > 0;) {
        double sum = x[i];
        for (std::size_t k = i + 1; k < p; ++k) {
            sum -= factor[k * p + i] * x[k];
        }
        x[i] = sum / factor[i * p + i];
    }
}

}  // namespace

std::vector<std::string> named_elements(const models::AnalysisRequest& request,
                                        const models::AnalysisResultBundle& bundle) {
    std::vector<std::string> names;
    for (const models::AnalysisPeakRow& row : bundle.peaks) {
        add_named(names, row.element, request);
    }
    for (const models::FitComponent& component : bundle.fit_components) {
        add_named(names, component.element, request);
    }
    return names;
}

PointFitTable::PointFitTable(const models::AnalysisRequest& request, const models::AnalysisResultBundle& bundle,
                             std::vector<std::string> elements, std::size_t channel_count)
    : elements_(std::move(elements)), column_of_element_(elements_.size(), kNone) {
    const std::size_t n = std::min(channel_count, models::kMaxCompactChannels);
    start_.assign(n + 1, 0);
    if (n == 0) {
        return;
    }
    // The element columns, each cut where it falls below kColumnReach of its top, holding one
    // count of the element (its whole curve's).
    std::vector<std::vector<double>> columns;
    std::vector<double> model(n, 0.0);  // the sum spectrum's fitted lines
    std::vector<char> fitted(n, 0);
    for (std::size_t e = 0; e < elements_.size(); ++e) {
        std::vector<double> curve = element_curve(request, bundle, elements_[e], n);
        const double area = positive_sum(curve);
        if (!(area > 0.0) || !std::isfinite(area)) {
            continue;
        }
        const double top = *std::max_element(curve.begin(), curve.end());
        for (std::size_t c = 0; c < n; ++c) {
            model[c] += curve[c];
            if (curve[c] >= kColumnReach * top) {
                curve[c] /= area;
                fitted[c] = 1;
            } else {
                curve[c] = 0.0;
            }
        }
        column_of_element_[e] = static_cast<std::uint32_t>(columns.size());
        columns.push_back(std::move(curve));
    }
    std::size_t first = n;
    std::size_t last = 0;
    for (std::size_t c = 0; c < n; ++c) {
        if (fitted[c] != 0) {
            first = std::min(first, c);
            last = c;
            ++fitted_channels_;
        }
    }
    if (fitted_channels_ == 0) {
        return;
    }

    // The continuum under the lines: the sum spectrum's background over the fitted channels.
    std::vector<double> continuum(n, 0.0);
    for (std::size_t c = first; c <= last; ++c) {
        if (fitted[c] != 0 && c < bundle.background_counts.size() && std::isfinite(bundle.background_counts[c])) {
            continuum[c] = std::max(bundle.background_counts[c], 0.0);
        }
    }
    double continuum_sum = positive_sum(continuum);
    if (!(continuum_sum > 0.0)) {
        for (std::size_t c = first; c <= last; ++c) {
            continuum[c] = fitted[c] != 0 ? 1.0 : 0.0;
        }
        continuum_sum = static_cast<double>(fitted_channels_);
    }
    for (double& v : continuum) {
        v /= continuum_sum;
    }
    columns.push_back(std::move(continuum));
    m_ = columns.size();

    // Each channel's weight: the inverse of the counts' variance, in proportion to the sum
    // spectrum's counts there (its fitted lines and continuum where they are more, as where a
    // channel of a small sum happens to hold nothing).
    const std::vector<double>* sum_counts = request.spectra.empty() ? nullptr : &request.spectra.front().counts;
    std::vector<double> weight(n, 0.0);
    for (std::size_t c = first; c <= last; ++c) {
        if (fitted[c] == 0) {
            continue;
        }
        double variance = model[c] + (c < bundle.background_counts.size() && std::isfinite(bundle.background_counts[c])
                                          ? std::max(bundle.background_counts[c], 0.0)
                                          : 0.0);
        if (sum_counts != nullptr && c < sum_counts->size() && std::isfinite((*sum_counts)[c])) {
            variance = std::max(variance, (*sum_counts)[c]);
        }
        weight[c] = 1.0 / std::max(variance, 1.0);
    }

    // The Gram matrix, scaled to a unit diagonal, and each channel's entries with that scale.
    gram_.assign(m_ * m_, 0.0);
    for (std::size_t j = 0; j < m_; ++j) {
        for (std::size_t k = 0; k <= j; ++k) {
            double sum = 0.0;
            for (std::size_t c = first; c <= last; ++c) {
                sum += weight[c] * columns[j][c] * columns[k][c];
            }
            gram_[j * m_ + k] = sum;
            gram_[k * m_ + j] = sum;
        }
    }
    diagonal_scale_.assign(m_, 0.0);
    for (std::size_t j = 0; j < m_; ++j) {
        const double d = gram_[j * m_ + j];
        diagonal_scale_[j] = d > 0.0 ? 1.0 / std::sqrt(d) : 0.0;
    }
    for (std::size_t j = 0; j < m_; ++j) {
        for (std::size_t k = 0; k < m_; ++k) {
            gram_[j * m_ + k] *= diagonal_scale_[j] * diagonal_scale_[k];
        }
    }
    for (std::size_t c = 0; c < n; ++c) {
        start_[c] = static_cast<std::uint32_t>(entries_.size());
        if (fitted[c] == 0) {
            continue;
        }
        for (std::size_t j = 0; j < m_; ++j) {
            if (columns[j][c] > 0.0 && diagonal_scale_[j] > 0.0) {
                entries_.push_back(Entry{static_cast<std::uint32_t>(j), columns[j][c] * weight[c] * diagonal_scale_[j]});
            }
        }
    }
    start_[n] = static_cast<std::uint32_t>(entries_.size());
}

void PointFitTable::accumulate(std::size_t channel, double count, std::vector<double>& b) const {
    for (std::uint32_t k = start_[channel]; k < start_[channel + 1]; ++k) {
        b[entries_[k].column] += entries_[k].value * count;
    }
}

void PointFitTable::fit(std::span<const models::ChannelCount> entries, Workspace& workspace,
                        std::vector<double>& element_counts) const {
    workspace.b.assign(m_, 0.0);
    const std::size_t n = start_.empty() ? 0 : start_.size() - 1;
    for (const models::ChannelCount& entry : entries) {
        if (entry.channel < n) {
            accumulate(entry.channel, static_cast<double>(entry.count), workspace.b);
        }
    }
    solve(workspace, element_counts);
}

void PointFitTable::fit(const std::vector<double>& counts, Workspace& workspace,
                        std::vector<double>& element_counts) const {
    workspace.b.assign(m_, 0.0);
    const std::size_t n = std::min(start_.empty() ? 0 : start_.size() - 1, counts.size());
    for (std::size_t c = 0; c < n; ++c) {
        if (counts[c] > 0.0 && std::isfinite(counts[c])) {
            accumulate(c, counts[c], workspace.b);
        }
    }
    solve(workspace, element_counts);
}

const std::vector<double>& PointFitTable::passive_inverse(Workspace& w) const {
    // Up to 64 columns a set is its bits; beyond, nothing is kept.
    std::vector<double>* kept = &w.unkept_inverse;
    if (m_ <= 64) {
        std::uint64_t key = 0;
        for (const std::size_t j : w.passive) {
            key |= std::uint64_t{1} << j;
        }
        const auto found = w.inverses.find(key);
        if (found != w.inverses.end()) {
            return found->second;
        }
        if (w.inverses.size() >= kMostKeptInverses) {
            w.inverses.clear();
        }
        kept = &w.inverses[key];
    }
    std::vector<double>& inverse = *kept;
    inverse.clear();
    const std::size_t p = w.passive.size();
    if (!cholesky(gram_, m_, w.passive, w.factor)) {
        return inverse;  // empty: dependent columns
    }
    inverse.assign(p * p, 0.0);
    for (std::size_t k = 0; k < p; ++k) {
        w.s.assign(p, 0.0);
        w.s[k] = 1.0;
        cholesky_solve(w.factor, p, w.s);
        for (std::size_t i = 0; i < p; ++i) {
            inverse[i * p + k] = w.s[i];
        }
    }
    return inverse;
}

bool PointFitTable::passive_solution(Workspace& w) const {
    std::sort(w.passive.begin(), w.passive.end());
    const std::vector<double>& inverse = passive_inverse(w);
    const std::size_t p = w.passive.size();
    if (inverse.size() != p * p) {
        return false;
    }
    w.s.assign(p, 0.0);
    for (std::size_t i = 0; i < p; ++i) {
        double sum = 0.0;
        for (std::size_t k = 0; k < p; ++k) {
            sum += inverse[i * p + k] * w.b[w.passive[k]];
        }
        w.s[i] = sum;
    }
    return true;
}

void PointFitTable::update_gradient(Workspace& w) const {
    const std::size_t m = m_;
    for (std::size_t j = 0; j < m; ++j) {
        double g = w.b[j];
        for (const std::size_t k : w.passive) {
            g -= gram_[j * m + k] * w.a[k];
        }
        w.gradient[j] = g;
    }
}

// Lawson and Hanson's active set on the normal equations: the column whose gradient pulls
// hardest joins the passive set; the passive set's unconstrained solution is taken as far as
// every coefficient stays positive, and a coefficient that reaches 0 leaves it. The search starts
// from what the last point's passive set holds positive here (neighbouring points mostly hold the
// same elements); the solution is the same from any start, the columns being independent. The
// passive sets' inverses are kept in the workspace.
void PointFitTable::solve(Workspace& w, std::vector<double>& element_counts) const {
    element_counts.assign(elements_.size(), 0.0);
    const std::size_t m = m_;
    double scale = 0.0;
    for (const double v : w.b) {
        scale = std::max(scale, std::abs(v));
    }
    if (!(scale > 0.0) || !std::isfinite(scale)) {
        return;
    }
    const double tolerance = 1e-10 * scale;
    w.a.assign(m, 0.0);
    w.gradient.resize(m);
    w.in_passive.assign(m, 0);
    w.refused.assign(m, 0);
    // The start: the last point's passive set, less the columns its solution here does not hold
    // positive, until it holds all of them positive (a feasible start, from which the search
    // proceeds as from none).
    w.passive = w.last_passive;
    while (!w.passive.empty()) {
        if (!passive_solution(w)) {
            w.passive.clear();
            break;
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < w.passive.size(); ++i) {
            if (w.s[i] > 0.0) {
                w.s[kept] = w.s[i];
                w.passive[kept++] = w.passive[i];
            }
        }
        if (kept == w.passive.size()) {
            break;
        }
        w.passive.resize(kept);
    }
    for (std::size_t i = 0; i < w.passive.size(); ++i) {
        w.a[w.passive[i]] = w.s[i];
        w.in_passive[w.passive[i]] = 1;
    }
    update_gradient(w);
    for (std::size_t round = 0; round < 3 * m + 8; ++round) {
        std::size_t enter = m;
        double pull = tolerance;
        for (std::size_t j = 0; j < m; ++j) {
            if (w.in_passive[j] == 0 && w.refused[j] == 0 && w.gradient[j] > pull) {
                pull = w.gradient[j];
                enter = j;
            }
        }
        if (enter == m) {
            break;
        }
        w.passive.push_back(enter);
        w.in_passive[enter] = 1;
        for (std::size_t inner = 0; inner < 3 * m + 8 && !w.passive.empty(); ++inner) {
            const std::size_t p = w.passive.size();
            if (!passive_solution(w)) {
                // The entering column is a combination of the passive ones: it stays out. (Only
                // its entry can fail: a smaller set of the columns factors when the larger did.)
                if (inner == 0) {
                    w.passive.erase(std::find(w.passive.begin(), w.passive.end(), enter));
                    w.in_passive[enter] = 0;
                    w.refused[enter] = 1;
                }
                break;
            }
            double step = 1.0;
            std::size_t leaving = p;
            for (std::size_t i = 0; i < p; ++i) {
                if (!(w.s[i] > 0.0)) {
                    const double here = w.a[w.passive[i]];
                    const double ratio = here - w.s[i] > 0.0 ? std::clamp(here / (here - w.s[i]), 0.0, 1.0) : 0.0;
                    if (leaving == p || ratio < step) {
                        step = ratio;
                        leaving = i;
                    }
                }
            }
            if (leaving == p) {
                for (std::size_t i = 0; i < p; ++i) {
                    w.a[w.passive[i]] = w.s[i];
                }
                break;
            }
            for (std::size_t i = 0; i < p; ++i) {
                double& a = w.a[w.passive[i]];
                a += step * (w.s[i] - a);
            }
            // The coefficient that stopped the step leaves, and any other that reached 0 with it.
            std::size_t kept = 0;
            for (std::size_t i = 0; i < p; ++i) {
                const std::size_t j = w.passive[i];
                if (i != leaving && w.a[j] > 1e-12 * scale) {
                    w.passive[kept++] = j;
                } else {
                    w.a[j] = 0.0;
                    w.in_passive[j] = 0;
                    // Rounding can leave the entering column without a pull of its own: it
                    // stays out rather than enter again.
                    if (j == enter && step == 0.0) {
                        w.refused[j] = 1;
                    }
                }
            }
            w.passive.resize(kept);
        }
        update_gradient(w);
    }
    w.last_passive = w.passive;
    for (std::size_t e = 0; e < elements_.size(); ++e) {
        const std::uint32_t column = column_of_element_[e];
        if (column != kNone) {
            element_counts[e] = std::max(w.a[column], 0.0) * diagonal_scale_[column];
        }
    }
}

}  // namespace tyx::analysis
