// Scan, adjustment, oscilloscope and stop commands of an open session.

#include <utility>

#include "tyx/device_session/device_identity.h"
#include "tyx/device_session/device_session_service.h"
#include "tyx/device_session/scan_command_names.h"
#include "tyx/device_session/session_setup.h"
#include "tyx/driver/driver_session.h"
#include "tyx/driver/protocol.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"
#include "tyx/hardware/byte_stream_transport.h"

namespace tyx::device_session {

namespace {

constexpr const char* kCategory = "device-session";
constexpr std::int64_t kOscStopWaitMs = 3000;

// 16-bit records keep the low half of each word, unclamped.
std::uint16_t low16(std::uint32_t value) { return static_cast<std::uint16_t>(value & 0xFFFFu); }

std::string number(std::uint64_t value) { return foundation::format_integer(value); }

}  // namespace

std::string canonical_command_name(const std::string& command_name) {
    if (command_name == "SetLineScanParam16" || command_name == "SetLineScanParam32") {
        return "SetLineScanParam";
    }
    if (command_name == "SetMapScanParam16" || command_name == "SetMapScanParam32") {
        return "SetMapScanParam";
    }
    if (command_name == "SetImageScanParam16" || command_name == "SetImageScanParam32") {
        return "PgSetupParam";
    }
    if (command_name == "SetPgAdjustParam") {
        return "PgAdjustSetupParam";
    }
    if (command_name == "SetPgFieldAdjParam") {
        return "PgFieldAdjParam";
    }
    return command_name;
}

bool is_scan_start_command(const std::string& command_name) {
    return command_name == "SetSpotScanParam" || command_name == "SetLineScanParam16" ||
           command_name == "SetLineScanParam32" || command_name == "SetMapScanParam16" ||
           command_name == "SetMapScanParam32" || command_name == "SetImageScanParam16" ||
           command_name == "SetImageScanParam32";
}

void DeviceSessionService::clear_received_frames(bool accept_osc_chunks) {
    clear_frame_queues();
    reset_osc_stream(accept_osc_chunks);
}

namespace {

// The frames a scan start asks the device for.
bool is_image_scan_start(const std::string& command_name) {
    return command_name == "SetImageScanParam16" || command_name == "SetImageScanParam32";
}

using Words = std::vector<std::uint32_t>;

// A scan start's record: how many words it takes, the refusal of another count, and its send.
struct ScanStartRow {
    const char* name;
    std::size_t words;
    const char* wrong_count;
    bool (*send)(tyx::driver::DriverSession& session, const Words& w);
};

constexpr ScanStartRow kScanStarts[] = {
    {"SetSpotScanParam", 4, "spot scan command expects 4 parameters",
     [](tyx::driver::DriverSession& session, const Words& w) {
         return session.send_spot_scan_param(tyx::driver::SpotScanParam{w[0], w[1], w[2], w[3]});
     }},
    {"SetLineScanParam16", 7, "line16 scan command expects 7 parameters",
     [](tyx::driver::DriverSession& session, const Words& w) {
         return session.send_line_scan_param16(tyx::driver::LineScanParam16{
             low16(w[0]), low16(w[1]), low16(w[2]), low16(w[3]), low16(w[4]), low16(w[5]), low16(w[6])});
     }},
    {"SetLineScanParam32", 8, "line32 scan command expects 8 parameters",
     [](tyx::driver::DriverSession& session, const Words& w) {
         return session.send_line_scan_param32(
             tyx::driver::LineScanParam32{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]});
     }},
    {"SetMapScanParam16", 7, "map16 scan command expects 7 parameters",
     [](tyx::driver::DriverSession& session, const Words& w) {
         return session.send_map_scan_param16(tyx::driver::MapScanParam16{
             low16(w[0]), low16(w[1]), low16(w[2]), low16(w[3]), low16(w[4]), low16(w[5]), low16(w[6])});
     }},
    {"SetMapScanParam32", 8, "map32 scan command expects 8 parameters",
     [](tyx::driver::DriverSession& session, const Words& w) {
         return session.send_map_scan_param32(
             tyx::driver::MapScanParam32{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]});
     }},
    {"SetImageScanParam16", 8, "image16 scan command expects 8 parameters",
     [](tyx::driver::DriverSession& session, const Words& w) {
         return session.send_pg_setup_param16(tyx::driver::PgSetupParam16{low16(w[0]), low16(w[1]), low16(w[2]),
                                                                           low16(w[3]), low16(w[4]), low16(w[5]),
                                                                           low16(w[6]), low16(w[7])});
     }},
    {"SetImageScanParam32", 9, "image32 scan command expects 9 parameters",
     [](tyx::driver::DriverSession& session, const Words& w) {
         return session.send_pg_setup_param32(
             tyx::driver::PgSetupParam32{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8]});
     }},
};

const ScanStartRow* find_scan_start(const std::string& name) {
    for (const ScanStartRow& row : kScanStarts) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<DeviceSessionCommandResult> DeviceSessionService::validate_and_send_scan_command(
    const std::shared_ptr<tyx::driver::DriverSession>& session, const tyx::models::ScanCommandDescriptor& descriptor,
    bool& sent) {
    sent = false;
    const std::string& name = descriptor.command_name;
    const int expected_before = expected_frames_.load();
    const Words& w = descriptor.parameters;
    // Every row checks its count before it clears anything or sends.
    if (const ScanStartRow* start = find_scan_start(name)) {
        if (w.size() != start->words) {
            return make_failure_result(SessionStatus::Refused, start->wrong_count);
        }
        clear_received_frames(false);
        expect_frames(is_image_scan_start(name) ? ExpectedFrames::Image : ExpectedFrames::Scan);
        sent = session && start->send(*session, w);
    } else if (auto refused = send_control_command(session, descriptor, sent)) {
        return refused;
    }
    // A start expects its frames from before the send on (the in-memory transport delivers on
    // the sending thread); after one that was not sent, what ran before runs on. A sent stop
    // ends the expectation.
    if (is_scan_start_command(name) && !sent) {
        expected_frames_.store(expected_before);
    } else if (name == "StopDataCompute" && sent) {
        expect_frames(ExpectedFrames::None);
    }
    if (!sent) {
        return make_failure_result(SessionStatus::CommandFailed, "scan command dispatch failed");
    }
    return std::nullopt;
}

std::optional<DeviceSessionCommandResult> DeviceSessionService::send_control_command(
    const std::shared_ptr<tyx::driver::DriverSession>& session, const tyx::models::ScanCommandDescriptor& descriptor,
    bool& sent) {
    namespace drv = tyx::driver;
    const std::string& name = descriptor.command_name;
    const Words& w = descriptor.parameters;
    const auto refuse = [this](const char* message) { return make_failure_result(SessionStatus::Refused, message); };
    if (name == "SetPgAdjustParam") {
        if (w.size() != 4) {
            return refuse("PG adjustment command expects 4 parameters (ADC1/ADC2 brightness+contrast)");
        }
        sent = session && session->send_pg_adjust_setup_param(derive_pg_adjust_setup(w[0], w[1], w[2], w[3]));
    } else if (name == "SetPgFieldAdjParam") {
        if (w.size() != 6) {
            return refuse("PG field adjustment command expects 6 parameters");
        }
        sent = session && session->send_pg_field_adj_param(drv::PgFieldAdjParam{w[0], w[1], w[2], w[3], w[4], w[5]});
    } else if (name == "OscCaptureParam") {
        if (w.size() != 4) {
            return refuse("osc capture command expects 4 parameters (captureID/waveMask/sampleCount/decim)");
        }
        if (w[1] == 0 || w[1] >= 0x10000u) {
            return refuse("osc capture waveMask must be non-zero and use only bits 0..15");
        }
        clear_received_frames(true);
        sent = session && session->send_osc_capture_param(drv::OscCaptureParam{w[0], w[1], w[2], w[3]});
        if (!sent) {
            reset_osc_stream(false);  // the capture is not armed
        }
    } else if (name == "OscCaptureStop") {
        if (!w.empty()) {
            return refuse("osc capture stop command expects no parameters");
        }
        sent = session && session->send_osc_capture_stop();
        if (sent) {
            reset_osc_stream(false);
        }
    } else if (name == "StopDataCompute") {
        if (!w.empty()) {
            return refuse("stop scan command expects no parameters");
        }
        sent = session && session->send_stop_data_compute();
    } else {
        return refuse("unsupported scan command");
    }
    return std::nullopt;
}

// What one dispatch works with, taken together under the session mutex.
struct DeviceSessionService::ScanDispatch {
    std::shared_ptr<tyx::hardware::ByteStreamTransport> transport;
    std::shared_ptr<tyx::driver::DriverSession> session;
    std::uint64_t generation = 0;
    bool ack_required = false;
    std::int64_t wait_ms = 1000;
};

std::optional<DeviceSessionCommandResult> DeviceSessionService::prepare_scan_dispatch(
    const tyx::models::ScanCommandDescriptor& descriptor, ScanDispatch& dispatch) {
    const std::string& name = descriptor.command_name;
    const bool osc_stop = name == "OscCaptureStop";
    std::lock_guard lock(session_mutex_);
    if (!transport_ || !driver_session_ || state_.link_state != DeviceLinkState::Connected) {
        return make_failure_result(SessionStatus::NotOpen, "scan command requires a connected session");
    }
    if (descriptor.protocol_variant.empty() || descriptor.protocol_variant != state_.identity.protocol_variant) {
        return make_failure_result(SessionStatus::Refused, "scan command protocol variant mismatch");
    }
    dispatch.transport = transport_;
    dispatch.session = driver_session_;
    dispatch.generation = generation_.load();
    dispatch.ack_required = (name == "StopDataCompute" || osc_stop) && is_tcp_transport(state_.identity.transport_kind);
    if (osc_stop) {
        dispatch.wait_ms = kOscStopWaitMs;
    } else if (kept_request_ && kept_request_->transport.receiveTimeoutMs != 0) {
        dispatch.wait_ms = kept_request_->transport.receiveTimeoutMs;
    }
    return std::nullopt;
}

void DeviceSessionService::note_scan_command_attempt(const std::string& name, bool ack_required) {
    std::lock_guard lock(session_mutex_);
    state_.error_code_text.clear();
    state_.latest_command = "U:" + name;
    state_.command_log_command_name = name;
    state_.command_log_subcommand_name = canonical_command_name(name);
    state_.command_log_ack_state = ack_required ? "pending" : "not-required";
    state_.command_log_recent_error.clear();
}

void DeviceSessionService::note_stop_confirmed(const std::string& awaited_name, const std::string& log_line) {
    std::lock_guard lock(session_mutex_);
    state_.message = "ack:" + awaited_name;
    state_.latest_response = "D:" + awaited_name;
    state_.latest_command = state_.latest_response;
    state_.command_log_ack_state = "ack-success";
    state_.command_log_recent_error.clear();
    TYX_LOG_INFO(kCategory, log_line);
}

void DeviceSessionService::note_stop_rejected(const std::string& awaited_name) {
    std::lock_guard lock(session_mutex_);
    state_.message = "ack-failed:" + awaited_name;
    state_.latest_response = "D:ACK Failed:" + awaited_name;
    state_.latest_command = state_.latest_response;
    state_.command_log_ack_state = "ack-failed";
    state_.error_code_text = "device-command-ack-failed";
    state_.command_log_recent_error = state_.error_code_text;
}

void DeviceSessionService::note_stop_ack_timeout() {
    std::lock_guard lock(session_mutex_);
    state_.command_log_ack_state = "ack-timeout";
    state_.error_code_text = "stop-command-ack-timeout";
    state_.command_log_recent_error = state_.error_code_text;
}

void DeviceSessionService::remember_dispatched_command(const tyx::models::ScanCommandDescriptor& descriptor,
                                                       std::uint64_t generation) {
    const std::string& name = descriptor.command_name;
    const bool stop = name == "StopDataCompute";
    std::lock_guard lock(session_mutex_);
    // A start sent on a session that was replaced or closed meanwhile is not remembered
    // for the next one.
    if (generation_.load() == generation) {
        if (is_scan_start_command(name)) {
            state_.command_log_upload_frame_count = 0;
            scan_start_pending_.exchange(true);
            scan_active_.exchange(true);
            last_scan_start_ = descriptor;
        } else if (stop) {
            scan_active_.exchange(false);
        }
    }
    if (!stop) {
        state_.message = "scan-command-dispatched:" + name;
    }
}

DeviceSessionCommandResult DeviceSessionService::dispatch_scan_command(
    const tyx::models::ScanCommandDescriptor& descriptor) {
    const std::string& name = descriptor.command_name;
    const bool stop = name == "StopDataCompute";
    const bool osc_stop = name == "OscCaptureStop";

    ScanDispatch dispatch;
    if (auto refused = prepare_scan_dispatch(descriptor, dispatch)) {
        return std::move(*refused);
    }
    const bool ack_required = dispatch.ack_required;
    const auto awaited =
        osc_stop ? tyx::driver::Level2FrameType::OscCaptureStop : tyx::driver::Level2FrameType::StopDataCompute;
    const int limit = osc_stop ? 1 : 3;
    const int attempts = ack_required ? limit : 1;
    const std::uint64_t sequence = (stop || osc_stop) ? stop_command_sequence_.fetch_add(1) + 1 : 0;
    const std::string awaited_name = subcommand_name(tyx::driver::word_of(awaited));
    const auto where = [&](int attempt) {
        return "; sequence=" + number(sequence) + ", attempt=" + number(static_cast<std::uint64_t>(attempt)) + "/" +
               number(static_cast<std::uint64_t>(limit));
    };

    // The send and the acknowledgement wait run with no service lock held: the receive path
    // (on the send worker with the in-memory transport) takes the session mutex.
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (ack_required) {
            arm_ack_wait(awaited);
        }
        note_scan_command_attempt(name, ack_required);
        bool sent = false;
        if (auto failure = validate_and_send_scan_command(dispatch.session, descriptor, sent)) {
            if (stop) {
                TYX_LOG_WARN(kCategory, "StopDataCompute dispatch failed; sequence=" + number(sequence) +
                                            ", attempt=" + number(static_cast<std::uint64_t>(attempt)) + "/3");
            }
            return std::move(*failure);
        }
        // Bound to this session: a report taken after a replacement changes nothing.
        on_transport_state(dispatch.transport->snapshot(), dispatch.transport, dispatch.generation);
        if (stop || osc_stop) {
            TYX_LOG_INFO(kCategory, name + " dispatched" + where(attempt) +
                                        ", dispatched=true, ack_required=" + (ack_required ? "true" : "false"));
        }
        if (!ack_required) {
            break;
        }
        const AckOutcome outcome = wait_for_ack(awaited, dispatch.wait_ms);
        if (outcome == AckOutcome::Confirmed) {
            note_stop_confirmed(awaited_name, name + " confirmed" + where(attempt));
            break;
        }
        if (outcome == AckOutcome::Rejected) {
            note_stop_rejected(awaited_name);
            TYX_LOG_WARN(kCategory, name + " rejected" + where(attempt));
            return make_failure_result(SessionStatus::CommandFailed, osc_stop ? "osc capture stop rejected by device"
                                                                     : "stop command rejected by device");
        }
        TYX_LOG_WARN(kCategory, name + " ack timeout" + where(attempt));
        if (attempt == attempts) {
            note_stop_ack_timeout();
            return make_failure_result(SessionStatus::CommandFailed,
                                       osc_stop ? "osc capture stop not confirmed within 3 seconds (A067 ACK timeout)"
                                                : "stop command not confirmed after 3 attempts (ACK timeout)");
        }
    }
    remember_dispatched_command(descriptor, dispatch.generation);
    return make_success_result(osc_stop ? "osc capture stop confirmed"
                                        : stop ? "stop command confirmed" : "scan command dispatched");
}

}  // namespace tyx::device_session
