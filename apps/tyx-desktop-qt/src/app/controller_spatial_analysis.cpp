// The element maps and line distributions of a line or map run that ended: computed in the
// background from the run's point spectra as soon as it ends, complete or not, and saved with
// its result, so that a map closed before anyone analysed it keeps its maps.

#include <string>
#include <utility>

#include "app/desktop_app_controller.h"
#include "tyx/foundation/logging/logger.h"

namespace tyx::desktop {

namespace {

constexpr const char* kCategory = "analysis";

bool holdsSpatialResult(const models::AnalysisResultBundle* bundle) {
    return bundle != nullptr && (!bundle->line_distributions.empty() || !bundle->element_maps.empty());
}

}  // namespace

void DesktopAppController::analyseEndedSpatialRun(const std::string& objectId) {
    // The controller holds the run's point spectra from here on.
    deviceAdapter_.releaseEndedRunPointSpectra();
    const AcquisitionObjectState* record = acquisitionObjectRecord(analysis_.store.objects, objectId);
    if (record == nullptr ||
        (record->kind != models::GeometryKind::Line && record->kind != models::GeometryKind::Area)) {
        return;
    }
    if (holdsSpatialResult(findSuccessfulBundle(analysis_.store.analysisResults, objectId))) {
        return;  // analysed in the foreground already (a line is, on its way in)
    }
    const auto points = analysis_.pointSpectra.find(objectId);
    if (points == analysis_.pointSpectra.end() || !points->second || points->second->empty() ||
        !projectEntryController_.has_active_project()) {
        return;
    }
    models::AnalysisRequest request = buildObjectAnalysisInput(objectId, false);
    if (request.spectra.empty() || request.point_spectra != points->second) {
        return;
    }
    TYX_LOG_INFO(kCategory, "analysing the ended scan of " + objectId + " in the background; points=" +
                                std::to_string(points->second->size()));
    ++spatialAnalysesRunning_;
    analysisActions_.setSpatialAnalysisRunning(true);
    const bool queued = spatialAnalysisQueue_.enqueue(
        "spatial-analysis",
        [this, objectId, request = std::move(request)] {
            models::AnalysisResultBundle bundle = analysisService_.run_analysis_task(request);
            spatialAnalysisQueue_.postToOwner(
                [this, objectId, points = request.point_spectra, bundle = std::move(bundle)]() mutable {
                    finishSpatialRunAnalysis(objectId, points, std::move(bundle));
                });
        },
        [this] { noteSpatialAnalysisDone(); });
    if (!queued) {
        noteSpatialAnalysisDone();
    }
}

void DesktopAppController::finishSpatialRunAnalysis(const std::string& objectId, const SharedPointSpectra& points,
                                                    models::AnalysisResultBundle bundle) {
    noteSpatialAnalysisDone();
    // The object's spectra changed, or the project closed, while the analysis ran: it belongs
    // to nothing shown any more.
    const auto cached = analysis_.pointSpectra.find(objectId);
    if (cached == analysis_.pointSpectra.end() || cached->second != points) {
        TYX_LOG_INFO(kCategory, "background analysis of " + objectId + " dropped: its spectra changed meanwhile");
        return;
    }
    if (!bundle.success) {
        TYX_LOG_WARN(kCategory, "background analysis of " + objectId + " failed; the scan is kept without maps");
        return;
    }
    if (holdsSpatialResult(findSuccessfulBundle(analysis_.store.analysisResults, objectId))) {
        return;  // the user's own analysis came first
    }
    TYX_LOG_INFO(kCategory, "background analysis of " + objectId + " done; element maps=" +
                                std::to_string(bundle.element_maps.size()) +
                                ", line distributions=" + std::to_string(bundle.line_distributions.size()));
    cacheSpatialDistributions(bundle);
    persistObjectSpectrumResult(objectId);
    if (published_.collectionPublished) {
        if (const std::optional<models::ProjectSnapshot> project = projectEntryController_.active_project()) {
            publishAnalysisCollection(*project, analysis_.analysisCollectionKey, analysis_.store.analysisResults,
                                      published_.selectedObjectId, published_.linkedView);
        }
    }
}

void DesktopAppController::noteSpatialAnalysisDone() {
    if (spatialAnalysesRunning_ > 0 && --spatialAnalysesRunning_ == 0) {
        analysisActions_.setSpatialAnalysisRunning(false);
    }
}

}  // namespace tyx::desktop
