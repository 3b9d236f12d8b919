#include "tyx/algorithm/confusable_elements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "tyx/algorithm/resource_provider.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::algorithm {
namespace {

ElementCatalogue shipped_catalogue() {
    const FilesystemAlgorithmResourceProvider provider(TYX_ALGORITHM_RESOURCE_DIR);
    const auto table = provider.read("periodic-table/stage1b_periodic_table.csv");
    const auto lines = provider.read("databases/element_lines_nist.csv");
    if (!table || !lines) {
        return {};
    }
    return load_element_catalogue(*table, *lines);
}

const models::ConfusableElementRow* row_for(const std::vector<models::ConfusableElementRow>& rows,
                                            const std::string& symbol) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.symbol == symbol; });
    return it == rows.end() ? nullptr : &*it;
}

// With a Fano factor of 0 the resolution model is flat: FWHM = reference FWHM at every energy,
// which makes the window boundaries exact by hand.
ConfusableSearchSettings flat_129_ev() {
    ConfusableSearchSettings s;
    s.fano_factor = 0.0;
    return s;
}

TEST(ConfusableElements, SulfurOverlapsMolybdenumAndLeadWithConfirmingLines) {
    const auto catalogue = shipped_catalogue();
    ASSERT_TRUE(catalogue.valid);
    const auto rows = find_confusable_rows(catalogue, "S", ConfusableSearchSettings{});
    ASSERT_FALSE(rows.empty());
    ASSERT_LE(rows.size(), 8u);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_LE(rows[i - 1].min_separation_ratio, rows[i].min_separation_ratio);
    }

    // S Ka 2.309 keV against Pb Ma 2.342 keV: 33 eV apart, far inside half the FWHM (~89 eV);
    // S Kb 2.465 keV against Pb Mb 2.444 keV is closer still and comes first.
    const auto* pb = row_for(rows, "Pb");
    ASSERT_NE(pb, nullptr);
    EXPECT_TRUE(pb->severe);
    ASSERT_GE(pb->line_pairs.size(), 2u);
    EXPECT_EQ(pb->line_pairs[0].base_line, "K\u03b2");
    EXPECT_EQ(pb->line_pairs[0].other_line, "M\u03b2");
    const auto ka_ma = std::find_if(pb->line_pairs.begin(), pb->line_pairs.end(), [](const auto& p) {
        return p.base_line == "K\u03b1" && p.other_line == "M\u03b1";
    });
    ASSERT_NE(ka_ma, pb->line_pairs.end());
    EXPECT_NEAR(ka_ma->delta_ev, 33.0, 2.0);
    EXPECT_TRUE(ka_ma->severe);
    // Lead is confirmed by its L alpha line near 10.55 keV, clear of every sulfur line.
    EXPECT_EQ(pb->confirm_line, "L\u03b1");
    EXPECT_NEAR(pb->confirm_energy_kev, 10.55, 0.02);

    // S Ka against Mo La 2.293 keV: 17 eV apart; Mo is confirmed by its K alpha1 at 17.48 keV (the
    // table writes K alpha2, 105 eV below, apart; together they lay at 17.45 keV).
    const auto* mo = row_for(rows, "Mo");
    ASSERT_NE(mo, nullptr);
    EXPECT_TRUE(mo->severe);
    EXPECT_EQ(mo->confirm_line, "K\u03b1");
    EXPECT_NEAR(mo->confirm_energy_kev, 17.48, 0.02);
    EXPECT_LT(mo->min_separation_ratio, pb->min_separation_ratio);

    // A beam of 10 keV removes Mo Ka from the candidates: Mo is then confirmed by nothing
    // stronger than a clear L line, or by none.
    ConfusableSearchSettings low_beam;
    low_beam.max_energy_kev = 10.0;
    const auto low_rows = find_confusable_rows(catalogue, "S", low_beam);
    const auto* mo_low = row_for(low_rows, "Mo");
    ASSERT_NE(mo_low, nullptr);
    EXPECT_NE(mo_low->confirm_line, "K\u03b1");
}

TEST(ConfusableElements, PairWindowsAndLineLimitsFollowTheSettings) {
    const std::string table = "A,Alpha,1\nB,Bravo,2\nC,Charlie,3\nD,Delta,4\nE,Echo,5\nF,Foxtrot,6\n";
    const std::string lines =
        "A,Kalpha,5.000,1.0\n"
        "A,Kbeta,20.0,1.0\n"     // at max_energy_kev: not considered
        "B,Kalpha,5.100,1.0\n"   // 100 eV: close, not severe
        "B,Lalpha,9.000,0.5\n"   // clear: confirming line
        "C,Kalpha,5.064,1.0\n"   // 64 eV: severe (below half of 129 eV)
        "D,Kalpha,5.130,1.0\n"   // 130 eV: no pair
        "E,Kalpha,5.050,0.05\n"  // weak but at the intensity limit: considered
        "E,Kalpha1,0.15,1.0\n"   // at the lower energy limit: considered, read with its index
        "F,Kalpha,19.99,1.0\n";  // paired with nothing (A's 20 keV line is out)
    const auto catalogue = load_element_catalogue(table, lines);
    ASSERT_TRUE(catalogue.valid);
    const auto rows = find_confusable_rows(catalogue, "A", flat_129_ev());

    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].symbol, "E");
    EXPECT_EQ(rows[1].symbol, "C");
    EXPECT_EQ(rows[2].symbol, "B");
    EXPECT_TRUE(rows[1].severe);
    EXPECT_NEAR(rows[1].min_separation_ratio, 64.0 / 129.0, 1e-9);
    EXPECT_FALSE(rows[2].severe);
    EXPECT_NEAR(rows[2].line_pairs[0].delta_ev, 100.0, 1e-9);
    EXPECT_DOUBLE_EQ(rows[2].line_pairs[0].fwhm_ev, 129.0);
    EXPECT_EQ(rows[2].confirm_line, "L\u03b1");
    EXPECT_DOUBLE_EQ(rows[2].confirm_energy_kev, 9.0);
    // C has no clear line.
    EXPECT_EQ(rows[1].confirm_line, "");
    EXPECT_DOUBLE_EQ(rows[1].confirm_energy_kev, 0.0);
    // E's 0.15 keV line is clear of A; it outranks the weak paired line. A label with a
    // Siegbahn index reads like the one without ("Kα1", as the analysis page names it "K-α1").
    EXPECT_EQ(rows[0].confirm_line, "K\u03b11");

    const auto lines_of_e = candidate_lines(*find_element(catalogue, "E"), flat_129_ev());
    ASSERT_EQ(lines_of_e.size(), 2u);
    EXPECT_EQ(lines_of_e[0].name, "K\u03b1");

    EXPECT_TRUE(find_confusable_rows(catalogue, "Zz", flat_129_ev()).empty());
}

TEST(ConfusableElements, KeepsTheClosestEightRows) {
    std::string table = "T,Target,1\n";
    std::string lines = "T,Kalpha,5.0,1.0\n";
    for (int i = 0; i < 10; ++i) {
        const std::string symbol = "E" + std::to_string(i);
        table += symbol + ",x," + std::to_string(i + 2) + "\n";
        // 10, 20, ... 100 eV from the target line, listed farthest first.
        lines += symbol + ",Kalpha," + std::to_string(5.0 + 0.01 * (10 - i)) + ",1.0\n";
    }
    const auto rows = find_confusable_rows(load_element_catalogue(table, lines), "T", flat_129_ev());
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows.front().symbol, "E9");
    EXPECT_EQ(rows.back().symbol, "E2");
}

TEST(ConfusableElements, DisplayNames) {
    EXPECT_EQ(display_line_name("Kalpha"), "K\u03b1");
    EXPECT_EQ(display_line_name("Kbeta"), "K\u03b2");
    EXPECT_EQ(display_line_name("Lgamma"), "L\u03b3");
    EXPECT_EQ(display_line_name("Mbeta"), "M\u03b2");
    EXPECT_EQ(display_line_name("Mgamma"), "Mgamma");
    EXPECT_EQ(display_line_name("Lbeta2"), "L\u03b22");
    EXPECT_EQ(display_line_name("Kalpha2"), "K\u03b12");
    EXPECT_EQ(display_line_name("M3N1"), "M3N1");
    EXPECT_EQ(display_line_name("2"), "2");
    EXPECT_EQ(display_line_name("kalpha"), "kalpha");
}

TEST(ConfusableElements, UnusableResourcesGiveAnEmptyListWithoutThrowing) {
    namespace fs = std::filesystem;
    EXPECT_TRUE(search_confusable_elements({}, "S", 0.0, 0.0).empty());
    EXPECT_FALSE(search_confusable_elements(TYX_ALGORITHM_RESOURCE_DIR, "S", 0.0, 0.0).empty());

    const tyx::testing::TempDir folder("confusable");
    const fs::path root = folder.path();
    fs::create_directories(root / "periodic-table");
    fs::create_directories(root / "databases");
    std::ofstream(root / "periodic-table/stage1b_periodic_table.csv") << "S,Sulfur,16\nPb,Lead,82\n";
    std::ofstream(root / "databases/element_lines_nist.csv") << "S,Kalpha,2.31,1\nPb,Malpha,two,1\n";
    std::vector<models::ConfusableElementRow> rows;
    EXPECT_NO_THROW(rows = search_confusable_elements(root, "S", 0.0, 0.0));
    EXPECT_TRUE(rows.empty());
    fs::remove(root / "databases/element_lines_nist.csv");
    EXPECT_TRUE(search_confusable_elements(root, "S", 0.0, 0.0).empty());
}

}  // namespace
}  // namespace tyx::algorithm
