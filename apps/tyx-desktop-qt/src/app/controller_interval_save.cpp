// A long line or map is saved while it runs, so that a crash keeps what it measured up to the
// last save: the sum spectrum and the element maps of the points done so far, marked as a run
// that has not ended. The points are copied between two polls (a copy of their counts); the
// analysis and the save follow on the analysis thread and the GUI thread, never on the device's
// worker. A complete result of the object is never replaced: the saves go beside it.

#include <QDateTime>
#include <string>
#include <utility>

#include "app/acquisition_maps.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_helpers.h"
#include "app/desktop_app_controller.h"
#include "app/save_failure_text.h"
#include "tyx/foundation/logging/logger.h"

namespace tyx::desktop {

namespace {

constexpr const char* kCategory = "acquisition";

}  // namespace

void DesktopAppController::setIntervalSaveClock(std::function<std::int64_t()> nowMs) {
    intervalSave_.nowMs = nowMs ? std::move(nowMs) : std::function<std::int64_t()>(monotonicMs);
}

bool DesktopAppController::runGoingFor(const std::string& objectId) const {
    return !objectId.empty() && acquisitionActions_.acquisitionRunning() &&
           currentAcquisitionObjectId_.toStdString() == objectId;
}

void DesktopAppController::armIntervalSave() {
    intervalSave_.schedule.restart(intervalSave_.nowMs());
    intervalSave_.generation = acquisitionSessionGeneration_;
}

void DesktopAppController::saveRunSoFarWhenDue(const QVariantMap& snapshot) {
    const std::string id = currentAcquisitionObjectId_.toStdString();
    const AcquisitionObjectState* record = acquisitionObjectRecord(analysis_.store.objects, id);
    if (intervalSave_.generation != acquisitionSessionGeneration_ || !isSpatial(record) ||
        !projectEntryController_.has_active_project() ||
        !anyPositive(snapshot.value(QStringLiteral("spectrumCounts")).toList()) ||
        !intervalSave_.schedule.due(intervalSave_.nowMs())) {
        return;
    }
    intervalSave_.schedule.started(intervalSave_.nowMs());
    // The sum spectrum of this poll; the points copied next are of the same poll, as only a
    // poll on the worker moves them on.
    QVariantMap soFar = acquiredSpectrumMap(*record, snapshot, nullptr);
    soFar.insert(QStringLiteral("acquiredAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    copyRunEndMark(markedAsIncomplete(snapshot, QStringLiteral("running")), soFar);
    models::AnalysisRequest request = analysisInputFromSpectrum(id, &soFar, nullptr, false);
    const std::uint64_t generation = intervalSave_.generation;
    const auto abandoned = [this, generation] {
        if (generation == intervalSave_.generation) {
            intervalSave_.schedule.finished(intervalSave_.nowMs());
        }
    };
    enqueueWorkerTask(
        "acquisition-interval-save",
        [this, id, generation, soFar = std::move(soFar), request = std::move(request), abandoned]() mutable {
            request.point_spectra = deviceAdapter_.runPointSpectraSoFar();
            if (!request.point_spectra || request.point_spectra->empty()) {
                postToGui(abandoned);  // the run ended meanwhile, or has no point yet
                return;
            }
            const bool queued = spatialAnalysisQueue_.enqueue(
                "interval-analysis",
                [this, id, generation, soFar = std::move(soFar), request = std::move(request)] {
                    models::AnalysisResultBundle bundle = analysisService_.run_analysis_task(request);
                    spatialAnalysisQueue_.postToOwner(
                        [this, id, generation, soFar, bundle = std::move(bundle)]() mutable {
                            finishIntervalSave(id, generation, soFar, std::move(bundle));
                        });
                },
                abandoned);
            if (!queued) {
                postToGui(abandoned);
            }
        },
        abandoned);
}

void DesktopAppController::finishIntervalSave(const std::string& objectId, std::uint64_t generation,
                                              const QVariantMap& soFar, models::AnalysisResultBundle bundle) {
    if (generation != intervalSave_.generation) {
        return;  // another run started since: its schedule is its own
    }
    intervalSave_.schedule.finished(intervalSave_.nowMs());
    // A run that ended meanwhile was saved whole by its end; this older state must not follow.
    if (!runGoingFor(objectId) || generation != acquisitionSessionGeneration_) {
        return;
    }
    AcquisitionObjectState* record = acquisitionObjectRecord(analysis_.store.objects, objectId);
    if (record == nullptr) {
        return;
    }
    if (!bundle.success) {
        TYX_LOG_WARN(kCategory, "the points so far of " + objectId + " could not be analysed; saved without maps");
    }
    const persistence::PersistedSpectrumResult result =
        spectrumRecordFromMap(objectId, soFar, bundle.success ? &bundle : nullptr);
    // Never over a complete result, even one the user agreed at the start to replace: only the
    // run's end replaces it.
    const bool beside = record->storedComplete;
    const workstation::ProjectOperationResult saved = beside ? projectEntryController_.save_held_partial_result(result)
                                                             : projectEntryController_.save_spectrum_result(result);
    const auto level = saved.success ? foundation::logging::LogLevel::Info : foundation::logging::LogLevel::Warn;
    TYX_LOG(level, kCategory,
            "interval save of " + objectId + (beside ? " beside its complete result" : "") + ": points=" +
                std::to_string(result.pointsDone) + "/" + std::to_string(result.pointsPlanned) +
                ", element maps=" + std::to_string(result.elementMaps.size()) + ", " +
                (saved.success ? std::string("saved") : "failed: " + saved.message));
    if (saved.success) {
        if (!record->saveError.empty() && !record->heldPartial) {
            record->saveError.clear();  // an earlier interval save's failure is made good
            acquisitionActions_.setResultNotice(QString());
            publishUnsavedResults();
        }
        return;
    }
    // Told on the page and guarded on closing; the run goes on, and its end saves it again.
    const QString reason = saveFailureReason(saved.systemError, saved.message);
    record->saveError = reason.toStdString();
    record->heldPartial = false;
    acquisitionActions_.setResultNotice(runSaveFailedText(
        record->name.empty() ? QString::fromStdString(objectId) : QString::fromStdString(record->name), reason,
        saved.message));
    publishUnsavedResults();
}

}  // namespace tyx::desktop
