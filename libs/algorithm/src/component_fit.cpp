#include "tyx/algorithm/component_fit.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "least_squares_internal.h"
#include "tyx/algorithm/identification.h"
#include "tyx/algorithm/least_squares.h"
#include "tyx/foundation/gaussian.h"

namespace tyx::algorithm {

namespace {

constexpr double kMinRelativeIntensity = 0.01;
constexpr int kSignificanceHalfWindow = 2;

std::size_t list_length(const ElementReference& reference) {
    return std::min({reference.centres.size(), reference.sigmas.size(), reference.weights.size()});
}

// Whether the line at channel x stands out: the largest residual within ±2 channels reaches
// significance x sqrt(largest background there, at least 1). Only channels the residual has
// take part, for the background too.
bool stands_out(double x, const std::vector<double>& residual,
                const std::vector<double>& background, double significance) {
    const double k = std::round(x);  // halves away from zero
    double r = 0.0;
    double b = 0.0;
    for (int offset = -kSignificanceHalfWindow; offset <= kSignificanceHalfWindow; ++offset) {
        const double channel = k + offset;
        if (!(channel >= 0.0 && channel < static_cast<double>(residual.size()))) {  // also not a number
            continue;
        }
        const auto index = static_cast<std::size_t>(channel);
        if (index >= residual.size()) {
            continue;
        }
        r = std::max(r, residual[index]);
        if (index < background.size()) {
            b = std::max(b, background[index]);
        }
    }
    return !(r < significance * std::sqrt(std::max(b, 1.0)));
}

}  // namespace

std::vector<ElementReference> build_element_references(
    const std::vector<IdentifiedLine>& lines, const ElementCatalogue& catalogue,
    const ProcessingStageConfig& config, double c0, double c1, double c2,
    std::size_t channel_count, const std::vector<double>& residual,
    const std::vector<double>& background, const ExpectedLineWeights* expected) {
    std::vector<ElementReference> references;
    std::vector<std::string> handled;
    const double last_channel =
        channel_count == 0 ? 0.0 : static_cast<double>(channel_count - 1);
    const double width_scale = config.fwhm_scale > 0.0 ? config.fwhm_scale : 1.0;
    // Without the line table's weights a reference keeps only the lines that stand out of the
    // background; with them it keeps every line of its families at the weight the table gives:
    // a weak line left out (Mo Ll under a P K alpha) is left to another element to explain.
    const bool weighted = expected != nullptr && expected->weighted();
    const bool test_significance = !weighted && !residual.empty() && config.significance > 0.0;

    for (const auto& identified : lines) {
        if (std::find(handled.begin(), handled.end(), identified.element) != handled.end()) {
            continue;
        }
        handled.push_back(identified.element);
        const ElementRecord* element = find_element(catalogue, identified.element);
        if (element == nullptr) {
            continue;
        }
        ElementReference reference;
        reference.element = element->symbol;
        double strongest = 0.0;
        if (weighted) {
            for (const auto& family : element->families) {
                for (const auto& line : family.lines) {
                    strongest = std::max(strongest, expected->of(*element, line));
                }
            }
        }
        for (const auto& family : element->families) {
            // A line too weak to matter is one the atom emits weakly beside its own family's
            // strongest (the table's relative intensities): each family is fitted with its own
            // amplitude, and a family far weaker than the element's strongest (Pb L beside Pb M
            // at 20 kV) still shows its weak lines (Pb Ll) when it shows at all. One that the
            // specimen absorbs below a hundredth of the family's strongest still makes its counts
            // where the family is strong (Zr L-gamma at 2.50 keV, 3600 counts in ZrO2 at 15 kV,
            // which Bi M-beta took when the fit left it out).
            double strongest_kev = 0.0;
            double largest = 0.0;
            for (const auto& line : family.lines) {
                const double w = weighted ? expected->of(*element, line) : line.relative_intensity;
                if (w > largest) {
                    largest = w;
                    strongest_kev = line.energy_kev;
                }
            }
            // The table's weights are the lines' counts, the profile's weights their heights: a
            // line wider than its family's strongest (Ti K beta beside K alpha, 4 % wider) is
            // lowered by the ratio of their widths, else the fit gives it that much more of the
            // counts than the table does (and takes them from V K alpha beside Ti K beta).
            const double strongest_sigma =
                resolution_fwhm_ev(config, strongest_kev * 1000.0) / 1000.0 * width_scale / std::max(c1, 1e-6) /
                foundation::kFwhmPerSigmaRounded;
            for (const auto& line : family.lines) {
                const double weight = weighted ? (strongest > 0.0 ? expected->of(*element, line) / strongest : 0.0)
                                               : line.relative_intensity;
                if (!(line.energy_kev > 0.0) || !(weight > 0.0) ||
                    !(line.relative_intensity > kMinRelativeIntensity)) {
                    continue;
                }
                if (weighted && config.beam_energy_kev > 0.0 && line.energy_kev >= config.beam_energy_kev) {
                    continue;
                }
                const double x = channel_from_energy(c0, c1, c2, line.energy_kev);
                if (!(x >= 0.0) || x > last_channel) {
                    continue;
                }
                if (test_significance && !stands_out(x, residual, background, config.significance)) {
                    continue;
                }
                const double fwhm_kev = resolution_fwhm_ev(config, line.energy_kev * 1000.0) / 1000.0;
                const double sigma =
                    std::max(1.0, fwhm_kev * width_scale / std::max(c1, 1e-6) / foundation::kFwhmPerSigmaRounded);
                reference.centres.push_back(x);
                reference.sigmas.push_back(sigma);
                reference.weights.push_back(strongest_sigma > 1.0 ? weight * std::max(strongest_sigma, 1.0) / sigma
                                                                  : weight);
            }
        }
        if (!reference.centres.empty()) {
            references.push_back(std::move(reference));
        }
    }
    return references;
}

std::vector<double> reference_profile(const ElementReference& reference, std::size_t channel_count) {
    // Beyond 38.7 sigma a line's Gaussian is below the smallest double: it adds exactly 0 there,
    // so those channels are skipped rather than sent through exp's slow underflow path. Each
    // channel still sums its lines in list order.
    constexpr double kReachSigmas = 38.7;
    std::vector<double> values(channel_count, 0.0);
    const std::size_t n = list_length(reference);
    const double last = static_cast<double>(channel_count);
    for (std::size_t j = 0; j < n; ++j) {
        const double centre = reference.centres[j];
        const double sigma = std::max(reference.sigmas[j], 1e-6);
        const double weight = reference.weights[j];
        if (!(std::isfinite(centre) && std::isfinite(sigma))) {
            for (std::size_t i = 0; i < channel_count; ++i) {
                const double z = (static_cast<double>(i) - centre) / sigma;
                values[i] += weight * std::exp(-0.5 * z * z);
            }
            continue;
        }
        const auto begin = static_cast<std::size_t>(std::clamp(std::floor(centre - kReachSigmas * sigma), 0.0, last));
        const auto end = static_cast<std::size_t>(std::clamp(std::ceil(centre + kReachSigmas * sigma) + 1.0, 0.0, last));
        if (begin >= end) {
            continue;
        }
        // From the channel nearest the centre outwards, each channel's Gaussian is its neighbour's
        // times a ratio that itself changes by exp(-h^2), h = 1 / sigma: three exp per line
        // instead of one per channel (the element fit's references took a tenth of a spot
        // analysis in exp), within a few units in the last place of the direct form.
        const auto nearest = static_cast<std::size_t>(
            std::clamp(std::round(centre), static_cast<double>(begin), static_cast<double>(end - 1)));
        const double h = 1.0 / sigma;
        const double step = std::exp(-h * h);
        const double z0 = (static_cast<double>(nearest) - centre) * h;
        const double g0 = std::exp(-0.5 * z0 * z0);
        values[nearest] += weight * g0;
        double g = g0;
        double ratio = std::exp(-z0 * h - 0.5 * h * h);
        for (std::size_t i = nearest + 1; i < end; ++i) {
            g *= ratio;
            ratio *= step;
            values[i] += weight * g;
        }
        g = g0;
        ratio = std::exp(z0 * h - 0.5 * h * h);
        for (std::size_t i = nearest; i > begin; --i) {
            g *= ratio;
            ratio *= step;
            values[i - 1] += weight * g;
        }
    }
    return values;
}

namespace {

// Each reference's area per unit amplitude, over sqrt(2 pi): the sum of its lines' weighted sigmas.
double reference_norm(const ElementReference& reference) {
    double norm = 0.0;
    const std::size_t len = list_length(reference);
    for (std::size_t j = 0; j < len; ++j) {
        norm += std::max(reference.sigmas[j], 1e-6) * reference.weights[j];
    }
    return norm;
}

// One component per reference at its fitted amplitude over the first n channels, each added to
// the fitted spectrum. Each column (n channels) is scaled in place into its component's curve.
std::vector<ElementComponent> scaled_components(const std::vector<ElementReference>& references, Matrix columns,
                                                const std::vector<double>& norms,
                                                const std::vector<double>& amplitudes, std::size_t n,
                                                std::vector<double>& fitted) {
    std::vector<ElementComponent> components;
    for (std::size_t k = 0; k < references.size(); ++k) {
        const double a = k < amplitudes.size() ? amplitudes[k] : 0.0;
        ElementComponent component;
        component.element = references[k].element;
        component.curve = std::move(columns[k]);
        for (std::size_t i = 0; i < n; ++i) {
            component.curve[i] *= a;
            fitted[i] += component.curve[i];
        }
        component.amplitude = a;
        component.net_area = a * norms[k] * foundation::kSqrtTwoPi;
        components.push_back(std::move(component));
    }
    return components;
}

// The chi-square of the fit over the channels within 3 sigma of a reference line.
void set_chi_square_near_lines(const std::vector<double>& counts, const std::vector<ElementReference>& references,
                               ElementFitResult& result) {
    std::vector<char> marked(counts.size(), 0);
    for (const auto& reference : references) {
        const std::size_t len = std::min(reference.centres.size(), reference.sigmas.size());
        for (std::size_t j = 0; j < len; ++j) {
            detail::mark_window(marked, reference.centres[j], 3.0 * std::max(reference.sigmas[j], 1.0));
        }
    }
    std::size_t m = 0;
    double chi = 0.0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (!marked[i]) {
            continue;
        }
        ++m;
        const double f = i < result.fitted.size() ? result.fitted[i] : 0.0;
        const double diff = counts[i] - f;
        chi += diff * diff / std::max(counts[i], 1.0);
    }
    const std::size_t r = references.size();
    const double dof = m > r + 1 ? static_cast<double>(m - r) : 1.0;
    result.chi_square = chi;
    result.reduced_chi_square = chi / dof;
}

// The components of at least the significance's share of the largest amplitude, largest area first.
std::vector<ElementComponent> significant_components(std::vector<ElementComponent> components, double significance,
                                                     double a_max) {
    const double bar = std::max(significance, 0.0) * a_max;
    std::vector<ElementComponent> kept;
    for (auto& component : components) {
        if (component.amplitude > 0.0 && component.amplitude >= bar) {
            kept.push_back(std::move(component));
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ElementComponent& a, const ElementComponent& b) { return a.net_area > b.net_area; });
    return kept;
}

}  // namespace

ElementFitResult fit_element_components(const std::vector<double>& counts,
                                        const std::vector<double>& residual,
                                        const std::vector<double>& background,
                                        const std::vector<ElementReference>& references,
                                        double significance) {
    ElementFitResult result;
    result.fitted = background;
    if (references.empty() || residual.empty()) {
        return result;
    }
    const std::size_t n = residual.size();
    Matrix columns;
    std::vector<double> norms;
    columns.reserve(references.size());
    for (const auto& reference : references) {
        columns.push_back(reference_profile(reference, n));
        norms.push_back(reference_norm(reference));
    }
    const std::vector<double> amplitudes = solve_nonnegative_least_squares(residual, columns);

    if (result.fitted.size() < n) {
        result.fitted.assign(n, 0.0);
    }
    std::vector<ElementComponent> components =
        scaled_components(references, std::move(columns), norms, amplitudes, n, result.fitted);
    double a_max = 0.0;
    for (const ElementComponent& component : components) {
        a_max = std::max(a_max, component.amplitude);
    }
    if (!counts.empty()) {
        set_chi_square_near_lines(counts, references, result);
    }
    if (a_max > 0.0) {
        components = significant_components(std::move(components), significance, a_max);
    }
    result.components = std::move(components);
    result.success = !result.components.empty();
    return result;
}

}  // namespace tyx::algorithm
