#include "tyx/algorithm/zaf_correction.h"

#include "zaf_model.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tyx::algorithm {
namespace {

// Duncumb-Reed coefficients b_kj: a_k(W) = sum_j b_kj W^j; every row sums to zero at W = 1.
constexpr std::array<std::array<double, 6>, 5> kBackscatter = {{
    {-0.00581, 0.02162, -0.05137, 0.09213, -0.08619, 0.02962},
    {-1.609e-4, -8.298e-4, 2.8791e-3, -4.7744e-3, 4.654e-3, -1.7676e-3},
    {5.4e-6, 1.9184e-5, -7.5733e-5, 1.2005e-4, -1.107e-4, 4.1792e-5},
    {-5.725e-8, -2.1645e-7, 8.8128e-7, -1.3606e-6, 1.1775e-6, -4.2445e-7},
    {2.095e-10, 8.947e-10, -3.651e-9, 5.5694e-9, -4.6079e-9, 1.5851e-9},
}};

const ElementAtomicData* find(const ElementDatabase& database, std::string_view symbol) {
    const auto it = database.find(symbol);
    return it == database.end() ? nullptr : &it->second;
}

}  // namespace

namespace zaf_detail {

double element_backscatter(double z, double w, double scale) {
    double r = 1.0;
    double zk = 1.0;
    for (const auto& row : kBackscatter) {
        zk *= z;
        double a = 0.0;
        double wj = 1.0;
        for (double b : row) {
            a += b * wj;
            wj *= w;
        }
        r += zk * a;
    }
    r = std::clamp(r, 0.001, 1.0);
    if (scale != 1.0) {
        r = std::clamp(1.0 - scale * (1.0 - r), 0.001, 1.0);
    }
    return r;
}

const AbsorptionShell* first_shell(const ElementAtomicData& data, LineFamily family) {
    for (const AbsorptionShell& shell : data.shells) {
        if (shell.family == family) {
            return &shell;
        }
    }
    return nullptr;
}

double pair_factor(LineFamily emitter, LineFamily exciting) {
    if (emitter == exciting) {
        return 1.0;
    }
    if (emitter == LineFamily::K && exciting == LineFamily::L) {
        return 4.166666666666667;
    }
    if (emitter == LineFamily::L && exciting == LineFamily::K) {
        return 0.24;
    }
    if (emitter == LineFamily::M) {
        return 0.02;
    }
    return 0.0;
}

const AbsorptionShell* fluorescing_shell(const ElementAtomicData& other, const EmissionLine& line, double e_i,
                                         double e0_kev) {
    const double e_q = line.energy_kev;
    if (!(e_i <= e_q) || !(e_q < e0_kev)) {
        return nullptr;
    }
    const AbsorptionShell* shell = first_shell(other, line.family);
    if (shell == nullptr) {
        return nullptr;
    }
    const double e_j = shell->edge_energy_kev;
    if (!(e_j > 0.0) || !(e_j < e0_kev) || !(shell->fluorescence_yield > 0.0)) {
        return nullptr;
    }
    return shell;
}

}  // namespace zaf_detail

using zaf_detail::element_backscatter;
using zaf_detail::first_shell;
using zaf_detail::pair_factor;

double mean_ionization_potential(std::int32_t atomic_number) {
    const double z = std::max(atomic_number, 1);
    return (9.76 * z + 58.5 * std::pow(z, -0.19)) / 1000.0;
}

double bethe_stopping_power(double atomic_number, double atomic_weight, double energy_kev,
                            double j_kev) {
    constexpr double kFloor = 1e-9;
    if (!(atomic_number >= 1.0) || !(atomic_weight > 0.0) || !(energy_kev > 0.0) || !(j_kev > 0.0)) {
        return kFloor;
    }
    const double ratio = 1.166 * energy_kev / j_kev;
    if (!(ratio > 1.0001)) {
        return kFloor;
    }
    const double s = (atomic_number / atomic_weight) * (1.0 / energy_kev) * std::log(ratio);
    return std::max(s, kFloor);
}

double mean_stopping_power(std::string_view element, const ElementDatabase& database, double ec_kev,
                           double e0_kev) {
    const ElementAtomicData* data = find(database, element);
    if (data == nullptr) {
        return 0.0;
    }
    return bethe_stopping_power(data->atomic_number, data->atomic_weight, (ec_kev + e0_kev) / 2.0,
                                mean_ionization_potential(data->atomic_number));
}

double backscatter_factor(double ec_kev, double e0_kev, const Composition& composition,
                          const ElementDatabase& database, double backscatter_scale) {
    if (!(e0_kev > 0.0) || !(ec_kev > 0.0)) {
        return 1.0;
    }
    const double w = ec_kev / e0_kev;
    double weighted = 0.0;
    double fractions = 0.0;
    for (const auto& [symbol, c] : composition) {
        const ElementAtomicData* data = find(database, symbol);
        if (!(c > 0.0) || data == nullptr || data->atomic_number <= 0) {
            continue;
        }
        weighted += c * element_backscatter(data->atomic_number, w, backscatter_scale);
        fractions += c;
    }
    return fractions > 0.0 ? weighted / fractions : 1.0;
}

CorrectionFactor zaf_atomic_number_factor(std::string_view emitter, double ec_kev, double e0_kev,
                                          const Composition& composition,
                                          const ElementDatabase& database, double backscatter_scale) {
    const ElementAtomicData* data = find(database, emitter);
    if (data == nullptr || !(data->atomic_weight > 0.0) || !(ec_kev > 0.0) || !(ec_kev < e0_kev)) {
        return {};
    }
    const double s_e = mean_stopping_power(emitter, database, ec_kev, e0_kev);
    double weighted = 0.0;
    double fractions = 0.0;
    for (const auto& [symbol, c] : composition) {
        if (!(c > 0.0)) {
            continue;
        }
        weighted += c * mean_stopping_power(symbol, database, ec_kev, e0_kev);
        fractions += c;
    }
    if (!(s_e > 0.0) || !(weighted > 0.0) || !(fractions > 0.0)) {
        return {};
    }
    const double s_s = weighted / fractions;
    const double r_s = backscatter_factor(ec_kev, e0_kev, composition, database, backscatter_scale);
    const Composition pure{{std::string(emitter), 1.0}};
    const double r_p = backscatter_factor(ec_kev, e0_kev, pure, database, backscatter_scale);
    const double r = r_s > 0.0 ? r_p / r_s : 1.0;
    return {std::clamp(r * (s_s / s_e), 0.5, 2.0)};
}

double philibert_f_chi(double chi, double sigma, double h) {
    if (!(sigma > 0.0)) {
        return 1.0;
    }
    const double x = chi / sigma + 1.0;
    const double denominator = x * (1.0 + h * x);
    if (!(denominator > 0.0)) {
        return 1.0;
    }
    return (1.0 + h) / denominator;
}

CorrectionFactor zaf_absorption_factor(std::string_view emitter, double line_energy_kev,
                                       double ec_kev, double e0_kev, double takeoff_rad,
                                       const Composition& composition,
                                       const ElementDatabase& database, double mu_rho_scale) {
    const ElementAtomicData* data = find(database, emitter);
    if (data == nullptr || !(data->atomic_weight > 0.0)) {
        return {};
    }
    if (!(ec_kev < e0_kev) || !(ec_kev > 0.0) || !(takeoff_rad > 0.0)) {
        return {};
    }
    const Composition pure{{std::string(emitter), 1.0}};
    const double raw_s = composition_mass_absorption(line_energy_kev, composition, database);
    const double raw_p = composition_mass_absorption(line_energy_kev, pure, database);
    if (!(raw_s >= 0.0) || !(raw_p >= 0.0)) {
        return {};
    }
    const double mu_s = raw_s * mu_rho_scale;
    const double mu_p = raw_p * mu_rho_scale;
    const double sigma = 450000.0 / (std::pow(e0_kev, 1.65) - std::pow(ec_kev, 1.65));

    double h_sum = 0.0;
    double fractions = 0.0;
    for (const auto& [symbol, c] : composition) {
        const ElementAtomicData* other = find(database, symbol);
        if (!(c > 0.0) || other == nullptr || other->atomic_number <= 0 || !(other->atomic_weight > 0.0)) {
            continue;
        }
        const double z = other->atomic_number;
        h_sum += 1.2 * other->atomic_weight / (z * z) * c;
        fractions += c;
    }
    const double h_s = fractions > 0.0 ? h_sum / fractions : 0.0;
    const double z_e = data->atomic_number;
    const double h_p = z_e > 0.0 ? 1.2 * data->atomic_weight / (z_e * z_e) : 0.0;

    const double sin_psi = std::sin(takeoff_rad);
    const double u = philibert_f_chi(mu_s / sin_psi, sigma, h_s);
    const double v = philibert_f_chi(mu_p / sin_psi, sigma, h_p);
    if (!(u > 0.0)) {
        return {};
    }
    return {v / u};
}

CorrectionFactor fluorescence_factor(std::string_view emitter, double line_energy_kev,
                                     LineFamily family, double e0_kev, double takeoff_rad,
                                     const Composition& composition,
                                     const ElementDatabase& database) {
    const ElementAtomicData* data = find(database, emitter);
    if (data == nullptr || !(takeoff_rad > 0.0) || !(e0_kev > 0.0)) {
        return {};
    }
    const AbsorptionShell* shell = first_shell(*data, family);
    const double e_i = shell != nullptr ? shell->edge_energy_kev : 0.0;
    const double r_i = shell != nullptr ? shell->jump_ratio : 0.0;
    if (!(e_i > 0.0) || !(r_i > 1.0) || !(e0_kev > e_i)) {
        return {};
    }
    const double mu_l = composition_mass_absorption(line_energy_kev, composition, database);
    if (!(mu_l >= 0.0)) {
        return {};
    }
    const double sigma_i = 450000.0 / (std::pow(e0_kev, 1.65) - std::pow(e_i, 1.65));
    const double u_i = e0_kev / e_i;
    const double d = u_i * std::log(u_i) - u_i + 1.0;
    const double sin_psi = std::sin(takeoff_rad);

    double sum = 0.0;
    for (const auto& [symbol, c_j] : composition) {
        if (symbol == emitter || !(c_j > 0.0)) {
            continue;
        }
        const ElementAtomicData* other = find(database, symbol);
        if (other == nullptr || !(other->atomic_weight > 0.0)) {
            continue;
        }
        for (const EmissionLine& line : other->lines) {
            const AbsorptionShell* shell_j = zaf_detail::fluorescing_shell(*other, line, e_i, e0_kev);
            if (shell_j == nullptr) {
                continue;
            }
            const double e_q = line.energy_kev;
            const double e_j = shell_j->edge_energy_kev;
            const double omega_j = shell_j->fluorescence_yield;
            const double mu_q = composition_mass_absorption(e_q, composition, database);
            const double mu_iq = heinrich_mass_absorption(data->atomic_number, data->atomic_weight,
                                                          data->edge_energies_ev, e_q);
            if (!(mu_q > 0.0) || !(mu_iq >= 0.0) || !(d > 0.0)) {
                continue;
            }
            const double p = pair_factor(family, line.family);
            if (p == 0.0) {
                continue;
            }
            const double u = mu_l / (mu_q * sin_psi);
            const double v = sigma_i / mu_q;
            if (!(u > 0.0) || !(v > 0.0)) {
                continue;
            }
            const double u_j = e0_kev / e_j;
            const double g = (u_j * std::log(u_j) - u_j + 1.0) / d;
            sum += (std::log1p(v) / v + std::log1p(u) / u) * 0.5 * p * c_j * (mu_iq / mu_q) *
                   ((r_i - 1.0) / r_i) * omega_j * (data->atomic_weight / other->atomic_weight) * g *
                   line.relative_intensity;
        }
    }
    return {sum > 0.0 ? 1.0 / (1.0 + sum) : 1.0};
}

}  // namespace tyx::algorithm
