#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "tyx/algorithm/resource_provider.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/analysis/quant_step.h"

namespace tyx::analysis {
namespace {

TEST(WindowCounts, RoundedClampedWindow) {
    const std::vector<double> counts{5, 10, 20, 10, 5};
    const std::vector<double> background{4, 4, -1, 4, 4};
    // Window 0.6..2.4 rounds to 1..2: background 4 + 0 (negative floored), net 6 + 20.
    EXPECT_EQ(window_counts(counts, background, 0.6, 2.4), std::make_pair(26.0, 4.0));
    // Swapped and beyond the ends: 0..4.
    EXPECT_EQ(window_counts(counts, background, 9.0, -3.0), std::make_pair(1.0 + 6 + 20 + 6 + 1, 16.0));
    // Channels under the background count against the net (the noise of a weak peak's tails
    // goes both ways); only the whole window's net is floored at 0.
    EXPECT_EQ(window_counts({3, 12, 3}, {5, 5, 5}, 0, 2), std::make_pair(3.0, 15.0));
    EXPECT_EQ(window_counts({3, 6, 3}, {5, 5, 5}, 0, 2), std::make_pair(0.0, 15.0));
    // A background one channel short: nothing.
    EXPECT_EQ(window_counts(counts, {4, 4, 4, 4}, 0, 4), std::make_pair(0.0, 0.0));
    EXPECT_EQ(window_counts({}, {}, 0, 4), std::make_pair(0.0, 0.0));
}

TEST(MergeQuantRows, RowsOfOneElementBecomeOne) {
    std::vector<models::QuantResultRow> rows{
        {"Fe", "Kalpha", 0.0, 1.0, 10.0, 8.0, 0.05, 0.0},
        {"", "", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
        {"Si", "", 1.74, 2.0, 30.0, 40.0, 0.02, 0.3},
        {"Fe", "Lalpha", 0.70, 0.5, 2.0, 1.0, 0.09, 0.4},
        {"Fe", "Kalpha", 6.40, 0.5, 1.0, 1.0, 0.01, 0.2},
    };
    rows[0].net_counts = 100.0;
    rows[3].net_counts = 20.0;
    rows[4].net_counts = 5.0;
    merge_quant_rows(rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].element, "Fe");
    EXPECT_EQ(rows[0].line, "Kalpha/Lalpha");
    EXPECT_DOUBLE_EQ(rows[0].weight_percent, 13.0);
    EXPECT_DOUBLE_EQ(rows[0].atom_percent, 10.0);
    EXPECT_DOUBLE_EQ(rows[0].net_intensity, 2.0);
    EXPECT_DOUBLE_EQ(rows[0].net_counts, 125.0);  // the element's counts over its lines
    EXPECT_DOUBLE_EQ(rows[0].sigma, 0.09);
    EXPECT_DOUBLE_EQ(rows[0].detection_limit, 0.2);   // 0 replaced by 0.4, then the smaller 0.2
    EXPECT_DOUBLE_EQ(rows[0].line_energy_kev, 0.70);  // the first positive energy
    EXPECT_EQ(rows[1].element, "");
    EXPECT_EQ(rows[2].line, "");

    std::vector<models::QuantResultRow> single{{"Fe", "Ka", 0, 0, 10, 0, 0, 0}};
    merge_quant_rows(single);
    EXPECT_EQ(single.size(), 1u);
}

// Resource files in memory, recording every path asked for.
class FakeProvider final : public algorithm::AlgorithmResourceProvider {
public:
    bool exists(const std::string& path) const override {
        asked.insert(path);
        return files.count(path) != 0;
    }
    std::optional<std::string> read(const std::string& path) const override {
        asked.insert(path);
        const auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    std::map<std::string, std::string> files;
    mutable std::set<std::string> asked;
};

class QuantStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        provider.files["databases/stage1b_quant_calibration.csv"] = "# none\n";
        provider.files["databases/element_lines_nist.csv"] =
            "Si,Kalpha,1.7396,1.0\nFe,Kalpha,6.4008,1.0\nZz,Kalpha,3.0,1.0\n";
        provider.files["databases/ElamDB_Brief.ndb"] =
            "Element Si Z 14 density 2.329 weight 28.0850 g/mol\nEndElement\n"
            "Element Fe Z 26 density 7.86 weight 55.8450 g/mol\nEndElement\n";
        request.task_id = "task";
        request.quant_method = 2;
        add_peak(174.0, 1.7396, "Si", 1000.0);
        add_peak(640.0, 6.4008, "Fe", 1000.0);
        counts.assign(1000, 10.0);
        background.assign(1000, 10.0);
        for (int i = 170; i <= 178; ++i) counts[i] += 100.0;  // 900 net counts for Si
        // Fe's window holds no net counts: its legacy 1000 stand in.
    }
    void add_peak(double channel, double energy, const char* element, double net) {
        algorithm::LegacyPeak peak;
        peak.channel = channel;
        peak.energy_kev = energy;
        peak.net_counts = net;
        peak.window_left = channel - 4;
        peak.window_right = channel + 4;
        peak.fwhm_ev = 120.0;
        peaks.push_back(peak);
        peaks.add_label(peaks.size() - 1, algorithm::LegacyPeakLabel{element, "Kalpha", energy, 0.0, net});
    }
    models::AnalysisResultBundle run() {
        models::AnalysisResultBundle bundle;
        bundle.fit_components = components;
        apply_quant_method(request, provider, peaks, counts, background, bundle);
        return bundle;
    }
    // A fitted curve of the element: height over channels from...to.
    void add_curve(const char* element, std::size_t from, std::size_t to, double height) {
        models::FitComponent component;
        component.element = element;
        component.curve.assign(counts.size(), 0.0);
        for (std::size_t i = from; i <= to; ++i) component.curve[i] = height;
        components.push_back(component);
    }
    double net_intensity(const models::AnalysisResultBundle& bundle, const std::string& element) {
        for (const auto& row : bundle.quant_rows) {
            if (row.element == element) return row.net_intensity;
        }
        ADD_FAILURE() << element << " has no row";
        return 0.0;
    }
    FakeProvider provider;
    models::AnalysisRequest request;
    algorithm::LegacyPeakCollection peaks;
    std::vector<double> counts;
    std::vector<double> background;
    std::vector<models::FitComponent> components;
};

TEST_F(QuantStepTest, NoMethodIsANote) {
    request.quant_method = 0;
    const auto bundle = run();
    EXPECT_EQ(bundle.quant_status, 2);
    EXPECT_EQ(bundle.quant_message, "未选择定量方法");
    EXPECT_TRUE(bundle.quant_rows.empty());
    EXPECT_TRUE(provider.asked.empty());
}

TEST_F(QuantStepTest, StandardMethodRowsInPercentWithAtomicPercent) {
    const auto bundle = run();
    EXPECT_EQ(bundle.quant_method, 2);
    EXPECT_EQ(bundle.quant_status, 0);
    ASSERT_EQ(bundle.quant_rows.size(), 2u);
    // Equal line weights: mass fractions 1000 / 1900 (Fe) and 900 / 1900 (Si), largest first.
    EXPECT_EQ(bundle.quant_rows[0].element, "Fe");
    EXPECT_NEAR(bundle.quant_rows[0].weight_percent, 100.0 * 1000 / 1900, 1e-9);
    EXPECT_NEAR(bundle.quant_rows[1].weight_percent, 100.0 * 900 / 1900, 1e-9);
    // Atomic percent from the weights 55.845 and 28.085 of the atomic-data text.
    const double fe = 1000.0 / 55.845, si = 900.0 / 28.085;
    EXPECT_NEAR(bundle.quant_rows[0].atom_percent, 100.0 * fe / (fe + si), 1e-9);
    EXPECT_NEAR(bundle.quant_rows[1].atom_percent, 100.0 * si / (fe + si), 1e-9);
    EXPECT_GT(bundle.quant_rows[0].sigma, 0.0);
    // No matrix correction: the edge table is never asked for.
    EXPECT_EQ(provider.asked.count("databases/edge_energies.csv"), 0u);
}

TEST_F(QuantStepTest, PreferredAtomicDataFileWins) {
    // The preferred file knows only Si: Fe gets 0 atomic percent and Si alone makes 100.
    provider.files["databases/ElamDB_Brief_PLM.ndb"] = "Element Si Z 14 density 2.329 weight 28.0850 g/mol\n";
    const auto bundle = run();
    ASSERT_EQ(bundle.quant_rows.size(), 2u);
    EXPECT_DOUBLE_EQ(bundle.quant_rows[0].atom_percent, 0.0);
    EXPECT_DOUBLE_EQ(bundle.quant_rows[1].atom_percent, 100.0);
    // Without any atomic data every atomic percent is 0.
    provider.files.erase("databases/ElamDB_Brief_PLM.ndb");
    provider.files.erase("databases/ElamDB_Brief.ndb");
    const auto bare = run();
    ASSERT_EQ(bare.quant_rows.size(), 2u);
    EXPECT_DOUBLE_EQ(bare.quant_rows[0].atom_percent + bare.quant_rows[1].atom_percent, 0.0);
}

TEST_F(QuantStepTest, ExcludedElementsAndCoreRefusals) {
    request.excluded_elements = {"Fe"};
    auto bundle = run();
    ASSERT_EQ(bundle.quant_rows.size(), 1u);
    EXPECT_EQ(bundle.quant_rows[0].element, "Si");
    EXPECT_DOUBLE_EQ(bundle.quant_rows[0].weight_percent, 100.0);

    // An element without a line weight is listed as excluded with the core's reason.
    request.excluded_elements.clear();
    add_peak(300.0, 3.0, "Xx", 500.0);
    bundle = run();
    ASSERT_EQ(bundle.quant_excluded_elements.size(), 1u);
    EXPECT_EQ(bundle.quant_excluded_elements[0].element, "Xx");
    EXPECT_FALSE(bundle.quant_excluded_elements[0].reason.empty());

    // No sample asset id and no task id: invalid input.
    request.task_id.clear();
    bundle = run();
    EXPECT_EQ(bundle.quant_status, 1);
    EXPECT_FALSE(bundle.quant_message.empty());
    EXPECT_TRUE(bundle.quant_rows.empty());

    // Missing calibration table: blocked.
    request.task_id = "task";
    provider.files.erase("databases/stage1b_quant_calibration.csv");
    bundle = run();
    EXPECT_EQ(bundle.quant_status, 2);
}

// A peak's counts go to a label by its element's fitted curve among every fitted curve in the
// window (an element fitted there without a label keeps its part), and within the element to the
// line by the lines' weights times their response in the window.
TEST_F(QuantStepTest, PeakCountsGoToTheLineByTheFittedCurvesAndTheLineWeights) {
    // Si's window (900 net counts) holds Si's curve and three times as much of an unlabelled one.
    add_curve("Si", 170, 178, 25.0);
    add_curve("Pb", 170, 178, 75.0);
    auto bundle = run();
    EXPECT_NEAR(net_intensity(bundle, "Si"), 900.0 * 0.25, 1e-6);
    EXPECT_NEAR(net_intensity(bundle, "Fe"), 1000.0, 1e-6);  // no curve in its window: all of it

    // A neighbour of the same family 4 eV away, half as strong, takes a third of Si's counts.
    components.clear();
    add_curve("Si", 170, 178, 25.0);
    request.calibration_slope_kev_per_channel = 0.01;
    provider.files["periodic-table/stage1b_periodic_table.csv"] = "Si,Silicon,14,28.085\nFe,Iron,26,55.845\n";
    provider.files["databases/element_lines_nist.csv"] =
        "Si,Kalpha,1.7396,1.0\nSi,Kbeta,1.7400,0.5\nFe,Kalpha,6.4008,1.0\n";
    bundle = run();
    EXPECT_NEAR(net_intensity(bundle, "Si") / 900.0, 2.0 / 3.0, 0.003);
    // One far outside the window takes nothing.
    const auto with_kbeta_at = [&](const char* kev) {
        provider.files["databases/element_lines_nist.csv"] =
            std::string("Si,Kalpha,1.7396,1.0\nSi,Kbeta,") + kev + ",0.5\nFe,Kalpha,6.4008,1.0\n";
        return net_intensity(run(), "Si");
    };
    EXPECT_NEAR(with_kbeta_at("1.9400"), 900.0, 0.01);

    // A neighbour just over one of the element's own edges shares as well, by the pure element's
    // weights, which absorb it the most: a little less than its third.
    request.beam_energy_kev = 15.0;
    provider.files["databases/edge_energies.csv"] = "14,1739.8,149.7,99.8,99.2,0,0,0,0,0,0\n26,7112,846,721,708,0,0,0,0,0,0\n";
    const double part = with_kbeta_at("1.7400") / 900.0;
    EXPECT_GT(part, 2.0 / 3.0);
    EXPECT_LT(part, 0.75);
}

// A label whose element the fit gives nothing in the peak's window, where another element's curve
// stands, holds none of the peak: the fit gave it to the other (Ag L-gamma2 under the Te L-alpha
// label gave Te 9 wt% of pure Ag at 5 kV). The element is left out with that reason; a window
// without any curve stays its label's.
TEST_F(QuantStepTest, APeakTheFitGivesToAnotherElementHoldsNothingForItsLabel) {
    add_curve("Pb", 170, 178, 75.0);
    const auto bundle = run();
    ASSERT_EQ(bundle.quant_rows.size(), 1u);
    EXPECT_EQ(bundle.quant_rows[0].element, "Fe");
    EXPECT_NEAR(bundle.quant_rows[0].weight_percent, 100.0, 1e-9);
    const auto si = std::find_if(bundle.quant_excluded_elements.begin(), bundle.quant_excluded_elements.end(),
                                 [](const models::QuantExcludedElement& e) { return e.element == "Si"; });
    ASSERT_NE(si, bundle.quant_excluded_elements.end());
    EXPECT_NE(si->reason.find("归属其他元素"), std::string::npos) << si->reason;
}

// An element the fit holds on a peak that another element's line labels may be quantified from
// its alpha line there, at its curve's share of the window (Pb M-alpha in Mo L-alpha's peak where
// Pb is named from L-alpha at U = 1.15); a curve under a tenth of the window gives no such line.
TEST_F(QuantStepTest, AFittedElementsAlphaLineOnAnotherElementsPeakServesAtItsShare) {
    peaks = algorithm::LegacyPeakCollection{};
    add_peak(174.0, 1.7396, "Si", 1000.0);
    request.calibration_slope_kev_per_channel = 0.01;
    provider.files["periodic-table/stage1b_periodic_table.csv"] = "Si,Silicon,14,28.085\nFe,Iron,26,55.845\n";
    provider.files["databases/element_lines_nist.csv"] =
        "Si,Kalpha,1.7396,1.0\nFe,Lalpha,1.7500,1.0\nFe,Kalpha,6.4008,1.0\n";
    add_curve("Si", 170, 178, 70.0);
    add_curve("Fe", 170, 178, 30.0);
    auto bundle = run();
    EXPECT_NEAR(net_intensity(bundle, "Si"), 900.0 * 0.7, 1e-6);
    EXPECT_NEAR(net_intensity(bundle, "Fe"), 900.0 * 0.3, 1e-6);
    for (const auto& row : bundle.quant_rows) {
        if (row.element == "Fe") {
            EXPECT_EQ(row.line, "Lalpha");
        }
    }

    components.clear();
    add_curve("Si", 170, 178, 95.0);
    add_curve("Fe", 170, 178, 5.0);
    bundle = run();
    EXPECT_TRUE(std::none_of(bundle.quant_rows.begin(), bundle.quant_rows.end(),
                             [](const models::QuantResultRow& row) { return row.element == "Fe"; }));

    // A peak its own weaker line labels (the line nearest its top) has the alpha line beside it
    // too, within half a width of the top; on the flank of a peak, an alpha line is not offered.
    const auto fe_line_with_alpha_at = [&](const char* alpha_kev) {
        provider.files["databases/element_lines_nist.csv"] = std::string("Fe,Lalpha,") + alpha_kev +
                                                             ",1.0\nFe,Lbeta,1.7396,0.5\nFe,Kalpha,6.4008,1.0\n";
        peaks = algorithm::LegacyPeakCollection{};
        add_peak(174.0, 1.7396, "Si", 1000.0);
        algorithm::LegacyPeak narrow = peaks[0];
        narrow.fwhm_ev = 60.0;  // half a width: 30 eV; the window reaches 40 eV
        peaks = algorithm::LegacyPeakCollection{};
        peaks.push_back(narrow);
        peaks.add_label(0, algorithm::LegacyPeakLabel{"Fe", "Lbeta", 1.7396, 0.0, 1000.0});
        components.clear();
        add_curve("Si", 170, 178, 50.0);
        add_curve("Fe", 170, 178, 50.0);
        for (const auto& row : run().quant_rows) {
            if (row.element == "Fe") return row.line;
        }
        return std::string();
    };
    EXPECT_EQ(fe_line_with_alpha_at("1.7200"), "Lalpha");
    EXPECT_EQ(fe_line_with_alpha_at("1.7750"), "Lbeta");
}

// A family whose only own label is a weak line (under a quarter of its strongest) still has its
// alpha line on another element's peak where the fit puts it there (Mo K-alpha under Zr K-beta's
// label at 30 kV, with only Mo K-beta, a sixth of K-alpha, on a peak of its own: Mo was read from
// K-beta at 1.62 of its share); a principal line of its own keeps the family to its own peaks.
TEST_F(QuantStepTest, AWeakOwnLabelLeavesTheFamilysAlphaLineOnAnotherElementsPeak) {
    const auto fe_line_with_own_label_weighing = [&](const char* weight) {
        peaks = algorithm::LegacyPeakCollection{};
        add_peak(174.0, 1.7396, "Si", 1000.0);
        algorithm::LegacyPeak own = peaks[0];
        own.channel = 120.0;
        own.energy_kev = 1.2;
        own.window_left = 116.0;
        own.window_right = 124.0;
        own.labels.clear();
        peaks.push_back(own);
        peaks.add_label(1, algorithm::LegacyPeakLabel{"Fe", "Ll", 1.2, 0.0, 300.0});
        request.calibration_slope_kev_per_channel = 0.01;
        provider.files["periodic-table/stage1b_periodic_table.csv"] = "Si,Silicon,14,28.085\nFe,Iron,26,55.845\n";
        provider.files["databases/element_lines_nist.csv"] = std::string("Si,Kalpha,1.7396,1.0\nFe,Lalpha,1.7500,1.0\nFe,Ll,1.2000,") +
                                                             weight + "\nFe,Kalpha,6.4008,1.0\n";
        components.clear();
        add_curve("Si", 170, 178, 70.0);
        add_curve("Fe", 170, 178, 30.0);
        for (const auto& row : run().quant_rows) {
            if (row.element == "Fe") return row.line;
        }
        return std::string();
    };
    EXPECT_EQ(fe_line_with_own_label_weighing("0.1"), "Lalpha");
    EXPECT_EQ(fe_line_with_own_label_weighing("0.5"), "Ll");
}

// Under a run of lines wider than the background's reach, where the background stands on a
// plateau over the continuum, the peak's counts are taken over the chord between the run's ends;
// not below 1 keV, where the window's edges step the continuum.
TEST_F(QuantStepTest, BackgroundUnderARunOfLinesFollowsTheChordAboveOneKev) {
    for (std::size_t i = 140; i <= 210; ++i) counts[i] = 110.0;  // lines of 100 on a continuum of 10
    for (std::size_t i = 150; i <= 200; ++i) background[i] = 60.0;
    add_curve("Si", 140, 210, 100.0);
    struct Case {
        double kev_per_channel;
        double si_net;
    };
    for (const Case& c : {Case{0.01, 900.0}, Case{0.005, 450.0}}) {  // the run starts at 1.4 or 0.7 keV
        request.calibration_slope_kev_per_channel = c.kev_per_channel;
        const auto bundle = run();
        EXPECT_NEAR(net_intensity(bundle, "Si"), c.si_net, 1e-6) << c.kev_per_channel;
    }
}


// Below 3 keV the background's level comes from the counts beside the fitted lines: an opening
// that stands 10 % under a flat continuum there is lifted to it under the peak; above 3 keV, or
// with no fitted line to tell the continuum from the lines, the background stays as given.
TEST_F(QuantStepTest, BackgroundBelowThreeKevStandsOnTheCountsBesideTheLines) {
    background.assign(counts.size(), 9.0);
    struct Case {
        double kev_per_channel;  // the Si window at 0.87 or 3.48 keV
        bool fitted;
        double si_net;
    };
    for (const Case& c : {Case{0.005, true, 900.0}, Case{0.02, true, 909.0}, Case{0.005, false, 909.0}}) {
        components.clear();
        if (c.fitted) {
            add_curve("Si", 170, 178, 100.0);
        }
        request.calibration_slope_kev_per_channel = c.kev_per_channel;
        EXPECT_NEAR(net_intensity(run(), "Si"), c.si_net, 1e-6) << c.kev_per_channel << (c.fitted ? " fitted" : "");
    }
}

}  // namespace
}  // namespace tyx::analysis
