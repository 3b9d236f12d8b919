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

IdentifyResult identify_with_catalogue(const std::vector<CandidatePeak>& peaks,
                                       const ProcessingStageConfig& config,
                                       const ElementCatalogue& catalogue) {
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
                    const double score = line_score(distance, tolerance[p], line, peak.height);
                    if (score > best) {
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
        return identify_with_catalogue(result.peaks, config, *catalogue);
    } catch (const std::exception&) {
        // A resource directory whose status cannot be read (or a provider that fails in
        // another way) is an unusable resource, not a reason to end an acquisition.
        return out;
    }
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

    auto& legacy = pipeline.legacy_peaks();
    for (const auto& line : identified.lines) {
        const std::size_t i = nearest_candidate_peak(result.peaks, line.energy_kev);
        if (i >= legacy.size()) {
            continue;  // the legacy peaks mirror the candidate peaks; never true in practice
        }
        const CandidatePeak& peak = result.peaks[i];
        legacy.add_label(i, LegacyPeakLabel{line.element, line.line, line.energy_kev,
                                            peak.energy_kev - line.energy_kev, peak.net_counts});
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
    const std::vector<ElementReference> references =
        build_element_references(identified.lines, *catalogue, config, calibration[0], calibration[1],
                                 calibration[2], counts.size(), residual, background);

    const ElementFitResult fit =
        config.fit_mode == static_cast<std::int32_t>(FitMode::Filter)
            ? filter_fit_elements(counts, background, references, config)
            : fit_element_components(counts, residual, background, references,
                                     config.component_significance);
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
