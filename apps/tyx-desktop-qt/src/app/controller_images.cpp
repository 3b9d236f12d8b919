// The controller's SEM image side: scan start and stop, the image poll's GUI part, storing the
// scanned image in the project, and the images page's assets and regions rebuilt from it.

#include <QDateTime>

#include "app/controller_geometry.h"
#include "app/desktop_app_controller.h"
#include "app/geometry_names.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/workspace/workspace_content.h"
#include "tyx/workstation/project_recording.h"

namespace tyx::desktop {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

void DesktopAppController::installImageHooks() {
    imageActions_.setStartImageScanHandler(
        [this](int resolution, const QVariantMap& request) { return startImageScan(resolution, request); });
    imageActions_.setStopImageScanHandler([this] { return stopImageScan(); });
    imageActions_.setUpsertRoiOverlayHandler([this](const QVariantMap& overlay) { return recordRoiOverlay(overlay); });
    imageActions_.setDeleteRoiOverlayHandler([this](const QString& id) { return deleteRoiOverlay(id); });
    imageActions_.setRenameRoiOverlayHandler(
        [this](const QString& id, const QString& name) { return renameRoiOverlay(id, name); });
}

void DesktopAppController::publishImageScanStatus(const QVariantMap& status) { publishDeviceStatusToHandlers(status); }

bool DesktopAppController::startImageScan(int resolution, const QVariantMap& request) {
    const std::optional<models::ProjectSnapshot> project = projectEntryController_.active_project();
    if (!project) {
        TYX_LOG_WARN("acquisition", "startImageScan rejected: no active project (R5 hard-gate)");
        imageActions_.setImageScanActive(false);
        return false;
    }
    // Connected like "device.connect", in sight of the monitor: an image from whatever answers
    // on a default address must never be stored as the microscope's.
    if (!deviceAdapter_.isConnected() && !connectActiveDeviceProfile()) {
        imagePollTimer_.stop();
        imageActions_.setImageScanActive(false);
        QVariantMap status = imageActions_.imageScanStatus();
        status.insert(QStringLiteral("imageActive"), false);
        status.insert(QStringLiteral("imageScanState"), QStringLiteral("error"));
        // Where and why, in words: the images page shows it as it is.
        status.insert(QStringLiteral("lastError"), sessionHubActions_.connectionError());
        publishImageScanStatus(status);
        TYX_LOG_WARN("acquisition", "startImageScan rejected: device not connected, " +
                                        deviceAdapter_.lastError().toStdString());
        return false;
    }
    QVariantMap scanRequest = request;
    scanRequest.insert(QStringLiteral("imageCoordinateSpace"), fromUtf8(project->imageCoordinateSpace));

    imagePollTimer_.stop();
    imageAssetRecorded_ = false;
    imageActions_.setImageScanActive(true);
    imageActions_.setSemImage({});

    QVariantMap status = imageActions_.imageScanStatus();
    status.insert(QStringLiteral("connected"), shellBridge_.deviceConnected());
    status.insert(QStringLiteral("imageActive"), true);
    status.insert(QStringLiteral("imageScanState"), QStringLiteral("preparing"));
    status.insert(QStringLiteral("imageResolution"), resolution);
    status.insert(QStringLiteral("imageHeight"), resolution);
    status.insert(QStringLiteral("imageReceivedRows"), 0);
    publishImageScanStatus(status);

    deviceAdapter_.setSessionCommandTimeoutMs(static_cast<int>(currentSettings().acquisition.scanTimeoutMs));
    enqueueWorkerTask(
        "image-scan-start",
        [this, resolution, scanRequest] {
            const bool started = deviceAdapter_.isConnected() && deviceAdapter_.startImageScan(resolution, scanRequest);
            QVariantMap deviceStatus = deviceAdapter_.deviceStatus();
            QVariantMap semImage = started ? deviceAdapter_.imageScanStatus() : QVariantMap{};
            postToGui([this, started, deviceStatus = std::move(deviceStatus), semImage = std::move(semImage)] {
                finishImageScanStart(started, deviceStatus, semImage);
            });
        },
        [this] { finishImageScanStart(false, deviceAdapter_.deviceStatus(), {}); });
    return true;
}

void DesktopAppController::finishImageScanStart(bool started, const QVariantMap& deviceStatus,
                                                const QVariantMap& semImage) {
    imageActions_.setImageScanActive(started);
    publishImageScanStatus(deviceStatus);
    if (!semImage.isEmpty()) {
        imageActions_.setSemImage(semImage);
    }
    if (started && isImageScanComplete(semImage, deviceStatus)) {
        const bool recordedBefore = imageAssetRecorded_;
        recordImageScanAsset(semImage, deviceStatus);
        if (!recordedBefore) {
            finalizeCompletedImageScan();
            return;
        }
    }
    if (!started) {
        imagePollTimer_.stop();
    } else if (!imagePollTimer_.isActive()) {
        imagePollTimer_.start();
    }
}

void DesktopAppController::finishImagePoll(const QVariantMap& semImage, const QVariantMap& deviceStatus) {
    if (!semImage.isEmpty()) {
        imageActions_.setSemImage(semImage);
    }
    publishImageScanStatus(deviceStatus);
    const bool active = deviceStatus.value(QStringLiteral("imageActive")).toBool();
    imageActions_.setImageScanActive(active);
    bool finalized = false;
    if (isImageScanComplete(semImage, deviceStatus)) {
        const bool recordedBefore = imageAssetRecorded_;
        recordImageScanAsset(semImage, deviceStatus);
        if (!recordedBefore) {
            finalizeCompletedImageScan();
            finalized = true;
        }
    }
    if (!finalized && !active) {
        imagePollTimer_.stop();
    }
    imagePollBusy_.store(false);
}

void DesktopAppController::finalizeCompletedImageScan() {
    showImageScanEnding(QStringLiteral("completed"));
    const auto finish = [this] { finishImageScanStop(imageActions_.imageScanStatus()); };
    enqueueWorkerTask(
        "image-scan-finish",
        [this] {
            (void)deviceAdapter_.stopImageScan();
            QVariantMap deviceStatus = deviceAdapter_.deviceStatus();
            deviceStatus.insert(QStringLiteral("imageActive"), false);
            deviceStatus.insert(QStringLiteral("imageScanState"), QStringLiteral("completed"));
            postToGui([this, deviceStatus = std::move(deviceStatus)] { finishImageScanStop(deviceStatus); });
        },
        finish);
}

void DesktopAppController::showImageScanEnding(const QString& state) {
    imagePollTimer_.stop();
    imageActions_.setImageScanActive(false);
    QVariantMap status = imageActions_.imageScanStatus();
    status.insert(QStringLiteral("imageActive"), false);
    status.insert(QStringLiteral("imageScanState"), state);
    publishImageScanStatus(status);
}

void DesktopAppController::finishImageScanStop(const QVariantMap& deviceStatus) {
    imagePollTimer_.stop();
    imageActions_.setImageScanActive(false);
    QVariantMap status = deviceStatus;
    // A save that failed stays visible after the device's own status comes back.
    const QVariantMap shown = imageActions_.imageScanStatus();
    if (!imageAssetRecorded_ && shown.contains(QStringLiteral("lastError")) &&
        !status.contains(QStringLiteral("lastError"))) {
        status.insert(QStringLiteral("lastError"), shown.value(QStringLiteral("lastError")));
    }
    publishImageScanStatus(status);
}

bool DesktopAppController::stopImageScan() {
    const QVariantMap semImage = imageActions_.semImage();
    if (!imageAssetRecorded_ && !semImage.value(QStringLiteral("rows")).toList().isEmpty()) {
        recordImageScanAsset(semImage, imageActions_.imageScanStatus());
    }
    showImageScanEnding(QStringLiteral("stopping"));
    enqueueWorkerTask(
        "image-scan-stop",
        [this] {
            (void)deviceAdapter_.stopImageScan();
            QVariantMap deviceStatus = deviceAdapter_.deviceStatus();
            postToGui([this, deviceStatus = std::move(deviceStatus)] { finishImageScanStop(deviceStatus); });
        },
        [this] { finishImageScanStop(imageActions_.imageScanStatus()); });
    return true;
}

bool DesktopAppController::recordImageScanAsset(const QVariantMap& semImage, const QVariantMap& status) {
    if (imageAssetRecorded_) {
        return false;
    }
    const std::optional<models::ProjectSnapshot> project = projectEntryController_.active_project();
    if (!project) {
        imageAssetRecorded_ = true;
        return true;
    }
    const models::AreaRecord* area = findProjectImageNode(*project, project->currentNodeId);
    if (area == nullptr || area->imageContextNodeId.empty()) {
        imageAssetRecorded_ = true;
        return true;
    }
    const QString capturedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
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
    request.widthPx = semImage.contains(widthKey) ? semImage.value(widthKey).toInt() : resolution;
    request.heightPx = semImage.contains(heightKey) ? semImage.value(heightKey).toInt() : resolution;
    request.importedAt = capturedAt.toStdString();
    // The scan itself is stored, at its resolution and depth with its scale; the page's preview
    // rows are a display matter and stand in only when the adapter holds no scan.
    DeviceAdapter::ScannedImage scanned = deviceAdapter_.scannedImage();
    if (scanned.width > 0 && !scanned.pixels.empty()) {
        request.pixels = std::move(scanned.pixels);
        request.pixelWidth = scanned.width;
        request.pixelHeight = scanned.height;
        request.widthPx = scanned.width;
        request.heightPx = scanned.height;
        request.deviceUnitsPerPixel = scanned.deviceUnitsPerPixel;
    } else {
        ScanImagePixels pixels = scanImagePixels(semImage, status);
        request.pixels = std::move(pixels.pixels);
        request.pixelWidth = pixels.width;
        request.pixelHeight = pixels.height;
    }

    const workstation::ProjectOperationResult saved = projectEntryController_.save_acquisition_image(request);
    if (!saved.success) {
        // Not marked as recorded: the user sees why, and a stop may try again.
        TYX_LOG_WARN("acquisition", "recordImageScanAsset: save_acquisition_image failed, reason=" + saved.message);
        QVariantMap shown = imageActions_.imageScanStatus();
        shown.insert(QStringLiteral("lastError"), fromUtf8(saved.message));
        publishImageScanStatus(shown);
        return false;
    }
    imageAssetRecorded_ = true;
    refreshImageWorkspaceFromProject();
    return true;
}

void DesktopAppController::refreshImageWorkspaceFromProject() {
    const std::optional<models::ProjectSnapshot> project = projectEntryController_.active_project();
    imageActions_.setHasActiveProject(project.has_value());
    acquisitionActions_.setHasActiveProject(project.has_value());
    analysisActions_.setHasActiveProject(project.has_value());
    if (!project) {
        imageActions_.setImageAssets({});
        imageActions_.setImageOverlays({});
        refreshAnalysisObjectsFromOverlays();
        return;
    }
    const workspace::WorkspaceContent content =
        workspace::build_image_overlay_content(*project, project->currentNodeId, 1, {}, {});
    imageActions_.rebuildImageAssets(content, fromUtf8(project->metadata.projectRoot));

    QVariantList overlays;
    int index = 0;
    for (const models::GeometryReference& geometry : project->geometryReferences) {
        if (geometry.purpose != "scan-roi") {
            continue;
        }
        QVariantMap overlay = overlayToScanTarget(geometry, index++, fromUtf8(geometryDisplayName(geometry)));
        if (overlay.value(QStringLiteral("imageWidth")).toInt() <= 1) {
            for (const workspace::WorkspaceImageRow& image : content.imageRows) {
                if (image.assetId != geometry.sourceAssetId) {
                    continue;
                }
                if (image.width >= 2) {
                    overlay.insert(QStringLiteral("imageWidth"), int(image.width));
                    overlay.insert(QStringLiteral("imageHeight"), int(image.height > 0 ? image.height : image.width));
                }
                break;
            }
        }
        overlays.append(overlay);
    }
    imageActions_.setImageOverlays(std::move(overlays));
    refreshAnalysisObjectsFromOverlays();
}

void DesktopAppController::pollImageScan() {
    if (imagePollBusy_.exchange(true)) {
        return;
    }
    enqueueWorkerTask(
        "image-poll",
        [this] {
            QVariantMap image = deviceAdapter_.imageScanStatus();
            QVariantMap status = deviceAdapter_.deviceStatus();
            postToGui([this, image = std::move(image), status = std::move(status)] { finishImagePoll(image, status); });
        },
        [this] { imagePollBusy_.store(false); });
}

}  // namespace tyx::desktop
