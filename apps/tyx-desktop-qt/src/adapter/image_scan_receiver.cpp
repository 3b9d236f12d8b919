// The image scan's lines checked and stored as rows, its preview and status values, and the
// scan at full resolution.

#include "adapter/image_scan_receiver.h"

#include <QVariantList>

#include <algorithm>

#include "adapter/device_adapter.h"
#include "tyx/device_session/device_session_service.h"
#include "tyx/scan/scan_plan.h"

namespace tyx::desktop {

namespace {

constexpr const char* kScanName = "SEM Image Scan";
constexpr const char* kTaskId = "sem-image-live";
constexpr std::uint32_t kPreviewLimit = 256;
// The largest microsecond value whose hundredfold still fits 32 bits.
constexpr std::uint32_t kMaxDelayUs = 42949672u;

QVariant u64(std::uint64_t value) { return QVariant::fromValue<qulonglong>(value); }

int hundredths(std::uint32_t microseconds) { return static_cast<int>(std::min(microseconds, kMaxDelayUs) * 100u); }

bool isBottomLeft(const QString& coordinateSpace) {
    return coordinateSpace == QLatin1String("image-pixel-bottom-left");
}

// Where the image scan's window lies in device units, for a scan of `resolution` lines.
void insertImageGeometry(QVariantMap& status, std::uint32_t resolution) {
    const tyx::scan::ImageScanGeometry geometry = tyx::scan::make_image_scan_geometry(resolution, kTaskId);
    status.insert(QStringLiteral("imageVisibleWidth"), static_cast<int>(geometry.visible_width));
    status.insert(QStringLiteral("imageVisibleHeight"), static_cast<int>(geometry.visible_height));
    status.insert(QStringLiteral("imageDeviceWindowStartX"), static_cast<int>(geometry.device_window_start_x));
    status.insert(QStringLiteral("imageDeviceWindowStartY"), static_cast<int>(geometry.device_window_start_y));
    status.insert(QStringLiteral("imageDeviceWindowEndX"), static_cast<int>(geometry.device_window_end_x));
    status.insert(QStringLiteral("imageDeviceWindowEndY"), static_cast<int>(geometry.device_window_end_y));
    status.insert(QStringLiteral("imageDeviceWindowStep"), static_cast<int>(geometry.device_window_step));
    status.insert(QStringLiteral("imageDeviceUnitsPerPixel"), imageDeviceUnitsPerPixel(resolution));
}

}  // namespace

double imageDeviceUnitsPerPixel(std::uint32_t resolution) {
    const tyx::scan::ImageScanGeometry geometry = tyx::scan::make_image_scan_geometry(resolution, kTaskId);
    return (static_cast<double>(geometry.device_window_end_x) - static_cast<double>(geometry.device_window_start_x)) /
           static_cast<double>(std::max<std::uint32_t>(geometry.visible_width, 1));
}

ImageScanReceiver::ImageScanReceiver(tyx::device_session::DeviceSessionService& session)
    : session(session), state(QStringLiteral("idle")), coordinateSpace(QStringLiteral("image-pixel")) {}

// --- settings and state -------------------------------------------------------------------------

void ImageScanReceiver::setPulseGenerator(const tyx::settings::DetectorTuning& tuning) {
    generator.brightnessAdc1 = static_cast<std::int32_t>(tuning.pgBrightnessAdc1);
    generator.contrastAdc1 = static_cast<std::int32_t>(tuning.pgContrastAdc1);
    generator.brightnessAdc2 = static_cast<std::int32_t>(tuning.pgBrightnessAdc2);
    generator.contrastAdc2 = static_cast<std::int32_t>(tuning.pgContrastAdc2);
    generator.reverseX = static_cast<std::int32_t>(tuning.pgReverseX);
    generator.reverseY = static_cast<std::int32_t>(tuning.pgReverseY);
}

void ImageScanReceiver::takeCoordinateSpace(const QVariantMap& request) {
    coordinateSpace = request.value(QStringLiteral("imageCoordinateSpace"), QStringLiteral("image-pixel")).toString();
    if (!isBottomLeft(coordinateSpace)) {
        coordinateSpace = QStringLiteral("image-pixel");
    }
}

void ImageScanReceiver::prepare(const Settings& requested) {
    state = QStringLiteral("preparing");
    settings = requested;
    rows.clear();
    queueDropped = 0;
}

void ImageScanReceiver::beginScanning() {
    scanActive = true;
    state = QStringLiteral("scanning");
}

void ImageScanReceiver::markStopping() { state = QStringLiteral("stopping"); }

void ImageScanReceiver::markStopRefused() { state = QStringLiteral("error"); }

void ImageScanReceiver::fail() {
    scanActive = false;
    state = QStringLiteral("error");
}

void ImageScanReceiver::end() {
    scanActive = false;
    state = QStringLiteral("idle");
}

void ImageScanReceiver::idleUnlessActive() {
    if (!scanActive) {
        state = QStringLiteral("idle");
    }
}

void ImageScanReceiver::clear() {
    end();
    rows.clear();
    settings.resolution = 0;
}

// --- lines --------------------------------------------------------------------------------------

void ImageScanReceiver::noteQueueDrops() {
    // The session counts since the last scan start, which only this scan's start can have been.
    if (!scanActive) {
        return;
    }
    if (const std::optional<tyx::device_session::DeviceSessionSnapshot> snapshot = session.snapshot()) {
        queueDropped = snapshot->queue_frames_dropped;
    }
}

QVariantMap ImageScanReceiver::receive(const QString& source, QString& lastError) {
    noteQueueDrops();
    bool changed = false;
    // Every queued line is applied, also after one failed: a bad line ends the scan but the
    // good lines that came with it are still stored.
    for (const tyx::driver::ImageFrameData& line : session.take_image_frames()) {
        changed = applyLine(line, lastError) || changed;
    }
    return changed ? previewStatus(source) : QVariantMap{};
}

bool ImageScanReceiver::applyLine(const tyx::driver::ImageFrameData& line, QString& lastError) {
    const std::uint32_t resolution = settings.resolution;
    const char* fault = nullptr;
    if (line.resolution == 0) {
        fault = "invalid-image-frame-resolution";
    } else if (line.line == 0) {
        fault = "invalid-image-frame-line";
    } else if (line.pixels.empty()) {
        fault = "empty-image-frame";
    } else if (resolution != 0 && resolution != line.resolution) {
        fault = "image-resolution-mismatch";
    } else if (line.line > line.resolution || (resolution != 0 && line.line > resolution)) {
        fault = "image-row-out-of-range";
    } else if (line.pixels.size() < line.resolution) {
        fault = "image-row-size-mismatch";
    }
    if (fault != nullptr) {
        lastError = QString::fromLatin1(fault);
        fail();
        return false;
    }

    bool changed = false;
    if (line.resolution != resolution) {
        settings.resolution = line.resolution;
        rows.clear();
        changed = true;
    }
    if (line.line > rows.size()) {
        rows.resize(line.line);
        changed = true;
    }
    std::vector<std::uint8_t>& row = rows[line.line - 1];
    if (row != line.pixels) {
        row = line.pixels;
        changed = true;
    }
    return changed;
}

// --- what is shown and stored -------------------------------------------------------------------

QVariantMap ImageScanReceiver::previewStatus(const QString& source) const {
    if (rows.empty() || settings.resolution == 0) {
        return {};
    }
    const std::size_t rowCount = rows.size();
    const std::size_t resolution = settings.resolution;
    const std::size_t height = std::clamp<std::size_t>(rowCount, 1, kPreviewLimit);
    const std::size_t width = std::clamp<std::size_t>(resolution, 1, kPreviewLimit);
    const bool bottomLeft = isBottomLeft(coordinateSpace);

    QVariantList previewRows;
    previewRows.reserve(static_cast<qsizetype>(height));
    for (std::size_t k = 0; k < height; ++k) {
        std::size_t g = std::min(k * rowCount / height, rowCount - 1);
        if (bottomLeft) {
            g = rowCount - 1 - g;
        }
        const std::vector<std::uint8_t>& sourceRow = rows[g];
        QVariantList values;
        if (sourceRow.empty()) {
            // Not received yet.
            values.fill(QVariant(0), static_cast<qsizetype>(width));
        } else {
            const std::size_t taken = std::max<std::size_t>(std::min(resolution, sourceRow.size()), 1);
            const std::size_t count = std::min(taken, width);
            values.reserve(static_cast<qsizetype>(count));
            for (std::size_t j = 0; j < count; ++j) {
                values.push_back(static_cast<int>(sourceRow[std::min(j * taken / count, taken - 1)]));
            }
        }
        previewRows.push_back(values);
    }

    const auto side = static_cast<int>(settings.resolution);
    QVariantMap status;
    status.insert(QStringLiteral("active"), scanActive);
    status.insert(QStringLiteral("name"), QString::fromLatin1(kScanName));
    status.insert(QStringLiteral("source"), source);
    status.insert(QStringLiteral("resolution"), side);
    status.insert(QStringLiteral("width"), side);
    status.insert(QStringLiteral("height"), side);
    status.insert(QStringLiteral("receivedRows"), static_cast<int>(rowCount));
    status.insert(QStringLiteral("previewWidth"), static_cast<int>(width));
    status.insert(QStringLiteral("previewHeight"), static_cast<int>(height));
    status.insert(QStringLiteral("rows"), previewRows);
    return status;
}

QVariantMap ImageScanReceiver::statusValues() const {
    QVariantMap status;
    status.insert(QStringLiteral("imageActive"), scanActive);
    status.insert(QStringLiteral("imageScanState"), state);
    status.insert(QStringLiteral("imageResolution"), static_cast<int>(settings.resolution));
    status.insert(QStringLiteral("imageReceivedRows"), static_cast<int>(rows.size()));
    status.insert(QStringLiteral("imageHeight"), static_cast<int>(settings.resolution));
    status.insert(QStringLiteral("imageSampleCount"), static_cast<int>(settings.sampleCount));
    status.insert(QStringLiteral("imageLineDelayUs"), static_cast<int>(settings.lineDelayUs));
    status.insert(QStringLiteral("imageDwellTimeUs"), static_cast<int>(settings.dwellTimeUs));
    status.insert(QStringLiteral("imagePointDelay"), hundredths(settings.dwellTimeUs));
    status.insert(QStringLiteral("imageLineDelay"), hundredths(settings.lineDelayUs));
    status.insert(QStringLiteral("imageBrightnessAdc1"), generator.brightnessAdc1);
    status.insert(QStringLiteral("imageContrastAdc1"), generator.contrastAdc1);
    status.insert(QStringLiteral("imageBrightnessAdc2"), generator.brightnessAdc2);
    status.insert(QStringLiteral("imageContrastAdc2"), generator.contrastAdc2);
    status.insert(QStringLiteral("imageQueueFramesDropped"), u64(queueDropped));
    status.insert(QStringLiteral("imageQueueDropNotice"), queueDropNotice(queueDropped));
    if (settings.resolution != 0) {
        insertImageGeometry(status, settings.resolution);
    }
    return status;
}

ScannedImage ImageScanReceiver::scannedImage() const {
    ScannedImage image;
    if (rows.empty() || settings.resolution == 0) {
        return image;
    }
    const std::size_t side = settings.resolution;
    const bool bottomLeft = isBottomLeft(coordinateSpace);
    image.width = image.height = static_cast<std::int32_t>(side);
    image.pixels.assign(side * side, 0);
    for (std::size_t line = 0; line < rows.size() && line < side; ++line) {
        const std::vector<std::uint8_t>& source = rows[line];
        if (source.empty()) {
            continue;
        }
        ++image.receivedRows;
        // Line 1 is the image's top row, or its bottom one in a bottom-left coordinate space.
        const std::size_t row = bottomLeft ? side - 1 - line : line;
        std::copy_n(source.begin(), std::min(side, source.size()),
                    image.pixels.begin() + static_cast<std::ptrdiff_t>(row * side));
    }
    image.deviceUnitsPerPixel = imageDeviceUnitsPerPixel(settings.resolution);
    return image;
}

}  // namespace tyx::desktop
