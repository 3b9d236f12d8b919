// Identification with an element list, on the project's synthetic spectra through the pipeline
// as the analysis runs it: a listed element keeps its peak where its second line only leans on
// the first as a shoulder, and a listed element whose line merely lies beside another
// element's peak is not given that peak, which is reported unexplained instead.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "tyx/algorithm/identification.h"
#include "tyx/algorithm/resource_cache.h"
#include "synthetic_pipeline.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/testing/synthetic_spectrum.h"

namespace tyx::algorithm {
namespace {

using ::tyx::testing::SyntheticComponent;

constexpr const char* kLinesPath = "databases/element_lines_nist.csv";
constexpr const char* kAtomicDataPath = "databases/ElamDB_Brief.ndb";
constexpr const char* kEdgesPath = "databases/edge_energies.csv";

// Al 5 / C 25 / Cu 10 / Mn 20 / Zr 10 / Si 30 wt%: Zr L beta lies 92 eV above Zr L alpha, just
// over one detector width; Si K alpha, Zr L alpha and Mn K beta lie beside Au M alpha, W M alpha
// and Fe K alpha.
const std::vector<SyntheticComponent> kFilm{{"Al", 0.05}, {"C", 0.25}, {"Cu", 0.10},
                                            {"Mn", 0.20}, {"Zr", 0.10}, {"Si", 0.30}};

struct Outcome {
    std::set<std::string> labelled;
    std::vector<double> unexplained_kev;
};

Outcome analyse(const std::vector<SyntheticComponent>& composition, double beam_kv, std::uint64_t seed,
                std::vector<std::string> list) {
    const ::tyx::testing::SyntheticSpectrumOptions options = test::synthetic_options(composition, beam_kv, seed);
    const ::tyx::testing::SyntheticSpectrum spectrum = ::tyx::testing::make_synthetic_spectrum(options);

    SpectrumProcessingPipeline pipeline;
    Outcome out;
    if (!test::run_on_synthetic(pipeline, options, spectrum, std::move(list))) {
        ADD_FAILURE() << "the pipeline did not run";
        return out;
    }
    out.labelled = test::labelled_elements(pipeline);
    out.unexplained_kev = pipeline.unexplained_peak_energies();
    return out;
}

// The element's line of that label, nullptr for none.
const XrayLine* line_labelled(const ElementRecord& element, const char* label) {
    for (const auto& family : element.families) {
        for (const auto& line : family.lines) {
            if (line.label == label) {
                return &line;
            }
        }
    }
    return nullptr;
}

bool reported_near(const Outcome& outcome, double energy_kev) {
    return std::any_of(outcome.unexplained_kev.begin(), outcome.unexplained_kev.end(),
                       [&](double e) { return std::abs(e - energy_kev) <= 0.03; });
}

TEST(IdentificationWithAList, ZrKeepsItsPeakWhereItsLBetaIsAShoulderOfLAlpha) {
    for (const double kv : {10.0, 15.0, 20.0}) {
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            const Outcome outcome = analyse(kFilm, kv, seed, {"Al", "C", "Cu", "Mn", "Zr"});
            EXPECT_TRUE(outcome.labelled.count("Zr")) << kv << " kV, seed " << seed;
            EXPECT_TRUE(reported_near(outcome, 1.740)) << kv << " kV, seed " << seed << ": Si K alpha not reported";
        }
    }
}

TEST(IdentificationWithAList, AListedLineBesideAnotherElementsPeakDoesNotTakeIt) {
    // Seed 16 at 10 kV: Fe Ln, a line of 2 % of Fe L alpha, lies on Mn L alpha's peak. Taken as
    // explaining that peak, it left Mn L beta3's peak on its flank to Fe L alpha, and Fe named
    // the Mn K beta peak as well.
    for (const std::uint64_t seed : {1, 2, 3, 4, 5, 16}) {
        // At 10 kV some seeds resolve Zr L beta, right on Au M alpha, as a peak of its own.
        for (const double kv : {10.0, 20.0}) {
            const Outcome gold_iron = analyse(kFilm, kv, seed, {"Fe", "Au"});
            EXPECT_FALSE(gold_iron.labelled.count("Au")) << kv << " kV, seed " << seed;
            EXPECT_FALSE(gold_iron.labelled.count("Fe")) << kv << " kV, seed " << seed;
            EXPECT_TRUE(reported_near(gold_iron, 2.042)) << kv << " kV, seed " << seed << ": Zr L alpha not reported";
            EXPECT_TRUE(reported_near(gold_iron, 5.899)) << kv << " kV, seed " << seed << ": Mn K alpha not reported";
        }

        const Outcome tungsten = analyse({{"Si", 1.0}}, 10.0, seed, {"W"});
        EXPECT_TRUE(tungsten.labelled.empty()) << "seed " << seed;
        EXPECT_TRUE(reported_near(tungsten, 1.740)) << "seed " << seed << ": Si K alpha not reported";
    }
}

TEST(IdentificationWithAList, WithoutAListNothingIsReportedUnexplained) {
    const Outcome outcome = analyse(kFilm, 15.0, 1, {});
    EXPECT_TRUE(outcome.labelled.count("Zr"));
    EXPECT_TRUE(outcome.unexplained_kev.empty());
}

TEST(Identification, ALineWhoseEdgeLiesAboveTheBeamIsNotExcited) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto catalogue = provider.element_catalogue("periodic-table/stage1b_periodic_table.csv",
                                                      kLinesPath);
    const auto edges = provider.element_database(kAtomicDataPath, kEdgesPath);
    ASSERT_TRUE(catalogue && catalogue->valid && edges);
    const ElementRecord* tungsten = find_element(*catalogue, "W");
    ASSERT_NE(tungsten, nullptr);
    const auto line = [&](const char* label) { return line_labelled(*tungsten, label); };
    ASSERT_NE(line("Lalpha"), nullptr);
    ASSERT_NE(line("Malpha"), nullptr);
    // W L3 edge 10.2 keV: W L alpha (8.4 keV) is in the range of a 10 kV spectrum but not excited.
    const ExpectedLineWeights at10{nullptr, edges.get(), 10.0};
    const ExpectedLineWeights at15{nullptr, edges.get(), 15.0};
    EXPECT_FALSE(beam_excites(at10, *tungsten, *line("Lalpha")));
    EXPECT_TRUE(beam_excites(at10, *tungsten, *line("Malpha")));
    EXPECT_TRUE(beam_excites(at15, *tungsten, *line("Lalpha")));
}


// The line table weighs Zr and Mo K at 0: 15 kV, where it was made, does not reach their edges
// (18.0 and 20.0 keV). Above their edges they take the weights at the beam, on the scale of the
// element's scaled L lines (Zr K beta must hold its part of the Mo K alpha window); at or below
// the table's beam nothing changes.
TEST(Identification, FamiliesTheTableDoesNotExciteWeighAboveTheirEdges) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto catalogue = provider.element_catalogue("periodic-table/stage1b_periodic_table.csv", kLinesPath);
    const auto edges = provider.element_database(kAtomicDataPath, kEdgesPath);
    const auto table = provider.element_line_weights(kLinesPath);
    ASSERT_TRUE(catalogue && catalogue->valid && edges && table);
    struct Case {
        const char* element;
        double kv;
        bool k_weighed;
    };
    for (const Case& c : {Case{"Zr", 15.0, false}, Case{"Zr", 25.0, true}, Case{"Zr", 30.0, true},
                          Case{"Mo", 15.0, false}, Case{"Mo", 30.0, true}}) {
        const std::string where = std::string(c.element) + " at " + std::to_string(static_cast<int>(c.kv)) + " kV";
        const ElementRecord* element = find_element(*catalogue, c.element);
        ASSERT_NE(element, nullptr);
        const XrayLine* k_alpha = line_labelled(*element, "Kalpha");
        const XrayLine* k_beta = line_labelled(*element, "Kbeta");
        const XrayLine* l_alpha = line_labelled(*element, "Lalpha");
        ASSERT_TRUE(k_alpha && k_beta && l_alpha) << where;
        const auto at_beam = provider.element_line_weights_at(kLinesPath, kAtomicDataPath,
                                                              kEdgesPath, c.kv, 40.0);
        ASSERT_TRUE(at_beam) << where;
        const ExpectedLineWeights without{table.get(), edges.get(), c.kv};
        const ElementLineWeights lacking = weights_the_table_lacks(*table, *at_beam, *edges, c.kv);
        const ExpectedLineWeights with{table.get(), edges.get(), c.kv, &lacking};
        EXPECT_EQ(without.of(*element, *k_alpha), 0.0) << where;
        // The L lines keep their scaled weights.
        EXPECT_DOUBLE_EQ(with.of(*element, *l_alpha), without.of(*element, *l_alpha)) << where;
        if (!c.k_weighed) {
            EXPECT_EQ(with.of(*element, *k_alpha), 0.0) << where;
            continue;
        }
        const std::string symbol = c.element;
        const double k_here = at_beam->at(symbol + "|Kalpha");
        const double l_here = at_beam->at(symbol + "|Lalpha");
        EXPECT_NEAR(with.of(*element, *k_alpha) / with.of(*element, *l_alpha), k_here / l_here, 1e-9 * k_here / l_here)
            << where;
        EXPECT_NEAR(with.of(*element, *k_beta) / with.of(*element, *k_alpha),
                    at_beam->at(symbol + "|Kbeta") / k_here, 1e-9) << where;
    }
}


// A family with a subshell edge between the table's beam and the spectrum's has table weights
// that hold that subshell's ionisations at one beam and not at the other (Pb L1 15.9 keV and L2
// 15.2 keV above 15 kV, W L2 11.5 keV and L1 12.1 keV above 11 kV): its lines are scaled by
// their run-time weights, and a line only that subshell makes weighs 0 where it is not
// ionised. Families with all their edges on one side keep their ionisation scaling.
TEST(Identification, FamiliesWithAnEdgeBetweenTheBeamsScaleByTheirRuntimeWeights) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto edges = provider.element_database(kAtomicDataPath, kEdgesPath);
    ASSERT_TRUE(edges);
    const auto weights_at = [&](double kv) {
        return provider.element_line_weights_at(kLinesPath, kAtomicDataPath,
                                                kEdgesPath, kv, 35.0);
    };
    const auto at15 = weights_at(15.0);
    ASSERT_TRUE(at15);

    const auto at20 = weights_at(20.0);
    ASSERT_TRUE(at20);
    const ElementLineWeights scales20 = beam_scales(*at20, *at15, *edges, 20.0);
    EXPECT_NEAR(scales20.at("Pb|Lalpha"), at20->at("Pb|Lalpha") / at15->at("Pb|Lalpha"), 1e-12);
    EXPECT_EQ(scales20.count("Pb|Malpha"), 0u);  // M1 3.85 keV: every M edge below both beams
    EXPECT_EQ(scales20.count("W|Lalpha"), 0u);   // L1 12.1 keV: every L edge below both beams
    EXPECT_EQ(scales20.count("Fe|Kalpha"), 0u);

    // A line only such a subshell makes has no weight in the table; above its edge it weighs in
    // the run-time ratio to its family's lines (Pb L-gamma1 from L2, L-beta3 from L1).
    const auto catalogue = provider.element_catalogue("periodic-table/stage1b_periodic_table.csv", kLinesPath);
    const auto table = provider.element_line_weights(kLinesPath);
    ASSERT_TRUE(catalogue && catalogue->valid && table);
    const ElementRecord* lead = find_element(*catalogue, "Pb");
    ASSERT_NE(lead, nullptr);
    const ElementLineWeights lacking20 = weights_the_table_lacks(*table, *at20, *edges, 20.0, &scales20);
    const ExpectedLineWeights expected20{table.get(), edges.get(), 20.0, &lacking20, &scales20};
    for (const char* label : {"Lgamma", "Lbeta3"}) {
        const XrayLine* line = line_labelled(*lead, label);
        const XrayLine* alpha = line_labelled(*lead, "Lalpha");
        ASSERT_TRUE(line && alpha) << label;
        EXPECT_EQ(table->count(std::string("Pb|") + label) ? table->at(std::string("Pb|") + label) : 0.0, 0.0)
            << label;
        const double runtime = at20->at(std::string("Pb|") + label) / at20->at("Pb|Lalpha");
        EXPECT_NEAR(expected20.of(*lead, *line) / expected20.of(*lead, *alpha), runtime, 1e-9 * runtime) << label;
    }

    const auto at11 = weights_at(11.0);
    ASSERT_TRUE(at11);
    const ElementLineWeights scales11 = beam_scales(*at11, *at15, *edges, 11.0);
    EXPECT_GT(scales11.at("W|Lalpha"), 0.0);
    EXPECT_EQ(scales11.at("W|Lbeta3"), 0.0);  // L1 only, 12.1 keV over the beam
    EXPECT_EQ(scales11.count("Pb|Lalpha"), 0u);
}

// Near its edges a family's lines fall by their own subshells' ionisations: at 5 kV Sn L-beta
// (from L2, U = 1.20) against L-alpha (from L3, U = 1.27) weighs what the run-time weights give,
// not the L3 scaling's 1.6 times that, which left the fit's Sn template too weak in L-alpha. The
// family's strongest line keeps its first edge's scaling; a family whose later subshells all lie
// well below the beam (Mo at 5 kV, U >= 1.74) keeps that scaling for every line.
TEST(Identification, FamilyNearItsEdgesKeepsItsSubshellsShares) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto edges = provider.element_database(kAtomicDataPath, kEdgesPath);
    const auto at5 = provider.element_line_weights_at(kLinesPath, kAtomicDataPath, kEdgesPath, 5.0, 35.0);
    const auto at15 = provider.element_line_weights_at(kLinesPath, kAtomicDataPath, kEdgesPath, 15.0, 35.0);
    const auto catalogue = provider.element_catalogue("periodic-table/stage1b_periodic_table.csv", kLinesPath);
    const auto table = provider.element_line_weights(kLinesPath);
    ASSERT_TRUE(edges && at5 && at15 && catalogue && catalogue->valid && table);
    const ElementLineWeights scales5 = beam_scales(*at5, *at15, *edges, 5.0);
    const ElementLineWeights lacking5 = weights_the_table_lacks(*table, *at5, *edges, 5.0, &scales5);
    const ExpectedLineWeights expected5{table.get(), edges.get(), 5.0, &lacking5, &scales5};
    const ElementRecord* tin = find_element(*catalogue, "Sn");
    ASSERT_NE(tin, nullptr);
    const XrayLine* alpha = line_labelled(*tin, "Lalpha");
    ASSERT_NE(alpha, nullptr);
    for (const char* label : {"Lbeta", "Lbeta3", "Lgamma", "Ll"}) {
        const XrayLine* line = line_labelled(*tin, label);
        ASSERT_NE(line, nullptr) << label;
        const double runtime = at5->at(std::string("Sn|") + label) / at5->at("Sn|Lalpha");
        // Within the table's rounding and its 40 degree take-off against the 35 here.
        EXPECT_NEAR(expected5.of(*tin, *line) / expected5.of(*tin, *alpha), runtime, 0.02 * runtime) << label;
    }
    const double l3_kev = edges->at("Sn").edge_energies_ev[3] / 1000.0;
    const double first_edge = std::pow(5.0 / l3_kev - 1.0, 1.67) / std::pow(15.0 / l3_kev - 1.0, 1.67);
    EXPECT_NEAR(scales5.at("Sn|Lalpha"), first_edge, 1e-9 * first_edge);
    EXPECT_EQ(scales5.count("Mo|Lbeta"), 0u);
}

// Above the table's beam a family's later subshells gain ionisations faster than the shell that
// scales the family (W L1 12.1 keV against L3 10.2 keV, Pb M1-M4 against M5): with every edge
// below both beams the family's alpha line keeps its ionisation scaling and each other line's
// ratio to it moves as its run-time ratio moves. Scaled with the family, W L-beta4 (L1 alone)
// stood at 25 kV at half of what the beam makes of it against L-alpha, and in the heavy mix with
// 1e7 counts its own peak named Pt (Pt L-alpha 83 eV below it), whose M-alpha then took Zr
// L-alpha's peak, and Zr was not named.
TEST(Identification, AboveTheTableBeamAFamilysLinesMoveWithTheirRuntimeRatio) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto edges = provider.element_database(kAtomicDataPath, kEdgesPath);
    const auto catalogue = provider.element_catalogue("periodic-table/stage1b_periodic_table.csv", kLinesPath);
    const auto table = provider.element_line_weights(kLinesPath);
    ASSERT_TRUE(edges && catalogue && catalogue->valid && table);
    const auto weights_at = [&](double kv) {
        return provider.element_line_weights_at(kLinesPath, kAtomicDataPath, kEdgesPath, kv, 35.0);
    };
    const auto at15 = weights_at(15.0);
    const auto at25 = weights_at(25.0);
    ASSERT_TRUE(at15 && at25);
    const ElementLineWeights scales = beam_scales(*at25, *at15, *edges, 25.0);
    const ElementLineWeights lacking = weights_the_table_lacks(*table, *at25, *edges, 25.0, &scales);
    EXPECT_EQ(scales.count("W|Lbeta4"), 0u);  // every W L edge lies below both beams
    const ElementLineWeights moves = ratio_moves(*at25, *at15);
    const ExpectedLineWeights expected{table.get(), edges.get(), 25.0, &lacking, &scales, &moves};
    const ExpectedLineWeights family_scaled{table.get(), edges.get(), 25.0};
    struct Case {
        const char* element;
        const char* alpha;
        const char* other;
    };
    for (const Case& c : {Case{"W", "Lalpha", "Lbeta4"}, Case{"W", "Lalpha", "Lbeta3"}, Case{"Pb", "Malpha", "Mbeta"}}) {
        const ElementRecord* element = find_element(*catalogue, c.element);
        ASSERT_NE(element, nullptr) << c.element;
        const XrayLine* alpha = line_labelled(*element, c.alpha);
        const XrayLine* other = line_labelled(*element, c.other);
        ASSERT_TRUE(alpha && other) << c.element << " " << c.other;
        const std::string symbol = std::string(c.element) + "|";
        EXPECT_NEAR(expected.of(*element, *alpha) / family_scaled.of(*element, *alpha), 1.0, 1e-12) << c.element;
        // The table's ratio (40 degrees) moved as the run-time ratio moves from 15 to 25 kV.
        const double moved = table->at(symbol + c.other) / table->at(symbol + c.alpha) *
                             (at25->at(symbol + c.other) / at25->at(symbol + c.alpha)) /
                             (at15->at(symbol + c.other) / at15->at(symbol + c.alpha));
        EXPECT_NEAR(expected.of(*element, *other) / expected.of(*element, *alpha), moved, 1e-9 * moved)
            << c.element << " " << c.other;
    }
    // What the family's scaling alone gave W L-beta4 against L-alpha, at 25 kV.
    const ElementRecord* tungsten = find_element(*catalogue, "W");
    const double scaled = family_scaled.of(*tungsten, *line_labelled(*tungsten, "Lbeta4")) /
                          family_scaled.of(*tungsten, *line_labelled(*tungsten, "Lalpha"));
    EXPECT_GT(at25->at("W|Lbeta4") / at25->at("W|Lalpha") / scaled, 1.9);
}

// Just above a family's first edge its ionisations fall faster than (U - 1)^1.67: at 10 kV Zn K
// (U = 1.035) stood 1.9 times what the run-time weights give against 15 kV, and Zn K-alpha was
// then expected beside brass's Zn L lines at more than the beam makes of it. Near the first edge
// the family's scale is the lesser of the two; a little further up (Sn L at 5 kV, U = 1.27, the
// test above) the power law is the lesser and stays, and a family far from its edges (Ti K at
// 10 kV, U = 2.0) keeps its power-law scaling with no entry of its own.
TEST(Identification, NearItsFirstEdgeAFamilyWeighsNoMoreThanTheRuntimeWeightsGive) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto edges = provider.element_database(kAtomicDataPath, kEdgesPath);
    const auto catalogue = provider.element_catalogue("periodic-table/stage1b_periodic_table.csv", kLinesPath);
    const auto table = provider.element_line_weights(kLinesPath);
    const auto at10 = provider.element_line_weights_at(kLinesPath, kAtomicDataPath, kEdgesPath, 10.0, 35.0);
    const auto at15 = provider.element_line_weights_at(kLinesPath, kAtomicDataPath, kEdgesPath, 15.0, 35.0);
    ASSERT_TRUE(edges && catalogue && catalogue->valid && table && at10 && at15);
    const ElementLineWeights scales = beam_scales(*at10, *at15, *edges, 10.0);
    const ExpectedLineWeights expected{table.get(), edges.get(), 10.0, nullptr, &scales};
    const ExpectedLineWeights power_law{table.get(), edges.get(), 10.0};

    const ElementRecord* zinc = find_element(*catalogue, "Zn");
    ASSERT_NE(zinc, nullptr);
    const XrayLine* k_alpha = line_labelled(*zinc, "Kalpha");
    const XrayLine* k_beta = line_labelled(*zinc, "Kbeta");
    ASSERT_TRUE(k_alpha && k_beta);
    const double runtime = at10->at("Zn|Kalpha") / at15->at("Zn|Kalpha");
    ASSERT_EQ(scales.count("Zn|Kalpha"), 1u);
    EXPECT_NEAR(scales.at("Zn|Kalpha"), runtime, 1e-9 * runtime);
    EXPECT_NEAR(expected.of(*zinc, *k_alpha), table->at("Zn|Kalpha") * runtime, 1e-9 * table->at("Zn|Kalpha"));
    EXPECT_GT(power_law.of(*zinc, *k_alpha) / expected.of(*zinc, *k_alpha), 1.8);
    // K-beta keeps its run-time share of the family.
    EXPECT_NEAR(expected.of(*zinc, *k_beta) / expected.of(*zinc, *k_alpha),
                table->at("Zn|Kbeta") / table->at("Zn|Kalpha") * (at10->at("Zn|Kbeta") / at10->at("Zn|Kalpha")) /
                    (at15->at("Zn|Kbeta") / at15->at("Zn|Kalpha")),
                1e-9);

    EXPECT_EQ(scales.count("Ti|Kalpha"), 0u);
    // The L family of Zn at 10 kV (U = 9.8) is far from its edges as well.
    EXPECT_EQ(scales.count("Zn|Lalpha"), 0u);
}

}  // namespace
}  // namespace tyx::algorithm
