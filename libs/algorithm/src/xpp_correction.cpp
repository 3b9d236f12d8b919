#include "tyx/algorithm/xpp_correction.h"

#include "xpp_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tyx::algorithm {
namespace {

bool positive_finite(double v) {
    return v > 0.0 && std::isfinite(v);
}

// exp of an argument that may lie far below the smallest normal result: 0 there, without the
// slow underflow path of the library's exp.
double exp_or_zero(double x) {
    return x < -700.0 ? 0.0 : std::exp(x);
}

// (T U0^T ln U0 - U0^T + 1) / T², the closed-form integral of one stopping-power term.
double psi_term(double t, double log_u0) {
    if (std::fabs(t) < 1e-6) {
        return log_u0 * log_u0 / 2.0;
    }
    const double ut = std::exp(t * log_u0);
    return (t * ut * log_u0 - ut + 1.0) / (t * t);
}

XppParameters failed(XppParameters p, XppStatus status) {
    p.status = status;
    return p;
}

}  // namespace

double pap_mean_ionization_potential(std::int32_t atomic_number) {
    const double z = atomic_number;
    return 1e-3 * z * (10.04 + 8.25 * std::exp(-z / 11.22));
}

double ionisation_exponent(LineFamily family, std::int32_t emitter_atomic_number) {
    switch (family) {
    case LineFamily::K: {
        const double x = emitter_atomic_number / 5.0;
        return 0.86 + 0.12 * exp_or_zero(-x * x);
    }
    case LineFamily::L:
        return 0.82;
    case LineFamily::M:
        return 0.78;
    default:
        return -1.0;
    }
}

namespace xpp_detail {

const ElementAtomicData* usable_element(const ElementDatabase& database, std::string_view symbol) {
    const auto it = database.find(symbol);
    if (it == database.end() || it->second.atomic_number < 1 || !(it->second.atomic_weight > 0.0)) {
        return nullptr;
    }
    return &it->second;
}

void MeansAccumulator::add(double c, const ElementAtomicData& data) {
    const double z = data.atomic_number;
    const double z_over_a = z / data.atomic_weight;
    c_sum += c;
    cz_a += c * z_over_a;
    c_sqrt_z += c * std::sqrt(z);
    cz_a_log_j += c * z_over_a * std::log(pap_mean_ionization_potential(data.atomic_number));
}

XppCompositionMeans MeansAccumulator::means() const {
    XppCompositionMeans means;
    means.fraction_sum = c_sum;
    if (!(c_sum > 0.0)) {
        return means;
    }
    // Normalising the fractions: every sum scales with 1 / c_sum, the ratio for J not at all.
    means.m = cz_a / c_sum;
    const double root = c_sqrt_z / c_sum;
    means.zb = root * root;
    means.j_kev = std::exp(cz_a_log_j / cz_a);
    means.valid = means.m > 0.0 && std::isfinite(means.j_kev);
    return means;
}

}  // namespace xpp_detail

XppCompositionMeans xpp_composition_means(const Composition& composition, const ElementDatabase& database) {
    xpp_detail::MeansAccumulator sums;
    for (const auto& [symbol, c] : composition) {
        const ElementAtomicData* data = xpp_detail::usable_element(database, symbol);
        if (c > 0.0 && data != nullptr) {
            sums.add(c, *data);
        }
    }
    return sums.means();
}

namespace {

// Deceleration integral 1/S of Q(E) along the path, stopping power (M/J) / sum D_k V^p_k, and the
// ionisation cross-section's factor Q.
void set_deceleration(XppParameters& p, double ec_kev, double e0_kev, double m_exponent) {
    const double u0 = p.u0;
    const double log_u0 = std::log(u0);
    const double j = p.j_kev;
    const double v0 = e0_kev / j;
    const std::array<double, 3> d = {6.6e-6, 1.12e-5 * (1.35 - 0.45 * j * j), 2.2e-6 / j};
    const std::array<double, 3> pk = {0.78, 0.1, -0.5 + 0.25 * j};
    double sum = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
        sum += d[k] * std::pow(v0 / u0, pk[k]) * psi_term(1.0 + pk[k] - m_exponent, log_u0);
    }
    p.inverse_stopping = u0 / (v0 * p.m) * sum;
    p.q = log_u0 / (std::exp(m_exponent * log_u0) * ec_kev * ec_kev);
}

// Backscatter loss: the backscatter coefficient and the factor R of the ionisations kept.
void set_backscatter(XppParameters& p, double backscatter_scale) {
    const double u0 = p.u0;
    const double log_u0 = std::log(u0);
    const double zb = p.zb;
    p.eta = (1.75e-3 * zb + 0.37 * (1.0 - std::exp(-0.015 * std::pow(zb, 1.3)))) * backscatter_scale;
    const double eta = p.eta;
    const double w = 0.595 + eta / 3.7 + std::pow(eta, 4.55);
    const double q = (2.0 * w - 1.0) / (1.0 - w);
    const double l = 1.0 + u0 * (log_u0 - 1.0);
    const double g_bs = (u0 - 1.0 - (1.0 - std::exp(-(1.0 + q) * log_u0)) / (1.0 + q)) / ((2.0 + q) * l);
    p.r = 1.0 - eta * w * (1.0 - g_bs);
}

// The area F under the depth distribution, its surface value phi0 and its mean depth: the area
// over the curve's mean height, which never falls below phi0. False when they are not numbers.
bool set_area_and_mean_depth(XppParameters& p) {
    const double log_u0 = std::log(p.u0);
    const double zb = p.zb;
    p.f = p.r * p.inverse_stopping / p.q;
    p.phi0 = 1.0 + 3.3 * (1.0 - std::exp(-(2.0 - 2.3 * p.eta) * log_u0)) * std::pow(p.eta, 1.2);
    const double x = 1.0 + 1.3 * std::log(zb);
    const double y = 0.2 + zb / 200.0;
    double phibar = 1.0 + x * std::log(1.0 + y * (1.0 - std::exp(-0.42 * log_u0))) / std::log(1.0 + y);
    if (phibar < p.phi0) {
        phibar = p.phi0;
    }
    p.rbar = p.f / phibar;
    return positive_finite(p.f) && positive_finite(p.rbar) && std::isfinite(p.phi0);
}

// Initial slope and the two exponentials of the curve. False when they are not numbers.
bool set_shape(XppParameters& p) {
    const double u0 = p.u0;
    const double zb = p.zb;
    const double g = 0.22 * std::log(4.0 * zb) * (1.0 - 2.0 * exp_or_zero(-zb * (u0 - 1.0) / 15.0));
    const double h = 1.0 - 10.0 * (1.0 - 1.0 / (1.0 + u0 / 10.0)) / (zb * zb);
    const double f = p.f;
    const double rbar = p.rbar;
    const double phi0 = p.phi0;
    p.b = std::numbers::sqrt2 * (1.0 + std::sqrt(std::max(0.0, 1.0 - rbar * phi0 / f))) / rbar;
    const double b = p.b;
    const double h2 = h * h;
    double gh4 = g * h2 * h2;
    const double cap = 0.9 * b * rbar * rbar * (b - 2.0 * phi0 / f);
    if (gh4 > cap) {
        gh4 = cap;
    }
    p.p = gh4 * f / (rbar * rbar);
    const double denominator = b * f * (2.0 - b * rbar) - phi0;
    if (denominator == 0.0 || !positive_finite(b)) {
        return false;
    }
    p.a = (p.p + b * (2.0 * phi0 - b * f)) / denominator;
    p.eps = (p.a - b) / b;
    if (std::fabs(p.eps) < 1e-6) {
        p.eps = p.a < b ? -1e-6 : 1e-6;
        p.a = b * (1.0 + p.eps);
    }
    const double eps = p.eps;
    p.big_b = (b * b * f * (1.0 + eps) - p.p - phi0 * b * (2.0 + eps)) / eps;
    p.big_a = (p.big_b / b + phi0 - b * f) * (1.0 + eps) / eps;
    return positive_finite(p.a) && std::isfinite(p.big_a) && std::isfinite(p.big_b);
}

}  // namespace

XppParameters xpp_parameters(double ec_kev, double e0_kev, double m_exponent, const XppCompositionMeans& means,
                             double backscatter_scale) {
    XppParameters p;
    if (!positive_finite(ec_kev) || !means.valid) {
        return failed(p, XppStatus::noAtomicData);
    }
    if (!(m_exponent >= 0.0)) {
        return failed(p, XppStatus::noShell);
    }
    p.m = means.m;
    p.j_kev = means.j_kev;
    p.zb = means.zb;
    p.u0 = e0_kev / ec_kev;
    // Near U0 = 1 the closed forms below are differences of nearly equal numbers, and the line
    // has no intensity anyway.
    if (!(p.u0 >= 1.0 + 1e-6) || !std::isfinite(p.u0)) {
        return failed(p, XppStatus::notExcited);
    }
    set_deceleration(p, ec_kev, e0_kev, m_exponent);
    set_backscatter(p, backscatter_scale);
    if (!set_area_and_mean_depth(p) || !set_shape(p)) {
        return failed(p, XppStatus::numericalFailure);
    }
    p.status = XppStatus::ok;
    return p;
}

XppParameters xpp_parameters(double ec_kev, double e0_kev, double m_exponent, const Composition& composition,
                             const ElementDatabase& database, double backscatter_scale) {
    return xpp_parameters(ec_kev, e0_kev, m_exponent, xpp_composition_means(composition, database),
                          backscatter_scale);
}

double XppParameters::emitted(double chi) const {
    // A grows like 1/eps² and B like 1/eps as a approaches b: this form has already combined
    // the two nearly equal terms A/(a + chi) and A/(b + chi).
    const double bc = b + chi;
    return (phi0 + big_b / bc - big_a * b * eps / (a + chi)) / bc;
}

XppFactor xpp_factor(std::string_view emitter, double line_energy_kev, LineFamily family, double ec_kev,
                     double e0_kev, double takeoff_rad, const Composition& composition,
                     const ElementDatabase& database, double mu_rho_scale, double backscatter_scale) {
    const ElementAtomicData* data = xpp_detail::usable_element(database, emitter);
    if (data == nullptr) {
        return {1.0, XppStatus::noAtomicData};
    }
    if (ionisation_exponent(family, data->atomic_number) < 0.0) {
        return {1.0, XppStatus::noShell};
    }
    const double mu_spec = composition_mass_absorption(line_energy_kev, composition, database);
    const double mu_std =
        heinrich_mass_absorption(data->atomic_number, data->atomic_weight, data->edge_energies_ev, line_energy_kev);
    xpp_detail::MeansAccumulator pure;
    pure.add(1.0, *data);
    const xpp_detail::Emitter e{ionisation_exponent(family, data->atomic_number), ec_kev, mu_std};
    return xpp_detail::factor(e, e0_kev, takeoff_rad, xpp_composition_means(composition, database), pure.means(),
                              mu_spec, mu_rho_scale, backscatter_scale);
}

namespace xpp_detail {

XppFactor factor(const Emitter& emitter, double e0_kev, double takeoff_rad, const XppCompositionMeans& specimen,
                 const XppCompositionMeans& standard, double mu_spec, double mu_rho_scale,
                 double backscatter_scale) {
    const XppParameters s = xpp_parameters(emitter.ec_kev, e0_kev, emitter.m, specimen, backscatter_scale);
    if (!s.ok()) {
        return {1.0, s.status};
    }
    const XppParameters p = xpp_parameters(emitter.ec_kev, e0_kev, emitter.m, standard, backscatter_scale);
    if (!p.ok()) {
        return {1.0, p.status};
    }
    return factor(s, p, takeoff_rad, mu_spec, emitter.mu_std, mu_rho_scale);
}

XppFactor factor(const XppParameters& specimen, const XppParameters& standard, double takeoff_rad, double mu_spec,
                 double mu_std, double mu_rho_scale) {
    if (!(mu_spec >= 0.0) || !(mu_std >= 0.0)) {
        return {1.0, XppStatus::noMassAbsorption};
    }
    if (!(takeoff_rad > 0.0)) {
        return {1.0, XppStatus::numericalFailure};
    }
    const double sin_psi = std::sin(takeoff_rad);
    const double i_spec = specimen.emitted(mu_spec * mu_rho_scale / sin_psi);
    const double i_std = standard.emitted(mu_std * mu_rho_scale / sin_psi);
    const double t = i_std / i_spec;
    if (!positive_finite(i_spec) || !positive_finite(i_std) || !positive_finite(t)) {
        return {1.0, XppStatus::numericalFailure};
    }
    return {t, XppStatus::ok};
}

}  // namespace xpp_detail

}  // namespace tyx::algorithm
