// Opening and closing a session, and applying sample parameters to an open one.

#include <exception>
#include <system_error>
#include <utility>

#include "tyx/foundation/numbers.h"
#include "tyx/device_session/device_session_service.h"
#include "tyx/device_session/session_setup.h"
#include "tyx/driver/driver_registry.h"
#include "tyx/driver/driver_session.h"
#include "tyx/driver/protocol_codec.h"
#include "tyx/driver/protocol_trace_recorder.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/hardware/byte_stream_transport.h"

namespace tyx::device_session {

namespace {

constexpr const char* kCategory = "device-session";
constexpr std::int32_t kSetupFailureCode = 9;

std::uint16_t low16(std::uint32_t value) { return static_cast<std::uint16_t>(value & 0xFFFFu); }

}  // namespace

std::shared_ptr<tyx::driver::ProtocolTraceRecorder> make_session_trace_recorder(
    const DeviceSessionOpenRequest& request, const tyx::driver::DriverRegistration& registration) {
    if (request.trace_recorder) {
        return request.trace_recorder;
    }
    if (!request.protocol_trace_enabled) {
        return nullptr;
    }
    const std::string label = foundation::format_integer(request.transport.port) + "-" + protocol_variant_text(registration.protocol);
    try {
        return std::make_shared<tyx::driver::ProtocolTraceRecorder>(tyx::driver::default_protocol_trace_root(),
                                                                    tyx::driver::make_protocol_trace_session_id(label));
    } catch (const std::exception& error) {
        // No usable per-user folder: the session runs without a trace rather than not at all.
        TYX_LOG_WARN(kCategory, std::string("protocol trace disabled: ") + error.what());
        return nullptr;
    }
}

std::optional<DeviceSessionCommandResult> DeviceSessionService::send_with_ack(
    const SetupCommandContext& context, std::uint16_t subcommand, const std::string& name, std::int32_t failure_code,
    std::int32_t error_kind, const std::function<bool()>& sender) {
    for (int attempt = 1;; ++attempt) {
        if (context.ack_required) {
            arm_ack_wait(subcommand);
        }
        if (!sender()) {
            return fail_and_fault(failure_code, error_kind, name + " dispatch failed");
        }
        if (!context.ack_required) {
            return std::nullopt;
        }
        const int outcome = wait_for_ack(subcommand, context.ack_wait_ms);
        if (outcome == 0) {
            return std::nullopt;
        }
        if (outcome == 1) {
            return fail_and_fault(failure_code, error_kind, name + " ack failed");
        }
        TYX_LOG_WARN(kCategory, name + " ack timeout; attempt=" + foundation::format_integer(attempt) + "/3");
        if (attempt >= 3) {
            return fail_and_fault(failure_code, error_kind, name + " ack timeout");
        }
    }
}

DeviceSessionCommandResult DeviceSessionService::open(const DeviceSessionOpenRequest& request) {
    using tyx::driver::ProtocolVariant;

    if (request.driver_registration_id.empty()) {
        return make_failure_result(1, "driver_registration_id is required");
    }
    const std::optional<tyx::driver::DriverRegistration> registration = registry_.find(request.driver_registration_id);
    if (!registration) {
        return make_failure_result(2, "no driver registration matched the requested device");
    }
    const tyx::settings::DetectorTuning& tuning = request.tuning;
    if (registration->protocol == ProtocolVariant::Protocol32) {
        if (tuning.legacySampleParamInvalid) {
            return make_failure_result(10, "sample-param-legacy-invalid: " + tuning.legacySampleParamError);
        }
        if (tuning.sampleParamPersistenceInvalid) {
            return make_failure_result(10, "sample-param-persistence-invalid: " + tuning.sampleParamPersistenceError);
        }
        const tyx::models::SampleParamValidation validation = tyx::models::validate_sample_param(tuning.sampleParam);
        if (!validation.ok) {
            return make_failure_result(10, validation.code + ": " + validation.message);
        }
    }

    const std::uint64_t generation = ++generation_;
    reset_osc_stream(false);
    closing_.store(false);
    session_lost_fired_.store(false);
    // A scan start of the previous session must not arm this session's first-frame gate.
    scan_start_pending_.exchange(false);
    {
        std::lock_guard lock(session_mutex_);
        kept_request_ = request;
    }
    stop_watchdog();
    // On the reconnect thread (an attempt of its own) nothing is stopped, and a stop request
    // that arrives meanwhile must not be cleared here.
    if (stop_reconnect_thread()) {
        reconnect_stop_.store(false);
        // A reconnect attempt that finished while it was being stopped may have started a
        // watchdog of its own.
        stop_watchdog();
    }

    // Tear the previous session down. Its callbacks carry an older generation from here on;
    // the transport is closed without the session mutex, since closing waits for its
    // receive thread, which may be waiting for that mutex.
    std::shared_ptr<tyx::hardware::ByteStreamTransport> old_transport;
    std::shared_ptr<tyx::driver::DriverSession> old_session;
    {
        std::lock_guard lock(session_mutex_);
        old_transport = std::move(transport_);
        old_session = std::move(driver_session_);
        codec_.reset();
    }
    retire_link(std::move(old_transport), std::move(old_session));

    std::shared_ptr<tyx::driver::ProtocolCodec> codec;
    if (registration->protocol == ProtocolVariant::Protocol16) {
        codec = std::make_shared<tyx::driver::BaselineProtocol16Codec>();
    } else if (registration->protocol == ProtocolVariant::Protocol32) {
        codec = std::make_shared<tyx::driver::BaselineProtocol32Codec>();
    } else {
        return make_failure_result(3, "unsupported protocol variant for device-session");
    }

    std::shared_ptr<tyx::hardware::ByteStreamTransport> transport;
    if (registration->transport_factory) {
        transport = registration->transport_factory(request.transport);
    }
    if (!transport) {
        return make_failure_result(5, "transport factory returned null");
    }

    DeviceIdentity identity_head;
    identity_head.driver_registration_id = registration->driver_registration_id;
    identity_head.device_type = registration->device_type;
    identity_head.device_model = registration->device_model;
    identity_head.protocol_variant = protocol_variant_text(registration->protocol);
    identity_head.transport_kind = registration->transport_kind;
    {
        std::lock_guard lock(session_mutex_);
        state_ = DeviceSessionSnapshot{};
        state_.identity = identity_head;
        state_.message = "opening";
        state_present_ = true;
    }
    clear_frame_queues();
    reset_osc_stream(false);

    tyx::driver::DriverSessionOptions options;
    options.trace_recorder = make_session_trace_recorder(request, *registration);
    options.software_context = build_session_software_context(request, *registration);
    // An unfinished frame waits at least as long as a command may (see watchdog_loop).
    options.incomplete_frame_wait = std::chrono::milliseconds(command_timeout_ms_.load());
    options.clock = receive_clock_;
    std::shared_ptr<tyx::driver::DriverSession> session;
    try {
        session = std::make_shared<tyx::driver::DriverSession>(
            codec, transport, make_callbacks(generation, transport, identity_head), std::move(options));
    } catch (const std::system_error&) {
        // The send worker's thread could not be started.
        return fail_and_fault(5, kErrorKindTransportOpen, "driver session could not be started");
    }
    {
        std::lock_guard lock(session_mutex_);
        codec_ = codec;
        transport_ = transport;
        driver_session_ = session;
    }
    bind_transport_sink(generation);

    if (!transport->open()) {
        on_transport_state(transport->snapshot(), {}, 0);
        record_error(kErrorKindTransportOpen, "transport open failed");
        return make_failure_result(5, "transport open failed");
    }
    if (!session->send_handshake()) {
        record_error(kErrorKindHandshakeDispatch, "handshake dispatch failed");
        return make_failure_result(6, "handshake dispatch failed");
    }

    const SetupCommandContext context{is_tcp_transport(registration->transport_kind), ack_wait_ms(request)};
    const bool wide = registration->protocol == ProtocolVariant::Protocol32;
    tyx::driver::DriverSession& driver = *session;

    const auto send_init_cfg = [&] {
        if (wide) {
            return driver.send_init_cfg_param32(tyx::driver::InitCfgParam32{
                tuning.slowPeakWidth, tuning.slowFlatWidth, tuning.fastPeakWidth, tuning.fastFlatWidth,
                tuning.threshold, tuning.initialChannelNum, tuning.digitalOffset, tuning.timeConst1,
                tuning.timeConst2, tuning.fs});
        }
        return driver.send_init_cfg_param16(tyx::driver::InitCfgParam16{
            low16(tuning.slowPeakWidth), low16(tuning.slowFlatWidth), low16(tuning.fastPeakWidth),
            low16(tuning.fastFlatWidth), low16(tuning.threshold), low16(tuning.initialChannelNum),
            low16(tuning.digitalOffset), low16(tuning.timeConst1), low16(tuning.timeConst2), low16(tuning.fs)});
    };
    const auto send_sample_param = [&] {
        if (wide) {
            tyx::driver::SampleParam32 record;
            if (const auto registers = derive_sample_param_registers(tuning.sampleParam)) {
                record = tyx::driver::SampleParam32{registers->setAD7376, registers->setMAX4649,
                                                    registers->setADG1212, registers->setADG1436,
                                                    registers->setADG417,  registers->setMAX531,
                                                    registers->fastThreshold, registers->slowThreshold};
            }
            return driver.send_sample_param32(record);
        }
        return driver.send_sample_param16(tyx::driver::SampleParam16{
            low16(tuning.digitalGain), low16(tuning.analogGain), low16(tuning.analogOffset), low16(tuning.capSwitch),
            low16(tuning.fastThreshold), low16(tuning.slowThreshold)});
    };
    const auto send_trapezium = [&] {
        return driver.send_trapezium_param(tyx::driver::TrapeziumParam{
            tuning.trapeziumParameter2, tuning.trapeziumParameter3, tuning.trapeziumParameter4});
    };
    const auto send_pg_adjust = [&] {
        return driver.send_pg_adjust_setup_param(derive_pg_adjust_setup(
            tuning.pgBrightnessAdc1, tuning.pgContrastAdc1, tuning.pgBrightnessAdc2, tuning.pgContrastAdc2));
    };
    const auto send_pg_field = [&] {
        return driver.send_pg_field_adj_param(tyx::driver::PgFieldAdjParam{
            static_cast<std::uint32_t>(tuning.pgFieldRotX), static_cast<std::uint32_t>(tuning.pgFieldShiftX),
            static_cast<std::uint32_t>(tuning.pgFieldGainX), static_cast<std::uint32_t>(tuning.pgFieldRotY),
            static_cast<std::uint32_t>(tuning.pgFieldShiftY), static_cast<std::uint32_t>(tuning.pgFieldGainY)});
    };
    struct SetupStep {
        std::uint16_t subcommand;
        const char* name;
        std::function<bool()> sender;
    };
    const SetupStep steps[] = {
        {0xA000, "InitCfgParam", send_init_cfg},          {0xA001, "SampleParam", send_sample_param},
        {0xA003, "TrapeziumParam", send_trapezium},       {0xA054, "PgAdjustSetupParam", send_pg_adjust},
        {0xA050, "PgFieldAdjParam", send_pg_field},
    };
    for (const SetupStep& step : steps) {
        if (auto failure = send_with_ack(context, step.subcommand, step.name, kSetupFailureCode,
                                         kErrorKindSetupOrDecode, step.sender)) {
            return std::move(*failure);
        }
    }

    {
        std::lock_guard lock(session_mutex_);
        state_.latest_command = "U:PgFieldAdjParam";
        state_.command_log_command_name = "OpenDeviceParameterSync";
        state_.command_log_subcommand_name = "PgFieldAdjParam";
        state_.command_log_ack_state = "pending";
        state_.message = "connected";
        refresh_ready();
    }
    start_watchdog();
    return make_success_result("session opened");
}

DeviceSessionCommandResult DeviceSessionService::close() {
    closing_.store(true);
    stop_watchdog();
    stop_reconnect_thread();
    // A reconnect attempt that finished while it was being stopped has cleared the closing
    // flag and may have started a watchdog.
    closing_.store(true);
    stop_watchdog();
    ++generation_;
    reset_osc_stream(false);

    std::shared_ptr<tyx::hardware::ByteStreamTransport> transport;
    std::shared_ptr<tyx::driver::DriverSession> session;
    {
        std::lock_guard lock(session_mutex_);
        if (!transport_) {
            return make_failure_result(7, "close requires an open session");
        }
        transport = std::move(transport_);
        session = std::move(driver_session_);
        codec_.reset();
    }
    retire_link(std::move(transport), std::move(session));

    clear_frame_queues();
    reset_osc_stream(false);
    {
        std::lock_guard lock(session_mutex_);
        state_.link_state = DeviceLinkState::Disconnected;
        state_.ready = false;
        state_.message = "closed";
        state_.reconnect_state = 0;
        state_.reconnect_attempt = 0;
        scan_active_.exchange(false);
        // A start the watchdog had not noticed yet must not arm the next session's gate.
        scan_start_pending_.exchange(false);
        last_scan_start_.reset();
    }
    return make_success_result("session closed");
}

DeviceSessionCommandResult DeviceSessionService::apply_sample_param(const tyx::models::SampleParam& param) {
    const tyx::models::SampleParamValidation validation = tyx::models::validate_sample_param(param);
    const auto registers = derive_sample_param_registers(param);
    if (!validation.ok || !registers) {
        return make_failure_result(10, validation.message);
    }

    std::shared_ptr<tyx::driver::DriverSession> session;
    bool ack_required = false;
    std::int64_t wait_ms = 1000;
    {
        std::lock_guard lock(session_mutex_);
        if (!driver_session_ || !transport_ || !codec_ || !state_present_) {
            return make_failure_result(7, "sampleParam requires an open device session");
        }
        if (!std::dynamic_pointer_cast<tyx::driver::Protocol32Codec>(codec_)) {
            // A refused command: the link itself is as healthy as it was.
            return make_refusal_result(3, "sampleParam v1.1.4 apply is only available for protocol32");
        }
        session = driver_session_;
        ack_required = is_tcp_transport(state_.identity.transport_kind);
        if (kept_request_ && kept_request_->transport.receiveTimeoutMs != 0) {
            wait_ms = kept_request_->transport.receiveTimeoutMs;
        }
    }

    if (ack_required) {
        arm_ack_wait(0xA001);
    }
    const tyx::driver::SampleParam32 record{registers->setAD7376, registers->setMAX4649, registers->setADG1212,
                                            registers->setADG1436, registers->setADG417,  registers->setMAX531,
                                            registers->fastThreshold, registers->slowThreshold};
    if (!session->send_sample_param32(record)) {
        return make_failure_result(11, "sampleParam dispatch failed");
    }
    if (ack_required) {
        const std::optional<tyx::driver::SampleParamAck> reply = wait_for_sample_param_reply(wait_ms);
        if (!reply) {
            return make_failure_result(14, "sampleParam ack timeout");
        }
        if (reply->kind == 1) {
            return make_failure_result(12, "sampleParam rejected by device");
        }
        if (reply->kind != 0) {
            return make_failure_result(13, "sampleParam ACK returned an unknown result code: " +
                                               foundation::format_integer(reply->result_code));
        }
    }

    {
        std::lock_guard lock(session_mutex_);
        if (kept_request_) {
            kept_request_->tuning.sampleParam = param;
        }
        state_.message = "sample-param-applied";
        state_.latest_command = "U:SampleParam";
        state_.latest_response = ack_required ? "D:SampleParam" : "";
        state_.command_log_subcommand_name = "SampleParam";
        state_.command_log_ack_state = ack_required ? "ack-success" : "not-required";
        state_.command_log_recent_error.clear();
    }
    return make_success_result("sampleParam applied");
}

}  // namespace tyx::device_session
