// SEM image scans: the start through the scan layer, the image lines the session queues checked
// and stored as rows, a preview of at most 256 x 256 values, the stop, and the pulse generator's
// brightness and contrast.

#include <QVariantList>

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
constexpr std::uint32_t kPreviewLimit = 256;
// The largest microsecond value whose hundredfold still fits 32 bits.
constexpr std::uint32_t kMaxDelayUs = 42949672u;
constexpr std::int32_t kDefaultCommandTimeoutMs = 30000;

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

std::uint32_t hundredthsOfMicrosecond(std::uint32_t microseconds) {
    return std::min(microseconds, kMaxDelayUs) * 100u;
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

std::uint32_t DeviceAdapter::readBoundedUInt(const QVariantMap& request, const char* key, std::uint32_t defaultValue,
                                             std::uint32_t minimum, std::uint32_t maximum) {
    const auto found = request.constFind(QString::fromLatin1(key));
    if (found == request.constEnd()) {
        return defaultValue;
    }
    bool ok = false;
    const std::uint32_t value = found->toUInt(&ok);
    return ok ? std::clamp(value, minimum, maximum) : defaultValue;
}

void DeviceAdapter::failImageScanLocked(const QString& error) {
    lastErrorText = error;
    imageScanActive = false;
    imageScanState = QStringLiteral("error");
}

bool DeviceAdapter::startImageScan(int resolution, const QVariantMap& request) {
    const std::uint32_t size = effectiveResolution(resolution);
    const tyx::settings::ImageScanSettings defaults = tyx::settings::default_image_scan_settings();
    const std::uint32_t sampleCount = readBoundedUInt(request, "sampleCount", defaults.sampleCount, 1, 65535);
    const std::uint32_t lineDelayUs = readBoundedUInt(request, "lineDelayUs", defaults.lineDelayUs, 0, 1000000);
    const std::uint32_t dwellTimeUs = readBoundedUInt(request, "dwellTimeUs", defaults.dwellTimeUs, 1, 1000000);

    std::int32_t reverseX = 0;
    std::int32_t reverseY = 0;
    {
        std::lock_guard lock(adapterMutex);
        imageCoordinateSpace = request.value(QStringLiteral("imageCoordinateSpace"), QStringLiteral("image-pixel")).toString();
        if (imageCoordinateSpace != QLatin1String("image-pixel-bottom-left")) {
            imageCoordinateSpace = QStringLiteral("image-pixel");
        }
        session.set_command_timeout_ms(commandTimeoutMs == 0 ? kDefaultCommandTimeoutMs : commandTimeoutMs);
        lastErrorText.clear();
        if (!connected.load()) {
            failImageScanLocked(QStringLiteral("device is not connected"));
            return false;
        }
        imageScanState = QStringLiteral("preparing");
        imageSampleCount = sampleCount;
        imageLineDelayUs = lineDelayUs;
        imageDwellTimeUs = dwellTimeUs;
        reverseX = imageReverseX;
        reverseY = imageReverseY;
        imageRows.clear();
        imageResolution = size;
        imageQueueFramesDropped = 0;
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
    geometry.pg_reverse_x = static_cast<std::uint32_t>(reverseX);
    geometry.pg_reverse_y = static_cast<std::uint32_t>(reverseY);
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
    imageScanActive = true;
    imageScanState = QStringLiteral("scanning");
    (void)drainImageFramesLocked();  // lines that arrived meanwhile are stored
    return true;
}

QVariantMap DeviceAdapter::imageScanStatus() {
    std::lock_guard lock(adapterMutex);
    return drainImageFramesLocked();
}

void DeviceAdapter::noteImageQueueDropsLocked() {
    // The session counts since the last scan start, which only this scan's start can have been.
    if (!imageScanActive) {
        return;
    }
    if (const std::optional<tyx::device_session::DeviceSessionSnapshot> snapshot = session.snapshot()) {
        imageQueueFramesDropped = snapshot->queue_frames_dropped;
    }
}

QVariantMap DeviceAdapter::drainImageFramesLocked() {
    noteImageQueueDropsLocked();
    bool changed = false;
    // Every queued line is applied, also after one failed: a bad line ends the scan but the
    // good lines that came with it are still stored.
    for (const tyx::driver::ImageFrameData& frame : session.take_image_frames()) {
        changed = applyImageFrameLocked(frame) || changed;
    }
    return changed ? buildImageScanStatusLocked() : QVariantMap{};
}

bool DeviceAdapter::applyImageFrameLocked(const tyx::driver::ImageFrameData& frame) {
    const char* fault = nullptr;
    if (frame.resolution == 0) {
        fault = "invalid-image-frame-resolution";
    } else if (frame.line == 0) {
        fault = "invalid-image-frame-line";
    } else if (frame.pixels.empty()) {
        fault = "empty-image-frame";
    } else if (imageResolution != 0 && imageResolution != frame.resolution) {
        fault = "image-resolution-mismatch";
    } else if (frame.line > frame.resolution || (imageResolution != 0 && frame.line > imageResolution)) {
        fault = "image-row-out-of-range";
    } else if (frame.pixels.size() < frame.resolution) {
        fault = "image-row-size-mismatch";
    }
    if (fault != nullptr) {
        failImageScanLocked(QString::fromLatin1(fault));
        return false;
    }

    bool changed = false;
    if (frame.resolution != imageResolution) {
        imageResolution = frame.resolution;
        imageRows.clear();
        changed = true;
    }
    if (frame.line > imageRows.size()) {
        imageRows.resize(frame.line);
        changed = true;
    }
    std::vector<std::uint8_t>& row = imageRows[frame.line - 1];
    if (row != frame.pixels) {
        row = frame.pixels;
        changed = true;
    }
    return changed;
}

QVariantMap DeviceAdapter::buildImageScanStatusLocked() const {
    if (imageRows.empty() || imageResolution == 0) {
        return {};
    }
    const std::size_t rowCount = imageRows.size();
    const std::size_t resolution = imageResolution;
    const std::size_t height = std::clamp<std::size_t>(rowCount, 1, kPreviewLimit);
    const std::size_t width = std::clamp<std::size_t>(resolution, 1, kPreviewLimit);
    const bool bottomLeft = imageCoordinateSpace == QLatin1String("image-pixel-bottom-left");

    QVariantList rows;
    rows.reserve(static_cast<qsizetype>(height));
    for (std::size_t k = 0; k < height; ++k) {
        std::size_t g = std::min(k * rowCount / height, rowCount - 1);
        if (bottomLeft) {
            g = rowCount - 1 - g;
        }
        const std::vector<std::uint8_t>& source = imageRows[g];
        QVariantList values;
        if (source.empty()) {
            // Not received yet.
            values.fill(QVariant(0), static_cast<qsizetype>(width));
        } else {
            const std::size_t taken = std::max<std::size_t>(std::min(resolution, source.size()), 1);
            const std::size_t count = std::min(taken, width);
            values.reserve(static_cast<qsizetype>(count));
            for (std::size_t j = 0; j < count; ++j) {
                values.push_back(static_cast<int>(source[std::min(j * taken / count, taken - 1)]));
            }
        }
        rows.push_back(values);
    }

    const auto side = static_cast<int>(imageResolution);
    QVariantMap status;
    status.insert(QStringLiteral("active"), imageScanActive);
    status.insert(QStringLiteral("name"), QString::fromLatin1(kScanName));
    status.insert(QStringLiteral("source"), QStringLiteral("TCP %1:%2").arg(endpointHost).arg(endpointPort));
    status.insert(QStringLiteral("resolution"), side);
    status.insert(QStringLiteral("width"), side);
    status.insert(QStringLiteral("height"), side);
    status.insert(QStringLiteral("receivedRows"), static_cast<int>(rowCount));
    status.insert(QStringLiteral("previewWidth"), static_cast<int>(width));
    status.insert(QStringLiteral("previewHeight"), static_cast<int>(height));
    status.insert(QStringLiteral("rows"), rows);
    return status;
}

DeviceAdapter::ScannedImage DeviceAdapter::scannedImage() const {
    std::lock_guard lock(adapterMutex);
    ScannedImage image;
    if (imageRows.empty() || imageResolution == 0) {
        return image;
    }
    const std::size_t side = imageResolution;
    const bool bottomLeft = imageCoordinateSpace == QLatin1String("image-pixel-bottom-left");
    image.width = image.height = static_cast<std::int32_t>(side);
    image.pixels.assign(side * side, 0);
    for (std::size_t line = 0; line < imageRows.size() && line < side; ++line) {
        const std::vector<std::uint8_t>& source = imageRows[line];
        if (source.empty()) {
            continue;
        }
        ++image.receivedRows;
        // Line 1 is the image's top row, or its bottom one in a bottom-left coordinate space.
        const std::size_t row = bottomLeft ? side - 1 - line : line;
        std::copy_n(source.begin(), std::min(side, source.size()), image.pixels.begin() + static_cast<std::ptrdiff_t>(row * side));
    }
    image.deviceUnitsPerPixel = imageDeviceUnitsPerPixel(imageResolution);
    return image;
}

bool DeviceAdapter::stopImageScan() {
    {
        std::lock_guard lock(adapterMutex);
        lastErrorText.clear();
        if (!connected.load()) {
            failImageScanLocked(QStringLiteral("device is not connected"));
            return false;
        }
        if (!imageScanActive) {
            imageScanState = QStringLiteral("idle");
            return true;
        }
        imageScanState = QStringLiteral("stopping");
    }
    // Named in the open session's dialect: the session refuses a 32-bit name on a 16-bit link,
    // which would leave the device scanning.
    const tyx::device_session::DeviceSessionCommandResult stopped = dispatchStopDataCompute();
    std::lock_guard lock(adapterMutex);
    noteImageQueueDropsLocked();
    if (!stopped.success) {
        lastErrorText = fromUtf8(stopped.message);
        imageScanState = QStringLiteral("error");
        return false;
    }
    imageScanActive = false;
    imageScanState = QStringLiteral("idle");
    TYX_LOG_INFO(kCategory, "DeviceAdapter::stopImageScan image scan ended; received_rows=" +
                                tyx::foundation::format_integer(imageRows.size()) +
                                queueDropLogSuffix(imageQueueFramesDropped));
    return true;
}

bool DeviceAdapter::applyPgAdjustParam(const tyx::settings::DeviceProfile& profile) {
    const tyx::settings::DetectorTuning& tuning = profile.tuning;
    const auto brightness1 = static_cast<std::int32_t>(tuning.pgBrightnessAdc1);
    const auto contrast1 = static_cast<std::int32_t>(tuning.pgContrastAdc1);
    const auto brightness2 = static_cast<std::int32_t>(tuning.pgBrightnessAdc2);
    const auto contrast2 = static_cast<std::int32_t>(tuning.pgContrastAdc2);
    bool isConnectedNow = false;
    {
        std::lock_guard lock(adapterMutex);
        imageBrightnessAdc1 = brightness1;
        imageContrastAdc1 = contrast1;
        imageBrightnessAdc2 = brightness2;
        imageContrastAdc2 = contrast2;
        imageReverseX = static_cast<std::int32_t>(tuning.pgReverseX);
        imageReverseY = static_cast<std::int32_t>(tuning.pgReverseY);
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
         {static_cast<std::uint32_t>(brightness1), static_cast<std::uint32_t>(contrast1),
          static_cast<std::uint32_t>(brightness2), static_cast<std::uint32_t>(contrast2)}});
    if (!sent.success) {
        std::lock_guard lock(adapterMutex);
        lastErrorText = fromUtf8(sent.message);
        return false;
    }
    return true;
}

}  // namespace tyx::desktop
