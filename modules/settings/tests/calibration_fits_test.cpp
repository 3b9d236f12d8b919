#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "tyx/settings/calibration_fits.h"

namespace {

using namespace tyx::settings;

double eval(const std::vector<double>& c, double x) {
    double sum = 0.0;
    for (std::size_t i = c.size(); i-- > 0;) {
        sum = sum * x + c[i];
    }
    return sum;
}

TEST(PolynomialFit, CoefficientCountAndExactCases) {
    // Points on y = 1 + 2x: an exact degree-1 fit (hand calculation).
    const auto line = fit_polynomial_least_squares({0, 1, 2}, {1, 3, 5}, 1);
    ASSERT_EQ(line.size(), 2U);
    EXPECT_NEAR(line[0], 1.0, 1e-12);
    EXPECT_NEAR(line[1], 2.0, 1e-12);

    EXPECT_EQ(fit_polynomial_least_squares({0, 1, 2}, {1, 3, 5}, 5).size(), 3U);
    const auto single = fit_polynomial_least_squares({7.0}, {3.5}, 4);
    ASSERT_EQ(single.size(), 1U);
    EXPECT_DOUBLE_EQ(single[0], 3.5);
}

TEST(PolynomialFit, ExactZeroPivotGivesZeros) {
    // Two samples at x = 4: power sums 2, 8, 32; the swapped pivot row [8, 32] eliminates
    // [2, 8] with factor 0.25 to exactly [0, 0], so the second pivot is exactly 0.
    const auto c = fit_polynomial_least_squares({4.0, 4.0}, {1.0, 2.0}, 2);
    EXPECT_EQ(c, (std::vector<double>{0.0, 0.0}));
}

TEST(PolynomialFit, RejectsEmptyAndMismatchedInput) {
    try {
        fit_polynomial_least_squares({1.0}, {1.0, 2.0}, 1);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "polynomial fit input size mismatch");
    }
    try {
        fit_polynomial_least_squares({}, {}, 1);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "polynomial fit input must not be empty");
    }
}

TEST(EnergyCalibrationFit, DegreeRowsAndDefault) {
    EXPECT_EQ(fit_energy_calibration({}, 0).degree, 1);
    EXPECT_EQ(fit_energy_calibration({}, -3).degree, 1);
    EXPECT_TRUE(fit_energy_calibration({}, 2).coefficients.empty());

    // Same channel twice: the channel->energy fit is singular, energy->channel is the line c = 4.
    const auto singular = fit_energy_calibration({{4.0, 1.0}, {4.0, 2.0}}, 2);
    ASSERT_EQ(singular.coefficients.size(), 2U);
    EXPECT_EQ(singular.coefficients[0].cToE, 0.0);
    EXPECT_EQ(singular.coefficients[1].cToE, 0.0);
    EXPECT_NEAR(singular.coefficients[0].eToC, 4.0, 1e-9);
    EXPECT_NEAR(singular.coefficients[1].eToC, 0.0, 1e-9);

    const auto d = default_energy_calibration();
    EXPECT_EQ(d.degree, 2);
    EXPECT_EQ(d.minRows, 3);
    ASSERT_EQ(d.samples.size(), 3U);
    ASSERT_EQ(d.coefficients.size(), 3U);
    std::vector<double> cToE;
    std::vector<double> eToC;
    for (const auto& row : d.coefficients) {
        cToE.push_back(row.cToE);
        eToC.push_back(row.eToC);
    }
    // Three samples, degree 2: both polynomials interpolate the samples exactly.
    for (const auto& s : d.samples) {
        EXPECT_NEAR(eval(cToE, s.channel), s.energy, 1e-9);
        EXPECT_NEAR(eval(eToC, s.energy), s.channel, 1e-6);
    }
}

TEST(ResolutionCalibrationFit, DefaultAndFallbacks) {
    const double k = 5.54508304 * 3.8;
    const double noise = std::sqrt(129.0 * 129.0 - k * 0.12 * 5895.0);  // analytic, about 41.655 eV
    const auto d = default_resolution_calibration();
    EXPECT_NEAR(d.noiseFwhmEv, noise, 1e-9);
    EXPECT_NEAR(d.noiseFwhmEv, 41.655, 1e-3);
    EXPECT_NEAR(d.refFwhmEv, 129.0, 1e-9);
    EXPECT_NEAR(d.fanoFactor, 0.12, 1e-12);
    EXPECT_EQ(d.epsilonEv, 3.8);
    EXPECT_EQ(d.refEnergyEv, 5895.0);

    const auto invalid = fit_resolution_calibration({{0.0, 100.0}, {5.0, -1.0}});
    EXPECT_NEAR(invalid.noiseFwhmEv, noise, 1e-9);
    EXPECT_EQ(invalid.refFwhmEv, 129.0);
    EXPECT_EQ(invalid.samples.size(), 2U);

    // Synthetic detector with F = 0.1 and 50 eV noise: two exact points recover both.
    auto fwhm = [&](double eV) { return std::sqrt(2500.0 + k * 0.1 * eV); };
    const auto fitted = fit_resolution_calibration({{2.0, fwhm(2000.0)}, {8.0, fwhm(8000.0)}});
    EXPECT_NEAR(fitted.fanoFactor, 0.1, 1e-9);
    EXPECT_NEAR(fitted.noiseFwhmEv, 50.0, 1e-6);
    EXPECT_NEAR(fitted.refFwhmEv, fwhm(5895.0), 1e-6);

    // Falling FWHM: slope -2.5 eV, intercept 29400 eV^2 (hand calculation); F stays default and
    // the reference FWHM uses the default slope.
    const auto falling = fit_resolution_calibration({{5.0, 130.0}, {6.0, 120.0}});
    EXPECT_EQ(falling.fanoFactor, 0.12);
    EXPECT_NEAR(falling.noiseFwhmEv, std::sqrt(29400.0), 1e-6);
    EXPECT_NEAR(falling.refFwhmEv, std::sqrt(k * 0.12 * 5895.0 + 29400.0), 1e-6);
}

TEST(DeadTimeCalibrationFit, ModelsAndSkippedSamples) {
    const auto d = default_dead_time_calibration();
    EXPECT_EQ(d.model, "nonparalyzable");
    // tau = 1/m - 1/n per sample, averaged (analytic).
    const double expected = ((1.0 / 90909 - 1.0 / 100000) + (1.0 / 166667 - 1.0 / 200000)) / 2.0 * 1e6;
    EXPECT_NEAR(d.deadTimeUs, expected, 1e-12);
    EXPECT_NEAR(d.deadTimeUs, 0.9999995, 1e-6);

    const auto paralyzable = fit_dead_time_calibration(d.samples, "paralyzable");
    EXPECT_EQ(paralyzable.model, "paralyzable");
    EXPECT_NEAR(paralyzable.deadTimeUs, 0.932, 1e-3);

    EXPECT_EQ(fit_dead_time_calibration(d.samples, "Paralyzable").model, "nonparalyzable");
    EXPECT_EQ(fit_dead_time_calibration(d.samples, "").model, "nonparalyzable");

    const auto ignored = fit_dead_time_calibration({{1000.0, 2000.0}, {0.0, 10.0}, {-5.0, -6.0}}, "nonparalyzable");
    EXPECT_EQ(ignored.deadTimeUs, 0.0);
    EXPECT_EQ(ignored.samples.size(), 3U);
}

}  // namespace
