#include "tyx/algorithm/line_counts.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tyx/algorithm/spectrum_pipeline.h"

namespace tyx::algorithm {
namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(LineRunSpans, EachRunFromItsFirstToItsLastChannel) {
    struct Case {
        std::string run;  // '#': a channel under a run of lines
        Spans spans;
    };
    const std::vector<Case> cases{
        {"", {}},
        {"....", {}},
        {"#", {{0, 0}}},
        {"##..#", {{0, 1}, {4, 4}}},
        {".#.##.", {{1, 1}, {3, 4}}},
        {"####", {{0, 3}}},
    };
    for (const Case& c : cases) {
        LineRuns runs;
        for (const char x : c.run) {
            runs.run.push_back(x == '#');
        }
        EXPECT_EQ(line_run_spans(runs), c.spans) << c.run;
    }
}

// A background that stands on a plateau of 60 over a continuum of 10 under a run of fitted lines
// (0.01 keV a channel, above 1 keV): within the spectrum the run's background is held to the
// chord between its ends; a run that reaches either end of the spectrum has no chord and keeps
// the background as given.
TEST(UnderLineRuns, ChordWithinTheSpectrumNoneAtItsEnds) {
    struct Case {
        std::size_t from;
        std::size_t to;
        double under_run;
    };
    const std::size_t n = 400;
    SpectrumGeometry geometry;
    geometry.slope_kev = 0.01;
    for (const Case c : {Case{140, 210, 10.0}, Case{0, 50, 60.0}, Case{330, n - 1, 60.0}}) {
        std::vector<double> background(n, 10.0);
        std::vector<double> counts(n, 10.0);
        models::FitComponent lines;
        lines.element = "Si";
        lines.curve.assign(n, 0.0);
        for (std::size_t k = c.from; k <= c.to; ++k) {
            lines.curve[k] = 100.0;
            counts[k] += 100.0;
            background[k] = 60.0;
        }
        const LineRuns runs = line_runs(LegacyPeakCollection{}, background, {lines});
        const std::vector<double> out = under_line_runs(geometry, counts, background, runs, std::vector<double>(n, 1.0));
        for (std::size_t k = c.from; k <= c.to; ++k) {
            ASSERT_DOUBLE_EQ(out[k], c.under_run) << c.from << "..." << c.to << " at " << k;
        }
        EXPECT_DOUBLE_EQ(out[c.from == 0 ? c.to + 1 : c.from - 1], 10.0);
    }
}

}  // namespace
}  // namespace tyx::algorithm
