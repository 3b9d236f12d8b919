#pragma once

// Test support of this module's tests: a transport the test drives by hand, a transport
// wrapper that reports when the session has handled a state report, a clock the test moves,
// access to the service's internal steps, and a log capture at INFO.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tyx/device_session/device_session_service.h"
#include "tyx/driver/driver_registry.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/hardware/byte_stream_transport.h"
#include "tyx/testing/log_capture.h"

namespace tyx::device_session {

// Reach into the service's internal steps from tests.
struct DeviceSessionServiceTestAccess {
    static void report_state(DeviceSessionService& s, const tyx::hardware::TransportStateSnapshot& snapshot) {
        s.on_transport_state(snapshot, {}, 0);
    }
    static void arm_ack_wait(DeviceSessionService& s, std::uint16_t sub) {
        s.arm_ack_wait(static_cast<tyx::driver::Level2FrameType>(sub));
    }
    static void complete_ack(DeviceSessionService& s, std::uint16_t sub, bool ok) {
        s.complete_ack(static_cast<tyx::driver::Level2FrameType>(sub), ok);
    }
    // 0 confirmed, 1 rejected, 2 not confirmed in time.
    static int wait_for_ack(DeviceSessionService& s, std::uint16_t sub, std::int64_t ms) {
        return static_cast<int>(s.wait_for_ack(static_cast<tyx::driver::Level2FrameType>(sub), ms));
    }
    static DeviceSessionCommandResult failure(DeviceSessionService& s, std::int32_t code, const std::string& text) {
        return s.make_failure_result(static_cast<SessionStatus>(code), text);
    }
    static std::optional<DeviceSessionOpenRequest> kept_request(DeviceSessionService& s) {
        std::lock_guard lock(s.session_mutex_);
        return s.kept_request_;
    }
    static std::int64_t command_timeout_ms(const DeviceSessionService& s) { return s.command_timeout_ms_.load(); }
    // Waits until a stop has been asked of the reconnect thread and its handle taken for the join.
    static bool wait_for_reconnect_stop(DeviceSessionService& s) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(s.reconnect_mutex_);
                if (s.reconnect_stop_.load() && !s.reconnect_thread_.joinable()) {
                    return true;
                }
            }
            std::this_thread::yield();
        }
        return false;
    }
    // Before the first open: the watchdog reads `clock` and ticks every `tick_ms` of real time.
    static void set_watchdog_clock(DeviceSessionService& s, std::function<std::chrono::nanoseconds()> clock,
                                   std::int64_t tick_ms) {
        s.watchdog_clock_ = std::move(clock);
        s.watchdog_tick_ms_ = tick_ms;
    }
    // Before the first open: the receive path of the sessions opened from then on reads `clock`.
    static void set_receive_clock(DeviceSessionService& s, std::function<std::chrono::nanoseconds()> clock) {
        s.receive_clock_ = std::move(clock);
    }
    static std::optional<tyx::models::ScanCommandDescriptor> last_scan_start(DeviceSessionService& s) {
        std::lock_guard lock(s.session_mutex_);
        return s.last_scan_start_;
    }
    static bool scan_active(const DeviceSessionService& s) { return s.scan_active_.load(); }
    // As if a scan start had been sent: its frames (image lines for an image scan) are queued.
    static void expect_scan_frames(DeviceSessionService& s, bool image = false) {
        s.expect_frames(image ? DeviceSessionService::ExpectedFrames::Image
                              : DeviceSessionService::ExpectedFrames::Scan);
    }
    static bool scan_start_pending(const DeviceSessionService& s) { return s.scan_start_pending_.load(); }
};

}  // namespace tyx::device_session

namespace tyx::device_session::testing {

// A transport driven by the test: received bytes and state reports are delivered on the
// test's thread, synchronously; what the session sends is recorded.
class ScriptedTransport final : public tyx::hardware::ByteStreamTransport {
public:
    bool open_succeeds = true;

    bool open() override {
        if (!open_succeeds) {
            report(tyx::hardware::TransportState::Failed, "connect failed");
            return false;
        }
        report(tyx::hardware::TransportState::Connected, {});
        return true;
    }
    void close() override { report(tyx::hardware::TransportState::Closed, {}); }
    bool send(const std::vector<std::uint8_t>& bytes) override {
        std::lock_guard lock(mutex_);
        if (snapshot_.state != tyx::hardware::TransportState::Connected) {
            return false;
        }
        sent_.push_back(bytes);
        snapshot_.bytes_sent += bytes.size();
        return true;
    }
    void pause() override {}
    void resume() override {}
    void set_sinks(tyx::hardware::TransportSinks sinks) override {
        std::lock_guard lock(mutex_);
        sinks_ = std::move(sinks);
    }
    tyx::hardware::TransportStateSnapshot snapshot() const override {
        std::lock_guard lock(mutex_);
        return snapshot_;
    }

    void deliver(const std::vector<std::uint8_t>& bytes) {
        std::function<void(const std::vector<std::uint8_t>&)> sink;
        {
            std::lock_guard lock(mutex_);
            snapshot_.bytes_received += bytes.size();
            sink = sinks_.on_bytes;
        }
        if (sink) {
            sink(bytes);
        }
    }
    void report(tyx::hardware::TransportState state, const std::string& message) {
        std::function<void(const tyx::hardware::TransportStateSnapshot&)> sink;
        tyx::hardware::TransportStateSnapshot copy;
        {
            std::lock_guard lock(mutex_);
            snapshot_.state = state;
            snapshot_.message = message;
            copy = snapshot_;
            sink = sinks_.on_state;
        }
        if (sink) {
            sink(copy);
        }
    }
    std::vector<std::vector<std::uint8_t>> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    mutable std::mutex mutex_;
    tyx::hardware::TransportSinks sinks_;
    tyx::hardware::TransportStateSnapshot snapshot_;
    std::vector<std::vector<std::uint8_t>> sent_;
};

inline tyx::driver::DriverRegistration make_registration(const std::string& id, tyx::models::ProtocolVariant variant,
                                                         const std::string& kind,
                                                         tyx::driver::TransportFactory factory) {
    tyx::driver::DriverRegistration registration;
    registration.driver_registration_id = id;
    registration.device_type = "tyx-detector";
    registration.device_model = id;
    registration.protocol = variant;
    registration.transport_kind = kind;
    registration.transport_factory = std::move(factory);
    return registration;
}

// The watchdog's time, moved only by the test. Every read is counted, so that a test can wait
// until the watchdog has run whole ticks on the time it set.
class ManualClock {
public:
    std::function<std::chrono::nanoseconds()> source() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++reads_;
            changed_.notify_all();
            return now_;
        };
    }
    // The same time for other readers (the receive path): their reads are not counted.
    std::function<std::chrono::nanoseconds()> uncounted_source() {
        return [this] {
            std::lock_guard lock(mutex_);
            return now_;
        };
    }
    void advance(std::chrono::milliseconds step) {
        std::lock_guard lock(mutex_);
        now_ += step;
    }
    // The watchdog reads the clock once per tick (and once after a re-dispatch): three more
    // reads mean that at least one whole tick ran on the time set before this call.
    bool settle() { return wait_for_reads(3); }
    bool wait_for_reads(std::uint64_t more) {
        std::unique_lock lock(mutex_);
        const std::uint64_t target = reads_ + more;
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reads_ >= target; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::nanoseconds now_{0};
    std::uint64_t reads_ = 0;
};

// Wraps a transport and counts the state reports and byte deliveries that the session has
// finished handling.
class ObservedTransport final : public tyx::hardware::ByteStreamTransport {
public:
    struct Log {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<tyx::hardware::TransportState> handled;
        std::size_t byte_deliveries = 0;
        std::size_t bytes = 0;  // delivered in all
        // Called on the closing thread before every close, where set (set it before the
        // transports it should see are closed).
        std::function<void()> before_close;

        bool wait_for(tyx::hardware::TransportState state, std::size_t count = 1) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(10), [&] {
                return static_cast<std::size_t>(std::count(handled.begin(), handled.end(), state)) >= count;
            });
        }
    };

    static std::size_t byte_deliveries(Log& log) {
        std::lock_guard lock(log.mutex);
        return log.byte_deliveries;
    }
    static bool wait_for_byte_deliveries(Log& log, std::size_t count) {
        std::unique_lock lock(log.mutex);
        return log.changed.wait_for(lock, std::chrono::seconds(10), [&] { return log.byte_deliveries >= count; });
    }
    static std::size_t bytes(Log& log) {
        std::lock_guard lock(log.mutex);
        return log.bytes;
    }
    static bool wait_for_bytes(Log& log, std::size_t count) {
        std::unique_lock lock(log.mutex);
        return log.changed.wait_for(lock, std::chrono::seconds(10), [&] { return log.bytes >= count; });
    }

    ObservedTransport(std::shared_ptr<tyx::hardware::ByteStreamTransport> inner, std::shared_ptr<Log> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}

    bool open() override { return inner_->open(); }
    void close() override {
        if (log_->before_close) {
            log_->before_close();
        }
        inner_->close();
    }
    bool send(const std::vector<std::uint8_t>& bytes) override { return inner_->send(bytes); }
    void pause() override { inner_->pause(); }
    void resume() override { inner_->resume(); }
    void set_sinks(tyx::hardware::TransportSinks sinks) override {
        if (sinks.on_state) {
            sinks.on_state = [log = log_, handler = std::move(sinks.on_state)](
                                 const tyx::hardware::TransportStateSnapshot& snapshot) {
                handler(snapshot);
                {
                    std::lock_guard lock(log->mutex);
                    log->handled.push_back(snapshot.state);
                }
                log->changed.notify_all();
            };
        }
        if (sinks.on_bytes) {
            sinks.on_bytes = [log = log_, handler = std::move(sinks.on_bytes)](const std::vector<std::uint8_t>& bytes) {
                handler(bytes);
                {
                    std::lock_guard lock(log->mutex);
                    ++log->byte_deliveries;
                    log->bytes += bytes.size();
                }
                log->changed.notify_all();
            };
        }
        inner_->set_sinks(std::move(sinks));
    }
    tyx::hardware::TransportStateSnapshot snapshot() const override { return inner_->snapshot(); }

private:
    std::shared_ptr<tyx::hardware::ByteStreamTransport> inner_;
    std::shared_ptr<Log> log_;
};

// The log of the process from INFO up, read back by the tests.
class LogCapture : public ::tyx::testing::LogCapture {
public:
    LogCapture()
        : ::tyx::testing::LogCapture(tyx::foundation::logging::to_int(tyx::foundation::logging::LogLevel::Info)) {}
};

}  // namespace tyx::device_session::testing
