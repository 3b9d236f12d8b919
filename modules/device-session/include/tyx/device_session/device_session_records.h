#pragma once

// Value records of a device session: link state, identity, state snapshot, open request and
// command result.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tyx/models/detector_tuning.h"
#include "tyx/models/protocol_variant.h"
#include "tyx/models/transport_config.h"

namespace tyx::driver {
class ProtocolTraceRecorder;
}

namespace tyx::device_session {

enum class DeviceLinkState : std::int32_t {
    Disconnected = 0,
    Connecting = 1,
    Connected = 2,
    Paused = 3,
    Faulted = 4,
};

// "disconnected", "connecting", "connected", "paused", "faulted".
const char* device_link_state_word(DeviceLinkState state);

struct DeviceIdentity {
    // From the driver registration.
    std::string driver_registration_id;
    std::string device_type;
    std::string device_model;
    std::string protocol_variant;
    std::string transport_kind;
    // From the handshake reply.
    std::int32_t device_type_code = 0;
    std::string device_type_name;
    std::int32_t burn_date_code = 0;
    std::optional<std::string> burn_date_text;
    std::uint32_t version_major = 0;
    std::uint32_t version_minor = 0;
    std::uint32_t version_patch = 0;
    std::optional<std::string> device_id;
    std::optional<std::string> burn_date;
    std::optional<std::string> device_version;

    bool operator==(const DeviceIdentity&) const = default;
};

struct DeviceSessionSnapshot {
    DeviceLinkState link_state = DeviceLinkState::Disconnected;
    DeviceIdentity identity;
    double mon_hv = 0.0;
    double mon_temp = 0.0;
    double tec = 0.0;
    double magnification = 0.0;
    std::uint64_t input_count = 0;
    std::uint64_t output_count = 0;
    std::uint64_t total_input_count = 0;
    std::uint64_t total_output_count = 0;
    std::uint64_t zero_input_count = 0;
    std::uint64_t zero_output_count = 0;
    double dead_time = 0.0;
    double processing_time = 0.0;
    std::int32_t scan_x = 0;
    std::int32_t scan_y = 0;
    std::int32_t runtime_image_line_count = 0;
    std::int32_t runtime_image_resolution = 0;
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_received = 0;
    bool has_scan_counts = false;
    bool has_total_counts = false;
    bool has_zero_counts = false;
    std::string last_upload_error;
    std::string latest_command;
    std::string latest_response;
    std::string error_code_text;
    std::int32_t error_kind = 0;
    std::string command_log_command_name;
    std::string command_log_subcommand_name;
    std::string command_log_ack_state;
    std::uint64_t command_log_timeout_count = 0;
    std::uint64_t command_log_upload_frame_count = 0;
    std::string command_log_recent_error;
    bool ready = false;
    std::string message;
    std::int32_t reconnect_state = 0;
    std::int32_t reconnect_attempt = 0;
    // Scan and image frames that arrived while no running scan expected them, since the open.
    std::uint64_t unexpected_frames_dropped = 0;
    // The oldest unconsumed frames dropped because the queues reached their limit, since the
    // last scan start.
    std::uint64_t queue_frames_dropped = 0;

    bool operator==(const DeviceSessionSnapshot&) const = default;
};

// Error kinds recorded in DeviceSessionSnapshot::error_kind.
inline constexpr std::int32_t kErrorKindTransportOpen = 1;
inline constexpr std::int32_t kErrorKindHandshakeDispatch = 2;
inline constexpr std::int32_t kErrorKindSetupOrDecode = 3;
inline constexpr std::int32_t kErrorKindTransportTimeout = 4;
inline constexpr std::int32_t kErrorKindScanDidNotStart = 6;

struct DeviceSessionOpenRequest {
    tyx::models::DetectorTuning tuning;
    std::string driver_registration_id;
    tyx::models::TransportConfig transport;
    bool protocol_trace_enabled = false;
    std::shared_ptr<tyx::driver::ProtocolTraceRecorder> trace_recorder;
    std::map<std::string, std::string> software_context;
};

// DeviceSessionCommandResult::status_code: 0 for success, else why the command failed.
enum class SessionStatus : std::int32_t {
    Ok = 0,
    MissingRegistrationId = 1,
    UnknownRegistration = 2,
    Unsupported = 3,  // a dialect the session cannot speak, or a command the dialect does not offer
    TransportFailed = 5,  // no transport, no driver session, or the transport did not open
    HandshakeDispatchFailed = 6,
    NotOpen = 7,  // the command needs an open (for scans: connected) session
    Refused = 8,  // a scan command refused before it was sent
    CommandFailed = 9,  // a set-up or scan command not sent, rejected by the device or not confirmed
    InvalidSampleParam = 10,
    SampleParamDispatchFailed = 11,
    SampleParamRejected = 12,
    SampleParamUnknownReply = 13,
    SampleParamTimeout = 14,
    // Open: the peer answered neither the handshake nor the first set-up command in the
    // dialect (a wrong port, or a service that is not a detector).
    PeerNotDetector = 15,
};

struct DeviceSessionCommandResult {
    bool success = false;
    std::int32_t status_code = 0;  // a SessionStatus
    std::string message;
    DeviceSessionSnapshot session_state;
};

using SessionLostCallback = std::function<void(std::string)>;

// "protocol16", "protocol32", anything else "unknown".
std::string protocol_variant_text(tyx::models::ProtocolVariant variant);
// The kind text is exactly "tcp".
bool is_tcp_transport(const std::string& kind);

}  // namespace tyx::device_session
