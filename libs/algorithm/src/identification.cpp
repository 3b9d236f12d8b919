#include "tyx/algorithm/identification.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string_view>

#include "tyx/algorithm/filter_fit.h"
#include "tyx/algorithm/resource_cache.h"
#include "tyx/algorithm/spectrum_pipeline.h"

namespace tyx::algorithm {

namespace {

constexpr double kDefaultTolerance = 0.6;
constexpr double kLowEnergyLimitKev = 1.0;
constexpr double kLowEnergyFloorKev = 0.08;
constexpr double kFloorKev = 0.25;
constexpr double kCloserAlphaEpsilon = 1e-9;
constexpr std::int32_t kFilterFitMode = 1;
// A line names a peak only with a match of at least this much of a perfect one: an alpha line
// within half the tolerance, a line of half an alpha line's intensity right on the peak. Weak
// lines (Kbeta, Ll, Ln) never put an element on a peak by themselves.
constexpr double kMinimumMatchScore = 0.4;
// Alpha lines expected at a quarter of the strongest one's intensity or more must all show.
constexpr double kPrincipalWeightFraction = 0.25;
// An element is reported only when the fit gives it at least this share of the sample, each
// element's fitted counts in its strongest line over that line's sensitivity (a first
// estimate of its mass fraction), and counts that stand out of the background under them.
constexpr double kMinimumFitShare = 0.005;
constexpr double kShareWindowFwhm = 1.2;
constexpr double kSqrtTwoPi = 2.5066282746310007;
constexpr int kFitRounds = 4;

constexpr std::int32_t status_code(IdentifyStatus status) { return static_cast<std::int32_t>(status); }

char family_letter(const XrayLine& line) {
    if (!line.name.empty()) {
        return line.name.front();
    }
    if (!line.label.empty()) {
        return line.label.front();
    }
    return 'K';
}

// Whether the text is the letter followed by "alpha" ("Kalpha"), without building that text:
// identification asks this for every catalogue line per peak.
bool is_alpha_text(std::string_view text, char letter) {
    return text.size() == 6 && text.front() == letter && text.substr(1) == "alpha";
}

bool is_alpha_line(const XrayLine& line) {
    const char letter = family_letter(line);
    return is_alpha_text(line.label, letter) || is_alpha_text(line.name, letter);
}

double family_weight(char letter) {
    switch (letter) {
    case 'K': return 1.0;
    case 'L': return 0.92;
    case 'M': return 0.85;
    default: return 0.9;
    }
}

bool contains(const std::vector<std::string>& list, const std::string& symbol) {
    return std::find(list.begin(), list.end(), symbol) != list.end();
}

bool passes_lists(const ProcessingStageConfig& config, const ElementRecord& element) {
    if (!config.excluded_elements.empty() && contains(config.excluded_elements, element.symbol)) {
        return false;
    }
    if (!config.included_elements.empty() && !contains(config.included_elements, element.symbol)) {
        return false;
    }
    return true;
}

double line_score(double distance, double tolerance, const XrayLine& line, double height) {
    return std::max(0.0, (1.0 - distance / tolerance) * line.relative_intensity * height *
                             family_weight(family_letter(line)));
}

// The provider's catalogue; null when a file is missing, unreadable or malformed.
std::shared_ptr<const ElementCatalogue> read_catalogue(const ProcessingStageConfig& config,
                                                       const AlgorithmResourceProvider& provider) {
    auto catalogue = provider.element_catalogue(config.periodic_table_path, config.element_lines_path);
    if (!catalogue || !catalogue->valid) {
        return nullptr;
    }
    return catalogue;
}

}  // namespace

double expected_line_weight(const ElementLineWeights* weights, const ElementRecord& element, const XrayLine& line) {
    if (weights == nullptr || weights->empty()) {
        return line.relative_intensity;
    }
    std::string key;
    key.reserve(element.symbol.size() + 1 + line.label.size());
    key.append(element.symbol).append("|").append(line.label);
    const auto it = weights->find(key);
    return it != weights->end() ? it->second : 0.0;
}

std::vector<const XrayLine*> principal_lines(const ElementRecord& element, const ElementLineWeights* weights,
                                             double lowest_kev, double highest_kev) {
    double strongest = 0.0;
    for (const auto& family : element.families) {
        for (const auto& line : family.lines) {
            if (is_alpha_line(line) && line.energy_kev >= lowest_kev && line.energy_kev < highest_kev) {
                strongest = std::max(strongest, expected_line_weight(weights, element, line));
            }
        }
    }
    std::vector<const XrayLine*> principal;
    if (!(strongest > 0.0)) {
        return principal;
    }
    for (const auto& family : element.families) {
        for (const auto& line : family.lines) {
            if (is_alpha_line(line) && line.energy_kev >= lowest_kev && line.energy_kev < highest_kev &&
                expected_line_weight(weights, element, line) >= kPrincipalWeightFraction * strongest) {
                principal.push_back(&line);
            }
        }
    }
    return principal;
}

IdentificationRange identification_range(const ProcessingStageConfig& config, std::size_t channel_count) {
    IdentificationRange range;
    const double scale = config.fwhm_scale > 0.0 ? config.fwhm_scale : 1.0;
    range.lowest_kev = 2.0 * resolution_fwhm_ev(config, 0.0) / 1000.0 * scale;
    if (channel_count > 0) {
        const auto x = static_cast<double>(channel_count - 1);
        range.highest_kev = config.c0 + config.c1 * x + config.c2 * x * x;
    }
    if (config.beam_energy_kev > 0.0) {
        range.highest_kev = std::min(range.highest_kev, config.beam_energy_kev);
    }
    return range;
}

namespace {

IdentifyResult identify_with_catalogue(const std::vector<CandidatePeak>& peaks,
                                       const ProcessingStageConfig& config,
                                       const ElementCatalogue& catalogue, const ElementLineWeights* weights,
                                       const IdentificationRange& range) {
    IdentifyResult out;
    const std::size_t n = peaks.size();
    std::vector<bool> assigned(n, false);
    const double t = config.identify_tolerance > 0.0 ? config.identify_tolerance : kDefaultTolerance;
    std::vector<double> tolerance(n);
    for (std::size_t i = 0; i < n; ++i) {
        tolerance[i] = match_tolerance_kev(peaks[i], t);
    }

    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return peaks[a].height > peaks[b].height;
    });

    const auto alpha_present = [&](double alpha_energy) {
        for (std::size_t k = 0; k < n; ++k) {
            if (!assigned[k] && std::abs(peaks[k].energy_kev - alpha_energy) <= tolerance[k]) {
                return true;
            }
        }
        return false;
    };

    // An element is there only when every one of its principal lines has a peak.
    const auto confirmed = [&](const ElementRecord& element) {
        const std::vector<const XrayLine*> principal =
            principal_lines(element, weights, range.lowest_kev, range.highest_kev);
        if (principal.empty()) {
            return false;
        }
        for (const XrayLine* line : principal) {
            bool seen = false;
            for (std::size_t k = 0; k < n && !seen; ++k) {
                seen = std::abs(peaks[k].energy_kev - line->energy_kev) <= tolerance[k];
            }
            if (!seen) {
                return false;
            }
        }
        return true;
    };
    std::vector<signed char> confirmation(catalogue.elements.size(), -1);

    for (const std::size_t p : order) {
        if (assigned[p]) {
            continue;
        }
        const CandidatePeak& peak = peaks[p];
        double best = 0.0;
        const ElementRecord* chosen = nullptr;
        for (const auto& element : catalogue.elements) {
            if (!passes_lists(config, element)) {
                continue;
            }
            for (const auto& family : element.families) {
                for (const auto& line : family.lines) {
                    if (config.beam_energy_kev > 0.0 && line.energy_kev >= config.beam_energy_kev) {
                        continue;
                    }
                    const double distance = std::abs(line.energy_kev - peak.energy_kev);
                    if (!(distance <= tolerance[p])) {
                        continue;
                    }
                    if (!is_alpha_line(line)) {
                        const double a = alpha_line_energy(element, family_letter(line));
                        if (a > 0.0 && !alpha_present(a)) {
                            continue;
                        }
                    }
                    const double match = line_score(distance, tolerance[p], line, 1.0);
                    const double score = match * peak.height;
                    if (match < kMinimumMatchScore || !(score > best)) {
                        continue;
                    }
                    const auto index = static_cast<std::size_t>(&element - catalogue.elements.data());
                    if (confirmation[index] < 0) {
                        confirmation[index] = confirmed(element) ? 1 : 0;
                    }
                    if (confirmation[index] == 1) {
                        best = score;
                        chosen = &element;
                    }
                }
            }
        }
        if (chosen == nullptr) {
            assigned[p] = true;
            continue;
        }

        for (std::size_t i = 0; i < n; ++i) {
            if (assigned[i]) {
                continue;
            }
            const XrayLine* best_line = nullptr;
            double best_distance = 0.0;
            for (const auto& family : chosen->families) {
                for (const auto& line : family.lines) {
                    const double d = std::abs(line.energy_kev - peaks[i].energy_kev);
                    if (d <= tolerance[i] && (best_line == nullptr || d < best_distance)) {
                        best_line = &line;
                        best_distance = d;
                    }
                }
            }
            if (best_line == nullptr) {
                continue;
            }
            if (has_closer_alpha_line(catalogue, config, peaks[i].energy_kev, best_distance, *chosen) &&
                !(is_alpha_line(*best_line) && config.included_elements.empty())) {
                continue;
            }
            assigned[i] = true;
            const double score = line_score(best_distance, tolerance[i], *best_line, peaks[i].height);
            if (score > 0.0) {
                out.lines.push_back(
                    IdentifiedLine{chosen->symbol, best_line->label, best_line->energy_kev, score});
            }
        }
    }

    std::stable_sort(out.lines.begin(), out.lines.end(),
                     [](const IdentifiedLine& a, const IdentifiedLine& b) { return a.score > b.score; });
    out.status = status_code(out.lines.empty() ? IdentifyStatus::NothingIdentified
                                               : IdentifyStatus::Identified);
    return out;
}

}  // namespace

double match_tolerance_kev(const CandidatePeak& peak, double t) {
    const double floor = peak.energy_kev < kLowEnergyLimitKev ? kLowEnergyFloorKev : kFloorKev;
    return std::max(t * peak_width_kev(peak), floor);
}

double alpha_line_energy(const ElementRecord& element, char family_letter) {
    for (const auto& family : element.families) {
        for (const auto& line : family.lines) {
            if (is_alpha_text(line.label, family_letter) || is_alpha_text(line.name, family_letter)) {
                return line.energy_kev;
            }
        }
    }
    return -1.0;
}

bool has_closer_alpha_line(const ElementCatalogue& catalogue, const ProcessingStageConfig& config,
                           double energy_kev, double distance_kev, const ElementRecord& chosen) {
    for (const auto& element : catalogue.elements) {
        if (element.symbol == chosen.symbol || !passes_lists(config, element)) {
            continue;
        }
        for (const auto& family : element.families) {
            for (const auto& line : family.lines) {
                if (std::abs(line.energy_kev - energy_kev) + kCloserAlphaEpsilon < distance_kev &&
                    is_alpha_line(line)) {
                    return true;
                }
            }
        }
    }
    return false;
}

std::vector<std::string> missing_identify_resources(const ProcessingStageConfig& config,
                                                    const AlgorithmResourceProvider& provider) {
    std::vector<std::string> missing;
    for (const std::string* path : {&config.periodic_table_path, &config.element_lines_path}) {
        if (!path->empty() && !provider.exists(*path)) {
            missing.push_back(*path);
        }
    }
    return missing;
}

std::size_t nearest_candidate_peak(const std::vector<CandidatePeak>& peaks, double energy_kev) {
    if (peaks.size() < 2) {
        return 0;
    }
    std::size_t best = 0;
    double best_distance = std::abs(peaks[0].energy_kev - energy_kev);
    for (std::size_t i = 1; i < peaks.size(); ++i) {
        const double d = std::abs(peaks[i].energy_kev - energy_kev);
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

IdentifyResult identify(const ProcessingResult& result, const ProcessingStageConfig& config,
                        const AlgorithmResourceProvider& provider) {
    IdentifyResult out;
    if (result.status != 0 || result.peaks.empty()) {
        out.status = status_code(IdentifyStatus::NothingIdentified);
        return out;
    }
    out.status = status_code(IdentifyStatus::ResourcesUnusable);
    try {
        if (!missing_identify_resources(config, provider).empty()) {
            return out;
        }
        const auto catalogue = read_catalogue(config, provider);
        if (!catalogue) {
            return out;
        }
        const auto weights = provider.element_line_weights(config.element_lines_path);
        return identify_with_catalogue(result.peaks, config, *catalogue, weights.get(),
                                       identification_range(config, result.smoothed.size()));
    } catch (const std::exception&) {
        // A resource directory whose status cannot be read (or a provider that fails in
        // another way) is an unusable resource, not a reason to end an acquisition.
        return out;
    }
}

std::vector<std::string> elements_with_significant_share(const ElementFitResult& fit,
                                                         const std::vector<ElementReference>& references,
                                                         const ElementCatalogue& catalogue,
                                                         const ElementLineWeights* weights,
                                                         const std::vector<double>& background,
                                                         const ProcessingStageConfig& config) {
    struct Share {
        std::string element;
        double estimate = 0.0;
        bool significant = false;
    };
    std::vector<Share> shares;
    double total = 0.0;
    for (const ElementComponent& component : fit.components) {
        const auto reference = std::find_if(references.begin(), references.end(),
                                            [&](const ElementReference& r) { return r.element == component.element; });
        const ElementRecord* element = find_element(catalogue, component.element);
        if (reference == references.end() || element == nullptr || reference->weights.empty()) {
            continue;
        }
        // The reference's strongest line carries weight 1: its fitted counts are amplitude x its area.
        const std::size_t strongest = static_cast<std::size_t>(
            std::max_element(reference->weights.begin(), reference->weights.end()) - reference->weights.begin());
        const double sigma = std::max(reference->sigmas[strongest], 1e-6);
        const double peak_weight = reference->weights[strongest];
        const double counts = component.amplitude * peak_weight * sigma * kSqrtTwoPi;
        double sensitivity = 0.0;
        for (const auto& family : element->families) {
            for (const auto& line : family.lines) {
                sensitivity = std::max(sensitivity, expected_line_weight(weights, *element, line));
            }
        }
        double under = 0.0;
        const double half = kShareWindowFwhm * 2.355 * sigma;
        const double centre = reference->centres[strongest];
        for (double x = std::max(std::ceil(centre - half), 0.0); x <= centre + half; x += 1.0) {
            const auto i = static_cast<std::size_t>(x);
            if (i >= background.size()) {
                break;
            }
            under += std::max(background[i], 0.0);
        }
        const double k = config.significance > 0.0 ? config.significance : 2.33;
        Share share;
        share.element = component.element;
        share.estimate = sensitivity > 0.0 && counts > 0.0 ? counts / sensitivity : 0.0;
        share.significant = counts > 0.0 && counts >= k * std::sqrt(std::max(counts + 2.0 * under, 1.0));
        total += share.estimate;
        shares.push_back(std::move(share));
    }
    std::vector<std::string> kept;
    for (const Share& share : shares) {
        if (share.significant && total > 0.0 && share.estimate >= kMinimumFitShare * total) {
            kept.push_back(share.element);
        }
    }
    return kept;
}

void identify_and_fit_elements(SpectrumProcessingPipeline& pipeline, const ProcessingResult& result,
                               const ProcessingStageConfig& config,
                               const std::vector<double>& counts) {
    // The catalogue is parsed once per file version, not once per spectrum.
    const CachedResourceProvider provider(pipeline.resource_root());
    const IdentifyResult identified = identify(result, config, provider);
    if (identified.status != status_code(IdentifyStatus::Identified) || result.peaks.empty()) {
        return;
    }

    std::shared_ptr<const ElementCatalogue> catalogue;
    try {
        catalogue = read_catalogue(config, provider);
    } catch (const std::exception&) {
        return;
    }
    if (!catalogue) {
        return;
    }

    const std::vector<double>& smoothed = result.smoothed;
    const std::vector<double>& background = result.background;
    std::vector<double> residual(smoothed.size());
    for (std::size_t i = 0; i < smoothed.size(); ++i) {
        const double b = i < background.size() ? background[i] : 0.0;
        residual[i] = std::max(smoothed[i] - b, 0.0);
    }
    const auto& calibration = pipeline.calibration();
    const auto weights = provider.element_line_weights(config.element_lines_path);
    std::vector<ElementReference> references =
        build_element_references(identified.lines, *catalogue, config, calibration[0], calibration[1],
                                 calibration[2], counts.size(), residual, background, weights.get());

    const auto fit_references = [&](const std::vector<ElementReference>& refs) {
        return config.fit_mode == kFilterFitMode
                   ? filter_fit_elements(counts, background, refs, config)
                   : fit_element_components(counts, residual, background, refs, config.component_significance);
    };
    ElementFitResult fit = fit_references(references);
    // Elements the fit gives no significant share are not there; the rest is fitted again
    // without them, which changes their shares, until no element drops out.
    for (int round = 0; round < kFitRounds && fit.success; ++round) {
        std::vector<std::string> kept = elements_with_significant_share(fit, references, *catalogue, weights.get(),
                                                                        background, config);
        std::vector<ElementReference> remaining;
        for (const ElementReference& reference : references) {
            if (std::find(kept.begin(), kept.end(), reference.element) != kept.end()) {
                remaining.push_back(reference);
            }
        }
        if (remaining.size() == references.size()) {
            break;
        }
        references = std::move(remaining);
        fit = references.empty() ? ElementFitResult{} : fit_references(references);
    }

    auto& legacy = pipeline.legacy_peaks();
    for (const auto& line : identified.lines) {
        const bool reported = std::any_of(references.begin(), references.end(), [&](const ElementReference& r) {
            return r.element == line.element;
        });
        const std::size_t i = nearest_candidate_peak(result.peaks, line.energy_kev);
        if (!reported || i >= legacy.size()) {
            continue;
        }
        const CandidatePeak& peak = result.peaks[i];
        legacy.add_label(i, LegacyPeakLabel{line.element, line.line, line.energy_kev,
                                            peak.energy_kev - line.energy_kev, peak.net_counts});
    }
    if (!fit.success) {
        return;
    }
    std::vector<ComponentCurve> curves;
    curves.reserve(fit.components.size());
    for (const auto& component : fit.components) {
        curves.push_back(ComponentCurve{component.element, component.curve, component.amplitude,
                                        component.net_area});
    }
    pipeline.set_fitted_counts(fit.fitted);
    pipeline.set_component_curves(std::move(curves));
    pipeline.set_chi_square(fit.chi_square, fit.reduced_chi_square);
}

}  // namespace tyx::algorithm
