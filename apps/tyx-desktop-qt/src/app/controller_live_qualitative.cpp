// The live qualitative result shown beside a running acquisition: which elements the counts
// already show, whether they suffice, a first quantification and how the element selection
// constrains the identification. The identification fits the whole spectrum (a few hundred
// milliseconds), so a pass runs on a worker of its own, at most once a second and one at a
// time: a snapshot carries the last finished pass's keys at once, and a pass's keys reach the
// page when it ends. Only plain data crosses to the worker; the element selection's marks and
// the page are updated on the GUI thread.

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/controller_analysis_maps.h"
#include "app/controller_helpers.h"
#include "app/desktop_app_controller.h"
#include "tyx/foundation/logging/logger.h"

namespace tyx::desktop {

namespace {

constexpr std::int64_t kLiveThrottleMs = 1000;
constexpr const char* kCategory = "analysis";

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

QString sufficiencyLevelName(std::int32_t level) {
    switch (level) {
        case analysis::kQualitative: return QStringLiteral("qualitative");
        case analysis::kQuantitative: return QStringLiteral("quantitative");
        default: return QStringLiteral("insufficient");
    }
}

bool passesIncludes(const std::set<std::string>& included, const std::string& symbol) {
    return included.empty() || included.contains(symbol);
}

QStringList symbolList(const std::vector<std::string>& symbols) {
    QStringList list;
    for (const std::string& symbol : symbols) {
        list.append(fromUtf8(symbol));
    }
    return list;
}

// Before any counts: every live key present and empty.
void insertEmptyLiveKeys(QVariantMap& snapshot) {
    for (const char* key : {"peakLabels", "detectedElements", "targetElements", "liveQuantRows"}) {
        snapshot.insert(QString::fromLatin1(key), QVariantList{});
    }
    snapshot.insert(QStringLiteral("sufficiency"), QVariantMap{});
    snapshot.insert(QStringLiteral("identifyConstraint"), QVariantMap{});
}

// Peaks of elements the user left unselected, while the includes constrain identification:
// appended to the labels; their elements, each once, in order.
std::vector<std::string> appendUnselectedPeakLabels(const analysis::AnalysisService& service,
                                                    const models::AnalysisRequest& request,
                                                    const std::set<std::string>& included, QVariantList& labels) {
    const std::set<std::string> excluded(request.excluded_elements.begin(), request.excluded_elements.end());
    std::vector<std::string> identified;
    for (const QVariant& label : peakLabelToVariantMap(service, request, included, excluded)) {
        labels.append(label);
        const std::string element = label.toMap().value(QStringLiteral("element")).toString().toStdString();
        if (!element.empty() && std::find(identified.begin(), identified.end(), element) == identified.end()) {
            identified.push_back(element);
        }
    }
    return identified;
}

QVariantList targetElementRows(const analysis::LiveQualitativeSummary& summary) {
    QVariantList rows;
    for (const analysis::RequestedElementRow& row : summary.requested_elements) {
        rows.append(QVariantMap{{QStringLiteral("symbol"), fromUtf8(row.symbol)},
                                {QStringLiteral("detected"), row.found},
                                {QStringLiteral("netCounts"), row.net_counts}});
    }
    return rows;
}

QVariantMap sufficiencyMap(const analysis::LiveQualitativeSummary& summary) {
    return QVariantMap{{QStringLiteral("level"), sufficiencyLevelName(summary.sufficiency)},
                       {QStringLiteral("totalCounts"), summary.total_counts},
                       {QStringLiteral("limitingNetCounts"), summary.limiting_net_counts},
                       {QStringLiteral("limitingSymbol"), fromUtf8(summary.limiting_element)}};
}

// A first quantification, once the weakest element's counts suffice for one and it succeeded:
// a figure from the first seconds' counts would name what the final result does not.
QVariantList liveQuantRows(const analysis::LiveQualitativeSummary& summary, const std::set<std::string>& included) {
    QVariantList rows;
    if (summary.sufficiency < analysis::kQuantitative || summary.quant_status != 0) {
        return rows;
    }
    for (const models::QuantResultRow& row : summary.quant_rows) {
        if (passesIncludes(included, row.element)) {
            rows.append(QVariantMap{{QStringLiteral("element"), fromUtf8(row.element)},
                                    {QStringLiteral("weightPercent"), row.weight_percent},
                                    {QStringLiteral("atomPercent"), row.atom_percent},
                                    {QStringLiteral("sigma"), row.sigma}});
        }
    }
    return rows;
}

QVariantList countsOf(const QVariantMap& snapshot) { return snapshot.value(QStringLiteral("spectrumCounts")).toList(); }

void insertOverlay(QVariantMap& snapshot, const QVariantMap& overlay) {
    for (auto it = overlay.cbegin(); it != overlay.cend(); ++it) {
        snapshot.insert(it.key(), it.value());
    }
}

QVariantMap identifyConstraintMap(const ElementSelectionSummary& constraint, const models::AnalysisRequest& request) {
    const QStringList includedSymbols = symbolList(request.included_elements);
    const QStringList excludedSymbols = symbolList(request.excluded_elements);
    return QVariantMap{{QStringLiteral("active"), constraint.hasConstraint},
                       {QStringLiteral("blind"), includedSymbols.isEmpty()},
                       {QStringLiteral("count"), static_cast<int>(includedSymbols.size())},
                       {QStringLiteral("symbols"), includedSymbols},
                       {QStringLiteral("excludedCount"), static_cast<int>(excludedSymbols.size())},
                       {QStringLiteral("excludedSymbols"), excludedSymbols}};
}

}  // namespace

void DesktopAppController::setLiveQualitativeClock(std::function<std::int64_t()> nowMs) {
    liveQualitative_.nowMs = nowMs ? std::move(nowMs) : std::function<std::int64_t()>(monotonicMs);
}

bool DesktopAppController::liveQualitativeBusy() const {
    return liveQualitative_.running.has_value() || !liveQualitative_.waiting.empty();
}

models::AnalysisRequest DesktopAppController::liveQualitativeRequest() const {
    models::AnalysisRequest request;
    request.task_id = "live-qualitative";
    request.target_slot_node_id = "live-qualitative";
    request.object_id = currentAcquisitionObjectId_.toStdString();
    conditions_.applyTo(request);
    // The method the object's analysis quantifies with.
    request.quant_method = quantificationMethodCode_;
    return request;
}

void DesktopAppController::enrichAcquisitionSnapshotWithLiveQualitative(QVariantMap& snapshot,
                                                                        const std::string& objectId, bool final) {
    const QVariantList counts = countsOf(snapshot);
    // A stored or imported spectrum shown again keeps the calibration its analysis reads: the
    // same counts on the instrument's rule put its peaks elsewhere and name other elements.
    const EnergyCalibrationCoefficients calibration =
        conditions_.spectrumCalibrationBothWays(snapshot, static_cast<std::uint64_t>(counts.size()),
                                                conditions_.instrumentMaxEnergyKev());
    snapshot.insert(QStringLiteral("calCToE"), QVariantList{calibration.c0, calibration.c1, calibration.c2});
    snapshot.insert(QStringLiteral("calEToC"), QVariantList{calibration.e0, calibration.e1, calibration.e2});

    if (counts.isEmpty() || !anyPositive(counts)) {
        // Forgotten, so that the first counts are analysed at once.
        forgetLiveObject(objectId);
        insertEmptyLiveKeys(snapshot);
        return;
    }
    LiveObjectOverlay& entry = liveQualitative_.objects[objectId];
    entry.counts = counts;
    const std::int64_t now = liveQualitative_.nowMs ? liveQualitative_.nowMs() : 0;
    if (final || entry.stale || !entry.requestedAtMs || now - *entry.requestedAtMs >= kLiveThrottleMs) {
        entry.requestedAtMs = now;
        entry.stale = false;
        // The live time the run's stored spectrum will carry: the background, and so which peaks
        // stand out, follows the count rate, and the device's "liveTime" is rounded to seconds.
        const double measured = snapshotLiveTimeSeconds(snapshot);
        const double liveTime = measured > 0.0 ? measured : 1.0;
        requestLivePass(LivePassInput{objectId, counts, liveTime, calibration});
    }
    if (entry.overlay.isEmpty()) {
        insertEmptyLiveKeys(snapshot);
    } else {
        insertOverlay(snapshot, entry.overlay);
    }
}

void DesktopAppController::requestLivePass(LivePassInput input) {
    if (!liveQualitative_.running) {
        startLivePass(std::move(input));
        return;
    }
    // Older counts of the same object would only be overtaken: the latest take their place.
    std::vector<LivePassInput>& waiting = liveQualitative_.waiting;
    const auto same = std::find_if(waiting.begin(), waiting.end(),
                                   [&input](const LivePassInput& queued) { return queued.objectId == input.objectId; });
    if (same != waiting.end()) {
        *same = std::move(input);
    } else {
        waiting.push_back(std::move(input));
    }
}

void DesktopAppController::startLivePass(LivePassInput input) {
    const models::ElementSelectionSnapshot selection = elementSelection_.current();
    models::AnalysisRequest request = liveSpectrumRequest(input.counts, input.liveTime, input.calibration, selection);
    request.object_id = input.objectId;
    const ElementSelectionSummary constraint = summarizeElementSelection(selection);
    const std::uint64_t generation = liveQualitative_.generation;
    const std::string objectId = input.objectId;
    liveQualitative_.running = std::move(input);
    // The task holds its own copy of the service (a shared engine) and of the request: nothing
    // of the controller is read on the worker.
    const bool queued = liveQualitativeQueue_.enqueue(
        "live-qualitative",
        [this, service = analysisService_, request = std::move(request), constraint, generation, objectId] {
            LivePassResult result = computeLivePass(service, request, constraint);
            liveQualitativeQueue_.postToOwner([this, generation, objectId, result = std::move(result)]() mutable {
                finishLivePass(generation, objectId, std::move(result));
            });
        },
        [this] {
            // The pass failed (logged by the queue): the object keeps its last keys, and the
            // next due pass asks again.
            liveQualitative_.running.reset();
            startNextLivePass();
        });
    if (!queued) {
        // Shutting down: no pass runs any more.
        liveQualitative_.running.reset();
        liveQualitative_.waiting.clear();
    }
}

void DesktopAppController::startNextLivePass() {
    if (liveQualitative_.running || liveQualitative_.waiting.empty()) {
        return;
    }
    LivePassInput next = std::move(liveQualitative_.waiting.front());
    liveQualitative_.waiting.erase(liveQualitative_.waiting.begin());
    startLivePass(std::move(next));
}

void DesktopAppController::finishLivePass(std::uint64_t generation, const std::string& objectId,
                                          LivePassResult result) {
    liveQualitative_.running.reset();
    const auto entry = liveQualitative_.objects.find(objectId);
    if (generation != liveQualitative_.generation || entry == liveQualitative_.objects.end()) {
        TYX_LOG_DEBUG(kCategory, "live pass of \"" + objectId + "\" dropped: its counts or selection went meanwhile");
        startNextLivePass();
        return;
    }
    entry->second.overlay = result.overlay;
    if (result.marksElements) {
        // The element selection's system states follow the same partition as the analysis page's.
        elementSelection_.markFound(result.peakEnergies, result.identified);
    }
    // The keys go to the object's latest snapshot: the one cached for it, and the page's when it
    // shows that one. Counts that moved on since the pass started take them as a poll would.
    const QVariantList& latest = entry->second.counts;
    if (const auto cached = analysis_.store.snapshotCache.find(objectId);
        cached != analysis_.store.snapshotCache.end() && countsOf(cached->second) == latest) {
        insertOverlay(cached->second, result.overlay);
    }
    QVariantMap shown = acquisitionActions_.acquisitionSnapshot();
    if (countsOf(shown) == latest) {
        insertOverlay(shown, result.overlay);
        acquisitionActions_.setAcquisitionSnapshot(std::move(shown));
    }
    startNextLivePass();
}

void DesktopAppController::forgetLiveObject(const std::string& objectId) {
    liveQualitative_.objects.erase(objectId);
    std::erase_if(liveQualitative_.waiting,
                  [&objectId](const LivePassInput& queued) { return queued.objectId == objectId; });
    if (liveQualitative_.running && liveQualitative_.running->objectId == objectId) {
        ++liveQualitative_.generation;
    }
}

void DesktopAppController::renewLivePasses() {
    for (auto& [objectId, entry] : liveQualitative_.objects) {
        entry.stale = true;  // its keys stay shown until the new pass replaces them
    }
    if (!liveQualitative_.running) {
        return;
    }
    // The running pass read the old selection: its counts are analysed again after it, unless
    // newer ones of its object wait already. The waiting passes read the selection as they start.
    ++liveQualitative_.generation;
    std::vector<LivePassInput>& waiting = liveQualitative_.waiting;
    const std::string& objectId = liveQualitative_.running->objectId;
    if (std::none_of(waiting.begin(), waiting.end(),
                     [&objectId](const LivePassInput& queued) { return queued.objectId == objectId; })) {
        waiting.insert(waiting.begin(), *liveQualitative_.running);
    }
}

void DesktopAppController::dropLivePasses() {
    liveQualitative_.objects.clear();
    liveQualitative_.waiting.clear();
    ++liveQualitative_.generation;
}

models::AnalysisRequest DesktopAppController::liveSpectrumRequest(
    const QVariantList& counts, double liveTime, const EnergyCalibrationCoefficients& calibration,
    const models::ElementSelectionSnapshot& selection) const {
    // The request the analysis of the stored spectrum will make of the same counts (parameters,
    // quantification method, calibration, live time), so that the live pass names what that
    // analysis would name for the counts so far; only the sum spectrum is analysed.
    const QVariantMap spectrumMap{{QStringLiteral("spectrumCounts"), counts},
                                  {QStringLiteral("liveTimeSeconds"), liveTime},
                                  {QStringLiteral("calCToE"), QVariantList{calibration.c0, calibration.c1, calibration.c2}}};
    const models::AnalysisRequest live = liveQualitativeRequest();
    models::AnalysisRequest request = analysisInputFromSpectrum(live.object_id, &spectrumMap, nullptr, false);
    request.scan_kind = models::kScanSpot;
    request.task_id = live.task_id;
    request.target_slot_node_id = live.target_slot_node_id;
    request.sample_asset_id.clear();
    request.included_elements = symbolsWithUserState(selection, models::ElementUserState::Include);
    request.excluded_elements = symbolsWithUserState(selection, models::ElementUserState::Exclude);
    return request;
}

DesktopAppController::LivePassResult DesktopAppController::computeLivePass(const analysis::AnalysisService& service,
                                                                           const models::AnalysisRequest& request,
                                                                           const ElementSelectionSummary& constraint) {
    const std::set<std::string> included(request.included_elements.begin(), request.included_elements.end());
    const analysis::LiveQualitativeSummary summary =
        service.summarize_live_qualitative(request, request.included_elements);

    LivePassResult result;
    QVariantMap& overlay = result.overlay;
    overlay.insert(QStringLiteral("sufficiency"), sufficiencyMap(summary));
    overlay.insert(QStringLiteral("identifyConstraint"), identifyConstraintMap(constraint, request));
    overlay.insert(QStringLiteral("targetElements"), targetElementRows(summary));
    if (summary.sufficiency == analysis::kInsufficient) {
        // Too few counts name no element, neither on the page nor in the element selection.
        for (const char* key : {"peakLabels", "detectedElements", "liveQuantRows"}) {
            overlay.insert(QString::fromLatin1(key), QVariantList{});
        }
        return result;
    }

    QVariantList peakLabels;
    for (const models::PeakLabelRow& row : summary.peak_labels) {
        if (row.element.empty() || !passesIncludes(included, row.element)) {
            continue;
        }
        peakLabels.append(livePeakLabelToVariantMap(row));
        appendPeakEnergy(result.peakEnergies, row.element, row.energy_kev);
    }
    QVariantList detected;
    for (const analysis::ElementPeakValue& element : summary.element_peaks) {
        if (passesIncludes(included, element.element)) {
            detected.append(fromUtf8(element.element));
        }
    }
    if (constraint.includesRestrict) {
        result.identified = appendUnselectedPeakLabels(service, request, included, peakLabels);
    }
    result.marksElements = true;
    overlay.insert(QStringLiteral("peakLabels"), peakLabels);
    overlay.insert(QStringLiteral("detectedElements"), detected);
    overlay.insert(QStringLiteral("liveQuantRows"), liveQuantRows(summary, included));
    return result;
}

}  // namespace tyx::desktop
