#include "tyx/analysis/quant_step.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tyx/algorithm/atomic_data.h"
#include "tyx/algorithm/emitted_continuum.h"
#include "tyx/algorithm/line_counts.h"
#include "tyx/algorithm/line_parts.h"
#include "tyx/algorithm/matrix_correction.h"
#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/algorithm/quantification.h"
#include "tyx/algorithm/resource_cache.h"
#include "tyx/algorithm/matrix_refit.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/analysis/element_filter.h"
#include "chamber_stray.h"

namespace tyx::analysis {

namespace {

constexpr const char* kPreferredAtomicData = "databases/ElamDB_Brief_PLM.ndb";
constexpr const char* kAtomicData = "databases/ElamDB_Brief.ndb";
constexpr const char* kEdgeEnergies = "databases/edge_energies.csv";
constexpr const char* kCalibration = "databases/stage1b_quant_calibration.csv";
constexpr const char* kElementLines = "databases/element_lines_nist.csv";
constexpr const char* kNoMethodNote = "未选择定量方法";

algorithm::SpectrumGeometry geometry_of(const models::AnalysisRequest& request) {
    return {request.calibration_offset_kev, request.calibration_slope_kev_per_channel,
            request.calibration_quadratic_kev_per_channel2, request.beam_energy_kev, request.takeoff_angle_deg,
            request.detector_fwhm_ev};
}

// A fitted element's alpha line within half a width of a labelled peak's top (not on its flank,
// where the window holds only its tail) is a line the quantification may use, at the element's
// share of the window, where no label gives it:
// - on a peak that only other elements' lines label, where its curve holds at least
//   kFittedAlphaShare of the window's fitted counts (not as the peak's own) and no peak carries a
//   label of that family of the element: Pb named from its L lines at 15 kV, where L-alpha stands
//   at U = 1.15, has M-alpha at U = 6 in Mo L-alpha's peak (where a Pb M-beta label of its own
//   serves, M-alpha shared with Mo read 13 % high at 5 kV);
// - on a peak its own weaker line labels: the label names the line nearest the peak's top, Ba
//   M-beta 14 eV above M-alpha in one peak at 5 kV, where Ba was then quantified from M-zeta
//   (0.80 of its share);
// - on a peak without a label whose counts the fitted curves explain (kExplainedUnlabelled of
//   them), as on a peak other elements label: without the list Mo L-alpha and Pb M-alpha (34 eV
//   apart) at 25 kV can share one peak that neither names, and Mo was then quantified from K-alpha
//   at U = 1.25 (420 counts over 1500: 10 % from counting alone). A peak the curves leave largely
//   unexplained is not given to them.
constexpr double kFittedAlphaShare = 0.1;
constexpr double kExplainedUnlabelled = 0.75;

// Whether a peak carries a label of one of the element's principal lines of that family.
bool family_has_principal_label(const std::set<std::string>& labelled_lines, const std::string& element,
                                char family, const algorithm::LineParts& parts) {
    const std::string prefix = element + "|" + family;
    for (auto it = labelled_lines.lower_bound(prefix); it != labelled_lines.end() && it->starts_with(prefix); ++it) {
        if (parts.principal(element, it->substr(element.size() + 1))) {
            return true;
        }
    }
    return false;
}

void add_fitted_alpha_lines(const models::AnalysisRequest& request,
                            const std::vector<const algorithm::LegacyPeakLabel*>& labels,
                            const std::set<std::string>& labelled_lines, const std::map<std::string, double>& areas,
                            const algorithm::LegacyPeak& peak, double net, const algorithm::LineParts& parts,
                            algorithm::QuantRequest& quant) {
    double total = 0.0;
    for (const auto& [element, area] : areas) {
        total += area;
    }
    if (labels.empty() && !(peak.labels.empty() && total >= kExplainedUnlabelled * net)) {
        return;
    }
    for (const auto& [element, area] : areas) {
        const auto own = std::find_if(labels.begin(), labels.end(), [&](const algorithm::LegacyPeakLabel* label) {
            return label->element == element;
        });
        const bool labelled = own != labels.end();
        if (!element_allowed(request, element) || !(total > 0.0) ||
            (!labelled && area < kFittedAlphaShare * total)) {
            continue;
        }
        const algorithm::XrayLine* alpha = parts.alpha_within(element, peak.window_left, peak.window_right);
        const double half_width =
            0.5 * (peak.fwhm_ev > 0.0 ? peak.fwhm_ev / 1000.0
                                      : algorithm::detector_fwhm_kev(request.detector_fwhm_ev, peak.energy_kev));
        if (alpha == nullptr || std::abs(alpha->energy_kev - peak.energy_kev) > half_width ||
            std::any_of(own, labels.end(), [&](const algorithm::LegacyPeakLabel* label) {
                return label->element == element && label->line == alpha->label;
            })) {
            continue;
        }
        if (!labelled && family_has_principal_label(labelled_lines, element, alpha->label.front(), parts)) {
            continue;
        }
        const double share = area / total * parts.of(element, alpha->label, peak.window_left, peak.window_right);
        quant.matches.push_back(algorithm::QuantElementMatch{element, alpha->label, alpha->energy_kev,
                                                             labelled && element == labels.front()->element, share});
    }
}

// A peak the quantification reads, with what its element matches are made from.
struct PeakInput {
    const algorithm::LegacyPeak* peak = nullptr;
    std::vector<const algorithm::LegacyPeakLabel*> labels;  // its allowed labels
    std::map<std::string, double> fitted;                   // each fitted element's curve in its window
    double net = 0.0;
};

struct MatchInputs {
    std::vector<PeakInput> peaks;
    std::set<std::string> labelled_lines;  // "<element>|<line>" of every label
};

// The peaks the quantification reads, into quant: every peak that carries no label or an
// allowed one, with its window's net and background counts. Returns what their matches are made
// from, which does not change between the passes but for the fitted curves (`refitted` where the
// specimen's proportions gave a component another curve).
MatchInputs add_peaks(const models::AnalysisRequest& request, const algorithm::LegacyPeakCollection& peaks,
                      const std::vector<double>& counts, const std::vector<double>& background,
                      const std::vector<models::FitComponent>& components, algorithm::QuantRequest& quant,
                      const std::vector<std::vector<double>>* refitted = nullptr) {
    MatchInputs inputs;
    for (const algorithm::LegacyPeak& peak : peaks) {
        for (const algorithm::LegacyPeakLabel& label : peak.labels) {
            if (!label.line.empty()) {
                inputs.labelled_lines.insert(label.element + "|" + label.line);
            }
        }
    }
    for (const algorithm::LegacyPeak& peak : peaks) {
        PeakInput in;
        in.peak = &peak;
        for (const algorithm::LegacyPeakLabel& label : peak.labels) {
            if (element_allowed(request, label.element)) {
                in.labels.push_back(&label);
            }
        }
        if (!peak.labels.empty() && in.labels.empty()) {
            continue;
        }
        const auto [net, bg] = algorithm::window_counts(counts, background, peak.window_left, peak.window_right);
        algorithm::QuantPeak q;
        q.energy_kev = peak.energy_kev;
        q.net_counts = net > 0.0 ? net : peak.net_counts;
        q.fwhm_kev = peak.fwhm_ev / 1000.0;
        q.background_counts = bg;
        quant.peaks.push_back(q);
        in.net = q.net_counts;
        in.fitted = algorithm::fitted_in_window(components, peak.window_left, peak.window_right, refitted);
        inputs.peaks.push_back(std::move(in));
    }
    return inputs;
}

// The element matches the quantification reads, into quant: each peak's allowed labels at their
// elements' shares of its counts, and the fitted alpha lines no label gives.
void add_matches(const models::AnalysisRequest& request, const MatchInputs& inputs, const algorithm::LineParts& parts,
                 algorithm::QuantRequest& quant) {
    for (const PeakInput& in : inputs.peaks) {
        const std::vector<double> shares =
            algorithm::line_shares(in.labels, in.fitted, in.peak->window_left, in.peak->window_right, parts);
        for (std::size_t i = 0; i < in.labels.size(); ++i) {
            const algorithm::LegacyPeakLabel& label = *in.labels[i];
            quant.matches.push_back(algorithm::QuantElementMatch{label.element, label.line, label.line_energy_kev,
                                                                 label.element == in.labels.front()->element, shares[i]});
        }
        add_fitted_alpha_lines(request, in.labels, inputs.labelled_lines, in.fitted, *in.peak, in.net, parts, quant);
    }
}

// The quantification's rows and excluded elements as the bundle holds them.
void store_quant_result(const algorithm::QuantResult& result, models::AnalysisResultBundle& bundle) {
    bundle.quant_status = result.status == algorithm::QuantStatus::ready          ? models::kQuantReady
                          : result.status == algorithm::QuantStatus::invalidInput ? models::kQuantInvalidInput
                                                                                  : models::kQuantBlocked;
    bundle.quant_message = result.message;
    for (const algorithm::QuantRow& row : result.rows) {
        models::QuantResultRow out;
        out.element = row.element;
        out.line = row.line;
        out.line_energy_kev = row.line_energy_kev;
        out.net_intensity = row.intensity_ratio;
        out.net_counts = row.net_counts;
        out.weight_percent = row.mass_fraction * 100.0;
        out.sigma = row.mass_fraction > 0.0 ? row.sigma / row.mass_fraction : row.relative_counting_uncertainty;
        out.detection_limit = row.detection_limit * 100.0;
        out.below_detection_limit = row.below_detection_limit;
        out.trace_by_correction = row.trace_by_correction;
        bundle.quant_rows.push_back(std::move(out));
    }
    for (const algorithm::QuantSkippedElement& skipped : result.skipped) {
        bundle.quant_excluded_elements.push_back(
            models::QuantExcludedElement{skipped.element, skipped.line, skipped.line_energy_kev, skipped.reason});
    }
}

// Atom percent from the weight percent and the atomic weights; 0 for an element without one.
void set_atom_percent(const algorithm::AlgorithmResourceProvider& provider, const std::string& atomic_data,
                      std::vector<models::QuantResultRow>& rows) {
    const auto weights = provider.atomic_weights(atomic_data);
    std::vector<double> moles(rows.size(), 0.0);
    double total = 0.0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        double a = 0.0;
        if (weights) {
            if (const auto it = weights->find(row.element); it != weights->end()) {
                a = it->second.atomic_weight;
            }
        }
        moles[i] = a > 0.0 && row.weight_percent > 0.0 ? row.weight_percent / a : 0.0;
        total += moles[i];
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].atom_percent = total > 0.0 ? moles[i] / total * 100.0 : 0.0;
    }
}

}  // namespace

void merge_quant_rows(std::vector<models::QuantResultRow>& rows) {
    if (rows.size() < 2) {
        return;
    }
    std::vector<models::QuantResultRow> merged;
    // Per merged row, the element's lines in first-seen order.
    std::vector<std::vector<std::string>> lines;
    for (auto& row : rows) {
        if (row.element.empty()) {
            merged.push_back(std::move(row));
            lines.emplace_back();
            continue;
        }
        const auto it = std::find_if(merged.begin(), merged.end(),
                                     [&](const models::QuantResultRow& m) { return m.element == row.element; });
        if (it == merged.end()) {
            lines.emplace_back();
            if (!row.line.empty()) {
                lines.back().push_back(row.line);
            }
            merged.push_back(std::move(row));
            continue;
        }
        models::QuantResultRow& kept = *it;
        std::vector<std::string>& kept_lines = lines[static_cast<std::size_t>(it - merged.begin())];
        kept.net_intensity += row.net_intensity;
        kept.net_counts += row.net_counts;
        kept.weight_percent += row.weight_percent;
        kept.atom_percent += row.atom_percent;
        kept.sigma = std::max(kept.sigma, row.sigma);
        kept.below_detection_limit = kept.below_detection_limit && row.below_detection_limit;
        kept.trace_by_correction = kept.trace_by_correction && row.trace_by_correction;
        kept.chamber_stray = kept.chamber_stray && row.chamber_stray;
        if (row.detection_limit > 0.0) {
            kept.detection_limit =
                kept.detection_limit > 0.0 ? std::min(kept.detection_limit, row.detection_limit) : row.detection_limit;
        }
        if (!(kept.line_energy_kev > 0.0) && row.line_energy_kev > 0.0) {
            kept.line_energy_kev = row.line_energy_kev;
        }
        if (!row.line.empty() && std::find(kept_lines.begin(), kept_lines.end(), row.line) == kept_lines.end()) {
            kept_lines.push_back(row.line);
        }
    }
    for (std::size_t i = 0; i < merged.size(); ++i) {
        if (merged[i].element.empty() || lines[i].empty()) {
            continue;
        }
        std::string joined;
        for (const auto& line : lines[i]) {
            if (!joined.empty()) {
                joined += '/';
            }
            joined += line;
        }
        merged[i].line = std::move(joined);
    }
    rows = std::move(merged);
}

void apply_quant_method(const models::AnalysisRequest& request, const algorithm::AlgorithmResourceProvider& provider,
                        const algorithm::LegacyPeakCollection& peaks, const std::vector<double>& counts,
                        const std::vector<double>& background, models::AnalysisResultBundle& bundle) {
    const std::int32_t method = request.quant_method;
    bundle.quant_method = method;
    if (method == models::kQuantNone) {
        bundle.quant_status = models::kQuantBlocked;
        bundle.quant_message = kNoMethodNote;
        return;
    }
    const bool corrected = method == models::kQuantFp || method == models::kQuantZaf;
    const std::string atomic_data = provider.exists(kPreferredAtomicData) ? kPreferredAtomicData : kAtomicData;
    const algorithm::SpectrumGeometry geometry = geometry_of(request);

    // The spot's passes share one correction plan where they read the same lines.
    algorithm::CorrectionPlanKeep correction_plan;
    algorithm::QuantRequest quant;
    quant.correction_plan = &correction_plan;
    quant.process_status = 0;
    quant.sample_asset_id = request.sample_asset_id.empty() ? request.task_id : request.sample_asset_id;
    quant.condition = "condition/default";
    quant.calibration_resources = {kCalibration};
    quant.element_lines_resource = kElementLines;
    // The identification's configuration says whether the measured line shares stand.
    quant.measured_line_shares_resource = algorithm::ProcessingStageConfig{}.measured_line_shares_path;
    quant.matrix_correction = corrected;
    quant.use_xpp = method == models::kQuantFp;
    // The atomic data and the beam serve the line weights and the line choice of every method.
    quant.element_database_resource = atomic_data;
    quant.edge_energy_resource = kEdgeEnergies;
    quant.beam_energy_kev = request.beam_energy_kev > 0.0 ? request.beam_energy_kev : 0.0;
    quant.takeoff_angle_deg = request.takeoff_angle_deg > 0.0 ? request.takeoff_angle_deg : models::kDefaultTakeoffAngleDeg;
    quant.add_stoichiometric_oxygen = corrected && request.add_stoichiometric_oxygen;
    quant.uncertainty_budget = true;
    quant.mu_rho_relative_sigma = 0.05;
    quant.backscatter_relative_sigma = 0.02;
    quant.reference_relative_sigma_standardless = 0.1;
    quant.reference_relative_sigma_standard = 0.02;
    quant.detection_limit_k = 3.0;
    for (const std::string& element : request.included_elements) {
        if (element_allowed(request, element)) {
            quant.listed_elements.push_back(element);
        }
    }
    quant.counts_under_line = [&](std::string_view element, double energy_kev) {
        return algorithm::counts_under_line(geometry, background, bundle.fit_components, element, energy_kev);
    };

    algorithm::LineParts parts(geometry, provider, atomic_data, kEdgeEnergies, kElementLines);
    const algorithm::LineRuns runs = algorithm::line_runs(peaks, background, bundle.fit_components);
    const std::vector<double> ratio = algorithm::opening_scale(geometry, counts, background, runs);
    const std::vector<double> local_background = algorithm::under_line_runs(geometry, counts, background, runs, ratio);
    MatchInputs inputs = add_peaks(request, peaks, counts, local_background, bundle.fit_components, quant);
    add_matches(request, inputs, parts, quant);
    algorithm::QuantResult result = algorithm::quantify(quant, provider);
    if (corrected) {
        algorithm::Composition composition;
        for (const algorithm::QuantRow& row : result.rows) {
            if (row.mass_fraction > 0.0 && std::isfinite(row.mass_fraction)) {
                composition[row.element] += row.mass_fraction;
            }
        }
        bool again = parts.part_by_specimen(composition, provider, atomic_data, kEdgeEnergies);
        // The background under the runs from the continuum this specimen gives, where it differs.
        std::vector<double> shaped_background;
        const auto database = composition.empty() ? nullptr : provider.element_database(atomic_data, kEdgeEnergies);
        if (database) {
            algorithm::SpecimenContinuum shape(geometry, composition, database, counts.size());
            shaped_background = algorithm::under_line_runs(geometry, counts, background, runs, ratio, &shape);
        }
        const bool shaped = database && shaped_background != local_background;
        again = again || shaped;
        const std::vector<double>& used_background = shaped ? shaped_background : local_background;
        if (again) {
            const std::vector<std::vector<double>> refitted =
                algorithm::refit_in_specimen(geometry, counts, used_background, runs, bundle.fit_components, parts);
            quant.peaks.clear();
            inputs = add_peaks(request, peaks, counts, used_background, bundle.fit_components, quant, &refitted);
            quant.matches.clear();
            add_matches(request, inputs, parts, quant);
            result = algorithm::quantify(quant, provider);
        }
    }

    std::string stray;
    if (corrected && result.status == algorithm::QuantStatus::ready) {
        stray = mark_unborne_element(geometry, provider.element_database(atomic_data, kEdgeEnergies), background,
                                     result);
    }
    store_quant_result(result, bundle);
    for (models::QuantResultRow& row : bundle.quant_rows) {
        row.chamber_stray = !stray.empty() && row.element == stray;
    }
    if (bundle.quant_rows.empty()) {
        return;
    }
    set_atom_percent(provider, atomic_data, bundle.quant_rows);
}

void apply_quant_method(const models::AnalysisRequest& request, const std::filesystem::path& resource_root,
                        const algorithm::LegacyPeakCollection& peaks, const std::vector<double>& counts,
                        const std::vector<double>& background, models::AnalysisResultBundle& bundle) {
    const algorithm::CachedResourceProvider provider(resource_root);
    apply_quant_method(request, provider, peaks, counts, background, bundle);
}

}  // namespace tyx::analysis
