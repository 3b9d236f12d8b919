// SEM image scans: the start through the scan layer, the stop, and the pulse generator's
// brightness and contrast. The scan's lines are received by the adapter's ImageScanReceiver.

#include <algorithm>
#include <utility>

#include "adapter/device_adapter.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"
#include "tyx/scan/scan_plan.h"

namespace tyx::desktop {

namespace {

constexpr const char* kCategory = "acquisition";
constexpr const char* kTaskId = "sem-image-live";
constexpr const char* kScanName = "SEM Image Scan";
// The largest microsecond value whose hundredfold still fits 32 bits.
constexpr std::uint32_t kMaxDelayUs = 42949672u;
constexpr std::int32_t kDefaultCommandTimeoutMs = 30000;

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

std::uint32_t hundredthsOfMicrosecond(std::uint32_t microseconds) {
    return std::min(microseconds, kMaxDelayUs) * 100u;
}

std::uint32_t readBoundedUInt(const QVariantMap& request, const char* key, std::uint32_t defaultValue,
                              std::uint32_t minimum, std::uint32_t maximum) {
    const auto found = request.constFind(QString::fromLatin1(key));
    if (found == request.constEnd()) {
        return defaultValue;
    }
    bool ok = false;
    const std::uint32_t value = found->toUInt(&ok);
    return ok ? std::clamp(value, minimum, maximum) : defaultValue;
}

std::uint32_t effectiveResolution(int resolution) {
    switch (resolution) {
        case 512:
        case 1024:
        case 2048:
        case 4096: return static_cast<std::uint32_t>(resolution);
        default: return 1024;
    }
}

}  // namespace

void DeviceAdapter::failImageScanLocked(const QString& error) {
    lastErrorText = error;
    imageReceiver.fail();
}

QString DeviceAdapter::endpointSourceLocked() const {
    return QStringLiteral("TCP %1:%2").arg(endpointHost).arg(endpointPort);
}

bool DeviceAdapter::startImageScan(int resolution, const QVariantMap& request) {
    const std::uint32_t size = effectiveResolution(resolution);
    const tyx::settings::ImageScanSettings defaults = tyx::settings::default_image_scan_settings();
    const std::uint32_t sampleCount = readBoundedUInt(request, "sampleCount", defaults.sampleCount, 1, 65535);
    const std::uint32_t lineDelayUs = readBoundedUInt(request, "lineDelayUs", defaults.lineDelayUs, 0, 1000000);
    const std::uint32_t dwellTimeUs = readBoundedUInt(request, "dwellTimeUs", defaults.dwellTimeUs, 1, 1000000);

    ImageScanReceiver::PulseGenerator generator;
    {
        std::lock_guard lock(adapterMutex);
        imageReceiver.takeCoordinateSpace(request);
        session.set_command_timeout_ms(commandTimeoutMs == 0 ? kDefaultCommandTimeoutMs : commandTimeoutMs);
        lastErrorText.clear();
        if (!connected.load()) {
            failImageScanLocked(QStringLiteral("device is not connected"));
            return false;
        }
        imageReceiver.prepare({size, sampleCount, lineDelayUs, dwellTimeUs});
        generator = imageReceiver.pulseGenerator();
    }

    // Lines of an earlier scan must not enter the new image.
    (void)session.take_image_frames();

    const std::optional<tyx::device_session::DeviceSessionSnapshot> snapshot = session.snapshot();
    if (!snapshot) {
        std::lock_guard lock(adapterMutex);
        failImageScanLocked(QStringLiteral("device session snapshot is not available"));
        return false;
    }

    tyx::scan::ImageScanGeometry geometry = tyx::scan::make_image_scan_geometry(size, kTaskId);
    geometry.pg_reverse_x = static_cast<std::uint32_t>(generator.reverseX);
    geometry.pg_reverse_y = static_cast<std::uint32_t>(generator.reverseY);
    geometry.dwell_time = hundredthsOfMicrosecond(dwellTimeUs);
    geometry.sample_count = sampleCount;
    geometry.line_delay = hundredthsOfMicrosecond(lineDelayUs);
    const tyx::scan::ScanPlan plan = tyx::scan::make_image_scan_plan(geometry, kTaskId, kScanName);
    const tyx::scan::ScanCommandDispatcher dispatcher = [this](const tyx::models::ScanCommandDescriptor& command) {
        const tyx::device_session::DeviceSessionCommandResult sent = session.dispatch_scan_command(command);
        return tyx::scan::OnlineScanCommandDispatchResult{sent.success, sent.message};
    };
    const tyx::scan::OnlineScanResult started = tyx::scan::start_online_scan(plan, snapshot, dispatcher);

    std::lock_guard lock(adapterMutex);
    if (!started.ok) {
        failImageScanLocked(fromUtf8(started.message));
        return false;
    }
    imageReceiver.beginScanning();
    (void)imageReceiver.receive(endpointSourceLocked(), lastErrorText);  // lines that arrived meanwhile are stored
    return true;
}

QVariantMap DeviceAdapter::imageScanStatus() {
    std::lock_guard lock(adapterMutex);
    return imageReceiver.receive(endpointSourceLocked(), lastErrorText);
}

DeviceAdapter::ScannedImage DeviceAdapter::scannedImage() const {
    std::lock_guard lock(adapterMutex);
    return imageReceiver.scannedImage();
}

bool DeviceAdapter::stopImageScan() {
    {
        std::lock_guard lock(adapterMutex);
        lastErrorText.clear();
        if (!connected.load()) {
            failImageScanLocked(QStringLiteral("device is not connected"));
            return false;
        }
        if (!imageReceiver.active()) {
            imageReceiver.end();
            return true;
        }
        imageReceiver.markStopping();
    }
    // Named in the open session's dialect: the session refuses a 32-bit name on a 16-bit link,
    // which would leave the device scanning.
    const tyx::device_session::DeviceSessionCommandResult stopped = dispatchStopDataCompute();
    std::lock_guard lock(adapterMutex);
    imageReceiver.noteQueueDrops();
    if (!stopped.success) {
        lastErrorText = fromUtf8(stopped.message);
        imageReceiver.markStopRefused();
        return false;
    }
    imageReceiver.end();
    TYX_LOG_INFO(kCategory, "DeviceAdapter::stopImageScan image scan ended; received_rows=" +
                                tyx::foundation::format_integer(imageReceiver.receivedRows()) +
                                queueDropLogSuffix(imageReceiver.queueFramesDropped()));
    return true;
}

bool DeviceAdapter::applyPgAdjustParam(const tyx::settings::DeviceProfile& profile) {
    ImageScanReceiver::PulseGenerator generator;
    bool isConnectedNow = false;
    {
        std::lock_guard lock(adapterMutex);
        imageReceiver.setPulseGenerator(profile.tuning);
        generator = imageReceiver.pulseGenerator();
        isConnectedNow = connected.load();
    }
    if (!isConnectedNow) {
        return true;  // applies to the next scan and connection
    }
    const std::optional<tyx::device_session::DeviceSessionSnapshot> snapshot = session.snapshot();
    if (!snapshot) {
        std::lock_guard lock(adapterMutex);
        lastErrorText = QStringLiteral("device session snapshot is not available");
        return false;
    }
    const tyx::device_session::DeviceSessionCommandResult sent = session.dispatch_scan_command(
        {snapshot->identity.protocol_variant,
         "SetPgAdjustParam",
         {static_cast<std::uint32_t>(generator.brightnessAdc1), static_cast<std::uint32_t>(generator.contrastAdc1),
          static_cast<std::uint32_t>(generator.brightnessAdc2), static_cast<std::uint32_t>(generator.contrastAdc2)}});
    if (!sent.success) {
        std::lock_guard lock(adapterMutex);
        lastErrorText = fromUtf8(sent.message);
        return false;
    }
    return true;
}

}  // namespace tyx::desktop
