#include "tyx/algorithm/peak_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "least_squares_internal.h"
#include "tyx/algorithm/least_squares.h"
#include "tyx/foundation/gaussian.h"

namespace tyx::algorithm {

namespace {

constexpr double kSqrtTwo = 1.4142135623730951;
constexpr double kMinimumChannelWidthKev = 0.001;

bool passes_significance(const CandidatePeak& peak, double k) {
    if (!(k > 0.0)) {
        return true;
    }
    return peak.net_counts >= k * std::sqrt(std::max(peak.net_counts + 2.0 * peak.background_counts, 1.0));
}

// Currie's decision level for a net peak area over a known background B: 2.33 sqrt(B)
// (a false positive in 1 % of peak-free windows). Used when no significance factor is set.
constexpr double kCurrieDecisionFactor = 2.33;
// Significance of a peak from a local fit: its window (+-2 FWHM) and the reach of the neighbours
// fitted with it (+-1.5 FWHM, where a Gaussian has fallen to 0.2 %).
constexpr double kLocalWindowFwhm = 2.0;
constexpr double kNeighbourReachFwhm = 1.5;
constexpr int kSignificanceRounds = 4;
// The neighbourhood whose largest curvature a shoulder's is measured against.
constexpr double kShoulderNeighbourhoodFwhm = 3.0;

// Peak width in channels for the merge; 0 when the channel width is not positive.
double width_in_channels(const CandidatePeak& peak, double c1) {
    return c1 > 0.0 ? peak_width_kev(peak) / c1 : 0.0;
}

// Gaussian sigma in channels used by the fit and by the chi-square regions.
double sigma_in_channels(const CandidatePeak& peak, double c1) {
    return std::max(peak_width_kev(peak) / std::max(c1, kMinimumChannelWidthKev) / foundation::kFwhmPerSigmaRounded, 1.0);
}

// Sort key that keeps a strict weak order when a value is NaN (from NaN counts): NaN sorts as
// the lowest value instead of breaking the sort.
double sort_key(double v) {
    return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
}

bool is_local_maximum(const std::vector<double>& net, std::size_t k) {
    return net[k] >= net[k - 1] && net[k] >= net[k + 1];
}

// Fitted height and its standard deviation of peak `index` in a weighted least-squares fit of
// the raw counts within +-2 FWHM of it: a straight background line with a step under the peak,
// plus one Gaussian for it and
// for every other peak whose +-1.5 FWHM reaches into the window. Fitting the background here,
// instead of taking a background estimator's curve, keeps the test free of the estimator's
// bias in noise (a lower envelope lies below the mean continuum).
struct LocalFit {
    bool ok = false;
    bool no_peak = false;  // the peak has no width to fit with
    double height = 0.0;
    double sigma = 0.0;
};

// Gaussian elimination with partial pivoting of the m x m matrix a (flat, row-major) for two
// right-hand sides, which are replaced by the solutions. False for a (near) singular matrix.
bool solve_symmetric_twice(std::vector<double>& a, std::vector<double>& b1, std::vector<double>& b2, std::size_t m) {
    for (std::size_t c = 0; c < m; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < m; ++r) {
            if (std::abs(a[r * m + c]) > std::abs(a[pivot * m + c])) {
                pivot = r;
            }
        }
        if (!(std::abs(a[pivot * m + c]) >= 1e-14)) {
            return false;
        }
        if (pivot != c) {
            for (std::size_t k = 0; k < m; ++k) {
                std::swap(a[c * m + k], a[pivot * m + k]);
            }
            std::swap(b1[c], b1[pivot]);
            std::swap(b2[c], b2[pivot]);
        }
        for (std::size_t r = c + 1; r < m; ++r) {
            const double f = a[r * m + c] / a[c * m + c];
            if (f == 0.0) {
                continue;
            }
            for (std::size_t k = c; k < m; ++k) {
                a[r * m + k] -= f * a[c * m + k];
            }
            b1[r] -= f * b1[c];
            b2[r] -= f * b2[c];
        }
    }
    for (std::size_t c = m; c-- > 0;) {
        for (std::size_t k = c + 1; k < m; ++k) {
            b1[c] -= a[c * m + k] * b1[k];
            b2[c] -= a[c * m + k] * b2[k];
        }
        b1[c] /= a[c * m + c];
        b2[c] /= a[c * m + c];
    }
    return true;
}

// The peaks fitted with peak `index` in the window lo..hi: itself first, then every other peak
// whose +-1.5 FWHM reaches into the window.
std::vector<std::size_t> window_members(const std::vector<CandidatePeak>& peaks, std::size_t index, double lo,
                                        double hi, double c1) {
    std::vector<std::size_t> members{index};
    for (std::size_t q = 0; q < peaks.size(); ++q) {
        const double reach = kNeighbourReachFwhm * std::max(width_in_channels(peaks[q], c1), 2.0);
        if (q != index && peaks[q].position + reach >= lo && peaks[q].position - reach <= hi) {
            members.push_back(q);
        }
    }
    return members;
}

// The counts expected in each channel of the window lo..hi: their mean over half a sigma either
// side. Weights from the single channel's own counts (1 / y) favour the channels that fell low
// and pull a peak of few counts a channel down by a good part of its height.
std::vector<double> expected_counts(const std::vector<double>& counts, double lo, double hi, double own_sigma) {
    const std::size_t n = counts.size();
    const auto first = static_cast<std::size_t>(lo);
    // Never wider than the window: a huge sigma must not reach integer arithmetic.
    const auto reach = static_cast<std::ptrdiff_t>(std::clamp(std::round(0.5 * own_sigma), 1.0, std::max(hi - lo, 1.0)));
    std::vector<double> expected(static_cast<std::size_t>(hi) - first + 1, 0.0);
    for (std::size_t i = first; i <= static_cast<std::size_t>(hi); ++i) {
        const auto centre = static_cast<std::ptrdiff_t>(i);
        const std::ptrdiff_t from = std::max<std::ptrdiff_t>(centre - reach, 0);
        const std::ptrdiff_t to = std::min<std::ptrdiff_t>(centre + reach, static_cast<std::ptrdiff_t>(n) - 1);
        double sum = 0.0;
        for (std::ptrdiff_t j = from; j <= to; ++j) {
            sum += counts[static_cast<std::size_t>(j)];
        }
        expected[i - first] = sum / static_cast<double>(to - from + 1);
    }
    return expected;
}

// The window of a local fit and what is fitted in it.
struct LocalWindow {
    double lo = 0.0;
    double hi = 0.0;
    double width = 0.0;      // the tested peak's width in channels, at least 2
    double own_sigma = 0.0;  // the tested peak's sigma in channels
    std::vector<std::size_t> members;
};

// The weighted normal equations, flat and full, of the window's columns: background level and
// slope, a step under the tested peak (the continuum's jump at an absorption edge, a detector's
// low-energy shelf: antisymmetric about the peak, so a true peak keeps its significance while a
// step is not taken for one), then the peaks.
void local_normal_equations(const std::vector<CandidatePeak>& peaks, const CandidatePeak& peak,
                            const LocalWindow& window, const std::vector<double>& counts, double c1,
                            std::vector<double>& normal, std::vector<double>& rhs) {
    const std::size_t m = 3 + window.members.size();
    const auto first = static_cast<std::size_t>(window.lo);
    const std::vector<double> expected = expected_counts(counts, window.lo, window.hi, window.own_sigma);
    // The upper triangle is accumulated, then mirrored.
    normal.assign(m * m, 0.0);
    rhs.assign(m, 0.0);
    std::vector<double> row(m);
    // Each member's centre and sigma, read once for the window's channels.
    std::vector<std::pair<double, double>> members;
    members.reserve(window.members.size());
    for (const std::size_t q : window.members) {
        members.emplace_back(peaks[q].position, sigma_in_channels(peaks[q], c1));
    }
    for (auto i = static_cast<std::size_t>(window.lo); i <= static_cast<std::size_t>(window.hi); ++i) {
        const double x = static_cast<double>(i);
        row[0] = 1.0;
        row[1] = (x - peak.position) / window.width;
        row[2] = 0.5 * std::erfc((x - peak.position) / (kSqrtTwo * window.own_sigma)) - 0.5;
        for (std::size_t j = 0; j < members.size(); ++j) {
            const double z = (x - members[j].first) / members[j].second;
            row[3 + j] = std::exp(-0.5 * z * z);
        }
        const double y = counts[i];
        const double weight = 1.0 / std::max(expected[i - first], 1.0);
        for (std::size_t a = 0; a < m; ++a) {
            const double wa = weight * row[a];
            rhs[a] += wa * y;
            for (std::size_t b = a; b < m; ++b) {
                normal[a * m + b] += wa * row[b];
            }
        }
    }
    for (std::size_t a = 0; a < m; ++a) {
        for (std::size_t b = 0; b < a; ++b) {
            normal[a * m + b] = normal[b * m + a];
        }
    }
}

LocalFit fit_locally(const std::vector<CandidatePeak>& peaks, std::size_t index, const std::vector<double>& counts,
                     double c1) {
    LocalFit out;
    const CandidatePeak& peak = peaks[index];
    LocalWindow window;
    // Hostile settings (an absurd detector width or channel width) leave no finite width.
    window.own_sigma = sigma_in_channels(peak, c1);
    if (!std::isfinite(window.own_sigma)) {
        out.no_peak = true;
        return out;
    }
    window.width = std::max(width_in_channels(peak, c1), 2.0);
    const double last = static_cast<double>(counts.size() - 1);
    window.lo = std::clamp(std::floor(peak.position - kLocalWindowFwhm * window.width), 0.0, last);
    window.hi = std::clamp(std::ceil(peak.position + kLocalWindowFwhm * window.width), 0.0, last);
    if (!(window.hi - window.lo >= 5.0)) {
        return out;
    }
    window.members = window_members(peaks, index, window.lo, window.hi, c1);
    std::vector<double> normal;
    std::vector<double> rhs;
    local_normal_equations(peaks, peak, window, counts, c1, normal, rhs);
    // The peak's height (column 3) and its variance, the (3, 3) element of the inverse: the
    // system solved for the right-hand side and for the unit vector of column 3 at once.
    const std::size_t m = rhs.size();
    std::vector<double> unit(m, 0.0);
    unit[3] = 1.0;
    if (!solve_symmetric_twice(normal, rhs, unit, m)) {
        return out;
    }
    out.ok = true;
    out.height = rhs[3];
    out.sigma = std::sqrt(std::max(unit[3], 0.0));
    return out;
}

bool locally_significant(const LocalFit& fit, double k) {
    if (fit.no_peak) {
        return false;
    }
    if (!fit.ok) {
        return true;  // nothing to decide with: the peak keeps the benefit of the doubt
    }
    const double factor = k > 0.0 ? k : kCurrieDecisionFactor;
    return fit.height > 0.0 && fit.height >= factor * fit.sigma;
}

}  // namespace

std::vector<double> net_spectrum(const std::vector<double>& smoothed,
                                 const std::vector<double>& background) {
    std::vector<double> net(smoothed.size());
    for (std::size_t i = 0; i < smoothed.size(); ++i) {
        const double b = i < background.size() ? background[i] : 0.0;
        net[i] = std::max(smoothed[i] - b, 0.0);
    }
    return net;
}

std::vector<double> second_difference(const std::vector<double>& x) {
    const std::size_t n = x.size();
    std::vector<double> out(n, 0.0);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        out[i] = x[i - 1] - 2.0 * x[i] + x[i + 1];
    }
    return out;
}

CandidatePeak measure_candidate_peak(const std::vector<double>& net,
                                     const ProcessingStageConfig& config,
                                     const std::vector<double>& background, std::size_t k) {
    CandidatePeak peak;
    peak.channel = k;
    const std::size_t n = net.size();
    if (k >= n) {
        return peak;
    }
    const double a = net[k];
    const double half = a / 2.0;
    // The half-maximum window of a peak lies within one detector FWHM of its top; a walk that
    // would go further runs into a neighbour, whose counts are not this peak's.
    const double fwhm = fwhm_in_channels(config, static_cast<double>(k));
    const std::size_t reach =
        fwhm > 0.0 ? static_cast<std::size_t>(std::min(std::ceil(fwhm), static_cast<double>(n))) : n;
    const std::size_t left_end = k > reach ? k - reach : 0;
    const std::size_t right_end = std::min(n - 1, k + reach);
    std::size_t left = k;
    while (left > left_end && net[left] > half) {
        --left;
    }
    std::size_t right = k;
    while (right < right_end && net[right] > half) {
        ++right;
    }

    double position = static_cast<double>(k);
    if (k >= 1 && k + 1 < n) {
        const double curvature = net[k - 1] - 2.0 * a + net[k + 1];
        if (curvature < -1e-9) {
            position += std::clamp((net[k - 1] - net[k + 1]) * 0.5 / curvature, -0.5, 0.5);
        }
    }
    peak.position = position;
    peak.energy_kev = config.c0 + config.c1 * position + config.c2 * position * position;
    peak.height = a;
    for (std::size_t i = left; i <= right; ++i) {
        peak.net_counts += net[i];
        if (i < background.size()) {
            peak.background_counts += background[i];
        }
    }
    peak.observed_width_kev = std::max(static_cast<double>(right - left) * config.c1, config.c1);
    if (a > 0.0) {
        // Where each flank crosses half the top, between the last channel above and the first
        // at or below it; a flank that stays above up to the walk's end crosses there.
        const auto crossing = [&](std::size_t outside, std::size_t inside) {
            if (outside == inside || net[outside] > half) {
                return static_cast<double>(outside);
            }
            const double t = (net[inside] - half) / (net[inside] - net[outside]);
            return static_cast<double>(inside) + t * (static_cast<double>(outside) - static_cast<double>(inside));
        };
        const double from = crossing(left, left < k ? left + 1 : k);
        const double to = crossing(right, right > k ? right - 1 : k);
        peak.half_maximum_width_kev = std::abs(config.c1) * (to - from);
    }
    if (config.c1 > 0.0 && peak.energy_kev > 0.0) {
        const double scale = config.fwhm_scale > 0.0 ? config.fwhm_scale : 1.0;
        peak.fwhm_kev = resolution_fwhm_ev(config, peak.energy_kev * 1000.0) / 1000.0 * scale;
    } else {
        peak.fwhm_kev = peak.observed_width_kev;
    }
    return peak;
}

namespace {

// A maximum whose net value stays above half its height for a detector width on both sides is a
// hump of the continuum (the window's transmission below an absorption edge), not a line: a line
// falls to half height within half a width.
bool resolved_as_line(const std::vector<double>& net, const ProcessingStageConfig& config, std::size_t k) {
    const std::size_t n = net.size();
    const double fwhm = fwhm_in_channels(config, static_cast<double>(k));
    if (!(fwhm > 0.0)) {
        return true;
    }
    const auto reach = static_cast<std::size_t>(std::min(std::ceil(fwhm), static_cast<double>(n)));
    const double half = net[k] / 2.0;
    const auto low = std::min_element(net.begin() + static_cast<std::ptrdiff_t>(k > reach ? k - reach : 0),
                                      net.begin() + static_cast<std::ptrdiff_t>(k) + 1);
    const auto high = std::min_element(net.begin() + static_cast<std::ptrdiff_t>(k),
                                       net.begin() + static_cast<std::ptrdiff_t>(std::min(n - 1, k + reach)) + 1);
    return *low <= half || *high <= half;
}

// A shoulder is measured against the peaks around it, not against the spectrum's largest peak: a
// strong line elsewhere (Si K alpha) must not hide the shoulder of a weak one (Zr L beta beside
// Zr L alpha).
double shoulder_threshold(const std::vector<double>& d2, const ProcessingStageConfig& config, std::size_t k) {
    const std::size_t n = d2.size();
    const double fwhm = fwhm_in_channels(config, static_cast<double>(k));
    const double reach = fwhm > 0.0 ? std::min(std::ceil(kShoulderNeighbourhoodFwhm * fwhm), static_cast<double>(n))
                                    : static_cast<double>(n);
    const auto r = static_cast<std::size_t>(reach);
    double largest = 0.0;
    for (std::size_t i = k > r ? k - r : 0; i <= std::min(n - 1, k + r); ++i) {
        largest = std::max(largest, -d2[i]);
    }
    return largest * config.shoulder_curvature_fraction;
}

// Channels, in ascending order, where a peak sits on the flank of another: not a maximum, but a
// local minimum of the second difference with enough curvature and fourth difference.
std::vector<std::size_t> shoulder_channels(const std::vector<double>& net, const ProcessingStageConfig& config) {
    std::vector<std::size_t> channels;
    const std::size_t n = net.size();
    const std::vector<double> d2 = second_difference(net);
    const std::vector<double> d4 = second_difference(d2);
    double largest_curvature = 0.0;
    double largest_fourth = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        largest_curvature = std::max(largest_curvature, -d2[i]);
        largest_fourth = std::max(largest_fourth, d4[i]);
    }
    if (!(largest_curvature > 0.0)) {
        return channels;
    }
    const double t4 = largest_fourth * config.shoulder_fourth_difference_fraction;
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if (is_local_maximum(net, k)) {
            continue;
        }
        if (d2[k - 1] > d2[k] && d2[k + 1] >= d2[k] && d4[k] >= t4 && net[k] >= config.min_peak_height &&
            -d2[k] >= shoulder_threshold(d2, config, k)) {
            channels.push_back(k);
        }
    }
    return channels;
}

// The candidates by falling height, each kept unless a kept one lies within the wider of the two
// peaks' widths; the kept ones in channel order.
std::vector<CandidatePeak> thin_crowded(std::vector<CandidatePeak> candidates, double c1) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CandidatePeak& l, const CandidatePeak& r) { return sort_key(l.height) > sort_key(r.height); });
    std::vector<CandidatePeak> accepted;
    for (const CandidatePeak& candidate : candidates) {
        const double own = std::max(width_in_channels(candidate, c1), 2.0);
        const bool crowded = std::any_of(accepted.begin(), accepted.end(), [&](const CandidatePeak& p) {
            const double other = std::max(width_in_channels(p, c1), 2.0);
            return std::max(other, own) > std::abs(candidate.position - p.position);
        });
        if (!crowded) {
            accepted.push_back(candidate);
        }
    }
    std::stable_sort(accepted.begin(), accepted.end(),
                     [](const CandidatePeak& l, const CandidatePeak& r) { return sort_key(l.position) < sort_key(r.position); });
    return accepted;
}

}  // namespace

std::vector<CandidatePeak> find_candidate_peaks(const std::vector<double>& smoothed,
                                                const std::vector<double>& background,
                                                const ProcessingStageConfig& config) {
    return find_net_candidate_peaks(net_spectrum(smoothed, background), background, config);
}

std::vector<CandidatePeak> find_net_candidate_peaks(const std::vector<double>& net,
                                                    const std::vector<double>& background,
                                                    const ProcessingStageConfig& config) {
    const std::size_t n = net.size();
    std::vector<CandidatePeak> candidates;
    if (n < 3) {
        return candidates;
    }
    auto consider = [&](std::size_t k) {
        if (!resolved_as_line(net, config, k)) {
            return;
        }
        CandidatePeak peak = measure_candidate_peak(net, config, background, k);
        if (passes_significance(peak, config.significance)) {
            candidates.push_back(peak);
        }
    };
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if (is_local_maximum(net, k) && net[k] >= config.min_peak_height) {
            consider(k);
        }
    }
    if (config.shoulder_curvature_fraction > 0.0) {
        for (const std::size_t k : shoulder_channels(net, config)) {
            consider(k);
        }
    }
    if (candidates.size() < 2) {
        return candidates;
    }
    return thin_crowded(std::move(candidates), config.c1);
}

std::vector<CandidatePeak> significant_peaks(std::vector<CandidatePeak> peaks, const std::vector<double>& counts,
                                             const ProcessingStageConfig& config) {
    if (counts.empty()) {
        return peaks;
    }
    // Only the peaks whose window held a dropped peak are tested again.
    std::vector<char> retest(peaks.size(), 1);
    for (int round = 0; round < kSignificanceRounds && !peaks.empty(); ++round) {
        std::vector<CandidatePeak> kept;
        std::vector<double> dropped;
        for (std::size_t p = 0; p < peaks.size(); ++p) {
            if (!retest[p] || locally_significant(fit_locally(peaks, p, counts, config.c1), config.significance)) {
                kept.push_back(peaks[p]);
            } else {
                dropped.push_back(peaks[p].position);
            }
        }
        if (dropped.empty()) {
            break;
        }
        peaks = std::move(kept);
        retest.assign(peaks.size(), 0);
        for (std::size_t p = 0; p < peaks.size(); ++p) {
            const double reach = (kLocalWindowFwhm + kNeighbourReachFwhm) * std::max(width_in_channels(peaks[p], config.c1), 2.0);
            for (const double position : dropped) {
                retest[p] = retest[p] || std::abs(peaks[p].position - position) <= reach;
            }
        }
    }
    return peaks;
}

std::vector<double> fit_candidate_peaks(const std::vector<double>& background,
                                        const std::vector<double>& net,
                                        std::vector<CandidatePeak>& peaks, double c1) {
    std::vector<double> fitted = background;
    if (peaks.empty()) {
        return fitted;
    }
    std::vector<double> centres;
    std::vector<double> sigmas;
    centres.reserve(peaks.size());
    sigmas.reserve(peaks.size());
    for (const CandidatePeak& peak : peaks) {
        centres.push_back(peak.position);
        sigmas.push_back(sigma_in_channels(peak, c1));
    }
    const std::vector<double> amplitudes = solve_gaussian_amplitudes(net, centres, sigmas);
    const std::vector<double> model = evaluate_gaussian_sum(fitted.size(), centres, sigmas, amplitudes);
    for (std::size_t i = 0; i < fitted.size(); ++i) {
        fitted[i] += model[i];
    }
    for (std::size_t p = 0; p < peaks.size(); ++p) {
        peaks[p].amplitude = amplitudes[p];
        peaks[p].area = amplitudes[p] * sigmas[p] * foundation::kSqrtTwoPi;
    }
    return fitted;
}

std::vector<double> evaluate_gaussian_sum(std::size_t channel_count,
                                          const std::vector<double>& centres,
                                          const std::vector<double>& sigmas,
                                          const std::vector<double>& amplitudes) {
    std::vector<double> model(channel_count, 0.0);
    const std::size_t count = std::min({centres.size(), sigmas.size(), amplitudes.size()});
    for (std::size_t p = 0; p < count; ++p) {
        std::size_t first = 0;
        std::size_t last = 0;
        if (!detail::gaussian_reach(centres[p], sigmas[p], channel_count, first, last)) {
            continue;
        }
        const double sigma = std::max(sigmas[p], 1e-6);
        for (std::size_t i = first; i <= last; ++i) {
            const double z = (static_cast<double>(i) - centres[p]) / sigma;
            model[i] += amplitudes[p] * std::exp(-0.5 * z * z);
        }
    }
    return model;
}

FitResiduals compute_fit_residuals(const std::vector<double>& counts,
                                   const std::vector<double>& fitted,
                                   const std::vector<CandidatePeak>& peaks, double c1) {
    FitResiduals out;
    const std::size_t n = counts.size();
    out.residual.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.residual[i] = counts[i] - (i < fitted.size() ? fitted[i] : 0.0);
    }
    std::vector<char> counted(n, 0);
    for (const CandidatePeak& peak : peaks) {
        detail::mark_window(counted, peak.position, 3.0 * sigma_in_channels(peak, c1));
    }
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (counted[i]) {
            out.chi_square += out.residual[i] * out.residual[i] / std::max(counts[i], 1.0);
            ++m;
        }
    }
    const std::size_t dof = m > peaks.size() ? m - peaks.size() : 1;
    out.reduced_chi_square = out.chi_square / static_cast<double>(dof);
    return out;
}

}  // namespace tyx::algorithm
