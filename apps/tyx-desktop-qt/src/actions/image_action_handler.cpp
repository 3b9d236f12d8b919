#include "actions/image_action_handler.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QStandardPaths>
#include <QUrl>

#include "actions/roi_overlay.h"
#include "actions/user_messages.h"

namespace tyx::desktop {

namespace {

const QString kAccepted = QStringLiteral("accepted");
const QString kPending = QStringLiteral("pending");
const QString kOutputPath = QStringLiteral("outputPath");
const QString kError = QStringLiteral("error");
const QString kTempPath = QStringLiteral("tempPath");

const QString kReadFailed = QStringLiteral("读取图像失败");
const QString kWriteFailed = QStringLiteral("写入图像失败");

constexpr int kImageQuality = 95;
constexpr qsizetype kMaxStemLength = 80;

QString cleanAbsolutePath(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The canonical path of an existing file that lies inside the canonical project folder, else
// empty.
QString fileInsideProject(const QString& projectRoot, const QString& relativePath) {
    if (projectRoot.isEmpty() || relativePath.isEmpty() || QDir::isAbsolutePath(relativePath)) {
        return {};
    }
    const QString root = QFileInfo(projectRoot).canonicalFilePath();
    if (root.isEmpty()) {
        return {};
    }
    const QFileInfo file(QDir(root).filePath(relativePath));
    const QString canonical = file.canonicalFilePath();
    if (canonical.isEmpty() || !file.isFile()) {
        return {};
    }
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return canonical.startsWith(prefix) ? canonical : QString();
}

}  // namespace

QString ImageActionHandler::cleanImageStem(const QString& text) {
    QString stem = text.trimmed();
    if (stem.isEmpty()) {
        stem = QStringLiteral("image");
    }
    for (const QChar c : QStringLiteral("\\/:*?\"<>|")) {
        stem.replace(c, QLatin1Char('_'));
    }
    return stem.left(kMaxStemLength);
}

QString ImageActionHandler::imageFileStem(const QVariantMap& request) {
    QString text;
    for (const char* key : {"name", "imageAssetId", "id"}) {
        text = request.value(QLatin1String(key)).toString();
        if (!text.isEmpty()) {
            break;
        }
    }
    const QString baseName = QFileInfo(text).completeBaseName();
    return cleanImageStem(baseName.isEmpty() ? text : baseName);
}

QString ImageActionHandler::defaultImageFolder() {
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) {
        pictures = QDir::homePath();
    }
    const QString folder = QDir(pictures).absoluteFilePath(QStringLiteral("TYX"));
    // A folder that cannot be made shows up as the write failure that follows.
    QDir().mkpath(folder);
    return folder;
}

ImageActionHandler::ImageActionHandler(ShellBridge* shell, QObject* parent) : QObject(parent), shell_(shell) {}

ImageActionHandler::~ImageActionHandler() = default;

void ImageActionHandler::setSemImage(QVariantMap image) {
    if (image == semImage_) {
        return;
    }
    semImage_ = std::move(image);
    emit semImageChanged();
}

void ImageActionHandler::setImageAssets(QVariantList assets) {
    if (assets == imageAssets_) {
        return;
    }
    imageAssets_ = std::move(assets);
    emit imageAssetsChanged();
}

void ImageActionHandler::rebuildImageAssets(const workspace::WorkspaceContent& content, const QString& projectRoot) {
    const QString projectName = fromUtf8(content.selectedImage.projectId);
    QVariantList assets;
    assets.reserve(qsizetype(content.imageRows.size()));
    for (const workspace::WorkspaceImageRow& row : content.imageRows) {
        const QString assetId = fromUtf8(row.assetId);
        const QString name = fromUtf8(row.name);
        const QString acquired = fromUtf8(row.importedAt);
        QVariantMap asset{
            {QStringLiteral("id"), assetId},
            {QStringLiteral("projectId"), fromUtf8(row.projectId)},
            {QStringLiteral("nodeId"), fromUtf8(row.nodeId)},
            {QStringLiteral("imageAssetId"), assetId},
            {QStringLiteral("sourceAssetId"), fromUtf8(row.sourcePath)},
            {QStringLiteral("name"), name},
            {QStringLiteral("displayName"), name},
            {QStringLiteral("projectName"), projectName},
            {QStringLiteral("width"), int(row.width)},
            {QStringLiteral("height"), int(row.height)},
            {QStringLiteral("acquisitionDate"), acquired},
            {QStringLiteral("acquiredAt"), acquired},
        };
        const QString file = fileInsideProject(projectRoot, fromUtf8(row.relativePath));
        if (!file.isEmpty()) {
            asset.insert(QStringLiteral("fileUrl"), QUrl::fromLocalFile(file).toString());
        }
        if (row.deviceUnitsPerPixel > 0.0) {
            // A scanned image's scale: the viewer measures it as it did the live scan.
            asset.insert(QStringLiteral("deviceUnitsPerPixel"), row.deviceUnitsPerPixel);
        }
        assets.append(asset);
    }
    setImageAssets(std::move(assets));
}

void ImageActionHandler::setImageOverlays(QVariantList overlays) {
    if (overlays == imageOverlays_) {
        return;
    }
    imageOverlays_ = std::move(overlays);
    emit imageOverlaysChanged();
}

void ImageActionHandler::setImageScanStatus(QVariantMap status) {
    // The page shows these as they are: in words, whatever layer they came from.
    for (const QString& key : {QStringLiteral("lastError"), QStringLiteral("commandLogRecentError")}) {
        const auto it = status.find(key);
        if (it != status.end() && !it->toString().trimmed().isEmpty()) {
            *it = reasonInWords(it->toString());
        }
    }
    if (status == imageScanStatus_) {
        return;
    }
    imageScanStatus_ = std::move(status);
    emit imageScanStatusChanged();
}

void ImageActionHandler::setImageScanActive(bool active) {
    if (active == imageScanActive_) {
        return;
    }
    imageScanActive_ = active;
    emit imageScanActiveChanged();
}

void ImageActionHandler::setHasActiveProject(bool hasProject) {
    if (hasProject == hasActiveProject_) {
        return;
    }
    hasActiveProject_ = hasProject;
    emit hasActiveProjectChanged();
}

void ImageActionHandler::setImageCoordinateSpace(QString space) {
    if (space != QLatin1String("image-pixel-bottom-left")) {
        space = QStringLiteral("image-pixel");
    }
    if (space == imageCoordinateSpace_) {
        return;
    }
    imageCoordinateSpace_ = std::move(space);
    emit imageCoordinateSpaceChanged();
}

void ImageActionHandler::setAnalysisResultsByGeometry(QVariantMap results) {
    if (results == analysisResultsByGeometry_) {
        return;
    }
    analysisResultsByGeometry_ = std::move(results);
    emit analysisResultsByGeometryChanged();
}

void ImageActionHandler::onDeviceSessionLost() {
    setImageScanActive(false);
    setSemImage({});
}

bool ImageActionHandler::startImageScan(int resolution, QVariantMap scanParameters) {
    if (!startImageScanHook_) {
        return false;
    }
    const bool started = startImageScanHook_(resolution, scanParameters);
    if (started) {
        setImageScanActive(true);
    }
    return started;
}

bool ImageActionHandler::stopImageScan() {
    if (!stopImageScanHook_) {
        return false;
    }
    const bool stopped = stopImageScanHook_();
    if (stopped) {
        setImageScanActive(false);
    }
    return stopped;
}

qsizetype ImageActionHandler::overlayIndex(const QString& id) const {
    for (qsizetype i = 0; i < imageOverlays_.size(); ++i) {
        if (overlayIdOf(imageOverlays_.at(i).toMap()) == id) {
            return i;
        }
    }
    return -1;
}

QVariantMap ImageActionHandler::upsertRoiOverlay(QVariantMap overlay) {
    QVariantMap candidate = upsertRoiOverlayHook_ ? upsertRoiOverlayHook_(overlay) : overlay;
    if (candidate.isEmpty()) {
        candidate = overlay;
    }
    const QVariantMap normalized = normalizeRoiOverlay(std::move(candidate));
    QVariantList overlays = imageOverlays_;
    const qsizetype index = overlayIndex(overlayIdOf(normalized));
    if (index >= 0) {
        overlays[index] = normalized;
    } else {
        overlays.append(normalized);
    }
    setImageOverlays(std::move(overlays));
    return normalized;
}

bool ImageActionHandler::deleteRoiOverlay(QString roiId, bool force) {
    if (roiId.isEmpty()) {
        return false;
    }
    const qsizetype index = overlayIndex(roiId);
    if (index < 0) {
        return false;
    }
    if (!force && imageOverlays_.at(index).toMap().value(QStringLiteral("lockedResult")).toBool()) {
        return false;
    }
    if (deleteRoiOverlayHook_ && !deleteRoiOverlayHook_(roiId)) {
        return false;
    }
    // The hook may have replaced the list meanwhile.
    if (const qsizetype current = overlayIndex(roiId); current >= 0) {
        QVariantList overlays = imageOverlays_;
        overlays.removeAt(current);
        setImageOverlays(std::move(overlays));
    }
    return true;
}

bool ImageActionHandler::renameRoiOverlay(QString roiId, QString name) {
    const QString trimmed = name.trimmed();
    if (roiId.isEmpty() || trimmed.isEmpty() || overlayIndex(roiId) < 0) {
        return false;
    }
    if (renameRoiOverlayHook_ && !renameRoiOverlayHook_(roiId, trimmed)) {
        return false;
    }
    if (const qsizetype current = overlayIndex(roiId); current >= 0) {
        QVariantList overlays = imageOverlays_;
        QVariantMap overlay = overlays.at(current).toMap();
        overlay.insert(QStringLiteral("name"), trimmed);
        overlay.insert(QStringLiteral("label"), trimmed);
        overlays[current] = overlay;
        setImageOverlays(std::move(overlays));
    }
    return true;
}

bool ImageActionHandler::setScanTargetFromRoi(QVariantMap overlay) {
    QVariantMap target = scanTargetFromRoiHook_ ? scanTargetFromRoiHook_(overlay) : normalizeRoiOverlay(overlay);
    if (target.isEmpty()) {
        return false;
    }
    if (target != scanTarget_) {
        scanTarget_ = std::move(target);
        emit scanTargetChanged();
    }
    return true;
}

// ---- save, export, copy -------------------------------------------------------------------

QVariantMap ImageActionHandler::operationStatus(const QVariantMap& request, const QString& action) {
    QVariantMap status = request;
    status.insert(QStringLiteral("action"), action);
    for (const char* key : {"includeRoi", "includeScaleBar", "includeImageInfo"}) {
        const QString name = QLatin1String(key);
        status.insert(name, request.contains(name) ? request.value(name) : QVariant(true));
    }
    return status;
}

ImageActionHandler::Delivery ImageActionHandler::deliveryOf(const QString& tempPath) const {
    if (tempPath.isEmpty() || !QFileInfo::exists(tempPath)) {
        return Delivery::Announce;
    }
    return reservedTempPaths_.contains(cleanAbsolutePath(tempPath)) ? Delivery::Deliver : Delivery::Refused;
}

void ImageActionHandler::publishOperationStatus(QVariantMap status) {
    if (status == imageOperationStatus_) {
        return;
    }
    imageOperationStatus_ = std::move(status);
    emit imageOperationStatusChanged();
}

QString ImageActionHandler::proposedImagePath(const QVariantMap& request) {
    return QDir(defaultImageFolder()).absoluteFilePath(imageFileStem(request) + QStringLiteral(".png"));
}

QString ImageActionHandler::proposedExportPath(const QVariantMap& request) const {
    // A folder that is gone would make the dialog open in the working directory.
    if (exportFolder_.isEmpty() || !QDir(exportFolder_).exists()) {
        return proposedImagePath(request);
    }
    return QDir(exportFolder_).absoluteFilePath(imageFileStem(request) + QStringLiteral(".png"));
}

bool ImageActionHandler::answerUndelivered(Delivery delivery, QVariantMap status, const QString& outputPath) {
    return delivery == Delivery::Announce ? announceOperation(std::move(status), outputPath)
                                          : failOperation(std::move(status), kError, kReadFailed);
}

bool ImageActionHandler::announceOperation(QVariantMap status, const QString& outputPath) {
    status.insert(kAccepted, true);
    status.insert(kPending, true);
    if (!outputPath.isEmpty()) {
        status.insert(kOutputPath, outputPath);
    }
    publishOperationStatus(std::move(status));
    return true;
}

bool ImageActionHandler::completeOperation(QVariantMap status, const QString& key, const QString& value) {
    status.insert(kAccepted, true);
    status.insert(kPending, false);
    status.insert(key, value);
    publishOperationStatus(std::move(status));
    return true;
}

bool ImageActionHandler::failOperation(QVariantMap status, const QString& key, const QVariant& value) {
    status.insert(kAccepted, false);
    status.insert(key, value);
    publishOperationStatus(std::move(status));
    return false;
}

void ImageActionHandler::deleteRenderedFile(const QString& tempPath) {
    QFile::remove(tempPath);
    reservedTempPaths_.remove(cleanAbsolutePath(tempPath));
}

bool ImageActionHandler::writeRenderedImage(const QString& tempPath, const QString& target) {
    const QImage image(tempPath);
    if (image.isNull()) {
        return false;
    }
    QImageWriter writer(target);  // the format follows the suffix
    writer.setQuality(kImageQuality);
    if (!writer.write(image)) {
        return false;
    }
    deleteRenderedFile(tempPath);
    return true;
}

bool ImageActionHandler::saveImage(QVariantMap request) {
    QVariantMap status = operationStatus(request, QStringLiteral("save"));
    const QString tempPath = request.value(kTempPath).toString();
    if (const Delivery delivery = deliveryOf(tempPath); delivery != Delivery::Deliver) {
        return answerUndelivered(delivery, std::move(status), proposedImagePath(request));
    }
    const QString target = QDir(defaultImageFolder())
                               .absoluteFilePath(QStringLiteral("%1_%2.png")
                                                     .arg(imageFileStem(request),
                                                          QDateTime::currentDateTime().toString(
                                                              QStringLiteral("yyyyMMdd-HHmmss"))));
    if (!writeRenderedImage(tempPath, target)) {
        return failOperation(std::move(status), kError, kWriteFailed);
    }
    return completeOperation(std::move(status), kOutputPath, target);
}

bool ImageActionHandler::exportImage(QVariantMap request) {
    QVariantMap status = operationStatus(request, QStringLiteral("export"));
    const QString tempPath = request.value(kTempPath).toString();
    if (const Delivery delivery = deliveryOf(tempPath); delivery != Delivery::Deliver) {
        return answerUndelivered(delivery, std::move(status), proposedExportPath(request));
    }
    const QString proposed = proposedExportPath(request);
    // Opens on every platform: the page has nothing else to offer as a destination.
    const QString chosen = QFileDialog::getSaveFileName(
        nullptr, QStringLiteral("导出图像"), proposed,
        QStringLiteral("PNG 图像 (*.png);;JPEG 图像 (*.jpg *.jpeg);;TIFF 图像 (*.tif *.tiff);;BMP 图像 (*.bmp)"));
    if (chosen.isEmpty()) {
        deleteRenderedFile(tempPath);
        return failOperation(std::move(status), QStringLiteral("cancelled"), true);
    }
    if (!writeRenderedImage(tempPath, chosen)) {
        return failOperation(std::move(status), kError, kWriteFailed);
    }
    return completeOperation(std::move(status), kOutputPath, chosen);
}

bool ImageActionHandler::copyImage(QVariantMap request) {
    QVariantMap status = operationStatus(request, QStringLiteral("copy"));
    const QString tempPath = request.value(kTempPath).toString();
    const Delivery delivery = deliveryOf(tempPath);
    if (delivery == Delivery::Announce) {
        return announceOperation(std::move(status), {});
    }
    const QImage image = delivery == Delivery::Deliver ? QImage(tempPath) : QImage();
    if (image.isNull()) {
        return failOperation(std::move(status), kError, kReadFailed);
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        return failOperation(std::move(status), kError, QStringLiteral("剪贴板不可用"));
    }
    clipboard->setImage(image, QClipboard::Clipboard);
    deleteRenderedFile(tempPath);
    return completeOperation(std::move(status), QStringLiteral("clipboard"), QStringLiteral("image"));
}

QString ImageActionHandler::reserveTempImagePath(QString hint) {
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    const QString path = QDir(temp.isEmpty() ? QDir::tempPath() : temp)
                             .absoluteFilePath(QStringLiteral("tyx-image-%1-%2.png")
                                                   .arg(cleanImageStem(hint))
                                                   .arg(QDateTime::currentMSecsSinceEpoch()));
    reservedTempPaths_.insert(cleanAbsolutePath(path));
    return path;
}

}  // namespace tyx::desktop
