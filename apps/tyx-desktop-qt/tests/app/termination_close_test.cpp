#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/analysis_object_store.h"
#include "app/termination_close.h"
#include "tyx/testing/log_records.h"

namespace tyx::desktop {
namespace {

using namespace std::chrono_literals;

AcquisitionObjectState record(std::string id, std::string saveError, bool heldPartial) {
    AcquisitionObjectState state;
    state.id = std::move(id);
    state.saveError = std::move(saveError);
    state.heldPartial = heldPartial;
    return state;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The others' side is a script: whether runs still go, and what each call did, in order.
class TerminationCloseTest : public ::testing::Test {
protected:
    TerminationCloseTest() {
        // A failed save that succeeds when tried again, one held over a complete spectrum, one saved.
        objects.objects = {record("failed", "disk full", false), record("held", "partial over complete", true),
                           record("saved", "", false)};
    }

    TerminationClose::Callbacks script() {
        return {
            .stopRuns = [this] { calls.push_back("stop"); },
            .runsGoing = [this] { return going; },
            .saveRunsAwaitingAnalysis = [this] { calls.push_back("save ended runs"); },
            .retrySave =
                [this](const std::string& id) {
                    calls.push_back("retry " + id);
                    for (AcquisitionObjectState& state : objects.objects) {
                        if (state.id == id) {
                            state.saveError.clear();
                        }
                    }
                },
        };
    }
    std::function<void()> quit(std::string call) {
        return [this, call] { calls.push_back(call); };
    }
    long count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }

    testing::LogRecordCapture log;
    QObject context;
    AnalysisObjectStore objects;
    bool going = false;
    std::chrono::steady_clock::time_point now{};
    std::vector<std::string> calls;
};

// An idle application closes at once: the held partial run is not saved over the complete
// spectrum, and is the only one named as lost. A second signal asks for nothing more.
TEST_F(TerminationCloseTest, AnIdleApplicationSavesWhatFailedAndQuitsOnce) {
    TerminationClose close(context, objects, script());
    close.close(QStringLiteral("SIGTERM"), quit("quit"));
    close.close(QStringLiteral("SIGHUP"), quit("second quit"));
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "save ended runs", "retry failed", "quit"}));
    const std::vector<std::string> lines = log.lines_of("app");
    EXPECT_TRUE(hasLine(lines, "WARN SIGHUP received: closing as the window's close does"));
    EXPECT_TRUE(hasLine(lines, "ERROR closing with the spectrum of held not saved: partial over complete"));
    EXPECT_FALSE(hasLine(lines, "ERROR closing with the spectrum of failed not saved: disk full"));
    EXPECT_TRUE(hasLine(lines, "INFO closing for a termination signal"));
}

// The quit waits for the stopped runs' end, and no longer than its patience.
TEST_F(TerminationCloseTest, TheQuitWaitsForTheRunsWithinItsPatience) {
    for (const bool runEnds : {true, false}) {
        SCOPED_TRACE(runEnds ? "the run ends" : "the patience runs out");
        calls.clear();
        going = true;
        TerminationClose close(context, objects, script());
        close.setClock([this] { return now; });
        close.close(QStringLiteral("SIGTERM"), quit("quit"));
        close.close(QStringLiteral("SIGHUP"), quit("second quit"));
        EXPECT_EQ(calls, std::vector<std::string>{"stop"});
        if (runEnds) {
            going = false;
        } else {
            now += 4s;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return count("quit") == 1; }));
        EXPECT_EQ(calls.at(1), "save ended runs");
        EXPECT_EQ(count("second quit"), 0);
        EXPECT_EQ(hasLine(log.lines_of("app"), "INFO closing for a termination signal before the stop ended"),
                  !runEnds);
    }
}

}  // namespace
}  // namespace tyx::desktop
