#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tyx/device_session/device_session_records.h"
#include "tyx/driver/device_payloads.h"
#include "tyx/models/sample_param.h"
#include "tyx/models/scan_command_descriptor.h"

namespace tyx::hardware {
class ByteStreamTransport;
struct TransportStateSnapshot;
}  // namespace tyx::hardware

namespace tyx::driver {
class DriverRegistry;
class DriverSession;
class ProtocolCodec;
struct DriverCallbacks;
struct DriverRegistration;
}  // namespace tyx::driver

namespace tyx::device_session {

// One scan frame as received, with the upload it came from.
struct ReceivedScanFrame {
    tyx::driver::ScanType scan_type = tyx::driver::ScanType::Spot;
    tyx::driver::TyxUploadHeader header;
    tyx::driver::FrameData frame;
};

// Runs one session with the detector electronics at a time: open with handshake and
// acknowledged parameter set-up, close, sample parameters, and the queues of what the device
// sends. Every public operation may be called from any thread; open and close must not
// overlap (the owner serialises them).
//
// Two threads of its own keep a session: a reconnect thread (up to five reopen attempts after
// a loss, when the request has a reconnect interval) and a watchdog (a handshake probe for a
// silent link; a scan start that brings no data is sent once more, then the session is
// given up; so is a deaf link, whose bytes complete no frame for the command time-out). Data
// for the watchdog are complete frames, not bytes.
//
// Locking: the session mutex (recursive) guards the state, the kept request, the last scan
// start and the link handles. It is never held across a blocking send, an acknowledgement
// wait, a transport's open or close, or the session-lost callback. Lock order: session mutex
// before a queue or the acknowledgement mutex. Every callback carries the generation of the open that installed
// it and does nothing once that session was replaced or closed; a replaced link is released
// only after its transport is closed and its running callbacks have returned.
class DeviceSessionService {
public:
    explicit DeviceSessionService(tyx::driver::DriverRegistry& registry);
    // Must not run on a thread of the session (a transport's receive thread or a callback).
    ~DeviceSessionService();
    DeviceSessionService(const DeviceSessionService&) = delete;
    DeviceSessionService& operator=(const DeviceSessionService&) = delete;

    DeviceSessionCommandResult open(const DeviceSessionOpenRequest& request);
    DeviceSessionCommandResult close();
    DeviceSessionCommandResult apply_sample_param(const tyx::models::SampleParam& param);
    // Scan starts, adjustments, the oscilloscope capture and the two stops. Blocks for the send
    // and, for a stop over TCP, for the device's acknowledgement (StopDataCompute up to three
    // attempts of the receive time-out each, OscCaptureStop one wait of 3000 ms).
    DeviceSessionCommandResult dispatch_scan_command(const tyx::models::ScanCommandDescriptor& descriptor);

    // A copy of the session state; nothing until an open or a recorded failure first fills it.
    std::optional<DeviceSessionSnapshot> snapshot() const;
    // The first-frame limit after a scan start, and how long bytes may arrive without
    // completing a frame; 0 or below restores 30000 ms. An unfinished frame is given up no
    // sooner than this (the value at open).
    void set_command_timeout_ms(std::int64_t timeout_ms);
    // How many payload bytes the scan-frame and image-frame queues may each hold while a scan
    // runs; beyond it the oldest frames are dropped. 0 restores 256 MiB.
    void set_frame_queue_limit_bytes(std::uint64_t limit_bytes);

    // Received data, each queue moved out whole.
    std::vector<ReceivedScanFrame> take_scan_frames();
    std::vector<tyx::driver::ImageFrameData> take_image_frames();
    // Also lets one waiting producer put its chunk into the one-slot stream.
    std::vector<tyx::driver::OscCaptureChunk> take_osc_chunks();
    // New stream generation; queued chunks dropped; chunks accepted afterwards only when
    // `accept`. Wakes every waiting producer.
    void reset_osc_stream(bool accept);
    void cancel_osc_capture();

    // Told once per opened session when the session cannot be kept, on the thread that found
    // the loss (a transport's receive thread, the reconnect or the watchdog thread), with no
    // service lock held. The callback must not destroy the service; calling open or close from
    // it is not supported.
    void set_session_lost_callback(SessionLostCallback callback);

    // Told, on whichever thread made the change and with no service lock held, when the link
    // went up or down or the service began or ended its own reconnect attempts; the owner reads
    // link_up() and reconnecting() for what holds now (a later report may overtake an earlier
    // one on another thread). The callback must not call open or close.
    void set_link_state_callback(std::function<void()> callback);
    // The link is connected now.
    bool link_up() const;
    // The service is trying to reopen a lost link by itself.
    bool reconnecting() const { return reconnect_running_.load(); }

private:
    friend struct DeviceSessionServiceTestAccess;

    struct AckWaitState {
        tyx::driver::Level2FrameType expected = tyx::driver::Level2FrameType::Handshake;
        bool armed = false;
        bool received = false;
        bool success = false;
        std::optional<tyx::driver::SampleParamAck> sample_param_reply;
    };

    struct SetupCommandContext {
        bool ack_required = false;
        std::int64_t ack_wait_ms = 1000;
    };

    // Results and recording.
    DeviceSessionCommandResult make_success_result(const std::string& message);
    DeviceSessionCommandResult make_failure_result(SessionStatus status, const std::string& message);
    // Records like the refused-command codes (texts, time-out count) but keeps the link state.
    DeviceSessionCommandResult make_refusal_result(SessionStatus status, const std::string& message);
    void record_error(std::int32_t error_kind, const std::string& text);
    // The error texts and time-out count every failed command leaves in the state.
    void record_failure_text(const std::string& message);
    DeviceSessionCommandResult fail_and_fault(SessionStatus status, std::int32_t error_kind, const std::string& text);
    void refresh_ready();

    // Transport binding and state reports.
    void bind_transport_sink(std::uint64_t generation);
    // Sink calls of the current generation are counted, so that a tear-down can wait until
    // the calls of the generation it ended have returned.
    bool enter_sink(std::uint64_t generation);
    void leave_sink();
    struct SinkCall {
        DeviceSessionService* service;
        ~SinkCall() { service->leave_sink(); }
    };
    // Closes a replaced transport, waits for its sink calls, then releases both handles.
    // Called with no service lock held, after the generation was advanced.
    void retire_link(std::shared_ptr<tyx::hardware::ByteStreamTransport> transport,
                     std::shared_ptr<tyx::driver::DriverSession> session);
    void on_transport_state(const tyx::hardware::TransportStateSnapshot& snapshot,
                            const std::weak_ptr<tyx::hardware::ByteStreamTransport>& reporter,
                            std::uint64_t generation);
    // The current transport when `generation` is current and `weak` still refers to it.
    // Called with the session mutex held.
    std::shared_ptr<tyx::hardware::ByteStreamTransport> lock_session_transport(
        std::uint64_t generation, const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak) const;
    std::shared_ptr<tyx::hardware::ByteStreamTransport> take_session(
        std::uint64_t generation, const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak);

    // Received messages (the driver session's callbacks).
    tyx::driver::DriverCallbacks make_callbacks(std::uint64_t generation,
                                                const std::weak_ptr<tyx::hardware::ByteStreamTransport>& transport,
                                                const DeviceIdentity& identity_head);
    void on_handshake_received(std::uint64_t generation, const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak,
                               const DeviceIdentity& identity_head, const tyx::driver::HandshakeData& data);
    void on_sample_param_ack_received(std::uint64_t generation, const tyx::driver::SampleParamAck& ack);
    void on_ack_received(std::uint64_t generation, const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak,
                         tyx::driver::Level2FrameType subcommand, bool success);
    void on_scan_frame_received(std::uint64_t generation,
                                const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak,
                                tyx::driver::ScanType scan_type, const tyx::driver::TyxUploadHeader& header,
                                const tyx::driver::FrameData& frame);
    void on_scan_upload_error(std::uint64_t generation, const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak,
                              tyx::driver::ScanType scan_type, const std::string& text);
    void on_image_frame_received(std::uint64_t generation,
                                 const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak,
                                 const tyx::driver::ImageFrameData& line);
    void on_osc_chunk_received(std::uint64_t generation,
                               const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak,
                               tyx::driver::OscCaptureChunk chunk);
    void on_decode_error(std::uint64_t generation, const std::weak_ptr<tyx::hardware::ByteStreamTransport>& weak,
                         const std::string& text);

    // Acknowledgement waits.
    enum class AckOutcome { Confirmed = 0, Rejected = 1, NotConfirmed = 2 };
    void arm_ack_wait(tyx::driver::Level2FrameType subcommand);
    // The armed command received an answer (either way) since it was armed.
    bool first_setup_answered();
    void complete_ack(tyx::driver::Level2FrameType subcommand, bool success);
    AckOutcome wait_for_ack(tyx::driver::Level2FrameType subcommand, std::int64_t timeout_ms);
    std::optional<tyx::driver::SampleParamAck> wait_for_sample_param_reply(std::int64_t timeout_ms);
    void clear_frame_queues();
    // Which frames the running scan expects; set before its start is sent, so that the first
    // frames (delivered on the sending thread by the in-memory transport) are taken.
    enum class ExpectedFrames : int { None = 0, Scan = 1, Image = 2 };
    void expect_frames(ExpectedFrames expected);
    // Counts a frame no running scan expects (one WARN per burst). Session mutex held.
    void drop_unexpected_frame(const char* kind);
    // Counts frames a full queue dropped (one WARN per burst). Session mutex held.
    void note_queue_overflow(const char* kind, std::uint64_t dropped);

    // The steps of open; each gives a failure result, or nothing to go on.
    std::optional<DeviceSessionCommandResult> validate_open_request(const DeviceSessionOpenRequest& request,
                                                                    tyx::driver::DriverRegistration& registration);
    std::uint64_t replace_previous_session(const DeviceSessionOpenRequest& request);
    std::optional<DeviceSessionCommandResult> open_link(const DeviceSessionOpenRequest& request,
                                                        const tyx::driver::DriverRegistration& registration,
                                                        std::uint64_t generation,
                                                        std::shared_ptr<tyx::driver::DriverSession>& session);
    std::optional<DeviceSessionCommandResult> send_open_handshake(tyx::driver::DriverSession& driver);
    std::optional<DeviceSessionCommandResult> send_parameter_setup(const DeviceSessionOpenRequest& request,
                                                                   const tyx::driver::DriverRegistration& registration,
                                                                   tyx::driver::DriverSession& driver);
    // One acknowledged set-up command of open; nothing on success.
    std::optional<DeviceSessionCommandResult> send_with_ack(const SetupCommandContext& context,
                                                            tyx::driver::Level2FrameType subcommand,
                                                            const std::function<bool()>& sender);

    // Scan command dispatch. validate_and_send_scan_command runs with no service lock held
    // (the in-memory transport delivers its echo on the sending thread, whose handlers take
    // the session mutex); nothing when the record was sent, a failure result otherwise.
    std::optional<DeviceSessionCommandResult> validate_and_send_scan_command(
        const std::shared_ptr<tyx::driver::DriverSession>& session,
        const tyx::models::ScanCommandDescriptor& descriptor, bool& sent);
    // The adjustment, oscilloscope and stop commands of validate_and_send_scan_command.
    std::optional<DeviceSessionCommandResult> send_control_command(
        const std::shared_ptr<tyx::driver::DriverSession>& session,
        const tyx::models::ScanCommandDescriptor& descriptor, bool& sent);
    // The steps of dispatch_scan_command; each takes the session mutex for itself.
    struct ScanDispatch;
    std::optional<DeviceSessionCommandResult> prepare_scan_dispatch(
        const tyx::models::ScanCommandDescriptor& descriptor, ScanDispatch& dispatch);
    void note_scan_command_attempt(const std::string& name, bool ack_required);
    void note_stop_confirmed(const std::string& awaited_name, const std::string& log_line);
    void note_stop_rejected(const std::string& awaited_name);
    void note_stop_ack_timeout();
    void remember_dispatched_command(const tyx::models::ScanCommandDescriptor& descriptor,
                                     std::uint64_t generation);
    void clear_received_frames(bool accept_osc_chunks);

    // Session loss and the background threads.
    void notify_session_lost(const std::string& reason);
    // Calls the link-state callback when link_up() or reconnecting() differ from their last report.
    void notify_link_state_changed();
    struct LinkStateReport {
        DeviceSessionService* service;
        ~LinkStateReport() { service->notify_link_state_changed(); }
    };
    void redispatch_last_scan_start();
    void start_watchdog();
    void stop_watchdog();
    void watchdog_loop();
    // The watchdog loop's steps; each false return ends the loop.
    struct WatchdogMarks;
    WatchdogMarks first_watchdog_marks();
    bool wait_for_watchdog_tick();
    bool watchdog_tick(WatchdogMarks& marks);
    void report_unanswered_handshake(WatchdogMarks& marks, std::chrono::nanoseconds now);
    bool watch_scan_first_frame(WatchdogMarks& marks, tyx::hardware::ByteStreamTransport& transport,
                                std::chrono::nanoseconds elapsed);
    bool watch_unframed_bytes(WatchdogMarks& marks, tyx::hardware::ByteStreamTransport& transport,
                              std::uint64_t bytes_received, std::chrono::nanoseconds now);
    // The current transport and driver session, read under the session mutex.
    std::pair<std::shared_ptr<tyx::hardware::ByteStreamTransport>, std::shared_ptr<tyx::driver::DriverSession>>
    current_link() const;
    // The watchdog's end of a session: closes the transport, records the reason as the
    // state's texts and reports the loss.
    void give_up_session(tyx::hardware::ByteStreamTransport& transport, std::int32_t error_kind,
                         const std::string& reason);
    void start_reconnect_thread();
    // False, changing nothing, when called on the reconnect thread itself.
    bool stop_reconnect_thread();
    // Joins a reconnect thread whose handle was taken, then forgets its id.
    void join_reconnect_thread(std::thread& thread);
    void reconnect_loop();
    // The link that a reconnect attempt has just opened is already down again.
    bool reopened_link_lost();
    void teardown_for_reconnect();
    // The watchdog's monotonic time.
    std::chrono::nanoseconds watchdog_now() const;

    tyx::driver::DriverRegistry& registry_;

    mutable std::recursive_mutex session_mutex_;
    // Guarded by session_mutex_.
    std::shared_ptr<tyx::hardware::ByteStreamTransport> transport_;
    std::shared_ptr<tyx::driver::ProtocolCodec> codec_;
    std::shared_ptr<tyx::driver::DriverSession> driver_session_;
    DeviceSessionSnapshot state_;
    bool state_present_ = false;
    std::optional<DeviceSessionOpenRequest> kept_request_;
    std::optional<tyx::models::ScanCommandDescriptor> last_scan_start_;

    std::atomic<std::uint64_t> generation_{0};

    // Timing of the watchdog, in milliseconds.
    std::int64_t watchdog_tick_ms_ = 500;
    std::int64_t probe_delay_ms_ = 3000;
    std::atomic<std::int64_t> command_timeout_ms_{30000};
    std::int64_t restart_first_frame_timeout_ms_ = 10000;
    // Replaced by tests before the first open; empty means the steady clock.
    std::function<std::chrono::nanoseconds()> watchdog_clock_;
    std::function<std::chrono::nanoseconds()> receive_clock_;  // the driver session's, likewise

    std::atomic<bool> closing_{false};
    std::atomic<bool> session_lost_fired_{false};
    std::atomic<bool> watchdog_stop_{false};
    std::atomic<bool> watchdog_running_{false};
    std::atomic<bool> reconnect_stop_{false};
    std::atomic<bool> reconnect_running_{false};
    std::atomic<bool> scan_start_pending_{false};
    std::atomic<bool> scan_active_{false};
    std::atomic<bool> handshake_answered_{false};  // by the current session's device
    std::atomic<std::uint64_t> stop_command_sequence_{0};

    std::mutex sink_mutex_;
    std::condition_variable sink_idle_;
    std::size_t sink_calls_ = 0;

    std::atomic<int> expected_frames_{0};  // an ExpectedFrames
    std::atomic<std::uint64_t> frame_queue_limit_bytes_{std::uint64_t{256} << 20};
    // Guarded by session_mutex_: whether the current burst of dropped frames was logged.
    bool unexpected_burst_logged_ = false;
    bool overflow_burst_logged_ = false;
    // Guarded by session_mutex_: set by a sent stop until the next start, while frames the device
    // sent before it saw the stop are expected, not a fault.
    bool scan_stopped_ = false;

    std::mutex scan_frames_mutex_;
    std::deque<ReceivedScanFrame> scan_frames_;
    std::uint64_t scan_frame_bytes_ = 0;
    std::mutex image_frames_mutex_;
    std::deque<tyx::driver::ImageFrameData> image_frames_;
    std::uint64_t image_frame_bytes_ = 0;

    std::mutex osc_mutex_;
    std::condition_variable osc_changed_;
    std::vector<tyx::driver::OscCaptureChunk> osc_chunks_;  // at most one
    std::uint64_t osc_stream_generation_ = 0;
    bool osc_accepting_ = false;

    std::mutex ack_mutex_;
    std::condition_variable ack_changed_;
    AckWaitState ack_;

    std::mutex callback_mutex_;
    SessionLostCallback session_lost_callback_;
    std::function<void()> link_state_callback_;  // guarded by callback_mutex_, like:
    int last_link_report_ = 0;                   // bit 0 up, bit 1 reconnecting

    // Each mutex guards its thread handle and the thread's interruptible wait; it is taken
    // alone and never held while joining.
    std::mutex watchdog_mutex_;
    std::condition_variable watchdog_wake_;
    std::thread watchdog_thread_;
    std::mutex reconnect_mutex_;
    std::condition_variable reconnect_wake_;
    std::thread reconnect_thread_;
    // The reconnect thread's id until it is joined: a stop may have taken its handle while the
    // thread's own attempt still runs, and that attempt must still know itself.
    std::thread::id reconnect_thread_id_;
};

}  // namespace tyx::device_session
