/*
 * Takes an image scan from the start request to a stored project image. Scan commands and polls
 * run as jobs on the worker queue, and each posts its result back to the owner, where finishStart,
 * finishPoll or finishStop updates the page and the poll timer. Once a scan is seen to be
 * complete, by the start itself or by a poll, its image is recorded and finalizeCompleted ends the
 * scan on the device. A stop by the user first records the rows received so far. assetRecorded_ is
 * reset by each start and keeps one scan from being stored twice.
 */
#include "app/image_scan.h"

#include <QDateTime>
#include <QTimer>
#include <optional>
#include <string>
#include <utility>

#include "actions/image_action_handler.h"
#include "actions/session_hub_action_handler.h"
#include "actions/shell_bridge.h"
#include "adapter/device_adapter.h"
#include "app/controller_geometry.h"
#include "app/controller_work_queue.h"
#include "app/settings_store.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/workstation/project_entry_controller.h"
#include "tyx/workstation/project_recording.h"

namespace tyx::desktop {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The queued jobs and the page's handlers capture this, so the object and all it refers to must
// outlive them.
ImageScan::ImageScan(Pages pages, DeviceAdapter& device, workstation::ProjectEntryController& projects,
                     const SettingsStore& settings, ControllerWorkQueue& worker, QTimer& pollTimer, Hooks hooks)
    : pages_(pages),
      device_(device),
      projects_(projects),
      settings_(settings),
      worker_(worker),
      pollTimer_(pollTimer),
      hooks_(std::move(hooks)) {}

void ImageScan::installHooks() {
    pages_.images.setStartImageScanHandler(
        [this](int resolution, const QVariantMap& request) { return start(resolution, request); });
    pages_.images.setStopImageScanHandler([this] { return stop(); });
}

// True means that the start was queued, not that the device is scanning; finishStart brings the
// real outcome. False means that nothing was queued.
bool ImageScan::start(int resolution, const QVariantMap& request) {
    ImageActionHandler& images = pages_.images;
    const std::optional<models::ProjectSnapshot> project = projects_.active_project();
    if (!project) {
        TYX_LOG_WARN("acquisition", "startImageScan rejected: no active project (R5 hard-gate)");
        images.setImageScanActive(false);
        return false;
    }
    // Connected like "device.connect", in sight of the monitor: an image from whatever answers
    // on a default address must never be stored as the microscope's.
    if (!device_.isConnected() && !hooks_.connectDevice()) {
        pollTimer_.stop();
        images.setImageScanActive(false);
        // Built on the status already shown, so entries not set here keep their values.
        QVariantMap status = images.imageScanStatus();
        status.insert(QStringLiteral("imageActive"), false);
        status.insert(QStringLiteral("imageScanState"), QStringLiteral("error"));
        // Where and why, in words: the images page shows it as it is.
        status.insert(QStringLiteral("lastError"), pages_.sessionHub.connectionError());
        hooks_.publishStatus(status);
        TYX_LOG_WARN("acquisition",
                     "startImageScan rejected: device not connected, " + device_.lastError().toStdString());
        return false;
    }
    QVariantMap scanRequest = request;
    // Replaces whatever the request carried: the project decides the coordinate space.
    scanRequest.insert(QStringLiteral("imageCoordinateSpace"), fromUtf8(project->imageCoordinateSpace));

    // Stays stopped until finishStart knows whether there is a scan to poll.
    pollTimer_.stop();
    assetRecorded_ = false;
    images.setImageScanActive(true);
    // Clears the last scan's preview. With assetRecorded_ just reset, a stop before the first new
    // row would otherwise store the old rows as this scan's image.
    images.setSemImage({});

    QVariantMap status = images.imageScanStatus();
    status.insert(QStringLiteral("connected"), pages_.shell.deviceConnected());
    status.insert(QStringLiteral("imageActive"), true);
    status.insert(QStringLiteral("imageScanState"), QStringLiteral("preparing"));
    status.insert(QStringLiteral("imageResolution"), resolution);
    // The scan is announced as square: a resolution of 512 shows 0 of 512 rows received.
    status.insert(QStringLiteral("imageHeight"), resolution);
    status.insert(QStringLiteral("imageReceivedRows"), 0);
    hooks_.publishStatus(status);

    // Set before the job is queued, so the start command already runs under the configured
    // timeout.
    device_.setSessionCommandTimeoutMs(static_cast<int>(settings_.current().acquisition.scanTimeoutMs));
    worker_.enqueue(
        "image-scan-start",
        [this, resolution, scanRequest] {
            // Checked again on the worker, since the connection may have dropped while the job
            // waited. If the scan did not start, semImage stays empty and the page's preview is
            // left alone.
            const bool started = device_.isConnected() && device_.startImageScan(resolution, scanRequest);
            QVariantMap deviceStatus = device_.deviceStatus();
            QVariantMap semImage = started ? device_.imageScanStatus() : QVariantMap{};
            worker_.postToOwner([this, started, deviceStatus = std::move(deviceStatus), semImage = std::move(semImage)] {
                finishStart(started, deviceStatus, semImage);
            });
        },
        [this] { finishStart(false, device_.deviceStatus(), {}); });
    return true;
}

// Runs on the owner's side. A scan can already be complete here, in which case it is recorded and
// ended without the timer being started.
void ImageScan::finishStart(bool started, const QVariantMap& deviceStatus, const QVariantMap& semImage) {
    pages_.images.setImageScanActive(started);
    hooks_.publishStatus(deviceStatus);
    if (!semImage.isEmpty()) {
        pages_.images.setSemImage(semImage);
    }
    if (started && isImageScanComplete(semImage, deviceStatus)) {
        const bool recordedBefore = assetRecorded_;
        recordAsset(semImage, deviceStatus);
        // Asks whether the image had been recorded before this call, not whether the save
        // succeeded. A failed save therefore still ends the scan on the device, and assetRecorded_
        // stays false so that a stop may try again.
        if (!recordedBefore) {
            finalizeCompleted();
            return;
        }
    }
    if (!started) {
        pollTimer_.stop();
    } else if (!pollTimer_.isActive()) {
        pollTimer_.start();
    }
}

void ImageScan::poll() {
    // One poll at a time: a call made while the last one is still queued or unanswered is dropped,
    // so a slow device does not pile up jobs. The flag is released by finishPoll, or by the
    // queue's other callback below.
    if (pollBusy_.exchange(true)) {
        return;
    }
    worker_.enqueue(
        "image-poll",
        [this] {
            QVariantMap image = device_.imageScanStatus();
            QVariantMap status = device_.deviceStatus();
            worker_.postToOwner(
                [this, image = std::move(image), status = std::move(status)] { finishPoll(image, status); });
        },
        [this] { pollBusy_.store(false); });
}

void ImageScan::finishPoll(const QVariantMap& semImage, const QVariantMap& deviceStatus) {
    // An empty answer keeps the last preview on the page instead of blanking it.
    if (!semImage.isEmpty()) {
        pages_.images.setSemImage(semImage);
    }
    hooks_.publishStatus(deviceStatus);
    const bool active = deviceStatus.value(QStringLiteral("imageActive")).toBool();
    pages_.images.setImageScanActive(active);
    bool finalized = false;
    if (isImageScanComplete(semImage, deviceStatus)) {
        const bool recordedBefore = assetRecorded_;
        recordAsset(semImage, deviceStatus);
        if (!recordedBefore) {
            finalizeCompleted();
            finalized = true;
        }
    }
    // Covers a scan that ended without being complete, and one recorded earlier. After
    // finalizeCompleted the timer is already stopped.
    if (!finalized && !active) {
        pollTimer_.stop();
    }
    // Released last, so that no new poll is queued until this result has been applied in full.
    pollBusy_.store(false);
}

void ImageScan::finalizeCompleted() {
    // The page shows the end at once, while the device is told by a job that may have to wait in
    // the queue.
    showEnding(QStringLiteral("completed"));
    const auto finish = [this] { finishStop(pages_.images.imageScanStatus()); };
    worker_.enqueue(
        "image-scan-finish",
        [this] {
            (void)device_.stopImageScan();
            QVariantMap deviceStatus = device_.deviceStatus();
            // Overrides the device's own report, so the page keeps showing a completed scan
            // whatever state the stop command leaves behind.
            deviceStatus.insert(QStringLiteral("imageActive"), false);
            deviceStatus.insert(QStringLiteral("imageScanState"), QStringLiteral("completed"));
            worker_.postToOwner([this, deviceStatus = std::move(deviceStatus)] { finishStop(deviceStatus); });
        },
        finish);
}

// Shared by the completed and the stopped ending: it changes the page and the timer only and sends
// nothing to the device.
void ImageScan::showEnding(const QString& state) {
    pollTimer_.stop();
    pages_.images.setImageScanActive(false);
    QVariantMap status = pages_.images.imageScanStatus();
    status.insert(QStringLiteral("imageActive"), false);
    status.insert(QStringLiteral("imageScanState"), state);
    hooks_.publishStatus(status);
}

void ImageScan::finishStop(const QVariantMap& deviceStatus) {
    // Repeated after showEnding because results queued earlier may have arrived in between: a
    // finishStart that was still on its way can have restarted the timer and marked the scan
    // active.
    pollTimer_.stop();
    pages_.images.setImageScanActive(false);
    QVariantMap status = deviceStatus;
    // A save that failed stays visible after the device's own status comes back.
    const QVariantMap shown = pages_.images.imageScanStatus();
    // The device's own lastError wins if it reports one. Once the image is recorded, an older
    // error is no longer carried over.
    if (!assetRecorded_ && shown.contains(QStringLiteral("lastError")) &&
        !status.contains(QStringLiteral("lastError"))) {
        status.insert(QStringLiteral("lastError"), shown.value(QStringLiteral("lastError")));
    }
    hooks_.publishStatus(status);
}

bool ImageScan::stop() {
    const QVariantMap semImage = pages_.images.semImage();
    // Keeps a partial scan: whatever rows the page holds are stored before the device is told to
    // stop. Without rows, or with the image already stored, nothing is recorded.
    if (!assetRecorded_ && !semImage.value(QStringLiteral("rows")).toList().isEmpty()) {
        recordAsset(semImage, pages_.images.imageScanStatus());
    }
    showEnding(QStringLiteral("stopping"));
    worker_.enqueue(
        "image-scan-stop",
        [this] {
            (void)device_.stopImageScan();
            QVariantMap deviceStatus = device_.deviceStatus();
            worker_.postToOwner([this, deviceStatus = std::move(deviceStatus)] { finishStop(deviceStatus); });
        },
        [this] { finishStop(pages_.images.imageScanStatus()); });
    return true;
}

// True means that the matter is settled, which includes having nowhere to store the image; false
// means already recorded or not saved. The callers here go by assetRecorded_ instead of the
// result.
bool ImageScan::recordAsset(const QVariantMap& semImage, const QVariantMap& status) {
    if (assetRecorded_) {
        return false;
    }
    const std::optional<models::ProjectSnapshot> project = projects_.active_project();
    if (!project) {
        // Marked as recorded although nothing was stored, so later polls do not try again for a
        // scan that has no project to go to.
        assetRecorded_ = true;
        return true;
    }
    const models::AreaRecord* area = findProjectImageNode(*project, project->currentNodeId);
    // An image is filed under its area's image context; without one it is dropped in the same way.
    if (area == nullptr || area->imageContextNodeId.empty()) {
        assetRecorded_ = true;
        return true;
    }
    const QString capturedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    // One stamp serves both the asset id and the display name, so the two can be matched.
    const std::string stamp = compactTimestamp(capturedAt);
    const int resolution = status.value(QStringLiteral("imageResolution")).toInt();
    const QString widthKey = QStringLiteral("width");
    const QString heightKey = QStringLiteral("height");

    workstation::AcquisitionImageRequest request;
    request.areaId = area->areaId;
    request.imageContextNodeId = area->imageContextNodeId;
    request.assetId = "asset-sem-" + stamp;
    request.sourcePathHint = semImage.value(QStringLiteral("source")).toString().toStdString();
    request.displayName = "SEM_live_" + stamp + ".pgm";
    // Provisional size from the preview, or the square resolution where the preview names none; a
    // scan held by the adapter replaces it below.
    request.widthPx = semImage.contains(widthKey) ? semImage.value(widthKey).toInt() : resolution;
    request.heightPx = semImage.contains(heightKey) ? semImage.value(heightKey).toInt() : resolution;
    request.importedAt = capturedAt.toStdString();
    // The scan itself is stored, at its resolution and depth with its scale; the page's preview
    // rows are a display matter and stand in only when the adapter holds no scan.
    DeviceAdapter::ScannedImage scanned = device_.scannedImage();
    // With a preview 256 wide and a scan 1024 wide, the asset is stored at 1024. The pixels are
    // moved out, so scanned.pixels is not to be read afterwards.
    if (scanned.width > 0 && !scanned.pixels.empty()) {
        request.pixels = std::move(scanned.pixels);
        request.pixelWidth = scanned.width;
        request.pixelHeight = scanned.height;
        request.widthPx = scanned.width;
        request.heightPx = scanned.height;
        request.deviceUnitsPerPixel = scanned.deviceUnitsPerPixel;
    } else {
        // The preview carries no scale, so deviceUnitsPerPixel keeps the request's default here.
        ScanImagePixels pixels = scanImagePixels(semImage, status);
        request.pixels = std::move(pixels.pixels);
        request.pixelWidth = pixels.width;
        request.pixelHeight = pixels.height;
    }

    const workstation::ProjectOperationResult saved = projects_.save_acquisition_image(request);
    if (!saved.success) {
        // Not marked as recorded: the user sees why, and a stop may try again.
        TYX_LOG_WARN("acquisition", "recordImageScanAsset: save_acquisition_image failed, reason=" + saved.message);
        QVariantMap shown = pages_.images.imageScanStatus();
        shown.insert(QStringLiteral("lastError"), fromUtf8(saved.message));
        hooks_.publishStatus(shown);
        return false;
    }
    // Set before the hook runs, so a call that leads back here finds the image already recorded.
    assetRecorded_ = true;
    hooks_.imageStored();
    return true;
}

}  // namespace tyx::desktop
