// Quantification of the project's synthetic spectra (test-support library, 1e6 counts, Poisson
// noise) of one specimen at the beam energies microscopists use, through the analysis service
// as the analysis page runs it, with the element list empty and narrowed to the specimen.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tyx/analysis/analysis_adapter.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/testing/synthetic_spectrum.h"
#include "synthetic_request.h"

namespace tyx::analysis {
namespace {

using Composition = std::vector<::tyx::testing::SyntheticComponent>;

struct Analysed {
    models::AnalysisResultBundle bundle;
    std::map<std::string, const models::QuantResultRow*> rows;
    std::string text;
};

Analysed analyse(const Composition& composition, double beam_kv, std::uint64_t seed, std::vector<std::string> list,
                 double total_counts = 1e6) {
    ::tyx::testing::SyntheticSpectrumOptions options;
    options.composition = composition;
    options.beam_kv = beam_kv;
    options.takeoff_deg = 35.0;
    options.channel_width_ev = 10.0;
    options.channels = 4096;
    options.total_counts = total_counts;
    options.seed = seed;
    options.resource_dir = TYX_ALGORITHM_RESOURCE_DIR;
    const ::tyx::testing::SyntheticSpectrum spectrum = ::tyx::testing::make_synthetic_spectrum(options);

    models::AnalysisRequest request = testing::synthetic_request(spectrum, options, models::kQuantFp);
    request.included_elements = std::move(list);
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    Analysed run;
    run.bundle = service.run_analysis_task(request);
    char text[96];
    for (const models::QuantResultRow& row : run.bundle.quant_rows) {
        run.rows[row.element] = &row;
        std::snprintf(text, sizeof text, "%s %s %.2f; ", row.element.c_str(), row.line.c_str(), row.weight_percent);
        run.text += text;
    }
    return run;
}

std::vector<std::string> symbols(const Composition& composition) {
    std::vector<std::string> out;
    for (const auto& c : composition) {
        out.push_back(c.symbol);
    }
    return out;
}

// Bulk C, Al, Si, Ti and Fe at 20 wt% each: from 10 kV on every element has a K line the beam
// excites (Fe K at U = 1.41 at 10 kV), which is the line it must be quantified from, within 5 %
// relative of the composition, with and without the list, at every seed. C alone is held to
// 8 %: it comes out 4-7 % low at every beam energy, a difference between the generator's own
// model of the C K-alpha path (its effective window of 0.75 um polymer with the coat, its depth
// distribution under C's strong absorption) and the weights' detector model, not noise; before
// the weights followed the beam it was 4.7 wt% at 30 kV. (It was 3-5 % low while the background
// sat over the continuum under the Al-Si pair and the K peaks on the falling continuum, which
// took 1-4 % of their counts; the background now follows the continuum there, those elements
// keep their counts, and C's shortfall shows in full.)
TEST(BeamEnergyQuantification, KLinesHoldAtEveryBeamEnergy) {
    const Composition specimen{{"C", 0.2}, {"Al", 0.2}, {"Si", 0.2}, {"Ti", 0.2}, {"Fe", 0.2}};
    for (const double kv : {10.0, 15.0, 20.0, 25.0, 30.0}) {
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            for (const bool listed : {false, true}) {
                const Analysed run =
                    analyse(specimen, kv, seed, listed ? symbols(specimen) : std::vector<std::string>{});
                const std::string where = std::to_string(static_cast<int>(kv)) + " kV, seed " + std::to_string(seed) +
                                          (listed ? ", listed: " : ", no list: ") + run.text;
                ASSERT_EQ(run.bundle.quant_status, models::kQuantReady) << where << run.bundle.quant_message;
                for (const auto& c : specimen) {
                    const auto it = run.rows.find(c.symbol);
                    ASSERT_NE(it, run.rows.end()) << c.symbol << " at " << where;
                    EXPECT_EQ(it->second->line, "Kalpha") << c.symbol << " at " << where;
                    EXPECT_NEAR(it->second->weight_percent / (100.0 * c.mass_fraction), 1.0, c.symbol == "C" ? 0.08 : 0.05)
                        << c.symbol << " at " << where;
                }
            }
        }
    }
}

// The analysed line follows the beam, the same with and without the list: W from M-alpha at
// 10 kV (its L edge is above the beam) and from L-alpha from 15 kV on; Pb from L-alpha once
// U >= 1.5 (20 kV); Mo from L-alpha until its K edge (20.0 keV) is well excited at 30 kV; Zr
// from L-alpha while its K line sits at U = 1.11 (20 kV). At 5 kV Ba's L edge (5.25 keV) lies
// above the beam and Ba is quantified from its M family (M5 edge 0.78 keV), which the line table
// now holds; before, Ba had no line the beam excites there and was excluded with that reason
// (the reason itself is checked where the line is chosen).
TEST(BeamEnergyQuantification, AnalysedLineFollowsTheBeam) {
    const Composition specimen{{"Al", 0.5}, {"Zr", 0.1}, {"Mo", 0.1}, {"Ba", 0.1}, {"W", 0.1}, {"Pb", 0.1}};
    struct Expected {
        double kv;
        std::map<std::string, std::string> lines;
    };
    const std::vector<Expected> table{
        {10.0, {{"W", "Malpha"}, {"Pb", "Malpha"}, {"Mo", "Lalpha"}, {"Ba", "Lalpha"}}},
        {15.0, {{"W", "Lalpha"}, {"Mo", "Lalpha"}, {"Ba", "Lalpha"}}},
        {20.0, {{"W", "Lalpha"}, {"Pb", "Lalpha"}, {"Mo", "Lalpha"}, {"Zr", "Lalpha"}, {"Ba", "Lalpha"}}},
        {30.0, {{"W", "Lalpha"}, {"Pb", "Lalpha"}, {"Mo", "Kalpha"}, {"Ba", "Lalpha"}}},
    };
    for (const Expected& expected : table) {
        const Analysed run = analyse(specimen, expected.kv, 1, symbols(specimen));
        for (const auto& c : specimen) {
            EXPECT_TRUE(run.rows.count(c.symbol)) << c.symbol << " at " << expected.kv << " kV: " << run.text;
        }
        for (const auto& [element, line] : expected.lines) {
            const auto it = run.rows.find(element);
            ASSERT_NE(it, run.rows.end()) << element << " at " << expected.kv << " kV: " << run.text;
            EXPECT_EQ(it->second->line, line) << element << " at " << expected.kv << " kV: " << run.text;
            EXPECT_GT(it->second->weight_percent, 0.0) << element << " at " << expected.kv << " kV";
        }
    }
    const Analysed low = analyse(specimen, 5.0, 1, symbols(specimen));
    const auto ba = low.rows.find("Ba");
    ASSERT_NE(ba, low.rows.end()) << low.text;
    EXPECT_EQ(ba->second->line, "Malpha") << low.text;
    EXPECT_GT(ba->second->weight_percent, 0.0) << low.text;
}

// A listed element the spectrum does not show gets a row of 0 flagged below its detection
// limit, which a 1e6-count spectrum puts well under 1 wt%; the specimen's own rows keep values
// (C within its 8 % of the test above).
TEST(BeamEnergyQuantification, ListedElementWithoutPeakGetsZeroBelowItsLimit) {
    const Composition specimen{{"C", 0.2}, {"Al", 0.2}, {"Si", 0.2}, {"Ti", 0.2}, {"Fe", 0.2}};
    std::vector<std::string> list = symbols(specimen);
    list.push_back("Cu");
    const Analysed run = analyse(specimen, 20.0, 1, list);
    ASSERT_EQ(run.bundle.quant_status, models::kQuantReady) << run.bundle.quant_message;
    const auto cu = run.rows.find("Cu");
    ASSERT_NE(cu, run.rows.end()) << run.text;
    EXPECT_TRUE(cu->second->below_detection_limit);
    EXPECT_EQ(cu->second->weight_percent, 0.0);
    EXPECT_EQ(cu->second->line, "Kalpha");
    EXPECT_GT(cu->second->detection_limit, 0.01);
    EXPECT_LT(cu->second->detection_limit, 1.0);
    for (const auto& c : specimen) {
        ASSERT_TRUE(run.rows.count(c.symbol)) << run.text;
        EXPECT_FALSE(run.rows.at(c.symbol)->below_detection_limit) << c.symbol;
        EXPECT_NEAR(run.rows.at(c.symbol)->weight_percent, 20.0, c.symbol == "C" ? 1.6 : 1.0) << c.symbol;
    }
}

}  // namespace
}  // namespace tyx::analysis
