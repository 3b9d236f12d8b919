/*
 * Takes an image the page has rendered to a temporary file and saves it, exports it or puts it on
 * the clipboard. reserveTempPath records a path in reservedTempPaths_; save, exportImage and copy
 * then ask deliveryOf to check the request's "tempPath" against that set and announce, deliver or
 * refuse. A finished delivery ends the reservation through deleteRenderedFile, so a path serves
 * for one success. Each status is the request with outcome keys written over it, and a failed load
 * or write leaves the rendered file and its reservation in place.
 */
#include "actions/rendered_image_operations.h"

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

namespace tyx::desktop {

namespace {

using Outcome = RenderedImageOperations::Outcome;

const QString kAccepted = QStringLiteral("accepted");
const QString kPending = QStringLiteral("pending");
const QString kOutputPath = QStringLiteral("outputPath");
const QString kError = QStringLiteral("error");
const QString kTempPath = QStringLiteral("tempPath");

const QString kReadFailed = QStringLiteral("读取图像失败");
const QString kWriteFailed = QStringLiteral("写入图像失败");

constexpr int kImageQuality = 95;
constexpr qsizetype kMaxStemLength = 80;

// Reserving, looking up and removing a path must all go through this, since the set compares plain
// strings: "/tmp/x/../a.png" and "/tmp/a.png" have to give the same entry.
QString cleanAbsolutePath(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// The status every operation starts from: the request with "action" and the three layer switches
// written over it.
QVariantMap operationStatus(const QVariantMap& request, const QString& action) {
    QVariantMap status = request;
    status.insert(QStringLiteral("action"), action);
    // A switch the request leaves out counts as on, while one it sends is kept as sent, false
    // included.
    for (const char* key : {"includeRoi", "includeScaleBar", "includeImageInfo"}) {
        const QString name = QLatin1String(key);
        status.insert(name, request.contains(name) ? request.value(name) : QVariant(true));
    }
    return status;
}

// The three endings of an operation. An empty output path is left out of an announce.
Outcome announced(QVariantMap status, const QString& outputPath) {
    // Accepted together with pending means that nothing has been written yet.
    status.insert(kAccepted, true);
    status.insert(kPending, true);
    if (!outputPath.isEmpty()) {
        status.insert(kOutputPath, outputPath);
    }
    return {std::move(status), true};
}

// The key says where the image went: "outputPath" for a file, "clipboard" for a copy.
Outcome completed(QVariantMap status, const QString& key, const QString& value) {
    status.insert(kAccepted, true);
    status.insert(kPending, false);
    status.insert(key, value);
    return {std::move(status), true};
}

Outcome failed(QVariantMap status, const QString& key, const QVariant& value) {
    status.insert(kAccepted, false);
    status.insert(key, value);
    return {std::move(status), false};
}

// Where a save or export of this request is proposed: "<stem>.png" in the pictures folder.
QString proposedImagePath(const QVariantMap& request) {
    return QDir(defaultImageFolder()).absoluteFilePath(imageFileStem(request) + QStringLiteral(".png"));
}

}  // namespace

QString cleanImageStem(const QString& text) {
    QString stem = text.trimmed();
    if (stem.isEmpty()) {
        stem = QStringLiteral("image");
    }
    // Each forbidden character becomes one underscore, so "Fe/K:1" gives "Fe_K_1" and the length
    // stays the same for the cut below.
    for (const QChar c : QStringLiteral("\\/:*?\"<>|")) {
        stem.replace(c, QLatin1Char('_'));
    }
    return stem.left(kMaxStemLength);
}

QString imageFileStem(const QVariantMap& request) {
    QString text;
    for (const char* key : {"name", "imageAssetId", "id"}) {
        text = request.value(QLatin1String(key)).toString();
        if (!text.isEmpty()) {
            break;
        }
    }
    // Only the last suffix goes: "map.v2.png" gives "map.v2". A name such as ".png" has an empty
    // base name, so the whole text is used instead. With all three keys empty, cleanImageStem
    // falls back to "image".
    const QString baseName = QFileInfo(text).completeBaseName();
    return cleanImageStem(baseName.isEmpty() ? text : baseName);
}

QString defaultImageFolder() {
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) {
        pictures = QDir::homePath();
    }
    const QString folder = QDir(pictures).absoluteFilePath(QStringLiteral("TYX"));
    // A folder that cannot be made shows up as the write failure that follows.
    QDir().mkpath(folder);
    return folder;
}

RenderedImageOperations::Delivery RenderedImageOperations::deliveryOf(const QString& tempPath) const {
    // Existence is tested before the reservation, so a reserved path whose file has not been
    // rendered yet still counts as an announce.
    if (tempPath.isEmpty() || !QFileInfo::exists(tempPath)) {
        return Delivery::Announce;
    }
    return reservedTempPaths_.contains(cleanAbsolutePath(tempPath)) ? Delivery::Deliver : Delivery::Refused;
}

// Call this only for Announce or Refused; any value other than Announce ends as a read failure.
Outcome RenderedImageOperations::answerUndelivered(Delivery delivery, QVariantMap status, const QString& outputPath) {
    return delivery == Delivery::Announce ? announced(std::move(status), outputPath)
                                          : failed(std::move(status), kError, kReadFailed);
}

QString RenderedImageOperations::proposedExportPath(const QVariantMap& request) const {
    // A folder that is gone would make the dialog open in the working directory.
    if (exportFolder_.isEmpty() || !QDir(exportFolder_).exists()) {
        return proposedImagePath(request);
    }
    return QDir(exportFolder_).absoluteFilePath(imageFileStem(request) + QStringLiteral(".png"));
}

void RenderedImageOperations::deleteRenderedFile(const QString& tempPath) {
    // The reservation ends with the file. A repeated request with the same path then finds no file
    // and is answered as a new announce.
    QFile::remove(tempPath);
    reservedTempPaths_.remove(cleanAbsolutePath(tempPath));
}

bool RenderedImageOperations::writeRenderedImage(const QString& tempPath, const QString& target) {
    // An unreadable or missing file loads as a null image. Every early return here skips the
    // deletion, so the page can try again with the same path.
    const QImage image(tempPath);
    if (image.isNull()) {
        return false;
    }
    QImageWriter writer(target);  // the format follows the suffix
    // The quality matters for lossy formats such as JPEG; PNG pixels stay exact whatever the
    // value.
    writer.setQuality(kImageQuality);
    if (!writer.write(image)) {
        return false;
    }
    deleteRenderedFile(tempPath);
    return true;
}

Outcome RenderedImageOperations::save(const QVariantMap& request) {
    QVariantMap status = operationStatus(request, QStringLiteral("save"));
    const QString tempPath = request.value(kTempPath).toString();
    if (const Delivery delivery = deliveryOf(tempPath); delivery != Delivery::Deliver) {
        // The announced path has no time in its name, so it is a proposal; the path really written
        // comes with the completed status.
        return answerUndelivered(delivery, std::move(status), proposedImagePath(request));
    }
    // The two-argument form of arg fills both places in one pass, so a "%2" inside the stem is not
    // taken for a placeholder.
    const QString target = QDir(defaultImageFolder())
                               .absoluteFilePath(QStringLiteral("%1_%2.png")
                                                     .arg(imageFileStem(request),
                                                          QDateTime::currentDateTime().toString(
                                                              QStringLiteral("yyyyMMdd-HHmmss"))));
    if (!writeRenderedImage(tempPath, target)) {
        return failed(std::move(status), kError, kWriteFailed);
    }
    return completed(std::move(status), kOutputPath, target);
}

Outcome RenderedImageOperations::exportImage(const QVariantMap& request) {
    QVariantMap status = operationStatus(request, QStringLiteral("export"));
    const QString tempPath = request.value(kTempPath).toString();
    // Worked out before the delivery check because both the announce and the dialog need it.
    const QString proposed = proposedExportPath(request);
    if (const Delivery delivery = deliveryOf(tempPath); delivery != Delivery::Deliver) {
        return answerUndelivered(delivery, std::move(status), proposed);
    }
    const QString chosen = QFileDialog::getSaveFileName(
        nullptr, QStringLiteral("导出图像"), proposed,
        QStringLiteral("PNG 图像 (*.png);;JPEG 图像 (*.jpg *.jpeg);;TIFF 图像 (*.tif *.tiff);;BMP 图像 (*.bmp)"));
    // Cancelling ends the delivery: the rendered file is dropped, and another export needs a newly
    // reserved and rendered one. The status carries "cancelled" instead of an error text.
    if (chosen.isEmpty()) {
        deleteRenderedFile(tempPath);
        return failed(std::move(status), QStringLiteral("cancelled"), true);
    }
    if (!writeRenderedImage(tempPath, chosen)) {
        return failed(std::move(status), kError, kWriteFailed);
    }
    return completed(std::move(status), kOutputPath, chosen);
}

Outcome RenderedImageOperations::copy(const QVariantMap& request) {
    QVariantMap status = operationStatus(request, QStringLiteral("copy"));
    const QString tempPath = request.value(kTempPath).toString();
    const Delivery delivery = deliveryOf(tempPath);
    if (delivery == Delivery::Announce) {
        return announced(std::move(status), {});
    }
    // A refused path is not even opened; its empty image leads to the same read failure as a
    // broken file.
    const QImage image = delivery == Delivery::Deliver ? QImage(tempPath) : QImage();
    if (image.isNull()) {
        return failed(std::move(status), kError, kReadFailed);
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        return failed(std::move(status), kError, QStringLiteral("剪贴板不可用"));
    }
    // The pixels are already in memory, so the rendered file can be deleted right after this.
    clipboard->setImage(image, QClipboard::Clipboard);
    deleteRenderedFile(tempPath);
    return completed(std::move(status), QStringLiteral("clipboard"), QStringLiteral("image"));
}

// Cleaning the hint turns path separators into underscores, which keeps the result directly inside
// the temporary folder.
QString RenderedImageOperations::reserveTempPath(const QString& hint) {
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    const QString path = QDir(temp.isEmpty() ? QDir::tempPath() : temp)
                             .absoluteFilePath(QStringLiteral("tyx-image-%1-%2.png")
                                                   .arg(cleanImageStem(hint))
                                                   .arg(QDateTime::currentMSecsSinceEpoch()));
    // Without this entry deliveryOf would refuse the file once the page has rendered it.
    reservedTempPaths_.insert(cleanAbsolutePath(path));
    return path;
}

}  // namespace tyx::desktop
