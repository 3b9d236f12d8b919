// Line weights at the analysis' beam energy and take-off angle, against the shipped line table
// that the resource generator wrote with the same pure-element model at 15 kV and 40 degrees.

#include "tyx/algorithm/line_weights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tyx/algorithm/measured_shares.h"
#include "tyx/algorithm/processing_stage_config.h"
#include "tyx/algorithm/resource_cache.h"
#include "tyx/testing/synthetic_spectrum.h"

namespace tyx::algorithm {
namespace {

constexpr const char* kLines = "databases/element_lines_nist.csv";
constexpr const char* kAtoms = "databases/ElamDB_Brief.ndb";
constexpr const char* kEdges = "databases/edge_energies.csv";

class ShippedLineWeights : public ::testing::Test {
protected:
    void SetUp() override {
        const auto text = provider.read(kLines);
        ASSERT_TRUE(text);
        table = read_line_sensitivities(*text);
        database = provider.element_database(kAtoms, kEdges);
        ASSERT_TRUE(database);
    }

    double weight(const ElementLineWeights& w, const std::string& key) const {
        const auto it = w.find(key);
        return it != w.end() ? it->second : 0.0;
    }

    CachedResourceProvider provider{TYX_ALGORITHM_RESOURCE_DIR};
    LineSensitivities table;
    std::shared_ptr<const ElementDatabase> database;
};

// At the table's own beam energy and angle the run-time model gives the table's weight column
// back for every line (written with 4 significant digits), and 0 exactly where it has 0.
TEST_F(ShippedLineWeights, ReferenceBeamGivesTheTableBack) {
    const ElementLineWeights at_reference =
        line_weights_at(table, *database, kReferenceWeightBeamKev, kReferenceWeightTakeoffDeg);
    std::size_t compared = 0;
    for (const auto& [key, line] : table) {
        ASSERT_GE(line.weight_per_emission, 0.0) << key;
        const double got = weight(at_reference, key);
        if (line.reference_weight == 0.0) {
            EXPECT_EQ(got, 0.0) << key;
            continue;
        }
        EXPECT_NEAR(got / line.reference_weight, 1.0, 6e-4) << key;
        ++compared;
    }
    EXPECT_GT(compared, 500u);
}

// Weight 0 only where the beam cannot excite the line: Mo K (edge 20.0 keV) has a weight at
// 30 kV and none at 20 kV; W L (L3 edge 10.2 keV) none at 10 kV; a line the beam excites barely
// (Fe K at 7.2 keV, U = 1.04) keeps a small one. The weight follows the overvoltage: Fe K-alpha
// against Fe L-alpha gains from 10 to 30 kV.
TEST_F(ShippedLineWeights, ZeroOnlyWhereTheBeamCannotExcite) {
    const ElementLineWeights at10 = line_weights_at(table, *database, 10.0, 35.0);
    const ElementLineWeights at20 = line_weights_at(table, *database, 20.0, 35.0);
    const ElementLineWeights at30 = line_weights_at(table, *database, 30.0, 35.0);
    const ElementLineWeights at75 = line_weights_at(table, *database, 7.5, 35.0);
    EXPECT_GT(weight(at30, "Mo|Kalpha"), 0.0);
    EXPECT_GT(weight(at30, "Ag|Kalpha"), 0.0);
    EXPECT_EQ(weight(at20, "Mo|Kalpha"), 0.0);
    EXPECT_GT(weight(at20, "Mo|Lalpha"), 0.0);
    EXPECT_EQ(weight(at10, "W|Lalpha"), 0.0);
    EXPECT_GT(weight(at10, "W|Malpha"), 0.0);
    EXPECT_GT(weight(at75, "Fe|Kalpha"), 0.0);
    EXPECT_LT(weight(at75, "Fe|Kalpha"), 0.1 * weight(at20, "Fe|Kalpha"));
    EXPECT_GT(weight(at30, "Fe|Kalpha") / weight(at30, "Fe|Lalpha"),
              weight(at10, "Fe|Kalpha") / weight(at10, "Fe|Lalpha"));
    // Every weight is finite and above 0.
    for (const auto& [key, w] : at30) {
        EXPECT_TRUE(w > 0.0 && std::isfinite(w)) << key;
    }
}

// A table without the sixth column (an older one): the reference weight is scaled by the
// emission ratio, so it too follows the beam; without a usable beam energy it stands as written.
TEST_F(ShippedLineWeights, TableWithoutWeightPerEmissionScalesTheReference) {
    const LineSensitivities old = read_line_sensitivities("Fe,Kalpha,6.4039,1.0000,870\nFe,Lalpha,0.7050,1.0000,250\n");
    ASSERT_EQ(old.size(), 2u);
    EXPECT_LT(old.at("Fe|Kalpha").weight_per_emission, 0.0);
    const ElementLineWeights at20 = line_weights_at(old, *database, 20.0, 35.0);
    const ElementLineWeights shipped20 = line_weights_at(table, *database, 20.0, 35.0);
    const double scale = 870.0 / table.at("Fe|Kalpha").reference_weight;
    EXPECT_NEAR(weight(at20, "Fe|Kalpha") / (scale * weight(shipped20, "Fe|Kalpha")), 1.0, 0.02);
    const ElementLineWeights unknown_beam = line_weights_at(old, *database, 0.0, 35.0);
    EXPECT_EQ(weight(unknown_beam, "Fe|Kalpha"), 870.0);
}

// Each source subshell is ionised at its own edge: Pb's L1 lines (L-beta3, L1 edge 15.9 keV)
// weigh 0 at 15 kV where L-alpha (L3 13.0 keV, fed from L1 by Coster-Kronig transfers) does
// not; at 20 kV L-alpha weighs less than with all its vacancies made at L3's overvoltage, and
// a K line is what it was. A damaged source list leaves the line to the one-edge model.
TEST_F(ShippedLineWeights, EachSourceSubshellIsIonisedAtItsOwnEdge) {
    const ElementLineWeights at15 = line_weights_at(table, *database, 15.0, 35.0);
    EXPECT_EQ(weight(at15, "Pb|Lbeta3"), 0.0);
    EXPECT_GT(weight(at15, "Pb|Lalpha"), 0.0);
    ASSERT_GE(table.at("Pb|Lalpha").sources.size(), 3u);

    LineSensitivities one_edge = table;
    for (auto& [key, line] : one_edge) {
        line.sources.clear();
    }
    const ElementLineWeights own = line_weights_at(table, *database, 20.0, 35.0);
    const ElementLineWeights first = line_weights_at(one_edge, *database, 20.0, 35.0);
    EXPECT_GT(weight(own, "Pb|Lbeta3"), 0.0);
    EXPECT_NEAR(weight(own, "Pb|Lalpha") / weight(first, "Pb|Lalpha"), 0.81, 0.03);
    EXPECT_EQ(weight(own, "Fe|Kalpha"), weight(first, "Fe|Kalpha"));

    // Fractions count relative to their sum: a list cut short does not scale the weight down.
    const auto pb_alpha_at20 = [&](const char* sources) {
        const LineSensitivities row = read_line_sensitivities(std::string("Pb,Lalpha,10.5510,1,3.8,4.5e7,") + sources);
        return weight(line_weights_at(row, *database, 20.0, 35.0), "Pb|Lalpha");
    };
    EXPECT_NEAR(pb_alpha_at20("L3:0.5") / pb_alpha_at20("L3:1"), 1.0, 1e-12);
    for (const char* damaged : {"L3:0.8 X9:0.2", "L3:1.5", "L3", "L3:one"}) {
        const LineSensitivities row = read_line_sensitivities(std::string("Pb,Lalpha,10.5510,1,3.8,4.5e7,") + damaged);
        ASSERT_EQ(row.size(), 1u) << damaged;
        EXPECT_TRUE(row.at("Pb|Lalpha").sources.empty()) << damaged;
    }
}

// The synthetic spectrum works out each line's vacancy sources from the atomic data on its own;
// for pure elements its soft family over its hard one (noise-free, the weights' detector) is
// the weights' within 2 %, at beam energies where the subshells' overvoltages differ most.
TEST_F(ShippedLineWeights, SyntheticSpectrumEmitsTheFamiliesAsTheWeightsHaveThem) {
    struct Case {
        const char* element;
        double kv;
        double split_ev;  // the soft family lies below, the hard one above
    };
    for (const Case& c : {Case{"Fe", 10.0, 3000.0}, Case{"Fe", 20.0, 3000.0}, Case{"Ba", 10.0, 2500.0},
                          Case{"Ba", 15.0, 2500.0}, Case{"W", 15.0, 4500.0}, Case{"W", 30.0, 4500.0},
                          Case{"Pb", 15.0, 5000.0}, Case{"Pb", 30.0, 5000.0}}) {
        ::tyx::testing::SyntheticSpectrumOptions o = ::tyx::testing::with_line_weights_detector({});
        o.composition = {{c.element, 1.0}};
        o.beam_kv = c.kv;
        o.takeoff_deg = 35.0;
        o.poisson_noise = false;
        o.resource_dir = TYX_ALGORITHM_RESOURCE_DIR;
        const ::tyx::testing::SyntheticSpectrum spectrum = ::tyx::testing::make_synthetic_spectrum(o);
        double soft = 0.0;
        double hard = 0.0;
        const std::vector<double>& lines = spectrum.element_lines.at(c.element);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            (static_cast<double>(i) * spectrum.gain_kev_per_channel * 1000.0 < c.split_ev ? soft : hard) += lines[i];
        }
        const ElementLineWeights w = line_weights_at(table, *database, c.kv, 35.0);
        double soft_weight = 0.0;
        double hard_weight = 0.0;
        for (const auto& [key, line] : table) {
            if (key.starts_with(std::string(c.element) + "|")) {
                (line.energy_kev * 1000.0 < c.split_ev ? soft_weight : hard_weight) += weight(w, key);
            }
        }
        ASSERT_GT(hard, 0.0) << c.element << " " << c.kv;
        ASSERT_GT(hard_weight, 0.0) << c.element << " " << c.kv;
        EXPECT_NEAR((soft / hard) / (soft_weight / hard_weight), 1.0, 0.02) << c.element << " at " << c.kv << " kV";
    }
}

// A line's emitted fraction in a specimen: the pure element's for a composition of that element
// alone; several times the pure element's for a line just above one of the emitter's own edges
// when a light matrix dilutes it (Ba M3-N1 above Ba's M5 and M4 edges, Ti L-beta3 above Ti's
// L3), about the pure element's for a line below them; no value where the beam cannot excite.
TEST_F(ShippedLineWeights, EmittedFractionInASpecimen) {
    struct Case {
        const char* element;
        LineFamily family;
        double line_kev;
        double kv;
        Composition specimen;
        double low;  // bounds of specimen over pure
        double high;
    };
    const std::vector<Case> cases{
        {"Fe", LineFamily::L, 0.705, 5.0, {{"Fe", 1.0}}, 1.0 - 1e-12, 1.0 + 1e-12},
        {"Ba", LineFamily::M, 0.8092, 5.0, {{"Al", 0.9}, {"Ba", 0.1}}, 1.3, 3.0},
        {"Ti", LineFamily::L, 0.5283, 5.0, {{"C", 0.2}, {"Al", 0.2}, {"Si", 0.2}, {"Ti", 0.2}, {"Fe", 0.2}}, 1.3, 3.0},
        {"Si", LineFamily::K, 1.740, 15.0, {{"Si", 0.5}, {"Fe", 0.5}}, 0.5, 1.0},
    };
    for (const Case& c : cases) {
        const ElementAtomicData& emitter = database->at(c.element);
        const std::vector<double> ratio = specimen_over_pure_emitted_fractions(emitter, c.family, {c.line_kev}, c.kv,
                                                                               35.0, c.specimen, *database);
        ASSERT_EQ(ratio.size(), 1U);
        EXPECT_GE(ratio[0], c.low) << c.element << " " << c.line_kev;
        EXPECT_LE(ratio[0], c.high) << c.element << " " << c.line_kev;
    }
    EXPECT_EQ(specimen_over_pure_emitted_fractions(database->at("Fe"), LineFamily::K, {6.404}, 5.0, 35.0,
                                                   {{"Fe", 1.0}}, *database),
              std::vector<double>{-1.0});
}

// The cached provider computes once per beam energy and angle and serves the same table again.
TEST_F(ShippedLineWeights, CachedPerBeamEnergyAndAngle) {
    const auto a = provider.element_line_weights_at(kLines, kAtoms, kEdges, 20.0, 35.0);
    const auto b = provider.element_line_weights_at(kLines, kAtoms, kEdges, 20.0, 35.0);
    const auto c = provider.element_line_weights_at(kLines, kAtoms, kEdges, 20.0, 40.0);
    const auto d = provider.element_line_weights_at(kLines, kAtoms, kEdges, 25.0, 35.0);
    ASSERT_TRUE(a && c && d);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(a.get(), c.get());
    EXPECT_NE(weight(*a, "Si|Kalpha"), weight(*c, "Si|Kalpha"));
    EXPECT_NE(weight(*a, "Si|Kalpha"), weight(*d, "Si|Kalpha"));
    EXPECT_FALSE(provider.element_line_weights_at("databases/missing.csv", kAtoms, kEdges, 20.0, 35.0));
}

// The weights with the measured shares are formed as the plain provider forms them, once per beam
// by the cached one; without a shares file the weights at the beam stand.
TEST_F(ShippedLineWeights, MeasuredWeightsAreFormedOnceAsThePlainProviderFormsThem) {
    const FilesystemAlgorithmResourceProvider plain(TYX_ALGORITHM_RESOURCE_DIR);
    const std::string table = ProcessingStageConfig{}.periodic_table_path;
    const auto cached = provider.measured_line_weights_at(kLines, kAtoms, kEdges, table, kMeasuredLineShares, 15.0, 35.0);
    const auto formed = plain.measured_line_weights_at(kLines, kAtoms, kEdges, table, kMeasuredLineShares, 15.0, 35.0);
    const auto at_beam = provider.element_line_weights_at(kLines, kAtoms, kEdges, 15.0, 35.0);
    ASSERT_TRUE(cached && formed && at_beam);
    EXPECT_EQ(*cached, *formed);
    EXPECT_NE(*cached, *at_beam);
    EXPECT_EQ(provider.measured_line_weights_at(kLines, kAtoms, kEdges, table, kMeasuredLineShares, 15.0, 35.0).get(),
              cached.get());
    for (const std::string shares : {"", "databases/missing.csv"}) {
        EXPECT_EQ(provider.measured_line_weights_at(kLines, kAtoms, kEdges, table, shares, 15.0, 35.0).get(),
                  at_beam.get())
            << shares;
    }
}

}  // namespace
}  // namespace tyx::algorithm
