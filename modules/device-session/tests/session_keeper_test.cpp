// Keeping a session: the watchdog's first-frame gate and link probes on a clock the test
// moves, and the reconnect thread against a scripted device that drops or disappears.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session_test_support.h"
#include "tyx/device_session/device_session_service.h"
#include "tyx/fake_device/fake_device.h"
#include "tyx/hardware/tcp_byte_stream_transport.h"

namespace tyx::device_session {
namespace {

using namespace std::chrono_literals;
using tyx::models::ProtocolVariant;
using tyx::fake_device::FakeDevice;
using tyx::hardware::TransportState;
using tyx::models::ScanCommandDescriptor;
using testing::LogCapture;
using testing::make_registration;
using testing::ManualClock;
using testing::ObservedTransport;
using Access = DeviceSessionServiceTestAccess;

class LossLog {
public:
    void add(std::string reason, bool service_unlocked) {
        {
            std::lock_guard lock(mutex_);
            reasons_.push_back(std::move(reason));
            all_unlocked_ = all_unlocked_ && service_unlocked;
        }
        changed_.notify_all();
    }
    bool wait_for_count(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return reasons_.size() >= count; });
    }
    std::vector<std::string> reasons() const {
        std::lock_guard lock(mutex_);
        return reasons_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        reasons_.clear();
        all_unlocked_ = true;
    }
    bool all_unlocked() const {
        std::lock_guard lock(mutex_);
        return all_unlocked_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> reasons_;
    bool all_unlocked_ = true;
};

class SessionKeeperTest : public ::testing::Test {
protected:
    SessionKeeperTest() {
        registry_.register_driver(make_registration(
            "protocol32-device", ProtocolVariant::Protocol32, "tcp", [this](const tyx::models::TransportConfig& config) {
                factory_calls_.fetch_add(1);
                return std::make_shared<ObservedTransport>(
                    std::make_shared<tyx::hardware::TcpByteStreamTransport>(config), reports_);
            }));
    }

    // Declare the clock and the device before the service: the service ends first.
    std::unique_ptr<DeviceSessionService> make_service(ManualClock* clock) {
        auto service = std::make_unique<DeviceSessionService>(registry_);
        if (clock != nullptr) {
            Access::set_watchdog_clock(*service, clock->source(), /*tick_ms=*/1);
        }
        DeviceSessionService* raw = service.get();
        service->set_session_lost_callback([this, raw](std::string reason) {
            // The owner takes its own lock in here while its worker thread may be inside the
            // service: another thread must get through the session lock now.
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> probe = done->get_future();
            std::thread([raw, done] {
                (void)raw->snapshot();
                done->set_value();
            }).detach();
            lost_.add(std::move(reason), probe.wait_for(5s) == std::future_status::ready);
        });
        return service;
    }

    static DeviceSessionOpenRequest request_for(const FakeDevice& device, std::uint32_t reconnect_interval_ms = 0) {
        DeviceSessionOpenRequest request;
        request.driver_registration_id = "protocol32-device";
        request.transport = device.transport_config(1000);
        request.transport.reconnectIntervalMs = reconnect_interval_ms;
        return request;
    }

    // Re-checks `condition` after every watchdog tick (the watchdog reads the clock once a tick).
    static bool wait_on_ticks(ManualClock& clock, const std::function<bool()>& condition) {
        for (int i = 0; i < 20000; ++i) {
            if (condition()) {
                return true;
            }
            if (!clock.wait_for_reads(1)) {
                return condition();
            }
        }
        return false;
    }

    tyx::driver::DriverRegistry registry_;
    std::shared_ptr<ObservedTransport::Log> reports_ = std::make_shared<ObservedTransport::Log>();
    std::atomic<int> factory_calls_{0};
    LossLog lost_;
};

TEST_F(SessionKeeperTest, ScanStartWithoutDataIsSentAgainOnceThenTheSessionIsLost) {
    struct Row {
        std::int64_t command_timeout_ms;  // 0: the default of 30000 ms
        std::chrono::milliseconds first_limit;
    };
    for (const Row row : {Row{0, 30000ms}, Row{5000, 5000ms}}) {
        SCOPED_TRACE(row.first_limit.count());
        FakeDevice device(ProtocolVariant::Protocol32);
        ManualClock clock;
        auto service = make_service(&clock);
        if (row.command_timeout_ms != 0) {
            service->set_command_timeout_ms(row.command_timeout_ms);
        }
        LogCapture log;
        ASSERT_TRUE(service->open(request_for(device)).success);
        ASSERT_TRUE(clock.settle());
        const ScanCommandDescriptor spot{"protocol32", "SetSpotScanParam", {100, 200, 5, 0}};
        ASSERT_TRUE(service->dispatch_scan_command(spot).success);
        ASSERT_TRUE(clock.settle());  // the gate is armed at the present time

        clock.advance(row.first_limit - 1ms);
        ASSERT_TRUE(clock.settle());
        EXPECT_EQ(service->snapshot()->message, "scan-command-dispatched:SetSpotScanParam");
        clock.advance(1ms);
        ASSERT_TRUE(clock.settle());
        auto state = *service->snapshot();
        EXPECT_EQ(state.message, "scan-restart-attempt:SetSpotScanParam");
        EXPECT_EQ(state.command_log_recent_error, "scan-restart-attempt");
        ASSERT_TRUE(device.wait_for_subcommand_count(0xA004, 2));

        // The second limit runs from the re-dispatch.
        clock.advance(9999ms);
        ASSERT_TRUE(clock.settle());
        EXPECT_TRUE(lost_.reasons().empty());
        clock.advance(1ms);
        ASSERT_TRUE(lost_.wait_for_count(1));
        EXPECT_EQ(lost_.reasons(), std::vector<std::string>{"scan-did-not-start"});
        EXPECT_TRUE(lost_.all_unlocked());
        state = *service->snapshot();
        EXPECT_EQ(state.link_state, DeviceLinkState::Disconnected);
        EXPECT_FALSE(state.ready);
        EXPECT_EQ(state.error_kind, 6);
        EXPECT_EQ(state.error_code_text, "scan-did-not-start");
        EXPECT_EQ(state.command_log_recent_error, "scan-did-not-start");
        EXPECT_EQ(state.message, "scan-did-not-start");
        EXPECT_FALSE(Access::scan_active(*service));
        EXPECT_TRUE(device.wait_for_open_connections(0));
        const auto starts = device.frames_with(0xA004);
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[1].bytes, starts[0].bytes);
        EXPECT_EQ(log.lines_containing("scan first-frame gate: re-dispatching scan-start SetSpotScanParam").size(), 1u);
        service.reset();
        lost_.clear();
    }
}

// The session goes on without the device's identity, but says so: in the open's result at
// once, and in the log and the state once the command time-out has passed.
TEST_F(SessionKeeperTest, AnUnansweredHandshakeIsReportedAfterTheCommandTimeout) {
    FakeDevice device(ProtocolVariant::Protocol32);
    device.stay_silent(0x0000);
    ManualClock clock;
    auto service = make_service(&clock);
    service->set_command_timeout_ms(5000);
    LogCapture log;
    const auto opened = service->open(request_for(device));
    ASSERT_TRUE(opened.success) << opened.message;
    EXPECT_EQ(opened.message, "session opened; handshake not answered yet");
    const std::string warning = "handshake not answered within 5000 ms";
    ASSERT_TRUE(clock.settle());
    clock.advance(4999ms);
    ASSERT_TRUE(clock.settle());
    EXPECT_TRUE(log.lines_containing(warning).empty());
    clock.advance(1ms);
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(log.lines_containing(warning).size(), 1u);
    clock.advance(60000ms);
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(log.lines_containing(warning).size(), 1u) << "reported once";
    const DeviceSessionSnapshot state = *service->snapshot();
    EXPECT_EQ(state.message, "handshake-not-answered");
    EXPECT_EQ(state.error_code_text, warning);
    EXPECT_EQ(state.link_state, DeviceLinkState::Connected) << "the session is kept";
    EXPECT_TRUE(lost_.reasons().empty());
}

TEST_F(SessionKeeperTest, DataDisarmsTheGateAndOnlyASilentIdleLinkIsProbed) {
    FakeDevice device(ProtocolVariant::Protocol32);
    ManualClock clock;
    auto service = make_service(&clock);
    ASSERT_TRUE(service->open(request_for(device)).success);
    device.stay_silent(0x0000);
    device.stay_silent(0xA054);
    // Frames go out in order through one send worker, so when a marker has arrived every
    // probe posted before it has arrived too.
    std::size_t markers = 1;  // open sent one PgAdjustSetupParam
    const auto handshakes_after_marker = [&] {
        EXPECT_TRUE(service->dispatch_scan_command({"protocol32", "SetPgAdjustParam", {50, 50, 50, 50}}).success);
        EXPECT_TRUE(device.wait_for_subcommand_count(0xA054, ++markers));
        return device.frames_with(0x0000).size();
    };
    ASSERT_TRUE(clock.settle());

    ASSERT_TRUE(service->dispatch_scan_command({"protocol32", "SetSpotScanParam", {100, 200, 5, 0}}).success);
    // Data counts for the gate from the tick that noticed the start on.
    ASSERT_TRUE(clock.settle());
    const std::size_t delivered = ObservedTransport::byte_deliveries(*reports_);
    ASSERT_TRUE(device.send_scan_upload(0xA004, {1, 2, 3, 4, 5}, {{100, 200, 400, {1, 2, 3}}}));
    ASSERT_TRUE(ObservedTransport::wait_for_byte_deliveries(*reports_, delivered + 1));
    ASSERT_TRUE(clock.settle());
    clock.advance(45000ms);
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(service->snapshot()->message, "scan-frame-received");
    EXPECT_EQ(service->take_scan_frames().size(), 1u);
    EXPECT_EQ(handshakes_after_marker(), 1u);  // no probe while the scan is active
    EXPECT_EQ(device.frames_with(0xA004).size(), 1u);

    ASSERT_TRUE(service->dispatch_scan_command({"protocol32", "StopDataCompute", {}}).success);
    ASSERT_TRUE(clock.settle());
    clock.advance(2999ms);
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(handshakes_after_marker(), 1u);
    clock.advance(1ms);
    ASSERT_TRUE(clock.settle());
    clock.advance(20000ms);
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(handshakes_after_marker(), 2u);  // one probe, unanswered, and no second

    const std::size_t before_byte = ObservedTransport::byte_deliveries(*reports_);
    ASSERT_TRUE(device.send_frame(0x5301, 0xA003, {tyx::fake_device::kResultSuccess}));
    ASSERT_TRUE(ObservedTransport::wait_for_byte_deliveries(*reports_, before_byte + 1));
    ASSERT_TRUE(clock.settle());
    clock.advance(3000ms);
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(handshakes_after_marker(), 3u);
    EXPECT_TRUE(lost_.reasons().empty());
}

// A peer (or a line error) sends a valid header with a huge length, then ordinary frames. The
// replies vanish into the unfinished frame until its bound (256 MiB at 4 MiB/s: 64 s); then
// the next bytes make the receiver give the frame up and read the frames behind it, and the
// link goes on. When no frame completes even then, the link is deaf: the session is given up
// instead of reading as ready.
TEST_F(SessionKeeperTest, AFrameThatNeverCompletesIsAbandonedAndADeafLinkIsGivenUp) {
    using tyx::fake_device::FakeDevice;
    for (const bool device_answers : {true, false}) {
        SCOPED_TRACE(device_answers);
        FakeDevice device(ProtocolVariant::Protocol32);
        ManualClock clock;
        auto service = make_service(&clock);
        Access::set_receive_clock(*service, clock.uncounted_source());
        service->set_command_timeout_ms(5000);
        // From DEBUG: the swallowed frame is a handshake reply, and after the link's first one the
        // replies are logged at DEBUG (they answer the idle probes every few seconds).
        ::tyx::testing::LogCapture log(tyx::foundation::logging::to_int(tyx::foundation::logging::LogLevel::Debug));
        ASSERT_TRUE(service->open(request_for(device)).success);
        ASSERT_TRUE(clock.settle());
        if (!device_answers) {
            device.stay_silent(0x0000);
        }

        std::vector<std::uint8_t> bytes{0xDA, 0xF0, 0x0F, 0xAD, 0x00, 0x00, 0x00, 0x10};  // magic, 0x10000000
        const auto reply = FakeDevice::compose_frame(ProtocolVariant::Protocol32, 0x5300, 0x0000,
                                                     {9, 0x20200101, 1, 2, 3});
        bytes.insert(bytes.end(), reply.begin(), reply.end());
        const std::size_t before = ObservedTransport::bytes(*reports_);
        ASSERT_TRUE(device.send_raw(bytes));
        ASSERT_TRUE(ObservedTransport::wait_for_bytes(*reports_, before + bytes.size()));
        ASSERT_TRUE(clock.settle());
        const std::string swallowed = "device-rx handshake cmd=0x5300 subcmd=0x0000 params=[9,";
        EXPECT_TRUE(log.lines_containing(swallowed).empty()) << "the reply is inside the frame";

        clock.advance(63999ms);
        ASSERT_TRUE(clock.settle());
        EXPECT_TRUE(service->snapshot()->ready) << "a frame within its bound keeps the link busy";
        clock.advance(1ms);  // overdue: the silence counts from here
        ASSERT_TRUE(clock.settle());
        clock.advance(3000ms);  // a probe goes out
        ASSERT_TRUE(clock.settle());

        if (device_answers) {
            // Its reply lets the receiver give the frame up and find the frames behind it.
            ASSERT_TRUE(wait_on_ticks(clock, [&] { return log.lines_containing(swallowed).size() == 1; }));
            EXPECT_EQ(log.lines_containing("device-rx abandon-incomplete-frame frame_len=268435456").size(), 1u);
            clock.advance(10000ms);
            ASSERT_TRUE(clock.settle());
            EXPECT_TRUE(lost_.reasons().empty());
            EXPECT_TRUE(service->snapshot()->ready);
            EXPECT_EQ(service->snapshot()->link_state, DeviceLinkState::Connected);
        } else {
            clock.advance(1000ms);
            ASSERT_TRUE(clock.settle());
            EXPECT_TRUE(lost_.reasons().empty());
            clock.advance(1000ms);  // 5000 ms without a frame since the frame became overdue
            ASSERT_TRUE(lost_.wait_for_count(1));
            EXPECT_EQ(lost_.reasons(), std::vector<std::string>{"no-frame-received"});
            const auto state = *service->snapshot();
            EXPECT_FALSE(state.ready);
            EXPECT_EQ(state.link_state, DeviceLinkState::Disconnected);
            EXPECT_EQ(state.error_kind, kErrorKindSetupOrDecode);
            EXPECT_EQ(state.error_code_text, "no-frame-received");
            EXPECT_EQ(state.message, "no-frame-received");
            EXPECT_TRUE(device.wait_for_open_connections(0));
        }
        service.reset();
        lost_.clear();
    }
}

TEST_F(SessionKeeperTest, DeadServerExhaustsFiveReconnectAttempts) {
    auto device = std::make_unique<FakeDevice>(ProtocolVariant::Protocol32);
    auto service = make_service(nullptr);
    ASSERT_TRUE(service->open(request_for(*device, /*reconnect_interval_ms=*/20)).success);
    ASSERT_EQ(factory_calls_.load(), 1);

    device.reset();  // every later connect is refused
    ASSERT_TRUE(lost_.wait_for_count(1));
    EXPECT_EQ(lost_.reasons(), std::vector<std::string>{"reconnect-exhausted"});
    EXPECT_TRUE(lost_.all_unlocked());
    EXPECT_EQ(factory_calls_.load(), 1 + 5);
    const auto state = *service->snapshot();
    EXPECT_EQ(state.reconnect_state, 2);
    EXPECT_EQ(state.link_state, DeviceLinkState::Disconnected);
    EXPECT_FALSE(state.ready);
    // Each attempt's open reset the whole state before its transport failed to connect.
    EXPECT_EQ(state.reconnect_attempt, 0);
    EXPECT_TRUE(service->close().success);
    EXPECT_EQ(lost_.reasons().size(), 1u);
}

TEST_F(SessionKeeperTest, ReconnectRestoresTheSessionAndALaterLossReconnectsAgain) {
    FakeDevice device(ProtocolVariant::Protocol32);
    ManualClock clock;
    auto service = make_service(&clock);
    ASSERT_TRUE(service->open(request_for(device, /*reconnect_interval_ms=*/20)).success);
    ASSERT_TRUE(clock.settle());

    for (std::size_t connection = 2; connection <= 3; ++connection) {
        SCOPED_TRACE(connection);
        device.drop_connections();
        // The reopened session's watchdog ticks once its open has succeeded.
        ASSERT_TRUE(wait_on_ticks(clock, [&] {
            const auto state = service->snapshot();
            return device.connection_count() == connection && state && state->message == "connected";
        }));
        const auto state = *service->snapshot();
        EXPECT_EQ(state.link_state, DeviceLinkState::Connected);
        EXPECT_EQ(state.reconnect_state, 0);
        EXPECT_EQ(state.reconnect_attempt, 0);
        EXPECT_EQ(device.frames_with(0x0000).size(), connection);
        EXPECT_TRUE(device.wait_for_open_connections(1));
    }
    EXPECT_TRUE(lost_.reasons().empty());
    ASSERT_TRUE(service->dispatch_scan_command({"protocol32", "StopDataCompute", {}}).success);
    EXPECT_TRUE(service->close().success);
    EXPECT_TRUE(lost_.reasons().empty());
}

TEST_F(SessionKeeperTest, CloseEndsAWaitingReconnectWithoutALossReport) {
    FakeDevice device(ProtocolVariant::Protocol32);
    auto service = make_service(nullptr);
    ASSERT_TRUE(service->open(request_for(device, /*reconnect_interval_ms=*/600000)).success);

    device.drop_connections();
    ASSERT_TRUE(reports_->wait_for(TransportState::Disconnected));
    EXPECT_EQ(service->snapshot()->reconnect_state, 1);
    // A second report while the thread waits starts nothing new.
    Access::report_state(*service, tyx::hardware::TransportStateSnapshot{TransportState::Failed, false, 0, 0, "again"});
    EXPECT_TRUE(lost_.reasons().empty());

    const DeviceSessionCommandResult closed = service->close();
    EXPECT_TRUE(closed.success);
    EXPECT_EQ(closed.session_state.reconnect_state, 0);
    EXPECT_EQ(closed.session_state.reconnect_attempt, 0);
    EXPECT_EQ(device.connection_count(), 1u);
    EXPECT_EQ(factory_calls_.load(), 1);
    EXPECT_TRUE(lost_.reasons().empty());
}

TEST_F(SessionKeeperTest, CloseDuringAReconnectAttemptEndsTheAttemptsWithoutALossReport) {
    auto device = std::make_unique<FakeDevice>(ProtocolVariant::Protocol32);
    auto service = make_service(nullptr);
    ASSERT_TRUE(service->open(request_for(*device, /*reconnect_interval_ms=*/20)).success);
    // The first attempt is held in the teardown of the lost link until the close has asked the
    // reconnect thread to stop and taken its handle: the attempt's own open must not undo that.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::once_flag first;
    reports_->before_close = [&] {
        std::call_once(first, [&] {
            entered.set_value();
            released.wait();
        });
    };
    device.reset();  // every later connect is refused
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

    DeviceSessionCommandResult closed;
    std::thread closer([&] { closed = service->close(); });
    const bool stop_asked = Access::wait_for_reconnect_stop(*service);
    release.set_value();
    closer.join();
    ASSERT_TRUE(stop_asked);
    EXPECT_EQ(closed.session_state.reconnect_state, 0);
    EXPECT_EQ(factory_calls_.load(), 1 + 1);
    EXPECT_TRUE(lost_.reasons().empty());
}

}  // namespace
}  // namespace tyx::device_session
