// The live qualitative result shown beside a running acquisition: which elements the counts
// already show, whether they suffice, a first quantification and how the element selection
// constrains the identification. The identification fits the whole spectrum (a few hundred
// milliseconds), so a pass runs on a worker of its own, at most once a second and one at a
// time: a snapshot carries the last finished pass's keys at once, and a pass's keys reach the
// page when it ends. Only plain data crosses to the worker; the element selection's marks and
// the page are updated on the GUI thread.

#include "app/live_passes.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "actions/acquisition_action_handler.h"
#include "app/acquisition_maps.h"
#include "app/analysis_conditions.h"
#include "app/controller_work_queue.h"
#include "app/element_selection.h"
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

LivePasses::LivePasses(ControllerWorkQueue& queue, const analysis::AnalysisService& service,
                       const AnalysisConditions& conditions, ElementSelection& selection,
                       AcquisitionActionHandler& page, Callbacks callbacks)
    : queue_(queue),
      service_(service),
      conditions_(conditions),
      selection_(selection),
      page_(page),
      callbacks_(std::move(callbacks)),
      nowMs_(monotonicMs) {}

void LivePasses::setClock(std::function<std::int64_t()> nowMs) {
    nowMs_ = nowMs ? std::move(nowMs) : std::function<std::int64_t()>(monotonicMs);
}

bool LivePasses::busy() const { return running_.has_value() || !waiting_.empty(); }

void LivePasses::enrich(QVariantMap& snapshot, const std::string& objectId, bool final) {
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
        forget(objectId);
        insertEmptyLiveKeys(snapshot);
        return;
    }
    ObjectKeys& entry = objects_[objectId];
    entry.counts = counts;
    const std::int64_t now = nowMs_();
    if (final || entry.stale || !entry.requestedAtMs || now - *entry.requestedAtMs >= kLiveThrottleMs) {
        entry.requestedAtMs = now;
        entry.stale = false;
        // The live time the run's stored spectrum will carry: the background, and so which peaks
        // stand out, follows the count rate, and the device's "liveTime" is rounded to seconds.
        const double measured = snapshotLiveTimeSeconds(snapshot);
        const double liveTime = measured > 0.0 ? measured : 1.0;
        request(Input{objectId, counts, liveTime, calibration});
    }
    if (entry.overlay.isEmpty()) {
        insertEmptyLiveKeys(snapshot);
    } else {
        insertOverlay(snapshot, entry.overlay);
    }
}

void LivePasses::request(Input input) {
    if (!running_) {
        start(std::move(input));
        return;
    }
    // Older counts of the same object would only be overtaken: the latest take their place.
    const auto same = std::find_if(waiting_.begin(), waiting_.end(),
                                   [&input](const Input& queued) { return queued.objectId == input.objectId; });
    if (same != waiting_.end()) {
        *same = std::move(input);
    } else {
        waiting_.push_back(std::move(input));
    }
}

void LivePasses::start(Input input) {
    const models::ElementSelectionSnapshot selection = selection_.current();
    models::AnalysisRequest request = spectrumRequest(input, selection);
    const ElementSelectionSummary constraint = summarizeElementSelection(selection);
    const std::uint64_t generation = generation_;
    const std::string objectId = input.objectId;
    running_ = std::move(input);
    // The task holds its own copy of the service (a shared engine) and of the request: nothing
    // of the GUI thread's state is read on the worker.
    const bool queued = queue_.enqueue(
        "live-qualitative",
        [this, service = service_, request = std::move(request), constraint, generation, objectId] {
            Result result = compute(service, request, constraint);
            queue_.postToOwner([this, generation, objectId, result = std::move(result)]() mutable {
                finish(generation, objectId, std::move(result));
            });
        },
        [this] {
            // The pass failed (logged by the queue): the object keeps its last keys, and the
            // next due pass asks again.
            running_.reset();
            startNext();
        });
    if (!queued) {
        // Shutting down: no pass runs any more.
        running_.reset();
        waiting_.clear();
    }
}

void LivePasses::startNext() {
    if (running_ || waiting_.empty()) {
        return;
    }
    Input next = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    start(std::move(next));
}

void LivePasses::finish(std::uint64_t generation, const std::string& objectId, Result result) {
    running_.reset();
    const auto entry = objects_.find(objectId);
    if (generation != generation_ || entry == objects_.end()) {
        TYX_LOG_DEBUG(kCategory, "live pass of \"" + objectId + "\" dropped: its counts or selection went meanwhile");
        startNext();
        return;
    }
    entry->second.overlay = result.overlay;
    if (result.marksElements) {
        // The element selection's system states follow the same partition as the analysis page's.
        selection_.markFound(result.peakEnergies, result.identified);
    }
    // The keys go to the object's latest snapshot: the one cached for it, and the page's when it
    // shows that one. Counts that moved on since the pass started take them as a poll would.
    const QVariantList& latest = entry->second.counts;
    callbacks_.keysReady(objectId, latest, result.overlay);
    QVariantMap shown = page_.acquisitionSnapshot();
    if (countsOf(shown) == latest) {
        insertOverlay(shown, result.overlay);
        page_.setAcquisitionSnapshot(std::move(shown));
    }
    startNext();
}

void LivePasses::forget(const std::string& objectId) {
    objects_.erase(objectId);
    std::erase_if(waiting_, [&objectId](const Input& queued) { return queued.objectId == objectId; });
    if (running_ && running_->objectId == objectId) {
        ++generation_;
    }
}

void LivePasses::renew() {
    for (auto& [objectId, entry] : objects_) {
        entry.stale = true;  // its keys stay shown until the new pass replaces them
    }
    if (!running_) {
        return;
    }
    // The running pass read the old selection: its counts are analysed again after it, unless
    // newer ones of its object wait already. The waiting passes read the selection as they start.
    ++generation_;
    const std::string& objectId = running_->objectId;
    if (std::none_of(waiting_.begin(), waiting_.end(),
                     [&objectId](const Input& queued) { return queued.objectId == objectId; })) {
        waiting_.insert(waiting_.begin(), *running_);
    }
}

void LivePasses::dropAll() {
    objects_.clear();
    waiting_.clear();
    ++generation_;
}

models::AnalysisRequest LivePasses::spectrumRequest(const Input& input,
                                                    const models::ElementSelectionSnapshot& selection) const {
    // The request the analysis of the stored spectrum will make of the same counts (parameters,
    // quantification method, calibration, live time), so that the live pass names what that
    // analysis would name for the counts so far; only the sum spectrum is analysed.
    const QVariantMap spectrumMap{
        {QStringLiteral("spectrumCounts"), input.counts},
        {QStringLiteral("liveTimeSeconds"), input.liveTime},
        {QStringLiteral("calCToE"), QVariantList{input.calibration.c0, input.calibration.c1, input.calibration.c2}}};
    models::AnalysisRequest request = callbacks_.spectrumRequest(spectrumMap);
    request.scan_kind = models::kScanSpot;
    request.task_id = "live-qualitative";
    request.target_slot_node_id = "live-qualitative";
    request.object_id = input.objectId;
    request.sample_asset_id.clear();
    request.included_elements = symbolsWithUserState(selection, models::ElementUserState::Include);
    request.excluded_elements = symbolsWithUserState(selection, models::ElementUserState::Exclude);
    return request;
}

LivePasses::Result LivePasses::compute(const analysis::AnalysisService& service, const models::AnalysisRequest& request,
                                       const ElementSelectionSummary& constraint) {
    const std::set<std::string> included(request.included_elements.begin(), request.included_elements.end());
    const analysis::LiveQualitativeSummary summary =
        service.summarize_live_qualitative(request, request.included_elements);

    Result result;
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
