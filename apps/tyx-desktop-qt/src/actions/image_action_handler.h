#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

#include "actions/rendered_image_operations.h"
#include "actions/roi_overlay_list.h"
#include "tyx/workspace/workspace_content.h"

namespace tyx::desktop {

class ShellBridge;

// The QML face of the images page: the live SEM image of a running scan, the image assets of the
// open project, the region-of-interest overlays drawn on them (kept by RoiOverlayList), the scan
// target chosen from an overlay, the image coordinate space, and the status of the last save,
// export or copy of the viewed image, which RenderedImageOperations carries out. Scans and overlay
// persistence go through hooks; the overlay edits and the choice of a scan target still act
// without them. Writes no log line.
class ImageActionHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap semImage READ semImage NOTIFY semImageChanged)
    Q_PROPERTY(QVariantList imageAssets READ imageAssets NOTIFY imageAssetsChanged)
    Q_PROPERTY(QVariantList imageOverlays READ imageOverlays NOTIFY imageOverlaysChanged)
    Q_PROPERTY(QVariantMap scanTarget READ scanTarget NOTIFY scanTargetChanged)
    Q_PROPERTY(QVariantMap imageOperationStatus READ imageOperationStatus NOTIFY imageOperationStatusChanged)
    Q_PROPERTY(QVariantMap imageScanStatus READ imageScanStatus NOTIFY imageScanStatusChanged)
    Q_PROPERTY(bool imageScanActive READ imageScanActive NOTIFY imageScanActiveChanged)
    Q_PROPERTY(bool hasActiveProject READ hasActiveProject NOTIFY hasActiveProjectChanged)
    Q_PROPERTY(QString imageCoordinateSpace READ imageCoordinateSpace NOTIFY imageCoordinateSpaceChanged)
    Q_PROPERTY(QVariantMap analysisResultsByGeometry READ analysisResultsByGeometry
                   NOTIFY analysisResultsByGeometryChanged)

public:
    using StartImageScanHandler = std::function<bool(int resolution, const QVariantMap& scanParameters)>;
    using StopImageScanHandler = std::function<bool()>;
    using UpsertRoiOverlayHandler = RoiOverlayList::UpsertHandler;
    using DeleteRoiOverlayHandler = RoiOverlayList::DeleteHandler;
    using RenameRoiOverlayHandler = RoiOverlayList::RenameHandler;
    using ScanTargetFromRoiHandler = std::function<QVariantMap(const QVariantMap& overlay)>;

    explicit ImageActionHandler(ShellBridge* shell, QObject* parent = nullptr);
    ~ImageActionHandler() override;

    QVariantMap semImage() const { return semImage_; }
    // Where the export dialog opens: the open project's folder; empty means the pictures folder.
    QString exportFolder() const { return imageOperations_.exportFolder(); }
    void setExportFolder(QString folder) { imageOperations_.setExportFolder(std::move(folder)); }
    QVariantList imageAssets() const { return imageAssets_; }
    QVariantList imageOverlays() const { return overlays_.overlays(); }
    QVariantMap scanTarget() const { return scanTarget_; }
    QVariantMap imageOperationStatus() const { return imageOperationStatus_; }
    QVariantMap imageScanStatus() const { return imageScanStatus_; }
    bool imageScanActive() const { return imageScanActive_; }
    bool hasActiveProject() const { return hasActiveProject_; }
    QString imageCoordinateSpace() const { return imageCoordinateSpace_; }
    QVariantMap analysisResultsByGeometry() const { return analysisResultsByGeometry_; }

    void setStartImageScanHandler(StartImageScanHandler hook) { startImageScanHook_ = std::move(hook); }
    void setStopImageScanHandler(StopImageScanHandler hook) { stopImageScanHook_ = std::move(hook); }
    void setUpsertRoiOverlayHandler(UpsertRoiOverlayHandler hook) { overlays_.setUpsertHandler(std::move(hook)); }
    void setDeleteRoiOverlayHandler(DeleteRoiOverlayHandler hook) { overlays_.setDeleteHandler(std::move(hook)); }
    void setRenameRoiOverlayHandler(RenameRoiOverlayHandler hook) { overlays_.setRenameHandler(std::move(hook)); }
    void setScanTargetFromRoiHandler(ScanTargetFromRoiHandler hook) { scanTargetFromRoiHook_ = std::move(hook); }

    void setSemImage(QVariantMap image);
    void setImageAssets(QVariantList assets);
    // One map per image row of the project's image content, labelled with the selection's
    // project. A "fileUrl" only for a relative path that resolves, canonically, to an existing
    // file inside the project folder: the paths come from project.xml.
    void rebuildImageAssets(const workspace::WorkspaceContent& content, const QString& projectRoot);
    void setImageOverlays(QVariantList overlays) { overlays_.setOverlays(std::move(overlays)); }
    void setImageScanStatus(QVariantMap status);
    void setImageScanActive(bool active);
    void setHasActiveProject(bool hasProject);
    // "image-pixel-bottom-left" is kept; anything else is "image-pixel".
    void setImageCoordinateSpace(QString space);
    void setAnalysisResultsByGeometry(QVariantMap results);

public slots:
    void onDeviceSessionLost();

public:
    Q_INVOKABLE bool startImageScan(int resolution = 1024, QVariantMap scanParameters = QVariantMap());
    Q_INVOKABLE bool stopImageScan();
    // The stored, normalised overlay; kept even when the hook records nothing.
    Q_INVOKABLE QVariantMap upsertRoiOverlay(QVariantMap overlay);
    Q_INVOKABLE bool deleteRoiOverlay(QString roiId, bool force = false);
    Q_INVOKABLE bool renameRoiOverlay(QString roiId, QString name);
    Q_INVOKABLE bool setScanTargetFromRoi(QVariantMap overlay);
    Q_INVOKABLE bool saveImage(QVariantMap request);
    Q_INVOKABLE bool exportImage(QVariantMap request);
    Q_INVOKABLE bool copyImage(QVariantMap request);
    // Where the page renders the image it delivers to one of the three above.
    Q_INVOKABLE QString reserveTempImagePath(QString hint = QString());

signals:
    void semImageChanged();
    void imageAssetsChanged();
    void imageOverlaysChanged();
    void scanTargetChanged();
    void imageOperationStatusChanged();
    void imageScanStatusChanged();
    void imageScanActiveChanged();
    void hasActiveProjectChanged();
    void imageCoordinateSpaceChanged();
    void analysisResultsByGeometryChanged();

private:
    // Shows the operation's status and answers whether it was accepted.
    bool publishOperation(RenderedImageOperations::Outcome outcome);

    ShellBridge* shell_;
    StartImageScanHandler startImageScanHook_;
    StopImageScanHandler stopImageScanHook_;
    ScanTargetFromRoiHandler scanTargetFromRoiHook_;
    QVariantMap semImage_;
    QVariantList imageAssets_;
    RoiOverlayList overlays_;
    QVariantMap scanTarget_;
    QVariantMap imageOperationStatus_;
    QVariantMap imageScanStatus_;
    bool imageScanActive_ = false;
    bool hasActiveProject_ = false;
    QString imageCoordinateSpace_ = QStringLiteral("image-pixel");
    QVariantMap analysisResultsByGeometry_;
    RenderedImageOperations imageOperations_;
};

}  // namespace tyx::desktop
