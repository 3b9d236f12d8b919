// Keeping a session alive: the reconnect thread, the watchdog thread and the session-loss
// report.

#include <utility>

#include "steady_deadline.h"
#include "tyx/device_session/device_session_service.h"
#include "tyx/device_session/scan_command_names.h"
#include "tyx/driver/driver_session.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"
#include "tyx/hardware/byte_stream_transport.h"

namespace tyx::device_session {

namespace {

constexpr const char* kCategory = "device-session";
constexpr int kReconnectAttempts = 5;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Session loss

void DeviceSessionService::set_session_lost_callback(SessionLostCallback callback) {
    std::lock_guard lock(callback_mutex_);
    session_lost_callback_ = std::move(callback);
}

void DeviceSessionService::set_link_state_callback(std::function<void()> callback) {
    std::lock_guard lock(callback_mutex_);
    link_state_callback_ = std::move(callback);
}

bool DeviceSessionService::link_up() const {
    std::lock_guard lock(session_mutex_);
    return state_present_ && state_.link_state == DeviceLinkState::Connected;
}

void DeviceSessionService::notify_link_state_changed() {
    const int now = (link_up() ? 1 : 0) | (reconnecting() ? 2 : 0);
    std::function<void()> callback;
    {
        std::lock_guard lock(callback_mutex_);
        if (now == last_link_report_) {
            return;
        }
        last_link_report_ = now;
        callback = link_state_callback_;
    }
    if (callback) {
        callback();
    }
}

void DeviceSessionService::notify_session_lost(const std::string& reason) {
    notify_link_state_changed();
    if (session_lost_fired_.exchange(true)) {
        TYX_LOG_INFO(kCategory, "notify_session_lost skipped (already fired): " + reason);
        return;
    }
    SessionLostCallback callback;
    {
        std::lock_guard lock(callback_mutex_);
        callback = session_lost_callback_;
    }
    TYX_LOG_WARN(kCategory, "notify_session_lost firing reason=\"" + reason +
                                "\" has_callback=" + (callback ? "yes" : "no"));
    if (callback) {
        callback(reason);
    }
}

// ---------------------------------------------------------------------------------------------
// Watchdog

std::chrono::nanoseconds DeviceSessionService::watchdog_now() const {
    if (watchdog_clock_) {
        return watchdog_clock_();
    }
    return std::chrono::steady_clock::now().time_since_epoch();
}

void DeviceSessionService::redispatch_last_scan_start() {
    std::shared_ptr<tyx::driver::DriverSession> session;
    tyx::models::ScanCommandDescriptor start;
    {
        std::lock_guard lock(session_mutex_);
        if (!transport_ || !driver_session_ || state_.link_state != DeviceLinkState::Connected ||
            !last_scan_start_) {
            return;
        }
        session = driver_session_;
        start = *last_scan_start_;
    }
    // Sent without the session lock, like every dispatch; a refusal or a failed send changes
    // nothing here, the gate still ends the session when no data follows.
    bool sent = false;
    (void)validate_and_send_scan_command(session, start, sent);
    {
        std::lock_guard lock(session_mutex_);
        state_.command_log_recent_error = "scan-restart-attempt";
        state_.message = "scan-restart-attempt:" + start.command_name;
    }
    TYX_LOG_WARN(kCategory, "scan first-frame gate: re-dispatching scan-start " + start.command_name);
}

void DeviceSessionService::start_watchdog() {
    if (watchdog_running_.exchange(true)) {
        return;
    }
    std::thread previous;
    {
        std::lock_guard lock(watchdog_mutex_);
        previous = std::move(watchdog_thread_);
    }
    if (previous.joinable()) {
        // The earlier loop has ended by itself (its running flag was clear).
        previous.join();
    }
    std::lock_guard lock(watchdog_mutex_);
    watchdog_stop_.store(false);
    watchdog_thread_ = std::thread([this] { watchdog_loop(); });
}

void DeviceSessionService::stop_watchdog() {
    std::thread to_join;
    {
        std::lock_guard lock(watchdog_mutex_);
        watchdog_stop_.store(true);
        if (watchdog_thread_.joinable() && watchdog_thread_.get_id() != std::this_thread::get_id()) {
            to_join = std::move(watchdog_thread_);
        }
    }
    watchdog_wake_.notify_all();
    if (to_join.joinable()) {
        to_join.join();
    }
    watchdog_running_.store(false);
}

void DeviceSessionService::give_up_session(tyx::hardware::ByteStreamTransport& transport, std::int32_t error_kind,
                                           const std::string& reason) {
    // Closing reports Closed on this thread (which may start a reconnect); the texts below
    // replace what that report wrote.
    transport.close();
    {
        std::lock_guard lock(session_mutex_);
        state_.link_state = DeviceLinkState::Disconnected;
        state_.ready = false;
        state_.error_kind = error_kind;
        state_.error_code_text = reason;
        state_.command_log_recent_error = reason;
        state_.message = reason;
        scan_active_.exchange(false);
        expected_frames_.store(static_cast<int>(ExpectedFrames::None));
    }
    notify_session_lost(reason);
}

// What the watchdog has seen of the link. Data from the device is a complete frame. Bytes that
// never complete one (a length field hit by a line error swallows every later reply) must not
// keep a deaf link looking alive; a frame still within its time bound keeps the link busy rather
// than silent.
struct DeviceSessionService::WatchdogMarks {
    std::chrono::nanoseconds time{0};
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;  // bytes received up to the latest complete frame
    // An open's handshake unanswered for the command time-out is reported once; the session
    // goes on (the identity comes whenever a reply does).
    std::chrono::nanoseconds opened_at{0};
    bool handshake_reported = false;
    bool armed = false;
    bool redispatched = false;
    bool probed = false;
    // Whether, and since when, bytes are seen that no frame has taken (outside a frame's time
    // bound).
    bool unframed = false;
    std::chrono::nanoseconds unframed_since{0};

    // The link's counts and time become the new mark.
    void mark(std::uint64_t frame_count, std::uint64_t byte_count, std::chrono::nanoseconds now) {
        frames = frame_count;
        bytes = byte_count;
        time = now;
        probed = false;
        unframed = false;
    }
};

namespace {

std::chrono::nanoseconds millis(std::int64_t ms) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::milliseconds(ms));
}

}  // namespace

std::pair<std::shared_ptr<tyx::hardware::ByteStreamTransport>, std::shared_ptr<tyx::driver::DriverSession>>
DeviceSessionService::current_link() const {
    std::lock_guard lock(session_mutex_);
    return {transport_, driver_session_};
}

DeviceSessionService::WatchdogMarks DeviceSessionService::first_watchdog_marks() {
    WatchdogMarks marks;
    marks.time = watchdog_now();
    marks.opened_at = marks.time;
    const auto [transport, session] = current_link();
    // Frames before bytes, here and on every tick: the transport counts bytes before the
    // session cuts frames from them, so the byte mark never misses a counted frame's bytes.
    if (session) {
        marks.frames = session->receive_progress().frames;
    }
    if (transport) {
        marks.bytes = transport->snapshot().bytes_received;
    }
    return marks;
}

bool DeviceSessionService::wait_for_watchdog_tick() {
    std::unique_lock lock(watchdog_mutex_);
    watchdog_wake_.wait_for(lock, std::chrono::milliseconds(watchdog_tick_ms_), [this] { return watchdog_stop_.load(); });
    return !watchdog_stop_.load();
}

void DeviceSessionService::report_unanswered_handshake(WatchdogMarks& marks, std::chrono::nanoseconds now) {
    if (marks.handshake_reported || handshake_answered_.load() ||
        now - marks.opened_at < millis(command_timeout_ms_.load())) {
        return;
    }
    marks.handshake_reported = true;
    const std::string text =
        "handshake not answered within " + foundation::format_integer(command_timeout_ms_.load()) + " ms";
    TYX_LOG_WARN(kCategory, text + "; the session stays open without the device's identity");
    std::lock_guard lock(session_mutex_);
    state_.message = "handshake-not-answered";
    state_.error_code_text = text;
    state_.command_log_recent_error = text;
}

// After a scan start, no frame within the time-out re-sends the start once, and no frame after
// that gives the session up.
bool DeviceSessionService::watch_scan_first_frame(WatchdogMarks& marks, tyx::hardware::ByteStreamTransport& transport,
                                                  std::chrono::nanoseconds elapsed) {
    const std::int64_t limit_ms = marks.redispatched ? restart_first_frame_timeout_ms_ : command_timeout_ms_.load();
    if (elapsed < millis(limit_ms)) {
        return true;
    }
    if (!marks.redispatched) {
        redispatch_last_scan_start();
        marks.redispatched = true;
        marks.time = watchdog_now();
        return true;
    }
    give_up_session(transport, kErrorKindScanDidNotStart, "scan-did-not-start");
    return false;
}

bool DeviceSessionService::watch_unframed_bytes(WatchdogMarks& marks, tyx::hardware::ByteStreamTransport& transport,
                                                std::uint64_t bytes_received, std::chrono::nanoseconds now) {
    if (bytes_received <= marks.bytes) {
        return true;
    }
    // Bytes just counted may not be cut into a frame yet: the limit runs from the tick that
    // first saw them.
    if (!marks.unframed) {
        marks.unframed = true;
        marks.unframed_since = now;
        return true;
    }
    if (now - marks.unframed_since < millis(command_timeout_ms_.load())) {
        return true;
    }
    TYX_LOG_WARN(kCategory, "link watchdog: bytes arrive but no frame completes (" +
                                foundation::format_integer(bytes_received - marks.bytes) +
                                " bytes since the last one); the session is given up");
    give_up_session(transport, kErrorKindSetupOrDecode, "no-frame-received");
    return false;
}

bool DeviceSessionService::watchdog_tick(WatchdogMarks& marks) {
    const auto [transport, session] = current_link();
    if (!transport) {
        return false;
    }
    const tyx::driver::ReceiveProgress progress = session ? session->receive_progress() : tyx::driver::ReceiveProgress{};
    const tyx::hardware::TransportStateSnapshot link = transport->snapshot();
    if (link.state != tyx::hardware::TransportState::Connected) {
        return false;
    }
    const std::chrono::nanoseconds now = watchdog_now();
    report_unanswered_handshake(marks, now);
    if (scan_start_pending_.exchange(false)) {
        // Frames up to this tick do not count for the new scan start.
        marks.mark(progress.frames, link.bytes_received, now);
        marks.armed = true;
        marks.redispatched = false;
        return true;
    }
    if (progress.frames > marks.frames) {
        marks.mark(progress.frames, link.bytes_received, now);
        marks.armed = false;
        return true;
    }
    if (progress.frame_in_progress) {
        marks.time = now;
        marks.probed = false;
        marks.unframed = false;
        return true;
    }
    const std::chrono::nanoseconds elapsed = now - marks.time;
    if (marks.armed) {
        return watch_scan_first_frame(marks, *transport, elapsed);
    }
    if (!watch_unframed_bytes(marks, *transport, link.bytes_received, now)) {
        return false;
    }
    if (!marks.probed && !scan_active_.load() && elapsed >= millis(probe_delay_ms_) && session) {
        session->post_handshake();
        marks.probed = true;
    }
    return true;
}

void DeviceSessionService::watchdog_loop() {
    WatchdogMarks marks = first_watchdog_marks();
    while (!watchdog_stop_.load()) {
        if (!wait_for_watchdog_tick()) {
            break;
        }
        if (closing_.load() || session_lost_fired_.load()) {
            break;
        }
        if (!watchdog_tick(marks)) {
            break;
        }
    }
    watchdog_running_.store(false);
}

// ---------------------------------------------------------------------------------------------
// Reconnect

void DeviceSessionService::start_reconnect_thread() {
    // Called with no service lock held, after the running flag was switched on.
    std::thread previous;
    {
        std::lock_guard lock(reconnect_mutex_);
        if (reconnect_stop_.load() || reconnect_thread_id_ == std::this_thread::get_id()) {
            // A stop request won the race, or the reconnect thread itself saw a loss after it
            // finished (it cannot start its own successor).
            reconnect_running_.store(false);
            return;
        }
        previous = std::move(reconnect_thread_);
    }
    join_reconnect_thread(previous);  // its loop has ended: the running flag was clear
    {
        std::lock_guard lock(session_mutex_);
        state_.reconnect_state = 1;
        state_.reconnect_attempt = 0;
    }
    bool started = false;
    {
        std::lock_guard lock(reconnect_mutex_);
        if (!reconnect_stop_.load() && !reconnect_thread_.joinable()) {
            // The thread waits for this lock before it does anything: its id is known by then.
            reconnect_thread_ = std::thread([this] { reconnect_loop(); });
            reconnect_thread_id_ = reconnect_thread_.get_id();
            started = true;
        }
    }
    if (!started) {
        reconnect_running_.store(false);
        std::lock_guard lock(session_mutex_);
        state_.reconnect_state = 0;
    }
}

bool DeviceSessionService::stop_reconnect_thread() {
    std::thread to_join;
    {
        std::lock_guard lock(reconnect_mutex_);
        if (reconnect_thread_id_ == std::this_thread::get_id()) {
            // The reconnect thread's own open, also once a stop has taken its handle: clearing
            // that stop here would let the attempt's failure start a successor nobody joins.
            return false;
        }
        reconnect_stop_.store(true);
        to_join = std::move(reconnect_thread_);
    }
    reconnect_wake_.notify_all();
    join_reconnect_thread(to_join);
    reconnect_running_.store(false);
    std::lock_guard lock(session_mutex_);
    state_.reconnect_state = 0;
    state_.reconnect_attempt = 0;
    return true;
}

void DeviceSessionService::join_reconnect_thread(std::thread& thread) {
    if (!thread.joinable()) {
        return;
    }
    const std::thread::id ended = thread.get_id();
    thread.join();
    // Only now may the id be another thread's.
    std::lock_guard lock(reconnect_mutex_);
    if (reconnect_thread_id_ == ended) {
        reconnect_thread_id_ = {};
    }
}

void DeviceSessionService::reconnect_loop() {
    const auto kept_interval = [this]() -> std::int64_t {
        std::lock_guard lock(session_mutex_);
        return kept_request_ ? static_cast<std::int64_t>(kept_request_->transport.reconnectIntervalMs) : 0;
    };
    for (int attempt = 1; attempt <= kReconnectAttempts; ++attempt) {
        const std::int64_t interval_ms = kept_interval();
        if (interval_ms == 0) {
            break;
        }
        {
            std::unique_lock lock(reconnect_mutex_);
            reconnect_wake_.wait_until(lock, detail::steady_deadline_after(interval_ms),
                                       [this] { return reconnect_stop_.load(); });
        }
        std::optional<DeviceSessionOpenRequest> request;
        {
            std::lock_guard lock(session_mutex_);
            request = kept_request_;
        }
        if (reconnect_stop_.load() || !request || request->transport.reconnectIntervalMs == 0) {
            break;
        }
        {
            std::lock_guard lock(session_mutex_);
            state_.reconnect_state = 1;
            state_.reconnect_attempt = attempt;
        }
        teardown_for_reconnect();
        if (open(*request).success) {
            {
                std::lock_guard lock(session_mutex_);
                state_.reconnect_state = 0;
                state_.reconnect_attempt = 0;
            }
            reconnect_running_.store(false);
            notify_link_state_changed();
            // A loss reported while this attempt was finishing found the thread still running
            // and started nothing; from here a report starts a new thread itself. Whoever
            // switches the running flag on first handles the loss.
            if (!reopened_link_lost() || reconnect_running_.exchange(true)) {
                return;
            }
            attempt = 0;  // a new loss: five attempts again, from attempt 1
        }
    }
    const bool stopped = reconnect_stop_.load();
    {
        std::lock_guard lock(session_mutex_);
        if (stopped) {
            state_.reconnect_state = 0;
        } else {
            state_.reconnect_state = 2;
            state_.link_state = DeviceLinkState::Disconnected;
            state_.ready = false;
        }
    }
    reconnect_running_.store(false);
    notify_link_state_changed();
    if (!stopped) {
        notify_session_lost("reconnect-exhausted");
    }
}

bool DeviceSessionService::reopened_link_lost() {
    std::shared_ptr<tyx::hardware::ByteStreamTransport> transport;
    {
        std::lock_guard lock(session_mutex_);
        transport = transport_;
    }
    if (!transport || closing_.load() || reconnect_stop_.load()) {
        return false;
    }
    using tyx::hardware::TransportState;
    const TransportState state = transport->snapshot().state;
    return state == TransportState::Disconnected || state == TransportState::Failed || state == TransportState::Closed;
}

void DeviceSessionService::teardown_for_reconnect() {
    std::shared_ptr<tyx::hardware::ByteStreamTransport> transport;
    std::shared_ptr<tyx::driver::DriverSession> session;
    {
        std::lock_guard lock(session_mutex_);
        transport = transport_;
        session = driver_session_;
    }
    // Tell a device that may still be scanning to stop; a blocking send, so without the lock.
    if (scan_active_.load() && session && transport &&
        transport->snapshot().state == tyx::hardware::TransportState::Connected) {
        (void)session->send_stop_data_compute();
    }
    {
        std::lock_guard lock(session_mutex_);
        // The generation moves first, so the report of the close below is stale.
        ++generation_;
        scan_active_.exchange(false);
        expected_frames_.store(static_cast<int>(ExpectedFrames::None));
        scan_start_pending_.exchange(false);
        last_scan_start_.reset();
        transport = std::move(transport_);
        session = std::move(driver_session_);
        codec_.reset();
    }
    reset_osc_stream(false);
    retire_link(std::move(transport), std::move(session));
}

}  // namespace tyx::device_session
