// Opening and closing a session, and applying sample parameters to an open one.

#include <exception>
#include <system_error>
#include <utility>

#include "tyx/foundation/numbers.h"
#include "tyx/device_session/device_identity.h"
#include "tyx/device_session/device_session_service.h"
#include "tyx/device_session/session_setup.h"
#include "tyx/driver/driver_registry.h"
#include "tyx/driver/driver_session.h"
#include "tyx/driver/protocol_codec.h"
#include "tyx/driver/protocol_trace_recorder.h"
#include "tyx/driver/protocol_vocabulary.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/hardware/byte_stream_transport.h"

namespace tyx::device_session {

namespace {

constexpr const char* kCategory = "device-session";
// Attempts of a set-up command whose acknowledgement does not come.
constexpr int kSetupAttempts = 3;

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
    const SetupCommandContext& context, tyx::driver::Level2FrameType subcommand, const std::function<bool()>& sender) {
    const std::string name(tyx::driver::subcommand_display_name(tyx::driver::word_of(subcommand)));
    const auto fail = [&](const char* what) {
        return fail_and_fault(SessionStatus::CommandFailed, kErrorKindSetupOrDecode, name + what);
    };
    for (int attempt = 1;; ++attempt) {
        if (context.ack_required) {
            arm_ack_wait(subcommand);
        }
        if (!sender()) {
            return fail(" dispatch failed");
        }
        if (!context.ack_required) {
            return std::nullopt;
        }
        const AckOutcome outcome = wait_for_ack(subcommand, context.ack_wait_ms);
        if (outcome == AckOutcome::Confirmed) {
            return std::nullopt;
        }
        if (outcome == AckOutcome::Rejected) {
            return fail(" ack failed");
        }
        TYX_LOG_WARN(kCategory, name + " ack timeout; attempt=" + foundation::format_integer(attempt) + "/" +
                                    foundation::format_integer(kSetupAttempts));
        if (attempt >= kSetupAttempts) {
            return fail(" ack timeout");
        }
    }
}

DeviceSessionCommandResult DeviceSessionService::open(const DeviceSessionOpenRequest& request) {
    using tyx::models::ProtocolVariant;

    if (request.driver_registration_id.empty()) {
        return make_failure_result(SessionStatus::MissingRegistrationId, "driver_registration_id is required");
    }
    const std::optional<tyx::driver::DriverRegistration> registration = registry_.find(request.driver_registration_id);
    if (!registration) {
        return make_failure_result(SessionStatus::UnknownRegistration, "no driver registration matched the requested device");
    }
    const tyx::models::DetectorTuning& tuning = request.tuning;
    if (registration->protocol == ProtocolVariant::Protocol32) {
        if (tuning.legacySampleParamInvalid) {
            return make_failure_result(SessionStatus::InvalidSampleParam, "sample-param-legacy-invalid: " + tuning.legacySampleParamError);
        }
        if (tuning.sampleParamPersistenceInvalid) {
            return make_failure_result(SessionStatus::InvalidSampleParam, "sample-param-persistence-invalid: " + tuning.sampleParamPersistenceError);
        }
        const tyx::models::SampleParamValidation validation = tyx::models::validate_sample_param(tuning.sampleParam);
        if (!validation.ok) {
            return make_failure_result(SessionStatus::InvalidSampleParam, validation.code + ": " + validation.message);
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
        return make_failure_result(SessionStatus::Unsupported, "unsupported protocol variant for device-session");
    }

    std::shared_ptr<tyx::hardware::ByteStreamTransport> transport;
    if (registration->transport_factory) {
        transport = registration->transport_factory(request.transport);
    }
    if (!transport) {
        return make_failure_result(SessionStatus::TransportFailed, "transport factory returned null");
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
    std::shared_ptr<tyx::driver::DriverSession> session;
    try {
        session = std::make_shared<tyx::driver::DriverSession>(
            codec, transport, make_callbacks(generation, transport, identity_head), std::move(options));
    } catch (const std::system_error&) {
        // The send worker's thread could not be started.
        return fail_and_fault(SessionStatus::TransportFailed, kErrorKindTransportOpen, "driver session could not be started");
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
        return make_failure_result(SessionStatus::TransportFailed, "transport open failed");
    }
    if (!session->send_handshake()) {
        record_error(kErrorKindHandshakeDispatch, "handshake dispatch failed");
        return make_failure_result(SessionStatus::HandshakeDispatchFailed, "handshake dispatch failed");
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
            return driver.send_sample_param32(
                tyx::models::derive_sample_param_registers(tuning.sampleParam).value_or(tyx::driver::SampleParam32{}));
        }
        return driver.send_sample_param16(tyx::driver::SampleParam16{
            low16(tuning.digitalGain), low16(tuning.analogGain), low16(tuning.analogOffset), low16(tuning.capSwitch),
            low16(tuning.sampleParam.fastThreshold), low16(tuning.sampleParam.slowThreshold)});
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
    using tyx::driver::Level2FrameType;
    const std::pair<Level2FrameType, std::function<bool()>> steps[] = {
        {Level2FrameType::InitCfgParam, send_init_cfg},         {Level2FrameType::SampleParam, send_sample_param},
        {Level2FrameType::TrapeziumParam, send_trapezium},      {Level2FrameType::PgAdjustSetupParam, send_pg_adjust},
        {Level2FrameType::PgFieldAdjParam, send_pg_field},
    };
    for (const auto& [subcommand, sender] : steps) {
        if (auto failure = send_with_ack(context, subcommand, sender)) {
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
            return make_failure_result(SessionStatus::NotOpen, "close requires an open session");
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
    const auto registers = tyx::models::derive_sample_param_registers(param);
    if (!validation.ok || !registers) {
        return make_failure_result(SessionStatus::InvalidSampleParam, validation.message);
    }

    std::shared_ptr<tyx::driver::DriverSession> session;
    bool ack_required = false;
    std::int64_t wait_ms = 1000;
    {
        std::lock_guard lock(session_mutex_);
        if (!driver_session_ || !transport_ || !codec_ || !state_present_) {
            return make_failure_result(SessionStatus::NotOpen, "sampleParam requires an open device session");
        }
        if (!std::dynamic_pointer_cast<tyx::driver::Protocol32Codec>(codec_)) {
            // A refused command: the link itself is as healthy as it was.
            return make_refusal_result(SessionStatus::Unsupported, "sampleParam v1.1.4 apply is only available for protocol32");
        }
        session = driver_session_;
        ack_required = is_tcp_transport(state_.identity.transport_kind);
        if (kept_request_ && kept_request_->transport.receiveTimeoutMs != 0) {
            wait_ms = kept_request_->transport.receiveTimeoutMs;
        }
    }

    if (ack_required) {
        arm_ack_wait(tyx::driver::Level2FrameType::SampleParam);
    }
    if (!session->send_sample_param32(*registers)) {
        return make_failure_result(SessionStatus::SampleParamDispatchFailed, "sampleParam dispatch failed");
    }
    if (ack_required) {
        const std::optional<tyx::driver::SampleParamAck> reply = wait_for_sample_param_reply(wait_ms);
        if (!reply) {
            return make_failure_result(SessionStatus::SampleParamTimeout, "sampleParam ack timeout");
        }
        if (reply->kind == tyx::driver::SampleParamAck::Failure) {
            return make_failure_result(SessionStatus::SampleParamRejected, "sampleParam rejected by device");
        }
        if (reply->kind != tyx::driver::SampleParamAck::Success) {
            return make_failure_result(SessionStatus::SampleParamUnknownReply, "sampleParam ACK returned an unknown result code: " +
                                               foundation::format_integer(reply->result_code));
        }
    }

    {
        std::lock_guard lock(session_mutex_);
        if (kept_request_) {
            kept_request_->tuning.sampleParam = param;
        }
        const std::string name = subcommand_name(tyx::driver::word_of(tyx::driver::Level2FrameType::SampleParam));
        state_.message = "sample-param-applied";
        state_.latest_command = "U:" + name;
        state_.latest_response = ack_required ? "D:" + name : "";
        state_.command_log_subcommand_name = name;
        state_.command_log_ack_state = ack_required ? "ack-success" : "not-required";
        state_.command_log_recent_error.clear();
    }
    return make_success_result("sampleParam applied");
}

}  // namespace tyx::device_session
