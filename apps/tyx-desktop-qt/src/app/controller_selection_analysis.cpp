// The analysis of an object selected on the analysis page. Identifying a spectrum fits the whole
// of it (a few hundred milliseconds), so a selection shows the object at once and the analysis
// runs on a queue of its own: only the request and the result cross to the worker; the result
// is cached, stored and published on the GUI thread. A result is dropped when its object's
// spectrum changed, the object went, its project closed or a newer analysis of it was asked for;
// one that comes back after the user selected another object is kept for its object without
// taking the selection.

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/controller_analysis_maps.h"
#include "app/desktop_app_controller.h"
#include "tyx/foundation/logging/logger.h"

namespace tyx::desktop {

namespace {

constexpr const char* kCategory = "analysis";

template <typename Entry>
std::vector<Entry> filteredByElement(const std::vector<Entry>& entries, const std::vector<std::string>& included,
                                     const std::vector<std::string>& excluded) {
    const auto contains = [](const std::vector<std::string>& list, const std::string& symbol) {
        return std::find(list.begin(), list.end(), symbol) != list.end();
    };
    std::vector<Entry> kept;
    for (const Entry& entry : entries) {
        if (!entry.element.empty() &&
            (contains(excluded, entry.element) || (!included.empty() && !contains(included, entry.element)))) {
            continue;
        }
        kept.push_back(entry);
    }
    return kept;
}

// The qualitative result of a selection: the identification's peaks of the included elements,
// with no quantification. Runs on the worker.
models::AnalysisResultBundle identifiedBundle(const analysis::AnalysisService& service,
                                              const models::AnalysisRequest& request, double maxEnergyKev) {
    const std::vector<std::string>& targets = request.included_elements;
    const std::set<std::string> included(targets.begin(), targets.end());
    const analysis::LiveQualitativeSummary summary = service.summarize_live_qualitative(request, targets);

    models::AnalysisResultBundle result;
    result.success = true;
    result.scan_kind = request.scan_kind;
    result.task_id = request.task_id;
    result.object_id = request.object_id;
    result.object_name = request.object_name;
    result.target_slot_node_id = request.target_slot_node_id;
    result.spectra = request.spectra;
    result.included_elements = request.included_elements;
    result.excluded_elements = request.excluded_elements;
    result.quant_method = models::kQuantNone;
    result.quant_status = models::kQuantBlocked;
    result.quant_message = kQualitativeOnlyHint;
    for (const models::PeakLabelRow& row : summary.peak_labels) {
        if (!row.element.empty() && (included.empty() || included.contains(row.element))) {
            result.peak_labels.push_back(row);
        }
    }
    result.channel_count = request.spectra.front().counts.size();
    result.max_energy_kev = maxEnergyKev;
    return result;
}

std::string failureText(const models::AnalysisResultBundle& bundle) {
    std::string text;
    for (const std::string& message : bundle.messages) {
        text += (text.empty() ? "" : "; ") + message;
    }
    return text.empty() ? bundle.quant_message : text;
}

}  // namespace

bool DesktopAppController::prepareAndSelectAnalysisProfile(const std::string& objectId) {
    const models::AnalysisResultBundle* cached = findSuccessfulBundle(analysis_.store.analysisResults, objectId);
    // A quantified result, also one restored without its fit, is not replaced by peaks alone.
    if (cached != nullptr && (!cached->fitted_counts.empty() || cached->quant_method != models::kQuantNone)) {
        return reselectAnalysisProfile(objectId);
    }
    if (identifyObjectOnSelection(objectId)) {
        return publishAnalysisProfileForObject(objectId) || publishSelectionWithoutAnalysis(objectId);
    }
    return reselectAnalysisProfile(objectId);
}

bool DesktopAppController::identifyObjectOnSelection(const std::string& objectId) {
    if (!projectEntryController_.has_active_project() || !hasObjectSpectrum(objectId)) {
        return false;
    }
    models::AnalysisRequest request = buildObjectAnalysisInput(objectId, true);
    if (request.spectra.empty()) {
        return false;
    }
    return startSelectionAnalysis(objectId, std::move(request), true);
}

bool DesktopAppController::reselectAnalysisProfile(const std::string& objectId) {
    const bool found = findSuccessfulBundle(analysis_.store.analysisResults, objectId) != nullptr;
    if (!found && projectEntryController_.has_active_project() && hasObjectSpectrum(objectId) &&
        startSelectionAnalysis(objectId, buildObjectAnalysisInput(objectId, false), false)) {
        // Its spectrum is shown until the result comes.
        return publishAnalysisProfileForObject(objectId) || publishSelectionWithoutAnalysis(objectId);
    }
    return publishSelectionWithoutAnalysis(objectId);
}

bool DesktopAppController::publishSelectionWithoutAnalysis(const std::string& objectId) {
    if (published_.collectionPublished) {
        const std::optional<models::ProjectSnapshot> project = projectEntryController_.active_project();
        if (!project) {
            TYX_LOG_WARN(kCategory, "reselectAnalysisProfile rejected: no current project");
            return false;
        }
        publishAnalysisCollection(*project, analysis_.analysisCollectionKey, analysis_.store.analysisResults, objectId,
                                  published_.linkedView);
        return analysisActions_.selectedProfileId().toStdString() == objectId;
    }
    if (publishAnalysisProfileForObject(objectId)) {
        return true;
    }
    TYX_LOG_WARN(kCategory,
                 "reselectAnalysisProfile rejected: no analysis collection has been published yet (selected_object_id=" +
                     objectId + ")");
    return false;
}

bool DesktopAppController::startSelectionAnalysis(const std::string& objectId, models::AnalysisRequest request,
                                                  bool identifyOnly) {
    const auto spectrum = analysis_.store.spectrumMaps.find(objectId);
    if (spectrum == analysis_.store.spectrumMaps.end()) {
        return false;
    }
    SelectionAnalysisOrigin origin{objectId, ++selectionAnalysis_.lastTicket, projectGeneration_,
                                   spectrum->second.value(QStringLiteral("spectrumCounts")).toList()};
    selectionAnalysis_.tickets[objectId] = origin.ticket;
    ++selectionAnalysis_.running;
    analysisActions_.setSelectionAnalysisRunning(true);
    // The task holds its own copy of the service (a shared engine) and of the request: nothing of
    // the controller is read on the worker.
    const double maxEnergyKev = conditions_.instrumentMaxEnergyKev();
    const bool queued = selectionAnalysisQueue_.enqueue(
        identifyOnly ? "selection-identification" : "selection-analysis",
        [this, service = analysisService_, request = std::move(request), origin, identifyOnly, maxEnergyKev]() mutable {
            models::AnalysisResultBundle bundle = identifyOnly ? identifiedBundle(service, request, maxEnergyKev)
                                                               : service.run_analysis_task(request);
            selectionAnalysisQueue_.postToOwner(
                [this, origin = std::move(origin), request = std::move(request), bundle = std::move(bundle)]() mutable {
                    finishSelectionAnalysis(origin, request, std::move(bundle));
                });
        },
        [this, objectId] {
            // Logged by the queue; the object stays without a result and says so.
            noteSelectionAnalysisDone();
            models::AnalysisResultBundle failed;
            failed.object_id = objectId;
            failed.messages = {"the analysis stopped with an error"};
            showSelectionAnalysisFailure(objectId, failed);
        });
    if (!queued) {
        noteSelectionAnalysisDone();  // shutting down: nothing runs any more
    }
    return queued;
}

void DesktopAppController::finishSelectionAnalysis(const SelectionAnalysisOrigin& origin,
                                                   const models::AnalysisRequest& request,
                                                   models::AnalysisResultBundle bundle) {
    noteSelectionAnalysisDone();
    const std::string& objectId = origin.objectId;
    const auto ticket = selectionAnalysis_.tickets.find(objectId);
    const bool latest = ticket != selectionAnalysis_.tickets.end() && ticket->second == origin.ticket;
    if (latest) {
        selectionAnalysis_.tickets.erase(ticket);
    }
    if (!latest || origin.projectGeneration != projectGeneration_ || !holdsSpectrum(objectId, origin.counts)) {
        TYX_LOG_INFO(kCategory, "analysis of " + objectId + " dropped: its spectrum, the object or the project went, "
                                "or a newer analysis was asked for");
        return;
    }
    const std::optional<models::ProjectSnapshot> project = projectEntryController_.active_project();
    if (!project) {
        return;
    }
    if (!bundle.success) {
        TYX_LOG_WARN(kCategory, "analysis of " + objectId + " failed: " + failureText(bundle));
        showSelectionAnalysisFailure(objectId, bundle);
        return;
    }
    keepScanDistributions(bundle, request.included_elements, request.excluded_elements);
    cacheSpatialDistributions(bundle);
    runResults_.persist(objectId);
    // The selection stays where the user put it meanwhile; the result is this object's either way.
    // An object selected since that has no result yet keeps showing its spectrum.
    const std::string shown = analysisActions_.selectedProfileId().toStdString();
    if (shown.empty() || shown == objectId ||
        findSuccessfulBundle(analysis_.store.analysisResults, shown) != nullptr) {
        publishAnalysisCollection(*project, analysis_.analysisCollectionKey, analysis_.store.analysisResults,
                                  shown.empty() ? objectId : shown, published_.linkedView);
    } else {
        publishAnalysisProfileForObject(shown);
    }
}

void DesktopAppController::keepScanDistributions(models::AnalysisResultBundle& bundle,
                                                 const std::vector<std::string>& included,
                                                 const std::vector<std::string>& excluded) const {
    const auto cached = analysis_.spatialDistributions.find(bundle.object_id);
    if (!bundle.line_distributions.empty() || !bundle.element_maps.empty() ||
        cached == analysis_.spatialDistributions.end()) {
        return;
    }
    bundle.line_distributions = filteredByElement(cached->second.lineDistributions, included, excluded);
    bundle.element_maps = filteredByElement(cached->second.elementMaps, included, excluded);
    if (bundle.selected_map_selector_id.empty() && !bundle.element_maps.empty()) {
        bundle.selected_map_selector_id = bundle.element_maps.front().selector_id;
    }
}

void DesktopAppController::showSelectionAnalysisFailure(const std::string& objectId,
                                                        const models::AnalysisResultBundle& bundle) {
    // The object stays without a result (not shown as analysed); when it is the one shown, the
    // page says why.
    if (analysisActions_.selectedProfileId().toStdString() != objectId) {
        return;
    }
    QVariantMap snapshot = analysisActions_.analysisSnapshot();
    snapshot.insert(QStringLiteral("quantStatus"), QStringLiteral("blocked"));
    snapshot.insert(QStringLiteral("quantBlockingReason"),
                    QString(QStringLiteral("分析失败：") + QString::fromStdString(failureText(bundle))));
    snapshot.insert(QStringLiteral("analysisFailed"), true);
    analysisActions_.setAnalysisSnapshot(std::move(snapshot));
}

void DesktopAppController::noteSelectionAnalysisDone() {
    if (selectionAnalysis_.running > 0 && --selectionAnalysis_.running == 0) {
        analysisActions_.setSelectionAnalysisRunning(false);
    }
}

}  // namespace tyx::desktop
