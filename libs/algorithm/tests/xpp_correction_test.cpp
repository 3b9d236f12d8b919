#include "tyx/algorithm/xpp_correction.h"

#include "tyx/algorithm/resource_provider.h"

#include "tests/atomic_data_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>

namespace tyx::algorithm {
namespace {

// Expected values of the worked examples come from a hand-checked computation of the published
// model (Pouchou and Pichoir 1991) with the shipped resource files, six significant digits.
constexpr double kRel = 1e-5;

#define EXPECT_REL(actual, expected) EXPECT_NEAR((actual), (expected), kRel * std::fabs(expected)) << #actual

ElementDatabase shipped_database() {
    const FilesystemAlgorithmResourceProvider provider{std::filesystem::path(TYX_ALGORITHM_RESOURCE_DIR)};
    const auto elam = provider.read("databases/ElamDB_Brief.ndb");
    const auto edges = provider.read("databases/edge_energies.csv");
    return elam && edges ? parse_element_database(*elam, *edges) : ElementDatabase{};
}

double radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

class XppCorrectionTest : public ::testing::Test {
protected:
    static const ElementDatabase& db() {
        static const ElementDatabase database = shipped_database();
        return database;
    }
    static double mu(const char* symbol, double energy_kev) {
        const ElementAtomicData& e = db().at(symbol);
        return heinrich_mass_absorption(e.atomic_number, e.atomic_weight, e.edge_energies_ev, energy_kev);
    }
    static XppParameters shape(const Composition& c, double ec, double e0, double m) {
        return xpp_parameters(ec, e0, m, c, db(), 1.0);
    }
};

TEST_F(XppCorrectionTest, FeKaInFeNiStepByStep) {
    const Composition specimen{{"Fe", 0.5}, {"Ni", 0.5}};
    const Composition standard{{"Fe", 1.0}};
    const double m = ionisation_exponent(LineFamily::K, 26);
    EXPECT_NEAR(m, 0.86, 1e-12);
    EXPECT_NEAR(pap_mean_ionization_potential(26), 0.28218, 5e-6);  // keV, five decimals
    EXPECT_NEAR(pap_mean_ionization_potential(28), 0.30017, 5e-6);
    EXPECT_NEAR(pap_mean_ionization_potential(13), 0.16419, 5e-6);
    EXPECT_NEAR(pap_mean_ionization_potential(79), 0.79373, 5e-6);
    EXPECT_REL(mu("Fe", 6.4008), 71.2211);
    EXPECT_REL(mu("Ni", 6.4008), 92.4164);

    const XppParameters s = shape(specimen, 7.112, 20.0, m);
    const XppParameters p = shape(standard, 7.112, 20.0, m);
    ASSERT_TRUE(s.ok() && p.ok());
    struct Row {
        const char* name;
        double XppParameters::*field;
        double specimen;
        double standard;
    };
    const Row rows[] = {
        {"M", &XppParameters::m, 0.471315, 0.465574},
        {"J", &XppParameters::j_kev, 0.291142, 0.282177},
        {"Zb", &XppParameters::zb, 26.9907, 26.0},
        {"U0", &XppParameters::u0, 2.81215, 2.81215},
        {"1/S", &XppParameters::inverse_stopping, 8.34008e-6, 8.36234e-6},
        {"Q", &XppParameters::q, 8.40123e-3, 8.40123e-3},
        {"eta", &XppParameters::eta, 0.292598, 0.284259},
        {"R", &XppParameters::r, 0.882800, 0.887042},
        {"F", &XppParameters::f, 8.76375e-4, 8.82936e-4},
        {"phi0", &XppParameters::phi0, 1.56367, 1.54808},
        {"Rbar", &XppParameters::rbar, 2.88281e-4, 2.92469e-4},
        {"b", &XppParameters::b, 8324.32, 8210.56},
        {"P", &XppParameters::p, 9907.95, 9510.25},
        {"a", &XppParameters::a, 5532.93, 5516.57},
        {"eps", &XppParameters::eps, -0.335330, -0.328113},
        {"B", &XppParameters::big_b, -26206.7, -28133.4},
        {"A", &XppParameters::big_a, 17.6009, 18.6913},
    };
    for (const Row& row : rows) {
        EXPECT_NEAR(s.*row.field, row.specimen, kRel * std::fabs(row.specimen)) << "specimen " << row.name;
        EXPECT_NEAR(p.*row.field, row.standard, kRel * std::fabs(row.standard)) << "standard " << row.name;
    }
    const double sin_psi = std::sin(radians(40.0));
    EXPECT_REL(s.emitted(81.8187 / sin_psi), 8.45159e-4);
    EXPECT_REL(p.emitted(71.2211 / sin_psi), 8.55065e-4);

    const auto t = [&](double mu_scale, double bs_scale) {
        return xpp_factor("Fe", 6.4008, LineFamily::K, 7.112, 20.0, radians(40.0), specimen, db(), mu_scale, bs_scale);
    };
    EXPECT_EQ(t(1.0, 1.0).status, XppStatus::ok);
    EXPECT_REL(t(1.0, 1.0).value, 1.01172);
    EXPECT_REL(t(1.05, 1.0).value, 1.011929);
    EXPECT_REL(t(1.0, 1.02).value, 1.011877);

    const XppFactor cold = xpp_factor("Fe", 6.4008, LineFamily::K, 7.112, 6.0, radians(40.0), specimen, db(), 1, 1);
    EXPECT_EQ(cold.status, XppStatus::notExcited);
    EXPECT_EQ(cold.value, 1.0);
}

TEST_F(XppCorrectionTest, AlKaStronglyAbsorbedByNickel) {
    const Composition specimen{{"Al", 0.309}, {"Ni", 0.691}};
    const double m = ionisation_exponent(LineFamily::K, 13);
    EXPECT_REL(m, 0.860139);
    const XppParameters s = shape(specimen, 1.559, 10.5, m);
    const XppParameters p = shape(Composition{{"Al", 1.0}}, 1.559, 10.5, m);
    ASSERT_TRUE(s.ok() && p.ok());
    EXPECT_REL(s.m, 0.478525);
    EXPECT_REL(s.j_kev, 0.248794);
    EXPECT_REL(s.zb, 22.7581);
    EXPECT_REL(s.inverse_stopping, 7.47444e-5);
    EXPECT_REL(p.inverse_stopping, 6.43546e-5);
    EXPECT_REL(s.q, 0.152140);
    EXPECT_REL(s.r, 0.871987);
    EXPECT_REL(p.r, 0.930026);
    EXPECT_REL(s.f, 4.28396e-4);
    EXPECT_REL(p.phi0, 1.32396);
    EXPECT_REL(s.rbar, 1.08209e-4);
    EXPECT_REL(s.p, 35183.6);
    EXPECT_REL(p.p, 24429.4);
    EXPECT_REL(s.big_b, -372539.0);
    EXPECT_REL(p.big_a, 208.395);
    EXPECT_REL(mu("Ni", 1.4864), 4547.47);
    EXPECT_REL(s.emitted(5079.84), 2.65341e-4);
    EXPECT_REL(p.emitted(619.046), 3.67501e-4);
    const XppFactor t = xpp_factor("Al", 1.4864, LineFamily::K, 1.559, 10.5, radians(40.0), specimen, db(), 1, 1);
    EXPECT_REL(t.value, 1.38502);
}

TEST_F(XppCorrectionTest, AuMaInAuCuUsesTheMShellExponent) {
    const Composition specimen{{"Au", 0.5}, {"Cu", 0.5}};
    const double m = ionisation_exponent(LineFamily::M, 79);
    EXPECT_EQ(m, 0.78);
    EXPECT_EQ(ionisation_exponent(LineFamily::L, 79), 0.82);
    const XppParameters s = shape(specimen, 2.206, 20.0, m);
    const XppParameters p = shape(Composition{{"Au", 1.0}}, 2.206, 20.0, m);
    ASSERT_TRUE(s.ok() && p.ok());
    EXPECT_REL(s.j_kev, 0.480575);
    EXPECT_REL(s.zb, 50.9322);
    EXPECT_REL(s.inverse_stopping, 1.66306e-4);  // T_1 = 1 + 0.78 - m = 1 exactly here
    EXPECT_REL(s.r, 0.740859);
    EXPECT_REL(s.f, 1.51819e-3);
    EXPECT_REL(s.phi0, 2.06554);
    EXPECT_REL(s.rbar, 3.06416e-4);
    EXPECT_REL(s.p, 18775.3);
    EXPECT_REL(s.a, 5896.59);
    EXPECT_REL(s.b, 8139.69);
    EXPECT_REL(s.emitted(2358.08), 8.32032e-4);
    EXPECT_REL(p.r, 0.666753);
    EXPECT_REL(p.rbar, 3.15977e-4);
    EXPECT_REL(p.emitted(1657.35), 1.07990e-3);
    const XppFactor t = xpp_factor("Au", 2.1184, LineFamily::M, 2.206, 20.0, radians(40.0), specimen, db(), 1, 1);
    EXPECT_REL(t.value, 1.29791);
}

// The independent Python reference in tests/data/quant/binary_fe_ni_reference.py.
TEST_F(XppCorrectionTest, UnitTestFixtureFeNi) {
    const ElementDatabase fixture =
        parse_element_database(test::quant_fixture("elements.ndb"), test::quant_fixture("edge_energies.csv"));
    const Composition fe_ni{{"Fe", 0.5}, {"Ni", 0.5}};
    const double psi = radians(40.0);
    EXPECT_NEAR(xpp_factor("Fe", 6.4038, LineFamily::K, 7.112, 20.0, psi, fe_ni, fixture, 1, 1).value, 1.01171951558,
                1e-10);
    EXPECT_NEAR(xpp_factor("Ni", 7.4782, LineFamily::K, 8.333, 20.0, psi, fe_ni, fixture, 1, 1).value, 1.05956796978,
                1e-10);
}

// phi(0) = phi0, area F, mean depth Rbar and initial slope P hold by construction.
TEST_F(XppCorrectionTest, EveryShapeMeetsItsFourConditions) {
    struct Case {
        Composition composition;
        double ec;
        double e0;
        LineFamily family;
        int z;
    };
    const Case cases[] = {
        {{{"Fe", 0.5}, {"Ni", 0.5}}, 7.112, 20.0, LineFamily::K, 26},
        {{{"Al", 0.309}, {"Ni", 0.691}}, 1.559, 10.5, LineFamily::K, 13},
        {{{"Au", 0.5}, {"Cu", 0.5}}, 2.206, 20.0, LineFamily::M, 79},
        {{{"Cu", 1.0}}, 0.9327, 30.0, LineFamily::L, 29},
        {{{"C", 0.2}, {"U", 0.8}}, 0.2842, 5.0, LineFamily::K, 6},
        {{{"O", 1.0}}, 0.5431, 0.5431 * 1.01, LineFamily::K, 8},
    };
    for (const Case& c : cases) {
        const XppParameters p = shape(c.composition, c.ec, c.e0, ionisation_exponent(c.family, c.z));
        ASSERT_TRUE(p.ok()) << c.ec;
        const double rest = p.phi0 - p.big_a;
        EXPECT_NEAR(p.big_a + rest, p.phi0, 1e-12 * p.phi0);
        EXPECT_NEAR(p.big_a / p.a + rest / p.b + p.big_b / (p.b * p.b), p.f, 1e-10 * p.f) << c.ec;
        const double moment =
            p.big_a / (p.a * p.a) + rest / (p.b * p.b) + 2.0 * p.big_b / (p.b * p.b * p.b);
        EXPECT_NEAR(moment / p.f, p.rbar, 1e-10 * p.rbar) << c.ec;
        EXPECT_NEAR(-p.a * p.big_a + p.big_b - p.b * rest, p.p, 1e-8 * std::fabs(p.p) + 1e-6) << c.ec;
        EXPECT_NEAR(p.emitted(0.0), p.f, 1e-12 * p.f) << c.ec;
        EXPECT_LT(p.emitted(1000.0), p.emitted(100.0));
    }
}

TEST_F(XppCorrectionTest, PureElementGivesExactlyOne) {
    for (const auto& [symbol, energy, ec, family] :
         {std::tuple{"Fe", 6.4008, 7.112, LineFamily::K}, std::tuple{"Cu", 0.9277, 0.9327, LineFamily::L},
          std::tuple{"Au", 2.1184, 2.206, LineFamily::M}, std::tuple{"Si", 1.7396, 1.839, LineFamily::K}}) {
        const XppFactor t =
            xpp_factor(symbol, energy, family, ec, 20.0, radians(40.0), Composition{{symbol, 1.0}}, db(), 1, 1);
        EXPECT_EQ(t.status, XppStatus::ok) << symbol;
        EXPECT_EQ(t.value, 1.0) << symbol;
    }
}

TEST_F(XppCorrectionTest, FailuresCarryTheirReasonInsteadOfANumber) {
    const Composition o{{"O", 1.0}};
    const double ec = 0.5431;
    const double m = ionisation_exponent(LineFamily::K, 8);
    EXPECT_EQ(shape(o, ec, ec, m).status, XppStatus::notExcited);
    EXPECT_EQ(shape(o, ec, ec * (1.0 + 5e-7), m).status, XppStatus::notExcited);
    EXPECT_EQ(shape(o, ec, ec * 0.9, m).status, XppStatus::notExcited);
    // Just above the edge the initial slope is so steep that a comes out negative.
    const XppParameters steep = shape(o, ec, ec * 1.001, m);
    EXPECT_EQ(steep.status, XppStatus::numericalFailure);
    EXPECT_LT(steep.a, 0.0);
    EXPECT_TRUE(shape(o, ec, ec * 1.005, m).ok());
    EXPECT_EQ(xpp_factor("O", 0.5249, LineFamily::K, ec, ec * 1.001, radians(40.0), o, db(), 1, 1).status,
              XppStatus::numericalFailure);

    const Composition fe_ni{{"Fe", 0.5}, {"Ni", 0.5}};
    const double psi = radians(40.0);
    EXPECT_EQ(xpp_factor("Fe", 0.6155, LineFamily::Other, 0.7068, 20.0, psi, fe_ni, db(), 1, 1).status,
              XppStatus::noShell);
    EXPECT_EQ(xpp_factor("Xx", 6.4, LineFamily::K, 7.112, 20.0, psi, fe_ni, db(), 1, 1).status,
              XppStatus::noAtomicData);
    EXPECT_EQ(xpp_factor("Fe", 6.4, LineFamily::K, 7.112, 20.0, psi, Composition{{"Xx", 1.0}}, db(), 1, 1).status,
              XppStatus::noAtomicData);
    EXPECT_EQ(xpp_factor("Fe", 6.4, LineFamily::K, 7.112, 20.0, 0.0, fe_ni, db(), 1, 1).status,
              XppStatus::numericalFailure);

    // An element beyond the mass-absorption model's range (Z > 95) has no mu/rho.
    ElementDatabase beyond;
    beyond["Cm"].atomic_number = 96;
    beyond["Cm"].atomic_weight = 247.0;
    const XppFactor no_mu =
        xpp_factor("Cm", 14.9, LineFamily::L, 18.9, 30.0, psi, Composition{{"Cm", 1.0}}, beyond, 1, 1);
    EXPECT_EQ(no_mu.status, XppStatus::noMassAbsorption);
    EXPECT_EQ(no_mu.value, 1.0);
}

TEST_F(XppCorrectionTest, LargeFactorsAreKeptAsTheyAre) {
    // Soft lines in strong absorbers: a clamp at 5 would report less than half of the carbon.
    EXPECT_NEAR(xpp_factor("C", 0.2770, LineFamily::K, 0.2842, 15.0, radians(40.0),
                           Composition{{"C", 0.01}, {"Si", 0.99}}, db(), 1, 1)
                    .value,
                14.03, 5e-3);
    EXPECT_NEAR(xpp_factor("Al", 1.4864, LineFamily::K, 1.559, 30.0, 0.1, Composition{{"Al", 0.01}, {"Au", 0.99}},
                           db(), 1, 1)
                    .value,
                4.420, 5e-4);
}

TEST_F(XppCorrectionTest, StoppingIntegralIsContinuousWhereAnExponentVanishes) {
    // T_1 = 1 + 0.78 - m is 0 for m = 1.78: the closed form becomes (ln U0)² / 2 there.
    const Composition fe{{"Fe", 1.0}};
    const double at = shape(fe, 7.112, 20.0, 1.78).inverse_stopping;
    const double beside = shape(fe, 7.112, 20.0, 1.78 + 1e-5).inverse_stopping;
    EXPECT_GT(at, 0.0);
    EXPECT_NEAR(at / beside, 1.0, 1e-4);
}

}  // namespace
}  // namespace tyx::algorithm
