#include "tyx/device_session/device_session_service.h"

#include <chrono>
#include <iterator>
#include <string>
#include <utility>

#include "tyx/device_session/device_identity.h"
#include "tyx/driver/driver_registry.h"
#include "tyx/driver/driver_session.h"
#include "tyx/driver/protocol_codec.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"
#include "tyx/hardware/byte_stream_transport.h"
#include "steady_deadline.h"

namespace tyx::device_session {

namespace {

constexpr const char* kCategory = "device-session";

// Transport sink calls (of any service) running on this thread.
thread_local int t_sink_depth = 0;

constexpr std::uint64_t kDefaultFrameQueueLimitBytes = std::uint64_t{256} << 20;

// What a queued frame holds in memory, near enough for the queue limit.
std::uint64_t payload_bytes(const ReceivedScanFrame& frame) {
    return sizeof(ReceivedScanFrame) + frame.frame.values.size() * sizeof(std::uint16_t);
}
std::uint64_t payload_bytes(const tyx::driver::ImageFrameData& line) {
    return sizeof(tyx::driver::ImageFrameData) + line.pixels.size();
}

// Appends to a received-frame queue and drops its oldest frames while the payload held exceeds
// `limit` (the newest always stays); returns how many were dropped.
template <typename Frame>
std::uint64_t push_bounded(std::deque<Frame>& queue, std::uint64_t& bytes, Frame frame, std::uint64_t limit) {
    bytes += payload_bytes(frame);
    queue.push_back(std::move(frame));
    std::uint64_t dropped = 0;
    while (bytes > limit && queue.size() > 1) {
        bytes -= payload_bytes(queue.front());
        queue.pop_front();
        ++dropped;
    }
    return dropped;
}

bool has_timeout_words(const std::string& text) {
    return text.find("timeout") != std::string::npos || text.find("timed out") != std::string::npos;
}

DeviceLinkState link_state_of(tyx::hardware::TransportState state) {
    using tyx::hardware::TransportState;
    switch (state) {
    case TransportState::Disconnected: return DeviceLinkState::Disconnected;
    case TransportState::Connecting: return DeviceLinkState::Connecting;
    case TransportState::Connected: return DeviceLinkState::Connected;
    case TransportState::Paused: return DeviceLinkState::Paused;
    case TransportState::Closed: return DeviceLinkState::Disconnected;
    default: return DeviceLinkState::Faulted;
    }
}

}  // namespace

DeviceSessionService::DeviceSessionService(tyx::driver::DriverRegistry& registry) : registry_(registry) {}

DeviceSessionService::~DeviceSessionService() {
    closing_.store(true);
    stop_watchdog();
    stop_reconnect_thread();
    // A reconnect attempt that finished while it was being stopped may have started a watchdog.
    stop_watchdog();
    std::shared_ptr<tyx::hardware::ByteStreamTransport> transport;
    std::shared_ptr<tyx::driver::DriverSession> session;
    {
        std::lock_guard lock(session_mutex_);
        ++generation_;
        transport = std::move(transport_);
        session = std::move(driver_session_);
        codec_.reset();
    }
    // Wake a receive thread parked on a full oscilloscope stream so that close can join it.
    reset_osc_stream(false);
    if (transport) {
        // A transport shared with others must not call into this object any more.
        transport->set_sinks({});
    }
    retire_link(std::move(transport), std::move(session));
}

// ---------------------------------------------------------------------------------------------
// Results and recording

DeviceSessionCommandResult DeviceSessionService::make_success_result(const std::string& message) {
    std::lock_guard lock(session_mutex_);
    return DeviceSessionCommandResult{true, 0, message, state_};
}

DeviceSessionCommandResult DeviceSessionService::make_failure_result(SessionStatus status, const std::string& message) {
    std::lock_guard lock(session_mutex_);
    const auto code = static_cast<std::int32_t>(status);
    const bool link_failure = status == SessionStatus::Unsupported || status == SessionStatus::TransportFailed ||
                              status == SessionStatus::HandshakeDispatchFailed ||
                              status == SessionStatus::PeerNotDetector;
    const bool command_failure = code >= static_cast<std::int32_t>(SessionStatus::Refused) &&
                                 code <= static_cast<std::int32_t>(SessionStatus::SampleParamTimeout);
    state_.message = message;
    if (link_failure || command_failure) {
        if (link_failure) {
            // A faulted link is never ready, also when the failure came after a running
            // session had been torn down (whose closing report was already stale).
            state_.link_state = DeviceLinkState::Faulted;
            state_.ready = false;
        }
        record_failure_text(message);
    }
    return DeviceSessionCommandResult{false, code, message, state_};
}

DeviceSessionCommandResult DeviceSessionService::make_refusal_result(SessionStatus status, const std::string& message) {
    std::lock_guard lock(session_mutex_);
    state_.message = message;
    record_failure_text(message);
    return DeviceSessionCommandResult{false, static_cast<std::int32_t>(status), message, state_};
}

void DeviceSessionService::record_failure_text(const std::string& message) {
    std::lock_guard lock(session_mutex_);
    state_.error_code_text = message;
    state_.command_log_recent_error = message;
    if (has_timeout_words(message)) {
        ++state_.command_log_timeout_count;
    }
    state_present_ = true;
}

void DeviceSessionService::record_error(std::int32_t error_kind, const std::string& text) {
    std::lock_guard lock(session_mutex_);
    state_.error_kind = error_kind;
    state_.error_code_text = text;
    state_.command_log_recent_error = text;
}

DeviceSessionCommandResult DeviceSessionService::fail_and_fault(SessionStatus status, std::int32_t error_kind,
                                                                const std::string& text) {
    std::lock_guard lock(session_mutex_);
    record_error(error_kind, text);
    state_.link_state = DeviceLinkState::Faulted;
    state_.ready = false;
    return make_failure_result(status, text);
}

void DeviceSessionService::refresh_ready() {
    std::lock_guard lock(session_mutex_);
    state_.ready = state_.link_state == DeviceLinkState::Connected;
}

std::optional<DeviceSessionSnapshot> DeviceSessionService::snapshot() const {
    std::lock_guard lock(session_mutex_);
    if (!state_present_) {
        return std::nullopt;
    }
    return state_;
}

void DeviceSessionService::set_command_timeout_ms(std::int64_t timeout_ms) {
    command_timeout_ms_.store(timeout_ms > 0 ? timeout_ms : 30000);
}

// ---------------------------------------------------------------------------------------------
// Transport binding and state reports

void DeviceSessionService::bind_transport_sink(std::uint64_t generation) {
    std::shared_ptr<tyx::hardware::ByteStreamTransport> transport;
    std::weak_ptr<tyx::driver::DriverSession> session;
    {
        std::lock_guard lock(session_mutex_);
        transport = transport_;
        session = driver_session_;
    }
    if (!transport) {
        return;
    }
    std::weak_ptr<tyx::hardware::ByteStreamTransport> weak_transport = transport;
    tyx::hardware::TransportSinks sinks;
    sinks.on_bytes = [this, generation, session](const std::vector<std::uint8_t>& bytes) {
        if (!enter_sink(generation)) {
            return;
        }
        const SinkCall call{this};
        if (const auto live = session.lock()) {
            live->on_bytes_received(bytes);
        }
    };
    sinks.on_state = [this, generation, weak_transport](const tyx::hardware::TransportStateSnapshot& snapshot) {
        if (!enter_sink(generation)) {
            return;
        }
        const SinkCall call{this};
        on_transport_state(snapshot, weak_transport, generation);
    };
    transport->set_sinks(std::move(sinks));
}

bool DeviceSessionService::enter_sink(std::uint64_t generation) {
    std::lock_guard lock(sink_mutex_);
    if (generation_.load() != generation) {
        return false;
    }
    ++sink_calls_;
    ++t_sink_depth;
    return true;
}

void DeviceSessionService::leave_sink() {
    {
        std::lock_guard lock(sink_mutex_);
        --sink_calls_;
        --t_sink_depth;
    }
    sink_idle_.notify_all();
}

void DeviceSessionService::retire_link(std::shared_ptr<tyx::hardware::ByteStreamTransport> transport,
                                       std::shared_ptr<tyx::driver::DriverSession> session) {
    if (transport) {
        transport->close();
    }
    {
        // A sink call still running on another thread may hold the driver session; the last
        // reference must not be dropped there (with the in-memory transport that thread is
        // the session's own send worker, which its destructor joins). Calls made by this very
        // thread further up its stack cannot be waited for.
        std::unique_lock lock(sink_mutex_);
        const auto own = static_cast<std::size_t>(t_sink_depth);
        sink_idle_.wait(lock, [&] { return sink_calls_ <= own; });
    }
    session.reset();
    transport.reset();
}

std::shared_ptr<tyx::hardware::ByteStreamTransport> DeviceSessionService::lock_session_transport(
    std::uint64_t generation, const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak) const {
    if (generation != generation_.load()) {
        return nullptr;
    }
    auto transport = weak.lock();
    if (!transport || transport != transport_) {
        return nullptr;
    }
    return transport;
}

void DeviceSessionService::on_transport_state(const tyx::hardware::TransportStateSnapshot& snapshot,
                                              const std::weak_ptr<tyx::hardware::ByteStreamTransport>& reporter,
                                              std::uint64_t generation) {
    using tyx::hardware::TransportState;
    bool start_reconnect = false;
    bool lost = false;
    std::string reason;
    {
        std::lock_guard lock(session_mutex_);
        if (generation != 0) {
            const auto transport = reporter.lock();
            if (generation_.load() != generation || !transport || transport != transport_) {
                return;
            }
        }
        state_.link_state = link_state_of(snapshot.state);
        state_.bytes_sent = snapshot.bytes_sent;
        state_.bytes_received = snapshot.bytes_received;
        state_.error_code_text = snapshot.message;
        if (!snapshot.message.empty()) {
            if (snapshot.message != state_.command_log_recent_error && has_timeout_words(snapshot.message)) {
                ++state_.command_log_timeout_count;
                state_.error_kind = kErrorKindTransportTimeout;
            }
            state_.command_log_recent_error = snapshot.message;
        }
        const bool down = snapshot.state == TransportState::Disconnected || snapshot.state == TransportState::Failed;
        start_reconnect = !closing_.load() && !reconnect_stop_.load() && kept_request_.has_value() &&
                          kept_request_->transport.reconnectIntervalMs != 0 &&
                          (down || snapshot.state == TransportState::Closed);
        // Under a stop (the session closing, or its owner going) a failed attempt is no loss.
        lost = down && !closing_.load() && !reconnect_stop_.load() && !start_reconnect;
        reason = snapshot.message.empty() ? std::string("transport-disconnected")
                                          : "transport-disconnected:" + snapshot.message;
        if (down) {
            // The message follows the link: a session whose peer left must not still read
            // "connected".
            state_.message = reason;
        }
        refresh_ready();
    }
    if (generation != 0 && generation != generation_.load()) {
        return;
    }
    if (start_reconnect && !reconnect_running_.exchange(true)) {
        start_reconnect_thread();
    }
    notify_link_state_changed();
    if (lost) {
        notify_session_lost(reason);
    }
}

// Checks that the handler's session is still the current one and brings the link state up to
// date; the session mutex is not held on return, so the refresh can report a loss safely.
std::shared_ptr<tyx::hardware::ByteStreamTransport> DeviceSessionService::take_session(
    std::uint64_t generation, const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak) {
    std::shared_ptr<tyx::hardware::ByteStreamTransport> transport;
    {
        std::lock_guard lock(session_mutex_);
        transport = lock_session_transport(generation, weak);
    }
    if (transport) {
        // Checked against this handler's session again: an open that replaced the link since
        // the check above must not get the closed old link's state (nor a reconnect for it).
        on_transport_state(transport->snapshot(), weak, generation);
        if (generation != generation_.load()) {
            return nullptr;
        }
    }
    return transport;
}

// ---------------------------------------------------------------------------------------------
// Received messages

tyx::driver::DriverCallbacks DeviceSessionService::make_callbacks(
    std::uint64_t generation, const std::weak_ptr<tyx::hardware::ByteStreamTransport>& transport,
    const DeviceIdentity& identity_head) {
    tyx::driver::DriverCallbacks callbacks;
    callbacks.on_handshake = [this, generation, transport, identity_head](const tyx::driver::HandshakeData& data) {
        on_handshake_received(generation, transport, identity_head, data);
    };
    callbacks.on_sample_param_ack = [this, generation](const tyx::driver::SampleParamAck& ack) {
        on_sample_param_ack_received(generation, ack);
    };
    callbacks.on_ack = [this, generation, transport](tyx::driver::Level1FrameType,
                                                     tyx::driver::Level2FrameType subcommand, bool success) {
        on_ack_received(generation, transport, subcommand, success);
    };
    callbacks.on_scan_frame = [this, generation, transport](tyx::driver::ScanType type,
                                                            const tyx::driver::TyxUploadHeader& header,
                                                            const tyx::driver::FrameData& frame) {
        on_scan_frame_received(generation, transport, type, header, frame);
    };
    callbacks.on_scan_upload_error = [this, generation, transport](tyx::driver::ScanType type,
                                                                   const tyx::driver::TyxUploadHeader&,
                                                                   const std::string& text) {
        on_scan_upload_error(generation, transport, type, text);
    };
    callbacks.on_image_frame = [this, generation, transport](const tyx::driver::ImageFrameData& line) {
        on_image_frame_received(generation, transport, line);
    };
    callbacks.on_osc_chunk = [this, generation, transport](tyx::driver::OscCaptureChunk chunk) {
        on_osc_chunk_received(generation, transport, std::move(chunk));
    };
    callbacks.on_decode_error = [this, generation, transport](const std::vector<std::uint8_t>&,
                                                              const std::string& text) {
        on_decode_error(generation, transport, text);
    };
    return callbacks;
}

void DeviceSessionService::on_handshake_received(std::uint64_t generation,
                                                 const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak,
                                                 const DeviceIdentity& identity_head,
                                                 const tyx::driver::HandshakeData& data) {
    if (!take_session(generation, weak)) {
        return;
    }
    std::lock_guard lock(session_mutex_);
    if (!lock_session_transport(generation, weak)) {
        return;
    }
    state_.identity = make_device_identity(identity_head, data.words);
    handshake_answered_.store(true);
    state_.latest_response = "D:Handshake";
    state_.latest_command = state_.latest_response;
    state_.message = "handshake-received";
    refresh_ready();
}

void DeviceSessionService::on_sample_param_ack_received(std::uint64_t generation,
                                                        const tyx::driver::SampleParamAck& ack) {
    if (generation != generation_.load()) {
        return;
    }
    {
        std::lock_guard lock(ack_mutex_);
        if (!ack_.armed || ack_.expected != tyx::driver::Level2FrameType::SampleParam) {
            return;
        }
        ack_.sample_param_reply = ack;
        ack_.received = true;
        ack_.success = ack.kind == tyx::driver::SampleParamAck::Success;
    }
    ack_changed_.notify_all();
}

void DeviceSessionService::on_ack_received(std::uint64_t generation,
                                           const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak,
                                           tyx::driver::Level2FrameType subcommand, bool success) {
    using tyx::driver::Level2FrameType;
    if (subcommand == Level2FrameType::StopDataCompute || subcommand == Level2FrameType::OscCaptureStop) {
        // The stop dispatch records these itself.
        if (generation == generation_.load()) {
            complete_ack(subcommand, success);
        }
        return;
    }
    if (!take_session(generation, weak)) {
        return;
    }
    std::lock_guard lock(session_mutex_);
    if (!lock_session_transport(generation, weak)) {
        return;
    }
    const std::string name = subcommand_name(tyx::driver::word_of(subcommand));
    state_.message = (success ? "ack:" : "ack-failed:") + name;
    state_.latest_response = (success ? "D:" : "D:ACK Failed:") + name;
    state_.latest_command = state_.latest_response;
    state_.command_log_subcommand_name = name;
    state_.command_log_ack_state = success ? "ack-success" : "ack-failed";
    if (success) {
        state_.command_log_recent_error.clear();
    } else {
        state_.error_code_text = "device-command-ack-failed";
        state_.command_log_recent_error = state_.error_code_text;
    }
    complete_ack(subcommand, success);
}

void DeviceSessionService::on_scan_frame_received(std::uint64_t generation,
                                                  const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak,
                                                  tyx::driver::ScanType scan_type,
                                                  const tyx::driver::TyxUploadHeader& header,
                                                  const tyx::driver::FrameData& frame) {
    if (!take_session(generation, weak)) {
        return;
    }
    std::lock_guard lock(session_mutex_);
    if (!lock_session_transport(generation, weak)) {
        return;
    }
    if (expected_frames_.load() != static_cast<int>(ExpectedFrames::Scan)) {
        drop_unexpected_frame("scan");
        return;
    }
    std::uint64_t dropped = 0;
    {
        std::lock_guard queue_lock(scan_frames_mutex_);
        dropped = push_bounded(scan_frames_, scan_frame_bytes_, ReceivedScanFrame{scan_type, header, frame},
                               frame_queue_limit_bytes_.load());
    }
    note_queue_overflow("scan", dropped);
    state_.input_count = frame.inputCount;
    state_.output_count = frame.peakvalue_cnt;
    state_.total_input_count += frame.inputCount;
    state_.total_output_count += frame.peakvalue_cnt;
    if (frame.inputCount == 0) {
        state_.dead_time = 0.0;
    } else {
        const double v = 1.0 - static_cast<double>(frame.peakvalue_cnt) / static_cast<double>(frame.inputCount);
        state_.dead_time = v < 0.0 ? 0.0 : (v < 1.0 ? v : 1.0);
    }
    state_.processing_time += 1.0;
    state_.scan_x = frame.x1;
    state_.scan_y = frame.y1;
    state_.has_scan_counts = true;
    state_.has_total_counts = true;
    ++state_.command_log_upload_frame_count;
    state_.latest_response = "D:" + scan_type_command_name(static_cast<std::uint16_t>(scan_type));
    state_.latest_command = state_.latest_response;
    state_.message = "scan-frame-received";
}

void DeviceSessionService::on_scan_upload_error(std::uint64_t generation,
                                                const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak,
                                                tyx::driver::ScanType scan_type, const std::string& text) {
    if (!take_session(generation, weak)) {
        return;
    }
    std::lock_guard lock(session_mutex_);
    if (!lock_session_transport(generation, weak)) {
        return;
    }
    state_.last_upload_error = text;
    state_.message = "scan-upload-error:" + text;
    state_.latest_response = "D:" + scan_type_command_name(static_cast<std::uint16_t>(scan_type)) + "(upload-error)";
    state_.latest_command = state_.latest_response;
}

void DeviceSessionService::on_image_frame_received(std::uint64_t generation,
                                                   const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak,
                                                   const tyx::driver::ImageFrameData& line) {
    if (!take_session(generation, weak)) {
        return;
    }
    std::lock_guard lock(session_mutex_);
    if (!lock_session_transport(generation, weak)) {
        return;
    }
    if (expected_frames_.load() != static_cast<int>(ExpectedFrames::Image)) {
        drop_unexpected_frame("image");
        return;
    }
    std::uint64_t dropped = 0;
    {
        std::lock_guard queue_lock(image_frames_mutex_);
        dropped = push_bounded(image_frames_, image_frame_bytes_, line, frame_queue_limit_bytes_.load());
    }
    note_queue_overflow("image", dropped);
    state_.runtime_image_line_count = static_cast<std::int32_t>(line.line);
    state_.runtime_image_resolution = static_cast<std::int32_t>(line.resolution);
    ++state_.command_log_upload_frame_count;
    state_.latest_response = "D:" + subcommand_name(tyx::driver::word_of(tyx::driver::Level2FrameType::PgSetupParam));
    state_.latest_command = state_.latest_response;
    state_.message = "image-frame-received";
}

void DeviceSessionService::on_osc_chunk_received(std::uint64_t generation,
                                                 const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak,
                                                 tyx::driver::OscCaptureChunk chunk) {
    if (!take_session(generation, weak)) {
        return;
    }
    {
        // The only handler that may block the receive thread: one chunk waits for the
        // consumer, with no session lock held.
        std::unique_lock lock(osc_mutex_);
        const std::uint64_t stream = osc_stream_generation_;
        osc_changed_.wait(lock, [&] {
            return osc_chunks_.empty() || !osc_accepting_ || osc_stream_generation_ != stream ||
                   generation_.load() != generation;
        });
        if (!osc_accepting_ || osc_stream_generation_ != stream || generation_.load() != generation) {
            return;
        }
        osc_chunks_.push_back(std::move(chunk));  // a chunk may be hundreds of megabytes
    }
    std::lock_guard lock(session_mutex_);
    if (!lock_session_transport(generation, weak)) {
        return;
    }
    state_.latest_response = "D:" + subcommand_name(tyx::driver::word_of(tyx::driver::Level2FrameType::OscCaptureParam));
    state_.latest_command = state_.latest_response;
    state_.message = "osc-chunk-received";
}

void DeviceSessionService::on_decode_error(std::uint64_t generation,
                                           const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak,
                                           const std::string& text) {
    std::lock_guard lock(session_mutex_);
    if (!lock_session_transport(generation, weak)) {
        return;
    }
    record_error(kErrorKindSetupOrDecode, "protocol mismatch: " + text);
}

// ---------------------------------------------------------------------------------------------
// Acknowledgement waits and queues

void DeviceSessionService::arm_ack_wait(tyx::driver::Level2FrameType subcommand) {
    std::lock_guard lock(ack_mutex_);
    ack_.expected = subcommand;
    ack_.armed = true;
    ack_.received = false;
    ack_.success = false;
    ack_.sample_param_reply.reset();
}

bool DeviceSessionService::first_setup_answered() {
    std::lock_guard lock(ack_mutex_);
    return ack_.received;
}

void DeviceSessionService::complete_ack(tyx::driver::Level2FrameType subcommand, bool success) {
    {
        std::lock_guard lock(ack_mutex_);
        if (!ack_.armed || ack_.expected != subcommand) {
            return;
        }
        ack_.received = true;
        ack_.success = success;
    }
    ack_changed_.notify_all();
}

DeviceSessionService::AckOutcome DeviceSessionService::wait_for_ack(tyx::driver::Level2FrameType subcommand,
                                                                   std::int64_t timeout_ms) {
    std::unique_lock lock(ack_mutex_);
    const auto deadline = detail::steady_deadline_after(timeout_ms);
    const bool arrived = ack_changed_.wait_until(
        lock, deadline, [&] { return ack_.armed && ack_.expected == subcommand && ack_.received; });
    if (!arrived) {
        return AckOutcome::NotConfirmed;
    }
    return ack_.success ? AckOutcome::Confirmed : AckOutcome::Rejected;
}

std::optional<tyx::driver::SampleParamAck> DeviceSessionService::wait_for_sample_param_reply(std::int64_t timeout_ms) {
    std::unique_lock lock(ack_mutex_);
    const auto deadline = detail::steady_deadline_after(timeout_ms);
    const bool arrived = ack_changed_.wait_until(lock, deadline, [&] {
        return ack_.armed && ack_.expected == tyx::driver::Level2FrameType::SampleParam &&
               ack_.sample_param_reply.has_value();
    });
    if (!arrived) {
        return std::nullopt;
    }
    return ack_.sample_param_reply;
}

std::vector<ReceivedScanFrame> DeviceSessionService::take_scan_frames() {
    std::deque<ReceivedScanFrame> taken;
    {
        std::lock_guard lock(scan_frames_mutex_);
        taken.swap(scan_frames_);
        scan_frame_bytes_ = 0;
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

std::vector<tyx::driver::ImageFrameData> DeviceSessionService::take_image_frames() {
    std::deque<tyx::driver::ImageFrameData> taken;
    {
        std::lock_guard lock(image_frames_mutex_);
        taken.swap(image_frames_);
        image_frame_bytes_ = 0;
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

void DeviceSessionService::set_frame_queue_limit_bytes(std::uint64_t limit_bytes) {
    frame_queue_limit_bytes_.store(limit_bytes > 0 ? limit_bytes : kDefaultFrameQueueLimitBytes);
}

void DeviceSessionService::expect_frames(ExpectedFrames expected) {
    std::lock_guard lock(session_mutex_);
    expected_frames_.store(static_cast<int>(expected));
    scan_stopped_ = expected == ExpectedFrames::None;
    if (expected != ExpectedFrames::None) {
        // A new scan: its own count of dropped frames, and its own first warnings.
        state_.queue_frames_dropped = 0;
        unexpected_burst_logged_ = false;
        overflow_burst_logged_ = false;
    }
}

void DeviceSessionService::drop_unexpected_frame(const char* kind) {
    ++state_.unexpected_frames_dropped;
    if (!unexpected_burst_logged_) {
        unexpected_burst_logged_ = true;
        const auto level = scan_stopped_ ? foundation::logging::LogLevel::Info : foundation::logging::LogLevel::Warn;
        TYX_LOG(level, kCategory,
                std::string("dropping ") + kind + " frames that no running scan expects" +
                    (scan_stopped_ ? " (sent before the device saw the stop)" : "") +
                    "; the count is in the session state");
    }
}

void DeviceSessionService::note_queue_overflow(const char* kind, std::uint64_t dropped) {
    // Frames go in again: the next unexpected one starts a new burst.
    unexpected_burst_logged_ = false;
    if (dropped == 0) {
        return;
    }
    state_.queue_frames_dropped += dropped;
    if (!overflow_burst_logged_) {
        overflow_burst_logged_ = true;
        TYX_LOG_WARN(kCategory, std::string("the ") + kind + " frame queue reached its limit of " +
                                    foundation::format_integer(frame_queue_limit_bytes_.load()) +
                                    " bytes; dropping the oldest unconsumed frames");
    }
}

std::vector<tyx::driver::OscCaptureChunk> DeviceSessionService::take_osc_chunks() {
    std::vector<tyx::driver::OscCaptureChunk> out;
    {
        std::lock_guard lock(osc_mutex_);
        out = std::exchange(osc_chunks_, {});
    }
    osc_changed_.notify_one();
    return out;
}

void DeviceSessionService::reset_osc_stream(bool accept) {
    {
        std::lock_guard lock(osc_mutex_);
        ++osc_stream_generation_;
        osc_accepting_ = accept;
        osc_chunks_.clear();
    }
    osc_changed_.notify_all();
}

void DeviceSessionService::cancel_osc_capture() { reset_osc_stream(false); }

void DeviceSessionService::clear_frame_queues() {
    // Whatever ran is over; a scan start names what it expects after clearing.
    expected_frames_.store(static_cast<int>(ExpectedFrames::None));
    {
        std::lock_guard lock(scan_frames_mutex_);
        scan_frames_.clear();
        scan_frame_bytes_ = 0;
    }
    {
        std::lock_guard lock(image_frames_mutex_);
        image_frames_.clear();
        image_frame_bytes_ = 0;
    }
}

}  // namespace tyx::device_session
