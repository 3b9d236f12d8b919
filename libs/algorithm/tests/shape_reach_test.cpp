// The reach of lines redone over the stretches where they changed equals the reach formed anew.

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "../src/shape_reach.h"
#include "ten_ev_channels.h"

namespace tyx::algorithm {
namespace {

TEST(ShapeReach, RedoneWhereTheLinesChangedEqualsFormedAnew) {
    const ProcessingStageConfig config = test::ten_ev_channels();
    const ModelAxis axis(config, 1024, 0.1, 10.0);
    const ShapeReach reach(axis);
    const std::size_t n = axis.end() - axis.first();
    // A low ripple with empty stretches, and one element's tall lines in three stretches (at the
    // low end, in the middle, running to the axis' end) that are then taken out.
    const std::vector<std::pair<std::size_t, std::size_t>> changed{{0, 12}, {400, 460}, {n - 30, n}};
    std::vector<double> before(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        const double v = std::sin(0.05 * static_cast<double>(k)) * (1.0 + static_cast<double>(k % 7));
        before[k] = v > 0.3 ? v : 0.0;
    }
    std::vector<double> after = before;
    for (const auto& [begin, end] : changed) {
        for (std::size_t k = begin; k < end; ++k) {
            before[k] += 10.0 + static_cast<double>(k % 5);
        }
    }
    std::vector<double> redone = reach(before);
    for (const ShapeReach::Window& w : reach.windows(changed)) {
        reach.redo(redone, after, w);
    }
    EXPECT_EQ(redone, reach(after));
    EXPECT_NE(reach(before), reach(after));
}

}  // namespace
}  // namespace tyx::algorithm
