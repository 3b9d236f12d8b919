#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

#include "tyx/workspace/workspace_content.h"

namespace tyx::desktop {

class ShellBridge;

// The QML face of the images page: the live SEM image of a running scan, the image assets of the
// open project, the region-of-interest overlays drawn on them, the scan target chosen from an
// overlay, the image coordinate space, and the status of the last save, export or copy of the
// viewed image. Scans and overlay persistence go through hooks; the overlay edits and the choice
// of a scan target still act on the handler's own list without them. Writes no log line.
//
// Save, export and copy are called twice by the page: first to announce (no rendered file yet),
// then with "tempPath", the PNG the page rendered into a path this handler reserved. Only
// reserved paths are read and deleted: the path comes from QML and must never reach a project
// file or anything else on disk.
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
    using UpsertRoiOverlayHandler = std::function<QVariantMap(const QVariantMap& overlay)>;
    using DeleteRoiOverlayHandler = std::function<bool(const QString& roiId)>;
    using RenameRoiOverlayHandler = std::function<bool(const QString& roiId, const QString& name)>;
    using ScanTargetFromRoiHandler = std::function<QVariantMap(const QVariantMap& overlay)>;

    // The file stem of an image operation: the first non-empty "name", "imageAssetId" or "id",
    // without folders and last suffix, cleaned as cleanImageStem does.
    static QString imageFileStem(const QVariantMap& request);
    // Trimmed, "image" when empty, \ / : * ? " < > | as "_", at most 80 characters.
    static QString cleanImageStem(const QString& text);
    // "TYX" under the pictures location (the home folder when there is none), created when
    // missing; its absolute path.
    static QString defaultImageFolder();

    explicit ImageActionHandler(ShellBridge* shell, QObject* parent = nullptr);
    ~ImageActionHandler() override;

    QVariantMap semImage() const { return semImage_; }
    // Where the export dialog opens: the open project's folder; empty means the pictures folder.
    QString exportFolder() const { return exportFolder_; }
    void setExportFolder(QString folder) { exportFolder_ = std::move(folder); }
    QVariantList imageAssets() const { return imageAssets_; }
    QVariantList imageOverlays() const { return imageOverlays_; }
    QVariantMap scanTarget() const { return scanTarget_; }
    QVariantMap imageOperationStatus() const { return imageOperationStatus_; }
    QVariantMap imageScanStatus() const { return imageScanStatus_; }
    bool imageScanActive() const { return imageScanActive_; }
    bool hasActiveProject() const { return hasActiveProject_; }
    QString imageCoordinateSpace() const { return imageCoordinateSpace_; }
    QVariantMap analysisResultsByGeometry() const { return analysisResultsByGeometry_; }

    void setStartImageScanHandler(StartImageScanHandler hook) { startImageScanHook_ = std::move(hook); }
    void setStopImageScanHandler(StopImageScanHandler hook) { stopImageScanHook_ = std::move(hook); }
    void setUpsertRoiOverlayHandler(UpsertRoiOverlayHandler hook) { upsertRoiOverlayHook_ = std::move(hook); }
    void setDeleteRoiOverlayHandler(DeleteRoiOverlayHandler hook) { deleteRoiOverlayHook_ = std::move(hook); }
    void setRenameRoiOverlayHandler(RenameRoiOverlayHandler hook) { renameRoiOverlayHook_ = std::move(hook); }
    void setScanTargetFromRoiHandler(ScanTargetFromRoiHandler hook) { scanTargetFromRoiHook_ = std::move(hook); }

    void setSemImage(QVariantMap image);
    void setImageAssets(QVariantList assets);
    // One map per image row of the project's image content, labelled with the selection's
    // project. A "fileUrl" only for a relative path that resolves, canonically, to an existing
    // file inside the project folder: the paths come from project.xml.
    void rebuildImageAssets(const workspace::WorkspaceContent& content, const QString& projectRoot);
    void setImageOverlays(QVariantList overlays);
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
    // An absolute path in the temporary folder, "tyx-image-<stem>-<ms>.png"; the file is not
    // created. Only paths handed out here are taken by a delivery.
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
    enum class Delivery { Announce, Deliver, Refused };

    // The status every operation starts from: the request with "action" and the three layer
    // switches written over it.
    static QVariantMap operationStatus(const QVariantMap& request, const QString& action);
    // Announce when "tempPath" names no file; Refused for a file that was not reserved here.
    Delivery deliveryOf(const QString& tempPath) const;
    void publishOperationStatus(QVariantMap status);
    // The three endings of an operation: published, then answered. An empty output path is left out.
    bool announceOperation(QVariantMap status, const QString& outputPath);
    // The first call of the two-call protocol is announced, a refused delivery fails.
    bool answerUndelivered(Delivery delivery, QVariantMap status, const QString& outputPath);
    // Where a save or export of this request is proposed: "<stem>.png" in the pictures folder.
    static QString proposedImagePath(const QVariantMap& request);
    // Where an export of this request is proposed: "<stem>.png" in the export folder.
    QString proposedExportPath(const QVariantMap& request) const;
    bool completeOperation(QVariantMap status, const QString& key, const QString& value);
    bool failOperation(QVariantMap status, const QString& key, const QVariant& value);
    // Loads the rendered file and writes it to target; on success deletes the rendered file.
    bool writeRenderedImage(const QString& tempPath, const QString& target);
    void deleteRenderedFile(const QString& tempPath);
    qsizetype overlayIndex(const QString& id) const;

    ShellBridge* shell_;
    StartImageScanHandler startImageScanHook_;
    StopImageScanHandler stopImageScanHook_;
    UpsertRoiOverlayHandler upsertRoiOverlayHook_;
    DeleteRoiOverlayHandler deleteRoiOverlayHook_;
    RenameRoiOverlayHandler renameRoiOverlayHook_;
    ScanTargetFromRoiHandler scanTargetFromRoiHook_;
    QVariantMap semImage_;
    QVariantList imageAssets_;
    QVariantList imageOverlays_;
    QVariantMap scanTarget_;
    QVariantMap imageOperationStatus_;
    QVariantMap imageScanStatus_;
    bool imageScanActive_ = false;
    bool hasActiveProject_ = false;
    QString imageCoordinateSpace_ = QStringLiteral("image-pixel");
    QString exportFolder_;
    QVariantMap analysisResultsByGeometry_;
    // Clean absolute paths handed out by reserveTempImagePath and not yet deleted.
    QSet<QString> reservedTempPaths_;
};

}  // namespace tyx::desktop
