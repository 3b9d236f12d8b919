#include "tyx/algorithm/atomic_data.h"

#include "tests/atomic_data_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tyx::algorithm {
namespace {

using test::quant_fixture;

ElementDatabase fixture_database() {
    return parse_element_database(quant_fixture("elements.ndb"), quant_fixture("edge_energies.csv"));
}

TEST(AtomicDataTest, ReadsElementsShellsLinesAndEdgesFromFixture) {
    const ElementDatabase db = fixture_database();
    ASSERT_EQ(db.size(), 7u);
    const ElementAtomicData& fe = db.at("Fe");
    EXPECT_EQ(fe.atomic_number, 26);
    EXPECT_DOUBLE_EQ(fe.atomic_weight, 55.845);
    ASSERT_EQ(fe.shells.size(), 4u);
    EXPECT_EQ(fe.shells[0].family, LineFamily::K);
    EXPECT_DOUBLE_EQ(fe.shells[0].edge_energy_kev, 7.112);
    EXPECT_DOUBLE_EQ(fe.shells[0].fluorescence_yield, 0.347);
    EXPECT_DOUBLE_EQ(fe.shells[0].jump_ratio, 7.4);
    EXPECT_EQ(fe.shells[3].family, LineFamily::L);
    ASSERT_EQ(fe.lines.size(), 4u);
    EXPECT_EQ(fe.lines[2].label, "Kb1");
    EXPECT_EQ(fe.lines[2].family, LineFamily::K);
    EXPECT_DOUBLE_EQ(fe.lines[2].energy_kev, 7.058);
    EXPECT_DOUBLE_EQ(fe.lines[2].relative_intensity, 0.13);
    EXPECT_DOUBLE_EQ(fe.edge_energy_kev(LineFamily::K), 7.112);
    EXPECT_DOUBLE_EQ(fe.edge_energy_kev(LineFamily::L), 0.7068);
    EXPECT_DOUBLE_EQ(fe.edge_energy_kev(LineFamily::M), 0.0);
    EXPECT_DOUBLE_EQ(fe.edge_energy_kev(LineFamily::Other), 0.0);
    EXPECT_DOUBLE_EQ(db.at("Au").edge_energy_kev(LineFamily::M), 2.206);
    // The atomic number of Cu is written with a leading blank in the edge table.
    EXPECT_DOUBLE_EQ(db.at("Cu").edge_energies_ev[0], 8979.0);
}

TEST(AtomicDataTest, ElamRecordsFollowTheBlockRules) {
    const std::string elam =
        "Element Fe Z 26 Name Iron Weight 50.0 Density 7.8\n"
        "Edge K 7000 0.3 7\n"
        "Lines\n"
        "K Ka1 6400 1.0\n"
        "EndLines\n"
        "EndElement\n"
        "Element Fe Z 26 Name Iron Weight 55.845 Density 7.874\n"   // replaces the first block
        "Edge K 7112 0.347 7.4\n"
        "Edge L3 x 0.1 2\n"                                          // non-numeric: ignored
        "Edge L3 706.8\n"                                            // too short: ignored
        "Lines\n"
        "K Ka1 6403.8 0.58\n"
        "K Kb1 7058.0 abc\n"                                         // ignored
        "K Kb2 7060\n"                                               // too short: ignored
        "EndLines\n"
        "K Kx 1000 1.0\n"                                            // outside the lines block
        "Element Bad Z x Name Bad Weight 1.0 Density 1\n"            // dropped with its records
        "Edge K 1000 0.1 2\n"
        "Element Zero Z 0 Name Zero Weight 1.0 Density 1\n"          // atomic number 0: dropped
        "Element Short Z 5\n"                                        // fewer than 9 tokens: ignored
        "Element Ni Z 28 Name Nickel Weight 58.693 Density 8.9\r\n"  // no EndElement, CR LF
        "Edge K 8333 0.414 7.2\r\n";
    const ElementDatabase db = parse_element_database(elam, "28,8333,1008.6,870,852.7,110.8,68,66.2,0,0,0\n");
    ASSERT_EQ(db.size(), 2u);
    const ElementAtomicData& fe = db.at("Fe");
    EXPECT_DOUBLE_EQ(fe.atomic_weight, 55.845);
    ASSERT_EQ(fe.shells.size(), 1u);
    EXPECT_DOUBLE_EQ(fe.shells[0].edge_energy_kev, 7.112);
    ASSERT_EQ(fe.lines.size(), 1u);
    EXPECT_EQ(fe.lines[0].label, "Ka1");
    // Fe has no edge row: zero edges and an L critical energy of 0.
    EXPECT_DOUBLE_EQ(fe.edge_energy_kev(LineFamily::L), 0.0);
    const ElementAtomicData& ni = db.at("Ni");
    EXPECT_EQ(ni.atomic_number, 28);
    ASSERT_EQ(ni.shells.size(), 1u);
    EXPECT_DOUBLE_EQ(ni.edge_energy_kev(LineFamily::L), 0.8527);
    EXPECT_TRUE(parse_element_database("", "").empty());
    EXPECT_TRUE(parse_element_database("garbage\n\x01\x02\n", "x,y").empty());
}

TEST(AtomicDataTest, EdgeTableSkipsHeadersCommentsAndBadLines) {
    const std::string text =
        "# comment\n"
        "Z,K,L1,L2,L3,M1,M2,M3,M4,M5,X\n"
        "  26 ,7112,844.6,719.9,706.8,91.3,52.7,52.7,0,0,0\r\n"
        "27,7709,925,793,778,101,60,60,0,0\n"                 // ten fields only
        "0,1,1,1,1,1,1,1,1,1,1\n"                             // atomic number below 1
        "28,8333,x,870,852.7,110.8,68,66.2,0,0,0\n"           // unparsable edge
        "29,1,2,3,4,5,6,7,8,9,10\n"
        "29,8979,1096.7,952.3,932.7,122.5,77.3,75.1,0,0,0,extra\n";  // replaces the row above
    const auto table = parse_edge_energies(text);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_DOUBLE_EQ(table.at(26)[0], 7112.0);
    EXPECT_DOUBLE_EQ(table.at(26)[9], 0.0);
    EXPECT_DOUBLE_EQ(table.at(29)[3], 932.7);
}

TEST(AtomicDataTest, SplittersAndLineFamilies) {
    EXPECT_EQ(split_whitespace(" a\tb  c\r\n"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(split_whitespace(" \t ").empty());
    EXPECT_EQ(split_csv_fields("a, b,,c,"), (std::vector<std::string>{"a", " b", "", "c", ""}));
    EXPECT_EQ(trim_whitespace(" \t x y\r\n"), "x y");
    EXPECT_EQ(line_family("Ka"), LineFamily::K);
    EXPECT_EQ(line_family("La1"), LineFamily::L);
    EXPECT_EQ(line_family("Mz"), LineFamily::M);
    EXPECT_EQ(line_family("ka"), LineFamily::Other);
    EXPECT_EQ(line_family(""), LineFamily::Other);
}

TEST(AtomicDataTest, AtomicWeightsKeepOnlyPositiveNumbers) {
    const auto weights = read_atomic_weights(
        "Element Fe Z 26 Name Iron Weight 55.845 Density 7.874\n"
        "Element Xx Z 30 Name X Weight abc Density 1\n"
        "Element Yy Z -1 Name Y Weight 10 Density 1\n"
        "Element Zz Z 5 Name Z Weight 0 Density 1\n"
        "Element Cu Z 29 Name Copper Weight 60 Density 1\n"
        "Element Cu Z 29 Name Copper Weight 63.546 Density 1\n"
        "Element Short 5 6\n");
    ASSERT_EQ(weights.size(), 2u);
    EXPECT_EQ(weights.at("Fe").atomic_number, 26);
    EXPECT_DOUBLE_EQ(weights.at("Fe").atomic_weight, 55.845);
    EXPECT_DOUBLE_EQ(weights.at("Cu").atomic_weight, 63.546);
}

// Expected coefficients from the independent script tests/data/quant/binary_fe_ni_reference.py.
TEST(AtomicDataTest, HeinrichCoefficientsInEveryRegionMatchReferenceScript) {
    const ElementDatabase db = fixture_database();
    struct Case {
        const char* symbol;
        double kev;
        double expected;
    };
    const Case cases[] = {
        {"Fe", 10.0, 172.324116521},   {"Fe", 0.8, 13544.3055741},   {"Fe", 0.715, 14619.7827894},
        {"Fe", 0.3, 12143.8814423},    {"Fe", 0.06, 18957.0718647},  {"Au", 3.2, 1978.96326537},
        {"Au", 3.0, 2110.93350022},    {"Au", 2.5, 2745.34003212},   {"Au", 2.25, 1479.08095057},
        {"Au", 2.0, 1210.43567038},    {"Al", 3.0, 811.427419175},   {"O", 0.3, 4940.4919656},
        {"Fe", 6.4038, 71.1285941366}, {"Ni", 7.4782, 60.0595353525},
    };
    for (const Case& c : cases) {
        const ElementAtomicData& el = db.at(c.symbol);
        EXPECT_NEAR(heinrich_mass_absorption(el.atomic_number, el.atomic_weight, el.edge_energies_ev, c.kev),
                    c.expected, c.expected * 1e-9)
            << c.symbol << " at " << c.kev;
    }
    EdgeEnergies fe_cut = db.at("Fe").edge_energies_ev;
    fe_cut[9] = 500.0;
    EXPECT_NEAR(heinrich_mass_absorption(26, 55.845, fe_cut, 0.45), 2744.83955113, 1e-5);
    EXPECT_NEAR(heinrich_mass_absorption(26, 55.845, fe_cut, 0.3), 12744.3097874, 1e-5);
}

TEST(AtomicDataTest, HeinrichLimits) {
    const EdgeEnergies none{};
    EXPECT_EQ(heinrich_mass_absorption(26, 55.845, none, 0.010), 1e6);
    EXPECT_EQ(heinrich_mass_absorption(1, 1.008, none, 1.0), -1.0);
    EXPECT_EQ(heinrich_mass_absorption(2, 4.0026, none, 1.0), -1.0);
    EXPECT_EQ(heinrich_mass_absorption(96, 247.0, none, 1.0), -1.0);
    EXPECT_EQ(heinrich_mass_absorption(26, 0.0, none, 1.0), -1.0);
    // Without edges every energy falls in the K region: the same as above a real K edge.
    const ElementDatabase db = fixture_database();
    EXPECT_DOUBLE_EQ(heinrich_mass_absorption(26, 55.845, none, 10.0),
                     heinrich_mass_absorption(26, 55.845, db.at("Fe").edge_energies_ev, 10.0));
}

// An element's fits formed once give heinrich_mass_absorption to the bit: at and beside every
// edge, below 10 eV, under a cut-off lowest region and without a weight.
TEST(AtomicDataTest, HeinrichAbsorptionFormedOnceGivesTheSameCoefficients) {
    const ElementDatabase db = fixture_database();
    std::vector<ElementAtomicData> elements;
    for (const auto& [symbol, data] : db) {
        elements.push_back(data);
    }
    elements.push_back(db.at("Fe"));
    elements.back().edge_energies_ev[9] = 500.0;
    elements.push_back(db.at("Fe"));
    elements.back().atomic_weight = 0.0;
    for (const ElementAtomicData& el : elements) {
        std::vector<double> kev{0.005, 0.01, 0.06, 0.3, 0.45, 1.0, 6.4038, 20.0};
        for (const double edge : el.edge_energies_ev) {
            for (const double step : {-1.0, 0.0, 1.0}) {
                kev.push_back((edge + step) / 1000.0);
            }
        }
        const HeinrichAbsorption absorption(el);
        for (const double e : kev) {
            EXPECT_EQ(absorption.at(e),
                      heinrich_mass_absorption(el.atomic_number, el.atomic_weight, el.edge_energies_ev, e))
                << el.atomic_number << " at " << e << " keV";
        }
    }
}

TEST(AtomicDataTest, CompositionCoefficientIsFractionWeighted) {
    const ElementDatabase db = fixture_database();
    // 71.1285941366 and 92.2972062765 from the reference script.
    const Composition fe_ni{{"Fe", 0.25}, {"Ni", 0.75}, {"Unknown", 0.5}, {"Cu", 0.0}};
    EXPECT_NEAR(composition_mass_absorption(6.4038, fe_ni, db), 0.25 * 71.1285941366 + 0.75 * 92.2972062765,
                1e-6);
    EXPECT_EQ(composition_mass_absorption(6.4038, Composition{{"Unknown", 1.0}}, db), -1.0);
    EXPECT_EQ(composition_mass_absorption(6.4038, Composition{}, db), -1.0);
}

}  // namespace
}  // namespace tyx::algorithm
