#include "tyx/algorithm/matrix_correction.h"

#include "tyx/algorithm/xpp_correction.h"
#include "tyx/algorithm/zaf_correction.h"

#include "tests/quantification_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace tyx::algorithm {
namespace {

using test::MemoryResourceProvider;

QuantRow row(const char* element, const char* line, double energy, double ratio, double fraction) {
    QuantRow r;
    r.element = element;
    r.line = line;
    r.line_energy_kev = energy;
    r.intensity_ratio = ratio;
    r.mass_fraction = fraction;
    return r;
}

QuantRequest correction_request(bool xpp = false) {
    QuantRequest request;
    request.matrix_correction = true;
    request.use_xpp = xpp;
    request.element_database_resource = "databases/ElamDB_Brief.ndb";
    request.beam_energy_kev = 20.0;
    request.takeoff_angle_deg = 40.0;
    return request;
}

double fraction_sum(const QuantResult& result) {
    double sum = 0.0;
    for (const QuantRow& r : result.rows) {
        sum += r.mass_fraction;
    }
    return sum;
}

class MatrixCorrectionTest : public ::testing::Test {
protected:
    MemoryResourceProvider provider = MemoryResourceProvider::with_atomic_data();
    const ElementDatabase db = parse_element_database(test::quant_fixture("elements.ndb"),
                                                      test::quant_fixture("edge_energies.csv"));
};

TEST_F(MatrixCorrectionTest, MissingAtomicDataLeavesRowsAsNormalised) {
    QuantResult original;
    original.rows = {row("Fe", "Ka", 6.4038, 0.5, 0.6), row("Ni", "Ka", 7.4782, 0.45, 0.4)};
    const auto unchanged = [&](const QuantRequest& request, const MemoryResourceProvider& p) {
        QuantResult result = original;
        apply_matrix_correction(request, result, p);
        ASSERT_EQ(result.rows.size(), 2u);
        EXPECT_EQ(result.rows[0].mass_fraction, 0.6);
        EXPECT_EQ(result.rows[1].mass_fraction, 0.4);
        EXPECT_EQ(result.rows[0].a_factor, 1.0);
    };
    QuantRequest no_path = correction_request();
    no_path.element_database_resource.clear();
    unchanged(no_path, provider);
    QuantRequest no_beam = correction_request();
    no_beam.beam_energy_kev = 0.0;
    unchanged(no_beam, provider);
    MemoryResourceProvider no_edges = provider;
    no_edges.files.erase("databases/edge_energies.csv");
    unchanged(correction_request(), no_edges);
    MemoryResourceProvider useless = provider;
    useless.files["databases/ElamDB_Brief.ndb"] = "not an atomic-data file\n";
    unchanged(correction_request(), useless);
}

TEST_F(MatrixCorrectionTest, PureElementConvergesToUnitFactors) {
    for (bool xpp : {false, true}) {
        QuantResult result;
        result.rows = {row("Cu", "Ka", 8.0478, 3.0, 1.0)};
        QuantRequest request = correction_request(xpp);
        request.uncertainty_budget = true;
        apply_matrix_correction(request, result, provider);
        ASSERT_EQ(result.rows.size(), 1u);
        EXPECT_DOUBLE_EQ(result.rows[0].mass_fraction, 1.0);
        EXPECT_DOUBLE_EQ(result.rows[0].z_factor, 1.0);
        EXPECT_DOUBLE_EQ(result.rows[0].a_factor, 1.0);
        EXPECT_DOUBLE_EQ(result.rows[0].f_factor, 1.0);
        EXPECT_EQ(result.rows[0].mu_rho_sigma, 0.0);
        EXPECT_EQ(result.rows[0].backscatter_sigma, 0.0);
    }
}

// Converged fractions from tests/data/quant/binary_fe_ni_reference.py (independent Python
// fixed-point iteration with the same stopping rule).
TEST_F(MatrixCorrectionTest, FeNiBinaryConvergesToReferenceFractions) {
    struct Case {
        bool xpp;
        double fe;
        double ni;
    };
    for (const Case c : {Case{false, 0.496175851321, 0.503824148679}, Case{true, 0.49350102224, 0.50649897776}}) {
        QuantResult result;
        result.rows = {row("Fe", "Ka", 6.4038, 0.5, 0.5 / 0.95), row("Ni", "Ka", 7.4782, 0.45, 0.45 / 0.95)};
        QuantRequest request = correction_request(c.xpp);
        request.uncertainty_budget = true;
        apply_matrix_correction(request, result, provider);
        ASSERT_EQ(result.rows.size(), 2u);
        EXPECT_NEAR(result.rows[0].mass_fraction, c.fe, 1e-9);
        EXPECT_NEAR(result.rows[1].mass_fraction, c.ni, 1e-9);
        EXPECT_LT(result.rows[0].f_factor, 1.0);  // Ni K lines fluoresce Fe K
        EXPECT_EQ(result.rows[1].f_factor, 1.0);
        if (c.xpp) {
            // With XPP the atomic-number factor is 1 and the absorption slot holds phi-rho-z.
            EXPECT_EQ(result.rows[0].z_factor, 1.0);
            EXPECT_EQ(result.rows[1].z_factor, 1.0);
            EXPECT_GT(result.rows[1].a_factor, 1.0);
        }
        for (const QuantRow& r : result.rows) {
            EXPECT_GT(r.mu_rho_sigma, 0.0);
            EXPECT_LT(r.mu_rho_sigma, 0.05);
            EXPECT_GT(r.backscatter_sigma, 0.0);
            EXPECT_LT(r.backscatter_sigma, 0.05);
        }
    }
}

// The driver evaluates cached tables; they must give the factors of the per-row functions.
TEST_F(MatrixCorrectionTest, CorrectedFractionsEqualThePerRowFactors) {
    const std::vector<QuantRow> rows = {row("Fe", "Ka", 6.4038, 0.3, 0.0),  row("Ni", "Ka", 7.4782, 0.25, 0.0),
                                        row("Cu", "Ka", 8.0478, 0.2, 0.0),  row("Si", "Ka", 1.74, 0.1, 0.0),
                                        row("Al", "Ka", 1.4867, 0.08, 0.0), row("Au", "Ma", 2.1229, 0.07, 0.0)};
    const Composition composition{{"Fe", 0.28}, {"Ni", 0.24}, {"Cu", 0.2}, {"Si", 0.1},
                                  {"Al", 0.08}, {"Au", 0.06}, {"O", 0.04}};
    const double psi = 40.0 * std::numbers::pi / 180.0;
    for (bool xpp : {false, true}) {
        const QuantRequest request = correction_request(xpp);
        const MatrixCorrectionContext context{rows, composition, db, 20.0, psi, psi, request};
        for (const auto& [mu, bs] : {std::pair{1.0, 1.0}, std::pair{1.05, 1.0}, std::pair{1.0, 1.02}}) {
            std::vector<double> expected;
            double sum = 0.0;
            for (const QuantRow& r : rows) {
                const LineFamily family = line_family(r.line);
                const double ec = db.at(r.element).edge_energy_kev(family);
                const double f =
                    fluorescence_factor(r.element, r.line_energy_kev, family, 20.0, psi, composition, db).value;
                double t = 0.0;
                if (xpp) {
                    t = xpp_factor(r.element, r.line_energy_kev, family, ec, 20.0, psi, composition, db, mu, bs).value;
                } else {
                    t = zaf_atomic_number_factor(r.element, ec, 20.0, composition, db, bs).value *
                        zaf_absorption_factor(r.element, r.line_energy_kev, ec, 20.0, psi, composition, db, mu).value;
                }
                expected.push_back(t * f * r.intensity_ratio);
                sum += expected.back();
            }
            const std::vector<double> fast = corrected_fractions(context, mu, bs);
            ASSERT_EQ(fast.size(), rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                EXPECT_DOUBLE_EQ(fast[i], expected[i] / sum) << (xpp ? "XPP " : "ZAF ") << rows[i].element;
            }
        }
    }
}

// The budget's three runs share what does not change; each must still equal a run of its own.
TEST_F(MatrixCorrectionTest, ModelUncertaintyEqualsSeparateRuns) {
    for (bool xpp : {false, true}) {
        QuantResult result;
        result.rows = {row("Fe", "Ka", 6.4038, 0.5, 0.4), row("Ni", "Ka", 7.4782, 0.3, 0.3),
                       row("Si", "Ka", 1.74, 0.3, 0.3)};
        QuantRequest request = correction_request(xpp);
        request.uncertainty_budget = true;
        apply_matrix_correction(request, result, provider);
        Composition composition;
        for (const QuantRow& r : result.rows) {
            composition[r.element] += r.mass_fraction;
        }
        const double psi = 40.0 * std::numbers::pi / 180.0;
        const MatrixCorrectionContext context{result.rows, composition, db, 20.0, psi, psi, request};
        const std::vector<double> base = corrected_fractions(context, 1.0, 1.0);
        const std::vector<double> mu = corrected_fractions(context, 1.05, 1.0);
        const std::vector<double> eta = corrected_fractions(context, 1.0, 1.02);
        for (std::size_t i = 0; i < result.rows.size(); ++i) {
            EXPECT_DOUBLE_EQ(result.rows[i].mu_rho_sigma, std::fabs(mu[i] - base[i]));
            EXPECT_DOUBLE_EQ(result.rows[i].backscatter_sigma, std::fabs(eta[i] - base[i]));
        }
    }
}

TEST_F(MatrixCorrectionTest, RowsWithoutAnXppFactorAreNamedInTheMessage) {
    // Cu K (edge 8.979 keV) is not excited at 8 kV: its factor stays 1 and the message says so.
    QuantResult result;
    result.rows = {row("Fe", "Ka", 6.4038, 0.5, 0.5), row("Cu", "Ka", 8.0478, 0.5, 0.5)};
    QuantRequest request = correction_request(true);
    request.beam_energy_kev = 8.0;
    apply_matrix_correction(request, result, provider);
    ASSERT_EQ(result.rows.size(), 2u);
    EXPECT_EQ(result.rows[1].a_factor, 1.0);
    EXPECT_NE(result.rows[0].a_factor, 1.0);
    EXPECT_NE(result.message.find("Cu Ka"), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("8 kV"), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("8.979 keV"), std::string::npos) << result.message;
    EXPECT_EQ(result.message.find("Fe"), std::string::npos) << result.message;

    // A line of no K, L or M shell has no XPP factor either.
    result = QuantResult{};
    result.rows = {row("Fe", "Ka", 6.4038, 0.5, 0.5), row("Ni", "Xa", 7.4782, 0.5, 0.5)};
    apply_matrix_correction(correction_request(true), result, provider);
    EXPECT_NE(result.message.find("Ni Xa"), std::string::npos) << result.message;

    // Without an edge for the line's family the line energy stands in for it, and the message
    // says so.
    MemoryResourceProvider no_copper_edges = provider;
    std::string& edges = no_copper_edges.files["databases/edge_energies.csv"];
    edges.erase(edges.find(" 29,"), edges.find('\n', edges.find(" 29,")) - edges.find(" 29,") + 1);
    result = QuantResult{};
    result.rows = {row("Fe", "Ka", 6.4038, 0.5, 0.5), row("Cu", "Ka", 8.0478, 0.5, 0.5)};
    apply_matrix_correction(correction_request(true), result, no_copper_edges);
    EXPECT_NE(result.rows[1].a_factor, 1.0);
    EXPECT_NE(result.message.find("Cu Ka 缺少线系吸收边能量"), std::string::npos) << result.message;

    // All rows corrected: no message.
    result = QuantResult{};
    result.rows = {row("Fe", "Ka", 6.4038, 0.5, 0.5), row("Ni", "Ka", 7.4782, 0.5, 0.5)};
    apply_matrix_correction(correction_request(true), result, provider);
    EXPECT_TRUE(result.message.empty()) << result.message;
}

TEST_F(MatrixCorrectionTest, StoichiometricOxygenRowClosesTheSum) {
    QuantResult result;
    result.rows = {row("Si", "Ka", 1.74, 0.6, 0.6), row("Al", "Ka", 1.4867, 0.4, 0.4)};
    QuantRequest request = correction_request();
    request.add_stoichiometric_oxygen = true;
    apply_matrix_correction(request, result, provider);
    ASSERT_EQ(result.rows.size(), 3u);
    const QuantRow& oxygen = result.rows[2];
    EXPECT_EQ(oxygen.element, "O");
    EXPECT_EQ(oxygen.line, "O Ka (stoich.)");
    EXPECT_EQ(oxygen.line_energy_kev, 0.525);
    EXPECT_FALSE(oxygen.has_standard);
    EXPECT_EQ(oxygen.z_factor, 1.0);
    EXPECT_EQ(oxygen.intensity_ratio, 0.0);
    EXPECT_EQ(oxygen.mu_rho_sigma, 0.0);
    EXPECT_NEAR(fraction_sum(result), 1.0, 1e-12);
    // SiO2 and Al2O3: O = 15.999 (2 c_Si / 28.086 + 1.5 c_Al / 26.982), by hand.
    const double expected_o =
        15.999 * (2.0 * result.rows[0].mass_fraction / 28.086 + 1.5 * result.rows[1].mass_fraction / 26.982);
    EXPECT_NEAR(oxygen.mass_fraction, expected_o, 1e-12);
}

TEST_F(MatrixCorrectionTest, MeasuredOxygenIsExcludedWhenStoichiometricOxygenIsOn) {
    QuantResult result;
    result.rows = {row("Si", "Ka", 1.74, 0.5, 0.5), row("O", "Ka", 0.5249, 0.3, 0.3), row("Al", "Ka", 1.4867, 0.2, 0.2)};
    QuantRequest request = correction_request();
    request.add_stoichiometric_oxygen = true;
    apply_matrix_correction(request, result, provider);
    ASSERT_EQ(result.rows.size(), 3u);
    EXPECT_EQ(result.rows[0].element, "Si");
    EXPECT_EQ(result.rows[1].element, "Al");
    EXPECT_EQ(result.rows[2].line, "O Ka (stoich.)");
    EXPECT_NEAR(fraction_sum(result), 1.0, 1e-12);
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(result.skipped[0].element, "O");
    EXPECT_EQ(result.skipped[0].line, "Ka");
    EXPECT_FALSE(result.skipped[0].reason.empty());

    // Without stoichiometric oxygen the measured row takes part like any other.
    QuantResult measured;
    measured.rows = {row("Si", "Ka", 1.74, 0.5, 0.5), row("O", "Ka", 0.5249, 0.3, 0.3)};
    apply_matrix_correction(correction_request(), measured, provider);
    ASSERT_EQ(measured.rows.size(), 2u);
    EXPECT_TRUE(measured.skipped.empty());
}

TEST_F(MatrixCorrectionTest, OnlyMeasuredOxygenStaysWithoutAStoichiometricRow) {
    // No cation to derive oxygen from: the measured row is the whole result, not 0 % beside a
    // stoichiometric 100 %.
    QuantResult result;
    result.rows = {row("O", "Ka", 0.5249, 0.3, 1.0)};
    QuantRequest request = correction_request();
    request.add_stoichiometric_oxygen = true;
    apply_matrix_correction(request, result, provider);
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0].line, "Ka");
    EXPECT_DOUBLE_EQ(result.rows[0].mass_fraction, 1.0);
    EXPECT_TRUE(result.skipped.empty());

    // A cation row without signal does not count as one.
    result = QuantResult{};
    result.rows = {row("O", "Ka", 0.5249, 0.3, 1.0), row("Si", "Ka", 1.74, 0.0, 0.0)};
    apply_matrix_correction(request, result, provider);
    ASSERT_EQ(result.rows.size(), 2u);
    EXPECT_EQ(result.rows[0].element, "O");
    EXPECT_DOUBLE_EQ(result.rows[0].mass_fraction, 1.0);
    EXPECT_TRUE(result.skipped.empty());
}

TEST_F(MatrixCorrectionTest, OxygenByStoichiometryByHand) {
    // Si 0.5 (SiO2) and Au 0.5 (no oxide): n = 0.5 / 28.086 * 2, m = 15.999 n.
    Composition composition{{"Si", 0.5}, {"Au", 0.5}, {"O", 0.7}};
    const double m = 15.999 * (0.5 / 28.086 * 2.0);
    const double o = add_oxygen_by_stoichiometry(composition, db);
    EXPECT_NEAR(o, m / (m + 1.0), 1e-15);
    EXPECT_NEAR(composition.at("O"), m / (m + 1.0), 1e-15);
    EXPECT_NEAR(composition.at("Si"), 0.5 / (m + 1.0), 1e-15);
    EXPECT_NEAR(composition.at("Au"), 0.5 / (m + 1.0), 1e-15);

    Composition gold{{"Au", 1.0}, {"O", 0.2}};
    EXPECT_EQ(add_oxygen_by_stoichiometry(gold, db), 0.0);
    EXPECT_EQ(gold.count("O"), 0u);  // replaced: the old oxygen entry is gone
    EXPECT_DOUBLE_EQ(gold.at("Au"), 1.0);

    Composition empty{{"O", 1.0}};
    EXPECT_EQ(add_oxygen_by_stoichiometry(empty, db), 0.0);
    EXPECT_DOUBLE_EQ(empty.at("O"), 1.0);  // nothing to scale: unchanged
}

TEST(MatrixCorrectionTableTest, CommonOxideValences) {
    struct Case {
        const char* symbol;
        int valence;
    };
    for (const Case c : {Case{"H", 1}, Case{"Si", 4}, Case{"S", 6}, Case{"Fe", 3}, Case{"Mn", 2}, Case{"Mo", 6},
                         Case{"W", 6}, Case{"Bi", 3}, Case{"K", 1}, Case{"Au", 0}, Case{"O", 0}, Case{"fe", 0},
                         Case{"", 0}}) {
        EXPECT_EQ(common_oxide_valence(c.symbol), c.valence) << c.symbol;
    }
}

}  // namespace
}  // namespace tyx::algorithm
