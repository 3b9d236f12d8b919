// The controller's analysis side: the analysis page's collection, the analysis of one object on
// demand and the analysis parameters. GUI thread only. The analyses of a selection and of
// analyse-all run on a worker (controller_selection_analysis.cpp, controller_analysis_batch.cpp);
// the refit of restored results runs in place. Saving and restoring results is run_results.h's.

#include <QDateTime>
#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "app/controller_analysis_maps.h"
#include "app/controller_geometry.h"
#include "app/desktop_app_controller.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/models/instrument_defaults.h"
#include "tyx/workspace/workspace_content.h"

namespace tyx::desktop {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Takes a const char* rather than a literal, so a name that arrives as a parameter also works, as
// in the two lambdas of syncAnalysisParameters. The bytes are read as Latin-1, so keys have to
// stay plain ASCII to match those made with QStringLiteral.
QString key(const char* name) { return QString::fromLatin1(name); }

// The acquisition page's row of the object shown as completed with a spectrum; true when the
// row changed.
bool markRowCompleted(QVariantList& rows, const QString& id) {
    for (QVariant& entry : rows) {
        // toMap() hands back a copy, so edits to row do not reach the list until the row is
        // assigned back to entry below.
        QVariantMap row = entry.toMap();
        if (row.value(key("id")).toString() != id) {
            continue;
        }
        // A row that already reads completed reports no change, which spares the caller from
        // pushing an identical list to the page.
        if (row.value(key("hasSpectrum")).toBool() && row.value(key("status")).toString() == u"completed") {
            return false;
        }
        row.insert(QStringLiteral("hasSpectrum"), true);
        row.insert(QStringLiteral("status"), QStringLiteral("completed"));
        entry = row;
        return true;
    }
    return false;
}

// The pointer refers into rows and is valid only while that vector lives unchanged; null means
// that no row has the id.
const workspace::AnalysisProfileRow* findProfileRow(const std::vector<workspace::AnalysisProfileRow>& rows,
                                                    const std::string& id) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.id == id; });
    return it == rows.end() ? nullptr : &*it;
}

// The first bundle of the object, successful or not; null when there is none.
const models::AnalysisResultBundle* findBundle(const std::vector<models::AnalysisResultBundle>& bundles,
                                               const std::string& objectId) {
    const auto it = std::find_if(bundles.begin(), bundles.end(),
                                 [&](const auto& bundle) { return bundle.object_id == objectId; });
    return it == bundles.end() ? nullptr : &*it;
}

// One flag per fit component, in the order of bundle->fit_components, so a flag belongs to the
// component at the same index. A null bundle gives an empty vector.
std::vector<bool> synthesisedFlags(const models::AnalysisResultBundle* bundle) {
    std::vector<bool> synthesised;
    if (bundle != nullptr) {
        for (const models::FitComponent& component : bundle->fit_components) {
            synthesised.push_back(component.synthesised);
        }
    }
    return synthesised;
}

// The quantification keys of the snapshot: the bundle's, else a blocked one without rows.
void insertQuantification(QVariantMap& snapshot, const models::AnalysisResultBundle* bundle) {
    if (bundle == nullptr) {
        // This branch writes the same seven keys as the one below, so a reader of the snapshot
        // finds them whether or not the object has a result.
        snapshot.insert(QStringLiteral("analysisMethod"), QStringLiteral("none"));
        snapshot.insert(QStringLiteral("quantStatus"), QStringLiteral("blocked"));
        snapshot.insert(QStringLiteral("quantBlockingReason"), QString());
        snapshot.insert(QStringLiteral("quantResultRows"), QVariantList{});
        snapshot.insert(QStringLiteral("quantExcludedElements"), QVariantList{});
        snapshot.insert(QStringLiteral("fitUnreliable"), false);
        snapshot.insert(QStringLiteral("fitQualityNote"), QString());
        return;
    }
    QVariantList quantRows;
    // Worked out once for the bundle, because its rows share one live time.
    const double liveTime = bundleLiveTimeSeconds(*bundle);
    for (const models::QuantResultRow& row : bundle->quant_rows) {
        quantRows.append(quantRowToVariantMap(row, liveTime));
    }
    QVariantList excludedRows;
    for (const models::QuantExcludedElement& row : bundle->quant_excluded_elements) {
        excludedRows.append(QVariantMap{{QStringLiteral("element"), fromUtf8(row.element)},
                                        {QStringLiteral("line"), fromUtf8(row.line)},
                                        {QStringLiteral("lineEnergyKev"), row.line_energy_kev},
                                        {QStringLiteral("reason"), fromUtf8(row.reason)}});
    }
    snapshot.insert(QStringLiteral("analysisMethod"), analysisMethodName(bundle->quant_method, QStringLiteral("none")));
    snapshot.insert(QStringLiteral("quantStatus"), quantStatusName(bundle->quant_status, QStringLiteral("blocked")));
    snapshot.insert(QStringLiteral("quantBlockingReason"), fromUtf8(bundle->quant_message));
    snapshot.insert(QStringLiteral("quantResultRows"), quantRows);
    snapshot.insert(QStringLiteral("quantExcludedElements"), excludedRows);
    snapshot.insert(QStringLiteral("fitUnreliable"), bundle->fit_unreliable);
    snapshot.insert(QStringLiteral("fitQualityNote"), fitQualityNote(*bundle));
}

// The chart draws the shorter of two series of different lengths.
void warnOnFittedLengthMismatch(const workspace::WorkspaceContent& content) {
    // An empty series is not a mismatch: an object that has not been fitted has measured counts
    // and no fitted ones. For example 2048 measured against 1024 fitted counts warns, 2048 against
    // 0 does not.
    if (!content.spectrumCounts.empty() && !content.fittedCounts.empty() &&
        content.spectrumCounts.size() != content.fittedCounts.size()) {
        TYX_LOG_WARN("analysis", "fitted spectrum length mismatch: measured=" +
                                     std::to_string(content.spectrumCounts.size()) +
                                     ", fitted=" + std::to_string(content.fittedCounts.size()) +
                                     "; QML 渲染会按最短长度截断");
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hooks

void DesktopAppController::installAnalysisHooks() {
    // The handlers capture this, so analysisActions_ must not call them once the controller is
    // gone.
    analysisActions_.setSelectProfileHandler(
        [this](const QString& id) { return prepareAndSelectAnalysisProfile(id.toStdString()); });
    analysisActions_.setAnalysisMethodHandler([this](const QString& method) { return setAnalysisMethod(method); });
    analysisActions_.setReanalyzeHandler([this](const QString& id) {
        if (id.isEmpty()) {
            return false;
        }
        // The old bundle has to go before the reselection, so that a lookup in analysisResults no
        // longer finds it. An empty id is turned away above, before it could match bundles that
        // carry no object id.
        dropCachedAnalysisResult(id.toStdString());
        return reselectAnalysisProfile(id.toStdString());
    });
    analysisActions_.setAnalyzeAllHandler([this] { return analyzeAllPendingObjects(); });
}

// ---------------------------------------------------------------------------------------------
// Publishing

void DesktopAppController::publishAnalysisCollection(const models::ProjectSnapshot& project,
                                                     std::string_view collectionKey,
                                                     const std::vector<models::AnalysisResultBundle>& bundles,
                                                     std::string_view selectedProfileId,
                                                     const models::WorkspaceLinkedViewState& linkedView) {
    // Runs before the profile list is built further down, because that list takes live time,
    // channel count and save state from the records this call updates.
    const bool anyRecordFound = markAnalysedObjectsCompleted(bundles);
    // The current object moves only when at least one successful bundle belongs to a known object.
    // With failed bundles alone the page is still published below, while currentObjectId keeps its
    // former value.
    if (anyRecordFound && !selectedProfileId.empty()) {
        analysis_.store.currentObjectId = std::string(selectedProfileId);
    }

    const workspace::WorkspaceContent content =
        workspace::build_workspace_content(project, collectionKey, bundles, selectedProfileId, linkedView);
    analysisActions_.setProjectSampleProfile(sampleProfileToVariantMap(project));
    const QVariantList profiles = analysisProfileList(content);

    // Points into content, which therefore has to stay alive and unchanged until the snapshot is
    // finished. From here on the selection is read from content.selectedProfileId, not from the
    // argument.
    const workspace::AnalysisProfileRow* selectedRow = findProfileRow(content.analysisProfiles, content.selectedProfileId);
    const models::AnalysisResultBundle* selectedBundle =
        content.selectedProfileId.empty() ? nullptr : findBundle(bundles, content.selectedProfileId);
    // The snapshot is built in layers. This base map must come first, because
    // applyIdentifiedSystemStates reads its peakLabels and writes the extended list back;
    // calibration and quantification add their own keys.
    QVariantMap snapshot = analysisSnapshotToVariantMap(content, selectedRow, synthesisedFlags(selectedBundle));
    insertShownCalibration(snapshot, content);
    // Without a row there are no labels to report, so markFound is not called and the element
    // selection keeps the marks it had.
    if (selectedRow != nullptr) {
        applyIdentifiedSystemStates(*selectedRow, content.selectedProfileId, snapshot);
    }
    insertQuantification(snapshot, selectedBundle);
    warnOnFittedLengthMismatch(content);

    // What was published, then the push.
    analysis_.analysisCollectionKey = std::string(collectionKey);
    // When the store's own vector comes in, as on a republish from
    // publishAnalysisProfileForObject, there is nothing to copy. Other callers' bundles replace
    // the stored ones as a whole; they are not merged.
    if (&bundles != &analysis_.store.analysisResults) {
        analysis_.store.analysisResults = bundles;
    }
    // These fields, with the collection key and the stored bundles, are what shownWorkspaceContent
    // needs to rebuild the shown content later. They are set before the push, so code that reacts
    // to the setters already reads the new state.
    published_.selectedObjectId = content.selectedProfileId;
    published_.linkedView = linkedView;
    published_.collectionPublished = true;
    // The list goes out before the selected id, so the id refers to a row the page already has.
    analysisActions_.setAnalysisProfiles(profiles);
    analysisActions_.setSelectedProfileId(fromUtf8(content.selectedProfileId));
    analysisActions_.setAnalysisSnapshot(snapshot);
}

// Updates the store's records in place from the successful bundles and marks the matching rows of
// the acquisition page. The return value tells whether a record was found, not whether a row
// changed: republishing a completed object still returns true, though its row stays as it is.
bool DesktopAppController::markAnalysedObjectsCompleted(const std::vector<models::AnalysisResultBundle>& bundles) {
    // A copy of the page's list. It is edited through the loop and pushed once at the end, instead
    // of once per bundle.
    QVariantList rows = acquisitionActions_.analysisObjects();
    // The time the results count as acquired.
    const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    bool rowsChanged = false;
    bool anyRecordFound = false;
    for (const models::AnalysisResultBundle& bundle : bundles) {
        // A failed bundle leaves its record alone, so an unsuccessful analysis does not overwrite
        // the status, live time or channel count of an earlier one.
        if (!bundle.success || bundle.object_id.empty()) {
            continue;
        }
        AcquisitionObjectState* record = acquisitionObjectRecord(analysis_.store.objects, bundle.object_id);
        if (record == nullptr) {
            continue;
        }
        anyRecordFound = true;
        record->hasSpectrum = true;
        record->status = ObjectAcquisitionStatus::Completed;
        record->channelCount = bundleChannelCount(bundle);
        record->liveTimeSeconds = bundleLiveTimeSeconds(bundle);
        if (record->acquiredAt.empty()) {
            record->acquiredAt = now;  // a republished result keeps the time its spectrum was taken
        }
        record->taskId = bundle.task_id;
        if (record->saveError.empty()) {  // a spectrum in memory only is not done
            // The call stands to the left of || on purpose. With rowsChanged first,
            // short-circuiting would skip the call after the first change: of two newly finished
            // objects only the first would be marked.
            rowsChanged = markRowCompleted(rows, fromUtf8(bundle.object_id)) || rowsChanged;
        }
    }
    if (rowsChanged) {
        acquisitionActions_.setAnalysisObjects(rows);
    }
    return anyRecordFound;
}

// Builds the tree's rows from two sources: rows with analysis data come from content, the
// remaining objects get a plain row from buildAnalysisProfileRows. With objects A, B, C and a
// content row for B alone, the order is B, A, C. Empty content gives the store's objects in store
// order.
QVariantList DesktopAppController::analysisProfileList(const workspace::WorkspaceContent& content) const {
    // The analysed objects, then the others.
    QVariantList profiles;
    // An upper bound: an object present in both sources is counted twice here but listed once.
    profiles.reserve(qsizetype(content.analysisProfiles.size() + analysis_.store.objects.size()));
    std::set<std::string> listed;
    for (const workspace::AnalysisProfileRow& row : content.analysisProfiles) {
        profiles.append(analysisObjectRowToVariantMap(row));
        listed.insert(row.id);
    }
    const QVariantList withoutResult = buildAnalysisProfileRows();
    // The index is shared by two lists: withoutResult holds exactly one row per stored object, in
    // the same order. If buildAnalysisProfileRows skipped or reordered objects, rows would go to
    // the wrong object or at() would run past the end.
    for (std::size_t i = 0; i < analysis_.store.objects.size(); ++i) {
        if (!listed.contains(analysis_.store.objects[i].id)) {
            profiles.append(withoutResult.at(qsizetype(i)));
        }
    }
    // A partial run and a spectrum held in memory only are told in the tree as well.
    for (QVariant& entry : profiles) {
        QVariantMap row = entry.toMap();
        const AcquisitionObjectState* record =
            acquisitionObjectRecord(analysis_.store.objects, row.value(QStringLiteral("id")).toString().toStdString());
        // A row whose id has no record, such as a result from outside the store's objects, gets
        // neither key.
        if (record != nullptr) {
            row.insert(QStringLiteral("incomplete"), record->incomplete);
            row.insert(QStringLiteral("saveError"), QString::fromStdString(record->saveError));
            entry = row;
        }
    }
    return profiles;
}

void DesktopAppController::insertShownCalibration(QVariantMap& snapshot,
                                                  const workspace::WorkspaceContent& content) const {
    // Content without a positive maximum energy falls back to the instrument's.
    const double maxEnergy = content.maxEnergyKev > 0.0 ? content.maxEnergyKev : conditions_.instrumentMaxEnergyKev();
    // With no selection or no stored spectrum the lookup fails, and an empty map is passed on, so
    // the snapshot still receives both coefficient lists.
    const auto spectrumMap = analysis_.store.spectrumMaps.find(content.selectedProfileId);
    const EnergyCalibrationCoefficients c = conditions_.spectrumCalibrationBothWays(
        spectrumMap == analysis_.store.spectrumMaps.end() ? QVariantMap{} : spectrumMap->second,
        content.spectrumCounts.size(), maxEnergy);
    // Both directions come from the same call and so describe the same calibration. The lists hold
    // constant, linear and quadratic term in that order.
    snapshot.insert(QStringLiteral("calCToE"), QVariantList{c.c0, c.c1, c.c2});
    snapshot.insert(QStringLiteral("calEToC"), QVariantList{c.e0, c.e1, c.e2});
}

// Tells the element selection which elements were found and at which peak energies. When the
// user's include list restricts the analysis, a second qualitative pass without that list looks
// for elements the user did not select, and labels for them are added to the snapshot. It needs
// peakLabels to be in the snapshot already.
void DesktopAppController::applyIdentifiedSystemStates(const workspace::AnalysisProfileRow& selectedRow,
                                                       const std::string& selectedId, QVariantMap& snapshot) {
    PeakEnergies peakEnergies;
    for (const models::PeakLabelRow& label : selectedRow.identificationEntries) {
        // A peak without an assigned element has nothing to be filed under.
        if (!label.element.empty()) {
            appendPeakEnergy(peakEnergies, label.element, label.energy_kev);
        }
    }
    const models::ElementSelectionSnapshot selection = elementSelection_.current();
    std::vector<std::string> identified;
    // Only a restricting include list can hide elements from the result. Otherwise the extra pass
    // is skipped and identified stays empty.
    if (summarizeElementSelection(selection).includesRestrict) {
        // The symbols come from a pass with the include list cleared; what the user has already
        // given a state is then filtered out against the selection.
        identified = keepUnselectedSymbols(buildIdentifiedElementSymbols(selectedId), selection);
        const std::vector<std::string> excludedList = symbolsWithUserState(selection, models::ElementUserState::Exclude);
        const std::set<std::string> excluded(excludedList.begin(), excludedList.end());
        // The input is built with reselect set, so it carries neither point spectra nor a
        // quantification method; labelling peaks needs just the whole spectrum.
        const QVariantList unexpected = peakLabelToVariantMap(analysisService_, buildObjectAnalysisInput(selectedId, true),
                                                              includedValidSymbols(selection), excluded);
        if (!unexpected.isEmpty()) {
            // insert() replaces the value under the key, so the existing labels are read and
            // joined with the new ones.
            snapshot.insert(QStringLiteral("peakLabels"), snapshot.value(key("peakLabels")).toList() + unexpected);
        }
    }
    elementSelection_.markFound(peakEnergies, identified);
}

void DesktopAppController::publishAnalysisObjects() { acquisitionActions_.setAnalysisObjects(buildScanObjectRows()); }

// Shows the objects without analysis results: the rows report no fit and no identification, and
// the snapshot is the stored spectrum map itself. When there is no current object, or it has no
// spectrum, an empty snapshot clears the page.
void DesktopAppController::publishAnalysisProfiles() {
    analysisActions_.setAnalysisProfiles(buildAnalysisProfileRows());
    const std::string& current = analysis_.store.currentObjectId;
    analysisActions_.setSelectedProfileId(fromUtf8(current));
    const auto map = current.empty() ? analysis_.store.spectrumMaps.end() : analysis_.store.spectrumMaps.find(current);
    analysisActions_.setAnalysisSnapshot(map == analysis_.store.spectrumMaps.end() ? QVariantMap{} : map->second);
}

// Tries two ways. An object with a successful result is republished through
// publishAnalysisCollection with its fit and quantification. Failing that, its bare spectrum is
// shown. Returns false, with nothing pushed, when the object has no stored spectrum either.
bool DesktopAppController::publishAnalysisProfileForObject(const std::string& objectId) {
    // A cached result alone is not enough: the collection key and the linked view reused below are
    // those of an earlier publication.
    if (findSuccessfulBundle(analysis_.store.analysisResults, objectId) != nullptr && published_.collectionPublished) {
        if (const std::optional<models::ProjectSnapshot> project = projectEntryController_.active_project()) {
            publishAnalysisCollection(*project, analysis_.analysisCollectionKey, analysis_.store.analysisResults,
                                      objectId, published_.linkedView);
            return true;
        }
    }
    const auto entry = analysis_.store.spectrumMaps.find(objectId);
    if (entry == analysis_.store.spectrumMaps.end()) {
        return false;
    }
    const QVariantMap& map = entry->second;
    // The other objects keep their states and marks: a fresh list would show them all unanalysed.
    QVariantList rows = analysisProfileList(shownWorkspaceContent());
    // analysisProfileList takes its plain rows from the store's records, so an object that has a
    // spectrum but no record gets its row here. Otherwise the selected id would have no entry to
    // point to. Values missing from the map fall back to the defaults given, the name to the id.
    if (acquisitionObjectRecord(analysis_.store.objects, objectId) == nullptr) {
        const QString id = fromUtf8(objectId);
        rows.append(QVariantMap{
            {QStringLiteral("id"), id},
            {QStringLiteral("name"), map.value(key("profileName"), id)},
            {QStringLiteral("type"), map.value(key("profileType"), QStringLiteral("point"))},
            {QStringLiteral("scanKind"), QStringLiteral("Spot")},
            {QStringLiteral("status"), QStringLiteral("ready")},
            {QStringLiteral("color"), QStringLiteral("#1976D2")},
            {QStringLiteral("liveTimeSeconds"), map.value(key("liveTimeSeconds"), 0.0)},
            {QStringLiteral("channelCount"), map.value(key("channelCount"), 0)},
            {QStringLiteral("spectrumCounts"), map.value(key("spectrumCounts"), QVariantList{})},
            {QStringLiteral("maxEnergyKev"), map.value(key("maxEnergyKev"), kDefaultMaxEnergyKev)},
            {QStringLiteral("hasFittedSpectrum"), false},
            {QStringLiteral("hasIdentification"), false},
            {QStringLiteral("identificationCompleted"), false},
        });
    }
    analysisActions_.setAnalysisProfiles(rows);
    analysisActions_.setSelectedProfileId(fromUtf8(objectId));
    analysisActions_.setAnalysisSnapshot(map);
    return true;
}

// Rebuilds the content from the stored publication state instead of keeping a copy, so it reflects
// results cached since then. Before the first publication, or without an active project, it is
// empty, and analysisProfileList then lists the stored objects as not analysed.
workspace::WorkspaceContent DesktopAppController::shownWorkspaceContent() const {
    if (published_.collectionPublished) {
        if (const std::optional<models::ProjectSnapshot> project = projectEntryController_.active_project()) {
            return workspace::build_workspace_content(*project, analysis_.analysisCollectionKey,
                                                      analysis_.store.analysisResults, published_.selectedObjectId,
                                                      published_.linkedView);
        }
    }
    return {};
}

// Gives exactly one row per stored object, in store order; analysisProfileList pairs rows and
// objects by index and depends on that.
QVariantList DesktopAppController::buildAnalysisProfileRows() const {
    QVariantList rows;
    rows.reserve(qsizetype(analysis_.store.objects.size()));
    for (const AcquisitionObjectState& record : analysis_.store.objects) {
        // Drives status, acquired, selectable and the counts together: an object without a
        // spectrum is pending, cannot be selected and has an empty series.
        const bool hasSpectrum = analysis_.store.hasSpectrum(record.id);
        const auto entry = analysis_.store.spectrumMaps.find(record.id);
        // With an empty map the value() calls below return their second argument: live time and
        // channel count then come from the record, the maximum energy from the default.
        const QVariantMap map = entry == analysis_.store.spectrumMaps.end() ? QVariantMap{} : entry->second;
        const int kind = static_cast<int>(record.kind);
        rows.append(QVariantMap{
            {QStringLiteral("id"), fromUtf8(record.id)},
            {QStringLiteral("name"), fromUtf8(record.name)},
            {QStringLiteral("type"), analysisGeometryKindName(kind)},
            {QStringLiteral("scanKind"), geometryScanKindName(kind)},
            {QStringLiteral("status"), hasSpectrum ? QStringLiteral("ready") : QStringLiteral("pending")},
            {QStringLiteral("acquired"), hasSpectrum},
            {QStringLiteral("selectable"), hasSpectrum},
            {QStringLiteral("color"), fromUtf8(record.color)},
            {QStringLiteral("liveTimeSeconds"), map.value(key("liveTimeSeconds"), record.liveTimeSeconds)},
            {QStringLiteral("channelCount"),
             map.value(key("channelCount"), QVariant::fromValue<qulonglong>(record.channelCount))},
            {QStringLiteral("spectrumCounts"), hasSpectrum ? map.value(key("spectrumCounts")).toList() : QVariantList{}},
            {QStringLiteral("maxEnergyKev"), map.value(key("maxEnergyKev"), kDefaultMaxEnergyKev)},
            {QStringLiteral("hasFittedSpectrum"), false},
            {QStringLiteral("hasIdentification"), false},
            {QStringLiteral("identificationCompleted"), false},
        });
    }
    return rows;
}

// Looks up what is stored for the object and leaves the filling of the request to
// analysisInputFromSpectrum. With reselect set, the point spectra are left out and no
// quantification is asked for. An object without a spectrum map yields a request without spectra.
models::AnalysisRequest DesktopAppController::buildObjectAnalysisInput(const std::string& objectId,
                                                                       bool reselect) const {
    const auto entry = analysis_.store.spectrumMaps.find(objectId);
    if (entry == analysis_.store.spectrumMaps.end()) {
        return analysisInputFromSpectrum(objectId, nullptr, nullptr, reselect);
    }
    SharedPointSpectra points;
    if (!reselect) {
        const auto cached = analysis_.pointSpectra.find(objectId);
        // The shared spectra from the cache save converting the variant list. What is converted
        // here is not put into the cache, so the next call for the same object converts again.
        points = cached != analysis_.pointSpectra.end()
                     ? cached->second
                     : sharedPointSpectra(pointSpectraFromVariantList(entry->second.value(key("pointSpectra")).toList()));
    }
    return analysisInputFromSpectrum(objectId, &entry->second, std::move(points), reselect);
}

// Turns one object's spectrum map into an engine request, completed with the measuring conditions
// and the user's element selection. spectrumMap may be null; points may be empty and is moved into
// the request.
models::AnalysisRequest DesktopAppController::analysisInputFromSpectrum(const std::string& objectId,
                                                                        const QVariantMap* spectrumMap,
                                                                        SharedPointSpectra points,
                                                                        bool reselect) const {
    models::AnalysisRequest request;
    const AcquisitionObjectState* record = acquisitionObjectRecord(analysis_.store.objects, objectId);
    // For other kinds, and for an object without a record, scan_kind keeps the request's default.
    if (record != nullptr && (record->kind == models::GeometryKind::Line || record->kind == models::GeometryKind::Area)) {
        request.scan_kind = static_cast<std::int32_t>(record->kind);
    }
    // The suffix is added whatever reselect says: object "a1" gives task "a1-reselect" for a full
    // analysis too.
    request.task_id = objectId + "-reselect";
    request.object_id = objectId;
    request.object_name = record != nullptr && !record->name.empty() ? record->name : objectId;
    request.target_slot_node_id = objectId;
    request.sample_asset_id = objectId;
    if (spectrumMap == nullptr) {
        request.quant_method = models::kQuantZaf;
        return request;  // without spectra: the engine rejects it
    }
    const QVariantMap& map = *spectrumMap;

    models::PointSpectrum whole;
    const QVariantList counts = map.value(key("spectrumCounts")).toList();
    whole.counts.reserve(std::size_t(counts.size()));
    for (const QVariant& value : counts) {
        // A value that does not convert becomes 0.0 instead of being skipped, so later counts keep
        // their channel.
        whole.counts.push_back(value.toDouble());
    }
    whole.live_time_seconds = map.value(key("liveTimeSeconds")).toDouble();
    // The whole spectrum is pushed even when it has no counts. The calibration below may therefore
    // use front(), but a request with a non-empty spectra list can still hold an empty series.
    request.spectra.push_back(std::move(whole));
    request.point_spectra = std::move(points);
    request.live_time_seconds = map.value(key("liveTimeSeconds")).toDouble();

    const std::array<double, 3> calibration = conditions_.spectrumCalibration(
        map, request.spectra.front().counts.size(),
        conditions_.instrumentMaxEnergyKev());
    // Energy is offset + slope * channel + quadratic * channel squared. For example, offset 0.02,
    // slope 0.01 and quadratic 0 put channel 500 at 5.02 keV.
    request.calibration_offset_kev = calibration[0];
    request.calibration_slope_kev_per_channel = calibration[1];
    request.calibration_quadratic_kev_per_channel2 = calibration[2];

    // Applied before the method and the element lists are set, so those assignments have the last
    // word in the request.
    conditions_.applyTo(request);
    request.quant_method = reselect ? models::kQuantNone : quantificationMethodCode_;
    const models::ElementSelectionSnapshot& selection = elementSelection_.current();
    request.included_elements = symbolsWithUserState(selection, models::ElementUserState::Include);
    request.excluded_elements = symbolsWithUserState(selection, models::ElementUserState::Exclude);
    return request;
}

// Runs a qualitative pass without the include list and returns the labelled elements, without
// duplicates, in the order they first appear: labels Fe, Cu, Fe give Fe, Cu. An empty id or an
// object without counts gives an empty list.
std::vector<std::string> DesktopAppController::buildIdentifiedElementSymbols(const std::string& objectId) const {
    if (objectId.empty() || !hasObjectSpectrum(objectId)) {
        return {};
    }
    models::AnalysisRequest request = buildObjectAnalysisInput(objectId, true);
    // With the include list left in, the pass could not report elements outside it, which is what
    // applyIdentifiedSystemStates is after. The exclude list stays in force.
    request.included_elements.clear();
    if (request.spectra.empty()) {
        return {};
    }
    const analysis::LiveQualitativeSummary summary = analysisService_.summarize_live_qualitative(request, {});
    std::vector<std::string> symbols;
    for (const models::PeakLabelRow& row : summary.peak_labels) {
        if (!row.element.empty() && std::find(symbols.begin(), symbols.end(), row.element) == symbols.end()) {
            symbols.push_back(row.element);
        }
    }
    return symbols;
}

// A stored map is not enough; its counts must be non-empty as well.
bool DesktopAppController::hasObjectSpectrum(const std::string& objectId) const {
    const auto entry = analysis_.store.spectrumMaps.find(objectId);
    return entry != analysis_.store.spectrumMaps.end() && !entry->second.value(key("spectrumCounts")).toList().isEmpty();
}

// ---------------------------------------------------------------------------------------------
// The analysis queue

bool DesktopAppController::setAnalysisMethod(const QString& method) {
    // Set before the reselection, because analysisInputFromSpectrum reads this member for a full
    // analysis. With nothing selected the method is simply kept for later requests, and that
    // counts as success.
    quantificationMethodCode_ = parseAnalysisMethod(method.toStdString());
    const std::string selected = analysisActions_.selectedProfileId().toStdString();
    if (selected.empty()) {
        return true;
    }
    // Only the selected object's result is dropped. Results of other objects stay cached as they
    // were computed until they are analysed again.
    dropCachedAnalysisResult(selected);
    return reselectAnalysisProfile(selected);
}

// Keeps the whole bundle in the result cache as well as its line distributions and element maps.
// The distributions have their own store, so they outlast dropCachedAnalysisResult, and a later
// result without them leaves the earlier ones in place.
void DesktopAppController::cacheSpatialDistributions(const models::AnalysisResultBundle& result) {
    if (result.success && !result.object_id.empty() &&
        (!result.line_distributions.empty() || !result.element_maps.empty())) {
        analysis_.spatialDistributions[result.object_id] = {result.line_distributions, result.element_maps};
    }
    auto& cache = analysis_.store.analysisResults;
    // An existing bundle of the object is replaced where it stands, which keeps one entry per
    // object and its position in the list. A failed result replaces a successful one in the same
    // way.
    const auto it = std::find_if(cache.begin(), cache.end(),
                                 [&result](const auto& bundle) { return bundle.object_id == result.object_id; });
    if (it != cache.end()) {
        *it = result;
    } else {
        cache.push_back(result);
    }
}

// Removes the bundles alone; the spectrum and the spatial distributions remain. objectId must not
// refer to the id inside a cached bundle, because erase_if moves elements while it is still
// comparing against it.
void DesktopAppController::dropCachedAnalysisResult(const std::string& objectId) {
    std::erase_if(analysis_.store.analysisResults,
                  [&objectId](const models::AnalysisResultBundle& bundle) { return bundle.object_id == objectId; });
}

// Brings the per-object caches into line with the store's object list, so it has to run after
// objects have been removed. An empty list empties the point spectra and the spatial
// distributions.
void DesktopAppController::pruneObjectCaches() {
    std::unordered_set<std::string> ids;
    for (const AcquisitionObjectState& record : analysis_.store.objects) {
        if (!record.id.empty()) {
            ids.insert(record.id);
        }
    }
    analysis_.store.retainObjects(ids);
    std::erase_if(analysis_.pointSpectra, [&ids](const auto& entry) { return !ids.contains(entry.first); });
    std::erase_if(analysis_.spatialDistributions, [&ids](const auto& entry) { return !ids.contains(entry.first); });
    // The acquisition contexts stay: a run still on its way back records its conditions.
}

// ---------------------------------------------------------------------------------------------
// Analysis parameters and conditions

void DesktopAppController::syncAnalysisParameters() {
    // Starts from the settings in force, so fields that the analysis page does not hold are saved
    // unchanged.
    settings::SettingsSnapshot next = currentSettings();
    settings::AnalysisSettings& analysis = next.analysis;
    analysis.filterThreshold = analysisActions_.identificationThreshold();
    analysis.analysisMethod = analysisActions_.analysisMethod().toStdString();
    analysis.beamEnergyKev = analysisActions_.beamEnergyKev();
    analysis.takeoffAngleDeg = analysisActions_.takeoffAngleDeg();
    analysis.backgroundMethod = analysisActions_.backgroundMethod().toStdString();
    const QVariantMap tuning = analysisActions_.advancedTuning();
    // A key missing from the tuning map leaves the saved value alone. A key that is present but
    // does not convert to a number writes 0.
    const auto number = [&tuning](const char* name, double& field) {
        if (tuning.contains(key(name))) {
            field = tuning.value(key(name)).toDouble();
        }
    };
    const auto integer = [&tuning](const char* name, std::int32_t& field) {
        if (tuning.contains(key(name))) {
            field = tuning.value(key(name)).toInt();
        }
    };
    number("detectorFwhm", analysis.detectorFwhmEv);
    number("fitWidthScale", analysis.fitWidthScale);
    integer("smoothingWindow", analysis.smoothingWindow);
    number("peakThreshold", analysis.peakThreshold);
    integer("snipWindow", analysis.snipWindow);
    integer("localMinRadius", analysis.localMinRadius);
    number("identifyTolerance", analysis.identifyTolerance);
    number("componentSignificance", analysis.componentSignificance);
    // A rejected save is logged and nothing more: the page keeps the values it shows.
    if (!settingsEditor_.saveSettings(next)) {
        TYX_LOG_WARN("tools", "syncAnalysisParameters: settings save rejected");
    }
}

// nullopt means that the object has no spectrum map. When the map exists but holds no acquisition
// context, an empty map goes to the conversion, which then decides the result.
std::optional<models::AcquisitionContext> DesktopAppController::snapshotAcquisitionContext(
    const std::string& objectId) const {
    const auto entry = analysis_.store.spectrumMaps.find(objectId);
    if (entry == analysis_.store.spectrumMaps.end()) {
        return std::nullopt;
    }
    return acquisitionContextFromVariantMap(entry->second.value(key("acquisitionContext")).toMap());
}

}  // namespace tyx::desktop
