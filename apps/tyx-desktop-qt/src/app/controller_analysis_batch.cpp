// Analyse-all on the analysis page, and the refit of the stored results of a project just opened.
// Each analysis fits the whole spectrum (a few hundred milliseconds for a point, far more for a
// line or a map), so both run their analyses on a worker, one at a time in the order they always
// had: the request is built on the GUI thread, only the service call runs on the worker, and the
// result is applied on the GUI thread as it comes back. A result is dropped when its object's
// spectrum changed or the object went meanwhile (the batch moves on), or when its project closed
// (the batch ended with it, and nothing of it reaches the project open now). A refit is also
// dropped when the object's stored result was analysed again (or asked to be) meanwhile: that one
// is newer.
//
// Both share the selection queue rather than having their own: one worker for the analysis page
// brings an object's results back in the order they were asked for, so an analysis the user
// asks for during the batch (another method, a reselection) always lands after the batch's
// analysis of the same object and is never overwritten by it. The batch queues one object at a
// time, so a selection waits for one analysis at most.

#include <QTimer>
#include <algorithm>
#include <string>
#include <utility>

#include "app/controller_analysis_maps.h"
#include "app/desktop_app_controller.h"
#include "tyx/foundation/logging/logger.h"

namespace tyx::desktop {

namespace {

constexpr const char* kCategory = "analysis";

QVariantList spectrumCounts(const QVariantMap& spectrumMap) {
    return spectrumMap.value(QStringLiteral("spectrumCounts")).toList();
}

}  // namespace

bool DesktopAppController::analyzeAllPendingObjects() {
    if (!projectEntryController_.has_active_project()) {
        TYX_LOG_WARN(kCategory, "analyzeAll rejected: no current project");
        return false;
    }
    if (analysisActions_.analyzeBatchRunning()) {
        // The running batch covers it. The refit of the opened project's stored results shows in
        // the same progress and so holds analyse-all off as well (the page disables the button
        // while it runs): two batches on the queue would interleave their objects and their
        // progress. Asked again after the refit, the batch skips every result the refit fitted.
        return true;
    }
    published_.pendingAnalyzeObjectIds.clear();
    const auto current = selectionElementLists(elementSelection_.current());
    for (const AcquisitionObjectState& record : analysis_.store.objects) {
        if (record.id.empty() || !record.hasSpectrum) {
            continue;
        }
        const auto cached = std::find_if(analysis_.store.analysisResults.begin(), analysis_.store.analysisResults.end(),
                                         [&record](const models::AnalysisResultBundle& bundle) {
                                             return bundle.success && bundle.object_id == record.id &&
                                                    !bundle.fitted_counts.empty();
                                         });
        if (cached != analysis_.store.analysisResults.end()) {
            if (record.kind == models::GeometryKind::Point) {
                continue;
            }
            // Lines and maps are worth analysing again when the element selection changed.
            if (normalizeElementLists(cached->included_elements, cached->excluded_elements) == current) {
                continue;
            }
        }
        if (hasObjectSpectrum(record.id)) {
            published_.pendingAnalyzeObjectIds.push_back(record.id);
        }
    }
    published_.analyzeBatchTotal = int(published_.pendingAnalyzeObjectIds.size());
    if (published_.analyzeBatchTotal >= 1) {
        analysisActions_.setAnalyzeBatchProgress(true, 0, published_.analyzeBatchTotal);
    }
    published_.batchActive = true;
    const std::uint64_t generation = projectGeneration_;
    QTimer::singleShot(0, &analysisActions_, [this, generation] { processNextPendingAnalyzeBatch(generation); });
    return true;
}

void DesktopAppController::processNextPendingAnalyzeBatch(std::uint64_t generation) {
    if (generation != projectGeneration_) {
        return;  // the project closed; its reset ended the batch
    }
    const std::optional<models::ProjectSnapshot> project = projectEntryController_.active_project();
    if (!project) {
        published_.pendingAnalyzeObjectIds.clear();
        published_.analyzeBatchTotal = 0;
        published_.batchActive = false;
        published_.derivedRefreshPending = false;
        analysisActions_.setAnalyzeBatchProgress(false, 0, 0);
        return;
    }
    const int total = published_.analyzeBatchTotal;
    while (!published_.pendingAnalyzeObjectIds.empty()) {
        const std::string id = std::move(published_.pendingAnalyzeObjectIds.back());
        published_.pendingAnalyzeObjectIds.pop_back();
        const auto spectrum = analysis_.store.spectrumMaps.find(id);
        if (id.empty() || !hasObjectSpectrum(id)) {
            // Gone since the batch began: counted, nothing to analyse.
            analysisActions_.setAnalyzeBatchProgress(true, total - int(published_.pendingAnalyzeObjectIds.size()),
                                                     total);
            continue;
        }
        AnalyzeBatchItem item{id, generation, spectrumCounts(spectrum->second)};
        const bool queued = enqueueBatchItem("analyze-all", buildObjectAnalysisInput(id, false), std::move(item),
                                             &DesktopAppController::finishAnalyzeBatchItem);
        if (!queued) {
            // Shutting down: nothing runs any more.
            published_.pendingAnalyzeObjectIds.clear();
            published_.batchActive = false;
        }
        return;
    }
    publishCollectionOfTheSelection(*project);
    TYX_LOG_INFO(kCategory, "analyzeAll batch completed, total=" + std::to_string(total));
    published_.analyzeBatchTotal = 0;
    published_.batchActive = false;
    if (std::exchange(published_.derivedRefreshPending, false)) {
        refreshDerivedSnapshots();
    }
    analysisActions_.setAnalyzeBatchProgress(false, total, total);
}

void DesktopAppController::finishAnalyzeBatchItem(const AnalyzeBatchItem& item,
                                                  std::optional<models::AnalysisResultBundle> bundle) {
    if (item.projectGeneration != projectGeneration_) {
        // The batch ended with its project; another project's batch may be running now.
        TYX_LOG_INFO(kCategory, "analyzeAll: analysis of " + item.objectId + " dropped: its project closed");
        return;
    }
    if (!holdsSpectrum(item.objectId, item.counts)) {
        TYX_LOG_INFO(kCategory,
                     "analyzeAll: analysis of " + item.objectId + " dropped: its spectrum or the object went");
    } else if (bundle && bundle->success) {
        const models::ElementSelectionSnapshot& selection = elementSelection_.current();
        keepScanDistributions(*bundle, symbolsWithUserState(selection, models::ElementUserState::Include),
                              symbolsWithUserState(selection, models::ElementUserState::Exclude));
        cacheSpatialDistributions(*bundle);
        runResults_.persist(item.objectId);
    } else {
        // The object keeps what it had: a failed analysis is never shown as its result.
        TYX_LOG_WARN(kCategory, "analyzeAll: analyze failed for " + item.objectId);
    }
    const int total = published_.analyzeBatchTotal;
    analysisActions_.setAnalyzeBatchProgress(true, total - int(published_.pendingAnalyzeObjectIds.size()), total);
    processNextPendingAnalyzeBatch(item.projectGeneration);
}

bool DesktopAppController::holdsSpectrum(const std::string& objectId, const QVariantList& counts) const {
    const auto spectrum = analysis_.store.spectrumMaps.find(objectId);
    return spectrum != analysis_.store.spectrumMaps.end() && spectrumCounts(spectrum->second) == counts;
}

void DesktopAppController::publishCollectionOfTheSelection(const models::ProjectSnapshot& project) {
    std::string selected = analysisActions_.selectedProfileId().toStdString();
    if (selected.empty()) {
        selected = published_.selectedObjectId;
    }
    publishAnalysisCollection(project, analysis_.analysisCollectionKey, analysis_.store.analysisResults, selected,
                              published_.linkedView);
}

bool DesktopAppController::enqueueBatchItem(const char* kind, models::AnalysisRequest request, AnalyzeBatchItem item,
                                            FinishBatchItem finish) {
    // The task holds its own copy of the service (a shared engine) and of the request: nothing of
    // the controller is read on the worker. A task that throws is logged by the queue and takes
    // the failure path, on the GUI thread.
    return selectionAnalysisQueue_.enqueue(
        kind,
        [this, service = analysisService_, request = std::move(request), item, finish]() mutable {
            models::AnalysisResultBundle bundle = service.run_analysis_task(request);
            selectionAnalysisQueue_.postToOwner([this, item = std::move(item), bundle = std::move(bundle), finish]() mutable {
                (this->*finish)(item, std::move(bundle));
            });
        },
        [this, item, finish] { (this->*finish)(item, std::nullopt); });
}

// ---------------------------------------------------------------------------------------------
// The refit of stored results

void DesktopAppController::startStoredResultRefit() {
    if (published_.storedRefitRunning || published_.storedRefitIds.empty()) {
        return;
    }
    published_.storedRefitRunning = true;
    published_.storedRefitTotal = int(published_.storedRefitIds.size());
    analysisActions_.setAnalyzeBatchProgress(true, 0, published_.storedRefitTotal);
    const std::uint64_t generation = projectGeneration_;
    QTimer::singleShot(0, &analysisActions_, [this, generation] { refitNextStoredResult(generation); });
}

const models::AnalysisResultBundle* DesktopAppController::storedResultAwaitingFit(const std::string& objectId) const {
    const models::AnalysisResultBundle* stored = findSuccessfulBundle(analysis_.store.analysisResults, objectId);
    // Only a result still as restored: one analysed since then is newer.
    if (stored != nullptr && stored->fitted_counts.empty() &&
        stored->task_id == objectId + std::string(kStoredResultTaskSuffix) && hasObjectSpectrum(objectId)) {
        return stored;
    }
    return nullptr;
}

void DesktopAppController::refitNextStoredResult(std::uint64_t generation) {
    if (generation != projectGeneration_) {
        return;  // the project changed; its reset ended the refit
    }
    const std::optional<models::ProjectSnapshot> project = projectEntryController_.active_project();
    const int total = published_.storedRefitTotal;
    while (project && !published_.storedRefitIds.empty()) {
        const std::string id = published_.storedRefitIds.front();
        published_.storedRefitIds.erase(published_.storedRefitIds.begin());
        const models::AnalysisResultBundle* stored = storedResultAwaitingFit(id);
        if (stored == nullptr) {
            analysisActions_.setAnalyzeBatchProgress(true, total - int(published_.storedRefitIds.size()), total);
            continue;
        }
        models::AnalysisRequest request = buildObjectAnalysisInput(id, false);
        request.quant_method = stored->quant_method;
        AnalyzeBatchItem item{id, generation, spectrumCounts(analysis_.store.spectrumMaps.at(id))};
        const bool queued = enqueueBatchItem("stored-result-refit", std::move(request), std::move(item),
                                             &DesktopAppController::finishStoredRefitItem);
        if (!queued) {
            // Shutting down: nothing runs any more.
            published_.storedRefitIds.clear();
            published_.storedRefitRunning = false;
        }
        return;
    }
    published_.storedRefitIds.clear();
    published_.storedRefitRunning = false;
    published_.storedRefitTotal = 0;
    if (project) {
        publishCollectionOfTheSelection(*project);
    }
    analysisActions_.setAnalyzeBatchProgress(false, total, total);
}

void DesktopAppController::finishStoredRefitItem(const AnalyzeBatchItem& item,
                                                 std::optional<models::AnalysisResultBundle> fresh) {
    if (item.projectGeneration != projectGeneration_) {
        // The refit ended with its project; the project open now may be refitting its own.
        TYX_LOG_INFO(kCategory, "stored result refit of " + item.objectId + " dropped: its project closed");
        return;
    }
    const models::AnalysisResultBundle* stored = storedResultAwaitingFit(item.objectId);
    if (!holdsSpectrum(item.objectId, item.counts)) {
        TYX_LOG_INFO(kCategory, "stored result refit of " + item.objectId + " dropped: its spectrum or the object went");
    } else if (stored == nullptr) {
        // Analysed again, or asked to be, since the refit was queued: that result is newer.
        TYX_LOG_INFO(kCategory, "stored result refit of " + item.objectId + " dropped: the object was analysed again");
    } else if (fresh && fresh->success) {
        // The fit only: the stored figures stay what the result says.
        cacheSpatialDistributions(withStoredQuantification(*stored, *fresh));
    } else {
        TYX_LOG_WARN(kCategory, "stored result refit failed for " + item.objectId +
                                    "; the stored result stays without its fit");
    }
    const int total = published_.storedRefitTotal;
    analysisActions_.setAnalyzeBatchProgress(true, total - int(published_.storedRefitIds.size()), total);
    refitNextStoredResult(item.projectGeneration);
}

}  // namespace tyx::desktop
