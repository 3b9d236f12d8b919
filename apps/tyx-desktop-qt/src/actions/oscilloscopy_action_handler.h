#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace tyx::desktop {

// The QML face of the oscilloscope page: the waveform snapshot of the current or last capture,
// whether a capture is in flight, and the export snapshot. Capture, cancel, export and
// cancel-export go to hooks and are logged in category "oscilloscopy". A failed, cancelled or
// running capture's snapshot is laid over the last published one, so that the last repository
// stays visible and exportable. The export asks for its file with a save dialog on every
// platform.
class OscilloscopyActionHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap waveformSnapshot READ waveformSnapshot WRITE setWaveformSnapshot
                   NOTIFY waveformSnapshotChanged)
    Q_PROPERTY(bool capturing READ capturing NOTIFY capturingChanged)
    Q_PROPERTY(QVariantMap exportSnapshot READ exportSnapshot WRITE setExportSnapshot NOTIFY exportSnapshotChanged)

public:
    using CaptureWaveformHandler = std::function<bool(int waveMask, int sampleCount, int decim)>;
    using CancelCaptureHandler = std::function<bool()>;
    using ExportWaveformHandler = std::function<bool(const QString& format, const QString& path)>;
    using CancelExportHandler = std::function<bool()>;

    explicit OscilloscopyActionHandler(QObject* parent = nullptr);
    ~OscilloscopyActionHandler() override;

    QVariantMap waveformSnapshot() const { return waveformSnapshot_; }
    bool capturing() const { return capturing_; }
    QVariantMap exportSnapshot() const { return exportSnapshot_; }

    void setCaptureWaveformHandler(CaptureWaveformHandler hook) { captureHook_ = std::move(hook); }
    void setCancelCaptureHandler(CancelCaptureHandler hook) { cancelCaptureHook_ = std::move(hook); }
    void setExportWaveformHandler(ExportWaveformHandler hook) { exportHook_ = std::move(hook); }
    void setCancelExportHandler(CancelExportHandler hook) { cancelExportHook_ = std::move(hook); }

    // Where the export dialogs open: the open project's folder; empty means the home folder.
    void setExportFolder(QString folder) { exportFolder_ = std::move(folder); }
    QString exportFolder() const { return exportFolder_; }

    void setCapturing(bool capturing);
    // A partial update ("complete" not true; "capturing", "failed" or "cancelled" true) is laid
    // over the stored snapshot while that one names a repository; anything else replaces it.
    // Never touches the capturing flag.
    void setWaveformSnapshot(QVariantMap snapshot);
    void setExportSnapshot(QVariantMap snapshot);

    Q_INVOKABLE bool captureWaveform(int waveMask, int sampleCount, int decim);
    Q_INVOKABLE bool cancelCapture();
    // "binary" or "csv", in any case and with blanks around; false without a word when the
    // save dialog is cancelled.
    Q_INVOKABLE bool exportWaveform(QString format);
    Q_INVOKABLE bool cancelExport();

signals:
    void waveformSnapshotChanged();
    void capturingChanged();
    void exportSnapshotChanged();

private:
    CaptureWaveformHandler captureHook_;
    CancelCaptureHandler cancelCaptureHook_;
    ExportWaveformHandler exportHook_;
    CancelExportHandler cancelExportHook_;
    QVariantMap waveformSnapshot_;
    QVariantMap exportSnapshot_;
    bool capturing_ = false;
    QString exportFolder_;
};

}  // namespace tyx::desktop
