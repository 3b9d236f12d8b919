// A chamber's stray line (Fe from the stage or the pole piece, excited by the specimen's
// backscattered electrons) brings no continuum of its own: a light specimen whose composition
// reads the stray element as a sizeable part would show several times the continuum the spectrum
// holds. Such a row is marked a chamber's stray (and, as a trace, never the major); the same
// element in the specimen is not. On the measured spectra no element is marked (TraceByCorrection's
// table holds every specimen element unmarked).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "synthetic_request.h"
#include "tyx/analysis/analysis_adapter.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/testing/synthetic_spectrum.h"

namespace tyx::analysis {
namespace {

struct StrayCase {
    std::vector<::tyx::testing::SyntheticComponent> specimen;
    double stray_fe_share = 0.0;  // of the spectrum's counts
    // The polymer window: the line weights' 0.50 um, or 2 um, which passes a quarter of the B
    // K-alpha the weights expect (as the measured BN spectrum's detector reads B at a quarter):
    // there the light line reads low and the stray Fe reads as a major.
    double window_um = 0.5;
    bool marked = false;
};

// At 25 kV, 35 degrees, 1e6 counts with counting noise, XPP, no list.
models::AnalysisResultBundle analyse(const StrayCase& c) {
    ::tyx::testing::SyntheticSpectrumOptions options = ::tyx::testing::with_line_weights_detector(
        testing::specimen_options(c.specimen, 25.0, 3, 1e6, true));
    options.window_polymer_um = c.window_um;
    if (c.stray_fe_share > 0.0) {
        options.stray = {{"Fe", 0.0, c.stray_fe_share}};
    }
    const models::AnalysisRequest request =
        testing::synthetic_request(::tyx::testing::make_synthetic_spectrum(options), options, models::kQuantFp);
    const AnalysisService service(std::make_shared<SpectrumProcessingAnalysisAdapter>(TYX_ALGORITHM_RESOURCE_DIR));
    return service.run_analysis_task(request);
}

TEST(ChamberStray, AStrayFeLineIsMarkedAndFeOfTheSpecimenIsNot) {
    const std::vector<StrayCase> cases{
        {{{"B", 1.0}}, 0.8, 0.5, true},    // Fe 65 % of the lines' counts, 12 wt%
        {{{"C", 1.0}}, 0.8, 0.5, true},    // Fe 50 %, 22 wt%
        {{{"B", 1.0}}, 0.9, 2.0, true},    // Fe 98 %, 51 wt%: the major
        {{{"C", 1.0}}, 0.8, 2.0, true},    // Fe 77 %, 39 wt%
        {{{"B", 0.16}, {"Fe", 0.84}}, 0.0, 0.5, false},  // FeB
        {{{"B", 0.95}, {"Fe", 0.05}}, 0.0, 0.5, false},
        {{{"B", 0.7}, {"Fe", 0.3}}, 0.0, 0.5, false},
        {{{"B", 0.7}, {"Fe", 0.3}}, 0.0, 2.0, false},    // Fe reads 60 wt%
        {{{"C", 0.7}, {"Fe", 0.3}}, 0.0, 2.0, false},
        {{{"B", 0.95}, {"Fe", 0.05}}, 0.0, 2.0, false},
    };
    for (const StrayCase& c : cases) {
        const models::AnalysisResultBundle bundle = analyse(c);
        const testing::SpecimenRows rows = testing::specimen_rows(bundle);
        SCOPED_TRACE(rows.text + " window " + std::to_string(c.window_um) + " um");
        ASSERT_TRUE(rows.rows.count("Fe") != 0);
        EXPECT_EQ(rows.rows.at("Fe").chamber_stray, c.marked);
        EXPECT_TRUE(rows.rows.at("Fe").trace_by_correction || !c.marked) << "a stray is never the major";
        for (const auto& [element, row] : rows.rows) {
            EXPECT_TRUE(element == "Fe" || !row.chamber_stray) << element;
        }
        EXPECT_EQ(bundle.quant_message.find("Fe 的谱线未得到连续谱的佐证") != std::string::npos, c.marked)
            << bundle.quant_message;
    }
}

}  // namespace
}  // namespace tyx::analysis
