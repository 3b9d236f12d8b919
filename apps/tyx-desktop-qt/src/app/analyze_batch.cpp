// A result is dropped when its object's spectrum changed or the object went meanwhile (the batch
// moves on), or when its project closed (the batch ended with it, and nothing of it reaches the
// project open now). A refit is also dropped when the object's stored result was analysed again
// (or asked to be) meanwhile: that one is newer.

#include "app/analyze_batch.h"

#include <QTimer>
#include <algorithm>
#include <string>
#include <utility>

#include "actions/analysis_action_handler.h"
#include "app/analysis_publisher.h"
#include "app/analysis_requests.h"
#include "app/analysis_workspace.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_work_queue.h"
#include "app/element_selection.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {

namespace {

constexpr const char* kCategory = "analysis";

QVariantList spectrumCounts(const QVariantMap& spectrumMap) {
    return spectrumMap.value(QStringLiteral("spectrumCounts")).toList();
}

}  // namespace

AnalyzeBatch::AnalyzeBatch(Parts parts, Callbacks callbacks) : parts_(parts), callbacks_(std::move(callbacks)) {}

bool AnalyzeBatch::analyzeAll() {
    if (!parts_.projects.has_active_project()) {
        TYX_LOG_WARN(kCategory, "analyzeAll rejected: no current project");
        return false;
    }
    if (parts_.page.analyzeBatchRunning()) {
        // The running batch covers it. The refit of the opened project's stored results shows in
        // the same progress and so holds analyse-all off as well (the page disables the button
        // while it runs): two batches on the queue would interleave their objects and their
        // progress. Asked again after the refit, the batch skips every result the refit fitted.
        return true;
    }
    pending_.clear();
    const auto current = selectionElementLists(parts_.selection.current());
    const std::vector<models::AnalysisResultBundle>& results = parts_.workspace.store.analysisResults;
    for (const AcquisitionObjectState& record : parts_.workspace.store.objects) {
        if (record.id.empty() || !record.hasSpectrum) {
            continue;
        }
        const auto cached =
            std::find_if(results.begin(), results.end(), [&record](const models::AnalysisResultBundle& bundle) {
                return bundle.success && bundle.object_id == record.id && !bundle.fitted_counts.empty();
            });
        if (cached != results.end()) {
            if (record.kind == models::GeometryKind::Point) {
                continue;
            }
            // Lines and maps are worth analysing again when the element selection changed.
            if (normalizeElementLists(cached->included_elements, cached->excluded_elements) == current) {
                continue;
            }
        }
        if (parts_.requests.hasSpectrum(record.id)) {
            pending_.push_back(record.id);
        }
    }
    batchTotal_ = int(pending_.size());
    if (batchTotal_ >= 1) {
        parts_.page.setAnalyzeBatchProgress(true, 0, batchTotal_);
    }
    batchActive_ = true;
    const std::uint64_t generation = callbacks_.projectGeneration();
    QTimer::singleShot(0, &parts_.page, [this, generation] { processNext(generation); });
    return true;
}

void AnalyzeBatch::processNext(std::uint64_t generation) {
    if (generation != callbacks_.projectGeneration()) {
        return;  // the project closed; its reset ended the batch
    }
    const std::optional<models::ProjectSnapshot> project = parts_.projects.active_project();
    if (!project) {
        pending_.clear();
        batchTotal_ = 0;
        batchActive_ = false;
        derivedRefreshPending_ = false;
        parts_.page.setAnalyzeBatchProgress(false, 0, 0);
        return;
    }
    const int total = batchTotal_;
    while (!pending_.empty()) {
        const std::string id = std::move(pending_.back());
        pending_.pop_back();
        const auto spectrum = parts_.workspace.store.spectrumMaps.find(id);
        if (id.empty() || !parts_.requests.hasSpectrum(id)) {
            // Gone since the batch began: counted, nothing to analyse.
            parts_.page.setAnalyzeBatchProgress(true, total - int(pending_.size()), total);
            continue;
        }
        Item item{id, generation, spectrumCounts(spectrum->second)};
        const bool queued = enqueue("analyze-all", parts_.requests.forObject(id, false), std::move(item),
                                    &AnalyzeBatch::finishAnalyzeItem);
        if (!queued) {
            // Shutting down: nothing runs any more.
            pending_.clear();
            batchActive_ = false;
        }
        return;
    }
    parts_.publisher.publishCollectionOfTheSelection(*project);
    TYX_LOG_INFO(kCategory, "analyzeAll batch completed, total=" + std::to_string(total));
    batchTotal_ = 0;
    batchActive_ = false;
    if (std::exchange(derivedRefreshPending_, false)) {
        callbacks_.refreshDerivedViews();
    }
    parts_.page.setAnalyzeBatchProgress(false, total, total);
}

void AnalyzeBatch::finishAnalyzeItem(const Item& item, std::optional<models::AnalysisResultBundle> bundle) {
    if (item.projectGeneration != callbacks_.projectGeneration()) {
        // The batch ended with its project; another project's batch may be running now.
        TYX_LOG_INFO(kCategory, "analyzeAll: analysis of " + item.objectId + " dropped: its project closed");
        return;
    }
    if (!parts_.requests.holdsSpectrum(item.objectId, item.counts)) {
        TYX_LOG_INFO(kCategory,
                     "analyzeAll: analysis of " + item.objectId + " dropped: its spectrum or the object went");
    } else if (bundle && bundle->success) {
        const models::ElementSelectionSnapshot& selection = parts_.selection.current();
        keepScanDistributions(parts_.workspace, *bundle,
                              symbolsWithUserState(selection, models::ElementUserState::Include),
                              symbolsWithUserState(selection, models::ElementUserState::Exclude));
        cacheSpatialDistributions(parts_.workspace, *bundle);
        callbacks_.persist(item.objectId);
    } else {
        // The object keeps what it had: a failed analysis is never shown as its result.
        TYX_LOG_WARN(kCategory, "analyzeAll: analyze failed for " + item.objectId);
    }
    const int total = batchTotal_;
    parts_.page.setAnalyzeBatchProgress(true, total - int(pending_.size()), total);
    processNext(item.projectGeneration);
}

bool AnalyzeBatch::enqueue(const char* kind, models::AnalysisRequest request, Item item, Finish finish) {
    // The task holds its own copy of the service (a shared engine) and of the request: nothing of
    // the controller is read on the worker. A task that throws is logged by the queue and takes
    // the failure path, on the GUI thread.
    return parts_.queue.enqueue(
        kind,
        [this, service = parts_.service, request = std::move(request), item, finish]() mutable {
            models::AnalysisResultBundle bundle = service.run_analysis_task(request);
            parts_.queue.postToOwner([this, item = std::move(item), bundle = std::move(bundle), finish]() mutable {
                (this->*finish)(item, std::move(bundle));
            });
        },
        [this, item, finish] { (this->*finish)(item, std::nullopt); });
}

// ---------------------------------------------------------------------------------------------
// The refit of stored results

void AnalyzeBatch::storedResultLoaded(const std::string& objectId, const models::AnalysisResultBundle* restored) {
    dropCachedAnalysisResult(parts_.workspace, objectId);
    if (restored == nullptr) {
        return;
    }
    if (restored->quant_method != models::kQuantNone) {
        refitIds_.push_back(objectId);
    }
    cacheSpatialDistributions(parts_.workspace, *restored);
}

void AnalyzeBatch::startStoredRefit() {
    if (refitRunning_ || refitIds_.empty()) {
        return;
    }
    refitRunning_ = true;
    refitTotal_ = int(refitIds_.size());
    parts_.page.setAnalyzeBatchProgress(true, 0, refitTotal_);
    const std::uint64_t generation = callbacks_.projectGeneration();
    QTimer::singleShot(0, &parts_.page, [this, generation] { refitNext(generation); });
}

const models::AnalysisResultBundle* AnalyzeBatch::storedResultAwaitingFit(const std::string& objectId) const {
    const models::AnalysisResultBundle* stored = findSuccessfulBundle(parts_.workspace.store.analysisResults, objectId);
    // Only a result still as restored: one analysed since then is newer.
    if (stored != nullptr && stored->fitted_counts.empty() &&
        stored->task_id == objectId + std::string(kStoredResultTaskSuffix) && parts_.requests.hasSpectrum(objectId)) {
        return stored;
    }
    return nullptr;
}

void AnalyzeBatch::refitNext(std::uint64_t generation) {
    if (generation != callbacks_.projectGeneration()) {
        return;  // the project changed; its reset ended the refit
    }
    const std::optional<models::ProjectSnapshot> project = parts_.projects.active_project();
    const int total = refitTotal_;
    while (project && !refitIds_.empty()) {
        const std::string id = refitIds_.front();
        refitIds_.erase(refitIds_.begin());
        const models::AnalysisResultBundle* stored = storedResultAwaitingFit(id);
        if (stored == nullptr) {
            parts_.page.setAnalyzeBatchProgress(true, total - int(refitIds_.size()), total);
            continue;
        }
        models::AnalysisRequest request = parts_.requests.forObject(id, false);
        request.quant_method = stored->quant_method;
        Item item{id, generation, spectrumCounts(parts_.workspace.store.spectrumMaps.at(id))};
        const bool queued =
            enqueue("stored-result-refit", std::move(request), std::move(item), &AnalyzeBatch::finishRefitItem);
        if (!queued) {
            // Shutting down: nothing runs any more.
            refitIds_.clear();
            refitRunning_ = false;
        }
        return;
    }
    refitIds_.clear();
    refitRunning_ = false;
    refitTotal_ = 0;
    if (project) {
        parts_.publisher.publishCollectionOfTheSelection(*project);
    }
    parts_.page.setAnalyzeBatchProgress(false, total, total);
}

void AnalyzeBatch::finishRefitItem(const Item& item, std::optional<models::AnalysisResultBundle> fresh) {
    if (item.projectGeneration != callbacks_.projectGeneration()) {
        // The refit ended with its project; the project open now may be refitting its own.
        TYX_LOG_INFO(kCategory, "stored result refit of " + item.objectId + " dropped: its project closed");
        return;
    }
    const models::AnalysisResultBundle* stored = storedResultAwaitingFit(item.objectId);
    if (!parts_.requests.holdsSpectrum(item.objectId, item.counts)) {
        TYX_LOG_INFO(kCategory, "stored result refit of " + item.objectId + " dropped: its spectrum or the object went");
    } else if (stored == nullptr) {
        // Analysed again, or asked to be, since the refit was queued: that result is newer.
        TYX_LOG_INFO(kCategory, "stored result refit of " + item.objectId + " dropped: the object was analysed again");
    } else if (fresh && fresh->success) {
        // The fit only: the stored figures stay what the result says.
        cacheSpatialDistributions(parts_.workspace, withStoredQuantification(*stored, *fresh));
    } else {
        TYX_LOG_WARN(kCategory, "stored result refit failed for " + item.objectId +
                                    "; the stored result stays without its fit");
    }
    const int total = refitTotal_;
    parts_.page.setAnalyzeBatchProgress(true, total - int(refitIds_.size()), total);
    refitNext(item.projectGeneration);
}

bool AnalyzeBatch::holdDerivedRefresh() {
    if (batchActive_) {
        derivedRefreshPending_ = true;
    }
    return batchActive_;
}

void AnalyzeBatch::endForProject() {
    if (batchActive_ || refitRunning_) {
        parts_.page.setAnalyzeBatchProgress(false, 0, 0);
    }
    pending_.clear();
    batchTotal_ = 0;
    batchActive_ = false;
    derivedRefreshPending_ = false;
    refitIds_.clear();
    refitTotal_ = 0;
    refitRunning_ = false;
}

}  // namespace tyx::desktop
