/*
 * Fits reference peak shapes to a spectrum through a zero-sum top-hat filter, which cancels a flat
 * or straight background away from the spectrum's ends. filter_fit_elements draws a Gaussian-sum
 * profile for each reference and sizes the kernel from the peak width; fit_filtered_references
 * then passes counts and profiles through that same kernel, picks the channels that carry signal
 * and solves a weighted least squares without negative amplitudes. The amplitudes scale the
 * unfiltered profiles, which are added to the caller's background to give the fitted curve.
 * Failures come back in the results' fields.
 */
#include "tyx/algorithm/filter_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "tyx/foundation/gaussian.h"
#include "tyx/models/instrument_defaults.h"

namespace tyx::algorithm {

namespace {

constexpr double kDefaultFwhmEv = models::kDefaultDetectorFwhmEv;
// An absolute limit, not scaled to the matrix: a best pivot smaller than this counts as singular.
constexpr double kSingularPivot = 1e-14;
constexpr double kKernelSumTolerance = 1e-6;
constexpr double kUsefulSignalFraction = 1e-4;

// What filter_fit_elements returns from each of its failing exits: the background alone as the
// fitted curve, and no components.
ElementFitResult failed_fit(const std::vector<double>& background) {
    ElementFitResult result;
    result.fitted = background;
    return result;
}

}  // namespace

// The kernel has 4m + 1 points: m of -1, 2m + 1 at the centre value, m of -1. The centre value 2m
// / (2m + 1) makes the sum zero. For 130 eV on 10 eV channels the ratio is 13, so m = 6: 25
// points, the middle 13 at 12/13, which add up to 12 against the wings' -12.
TopHatFilter make_top_hat_filter(double fwhm_ev, double channel_width_ev) {
    const double width = channel_width_ev > 0.0 ? channel_width_ev : 1.0;
    const double q = fwhm_ev / width;
    // Keep the kernel small and finite whatever the caller passes: a ratio that is not a
    // finite number, or an absurdly wide one, falls back to the smallest filter or a cap.
    constexpr double kMaxRatio = 1e4;
    const double bounded = std::isfinite(q) ? std::clamp(q, -kMaxRatio, kMaxRatio) : 0.0;
    const auto k = static_cast<long long>(std::round(bounded));
    // The centre spans the largest odd number of channels not above k: 13 gives m = 6 and a centre
    // of 13, 12 gives m = 5 and a centre of 11. Small or negative k ends at m = 2, a kernel of 9
    // points with 0.8 in the middle.
    long long m = (k - 1) / 2;
    m = std::max<long long>(m, 2);

    TopHatFilter filter;
    const auto size = static_cast<std::size_t>(4 * m + 1);
    const double centre = static_cast<double>(2 * m) / static_cast<double>(2 * m + 1);
    filter.kernel.assign(size, -1.0);
    for (auto i = static_cast<std::size_t>(m); i <= static_cast<std::size_t>(3 * m); ++i) {
        filter.kernel[i] = centre;
    }
    filter.variance_factor =
        static_cast<double>(2 * m) * static_cast<double>(2 * m + 1) / static_cast<double>(4 * m + 1);
    return filter;
}

std::vector<double> gaussian_sum_profile(const std::vector<double>& centres,
                                         const std::vector<double>& sigmas,
                                         const std::vector<double>& weights,
                                         std::size_t channel_count) {
    ElementReference reference;
    reference.centres = centres;
    reference.sigmas = sigmas;
    reference.weights = weights;
    return reference_profile(reference, channel_count);
}

// Slides the kernel over the values and returns two lists of the same length as the input. The
// variance sums the squared kernel times the value itself, since a raw count's variance is the
// count (Poisson). An empty kernel gives zeros.
FilteredValues convolve_with_variance(const std::vector<double>& kernel,
                                      const std::vector<double>& values) {
    const std::size_t n = values.size();
    const std::size_t d = kernel.size();
    FilteredValues out{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    if (d == 0 || n == 0) {
        return out;
    }
    const auto half = static_cast<long long>(d / 2);
    const auto last = static_cast<long long>(n - 1);
    for (std::size_t i = 0; i < n; ++i) {
        double filtered = 0.0;
        double variance = 0.0;
        for (std::size_t j = 0; j < d; ++j) {
            // Past either end the end channel is repeated, so the output needs no shortening: with
            // 9 kernel points, channel 0 reads channel 0 for j from 0 to 4, then channels 1 to 4.
            const long long t = std::clamp(static_cast<long long>(i) - half + static_cast<long long>(j),
                                           0LL, last);
            const double x = values[static_cast<std::size_t>(t)];
            filtered += kernel[j] * x;
            variance += kernel[j] * kernel[j] * x;
        }
        out.filtered[i] = filtered;
        out.variance[i] = variance;
    }
    return out;
}

GaussJordanResult invert_gauss_jordan(std::vector<std::vector<double>> a, std::vector<double> b) {
    GaussJordanResult result;
    const std::size_t n = b.size();
    if (n == 0) {
        result.success = true;
        return result;
    }
    if (a.size() != n || std::any_of(a.begin(), a.end(), [n](const auto& row) { return row.size() != n; })) {
        return result;
    }
    std::vector<std::vector<double>> inverse(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        inverse[i][i] = 1.0;
    }
    // The elimination touches only what it will read again: the columns of a past the pivot's,
    // and of the inverse the span of the columns its pivot row can hold - the identity's columns
    // of the rows pivoted so far and its own. Every entry outside is an exact zero, which the
    // elimination would only subtract nought from.
    std::vector<std::size_t> own(n);  // the identity's column each row started from
    for (std::size_t i = 0; i < n; ++i) {
        own[i] = i;
    }
    std::size_t lo = n;
    std::size_t hi = 0;
    std::vector<double> x = std::move(b);
    for (std::size_t j = 0; j < n; ++j) {
        std::size_t pivot = j;
        for (std::size_t p = j + 1; p < n; ++p) {
            if (std::abs(a[p][j]) > std::abs(a[pivot][j])) {
                pivot = p;
            }
        }
        // Written as a negated comparison so that a NaN pivot fails as well.
        if (!(std::abs(a[pivot][j]) >= kSingularPivot)) {
            return result;
        }
        // The row moves in all four together; were one left behind, the solution or the inverse
        // would belong to other equations.
        std::swap(a[j], a[pivot]);
        std::swap(inverse[j], inverse[pivot]);
        std::swap(own[j], own[pivot]);
        std::swap(x[j], x[pivot]);
        // The span runs from the lowest to the highest starting row pivoted so far. If row 2 is
        // pivoted first it is column 2 alone; if row 0 follows, it widens to columns 0 to 2, with
        // column 1 still zero.
        lo = std::min(lo, own[j]);
        hi = std::max(hi, own[j] + 1);
        double* const pivot_row = a[j].data();
        double* const pivot_inverse = inverse[j].data();
        const double scale = pivot_row[j];
        for (std::size_t c = j + 1; c < n; ++c) {
            pivot_row[c] /= scale;
        }
        for (std::size_t c = lo; c < hi; ++c) {
            pivot_inverse[c] /= scale;
        }
        x[j] /= scale;
        for (std::size_t r = 0; r < n; ++r) {
            double* const row = a[r].data();
            // Rows above the pivot are cleared as well as those below, so no back substitution
            // follows. Column j itself keeps its old value, because nothing reads it again.
            const double factor = row[j];
            if (r == j || factor == 0.0) {
                continue;
            }
            for (std::size_t c = j + 1; c < n; ++c) {
                row[c] -= factor * pivot_row[c];
            }
            double* const row_inverse = inverse[r].data();
            for (std::size_t c = lo; c < hi; ++c) {
                row_inverse[c] -= factor * pivot_inverse[c];
            }
            x[r] -= factor * x[j];
        }
    }
    result.success = true;
    result.x = std::move(x);
    result.inverse = std::move(inverse);
    return result;
}

namespace {

// A kernel with a sum s would add s times any constant background to the filtered counts, and the
// fit would take that for signal; such a kernel is refused.
bool sums_to_zero(const TopHatFilter& filter) {
    double kernel_sum = 0.0;
    for (const double v : filter.kernel) {
        kernel_sum += v;
    }
    return std::abs(kernel_sum) < kKernelSumTolerance;
}

// The references' profiles through the filter; none when a profile's length is not the spectrum's.
std::optional<std::vector<std::vector<double>>> filtered_profiles_of(const TopHatFilter& filter,
                                                                     const std::vector<FilterReference>& references,
                                                                     std::size_t n) {
    std::vector<std::vector<double>> filtered_profiles;
    filtered_profiles.reserve(references.size());
    for (const auto& reference : references) {
        if (reference.profile.size() != n) {
            return std::nullopt;
        }
        // Filtering is linear, so with the same kernel on counts and profiles an amplitude found
        // between the filtered curves holds for the unfiltered ones too.
        filtered_profiles.push_back(convolve_with_variance(filter.kernel, reference.profile).filtered);
    }
    return filtered_profiles;
}

// The channels that take part: a positive variance, and some reference's filtered signal there
// above a small fraction of the largest.
std::vector<std::size_t> useful_channels(const std::vector<double>& variance,
                                         const std::vector<std::vector<double>>& filtered_profiles) {
    double g = 0.0;
    for (const auto& profile : filtered_profiles) {
        for (const double v : profile) {
            g = std::max(g, std::abs(v));
        }
    }
    std::vector<std::size_t> used;
    for (std::size_t i = 0; i < variance.size(); ++i) {
        // The variance divides in the normal equations and in chi-square, so a channel where it is
        // zero, negative or NaN has to stay out.
        if (!(variance[i] > 0.0)) {
            continue;
        }
        for (const auto& profile : filtered_profiles) {
            // With a largest filtered value of 50, a channel needs more than 0.005 from some
            // reference. The comparison is strict, so profiles that are zero throughout select
            // nothing and the fit fails.
            if (std::abs(profile[i]) > kUsefulSignalFraction * g) {
                used.push_back(i);
                break;
            }
        }
    }
    return used;
}

// The variance-weighted normal equations of the active references over the used channels.
void build_normal_equations(const std::vector<std::vector<double>>& filtered_profiles,
                            const std::vector<std::size_t>& index, const std::vector<std::size_t>& used,
                            const FilteredValues& filtered_counts, std::vector<std::vector<double>>& normal,
                            std::vector<double>& rhs) {
    const auto& fy = filtered_counts.filtered;
    const auto& variance = filtered_counts.variance;
    const std::size_t m = index.size();
    normal.assign(m, std::vector<double>(m, 0.0));
    rhs.assign(m, 0.0);
    // p and q count the active references, and index turns them into reference numbers: with
    // references 0 and 2 active, normal[0][1] couples 0 with 2. Only q from p upwards is summed,
    // the rest mirrored.
    for (std::size_t p = 0; p < m; ++p) {
        const auto& fp = filtered_profiles[index[p]];
        for (const std::size_t i : used) {
            rhs[p] += fy[i] * fp[i] / variance[i];
        }
        for (std::size_t q = p; q < m; ++q) {
            const auto& fq = filtered_profiles[index[q]];
            double sum = 0.0;
            for (const std::size_t i : used) {
                sum += fp[i] * fq[i] / variance[i];
            }
            normal[p][q] = sum;
            normal[q][p] = sum;
        }
    }
}

struct Amplitudes {
    std::vector<double> values;
    std::vector<double> variances;
};

// Weighted least squares with no negative amplitude: a reference that comes out negative is
// set to 0 and left out of the next round.
Amplitudes solve_non_negative(const std::vector<std::vector<double>>& filtered_profiles,
                              const std::vector<std::size_t>& used, const FilteredValues& filtered_counts) {
    const std::size_t count = filtered_profiles.size();
    Amplitudes out{std::vector<double>(count, 0.0), std::vector<double>(count, 0.0)};
    std::vector<bool> active(count, true);
    // Each round that does not end the loop drops at least one reference for good, so count rounds
    // at most can drop some and the next finds none left; the limit is not what stops the loop.
    for (std::size_t iteration = 0; iteration < count + 2; ++iteration) {
        std::vector<std::size_t> index;
        for (std::size_t k = 0; k < count; ++k) {
            if (active[k]) {
                index.push_back(k);
            }
        }
        if (index.empty()) {
            break;
        }
        std::vector<std::vector<double>> normal;
        std::vector<double> rhs;
        build_normal_equations(filtered_profiles, index, used, filtered_counts, normal, rhs);
        const GaussJordanResult solved = invert_gauss_jordan(normal, rhs);
        // A singular system ends the rounds with what the previous one left, or with zeros in the
        // first.
        if (!solved.success) {
            break;
        }
        const std::size_t m = index.size();
        bool any_negative = false;
        for (std::size_t p = 0; p < m; ++p) {
            out.values[index[p]] = solved.x[p];
            out.variances[index[p]] = std::max(solved.inverse[p][p], 0.0);
        }
        // All negative amplitudes go at once: 5, -2 and -1 leave the first reference alone, and
        // the next round solves it afresh, since its 5 was found alongside the other two.
        for (std::size_t p = 0; p < m; ++p) {
            if (solved.x[p] < 0.0) {
                active[index[p]] = false;
                out.values[index[p]] = 0.0;
                out.variances[index[p]] = 0.0;
                any_negative = true;
            }
        }
        if (!any_negative) {
            break;
        }
    }
    return out;
}

double chi_square_over(const std::vector<std::size_t>& used, const std::vector<double>& amplitudes,
                       const std::vector<std::vector<double>>& filtered_profiles,
                       const FilteredValues& filtered_counts) {
    double chi = 0.0;
    for (const std::size_t i : used) {
        double model = 0.0;
        for (std::size_t k = 0; k < amplitudes.size(); ++k) {
            model += amplitudes[k] * filtered_profiles[k][i];
        }
        const double diff = filtered_counts.filtered[i] - model;
        chi += diff * diff / filtered_counts.variance[i];
    }
    return chi;
}

}  // namespace

// Returns one component per reference, in the same order, those at zero included. Empty input, a
// kernel that does not sum to zero, a profile of another length or no useful channel returns the
// untouched result instead.
FilteredFitResult fit_filtered_references(const TopHatFilter& filter,
                                          const std::vector<double>& counts,
                                          const std::vector<FilterReference>& references) {
    FilteredFitResult failure;
    if (counts.empty() || references.empty() || !sums_to_zero(filter)) {
        return failure;
    }
    const FilteredValues filtered_counts = convolve_with_variance(filter.kernel, counts);
    const auto filtered_profiles = filtered_profiles_of(filter, references, counts.size());
    if (!filtered_profiles) {
        return failure;
    }
    const std::vector<std::size_t> used = useful_channels(filtered_counts.variance, *filtered_profiles);
    if (used.empty()) {
        return failure;
    }
    const Amplitudes amplitudes = solve_non_negative(*filtered_profiles, used, filtered_counts);

    FilteredFitResult result;
    std::size_t nonzero = 0;
    for (std::size_t k = 0; k < references.size(); ++k) {
        const double a = amplitudes.values[k];
        // The standard error takes the filter's variance factor before the root. The net area is
        // amplitude times norm: 40 with a norm of 5 gives 200.
        result.components.push_back(FilteredComponent{
            references[k].element, a, std::sqrt(std::max(filter.variance_factor * amplitudes.variances[k], 0.0)),
            a * references[k].norm});
        if (a != 0.0) {
            ++nonzero;
        }
    }
    const double chi = chi_square_over(used, amplitudes.values, *filtered_profiles, filtered_counts);
    result.used_channels = used.size();
    // Only amplitudes other than zero count as fitted: 60 channels with 3 of them leave 57. The
    // floor of 1 keeps the division defined when the channels do not outnumber them.
    const double dof = nonzero < used.size() ? static_cast<double>(used.size() - nonzero) : 1.0;
    result.reduced_chi_square = chi / dof;
    result.any_nonzero = nonzero > 0;
    return result;
}

// The counts go into the fit with their background still in them, as the filter is what suppresses
// it; background serves only as the base the fitted curves are added to.
ElementFitResult filter_fit_elements(const std::vector<double>& counts,
                                     const std::vector<double>& background,
                                     const std::vector<ElementReference>& references,
                                     const ProcessingStageConfig& config) {
    if (references.empty()) {
        return failed_fit(background);
    }
    const std::size_t n = counts.size();
    std::vector<FilterReference> filter_references;
    filter_references.reserve(references.size());
    for (const auto& reference : references) {
        FilterReference fr;
        fr.element = reference.element;
        fr.profile = gaussian_sum_profile(reference.centres, reference.sigmas, reference.weights, n);
        double sum = 0.0;
        // Weights and sigmas are paired by position, as far as the shorter list reaches.
        const std::size_t len = std::min(reference.weights.size(), reference.sigmas.size());
        for (std::size_t j = 0; j < len; ++j) {
            sum += reference.weights[j] * reference.sigmas[j];
        }
        // A Gaussian of height w and width sigma has the area sqrt(2 pi) * w * sigma, so this is
        // the whole profile's area at amplitude 1: weight 1 and sigma 3 give about 7.52.
        fr.norm = foundation::kSqrtTwoPi * sum;
        // Without a positive area the norm becomes 1, and the net area then equals the amplitude.
        if (!(fr.norm > 0.0)) {
            fr.norm = 1.0;
        }
        filter_references.push_back(std::move(fr));
    }
    const double fwhm = config.reference_fwhm_ev > 0.0 ? config.reference_fwhm_ev : kDefaultFwhmEv;
    // c1 is in keV per channel and the filter wants eV: 0.01 becomes 10. The floor of 1 eV covers
    // a zero or negative c1.
    const TopHatFilter filter = make_top_hat_filter(fwhm, std::max(config.c1 * 1000.0, 1.0));
    const FilteredFitResult fit = fit_filtered_references(filter, counts, filter_references);
    if (!fit.any_nonzero || fit.components.empty()) {
        return failed_fit(background);
    }

    double w = 0.0;
    for (const auto& component : fit.components) {
        w = std::max(w, component.net_area);
    }
    ElementFitResult result;
    result.fitted = background;
    for (const auto& component : fit.components) {
        if (!(component.amplitude > 0.0)) {
            continue;
        }
        // A component is kept by its share of the largest net area: with a largest of 1000 and a
        // significance of 0.02, those below 20 are dropped, from the fitted curve as well.
        if (w > 0.0 && !(component.net_area >= w * config.component_significance)) {
            continue;
        }
        const auto match = std::find_if(filter_references.begin(), filter_references.end(),
                                         [&](const FilterReference& r) { return r.element == component.element; });
        if (match == filter_references.end()) {
            continue;
        }
        ElementComponent out;
        out.element = component.element;
        out.curve.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            out.curve[i] = match->profile[i] * component.amplitude;
            // The component's curve covers every channel of the counts, while the fitted curve
            // keeps the background's length and takes only what falls within it.
            if (i < result.fitted.size()) {
                result.fitted[i] += out.curve[i];
            }
        }
        out.amplitude = component.amplitude;
        out.net_area = component.net_area;
        result.components.push_back(std::move(out));
    }
    // Even the largest component can fall short, when component_significance is above 1.
    if (result.components.empty()) {
        return failed_fit(background);
    }
    result.success = true;
    result.chi_square = fit.reduced_chi_square * static_cast<double>(std::max<std::uint64_t>(fit.used_channels, 1));
    result.reduced_chi_square = fit.reduced_chi_square;
    return result;
}

}  // namespace tyx::algorithm
