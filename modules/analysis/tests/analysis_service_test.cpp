#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <stdexcept>
#include <string>

#include "synthetic_spectrum.h"
#include "tyx/algorithm/spectrum_pipeline.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/analysis/element_filter.h"
#include "tyx/algorithm/resource_cache.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::analysis {
namespace {

using testing::Line;
using testing::spot_request;
using testing::synthetic_counts;

constexpr double kGain = 0.01;

// Si, Fe (K-alpha, K-beta, L-alpha, Ll) and Cu (K-alpha, L-alpha) on a falling continuum; areas
// in counts. Identification names an element only when its principal lines show, so the L lines
// have the areas the line table's sensitivities expect at 20 kV: Fe L-alpha 2.1 times Fe
// K-alpha, Cu L-alpha 6 times Cu K-alpha (the spectrum had K lines only). Fe Ll stands at a third
// of L-alpha, as the pure Fe standard shows it: drawn with L-alpha alone, the family left F
// K-alpha between the two to be named.
std::vector<double> steel_on_glass(double scale = 1.0) {
    return synthetic_counts(2048, kGain,
                            {{1.7396, 40000 * scale},
                             {6.4008, 60000 * scale},
                             {7.0596, 8000 * scale},
                             {0.7048, 126000 * scale},
                             {0.6152, 40000 * scale},
                             {8.0396, 30000 * scale},
                             {0.9277, 180000 * scale}},
                            40.0 * scale);
}

AnalysisService real_service() {
    return AnalysisService(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
}

const models::AnalysisPeakRow* peak_of(const models::AnalysisResultBundle& bundle, const std::string& element,
                                       const std::string& line) {
    for (const auto& p : bundle.peaks) {
        if (p.element == element && p.line == line) return &p;
    }
    return nullptr;
}

TEST(ElementAllowed, IncludeAndExcludeLists) {
    models::AnalysisRequest request;
    EXPECT_TRUE(element_allowed(request, "Fe"));
    request.included_elements = {"Fe", "Si"};
    request.excluded_elements = {"Si", "cu"};
    EXPECT_TRUE(element_allowed(request, "Fe"));
    EXPECT_FALSE(element_allowed(request, "Si"));  // both lists: excluded
    EXPECT_FALSE(element_allowed(request, "Al"));  // not included
    EXPECT_TRUE(element_allowed(request, ""));     // empty always passes
    request.included_elements.clear();
    EXPECT_TRUE(element_allowed(request, "Cu"));  // case differs from the excluded "cu"
}

TEST(ConfigurePipeline, RequestSettingsReachThePipeline) {
    struct Case {
        const char* background;
        const char* fit;
        std::int32_t background_code;
        std::int32_t fit_mode;
    };
    const Case cases[] = {
        {"snip", "filter_fit", 1, 1},          {"kramers", "", 2, 0},
        {"peak_stripping", "component", 3, 0}, {"SNIP", "filter_fit ", 0, 0},
        {"local_min", "Filter_fit", 0, 0},      {"", "", 0, 0},
    };
    for (const Case& c : cases) {
        models::AnalysisRequest request;
        request.background_method = c.background;
        request.fit_method = c.fit;
        algorithm::SpectrumProcessingPipeline pipeline;
        configure_pipeline(pipeline, request, "/res");
        EXPECT_EQ(pipeline.background_method(), c.background_code) << c.background;
        EXPECT_EQ(pipeline.fit_mode(), c.fit_mode) << c.fit;
    }

    models::AnalysisRequest request;
    request.smoothing_window = -3;
    request.snip_window = 0;
    request.local_min_radius = 6;
    request.identification_threshold = -1.0;
    request.beam_energy_kev = 15.0;
    request.calibration_offset_kev = -0.1;
    request.calibration_slope_kev_per_channel = 0.02;
    request.calibration_quadratic_kev_per_channel2 = 1e-7;
    request.peak_threshold = 0.3;
    request.included_elements = {"Fe"};
    algorithm::SpectrumProcessingPipeline pipeline;
    configure_pipeline(pipeline, request, "/res");
    EXPECT_EQ(pipeline.smoothing_window(), 0u);
    EXPECT_EQ(pipeline.snip_window(), 0u);
    EXPECT_EQ(pipeline.local_min_radius(), 6u);
    EXPECT_EQ(pipeline.significance(), 0.0);
    EXPECT_EQ(pipeline.beam_energy_kev(), 15.0);
    EXPECT_EQ(pipeline.peak_threshold(), 0.3);
    EXPECT_EQ(pipeline.calibration(), (std::array<double, 3>{-0.1, 0.02, 1e-7}));
    EXPECT_EQ(pipeline.inverse_calibration(), (std::array<double, 3>{0.0, 50.0, 0.0}));
    EXPECT_EQ(pipeline.included_elements(), std::vector<std::string>{"Fe"});
    EXPECT_EQ(pipeline.resource_root(), std::filesystem::path("/res"));
    request.calibration_slope_kev_per_channel = 0.0;
    configure_pipeline(pipeline, request, "/res");
    EXPECT_EQ(pipeline.inverse_calibration(), (std::array<double, 3>{0.0, 0.0, 0.0}));
}

TEST(AnalysisService, SpotSpectrumToAFullBundle) {
    auto request = spot_request(steel_on_glass(), kGain);
    request.quant_method = 1;
    request.carried_int_1 = 7;
    request.carried_int_2 = -3;
    request.heatmap_data_method = 4;
    const auto bundle = real_service().run_analysis_task(request);

    ASSERT_TRUE(bundle.success) << (bundle.messages.empty() ? "" : bundle.messages[0]);
    EXPECT_TRUE(bundle.messages.empty());
    EXPECT_EQ(bundle.task_id, "task-1");
    EXPECT_EQ(bundle.object_name, "Spot 1");
    EXPECT_EQ(bundle.summary, std::to_string(bundle.peaks.size()) + " peaks");
    EXPECT_EQ(bundle.channel_count, 2048u);
    EXPECT_NEAR(bundle.max_energy_kev, 20.47, 1e-12);
    EXPECT_EQ(bundle.carried_int_1, 7);
    EXPECT_EQ(bundle.carried_int_2, -3);
    EXPECT_EQ(bundle.heatmap_data_method, 4);
    EXPECT_EQ(bundle.spectra.size(), 1u);
    EXPECT_EQ(bundle.background_counts.size(), 2048u);
    EXPECT_EQ(bundle.fitted_counts.size(), 2048u);
    EXPECT_TRUE(bundle.element_maps.empty());
    EXPECT_TRUE(bundle.selected_map_selector_id.empty());

    // Peaks largest first, each labelled line where the spectrum put it.
    for (std::size_t i = 1; i < bundle.peaks.size(); ++i) {
        EXPECT_GE(bundle.peaks[i - 1].net_counts, bundle.peaks[i].net_counts);
    }
    for (const auto& [element, line] : {std::pair{"Si", "Kalpha"}, {"Fe", "Kalpha"}, {"Cu", "Kalpha"}}) {
        const auto* peak = peak_of(bundle, element, line);
        ASSERT_NE(peak, nullptr) << element;
        EXPECT_EQ(peak->identified, 1.0);
        EXPECT_EQ(peak->reserved_1, -1);
        EXPECT_LE(peak->window_left, peak->window_right);
    }
    // Labels sit on the fitted maximum: Fe K-alpha at 6.40 keV is channel 640.
    ASSERT_EQ(bundle.peak_labels.size(), bundle.peaks.size());
    bool fe_label = false;
    for (const auto& label : bundle.peak_labels) {
        if (label.element == "Fe" && label.line == "Kalpha") {
            fe_label = true;
            EXPECT_NEAR(label.energy_kev, 6.4008, 0.015);
            EXPECT_NEAR(label.count_rate * 10.0, label.net_counts, 1e-9);
        }
    }
    EXPECT_TRUE(fe_label);

    // Fitted components for the identified elements.
    for (const char* element : {"Si", "Fe", "Cu"}) {
        const auto it = std::find_if(bundle.fit_components.begin(), bundle.fit_components.end(),
                                     [&](const models::FitComponent& c) { return c.element == element; });
        ASSERT_NE(it, bundle.fit_components.end()) << element;
        EXPECT_FALSE(it->synthesised);
        EXPECT_EQ(it->curve.size(), 2048u);
        EXPECT_GT(it->area, 0.0);
    }

    // Quantification: ready, one row per element, weight and atomic percent each summing to 100,
    // atomic percent consistent with the ElamDB weights (Si 28.085, Fe 55.845, Cu 63.546).
    EXPECT_EQ(bundle.quant_method, 1);
    ASSERT_EQ(bundle.quant_status, 0) << bundle.quant_message;
    ASSERT_GE(bundle.quant_rows.size(), 3u);
    double wt = 0.0, at = 0.0, moles = 0.0;
    const std::map<std::string, double> weights{{"Si", 28.085}, {"Fe", 55.845}, {"Cu", 63.546}, {"Os", 190.23}};
    for (const auto& row : bundle.quant_rows) {
        wt += row.weight_percent;
        at += row.atom_percent;
        ASSERT_TRUE(weights.count(row.element)) << row.element;
        moles += row.weight_percent / weights.at(row.element);
    }
    EXPECT_NEAR(wt, 100.0, 1e-6);
    EXPECT_NEAR(at, 100.0, 1e-6);
    for (const auto& row : bundle.quant_rows) {
        EXPECT_NEAR(row.atom_percent, 100.0 * row.weight_percent / weights.at(row.element) / moles, 1e-3);
    }
}

TEST(AnalysisService, RefusedRequests) {
    struct Case {
        const char* name;
        bool adapter;
        void (*mutate)(models::AnalysisRequest&);
        const char* message;
    };
    const Case cases[] = {
        {"no task id", true, [](models::AnalysisRequest& r) { r.task_id.clear(); },
         "analysis request is missing task id, target slot node id, or spectra"},
        {"no slot", true, [](models::AnalysisRequest& r) { r.target_slot_node_id.clear(); },
         "analysis request is missing task id, target slot node id, or spectra"},
        {"no spectra", true, [](models::AnalysisRequest& r) { r.spectra.clear(); },
         "analysis request is missing task id, target slot node id, or spectra"},
        {"no adapter", false, [](models::AnalysisRequest&) {}, "analysis adapter is not configured"},
    };
    for (const Case& c : cases) {
        auto request = spot_request(std::vector<double>(2048, 1.0), kGain);
        request.carried_int_1 = 5;
        c.mutate(request);
        const AnalysisService service = c.adapter ? real_service() : AnalysisService();
        const auto bundle = service.run_analysis_task(request);
        EXPECT_FALSE(bundle.success) << c.name;
        ASSERT_EQ(bundle.messages.size(), 1u) << c.name;
        EXPECT_EQ(bundle.messages[0], c.message) << c.name;
        EXPECT_EQ(bundle.summary, "0 peaks") << c.name;
        EXPECT_EQ(bundle.object_id, "spot-1") << c.name;
        EXPECT_EQ(bundle.carried_int_1, 5) << c.name;
        EXPECT_EQ(bundle.channel_count, request.spectra.empty() ? 0u : 2048u) << c.name;
        EXPECT_TRUE(bundle.peaks.empty()) << c.name;
    }
}

TEST(AnalysisService, SpectraWithoutAPeakSet) {
    // No counts at all, and 2048 zero channels: the pipeline gives no peak set.
    for (std::size_t channels : {std::size_t{0}, std::size_t{2048}}) {
        auto request = spot_request(std::vector<double>(channels, 0.0), kGain);
        request.quant_method = 1;
        const auto bundle = real_service().run_analysis_task(request);
        EXPECT_TRUE(bundle.success);
        ASSERT_EQ(bundle.messages.size(), 1u);
        EXPECT_EQ(bundle.messages[0], "algorithm processing did not produce a full peak set");
        EXPECT_EQ(bundle.summary, "0 peaks");
        EXPECT_EQ(bundle.channel_count, channels);
        EXPECT_DOUBLE_EQ(bundle.max_energy_kev, channels == 0 ? 0.0 : 20.47);
        EXPECT_TRUE(bundle.background_counts.empty());
        EXPECT_TRUE(bundle.fit_components.empty());
        EXPECT_EQ(bundle.quant_method, 0);
        EXPECT_EQ(bundle.quant_status, 2);
    }
    // The adapter alone refuses a request without spectra.
    SpectrumProcessingAnalysisAdapter adapter(TYX_ALGORITHM_RESOURCE_DIR);
    const auto bundle = adapter.analyse(models::AnalysisRequest{});
    EXPECT_FALSE(bundle.success);
    EXPECT_EQ(bundle.messages, std::vector<std::string>{"analysis request has no spectra"});
}

TEST(AnalysisService, PointSpectraLongerThanTheWholeSpectrumSetTheChannelCount) {
    auto request = spot_request(std::vector<double>(100, 0.0), kGain);
    request.spectra.push_back(models::PointSpectrum{0, 0, std::vector<double>(300, 0.0), 1.0});
    const auto bundle = real_service().run_analysis_task(request);
    EXPECT_EQ(bundle.channel_count, 300u);
    EXPECT_NEAR(bundle.max_energy_kev, 2.99, 1e-12);
}

// An adapter that is not ours and throws.
class ThrowingAdapter final : public AnalysisAdapter {
public:
    models::AnalysisResultBundle analyse(const models::AnalysisRequest&) override {
        throw std::runtime_error("engine exploded");
    }
    std::vector<models::ConfusableElementRow> confusable_elements(const std::string&,
                                                                  const ConfusableSearchOptions&) override {
        throw std::runtime_error("engine exploded");
    }
};

TEST(AnalysisService, NoExceptionLeavesTheServiceOrTheAdapter) {
    auto request = spot_request(steel_on_glass(), kGain);
    const AnalysisService foreign(std::make_shared<ThrowingAdapter>());
    auto bundle = foreign.run_analysis_task(request);
    EXPECT_FALSE(bundle.success);
    EXPECT_EQ(bundle.messages, std::vector<std::string>{"analysis failed: engine exploded"});
    EXPECT_EQ(bundle.summary, "0 peaks");
    EXPECT_EQ(bundle.channel_count, 2048u);
    EXPECT_TRUE(foreign.find_confusable_elements("Fe", {}).empty());
    EXPECT_EQ(foreign.summarize_live_qualitative(request, {}).sufficiency, 0);

    // A resource directory whose status cannot be read (a name longer than the system allows)
    // makes the quantification step's existence check throw inside our adapter.
    const std::string too_long(300, 'r');
    SpectrumProcessingAnalysisAdapter adapter(std::filesystem::path("/tmp") / too_long);
    request.quant_method = 1;
    bundle = adapter.analyse(request);
    EXPECT_FALSE(bundle.success);
    ASSERT_EQ(bundle.messages.size(), 1u);
    EXPECT_EQ(bundle.messages[0].rfind("analysis failed: ", 0), 0u) << bundle.messages[0];
    EXPECT_EQ(bundle.summary, "0 peaks");
    EXPECT_EQ(bundle.task_id, "task-1");
}

TEST(AnalysisService, LineScanAndMapToDistributionsAndMaps) {
    auto request = spot_request(steel_on_glass(), kGain);
    request.excluded_elements = {"Os"};
    // Points whose Fe signal grows as 1, 2, 3, 4 (times a quarter of the whole), 1 s each.
    const int xs[] = {0, 1, 0, 1};
    const int ys[] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        const double s = 0.25 * (i + 1);
        request.spectra.push_back(models::PointSpectrum{
            xs[i], ys[i], synthetic_counts(2048, kGain, {{6.4008, 60000 * s}, {0.7048, 126000 * s}, {1.7396, 10000}}, 10.0),
            1.0});
    }
    request.scan_kind = 1;
    auto bundle = real_service().run_analysis_task(request);
    ASSERT_TRUE(bundle.success);
    const auto fe = std::find_if(bundle.line_distributions.begin(), bundle.line_distributions.end(),
                                 [](const models::LineDistribution& d) { return d.element == "Fe"; });
    ASSERT_NE(fe, bundle.line_distributions.end());
    ASSERT_EQ(fe->values.size(), 4u);
    for (int i = 1; i < 4; ++i) {
        // The Fe windows hold net counts in proportion to the line areas.
        EXPECT_NEAR(fe->values[i] / fe->values[0], i + 1.0, 0.05 * (i + 1)) << i;
    }
    EXPECT_TRUE(bundle.element_maps.empty());

    request.scan_kind = 2;
    bundle = real_service().run_analysis_task(request);
    EXPECT_TRUE(bundle.line_distributions.empty());
    ASSERT_GE(bundle.element_maps.size(), 2u);
    EXPECT_EQ(bundle.selected_map_selector_id, "ALL");
    EXPECT_EQ(bundle.element_maps[0].width, 2u);
    EXPECT_EQ(bundle.element_maps[0].height, 2u);
    for (std::size_t i = 2; i < bundle.element_maps.size(); ++i) {
        EXPECT_LT(bundle.element_maps[i - 1].selector_id, bundle.element_maps[i].selector_id);
    }
    for (const auto& map : bundle.element_maps) {
        EXPECT_NE(map.element, "Os");
        EXPECT_EQ(map.values.size(), 4u);
    }
}

TEST(SynthesiseComponents, GaussiansForUnexplainedLabelledPeaks) {
    const std::size_t n = 40;
    std::vector<double> counts(n, 1.0);
    counts[10] = 11.0;
    counts[30] = 6.0;
    const std::vector<double> background(n, 1.0);
    std::vector<models::FitComponent> fitted{{"Si", "", std::vector<double>(n, 0.0), 5.0, false}};
    auto row = [](const char* element, int left, int right, double channel, double fwhm) {
        models::AnalysisPeakRow r;
        r.element = element;
        r.window_left = left;
        r.window_right = right;
        r.channel = channel;
        r.fwhm_ev = fwhm;
        return r;
    };
    const std::vector<models::AnalysisPeakRow> peaks{
        row("Si", 8, 12, 10, 100),    // has a fitted component: nothing
        row("Fe", 8, 12, 9.6, 0),     // no FWHM: sigma = max(4 / 4, 1) = 1, height 10 at channel 10
        row("Fe", 28, 32, 30, 0),     // second Fe peak adds into the same curve
        row("Cu", 50, 60, 55, 100),   // window beyond the end: a zero curve
        row("", 8, 12, 10, 100),      // unlabelled
    };
    const auto out = synthesise_components(counts, background, fitted, peaks, 0.0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].element, "Fe");
    EXPECT_TRUE(out[0].synthesised);
    EXPECT_DOUBLE_EQ(out[0].curve[10], 10.0);
    EXPECT_NEAR(out[0].curve[11], 10.0 * std::exp(-0.5), 1e-12);
    EXPECT_DOUBLE_EQ(out[0].curve[14], 10.0 * std::exp(-8.0));
    EXPECT_DOUBLE_EQ(out[0].curve[15], 0.0);  // beyond 4 sigma
    EXPECT_DOUBLE_EQ(out[0].curve[30], 5.0);
    EXPECT_NEAR(out[0].area, std::accumulate(out[0].curve.begin(), out[0].curve.end(), 0.0), 1e-12);
    EXPECT_EQ(out[1].element, "Cu");
    EXPECT_DOUBLE_EQ(out[1].area, 0.0);
    // With a gain: sigma = 235.5 eV / 1000 / 0.01 / 2.355 = 10 channels.
    const auto wide = synthesise_components(counts, background, {}, {row("Fe", 8, 12, 10, 235.5)}, 0.01);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_NEAR(wide[0].curve[20], 10.0 * std::exp(-0.5), 1e-12);
    EXPECT_TRUE(synthesise_components({}, background, {}, peaks, 0.01).empty());
}

TEST(LiveQualitative, RatingThresholds) {
    const std::vector<ElementPeakValue> entries{{"Fe", 20000}, {"Si", 9999.5}, {"Cu", 10000}};
    struct Case {
        double total;
        std::vector<std::string> requested;
        int level;
        const char* limiting;
    };
    const Case cases[] = {
        {999, {}, 0, "Si"},           // too few counts whatever the peaks
        {1000, {}, 1, "Si"},          // the weakest of all limits; just below 10000
        {1000, {"Cu", "Fe"}, 2, "Cu"},  // exactly 10000
        {5000, {"Al"}, 1, "Si"},      // no requested element found: all entries
    };
    for (const Case& c : cases) {
        const auto rating = rate_sufficiency(entries, c.total, c.requested, SufficiencyThresholds{});
        EXPECT_EQ(rating.sufficiency, c.level) << c.total;
        EXPECT_EQ(rating.limiting_element, c.limiting) << c.total;
    }
    EXPECT_EQ(rate_sufficiency({}, 1e9, {}, SufficiencyThresholds{}).limiting_element, "");
}

// An engine that returns a prepared bundle.
class ScriptedAdapter final : public AnalysisAdapter {
public:
    models::AnalysisResultBundle analyse(const models::AnalysisRequest&) override { return bundle; }
    std::vector<models::ConfusableElementRow> confusable_elements(const std::string& symbol,
                                                                  const ConfusableSearchOptions& options) override {
        asked = symbol;
        max_energy = options.max_energy_kev;
        return {models::ConfusableElementRow{}};
    }
    models::AnalysisResultBundle bundle;
    std::string asked;
    double max_energy = 0.0;
};

TEST(LiveQualitative, CondensesLabelsPerElement) {
    auto adapter = std::make_shared<ScriptedAdapter>();
    auto add = [&](const char* element, double net) {
        models::AnalysisPeakRow row;
        row.element = element;
        row.net_counts = net;
        adapter->bundle.peaks.push_back(row);
    };
    add("Fe", 500);
    add("Fe", 800);  // the larger of two labels counts
    add("Si", -5);   // negative counts as 0
    add("Al", 800);  // ties by symbol
    add("", 9000);   // unlabelled: ignored
    adapter->bundle.quant_status = 0;
    adapter->bundle.quant_rows = {{"Fe", "Ka", 0, 0, 10, 0, 0, 0}, {"Fe", "La", 0, 0, 2, 0, 0, 0}};
    const AnalysisService service(adapter);
    auto request = spot_request(std::vector<double>(100, 10.0), kGain);
    request.spectra[0].counts[0] = -500.0;  // does not lower the total
    request.quant_method = 3;
    const auto summary = service.summarize_live_qualitative(request, {"Si", "Fe", "Cu"});
    EXPECT_DOUBLE_EQ(summary.total_counts, 990.0);
    ASSERT_EQ(summary.element_peaks.size(), 3u);
    EXPECT_EQ(summary.element_peaks[0].element, "Al");
    EXPECT_EQ(summary.element_peaks[1].element, "Fe");
    EXPECT_DOUBLE_EQ(summary.element_peaks[1].net_counts, 800.0);
    EXPECT_EQ(summary.element_peaks[2].element, "Si");
    EXPECT_DOUBLE_EQ(summary.element_peaks[2].net_counts, 0.0);
    EXPECT_EQ(summary.limiting_element, "Si");
    EXPECT_EQ(summary.sufficiency, 0);  // 990 counts
    ASSERT_EQ(summary.requested_elements.size(), 3u);
    EXPECT_TRUE(summary.requested_elements[0].found);
    EXPECT_FALSE(summary.requested_elements[2].found);
    EXPECT_EQ(summary.peak_labels.size(), 5u);
    ASSERT_EQ(summary.quant_rows.size(), 1u);  // merged
    EXPECT_EQ(summary.quant_rows[0].line, "Ka/La");
    EXPECT_EQ(summary.quant_status, 0);

    // The service forwards confusable queries with their options.
    EXPECT_EQ(service.find_confusable_elements("Fe", ConfusableSearchOptions{12.0, 0.0}).size(), 1u);
    EXPECT_EQ(adapter->asked, "Fe");
    EXPECT_EQ(adapter->max_energy, 12.0);
}

TEST(LiveQualitative, ThreeRatingsOfALiveSpectrum) {
    const AnalysisService service = real_service();
    // A faint spectrum (under 1000 counts), a moderate one and a strong one (scales were 0.004
    // and 0.1 before the spectrum had its Fe and Cu L lines, which hold most of its counts).
    const double scales[] = {0.0015, 0.03, 2.0};
    const int levels[] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        auto request = spot_request(steel_on_glass(scales[i]), kGain);
        request.task_id = "live-qualitative";
        const auto summary = service.summarize_live_qualitative(request, {"Fe", "Cu", "Al"});
        EXPECT_EQ(summary.sufficiency, levels[i]) << i << " total " << summary.total_counts;
        if (i > 0) {
            // Fe (was Cu): Cu's largest peak is now its L alpha, larger than any of Fe's.
            EXPECT_EQ(summary.limiting_element, "Fe");
            ASSERT_EQ(summary.requested_elements.size(), 3u);
            EXPECT_TRUE(summary.requested_elements[0].found);
            EXPECT_FALSE(summary.requested_elements[2].found);
            EXPECT_DOUBLE_EQ(summary.requested_elements[2].net_counts, 0.0);
            for (std::size_t k = 1; k < summary.element_peaks.size(); ++k) {
                EXPECT_GE(summary.element_peaks[k - 1].net_counts, summary.element_peaks[k].net_counts);
            }
        }
        EXPECT_TRUE(summary.quant_rows.empty());  // method 0
        EXPECT_EQ(summary.quant_status, 2);
    }
    // Quantification asked for: the rows come along.
    auto request = spot_request(steel_on_glass(), kGain);
    request.quant_method = 2;
    auto summary = service.summarize_live_qualitative(request, {});
    EXPECT_FALSE(summary.quant_rows.empty());
    EXPECT_EQ(summary.quant_status, 0);
    // Negative counts do not lower the total; an empty first spectrum is the fresh summary.
    request.spectra[0].counts[5] = -1e6;
    EXPECT_GT(service.summarize_live_qualitative(request, {}).total_counts, 0.0);
    request.spectra[0].counts.clear();
    summary = service.summarize_live_qualitative(request, {"Fe"});
    EXPECT_EQ(summary.total_counts, 0.0);
    EXPECT_TRUE(summary.requested_elements.empty());
    EXPECT_TRUE(AnalysisService().summarize_live_qualitative(spot_request(steel_on_glass(), kGain), {}).peak_labels.empty());
}

class TempResources : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy(TYX_ALGORITHM_RESOURCE_DIR, root, std::filesystem::copy_options::recursive);
    }
    tyx::testing::TempDir folder{"analysis"};
    const std::filesystem::path root = folder.path();
};

TEST_F(TempResources, ConfusableQueriesFollowTheFilesOnDisk) {
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(root));
    EXPECT_TRUE(AnalysisService().find_confusable_elements("Fe", {}).empty());
    EXPECT_TRUE(service.find_confusable_elements("", {}).empty());

    // Sulfur K-alpha (2.307 keV) and molybdenum L-alpha (2.293 keV) are a classic overlap.
    const auto rows = service.find_confusable_elements("S", {});
    ASSERT_FALSE(rows.empty());
    const auto has_mo = [](const std::vector<models::ConfusableElementRow>& r) {
        return std::any_of(r.begin(), r.end(), [](const auto& row) { return row.symbol == "Mo"; });
    };
    EXPECT_TRUE(has_mo(rows));
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_LE(rows[i - 1].min_separation_ratio, rows[i].min_separation_ratio);
    }

    // Unchanged files are served from memory.
    const auto reads = algorithm::cached_resource_disk_reads();
    EXPECT_EQ(service.find_confusable_elements("S", {}).size(), rows.size());
    EXPECT_EQ(algorithm::cached_resource_disk_reads(), reads);

    // An edit (here: molybdenum's lines removed) is used by the very next query.
    const auto path = root / "databases" / "element_lines_nist.csv";
    std::string text;
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Mo,", 0) != 0) text += line + "\n";
        }
    }
    std::ofstream(path, std::ios::trunc) << text;
    EXPECT_FALSE(has_mo(service.find_confusable_elements("S", {})));

    // A broken file gives no rows rather than an error.
    std::ofstream(path, std::ios::trunc) << "Fe,Kalpha,not-a-number,1\n";
    EXPECT_TRUE(service.find_confusable_elements("S", {}).empty());
}

TEST_F(TempResources, ParsedTablesAreSharedUntilTheirFileChanges) {
    const algorithm::CachedResourceProvider provider(root);
    const std::string elam = "databases/ElamDB_Brief.ndb";
    const std::string edges = "databases/edge_energies.csv";
    const std::string lines = "databases/element_lines_nist.csv";
    const auto weights = provider.atomic_weights(elam);
    const auto database = provider.element_database(elam, edges);
    const auto line_weights = provider.element_line_weights(lines);
    ASSERT_TRUE(weights && database && line_weights);
    EXPECT_DOUBLE_EQ(weights->at("Fe").atomic_weight, 55.845);
    EXPECT_FALSE(database->empty());
    // Another provider on the same folder shares the parsed tables.
    const algorithm::CachedResourceProvider again(root);
    EXPECT_EQ(again.atomic_weights(elam), weights);
    EXPECT_EQ(again.element_database(elam, edges), database);
    EXPECT_EQ(again.element_line_weights(lines), line_weights);
    EXPECT_EQ(again.read(lines), algorithm::FilesystemAlgorithmResourceProvider(root).read(lines));

    // Appending to the atomic-data file changes its size: both tables built from it are new,
    // the line weights are not.
    std::ofstream(root / elam, std::ios::app) << "Element Qq Z 120 density 1 weight 300.0 g/mol\n";
    const auto new_weights = again.atomic_weights(elam);
    ASSERT_TRUE(new_weights);
    EXPECT_NE(new_weights, weights);
    EXPECT_DOUBLE_EQ(new_weights->at("Qq").atomic_weight, 300.0);
    EXPECT_NE(again.element_database(elam, edges), database);
    EXPECT_EQ(again.element_line_weights(lines), line_weights);

    // A file that disappears is unreadable at once, not served from memory.
    std::filesystem::remove(root / lines);
    EXPECT_EQ(again.element_line_weights(lines), nullptr);
    EXPECT_FALSE(again.read(lines).has_value());
    EXPECT_EQ(again.element_catalogue("periodic-table/stage1b_periodic_table.csv", lines), nullptr);
}

TEST_F(TempResources, AnalysisUsesAnEditedAtomicDataFile) {
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(root));
    auto request = spot_request(steel_on_glass(), kGain);
    request.quant_method = 2;
    const auto before = service.run_analysis_task(request);
    ASSERT_EQ(before.quant_status, 0);
    // The preferred atomic-data file appears, knowing only silicon: every other element's
    // atomic percent drops to 0 and Si takes all of it.
    std::ofstream(root / "databases" / "ElamDB_Brief_PLM.ndb")
        << "Element Si Z 14 density 2.329 weight 28.0850 g/mol\n";
    const auto after = service.run_analysis_task(request);
    for (const auto& row : after.quant_rows) {
        EXPECT_DOUBLE_EQ(row.atom_percent, row.element == "Si" ? 100.0 : 0.0) << row.element;
    }
}

}  // namespace
}  // namespace tyx::analysis
