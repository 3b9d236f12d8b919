// Oscilloscope capture commands: the start, the local cancel and the device stop. The capture's
// chunks are received by the adapter's OscCaptureReceiver.

#include <cstdio>

#include "adapter/device_adapter.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"

namespace tyx::desktop {

namespace {

constexpr const char* kCategory = "oscilloscopy";
constexpr std::uint32_t kRequiredWaveMask = 0x3FFu;

using tyx::foundation::format_integer;

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

std::string hex8(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

}  // namespace

// --- start --------------------------------------------------------------------------------------

bool DeviceAdapter::rejectOscStart(const char* text, const std::string& logLine) {
    {
        std::lock_guard lock(adapterMutex);
        lastErrorText = QString::fromLatin1(text);
    }
    TYX_LOG_WARN(kCategory, logLine);
    return false;
}

bool DeviceAdapter::rejectOscStartLocked(const char* text, const std::string& logLine) {
    lastErrorText = QString::fromLatin1(text);
    TYX_LOG_WARN(kCategory, logLine);
    return false;
}

bool DeviceAdapter::admitOscStart(int waveMask, int sampleCount, int decim) {
    {
        std::lock_guard lock(adapterMutex);
        if (!oscReceiver.storageAvailableLocked()) {
            return rejectOscStartLocked("osc: temporary storage is not available",
                                        "startOscCapture rejected: temporary storage is not available");
        }
    }
    if (!connected.load()) {
        return rejectOscStart("osc: device not connected", "startOscCapture rejected: device not connected");
    }
    std::lock_guard lock(adapterMutex);
    if (oscReceiver.inFlightLocked()) {
        return rejectOscStartLocked("osc: a capture is already in flight",
                                    "startOscCapture rejected: capture already in flight");
    }
    if (waveMask != static_cast<int>(kRequiredWaveMask)) {
        return rejectOscStartLocked("osc: invalid waveMask (current protocol requires 0x000003FF)",
                                    "startOscCapture rejected: invalid waveMask=" + format_integer(waveMask));
    }
    if (sampleCount < 0 || decim < 0) {
        return rejectOscStartLocked("osc: sampleCount/decim must be non-negative",
                                    "startOscCapture rejected: negative sampleCount/decim");
    }
    return true;
}

std::optional<std::uint32_t> DeviceAdapter::reserveOscCaptureId() {
    std::lock_guard lock(adapterMutex);
    if (oscReceiver.inFlightLocked()) {
        (void)rejectOscStartLocked("osc: a capture is already in flight",
                                   "startOscCapture rejected: capture already in flight");
        return std::nullopt;
    }
    lastErrorText.clear();
    return oscReceiver.takeCaptureIdLocked();
}

bool DeviceAdapter::startOscCapture(int waveMask, int sampleCount, int decim) {
    if (!admitOscStart(waveMask, sampleCount, decim)) {
        return false;
    }
    const std::optional<tyx::device_session::DeviceSessionSnapshot> snapshot = session.snapshot();
    if (!snapshot) {
        return rejectOscStart("osc: no device session snapshot", "startOscCapture rejected: no device session snapshot");
    }
    const std::optional<std::uint32_t> captureId = reserveOscCaptureId();
    if (!captureId) {
        return false;
    }

    const auto samples = static_cast<std::uint32_t>(sampleCount);
    const auto decimation = static_cast<std::uint32_t>(decim == 0 ? 1 : decim);
    const tyx::device_session::DeviceSessionCommandResult sent = session.dispatch_scan_command(
        {snapshot->identity.protocol_variant, "OscCaptureParam", {*captureId, kRequiredWaveMask, samples, decimation}});
    if (!sent.success) {
        {
            std::lock_guard lock(adapterMutex);
            lastErrorText = fromUtf8(sent.message);
        }
        TYX_LOG_WARN(kCategory, "startOscCapture dispatch rejected: " + sent.message);
        return false;
    }

    {
        std::lock_guard lock(adapterMutex);
        oscReceiver.beginLocked({*captureId, kRequiredWaveMask, samples, decimation});
    }
    TYX_LOG_INFO(kCategory, "startOscCapture dispatched; captureID=" + format_integer(*captureId) + ", waveMask=0x" +
                                hex8(kRequiredWaveMask) + ", sampleCount=" + format_integer(samples) +
                                ", decim=" + format_integer(decimation));
    return true;
}

QVariantMap DeviceAdapter::pollOscCapture() { return oscReceiver.poll(); }

// --- cancel, stop, results ----------------------------------------------------------------------

bool DeviceAdapter::cancelOscCaptureLocally() {
    std::uint32_t captureId = 0;
    {
        std::lock_guard lock(adapterMutex);
        if (!oscReceiver.inFlightLocked()) {
            return false;
        }
        oscReceiver.abandonLocked("cancelled by user");
        captureId = oscReceiver.captureIdLocked();
    }
    session.cancel_osc_capture();
    TYX_LOG_INFO(kCategory, "cancelOscCaptureLocally; captureID=" + format_integer(captureId));
    return true;
}

bool DeviceAdapter::requestOscCaptureStop() {
    std::string variant;
    {
        std::lock_guard lock(adapterMutex);
        const std::optional<tyx::device_session::DeviceSessionSnapshot> snapshot = session.snapshot();
        if (!snapshot) {
            lastErrorText = QStringLiteral("未找到设备会话，无法确认下位机示波器已停止");
            return false;
        }
        variant = snapshot->identity.protocol_variant;
    }
    const tyx::device_session::DeviceSessionCommandResult stopped =
        session.dispatch_scan_command({variant, "OscCaptureStop", {}});
    if (!stopped.success) {
        {
            std::lock_guard lock(adapterMutex);
            lastErrorText = fromUtf8(stopped.message);
        }
        TYX_LOG_WARN(kCategory, "cancelOscCapture device stop rejected; message=" + stopped.message);
        return false;
    }
    std::uint32_t captureId = 0;
    {
        std::lock_guard lock(adapterMutex);
        captureId = oscReceiver.captureIdLocked();
    }
    TYX_LOG_INFO(kCategory, "requestOscCaptureStop confirmed; captureID=" + format_integer(captureId));
    return true;
}

std::shared_ptr<const tyx::oscilloscopy::WaveformRepository> DeviceAdapter::oscWaveformRepository() const {
    std::lock_guard lock(adapterMutex);
    return oscReceiver.repositoryLocked();
}

QVariantMap DeviceAdapter::oscWaveformManifest() const {
    std::lock_guard lock(adapterMutex);
    return oscReceiver.manifestLocked();
}

}  // namespace tyx::desktop
