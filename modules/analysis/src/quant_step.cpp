#include "tyx/analysis/quant_step.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/algorithm/quantification.h"
#include "tyx/algorithm/resource_cache.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/analysis/element_filter.h"

namespace tyx::analysis {

namespace {

constexpr const char* kPreferredAtomicData = "databases/ElamDB_Brief_PLM.ndb";
constexpr const char* kAtomicData = "databases/ElamDB_Brief.ndb";
constexpr const char* kEdgeEnergies = "databases/edge_energies.csv";
constexpr const char* kCalibration = "databases/stage1b_quant_calibration.csv";
constexpr const char* kElementLines = "databases/element_lines_nist.csv";
constexpr const char* kNoMethodNote = "未选择定量方法";

// floor(v + 0.5) clamped to 0..n-1; a value that is not a number counts as channel 0.
std::size_t rounded_index(double v, std::size_t n) {
    const double r = std::floor(v + 0.5);
    if (!(r > 0.0)) {
        return 0;
    }
    if (r >= static_cast<double>(n - 1)) {
        return n - 1;
    }
    return static_cast<std::size_t>(r);
}

// Background counts within +-1.2 FWHM of the energy (the detector's resolution there, from its
// FWHM at Mn K-alpha), where a peak of that line would be integrated.
double background_in_window(const models::AnalysisRequest& request, const std::vector<double>& background,
                            double energy_kev) {
    const double gain = request.calibration_slope_kev_per_channel;
    if (!(gain > 0.0) || background.empty()) {
        return 0.0;
    }
    const algorithm::ProcessingStageConfig detector;  // the resolution model's defaults
    const double mn_fwhm_kev =
        (request.detector_fwhm_ev > 0.0 ? request.detector_fwhm_ev : detector.reference_fwhm_ev) / 1000.0;
    const double fano_kev = 2.3548 * 2.3548 * detector.fano_factor * detector.pair_energy_ev / 1000.0;
    const double fwhm2 =
        mn_fwhm_kev * mn_fwhm_kev + fano_kev * (energy_kev - detector.reference_energy_ev / 1000.0);
    const double fwhm = std::sqrt(std::max(fwhm2, 0.0025));
    const double centre = (energy_kev - request.calibration_offset_kev) / gain;
    const double half = 1.2 * fwhm / gain;
    return window_counts(background, std::vector<double>(background.size(), 0.0), centre - half, centre + half).first;
}

// Per label, the part of the peak's counts that its element's fitted curve holds in the peak's
// window among the labelled elements' curves; without curves the peak is its first label's.
std::vector<double> element_shares(const std::vector<const algorithm::LegacyPeakLabel*>& labels,
                                   const std::vector<models::FitComponent>& components,
                                   const algorithm::LegacyPeak& peak) {
    std::vector<double> shares(labels.size(), 0.0);
    if (labels.empty()) {
        return shares;
    }
    const auto in_window = [&](const std::string& element) {
        double sum = 0.0;
        for (const models::FitComponent& component : components) {
            if (component.element != element || component.curve.empty()) {
                continue;
            }
            const std::size_t n = component.curve.size();
            const std::size_t l = rounded_index(peak.window_left, n);
            const std::size_t r = rounded_index(peak.window_right, n);
            for (std::size_t i = std::min(l, r); i <= std::max(l, r); ++i) {
                sum += std::max(component.curve[i], 0.0);
            }
        }
        return sum;
    };
    std::vector<std::string> elements;
    std::vector<double> areas;
    double total = 0.0;
    for (const algorithm::LegacyPeakLabel* label : labels) {
        if (std::find(elements.begin(), elements.end(), label->element) == elements.end()) {
            elements.push_back(label->element);
            areas.push_back(in_window(label->element));
            total += areas.back();
        }
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (elements.size() == 1) {
            shares[i] = 1.0;
        } else if (total > 0.0) {
            const auto at = std::find(elements.begin(), elements.end(), labels[i]->element) - elements.begin();
            shares[i] = areas[static_cast<std::size_t>(at)] / total;
        } else {
            shares[i] = labels[i]->element == labels.front()->element ? 1.0 : 0.0;
        }
    }
    return shares;
}

// The peaks and element matches the quantification reads: every peak that carries no label or
// an allowed one, matched to its allowed labels at their elements' shares of its counts.
void add_peaks_and_matches(const models::AnalysisRequest& request, const algorithm::LegacyPeakCollection& peaks,
                           const std::vector<double>& counts, const std::vector<double>& background,
                           const std::vector<models::FitComponent>& components, algorithm::QuantRequest& quant) {
    for (const algorithm::LegacyPeak& peak : peaks) {
        std::vector<const algorithm::LegacyPeakLabel*> labels;
        for (const algorithm::LegacyPeakLabel& label : peak.labels) {
            if (element_allowed(request, label.element)) {
                labels.push_back(&label);
            }
        }
        if (!peak.labels.empty() && labels.empty()) {
            continue;
        }
        const auto [net, bg] = window_counts(counts, background, peak.window_left, peak.window_right);
        algorithm::QuantPeak q;
        q.energy_kev = peak.energy_kev;
        q.net_counts = net > 0.0 ? net : peak.net_counts;
        q.fwhm_kev = peak.fwhm_ev / 1000.0;
        q.background_counts = bg;
        quant.peaks.push_back(q);
        const std::vector<double> shares = element_shares(labels, components, peak);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const algorithm::LegacyPeakLabel& label = *labels[i];
            quant.matches.push_back(algorithm::QuantElementMatch{label.element, label.line, label.line_energy_kev,
                                                                 label.element == labels.front()->element, shares[i]});
        }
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
        out.weight_percent = row.mass_fraction * 100.0;
        out.sigma = row.mass_fraction > 0.0 ? row.sigma / row.mass_fraction : row.relative_counting_uncertainty;
        out.detection_limit = row.detection_limit * 100.0;
        out.below_detection_limit = row.below_detection_limit;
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

std::pair<double, double> window_counts(const std::vector<double>& counts, const std::vector<double>& background,
                                        double left, double right) {
    const std::size_t n = counts.size();
    if (n == 0 || background.size() != n) {
        return {0.0, 0.0};
    }
    std::size_t l = rounded_index(left, n);
    std::size_t r = rounded_index(right, n);
    if (l > r) {
        std::swap(l, r);
    }
    double net = 0.0;
    double bg = 0.0;
    for (std::size_t i = l; i <= r; ++i) {
        const double b = std::max(background[i], 0.0);
        bg += b;
        net += std::max(counts[i] - b, 0.0);
    }
    return {net, bg};
}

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
        kept.weight_percent += row.weight_percent;
        kept.atom_percent += row.atom_percent;
        kept.sigma = std::max(kept.sigma, row.sigma);
        kept.below_detection_limit = kept.below_detection_limit && row.below_detection_limit;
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

    algorithm::QuantRequest quant;
    quant.process_status = 0;
    quant.sample_asset_id = request.sample_asset_id.empty() ? request.task_id : request.sample_asset_id;
    quant.condition = "condition/default";
    quant.calibration_resources = {kCalibration};
    quant.element_lines_resource = kElementLines;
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
    quant.background_counts_at = [&](double energy_kev) {
        return background_in_window(request, background, energy_kev);
    };

    add_peaks_and_matches(request, peaks, counts, background, bundle.fit_components, quant);

    store_quant_result(algorithm::quantify(quant, provider), bundle);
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
