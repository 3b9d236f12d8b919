#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tyx/driver/device_payloads.h"
#include "tyx/driver/protocol.h"

namespace tyx::hardware {
class ByteStreamTransport;
}

namespace tyx::driver {

class ProtocolCodec;
class ProtocolTraceRecorder;
class DriverSendWorker;

// Any member may be empty: nobody is interested in that event.
struct DriverCallbacks {
    std::function<void(const HandshakeData&)> on_handshake;
    std::function<void(const SampleParamAck&)> on_sample_param_ack;
    std::function<void(Level1FrameType, Level2FrameType, bool)> on_ack;
    std::function<void(Level2FrameType, const ProtocolFrame&)> on_raw_frame;
    std::function<void(ScanType, const TyxUploadHeader&, const FrameData&)> on_scan_frame;
    std::function<void(ScanType, const TyxUploadHeader&, const std::string&)> on_scan_upload_error;
    std::function<void(const ImageFrameData&)> on_image_frame;
    // By value, so that a receiver may keep a large chunk's data without copying it.
    std::function<void(OscCaptureChunk)> on_osc_chunk;
    std::function<void(const std::vector<std::uint8_t>&, const std::string&)> on_decode_error;
};

struct DriverSessionOptions {
    std::shared_ptr<ProtocolTraceRecorder> trace_recorder;  // empty: no trace, no correlation ids
    std::map<std::string, std::string> software_context;
    // An unfinished frame is given up once it has waited longer than its length takes at
    // `slowest_link_bytes_per_second`, and never before `incomplete_frame_wait`: a line error
    // in a length field must not leave the receiver waiting for bytes that never come.
    std::chrono::milliseconds incomplete_frame_wait{30000};
    std::uint64_t slowest_link_bytes_per_second = std::uint64_t{4} << 20;
    // The receive path's monotonic time; empty: std::chrono::steady_clock.
    std::function<std::chrono::nanoseconds()> clock;
};

// What the receive path has made of the bytes so far; see DriverSession::receive_progress.
struct ReceiveProgress {
    std::uint64_t frames = 0;        // complete frames cut from the stream
    bool frame_in_progress = false;  // an unfinished frame is still within its time bound
};

// The host side of one link: typed senders through one send worker, and the receive path
// from transport bytes to typed callbacks. Its owner opens the transport and routes the
// transport's bytes sink to on_bytes_received.
class DriverSession {
public:
    // Throws std::invalid_argument "codec must not be null" / "transport must not be null".
    DriverSession(std::shared_ptr<ProtocolCodec> codec, std::shared_ptr<hardware::ByteStreamTransport> transport,
                  DriverCallbacks callbacks, DriverSessionOptions options);
    ~DriverSession();
    DriverSession(const DriverSession&) = delete;
    DriverSession& operator=(const DriverSession&) = delete;

    bool send_handshake();
    bool send_init_cfg_param16(const InitCfgParam16& param);
    bool send_init_cfg_param32(const InitCfgParam32& param);
    bool send_sample_param16(const SampleParam16& param);
    bool send_sample_param32(const SampleParam32& param);
    bool send_stop_data_compute();
    bool send_trapezium_param(const TrapeziumParam& param);
    bool send_spot_scan_param(const SpotScanParam& param);
    bool send_line_scan_param16(const LineScanParam16& param);
    bool send_line_scan_param32(const LineScanParam32& param);
    bool send_map_scan_param16(const MapScanParam16& param);
    bool send_map_scan_param32(const MapScanParam32& param);
    bool send_pg_field_adj_param(const PgFieldAdjParam& param);
    bool send_pg_setup_param16(const PgSetupParam16& param);
    bool send_pg_setup_param32(const PgSetupParam32& param);
    bool send_pg_adjust_setup_param(const PgAdjustSetupParam& param);
    bool send_osc_capture_param(const OscCaptureParam& param);
    bool send_osc_capture_stop();

    // Unacknowledged link probe: no log line, no trace event, dropped while sends are busy.
    void post_handshake();

    // The transport's bytes sink. Must not run on two threads at once.
    void on_bytes_received(const std::vector<std::uint8_t>& bytes);

    // Safe on any thread: lets a watchdog tell a link that delivers frames from one that only
    // delivers bytes.
    ReceiveProgress receive_progress() const;

private:
    template <typename Encode>
    bool send_either(Encode&& encode);
    bool send_bytes(const std::vector<std::uint8_t>& bytes);
    void record_protocol_trace(int direction, const std::vector<std::uint8_t>& bytes);
    std::chrono::nanoseconds now() const;
    // Size of the frame whose header starts the reassembly buffer; 0 when it holds no
    // complete header of a possible frame.
    std::size_t front_frame_length() const;
    void drain_rx_buffer();
    // Gives up the unfinished frame at the front once it is overdue; true when it did.
    bool abandon_overdue_frame();
    void release_rx_capacity();
    void handle_body(std::vector<std::uint8_t>&& body);
    // The osc route moves the payload out of the frame.
    void dispatch_frame(ProtocolFrame& frame);
    void dispatch_osc_frame(ProtocolFrame& frame);
    void dispatch_osc_chunk(ProtocolFrame& frame);
    void dispatch_handshake(const ProtocolFrame& frame);
    void dispatch_tyx_reply(const ProtocolFrame& frame);
    void dispatch_pg_reply(const ProtocolFrame& frame);
    void dispatch_image_frame(std::uint16_t subcommand, const ProtocolFrame& frame);
    void dispatch_scan_frames(std::uint16_t subcommand, const ProtocolFrame& frame);
    void handle_generic_ack(const ProtocolFrame& frame);

    std::shared_ptr<ProtocolCodec> codec_;
    std::shared_ptr<hardware::ByteStreamTransport> transport_;
    DriverCallbacks callbacks_;
    DriverSessionOptions options_;
    std::vector<std::uint8_t> rx_buffer_;
    // Bytes skipped to find the next frame; one WARN per resynchronisation.
    FrameResync rx_resync_;
    void report_resynchronisations();
    // The unfinished frame at the front of rx_buffer_: when it was first seen there.
    std::optional<std::chrono::nanoseconds> front_frame_since_;
    std::atomic<std::uint64_t> frames_received_{0};
    // When that frame is given up, on the clock's nanosecond scale; the lowest value: none.
    std::atomic<std::int64_t> front_frame_deadline_ns_{std::numeric_limits<std::int64_t>::min()};
    std::vector<std::uint8_t> pending_scan_bytes_;
    std::optional<std::uint16_t> pending_scan_subcommand_;
    // Set by the receiving side on the link's first handshake reply.
    bool handshake_seen_ = false;
    std::mutex trace_mutex_;
    std::string correlation_id_;
    std::uint64_t trace_counter_ = 1;
    std::unique_ptr<DriverSendWorker> send_worker_;  // last: destroyed first
};

}  // namespace tyx::driver
