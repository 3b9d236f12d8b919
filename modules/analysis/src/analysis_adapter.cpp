#include "tyx/analysis/analysis_adapter.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <string>
#include <utility>

#include "tyx/algorithm/confusable_elements.h"
#include "tyx/algorithm/line_counts.h"
#include "tyx/algorithm/resource_cache.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/analysis/element_filter.h"
#include "tyx/analysis/quant_step.h"
#include "tyx/analysis/result_builders.h"
#include "tyx/foundation/gaussian.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"

namespace tyx::analysis {

namespace {

constexpr const char* kNoSpectra = "analysis request has no spectra";
constexpr const char* kNoPeakSet = "algorithm processing did not produce a full peak set";
constexpr const char* kFailedPrefix = "analysis failed: ";
// The label and message of a significant peak that no element of the include list explains (a
// listed element may have a line there that the spectrum does not show it by).
constexpr const char* kUnexplainedPrefix = "unexplained peak at ";
constexpr const char* kUnexplainedSuffix = " keV: no element of the list explains it";

std::string peak_summary(std::size_t peaks) { return std::to_string(peaks) + " peaks"; }

std::uint64_t widened_window(std::int32_t v) { return v < 1 ? 0 : static_cast<std::uint64_t>(v); }

algorithm::BackgroundMethod background_method_of(const std::string& text) {
    if (text == "snip") return algorithm::BackgroundMethod::Snip;
    if (text == "kramers") return algorithm::BackgroundMethod::Kramers;
    if (text == "peak_stripping") return algorithm::BackgroundMethod::PeakStripping;
    return algorithm::BackgroundMethod::LocalMin;
}

// floor(v + 0.5) as int32; out of range saturates, a value that is not a number becomes -1
// (an unusable window rather than undefined behaviour).
std::int32_t rounded_int32(double v) {
    const double r = std::floor(v + 0.5);
    if (std::isnan(r)) {
        return -1;
    }
    constexpr double lo = -2147483648.0;
    constexpr double hi = 2147483647.0;
    return static_cast<std::int32_t>(std::clamp(r, lo, hi));
}

bool names_element(const std::vector<models::AnalysisPeakRow>& rows, const std::string& element) {
    return std::any_of(rows.begin(), rows.end(), [&](const models::AnalysisPeakRow& row) { return row.element == element; });
}

// The channel of an energy on the request's calibration (its linear part; the labels climb to
// the line's top on its element's own curve).
double channel_of(const models::AnalysisRequest& request, double energy_kev) {
    const double c1 = request.calibration_slope_kev_per_channel;
    return c1 > 0.0 ? (energy_kev - request.calibration_offset_kev) / c1 : 0.0;
}

// A row for an element's line that lies in another row's peak (Mn K-alpha in Cr K-beta's): the
// identification lists every element the fit and the quantification read, not only the first
// name of each peak. It has no window of its own (-1): the peak's counts are the other row's
// in the quantification's windows, and the element maps and line profiles split them by the
// elements' fitted line shapes (point_fit.h).
models::AnalysisPeakRow shared_line_row(const models::AnalysisRequest& request,
                                        const std::vector<models::FitComponent>& components, const std::string& element,
                                        const std::string& line, double line_energy_kev, double left, double right,
                                        double fwhm_ev) {
    models::AnalysisPeakRow row;
    row.window_left = -1;
    row.window_right = -1;
    row.channel = channel_of(request, line_energy_kev);
    const std::map<std::string, double> fitted = algorithm::fitted_in_window(components, left, right);
    const auto own = fitted.find(element);
    row.net_counts = own != fitted.end() ? own->second : 0.0;
    row.identified = 1.0;
    row.fwhm_ev = fwhm_ev;
    row.element = element;
    row.line = line;
    return row;
}

// The elements a peak names beside its first label, and the quantified elements whose line
// lies in a peak no label gives them, each once, when no row names them yet.
void add_shared_line_rows(const models::AnalysisRequest& request, const algorithm::LegacyPeakCollection& peaks,
                          models::AnalysisResultBundle& bundle) {
    std::vector<models::AnalysisPeakRow> added;
    const auto named = [&](const std::string& element) {
        return names_element(bundle.peaks, element) || names_element(added, element);
    };
    for (const algorithm::LegacyPeak& peak : peaks) {
        for (std::size_t i = 1; i < peak.labels.size(); ++i) {
            const algorithm::LegacyPeakLabel& label = peak.labels[i];
            if (!label.element.empty() && element_allowed(request, label.element) && !named(label.element)) {
                added.push_back(shared_line_row(request, bundle.fit_components, label.element, label.line,
                                                label.line_energy_kev, peak.window_left, peak.window_right,
                                                peak.fwhm_ev));
            }
        }
    }
    for (const models::QuantResultRow& quantified : bundle.quant_rows) {
        if (quantified.below_detection_limit || quantified.element.empty() || named(quantified.element)) {
            continue;
        }
        const double channel = channel_of(request, quantified.line_energy_kev);
        const auto holder = std::find_if(peaks.begin(), peaks.end(), [&](const algorithm::LegacyPeak& peak) {
            return peak.window_left <= channel && channel <= peak.window_right;
        });
        const double fwhm = holder != peaks.end() ? holder->fwhm_ev : 0.0;
        const double left = holder != peaks.end() ? holder->window_left : channel;
        const double right = holder != peaks.end() ? holder->window_right : channel;
        added.push_back(shared_line_row(request, bundle.fit_components, quantified.element, quantified.line,
                                        quantified.line_energy_kev, left, right, fwhm));
    }
    for (models::AnalysisPeakRow& row : added) {
        bundle.peaks.push_back(std::move(row));
    }
}

models::AnalysisResultBundle run_analysis(const models::AnalysisRequest& request,
                                          const std::filesystem::path& resource_root) {
    models::AnalysisResultBundle bundle;
    copy_request_fields(request, bundle);
    bundle.success = !request.spectra.empty();
    bundle.spectra = request.spectra;
    if (request.spectra.empty()) {
        bundle.messages.emplace_back(kNoSpectra);
        bundle.summary = peak_summary(0);
        return bundle;
    }

    algorithm::SpectrumProcessingPipeline pipeline;
    configure_pipeline(pipeline, request, resource_root);
    const models::PointSpectrum& first = request.spectra.front();
    if (!pipeline.run(first.counts, first.live_time_seconds)) {
        bundle.messages.emplace_back(kNoPeakSet);
        bundle.summary = peak_summary(0);
        return bundle;
    }

    // Read for the bundle alone: moved, not copied.
    algorithm::ProcessingBuffer buffer = pipeline.take_buffer();
    bundle.background_counts = std::move(buffer.background_counts);
    bundle.fitted_counts = std::move(buffer.fitted_counts);
    bundle.chi_square = pipeline.chi_square();
    bundle.reduced_chi_square = pipeline.reduced_chi_square();

    for (algorithm::ComponentCurve& component : pipeline.take_component_curves()) {
        if (element_allowed(request, component.element)) {
            bundle.fit_components.push_back(models::FitComponent{std::move(component.element), std::string(),
                                                                 std::move(component.curve), component.net_area,
                                                                 false});
        }
    }

    for (const algorithm::LegacyPeak& peak : pipeline.legacy_peaks()) {
        models::AnalysisPeakRow row;
        if (!peak.labels.empty()) {
            row.element = peak.labels.front().element;
            row.line = peak.labels.front().line;
        }
        if (!row.element.empty() && !element_allowed(request, row.element)) {
            continue;
        }
        row.window_left = rounded_int32(peak.window_left);
        row.window_right = rounded_int32(peak.window_right);
        row.channel = peak.channel;
        row.net_counts = peak.net_counts;
        row.identified = peak.labels.empty() ? 0.0 : 1.0;
        row.fwhm_ev = peak.fwhm_ev;
        const auto& unexplained = pipeline.unexplained_peak_energies();
        if (peak.labels.empty() && std::find(unexplained.begin(), unexplained.end(), peak.energy_kev) != unexplained.end()) {
            row.line = kUnexplainedPeakLine;
            bundle.messages.push_back(kUnexplainedPrefix + foundation::format_fixed(peak.energy_kev, 2) +
                                      kUnexplainedSuffix);
        }
        bundle.peaks.push_back(std::move(row));
    }

    auto synthesised = synthesise_components(first.counts, bundle.background_counts, bundle.fit_components,
                                             bundle.peaks, request.calibration_slope_kev_per_channel);
    for (auto& component : synthesised) {
        bundle.fit_components.push_back(std::move(component));
    }

    const algorithm::CachedResourceProvider provider(resource_root);
    apply_quant_method(request, provider, pipeline.legacy_peaks(), first.counts, bundle.background_counts, bundle);

    add_shared_line_rows(request, pipeline.legacy_peaks(), bundle);
    bundle.summary = peak_summary(bundle.peaks.size());
    return bundle;
}

// The bundle that stands for an analysis that threw: the request's identity and the reason,
// nothing computed. Allocation may be what failed, so a second failure leaves a bare bundle.
models::AnalysisResultBundle error_bundle(const models::AnalysisRequest& request, const char* what) noexcept {
    try {
        TYX_LOG_ERROR("analysis", "analysis of task " + request.task_id + " failed: " + what);
        models::AnalysisResultBundle bundle;
        copy_request_fields(request, bundle);
        bundle.success = false;
        bundle.summary = peak_summary(0);
        bundle.messages.push_back(std::string(kFailedPrefix) + what);
        return bundle;
    } catch (...) {
        return models::AnalysisResultBundle{};
    }
}

}  // namespace

void copy_request_fields(const models::AnalysisRequest& request, models::AnalysisResultBundle& bundle) {
    bundle.scan_kind = request.scan_kind;
    bundle.task_id = request.task_id;
    bundle.object_id = request.object_id;
    bundle.object_name = request.object_name;
    bundle.target_slot_node_id = request.target_slot_node_id;
    bundle.included_elements = request.included_elements;
    bundle.excluded_elements = request.excluded_elements;
}

void configure_pipeline(algorithm::SpectrumProcessingPipeline& pipeline, const models::AnalysisRequest& request,
                        const std::filesystem::path& resource_root) {
    pipeline.set_resource_root(resource_root);
    pipeline.set_significance(request.identification_threshold > 0.0 ? request.identification_threshold : 0.0);
    pipeline.set_detector_fwhm_ev(request.detector_fwhm_ev);
    pipeline.set_fit_width_scale(request.fit_width_scale);
    pipeline.set_peak_threshold(request.peak_threshold);
    pipeline.set_identify_tolerance(request.identify_tolerance);
    pipeline.set_component_significance(request.component_significance);
    pipeline.set_smoothing_window(widened_window(request.smoothing_window));
    pipeline.set_snip_window(widened_window(request.snip_window));
    pipeline.set_local_min_radius(widened_window(request.local_min_radius));
    const double c1 = request.calibration_slope_kev_per_channel;
    pipeline.set_calibration(request.calibration_offset_kev, c1, request.calibration_quadratic_kev_per_channel2);
    if (c1 == 0.0) {
        pipeline.set_inverse_calibration(0.0, 0.0, 0.0);
    } else {
        pipeline.set_inverse_calibration(0.0, 1.0 / c1, 0.0);
    }
    pipeline.set_beam_energy_kev(request.beam_energy_kev > 0.0 ? request.beam_energy_kev : 0.0);
    pipeline.set_takeoff_angle_deg(request.takeoff_angle_deg);
    pipeline.set_detector_window(request.detector_window);
    pipeline.set_background_method(static_cast<std::int32_t>(background_method_of(request.background_method)));
    const auto fit = request.fit_method == "filter_fit" ? algorithm::FitMode::Filter : algorithm::FitMode::Component;
    pipeline.set_fit_mode(static_cast<std::int32_t>(fit));
    pipeline.set_included_elements(request.included_elements);
    pipeline.set_excluded_elements(request.excluded_elements);
}

SpectrumProcessingAnalysisAdapter::SpectrumProcessingAnalysisAdapter(const std::filesystem::path& resource_root)
    : resource_root_(resource_root) {}

models::AnalysisResultBundle SpectrumProcessingAnalysisAdapter::analyse(const models::AnalysisRequest& request) {
    try {
        return run_analysis(request, resource_root_);
    } catch (const std::exception& e) {
        return error_bundle(request, e.what());
    } catch (...) {
        return error_bundle(request, "unknown error");
    }
}

std::vector<models::ConfusableElementRow> SpectrumProcessingAnalysisAdapter::confusable_elements(
    const std::string& element_symbol, const ConfusableSearchOptions& options) {
    return algorithm::search_confusable_elements(resource_root_, element_symbol, options.max_energy_kev,
                                                 options.reference_fwhm_ev);
}

std::vector<models::FitComponent> synthesise_components(const std::vector<double>& counts,
                                                        const std::vector<double>& background_counts,
                                                        const std::vector<models::FitComponent>& fit_components,
                                                        const std::vector<models::AnalysisPeakRow>& peaks,
                                                        double c1) {
    std::vector<models::FitComponent> out;
    const std::size_t n = counts.size();
    if (n == 0) {
        return out;
    }
    std::vector<std::string> fitted_elements;
    for (const auto& component : fit_components) {
        fitted_elements.push_back(component.element);
    }
    // The background and the fitted curves, summed for the first peak that no fitted element names.
    std::vector<double> total;
    const auto last = static_cast<double>(n - 1);
    for (const auto& peak : peaks) {
        if (peak.element.empty() ||
            std::find(fitted_elements.begin(), fitted_elements.end(), peak.element) != fitted_elements.end()) {
            continue;
        }
        if (total.empty()) {
            total.assign(n, 0.0);
            for (std::size_t i = 0; i < n && i < background_counts.size(); ++i) {
                total[i] = background_counts[i];
            }
            for (const auto& component : fit_components) {
                const std::size_t m = std::min(n, component.curve.size());
                for (std::size_t i = 0; i < m; ++i) {
                    total[i] += component.curve[i];
                }
            }
        }
        auto it = std::find_if(out.begin(), out.end(), [&](const models::FitComponent& c) { return c.element == peak.element; });
        if (it == out.end()) {
            out.push_back(models::FitComponent{peak.element, std::string(), std::vector<double>(n, 0.0), 0.0, true});
            it = out.end() - 1;
        }
        const long long u = std::max<long long>(peak.window_left, 0);
        const long long v = std::min<long long>(peak.window_right, static_cast<long long>(n) - 1);
        if (u > v) {
            continue;
        }
        // Clamped before rounding: lround of an out-of-range value is undefined.
        const double position = std::isfinite(peak.channel) ? std::clamp(peak.channel, 0.0, last) : 0.0;
        long long centre = std::llround(position);
        double excess = 0.0;
        for (long long i = u; i <= v; ++i) {
            const auto idx = static_cast<std::size_t>(i);
            const double r = counts[idx] - total[idx];
            if (r > excess) {
                excess = r;
                centre = i;
            }
        }
        if (!(excess > 0.0)) {
            continue;
        }
        double sigma = 0.0;
        if (c1 > 0.0 && peak.fwhm_ev > 0.0) {
            sigma = peak.fwhm_ev / 1000.0 / c1 / foundation::kFwhmPerSigmaRounded;
        }
        if (!(sigma > 0.0) || !std::isfinite(sigma)) {
            sigma = std::max(static_cast<double>(v - u) * 0.25, 1.0);
        }
        const double c = static_cast<double>(centre);
        const double lo = std::max(std::floor(c - 4.0 * sigma), 0.0);
        const double hi = std::min(std::ceil(c + 4.0 * sigma), last);
        for (auto j = static_cast<std::size_t>(lo); static_cast<double>(j) <= hi; ++j) {
            const double d = static_cast<double>(j) - c;
            const double g = excess * std::exp(-(d * d) / (2.0 * sigma * sigma));
            it->curve[j] += g;
            total[j] += g;
        }
    }
    for (auto& component : out) {
        double area = 0.0;
        for (const double g : component.curve) {
            area += g;
        }
        component.area = area;
    }
    return out;
}

}  // namespace tyx::analysis
