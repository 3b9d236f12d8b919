/*
 * Turns analysis results and the store's objects into the profile list, selected id and snapshot
 * that the analysis page shows. There are two routes: a full collection built from result bundles,
 * and a plain view made from records and cached spectrum maps when there are no results to show.
 * The full route first updates the records and the acquisition page's rows, then builds the
 * snapshot, remembers its inputs and pushes to the page. Those remembered inputs let later calls
 * rebuild the same collection around another selection; until one has been published, republishing
 * does nothing.
 */
#include "app/analysis_publisher.h"

#include <QDateTime>
#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "actions/acquisition_action_handler.h"
#include "actions/analysis_action_handler.h"
#include "app/analysis_conditions.h"
#include "app/analysis_requests.h"
#include "app/analysis_workspace.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_geometry.h"
#include "app/element_selection.h"
#include "tyx/analysis/analysis_service.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/models/instrument_defaults.h"
#include "tyx/workspace/workspace_content.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

QString key(const char* name) { return QString::fromLatin1(name); }

// The acquisition page's row of the object shown as completed with a spectrum; true when the
// row changed.
bool markRowCompleted(QVariantList& rows, const QString& id) {
    // toMap() yields a copy, so the edited row has to be assigned back to the entry. The search
    // ends at the first row with the id, and a row that is already completed reports no change,
    // which spares the page a needless update.
    for (QVariant& entry : rows) {
        QVariantMap row = entry.toMap();
        if (row.value(key("id")).toString() != id) {
            continue;
        }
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

const workspace::AnalysisProfileRow* findProfileRow(const std::vector<workspace::AnalysisProfileRow>& rows,
                                                    const std::string& id) {
    // The pointer refers into the given vector, so the caller has to keep that vector alive and
    // unchanged while using it.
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

// One flag per fit component, in the bundle's order, so a flag belongs to the component at the
// same index. No bundle gives an empty list.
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
    // Both branches insert the same seven keys, so whoever reads the snapshot finds them whether
    // or not the object has a bundle.
    if (bundle == nullptr) {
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
    // The live time belongs to the whole bundle, so it is worked out once and passed to each row's
    // conversion.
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
    // An empty series means there is nothing to compare and is no mismatch: 2048 measured channels
    // with no fit stay silent, while 2048 against 2000 fitted ones are logged. The data itself is
    // left as it is.
    if (!content.spectrumCounts.empty() && !content.fittedCounts.empty() &&
        content.spectrumCounts.size() != content.fittedCounts.size()) {
        TYX_LOG_WARN("analysis", "fitted spectrum length mismatch: measured=" +
                                     std::to_string(content.spectrumCounts.size()) +
                                     ", fitted=" + std::to_string(content.fittedCounts.size()) +
                                     "; QML 渲染会按最短长度截断");
    }
}

}  // namespace

AnalysisPublisher::AnalysisPublisher(Parts parts) : parts_(parts) {}

// Builds everything from its arguments and the store first, and touches the remembered state and
// the analysis page's list, selection and snapshot only at the end. The id finally shown is the
// one the built content settles on, which callers must not assume to be the id they asked for.
void AnalysisPublisher::publishCollection(const models::ProjectSnapshot& project, std::string_view collectionKey,
                                          const std::vector<models::AnalysisResultBundle>& bundles,
                                          std::string_view selectedProfileId,
                                          const models::WorkspaceLinkedViewState& linkedView) {
    // This comes before the profile list is built, because that list reads the records updated
    // here.
    const bool anyRecordFound = markAnalysedObjectsCompleted(bundles);
    if (anyRecordFound && !selectedProfileId.empty()) {
        parts_.workspace.store.currentObjectId = std::string(selectedProfileId);
    }

    const workspace::WorkspaceContent content =
        workspace::build_workspace_content(project, collectionKey, bundles, selectedProfileId, linkedView);
    parts_.page.setProjectSampleProfile(sampleProfileToVariantMap(project));
    const QVariantList profiles = analysisProfileList(content);

    const workspace::AnalysisProfileRow* selectedRow = findProfileRow(content.analysisProfiles, content.selectedProfileId);
    // An empty selection skips the lookup, so a bundle without an object id cannot be taken for
    // the selected one.
    const models::AnalysisResultBundle* selectedBundle =
        content.selectedProfileId.empty() ? nullptr : findBundle(bundles, content.selectedProfileId);
    QVariantMap snapshot = analysisSnapshotToVariantMap(content, selectedRow, synthesisedFlags(selectedBundle));
    insertShownCalibration(snapshot, content);
    // Without a row for the selection, the element selection keeps the marks it had.
    if (selectedRow != nullptr) {
        applyIdentifiedSystemStates(*selectedRow, content.selectedProfileId, snapshot);
    }
    // Runs even for a null bundle, which gives the snapshot its blocked quantification values.
    insertQuantification(snapshot, selectedBundle);
    warnOnFittedLengthMismatch(content);

    // What was published, then the push.
    parts_.workspace.analysisCollectionKey = std::string(collectionKey);
    // Republishing passes the store's own vector in, and then there is nothing to copy. Bundles
    // from elsewhere replace the stored ones, which later calls rebuild from.
    if (&bundles != &parts_.workspace.store.analysisResults) {
        parts_.workspace.store.analysisResults = bundles;
    }
    selectedObjectId_ = content.selectedProfileId;
    linkedView_ = linkedView;
    // The remembered state is complete before the first push, so a call back into this class from
    // a page setter would find the new collection and not the previous one.
    collectionPublished_ = true;
    parts_.page.setAnalysisProfiles(profiles);
    parts_.page.setSelectedProfileId(fromUtf8(content.selectedProfileId));
    parts_.page.setAnalysisSnapshot(snapshot);
}

// Copies what each successful result says about its spectrum to the object's record, and returns
// whether at least one such result had a record. If several successful bundles name one object,
// the last one's channel count, live time and task id remain.
bool AnalysisPublisher::markAnalysedObjectsCompleted(const std::vector<models::AnalysisResultBundle>& bundles) {
    // The rows are edited as a local copy and handed back once after the loop, and only if one of
    // them changed.
    QVariantList rows = parts_.acquisitionPage.analysisObjects();
    // The time the results count as acquired.
    const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    bool rowsChanged = false;
    bool anyRecordFound = false;
    for (const models::AnalysisResultBundle& bundle : bundles) {
        // A failed result proves no usable spectrum, so it leaves the record's status alone.
        if (!bundle.success || bundle.object_id.empty()) {
            continue;
        }
        AcquisitionObjectState* record = acquisitionObjectRecord(parts_.workspace.store.objects, bundle.object_id);
        // Results may name objects that have no record; these are passed over and do not count as
        // found.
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
            // The call stands on the left of the || on purpose: the other way round, the first
            // changed row would short-circuit it and the remaining rows would never be marked.
            rowsChanged = markRowCompleted(rows, fromUtf8(bundle.object_id)) || rowsChanged;
        }
    }
    if (rowsChanged) {
        parts_.acquisitionPage.setAnalysisObjects(rows);
    }
    return anyRecordFound;
}

// Merges the two kinds of rows without listing an object's record twice. With results for A and C
// and records A, B, C, the list reads A, C, B.
QVariantList AnalysisPublisher::analysisProfileList(const workspace::WorkspaceContent& content) const {
    // The analysed objects, then the others.
    QVariantList profiles;
    // An upper bound: objects that have both a result and a record are counted twice here.
    profiles.reserve(qsizetype(content.analysisProfiles.size() + parts_.workspace.store.objects.size()));
    std::set<std::string> listed;
    for (const workspace::AnalysisProfileRow& row : content.analysisProfiles) {
        profiles.append(analysisObjectRowToVariantMap(row));
        listed.insert(row.id);
    }
    // profileRows() gives exactly one row per record in store order, which is what makes index i
    // below valid for both lists. Skipping a record there would shift the rows or run past the
    // end.
    const QVariantList withoutResult = profileRows();
    for (std::size_t i = 0; i < parts_.workspace.store.objects.size(); ++i) {
        if (!listed.contains(parts_.workspace.store.objects[i].id)) {
            profiles.append(withoutResult.at(qsizetype(i)));
        }
    }
    // A partial run and a spectrum held in memory only are told in the tree as well.
    for (QVariant& entry : profiles) {
        // The row is again a copy that must be written back. A row whose id has no record does not
        // get these three keys.
        QVariantMap row = entry.toMap();
        const std::string id = row.value(QStringLiteral("id")).toString().toStdString();
        const AcquisitionObjectState* record = acquisitionObjectRecord(parts_.workspace.store.objects, id);
        if (record != nullptr) {
            row.insert(QStringLiteral("incomplete"), record->incomplete);
            row.insert(QStringLiteral("saveError"), QString::fromStdString(record->saveError));
            row.insert(QStringLiteral("heldPartial"), record->heldPartial);
            entry = row;
        }
    }
    return profiles;
}

void AnalysisPublisher::insertShownCalibration(QVariantMap& snapshot, const workspace::WorkspaceContent& content) const {
    // A content range of zero or less means none is known, and the instrument's range stands in
    // for it.
    const double maxEnergy =
        content.maxEnergyKev > 0.0 ? content.maxEnergyKev : parts_.conditions.instrumentMaxEnergyKev();
    const auto spectrumMap = parts_.workspace.store.spectrumMaps.find(content.selectedProfileId);
    // An object without a cached map passes an empty one, which carries no calibration of its own
    // and so leads to the instrument's. The channel count is that of the shown spectrum, so the
    // coefficients fit the series the page draws.
    const EnergyCalibrationCoefficients c = parts_.conditions.spectrumCalibrationBothWays(
        spectrumMap == parts_.workspace.store.spectrumMaps.end() ? QVariantMap{} : spectrumMap->second,
        content.spectrumCounts.size(), maxEnergy);
    // The forward coefficients and their inverse come from the same object, so converting a
    // position there and back uses one calibration.
    snapshot.insert(QStringLiteral("calCToE"), QVariantList{c.c0, c.c1, c.c2});
    snapshot.insert(QStringLiteral("calEToC"), QVariantList{c.e0, c.e1, c.e2});
}

// Tells the element selection which elements the shown object's identification found, and adds
// labels for unexpected ones to the snapshot. It therefore changes shared selection state as well
// as its argument, and has to run after the snapshot's own peak labels are in place, since it
// appends to them.
void AnalysisPublisher::applyIdentifiedSystemStates(const workspace::AnalysisProfileRow& selectedRow,
                                                    const std::string& selectedId, QVariantMap& snapshot) {
    PeakEnergies peakEnergies;
    for (const models::PeakLabelRow& label : selectedRow.identificationEntries) {
        // Peaks without an element carry no symbol to mark and are left out.
        if (!label.element.empty()) {
            appendPeakEnergy(peakEnergies, label.element, label.energy_kev);
        }
    }
    // The selection is read before markFound() below changes it, so the filters work on the state
    // from before this publication.
    const models::ElementSelectionSnapshot selection = parts_.selection.current();
    std::vector<std::string> identified;
    // Only when the user's included elements restrict the analysis are the further identified
    // symbols looked up; otherwise the list stays empty and markFound() receives the peak energies
    // alone.
    if (summarizeElementSelection(selection).includesRestrict) {
        identified = keepUnselectedSymbols(parts_.requests.identifiedSymbols(selectedId), selection);
        const std::vector<std::string> excludedList = symbolsWithUserState(selection, models::ElementUserState::Exclude);
        const std::set<std::string> excluded(excludedList.begin(), excludedList.end());
        const QVariantList unexpected =
            peakLabelToVariantMap(parts_.service, parts_.requests.forObject(selectedId, true),
                                  includedValidSymbols(selection), excluded);
        if (!unexpected.isEmpty()) {
            // The existing labels are taken out, extended and inserted again under the same key; a
            // missing key counts as an empty list.
            snapshot.insert(QStringLiteral("peakLabels"), snapshot.value(key("peakLabels")).toList() + unexpected);
        }
    }
    parts_.selection.markFound(peakEnergies, identified);
}

// Shows the store's objects without any analysis marks, with the current object's cached spectrum
// map as the snapshot. The remembered collection is untouched, so a later republish() brings it
// back.
void AnalysisPublisher::publishProfiles() {
    parts_.page.setAnalysisProfiles(profileRows());
    const AnalysisObjectStore& store = parts_.workspace.store;
    const std::string& current = store.currentObjectId;
    parts_.page.setSelectedProfileId(fromUtf8(current));
    // With no current object, or none cached for it, the page gets an empty snapshot in place of
    // the one it showed before.
    const auto map = current.empty() ? store.spectrumMaps.end() : store.spectrumMaps.find(current);
    parts_.page.setAnalysisSnapshot(map == store.spectrumMaps.end() ? QVariantMap{} : map->second);
}

// Prefers the full collection when the object has a successful result and a collection was
// published before; otherwise it shows the cached spectrum alone. Returns false, with the page
// unchanged, when there is neither.
bool AnalysisPublisher::publishProfileForObject(const std::string& objectId) {
    if (findSuccessfulBundle(parts_.workspace.store.analysisResults, objectId) != nullptr && collectionPublished_) {
        // Without an active project the collection cannot be rebuilt, so control falls through to
        // the cached map.
        if (const std::optional<models::ProjectSnapshot> project = parts_.projects.active_project()) {
            publishCollectionShowing(*project, objectId);
            return true;
        }
    }
    const auto entry = parts_.workspace.store.spectrumMaps.find(objectId);
    if (entry == parts_.workspace.store.spectrumMaps.end()) {
        return false;
    }
    const QVariantMap& map = entry->second;
    // The other objects keep their states and marks: a fresh list would show them all unanalysed.
    QVariantList rows = analysisProfileList(shownWorkspaceContent());
    // A spectrum can be cached under an id that has no record, and the list built from records
    // would then lack it. Its row is made from the map, with defaults for missing keys: without a
    // profileName, for instance, the id serves as the name.
    if (acquisitionObjectRecord(parts_.workspace.store.objects, objectId) == nullptr) {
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
    parts_.page.setAnalysisProfiles(rows);
    // Only the page's selection moves here; selectedObjectId_ still names the object last
    // published with a collection.
    parts_.page.setSelectedProfileId(fromUtf8(objectId));
    parts_.page.setAnalysisSnapshot(map);
    return true;
}

// Rebuilds the content from the remembered key, selection and view together with the stored
// results. If nothing was published or no project is active, the content is empty, and a profile
// list made from it consists of the record rows alone.
workspace::WorkspaceContent AnalysisPublisher::shownWorkspaceContent() const {
    if (collectionPublished_) {
        if (const std::optional<models::ProjectSnapshot> project = parts_.projects.active_project()) {
            return workspace::build_workspace_content(*project, parts_.workspace.analysisCollectionKey,
                                                      parts_.workspace.store.analysisResults, selectedObjectId_,
                                                      linkedView_);
        }
    }
    return {};
}

// One row per record in store order, with no record left out; analysisProfileList() picks rows by
// index and depends on that.
QVariantList AnalysisPublisher::profileRows() const {
    QVariantList rows;
    rows.reserve(qsizetype(parts_.workspace.store.objects.size()));
    for (const AcquisitionObjectState& record : parts_.workspace.store.objects) {
        // This may be true through the record's flag while no map is cached. Such an object is
        // listed as ready and selectable, with live time and channel count from the record and an
        // empty count list.
        const bool hasSpectrum = parts_.workspace.store.hasSpectrum(record.id);
        const auto entry = parts_.workspace.store.spectrumMaps.find(record.id);
        const QVariantMap map = entry == parts_.workspace.store.spectrumMaps.end() ? QVariantMap{} : entry->second;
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


// Publishes the stored results again under the remembered key and view, with only the selection
// given by the caller. New results must therefore be in the store before this is called.
void AnalysisPublisher::publishCollectionShowing(const models::ProjectSnapshot& project, const std::string& objectId) {
    publishCollection(project, parts_.workspace.analysisCollectionKey, parts_.workspace.store.analysisResults, objectId,
                      linkedView_);
}

void AnalysisPublisher::republish() {
    if (!collectionPublished_) {
        return;
    }
    if (const std::optional<models::ProjectSnapshot> project = parts_.projects.active_project()) {
        publishCollectionShowing(*project, selectedObjectId_);
    }
}

// The page's selection goes first because showing a spectrum without a result moves it and leaves
// selectedObjectId_ behind; the remembered id serves only when the page has none.
void AnalysisPublisher::publishCollectionOfTheSelection(const models::ProjectSnapshot& project) {
    std::string selected = parts_.page.selectedProfileId().toStdString();
    if (selected.empty()) {
        selected = selectedObjectId_;
    }
    publishCollectionShowing(project, selected);
}

// Selects an object without running an analysis, and returns whether the page ended up on it.
bool AnalysisPublisher::publishWithoutAnalysis(const std::string& objectId) {
    if (collectionPublished_) {
        const std::optional<models::ProjectSnapshot> project = parts_.projects.active_project();
        if (!project) {
            TYX_LOG_WARN("analysis", "reselectAnalysisProfile rejected: no current project");
            return false;
        }
        publishCollectionShowing(*project, objectId);
        // The page holds the id the built content chose, so comparing it tells whether the request
        // was met. The collection has been published by then, even if this returns false.
        return parts_.page.selectedProfileId().toStdString() == objectId;
    }
    // With no collection published, this can succeed only through the object's cached spectrum
    // map.
    if (publishProfileForObject(objectId)) {
        return true;
    }
    TYX_LOG_WARN("analysis",
                 "reselectAnalysisProfile rejected: no analysis collection has been published yet (selected_object_id=" +
                     objectId + ")");
    return false;
}

// Forgets only what this class remembers. The store, its collection key and the page keep their
// contents, and republish() does nothing until the next collection is published.
void AnalysisPublisher::reset() {
    collectionPublished_ = false;
    selectedObjectId_.clear();
    linkedView_ = {};
}

void AnalysisPublisher::showOpenedProject() {
    const std::optional<models::ProjectSnapshot> project = parts_.projects.active_project();
    // The store has to be filled before this call: with no results in it, the project opens with
    // the plain object list.
    if (project && !parts_.workspace.store.analysisResults.empty()) {
        publishCollectionShowing(*project, parts_.workspace.store.currentObjectId);
    } else {
        publishProfiles();
    }
}

void AnalysisPublisher::showAnalysedRun(const std::string& objectId) {
    const std::optional<models::ProjectSnapshot> project = parts_.projects.active_project();
    if (!project) {
        return;
    }
    const std::string shown = parts_.page.selectedProfileId().toStdString();
    // A finished analysis takes over the page only if it shows nothing or this very object. With A
    // on show and a result for B, the collection is refreshed and A stays selected; if no
    // collection was published before, the page is left as it is.
    if (shown.empty() || shown == objectId) {
        publishCollectionShowing(*project, objectId);
    } else if (collectionPublished_) {
        publishCollectionOfTheSelection(*project);
    }
}

}  // namespace tyx::desktop
