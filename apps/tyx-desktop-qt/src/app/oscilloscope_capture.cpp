/*
 * Runs the waveform captures and exports of the oscilloscope page. A capture starts on the device,
 * is polled through the worker queue and hands its results back to the GUI thread, where a
 * generation number separates the current capture's results from outdated ones. A completed
 * capture leaves a shared repository, which an export later writes as binary or CSV on the worker.
 * Two atomic flags admit one poll and one export at a time, so the code that ends such work has to
 * lower its flag again.
 */
#include "app/oscilloscope_capture.h"

#include <QTimer>
#include <QVariantList>
#include <utility>

#include "actions/oscilloscopy_action_handler.h"
#include "adapter/device_adapter.h"
#include "app/controller_work_queue.h"
#include "app/waveform_export_target.h"
#include "oscilloscopy/waveform_repository_registry.h"
#include "tyx/foundation/platform.h"
#include "tyx/oscilloscopy/waveform_export.h"

namespace tyx::desktop {

namespace {

// Snapshots are built on the device's manifest, so each caller first strips the state keys that
// would contradict the state it is about to insert. Removing an absent key does nothing.
void removeKeys(QVariantMap& map, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        map.remove(QLatin1String(key));
    }
}

QVariantMap runningExportSnapshot(const QString& format, double progress) {
    return {{QStringLiteral("exporting"), true},
            {QStringLiteral("format"), format},
            {QStringLiteral("progress"), progress},
            {QStringLiteral("persistent"), false}};
}

}  // namespace

OscilloscopeCapture::OscilloscopeCapture(DeviceAdapter& device, OscilloscopyActionHandler& page,
                                         ControllerWorkQueue& worker, QTimer& pollTimer)
    : device_(device), page_(page), worker_(worker), pollTimer_(pollTimer) {}

// The hooks capture this object, so it has to live as long as the page can call them.
void OscilloscopeCapture::installHooks() {
    page_.setCaptureWaveformHandler(
        [this](int waveMask, int sampleCount, int decim) { return startCapture(waveMask, sampleCount, decim); });
    page_.setCancelCaptureHandler([this] { return cancelCapture(); });
    page_.setExportWaveformHandler(
        [this](const QString& format, const QString& path) { return startWaveformExport(format, path); });
    page_.setCancelExportHandler([this] { return cancelWaveformExport(); });
}

bool OscilloscopeCapture::startCapture(int waveMask, int sampleCount, int decim) {
    if (cancelInProgress_) {
        return false;  // the device has not confirmed the last stop yet
    }
    // A refused start is shown on the page as failed with the device's error; the generation and
    // the poll timer stay as they were.
    if (!device_.startOscCapture(waveMask, sampleCount, decim)) {
        QVariantMap refused = device_.oscWaveformManifest();
        removeKeys(refused, {"capturing", "complete"});
        refused.insert(QStringLiteral("failed"), true);
        refused.insert(QStringLiteral("error"), device_.lastError());
        page_.setWaveformSnapshot(refused);
        return false;
    }
    // Raised once the device has accepted, so a poll queued for the previous capture no longer
    // matches in finishPoll().
    captureGeneration_.fetch_add(1);
    QVariantMap capturing = device_.oscWaveformManifest();
    removeKeys(capturing, {"complete", "failed", "cancelled", "error"});
    capturing.insert(QStringLiteral("capturing"), true);
    page_.setWaveformSnapshot(capturing);
    // The timer may still be running for a capture that this one replaces.
    if (!pollTimer_.isActive()) {
        pollTimer_.start();
    }
    return true;
}

// Takes a poll's result on the GUI thread. A result that is neither complete nor failed updates
// the page and leaves the timer running for the next one.
void OscilloscopeCapture::finishPoll(const QVariantMap& result, std::int64_t generation) {
    // A result of a cancelled or replaced capture, or a poll that brought nothing, changes nothing.
    if (generation == captureGeneration_.load() && !result.isEmpty()) {
        page_.setWaveformSnapshot(result);
        const bool complete = result.value(QStringLiteral("complete")).toBool();
        const bool failed = result.value(QStringLiteral("failed")).toBool();
        if (complete) {
            // Replaced on completion alone: after a failed or cancelled capture the previous
            // waveform is still here and can be exported.
            repository_ = device_.oscWaveformRepository();
            publishWaveformRepository(result.value(QStringLiteral("repositoryVersion")).toULongLong(), repository_);
        }
        if (complete || failed) {
            pollTimer_.stop();
            page_.setCapturing(false);
        }
    }
    // Lowered for dropped results too; otherwise poll() would return early from then on.
    pollBusy_.store(false);
}

// Cancels in two steps: the adapter drops the capture at once and the page shows it, then the
// device is told to stop on the worker. True means the local cancel took place, whatever the
// device answers later.
bool OscilloscopeCapture::cancelCapture() {
    if (!device_.cancelOscCaptureLocally()) {
        return false;
    }
    // Raised before the device stop is queued, so that a poll already on its way is dropped.
    captureGeneration_.fetch_add(1);
    pollTimer_.stop();
    page_.setCapturing(false);
    QVariantMap cancelled = device_.oscWaveformManifest();
    removeKeys(cancelled, {"complete", "failed", "error"});
    cancelled.insert(QStringLiteral("cancelled"), true);
    cancelled.insert(QStringLiteral("stoppingDevice"), true);
    page_.setWaveformSnapshot(cancelled);
    // Set before the task is queued; startCapture() refuses until finishDeviceStop() clears it.
    cancelInProgress_ = true;
    const bool queued = worker_.enqueue(
        "osc-stop",
        [this] {
            // The error text is read on the worker right after the stop and travels with the
            // reply, so the GUI thread does not have to ask for it later.
            const bool stopped = device_.requestOscCaptureStop();
            QString message = stopped ? QString() : device_.lastError();
            worker_.postToOwner([this, stopped, message = std::move(message)] { finishDeviceStop(stopped, message); });
        },
        [this] { finishDeviceStop(false, QStringLiteral("osc: device stop task failed")); });
    if (!queued) {
        cancelInProgress_ = false;  // shutting down: nobody waits for the reply
    }
    return true;
}

// The capture stays cancelled on the page even when the device did not confirm the stop; the
// failure appears as a warning beside it.
void OscilloscopeCapture::finishDeviceStop(bool stopped, const QString& message) {
    QVariantMap snapshot = device_.oscWaveformManifest();
    removeKeys(snapshot, {"capturing", "complete", "failed", "error"});
    snapshot.insert(QStringLiteral("cancelled"), true);
    snapshot.insert(QStringLiteral("stoppingDevice"), false);
    if (stopped) {
        snapshot.remove(QStringLiteral("warning"));
    } else {
        snapshot.insert(QStringLiteral("warning"), message);
    }
    page_.setWaveformSnapshot(snapshot);
    cancelInProgress_ = false;
}

bool OscilloscopeCapture::startWaveformExport(const QString& format, const QString& path) {
    // The exchange tests and claims the flag in one step, so the early returns below have to
    // release it.
    if (exportRunning_.exchange(true)) {
        return false;  // one export at a time
    }
    std::shared_ptr<const oscilloscopy::WaveformRepository> repository = repository_;
    const bool binary = format == QLatin1String("binary");
    if (!repository || (!binary && format != QLatin1String("csv"))) {
        exportRunning_.store(false);
        return false;
    }
    // Clears a cancel left from an earlier export before the task can read the flag.
    exportCancel_.store(false);
    page_.setExportSnapshot(runningExportSnapshot(format, 0.0));

    const std::filesystem::path target = waveformExportTarget(format, foundation::path_from_utf8(path.toStdString()));
    const bool queued = worker_.enqueue(
        "osc-export",
        // The task keeps its own reference: a new capture may replace the controller's meanwhile.
        [this, repository, binary, format, target, ops = exportFileOperations_] {
            const auto progress = [this, format](std::uint64_t done, std::uint64_t total) {
                postExportProgress(format, done, total);
            };
            // cancelWaveformExport() just raises the flag that this callback reads from the worker
            // thread.
            const auto cancel = [this] { return exportCancel_.load(); };
            oscilloscopy::WaveformExportResult result =
                binary ? oscilloscopy::export_waveform_bin(*repository, target, progress, cancel, ops)
                       : oscilloscopy::export_waveform_csv(*repository, target, progress, cancel, ops);
            worker_.postToOwner([this, format, result = std::move(result)] { finishExport(format, result); });
        },
        [this, format] {
            oscilloscopy::WaveformExportResult failed;
            failed.status = oscilloscopy::WaveformExportStatus::Failed;
            failed.message = "waveform export failed";
            finishExport(format, failed);
        });
    if (!queued) {
        exportRunning_.store(false);
        return false;
    }
    return true;
}

void OscilloscopeCapture::postExportProgress(const QString& format, std::uint64_t done, std::uint64_t total) {
    // A total of zero counts as finished, which avoids the division. Otherwise 250 of 1000 gives
    // 0.25.
    const double ratio = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    worker_.postToOwner([this, format, ratio] { page_.setExportSnapshot(runningExportSnapshot(format, ratio)); });
}

// Runs for every outcome of a queued export, including a task that failed outright, for which the
// caller builds a Failed result. Progress falls back to 0.0 unless the export succeeded.
void OscilloscopeCapture::finishExport(const QString& format, const oscilloscopy::WaveformExportResult& result) {
    using oscilloscopy::WaveformExportStatus;
    const bool succeeded = result.status == WaveformExportStatus::Succeeded;
    QVariantList paths;
    for (const std::filesystem::path& file : result.files) {
        paths.append(QString::fromStdString(foundation::path_to_utf8(file)));
    }
    // Posted after every progress report of the same export, so it is the last one shown.
    page_.setExportSnapshot({{QStringLiteral("exporting"), false},
                                            {QStringLiteral("format"), format},
                                            {QStringLiteral("progress"), succeeded ? 1.0 : 0.0},
                                            {QStringLiteral("persistent"), result.completed},
                                            {QStringLiteral("complete"), succeeded},
                                            {QStringLiteral("cancelled"), result.status == WaveformExportStatus::Cancelled},
                                            {QStringLiteral("failed"), result.status == WaveformExportStatus::Failed},
                                            {QStringLiteral("error"), QString::fromStdString(result.message)},
                                            {QStringLiteral("paths"), paths}});
    // Until this point a new export is refused and a cancel is still accepted.
    exportRunning_.store(false);
}

// True means that the request was noted, not that the export has stopped; the outcome arrives
// through finishExport().
bool OscilloscopeCapture::cancelWaveformExport() {
    if (!exportRunning_.load()) {
        return false;
    }
    exportCancel_.store(true);
    return true;
}

void OscilloscopeCapture::poll() {
    // A tick that comes while a poll is still out is dropped, so a slow device does not pile up
    // polls in the queue.
    if (pollBusy_.exchange(true)) {
        return;
    }
    // Read here and not inside the task, so a cancel while the task waits makes its result
    // outdated. With generation 4 queued and a cancel raising it to 5, finishPoll() sees 4 against
    // 5 and ignores the result.
    const std::int64_t generation = captureGeneration_.load();
    worker_.enqueue(
        "osc-poll",
        [this, generation] {
            QVariantMap result = device_.pollOscCapture();
            worker_.postToOwner([this, result = std::move(result), generation] { finishPoll(result, generation); });
        },
        [this] { pollBusy_.store(false); });
}

}  // namespace tyx::desktop
