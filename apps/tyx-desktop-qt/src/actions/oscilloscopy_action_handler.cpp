/*
 * Connects the oscilloscope page with the hooks that capture and export waveforms, and holds the
 * state the page shows. A capture request passes the checks, then the hook, and only then raises
 * the capturing flag; a cancel lowers it once its hook agrees. Results come back separately
 * through the snapshot setters, which signal only real changes. The stored waveform snapshot also
 * decides whether an export may start, because it must name a repository version other than 0.
 */
#include "actions/oscilloscopy_action_handler.h"

#include <QDir>
#include <QFileDialog>

#include "tyx/foundation/logging/logger.h"

#define TYX_OSCILLOSCOPY_INFO(text) TYX_LOG_INFO("oscilloscopy", QString(text).toStdString())
#define TYX_OSCILLOSCOPY_WARN(text) TYX_LOG_WARN("oscilloscopy", QString(text).toStdString())

namespace tyx::desktop {

namespace {

// An absent key gives an invalid variant, which reads as false, so a sparse snapshot needs no
// defaults.
bool flag(const QVariantMap& snapshot, const char* key) { return snapshot.value(QLatin1String(key)).toBool(); }

// 0, "no published repository", when absent or not a number.
quint64 repositoryVersion(const QVariantMap& snapshot) {
    bool ok = false;
    const quint64 version = snapshot.value(QStringLiteral("repositoryVersion")).toULongLong(&ok);
    return ok ? version : 0;
}

}  // namespace

OscilloscopyActionHandler::OscilloscopyActionHandler(QObject* parent) : QObject(parent) {}

OscilloscopyActionHandler::~OscilloscopyActionHandler() = default;

void OscilloscopyActionHandler::setCapturing(bool capturing) {
    if (capturing == capturing_) {
        return;
    }
    capturing_ = capturing;
    emit capturingChanged();
}

void OscilloscopyActionHandler::setWaveformSnapshot(QVariantMap snapshot) {
    // A snapshot marked complete is never partial, even if another state flag is still true in it,
    // and so replaces the stored one whole.
    const bool partial = !flag(snapshot, "complete") &&
                         (flag(snapshot, "capturing") || flag(snapshot, "failed") || flag(snapshot, "cancelled"));
    if (partial && repositoryVersion(waveformSnapshot_) != 0) {
        QVariantMap merged = waveformSnapshot_;
        // The old state words go first, since an update need not carry all of them. With
        // {repositoryVersion: 3, complete: true} stored, the update {capturing: true} gives
        // {repositoryVersion: 3, capturing: true}; without the removal it would still read as
        // complete.
        for (const char* key : {"capturing", "complete", "failed", "cancelled", "error"}) {
            merged.remove(QLatin1String(key));
        }
        // The update's values win over stored ones with the same key, including repositoryVersion
        // if it carries one.
        for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
            merged.insert(it.key(), it.value());
        }
        snapshot = std::move(merged);
    }
    if (snapshot == waveformSnapshot_) {
        return;
    }
    waveformSnapshot_ = std::move(snapshot);
    emit waveformSnapshotChanged();
}

void OscilloscopyActionHandler::setExportSnapshot(QVariantMap snapshot) {
    if (snapshot == exportSnapshot_) {
        return;
    }
    exportSnapshot_ = std::move(snapshot);
    emit exportSnapshotChanged();
}

bool OscilloscopyActionHandler::captureWaveform(int waveMask, int sampleCount, int decim) {
    TYX_OSCILLOSCOPY_INFO(QStringLiteral("captureWaveform intent; waveMask=") + QString::number(waveMask) +
                          QStringLiteral(", sampleCount=") + QString::number(sampleCount) +
                          QStringLiteral(", decim=") + QString::number(decim));
    if (!captureHook_) {
        TYX_OSCILLOSCOPY_WARN(QStringLiteral("captureWaveform has no handler injected; rejecting"));
        return false;
    }
    if (capturing_) {
        TYX_OSCILLOSCOPY_WARN(QStringLiteral("captureWaveform rejected: a capture is already in flight"));
        return false;
    }
    if (!captureHook_(waveMask, sampleCount, decim)) {
        TYX_OSCILLOSCOPY_WARN(QStringLiteral("captureWaveform rejected by handler"));
        return false;
    }
    // Raised only after the hook accepted, so a refused request leaves the flag as it was and the
    // next attempt is not blocked by it.
    setCapturing(true);
    return true;
}

bool OscilloscopyActionHandler::cancelCapture() {
    TYX_OSCILLOSCOPY_INFO(QStringLiteral("cancelCapture intent"));
    if (!cancelCaptureHook_) {
        TYX_OSCILLOSCOPY_WARN(QStringLiteral("cancelCapture has no handler injected"));
        return false;
    }
    const bool cancelled = cancelCaptureHook_();
    // When the hook refuses, the capture still counts as in flight and captureWaveform keeps
    // rejecting new ones.
    if (cancelled) {
        setCapturing(false);
    }
    return cancelled;
}

bool OscilloscopyActionHandler::exportWaveform(QString format) {
    // The normalised word is what the hook receives, so " CSV " arrives there as "csv".
    const QString word = format.trimmed().toLower();
    const bool binary = word == QLatin1String("binary");
    if (!binary && word != QLatin1String("csv")) {
        TYX_OSCILLOSCOPY_WARN(QStringLiteral("exportWaveform rejected: unsupported format"));
        return false;
    }
    // Checked before the dialog opens, so the user is not asked for a file that could not be
    // written.
    if (repositoryVersion(waveformSnapshot_) == 0 || !exportHook_) {
        TYX_OSCILLOSCOPY_WARN(QStringLiteral("exportWaveform rejected: no published repository or handler"));
        return false;
    }
    // A folder that is gone would make the dialog open in the working directory.
    const QDir folder(exportFolder_.isEmpty() || !QDir(exportFolder_).exists() ? QDir::homePath() : exportFolder_);
    const QString path =
        binary ? QFileDialog::getSaveFileName(nullptr, QStringLiteral("导出示波器 BIN + JSON"),
                                              folder.absoluteFilePath(QStringLiteral("waveform.bin")),
                                              QStringLiteral("波形二进制 (*.bin)"))
               : QFileDialog::getSaveFileName(nullptr, QStringLiteral("导出示波器 CSV"),
                                              folder.absoluteFilePath(QStringLiteral("waveform.csv")),
                                              QStringLiteral("CSV 文件 (*.csv)"));
    const QString chosen = path.trimmed();
    if (chosen.isEmpty()) {
        return false;  // cancelled
    }
    // The hook gets the trimmed path, and its answer is returned as it is.
    return exportHook_(word, chosen);
}

bool OscilloscopyActionHandler::cancelExport() {
    TYX_OSCILLOSCOPY_INFO(QStringLiteral("cancelExport intent"));
    if (!cancelExportHook_) {
        TYX_OSCILLOSCOPY_WARN(QStringLiteral("cancelExport has no handler injected"));
        return false;
    }
    return cancelExportHook_();
}

}  // namespace tyx::desktop
