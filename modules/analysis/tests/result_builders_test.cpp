#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tyx/analysis/result_builders.h"

namespace tyx::analysis {
namespace {

using models::AnalysisPeakRow;
using models::AnalysisRequest;
using models::AnalysisResultBundle;
using models::PointSpectrum;

AnalysisPeakRow peak_row(const char* element, int left, int right, double channel = 0.0) {
    AnalysisPeakRow row;
    row.element = element;
    row.window_left = left;
    row.window_right = right;
    row.channel = channel;
    return row;
}

PointSpectrum point(int x, int y, std::vector<double> counts, double live_time = 1.0) {
    PointSpectrum p;
    p.x = x;
    p.y = y;
    p.counts = std::move(counts);
    p.live_time_seconds = live_time;
    return p;
}

TEST(DeadTimeFactor, ModelsAndDegenerateInput) {
    struct Case {
        double tau_us;
        bool paralyzable;
        double total_counts;
        double live_time;
        double expected;
    };
    // Non-paralyzable: 1 / (1 - tau r), 20 once 1 - tau r is 0.05 or less. Paralyzable: x / c with
    // x e^-x = c; for c = 0.2, x = -W0(-0.2) = 0.2591711018 (Lambert W tables).
    const Case cases[] = {
        {0.0, false, 50000.0, 1.0, 1.0},           // no constant: no correction
        {10.0, false, 50000.0, 1.0, 2.0},          // c = 0.5
        {10.0, false, 100000.0, 1.0, 20.0},        // c = 1
        {10.0, false, 50000.0, 0.0, 1.0},          // live time 0
        {10.0, false, 0.0, 1.0, 1.0},              // no counts
        {10.0, true, 20000.0, 1.0, 0.2591711018190737 / 0.2},
        {10.0, true, 200000.0, 1.0, 1.0},  // c = 2 beyond 1/e: clamped root below r -> no correction
    };
    for (const Case& c : cases) {
        AnalysisRequest request;
        request.dead_time_constant_us = c.tau_us;
        request.dead_time_paralyzable = c.paralyzable;
        const auto p = point(0, 0, {c.total_counts / 2, c.total_counts / 2, -100.0}, c.live_time);
        EXPECT_NEAR(dead_time_factor(p, request), c.expected, 1e-9) << c.tau_us << " " << c.total_counts;
    }
}

TEST(WindowNetCounts, LinearBackgroundNeighboursAndMask) {
    // Hand calculation: neighbours q[1] = 2 and q[5] = 6, window 2..4, background 3, 4, 5.
    const std::vector<double> q{0, 2, 10, 10, 10, 6, 0};
    EXPECT_DOUBLE_EQ(window_net_counts(q, peak_row("Fe", 2, 4)), 7 + 6 + 5);
    EXPECT_DOUBLE_EQ(window_net_counts(q, peak_row("Fe", 4, 2)), 18);  // swapped
    // Window beyond the last channel: clamped to 5..6, the left neighbour 10 stands for both.
    EXPECT_DOUBLE_EQ(window_net_counts(q, peak_row("Fe", 5, 40)), 0.0);
    const std::vector<double> tail{1, 1, 4, 9, 12};
    EXPECT_DOUBLE_EQ(window_net_counts(tail, peak_row("Fe", 3, 9)), (9 - 4) + (12 - 4));
    // No neighbours at all: background 0.
    EXPECT_DOUBLE_EQ(window_net_counts({3, 4}, peak_row("Fe", 0, 1)), 7.0);
    EXPECT_DOUBLE_EQ(window_net_counts({}, peak_row("Fe", 0, 1)), 0.0);
    // With a mask a channel counts once across windows.
    std::vector<std::uint8_t> mask(q.size(), 0);
    // Window 2..3, neighbours 2 and 10: background 2 + 8/3 and 2 + 16/3, net 16/3 + 8/3 = 8.
    EXPECT_NEAR(window_net_counts(q, peak_row("Fe", 2, 3), &mask), 8.0, 1e-12);
    // Window 2..4 afterwards: only channel 4 is left, 10 - 5.
    EXPECT_DOUBLE_EQ(window_net_counts(q, peak_row("Fe", 2, 4), &mask), 5.0);
}

TEST(RefinePeakChannel, ClimbsTheFittedSpectrum) {
    AnalysisRequest request;
    request.calibration_slope_kev_per_channel = 0.01;
    AnalysisResultBundle bundle;
    bundle.fitted_counts = {0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0, 0};
    EXPECT_DOUBLE_EQ(refine_peak_channel(request, bundle, 2.2, 130.0), 5.0);
    EXPECT_DOUBLE_EQ(refine_peak_channel(request, bundle, 8.6, 130.0), 5.0);
    // Outside the spectrum: the fractional position stays.
    EXPECT_DOUBLE_EQ(refine_peak_channel(request, bundle, 14.3, 130.0), 14.3);
    EXPECT_DOUBLE_EQ(refine_peak_channel(request, bundle, -3.7, 130.0), -3.7);
    // Flat: equal neighbours are not larger.
    bundle.fitted_counts.assign(12, 7.0);
    EXPECT_DOUBLE_EQ(refine_peak_channel(request, bundle, 3.4, 130.0), 3.0);
    // Step limit: 40 eV at 10 eV per channel is 8 channels; the climb stops after 8 moves.
    bundle.fitted_counts.clear();
    for (int i = 0; i < 30; ++i) bundle.fitted_counts.push_back(i);
    EXPECT_DOUBLE_EQ(refine_peak_channel(request, bundle, 2.0, 40.0), 10.0);
    // Without a fitted spectrum the first spectrum is used.
    bundle.fitted_counts.clear();
    request.spectra.push_back(point(-1, -1, {0, 5, 1}));
    EXPECT_DOUBLE_EQ(refine_peak_channel(request, bundle, 0.0, 0.0), 1.0);
}

TEST(RefinePeakChannel, NeverLeavesTheSpectrum) {
    // Values that compare as neither larger nor smaller (NaN, -inf below the edge sentinel)
    // would send the climb past either end of the spectrum.
    AnalysisRequest request;
    AnalysisResultBundle bundle;
    const double nan = std::nan("");
    const double minus_inf = -std::numeric_limits<double>::infinity();
    bundle.fitted_counts = {nan, nan, nan};
    EXPECT_DOUBLE_EQ(refine_peak_channel(request, bundle, 0.0, 0.0), 0.0);
    bundle.fitted_counts = {minus_inf};
    EXPECT_DOUBLE_EQ(refine_peak_channel(request, bundle, 0.0, 0.0), 0.0);
    bundle.fitted_counts = {1.0, minus_inf, minus_inf};
    EXPECT_DOUBLE_EQ(refine_peak_channel(request, bundle, 2.0, 0.0), 2.0);
}

TEST(PeakLabels, EnergyAndCountRate) {
    AnalysisRequest request;
    request.calibration_offset_kev = 0.1;
    request.calibration_slope_kev_per_channel = 0.01;
    request.calibration_quadratic_kev_per_channel2 = 1e-6;
    request.spectra.push_back(point(-1, -1, {0, 1, 5, 1, 0}, 4.0));
    AnalysisResultBundle bundle;
    auto row = peak_row("Si", 1, 3, 2.3);
    row.net_counts = 100.0;
    row.fwhm_ev = 80.0;
    row.line = "Kalpha";
    bundle.peaks.push_back(row);
    auto labels = build_peak_labels(request, bundle);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_DOUBLE_EQ(labels[0].channel, 2.0);
    EXPECT_DOUBLE_EQ(labels[0].energy_kev, 0.1 + 0.02 + 4e-6);
    EXPECT_DOUBLE_EQ(labels[0].count_rate, 25.0);  // request live time 0: the spectrum's 4 s
    EXPECT_EQ(labels[0].line, "Kalpha");
    request.live_time_seconds = 10.0;
    EXPECT_DOUBLE_EQ(build_peak_labels(request, bundle)[0].count_rate, 10.0);
    request.live_time_seconds = 0.0;
    request.spectra[0].live_time_seconds = 0.0;
    EXPECT_DOUBLE_EQ(build_peak_labels(request, bundle)[0].count_rate, 100.0);
}

TEST(FillUnmeasuredCells, LayersFromTheMeasuredCells) {
    // 3 x 2, measured (0,0) = 2 and (2,1) = 8; every other cell touches one of them.
    std::vector<double> values{2, 0, 0, 0, 0, 8};
    std::vector<std::uint8_t> measured{1, 0, 0, 0, 0, 1};
    fill_unmeasured_cells(values, measured, 3, 2);
    EXPECT_EQ(values, (std::vector<double>{2, 2, 8, 2, 8, 8}));
    // A row of 4 with the first cell measured: one cell per round, each from its left neighbour.
    // A 3 x 3 with only the corners (0,0)=4 and (2,2)=0: the first round fills the corners'
    // neighbours with 4 and 0; the second fills the centre and the other corners, each from two
    // or four of those: 2.
    values = {4, 0, 0, 0};
    measured = {1, 0, 0, 0};
    fill_unmeasured_cells(values, measured, 4, 1);
    EXPECT_EQ(values, (std::vector<double>{4, 4, 4, 4}));
    values = {4, 0, 0, 0, 0, 0, 0, 0, 0};
    measured = {1, 0, 0, 0, 0, 0, 0, 0, 1};
    fill_unmeasured_cells(values, measured, 3, 3);
    EXPECT_EQ(values, (std::vector<double>{4, 4, 2, 4, 2, 0, 2, 0, 0}));
    // Sizes that disagree: untouched.
    values = {1, 0};
    measured = {1, 0, 0};
    fill_unmeasured_cells(values, measured, 2, 1);
    EXPECT_EQ(values, (std::vector<double>{1, 0}));
}

// A fitted component of an element: its curve over the spectrum's channels.
models::FitComponent component(const char* element, std::vector<double> curve) {
    models::FitComponent c;
    c.element = element;
    c.curve = std::move(curve);
    for (const double v : c.curve) {
        c.area += v;
    }
    return c;
}

class ElementMapsTest : public ::testing::Test {
protected:
    // Points of a 3 x 2 grid (x 0, 10, 20; y 0, 5) with (20, 5) missing; Fe's fitted curve 1, 2, 1
    // in channels 2..4 and no continuum: a point of v times that curve holds 4 v counts of Fe.
    void SetUp() override {
        request.scan_kind = 2;
        request.spectra.push_back(point(-1, -1, {0, 0, 15, 30, 15, 0, 0}));
        const int xs[] = {0, 10, 20, 0, 10};
        const int ys[] = {0, 0, 0, 5, 5};
        for (int i = 0; i < 5; ++i) {
            const double v = i + 1;
            request.spectra.push_back(point(xs[i], ys[i], {0, 0, v, 2 * v, v, 0, 0}, 2.0));
        }
        bundle.scan_kind = 2;
        bundle.peaks.push_back(peak_row("Fe", 2, 4, 3.0));
        bundle.fit_components.push_back(component("Fe", {0, 0, 15, 30, 15, 0, 0}));
    }
    AnalysisRequest request;
    AnalysisResultBundle bundle;
};

void expect_values_near(const std::vector<double>& values, const std::vector<double>& expected) {
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_NEAR(values[i], expected[i], 1e-9) << "cell " << i;
    }
}

TEST_F(ElementMapsTest, GridRawAndInterpolated) {
    request.heatmap_data_method = 0;
    auto maps = build_element_maps(request, bundle);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0].selector_id, "ALL");
    EXPECT_EQ(maps[0].render_mode, "composite");
    EXPECT_EQ(maps[0].element, "");
    EXPECT_EQ(maps[1].selector_id, "Fe");
    EXPECT_EQ(maps[1].render_mode, "heatmap");
    EXPECT_EQ(maps[1].width, 3u);
    EXPECT_EQ(maps[1].height, 2u);
    EXPECT_EQ(maps[1].x_coordinates, (std::vector<double>{0, 10, 20}));
    EXPECT_EQ(maps[1].y_coordinates, (std::vector<double>{0, 5}));
    // 4 v counts in 2 s: 2 v cps.
    const std::vector<double> raw{2, 4, 6, 8, 10, 0};
    expect_values_near(maps[1].values, raw);
    expect_values_near(maps[0].values, raw);
    EXPECT_DOUBLE_EQ(maps[1].min, 0.0);
    EXPECT_NEAR(maps[1].max, 10.0, 1e-9);
    EXPECT_EQ(maps[1].unit, "cps");

    request.heatmap_data_method = 1;
    maps = build_element_maps(request, bundle);
    // The missing cell: mean of its left (10) and upper (6) neighbours.
    EXPECT_NEAR(maps[1].values[5], 8.0, 1e-9);
    EXPECT_NEAR(maps[0].values[5], 8.0, 1e-9);
}

TEST_F(ElementMapsTest, EveryNamedElementHasAMapInSymbolOrder) {
    request.heatmap_data_method = 0;
    bundle.peaks.push_back(peak_row("Fe", 3, 3, 3.0));  // a second line of Fe: still one map
    bundle.peaks.push_back(peak_row("Al", 5, 5, 5.0));  // no component: a Gaussian at its channel
    bundle.peaks.push_back(peak_row("", 2, 3));         // unlabelled: names nothing
    bundle.peaks.push_back(peak_row("Cu", -1, -1));     // named without a window or a width
    const auto maps = build_element_maps(request, bundle);
    ASSERT_EQ(maps.size(), 4u);
    EXPECT_EQ(maps[1].selector_id, "Al");  // ascending symbol order
    EXPECT_EQ(maps[2].selector_id, "Cu");
    EXPECT_EQ(maps[3].selector_id, "Fe");
    // The points hold Fe's shape alone: Al takes nothing, Cu has no column to take anything with,
    // and the composite is the elements' sum.
    expect_values_near(maps[3].values, {2, 4, 6, 8, 10, 0});
    expect_values_near(maps[1].values, std::vector<double>(6, 0.0));
    expect_values_near(maps[2].values, std::vector<double>(6, 0.0));
    expect_values_near(maps[0].values, {2, 4, 6, 8, 10, 0});
}

TEST_F(ElementMapsTest, ExcludedOrWrongKindGivesNothing) {
    request.excluded_elements = {"Fe"};
    EXPECT_TRUE(build_element_maps(request, bundle).empty());
    request.excluded_elements.clear();
    bundle.scan_kind = 1;
    EXPECT_TRUE(build_element_maps(request, bundle).empty());
    EXPECT_EQ(build_line_distributions(request, bundle).size(), 1u);
    bundle.scan_kind = 0;
    EXPECT_TRUE(build_line_distributions(request, bundle).empty());
}

TEST(LineDistributions, PointsAndDeadTimeWeights) {
    AnalysisRequest request;
    request.scan_kind = 1;
    request.dead_time_constant_us = 5.0;
    request.spectra.push_back(point(-1, -1, {0, 0, 2501, 5002, 2501, 2, 4, 2}));
    // x = -1 with y = 5 is a point; 10000 counts in 0.1 s give the non-paralyzable factor 2.
    request.spectra.push_back(point(-1, 5, {0, 0, 2500, 5000, 2500, 0, 0, 0}, 0.1));
    request.spectra.push_back(point(3, 5, {0, 0, 1, 2, 1, 2, 4, 2}, 0.0));  // live time 0: counts
    AnalysisResultBundle bundle;
    bundle.scan_kind = 1;
    bundle.peaks.push_back(peak_row("Fe", 2, 4, 3.0));
    bundle.peaks.push_back(peak_row("Si", 5, 7, 6.0));
    bundle.peaks.push_back(peak_row("Fe", 3, 3, 3.0));
    bundle.fit_components.push_back(component("Si", {0, 0, 0, 0, 0, 1, 2, 1}));
    bundle.fit_components.push_back(component("Fe", {0, 0, 1, 2, 1, 0, 0, 0}));
    const auto lines = build_line_distributions(request, bundle);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].element, "Fe");  // order of first naming
    EXPECT_EQ(lines[1].element, "Si");
    EXPECT_EQ(lines[0].point_indices, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(lines[0].x_coordinates, (std::vector<double>{-1, 3}));
    EXPECT_EQ(lines[0].y_coordinates, (std::vector<double>{5, 5}));
    // Point 0: 10000 counts of Fe, times 2 (dead time) / 0.1 s.
    EXPECT_NEAR(lines[0].values[0], 200000.0, 1e-6);
    EXPECT_NEAR(lines[1].values[0], 0.0, 1e-6);
    // Point 1: 4 counts of Fe and 8 of Si; weight 1.
    EXPECT_NEAR(lines[0].values[1], 4.0, 1e-9);
    EXPECT_NEAR(lines[1].values[1], 8.0, 1e-9);
    EXPECT_NEAR(lines[0].min, 4.0, 1e-9);
    EXPECT_NEAR(lines[0].max, 200000.0, 1e-6);
    EXPECT_EQ(lines[0].unit, "cps");
}

TEST(SortedDistinct, AscendingOnce) {
    EXPECT_EQ(sorted_distinct({5, 1, 5, -2, 1}), (std::vector<double>{-2, 1, 5}));
    EXPECT_TRUE(sorted_distinct({}).empty());
}

}  // namespace
}  // namespace tyx::analysis
