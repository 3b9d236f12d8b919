#include "tyx/analysis/analysis_service.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>

#include "tyx/analysis/quant_step.h"
#include "tyx/analysis/result_builders.h"
#include "tyx/foundation/logging/logger.h"

namespace tyx::analysis {

namespace {

constexpr const char* kIncompleteRequest = "analysis request is missing task id, target slot node id, or spectra";
constexpr const char* kNoAdapter = "analysis adapter is not configured";
constexpr const char* kFailedPrefix = "analysis failed: ";

// Be K-alpha (0.108 keV) is the lightest line analysed; below it lies only the detector's noise
// peak, which the model leaves out on purpose.
constexpr double kLowestLineEnergyKev = 0.1;
// A model that describes the counts leaves a reduced chi-square near 1 from counting statistics
// alone (1 +- 0.15 over a hundred channels); twice that is no fluctuation.
constexpr double kCountingChiSquareLimit = 2.0;
// The model's known imperfection (line shapes, tails, the continuum) misplaces at most 15 % of
// the counts on the measured reference spectra at 10 to 25 kV; a model that misplaces more than
// half of them does not describe the spectrum.
constexpr double kUnexplainedCountLimit = 0.5;

models::AnalysisResultBundle refused(const models::AnalysisRequest& request, const char* message) {
    models::AnalysisResultBundle bundle;
    copy_request_fields(request, bundle);
    bundle.messages.emplace_back(message);
    bundle.summary = "0 peaks";
    finalise_bundle(request, bundle);
    return bundle;
}

// The bundle of a run that threw (from a foreign adapter, or out of memory while finalising).
models::AnalysisResultBundle failed(const models::AnalysisRequest& request, const char* what) noexcept {
    try {
        TYX_LOG_ERROR("analysis", "analysis of task " + request.task_id + " failed: " + what);
        return refused(request, (std::string(kFailedPrefix) + what).c_str());
    } catch (...) {
        return models::AnalysisResultBundle{};
    }
}

models::AnalysisResultBundle run_checked(const std::shared_ptr<AnalysisAdapter>& adapter,
                                         const models::AnalysisRequest& request) {
    if (request.task_id.empty() || request.target_slot_node_id.empty() || request.spectra.empty()) {
        return refused(request, kIncompleteRequest);
    }
    if (!adapter) {
        return refused(request, kNoAdapter);
    }
    models::AnalysisResultBundle bundle = adapter->analyse(request);
    bundle.included_elements = request.included_elements;
    bundle.excluded_elements = request.excluded_elements;
    merge_quant_rows(bundle.quant_rows);
    finalise_bundle(request, bundle);
    assess_fit_quality(request, bundle);
    return bundle;
}

double channel_energy_kev(const models::AnalysisRequest& request, std::size_t channel) {
    const auto x = static_cast<double>(channel);
    return request.calibration_offset_kev + request.calibration_slope_kev_per_channel * x +
           request.calibration_quadratic_kev_per_channel2 * x * x;
}

}  // namespace

void assess_fit_quality(const models::AnalysisRequest& request, models::AnalysisResultBundle& bundle) {
    bundle.fit_unreliable = false;
    bundle.unexplained_count_fraction = 0.0;
    if (request.spectra.empty()) {
        return;
    }
    const std::vector<double>& counts = request.spectra.front().counts;
    const std::vector<double>& fitted = bundle.fitted_counts;
    const std::size_t n = std::min(counts.size(), fitted.size());
    const bool calibrated = request.calibration_slope_kev_per_channel > 0.0;
    const double top = request.beam_energy_kev > 0.0 ? request.beam_energy_kev : std::numeric_limits<double>::infinity();
    const auto judged = [&](std::size_t i) {
        if (!std::isfinite(counts[i]) || !std::isfinite(fitted[i])) {
            return false;
        }
        if (!calibrated) {
            return true;
        }
        const double e = channel_energy_kev(request, i);
        return e >= kLowestLineEnergyKev && e <= top;
    };
    // The sums are taken relative to the largest value: absurd counts neither overflow them nor
    // turn the share into inf / inf.
    double scale = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (judged(i)) {
            scale = std::max({scale, std::abs(counts[i]), std::abs(fitted[i])});
        }
    }
    if (scale <= 0.0) {
        return;
    }
    double misplaced = 0.0;
    double total = 0.0;
    double chi_square = 0.0;  // may reach infinity on absurd counts, which still compares
    std::size_t used = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!judged(i)) {
            continue;
        }
        const double difference = counts[i] / scale - fitted[i] / scale;
        misplaced += std::abs(difference);
        total += std::max(counts[i], 0.0) / scale;
        const double standardised = difference * (scale / std::sqrt(std::max(counts[i], 1.0)));
        chi_square += standardised * standardised;
        ++used;
    }
    if (used == 0 || total <= 0.0) {
        return;
    }
    bundle.unexplained_count_fraction = misplaced / total;
    bundle.fit_unreliable = chi_square / static_cast<double>(used) > kCountingChiSquareLimit &&
                            bundle.unexplained_count_fraction > kUnexplainedCountLimit;
}

void finalise_bundle(const models::AnalysisRequest& request, models::AnalysisResultBundle& bundle) {
    std::uint64_t channels = 0;
    for (const auto& spectrum : request.spectra) {
        channels = std::max<std::uint64_t>(channels, spectrum.counts.size());
    }
    bundle.channel_count = channels;
    if (channels == 0) {
        bundle.max_energy_kev = 0.0;
    } else {
        const auto x = static_cast<double>(channels - 1);
        bundle.max_energy_kev = request.calibration_offset_kev + request.calibration_slope_kev_per_channel * x +
                                request.calibration_quadratic_kev_per_channel2 * x * x;
    }
    bundle.carried_int_1 = request.carried_int_1;
    bundle.carried_int_2 = request.carried_int_2;
    bundle.peak_labels = build_peak_labels(request, bundle);
    bundle.line_distributions = build_line_distributions(request, bundle);
    bundle.element_maps = build_element_maps(request, bundle);
    bundle.heatmap_data_method = request.heatmap_data_method;
    bundle.selected_map_selector_id = bundle.element_maps.empty() ? std::string() : bundle.element_maps.front().selector_id;
}

models::AnalysisResultBundle AnalysisService::run_analysis_task(const models::AnalysisRequest& request) const {
    try {
        return run_checked(adapter, request);
    } catch (const std::exception& e) {
        return failed(request, e.what());
    } catch (...) {
        return failed(request, "unknown error");
    }
}

LiveQualitativeSummary AnalysisService::summarize_live_qualitative(const models::AnalysisRequest& request,
                                                                   const std::vector<std::string>& requested) const {
    LiveQualitativeSummary summary;
    if (!adapter || request.spectra.empty() || request.spectra.front().counts.empty()) {
        return summary;
    }
    try {
        models::AnalysisResultBundle bundle = adapter->analyse(request);
        merge_quant_rows(bundle.quant_rows);
        summary.peak_labels = build_peak_labels(request, bundle);
        if (request.quant_method != models::kQuantNone) {
            summary.quant_rows = bundle.quant_rows;
            summary.quant_status = bundle.quant_status;
        }
        std::map<std::string, double> per_element;
        for (const auto& label : summary.peak_labels) {
            if (label.element.empty()) {
                continue;
            }
            double& value = per_element[label.element];  // a new element starts at 0
            value = std::max(value, label.net_counts);
        }
        for (const double c : request.spectra.front().counts) {
            summary.total_counts += std::max(c, 0.0);
        }
        // The map already holds the symbols in ascending byte order; a stable sort by value
        // keeps that order among equal values.
        for (const auto& [element, value] : per_element) {
            summary.element_peaks.push_back(ElementPeakValue{element, value});
        }
        std::stable_sort(summary.element_peaks.begin(), summary.element_peaks.end(),
                         [](const ElementPeakValue& a, const ElementPeakValue& b) { return a.net_counts > b.net_counts; });
        SufficiencyRating rating =
            rate_sufficiency(summary.element_peaks, summary.total_counts, requested, SufficiencyThresholds{});
        summary.sufficiency = rating.sufficiency;
        summary.limiting_net_counts = rating.limiting_net_counts;
        summary.limiting_element = std::move(rating.limiting_element);
        for (const auto& symbol : requested) {
            const auto it = per_element.find(symbol);
            summary.requested_elements.push_back(
                RequestedElementRow{symbol, it != per_element.end(), it != per_element.end() ? it->second : 0.0});
        }
        return summary;
    } catch (...) {
        // Only a foreign adapter or allocation can throw here: no reading rather than an escape.
        return LiveQualitativeSummary{};
    }
}

std::vector<models::ConfusableElementRow> AnalysisService::find_confusable_elements(
    const std::string& element, const ConfusableSearchOptions& options) const {
    if (!adapter || element.empty()) {
        return {};
    }
    try {
        return adapter->confusable_elements(element, options);
    } catch (...) {
        return {};
    }
}

SufficiencyRating rate_sufficiency(const std::vector<ElementPeakValue>& entries, double total_counts,
                                   const std::vector<std::string>& requested, const SufficiencyThresholds& thresholds) {
    SufficiencyRating rating;
    if (entries.empty()) {
        return rating;
    }
    std::vector<const ElementPeakValue*> candidates;
    for (const auto& entry : entries) {
        if (std::find(requested.begin(), requested.end(), entry.element) != requested.end()) {
            candidates.push_back(&entry);
        }
    }
    if (candidates.empty()) {
        for (const auto& entry : entries) {
            candidates.push_back(&entry);
        }
    }
    const ElementPeakValue* limiting = candidates.front();
    for (const ElementPeakValue* candidate : candidates) {
        if (candidate->net_counts < limiting->net_counts) {
            limiting = candidate;
        }
    }
    rating.limiting_net_counts = limiting->net_counts;
    rating.limiting_element = limiting->element;
    if (total_counts < thresholds.min_total_counts) {
        rating.sufficiency = kInsufficient;
    } else {
        rating.sufficiency = rating.limiting_net_counts >= thresholds.min_limiting_counts ? kQuantitative : kQualitative;
    }
    return rating;
}

}  // namespace tyx::analysis
