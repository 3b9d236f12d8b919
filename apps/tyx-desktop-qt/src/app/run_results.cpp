// What the instrument measured stays the user's until it is safely on disk: a failed save is
// told on the acquisition page with its reason and the spectrum stays in memory for a retry; a
// run that ended early is not saved over a complete spectrum unasked.

#include "app/run_results.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "actions/acquisition_action_handler.h"
#include "actions/analysis_action_handler.h"
#include "adapter/device_adapter.h"
#include "app/analysis_conditions.h"
#include "app/analysis_workspace.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_work_queue.h"
#include "app/image_regions.h"
#include "app/project_entry_adapter.h"
#include "app/save_failure_text.h"
#include "app/settings_store.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/platform.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {

namespace {

constexpr const char* kCategory = "acquisition";

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

QString key(const char* name) { return QString::fromLatin1(name); }

// A missing record or an empty name falls back to the id, so a notice can name the object even
// when its record has gone.
QString displayName(const AcquisitionObjectState* record, const std::string& id) {
    return record != nullptr && !record->name.empty() ? fromUtf8(record->name) : fromUtf8(id);
}

// The analysis of the stored spectrum: method, status, distributions and element rows (the
// quantified ones, else one per identified element).
void addAnalysisResult(persistence::PersistedSpectrumResult& record, const models::AnalysisResultBundle& result) {
    record.analysisMethod = analysisMethodName(result.quant_method, QString()).toStdString();
    record.quantStatus = quantStatusName(result.quant_status, QString()).toStdString();
    record.fitUnreliable = result.fit_unreliable;
    record.reducedChiSquare = result.reduced_chi_square;
    record.unexplainedCountFraction = result.unexplained_count_fraction;
    record.lineDistributions = result.line_distributions;
    record.elementMaps = result.element_maps;
    // Quantified rows exclude the peak labels altogether: once there is one quant row, the
    // function returns without reading the labels, even if rows without an element symbol were
    // skipped.
    if (!result.quant_rows.empty()) {
        for (const models::QuantResultRow& row : result.quant_rows) {
            if (row.element.empty()) {
                continue;
            }
            record.elementRows.push_back({row.element, row.line, row.weight_percent, row.sigma, row.atom_percent,
                                          row.line_energy_kev, row.trace_by_correction, row.chamber_stray});
        }
        return;
    }
    // One row per element, taken from its first label. With labels Fe Ka, Fe Kb and Si Ka, the
    // rows are Fe with the Ka line and Si; Fe Kb is passed over because Fe is already in the
    // record.
    for (const models::PeakLabelRow& row : result.peak_labels) {
        if (row.element.empty() ||
            std::any_of(record.elementRows.begin(), record.elementRows.end(),
                        [&row](const auto& existing) { return existing.elementSymbol == row.element; })) {
            continue;
        }
        // Identified but not quantified: weight percent, sigma and atom percent are stored as 0.0.
        // An energy that is not above zero is stored as 0.0 too.
        record.elementRows.push_back({row.element, row.line, 0.0, 0.0, 0.0, row.energy_kev > 0.0 ? row.energy_kev : 0.0});
    }
}

}  // namespace

// Only keeps the collaborators; the page's buttons work after installHooks. A run then passes
// through runStarted and concludeRun, which either persists it at once or sends it through
// analyseEndedRun and finishEndedRunAnalysis. Both ways end in persist, write and noteSaveOutcome,
// and the object records carry the outcome that publishUnsaved shows.
RunResults::RunResults(Parts parts, Callbacks callbacks) : parts_(parts), callbacks_(std::move(callbacks)) {}

// The handlers capture this object by pointer, so it has to outlive any call the page makes to
// them.
void RunResults::installHooks() {
    parts_.acquisitionPage.setRetrySaveHandler([this] { return retry(); });
    parts_.acquisitionPage.setSaveElsewhereHandler([this] { return saveElsewhere(); });
    parts_.acquisitionPage.setDiscardHeldPartialsHandler([this] { return discardHeld(); });
}

// ---------------------------------------------------------------------------------------------
// Runs: the measured runs decide whether a result is saved at once (a spot) or once the element
// maps or line distributions of all its measured points are computed (a line or map, complete or
// not), so that the saved result holds everything the run measured. The analysis of a run that a
// newer run of the object replaced is set aside: the newer run's own end analyses its own points.

void RunResults::runStarted(const std::string& objectId) {
    // Asked before begin registers the new run, since the answer is about the run being replaced.
    const bool replacesAnalysedRun = measuredRuns_.analysing(objectId);
    // Goes to write and not to persist, which refuses an object whose run is still being analysed.
    if (replacesAnalysedRun) {
        // The previous run's distributions are still being computed: its spectrum is saved as it
        // is before the new run replaces it in memory.
        write(objectId);
    }
    // Whether the object is measured at many points is settled here, at the start of the run; the
    // end of the run uses it to choose between saving and analysing.
    measuredRuns_.begin(objectId, isSpatial(acquisitionObjectRecord(parts_.workspace.store.objects, objectId)));
    // The replaced run's save may have changed the unsaved state, and that run is no longer the
    // one awaited. Publishing after begin lets the pages see both changes at once.
    if (replacesAnalysedRun) {
        publishUnsaved();
    }
}

// An object without a known run counts as open as well, so that the end of a run whose start was
// not seen can still be concluded; concludeRun then registers the missing run itself.
bool RunResults::runStillOpen(const std::string& objectId) const {
    return measuredRuns_.latest(objectId) == nullptr || measuredRuns_.running(objectId);
}

void RunResults::concludeRun(const std::string& objectId, RunEndReason reason) {
    AnalysisWorkspace& workspace = parts_.workspace;
    if (measuredRuns_.latest(objectId) == nullptr) {
        // A run this concern did not see start (its start answer was lost): it ends all the same.
        (void)measuredRuns_.begin(objectId, isSpatial(acquisitionObjectRecord(workspace.store.objects, objectId)));
    }
    // An object without point spectra ends its run with a null pointer; end still has to be told,
    // because it decides the next step.
    const auto points = workspace.pointSpectra.find(objectId);
    const MeasuredRuns::Next next =
        measuredRuns_.end(objectId, reason, points != workspace.pointSpectra.end() ? points->second : nullptr);
    // The workspace holds an ended run's point spectra from here on.
    parts_.device.releaseEndedRunPointSpectra();
    // Any other answer from end leaves the result neither saved nor analysed here.
    if (next == MeasuredRuns::Next::Save) {
        persist(objectId);
    } else if (next == MeasuredRuns::Next::Analyse) {
        analyseEndedRun(*measuredRuns_.latest(objectId));
    }
}

// For a run that left nothing to keep: it is ended without points and the suggested next step is
// ignored, so nothing is written or analysed.
void RunResults::endEmptyRun(const std::string& objectId, RunEndReason reason) {
    (void)measuredRuns_.end(objectId, reason, nullptr);
}

void RunResults::forget(const std::string& objectId) { measuredRuns_.forget(objectId); }

void RunResults::clear() { measuredRuns_.clear(); }

void RunResults::analyseEndedRun(const MeasuredRuns::Run& run) {
    // The id and run number are copied because run is a reference into measuredRuns_, while the
    // lambdas below can run after this call has returned and the runs have changed.
    const std::string objectId = run.objectId;
    const std::uint64_t runId = run.id;
    const auto spectrum = parts_.workspace.store.spectrumMaps.find(objectId);
    // Without a spectrum or an open project there is nothing to analyse. The run still goes
    // through the common finish, which ends its analysing state; otherwise persist would go on
    // refusing the object.
    if (spectrum == parts_.workspace.store.spectrumMaps.end() || !parts_.projects.has_active_project()) {
        finishEndedRunAnalysis(objectId, runId, std::nullopt);
        return;
    }
    models::AnalysisRequest request = callbacks_.analysisRequest(objectId, spectrum->second, run.points);
    TYX_LOG_INFO("analysis", "analysing the ended scan of " + objectId + " in the background; points=" +
                                 std::to_string(run.points->size()));
    // Published before the job is queued, so that the pages show the analysis as pending;
    // finishEndedRunAnalysis publishes again when it is over.
    publishUnsaved();
    // The job works on its own request and only computes. The result goes back through
    // postToOwner, so the job itself touches neither measuredRuns_ nor the workspace.
    const bool queued = parts_.analysisWork.enqueue(
        "spatial-analysis",
        [this, objectId, runId, request = std::move(request)] {
            models::AnalysisResultBundle bundle = parts_.service.run_analysis_task(request);
            // The lambda is mutable so that the bundle, with its maps, can be moved on and not
            // copied.
            parts_.analysisWork.postToOwner([this, objectId, runId, bundle = std::move(bundle)]() mutable {
                finishEndedRunAnalysis(objectId, runId, std::move(bundle));
            });
        },
        [this, objectId, runId] { finishEndedRunAnalysis(objectId, runId, std::nullopt); });
    // A refused job will never report back, so the run is finished here without a bundle and its
    // spectrum is still saved.
    if (!queued) {
        finishEndedRunAnalysis(objectId, runId, std::nullopt);
    }
}

void RunResults::finishEndedRunAnalysis(const std::string& objectId, std::uint64_t runId,
                                        std::optional<models::AnalysisResultBundle> bundle) {
    // Matched by run number, not by object id: if run 7 of an object was replaced by run 8, the
    // late result of run 7 must not be stored with run 8's spectrum. This call also has to precede
    // persist, which refuses a run still marked as analysing.
    if (measuredRuns_.analysed(runId) != MeasuredRuns::Next::Save) {
        TYX_LOG_INFO("analysis", "analysis of an earlier run of " + objectId +
                                     " set aside: a newer run of the object, or another project, replaced it");
        return;
    }
    if (bundle && bundle->success) {
        TYX_LOG_INFO("analysis", "background analysis of " + objectId + " done; element maps=" +
                                     std::to_string(bundle->element_maps.size()) +
                                     ", line distributions=" + std::to_string(bundle->line_distributions.size()));
        // Kept before persist, because write takes the object's analysis from the workspace's
        // results and not from this bundle.
        callbacks_.keepAnalysis(*bundle);
    } else {
        TYX_LOG_WARN("analysis", "background analysis of " + objectId + " failed; the scan is saved without maps");
    }
    (void)persist(objectId);
    // After the save, so that the pages hear of the end of the analysis and of the save's outcome
    // together.
    publishUnsaved();
    const auto& shown = parts_.workspace.store.snapshotCache;
    // The end of the run is announced only for an object that has a cached snapshot to show.
    if (const auto snapshot = shown.find(objectId); snapshot != shown.end()) {
        callbacks_.announceRunEnd(fromUtf8(objectId), snapshot->second);
    }
    callbacks_.runAnalysed(objectId);
}

// Calls write directly, since persist would refuse these runs. They stay marked as analysing, so
// each is saved again with its maps once its analysis finishes.
void RunResults::saveRunsAwaitingAnalysis() {
    for (const AcquisitionObjectState& record : parts_.workspace.store.objects) {
        if (measuredRuns_.analysing(record.id)) {
            write(record.id);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Saves

bool RunResults::persist(const std::string& objectId) {
    // False means only that nothing was stored by this call: the object may have no counts, be
    // running, await its analysis, be held as a partial run, or have failed to save. Callers that
    // need the reason find it in the object's saveError, which the first three cases leave
    // untouched.
    if (objectId.empty()) {
        return false;
    }
    const auto& maps = parts_.workspace.store.spectrumMaps;
    const auto entry = maps.find(objectId);
    if (entry == maps.end() || entry->second.value(key("spectrumCounts")).toList().isEmpty()) {
        return false;
    }
    if (callbacks_.runGoing(objectId)) {
        // What is cached is the object's previous spectrum: saving it now would report the
        // running one safe. The run's interval saves and its end store that one.
        return false;
    }
    if (measuredRuns_.analysing(objectId)) {
        // Saved once its distributions are computed: a save now would hold less of the run than
        // its last interval save.
        return false;
    }
    return write(objectId);
}

// Saves what is in memory without asking whether the object is running or being analysed; persist
// makes those checks. It returns true only when the project reported a successful save.
bool RunResults::write(const std::string& objectId) {
    AnalysisWorkspace& workspace = parts_.workspace;
    const auto entry = workspace.store.spectrumMaps.find(objectId);
    // Repeated from persist, because runStarted and saveRunsAwaitingAnalysis come here directly.
    // An empty spectrum must not replace a stored one.
    if (entry == workspace.store.spectrumMaps.end() ||
        entry->second.value(key("spectrumCounts")).toList().isEmpty()) {
        return false;
    }
    // Built before the hold check, since a held partial run is written from the same record.
    // Without a successful analysis the pointer is null and the record holds the spectrum alone.
    persistence::PersistedSpectrumResult record =
        storedForm(objectId, entry->second, findSuccessfulBundle(workspace.store.analysisResults, objectId));
    if (holdPartialOverComplete(objectId)) {
        // Beside the complete result, so that a crash before the user chooses keeps it too.
        const workstation::ProjectOperationResult kept = parts_.projects.save_held_partial_result(record);
        // A failed side copy is only logged: the partial run is still in memory and still marked
        // as held, so the user's choice remains open.
        if (!kept.success) {
            TYX_LOG_WARN("report", "held partial run of " + objectId + " not written beside its result: " +
                                       kept.message);
        }
        return false;
    }
    // The policy matters at two points: "binary-sidecar" attaches the point spectra to the record
    // before the save, and "heatmap-only" drops them from memory after it. Any other value does
    // neither.
    const std::string policy = normalizedPointSpectrumRetentionPolicy(parts_.settings.current());
    if (policy == "binary-sidecar") {
        const auto points = workspace.pointSpectra.find(objectId);
        if (points != workspace.pointSpectra.end()) {
            // Shared, not copied: the sidecar is written from the counts point by point.
            record.compactPointSpectra = points->second;
        }
    }

    // An imported spectrum is saved through its own call, which also takes the object's name; an
    // object without a record is saved as a measured one.
    const AcquisitionObjectState* object = acquisitionObjectRecord(workspace.store.objects, objectId);
    const workstation::ProjectOperationResult saved = object != nullptr && object->imported
                                                          ? parts_.projects.save_imported_spectrum(record, object->name)
                                                          : parts_.projects.save_spectrum_result(record);
    // Everything below depends on the data being stored: after a failure the point spectra have to
    // stay in memory for a retry.
    if (!noteSaveOutcome(objectId, saved)) {
        return false;
    }
    // The point spectra go only when distributions or maps were saved in their place; without
    // either they would be the only spatial data left. The references are dropped first, so that
    // the freed memory can then be returned to the system.
    if (policy == "heatmap-only" && (!record.lineDistributions.empty() || !record.elementMaps.empty())) {
        record.compactPointSpectra.reset();
        workspace.pointSpectra.erase(objectId);
        foundation::return_freed_memory();
    }
    return true;
}

// Translates the cached spectrum map into the record the project stores. It changes neither the
// workspace nor the project, so it can be called for a result that ends up held.
persistence::PersistedSpectrumResult RunResults::storedForm(const std::string& objectId, const QVariantMap& map,
                                                            const models::AnalysisResultBundle* analysis) const {
    persistence::PersistedSpectrumResult record;
    record.geometryId = objectId;
    record.acquiredAt = map.value(key("acquiredAt")).toString().toStdString();
    record.liveTimeSeconds = map.value(key("liveTimeSeconds")).toDouble();
    const double realTime = map.value(key("realTimeSeconds")).toDouble();
    // A NaN, infinite or negative real time is stored as 0.0, for example -1 becomes 0.0;
    // hasRecordedRealTime is copied separately.
    record.realTimeSeconds = std::isfinite(realTime) && realTime >= 0.0 ? realTime : 0.0;
    record.hasRecordedRealTime = map.value(key("hasRecordedRealTime")).toBool();
    record.incomplete = map.value(key("incomplete")).toBool();
    // Progress and end reason are filled only for an incomplete run; a complete one keeps the
    // record's defaults.
    if (record.incomplete) {
        record.pointsDone = map.value(key("pointsDone")).toULongLong();
        record.pointsPlanned = map.value(key("pointsPlanned")).toULongLong();
        record.endReason = map.value(key("endReason")).toString().toStdString();
    }
    if (const std::optional<models::AcquisitionContext> context = callbacks_.acquisitionContext(objectId)) {
        record.hasAcquisitionContext = true;
        record.acquisitionContext = *context;
    }
    const QVariantList counts = map.value(key("spectrumCounts")).toList();
    record.counts.reserve(std::size_t(counts.size()));
    for (const QVariant& value : counts) {
        record.counts.push_back(value.toDouble());
    }
    const qlonglong channels = map.value(key("channelCount")).toLongLong();
    // A channel count that is missing or not positive is replaced by the number of counts: 0 with
    // 2048 counts gives 2048. Both sources are capped at INT32_MAX before the narrowing cast.
    record.channelCount = channels > 0 ? std::int32_t(std::min<qlonglong>(channels, INT32_MAX))
                                       : std::int32_t(std::min<std::size_t>(record.counts.size(), INT32_MAX));
    const double maxEnergy = map.value(key("maxEnergyKev")).toDouble();
    // Falls back to the instrument's range when the map has no positive value. It is settled
    // before the calibration, which takes both this energy and the channel count as input.
    record.maxEnergyKev = maxEnergy > 0.0 ? maxEnergy : parts_.conditions.instrumentMaxEnergyKev();
    const std::array<double, 3> calibration =
        parts_.conditions.spectrumCalibration(map, std::uint64_t(record.channelCount), record.maxEnergyKev);
    // The array runs in rising order of the polynomial: offset, slope, quadratic term.
    record.calibrationOffsetKev = calibration[0];
    record.calibrationSlopeKevPerChannel = calibration[1];
    record.calibrationQuadraticKevPerChannel2 = calibration[2];
    if (analysis != nullptr) {
        addAnalysisResult(record, *analysis);
    }
    return record;
}

// Keeps the object's record in step with the disk after a save attempt and passes success on to
// write. The saveError text doubles as the unsaved mark: non-empty means the result is not safely
// stored.
bool RunResults::noteSaveOutcome(const std::string& objectId, const workstation::ProjectOperationResult& saved) {
    AnalysisObjectStore& store = parts_.workspace.store;
    AcquisitionObjectState* record = acquisitionObjectRecord(store.objects, objectId);
    if (saved.success) {
        // A confirmation to replace covers one successful save; the next partial run is held again
        // if a complete spectrum is stored by then. After a failure it is kept, so a retry need
        // not ask twice.
        replaceConfirmed_.erase(objectId);
        if (record != nullptr) {
            const auto map = store.spectrumMaps.find(objectId);
            const bool incomplete =
                map != store.spectrumMaps.end() && map->second.value(QStringLiteral("incomplete")).toBool();
            record->incomplete = incomplete;
            // Tells holdPartialOverComplete whether there is something to protect. After a partial
            // run was stored it is false, so further partial runs are written without being held.
            record->storedComplete = !incomplete;
            // heldPartial is set together with saveError, so clearing both here is enough. The
            // pages are told only when there was an error to clear, not after every ordinary save.
            if (!record->saveError.empty()) {
                record->saveError.clear();
                record->heldPartial = false;
                publishUnsaved();
            }
        }
        return true;
    }
    TYX_LOG_WARN("report", "saving the spectrum of " + objectId + " failed: " + saved.message);
    const QString reason = saveFailureReason(saved.systemError, saved.message);
    if (record != nullptr) {
        // From here it is an ordinary unsaved result with a reason of its own, no longer a partial
        // run waiting for a choice.
        record->saveError = reason.toStdString();
        record->heldPartial = false;
    }
    parts_.acquisitionPage.setResultNotice(unsavedResultText(displayName(record, objectId), reason, saved.message));
    publishUnsaved();
    return false;
}

// True when the save must wait for the user's choice: the run is incomplete, did not end as
// "stopped", the project holds a complete spectrum, and no replacement was confirmed. If one of
// these fails, for instance because storedComplete is false, write goes on to replace what is
// stored.
bool RunResults::holdPartialOverComplete(const std::string& objectId) {
    AnalysisObjectStore& store = parts_.workspace.store;
    const auto map = store.spectrumMaps.find(objectId);
    AcquisitionObjectState* record = acquisitionObjectRecord(store.objects, objectId);
    // The user's own stop ends a run whose replacement of the spectrum was confirmed at its start:
    // that partial run was asked for. A lost device, a time-out or a device error was not.
    if (map == store.spectrumMaps.end() || !map->second.value(QStringLiteral("incomplete")).toBool() ||
        map->second.value(QStringLiteral("endReason")).toString() == QLatin1String("stopped") || record == nullptr ||
        !record->storedComplete || replaceConfirmed_.contains(objectId)) {
        return false;
    }
    // Marked, logged and published the first time only; later calls for the same held run still
    // return true, so write keeps holding it.
    if (!record->heldPartial) {
        record->heldPartial = true;
        // With a non-empty saveError the held run counts as unsaved and is picked up by retry.
        record->saveError = kHeldPartialReason;
        TYX_LOG_WARN(kCategory, "partial run of " + objectId + " held in memory: the project holds a complete spectrum");
        publishUnsaved();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Stored results

void RunResults::hydrateFromProject() {
    const std::optional<models::ProjectSnapshot> project = parts_.projects.active_project();
    if (!project) {
        return;
    }
    AnalysisObjectStore& store = parts_.workspace.store;
    const auto stored = [&project](const std::string& id) {
        return std::any_of(project->payloadReferences.begin(), project->payloadReferences.end(),
                           [&id](const models::PayloadReference& ref) { return ref.sourceGeometryId == id; });
    };
    // The payload references answer this without loading any spectra. Objects that already have a
    // spectrum are left out, so calling this again after everything was loaded costs little.
    const bool anyToHydrate = std::any_of(store.objects.begin(), store.objects.end(),
                                          [&](const auto& record) { return !record.hasSpectrum && stored(record.id); });
    if (!anyToHydrate) {
        return;
    }
    const auto results = parts_.projects.load_active_results();
    if (results.empty()) {
        return;
    }
    const auto heldPartials = parts_.projects.load_active_held_partials();
    std::size_t hydrated = 0;
    std::vector<std::string> held;
    for (AcquisitionObjectState& record : store.objects) {
        if (record.hasSpectrum) {
            continue;
        }
        const auto result = results.find(record.id);
        if (result == results.end() || result->second.counts.empty()) {
            continue;
        }
        // A spectrum cached since the project was opened is newer than the stored one.
        const bool cachedSince = store.spectrumMaps.contains(record.id);
        // cachedSince is read before this call, because showing a result creates the object's map
        // entry. With a newer spectrum in the cache only the record's fields are filled, and the
        // map and analysis stay as they are.
        showStoredResult(record, result->second, !cachedSince);
        // Taken from the main result and not from a held partial one: showStoredResult overwrites
        // incomplete below but leaves storedComplete alone, so the complete spectrum stays
        // protected.
        record.storedComplete = !result->second.incomplete;
        const auto partial = heldPartials.find(record.id);
        if (!cachedSince && partial != heldPartials.end() && !partial->second.counts.empty()) {
            // A run that did not finish, kept beside the complete result until the user chooses.
            showStoredResult(record, partial->second, true);
            // Restores the state the run had when it was held, so that retry and discardHeld treat
            // it like one held in this session.
            record.heldPartial = true;
            record.saveError = kHeldPartialReason;
            held.push_back(record.name.empty() ? record.id : record.name);
        }
        ++hydrated;
    }
    if (hydrated > 0) {
        TYX_LOG_INFO("analysis", "hydrateFromProject: hydrated " + std::to_string(hydrated) +
                                     " object(s) from persisted spectra");
    }
    // Announced once after the loop with all names, since each notice call sets the page's one
    // notice text.
    if (!held.empty()) {
        announceHeldPartials(held);
    }
}

void RunResults::showStoredResult(AcquisitionObjectState& record, const persistence::PersistedSpectrumResult& spectrum,
                                  bool shown) {
    record.hasSpectrum = true;
    record.status = ObjectAcquisitionStatus::Completed;
    // The same fallback as in storedForm: without a positive channel count the number of counts is
    // used.
    record.channelCount =
        spectrum.channelCount > 0 ? std::uint64_t(spectrum.channelCount) : std::uint64_t(spectrum.counts.size());
    record.liveTimeSeconds = spectrum.liveTimeSeconds;
    record.acquiredAt = spectrum.acquiredAt;
    record.incomplete = spectrum.incomplete;
    // The caller has something newer on display: the record now knows of the stored spectrum, and
    // nothing shown is replaced.
    if (!shown) {
        return;
    }
    AnalysisWorkspace& workspace = parts_.workspace;
    QVariantMap& map = workspace.store.spectrumMaps[record.id];
    map = makeAnalysisProfileSnapshot(spectrum, record.name, static_cast<int>(record.kind),
                                      parts_.settings.current().calibration);
    // The compact form is preferred and shared as it is; the plain list is converted first. With
    // neither, the old entry is erased, so that point spectra of another run cannot be taken for
    // this spectrum's.
    if (spectrum.compactPointSpectra && !spectrum.compactPointSpectra->empty()) {
        workspace.pointSpectra[record.id] = spectrum.compactPointSpectra;
    } else if (!spectrum.pointSpectra.empty()) {
        workspace.pointSpectra[record.id] = sharedPointSpectra(spectrum.pointSpectra);
    } else {
        workspace.pointSpectra.erase(record.id);
    }
    // These distributions belong to the spectrum shown before, so they go before the stored
    // analysis is handed over.
    workspace.spatialDistributions.erase(record.id);
    // A missing or short list yields 0.0 for the absent coefficients, because value() returns an
    // empty QVariant beyond the end.
    const QVariantList e = map.value(key("calEToC")).toList();
    const std::array<double, 3> energyToChannel{e.value(0).toDouble(), e.value(1).toDouble(), e.value(2).toDouble()};
    // The stored analysis belongs to the stored spectrum only.
    const std::optional<models::AnalysisResultBundle> restored =
        storedAnalysisResult(spectrum, record.name, static_cast<int>(record.kind), energyToChannel);
    // Null says that the spectrum has no stored analysis. The pointer refers to a local value and
    // is valid only during the call.
    callbacks_.storedAnalysis(record.id, restored ? &*restored : nullptr);
}

// ---------------------------------------------------------------------------------------------
// Unsaved and held results

void RunResults::publishUnsaved() {
    const auto& objects = parts_.workspace.store.objects;
    // A held partial run also carries a saveError, so it sets both flags; a failed save sets only
    // the first.
    const bool unsaved = std::any_of(objects.begin(), objects.end(), [](const auto& o) { return !o.saveError.empty(); });
    const bool held = std::any_of(objects.begin(), objects.end(), [](const auto& o) { return o.heldPartial; });
    parts_.acquisitionPage.setUnsavedResults(unsaved, held);
    // Both pages hear of the ended runs whose distributions are being computed from one owner.
    parts_.acquisitionPage.setResultsPendingSave(measuredRuns_.anyAnalysing());
    parts_.analysisPage.setSpatialAnalysisRunning(measuredRuns_.anyAnalysing());
    callbacks_.resultsChanged();
}

// Held partial runs count here as well, through their saveError.
bool RunResults::hasUnsaved() const {
    const auto& objects = parts_.workspace.store.objects;
    return std::any_of(objects.begin(), objects.end(), [](const auto& o) { return !o.saveError.empty(); });
}

// Returns true when nothing was pending. The ids are gathered first, because saving clears the
// very saveError that selects them.
bool RunResults::retry() {
    std::vector<std::string> pending;
    for (const AcquisitionObjectState& record : parts_.workspace.store.objects) {
        if (!record.saveError.empty()) {
            pending.push_back(record.id);
            if (record.heldPartial) {
                replaceConfirmed_.insert(record.id);  // the user asked for it now
            }
        }
    }
    TYX_LOG_INFO(kCategory, "retrying the unsaved results: objects=" + std::to_string(pending.size()));
    // Asked to save now: a run whose distributions are still computed is saved as it is too.
    saveRunsAwaitingAnalysis();
    bool allSaved = true;
    for (const std::string& id : pending) {
        // Done before the save, so that the object's region is recorded by the time its spectrum
        // is stored.
        parts_.regions.recordRegionIfMissing(id);
        // persist stands first so that each object is tried: if the first of two fails, the second
        // is still saved and the result is false.
        allSaved = persist(id) && allSaved;
    }
    if (allSaved) {
        // With nothing pending the empty text clears an old notice. When a save fails no text is
        // set here, so the reason given by noteSaveOutcome stays visible.
        parts_.acquisitionPage.setResultNotice(pending.empty() ? QString() : QStringLiteral("谱图已保存。"));
    }
    publishUnsaved();
    return allSaved;
}

bool RunResults::saveElsewhere() {
    // A missing picker and a cancelled choice look the same: an empty path, which ends the action
    // without a notice.
    const QString chosen =
        parts_.entry.projectFolderPicker ? parts_.entry.projectFolderPicker().trimmed() : QString();
    if (chosen.isEmpty()) {
        return false;
    }
    const workstation::ProjectOperationResult moved =
        parts_.projects.rehome_active_project(foundation::path_from_utf8(chosen.toStdString()));
    if (!moved.success) {
        TYX_LOG_WARN(kCategory, "the project could not be saved into " + chosen.toStdString() + ": " + moved.message);
        using Code = workstation::ProjectOperationCode;
        // Two refusals get advice the user can act on: the present project folder still exists, or
        // the chosen folder is not empty. Other codes are explained from the system error.
        const QString reason = moved.code == Code::ProjectRootExists
                                   ? QStringLiteral("项目文件夹仍在，请排除保存失败的原因后点击“重试保存”")
                               : moved.code == Code::InvalidArgument
                                   ? QStringLiteral("该文件夹不是空的，请选择一个空文件夹")
                                   : saveFailureReason(moved.systemError, moved.message);
        parts_.acquisitionPage.setResultNotice(QStringLiteral("未能把项目保存到「%1」：%2。").arg(chosen, reason));
        return false;
    }
    TYX_LOG_INFO(kCategory, "the project now lives in " + chosen.toStdString() + "; saving what is held");
    // Told of the new place before retry saves into it. Moving alone does not store the held
    // results, so the answer is that of retry.
    callbacks_.projectMoved();
    return retry();
}

// Puts the stored spectrum back in place of each held partial run, in memory first and then on
// disk. False means that nothing was held.
bool RunResults::discardHeld() {
    AnalysisObjectStore& store = parts_.workspace.store;
    std::vector<std::string> held;
    for (const AcquisitionObjectState& record : store.objects) {
        if (record.heldPartial) {
            held.push_back(record.id);
        }
    }
    if (held.empty()) {
        return false;
    }
    // Loaded once for all held objects, and before the partial runs in memory are replaced.
    const auto stored = parts_.projects.load_active_results();
    for (const std::string& id : held) {
        AcquisitionObjectState* record = acquisitionObjectRecord(store.objects, id);
        const auto result = stored.find(id);
        if (record == nullptr || result == stored.end()) {
            continue;  // the complete spectrum is no longer there: the partial one stays held
        }
        // The complete result comes back with its stored analysis: its maps are not lost with
        // the partial run's point spectra.
        showStoredResult(*record, result->second, true);
        // Both marks go together, as they were set. A failure to remove the side copy is only
        // logged, since the complete spectrum is already shown again.
        record->heldPartial = false;
        record->saveError.clear();
        const workstation::ProjectOperationResult discarded = parts_.projects.discard_held_partial_result(id);
        if (!discarded.success) {
            TYX_LOG_WARN(kCategory, "discarding held partial runs: the partial run of " + id + " stays on disk: " +
                                        discarded.message);
        }
        TYX_LOG_INFO(kCategory, "discarding held partial runs: " + id + " shows its complete spectrum again");
    }
    parts_.acquisitionPage.setResultNotice(QStringLiteral("部分谱已放弃，已恢复完整谱图。"));
    publishUnsaved();
    // Called once after the loop, when the records, maps and unsaved state agree again.
    callbacks_.storedResultsRestored();
    return true;
}

void RunResults::announceHeldPartials(const std::vector<std::string>& names) {
    QStringList shown;
    for (const std::string& name : names) {
        shown.append(QStringLiteral("「%1」").arg(fromUtf8(name)));
    }
    parts_.acquisitionPage.setResultNotice(
        QStringLiteral("%1的采集上次未完成，其部分谱保存在完整谱图旁，未覆盖它：点击“保存部分谱”替换完整谱图，或“放弃部分谱”。")
            .arg(shown.join(QStringLiteral("、"))));
    // The hold marks were set during loading without telling the pages, so they are published
    // along with the notice.
    publishUnsaved();
}

}  // namespace tyx::desktop
