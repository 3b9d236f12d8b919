// Opening and closing a session, and applying sample parameters to an open one.

#include <array>
#include <exception>
#include <functional>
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

std::shared_ptr<tyx::driver::ProtocolCodec> make_codec(tyx::models::ProtocolVariant variant) {
    switch (variant) {
    case tyx::models::ProtocolVariant::Protocol16: return std::make_shared<tyx::driver::BaselineProtocol16Codec>();
    case tyx::models::ProtocolVariant::Protocol32: return std::make_shared<tyx::driver::BaselineProtocol32Codec>();
    default: return nullptr;
    }
}

// The identity fields a registration gives, before the device has answered.
DeviceIdentity registration_identity(const tyx::driver::DriverRegistration& registration) {
    DeviceIdentity identity;
    identity.driver_registration_id = registration.driver_registration_id;
    identity.device_type = registration.device_type;
    identity.device_model = registration.device_model;
    identity.protocol_variant = protocol_variant_text(registration.protocol);
    identity.transport_kind = registration.transport_kind;
    return identity;
}

// The parameter commands of an opening session. The 16-bit records keep the low half of each
// word; the 16-bit SampleParam carries the dialect's own gains and the sampleParam thresholds.
bool send_init_cfg(tyx::driver::DriverSession& driver, const tyx::models::DetectorTuning& t, bool wide) {
    if (wide) {
        return driver.send_init_cfg_param32(tyx::driver::InitCfgParam32{
            t.slowPeakWidth, t.slowFlatWidth, t.fastPeakWidth, t.fastFlatWidth, t.threshold, t.initialChannelNum,
            t.digitalOffset, t.timeConst1, t.timeConst2, t.fs});
    }
    return driver.send_init_cfg_param16(tyx::driver::InitCfgParam16{
        low16(t.slowPeakWidth), low16(t.slowFlatWidth), low16(t.fastPeakWidth), low16(t.fastFlatWidth),
        low16(t.threshold), low16(t.initialChannelNum), low16(t.digitalOffset), low16(t.timeConst1),
        low16(t.timeConst2), low16(t.fs)});
}

bool send_sample_param(tyx::driver::DriverSession& driver, const tyx::models::DetectorTuning& t, bool wide) {
    if (wide) {
        // Validated before the open began.
        return driver.send_sample_param32(
            tyx::models::derive_sample_param_registers(t.sampleParam).value_or(tyx::driver::SampleParam32{}));
    }
    return driver.send_sample_param16(tyx::driver::SampleParam16{
        low16(t.digitalGain), low16(t.analogGain), low16(t.analogOffset), low16(t.capSwitch),
        low16(t.sampleParam.fastThreshold), low16(t.sampleParam.slowThreshold)});
}

bool send_pg_field(tyx::driver::DriverSession& driver, const tyx::models::DetectorTuning& t) {
    return driver.send_pg_field_adj_param(tyx::driver::PgFieldAdjParam{
        static_cast<std::uint32_t>(t.pgFieldRotX), static_cast<std::uint32_t>(t.pgFieldShiftX),
        static_cast<std::uint32_t>(t.pgFieldGainX), static_cast<std::uint32_t>(t.pgFieldRotY),
        static_cast<std::uint32_t>(t.pgFieldShiftY), static_cast<std::uint32_t>(t.pgFieldGainY)});
}

using SetupStep = std::pair<tyx::driver::Level2FrameType, std::function<bool()>>;

// In the order the device expects them.
std::array<SetupStep, 5> parameter_setup_steps(tyx::driver::DriverSession& driver,
                                               const tyx::models::DetectorTuning& t, bool wide) {
    using tyx::driver::Level2FrameType;
    return {{
        {Level2FrameType::InitCfgParam, [&driver, &t, wide] { return send_init_cfg(driver, t, wide); }},
        {Level2FrameType::SampleParam, [&driver, &t, wide] { return send_sample_param(driver, t, wide); }},
        {Level2FrameType::TrapeziumParam,
         [&driver, &t] {
             return driver.send_trapezium_param(
                 tyx::driver::TrapeziumParam{t.trapeziumParameter2, t.trapeziumParameter3, t.trapeziumParameter4});
         }},
        {Level2FrameType::PgAdjustSetupParam,
         [&driver, &t] {
             return driver.send_pg_adjust_setup_param(
                 derive_pg_adjust_setup(t.pgBrightnessAdc1, t.pgContrastAdc1, t.pgBrightnessAdc2, t.pgContrastAdc2));
         }},
        {Level2FrameType::PgFieldAdjParam, [&driver, &t] { return send_pg_field(driver, t); }},
    }};
}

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
    const LinkStateReport report{this};  // however the open ends
    tyx::driver::DriverRegistration registration;
    if (auto failure = validate_open_request(request, registration)) {
        return std::move(*failure);
    }
    const std::uint64_t generation = replace_previous_session(request);
    std::shared_ptr<tyx::driver::DriverSession> session;
    if (auto failure = open_link(request, registration, generation, session)) {
        return std::move(*failure);
    }
    if (auto failure = send_open_handshake(*session)) {
        return std::move(*failure);
    }
    if (auto failure = send_parameter_setup(request, registration, *session)) {
        return std::move(*failure);
    }
    // Over TCP the reply comes before the set-up acknowledgements; the watchdog reports a
    // handshake still unanswered after the command time-out.
    const bool answered = handshake_answered_.load();
    start_watchdog();
    return make_success_result(answered ? "session opened" : "session opened; handshake not answered yet");
}

// Step 1: the request names a registration, and a 32-bit device gets front-end parameters it
// can take. Nothing of a running session is touched before these checks pass.
std::optional<DeviceSessionCommandResult> DeviceSessionService::validate_open_request(
    const DeviceSessionOpenRequest& request, tyx::driver::DriverRegistration& registration) {
    if (request.driver_registration_id.empty()) {
        return make_failure_result(SessionStatus::MissingRegistrationId, "driver_registration_id is required");
    }
    const std::optional<tyx::driver::DriverRegistration> found = registry_.find(request.driver_registration_id);
    if (!found) {
        return make_failure_result(SessionStatus::UnknownRegistration,
                                   "no driver registration matched the requested device");
    }
    registration = *found;
    if (registration.protocol != tyx::models::ProtocolVariant::Protocol32) {
        return std::nullopt;
    }
    const tyx::models::DetectorTuning& tuning = request.tuning;
    if (tuning.legacySampleParamInvalid) {
        return make_failure_result(SessionStatus::InvalidSampleParam,
                                   "sample-param-legacy-invalid: " + tuning.legacySampleParamError);
    }
    if (tuning.sampleParamPersistenceInvalid) {
        return make_failure_result(SessionStatus::InvalidSampleParam,
                                   "sample-param-persistence-invalid: " + tuning.sampleParamPersistenceError);
    }
    const tyx::models::SampleParamValidation validation = tyx::models::validate_sample_param(tuning.sampleParam);
    if (!validation.ok) {
        return make_failure_result(SessionStatus::InvalidSampleParam, validation.code + ": " + validation.message);
    }
    return std::nullopt;
}

// Step 2: keep the request, stop the background threads and tear the previous link down. Its
// callbacks carry an older generation from here on; the transport is closed without the
// session mutex, since closing waits for its receive thread, which may be waiting for that
// mutex. Returns the new session's generation.
std::uint64_t DeviceSessionService::replace_previous_session(const DeviceSessionOpenRequest& request) {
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
    std::shared_ptr<tyx::hardware::ByteStreamTransport> old_transport;
    std::shared_ptr<tyx::driver::DriverSession> old_session;
    {
        std::lock_guard lock(session_mutex_);
        old_transport = std::move(transport_);
        old_session = std::move(driver_session_);
        codec_.reset();
    }
    retire_link(std::move(old_transport), std::move(old_session));
    return generation;
}

// Step 3: the codec of the dialect, a transport from the registration, a fresh state and a
// driver session bound to the transport, which is then opened.
std::optional<DeviceSessionCommandResult> DeviceSessionService::open_link(
    const DeviceSessionOpenRequest& request, const tyx::driver::DriverRegistration& registration,
    std::uint64_t generation, std::shared_ptr<tyx::driver::DriverSession>& session) {
    const std::shared_ptr<tyx::driver::ProtocolCodec> codec = make_codec(registration.protocol);
    if (!codec) {
        return make_failure_result(SessionStatus::Unsupported, "unsupported protocol variant for device-session");
    }
    std::shared_ptr<tyx::hardware::ByteStreamTransport> transport;
    if (registration.transport_factory) {
        transport = registration.transport_factory(request.transport);
    }
    if (!transport) {
        return make_failure_result(SessionStatus::TransportFailed, "transport factory returned null");
    }

    const DeviceIdentity identity_head = registration_identity(registration);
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
    options.trace_recorder = make_session_trace_recorder(request, registration);
    options.software_context = build_session_software_context(request, registration);
    // An unfinished frame waits at least as long as a command may (see watchdog_loop).
    options.incomplete_frame_wait = std::chrono::milliseconds(command_timeout_ms_.load());
    options.clock = receive_clock_;
    try {
        session = std::make_shared<tyx::driver::DriverSession>(
            codec, transport, make_callbacks(generation, transport, identity_head), std::move(options));
    } catch (const std::system_error&) {
        // The send worker's thread could not be started.
        return fail_and_fault(SessionStatus::TransportFailed, kErrorKindTransportOpen,
                              "driver session could not be started");
    }
    {
        std::lock_guard lock(session_mutex_);
        codec_ = codec;
        transport_ = transport;
        driver_session_ = session;
    }
    bind_transport_sink(generation);

    if (!transport->open()) {
        const tyx::hardware::TransportStateSnapshot failed = transport->snapshot();
        on_transport_state(failed, {}, 0);
        // The transport's cause (refused, timed out, ...) is what the user can act on.
        const std::string text =
            failed.message.empty() ? std::string("transport open failed") : "transport open failed: " + failed.message;
        record_error(kErrorKindTransportOpen, text);
        return make_failure_result(SessionStatus::TransportFailed, text);
    }
    return std::nullopt;
}

// Step 4: the handshake, unacknowledged; its reply fills the identity whenever it comes.
std::optional<DeviceSessionCommandResult> DeviceSessionService::send_open_handshake(tyx::driver::DriverSession& driver) {
    handshake_answered_.store(false);
    if (driver.send_handshake()) {
        return std::nullopt;
    }
    record_error(kErrorKindHandshakeDispatch, "handshake dispatch failed");
    return make_failure_result(SessionStatus::HandshakeDispatchFailed, "handshake dispatch failed");
}

// Step 5: the tuning's parameter commands, each acknowledged over TCP;
// the session counts as connected once the last one went out.
std::optional<DeviceSessionCommandResult> DeviceSessionService::send_parameter_setup(
    const DeviceSessionOpenRequest& request, const tyx::driver::DriverRegistration& registration,
    tyx::driver::DriverSession& driver) {
    const SetupCommandContext context{is_tcp_transport(registration.transport_kind), ack_wait_ms(request)};
    const bool wide = registration.protocol == tyx::models::ProtocolVariant::Protocol32;
    const auto steps = parameter_setup_steps(driver, request.tuning, wide);
    for (std::size_t step = 0; step < steps.size(); ++step) {
        const auto& [subcommand, sender] = steps[step];
        if (auto failure = send_with_ack(context, subcommand, sender)) {
            // Nothing came back that the dialect knows, neither the handshake's reply nor an
            // answer to the first command: whatever listens there is no detector (a wrong port,
            // another service), which tells the user more than the command's own failure.
            if (step == 0 && !handshake_answered_.load() && !first_setup_answered()) {
                return fail_and_fault(SessionStatus::PeerNotDetector, kErrorKindSetupOrDecode,
                                      "peer did not answer as a detector: " + failure->message);
            }
            return failure;
        }
    }
    const std::string last = subcommand_name(tyx::driver::word_of(steps.back().first));
    std::lock_guard lock(session_mutex_);
    state_.latest_command = "U:" + last;
    state_.command_log_command_name = "OpenDeviceParameterSync";
    state_.command_log_subcommand_name = last;
    state_.command_log_ack_state = "pending";
    state_.message = "connected";
    refresh_ready();
    return std::nullopt;
}

DeviceSessionCommandResult DeviceSessionService::close() {
    const LinkStateReport report{this};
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
