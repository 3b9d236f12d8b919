// The oscilloscope page's capture and waveform export. The capture start and the local cancel
// run on the GUI thread (the adapter serialises them against the worker); the poll, the
// device-side stop and the export run as worker tasks and report back to the GUI thread.

#include <QVariantList>
#include <utility>

#include "app/desktop_app_controller.h"
#include "app/waveform_export_target.h"
#include "oscilloscopy/waveform_repository_registry.h"
#include "tyx/foundation/platform.h"
#include "tyx/oscilloscopy/waveform_export.h"

namespace tyx::desktop {

namespace {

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

void DesktopAppController::installOscilloscopyHooks() {
    oscilloscopyActions_.setCaptureWaveformHandler(
        [this](int waveMask, int sampleCount, int decim) { return startOscCapture(waveMask, sampleCount, decim); });
    oscilloscopyActions_.setCancelCaptureHandler([this] { return cancelOscCapture(); });
    oscilloscopyActions_.setExportWaveformHandler(
        [this](const QString& format, const QString& path) { return startOscWaveformExport(format, path); });
    oscilloscopyActions_.setCancelExportHandler([this] { return cancelOscWaveformExport(); });
}

bool DesktopAppController::startOscCapture(int waveMask, int sampleCount, int decim) {
    if (osc_.cancelInProgress) {
        return false;  // the device has not confirmed the last stop yet
    }
    if (!deviceAdapter_.startOscCapture(waveMask, sampleCount, decim)) {
        QVariantMap refused = deviceAdapter_.oscWaveformManifest();
        removeKeys(refused, {"capturing", "complete"});
        refused.insert(QStringLiteral("failed"), true);
        refused.insert(QStringLiteral("error"), deviceAdapter_.lastError());
        oscilloscopyActions_.setWaveformSnapshot(refused);
        return false;
    }
    osc_.captureGeneration.fetch_add(1);
    QVariantMap capturing = deviceAdapter_.oscWaveformManifest();
    removeKeys(capturing, {"complete", "failed", "cancelled", "error"});
    capturing.insert(QStringLiteral("capturing"), true);
    oscilloscopyActions_.setWaveformSnapshot(capturing);
    if (!oscPollTimer_.isActive()) {
        oscPollTimer_.start();
    }
    return true;
}

void DesktopAppController::finishOscPoll(const QVariantMap& result, std::int64_t generation) {
    // A result of a cancelled or replaced capture, or a poll that brought nothing, changes nothing.
    if (generation == osc_.captureGeneration.load() && !result.isEmpty()) {
        oscilloscopyActions_.setWaveformSnapshot(result);
        const bool complete = result.value(QStringLiteral("complete")).toBool();
        const bool failed = result.value(QStringLiteral("failed")).toBool();
        if (complete) {
            osc_.repository = deviceAdapter_.oscWaveformRepository();
            publishWaveformRepository(result.value(QStringLiteral("repositoryVersion")).toULongLong(), osc_.repository);
        }
        if (complete || failed) {
            oscPollTimer_.stop();
            oscilloscopyActions_.setCapturing(false);
        }
    }
    osc_.pollBusy.store(false);
}

bool DesktopAppController::cancelOscCapture() {
    if (!deviceAdapter_.cancelOscCaptureLocally()) {
        return false;
    }
    // Raised before the device stop is queued, so that a poll already on its way is dropped.
    osc_.captureGeneration.fetch_add(1);
    oscPollTimer_.stop();
    oscilloscopyActions_.setCapturing(false);
    QVariantMap cancelled = deviceAdapter_.oscWaveformManifest();
    removeKeys(cancelled, {"complete", "failed", "error"});
    cancelled.insert(QStringLiteral("cancelled"), true);
    cancelled.insert(QStringLiteral("stoppingDevice"), true);
    oscilloscopyActions_.setWaveformSnapshot(cancelled);
    osc_.cancelInProgress = true;
    const bool queued = enqueueWorkerTask(
        "osc-stop",
        [this] {
            const bool stopped = deviceAdapter_.requestOscCaptureStop();
            QString message = stopped ? QString() : deviceAdapter_.lastError();
            postToGui([this, stopped, message = std::move(message)] { finishOscDeviceStop(stopped, message); });
        },
        [this] { finishOscDeviceStop(false, QStringLiteral("osc: device stop task failed")); });
    if (!queued) {
        osc_.cancelInProgress = false;  // shutting down: nobody waits for the reply
    }
    return true;
}

void DesktopAppController::finishOscDeviceStop(bool stopped, const QString& message) {
    QVariantMap snapshot = deviceAdapter_.oscWaveformManifest();
    removeKeys(snapshot, {"capturing", "complete", "failed", "error"});
    snapshot.insert(QStringLiteral("cancelled"), true);
    snapshot.insert(QStringLiteral("stoppingDevice"), false);
    if (stopped) {
        snapshot.remove(QStringLiteral("warning"));
    } else {
        snapshot.insert(QStringLiteral("warning"), message);
    }
    oscilloscopyActions_.setWaveformSnapshot(snapshot);
    osc_.cancelInProgress = false;
}

bool DesktopAppController::startOscWaveformExport(const QString& format, const QString& path) {
    if (osc_.exportRunning.exchange(true)) {
        return false;  // one export at a time
    }
    std::shared_ptr<const oscilloscopy::WaveformRepository> repository = osc_.repository;
    const bool binary = format == QLatin1String("binary");
    if (!repository || (!binary && format != QLatin1String("csv"))) {
        osc_.exportRunning.store(false);
        return false;
    }
    osc_.exportCancel.store(false);
    oscilloscopyActions_.setExportSnapshot(runningExportSnapshot(format, 0.0));

    const std::filesystem::path target = waveformExportTarget(format, foundation::path_from_utf8(path.toStdString()));
    const bool queued = enqueueWorkerTask(
        "osc-export",
        // The task keeps its own reference: a new capture may replace the controller's meanwhile.
        [this, repository, binary, format, target, ops = osc_.exportFileOperations] {
            const auto progress = [this, format](std::uint64_t done, std::uint64_t total) {
                postOscExportProgress(format, done, total);
            };
            const auto cancel = [this] { return osc_.exportCancel.load(); };
            oscilloscopy::WaveformExportResult result =
                binary ? oscilloscopy::export_waveform_bin(*repository, target, progress, cancel, ops)
                       : oscilloscopy::export_waveform_csv(*repository, target, progress, cancel, ops);
            postToGui([this, format, result = std::move(result)] { finishOscExport(format, result); });
        },
        [this, format] {
            oscilloscopy::WaveformExportResult failed;
            failed.status = oscilloscopy::WaveformExportStatus::Failed;
            failed.message = "waveform export failed";
            finishOscExport(format, failed);
        });
    if (!queued) {
        osc_.exportRunning.store(false);
        return false;
    }
    return true;
}

void DesktopAppController::postOscExportProgress(const QString& format, std::uint64_t done, std::uint64_t total) {
    const double ratio = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    postToGui([this, format, ratio] { oscilloscopyActions_.setExportSnapshot(runningExportSnapshot(format, ratio)); });
}

void DesktopAppController::finishOscExport(const QString& format, const oscilloscopy::WaveformExportResult& result) {
    using oscilloscopy::WaveformExportStatus;
    const bool succeeded = result.status == WaveformExportStatus::Succeeded;
    QVariantList paths;
    for (const std::filesystem::path& file : result.files) {
        paths.append(QString::fromStdString(foundation::path_to_utf8(file)));
    }
    // Posted after every progress report of the same export, so it is the last one shown.
    oscilloscopyActions_.setExportSnapshot({{QStringLiteral("exporting"), false},
                                            {QStringLiteral("format"), format},
                                            {QStringLiteral("progress"), succeeded ? 1.0 : 0.0},
                                            {QStringLiteral("persistent"), result.completed},
                                            {QStringLiteral("complete"), succeeded},
                                            {QStringLiteral("cancelled"), result.status == WaveformExportStatus::Cancelled},
                                            {QStringLiteral("failed"), result.status == WaveformExportStatus::Failed},
                                            {QStringLiteral("error"), QString::fromStdString(result.message)},
                                            {QStringLiteral("paths"), paths}});
    osc_.exportRunning.store(false);
}

bool DesktopAppController::cancelOscWaveformExport() {
    if (!osc_.exportRunning.load()) {
        return false;
    }
    osc_.exportCancel.store(true);
    return true;
}

void DesktopAppController::pollOscCapture() {
    if (osc_.pollBusy.exchange(true)) {
        return;
    }
    const std::int64_t generation = osc_.captureGeneration.load();
    enqueueWorkerTask(
        "osc-poll",
        [this, generation] {
            QVariantMap result = deviceAdapter_.pollOscCapture();
            postToGui([this, result = std::move(result), generation] { finishOscPoll(result, generation); });
        },
        [this] { osc_.pollBusy.store(false); });
}

}  // namespace tyx::desktop
