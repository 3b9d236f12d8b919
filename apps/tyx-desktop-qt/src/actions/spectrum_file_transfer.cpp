/*
 * Settles which spectrum file to use, then passes the request to the export or import hook and
 * turns its result map into an Outcome. A path in the request skips the dialog; otherwise the user
 * chooses one and its folder is remembered for both directions. The hook receives the request with
 * the final path filled in.
 */
#include "actions/spectrum_file_transfer.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "actions/headless.h"
#include "actions/user_messages.h"
#include "tyx/foundation/logging/logger.h"

// The QString(...) wrapper accepts a literal as well as a concatenation before the conversion to
// std::string.
#define TYX_ANALYSIS_WARN(text) TYX_LOG_WARN("analysis", QString(text).toStdString())

namespace tyx::desktop {

namespace {

using Outcome = SpectrumFileTransfer::Outcome;

// A folder that does not exist (yet) would make the dialog open in the working directory.
QString existingFolder(const QString& directory) {
    // Empty is tested separately because QDir("") means the working directory, which would pass
    // the exists() check.
    return QDir(directory.isEmpty() || !QDir(directory).exists() ? QDir::homePath() : directory).absolutePath();
}

// A failure's reason reaches the page in words; its code goes to the log for support.
Outcome outcomeOf(const QVariantMap& result, const QString& path) {
    // Missing keys read as false and empty text, so an empty map from the hook counts as a
    // failure.
    const bool success = result.value(QStringLiteral("success")).toBool();
    const QString error = result.value(QStringLiteral("error")).toString();
    if (!success) {
        TYX_ANALYSIS_WARN(QStringLiteral("spectrum file transfer failed: ") + path + QStringLiteral(": ") + error);
    }
    // A "filePath" from the hook wins over the requested path, even when empty. On success the
    // "error" text is passed on unchanged as the message.
    return {success,
            result.contains(QStringLiteral("filePath")) ? result.value(QStringLiteral("filePath")).toString() : path,
            success ? error : reasonInWords(error)};
}

}  // namespace

// The remembered folder may have been deleted since, so it is checked on each call.
QString SpectrumFileTransfer::dialogFolder() const {
    // Users expect to go on where they left off.
    return !lastDialogFolder_.isEmpty() && QDir(lastDialogFolder_).exists() ? lastDialogFolder_
                                                                           : existingFolder(directory_);
}

Outcome SpectrumFileTransfer::exportSpectrum(QVariantMap request, const QString& suggestedName) {
    const QString outputPath = QStringLiteral("outputPath");
    QString path = request.value(outputPath).toString();
    if (path.isEmpty()) {
        if (isHeadlessPlatform()) {
            // "pending" and "cancelled" are returned as plain codes, without going through
            // reasonInWords.
            return {false, QString(), QStringLiteral("pending")};
        }
        path = QFileDialog::getSaveFileName(
            nullptr, QStringLiteral("导出原始谱"),
            QDir(dialogFolder()).absoluteFilePath(suggestedName + QStringLiteral(".mca")),
            QStringLiteral("MCA 谱文件 (*.mca);;EMSA/MAS 谱文件 (*.msa *.emsa);;CSV 表格 (*.csv)"));
        if (path.isEmpty()) {
            return {false, QString(), QStringLiteral("cancelled")};
        }
        // Remembered as soon as a file is chosen, so it holds even if the transfer then fails. A
        // path supplied by the request does not change it.
        lastDialogFolder_ = QFileInfo(path).absolutePath();
    }
    // Checked after the dialog, so the outcome still names the chosen file.
    if (!exportHook_) {
        TYX_ANALYSIS_WARN(QStringLiteral("exportSpectrum has no handler"));
        return {false, path, reasonInWords(QStringLiteral("export-handler-missing"))};
    }
    request.insert(outputPath, path);
    return outcomeOf(exportHook_(request), path);
}

// Follows the same steps as exportSpectrum, with "inputPath" as the key and an open dialog that
// proposes no name.
Outcome SpectrumFileTransfer::importSpectrum(QVariantMap request) {
    const QString inputPath = QStringLiteral("inputPath");
    QString path = request.value(inputPath).toString();
    if (path.isEmpty()) {
        if (isHeadlessPlatform()) {
            return {false, QString(), QStringLiteral("pending")};
        }
        path = QFileDialog::getOpenFileName(nullptr, QStringLiteral("导入原始谱"), dialogFolder(),
                                            QStringLiteral("谱文件 (*.mca *.msa *.emsa *.csv);;所有文件 (*)"));
        if (path.isEmpty()) {
            return {false, QString(), QStringLiteral("cancelled")};
        }
        lastDialogFolder_ = QFileInfo(path).absolutePath();
    }
    if (!importHook_) {
        TYX_ANALYSIS_WARN(QStringLiteral("importSpectrum has no handler"));
        return {false, path, reasonInWords(QStringLiteral("import-handler-missing"))};
    }
    request.insert(inputPath, path);
    return outcomeOf(importHook_(request), path);
}

}  // namespace tyx::desktop
