#include "tyx/algorithm/xpp_correction.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tyx::algorithm {
namespace {

constexpr double kSqrtPi = 1.772453850905516;

bool positive_finite(double v) {
    return v > 0.0 && std::isfinite(v);
}

const ElementAtomicData* usable(const ElementDatabase& database, std::string_view symbol) {
    const auto it = database.find(symbol);
    if (it == database.end() || it->second.atomic_number <= 0 || !(it->second.atomic_weight > 0.0)) {
        return nullptr;
    }
    return &it->second;
}

}  // namespace

CompositionMeans composition_means(const Composition& composition, const ElementDatabase& database) {
    double cz = 0.0;
    double cza = 0.0;
    double c_sum = 0.0;
    for (const auto& [symbol, c] : composition) {
        const ElementAtomicData* data = usable(database, symbol);
        if (!(c > 0.0) || data == nullptr) {
            continue;
        }
        cz += c * data->atomic_number;
        cza += c * data->atomic_number / data->atomic_weight;
        c_sum += c;
    }
    CompositionMeans means;
    means.fraction_sum = c_sum;
    if (c_sum > 0.0) {
        means.mean_z = cz / c_sum;
        means.mean_z_over_a = cza / c_sum;
        means.valid = true;
    }
    return means;
}

double composition_mean_ionization_potential(const ElementDatabase& database,
                                             const Composition& composition,
                                             const CompositionMeans& means) {
    double weighted_log = 0.0;
    double divisor = 0.0;
    for (const auto& [symbol, c] : composition) {
        const ElementAtomicData* data = usable(database, symbol);
        if (!(c > 0.0) || data == nullptr) {
            continue;
        }
        const double za = data->atomic_number / data->atomic_weight;
        weighted_log += c * za * std::log(mean_ionization_potential(data->atomic_number));
        divisor += c * za;
    }
    if (!(divisor > 0.0) || !(means.mean_z_over_a > 0.0)) {
        const double z = std::clamp(std::round(means.mean_z), 0.0, 1000.0);
        return mean_ionization_potential(static_cast<std::int32_t>(z));
    }
    return std::exp(weighted_log / divisor);
}

XppParameters xpp_parameters(double ec_kev, double e0_kev, const Composition& composition,
                             const ElementDatabase& database, double backscatter_scale) {
    const XppParameters invalid;
    if (!(ec_kev > 0.0) || !(ec_kev < e0_kev)) {
        return invalid;
    }
    const CompositionMeans means = composition_means(composition, database);
    if (!means.valid || !(means.mean_z > 0.0)) {
        return invalid;
    }
    const double zbar = means.mean_z;
    const double mbar = means.mean_z_over_a;
    const double jbar = composition_mean_ionization_potential(database, composition, means);
    const double u0 = e0_kev / ec_kev;

    // Deceleration integral 1/S.
    double q = 0.0;
    if (u0 > 1.0 && mbar > 0.0) {
        const double v0 = e0_kev / jbar;
        const std::array<std::array<double, 2>, 3> terms = {{
            {6.6e-6, 0.78},
            {1.12e-5 * (1.35 - 0.45 * jbar * jbar), 0.1},
            {2.2e-6 / jbar, -0.5 + 0.25 * jbar},
        }};
        double sum = 0.0;
        for (const auto& [d_k, p_k] : terms) {
            const double t_k = 1.0 + p_k;
            const double ut = std::pow(u0, t_k);
            sum += d_k * std::pow(v0 / u0, p_k) * (t_k * ut * std::log(u0) - ut + 1.0) / (t_k * t_k);
        }
        q = (u0 / v0) * (1.0 / mbar) * sum;
    }

    const double eta =
        (0.37 * (1.0 - std::exp(-0.015 * std::pow(zbar, 1.3))) + 0.00175 * zbar) * backscatter_scale;

    double r = 1.0;
    if (u0 > 1.0) {
        const double w = 0.595 + eta / 3.7 + std::pow(eta, 4.55);
        const double d = u0 * std::log(u0) - u0 + 1.0;
        if (d > 0.0) {
            const double qq = (2.0 * w - 1.0) / (1.0 - w);
            const double g = (u0 - 1.0 - (1.0 - std::pow(u0, -(1.0 + qq))) / (1.0 + qq)) / ((2.0 + qq) * d);
            r = std::clamp(1.0 - eta * w * (1.0 - g), 0.001, 1.0);
        }
    }

    if (!(q > 0.0)) {
        return invalid;
    }
    const double area = r * q;
    if (!positive_finite(area)) {
        return invalid;
    }

    const double y = 0.2 + zbar / 200.0;
    const double depth = (std::log(1.0 + y * (1.0 - std::pow(u0, -0.42))) / y) *
                         (1.0 + 1.3 * std::log(zbar)) * (mbar > 0.0 ? 1e-6 / mbar : 1e-6) *
                         (std::pow(e0_kev, 1.65) - std::pow(ec_kev, 1.65));
    if (!positive_finite(depth)) {
        return invalid;
    }

    const double phi0 = 1.0 + 3.3 * (1.0 - std::pow(u0, -(2.0 - 2.3 * eta))) * std::pow(eta, 1.2);
    if (!(phi0 > 0.0)) {
        return invalid;
    }
    const double k = std::clamp((u0 - 1.0) / (u0 + 1.5), 0.0, 0.95);
    const double gamma0 = phi0 / (1.0 - k);

    const double a0 = (kSqrtPi / 2.0) * std::exp(9.0) * std::erfc(3.0);
    const double b = kSqrtPi / 2.0 - a0 * k;
    const double c = 0.5 - 0.5 * (1.0 - 6.0 * a0) * k;
    if (!(b > 0.0) || !(c > 0.0) || !positive_finite(gamma0)) {
        return invalid;
    }
    const double alpha = c / (b * depth);
    if (!positive_finite(alpha)) {
        return invalid;
    }

    XppParameters p;
    p.phi0 = phi0;
    p.gamma0 = gamma0;
    p.alpha = alpha;
    p.beta = 6.0 * alpha;
    p.generated_area = area;
    p.mean_depth = depth;
    p.valid = true;
    return p;
}

double gaussian_laplace(double alpha, double chi) {
    const double x = chi / (2.0 * alpha);
    if (x > 20.0) {
        return 1.0 / chi;
    }
    return (kSqrtPi / (2.0 * alpha)) * std::exp(x * x) * std::erfc(x);
}

double XppParameters::absorption(double chi) const {
    if (!valid || !(alpha > 0.0) || !(gamma0 > 0.0) || !(chi > 0.0)) {
        return 1.0;
    }
    const double surface = 1.0 - phi0 / gamma0;
    const auto f = [&](double y) {
        return gamma0 * (gaussian_laplace(alpha, y) - surface * gaussian_laplace(alpha, y + beta));
    };
    const double f0 = f(0.0);
    if (!(f0 > 0.0)) {
        return 1.0;
    }
    const double fc = f(chi);
    return positive_finite(fc) ? fc / f0 : 1.0;
}

CorrectionFactor xpp_factor(std::string_view emitter, double line_energy_kev, double ec_kev,
                            double e0_kev, double takeoff_rad, const Composition& composition,
                            const ElementDatabase& database, double mu_rho_scale,
                            double backscatter_scale) {
    if (!(ec_kev > 0.0) || !(ec_kev < e0_kev) || !(takeoff_rad > 0.0)) {
        return {};
    }
    const auto it = database.find(emitter);
    if (it == database.end() || !(it->second.atomic_weight > 0.0)) {
        return {};
    }
    const Composition pure{{std::string(emitter), 1.0}};
    const XppParameters specimen = xpp_parameters(ec_kev, e0_kev, composition, database, backscatter_scale);
    const XppParameters standard = xpp_parameters(ec_kev, e0_kev, pure, database, backscatter_scale);
    if (!specimen.valid || !standard.valid) {
        return {};
    }
    const double raw_s = composition_mass_absorption(line_energy_kev, composition, database);
    const double raw_p = composition_mass_absorption(line_energy_kev, pure, database);
    if (!(raw_s >= 0.0) || !(raw_p >= 0.0)) {
        return {};
    }
    const double sin_psi = std::sin(takeoff_rad);
    const double i_s = specimen.generated_area * specimen.absorption(raw_s * mu_rho_scale / sin_psi);
    const double i_p = standard.generated_area * standard.absorption(raw_p * mu_rho_scale / sin_psi);
    if (!(i_s > 0.0) || !(i_p > 0.0)) {
        return {};
    }
    const double value = i_p / i_s;
    if (!positive_finite(value)) {
        return {};
    }
    return {std::clamp(value, 0.2, 5.0)};
}

}  // namespace tyx::algorithm
