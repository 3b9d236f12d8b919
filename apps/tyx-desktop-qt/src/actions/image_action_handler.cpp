/*
 * Holds the state the image page shows and offers its actions to QML. State is pushed in through
 * setters that emit only when the value differs. Scans are started and stopped through hooks, and
 * the active flag follows only when the hook accepts. Region edits are delegated to the overlay
 * list, whose change signal is relayed, while save, export and copy all publish their outcome
 * through publishOperation.
 */
#include "actions/image_action_handler.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "actions/roi_overlay.h"
#include "actions/user_messages.h"

namespace tyx::desktop {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The canonical path of an existing file that lies inside the canonical project folder, else
// empty.
QString fileInsideProject(const QString& projectRoot, const QString& relativePath) {
    // An absolute path is refused first because QDir::filePath returns it unchanged, so the
    // project folder would play no part in it.
    if (projectRoot.isEmpty() || relativePath.isEmpty() || QDir::isAbsolutePath(relativePath)) {
        return {};
    }
    // canonicalFilePath resolves links and ".." and is empty for a path that does not exist, so a
    // missing project folder ends here.
    const QString root = QFileInfo(projectRoot).canonicalFilePath();
    if (root.isEmpty()) {
        return {};
    }
    const QFileInfo file(QDir(root).filePath(relativePath));
    // The resolved path is what gets compared below, so a link inside the project that points
    // outside it fails the prefix test.
    const QString canonical = file.canonicalFilePath();
    if (canonical.isEmpty() || !file.isFile()) {
        return {};
    }
    // The closing slash makes the prefix match whole folder names. With root "/data/p1", the
    // relative path "../p10/a.png" resolves to "/data/p10/a.png", which starts with "/data/p1" but
    // not with "/data/p1/". A root of "/" already ends in one and must not get a second.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return canonical.startsWith(prefix) ? canonical : QString();
}

}  // namespace

ImageActionHandler::ImageActionHandler(ShellBridge* shell, QObject* parent) : QObject(parent), shell_(shell) {
    connect(&overlays_, &RoiOverlayList::overlaysChanged, this, &ImageActionHandler::imageOverlaysChanged);
}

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

// Builds the whole list anew from the workspace rows, one map for each row in row order. Identity,
// name and import time each appear under two keys with the same value, so a change to one key of a
// pair must be made to the other as well.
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
        // A row whose file is missing or lies outside the project stays in the list without
        // "fileUrl"; readers must allow for the absent key.
        if (!file.isEmpty()) {
            asset.insert(QStringLiteral("fileUrl"), QUrl::fromLocalFile(file).toString());
        }
        // A scale of zero or below adds no key, so readers can tell an unscaled image by its
        // absence.
        if (row.deviceUnitsPerPixel > 0.0) {
            // A scanned image's scale: the viewer measures it as it did the live scan.
            asset.insert(QStringLiteral("deviceUnitsPerPixel"), row.deviceUnitsPerPixel);
        }
        assets.append(asset);
    }
    // Going through the setter means that a rebuild yielding an equal list emits nothing.
    setImageAssets(std::move(assets));
}

void ImageActionHandler::setImageScanStatus(QVariantMap status) {
    // The page shows these as they are: in words, whatever layer they came from.
    for (const QString& key : {QStringLiteral("lastError"), QStringLiteral("commandLogRecentError")}) {
        const auto it = status.find(key);
        // Blank texts are left as they are, so an empty error does not get worded into a message.
        if (it != status.end() && !it->toString().trimmed().isEmpty()) {
            *it = reasonInWords(it->toString());
        }
    }
    // Compared only after the rewording, because the stored status holds reworded texts. Comparing
    // the raw status would see a difference each time the same error is reported again.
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
    // Any other text, also an empty one, counts as "image-pixel", so this setter stores one of two
    // values. An unknown word while "image-pixel" is set therefore emits nothing.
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

// Resets local state only: the stop hook is not called, and the stored image assets, overlays and
// scan target stay.
void ImageActionHandler::onDeviceSessionLost() {
    setImageScanActive(false);
    setSemImage({});
}

bool ImageActionHandler::startImageScan(int resolution, QVariantMap scanParameters) {
    if (!startImageScanHook_) {
        return false;
    }
    const bool started = startImageScanHook_(resolution, scanParameters);
    // The flag is raised only after the hook has accepted. A refusal leaves it as it was, so a
    // failed second start does not mark a running scan as ended.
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

QVariantMap ImageActionHandler::upsertRoiOverlay(QVariantMap overlay) { return overlays_.upsert(overlay); }

bool ImageActionHandler::deleteRoiOverlay(QString roiId, bool force) { return overlays_.remove(roiId, force); }

bool ImageActionHandler::renameRoiOverlay(QString roiId, QString name) { return overlays_.rename(roiId, name); }

bool ImageActionHandler::setScanTargetFromRoi(QVariantMap overlay) {
    // Without a hook the overlay is normalised here and becomes the target itself. An empty result
    // from either route is a refusal that keeps the previous target.
    QVariantMap target = scanTargetFromRoiHook_ ? scanTargetFromRoiHook_(overlay) : normalizeRoiOverlay(overlay);
    if (target.isEmpty()) {
        return false;
    }
    if (target != scanTarget_) {
        scanTarget_ = std::move(target);
        emit scanTargetChanged();
    }
    // True also when the target was already the same; only the signal is left out.
    return true;
}

// ---- save, export, copy -------------------------------------------------------------------

bool ImageActionHandler::publishOperation(RenderedImageOperations::Outcome outcome) {
    // The same status twice in a row emits no second signal, so a caller that needs the result of
    // each attempt must use the returned value. Only the status is moved out, which leaves
    // accepted valid for the return.
    if (outcome.status != imageOperationStatus_) {
        imageOperationStatus_ = std::move(outcome.status);
        emit imageOperationStatusChanged();
    }
    return outcome.accepted;
}

bool ImageActionHandler::saveImage(QVariantMap request) { return publishOperation(imageOperations_.save(request)); }

bool ImageActionHandler::exportImage(QVariantMap request) {
    return publishOperation(imageOperations_.exportImage(request));
}

bool ImageActionHandler::copyImage(QVariantMap request) { return publishOperation(imageOperations_.copy(request)); }

QString ImageActionHandler::reserveTempImagePath(QString hint) { return imageOperations_.reserveTempPath(hint); }

}  // namespace tyx::desktop
