#include "tyx/algorithm/matrix_correction.h"

#include "tyx/algorithm/resource_provider.h"
#include "tyx/algorithm/xpp_correction.h"
#include "tyx/algorithm/zaf_correction.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

namespace tyx::algorithm {
namespace {

constexpr int kMaxPasses = 30;
constexpr double kTolerance = 1e-4;
constexpr double kOxygenMolarMass = 15.999;
constexpr const char* kDefaultEdgeResource = "databases/edge_energies.csv";
constexpr const char* kMeasuredOxygenReason = "已按化学计量比计算氧含量，实测氧峰不再单独参与定量";

struct RowFactors {
    double z = 1.0;
    double a = 1.0;
    double f = 1.0;
};

RowFactors row_factors(const QuantRow& row, const Composition& composition, const ElementDatabase& database,
                       double e0, double psi, double psi_a, bool use_xpp, double mu_scale, double bs_scale) {
    const LineFamily family = line_family(row.line);
    double ec = row.line_energy_kev;
    const auto it = database.find(row.element);
    if (it != database.end()) {
        const double edge = it->second.edge_energy_kev(family);
        if (edge > 0.0) {
            ec = edge;
        }
    }
    RowFactors factors;
    factors.f = fluorescence_factor(row.element, row.line_energy_kev, family, e0, psi, composition, database).value;
    if (use_xpp) {
        factors.a = xpp_factor(row.element, row.line_energy_kev, family, ec, e0, psi_a, composition, database,
                               mu_scale, bs_scale)
                        .value;
    } else {
        factors.z = zaf_atomic_number_factor(row.element, ec, e0, composition, database, bs_scale).value;
        factors.a = zaf_absorption_factor(row.element, row.line_energy_kev, ec, e0, psi_a, composition, database,
                                          mu_scale)
                        .value;
    }
    return factors;
}

Composition composition_of(const std::vector<QuantRow>& rows) {
    Composition composition;
    for (const QuantRow& row : rows) {
        composition[row.element] += row.mass_fraction;
    }
    return composition;
}

// With stoichiometric oxygen on, a measured oxygen row would be reported beside the computed
// one and count oxygen twice; it leaves the correction and is listed as excluded instead,
// unless nothing else would remain to derive oxygen from.
void exclude_measured_oxygen(QuantResult& result) {
    const auto is_oxygen = [](const QuantRow& row) { return row.element == "O"; };
    const auto others = std::count_if(result.rows.begin(), result.rows.end(),
                                      [&](const QuantRow& row) { return !is_oxygen(row); });
    if (others == 0 || others == static_cast<std::ptrdiff_t>(result.rows.size())) {
        return;
    }
    std::vector<QuantRow> kept;
    for (QuantRow& row : result.rows) {
        if (is_oxygen(row)) {
            result.skipped.push_back(QuantSkippedElement{row.element, row.line, row.line_energy_kev, 0.0,
                                                         kMeasuredOxygenReason});
        } else {
            kept.push_back(std::move(row));
        }
    }
    double total = 0.0;
    for (const QuantRow& row : kept) {
        total += row.mass_fraction;
    }
    if (total > 0.0) {
        for (QuantRow& row : kept) {
            row.mass_fraction /= total;
        }
    }
    result.rows = std::move(kept);
}

}  // namespace

int common_oxide_valence(std::string_view symbol) {
    struct Entry {
        std::string_view symbol;
        int valence;
    };
    static constexpr Entry kTable[] = {
        {"H", 1},  {"Li", 1}, {"Be", 2}, {"B", 3},  {"C", 4},  {"Na", 1}, {"Mg", 2}, {"Al", 3},
        {"Si", 4}, {"P", 5},  {"S", 6},  {"K", 1},  {"Ca", 2}, {"Sc", 3}, {"Ti", 4}, {"V", 5},
        {"Cr", 3}, {"Mn", 2}, {"Fe", 3}, {"Co", 2}, {"Ni", 2}, {"Cu", 2}, {"Zn", 2}, {"Ga", 3},
        {"Ge", 4}, {"As", 5}, {"Rb", 1}, {"Sr", 2}, {"Y", 3},  {"Zr", 4}, {"Nb", 5}, {"Mo", 6},
        {"Cd", 2}, {"Sn", 4}, {"Sb", 5}, {"Ba", 2}, {"La", 3}, {"Ce", 3}, {"W", 6},  {"Pb", 2},
        {"Bi", 3},
    };
    for (const Entry& entry : kTable) {
        if (entry.symbol == symbol) {
            return entry.valence;
        }
    }
    return 0;
}

double add_oxygen_by_stoichiometry(Composition& composition, const ElementDatabase& database) {
    double cation_mass = 0.0;
    double oxygen_moles = 0.0;
    for (const auto& [symbol, c] : composition) {
        if (symbol == "O" || !(c > 0.0)) {
            continue;
        }
        cation_mass += c;
        const int valence = common_oxide_valence(symbol);
        const auto it = database.find(symbol);
        if (valence > 0 && it != database.end() && it->second.atomic_weight > 0.0) {
            oxygen_moles += (c / it->second.atomic_weight) * (valence / 2.0);
        }
    }
    const double oxygen_mass = oxygen_moles * kOxygenMolarMass;
    const double total = oxygen_mass + cation_mass;
    if (!(total > 0.0)) {
        return 0.0;
    }
    Composition replaced;
    for (const auto& [symbol, c] : composition) {
        if (symbol != "O") {
            replaced.emplace(symbol, c / total);
        }
    }
    const double oxygen = oxygen_mass / total;
    if (oxygen > 0.0) {
        replaced.emplace("O", oxygen);
    }
    composition = std::move(replaced);
    return oxygen;
}

std::vector<double> corrected_fractions(const MatrixCorrectionContext& context, double mu_rho_scale,
                                        double backscatter_scale) {
    std::vector<double> values;
    values.reserve(context.rows.size());
    double sum = 0.0;
    for (const QuantRow& row : context.rows) {
        const RowFactors f = row_factors(row, context.composition, context.database, context.beam_energy_kev,
                                         context.takeoff_rad, context.absorption_takeoff_rad,
                                         context.request.use_xpp, mu_rho_scale, backscatter_scale);
        const double value = f.z * f.a * f.f * row.intensity_ratio;
        values.push_back(value);
        sum += value;
    }
    for (double& value : values) {
        value = sum > 0.0 && std::isfinite(sum) ? value / sum : 0.0;
    }
    return values;
}

void apply_matrix_correction(const QuantRequest& request, QuantResult& result,
                             const AlgorithmResourceProvider& provider) {
    if (request.element_database_resource.empty() || !(request.beam_energy_kev > 0.0)) {
        return;
    }
    const auto loaded = provider.element_database(
        request.element_database_resource,
        request.edge_energy_resource.empty() ? std::string(kDefaultEdgeResource) : request.edge_energy_resource);
    if (!loaded || loaded->empty() || result.rows.empty()) {
        return;
    }
    const ElementDatabase& database = *loaded;

    const double e0 = request.beam_energy_kev;
    const double psi = std::max(request.takeoff_angle_deg, 1.0) * std::numbers::pi / 180.0;
    const double psi_a = std::clamp(psi, 0.05, std::numbers::pi / 2.0);
    // Without any other element there is nothing to derive oxygen from: measured oxygen alone
    // is the result, not 0 % of it beside a "stoichiometric" row holding the measured value.
    const bool oxygen = request.add_stoichiometric_oxygen &&
                        std::any_of(result.rows.begin(), result.rows.end(),
                                    [](const QuantRow& row) { return row.element != "O" && row.mass_fraction > 0.0; });

    if (oxygen) {
        exclude_measured_oxygen(result);
    }
    std::vector<QuantRow>& rows = result.rows;

    Composition composition = composition_of(rows);
    if (oxygen) {
        add_oxygen_by_stoichiometry(composition, database);
    }

    std::vector<RowFactors> factors(rows.size());
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        std::vector<RowFactors> pass_factors;
        std::vector<double> corrected;
        pass_factors.reserve(rows.size());
        corrected.reserve(rows.size());
        double sum = 0.0;
        for (const QuantRow& row : rows) {
            pass_factors.push_back(
                row_factors(row, composition, database, e0, psi, psi_a, request.use_xpp, 1.0, 1.0));
            const RowFactors& f = pass_factors.back();
            corrected.push_back(f.a * f.z * f.f * row.intensity_ratio);
            sum += corrected.back();
        }
        if (!(sum > 0.0) || !std::isfinite(sum)) {
            return;
        }
        double change = 0.0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const double fraction = corrected[i] / sum;
            change = std::max(change, std::fabs(fraction - rows[i].mass_fraction));
            rows[i].mass_fraction = fraction;
        }
        factors = std::move(pass_factors);
        composition = composition_of(rows);
        if (oxygen) {
            add_oxygen_by_stoichiometry(composition, database);
        }
        if (change < kTolerance) {
            break;
        }
    }

    double h = 0.0;
    if (oxygen) {
        const auto it = composition.find("O");
        if (it != composition.end() && it->second > 0.0) {
            h = it->second;
        }
    }
    if (h > 0.0) {
        for (QuantRow& row : rows) {
            row.mass_fraction *= 1.0 - h;
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].z_factor = factors[i].z;
        rows[i].a_factor = factors[i].a;
        rows[i].f_factor = factors[i].f;
    }

    if (request.uncertainty_budget) {
        const MatrixCorrectionContext context{rows, composition, database, e0, psi, psi_a, request};
        const std::vector<double> base = corrected_fractions(context, 1.0, 1.0);
        const std::vector<double> mu =
            corrected_fractions(context, 1.0 + std::fabs(request.mu_rho_relative_sigma), 1.0);
        const std::vector<double> eta =
            corrected_fractions(context, 1.0, 1.0 + std::fabs(request.backscatter_relative_sigma));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i].mu_rho_sigma = std::fabs(mu[i] - base[i]) * (1.0 - h);
            rows[i].backscatter_sigma = std::fabs(eta[i] - base[i]) * (1.0 - h);
        }
    }

    if (h > 0.0) {
        QuantRow row;
        row.element = "O";
        row.line = "O Ka (stoich.)";
        row.line_energy_kev = 0.525;
        row.mass_fraction = h;
        row.z_factor = 1.0;
        row.a_factor = 1.0;
        row.f_factor = 1.0;
        rows.push_back(std::move(row));
    }
}

}  // namespace tyx::algorithm
