#pragma once

#include <QSet>
#include <QString>
#include <QVariantMap>
#include <utility>

namespace tyx::desktop {

// The file stem of an image operation: the first non-empty "name", "imageAssetId" or "id",
// without folders and last suffix, cleaned as cleanImageStem does.
QString imageFileStem(const QVariantMap& request);
// Trimmed, "image" when empty, \ / : * ? " < > | as "_", at most 80 characters.
QString cleanImageStem(const QString& text);
// "TYX" under the pictures location (the home folder when there is none), created when missing;
// its absolute path.
QString defaultImageFolder();

// Save, export and copy of the image the page rendered. The page calls each twice: first to
// announce (no rendered file yet), then with "tempPath", the PNG it rendered into a path reserved
// here. Only reserved paths are read and deleted: the path comes from QML and must never reach a
// project file or anything else on disk. Every call answers the status the page shows.
class RenderedImageOperations {
public:
    struct Outcome {
        QVariantMap status;
        bool accepted;
    };

    // Where the export dialog opens: the open project's folder; empty means the pictures folder.
    QString exportFolder() const { return exportFolder_; }
    void setExportFolder(QString folder) { exportFolder_ = std::move(folder); }

    // Into the pictures folder as "<stem>_<local time>.png".
    Outcome save(const QVariantMap& request);
    // Where the user chooses in a file dialog, which opens on every platform: the page has nothing
    // else to offer as a destination. The format follows the chosen suffix.
    Outcome exportImage(const QVariantMap& request);
    Outcome copy(const QVariantMap& request);
    // An absolute path in the temporary folder, "tyx-image-<stem>-<ms>.png"; the file is not
    // created. Only paths handed out here are taken by a delivery.
    QString reserveTempPath(const QString& hint);

private:
    enum class Delivery { Announce, Deliver, Refused };

    // Announce when "tempPath" names no file; Refused for a file that was not reserved here.
    Delivery deliveryOf(const QString& tempPath) const;
    // The first call of the two-call protocol is announced, a refused delivery fails.
    static Outcome answerUndelivered(Delivery delivery, QVariantMap status, const QString& outputPath);
    // "<stem>.png" in the export folder while it exists, else in the pictures folder.
    QString proposedExportPath(const QVariantMap& request) const;
    // Loads the rendered file and writes it to target; on success deletes the rendered file.
    bool writeRenderedImage(const QString& tempPath, const QString& target);
    void deleteRenderedFile(const QString& tempPath);

    QString exportFolder_;
    // Clean absolute paths handed out by reserveTempPath and not yet deleted.
    QSet<QString> reservedTempPaths_;
};

}  // namespace tyx::desktop
