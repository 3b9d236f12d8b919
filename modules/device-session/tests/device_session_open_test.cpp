// Sessions opened against the scripted TCP device: the frames it receives, the results and
// the session state.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session_test_support.h"
#include "tyx/device_session/device_session_service.h"
#include "tyx/fake_device/fake_device.h"
#include "tyx/hardware/tcp_byte_stream_transport.h"

namespace tyx::device_session {
namespace {

using tyx::models::ProtocolVariant;
using tyx::fake_device::FakeDevice;
using tyx::fake_device::ReceivedFrame;
using testing::LogCapture;
using testing::make_registration;
using Status = SessionStatus;

class LostReasons {
public:
    void add(std::string reason) {
        {
            std::lock_guard lock(mutex_);
            reasons_.push_back(std::move(reason));
        }
        changed_.notify_all();
    }
    bool wait_for_count(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reasons_.size() >= count; });
    }
    std::vector<std::string> get() const {
        std::lock_guard lock(mutex_);
        return reasons_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> reasons_;
};

// Distinctive values so that every word of every set-up frame can be checked.
tyx::models::DetectorTuning distinctive_tuning() {
    tyx::models::DetectorTuning t;
    t.slowPeakWidth = 0x12345;
    t.slowFlatWidth = 2;
    t.fastPeakWidth = 3;
    t.fastFlatWidth = 4;
    t.threshold = 5;
    t.initialChannelNum = 6;
    t.digitalOffset = 7;
    t.timeConst1 = 8;
    t.timeConst2 = 9;
    t.fs = 10;
    t.digitalGain = 11;
    t.analogGain = 12;
    t.analogOffset = 13;
    t.capSwitch = 14;
    t.sampleParam.coarseGainIndex = 9;  // table row {50, 1}
    t.sampleParam.u27Edge = 1;
    t.sampleParam.polarity = 1;
    t.sampleParam.biasConnection = 0;
    t.sampleParam.c206Mode = 0;
    t.sampleParam.max531 = 1234;
    t.trapeziumParameter2 = 0x100000002ull;
    t.trapeziumParameter3 = 3;
    t.trapeziumParameter4 = 0x400000000ull;
    t.pgBrightnessAdc1 = 50;
    t.pgContrastAdc1 = 50;
    t.pgBrightnessAdc2 = 100;
    t.pgContrastAdc2 = 0;
    t.pgFieldRotX = -1;
    t.pgFieldShiftX = 2;
    t.pgFieldGainX = 3;
    t.pgFieldRotY = 4;
    t.pgFieldShiftY = 5;
    t.pgFieldGainY = 6;
    return t;
}

struct ExpectedFrame {
    std::uint16_t command;
    std::uint16_t subcommand;
    std::vector<std::uint32_t> words;
};

class DeviceSessionOpenTest : public ::testing::Test {
protected:
    DeviceSessionOpenTest() {
        const auto tcp = [](const tyx::models::TransportConfig& config) {
            return std::make_shared<tyx::hardware::TcpByteStreamTransport>(config);
        };
        registry_.register_driver(make_registration("protocol16-device", ProtocolVariant::Protocol16, "tcp", tcp));
        registry_.register_driver(make_registration("protocol32-device", ProtocolVariant::Protocol32, "tcp", tcp));
    }

    // Declared in the test body after the device, so that the session ends before the device.
    std::unique_ptr<DeviceSessionService> make_service() {
        auto service = std::make_unique<DeviceSessionService>(registry_);
        service->set_session_lost_callback([this](std::string reason) { lost_.add(std::move(reason)); });
        return service;
    }

    static DeviceSessionOpenRequest request_for(const FakeDevice& device, std::uint32_t ack_wait_ms = 2000) {
        DeviceSessionOpenRequest request;
        request.driver_registration_id =
            device.dialect() == ProtocolVariant::Protocol32 ? "protocol32-device" : "protocol16-device";
        request.transport = device.transport_config(ack_wait_ms);
        request.tuning = distinctive_tuning();
        return request;
    }

    static void expect_frames(const FakeDevice& device, const std::vector<ExpectedFrame>& expected) {
        const std::vector<ReceivedFrame> frames = device.frames();
        ASSERT_EQ(frames.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(frames[i].bytes, FakeDevice::compose_frame(device.dialect(), expected[i].command,
                                                                 expected[i].subcommand, expected[i].words))
                << "frame " << i << " subcommand " << std::hex << expected[i].subcommand;
        }
    }

    tyx::driver::DriverRegistry registry_;
    LostReasons lost_;
};

TEST_F(DeviceSessionOpenTest, Protocol32OpenSendsHandshakeThenAcknowledgedSetup) {
    FakeDevice device(ProtocolVariant::Protocol32);
    auto service = make_service();

    const DeviceSessionCommandResult result = service->open(request_for(device));
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.status_code, 0);
    EXPECT_EQ(result.message, "session opened");

    // Register words by hand: MAX4649 50 | U27 edge 1 = 51, ADG1212 1, bias "out3" 0 + 12 for
    // inverting = 12, C206 parallel 0. Brightness 50 -> 128, 100 -> 256; contrast 0 -> 15.
    expect_frames(device, {
                              {0x5100, 0x0000, {}},
                              {0x5101, 0xA000, {0x12345, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                              {0x5101, 0xA001, {0, 51, 1, 12, 0, 1234, 140000, 2700000}},
                              {0x5101, 0xA003, {2, 1, 3, 0, 0, 4}},
                              {0x5102, 0xA054, {1, 1, 2, 1, 128, 256, 1, 1, 15, 15}},
                              {0x5102, 0xA050, {0xFFFFFFFFu, 2, 3, 4, 5, 6}},
                          });

    const DeviceSessionSnapshot& state = result.session_state;
    EXPECT_EQ(service->snapshot(), state);
    EXPECT_EQ(state.link_state, DeviceLinkState::Connected);
    EXPECT_TRUE(state.ready);
    EXPECT_EQ(state.message, "connected");
    EXPECT_EQ(state.latest_command, "U:PgFieldAdjParam");
    EXPECT_EQ(state.command_log_command_name, "OpenDeviceParameterSync");
    EXPECT_EQ(state.command_log_subcommand_name, "PgFieldAdjParam");
    EXPECT_EQ(state.command_log_ack_state, "pending");
    EXPECT_EQ(state.identity.driver_registration_id, "protocol32-device");
    EXPECT_EQ(state.identity.device_type, "tyx-detector");
    EXPECT_EQ(state.identity.protocol_variant, "protocol32");
    EXPECT_EQ(state.identity.transport_kind, "tcp");
    // The handshake reply precedes every acknowledgement in the stream.
    EXPECT_EQ(state.identity.device_id, "4");
    EXPECT_EQ(state.identity.burn_date, "2025-08-28");
    EXPECT_EQ(state.identity.device_version, "2.0.15");
    // Six 96-byte frames each way; the last acknowledgement refreshed the counters. The
    // sender may count its last frame only after the reply to it has arrived.
    EXPECT_EQ(state.bytes_received, 6u * 96u);
    EXPECT_GE(state.bytes_sent, 5u * 96u);
    EXPECT_LE(state.bytes_sent, 6u * 96u);
    EXPECT_TRUE(lost_.get().empty());
}

TEST_F(DeviceSessionOpenTest, Protocol16OpenCutsWordsAndSkipsSampleParamChecks) {
    FakeDevice device(ProtocolVariant::Protocol16);
    auto service = make_service();
    DeviceSessionOpenRequest request = request_for(device);
    request.tuning.sampleParam.coarseGainIndex = 28;  // refused by a 32-bit open, not checked here
    request.tuning.sampleParam.fastThreshold = 15;
    request.tuning.sampleParam.slowThreshold = 16;

    const DeviceSessionCommandResult result = service->open(request);
    ASSERT_TRUE(result.success) << result.message;

    // 16-bit words: low halves only; SampleParam carries the tuning's own gains and the
    // sampleParam thresholds; the 64-bit trapezium values are split into four words each.
    expect_frames(device, {
                              {0x5100, 0x0000, {}},
                              {0x5101, 0xA000, {0x2345, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                              {0x5101, 0xA001, {11, 12, 13, 14, 15, 16}},
                              {0x5101, 0xA003, {2, 0, 1, 0, 3, 0, 0, 0, 0, 0, 4, 0}},
                              {0x5102, 0xA054, {1, 1, 2, 1, 128, 256, 1, 1, 15, 15}},
                              {0x5102, 0xA050, {0xFFFF, 2, 3, 4, 5, 6}},
                          });
    // The 16-bit handshake reply carries three words: 0x20250828 arrives as 0x0828.
    EXPECT_EQ(result.session_state.identity.protocol_variant, "protocol16");
    EXPECT_EQ(result.session_state.identity.burn_date, "0000-08-28");
    EXPECT_EQ(result.session_state.identity.device_version, "2.0.0");
    EXPECT_EQ(result.session_state.bytes_received, 6u * 52u);
}

TEST_F(DeviceSessionOpenTest, RefusedSetupCommandFailsOpenAtOnce) {
    struct Row {
        std::uint16_t subcommand;
        const char* name;
        std::size_t frames_sent;  // handshake and set-up frames up to the refused one
    };
    for (const Row row : {Row{0xA000, "InitCfgParam", 2}, Row{0xA001, "SampleParam", 3},
                          Row{0xA050, "PgFieldAdjParam", 6}}) {
        SCOPED_TRACE(row.name);
        FakeDevice device(ProtocolVariant::Protocol32);
        device.refuse(row.subcommand);
        auto service = make_service();

        const DeviceSessionCommandResult result = service->open(request_for(device));
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.status_code, 9);
        EXPECT_EQ(result.message, std::string(row.name) + " ack failed");
        EXPECT_EQ(device.frames_with(row.subcommand).size(), 1u);  // a refusal is not retried
        EXPECT_EQ(device.frames().size(), row.frames_sent);
        EXPECT_EQ(result.session_state.link_state, DeviceLinkState::Faulted);
        EXPECT_FALSE(result.session_state.ready);
        EXPECT_EQ(result.session_state.error_kind, 3);
        EXPECT_EQ(result.session_state.error_code_text, result.message);
        EXPECT_EQ(result.session_state.command_log_recent_error, result.message);
        EXPECT_EQ(result.session_state.command_log_timeout_count, 0u);
    }
}

TEST_F(DeviceSessionOpenTest, SilentDeviceTimesOutAfterThreeAttempts) {
    FakeDevice device(ProtocolVariant::Protocol32);
    device.stay_silent(0xA000);
    auto service = make_service();
    LogCapture log;

    const DeviceSessionCommandResult result = service->open(request_for(device, 50));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.status_code, 9);
    EXPECT_EQ(result.message, "InitCfgParam ack timeout");
    EXPECT_EQ(result.session_state.command_log_timeout_count, 1u);
    EXPECT_EQ(result.session_state.error_kind, 3);
    EXPECT_EQ(result.session_state.link_state, DeviceLinkState::Faulted);

    ASSERT_TRUE(device.wait_for_subcommand_count(0xA000, 3));
    const auto init = device.frames_with(0xA000);
    ASSERT_EQ(init.size(), 3u);
    EXPECT_EQ(init[1].bytes, init[0].bytes);
    EXPECT_EQ(init[2].bytes, init[0].bytes);
    EXPECT_TRUE(device.frames_with(0xA001).empty());

    const auto warnings = log.lines_containing("InitCfgParam ack timeout; attempt=");
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_NE(warnings[0].find("attempt=1/3"), std::string::npos);
    EXPECT_NE(warnings[1].find("attempt=2/3"), std::string::npos);
    EXPECT_NE(warnings[2].find("attempt=3/3"), std::string::npos);
    EXPECT_NE(warnings[0].find("WARN"), std::string::npos);
}

// Whatever listens on a wrong port answers nothing in the dialect: the open says that the peer is
// no detector rather than which command failed. A detector that refuses or stays silent after
// its handshake reply is still told by its command (above).
TEST_F(DeviceSessionOpenTest, APeerThatAnswersNothingInTheDialectIsNoDetector) {
    // The closing peer's cause depends on whether the close is seen before the send or after.
    const struct {
        const char* name;
        ProtocolVariant listens;
        bool drop_on_handshake;
    } cases[] = {
        {"closes on the handshake", ProtocolVariant::Protocol32, true},
        {"speaks another dialect", ProtocolVariant::Protocol16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device(c.listens);
        if (c.drop_on_handshake) {
            device.drop_on(0x0000);
        }
        auto service = make_service();
        DeviceSessionOpenRequest request = request_for(device, 50);
        request.driver_registration_id = "protocol32-device";
        const DeviceSessionCommandResult result = service->open(request);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.status_code, static_cast<std::int32_t>(Status::PeerNotDetector));
        EXPECT_EQ(result.message.rfind("peer did not answer as a detector: InitCfgParam ", 0), 0u) << result.message;
        EXPECT_EQ(result.session_state.link_state, DeviceLinkState::Faulted);
        EXPECT_FALSE(result.session_state.ready);
    }
}

TEST_F(DeviceSessionOpenTest, LateAnswerConfirmsTheRepeatedCommand) {
    FakeDevice device(ProtocolVariant::Protocol32);
    device.answer(0xA003, tyx::fake_device::kResultSuccess, /*silent_first=*/1);
    auto service = make_service();
    LogCapture log;

    const DeviceSessionCommandResult result = service->open(request_for(device, 1000));
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(device.frames_with(0xA003).size(), 2u);
    EXPECT_EQ(log.lines_containing("TrapeziumParam ack timeout; attempt=").size(), 1u);
    EXPECT_EQ(log.lines_containing("attempt=1/3").size(), 1u);
    EXPECT_EQ(result.session_state.command_log_timeout_count, 0u);
}

TEST_F(DeviceSessionOpenTest, DelayedReplyAndDeviceInitiatedLineArriveDuringOpen) {
    FakeDevice device(ProtocolVariant::Protocol32);
    tyx::fake_device::ReplyRule late;
    late.delay = std::chrono::milliseconds(50);
    device.set_rule(0xA050, late);
    // The device answers the handshake and then pushes an image line on its own.
    device.set_frame_hook([&device](const ReceivedFrame& frame) {
        if (frame.command == 0x5100) {
            device.send_image_line(3, {9, 8, 7});
        }
    });
    auto service = make_service();

    const DeviceSessionCommandResult result = service->open(request_for(device));
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(device.frames_with(0xA050).size(), 1u);
    // The line went out before the later acknowledgements, so open has seen it; no image scan
    // asked for it, so it is dropped and counted, not queued (unasked uploads once grew the
    // queues without bound).
    EXPECT_TRUE(service->take_image_frames().empty());
    EXPECT_EQ(result.session_state.unexpected_frames_dropped, 1u);
    EXPECT_EQ(result.session_state.runtime_image_line_count, 0);
}

TEST_F(DeviceSessionOpenTest, RefusedRequestLeavesTheRunningSessionAlone) {
    FakeDevice device(ProtocolVariant::Protocol32);
    auto service = make_service();
    ASSERT_TRUE(service->open(request_for(device)).success);

    DeviceSessionOpenRequest bad = request_for(device);
    bad.tuning.sampleParam.coarseGainIndex = 28;
    const DeviceSessionCommandResult refused = service->open(bad);
    EXPECT_EQ(refused.status_code, 10);
    EXPECT_EQ(refused.message,
              "sample-param-gain-out-of-range: sampleParam coarse gain index must be in range 0..27");
    EXPECT_EQ(refused.session_state.link_state, DeviceLinkState::Connected);
    EXPECT_EQ(device.connection_count(), 1u);
    EXPECT_EQ(device.open_connection_count(), 1u);
    // The running session is still the one that closes.
    EXPECT_TRUE(service->close().success);
    EXPECT_TRUE(device.wait_for_open_connections(0));
}

TEST_F(DeviceSessionOpenTest, TransportThatCannotConnectFailsOpen) {
    // A bound socket that does not listen: connecting to it is refused, and no one else can
    // take the port meanwhile.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t dead_port = ntohs(address.sin_port);
    auto service = make_service();
    DeviceSessionOpenRequest request;
    request.driver_registration_id = "protocol32-device";
    request.transport.port = dead_port;

    const DeviceSessionCommandResult result = service->open(request);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.status_code, 5);
    // The transport's cause comes with it (was "transport open failed" alone, which left the
    // user guessing between a wrong port and a slow device).
    EXPECT_EQ(result.message, "transport open failed: connection refused");
    EXPECT_EQ(result.session_state.error_kind, 1);
    EXPECT_EQ(result.session_state.error_code_text, "transport open failed: connection refused");
    EXPECT_EQ(result.session_state.link_state, DeviceLinkState::Faulted);
    // The transport's own report and the refresh after the failed open: told once.
    const auto reasons = lost_.get();
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0].rfind("transport-disconnected:", 0), 0u) << reasons[0];
    ::close(holder);
}

// A peer on 127.0.0.1 streams uploads nobody asked for, then far more than a running scan's
// queue may hold: memory stays bounded, every dropped frame is counted, one warning per burst.
TEST_F(DeviceSessionOpenTest, UnaskedUploadsAreDroppedAndARunningScanKeepsABoundedQueue) {
    FakeDevice device(ProtocolVariant::Protocol32);
    auto service = make_service();
    LogCapture log;
    ASSERT_TRUE(service->open(request_for(device)).success);
    const std::vector<std::uint16_t> values(1000, 7);
    const auto flood = [&](int count, std::uint16_t first_x) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(device.send_scan_upload(0xA004, {1, 2, 3, 4, 5},
                                                {{static_cast<std::uint16_t>(first_x + i), 0, 10, values}}));
        }
        // The reply to a later command comes behind every upload on the same link.
        ASSERT_TRUE(service->apply_sample_param(distinctive_tuning().sampleParam).success);
    };

    flood(100, 0);
    for (std::uint32_t line = 0; line < 50; ++line) {
        ASSERT_TRUE(device.send_image_line(line + 1, std::vector<std::uint8_t>(512, 1)));
    }
    ASSERT_TRUE(service->apply_sample_param(distinctive_tuning().sampleParam).success);
    EXPECT_TRUE(service->take_scan_frames().empty());
    EXPECT_TRUE(service->take_image_frames().empty());
    EXPECT_EQ(service->snapshot()->unexpected_frames_dropped, 150u);
    EXPECT_EQ(service->snapshot()->total_input_count, 0u) << "dropped frames count nowhere else";
    EXPECT_EQ(log.lines_containing("no running scan expects").size(), 1u);

    // Room for about ten frames of 1000 values while the spot scan runs.
    service->set_frame_queue_limit_bytes(20000);
    ASSERT_TRUE(service->dispatch_scan_command({"protocol32", "SetSpotScanParam", {100, 200, 5, 0}}).success);
    flood(100, 1000);
    const auto kept = service->take_scan_frames();
    ASSERT_FALSE(kept.empty());
    EXPECT_LE(kept.size(), 10u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].frame.x1, 1100 - kept.size() + i) << "the newest frames, in order";
    }
    auto state = *service->snapshot();
    EXPECT_EQ(state.queue_frames_dropped, 100u - kept.size());
    EXPECT_EQ(state.unexpected_frames_dropped, 150u);
    EXPECT_EQ(state.command_log_upload_frame_count, 100u);
    EXPECT_EQ(log.lines_containing("frame queue reached its limit").size(), 1u);

    // After the stop nothing is expected any more.
    ASSERT_TRUE(service->dispatch_scan_command({"protocol32", "StopDataCompute", {}}).success);
    flood(3, 0);
    EXPECT_TRUE(service->take_scan_frames().empty());
    EXPECT_EQ(service->snapshot()->unexpected_frames_dropped, 153u);
    const auto bursts = log.lines_containing("no running scan expects");
    ASSERT_EQ(bursts.size(), 2u) << "a new burst";
    EXPECT_NE(bursts[0].find("[WARN]"), std::string::npos) << bursts[0];
    // The tail of a stopped scan is expected: said, not warned about.
    EXPECT_NE(bursts[1].find("[INFO] [device-session] dropping scan frames that no running scan expects (sent before "
                             "the device saw the stop)"),
              std::string::npos)
        << bursts[1];
}

TEST_F(DeviceSessionOpenTest, APeerThatClosesLeavesAMessageThatSaysSo) {
    FakeDevice device(ProtocolVariant::Protocol32);
    auto service = make_service();
    ASSERT_TRUE(service->open(request_for(device)).success);
    device.drop_connections();
    ASSERT_TRUE(lost_.wait_for_count(1));
    const DeviceSessionSnapshot state = *service->snapshot();
    EXPECT_EQ(state.link_state, DeviceLinkState::Disconnected);
    EXPECT_EQ(state.message, lost_.get()[0]) << "not the \"connected\" of the open";
    EXPECT_EQ(state.message.rfind("transport-disconnected", 0), 0u) << state.message;
}

TEST_F(DeviceSessionOpenTest, SecondOpenReplacesTheConnectionAndResetsTheState) {
    FakeDevice device(ProtocolVariant::Protocol32);
    auto service = make_service();
    ASSERT_TRUE(service->open(request_for(device)).success);

    // Counters of the first session: a scan frame, made visible by a round trip behind it.
    DeviceSessionServiceTestAccess::expect_scan_frames(*service);
    ASSERT_TRUE(device.send_scan_upload(0xA004, {1, 2, 3, 4, 5}, {{10, 20, 400, {1, 2, 3}}}));
    ASSERT_TRUE(service->apply_sample_param(distinctive_tuning().sampleParam).success);
    ASSERT_EQ(service->snapshot()->total_input_count, 400u);

    const DeviceSessionCommandResult second = service->open(request_for(device));
    ASSERT_TRUE(second.success) << second.message;
    EXPECT_EQ(device.connection_count(), 2u);
    EXPECT_TRUE(device.wait_for_open_connections(1));
    const auto handshakes = device.frames_with(0x0000);
    ASSERT_EQ(handshakes.size(), 2u);
    EXPECT_EQ(handshakes[1].connection, 2u);
    EXPECT_EQ(second.session_state.total_input_count, 0u);
    EXPECT_FALSE(second.session_state.has_scan_counts);
    EXPECT_EQ(second.session_state.identity.device_id, "4");
    EXPECT_TRUE(service->take_scan_frames().empty());
    EXPECT_TRUE(lost_.get().empty());
}

// The owner is told of every change of the link as it happens: down with the service's own
// reconnect attempts, up again when one succeeds, down at a close; it reads what holds now.
TEST_F(DeviceSessionOpenTest, LinkStateChangesAreReportedBothWays) {
    FakeDevice device(ProtocolVariant::Protocol32);
    auto service = make_service();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<bool, bool>> seen;  // (up, reconnecting) read in each report
    service->set_link_state_callback([&] {
        const std::pair<bool, bool> now{service->link_up(), service->reconnecting()};
        {
            std::lock_guard lock(mutex);
            seen.push_back(now);
        }
        changed.notify_all();
    });
    // A report of `wanted` after those already looked at.
    std::size_t looked = 0;
    const auto waitFor = [&](std::pair<bool, bool> wanted) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (; looked < seen.size(); ++looked) {
                if (seen[looked] == wanted) {
                    ++looked;
                    return true;
                }
            }
            return false;
        });
    };
    DeviceSessionOpenRequest request = request_for(device);
    request.transport.reconnectIntervalMs = 500;  // the down report comes long before the first attempt
    ASSERT_TRUE(service->open(request).success);
    EXPECT_TRUE(waitFor({true, false}));

    device.drop_connections();
    EXPECT_TRUE(waitFor({false, true})) << "down while the service tries again";
    EXPECT_TRUE(waitFor({true, false})) << "up when its attempt succeeds";
    EXPECT_TRUE(lost_.get().empty()) << "a link that came back is no loss";

    ASSERT_TRUE(service->close().success);
    EXPECT_TRUE(waitFor({false, false}));
}

TEST_F(DeviceSessionOpenTest, CloseTwice) {
    FakeDevice device(ProtocolVariant::Protocol32);
    auto service = make_service();
    ASSERT_TRUE(service->open(request_for(device)).success);

    const DeviceSessionCommandResult closed = service->close();
    EXPECT_TRUE(closed.success);
    EXPECT_EQ(closed.status_code, 0);
    EXPECT_EQ(closed.message, "session closed");
    EXPECT_EQ(closed.session_state.link_state, DeviceLinkState::Disconnected);
    EXPECT_FALSE(closed.session_state.ready);
    EXPECT_EQ(closed.session_state.message, "closed");
    // Identity and counters survive a close.
    EXPECT_EQ(closed.session_state.identity.device_id, "4");
    EXPECT_EQ(closed.session_state.bytes_received, 6u * 96u);
    EXPECT_TRUE(device.wait_for_open_connections(0));

    const DeviceSessionCommandResult again = service->close();
    EXPECT_FALSE(again.success);
    EXPECT_EQ(again.status_code, 7);
    EXPECT_EQ(again.message, "close requires an open session");
    EXPECT_EQ(again.session_state.link_state, DeviceLinkState::Disconnected);
    EXPECT_EQ(again.session_state.error_code_text, "");
    ASSERT_TRUE(service->snapshot().has_value());
    EXPECT_EQ(service->snapshot()->message, "close requires an open session");
    // A close is not a loss.
    EXPECT_TRUE(lost_.get().empty());
}

TEST_F(DeviceSessionOpenTest, DeviceDroppingTheLinkIsReportedOnce) {
    FakeDevice device(ProtocolVariant::Protocol32);
    auto service = make_service();
    ASSERT_TRUE(service->open(request_for(device)).success);

    device.drop_connections();
    // The transport reports the peer's close on its receive thread.
    ASSERT_TRUE(lost_.wait_for_count(1));
    const auto state = service->snapshot();
    EXPECT_EQ(state->link_state, DeviceLinkState::Disconnected);
    EXPECT_FALSE(state->ready);
    EXPECT_TRUE(service->close().success);
    const auto reasons = lost_.get();
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0], "transport-disconnected");
}

TEST_F(DeviceSessionOpenTest, ApplySampleParamOverTcp) {
    FakeDevice device(ProtocolVariant::Protocol32);
    auto service = make_service();
    ASSERT_TRUE(service->open(request_for(device, 1000)).success);

    tyx::models::SampleParam applied;
    applied.coarseGainIndex = 27;  // table row {10, 8}
    applied.u27Edge = 0;
    applied.polarity = 0;
    applied.biasConnection = 1;  // "out12": code 3
    applied.c206Mode = 1;
    applied.max531 = 4095;
    applied.fastThreshold = 7;
    applied.slowThreshold = 8;
    const DeviceSessionCommandResult ok = service->apply_sample_param(applied);
    ASSERT_TRUE(ok.success) << ok.message;
    EXPECT_EQ(ok.message, "sampleParam applied");
    const auto sample_frames = device.frames_with(0xA001);
    ASSERT_EQ(sample_frames.size(), 2u);
    EXPECT_EQ(sample_frames[1].bytes,
              FakeDevice::compose_frame(ProtocolVariant::Protocol32, 0x5101, 0xA001, {0, 10, 8, 3, 1, 4095, 7, 8}));
    EXPECT_EQ(ok.session_state.message, "sample-param-applied");
    EXPECT_EQ(ok.session_state.latest_command, "U:SampleParam");
    EXPECT_EQ(ok.session_state.latest_response, "D:SampleParam");
    EXPECT_EQ(ok.session_state.command_log_subcommand_name, "SampleParam");
    EXPECT_EQ(ok.session_state.command_log_ack_state, "ack-success");
    EXPECT_EQ(ok.session_state.command_log_command_name, "OpenDeviceParameterSync");
    EXPECT_EQ(DeviceSessionServiceTestAccess::kept_request(*service)->tuning.sampleParam, applied);

    struct Row {
        tyx::fake_device::ReplyRule rule;
        std::int32_t code;
        const char* message;
    };
    const Row rows[] = {
        {{tyx::fake_device::ReplyAction::Answer, 0xB005}, 12, "sampleParam rejected by device"},
        {{tyx::fake_device::ReplyAction::Answer, 0xB006}, 13,
         "sampleParam ACK returned an unknown result code: 45062"},
        {{tyx::fake_device::ReplyAction::Silent}, 14, "sampleParam ack timeout"},
    };
    tyx::models::SampleParam other = applied;
    other.max531 = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        device.set_rule(0xA001, row.rule);
        const DeviceSessionCommandResult failed = service->apply_sample_param(other);
        EXPECT_FALSE(failed.success);
        EXPECT_EQ(failed.status_code, row.code);
        EXPECT_EQ(failed.message, row.message);
        EXPECT_EQ(failed.session_state.error_code_text, row.message);
        EXPECT_EQ(failed.session_state.link_state, DeviceLinkState::Connected);
        EXPECT_EQ(DeviceSessionServiceTestAccess::kept_request(*service)->tuning.sampleParam, applied);
    }
    EXPECT_EQ(service->snapshot()->command_log_timeout_count, 1u);

    // Refused before the session is looked at; nothing is sent.
    const std::size_t sent_before = device.frames().size();
    other.coarseGainIndex = 28;
    const DeviceSessionCommandResult invalid = service->apply_sample_param(other);
    EXPECT_EQ(invalid.status_code, 10);
    EXPECT_EQ(invalid.message, "sampleParam coarse gain index must be in range 0..27");
    EXPECT_EQ(device.frames().size(), sent_before);
}

TEST_F(DeviceSessionOpenTest, ApplySampleParamOnProtocol16IsRefusedWithoutFaultingTheLink) {
    FakeDevice device(ProtocolVariant::Protocol16);
    auto service = make_service();
    ASSERT_TRUE(service->open(request_for(device)).success);
    const std::size_t sent_before = device.frames().size();

    const DeviceSessionCommandResult refused = service->apply_sample_param(tyx::models::SampleParam{});
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.status_code, 3);
    EXPECT_EQ(refused.message, "sampleParam v1.1.4 apply is only available for protocol32");
    EXPECT_EQ(refused.session_state.link_state, DeviceLinkState::Connected);
    EXPECT_TRUE(refused.session_state.ready);
    EXPECT_EQ(device.frames().size(), sent_before);

    EXPECT_TRUE(service->close().success);
    const DeviceSessionCommandResult closed = service->apply_sample_param(tyx::models::SampleParam{});
    EXPECT_EQ(closed.status_code, 7);
    EXPECT_EQ(closed.message, "sampleParam requires an open device session");
}

}  // namespace
}  // namespace tyx::device_session
