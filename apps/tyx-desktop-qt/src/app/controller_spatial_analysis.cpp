// The end of every run: the measured runs decide whether its result is saved at once (a spot)
// or once the element maps or line distributions of all its measured points are computed (a
// line or map, complete or not), so that the saved result holds everything the run measured.
// The analysis of a run that a newer run of the object replaced is set aside: the newer run's
// own end analyses its own points.

#include <QString>
#include <string>
#include <utility>

#include "app/desktop_app_controller.h"
#include "tyx/foundation/logging/logger.h"

namespace tyx::desktop {

namespace {

constexpr const char* kCategory = "analysis";

}  // namespace

bool DesktopAppController::runStillOpen(const std::string& objectId) const {
    return measuredRuns_.latest(objectId) == nullptr || measuredRuns_.running(objectId);
}

void DesktopAppController::concludeRun(const std::string& objectId, RunEndReason reason) {
    if (measuredRuns_.latest(objectId) == nullptr) {
        // A run this controller did not see start (its start answer was lost): it ends all the same.
        (void)measuredRuns_.begin(objectId, isSpatial(acquisitionObjectRecord(analysis_.store.objects, objectId)));
    }
    const auto points = analysis_.pointSpectra.find(objectId);
    const MeasuredRuns::Next next =
        measuredRuns_.end(objectId, reason, points != analysis_.pointSpectra.end() ? points->second : nullptr);
    // The controller holds an ended run's point spectra from here on.
    deviceAdapter_.releaseEndedRunPointSpectra();
    if (next == MeasuredRuns::Next::Save) {
        persistObjectSpectrumResult(objectId);
    } else if (next == MeasuredRuns::Next::Analyse) {
        analyseEndedRun(*measuredRuns_.latest(objectId));
    }
}

void DesktopAppController::analyseEndedRun(const MeasuredRuns::Run& run) {
    const std::string objectId = run.objectId;
    const std::uint64_t runId = run.id;
    const auto spectrum = analysis_.store.spectrumMaps.find(objectId);
    if (spectrum == analysis_.store.spectrumMaps.end() || !projectEntryController_.has_active_project()) {
        finishEndedRunAnalysis(objectId, runId, std::nullopt);
        return;
    }
    models::AnalysisRequest request = analysisInputFromSpectrum(objectId, &spectrum->second, run.points, false);
    TYX_LOG_INFO(kCategory, "analysing the ended scan of " + objectId + " in the background; points=" +
                                std::to_string(run.points->size()));
    publishUnsavedResults();
    const bool queued = spatialAnalysisQueue_.enqueue(
        "spatial-analysis",
        [this, objectId, runId, request = std::move(request)] {
            models::AnalysisResultBundle bundle = analysisService_.run_analysis_task(request);
            spatialAnalysisQueue_.postToOwner([this, objectId, runId, bundle = std::move(bundle)]() mutable {
                finishEndedRunAnalysis(objectId, runId, std::move(bundle));
            });
        },
        [this, objectId, runId] { finishEndedRunAnalysis(objectId, runId, std::nullopt); });
    if (!queued) {
        finishEndedRunAnalysis(objectId, runId, std::nullopt);
    }
}

void DesktopAppController::finishEndedRunAnalysis(const std::string& objectId, std::uint64_t runId,
                                                  std::optional<models::AnalysisResultBundle> bundle) {
    if (measuredRuns_.analysed(runId) != MeasuredRuns::Next::Save) {
        TYX_LOG_INFO(kCategory, "analysis of an earlier run of " + objectId +
                                    " set aside: a newer run of the object, or another project, replaced it");
        return;
    }
    if (bundle && bundle->success) {
        TYX_LOG_INFO(kCategory, "background analysis of " + objectId + " done; element maps=" +
                                    std::to_string(bundle->element_maps.size()) +
                                    ", line distributions=" + std::to_string(bundle->line_distributions.size()));
        cacheSpatialDistributions(*bundle);
    } else {
        TYX_LOG_WARN(kCategory, "background analysis of " + objectId + " failed; the scan is saved without maps");
    }
    (void)persistObjectSpectrumResult(objectId);
    publishUnsavedResults();
    if (const auto shown = analysis_.store.snapshotCache.find(objectId); shown != analysis_.store.snapshotCache.end()) {
        announceRunEnd(QString::fromStdString(objectId), shown->second);
    }
    // The analysis page shows the maps as soon as they are there: on the object it shows (or
    // when it shows none), and in the collection it lists.
    if (const std::optional<models::ProjectSnapshot> project = projectEntryController_.active_project()) {
        const std::string shown = analysisActions_.selectedProfileId().toStdString();
        if (shown.empty() || shown == objectId) {
            publishAnalysisCollection(*project, analysis_.analysisCollectionKey, analysis_.store.analysisResults,
                                      objectId, published_.linkedView);
        } else if (published_.collectionPublished) {
            publishCollectionOfTheSelection(*project);
        }
    }
    if (acquisitionActions_.selectedObjectId().toStdString() == objectId && !acquisitionActions_.acquisitionRunning()) {
        onAcquisitionObjectSelected(QString::fromStdString(objectId));
    }
}

void DesktopAppController::saveRunsAwaitingAnalysis() {
    for (const AcquisitionObjectState& record : analysis_.store.objects) {
        if (measuredRuns_.analysing(record.id)) {
            writeObjectSpectrumResult(record.id);
        }
    }
}

}  // namespace tyx::desktop
