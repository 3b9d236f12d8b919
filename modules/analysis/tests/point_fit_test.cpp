// The per-point fit of line and map scans: each point's counts split among the named elements by
// their line shapes and the continuum, as the sum spectrum's are, not by summing a window; one map
// for every element the identification names.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "synthetic_request.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/analysis/point_fit.h"
#include "tyx/analysis/result_builders.h"
#include "tyx/models/point_spectra.h"
#include "tyx/testing/deterministic_random.h"
#include "tyx/testing/synthetic_spectrum.h"

namespace tyx::analysis {
namespace {

using models::AnalysisRequest;
using models::AnalysisResultBundle;

constexpr std::size_t kChannels = 1024;
constexpr double kGain = 0.01;  // keV per channel, from 0 keV

// A Gaussian line of `area` counts at `kev` with a 130 eV (Mn K-alpha) detector's width there.
void add_line(std::vector<double>& curve, double kev, double area) {
    const double fwhm_kev = std::sqrt(0.130 * 0.130 + 2.3548 * 2.3548 * 0.12 * 0.0038 * (kev - 5.895));
    const double sigma = fwhm_kev / 2.3548 / kGain;
    const double centre = kev / kGain;
    for (std::size_t c = 0; c < curve.size(); ++c) {
        const double d = (static_cast<double>(c) - centre) / sigma;
        curve[c] += area / (sigma * std::sqrt(2.0 * 3.14159265358979)) * std::exp(-0.5 * d * d);
    }
}

std::vector<double> lines(std::initializer_list<std::pair<double, double>> kev_and_area) {
    std::vector<double> curve(kChannels, 0.0);
    for (const auto& [kev, area] : kev_and_area) {
        add_line(curve, kev, area);
    }
    return curve;
}

models::FitComponent component(const std::string& element, std::vector<double> curve) {
    models::FitComponent c;
    c.element = element;
    c.area = std::accumulate(curve.begin(), curve.end(), 0.0);
    c.curve = std::move(curve);
    return c;
}

models::AnalysisPeakRow row(const std::string& element, const std::string& line, double kev, int left, int right) {
    models::AnalysisPeakRow r;
    r.element = element;
    r.line = line;
    r.channel = kev / kGain;
    r.window_left = left;
    r.window_right = right;
    r.fwhm_ev = 130.0;
    return r;
}

// Stainless steel's neighbours in one peak: Cr K-beta (5.947 keV) and Mn K-alpha (5.899 keV),
// 48 eV apart, a third of a detector width. The identification names Mn by a row of its own
// without a window (its counts lie in Cr K-beta's), as the analysis adapter adds it.
struct CrAndMn {
    AnalysisRequest request;
    AnalysisResultBundle bundle;
    std::vector<double> cr = lines({{5.415, 900.0}, {5.947, 120.0}});
    std::vector<double> mn = lines({{5.899, 80.0}, {6.490, 11.0}});
    std::vector<double> continuum = std::vector<double>(kChannels, 0.0);
    double cr_area = std::accumulate(cr.begin(), cr.end(), 0.0);
    double mn_area = std::accumulate(mn.begin(), mn.end(), 0.0);

    CrAndMn() {
        request.calibration_slope_kev_per_channel = kGain;
        for (std::size_t c = 0; c < kChannels; ++c) {
            continuum[c] = 30.0 * std::exp(-static_cast<double>(c) * kGain / 6.0);
        }
        std::vector<double> sum(kChannels);
        for (std::size_t c = 0; c < kChannels; ++c) {
            sum[c] = cr[c] + mn[c] + continuum[c];
        }
        request.spectra.push_back(models::PointSpectrum{-1, -1, sum, 1.0});
        bundle.background_counts = continuum;
        bundle.fit_components.push_back(component("Cr", cr));
        bundle.fit_components.push_back(component("Mn", mn));
        bundle.peaks.push_back(row("Cr", "Kalpha", 5.415, 530, 553));
        bundle.peaks.push_back(row("Cr", "Kbeta", 5.947, 583, 607));
        bundle.peaks.push_back(row("Mn", "Kalpha", 5.899, -1, -1));
    }

    // a of Cr's lines, b of Mn's and k of the continuum's per channel (as the sum has it).
    std::vector<double> point(double a, double b, double k) const {
        std::vector<double> counts(kChannels);
        for (std::size_t c = 0; c < kChannels; ++c) {
            counts[c] = a * cr[c] / cr_area + b * mn[c] / mn_area + k * continuum[c];
        }
        return counts;
    }
};

TEST(PointFitTable, OverlappingLinesAreSplitByTheirShapes) {
    const CrAndMn specimen;
    const PointFitTable table(specimen.request, specimen.bundle, named_elements(specimen.request, specimen.bundle),
                              kChannels);
    ASSERT_EQ(table.elements(), (std::vector<std::string>{"Cr", "Mn"}));
    EXPECT_TRUE(table.fitted(0));
    EXPECT_TRUE(table.fitted(1));
    // The lines' reach, not the whole spectrum: Cr K-alpha to Mn K-beta, a few hundred channels.
    EXPECT_GT(table.fitted_channels(), 50u);
    EXPECT_LT(table.fitted_channels(), 300u);

    PointFitTable::Workspace workspace;
    std::vector<double> counts;
    // Each element's counts come back whole, whatever the other holds, the continuum aside (to the
    // lines' tails beyond the columns' reach, a ten-thousandth of them).
    struct Case {
        double cr;
        double mn;
        double continuum;
    };
    for (const Case& c : {Case{1020.0, 91.0, 1.0}, Case{300.0, 0.0, 0.2}, Case{0.0, 40.0, 0.5}, Case{50.0, 60.0, 0.0}}) {
        table.fit(specimen.point(c.cr, c.mn, c.continuum), workspace, counts);
        ASSERT_EQ(counts.size(), 2u);
        EXPECT_NEAR(counts[0], c.cr, 2e-4 * (c.cr + c.mn)) << c.cr << " " << c.mn;
        EXPECT_NEAR(counts[1], c.mn, 2e-4 * (c.cr + c.mn)) << c.cr << " " << c.mn;
    }
    // Where a window's sum would give Cr K-beta's window all of Mn K-alpha, the fit gives Cr
    // nothing of a point that holds Mn alone.
    const std::vector<double> mn_only = specimen.point(0.0, 91.0, 0.0);
    EXPECT_GT(window_net_counts(mn_only, specimen.bundle.peaks[1]), 30.0);
    table.fit(mn_only, workspace, counts);
    EXPECT_NEAR(counts[0], 0.0, 0.02);
}

TEST(PointFitTable, MapsOfOverlappingLinesFromCompactPoints) {
    CrAndMn specimen;
    specimen.request.scan_kind = models::kScanArea;
    specimen.request.heatmap_data_method = models::kHeatmapRaw;
    specimen.bundle.scan_kind = models::kScanArea;
    // A 2 x 1 map of 10 s points: steel, then a Mn-rich grain. Compact points hold whole counts.
    auto points = std::make_shared<models::PointSpectra>();
    points->channel_count = kChannels;
    const std::vector<std::vector<double>> dense{specimen.point(10200.0, 910.0, 10.0),
                                                 specimen.point(2040.0, 9100.0, 10.0)};
    for (std::size_t i = 0; i < dense.size(); ++i) {
        auto point = models::compact_point_spectrum(models::PointSpectrum{static_cast<int>(i), 0, dense[i], 10.0});
        ASSERT_TRUE(point.has_value());
        points->points.push_back(std::move(*point));
    }
    specimen.request.point_spectra = points;
    const std::vector<models::ElementMap> maps = build_element_maps(specimen.request, specimen.bundle);
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_EQ(maps[0].selector_id, "ALL");
    EXPECT_EQ(maps[1].selector_id, "Cr");
    EXPECT_EQ(maps[2].selector_id, "Mn");
    // Counts per second: the rounding of each channel to whole counts moves the figures by a few
    // tenths of a count.
    EXPECT_NEAR(maps[1].values[0], 1020.0, 1.0);
    EXPECT_NEAR(maps[2].values[0], 91.0, 1.0);
    EXPECT_NEAR(maps[1].values[1], 204.0, 1.0);
    EXPECT_NEAR(maps[2].values[1], 910.0, 1.0);
    EXPECT_NEAR(maps[0].values[0], maps[1].values[0] + maps[2].values[0], 1e-9);
}

TEST(PointFitTable, APointWithNoCountsFitsNothing) {
    CrAndMn specimen;
    const PointFitTable table(specimen.request, specimen.bundle, named_elements(specimen.request, specimen.bundle),
                              kChannels);
    PointFitTable::Workspace workspace;
    std::vector<double> counts{7.0};
    table.fit(std::vector<models::ChannelCount>{}, workspace, counts);
    EXPECT_EQ(counts, (std::vector<double>{0.0, 0.0}));
    // Counts only where no line reaches (0.05 keV and past the table's channels) are not read.
    table.fit(std::vector<models::ChannelCount>{{5, 40}, {2000, 3}}, workspace, counts);
    EXPECT_EQ(counts, (std::vector<double>{0.0, 0.0}));
    // A table of no elements fits nothing.
    PointFitTable{}.fit(std::vector<models::ChannelCount>{{5, 40}}, workspace, counts);
    EXPECT_TRUE(counts.empty());

    // In a map, the empty point's cell is 0 in every map, between points that hold counts.
    specimen.request.scan_kind = models::kScanArea;
    specimen.request.heatmap_data_method = models::kHeatmapRaw;
    specimen.bundle.scan_kind = models::kScanArea;
    auto points = std::make_shared<models::PointSpectra>();
    points->channel_count = kChannels;
    for (int x = 0; x < 3; ++x) {
        const std::vector<double> dense = specimen.point(x == 1 ? 0.0 : 1000.0, x == 1 ? 0.0 : 100.0, x == 1 ? 0.0 : 1.0);
        auto point = models::compact_point_spectrum(models::PointSpectrum{x, 0, dense, 1.0});
        ASSERT_TRUE(point.has_value());
        points->points.push_back(std::move(*point));
    }
    EXPECT_TRUE(points->points[1].entries.empty());
    specimen.request.point_spectra = points;
    const std::vector<models::ElementMap> maps = build_element_maps(specimen.request, specimen.bundle);
    ASSERT_EQ(maps.size(), 3u);
    for (const models::ElementMap& map : maps) {
        ASSERT_EQ(map.values.size(), 3u);
        EXPECT_EQ(map.values[1], 0.0) << map.selector_id;
        EXPECT_GT(map.values[0], 0.0) << map.selector_id;
        EXPECT_DOUBLE_EQ(map.min, 0.0) << map.selector_id;
    }
}

TEST(PointFitTable, ColumnsFromPeakRowsWithoutAFit) {
    // Without fitted components (a failed fit), each named element's column is a Gaussian at its
    // rows' channels with their widths, in proportion to their net counts.
    AnalysisRequest request;
    request.calibration_slope_kev_per_channel = kGain;
    AnalysisResultBundle bundle;
    models::AnalysisPeakRow alpha = row("Fe", "Kalpha", 6.404, 626, 655);
    alpha.net_counts = 900.0;
    models::AnalysisPeakRow beta = row("Fe", "Kbeta", 7.058, 692, 720);
    beta.net_counts = 100.0;
    bundle.peaks = {alpha, beta};
    const PointFitTable table(request, bundle, named_elements(request, bundle), kChannels);
    ASSERT_TRUE(table.fitted(0));
    std::vector<double> fe(kChannels, 0.0);
    const double sigma = 0.130 / 2.3548200450309493 / kGain;
    for (const auto& [kev, area] : {std::pair{6.404, 90.0}, std::pair{7.058, 10.0}}) {
        for (std::size_t c = 0; c < kChannels; ++c) {
            const double d = (static_cast<double>(c) - kev / kGain) / sigma;
            fe[c] += area / (sigma * std::sqrt(2.0 * 3.14159265358979)) * std::exp(-0.5 * d * d);
        }
    }
    PointFitTable::Workspace workspace;
    std::vector<double> counts;
    table.fit(fe, workspace, counts);
    EXPECT_NEAR(counts[0], 100.0, 0.5);
}

// ---- a map of the simulator's specimen: steel with an alumina inclusion -----------------------

using ::tyx::testing::SyntheticComponent;

const std::vector<SyntheticComponent> kSteel{{"Fe", 0.70}, {"Cr", 0.18}, {"Ni", 0.09}, {"Mn", 0.02}, {"Si", 0.01}};
const std::vector<SyntheticComponent> kAlumina{{"Al", 0.53}, {"O", 0.47}};

::tyx::testing::SyntheticSpectrum simulator_spectrum(const std::vector<SyntheticComponent>& composition) {
    ::tyx::testing::SyntheticSpectrumOptions options;
    options.composition = composition;
    options.beam_kv = 20.0;
    options.channels = 4096;
    options.offset_ev = 0.168;
    options.channel_width_ev = 4.8894;
    options.quadratic_ev = -5.38e-6;
    options.poisson_noise = false;
    options.resource_dir = TYX_ALGORITHM_RESOURCE_DIR;
    return ::tyx::testing::make_synthetic_spectrum(options);
}

// A material's spectrum to draw pulses from, and the share of its counts each element's lines hold.
struct Material {
    std::vector<double> cumulative;
    std::map<std::string, double> share;

    explicit Material(const std::vector<SyntheticComponent>& composition) {
        const ::tyx::testing::SyntheticSpectrum spectrum = simulator_spectrum(composition);
        const double total = std::accumulate(spectrum.expected.begin(), spectrum.expected.end(), 0.0);
        for (const auto& [element, counts] : spectrum.element_lines) {
            share[element] = std::accumulate(counts.begin(), counts.end(), 0.0) / total;
        }
        cumulative = spectrum.expected;
        std::partial_sum(cumulative.begin(), cumulative.end(), cumulative.begin());
        for (double& c : cumulative) {
            c /= cumulative.back();
        }
    }
};

class InclusionMap : public ::testing::Test {
protected:
    static constexpr int kSide = 48;
    static constexpr double kCountsPerPoint = 200.0;
    static constexpr double kDwell = 0.01;

    static bool in_inclusion(int x, int y) { return std::hypot(x - kSide / 2.0, y - kSide / 2.0) < 0.3 * kSide; }
    static bool empty_point(int x, int y) { return y == 2 && (x == 2 || x == 3); }

    static void SetUpTestSuite() {
        steel = std::make_unique<Material>(kSteel);
        alumina = std::make_unique<Material>(kAlumina);
        ::tyx::testing::DeterministicRandom random(17);
        auto points = std::make_shared<models::PointSpectra>();
        points->channel_count = 4096;
        std::vector<double> sum(4096, 0.0);
        std::vector<std::uint16_t> histogram(4096);
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                std::fill(histogram.begin(), histogram.end(), std::uint16_t{0});
                const std::vector<double>& shape = in_inclusion(x, y) ? alumina->cumulative : steel->cumulative;
                for (auto n = empty_point(x, y) ? 0 : random.poisson(kCountsPerPoint); n > 0; --n) {
                    const auto c = std::min<std::size_t>(
                        static_cast<std::size_t>(std::upper_bound(shape.begin(), shape.end(), random.uniform()) - shape.begin()),
                        4095);
                    ++histogram[c];
                    sum[c] += 1.0;
                }
                models::CompactPointSpectrum& point = points->points.emplace_back();
                point.x = x;
                point.y = y;
                point.live_time_seconds = kDwell;
                point.add_histogram(histogram);
            }
        }
        request = std::make_unique<AnalysisRequest>();
        request->task_id = "map";
        request->target_slot_node_id = "map";
        request->scan_kind = models::kScanArea;
        request->heatmap_data_method = models::kHeatmapRaw;
        request->calibration_offset_kev = 0.000168;
        request->calibration_slope_kev_per_channel = 0.0048894;
        request->calibration_quadratic_kev_per_channel2 = -5.38e-9;
        request->beam_energy_kev = 20.0;
        request->takeoff_angle_deg = 35.0;
        request->quant_method = models::kQuantZaf;
        request->live_time_seconds = kDwell * kSide * kSide;
        request->spectra.push_back(models::PointSpectrum{-1, -1, sum, request->live_time_seconds});
        request->point_spectra = points;
        *request = testing::with_page_defaults(*request);
        const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
        bundle = std::make_unique<AnalysisResultBundle>(service.run_analysis_task(*request));
    }
    static void TearDownTestSuite() {
        bundle.reset();
        request.reset();
        steel.reset();
        alumina.reset();
    }

    static const models::ElementMap* map_of(const std::string& selector) {
        for (const models::ElementMap& map : bundle->element_maps) {
            if (map.selector_id == selector) {
                return &map;
            }
        }
        return nullptr;
    }

    // The mean counts of an element per point over the inclusion or the matrix, and what the
    // specimen put there.
    struct Means {
        double found = 0.0;
        double put = 0.0;
    };
    static Means means(const std::string& element, bool inclusion) {
        const models::ElementMap* map = map_of(element);
        Means m;
        if (map == nullptr) {
            return m;
        }
        int n = 0;
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                if (in_inclusion(x, y) == inclusion && !empty_point(x, y)) {
                    m.found += map->values[static_cast<std::size_t>(x + y * kSide)] * kDwell;
                    ++n;
                }
            }
        }
        m.found /= n;
        const Material& material = inclusion ? *alumina : *steel;
        const auto share = material.share.find(element);
        m.put = share != material.share.end() ? share->second * kCountsPerPoint : 0.0;
        return m;
    }

    static std::unique_ptr<Material> steel;
    static std::unique_ptr<Material> alumina;
    static std::unique_ptr<AnalysisRequest> request;
    static std::unique_ptr<AnalysisResultBundle> bundle;
};

std::unique_ptr<Material> InclusionMap::steel;
std::unique_ptr<Material> InclusionMap::alumina;
std::unique_ptr<AnalysisRequest> InclusionMap::request;
std::unique_ptr<AnalysisResultBundle> InclusionMap::bundle;

TEST_F(InclusionMap, EveryNamedElementHasAMap) {
    ASSERT_TRUE(bundle->success);
    std::set<std::string> named;
    for (const models::AnalysisPeakRow& peak : bundle->peaks) {
        if (!peak.element.empty()) {
            named.insert(peak.element);
        }
    }
    for (const models::QuantResultRow& quantified : bundle->quant_rows) {
        if (!quantified.below_detection_limit) {
            EXPECT_TRUE(named.contains(quantified.element)) << quantified.element;
        }
    }
    std::vector<std::string> selectors;
    for (const models::ElementMap& map : bundle->element_maps) {
        selectors.push_back(map.selector_id);
    }
    std::vector<std::string> expected{"ALL"};
    expected.insert(expected.end(), named.begin(), named.end());
    EXPECT_EQ(selectors, expected);
    // O of the inclusion, and Mn, whose K-alpha lies in Cr K-beta's peak.
    for (const char* element : {"O", "Al", "Mn", "Fe", "Cr", "Ni", "Si"}) {
        EXPECT_TRUE(named.contains(element)) << element;
    }
    for (const models::ElementMap& map : bundle->element_maps) {
        EXPECT_EQ(map.unit, "cps");
        EXPECT_EQ(map.values.size(), static_cast<std::size_t>(kSide * kSide));
        EXPECT_TRUE(std::all_of(map.values.begin(), map.values.end(), [](double v) { return std::isfinite(v) && v >= 0.0; }))
            << map.selector_id;
    }
}

TEST_F(InclusionMap, TheOMapShowsTheInclusion) {
    const Means inside = means("O", true);
    const Means outside = means("O", false);
    ASSERT_GT(inside.put, 10.0);
    // O K-alpha lies among Cr's and Fe's L lines, which the matrix holds: they keep their counts.
    EXPECT_NEAR(inside.found, inside.put, 0.1 * inside.put);
    EXPECT_LT(outside.found, 0.1 * inside.put);
    const Means al = means("Al", true);
    EXPECT_NEAR(al.found, al.put, 0.05 * al.put);
    EXPECT_LT(means("Al", false).found, 0.02 * al.put);
}

TEST_F(InclusionMap, MatrixElementsKeepTheirCounts) {
    // Mn: 2 % of the steel, its K-alpha under Cr K-beta; Cr keeps its own. (The minor elements'
    // margin is the sum spectrum's fit's as well as the points': it finds Ni 10 % low.)
    for (const auto& [element, margin] : {std::pair{"Fe", 0.1}, {"Cr", 0.1}, {"Ni", 0.2}, {"Mn", 0.2}}) {
        const Means in_matrix = means(element, false);
        EXPECT_NEAR(in_matrix.found, in_matrix.put, margin * in_matrix.put) << element;
        EXPECT_LT(means(element, true).found, 0.05 * in_matrix.put + 0.5) << element;
    }
}

TEST_F(InclusionMap, TheMapsAddUpToTheSumSpectrumsFit) {
    // The points' counts of a major element add up to what the sum spectrum's fit gives it; the
    // points where an element is absent add a little each, where the fit's noise cannot go below 0.
    for (const char* element : {"Fe", "Cr", "Al"}) {
        const auto fitted = std::find_if(bundle->fit_components.begin(), bundle->fit_components.end(),
                                         [&](const models::FitComponent& c) { return c.element == element; });
        ASSERT_NE(fitted, bundle->fit_components.end()) << element;
        const models::ElementMap* map = map_of(element);
        ASSERT_NE(map, nullptr) << element;
        const double counts = std::accumulate(map->values.begin(), map->values.end(), 0.0) * kDwell;
        EXPECT_NEAR(counts, fitted->area, 0.05 * fitted->area) << element;
    }
}

TEST_F(InclusionMap, EmptyPointsAreZeroInEveryMap) {
    for (const models::ElementMap& map : bundle->element_maps) {
        EXPECT_EQ(map.values[2 + 2 * kSide], 0.0) << map.selector_id;
        EXPECT_EQ(map.values[3 + 2 * kSide], 0.0) << map.selector_id;
    }
}

TEST_F(InclusionMap, LineDistributionsAgreeWithTheMaps) {
    // The same points as a line scan: the same fit point by point.
    AnalysisRequest line = *request;
    line.scan_kind = models::kScanLine;
    AnalysisResultBundle as_line = *bundle;
    as_line.scan_kind = models::kScanLine;
    const std::vector<models::LineDistribution> distributions = build_line_distributions(line, as_line);
    ASSERT_EQ(distributions.size() + 1, bundle->element_maps.size());
    for (const models::LineDistribution& distribution : distributions) {
        const models::ElementMap* map = map_of(distribution.element);
        ASSERT_NE(map, nullptr) << distribution.element;
        ASSERT_EQ(distribution.values.size(), map->values.size());
        for (std::size_t i = 0; i < map->values.size(); ++i) {
            // The points lie row by row, as the map's cells.
            ASSERT_NEAR(distribution.values[i], map->values[i], 1e-9 * (1.0 + map->values[i])) << distribution.element << " " << i;
        }
    }
}

}  // namespace
}  // namespace tyx::analysis
