// The analysed line per element, chosen by quantify() from all of the element's matched lines,
// on the shipped resources: excited lines only, the best-excited and least absorbed family, its
// alpha line first, and the next usable line when the first has no weight or no peak.

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "tyx/algorithm/quantification.h"
#include "tyx/algorithm/resource_cache.h"

namespace tyx::algorithm {
namespace {

QuantRequest request_at(double e0_kev) {
    QuantRequest request;
    request.sample_asset_id = "sample";
    request.element_lines_resource = "databases/element_lines_nist.csv";
    request.element_database_resource = "databases/ElamDB_Brief.ndb";
    request.edge_energy_resource = "databases/edge_energies.csv";
    request.beam_energy_kev = e0_kev;
    request.takeoff_angle_deg = 35.0;
    return request;
}

QuantPeak peak(double energy_kev, double net) {
    return QuantPeak{energy_kev, net, 0.12, 100.0};
}

const QuantRow* row_of(const QuantResult& result, const std::string& element) {
    for (const QuantRow& row : result.rows) {
        if (row.element == element) {
            return &row;
        }
    }
    return nullptr;
}

struct Case {
    const char* what;
    double e0_kev;
    std::vector<QuantElementMatch> matches;  // peaks are put at each line's energy
    const char* element;
    const char* line;  // "" when the element must be skipped
};

TEST(LineChoiceTest, AnalysedLinePerElement) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const std::vector<Case> cases{
        // Fe K at U = 1.41 is barely absorbed; Fe L-alpha, with more counts, is absorbed strongly.
        {"Fe at 10 kV", 10.0, {{"Fe", "Lalpha", 0.705}, {"Fe", "Kalpha", 6.404}}, "Fe", "Kalpha"},
        // Fe K is not excited at 5 kV: its weight is 0, and Fe falls back to L-alpha.
        {"Fe at 5 kV", 5.0, {{"Fe", "Kalpha", 6.404}, {"Fe", "Lalpha", 0.705}}, "Fe", "Lalpha"},
        // Mo K (edge 20.0 keV) at 30 kV (U = 1.5) against Mo L: K.
        {"Mo at 30 kV", 30.0, {{"Mo", "Lalpha", 2.293}, {"Mo", "Kalpha", 17.44}}, "Mo", "Kalpha"},
        // At 20 kV Mo K is not excited; the element stays, from L-alpha.
        {"Mo at 20 kV", 20.0, {{"Mo", "Kalpha", 17.44}, {"Mo", "Lalpha", 2.293}}, "Mo", "Lalpha"},
        // Pb L at U = 1.53 is far less absorbed than Pb M.
        {"Pb at 20 kV", 20.0, {{"Pb", "Malpha", 2.342}, {"Pb", "Lalpha", 10.55}}, "Pb", "Lalpha"},
        // Zr K at U = 1.11 hangs on the last per cent of the beam energy: L-alpha.
        {"Zr at 20 kV", 20.0, {{"Zr", "Kalpha", 15.77}, {"Zr", "Lalpha", 2.042}}, "Zr", "Lalpha"},
        // The family's alpha line before a stronger-looking beta line.
        {"Ba at 20 kV", 20.0, {{"Ba", "Lgamma", 5.650}, {"Ba", "Lbeta", 4.912}, {"Ba", "Lalpha", 4.465}}, "Ba", "Lalpha"},
        // The only matched line cannot be excited: no row, a reason.
        {"W L at 10 kV", 10.0, {{"W", "Lalpha", 8.397}}, "W", ""},
    };
    for (const Case& c : cases) {
        QuantRequest request = request_at(c.e0_kev);
        request.matches = c.matches;
        request.peaks.push_back(peak(1.740, 5000.0));
        request.matches.push_back(QuantElementMatch{"Si", "Kalpha", 1.740});
        for (const QuantElementMatch& m : c.matches) {
            request.peaks.push_back(peak(m.line_energy_kev, m.line.starts_with("K") ? 1000.0 : 3000.0));
        }
        const QuantResult result = quantify(request, provider);
        ASSERT_EQ(result.status, QuantStatus::ready) << c.what << ": " << result.message;
        const QuantRow* row = row_of(result, c.element);
        if (std::string(c.line).empty()) {
            EXPECT_EQ(row, nullptr) << c.what;
            ASSERT_EQ(result.skipped.size(), 1u) << c.what;
            EXPECT_EQ(result.skipped[0].element, c.element);
            EXPECT_NE(result.skipped[0].reason.find("10.0 kV"), std::string::npos) << result.skipped[0].reason;
            EXPECT_NE(result.message.find(c.element), std::string::npos) << result.message;
            continue;
        }
        ASSERT_NE(row, nullptr) << c.what;
        EXPECT_EQ(row->line, c.line) << c.what;
        EXPECT_TRUE(result.skipped.empty()) << c.what << ": " << result.skipped.front().element;
    }
}

// A line on a peak that another element labels first counts only with the part of the peak the
// fit gives it, and the element takes a peak of its own where it has one.
TEST(LineChoiceTest, SharedPeaks) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    QuantRequest request = request_at(20.0);
    request.uncertainty_budget = false;
    request.peaks = {peak(2.31, 4000.0), peak(10.55, 800.0)};
    // S K-alpha and Mo L-alpha share the 2.31 keV peak (the fit gives Mo 30 %); Pb has its own
    // L-alpha peak and a share of the same overlap through M-alpha.
    request.matches = {{"S", "Kalpha", 2.308, true, 0.6},
                       {"Mo", "Lalpha", 2.293, false, 0.3},
                       {"Pb", "Malpha", 2.342, false, 0.1},
                       {"Pb", "Lalpha", 10.55, true, 1.0}};
    const QuantResult result = quantify(request, provider);
    ASSERT_EQ(result.status, QuantStatus::ready) << result.message;
    const QuantRow* s = row_of(result, "S");
    const QuantRow* mo = row_of(result, "Mo");
    const QuantRow* pb = row_of(result, "Pb");
    ASSERT_TRUE(s && mo && pb);
    EXPECT_EQ(pb->line, "Lalpha");
    EXPECT_EQ(mo->line, "Lalpha");
    const auto weights = provider.element_line_weights_at(request.element_lines_resource,
                                                          request.element_database_resource,
                                                          request.edge_energy_resource, 20.0, 35.0);
    ASSERT_TRUE(weights);
    EXPECT_NEAR(s->intensity_ratio, 4000.0 * 0.6 / weights->at("S|Kalpha"), 1e-9);
    EXPECT_NEAR(mo->intensity_ratio, 4000.0 * 0.3 / weights->at("Mo|Lalpha"), 1e-9);
    EXPECT_NEAR(pb->intensity_ratio, 800.0 / weights->at("Pb|Lalpha"), 1e-9);
}

// Between two usable lines of a family without its alpha line, the one whose counts are the more
// precise: Mo L-beta holding a third of the Pb M-beta peak at 25 kV against L-gamma (50 times
// weaker) on its own small peak, and the same L-beta holding a sliver of that peak against it.
TEST(LineChoiceTest, SharedLineAgainstAWeakLineOnItsOwnPeak) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    struct SharedCase {
        double lbeta_share;
        const char* line;
    };
    for (const SharedCase& c : {SharedCase{0.33, "Lbeta"}, SharedCase{0.01, "Lgamma"}}) {
        QuantRequest request = request_at(25.0);
        request.peaks = {peak(2.405, 24000.0), peak(2.831, 700.0)};
        request.matches = {{"Pb", "Mbeta", 2.443, true, 1.0 - c.lbeta_share},
                           {"Mo", "Lbeta", 2.395, false, c.lbeta_share},
                           {"Mo", "Lgamma", 2.831, true, 1.0}};
        const QuantResult result = quantify(request, provider);
        ASSERT_EQ(result.status, QuantStatus::ready) << result.message;
        const QuantRow* mo = row_of(result, "Mo");
        ASSERT_NE(mo, nullptr) << c.lbeta_share;
        EXPECT_EQ(mo->line, c.line) << c.lbeta_share;
    }
}

// A listed element without a line gets 0 flagged below its detection limit, from the background
// and the other elements' lines under its best line; an element the table does not know is
// skipped with the reason.
TEST(LineChoiceTest, ListedElementsWithoutALine) {
    const CachedResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    QuantRequest request = request_at(20.0);
    request.peaks = {peak(1.740, 10000.0)};
    request.matches = {{"Si", "Kalpha", 1.740}};
    request.listed_elements = {"Si", "Cu", "Xx"};
    double asked_at = 0.0;
    request.counts_under_line = [&](std::string_view, double energy_kev) {
        asked_at = energy_kev;
        return CountsUnderLine{400.0, 0.0};
    };
    const QuantResult result = quantify(request, provider);
    ASSERT_EQ(result.status, QuantStatus::ready) << result.message;
    const QuantRow* cu = row_of(result, "Cu");
    ASSERT_NE(cu, nullptr);
    EXPECT_TRUE(cu->below_detection_limit);
    EXPECT_EQ(cu->mass_fraction, 0.0);
    EXPECT_EQ(cu->line, "Kalpha");
    EXPECT_NEAR(asked_at, cu->line_energy_kev, 1e-12);
    // 3 sqrt(2 x 400) / w(Cu K-alpha) over Si's intensity ratio 10000 / w(Si K-alpha).
    const auto weights = provider.element_line_weights_at(request.element_lines_resource,
                                                          request.element_database_resource,
                                                          request.edge_energy_resource, 20.0, 35.0);
    ASSERT_TRUE(weights);
    const double per_count = 1.0 / weights->at("Cu|Kalpha") / (10000.0 / weights->at("Si|Kalpha"));
    const double expected = 3.0 * std::sqrt(800.0) * per_count;
    EXPECT_NEAR(cu->detection_limit, expected, 1e-12 * expected);
    EXPECT_FALSE(row_of(result, "Si")->below_detection_limit);
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(result.skipped[0].element, "Xx");
    EXPECT_NE(result.message.find("Xx"), std::string::npos);

    // Beside another element's fitted peak the line must stand out of that peak's counts and of
    // 5 % of them, the error of its fit.
    request.counts_under_line = [&](std::string_view element, double) {
        return CountsUnderLine{400.0, element == "Cu" ? 1e6 : 0.0};
    };
    const QuantResult beside = quantify(request, provider);
    ASSERT_NE(row_of(beside, "Cu"), nullptr);
    const double spread = std::sqrt(2.0 * (400.0 + 1e6) + 5e4 * 5e4);
    EXPECT_NEAR(row_of(beside, "Cu")->detection_limit, 3.0 * spread * per_count, 1e-9 * spread * per_count);
}

}  // namespace
}  // namespace tyx::algorithm
