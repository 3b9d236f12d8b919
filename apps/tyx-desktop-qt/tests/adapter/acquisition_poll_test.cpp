// Polling without electronics: runs started offline, frames queued by hand. The mapping of pulse
// heights, dead time, the gate, progress, count rate, the point-spectra handle and the abnormal
// ends, each where a device would only make the numbers harder to control.

#include <gtest/gtest.h>

#include <QMetaType>
#include <QVariantList>

#include "adapter_test_support.h"
#include "tyx/testing/log_capture.h"
#include "tyx/testing/temp_dir.h"

namespace tyx::desktop {
namespace {

using testing::countAt;
using testing::handleOf;
using testing::i32;
using testing::req;
using testing::text;
using testing::u64;

using testing::kDebugLevel;
using testing::kInfoLevel;
using testing::scanFrame;
using tyx::testing::LogCapture;
using tyx::testing::TempDir;
using Access = DeviceAdapterTestAccess;

class AcquisitionPollTest : public ::testing::Test {
protected:
    // Spot at pixel (100, 200) of a 1024-pixel image; the frames of `here` lie on it.
    const std::uint16_t hx = testing::deviceUnits(100);
    const std::uint16_t hy = testing::deviceUnits(200);

    QVariantMap spot(std::initializer_list<std::pair<const char*, QVariant>> extra = {}) {
        QVariantMap request = req({{"startPixelX", 100}, {"startPixelY", 200}});
        for (const auto& [name, value] : extra) {
            request.insert(QString::fromLatin1(name), value);
        }
        return request;
    }
    // A line of three points: pixels 100, 150, 200 on row 100.
    QVariantMap line(const char* mode = "until-stop") {
        return req({{"scanKind", QStringLiteral("Line")},
                    {"scanMode", QString::fromLatin1(mode)},
                    {"startPixelX", 100},
                    {"startPixelY", 100},
                    {"endPixelX", 200},
                    {"endPixelY", 100},
                    {"step", 50}});
    }
    std::uint16_t u(std::int32_t pixel) { return testing::deviceUnits(pixel); }

    TempDir root{"adapter"};
    DeviceAdapter adapter{root / "osc", nullptr};
};

TEST(DeviceAdapterNames, StateAndLinkNames) {
    const char* const states[] = {"idle", "planned", "running", "stopping", "completed", "failed", "cancelled", "idle"};
    for (int code = 0; code <= 7; ++code) {
        EXPECT_EQ(acquisitionStateName(code), QString::fromLatin1(states[code])) << code;
    }
    EXPECT_EQ(acquisitionStateName(-1), QStringLiteral("idle"));
    const char* const links[] = {"disconnected", "connecting", "connected", "paused", "faulted", "unknown"};
    for (int code = 0; code <= 5; ++code) {
        EXPECT_EQ(sessionLinkStateName(code), QString::fromLatin1(links[code])) << code;
    }
    EXPECT_EQ(sessionLinkStateName(-1), QStringLiteral("unknown"));
}

TEST_F(AcquisitionPollTest, PulseHeightsMapToChannelsAndFeedTheRun) {
    LogCapture log(kDebugLevel);
    Access::startOfflineRun(adapter, spot());
    QVariantMap snapshot = adapter.acquisitionSnapshot();
    EXPECT_TRUE(snapshot.value(QStringLiteral("active")).toBool());
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("running"));
    EXPECT_DOUBLE_EQ(snapshot.value(QStringLiteral("deadTime")).toDouble(), 0.25);  // the session's at start

    // floor(v * 4096 / 65536): 0 and 15 -> 0, 16 -> 1, 32768 -> 2048, 65535 -> 4095.
    Access::queueFrames(adapter, {scanFrame(hx, hy, {0, 15, 16, 32768, 65535}, /*input=*/10)});
    snapshot = adapter.pollAcquisition();
    EXPECT_EQ(countAt(snapshot, 0), 2.0);
    EXPECT_EQ(countAt(snapshot, 1), 1.0);
    EXPECT_EQ(countAt(snapshot, 2048), 1.0);
    EXPECT_EQ(countAt(snapshot, 4095), 1.0);
    EXPECT_EQ(snapshot.value(QStringLiteral("spectrumCounts")).toList().size(), 4096);
    EXPECT_EQ(u64(snapshot, "pulseCount"), 5u);
    EXPECT_EQ(u64(snapshot, "totalCount"), 5u);
    EXPECT_DOUBLE_EQ(snapshot.value(QStringLiteral("deadTime")).toDouble(), 0.5);  // 1 - 5/10
    EXPECT_EQ(log.lines_containing("[DEBUG] [acquisition] DeviceAdapter::pollAcquisition received scan frames; "
                                   "frames=1, first_frame_peaks=5, received_peaks=5, first_adc=0, mapped_pulses=5, "
                                   "nonzero_channels=4, max_count=2.000000, total_pulses=5, state=running")
                  .size(),
              1u);
    // A poll without frames writes no such line; an empty frame has no first value.
    (void)adapter.pollAcquisition();
    Access::queueFrames(adapter, {scanFrame(60000, 60000, {}, 0, 0), scanFrame(hx, hy, {}, 3, 0)});
    (void)adapter.pollAcquisition();
    const auto received = log.lines_containing("DeviceAdapter::pollAcquisition received scan frames; ");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(received[1].find("frames=2, first_frame_peaks=0, received_peaks=0, first_adc=<none>, mapped_pulses=0"),
              std::string::npos)
        << received[1];

    // Dead time of the last accepted frame: input 0 gives 0, more peaks than input gives 0. A
    // frame without a peak count is weighed by its mapped pulses.
    Access::queueFrames(adapter, {scanFrame(hx, hy, {100}, 4), scanFrame(hx, hy, {200, 300}, 0, 0)});
    snapshot = adapter.pollAcquisition();
    EXPECT_DOUBLE_EQ(snapshot.value(QStringLiteral("deadTime")).toDouble(), 0.0);
    EXPECT_EQ(u64(snapshot, "totalCount"), 5u + 1u + 2u);
    Access::queueFrames(adapter, {scanFrame(hx, hy, {100, 101, 102}, 2)});
    EXPECT_DOUBLE_EQ(adapter.pollAcquisition().value(QStringLiteral("deadTime")).toDouble(), 0.0);

    // The frame's own histogram, handed to the run, stops at 65535 per channel.
    Access::queueFrames(adapter, {scanFrame(hx, hy, std::vector<std::uint16_t>(70000, 7), 70000, 70000)});
    snapshot = adapter.pollAcquisition();
    EXPECT_EQ(countAt(snapshot, 0), 2.0 + 70000.0);
    const auto run = Access::run(adapter);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->point_spectra.size(), 1u);
    EXPECT_EQ(run->point_spectra.channel_count, 4096u);
    const std::vector<double> counts = run->point_spectra.points[0].dense(4096);
    EXPECT_EQ(counts[0], 2.0 + 65535.0);
    EXPECT_EQ(counts[1], 1.0);
}

TEST_F(AcquisitionPollTest, ChannelCountComesFromTheRequestWithinBounds) {
    Access::startOfflineRun(adapter, spot({{"channelNumber", 1024}}));
    Access::queueFrames(adapter, {scanFrame(hx, hy, {65535, 64, 63})});
    QVariantMap snapshot = adapter.pollAcquisition();
    EXPECT_EQ(i32(snapshot, "channelNum"), 1024);
    EXPECT_EQ(countAt(snapshot, 1023), 1.0);
    EXPECT_EQ(countAt(snapshot, 1), 1.0);
    EXPECT_EQ(countAt(snapshot, 0), 1.0);

    // A count from outside is bounded before anything is allocated from it.
    Access::startOfflineRun(adapter, spot({{"channelNumber", QVariant::fromValue<qlonglong>(4294967295LL)}}));
    EXPECT_EQ(i32(adapter.acquisitionSnapshot(), "channelNum"), 65536);
    Access::startOfflineRun(adapter, spot({{"channelNumber", 0}}));
    Access::queueFrames(adapter, {scanFrame(hx, hy, {65535})});
    snapshot = adapter.pollAcquisition();
    EXPECT_EQ(i32(snapshot, "channelNum"), 1);
    EXPECT_EQ(countAt(snapshot, 0), 1.0);
}

TEST_F(AcquisitionPollTest, FramesWithoutARunStillCountIntoTheSpectrum) {
    Access::setConnected(adapter, true);
    Access::queueFrames(adapter, {scanFrame(60000, 60000, {65535, 0})});
    const QVariantMap snapshot = adapter.pollAcquisition();
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("idle"));
    EXPECT_FALSE(snapshot.value(QStringLiteral("active")).toBool());
    EXPECT_EQ(countAt(snapshot, 4095), 1.0);
    EXPECT_EQ(countAt(snapshot, 0), 1.0);
    EXPECT_EQ(u64(snapshot, "pulseCount"), 2u);
    EXPECT_EQ(i32(snapshot, "progress"), 0);
}

TEST_F(AcquisitionPollTest, GateStaysOnOnceAFramePassed) {
    LogCapture log(kInfoLevel);
    Access::startOfflineRun(adapter, spot());
    std::vector<device_session::ReceivedScanFrame> frames{scanFrame(hx, hy, {1000})};
    for (int i = 0; i < 100; ++i) {
        frames.push_back(scanFrame(60000, 60000, {2000}));
    }
    frames.push_back(scanFrame(static_cast<std::uint16_t>(hx + 4096), hy, {3000}));  // on the window's edge
    Access::queueFrames(adapter, std::move(frames));
    const QVariantMap snapshot = adapter.pollAcquisition();
    EXPECT_TRUE(Access::frameWindowGateEnabled(adapter));
    EXPECT_EQ(Access::frameWindowSkipsTotal(adapter), 100u);
    EXPECT_EQ(u64(snapshot, "pulseCount"), 2u);
    EXPECT_EQ(log.lines_containing("skipped out-of-window scan frame (B3)").size(), 5u);
    EXPECT_TRUE(log.lines_containing("disabled B3 frame-window gate").empty());
    const auto skip = log.lines_containing(
        "skipped out-of-window scan frame (B3); x=60000, y=60000, peakvalue_cnt=1, "
        "total_skips=5");
    ASSERT_EQ(skip.size(), 1u);
    EXPECT_NE(skip.front().find("[WARN] [acquisition]"), std::string::npos);
}

TEST_F(AcquisitionPollTest, ProgressByModeAndCompletion) {
    struct Row {
        const char* label;
        QVariantMap request;
        double elapsed;
        std::vector<std::uint16_t> values;
        int progress;
    };
    const std::vector<Row> rows = {
        {"scan-time 15 s of 30 s",
         spot({{"scanMode", QStringLiteral("scan-time")}, {"targetScanTimeS", 30}}),
         15.0,
         {},
         50},
        {"auto has no end", spot(), 15.0, {1, 2}, -1},
        {"until-stop has no end", spot({{"scanMode", QStringLiteral("until-stop")}}), 15.0, {1}, -1},
        {"live-time without a target reports -1", spot({{"scanMode", QStringLiteral("live-time")}}), 15.0, {1}, -1},
        {"pulse 4 of 10",
         spot({{"scanMode", QStringLiteral("pulse")}, {"targetPulseCount", 10}}),
         1.0,
         {1, 2, 3, 4},
         40},
        {"scan-time without a target echoes 0", spot({{"scanMode", QStringLiteral("scan-time")}}), 15.0, {}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Access::startOfflineRun(adapter, row.request);
        Access::setElapsedSeconds(adapter, row.elapsed);
        if (!row.values.empty()) {
            Access::queueFrames(adapter, {scanFrame(hx, hy, row.values)});
        }
        const QVariantMap snapshot = adapter.pollAcquisition();
        EXPECT_EQ(i32(snapshot, "progress"), row.progress);
        EXPECT_EQ(text(snapshot, "state"), QStringLiteral("running"));
    }

    // A pulse target reached: completed, no longer active, progress 100. At INFO the frames of a
    // poll leave no line (they come many times a second); the change of state leaves one.
    Access::startOfflineRun(adapter, spot({{"scanMode", QStringLiteral("pulse")}, {"targetPulseCount", 10}}));
    Access::queueFrames(adapter, {scanFrame(hx, hy, std::vector<std::uint16_t>(12, 500))});
    LogCapture info(kInfoLevel);
    QVariantMap snapshot = adapter.pollAcquisition();
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("completed"));
    EXPECT_EQ(info.messages_containing("DeviceAdapter::pollAcquisition"),
              (std::vector<std::string>{
                  "[INFO] [acquisition] DeviceAdapter::pollAcquisition state running -> completed, total_pulses=12"}));
    EXPECT_FALSE(snapshot.value(QStringLiteral("active")).toBool());
    EXPECT_EQ(i32(snapshot, "progress"), 100);
    EXPECT_EQ(text(snapshot, "remainingTime"), QStringLiteral("00:00:00"));
    EXPECT_EQ(i32(snapshot, "targetPulseCount"), 10);

    // Frame counting over a line: 2 frames per point of 3, so 6 frames complete it.
    Access::startOfflineRun(adapter, req({{"scanKind", QStringLiteral("Line")},
                                          {"scanMode", QStringLiteral("frame-count")},
                                          {"targetFrameCount", 2},
                                          {"startPixelX", 100},
                                          {"startPixelY", 100},
                                          {"endPixelX", 200},
                                          {"endPixelY", 100},
                                          {"step", 50}}));
    Access::queueFrames(
        adapter, {scanFrame(u(100), u(100), {1}), scanFrame(u(150), u(100), {1}), scanFrame(u(150), u(100), {1})});
    snapshot = adapter.pollAcquisition();
    EXPECT_EQ(i32(snapshot, "progress"), 50);
    EXPECT_DOUBLE_EQ(snapshot.value(QStringLiteral("framesDone")).toDouble(), 1.0);  // 3 counted of 3 points
    EXPECT_EQ(i32(snapshot, "pointSpectrumTotalCount"), 3);
    Access::queueFrames(
        adapter, {scanFrame(u(100), u(100), {1}), scanFrame(u(200), u(100), {1}), scanFrame(u(200), u(100), {1})});
    snapshot = adapter.pollAcquisition();
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("completed"));
    EXPECT_EQ(i32(snapshot, "progress"), 100);
}

TEST_F(AcquisitionPollTest, CountRateOverTheLastSecondAndItsHistory) {
    Access::startOfflineRun(adapter, spot({{"channelNumber", 1}}));
    // Before 0.2 s of run time no rate is derived.
    Access::setElapsedSeconds(adapter, 0.05);
    Access::queueFrames(adapter, {scanFrame(hx, hy, std::vector<std::uint16_t>(50, 1))});
    QVariantMap snapshot = adapter.pollAcquisition();
    EXPECT_EQ(i32(snapshot, "countRate"), 0);
    // One window sample at 10 s: the whole run, 1000 counts / 10 s.
    Access::startOfflineRun(adapter, spot({{"channelNumber", 1}}));
    Access::setElapsedSeconds(adapter, 10.0);
    Access::queueFrames(adapter, {scanFrame(hx, hy, std::vector<std::uint16_t>(1000, 1))});
    snapshot = adapter.pollAcquisition();
    EXPECT_EQ(i32(snapshot, "countRate"), 100);
    // Half a second later the window spans 0.5 s: 500 counts / 0.5 s.
    Access::setElapsedSeconds(adapter, 10.5);
    Access::queueFrames(adapter, {scanFrame(hx, hy, std::vector<std::uint16_t>(500, 1))});
    snapshot = adapter.pollAcquisition();
    EXPECT_NEAR(i32(snapshot, "countRate"), 1000, 25);
    // The history took one sample at 10 s and none half a second later.
    QVariantList history = snapshot.value(QStringLiteral("rateHistory")).toList();
    ASSERT_EQ(history.size(), 1);
    EXPECT_NEAR(history[0].toMap().value(QStringLiteral("t")).toDouble(), 10.0, 0.25);
    EXPECT_EQ(history[0].toMap().value(QStringLiteral("v")).toInt(), 100);
    EXPECT_NEAR(snapshot.value(QStringLiteral("rateElapsedSeconds")).toDouble(), 10.5, 0.25);
    // Samples older than a second leave the window: at 12 s only the newest counts remain.
    Access::setElapsedSeconds(adapter, 12.0);
    Access::queueFrames(adapter, {scanFrame(hx, hy, std::vector<std::uint16_t>(300, 1))});
    snapshot = adapter.pollAcquisition();
    EXPECT_NEAR(i32(snapshot, "countRate"), 200, 10);  // 300 counts over 10.5 s .. 12 s
    EXPECT_EQ(snapshot.value(QStringLiteral("rateHistory")).toList().size(), 2);

    // At most 600 history samples, the newest kept: 650 more at 1.1 s intervals after the two.
    for (int i = 1; i <= 650; ++i) {
        Access::setElapsedSeconds(adapter, 12.0 + 1.1 * i);
        (void)adapter.pollAcquisition();
    }
    history = adapter.acquisitionSnapshot().value(QStringLiteral("rateHistory")).toList();
    ASSERT_EQ(history.size(), 600);
    EXPECT_NEAR(history.back().toMap().value(QStringLiteral("t")).toDouble(), 12.0 + 1.1 * 650, 0.25);
    EXPECT_NEAR(history.front().toMap().value(QStringLiteral("t")).toDouble(), 12.0 + 1.1 * 51, 0.25);
}

TEST_F(AcquisitionPollTest, PointSpectraHandleOfAnEndedLineOrMap) {
    ASSERT_TRUE(QMetaType::fromName("tyx::desktop::SpatialPointSpectraHandle").isValid());
    Access::startOfflineRun(adapter, line());
    Access::queueFrames(adapter, {scanFrame(u(100), u(100), {1000, 2000}), scanFrame(u(150), u(100), {3000}),
                                  scanFrame(u(200), u(100), {}), scanFrame(u(100), u(100), {1000})});
    QVariantMap snapshot = adapter.pollAcquisition();
    EXPECT_TRUE(handleOf(snapshot).isEmpty());  // nothing while the run is active
    EXPECT_EQ(i32(snapshot, "pointSpectrumCount"), 3);
    EXPECT_EQ(i32(snapshot, "pointSpectrumTotalCount"), 3);
    EXPECT_EQ(i32(snapshot, "pointSpectrumChannelCount"), 4096);
    EXPECT_TRUE(snapshot.value(QStringLiteral("pointSpectra")).toList().isEmpty());

    // The stop cannot reach a device here: a refused stop ends with "error" and keeps the run.
    EXPECT_FALSE(adapter.stopAcquisition());
    snapshot = adapter.acquisitionSnapshot();
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("error"));
    EXPECT_EQ(text(snapshot, "lastError"), QStringLiteral("scan command requires a connected session"));
    const SpatialPointSpectraHandle handle = handleOf(snapshot);
    ASSERT_EQ(handle.size(), 2u);  // the point without a channel is left out
    const auto& points = handle.points->points;
    EXPECT_EQ(points[0].x, u(100));
    EXPECT_EQ(points[0].y, u(100));
    // Held by their counts: 1000 -> channel floor(62.5), 2000 -> 125.
    EXPECT_EQ(points[0].entries, (std::vector<tyx::models::ChannelCount>{{62, 2}, {125, 1}}));
    EXPECT_EQ(points[0].total_counts, 3u);
    EXPECT_EQ(handle.points->channel_count, 4096u);
    EXPECT_EQ(points[1].x, u(150));

    // Built once and never changed: later frames reach the spectrum but not the ended run.
    Access::queueFrames(adapter, {scanFrame(u(200), u(100), {5000})});
    snapshot = adapter.pollAcquisition();
    EXPECT_EQ(handleOf(snapshot), handle);
    EXPECT_EQ(i32(snapshot, "pointSpectrumCount"), 3);
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("error"));
    EXPECT_EQ(handle.size(), 2u);

    // A new start drops it.
    Access::startOfflineRun(adapter, line());
    EXPECT_TRUE(handleOf(adapter.acquisitionSnapshot()).isEmpty());
    EXPECT_EQ(i32(adapter.acquisitionSnapshot(), "pointSpectrumCount"), 0);

    // A spot has no handle, whatever its state.
    Access::startOfflineRun(adapter, spot({{"scanMode", QStringLiteral("pulse")}, {"targetPulseCount", 1}}));
    Access::queueFrames(adapter, {scanFrame(hx, hy, {1})});
    snapshot = adapter.pollAcquisition();
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("completed"));
    EXPECT_TRUE(handleOf(snapshot).isEmpty());
    EXPECT_EQ(i32(snapshot, "pointSpectrumCount"), 0);
}

// A line of a fraction of a second: the page shows whole seconds (0), the snapshot also carries
// the live time as the run counted it (each point's dwell, 1 ms by default), which the analysis of
// the sum spectrum divides by; the poll's clock does not enter it.
TEST_F(AcquisitionPollTest, LiveTimeAsCountedBelowASecond) {
    Access::startOfflineRun(adapter, line());
    Access::setElapsedSeconds(adapter, 0.2);
    Access::queueFrames(adapter, {scanFrame(u(100), u(100), {1000}), scanFrame(u(150), u(100), {3000})});
    const QVariantMap snapshot = adapter.pollAcquisition();
    EXPECT_EQ(i32(snapshot, "liveTime"), 0);
    EXPECT_NEAR(snapshot.value(QStringLiteral("liveTimeSeconds")).toDouble(), 0.002, 1e-9)
        << "rounded to whole seconds it would be 0";

    Access::startOfflineRun(adapter, line());
    EXPECT_EQ(adapter.acquisitionSnapshot().value(QStringLiteral("liveTimeSeconds")).toDouble(), 0.0)
        << "a new run starts from 0";
}

TEST_F(AcquisitionPollTest, AbnormalEndsKeepWhatWasAcquired) {
    // A poll that finds the device gone.
    Access::startOfflineRun(adapter, line());
    Access::queueFrames(adapter, {scanFrame(u(100), u(100), {1000})});
    (void)adapter.pollAcquisition();
    Access::setConnected(adapter, false);
    Access::queueFrames(adapter, {scanFrame(u(150), u(100), {1000})});
    QVariantMap snapshot = adapter.pollAcquisition();
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("error"));
    EXPECT_FALSE(snapshot.value(QStringLiteral("active")).toBool());
    EXPECT_EQ(text(snapshot, "lastError"), QStringLiteral("device disconnected"));
    EXPECT_EQ(handleOf(snapshot).size(), 1u);  // the frame after the loss was discarded
    EXPECT_EQ(u64(snapshot, "pulseCount"), 1u);

    // A session loss during a run, with an empty reason.
    std::vector<QString> reasons;
    adapter.setSessionLostHandler([&reasons](const QString& reason) { reasons.push_back(reason); });
    Access::startOfflineRun(adapter, line());
    Access::queueFrames(adapter, {scanFrame(u(100), u(100), {1000}), scanFrame(u(200), u(100), {1000})});
    (void)adapter.pollAcquisition();
    adapter.handleSessionLost(QString());
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_TRUE(reasons[0].isEmpty());
    EXPECT_FALSE(adapter.isConnected());
    EXPECT_EQ(adapter.lastError(), QStringLiteral("device session lost"));
    snapshot = adapter.acquisitionSnapshot();
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("error"));
    EXPECT_EQ(handleOf(snapshot).size(), 2u);

    // A second report of the loss (the reconnect gave up) keeps the ended run's points until
    // the application has taken them; the reason is the latest.
    adapter.handleSessionLost(QStringLiteral("reconnect-exhausted"));
    snapshot = adapter.acquisitionSnapshot();
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("error"));
    EXPECT_EQ(handleOf(snapshot).size(), 2u);
    EXPECT_EQ(adapter.lastError(), QStringLiteral("reconnect-exhausted"));
    ASSERT_EQ(reasons.size(), 2u);
    EXPECT_EQ(reasons[1], QStringLiteral("reconnect-exhausted"));

    // A stop while not connected ends with "error" too, keeping the run.
    Access::startOfflineRun(adapter, line());
    Access::queueFrames(adapter, {scanFrame(u(100), u(100), {1000})});
    (void)adapter.pollAcquisition();
    Access::setConnected(adapter, false);
    EXPECT_FALSE(adapter.stopAcquisition());
    snapshot = adapter.acquisitionSnapshot();
    EXPECT_EQ(text(snapshot, "lastError"), QStringLiteral("device is not connected"));
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("error"));
    EXPECT_EQ(handleOf(snapshot).size(), 1u);
    EXPECT_FALSE(adapter.dispatchAcquisitionCompletionStop());
}

TEST_F(AcquisitionPollTest, RefusedStarts) {
    LogCapture log(kInfoLevel);
    // Not connected: "error", the request's mode and targets echoed, nothing sent.
    EXPECT_FALSE(adapter.startAcquisition(spot({{"scanMode", QStringLiteral("live-time")}, {"maxLiveTimeS", 9}})));
    QVariantMap snapshot = adapter.acquisitionSnapshot();
    EXPECT_EQ(adapter.lastError(), QStringLiteral("device is not connected"));
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("error"));
    EXPECT_EQ(text(snapshot, "scanMode"), QStringLiteral("live-time"));
    EXPECT_EQ(i32(snapshot, "targetLiveTimeS"), 9);
    EXPECT_EQ(log.lines_containing("DeviceAdapter::startAcquisition entered; connected=false, taskKind=<empty>, "
                                   "scanKind=<empty>, scanMode=live-time, roiId=<empty>, channelNumber=4096, "
                                   "targetLiveTimeS=9, targetPulseCount=0")
                  .size(),
              1u);
    EXPECT_EQ(log.lines_containing("DeviceAdapter::startAcquisition rejected before command dispatch: device is not "
                                   "connected")
                  .size(),
              1u);

    // A spot dwell out of range: refused before anything else, the state left as it was.
    Access::startOfflineRun(adapter, spot());
    EXPECT_FALSE(adapter.startAcquisition(spot({{"dwellTimeUs", 0}})));
    EXPECT_EQ(adapter.lastError(), QStringLiteral("point dwell time must be in range 1..42949672 us"));
    EXPECT_EQ(text(adapter.acquisitionSnapshot(), "state"), QStringLiteral("running"));

    // Connected by the flag, but the session never opened: no session snapshot.
    EXPECT_FALSE(adapter.startAcquisition(spot()));
    EXPECT_EQ(adapter.lastError(), QStringLiteral("device session snapshot is not available"));
    snapshot = adapter.acquisitionSnapshot();
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("error"));
    EXPECT_FALSE(snapshot.value(QStringLiteral("active")).toBool());
    EXPECT_TRUE(snapshot.value(QStringLiteral("spectrumCounts")).toList().isEmpty());
}

}  // namespace
}  // namespace tyx::desktop
