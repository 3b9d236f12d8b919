// A long line or map is saved while it runs, so that a crash keeps what it measured up to the
// last save: the sum spectrum and the element maps of the points done so far, marked as a run
// that has not ended. The points are copied between two polls (a copy of their counts); the
// analysis and the save follow on the analysis thread and the GUI thread, never on the device's
// worker. A complete result of the object is never replaced: the saves go beside it.

#include "app/interval_saves.h"

#include <QDateTime>
#include <string>
#include <utility>

#include "actions/acquisition_action_handler.h"
#include "adapter/device_adapter.h"
#include "app/analysis_object_store.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_helpers.h"
#include "app/controller_work_queue.h"
#include "app/save_failure_text.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {

namespace {

constexpr const char* kCategory = "acquisition";

}  // namespace

IntervalSaves::IntervalSaves(Parts parts, Callbacks callbacks)
    : parts_(parts), callbacks_(std::move(callbacks)), nowMs_(monotonicMs) {}

void IntervalSaves::setClock(std::function<std::int64_t()> nowMs) {
    nowMs_ = nowMs ? std::move(nowMs) : std::function<std::int64_t()>(monotonicMs);
}

void IntervalSaves::arm(std::uint64_t runGeneration) {
    schedule_.restart(nowMs_());
    generation_ = runGeneration;
}

void IntervalSaves::saveWhenDue(const std::string& objectId, std::uint64_t runGeneration, const QVariantMap& snapshot) {
    const AcquisitionObjectState* record = acquisitionObjectRecord(parts_.objects.objects, objectId);
    if (generation_ != runGeneration || !isSpatial(record) || !parts_.projects.has_active_project() ||
        !anyPositive(snapshot.value(QStringLiteral("spectrumCounts")).toList()) || !schedule_.due(nowMs_())) {
        return;
    }
    schedule_.started(nowMs_());
    // The sum spectrum of this poll; the points copied next are of the same poll, as only a
    // poll on the worker moves them on.
    QVariantMap soFar = callbacks_.spectrumMap(*record, snapshot);
    soFar.insert(QStringLiteral("acquiredAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    copyRunEndMark(markedAsIncomplete(snapshot, QStringLiteral("running")), soFar);
    models::AnalysisRequest request = callbacks_.analysisRequest(objectId, soFar);
    const std::uint64_t generation = generation_;
    const auto abandoned = [this, generation] {
        if (generation == generation_) {
            schedule_.finished(nowMs_());
        }
    };
    ControllerWorkQueue& deviceWork = parts_.deviceWork;
    deviceWork.enqueue(
        "acquisition-interval-save",
        [this, &deviceWork, id = objectId, generation, soFar = std::move(soFar), request = std::move(request),
         abandoned]() mutable {
            request.point_spectra = parts_.device.runPointSpectraSoFar();
            if (!request.point_spectra || request.point_spectra->empty()) {
                deviceWork.postToOwner(abandoned);  // the run ended meanwhile, or has no point yet
                return;
            }
            ControllerWorkQueue& analysisWork = parts_.analysisWork;
            const bool queued = analysisWork.enqueue(
                "interval-analysis",
                [this, &analysisWork, id, generation, soFar = std::move(soFar), request = std::move(request)] {
                    models::AnalysisResultBundle bundle = parts_.service.run_analysis_task(request);
                    analysisWork.postToOwner([this, id, generation, soFar, bundle = std::move(bundle)]() mutable {
                        finish(id, generation, soFar, std::move(bundle));
                    });
                },
                abandoned);
            if (!queued) {
                deviceWork.postToOwner(abandoned);
            }
        },
        abandoned);
}

void IntervalSaves::finish(const std::string& objectId, std::uint64_t generation, const QVariantMap& soFar,
                           models::AnalysisResultBundle bundle) {
    if (generation != generation_) {
        return;  // another run started since: its schedule is its own
    }
    schedule_.finished(nowMs_());
    // A run that ended meanwhile was saved whole by its end; this older state must not follow.
    if (!callbacks_.runGoing(objectId, generation)) {
        return;
    }
    AcquisitionObjectState* record = acquisitionObjectRecord(parts_.objects.objects, objectId);
    if (record == nullptr) {
        return;
    }
    if (!bundle.success) {
        TYX_LOG_WARN(kCategory, "the points so far of " + objectId + " could not be analysed; saved without maps");
    }
    const persistence::PersistedSpectrumResult result =
        callbacks_.storedResult(objectId, soFar, bundle.success ? &bundle : nullptr);
    // Never over a complete result, even one the user agreed at the start to replace: only the
    // run's end replaces it.
    const bool beside = record->storedComplete;
    const workstation::ProjectOperationResult saved = beside ? parts_.projects.save_held_partial_result(result)
                                                             : parts_.projects.save_spectrum_result(result);
    const auto level = saved.success ? foundation::logging::LogLevel::Info : foundation::logging::LogLevel::Warn;
    TYX_LOG(level, kCategory,
            "interval save of " + objectId + (beside ? " beside its complete result" : "") + ": points=" +
                std::to_string(result.pointsDone) + "/" + std::to_string(result.pointsPlanned) +
                ", element maps=" + std::to_string(result.elementMaps.size()) + ", " +
                (saved.success ? std::string("saved") : "failed: " + saved.message));
    if (saved.success) {
        if (!record->saveError.empty() && !record->heldPartial) {
            record->saveError.clear();  // an earlier interval save's failure is made good
            parts_.page.setResultNotice(QString());
            callbacks_.unsavedChanged();
        }
        return;
    }
    // Told on the page and guarded on closing; the run goes on, and its end saves it again.
    const QString reason = saveFailureReason(saved.systemError, saved.message);
    record->saveError = reason.toStdString();
    record->heldPartial = false;
    parts_.page.setResultNotice(runSaveFailedText(
        record->name.empty() ? QString::fromStdString(objectId) : QString::fromStdString(record->name), reason,
        saved.message));
    callbacks_.unsavedChanged();
}

}  // namespace tyx::desktop
