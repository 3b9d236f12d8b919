// Acquisitions end to end against the scripted device on 127.0.0.1 (32-bit dialect): the device
// answers scan starts with uploads from its frame hook, the adapter polls them through the
// session. Every wait is on a condition: the session has handled what the device sent.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "adapter_test_support.h"
#include "tyx/testing/log_capture.h"
#include "tyx/testing/temp_dir.h"
#include "tyx/driver/protocol.h"
#include "tyx/fake_device/device_simulator.h"
#include "tyx/fake_device/fake_device.h"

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
using testing::ObservedTcpTransport;
using tyx::models::ProtocolVariant;
using tyx::fake_device::FakeDevice;
using tyx::fake_device::ReceivedFrame;
using tyx::fake_device::ScanFrame;
using tyx::testing::LogCapture;
using tyx::testing::TempDir;
using Access = DeviceAdapterTestAccess;

using tyx::driver::Level2FrameType;
using tyx::driver::word_of;
constexpr std::uint16_t kSpotStart = word_of(Level2FrameType::SetSpotScanParam);
constexpr std::uint16_t kLineStart = word_of(Level2FrameType::SetLineScanParam);
constexpr std::uint16_t kStopDataCompute = word_of(Level2FrameType::StopDataCompute);

std::uint16_t u(std::int32_t pixel) { return testing::deviceUnits(pixel); }

ScanFrame at(std::uint16_t x, std::uint16_t y, std::vector<std::uint16_t> values, std::uint32_t input = 0) {
    ScanFrame frame;
    frame.x1 = x;
    frame.y1 = y;
    frame.input_count = input == 0 ? static_cast<std::uint32_t>(values.size()) : input;
    frame.values = std::move(values);
    return frame;
}

void connectTo(DeviceAdapter& adapter, FakeDevice& device, std::uint32_t reconnectIntervalMs = 0) {
    tyx::settings::DeviceProfile profile;
    profile.profileId = "bench-1";
    profile.protocol = ProtocolVariant::Protocol32;
    profile.transport = "tcp";
    profile.transportConfig = device.transport_config(500);
    profile.transportConfig.reconnectIntervalMs = reconnectIntervalMs;
    profile.tuning = tyx::settings::default_detector_tuning();
    ASSERT_TRUE(adapter.connectWithProfile(profile)) << adapter.lastError().toStdString();
    // Over the injected link the open waits for no reply, so the device may not have
    // accepted the connection yet.
    ASSERT_TRUE(device.wait_for_open_connections(1));
}

class AdapterAcquisitionTest : public ::testing::Test {
protected:
    AdapterAcquisitionTest() {
        device = std::make_unique<FakeDevice>(ProtocolVariant::Protocol32);
        link = std::make_shared<ObservedTcpTransport>(device->transport_config(500));
        adapter = std::make_unique<DeviceAdapter>(root / "osc", link);
    }
    ~AdapterAcquisitionTest() override {
        adapter.reset();
        device.reset();
    }

    void connect(std::uint32_t reconnectIntervalMs = 0) { connectTo(*adapter, *device, reconnectIntervalMs); }

    // Answers the scan start `subcommand` with one upload of `frames`.
    void answerStartWith(std::uint16_t subcommand, std::vector<ScanFrame> frames) {
        FakeDevice* d = device.get();
        device->set_frame_hook([d, subcommand, frames](const ReceivedFrame& frame) {
            if (frame.subcommand == subcommand) {
                (void)d->send_scan_upload(subcommand, {1, 2, 3, 4, 5}, frames);
            }
        });
    }

    // Polls each time the session has handled something new until `done` holds.
    QVariantMap pollUntil(const std::function<bool(const QVariantMap&)>& done) {
        QVariantMap last;
        const bool reached = link->waitUntil([&] {
            last = adapter->pollAcquisition();
            return done(last);
        });
        EXPECT_TRUE(reached) << "state=" << text(last, "state").toStdString() << " pulses=" << u64(last, "pulseCount");
        return last;
    }

    // A line of three points: pixels 100, 150, 200 on row 100.
    static QVariantMap line(const char* mode, std::initializer_list<std::pair<const char*, QVariant>> extra = {}) {
        QVariantMap request = req({{"scanKind", QStringLiteral("Line")},
                                   {"scanMode", QString::fromLatin1(mode)},
                                   {"startPixelX", 100},
                                   {"startPixelY", 100},
                                   {"endPixelX", 200},
                                   {"endPixelY", 100},
                                   {"step", 50}});
        for (const auto& [name, value] : extra) {
            request.insert(QString::fromLatin1(name), value);
        }
        return request;
    }

    TempDir root{"adapter"};
    std::unique_ptr<FakeDevice> device;
    std::shared_ptr<ObservedTcpTransport> link;
    std::unique_ptr<DeviceAdapter> adapter;
};

TEST_F(AdapterAcquisitionTest, SpotRunFillsTheSpectrumOverSuccessivePollsThenStops) {
    LogCapture log(kDebugLevel);
    connect();
    const std::uint16_t x = u(100);
    const std::uint16_t y = u(200);
    // Each frame: heights 0, 16 and 65535 -> channels 0, 1 and 4095; 3 peaks of 6 inputs.
    answerStartWith(kSpotStart,
                    {at(x, y, {0, 16, 65535}, 6), at(x, y, {0, 16, 65535}, 6), at(x, y, {0, 16, 65535}, 6)});
    ASSERT_TRUE(
        adapter->startAcquisition(req({{"startPixelX", 100}, {"startPixelY", 200}, {"roiId", QStringLiteral("P1")}})))
        << adapter->lastError().toStdString();
    ASSERT_TRUE(device->wait_for_subcommand_count(kSpotStart, 1));
    const auto starts = device->frames_with(kSpotStart);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].params[0], x);
    EXPECT_EQ(starts[0].params[1], y);
    EXPECT_EQ(starts[0].params[2], 100000u);  // 1000 us in 10 ns ticks
    EXPECT_EQ(log.lines_containing("DeviceAdapter::startAcquisition command accepted; command=SetSpotScanParam, "
                                   "parameter_count=4, channel_number=4096, state=running")
                  .size(),
              1u);

    QVariantMap snapshot = pollUntil([](const QVariantMap& s) { return u64(s, "pulseCount") >= 9; });
    EXPECT_TRUE(snapshot.value(QStringLiteral("active")).toBool());
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("running"));
    EXPECT_EQ(countAt(snapshot, 0), 3.0);
    EXPECT_EQ(countAt(snapshot, 1), 3.0);
    EXPECT_EQ(countAt(snapshot, 4095), 3.0);
    EXPECT_EQ(u64(snapshot, "pulseCount"), 9u);
    EXPECT_DOUBLE_EQ(snapshot.value(QStringLiteral("deadTime")).toDouble(), 0.5);
    EXPECT_EQ(i32(snapshot, "progress"), -1);
    // The session queues an upload's frames one by one, so a poll may meet only part of them.
    const auto received = log.lines_containing("DeviceAdapter::pollAcquisition received scan frames; frames=");
    ASSERT_FALSE(received.empty());
    EXPECT_NE(received.front().find("first_frame_peaks=3, "), std::string::npos) << received.front();
    EXPECT_NE(received.front().find("first_adc=0, "), std::string::npos) << received.front();
    EXPECT_NE(received.back().find("nonzero_channels=3, max_count=3.000000, total_pulses=9, state=running"),
              std::string::npos)
        << received.back();

    // The next upload advances the counters.
    ASSERT_TRUE(device->send_scan_upload(kSpotStart, {}, {at(x, y, {32768}), at(x, y, {32768})}));
    snapshot = pollUntil([](const QVariantMap& s) { return u64(s, "pulseCount") >= 11; });
    EXPECT_EQ(countAt(snapshot, 2048), 2.0);
    EXPECT_EQ(countAt(snapshot, 0), 3.0);
    EXPECT_EQ(u64(snapshot, "totalCount"), 11u);
    EXPECT_GE(snapshot.value(QStringLiteral("rateHistory")).toList().size(), 1);

    EXPECT_TRUE(adapter->stopAcquisition()) << adapter->lastError().toStdString();
    EXPECT_TRUE(device->wait_for_subcommand_count(kStopDataCompute, 1));
    snapshot = adapter->acquisitionSnapshot();
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("stopped"));
    EXPECT_FALSE(snapshot.value(QStringLiteral("active")).toBool());
    EXPECT_TRUE(text(snapshot, "lastError").isEmpty());
    EXPECT_TRUE(handleOf(snapshot).isEmpty());  // a spot has no per-point spectra
}

// A device that stalls for 30 s in a spot run counted neither live nor real time meanwhile: both
// times stay those of the frames, their ratio the detector's 10 % dead time, and the stall is
// reported as such. Frames come once a second, each 9 pulses of 10 inputs; the run's clock is set
// by hand before each frame.
TEST_F(AdapterAcquisitionTest, AStallIsReportedAndKeptOutOfLiveAndRealTime) {
    LogCapture log(kInfoLevel);
    connect();
    const std::uint16_t x = u(100);
    const std::uint16_t y = u(200);
    ASSERT_TRUE(adapter->startAcquisition(req({{"startPixelX", 100}, {"startPixelY", 200}})))
        << adapter->lastError().toStdString();
    ASSERT_TRUE(device->wait_for_subcommand_count(kSpotStart, 1));
    const auto frameAt = [&](double seconds, std::uint64_t pulsesAfter) {
        Access::setElapsedSeconds(*adapter, seconds);
        EXPECT_TRUE(device->send_scan_upload(kSpotStart, {}, {at(x, y, std::vector<std::uint16_t>(9, 100), 10)}));
        return pollUntil([pulsesAfter](const QVariantMap& s) { return u64(s, "pulseCount") >= pulsesAfter; });
    };
    QVariantMap snapshot;
    for (int i = 1; i <= 10; ++i) {
        snapshot = frameAt(i, 9u * static_cast<std::uint64_t>(i));
    }
    EXPECT_NEAR(snapshot.value(QStringLiteral("liveTimeSeconds")).toDouble(), 9.0, 0.5);
    EXPECT_NEAR(i32(snapshot, "realTime"), 10, 1);
    EXPECT_DOUBLE_EQ(snapshot.value(QStringLiteral("stalledSeconds")).toDouble(), 0.0);

    // 30 s of silence, then the device goes on: the frame after it is credited at most four of
    // the usual intervals (4 x 0.9 s), the rest is the stall.
    snapshot = frameAt(40.0, 99u);
    const double live = snapshot.value(QStringLiteral("liveTimeSeconds")).toDouble();
    EXPECT_NEAR(live, 9.0 + 0.9 * 3.6, 0.5);
    EXPECT_NEAR(i32(snapshot, "realTime"), 13.6, 1.0) << "not the 40 s of the wall clock";
    EXPECT_NEAR(live / 13.6, 0.9, 0.05);
    EXPECT_NEAR(snapshot.value(QStringLiteral("stalledSeconds")).toDouble(), 40.0 - 10.0 - 3.6, 0.6);
    EXPECT_EQ(log.lines_containing("device stalled: ").size(), 1u);
    EXPECT_TRUE(adapter->stopAcquisition()) << adapter->lastError().toStdString();
}

TEST_F(AdapterAcquisitionTest, LineScanVisitsItsPointsAndHandsOutTheirSpectra) {
    connect();
    answerStartWith(kLineStart, {at(u(100), u(100), {1000}), at(u(150), u(100), {2000, 2000}),
                                 at(u(200), u(100), {3000}), at(u(100), u(100), {1000})});
    ASSERT_TRUE(adapter->startAcquisition(line("until-stop"))) << adapter->lastError().toStdString();
    ASSERT_TRUE(device->wait_for_subcommand_count(kLineStart, 1));
    const auto starts = device->frames_with(kLineStart);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].params[0], u(100));
    EXPECT_EQ(starts[0].params[1], u(100));

    QVariantMap snapshot = pollUntil([](const QVariantMap& s) { return u64(s, "pulseCount") >= 5; });
    EXPECT_EQ(i32(snapshot, "pointSpectrumCount"), 3);
    EXPECT_EQ(i32(snapshot, "pointSpectrumTotalCount"), 3);
    EXPECT_DOUBLE_EQ(snapshot.value(QStringLiteral("framesDone")).toDouble(), 1.0);
    EXPECT_TRUE(handleOf(snapshot).isEmpty());

    ASSERT_TRUE(adapter->stopAcquisition());
    snapshot = adapter->acquisitionSnapshot();
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("stopped"));
    const SpatialPointSpectraHandle handle = handleOf(snapshot);
    ASSERT_EQ(handle.size(), 3u);
    const auto& points = handle.points->points;
    EXPECT_EQ(points[0].x, u(100));
    EXPECT_EQ(points[1].x, u(150));
    EXPECT_EQ(points[2].x, u(200));
    EXPECT_EQ(points[0].dense(4096)[62], 2.0);                    // 1000 -> floor(62.5), visited twice
    EXPECT_EQ(points[1].dense(4096)[125], 2.0);                   // 2000 -> 125
    EXPECT_EQ(handleOf(adapter->acquisitionSnapshot()), handle);  // cached
}

TEST_F(AdapterAcquisitionTest, RunReachingItsTargetIsCompletedThenStoppedOnTheDevice) {
    connect();
    answerStartWith(kLineStart, {at(u(100), u(100), {1000}), at(u(150), u(100), {1000}), at(u(200), u(100), {1000})});
    ASSERT_TRUE(adapter->startAcquisition(line("frame-count", {{"targetFrameCount", 1}})));
    QVariantMap snapshot =
        pollUntil([](const QVariantMap& s) { return text(s, "state") == QStringLiteral("completed"); });
    EXPECT_FALSE(snapshot.value(QStringLiteral("active")).toBool());
    EXPECT_EQ(i32(snapshot, "progress"), 100);
    EXPECT_EQ(text(snapshot, "remainingTime"), QStringLiteral("00:00:00"));
    EXPECT_EQ(handleOf(snapshot).size(), 3u);
    EXPECT_TRUE(device->frames_with(kStopDataCompute).empty());

    EXPECT_TRUE(adapter->dispatchAcquisitionCompletionStop());
    EXPECT_TRUE(device->wait_for_subcommand_count(kStopDataCompute, 1));
    EXPECT_EQ(text(adapter->acquisitionSnapshot(), "state"), QStringLiteral("completed"));

    // A new start stops the held run first.
    device->set_frame_hook(nullptr);
    ASSERT_TRUE(adapter->startAcquisition(line("until-stop")));
    EXPECT_TRUE(device->wait_for_subcommand_count(kStopDataCompute, 2));
    snapshot = adapter->acquisitionSnapshot();
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("running"));
    EXPECT_EQ(u64(snapshot, "pulseCount"), 0u);
    EXPECT_TRUE(handleOf(snapshot).isEmpty());
}

// Over the adapter's own TCP transport every stop waits for the device's acknowledgement.
TEST_F(AdapterAcquisitionTest, StopsAreAcknowledgedOverTcp) {
    LogCapture log(kInfoLevel);
    DeviceAdapter tcp(root / "osc", nullptr);
    ASSERT_TRUE(tcp.connect(QStringLiteral("127.0.0.1"), device->port()));
    ASSERT_TRUE(tcp.startAcquisition(line("until-stop")));
    EXPECT_TRUE(tcp.stopAcquisition());
    EXPECT_EQ(device->frames_with(kStopDataCompute).size(), 1u);  // confirmed before the call returned
    EXPECT_EQ(text(tcp.acquisitionSnapshot(), "state"), QStringLiteral("stopped"));

    // A refused stop ends the acquisition with "error"; the run is kept.
    ASSERT_TRUE(tcp.startAcquisition(line("until-stop")));
    device->refuse(kStopDataCompute);
    EXPECT_FALSE(tcp.stopAcquisition());
    QVariantMap snapshot = tcp.acquisitionSnapshot();
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("error"));
    EXPECT_EQ(text(snapshot, "lastError"), QStringLiteral("stop command rejected by device"));
    EXPECT_FALSE(snapshot.value(QStringLiteral("active")).toBool());
    EXPECT_EQ(i32(snapshot, "pointSpectrumTotalCount"), 3);

    // A refused completion stop is only logged; the state stays.
    EXPECT_FALSE(tcp.dispatchAcquisitionCompletionStop());
    EXPECT_EQ(log.lines_containing("DeviceAdapter::dispatchAcquisitionCompletionStop failed; message=stop command "
                                   "rejected by device")
                  .size(),
              1u);
    EXPECT_EQ(text(tcp.acquisitionSnapshot(), "state"), QStringLiteral("error"));
    EXPECT_TRUE(tcp.disconnect());
}

TEST_F(AdapterAcquisitionTest, GateSwitchesItselfOffAfter64SkipsWithNothingAccepted) {
    LogCapture log(kInfoLevel);
    connect();
    // A window mis-derived by the device: every frame lands far from the spot at pixel 100.
    std::vector<ScanFrame> frames;
    for (int i = 0; i < 70; ++i) {
        frames.push_back(at(60000, 60000, {1000}));
    }
    answerStartWith(kSpotStart, frames);
    ASSERT_TRUE(adapter->startAcquisition(req({{"startPixelX", 100}, {"startPixelY", 100}})));
    const QVariantMap snapshot = pollUntil([](const QVariantMap& s) { return u64(s, "pulseCount") >= 6; });
    // Frames 1..64 skipped (the 64th switched the gate off), 65..70 accepted.
    EXPECT_EQ(u64(snapshot, "pulseCount"), 6u);
    EXPECT_EQ(countAt(snapshot, 62), 6.0);
    EXPECT_EQ(Access::frameWindowSkipsTotal(*adapter), 64u);
    EXPECT_FALSE(Access::frameWindowGateEnabled(*adapter));
    EXPECT_EQ(log.lines_containing("skipped out-of-window scan frame (B3)").size(), 5u);
    EXPECT_EQ(log.lines_containing("DeviceAdapter::pollAcquisition disabled B3 frame-window gate after 64 consecutive "
                                   "skips with no accepted frame (window likely mis-derived); accepting all frames")
                  .size(),
              1u);
}

TEST_F(AdapterAcquisitionTest, BurstIsSpreadOverPollsOldestFirst) {
    connect();
    ASSERT_TRUE(adapter->startAcquisition(req({{"startPixelX", 100}, {"startPixelY", 100}})));
    ASSERT_TRUE(device->wait_for_subcommand_count(kSpotStart, 1));
    // 5000 frames in five uploads: the first 2048 map to channel 1, the next 2048 to channel
    // 2, the last 904 to channel 3.
    const std::uint16_t p = u(100);
    for (int upload = 0; upload < 5; ++upload) {
        std::vector<ScanFrame> frames;
        for (int i = upload * 1000; i < (upload + 1) * 1000; ++i) {
            frames.push_back(at(p, p, {static_cast<std::uint16_t>(16 * (1 + i / 2048))}));
        }
        ASSERT_TRUE(device->send_scan_upload(kSpotStart, {}, frames));
    }
    ASSERT_TRUE(link->waitUntil([&] {
        const auto state = Access::sessionSnapshot(*adapter);
        return state && state->command_log_upload_frame_count >= 5000;
    }));

    const std::array<std::array<double, 3>, 3> expected{{{2048, 0, 0}, {2048, 2048, 0}, {2048, 2048, 904}}};
    const std::size_t pendingAfter[] = {2952, 904, 0};
    for (std::size_t poll = 0; poll < 3; ++poll) {
        SCOPED_TRACE(poll);
        const QVariantMap snapshot = adapter->pollAcquisition();
        for (int channel = 1; channel <= 3; ++channel) {
            EXPECT_EQ(countAt(snapshot, channel), expected[poll][channel - 1]) << channel;
        }
        EXPECT_EQ(Access::pendingFrameCount(*adapter), pendingAfter[poll]);
    }
    EXPECT_EQ(u64(adapter->acquisitionSnapshot(), "pulseCount"), 5000u);
}

// A peer floods a running spot faster than it is polled, into a queue with room for about ten
// frames: the run's status and its end line say how many frames were lost, a run without
// losses says nothing, and the next run starts its own count.
TEST_F(AdapterAcquisitionTest, FramesDroppedAtTheQueueLimitAreInTheRunsStatus) {
    LogCapture log(kInfoLevel);
    connect();
    // A frame of 1000 pulses holds 2000 bytes of values.
    Access::setFrameQueueLimitBytes(*adapter, 20000);
    const std::uint16_t p = u(100);
    const auto frames = [&](int count) { return std::vector<ScanFrame>(count, at(p, p, std::vector<std::uint16_t>(1000, 16))); };
    const auto uploadsHandled = [&](std::uint64_t count) {
        return link->waitUntil([&] {
            const auto state = Access::sessionSnapshot(*adapter);
            return state && state->command_log_upload_frame_count >= count;
        });
    };
    const auto spot = req({{"startPixelX", 100}, {"startPixelY", 100}, {"scanMode", QStringLiteral("until-stop")}});
    ASSERT_TRUE(adapter->startAcquisition(spot)) << adapter->lastError().toStdString();
    ASSERT_TRUE(device->wait_for_subcommand_count(kSpotStart, 1));

    ASSERT_TRUE(device->send_scan_upload(kSpotStart, {}, frames(3)));
    QVariantMap snapshot = pollUntil([](const QVariantMap& s) { return u64(s, "pulseCount") >= 3000; });
    EXPECT_EQ(u64(snapshot, "queueFramesDropped"), 0u);
    EXPECT_EQ(text(snapshot, "queueDropNotice"), QString());

    ASSERT_TRUE(device->send_scan_upload(kSpotStart, {}, frames(100)));
    ASSERT_TRUE(uploadsHandled(103));
    snapshot = adapter->pollAcquisition();
    const std::uint64_t kept = u64(snapshot, "pulseCount") / 1000 - 3;
    EXPECT_GE(kept, 1u);
    EXPECT_LE(kept, 10u);
    const std::uint64_t dropped = 100 - kept;
    EXPECT_EQ(u64(snapshot, "queueFramesDropped"), dropped);
    EXPECT_EQ(text(snapshot, "queueDropNotice"), QStringLiteral("已丢弃 %1 帧（队列已满）").arg(dropped));
    EXPECT_EQ(countAt(snapshot, 1), static_cast<double>((3 + kept) * 1000)) << "only the kept frames count";
    EXPECT_EQ(text(adapter->deviceStatus(), "imageQueueDropNotice"), QString()) << "no image scan lost anything";

    ASSERT_TRUE(adapter->stopAcquisition()) << adapter->lastError().toStdString();
    EXPECT_EQ(log.messages_containing("DeviceAdapter::stopAcquisition"),
              (std::vector<std::string>{"[INFO] [acquisition] DeviceAdapter::stopAcquisition run stopped; total_pulses=" +
                                        std::to_string((3 + kept) * 1000) +
                                        ", queue_frames_dropped=" + std::to_string(dropped)}));
    EXPECT_EQ(text(adapter->acquisitionSnapshot(), "queueDropNotice"), text(snapshot, "queueDropNotice"))
        << "an ended run keeps its count";

    ASSERT_TRUE(adapter->startAcquisition(spot)) << adapter->lastError().toStdString();
    snapshot = adapter->pollAcquisition();
    EXPECT_EQ(u64(snapshot, "queueFramesDropped"), 0u);
    EXPECT_EQ(text(snapshot, "queueDropNotice"), QString());
}

// What a poll carries over is worked off before anything new is taken from the session, so a
// burst beyond what the polls process waits in the session's bounded queue, not here.
TEST_F(AdapterAcquisitionTest, CarryOverIsWorkedOffBeforeNewFramesAreTaken) {
    connect();
    ASSERT_TRUE(adapter->startAcquisition(req({{"startPixelX", 100}, {"startPixelY", 100}})));
    ASSERT_TRUE(device->wait_for_subcommand_count(kSpotStart, 1));
    const std::uint16_t p = u(100);
    const auto send = [&](int count, std::uint64_t handledTotal) {
        ASSERT_TRUE(device->send_scan_upload(kSpotStart, {}, std::vector<ScanFrame>(count, at(p, p, {16}))));
        ASSERT_TRUE(link->waitUntil([&] {
            const auto state = Access::sessionSnapshot(*adapter);
            return state && state->command_log_upload_frame_count >= handledTotal;
        }));
    };
    send(2100, 2100);
    EXPECT_EQ(u64(adapter->pollAcquisition(), "pulseCount"), 2048u);
    EXPECT_EQ(Access::pendingFrameCount(*adapter), 52u);
    send(10, 2110);
    EXPECT_EQ(u64(adapter->pollAcquisition(), "pulseCount"), 2100u) << "the carry-over alone";
    EXPECT_EQ(Access::pendingFrameCount(*adapter), 0u);
    EXPECT_EQ(u64(adapter->pollAcquisition(), "pulseCount"), 2110u);
}

TEST_F(AdapterAcquisitionTest, SessionLossDuringALineScanKeepsThePartialLine) {
    connect(/*reconnectIntervalMs=*/20);
    std::mutex mutex;
    std::condition_variable lost;
    std::vector<QString> reasons;
    adapter->setSessionLostHandler([&](const QString& reason) {
        {
            std::lock_guard lock(mutex);
            reasons.push_back(reason);
        }
        lost.notify_all();
    });
    answerStartWith(kLineStart, {at(u(100), u(100), {1000}), at(u(150), u(100), {1000})});
    ASSERT_TRUE(adapter->startAcquisition(line("until-stop")));
    (void)pollUntil([](const QVariantMap& s) { return i32(s, "pointSpectrumCount") == 2; });

    device.reset();  // the electronics are gone: every reconnect attempt is refused
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(lost.wait_for(lock, std::chrono::seconds(15), [&] { return !reasons.empty(); }));
        ASSERT_EQ(reasons.size(), 1u);
        EXPECT_FALSE(reasons[0].isEmpty());
    }
    EXPECT_FALSE(adapter->isConnected());
    EXPECT_EQ(adapter->lastError(), reasons[0]);
    const QVariantMap snapshot = adapter->pollAcquisition();
    EXPECT_EQ(text(snapshot, "state"), QStringLiteral("error"));
    EXPECT_FALSE(snapshot.value(QStringLiteral("active")).toBool());
    EXPECT_EQ(text(snapshot, "lastError"), reasons[0]);
    EXPECT_EQ(handleOf(snapshot).size(), 2u);
    EXPECT_FALSE(adapter->stopAcquisition());
    EXPECT_EQ(adapter->lastError(), QStringLiteral("device is not connected"));
    EXPECT_TRUE(adapter->disconnect());
}

// Lines and maps as the simulator plays them: a point per device step from the start to the far
// end the command names. Each run, one frame a point, completes with every point of its plan
// (a long line's device steps are not a whole number of pixel pitches; a region drawn to the
// image's far edge holds a step fewer in the device range) and hands all of them out.
TEST(SimulatedScans, ALongLineOrAWideMapCompletesWithEveryPointItScans) {
    struct Case {
        const char* kind;
        int x0, y0, x1, y1;
        int points;
    };
    const Case cases[] = {
        {"Line", 170, 500, 854, 500, 685},  // 684 pixels: 43,733 units, not a whole number of 64-unit steps
        {"Line", 854, 900, 170, 600, 685},
        {"Line", 0, 10, 1024, 10, 1024},  // to the image's far edge: 1,025 pixels
        {"Map", 100, 100, 799, 101, 1400},
        {"Map", 0, 1022, 1024, 1024, 3072},  // 1,025 x 3 pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " to " + std::to_string(c.x1));
        tyx::fake_device::DeviceSimulatorOptions options;
        options.count_rate_cps = 2.0e6;  // about 100 pulses a frame at 20,000 frames a second: none empty
        tyx::fake_device::DeviceSimulator simulator(options);
        TempDir root{"adapter-simulated"};
        auto link = std::make_shared<ObservedTcpTransport>(simulator.device().transport_config(500));
        DeviceAdapter adapter(root / "osc", link);
        ASSERT_NO_FATAL_FAILURE(connectTo(adapter, simulator.device()));

        ASSERT_TRUE(adapter.startAcquisition(req({{"scanKind", QString::fromLatin1(c.kind)},
                                                  {"scanMode", QStringLiteral("frame-count")},
                                                  {"targetFrameCount", 1},
                                                  {"imageWidth", 1024},
                                                  {"dwellTimeUs", 50},
                                                  {"startPixelX", c.x0},
                                                  {"startPixelY", c.y0},
                                                  {"endPixelX", c.x1},
                                                  {"endPixelY", c.y1}})))
            << adapter.lastError().toStdString();
        QVariantMap snapshot;
        EXPECT_TRUE(link->waitUntil([&] {
            snapshot = adapter.pollAcquisition();
            return text(snapshot, "state") != QStringLiteral("running");
        })) << i32(snapshot, "pointSpectrumCount") << " / " << i32(snapshot, "pointSpectrumTotalCount");
        EXPECT_EQ(text(snapshot, "state"), QStringLiteral("completed"));
        EXPECT_EQ(i32(snapshot, "progress"), 100);
        EXPECT_EQ(i32(snapshot, "pointSpectrumTotalCount"), c.points);
        EXPECT_EQ(i32(snapshot, "pointSpectrumCount"), c.points);
        EXPECT_EQ(handleOf(snapshot).size(), static_cast<std::size_t>(c.points));
        EXPECT_TRUE(adapter.dispatchAcquisitionCompletionStop());
    }
}

}  // namespace
}  // namespace tyx::desktop
