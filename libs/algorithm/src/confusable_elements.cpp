#include "tyx/algorithm/confusable_elements.h"

#include "tyx/algorithm/resource_cache.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <utility>

#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/algorithm/resource_provider.h"

namespace tyx::algorithm {

namespace {

constexpr const char* kPeriodicTablePath = "periodic-table/stage1b_periodic_table.csv";
constexpr const char* kElementLinesPath = "databases/element_lines_nist.csv";

double fwhm_at(const ConfusableSearchSettings& s, double energy_ev) {
    return resolution_fwhm_ev(s.reference_fwhm_ev, s.reference_energy_ev, s.pair_energy_ev,
                              s.fano_factor, energy_ev);
}

double mean_energy_ev(double a_kev, double b_kev) { return (a_kev + b_kev) * 500.0; }

}  // namespace

std::string display_line_name(std::string_view label) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kNames{{
        {"Kalpha", "K\u03b1"},
        {"Kbeta", "K\u03b2"},
        {"Lalpha", "L\u03b1"},
        {"Lbeta", "L\u03b2"},
        {"Lgamma", "L\u03b3"},
        {"Malpha", "M\u03b1"},
        {"Mbeta", "M\u03b2"},
    }};
    // A line written apart from its label's main line carries the Siegbahn index: "Lbeta2".
    const std::size_t digits = label.find_last_not_of("0123456789") + 1;
    const std::string_view base = label.substr(0, digits);
    for (const auto& [from, to] : kNames) {
        if (base == from) {
            return std::string(to) + std::string(label.substr(digits));
        }
    }
    return std::string(label);
}

std::vector<CandidateLine> candidate_lines(const ElementRecord& element,
                                           const ConfusableSearchSettings& settings) {
    std::vector<CandidateLine> out;
    for (const auto& family : element.families) {
        for (const auto& line : family.lines) {
            if (settings.min_energy_kev <= line.energy_kev && line.energy_kev < settings.max_energy_kev &&
                line.relative_intensity >= settings.min_relative_intensity) {
                out.push_back(CandidateLine{display_line_name(line.label), line.energy_kev,
                                            line.relative_intensity});
            }
        }
    }
    return out;
}

std::vector<models::ConfusableElementRow> find_confusable_rows(const ElementCatalogue& catalogue,
                                                               std::string_view symbol,
                                                               const ConfusableSearchSettings& settings) {
    std::vector<models::ConfusableElementRow> rows;
    const ElementRecord* target = find_element(catalogue, symbol);
    if (target == nullptr) {
        return rows;
    }
    const std::vector<CandidateLine> base = candidate_lines(*target, settings);
    if (base.empty()) {
        return rows;
    }
    for (const auto& element : catalogue.elements) {
        if (element.symbol == symbol) {
            continue;
        }
        const std::vector<CandidateLine> other = candidate_lines(element, settings);
        if (other.empty()) {
            continue;
        }
        models::ConfusableElementRow row;
        row.symbol = element.symbol;
        for (const auto& b : base) {
            for (const auto& c : other) {
                const double f = fwhm_at(settings, mean_energy_ev(b.energy_kev, c.energy_kev));
                if (!(f > 0.0)) {
                    continue;
                }
                const double d = std::abs(b.energy_kev - c.energy_kev) * 1000.0;
                if (d <= settings.pair_window_fwhm * f) {
                    const bool severe = d <= settings.severe_window_fwhm * f;
                    row.line_pairs.push_back(
                        models::ConfusableLinePair{b.name, b.energy_kev, c.name, c.energy_kev, d, f, severe});
                    row.severe = row.severe || severe;
                    row.min_separation_ratio = std::min(row.min_separation_ratio, d / f);
                }
            }
        }
        if (row.line_pairs.empty()) {
            continue;
        }
        std::stable_sort(row.line_pairs.begin(), row.line_pairs.end(),
                         [](const models::ConfusableLinePair& a, const models::ConfusableLinePair& b) {
                             return a.delta_ev / a.fwhm_ev < b.delta_ev / b.fwhm_ev;
                         });
        const CandidateLine* confirm = nullptr;
        for (const auto& c : other) {
            const bool clear = std::all_of(base.begin(), base.end(), [&](const CandidateLine& b) {
                return settings.confirm_clearance_fwhm * fwhm_at(settings, mean_energy_ev(b.energy_kev, c.energy_kev)) <
                       std::abs(b.energy_kev - c.energy_kev) * 1000.0;
            });
            if (clear && (confirm == nullptr || c.relative_intensity > confirm->relative_intensity)) {
                confirm = &c;
            }
        }
        if (confirm != nullptr) {
            row.confirm_line = confirm->name;
            row.confirm_energy_kev = confirm->energy_kev;
        }
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const models::ConfusableElementRow& a, const models::ConfusableElementRow& b) {
                         return a.min_separation_ratio < b.min_separation_ratio;
                     });
    if (rows.size() > settings.max_rows) {
        rows.resize(static_cast<std::size_t>(settings.max_rows));
    }
    return rows;
}

std::vector<models::ConfusableElementRow> search_confusable_elements(
    const std::filesystem::path& resource_root, std::string_view symbol, double max_energy_kev,
    double reference_fwhm_ev) {
    if (resource_root.empty()) {
        return {};
    }
    try {
        const CachedResourceProvider provider(resource_root);
        const auto catalogue = provider.element_catalogue(kPeriodicTablePath, kElementLinesPath);
        if (!catalogue || !catalogue->valid) {
            return {};
        }
        ConfusableSearchSettings settings;
        if (max_energy_kev > 0.0) {
            settings.max_energy_kev = max_energy_kev;
        }
        if (reference_fwhm_ev > 0.0) {
            settings.reference_fwhm_ev = reference_fwhm_ev;
        }
        return find_confusable_rows(*catalogue, symbol, settings);
    } catch (const std::exception&) {
        // Only allocation can fail here; an empty list is the search's one way to say "none".
        return {};
    }
}

}  // namespace tyx::algorithm
