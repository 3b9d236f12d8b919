// The session state, received-message handlers, queues and acknowledgement waits, driven
// through a transport the test feeds by hand (bytes and state reports arrive synchronously).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "session_test_support.h"
#include "tyx/device_session/device_session_service.h"
#include "tyx/fake_device/fake_device.h"
#include "tyx/hardware/in_memory_byte_stream_transport.h"

namespace tyx::device_session {
namespace {

using tyx::models::ProtocolVariant;
using tyx::fake_device::FakeDevice;
using tyx::hardware::TransportState;
using testing::make_registration;
using testing::ScriptedTransport;
using Access = DeviceSessionServiceTestAccess;

class DeviceSessionServiceTest : public ::testing::Test {
protected:
    DeviceSessionServiceTest() {
        // "in-memory" kind: nothing is acknowledged, so open needs no replies.
        const auto scripted = [this](const tyx::models::TransportConfig&) {
            auto transport = std::make_shared<ScriptedTransport>();
            transports_.push_back(transport);
            return transport;
        };
        registry_.register_driver(make_registration("scripted32", ProtocolVariant::Protocol32, "in-memory", scripted));
        registry_.register_driver(make_registration("scripted16", ProtocolVariant::Protocol16, "in-memory", scripted));
        service_.set_session_lost_callback([this](std::string reason) { lost_.push_back(std::move(reason)); });
    }

    DeviceSessionCommandResult open(const std::string& id = "scripted32") {
        DeviceSessionOpenRequest request;
        request.driver_registration_id = id;
        return service_.open(request);
    }

    ScriptedTransport& transport() { return *transports_.back(); }

    static std::vector<std::uint8_t> frame32(std::uint16_t command, std::uint16_t subcommand,
                                             const std::vector<std::uint32_t>& words,
                                             const std::vector<std::uint8_t>& payload = {}) {
        return FakeDevice::compose_frame(ProtocolVariant::Protocol32, command, subcommand, words, payload);
    }

    tyx::driver::DriverRegistry registry_;
    std::vector<std::shared_ptr<ScriptedTransport>> transports_;
    // Touched only on the test's thread: every report here is delivered synchronously.
    std::vector<std::string> lost_;
    DeviceSessionService service_{registry_};
};

TEST_F(DeviceSessionServiceTest, FreshServiceHasNoStateAndRecordsFailuresByCodeRange) {
    EXPECT_FALSE(service_.snapshot().has_value());

    // Codes outside the recorded ranges change only the message and leave no state behind.
    for (std::int32_t code : {1, 2, 4, 7}) {
        const auto result = Access::failure(service_, code, "plain timeout");
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.status_code, code);
        EXPECT_EQ(result.session_state.message, "plain timeout");
        EXPECT_EQ(result.session_state.error_code_text, "");
        EXPECT_EQ(result.session_state.command_log_timeout_count, 0u);
    }
    EXPECT_FALSE(service_.snapshot().has_value());

    // 8 to 14: texts recorded, link kept, time-out words counted.
    auto result = Access::failure(service_, 12, "request timed out");
    EXPECT_EQ(result.session_state.error_code_text, "request timed out");
    EXPECT_EQ(result.session_state.command_log_recent_error, "request timed out");
    EXPECT_EQ(result.session_state.command_log_timeout_count, 1u);
    EXPECT_EQ(result.session_state.link_state, DeviceLinkState::Disconnected);
    ASSERT_TRUE(service_.snapshot().has_value());
    EXPECT_EQ(service_.snapshot()->message, "request timed out");

    // 3, 5, 6: the link is faulted as well.
    result = Access::failure(service_, 6, "handshake dispatch failed");
    EXPECT_EQ(result.session_state.link_state, DeviceLinkState::Faulted);
    EXPECT_EQ(result.session_state.command_log_timeout_count, 1u);
}

TEST_F(DeviceSessionServiceTest, CommandTimeout) {
    EXPECT_EQ(Access::command_timeout_ms(service_), 30000);
    for (const auto& [given, stored] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {1, 1}, {0, 30000}, {45000, 45000}, {-5, 30000}}) {
        service_.set_command_timeout_ms(given);
        EXPECT_EQ(Access::command_timeout_ms(service_), stored) << given;
    }
}

TEST_F(DeviceSessionServiceTest, RequestChecksOfOpen) {
    registry_.register_driver(make_registration("unknown-dialect", ProtocolVariant::Unknown, "tcp",
                                                [](const tyx::models::TransportConfig&) {
                                                    return std::make_shared<ScriptedTransport>();
                                                }));
    registry_.register_driver(make_registration("null-factory", ProtocolVariant::Protocol32, "tcp",
                                                [](const tyx::models::TransportConfig&) {
                                                    return std::shared_ptr<tyx::hardware::ByteStreamTransport>();
                                                }));
    struct Row {
        std::string id;
        std::function<void(tyx::models::DetectorTuning&)> tune;
        std::int32_t code;
        std::string message;
        bool state_present;
        DeviceLinkState link;
    };
    const auto none = [](tyx::models::DetectorTuning&) {};
    const std::vector<Row> rows = {
        {"", none, 1, "driver_registration_id is required", false, DeviceLinkState::Disconnected},
        {"nope", none, 2, "no driver registration matched the requested device", false,
         DeviceLinkState::Disconnected},
        {"scripted32", [](auto& t) { t.sampleParam.coarseGainIndex = 28; }, 10,
         "sample-param-gain-out-of-range: sampleParam coarse gain index must be in range 0..27", true,
         DeviceLinkState::Disconnected},
        {"scripted32",
         [](auto& t) {
             t.legacySampleParamInvalid = true;
             t.legacySampleParamError = "raw words";
         },
         10, "sample-param-legacy-invalid: raw words", true, DeviceLinkState::Disconnected},
        {"scripted32",
         [](auto& t) {
             t.sampleParamPersistenceInvalid = true;
             t.sampleParamPersistenceError = "version 1.0";
         },
         10, "sample-param-persistence-invalid: version 1.0", true, DeviceLinkState::Disconnected},
        {"unknown-dialect", none, 3, "unsupported protocol variant for device-session", true,
         DeviceLinkState::Faulted},
        {"null-factory", none, 5, "transport factory returned null", true, DeviceLinkState::Faulted},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        DeviceSessionService service(registry_);
        DeviceSessionOpenRequest request;
        request.driver_registration_id = row.id;
        row.tune(request.tuning);
        const auto result = service.open(request);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.status_code, row.code);
        EXPECT_EQ(result.message, row.message);
        EXPECT_EQ(service.snapshot().has_value(), row.state_present);
        if (row.state_present) {
            EXPECT_EQ(service.snapshot()->message, row.message);
            EXPECT_EQ(service.snapshot()->link_state, row.link);
        }
        // Only a request that passed its checks is kept.
        EXPECT_EQ(Access::kept_request(service).has_value(), row.code == 3 || row.code == 5);
    }
}

TEST_F(DeviceSessionServiceTest, LinkFailureAfterARunningSessionIsNotReady) {
    registry_.register_driver(make_registration("null-factory", ProtocolVariant::Protocol32, "tcp",
                                                [](const tyx::models::TransportConfig&) {
                                                    return std::shared_ptr<tyx::hardware::ByteStreamTransport>();
                                                }));
    ASSERT_TRUE(open().success);
    ASSERT_TRUE(service_.snapshot()->ready);

    // The running session is torn down before the factory is asked; a faulted link without a
    // transport must not still read as ready.
    const auto result = open("null-factory");
    EXPECT_EQ(result.status_code, 5);
    EXPECT_EQ(result.session_state.link_state, DeviceLinkState::Faulted);
    EXPECT_FALSE(result.session_state.ready);
    EXPECT_FALSE(service_.snapshot()->ready);
}

TEST_F(DeviceSessionServiceTest, TransportStateReports) {
    ASSERT_TRUE(open().success);
    EXPECT_EQ(service_.snapshot()->link_state, DeviceLinkState::Connected);

    transport().report(TransportState::Failed, "connect timed out");
    auto state = *service_.snapshot();
    EXPECT_EQ(state.link_state, DeviceLinkState::Faulted);
    EXPECT_FALSE(state.ready);
    EXPECT_EQ(state.error_code_text, "connect timed out");
    EXPECT_EQ(state.command_log_recent_error, "connect timed out");
    EXPECT_EQ(state.command_log_timeout_count, 1u);
    EXPECT_EQ(state.error_kind, 4);
    EXPECT_EQ(lost_, std::vector<std::string>{"transport-disconnected:connect timed out"});

    // The same message again is not a second time-out, and the loss is told only once.
    transport().report(TransportState::Failed, "connect timed out");
    EXPECT_EQ(service_.snapshot()->command_log_timeout_count, 1u);
    EXPECT_EQ(lost_.size(), 1u);

    transport().report(TransportState::Connected, {});
    state = *service_.snapshot();
    EXPECT_EQ(state.link_state, DeviceLinkState::Connected);
    EXPECT_TRUE(state.ready);
    EXPECT_EQ(state.error_code_text, "");
    EXPECT_EQ(state.command_log_recent_error, "connect timed out");

    // Closed maps to Disconnected and is never a loss by itself.
    ASSERT_TRUE(open().success);
    transport().report(TransportState::Closed, {});
    EXPECT_EQ(service_.snapshot()->link_state, DeviceLinkState::Disconnected);
    EXPECT_EQ(lost_.size(), 1u);
    transport().report(TransportState::Paused, {});
    EXPECT_EQ(service_.snapshot()->link_state, DeviceLinkState::Paused);
}

TEST_F(DeviceSessionServiceTest, CallbacksOfAReplacedOrClosedTransportChangeNothing) {
    ASSERT_TRUE(open().success);
    const std::shared_ptr<ScriptedTransport> old = transports_.back();
    ASSERT_TRUE(open().success);
    const std::shared_ptr<ScriptedTransport> current = transports_.back();
    ASSERT_NE(old, current);

    const DeviceSessionSnapshot before = *service_.snapshot();
    old->deliver(frame32(0x5300, 0x0000, {9, 0x20200101, 1, 2, 3}));
    old->deliver(frame32(0x5301, 0xA004, {}, FakeDevice::compose_scan_payload({{1, 2, 3, {4}}})));
    old->report(TransportState::Failed, "receive failed");
    EXPECT_EQ(*service_.snapshot(), before);
    EXPECT_TRUE(service_.take_scan_frames().empty());
    EXPECT_TRUE(lost_.empty());

    // The current transport still reaches the session.
    current->deliver(frame32(0x5300, 0x0000, {9, 0x20200101, 1, 2, 3}));
    EXPECT_EQ(service_.snapshot()->identity.device_id, "9");

    ASSERT_TRUE(service_.close().success);
    const DeviceSessionSnapshot closed = *service_.snapshot();
    current->deliver(frame32(0x5300, 0x0000, {7, 0, 0, 0, 0}));
    current->report(TransportState::Disconnected, {});
    EXPECT_EQ(*service_.snapshot(), closed);
    EXPECT_TRUE(lost_.empty());

    // A second close finds no session; later reports stay quiet.
    EXPECT_EQ(service_.close().status_code, 7);
    current->report(TransportState::Failed, "receive failed");
    EXPECT_TRUE(lost_.empty());
}

// Lets a test act at the moment a handler reads the transport's state. The hook fires only on
// the thread that armed it: the service's watchdog reads the state too, and must neither take
// the hook nor run the test's steps.
class SnapshotHookTransport final : public tyx::hardware::ByteStreamTransport {
public:
    explicit SnapshotHookTransport(std::shared_ptr<ScriptedTransport> inner) : inner_(std::move(inner)) {}

    // Runs `hook` once, in the first snapshot call made by the calling thread.
    void arm_snapshot_hook(std::function<void()> hook) {
        std::lock_guard lock(hook_mutex_);
        hook_ = std::move(hook);
        hook_thread_ = std::this_thread::get_id();
    }

    bool open() override { return inner_->open(); }
    void close() override { inner_->close(); }
    bool send(const std::vector<std::uint8_t>& bytes) override { return inner_->send(bytes); }
    void pause() override {}
    void resume() override {}
    void set_sinks(tyx::hardware::TransportSinks sinks) override { inner_->set_sinks(std::move(sinks)); }
    tyx::hardware::TransportStateSnapshot snapshot() const override {
        std::function<void()> hook;
        {
            std::lock_guard lock(hook_mutex_);
            if (hook_thread_ == std::this_thread::get_id()) {
                hook = std::exchange(hook_, {});
                hook_thread_ = {};
            }
        }
        if (hook) {
            hook();
        }
        return inner_->snapshot();
    }

private:
    std::shared_ptr<ScriptedTransport> inner_;
    mutable std::mutex hook_mutex_;
    mutable std::function<void()> hook_;
    mutable std::thread::id hook_thread_;
};

TEST_F(DeviceSessionServiceTest, HandlerOverlappingASecondOpenLeavesTheNewSessionAlone) {
    std::vector<std::shared_ptr<SnapshotHookTransport>> hooked;
    registry_.register_driver(make_registration("hooked32", ProtocolVariant::Protocol32, "in-memory",
                                                [&](const tyx::models::TransportConfig&) {
                                                    auto inner = std::make_shared<ScriptedTransport>();
                                                    transports_.push_back(inner);
                                                    hooked.push_back(std::make_shared<SnapshotHookTransport>(inner));
                                                    return hooked.back();
                                                }));
    DeviceSessionOpenRequest request;
    request.driver_registration_id = "hooked32";
    request.transport.reconnectIntervalMs = 60000;
    ASSERT_TRUE(service_.open(request).success);
    const std::shared_ptr<ScriptedTransport> old = transports_.back();

    // A handshake reply of the old link passes its session check; the second open replaces the
    // link before the handler reads the old transport's (now closed) state.
    hooked.back()->arm_snapshot_hook([&] { ASSERT_TRUE(service_.open(request).success); });
    old->deliver(frame32(0x5300, 0x0000, {9, 0x20200101, 1, 2, 3}));
    ASSERT_EQ(hooked.size(), 2u);

    const DeviceSessionSnapshot now = *service_.snapshot();
    EXPECT_EQ(now.link_state, DeviceLinkState::Connected);
    EXPECT_TRUE(now.ready);
    EXPECT_EQ(now.reconnect_state, 0);  // no reconnect thread for the closed old link
    EXPECT_FALSE(now.identity.device_id.has_value());
    EXPECT_TRUE(lost_.empty());
    EXPECT_TRUE(service_.close().success);
}

TEST_F(DeviceSessionServiceTest, ScanFramesAreQueuedAndCounted) {
    ASSERT_TRUE(open().success);
    Access::expect_scan_frames(service_);  // frames are queued only for a running scan
    const std::vector<std::uint16_t> three_hundred(300, 1);
    const std::vector<std::uint16_t> five_hundred(500, 2);

    // Dead time 1 - 300/400 = 0.25 (hand calculation).
    transport().deliver(frame32(0x5301, 0xA005, {11, 12, 13, 14, 15},
                                FakeDevice::compose_scan_payload({{100, 200, 400, three_hundred}})));
    auto state = *service_.snapshot();
    EXPECT_DOUBLE_EQ(state.dead_time, 0.25);
    EXPECT_EQ(state.message, "scan-frame-received");
    EXPECT_EQ(state.latest_response, "D:SetLineScanParam");
    EXPECT_EQ(state.latest_command, "D:SetLineScanParam");
    EXPECT_EQ(state.scan_x, 100);
    EXPECT_EQ(state.scan_y, 200);
    EXPECT_TRUE(state.has_scan_counts);
    EXPECT_TRUE(state.has_total_counts);

    // No input counts: dead time 0. More values than input counts: clamped to 0.
    transport().deliver(frame32(0x5301, 0xA005, {}, FakeDevice::compose_scan_payload({{1, 2, 0, {7, 8, 9}}})));
    EXPECT_DOUBLE_EQ(service_.snapshot()->dead_time, 0.0);
    transport().deliver(frame32(0x5301, 0xA006, {}, FakeDevice::compose_scan_payload({{3, 4, 400, five_hundred}})));
    state = *service_.snapshot();
    EXPECT_DOUBLE_EQ(state.dead_time, 0.0);
    EXPECT_DOUBLE_EQ(state.processing_time, 3.0);
    EXPECT_EQ(state.command_log_upload_frame_count, 3u);
    EXPECT_EQ(state.input_count, 400u);
    EXPECT_EQ(state.output_count, 500u);
    EXPECT_EQ(state.total_input_count, 800u);
    EXPECT_EQ(state.total_output_count, 803u);
    EXPECT_EQ(state.latest_response, "D:SetMapScanParam");

    const std::vector<ReceivedScanFrame> frames = service_.take_scan_frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].scan_type, tyx::driver::ScanType::Line);
    EXPECT_EQ(frames[0].header.words, (std::array<std::uint32_t, 5>{11, 12, 13, 14, 15}));
    EXPECT_EQ(frames[0].frame.values, three_hundred);
    EXPECT_EQ(frames[1].frame.x1, 1u);
    EXPECT_EQ(frames[1].frame.y1, 2u);
    EXPECT_EQ(frames[1].frame.values, (std::vector<std::uint16_t>{7, 8, 9}));
    EXPECT_EQ(frames[2].scan_type, tyx::driver::ScanType::Map);
    EXPECT_TRUE(service_.take_scan_frames().empty());
}

TEST_F(DeviceSessionServiceTest, ImageLinesDecodeErrorsAndAcknowledgements) {
    ASSERT_TRUE(open().success);
    Access::expect_scan_frames(service_, true);  // lines are queued only for a running image scan

    // Self-described image line: line 7, four pixels.
    std::vector<std::uint8_t> payload{7, 0, 0, 0, 4, 0, 0, 0, 10, 20, 30, 40};
    transport().deliver(frame32(0x5302, 0xA052, {}, payload));
    auto state = *service_.snapshot();
    EXPECT_EQ(state.runtime_image_line_count, 7);
    EXPECT_EQ(state.runtime_image_resolution, 4);
    EXPECT_EQ(state.command_log_upload_frame_count, 1u);
    EXPECT_EQ(state.latest_response, "D:PgSetupParam");
    EXPECT_EQ(state.message, "image-frame-received");
    const auto lines = service_.take_image_frames();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].pixels, (std::vector<std::uint8_t>{10, 20, 30, 40}));
    EXPECT_TRUE(service_.take_image_frames().empty());

    // A frame whose length leaves no body.
    transport().deliver({0xDA, 0xF0, 0x0F, 0xAD, 8, 0, 0, 0});
    state = *service_.snapshot();
    EXPECT_EQ(state.error_kind, 3);
    EXPECT_EQ(state.error_code_text, "protocol mismatch: 32-bit frame too short");
    EXPECT_EQ(state.command_log_recent_error, state.error_code_text);

    // A refused InitCfgParam completes its armed wait as rejected.
    Access::arm_ack_wait(service_, 0xA000);
    transport().deliver(frame32(0x5301, 0xA000, {0xB005}));
    EXPECT_EQ(Access::wait_for_ack(service_, 0xA000, 0), 1);
    state = *service_.snapshot();
    EXPECT_EQ(state.message, "ack-failed:InitCfgParam");
    EXPECT_EQ(state.latest_response, "D:ACK Failed:InitCfgParam");
    EXPECT_EQ(state.latest_command, "D:ACK Failed:InitCfgParam");
    EXPECT_EQ(state.command_log_subcommand_name, "InitCfgParam");
    EXPECT_EQ(state.command_log_ack_state, "ack-failed");
    EXPECT_EQ(state.error_code_text, "device-command-ack-failed");

    transport().deliver(frame32(0x5302, 0xA054, {0xB004}));
    state = *service_.snapshot();
    EXPECT_EQ(state.message, "ack:PgAdjustSetupParam");
    EXPECT_EQ(state.latest_response, "D:PgAdjustSetupParam");
    EXPECT_EQ(state.command_log_ack_state, "ack-success");
    EXPECT_EQ(state.command_log_recent_error, "");

    // A stop acknowledgement touches no state field; it only completes its wait.
    Access::arm_ack_wait(service_, 0xA002);
    const DeviceSessionSnapshot before = *service_.snapshot();
    transport().deliver(frame32(0x5301, 0xA002, {0xB004}));
    EXPECT_EQ(*service_.snapshot(), before);
    EXPECT_EQ(Access::wait_for_ack(service_, 0xA002, 0), 0);
}

TEST_F(DeviceSessionServiceTest, AcknowledgementWaitRules) {
    // Nothing armed: a zero wait returns at once, unconfirmed.
    EXPECT_EQ(Access::wait_for_ack(service_, 0xA000, 0), 2);
    EXPECT_EQ(Access::wait_for_ack(service_, 0xA000, -5), 2);

    Access::arm_ack_wait(service_, 0xA000);
    Access::complete_ack(service_, 0xA003, true);  // not the awaited one
    EXPECT_EQ(Access::wait_for_ack(service_, 0xA000, 0), 2);
    Access::complete_ack(service_, 0xA000, true);  // arrives before the wait begins: counts
    EXPECT_EQ(Access::wait_for_ack(service_, 0xA000, 0), 0);
    EXPECT_EQ(Access::wait_for_ack(service_, 0xA003, 0), 2);

    // Arming again clears what arrived; a late reply confirms the attempt armed now.
    Access::arm_ack_wait(service_, 0xA000);
    EXPECT_EQ(Access::wait_for_ack(service_, 0xA000, 0), 2);
    Access::complete_ack(service_, 0xA000, false);
    EXPECT_EQ(Access::wait_for_ack(service_, 0xA000, 0), 1);

    // A waiter is woken by the reply, long before its limit; a huge limit saturates.
    Access::arm_ack_wait(service_, 0xA054);
    std::thread device([this] { Access::complete_ack(service_, 0xA054, true); });
    EXPECT_EQ(Access::wait_for_ack(service_, 0xA054, INT64_MAX), 0);
    device.join();
}

TEST_F(DeviceSessionServiceTest, OscilloscopeStreamHoldsOneChunk) {
    ASSERT_TRUE(open().success);
    const auto chunk = [&](std::uint32_t frame_id) {
        return frame32(0x5104, 0xA066, {0xB004, 1, 3, 2, 1, 4, frame_id}, {1, 2, 3, 4});
    };

    // Not accepting: dropped at once, without blocking.
    transport().deliver(chunk(1));
    EXPECT_TRUE(service_.take_osc_chunks().empty());

    service_.reset_osc_stream(true);
    transport().deliver(chunk(2));
    EXPECT_EQ(service_.snapshot()->message, "osc-chunk-received");
    EXPECT_EQ(service_.snapshot()->latest_response, "D:OscCaptureParam");
    // The second chunk holds its (receive) thread until the first is taken.
    std::thread receiver([&] { transport().deliver(chunk(3)); });
    auto first = service_.take_osc_chunks();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].frame_id, 2u);
    EXPECT_EQ(first[0].data, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    receiver.join();
    auto second = service_.take_osc_chunks();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].frame_id, 3u);

    // Cancelling ends the stream: the queued chunk and the waiting one are both dropped.
    transport().deliver(chunk(4));
    std::thread waiting([&] { transport().deliver(chunk(5)); });
    service_.cancel_osc_capture();
    waiting.join();
    EXPECT_TRUE(service_.take_osc_chunks().empty());

    // Closing wakes a waiting chunk too.
    service_.reset_osc_stream(true);
    transport().deliver(chunk(6));
    std::thread parked([&] { transport().deliver(chunk(7)); });
    EXPECT_TRUE(service_.close().success);
    parked.join();
    EXPECT_TRUE(service_.take_osc_chunks().empty());
}

TEST_F(DeviceSessionServiceTest, ApplySampleParamWithoutAcknowledgement) {
    ASSERT_TRUE(open().success);
    const std::size_t sent_before = transport().sent().size();
    tyx::models::SampleParam param;
    param.max531 = 77;
    const auto result = service_.apply_sample_param(param);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.session_state.command_log_ack_state, "not-required");
    EXPECT_EQ(result.session_state.latest_response, "");
    EXPECT_EQ(result.session_state.latest_command, "U:SampleParam");
    EXPECT_EQ(transport().sent().size(), sent_before + 1);
    EXPECT_EQ(Access::kept_request(service_)->tuning.sampleParam, param);

    DeviceSessionService fresh(registry_);
    EXPECT_EQ(fresh.apply_sample_param(param).status_code, 7);
}

TEST_F(DeviceSessionServiceTest, OpenOverTheInMemoryLoopbackNeedsNoReplies) {
    auto loopback = std::make_shared<tyx::hardware::InMemoryByteStreamTransport>();
    registry_.register_driver(make_registration("loopback32", ProtocolVariant::Protocol32, "in-memory",
                                                [loopback](const tyx::models::TransportConfig&) { return loopback; }));
    DeviceSessionOpenRequest request;
    request.driver_registration_id = "loopback32";
    const auto opened = service_.open(request);
    ASSERT_TRUE(opened.success) << opened.message;
    EXPECT_EQ(opened.session_state.link_state, DeviceLinkState::Connected);
    // Handshake and five set-up frames went through the loopback.
    EXPECT_EQ(loopback->snapshot().bytes_sent, 6u * 96u);
    // The same transport serves the next open.
    EXPECT_TRUE(service_.open(request).success);
    EXPECT_TRUE(service_.apply_sample_param(tyx::models::SampleParam{}).success);
    EXPECT_TRUE(service_.close().success);
}

}  // namespace
}  // namespace tyx::device_session
