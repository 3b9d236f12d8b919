#pragma once

// The oscilloscope page's capture and waveform export: owns the last completed waveform and the
// flags of both. The capture runs on the device and is polled by the timer the root owns and
// hands in; the device stop, the polls and the export run on the worker queue and report back
// on the GUI thread. Talks to nobody but the device adapter and its page.

#include <QString>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <memory>

class QTimer;

namespace tyx::oscilloscopy {
class WaveformRepository;
class WaveformExportFileOperations;
struct WaveformExportResult;
}  // namespace tyx::oscilloscopy

namespace tyx::desktop {

class ControllerWorkQueue;
class DeviceAdapter;
class OscilloscopyActionHandler;

class OscilloscopeCapture {
public:
    // `pollTimer` runs while a capture is in flight; its timeout is to call poll().
    OscilloscopeCapture(DeviceAdapter& device, OscilloscopyActionHandler& page, ControllerWorkQueue& worker,
                        QTimer& pollTimer);

    OscilloscopeCapture(const OscilloscopeCapture&) = delete;
    OscilloscopeCapture& operator=(const OscilloscopeCapture&) = delete;

    // The page's capture, cancel, export and cancel-export go here.
    void installHooks();

    // GUI thread.
    bool startCapture(int waveMask, int sampleCount, int decim);
    bool cancelCapture();
    // "binary" or "csv", exactly; false while an export runs or before a capture completed.
    bool startWaveformExport(const QString& format, const QString& path);
    bool cancelWaveformExport();
    // The poll timer's tick: one poll on the worker at most.
    void poll();

private:
    friend struct DesktopAppControllerTestAccess;

    void finishPoll(const QVariantMap& result, std::int64_t generation);
    void finishDeviceStop(bool stopped, const QString& message);
    // Any thread.
    void postExportProgress(const QString& format, std::uint64_t done, std::uint64_t total);
    void finishExport(const QString& format, const oscilloscopy::WaveformExportResult& result);

    DeviceAdapter& device_;
    OscilloscopyActionHandler& page_;
    ControllerWorkQueue& worker_;
    QTimer& pollTimer_;

    // The flags the worker reads or writes are atomics.
    std::shared_ptr<const oscilloscopy::WaveformRepository> repository_;  // the last completed capture's
    std::atomic<bool> pollBusy_{false};
    std::atomic<std::int64_t> captureGeneration_{0};
    bool cancelInProgress_ = false;  // GUI thread only
    std::atomic<bool> exportRunning_{false};
    std::atomic<bool> exportCancel_{false};
    // The exports' file operations; null for the real ones (tests make them wait or fail).
    std::shared_ptr<oscilloscopy::WaveformExportFileOperations> exportFileOperations_;
};

}  // namespace tyx::desktop
