#include "tyx/settings/calibration_fits.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "tyx/foundation/gaussian.h"
#include "tyx/models/instrument_defaults.h"

namespace tyx::settings {

namespace {

constexpr double kDefaultEpsilonEv = models::kSiliconPairEnergyEv;
constexpr double kDefaultFano = models::kSiliconFanoFactor;
constexpr double kRefEnergyEv = models::kMnKalphaEnergyEv;
constexpr double kDefaultRefFwhmEv = models::kDefaultDetectorFwhmEv;

}  // namespace

std::vector<double> fit_polynomial_least_squares(const std::vector<double>& x, const std::vector<double>& y,
                                                 std::size_t degree) {
    if (x.size() != y.size()) {
        throw std::invalid_argument("polynomial fit input size mismatch");
    }
    if (x.empty()) {
        throw std::invalid_argument("polynomial fit input must not be empty");
    }
    const std::size_t n = x.size();
    const std::size_t m = std::min(n - 1, degree) + 1;

    std::vector<double> powerSums(2 * m - 1, 0.0);
    std::vector<double> b(m, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        double power = 1.0;
        for (std::size_t j = 0; j < powerSums.size(); ++j) {
            powerSums[j] += power;
            if (j < m) {
                b[j] += y[i] * power;
            }
            power *= x[i];
        }
    }
    std::vector<std::vector<double>> a(m, std::vector<double>(m, 0.0));
    for (std::size_t r = 0; r < m; ++r) {
        for (std::size_t c = 0; c < m; ++c) {
            a[r][c] = powerSums[r + c];
        }
    }

    for (std::size_t k = 0; k < m; ++k) {
        std::size_t pivotRow = k;
        for (std::size_t r = k + 1; r < m; ++r) {
            if (std::fabs(a[r][k]) > std::fabs(a[pivotRow][k])) {
                pivotRow = r;
            }
        }
        if (pivotRow != k) {
            std::swap(a[pivotRow], a[k]);
            std::swap(b[pivotRow], b[k]);
        }
        const double pivot = a[k][k];
        if (pivot == 0.0) {
            return std::vector<double>(m, 0.0);
        }
        for (std::size_t r = k + 1; r < m; ++r) {
            const double factor = a[r][k] / pivot;
            if (factor == 0.0) {
                continue;
            }
            for (std::size_t c = k; c < m; ++c) {
                a[r][c] -= factor * a[k][c];
            }
            b[r] -= factor * b[k];
        }
    }

    std::vector<double> coefficients(m, 0.0);
    for (std::size_t r = m; r-- > 0;) {
        double sum = b[r];
        for (std::size_t c = r + 1; c < m; ++c) {
            sum -= a[r][c] * coefficients[c];
        }
        coefficients[r] = sum / a[r][r];
    }
    return coefficients;
}

EnergyCalibration fit_energy_calibration(const std::vector<CalibrationSample>& samples, int degree) {
    EnergyCalibration calibration;
    calibration.degree = std::max(degree, 1);
    calibration.minRows = 3;
    calibration.samples = samples;
    if (samples.empty()) {
        return calibration;
    }
    std::vector<double> channels;
    std::vector<double> energies;
    channels.reserve(samples.size());
    energies.reserve(samples.size());
    for (const auto& sample : samples) {
        channels.push_back(sample.channel);
        energies.push_back(sample.energy);
    }
    const auto fitDegree = static_cast<std::size_t>(calibration.degree);
    const auto cToE = fit_polynomial_least_squares(channels, energies, fitDegree);
    const auto eToC = fit_polynomial_least_squares(energies, channels, fitDegree);
    const std::size_t rows = std::max(cToE.size(), eToC.size());
    calibration.coefficients.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        calibration.coefficients[i].cToE = i < cToE.size() ? cToE[i] : 0.0;
        calibration.coefficients[i].eToC = i < eToC.size() ? eToC[i] : 0.0;
    }
    return calibration;
}

EnergyCalibration default_energy_calibration() {
    return fit_energy_calibration({{412.0, 2.0137}, {1208.0, 5.89875}, {1532.0, 7.47815}}, 2);
}

ResolutionCalibration fit_resolution_calibration(const std::vector<ResolutionSample>& samples) {
    ResolutionCalibration calibration;
    calibration.epsilonEv = kDefaultEpsilonEv;
    calibration.fanoFactor = kDefaultFano;
    calibration.refEnergyEv = kRefEnergyEv;
    calibration.refFwhmEv = kDefaultRefFwhmEv;
    calibration.noiseFwhmEv = 0.0;
    calibration.samples = samples;

    const double k = foundation::kCalibrationFwhmPerSigmaSquared * kDefaultEpsilonEv;
    const double defaultSlope = k * kDefaultFano;

    std::vector<double> energies;
    std::vector<double> fwhmSquared;
    for (const auto& sample : samples) {
        const double energyEv = sample.energyKev * 1000.0;
        // The negated comparisons also skip NaN samples.
        if (!(energyEv > 0.0) || !(sample.fwhmEv > 0.0)) {
            continue;
        }
        energies.push_back(energyEv);
        fwhmSquared.push_back(sample.fwhmEv * sample.fwhmEv);
    }

    if (energies.empty()) {
        calibration.noiseFwhmEv =
            std::sqrt(std::max(0.0, kDefaultRefFwhmEv * kDefaultRefFwhmEv - k * kDefaultFano * kRefEnergyEv));
        return calibration;
    }

    double slope = defaultSlope;
    double intercept = 0.0;
    if (energies.size() == 1) {
        intercept = fwhmSquared[0] - defaultSlope * energies[0];
    } else {
        const auto coefficients = fit_polynomial_least_squares(energies, fwhmSquared, 1);
        intercept = !coefficients.empty() ? coefficients[0] : 0.0;
        slope = coefficients.size() > 1 ? coefficients[1] : 0.0;
    }
    calibration.noiseFwhmEv = std::sqrt(std::max(0.0, intercept));
    const double usedSlope = slope > 0.0 ? slope : defaultSlope;
    calibration.refFwhmEv = std::sqrt(std::max(0.0, usedSlope * kRefEnergyEv + std::max(0.0, intercept)));
    calibration.fanoFactor = slope > 0.0 ? slope / k : kDefaultFano;
    return calibration;
}

ResolutionCalibration default_resolution_calibration() { return fit_resolution_calibration({{kRefEnergyEv / 1000.0, kDefaultRefFwhmEv}}); }

DeadTimeCalibration fit_dead_time_calibration(const std::vector<DeadTimeSample>& samples, const std::string& model) {
    DeadTimeCalibration calibration;
    const bool paralyzable = model == "paralyzable";
    calibration.model = paralyzable ? "paralyzable" : "nonparalyzable";
    calibration.deadTimeUs = 0.0;
    calibration.samples = samples;

    double sumUs = 0.0;
    std::size_t count = 0;
    for (const auto& sample : samples) {
        const double n = sample.icrCps;
        const double m = sample.ocrCps;
        if (!(n > 0.0 && m > 0.0 && m <= n)) {
            continue;
        }
        const double tau = paralyzable ? -std::log(m / n) / n : 1.0 / m - 1.0 / n;
        if (!std::isfinite(tau) || tau < 0.0) {
            continue;
        }
        sumUs += tau * 1000000.0;
        ++count;
    }
    if (count > 0) {
        calibration.deadTimeUs = sumUs / static_cast<double>(count);
    }
    return calibration;
}

DeadTimeCalibration default_dead_time_calibration() {
    return fit_dead_time_calibration({{100000.0, 90909.0}, {200000.0, 166667.0}}, "nonparalyzable");
}

}  // namespace tyx::settings
