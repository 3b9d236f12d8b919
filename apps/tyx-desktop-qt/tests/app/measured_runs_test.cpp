// A run's measured data from its start until it can be saved: every end reason of a spot and of
// a map, a second report of one end, the analysis of a run that a newer one replaced.

#include <gtest/gtest.h>

#include <memory>

#include "app/measured_runs.h"

namespace tyx::desktop {
namespace {

using Next = MeasuredRuns::Next;
using Phase = MeasuredRuns::Phase;

// Builds spectra that differ only in how many points they hold, so a test can tell one run's data
// from another's by points->size(). A count of 0 gives an object without points, which is a
// different input from nullptr.
SharedPointSpectra points(std::size_t count) {
    auto held = std::make_shared<models::PointSpectra>();
    held->channel_count = 8;
    for (std::size_t i = 0; i < count; ++i) {
        models::CompactPointSpectrum point;
        point.entries.push_back({1, 3});
        held->points.push_back(point);
    }
    return held;
}

// The list is written by hand, so a reason added to the enum is not tested until it is added here
// too.
constexpr RunEndReason kEveryReason[] = {RunEndReason::Completed, RunEndReason::Stopped, RunEndReason::DeviceLost,
                                         RunEndReason::Timeout, RunEndReason::DeviceError};

TEST(MeasuredRuns, AMapIsAnalysedBeforeItsSaveWhateverEndedItAndASpotIsSavedAtOnce) {
    for (const RunEndReason reason : kEveryReason) {
        MeasuredRuns runs;
        const std::uint64_t map = runs.begin("map", true);
        // The id is dropped because a spot goes straight to its save, and only analysed() needs
        // the id.
        runs.begin("spot", false);
        EXPECT_TRUE(runs.running("map"));

        EXPECT_EQ(runs.end("spot", reason, nullptr), Next::Save);
        // end() finds the run by its object's name, while analysed() below takes the id that
        // begin() returned.
        EXPECT_EQ(runs.end("map", reason, points(3)), Next::Analyse);
        EXPECT_TRUE(runs.analysing("map"));
        EXPECT_TRUE(runs.anyAnalysing());
        EXPECT_EQ(runs.latest("map")->endReason, reason);
        EXPECT_EQ(runs.latest("map")->points->size(), 3U) << "the analysis reads the run's own points";

        EXPECT_EQ(runs.analysed(map), Next::Save);
        EXPECT_EQ(runs.latest("map")->phase, Phase::Ended);
        EXPECT_FALSE(runs.anyAnalysing());
    }
}

TEST(MeasuredRuns, AnEndReportedTwiceOrWithoutARunChangesNothing) {
    MeasuredRuns runs;
    EXPECT_EQ(runs.end("never-started", RunEndReason::DeviceLost, points(1)), Next::Nothing);

    runs.begin("map", true);
    ASSERT_EQ(runs.end("map", RunEndReason::DeviceLost, points(5)), Next::Analyse);
    // The session's loss arrives after the poll that saw the link gone, with the points let go.
    EXPECT_EQ(runs.end("map", RunEndReason::DeviceLost, points(0)), Next::Nothing);
    // Still 5 and not 0: the second report must neither replace the kept points nor move the run
    // out of its analysis.
    EXPECT_EQ(runs.latest("map")->points->size(), 5U);
    EXPECT_TRUE(runs.analysing("map"));
}

TEST(MeasuredRuns, AMapWithoutPointSpectraIsSavedAtOnce) {
    MeasuredRuns runs;
    runs.begin("map", true);
    // The run was begun as one to analyse, but an empty set here and nullptr below both leave
    // nothing to analyse, so the save comes at once.
    EXPECT_EQ(runs.end("map", RunEndReason::Stopped, points(0)), Next::Save);
    runs.begin("line", true);
    EXPECT_EQ(runs.end("line", RunEndReason::DeviceLost, nullptr), Next::Save);
}

TEST(MeasuredRuns, TheAnalysisOfAReplacedRunIsSetAsideAndTheNewRunGetsItsOwn) {
    MeasuredRuns runs;
    const std::uint64_t first = runs.begin("box", true);
    ASSERT_EQ(runs.end("box", RunEndReason::Completed, points(4)), Next::Analyse);
    // The name is the same but the id is new, which is how a late result of the first run can be
    // told from one of the second.
    const std::uint64_t second = runs.begin("box", true);  // measured again before the first was analysed
    EXPECT_NE(first, second);
    EXPECT_EQ(runs.analysed(first), Next::Nothing);
    EXPECT_TRUE(runs.running("box"));

    ASSERT_EQ(runs.end("box", RunEndReason::Completed, points(9)), Next::Analyse);
    // "box" is being analysed again at this point, so a check of the name and phase alone would
    // take the first run's late result for the second's.
    EXPECT_EQ(runs.analysed(first), Next::Nothing);
    EXPECT_EQ(runs.analysed(second), Next::Save);
    EXPECT_EQ(runs.analysed(second), Next::Nothing) << "one save per analysis";
}

TEST(MeasuredRuns, AForgottenObjectsAnalysisComesBackToNothing) {
    MeasuredRuns runs;
    const std::uint64_t map = runs.begin("map", true);
    ASSERT_EQ(runs.end("map", RunEndReason::Completed, points(2)), Next::Analyse);
    runs.forget("map");
    EXPECT_EQ(runs.analysed(map), Next::Nothing);
    EXPECT_EQ(runs.latest("map"), nullptr);

    const std::uint64_t other = runs.begin("other", true);
    ASSERT_EQ(runs.end("other", RunEndReason::Timeout, points(2)), Next::Analyse);
    // clear() must do for a run under analysis what forget() did for a single object: its id no
    // longer leads to a save.
    runs.clear();
    EXPECT_EQ(runs.analysed(other), Next::Nothing);
    EXPECT_FALSE(runs.anyAnalysing());
}

}  // namespace
}  // namespace tyx::desktop
