#include "tyx/algorithm/peak_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "least_squares_internal.h"
#include "tyx/algorithm/least_squares.h"
#include "tyx/foundation/gaussian.h"

namespace tyx::algorithm {

namespace {

constexpr double kMinimumChannelWidthKev = 0.001;

bool passes_significance(const CandidatePeak& peak, double k) {
    if (!(k > 0.0)) {
        return true;
    }
    return peak.net_counts >= k * std::sqrt(std::max(peak.net_counts + 2.0 * peak.background_counts, 1.0));
}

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
    std::size_t left = k;
    while (left > 0 && net[left] > half) {
        --left;
    }
    std::size_t right = k;
    while (right + 1 < n && net[right] > half) {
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
    if (config.c1 > 0.0 && peak.energy_kev > 0.0) {
        const double scale = config.fwhm_scale > 0.0 ? config.fwhm_scale : 1.0;
        peak.fwhm_kev = resolution_fwhm_ev(config, peak.energy_kev * 1000.0) / 1000.0 * scale;
    } else {
        peak.fwhm_kev = peak.observed_width_kev;
    }
    return peak;
}

std::vector<CandidatePeak> find_candidate_peaks(const std::vector<double>& smoothed,
                                                const std::vector<double>& background,
                                                const ProcessingStageConfig& config) {
    const std::vector<double> net = net_spectrum(smoothed, background);
    const std::size_t n = net.size();
    std::vector<CandidatePeak> candidates;
    if (n < 3) {
        return candidates;
    }
    auto consider = [&](std::size_t k) {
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
        const std::vector<double> d2 = second_difference(net);
        const std::vector<double> d4 = second_difference(d2);
        double largest_curvature = 0.0;
        double largest_fourth = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            largest_curvature = std::max(largest_curvature, -d2[i]);
            largest_fourth = std::max(largest_fourth, d4[i]);
        }
        if (largest_curvature > 0.0) {
            const double t2 = largest_curvature * config.shoulder_curvature_fraction;
            const double t4 = largest_fourth * config.shoulder_fourth_difference_fraction;
            for (std::size_t k = 1; k + 1 < n; ++k) {
                if (is_local_maximum(net, k)) {
                    continue;
                }
                if (d2[k - 1] > d2[k] && d2[k + 1] >= d2[k] && -d2[k] >= t2 && d4[k] >= t4 &&
                    net[k] >= config.min_peak_height) {
                    consider(k);
                }
            }
        }
    }

    if (candidates.size() < 2) {
        return candidates;
    }

    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CandidatePeak& l, const CandidatePeak& r) { return sort_key(l.height) > sort_key(r.height); });
    std::vector<CandidatePeak> accepted;
    for (const CandidatePeak& candidate : candidates) {
        const double own = std::max(width_in_channels(candidate, config.c1), 2.0);
        const bool crowded = std::any_of(accepted.begin(), accepted.end(), [&](const CandidatePeak& p) {
            const double other = std::max(width_in_channels(p, config.c1), 2.0);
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
    if (n > 0) {
        const double last_channel = static_cast<double>(n - 1);
        for (const CandidatePeak& peak : peaks) {
            const double reach = 3.0 * sigma_in_channels(peak, c1);
            const double lo = std::max(std::floor(peak.position - reach), 0.0);
            const double hi = std::min(std::ceil(peak.position + reach), last_channel);
            if (!(lo <= hi)) {
                continue;  // outside the spectrum, or not a number
            }
            std::fill(counted.begin() + static_cast<std::ptrdiff_t>(lo),
                      counted.begin() + static_cast<std::ptrdiff_t>(hi) + 1, 1);
        }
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
