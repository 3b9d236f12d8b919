// Only the request, a copy of the service and the result cross to the worker. A result is dropped
// when its object's spectrum changed, the object went, its project closed or a newer analysis of
// it was asked for; one that comes back after the user selected another object is kept for its
// object without taking the selection.

#include "app/selection_analysis.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "actions/analysis_action_handler.h"
#include "app/analysis_conditions.h"
#include "app/analysis_publisher.h"
#include "app/analysis_requests.h"
#include "app/analysis_workspace.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_work_queue.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {

namespace {

constexpr const char* kCategory = "analysis";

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

SelectionAnalysis::SelectionAnalysis(Parts parts, Callbacks callbacks)
    : parts_(parts), callbacks_(std::move(callbacks)) {}

bool SelectionAnalysis::select(const std::string& objectId) {
    const models::AnalysisResultBundle* cached = findSuccessfulBundle(parts_.workspace.store.analysisResults, objectId);
    // A quantified result, also one restored without its fit, is not replaced by peaks alone.
    if (cached != nullptr && (!cached->fitted_counts.empty() || cached->quant_method != models::kQuantNone)) {
        return reselect(objectId);
    }
    if (identify(objectId)) {
        return parts_.publisher.publishProfileForObject(objectId) || parts_.publisher.publishWithoutAnalysis(objectId);
    }
    return reselect(objectId);
}

bool SelectionAnalysis::identify(const std::string& objectId) {
    if (!parts_.projects.has_active_project() || !parts_.requests.hasSpectrum(objectId)) {
        return false;
    }
    models::AnalysisRequest request = parts_.requests.forObject(objectId, true);
    if (request.spectra.empty()) {
        return false;
    }
    return start(objectId, std::move(request), true);
}

bool SelectionAnalysis::reselect(const std::string& objectId) {
    const bool found = findSuccessfulBundle(parts_.workspace.store.analysisResults, objectId) != nullptr;
    if (!found && parts_.projects.has_active_project() && parts_.requests.hasSpectrum(objectId) &&
        start(objectId, parts_.requests.forObject(objectId, false), false)) {
        // Its spectrum is shown until the result comes.
        return parts_.publisher.publishProfileForObject(objectId) || parts_.publisher.publishWithoutAnalysis(objectId);
    }
    return parts_.publisher.publishWithoutAnalysis(objectId);
}

bool SelectionAnalysis::start(const std::string& objectId, models::AnalysisRequest request, bool identifyOnly) {
    const auto spectrum = parts_.workspace.store.spectrumMaps.find(objectId);
    if (spectrum == parts_.workspace.store.spectrumMaps.end()) {
        return false;
    }
    Origin origin{objectId, ++lastTicket_, callbacks_.projectGeneration(),
                  spectrum->second.value(QStringLiteral("spectrumCounts")).toList()};
    tickets_[objectId] = origin.ticket;
    ++running_;
    parts_.page.setSelectionAnalysisRunning(true);
    // The task holds its own copy of the service (a shared engine) and of the request: nothing of
    // the controller is read on the worker.
    const double maxEnergyKev = parts_.conditions.instrumentMaxEnergyKev();
    const bool queued = parts_.queue.enqueue(
        identifyOnly ? "selection-identification" : "selection-analysis",
        [this, service = parts_.service, request = std::move(request), origin, identifyOnly, maxEnergyKev]() mutable {
            models::AnalysisResultBundle bundle = identifyOnly ? identifiedBundle(service, request, maxEnergyKev)
                                                               : service.run_analysis_task(request);
            parts_.queue.postToOwner(
                [this, origin = std::move(origin), request = std::move(request), bundle = std::move(bundle)]() mutable {
                    finish(origin, request, std::move(bundle));
                });
        },
        [this, objectId] {
            // Logged by the queue; the object stays without a result and says so.
            noteDone();
            models::AnalysisResultBundle failed;
            failed.object_id = objectId;
            failed.messages = {"the analysis stopped with an error"};
            showFailure(objectId, failed);
        });
    if (!queued) {
        noteDone();  // shutting down: nothing runs any more
    }
    return queued;
}

void SelectionAnalysis::finish(const Origin& origin, const models::AnalysisRequest& request,
                               models::AnalysisResultBundle bundle) {
    noteDone();
    const std::string& objectId = origin.objectId;
    const auto ticket = tickets_.find(objectId);
    const bool latest = ticket != tickets_.end() && ticket->second == origin.ticket;
    if (latest) {
        tickets_.erase(ticket);
    }
    if (!latest || origin.projectGeneration != callbacks_.projectGeneration() ||
        !parts_.requests.holdsSpectrum(objectId, origin.counts)) {
        TYX_LOG_INFO(kCategory, "analysis of " + objectId + " dropped: its spectrum, the object or the project went, "
                                "or a newer analysis was asked for");
        return;
    }
    const std::optional<models::ProjectSnapshot> project = parts_.projects.active_project();
    if (!project) {
        return;
    }
    if (!bundle.success) {
        TYX_LOG_WARN(kCategory, "analysis of " + objectId + " failed: " + failureText(bundle));
        showFailure(objectId, bundle);
        return;
    }
    keepScanDistributions(parts_.workspace, bundle, request.included_elements, request.excluded_elements);
    cacheSpatialDistributions(parts_.workspace, bundle);
    callbacks_.persist(objectId);
    // The selection stays where the user put it meanwhile; the result is this object's either way.
    // An object selected since that has no result yet keeps showing its spectrum.
    const std::string shown = parts_.page.selectedProfileId().toStdString();
    if (shown.empty() || shown == objectId ||
        findSuccessfulBundle(parts_.workspace.store.analysisResults, shown) != nullptr) {
        parts_.publisher.publishCollectionShowing(*project, shown.empty() ? objectId : shown);
    } else {
        parts_.publisher.publishProfileForObject(shown);
    }
}

void SelectionAnalysis::showFailure(const std::string& objectId, const models::AnalysisResultBundle& bundle) {
    // The object stays without a result (not shown as analysed); when it is the one shown, the
    // page says why.
    if (parts_.page.selectedProfileId().toStdString() != objectId) {
        return;
    }
    QVariantMap snapshot = parts_.page.analysisSnapshot();
    snapshot.insert(QStringLiteral("quantStatus"), QStringLiteral("blocked"));
    snapshot.insert(QStringLiteral("quantBlockingReason"),
                    QString(QStringLiteral("分析失败：") + QString::fromStdString(failureText(bundle))));
    snapshot.insert(QStringLiteral("analysisFailed"), true);
    parts_.page.setAnalysisSnapshot(std::move(snapshot));
}

void SelectionAnalysis::noteDone() {
    if (running_ > 0 && --running_ == 0) {
        parts_.page.setSelectionAnalysisRunning(false);
    }
}

bool SelectionAnalysis::reanalyse(const std::string& objectId) {
    dropCachedAnalysisResult(parts_.workspace, objectId);
    return reselect(objectId);
}

void SelectionAnalysis::followElementSelection() {
    const std::string selected = parts_.page.selectedProfileId().toStdString();
    if (parts_.projects.has_active_project() && !selected.empty() && parts_.requests.hasSpectrum(selected)) {
        (void)reanalyse(selected);
    }
}

bool SelectionAnalysis::changeMethod(const QString& method) {
    parts_.requests.setMethod(method.toStdString());
    const std::string selected = parts_.page.selectedProfileId().toStdString();
    if (selected.empty()) {
        return true;
    }
    return reanalyse(selected);
}

}  // namespace tyx::desktop
