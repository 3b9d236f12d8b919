#include "tyx/algorithm/quantification.h"

#include "tyx/algorithm/line_weights.h"
#include "tyx/algorithm/matrix_correction.h"
#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/algorithm/resource_provider.h"
#include "tyx/algorithm/uncertain_value.h"
#include "tyx/foundation/numbers.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tyx::algorithm {
namespace {

constexpr double kMinimumWeight = 0.001;
// A line with less than this share of the quantified counts is a trace by its counts; a mass
// fraction above kCorrectionMagnification times that share is the correction's, not the counts'.
// On the measured standards a specimen's own element reads at most 2.8 times its share where the
// share is below 5 % (Fe in the K411 glass) and 5.1 times above it (Ba L-alpha in a Ba-Ti glass);
// a carbon coat reads 10-40 times, a surface oxide on Al 4.5-7. Boron nitride's B (2 % of the
// counts, its K-alpha absorbed and cut by the window) reads 4.6 times and is flagged though present.
constexpr double kTraceCountShare = 0.05;
constexpr double kCorrectionMagnification = 4.0;
// Relative error of other elements' fitted lines where a line would stand among them: their
// relative intensities and absorption are known to a few per cent.
constexpr double kOtherLinesUncertainty = 0.05;
constexpr const char* kDefaultEdgeResource = "databases/edge_energies.csv";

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
constexpr const char* kClaimedByFitReason = "其特征峰的净计数经拟合全部归属其他元素的谱线，未参与定量";
constexpr const char* kOnlyOffsetHead = "识别到的特征峰能量与参考特征线偏差超出探测器分辨率窗";
constexpr const char* kOnlyOffsetTail =
    "，无法把净强度归属到识别元素；常见于能量标定偏移或峰被误判成邻近元素。"
    "请到工具页校准能量轴，或在分析页约束候选元素后重新分析。";
constexpr const char* kOnlyMissingWeight =
    "识别元素缺少标样标定项与元素线权重，无法计算灵敏度（净强度→含量）。";
constexpr const char* kDroppedHead = "未参与定量的元素：";
constexpr const char* kMixedSkips =
    "未能产出可定量元素：部分识别峰能量偏差超容差、部分元素缺少标定或权重。";

QuantResult failure(QuantStatus status, const char* message) {
    QuantResult result;
    result.status = status;
    result.message = message;
    return result;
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

// One matched line of an element as the line choice sees it.
struct Candidate {
    const QuantElementMatch* match = nullptr;
    double weight = 0.0;
    bool has_standard = false;
    const QuantPeak* peak = nullptr;
    bool excited = true;

    bool usable() const { return weight > 0.0 && peak != nullptr && match->share > 0.0; }

    // The line's net counts over their counting sigma: the peak's whole net and background count
    // against the part that is the line's, so a small share of a large peak weighs little.
    double precision() const {
        const double n = peak->net_counts * std::clamp(match->share, 0.0, 1.0);
        const double variance = std::max(peak->net_counts, 0.0) + 2.0 * std::max(peak->background_counts, 0.0);
        return n > 0.0 && variance > 0.0 ? n / std::sqrt(variance) : 0.0;
    }
};

// The analysed line of an element: a usable line before any other, then the family the beam
// excites best (the largest share of its photons leaving the pure element, scaled down below an
// overvoltage of 1.5), the family's alpha line first, then among usable lines the one whose
// counts are the most precise, else a line whose peak is the element's own before one that
// another element's line claims first, then the stronger line. A shared peak's counts are parted
// by the fitted curves, so Pb M-alpha under Mo L-alpha at 10 kV serves before Pb M-gamma on its
// own peak (which read 21 % low), a family at U = 1.15 does not win over one at U = 6 for having
// its own peak, and Mo L-gamma (weight 8 at 25 kV) on its own 700-count peak does not win over
// L-beta (weight 380) holding a third of a 24000-count peak (it read 0.67 of Mo's share).
class LineChoice {
public:
    LineChoice(const QuantRequest& request, const ElementDatabase* database, double e0_kev)
        : request_(request), database_(database), e0_(e0_kev) {}

    // The family's critical excitation energy; 0 when unknown.
    double edge_kev(std::string_view element, std::string_view line) const {
        const ElementAtomicData* data = element_data(element);
        return data != nullptr ? data->edge_energy_kev(line_family(line)) : 0.0;
    }
    double edge_kev(const QuantElementMatch& match) const { return edge_kev(match.element, match.line); }

    bool excited(const QuantElementMatch& match) const {
        const double edge = edge_kev(match);
        return !(e0_ > 0.0 && edge > 0.0) || e0_ / edge > 1.0 + 1e-6;
    }

    // Higher is better.
    double family_score(std::string_view element, LineFamily family, double energy_kev) const {
        const ElementAtomicData* data = element_data(element);
        if (data == nullptr || !(e0_ > 0.0)) {
            // Without atomic data the higher family's lines are the less absorbed.
            return -static_cast<double>(static_cast<std::int32_t>(family));
        }
        const double fraction =
            pure_element_emitted_fraction(*data, family, energy_kev, e0_, request_.takeoff_angle_deg);
        if (!(fraction > 0.0)) {
            return -10.0;
        }
        // Below the preferred overvoltage the intensity rests ever more on the exact beam and edge
        // energies: the score falls off linearly to 0 at U = 1.
        const double edge = data->edge_energy_kev(family);
        const double u = edge > 0.0 ? e0_ / edge : 0.0;
        return fraction * std::clamp((u - 1.0) / (kPreferredOvervoltage - 1.0), 0.0, 1.0);
    }

    void order(std::vector<Candidate>& candidates) const {
        // One score per family, at its alpha line's energy (else its strongest line's).
        std::map<LineFamily, double> scores;
        for (const LineFamily family : {LineFamily::K, LineFamily::L, LineFamily::M, LineFamily::Other}) {
            const Candidate* at = nullptr;
            for (const Candidate& c : candidates) {
                if (line_family(c.match->line) != family) {
                    continue;
                }
                if (at == nullptr || (is_alpha_label(c.match->line) && !is_alpha_label(at->match->line)) ||
                    (is_alpha_label(c.match->line) == is_alpha_label(at->match->line) && c.weight > at->weight)) {
                    at = &c;
                }
            }
            if (at != nullptr) {
                scores[family] = family_score(at->match->element, family, at->match->line_energy_kev);
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
            if (a.usable() != b.usable()) {
                return a.usable();
            }
            const double sa = scores[line_family(a.match->line)];
            const double sb = scores[line_family(b.match->line)];
            if (sa != sb) {
                return sa > sb;
            }
            if (is_alpha_label(a.match->line) != is_alpha_label(b.match->line)) {
                return is_alpha_label(a.match->line);
            }
            if (a.usable() && b.usable()) {
                const double pa = a.precision();
                const double pb = b.precision();
                if (pa != pb) {
                    return pa > pb;
                }
            }
            if (a.match->primary != b.match->primary) {
                return a.match->primary;
            }
            return a.weight > b.weight;
        });
    }

private:
    static constexpr double kPreferredOvervoltage = 1.5;

    const ElementAtomicData* element_data(std::string_view element) const {
        if (database_ == nullptr) {
            return nullptr;
        }
        const auto it = database_->find(element);
        return it != database_->end() ? &it->second : nullptr;
    }

    const QuantRequest& request_;
    const ElementDatabase* database_;
    double e0_;
};

std::string not_excited_reason(double e0_kev, double edge_kev) {
    std::string reason = "束流能量 " + foundation::format_fixed(e0_kev, 1) + " kV 不足以激发该元素的特征线";
    if (edge_kev > 0.0) {
        reason += "（临界激发能 " + foundation::format_fixed(edge_kev, 2) + " keV）";
    }
    return reason + "，未参与定量";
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
        const std::optional<double> sensitivity = foundation::parse_finite_double_c(fields[3]);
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
        const std::optional<double> weight = foundation::parse_finite_double_c(fields[fields.size() >= 5 ? 4 : 3]);
        if (weight && *weight > 0.0) {
            weights.insert_or_assign(fields[0] + "|" + fields[1], *weight);
        }
    }
    return weights;
}

namespace {

// Elements of the request's list without a row and not skipped: a row of 0 flagged below the
// detection limit of their best line, the mass fraction its background would let it show
// (estimated from the uncorrected normalisation); an element the beam cannot excite, or one
// the line table does not know, is skipped with the reason.
void add_listed_elements(const QuantRequest& request, const AlgorithmResourceProvider& provider,
                         const ElementLineWeights& weights, const LineChoice& choice, double ratio_sum,
                         QuantResult& result) {
    std::shared_ptr<const LineSensitivities> table;
    for (const std::string& element : request.listed_elements) {
        const auto named = [&](const auto& list) {
            return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.element == element; });
        };
        if (element.empty() || named(result.rows) || named(result.skipped)) {
            continue;
        }
        if (!table) {
            const std::optional<std::string> text = provider.read(request.element_lines_resource);
            table = std::make_shared<const LineSensitivities>(text ? read_line_sensitivities(*text)
                                                                   : LineSensitivities{});
        }
        std::vector<QuantElementMatch> lines;
        for (auto it = table->lower_bound(element + "|"); it != table->end() && it->first.starts_with(element + "|");
             ++it) {
            lines.push_back(QuantElementMatch{element, it->first.substr(element.size() + 1), it->second.energy_kev});
        }
        if (lines.empty()) {
            result.skipped.push_back(QuantSkippedElement{element, "", 0.0, -1.0, kMissingWeightReason});
            continue;
        }
        std::vector<Candidate> candidates;
        for (const QuantElementMatch& line : lines) {
            Candidate c;
            c.match = &line;
            const auto w = weights.find(element + "|" + line.line);
            c.weight = w != weights.end() ? w->second : 0.0;
            c.excited = choice.excited(line);
            candidates.push_back(c);
        }
        // Without a peak no candidate is usable: the order falls to family, alpha line, weight.
        choice.order(candidates);
        const auto best = std::find_if(candidates.begin(), candidates.end(),
                                       [](const Candidate& c) { return c.weight > 0.0 && c.excited; });
        if (best == candidates.end()) {
            const QuantElementMatch& line = *candidates.front().match;
            result.skipped.push_back(QuantSkippedElement{
                element, line.line, line.line_energy_kev, -1.0,
                std::none_of(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.excited; })
                    ? not_excited_reason(request.beam_energy_kev, choice.edge_kev(line))
                    : kMissingWeightReason});
            continue;
        }
        QuantRow row;
        row.element = element;
        row.line = best->match->line;
        row.line_energy_kev = best->match->line_energy_kev;
        row.below_detection_limit = true;
        row.relative_counting_uncertainty = 1.0;
        // Beside another element's peak the line must stand out of that peak's counts and of the
        // error of its fit too: Zn L-alpha on Cu L's flank in brass at 10 kV, from the background
        // alone, gave a limit of 0.06 wt% where 5 wt% of Zn did not show.
        const CountsUnderLine under =
            request.counts_under_line ? request.counts_under_line(element, row.line_energy_kev) : CountsUnderLine{};
        const double b = std::max(under.background, 0.0);
        const double o = std::max(under.other_lines, 0.0);
        const double fit_error = kOtherLinesUncertainty * o;
        const double spread = std::sqrt(2.0 * (b + o) + fit_error * fit_error);
        if (spread > 0.0 && ratio_sum > 0.0) {
            row.detection_limit = std::max(request.detection_limit_k, 0.0) * spread / best->weight / ratio_sum;
        }
        result.rows.push_back(std::move(row));
    }
}

// What the line weights and the line choice read: the calibration tables, and the atomic data
// and line weights at the beam energy where the request names them.
struct QuantInputs {
    std::vector<QuantCalibrationEntry> calibration;
    double e0 = 0.0;  // 0 when the beam energy is unknown
    std::shared_ptr<const ElementDatabase> database;
    std::shared_ptr<const ElementLineWeights> loaded_weights;

    const ElementLineWeights& line_weights() const {
        static const ElementLineWeights kNoLineWeights;
        return loaded_weights ? *loaded_weights : kNoLineWeights;
    }

    // A line's sensitivity: its calibration entry under the request's condition, else its weight.
    double weight_of(const QuantRequest& request, const QuantElementMatch& match, bool* has_standard) const {
        const auto entry = std::find_if(calibration.begin(), calibration.end(), [&](const QuantCalibrationEntry& e) {
            return e.condition == request.condition && e.element == match.element && e.line == match.line;
        });
        *has_standard = entry != calibration.end();
        if (*has_standard) {
            return entry->sensitivity;
        }
        const ElementLineWeights& weights = line_weights();
        const auto it = weights.find(match.element + "|" + match.line);
        return it != weights.end() ? it->second : 0.0;
    }
};

std::optional<QuantResult> invalid_request(const QuantRequest& request) {
    if (request.sample_asset_id.empty()) {
        return failure(QuantStatus::invalidInput, kNoSampleId);
    }
    if (request.process_status != 0 || request.peaks.empty()) {
        return failure(QuantStatus::invalidInput, kNoProcessResult);
    }
    if (request.matches.empty()) {
        return failure(QuantStatus::invalidInput, kNoMatches);
    }
    return std::nullopt;
}

// Every declared calibration table, in declaration order; a missing, unreadable or malformed
// one blocks the quantification.
std::optional<QuantResult> load_calibration(const QuantRequest& request, const AlgorithmResourceProvider& provider,
                                            std::vector<QuantCalibrationEntry>& calibration) {
    for (const std::string& path : request.calibration_resources) {
        if (!resource_exists(provider, path)) {
            return failure(QuantStatus::blocked, kResourcesMissing);
        }
    }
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
    return std::nullopt;
}

// Atomic data, when the request names it, for the weights at the beam energy and the line choice;
// the plain line table where the weights at the beam cannot be formed.
void load_line_weights(const QuantRequest& request, const AlgorithmResourceProvider& provider, QuantInputs& inputs) {
    const std::string edge_resource =
        request.edge_energy_resource.empty() ? std::string(kDefaultEdgeResource) : request.edge_energy_resource;
    const double e0 = request.beam_energy_kev > 0.0 && std::isfinite(request.beam_energy_kev) ? request.beam_energy_kev
                                                                                                : 0.0;
    inputs.e0 = e0;
    inputs.database = request.element_database_resource.empty() || !(e0 > 0.0)
                          ? nullptr
                          : provider.element_database(request.element_database_resource, edge_resource);
    if (!request.element_lines_resource.empty()) {
        if (e0 > 0.0 && inputs.database) {
            // A family the standards measured weighs its lines as they showed (as the
            // identification drew it); without the resource the table's shares stand.
            inputs.loaded_weights = provider.measured_line_weights_at(
                request.element_lines_resource, request.element_database_resource, edge_resource,
                ProcessingStageConfig{}.periodic_table_path, request.measured_line_shares_resource, e0,
                request.takeoff_angle_deg);
        }
        if (!inputs.loaded_weights) {
            inputs.loaded_weights = provider.element_line_weights(request.element_lines_resource);
        }
    }
}

// Every matched line of an element is a candidate, grouped per element in first-match order; the
// element's analysed line is the best usable one by the line choice's order.
std::vector<std::vector<Candidate>> candidates_by_element(const QuantRequest& request, const QuantInputs& inputs,
                                                          const LineChoice& choice) {
    std::vector<std::vector<Candidate>> elements;
    for (const QuantElementMatch& match : request.matches) {
        auto slot = std::find_if(elements.begin(), elements.end(),
                                 [&](const std::vector<Candidate>& c) { return c.front().match->element == match.element; });
        if (slot == elements.end()) {
            elements.emplace_back();
            slot = elements.end() - 1;
        }
        Candidate c;
        c.match = &match;
        c.weight = inputs.weight_of(request, match, &c.has_standard);
        c.peak = accepted_peak(request.peaks, match.line_energy_kev);
        c.excited = choice.excited(match);
        slot->push_back(c);
    }
    return elements;
}

// Why elements took no part, for the message of a blocked result.
struct SkipTally {
    std::size_t missing_weight = 0;
    std::size_t offset = 0;
    double smallest_offset = std::numeric_limits<double>::max();
};

// An element without a usable line is skipped with the reason of the line that came closest to
// being usable.
void skip_unusable(const std::vector<Candidate>& candidates, const QuantRequest& request, const LineChoice& choice,
                   double e0, SkipTally& tally, QuantResult& result) {
    const QuantElementMatch* match = candidates.front().match;
    const auto with_weight =
        std::find_if(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.weight > 0.0; });
    if (with_weight == candidates.end()) {
        ++tally.missing_weight;
        const auto unexcited =
            std::find_if(candidates.begin(), candidates.end(), [](const Candidate& c) { return !c.excited; });
        const bool none_excited =
            unexcited != candidates.end() &&
            std::none_of(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.excited; });
        result.skipped.push_back(QuantSkippedElement{
            match->element, match->line, match->line_energy_kev, -1.0,
            none_excited ? not_excited_reason(e0, choice.edge_kev(*unexcited->match)) : kMissingWeightReason});
        return;
    }
    match = with_weight->match;
    ++tally.offset;
    const double offset = distance_to_nearest_peak(request.peaks, match->line_energy_kev);
    // A line on its peak that holds none of its counts: the fit gave them to another element.
    const auto on_peak = std::find_if(candidates.begin(), candidates.end(),
                                      [](const Candidate& c) { return c.weight > 0.0 && c.peak != nullptr; });
    if (on_peak != candidates.end()) {
        const QuantElementMatch* claimed = on_peak->match;
        result.skipped.push_back(QuantSkippedElement{claimed->element, claimed->line, claimed->line_energy_kev,
                                                     distance_to_nearest_peak(request.peaks, claimed->line_energy_kev),
                                                     kClaimedByFitReason});
        tally.smallest_offset = std::min(tally.smallest_offset, offset);
        return;
    }
    std::string reason = kOffsetReasonHead;
    if (const std::string ev = offset_ev_text(offset); !ev.empty()) {
        reason += "约 " + ev + " eV";
    }
    reason += kOffsetReasonTail;
    result.skipped.push_back(
        QuantSkippedElement{match->element, match->line, match->line_energy_kev, offset, std::move(reason)});
    tally.smallest_offset = std::min(tally.smallest_offset, offset);
}

// The row of an element's usable line: its net intensity over the line's sensitivity.
QuantRow intensity_row(const Candidate& best, double detection_limit_k) {
    const QuantElementMatch* match = best.match;
    const double weight = best.weight;
    const double share = std::clamp(match->share, 0.0, 1.0);
    const double n = best.peak->net_counts * share;
    const double b = std::max(best.peak->background_counts, 0.0);
    QuantRow row;
    row.element = match->element;
    row.line = match->line;
    row.line_energy_kev = match->line_energy_kev;
    // Negative net counts mean no signal, not a negative amount of the element.
    row.intensity_ratio = n > 0.0 ? n / std::max(weight, kMinimumWeight) : 0.0;
    row.relative_counting_uncertainty = n > 0.0 ? std::sqrt(n + 2.0 * b) / n : 1.0;
    row.net_counts = std::max(n, 0.0);
    row.has_standard = best.has_standard;
    // Relative for now; the budget turns it into a mass fraction.
    row.detection_limit =
        n > 0.0 && b > 0.0 ? std::max(detection_limit_k, 0.0) * std::sqrt(2.0) * std::sqrt(b) / n : 0.0;
    return row;
}

// One row per element with a usable line, the others skipped; returns the sum of the rows'
// intensity ratios.
double measure_elements(const QuantRequest& request, const LineChoice& choice, double e0,
                        std::vector<std::vector<Candidate>>& elements, SkipTally& tally, QuantResult& result) {
    double ratio_sum = 0.0;
    for (std::vector<Candidate>& candidates : elements) {
        choice.order(candidates);
        const Candidate& best = candidates.front();
        if (!best.usable()) {
            skip_unusable(candidates, request, choice, e0, tally, result);
            continue;
        }
        QuantRow row = intensity_row(best, request.detection_limit_k);
        ratio_sum += row.intensity_ratio;
        result.rows.push_back(std::move(row));
    }
    return ratio_sum;
}

std::string blocked_message(const SkipTally& tally) {
    if (tally.offset > 0 && tally.missing_weight == 0) {
        std::string message = kOnlyOffsetHead;
        if (const std::string ev = offset_ev_text(tally.smallest_offset); !ev.empty()) {
            message += "（最近峰偏离约 " + ev + " eV）";
        }
        return message + kOnlyOffsetTail;
    }
    if (tally.missing_weight > 0 && tally.offset == 0) {
        return kOnlyMissingWeight;
    }
    return kMixedSkips;
}

// Uncorrected mass fractions, the strongest row first.
void normalise_rows(std::vector<QuantRow>& rows, double ratio_sum) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const QuantRow& a, const QuantRow& b) { return a.intensity_ratio > b.intensity_ratio; });
    for (QuantRow& row : rows) {
        row.mass_fraction = row.intensity_ratio / ratio_sum;
    }
}

void correct_matrix(const QuantRequest& request, const AlgorithmResourceProvider& provider, QuantResult& result) {
    const std::size_t skipped_before = result.skipped.size();
    apply_matrix_correction(request, result, provider);
    // Measured oxygen moved out by the correction: give it its real peak distance.
    for (std::size_t i = skipped_before; i < result.skipped.size(); ++i) {
        result.skipped[i].peak_offset_kev = distance_to_nearest_peak(request.peaks, result.skipped[i].line_energy_kev);
    }
}

// A ready result keeps the correction's notes on rows it could not correct, and names the
// elements that took no part.
void name_dropped_elements(QuantResult& result) {
    if (result.skipped.empty()) {
        return;
    }
    std::string dropped = kDroppedHead;
    for (std::size_t i = 0; i < result.skipped.size(); ++i) {
        const QuantSkippedElement& skipped = result.skipped[i];
        dropped += (i == 0 ? "" : "；") + skipped.element + "（" + skipped.reason + "）";
    }
    result.message += (result.message.empty() ? "" : "\n") + dropped;
}

// A row whose line holds less than kTraceCountShare of the rows' counts and whose mass fraction
// exceeds kCorrectionMagnification times that share owes its amount to the correction's factors
// (the line's weight and the matrix' absorption), not to its counts.
void flag_traces_by_correction(std::vector<QuantRow>& rows) {
    double total = 0.0;
    for (const QuantRow& row : rows) {
        total += row.net_counts;
    }
    if (!(total > 0.0)) {
        return;
    }
    for (QuantRow& row : rows) {
        const double share = row.net_counts / total;
        // A row without counts of its own (oxygen by stoichiometry, an element below its limit)
        // takes its amount from elsewhere.
        row.trace_by_correction = row.net_counts > 0.0 && !row.below_detection_limit && share < kTraceCountShare &&
                                  row.mass_fraction > kCorrectionMagnification * share;
    }
}

// The quantification of the request's matches, its dropped elements not yet named.
QuantResult quantify_matches(const QuantRequest& request, const AlgorithmResourceProvider& provider) {
    if (std::optional<QuantResult> invalid = invalid_request(request)) {
        return std::move(*invalid);
    }
    QuantInputs inputs;
    if (std::optional<QuantResult> blocked = load_calibration(request, provider, inputs.calibration)) {
        return std::move(*blocked);
    }
    load_line_weights(request, provider, inputs);
    const LineChoice choice{request, inputs.database.get(), inputs.e0};
    std::vector<std::vector<Candidate>> elements = candidates_by_element(request, inputs, choice);

    QuantResult result;
    SkipTally tally;
    const double ratio_sum = measure_elements(request, choice, inputs.e0, elements, tally, result);
    if (result.rows.empty() || !(ratio_sum > 0.0) || !std::isfinite(ratio_sum)) {
        result.status = QuantStatus::blocked;
        result.message = blocked_message(tally);
        return result;
    }
    normalise_rows(result.rows, ratio_sum);
    if (request.matrix_correction) {
        correct_matrix(request, provider, result);
    }
    apply_uncertainty_budget(request, result.rows);
    add_listed_elements(request, provider, inputs.line_weights(), choice, ratio_sum, result);
    result.status = QuantStatus::ready;
    return result;
}

// The elements that no list asks for whose share stays below their own detection limit: no
// finding, but what the fit left beside the other elements' lines (Ti L at 0.02 wt% beside Ba
// M-zeta at 30 kV, its limit 2.7 wt%). A listed element keeps its row: the list asks for one.
std::vector<QuantSkippedElement> unlisted_below_detection_limit(const QuantRequest& request,
                                                                const QuantResult& result) {
    struct Share {
        double mass_fraction = 0.0;
        double detection_limit = 0.0;  // the smallest of its rows'
        const QuantRow* largest = nullptr;
    };
    std::map<std::string, Share> shares;
    for (const QuantRow& row : result.rows) {
        if (std::find(request.listed_elements.begin(), request.listed_elements.end(), row.element) !=
            request.listed_elements.end()) {
            continue;
        }
        Share& share = shares[row.element];
        share.mass_fraction += row.mass_fraction;
        if (row.detection_limit > 0.0 &&
            (share.detection_limit <= 0.0 || row.detection_limit < share.detection_limit)) {
            share.detection_limit = row.detection_limit;
        }
        if (share.largest == nullptr || row.mass_fraction > share.largest->mass_fraction) {
            share.largest = &row;
        }
    }
    std::vector<QuantSkippedElement> out;
    for (const auto& [element, share] : shares) {
        if (!(share.detection_limit > 0.0) || !(share.mass_fraction < share.detection_limit)) {
            continue;
        }
        const QuantRow& row = *share.largest;
        out.push_back(QuantSkippedElement{
            element, row.line, row.line_energy_kev, distance_to_nearest_peak(request.peaks, row.line_energy_kev),
            "含量 " + foundation::format_fixed(share.mass_fraction * 100.0, 2) + " wt% 低于其检测限 " +
                foundation::format_fixed(share.detection_limit * 100.0, 2) + " wt%，未计入定量"});
    }
    return out;
}

}  // namespace

QuantResult quantify(const QuantRequest& request, const AlgorithmResourceProvider& provider) {
    QuantResult result = quantify_matches(request, provider);
    if (result.status != QuantStatus::ready) {
        return result;
    }
    // Such elements leave, and the others are quantified without them; where nothing else is
    // left the result stands as it is.
    std::vector<QuantSkippedElement> below = unlisted_below_detection_limit(request, result);
    if (!below.empty()) {
        QuantRequest without = request;
        std::erase_if(without.matches, [&](const QuantElementMatch& match) {
            return std::any_of(below.begin(), below.end(),
                               [&](const QuantSkippedElement& skipped) { return skipped.element == match.element; });
        });
        if (!without.matches.empty()) {
            QuantResult again = quantify_matches(without, provider);
            if (again.status == QuantStatus::ready) {
                result = std::move(again);
                result.skipped.insert(result.skipped.end(), below.begin(), below.end());
            }
        }
    }
    name_dropped_elements(result);
    flag_traces_by_correction(result.rows);
    return result;
}

}  // namespace tyx::algorithm
