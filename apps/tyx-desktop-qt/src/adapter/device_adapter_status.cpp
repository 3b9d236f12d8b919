// The device status map: the connection, the SEM image scan and what the device session knows
// about the electronics, as one snapshot for the controller's status display.

#include "adapter/device_adapter.h"

namespace tyx::desktop {

namespace {

QVariant u64(std::uint64_t value) { return QVariant::fromValue<qulonglong>(value); }

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

QString optionalText(const std::optional<std::string>& text) { return text ? fromUtf8(*text) : QString(); }

// The link, the identity and the monitor values of the electronics.
void insertSessionIdentity(QVariantMap& status, const tyx::device_session::DeviceSessionSnapshot& s) {
    status.insert(QStringLiteral("connected"), s.link_state == tyx::device_session::DeviceLinkState::Connected);
    status.insert(QStringLiteral("state"), sessionLinkStateName(static_cast<std::int32_t>(s.link_state)));
    status.insert(QStringLiteral("ready"), s.ready);
    status.insert(QStringLiteral("registrationId"), fromUtf8(s.identity.driver_registration_id));
    status.insert(QStringLiteral("deviceType"), fromUtf8(s.identity.device_type));
    status.insert(QStringLiteral("deviceModel"), fromUtf8(s.identity.device_model));
    status.insert(QStringLiteral("protocolVariant"), fromUtf8(s.identity.protocol_variant));
    status.insert(QStringLiteral("transportKind"), fromUtf8(s.identity.transport_kind));
    status.insert(QStringLiteral("deviceId"), optionalText(s.identity.device_id));
    status.insert(QStringLiteral("burnDate"), optionalText(s.identity.burn_date));
    status.insert(QStringLiteral("deviceVersion"), optionalText(s.identity.device_version));
    status.insert(QStringLiteral("monHv"), s.mon_hv);
    status.insert(QStringLiteral("monTemp"), s.mon_temp);
    status.insert(QStringLiteral("tec"), s.tec);
    status.insert(QStringLiteral("magnification"), s.magnification);
}

// The counters, the scan position and the command log of the session.
void insertSessionCounters(QVariantMap& status, const tyx::device_session::DeviceSessionSnapshot& s) {
    status.insert(QStringLiteral("inputCount"), u64(s.input_count));
    status.insert(QStringLiteral("outputCount"), u64(s.output_count));
    status.insert(QStringLiteral("totalInputCount"), u64(s.total_input_count));
    status.insert(QStringLiteral("totalOutputCount"), u64(s.total_output_count));
    status.insert(QStringLiteral("zeroInputCount"), u64(s.zero_input_count));
    status.insert(QStringLiteral("zeroOutputCount"), u64(s.zero_output_count));
    status.insert(QStringLiteral("deadTime"), s.dead_time);
    status.insert(QStringLiteral("processingTime"), s.processing_time);
    status.insert(QStringLiteral("scanX"), s.scan_x);
    status.insert(QStringLiteral("scanY"), s.scan_y);
    status.insert(QStringLiteral("runtimeImageLineCount"), s.runtime_image_line_count);
    status.insert(QStringLiteral("runtimeImageResolution"), s.runtime_image_resolution);
    status.insert(QStringLiteral("hasScanCounts"), s.has_scan_counts);
    status.insert(QStringLiteral("hasTotalCounts"), s.has_total_counts);
    status.insert(QStringLiteral("hasZeroCounts"), s.has_zero_counts);
    status.insert(QStringLiteral("latestCommand"), fromUtf8(s.latest_command));
    status.insert(QStringLiteral("latestResponse"), fromUtf8(s.latest_response));
    status.insert(QStringLiteral("commandLogCommandName"), fromUtf8(s.command_log_command_name));
    status.insert(QStringLiteral("commandLogSubcommandName"), fromUtf8(s.command_log_subcommand_name));
    status.insert(QStringLiteral("commandLogAckState"), fromUtf8(s.command_log_ack_state));
    status.insert(QStringLiteral("commandLogTimeoutCount"), u64(s.command_log_timeout_count));
    status.insert(QStringLiteral("commandLogUploadFrameCount"), u64(s.command_log_upload_frame_count));
    status.insert(QStringLiteral("commandLogRecentError"), fromUtf8(s.command_log_recent_error));
    status.insert(QStringLiteral("bytesSent"), u64(s.bytes_sent));
    status.insert(QStringLiteral("bytesReceived"), u64(s.bytes_received));
}

}  // namespace

QVariantMap DeviceAdapter::deviceStatus() const {
    // The session snapshot is taken under the adapter lock too, so that every adapter value in
    // the map belongs to the same moment.
    std::lock_guard lock(adapterMutex);
    const bool isConnectedNow = connected.load();

    QVariantMap status = imageReceiver.statusValues();
    status.insert(QStringLiteral("connected"), isConnectedNow);
    status.insert(QStringLiteral("source"), endpointSourceLocked());
    status.insert(QStringLiteral("lastError"), lastErrorText);

    const std::optional<tyx::device_session::DeviceSessionSnapshot> snapshot = session.snapshot();
    if (!snapshot) {
        status.insert(QStringLiteral("state"),
                      isConnectedNow ? QStringLiteral("connected") : QStringLiteral("disconnected"));
        status.insert(QStringLiteral("ready"), false);
        return status;
    }

    const tyx::device_session::DeviceSessionSnapshot& s = *snapshot;
    insertSessionIdentity(status, s);
    insertSessionCounters(status, s);
    status.insert(QStringLiteral("countRate"), acquisition.countRate());
    if (!s.error_code_text.empty()) {
        status.insert(QStringLiteral("lastError"), fromUtf8(s.error_code_text));
    }
    status.insert(QStringLiteral("message"), fromUtf8(s.message));
    return status;
}

}  // namespace tyx::desktop
