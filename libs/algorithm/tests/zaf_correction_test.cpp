#include "tyx/algorithm/zaf_correction.h"

#include "tests/atomic_data_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace tyx::algorithm {
namespace {

using test::quant_fixture;

class ZafCorrectionTest : public ::testing::Test {
protected:
    const ElementDatabase db = parse_element_database(quant_fixture("elements.ndb"), quant_fixture("edge_energies.csv"));
    const double e0 = 20.0;
    const double psi = 40.0 * std::numbers::pi / 180.0;
};

TEST_F(ZafCorrectionTest, PureElementsGiveUnitFactors) {
    struct Case {
        const char* symbol;
        double line_kev;
        LineFamily family;
    };
    for (const Case c : {Case{"Fe", 6.4038, LineFamily::K}, Case{"Ni", 7.4782, LineFamily::K},
                         Case{"Si", 1.74, LineFamily::K}, Case{"Au", 9.7133, LineFamily::L}}) {
        const Composition pure{{c.symbol, 1.0}};
        const double ec = db.at(c.symbol).edge_energy_kev(c.family);
        EXPECT_DOUBLE_EQ(zaf_atomic_number_factor(c.symbol, ec, e0, pure, db, 1.0).value, 1.0) << c.symbol;
        EXPECT_DOUBLE_EQ(zaf_absorption_factor(c.symbol, c.line_kev, ec, e0, psi, pure, db, 1.0).value, 1.0)
            << c.symbol;
        EXPECT_DOUBLE_EQ(fluorescence_factor(c.symbol, c.line_kev, c.family, e0, psi, pure, db).value, 1.0)
            << c.symbol;
    }
}

// Expected factors from tests/data/quant/binary_fe_ni_reference.py, an independent Python
// evaluation of the same published formulas over the same fixture files.
TEST_F(ZafCorrectionTest, FeNiBinaryMatchesReferenceScript) {
    const Composition fe_ni{{"Fe", 0.5}, {"Ni", 0.5}};
    EXPECT_NEAR(zaf_atomic_number_factor("Fe", 7.112, e0, fe_ni, db, 1.0).value, 1.01001617474, 1e-10);
    EXPECT_NEAR(zaf_absorption_factor("Fe", 6.4038, 7.112, e0, psi, fe_ni, db, 1.0).value, 1.00433671192,
                1e-10);
    EXPECT_NEAR(fluorescence_factor("Fe", 6.4038, LineFamily::K, e0, psi, fe_ni, db).value, 0.91900286732,
                1e-10);
    EXPECT_NEAR(zaf_atomic_number_factor("Ni", 8.333, e0, fe_ni, db, 1.0).value, 0.990403787239, 1e-10);
    EXPECT_NEAR(zaf_absorption_factor("Ni", 7.4782, 8.333, e0, psi, fe_ni, db, 1.0).value, 1.06150143743,
                1e-10);
    // No Fe line reaches the Ni K edge.
    EXPECT_DOUBLE_EQ(fluorescence_factor("Ni", 7.4782, LineFamily::K, e0, psi, fe_ni, db).value, 1.0);
}

TEST_F(ZafCorrectionTest, UnusableInputsGiveOne) {
    const Composition fe_ni{{"Fe", 0.5}, {"Ni", 0.5}};
    EXPECT_EQ(zaf_atomic_number_factor("Fe", 20.0, e0, fe_ni, db, 1.0).value, 1.0);
    EXPECT_EQ(zaf_atomic_number_factor("Fe", 25.0, e0, fe_ni, db, 1.0).value, 1.0);
    EXPECT_EQ(zaf_absorption_factor("Fe", 6.4, 20.0, e0, psi, fe_ni, db, 1.0).value, 1.0);
    EXPECT_EQ(zaf_absorption_factor("Fe", 6.4, 7.112, e0, 0.0, fe_ni, db, 1.0).value, 1.0);
    EXPECT_EQ(zaf_atomic_number_factor("Xx", 7.0, e0, fe_ni, db, 1.0).value, 1.0);
    EXPECT_EQ(zaf_absorption_factor("Xx", 6.4, 7.0, e0, psi, fe_ni, db, 1.0).value, 1.0);
    EXPECT_EQ(fluorescence_factor("Xx", 6.4, LineFamily::K, e0, psi, fe_ni, db).value, 1.0);
    EXPECT_EQ(fluorescence_factor("Fe", 6.4, LineFamily::K, 0.0, psi, fe_ni, db).value, 1.0);
    EXPECT_EQ(philibert_f_chi(100.0, 0.0, 0.1), 1.0);
    EXPECT_EQ(philibert_f_chi(-2000.0, 1000.0, 0.1), 1.0);  // x = -1: denominator not positive
    EXPECT_DOUBLE_EQ(philibert_f_chi(0.0, 1000.0, 0.1), 1.0);
}

TEST_F(ZafCorrectionTest, BackscatterFactorIsOneAtThresholdUpToZ60AndStaysInRange) {
    ElementDatabase synthetic;
    for (int z = 1; z <= 95; ++z) {
        synthetic["E" + std::to_string(z)] = ElementAtomicData{z, 2.0 * z, {}, {}, {}};
    }
    for (int z = 1; z <= 95; ++z) {
        const Composition pure{{"E" + std::to_string(z), 1.0}};
        // With the printed coefficients the rows cancel at W = 1 only to about Z = 60.
        if (z <= 60) {
            EXPECT_NEAR(backscatter_factor(5.0, 5.0, pure, synthetic, 1.0), 1.0, 1e-9) << z;
        }
        for (double w : {0.01, 0.2, 0.5, 0.8, 0.99}) {
            const double r = backscatter_factor(w * 10.0, 10.0, pure, synthetic, 1.0);
            EXPECT_GE(r, 0.001);
            EXPECT_LE(r, 1.0);
        }
    }
    const Composition cu{{"Cu", 1.0}};
    // 0.8927922601795907: the reference script's r_element(29, 0.5).
    EXPECT_NEAR(backscatter_factor(5.0, 10.0, cu, db, 1.0), 0.8927922601795907, 1e-12);
    EXPECT_NEAR(backscatter_factor(5.0, 10.0, cu, db, 2.0), 1.0 - 2.0 * (1.0 - 0.8927922601795907), 1e-12);
    EXPECT_EQ(backscatter_factor(5.0, 0.0, cu, db, 1.0), 1.0);
    EXPECT_EQ(backscatter_factor(5.0, 10.0, Composition{{"Xx", 1.0}}, db, 1.0), 1.0);
}

TEST_F(ZafCorrectionTest, ElementMissingFromDatabaseDilutesStoppingPowerOnly) {
    // The unknown element adds its fraction to the divisor but nothing to the stopping power
    // sum, and nothing to the backscatter mean: Z = S_s / S_e = 0.8 exactly.
    const Composition diluted{{"Fe", 0.8}, {"Xx", 0.2}};
    EXPECT_NEAR(zaf_atomic_number_factor("Fe", 7.112, e0, diluted, db, 1.0).value, 0.8, 1e-12);
    EXPECT_EQ(fluorescence_factor("Fe", 6.4038, LineFamily::K, e0, psi, diluted, db).value, 1.0);
}

TEST_F(ZafCorrectionTest, FluorescenceFamilyPairsAndMissingShells) {
    // Au L lines excite the Al K shell; Au with only its M line does not (K by M is no pair).
    const Composition al_au{{"Al", 0.5}, {"Au", 0.5}};
    EXPECT_LT(fluorescence_factor("Al", 1.4867, LineFamily::K, e0, psi, al_au, db).value, 1.0);
    ElementDatabase m_only = db;
    auto& lines = m_only.at("Au").lines;
    std::erase_if(lines, [](const EmissionLine& l) { return l.family != LineFamily::M; });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(fluorescence_factor("Al", 1.4867, LineFamily::K, e0, psi, al_au, m_only).value, 1.0);
    // O has no L shell record: F = 1 even where no coefficient exists (0.3 keV, no element
    // of the composition usable).
    EXPECT_EQ(fluorescence_factor("O", 0.3, LineFamily::L, e0, psi, Composition{{"O", 0.5}, {"Fe", 0.5}}, db).value,
              1.0);
    EXPECT_EQ(fluorescence_factor("O", 0.5249, LineFamily::L, e0, psi, Composition{{"Xx", 1.0}}, db).value, 1.0);
}

}  // namespace
}  // namespace tyx::algorithm
