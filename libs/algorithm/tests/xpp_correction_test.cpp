#include "tyx/algorithm/xpp_correction.h"

#include "tests/atomic_data_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace tyx::algorithm {
namespace {

using test::quant_fixture;

class XppCorrectionTest : public ::testing::Test {
protected:
    const ElementDatabase db = parse_element_database(quant_fixture("elements.ndb"), quant_fixture("edge_energies.csv"));
    const double e0 = 20.0;
    const double psi = 40.0 * std::numbers::pi / 180.0;
};

// Expected factors from tests/data/quant/binary_fe_ni_reference.py (independent Python).
TEST_F(XppCorrectionTest, FeNiBinaryMatchesReferenceScript) {
    const Composition fe_ni{{"Fe", 0.5}, {"Ni", 0.5}};
    EXPECT_NEAR(xpp_factor("Fe", 6.4038, 7.112, e0, psi, fe_ni, db, 1.0, 1.0).value, 1.01391051686, 1e-10);
    EXPECT_NEAR(xpp_factor("Ni", 7.4782, 8.333, e0, psi, fe_ni, db, 1.0, 1.0).value, 1.07790741558, 1e-10);
}

TEST_F(XppCorrectionTest, PureElementGivesOne) {
    for (const char* symbol : {"Fe", "Ni", "Si", "Cu"}) {
        const Composition pure{{symbol, 1.0}};
        const ElementAtomicData& el = db.at(symbol);
        EXPECT_DOUBLE_EQ(xpp_factor(symbol, el.lines[0].energy_kev, el.edge_energy_kev(LineFamily::K), e0, psi,
                                    pure, db, 1.0, 1.0)
                             .value,
                         1.0)
            << symbol;
    }
}

TEST_F(XppCorrectionTest, DistributionShapeAtOvervoltageExtremes) {
    const Composition cu{{"Cu", 1.0}};
    // Just above threshold: k is tiny, gamma0 close to phi0, R close to 1, a small positive area.
    const XppParameters near = xpp_parameters(8.979, 8.979 * 1.001, cu, db, 1.0);
    ASSERT_TRUE(near.valid);
    EXPECT_GT(near.generated_area, 0.0);
    EXPECT_NEAR(near.gamma0 / near.phi0, 1.0, 1e-3);
    EXPECT_DOUBLE_EQ(near.beta, 6.0 * near.alpha);
    // Far above: k is held at 0.95, so gamma0 = 20 phi0.
    const XppParameters far = xpp_parameters(0.05, 30.0, cu, db, 1.0);
    ASSERT_TRUE(far.valid);
    EXPECT_NEAR(far.gamma0, 20.0 * far.phi0, 1e-9 * far.gamma0);
    EXPECT_LT(near.generated_area, far.generated_area);

    EXPECT_FALSE(xpp_parameters(9.0, 9.0, cu, db, 1.0).valid);
    EXPECT_FALSE(xpp_parameters(0.0, 9.0, cu, db, 1.0).valid);
    EXPECT_FALSE(xpp_parameters(5.0, 9.0, Composition{{"Xx", 1.0}}, db, 1.0).valid);
}

TEST_F(XppCorrectionTest, AbsorptionEndsAndLaplaceTail) {
    const XppParameters p = xpp_parameters(7.112, e0, Composition{{"Fe", 1.0}}, db, 1.0);
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.absorption(0.0), 1.0);
    EXPECT_LT(p.absorption(500.0), 1.0);
    EXPECT_GT(p.absorption(500.0), p.absorption(5000.0));
    EXPECT_EQ(XppParameters{}.absorption(100.0), 1.0);
    // x = chi / (2 alpha) above 20 switches to 1/chi; just below it the exact form agrees.
    const double alpha = 1000.0;
    EXPECT_EQ(gaussian_laplace(alpha, 40001.0 * 2.0), 1.0 / 80002.0);
    EXPECT_NEAR(gaussian_laplace(alpha, 39999.0 * 2.0) * 79998.0, 1.0, 2e-3);
    EXPECT_NEAR(gaussian_laplace(alpha, 0.0), std::sqrt(std::numbers::pi) / (2.0 * alpha), 1e-15);
}

TEST_F(XppCorrectionTest, FactorIsClampedAndNeutralForUnusableInput) {
    // Al Ka in a gold matrix is absorbed far more than in pure Al: the raw ratio exceeds 5.
    const Composition al_au{{"Al", 0.01}, {"Au", 0.99}};
    EXPECT_EQ(xpp_factor("Al", 1.4867, 1.5596, 30.0, 0.1, al_au, db, 1.0, 1.0).value, 5.0);
    const Composition fe_ni{{"Fe", 0.5}, {"Ni", 0.5}};
    EXPECT_EQ(xpp_factor("Fe", 6.4, 20.0, e0, psi, fe_ni, db, 1.0, 1.0).value, 1.0);
    EXPECT_EQ(xpp_factor("Fe", 6.4, 7.112, e0, 0.0, fe_ni, db, 1.0, 1.0).value, 1.0);
    EXPECT_EQ(xpp_factor("Xx", 6.4, 7.112, e0, psi, fe_ni, db, 1.0, 1.0).value, 1.0);
}

}  // namespace
}  // namespace tyx::algorithm
