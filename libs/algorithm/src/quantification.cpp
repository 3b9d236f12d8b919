#include "tyx/algorithm/quantification.h"

#include "tyx/algorithm/matrix_correction.h"
#include "tyx/algorithm/resource_provider.h"
#include "tyx/algorithm/uncertain_value.h"
#include "tyx/foundation/numbers.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

namespace tyx::algorithm {
namespace {

constexpr double kMinimumWeight = 0.001;

constexpr const char* kNoSampleId = "quant requires a sample asset id";
constexpr const char* kNoProcessResult =
    "quant requires a successful spectrum process result with candidate peaks";
constexpr const char* kNoMatches = "quant requires identified element matches";
constexpr const char* kResourcesMissing =
    "quant remains blocked until the required resources and manifests are ready";
constexpr const char* kCalibrationUnreadable = "quant could not load a declared calibration resource";
constexpr const char* kCalibrationMalformed = "quant calibration resource is malformed";

constexpr const char* kMissingWeightReason =
    "缺标样标定项与元素线权重（无法换算净强度→含量），未参与定量";
constexpr const char* kOffsetReasonHead = "峰能量偏离参考特征线";
constexpr const char* kOffsetReasonTail = "（超出探测器分辨率窗），净强度无法归属，未参与定量";
constexpr const char* kOnlyOffsetHead = "识别到的特征峰能量与参考特征线偏差超出探测器分辨率窗";
constexpr const char* kOnlyOffsetTail =
    "，无法把净强度归属到识别元素；常见于能量标定偏移或峰被误判成邻近元素。"
    "请到工具页校准能量轴，或在分析页约束候选元素后重新分析。";
constexpr const char* kOnlyMissingWeight =
    "识别元素缺少标样标定项与元素线权重，无法计算灵敏度（净强度→含量）。";
constexpr const char* kMixedSkips =
    "未能产出可定量元素：部分识别峰能量偏差超容差、部分元素缺少标定或权重。";

QuantResult failure(QuantStatus status, const char* message) {
    QuantResult result;
    result.status = status;
    result.message = message;
    return result;
}

// Finite, fully consumed number in the forms strtod accepts.
std::optional<double> finite_number(std::string_view field) {
    if (field.empty()) {
        return std::nullopt;
    }
    const foundation::PrefixDouble parsed = foundation::parse_double_c(field);
    if (parsed.consumed != field.size() || parsed.out_of_range || !std::isfinite(parsed.value)) {
        return std::nullopt;
    }
    return parsed.value;
}

// Offset in eV rounded half away from zero, e.g. 0.1234 keV -> "123"; empty when not finite.
std::string offset_ev_text(double offset_kev) {
    const double ev = offset_kev * 1000.0;
    if (!std::isfinite(ev)) {
        return {};
    }
    return foundation::format_fixed(std::round(ev), 0);
}

double distance_to_nearest_peak(const std::vector<QuantPeak>& peaks, double line_energy_kev) {
    double best = std::numeric_limits<double>::max();
    for (const QuantPeak& peak : peaks) {
        best = std::min(best, std::fabs(peak.energy_kev - line_energy_kev));
    }
    return best;
}

// The nearest peak, when it lies within the detector-resolution window of the line.
const QuantPeak* accepted_peak(const std::vector<QuantPeak>& peaks, double line_energy_kev) {
    const QuantPeak* nearest = nullptr;
    double best = 0.0;
    for (const QuantPeak& peak : peaks) {
        const double d = std::fabs(peak.energy_kev - line_energy_kev);
        if (nearest == nullptr || d < best) {
            nearest = &peak;
            best = d;
        }
    }
    if (nearest == nullptr) {
        return nullptr;
    }
    const double tolerance = std::min(0.5, std::max(0.075, nearest->fwhm_kev));
    return best <= tolerance ? nearest : nullptr;
}

double matched_counts(const std::vector<QuantPeak>& peaks, const QuantElementMatch& match) {
    const QuantPeak* peak = accepted_peak(peaks, match.line_energy_kev);
    return peak != nullptr ? peak->net_counts : 0.0;
}

double root_sum_square(const UncertainValue& value, std::string_view prefix) {
    double sum = 0.0;
    for (const auto& [name, term] : value.terms()) {
        if (name.starts_with(prefix)) {
            sum += term * term;
        }
    }
    return std::sqrt(sum);
}

// Each row's detection_limit holds its relative detection limit on entry.
void apply_uncertainty_budget(const QuantRequest& request, std::vector<QuantRow>& rows) {
    std::vector<UncertainValue> values;
    values.reserve(rows.size());
    UncertainValue total;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QuantRow& row = rows[i];
        UncertainValue v(row.mass_fraction);
        const std::string index = std::to_string(i);
        v.set_term("cnt_" + index, row.relative_counting_uncertainty * row.mass_fraction);
        if (request.uncertainty_budget) {
            const double reference = row.has_standard ? std::fabs(request.reference_relative_sigma_standard)
                                                      : std::fabs(request.reference_relative_sigma_standardless);
            v.set_term("ref_" + index, reference * row.mass_fraction);
        }
        total = i == 0 ? v : total + v;
        values.push_back(std::move(v));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QuantRow& row = rows[i];
        if (total.value > 0.0) {
            const UncertainValue normalised = values[i] / total;
            row.counting_sigma = root_sum_square(normalised, "cnt_");
            row.reference_sigma = root_sum_square(normalised, "ref_");
        } else {
            row.counting_sigma = 0.0;
            row.reference_sigma = 0.0;
        }
        row.total_sigma = std::sqrt(row.counting_sigma * row.counting_sigma +
                                    row.reference_sigma * row.reference_sigma +
                                    row.mu_rho_sigma * row.mu_rho_sigma +
                                    row.backscatter_sigma * row.backscatter_sigma);
        row.sigma = request.uncertainty_budget ? row.total_sigma : row.counting_sigma;
        row.detection_limit = row.mass_fraction * row.detection_limit;
    }
}

bool resource_exists(const AlgorithmResourceProvider& provider, const std::string& path) {
    try {
        return provider.exists(path);
    } catch (const std::filesystem::filesystem_error&) {
        // A status that cannot be determined is a resource that is not ready.
        return false;
    }
}

}  // namespace

std::optional<std::vector<QuantCalibrationEntry>> read_quant_calibration(std::string_view text) {
    std::vector<QuantCalibrationEntry> entries;
    for (const std::string& line : split_resource_lines(text)) {
        const std::vector<std::string> fields = split_trimmed_fields(line);
        if (fields.size() < 4) {
            return std::nullopt;
        }
        // A sensitivity that is not a number above zero would silently disable a usable line
        // weight of the same element, so the table is malformed instead.
        const std::optional<double> sensitivity = finite_number(fields[3]);
        if (!sensitivity || !(*sensitivity > 0.0)) {
            return std::nullopt;
        }
        entries.push_back(QuantCalibrationEntry{fields[0], fields[1], fields[2], *sensitivity});
    }
    return entries;
}

std::map<std::string, double, std::less<>> read_element_line_weights(std::string_view text) {
    std::map<std::string, double, std::less<>> weights;
    for (const std::string& line : split_resource_lines(text)) {
        const std::vector<std::string> fields = split_trimmed_fields(line);
        if (fields.size() < 4) {
            continue;
        }
        // The fifth column holds the line's sensitivity; the fourth, its intensity within the
        // family, serves identification and stands in only in a table without sensitivities.
        const std::optional<double> weight = finite_number(fields[fields.size() >= 5 ? 4 : 3]);
        if (weight && *weight > 0.0) {
            weights.insert_or_assign(fields[0] + "|" + fields[1], *weight);
        }
    }
    return weights;
}

QuantResult quantify(const QuantRequest& request, const AlgorithmResourceProvider& provider) {
    if (request.sample_asset_id.empty()) {
        return failure(QuantStatus::invalidInput, kNoSampleId);
    }
    if (request.process_status != 0 || request.peaks.empty()) {
        return failure(QuantStatus::invalidInput, kNoProcessResult);
    }
    if (request.matches.empty()) {
        return failure(QuantStatus::invalidInput, kNoMatches);
    }
    for (const std::string& path : request.calibration_resources) {
        if (!resource_exists(provider, path)) {
            return failure(QuantStatus::blocked, kResourcesMissing);
        }
    }
    std::vector<QuantCalibrationEntry> calibration;
    for (const std::string& path : request.calibration_resources) {
        const std::optional<std::string> text = provider.read(path);
        if (!text) {
            return failure(QuantStatus::blocked, kCalibrationUnreadable);
        }
        std::optional<std::vector<QuantCalibrationEntry>> entries = read_quant_calibration(*text);
        if (!entries) {
            return failure(QuantStatus::blocked, kCalibrationMalformed);
        }
        calibration.insert(calibration.end(), entries->begin(), entries->end());
    }
    static const ElementLineWeights kNoLineWeights;
    const std::shared_ptr<const ElementLineWeights> loaded_weights =
        request.element_lines_resource.empty() ? nullptr : provider.element_line_weights(request.element_lines_resource);
    const ElementLineWeights& line_weights = loaded_weights ? *loaded_weights : kNoLineWeights;

    // One match per element, in first-appearance order; a later line of the element wins only
    // with a strictly stronger matched peak.
    std::vector<const QuantElementMatch*> kept;
    for (const QuantElementMatch& match : request.matches) {
        const auto slot = std::find_if(kept.begin(), kept.end(), [&](const QuantElementMatch* k) {
            return k->element == match.element;
        });
        if (slot == kept.end()) {
            kept.push_back(&match);
        } else if (matched_counts(request.peaks, match) > matched_counts(request.peaks, **slot)) {
            *slot = &match;
        }
    }

    QuantResult result;
    std::size_t missing_weight_skips = 0;
    std::size_t offset_skips = 0;
    double smallest_offset = std::numeric_limits<double>::max();
    double ratio_sum = 0.0;
    for (const QuantElementMatch* match : kept) {
        double weight = 0.0;
        bool has_standard = false;
        const auto entry = std::find_if(calibration.begin(), calibration.end(), [&](const QuantCalibrationEntry& e) {
            return e.condition == request.condition && e.element == match->element && e.line == match->line;
        });
        if (entry != calibration.end()) {
            weight = entry->sensitivity;
            has_standard = true;
        } else if (const auto it = line_weights.find(match->element + "|" + match->line); it != line_weights.end()) {
            weight = it->second;
        }
        if (!(weight > 0.0)) {
            ++missing_weight_skips;
            result.skipped.push_back(
                QuantSkippedElement{match->element, match->line, match->line_energy_kev, -1.0, kMissingWeightReason});
            continue;
        }
        const QuantPeak* peak = accepted_peak(request.peaks, match->line_energy_kev);
        if (peak == nullptr) {
            ++offset_skips;
            const double offset = distance_to_nearest_peak(request.peaks, match->line_energy_kev);
            std::string reason = kOffsetReasonHead;
            if (const std::string ev = offset_ev_text(offset); !ev.empty()) {
                reason += "约 " + ev + " eV";
            }
            reason += kOffsetReasonTail;
            result.skipped.push_back(
                QuantSkippedElement{match->element, match->line, match->line_energy_kev, offset, std::move(reason)});
            smallest_offset = std::min(smallest_offset, offset);
            continue;
        }
        const double n = peak->net_counts;
        const double b = std::max(peak->background_counts, 0.0);
        QuantRow row;
        row.element = match->element;
        row.line = match->line;
        row.line_energy_kev = match->line_energy_kev;
        // Negative net counts mean no signal, not a negative amount of the element.
        row.intensity_ratio = n > 0.0 ? n / std::max(weight, kMinimumWeight) : 0.0;
        row.relative_counting_uncertainty = n > 0.0 ? std::sqrt(n + 2.0 * b) / n : 1.0;
        row.has_standard = has_standard;
        // Relative for now; the budget turns it into a mass fraction.
        row.detection_limit =
            n > 0.0 && b > 0.0 ? std::max(request.detection_limit_k, 0.0) * std::sqrt(2.0) * std::sqrt(b) / n : 0.0;
        ratio_sum += row.intensity_ratio;
        result.rows.push_back(std::move(row));
    }

    if (result.rows.empty() || !(ratio_sum > 0.0) || !std::isfinite(ratio_sum)) {
        result.status = QuantStatus::blocked;
        if (offset_skips > 0 && missing_weight_skips == 0) {
            result.message = kOnlyOffsetHead;
            if (const std::string ev = offset_ev_text(smallest_offset); !ev.empty()) {
                result.message += "（最近峰偏离约 " + ev + " eV）";
            }
            result.message += kOnlyOffsetTail;
        } else if (missing_weight_skips > 0 && offset_skips == 0) {
            result.message = kOnlyMissingWeight;
        } else {
            result.message = kMixedSkips;
        }
        return result;
    }

    std::stable_sort(result.rows.begin(), result.rows.end(), [](const QuantRow& a, const QuantRow& b) {
        return a.intensity_ratio > b.intensity_ratio;
    });
    for (QuantRow& row : result.rows) {
        row.mass_fraction = row.intensity_ratio / ratio_sum;
    }

    if (request.matrix_correction) {
        const std::size_t skipped_before = result.skipped.size();
        apply_matrix_correction(request, result, provider);
        // Measured oxygen moved out by the correction: give it its real peak distance.
        for (std::size_t i = skipped_before; i < result.skipped.size(); ++i) {
            result.skipped[i].peak_offset_kev =
                distance_to_nearest_peak(request.peaks, result.skipped[i].line_energy_kev);
        }
    }

    apply_uncertainty_budget(request, result.rows);
    // A ready result keeps the correction's notes on rows it could not correct.
    result.status = QuantStatus::ready;
    return result;
}

}  // namespace tyx::algorithm
