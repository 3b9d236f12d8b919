#pragma once

// Test support of this module's tests: a transport the test drives by hand, access to the
// service's internal steps, and a log capture.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tyx/device_session/device_session_service.h"
#include "tyx/driver/driver_registry.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/hardware/byte_stream_transport.h"

namespace tyx::device_session {

// Reach into the service's internal steps from tests.
struct DeviceSessionServiceTestAccess {
    static void report_state(DeviceSessionService& s, const tyx::hardware::TransportStateSnapshot& snapshot) {
        s.on_transport_state(snapshot, {}, 0);
    }
    static void arm_ack_wait(DeviceSessionService& s, std::uint16_t sub) { s.arm_ack_wait(sub); }
    static void complete_ack(DeviceSessionService& s, std::uint16_t sub, bool ok) { s.complete_ack(sub, ok); }
    static int wait_for_ack(DeviceSessionService& s, std::uint16_t sub, std::int64_t ms) {
        return s.wait_for_ack(sub, ms);
    }
    static DeviceSessionCommandResult failure(DeviceSessionService& s, std::int32_t code, const std::string& text) {
        return s.make_failure_result(code, text);
    }
    static std::optional<DeviceSessionOpenRequest> kept_request(DeviceSessionService& s) {
        std::lock_guard lock(s.session_mutex_);
        return s.kept_request_;
    }
    static std::int64_t command_timeout_ms(const DeviceSessionService& s) { return s.command_timeout_ms_.load(); }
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

inline tyx::driver::DriverRegistration make_registration(const std::string& id, tyx::driver::ProtocolVariant variant,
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

// Routes the process-wide logger into a file for the life of the object.
class LogCapture {
public:
    LogCapture() {
        path_ = std::filesystem::path(::testing::TempDir()) /
                ("device-session-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 ".log");
        std::filesystem::remove(path_);
        tyx::foundation::logging::Logger::instance().configure(
            {tyx::foundation::logging::to_int(tyx::foundation::logging::LogLevel::Info), false, path_.string()});
    }
    ~LogCapture() {
        tyx::foundation::logging::Logger::instance().configure(
            {tyx::foundation::logging::to_int(tyx::foundation::logging::LogLevel::Warn), false, {}});
    }
    std::vector<std::string> lines_containing(const std::string& text) const {
        std::ifstream in(path_);
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            if (line.find(text) != std::string::npos) {
                out.push_back(line);
            }
        }
        return out;
    }

private:
    std::filesystem::path path_;
};

}  // namespace tyx::device_session::testing
