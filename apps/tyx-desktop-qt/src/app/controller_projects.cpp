// The controller's project side: the analysis objects that follow the image overlays, the views
// derived from the project and its edits.

#include <QFileInfo>
#include <QJsonValue>
#include <QStringList>
#include <algorithm>
#include <string>

#include "actions/user_messages.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_geometry.h"
#include "app/controller_helpers.h"
#include "app/controller_maps.h"
#include "app/desktop_app_controller.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/platform.h"
#include "tyx/models/project_snapshot_change.h"
#include "tyx/workspace/project_overview.h"
#include "tyx/workstation/project_recording.h"

namespace tyx::desktop {

namespace {

// The importer takes sample images of at most 10 MiB. A file it would refuse is refused when it is
// chosen, dropped or picked alike, so that the form never shows it as the sample image.
constexpr qint64 kMaxSampleImageBytes = 10485760;

// Returns the resolved path unchanged, or an empty string when the file can't be used. The request
// takes no part in the file checks; it only tells a refused file from a cancelled dialog, since
// both come with an empty resolved path.
QString acceptSampleImage(const QString& requested, const QString& resolved) {
    const QString asked = requested.trimmed();
    if (resolved.isEmpty()) {
        // An empty request with an empty answer is a cancelled dialog: nothing to report.
        if (!asked.isEmpty()) {
            TYX_LOG_WARN("project", "sample image refused: not a local JPG, PNG or BMP file: " + asked.toStdString());
        }
        return {};
    }
    const QFileInfo info(resolved);
    if (!info.exists()) {
        TYX_LOG_WARN("project", "sample image refused: file does not exist: " + resolved.toStdString());
        return {};
    }
    if (!info.isFile()) {
        TYX_LOG_WARN("project", "sample image refused: not a regular file: " + resolved.toStdString());
        return {};
    }
    // The limit itself is allowed: 10485760 bytes pass, 10485761 are refused.
    if (info.size() > kMaxSampleImageBytes) {
        TYX_LOG_WARN("project", "sample image refused: " + std::to_string(info.size()) + " bytes exceed the limit of " +
                                    std::to_string(kMaxSampleImageBytes) + ": " + resolved.toStdString());
        return {};
    }
    return resolved;
}

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

std::string reasonText(const std::string& message) { return message.empty() ? std::string("<unknown>") : message; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hooks and connections

void DesktopAppController::connectActiveProject() {
    // Sender and context are both activeProject_, so the connections end with it and not with the
    // controller, whose bare this the lambdas hold. A second call of this method would connect
    // again and run each handler twice per signal.
    QObject::connect(&activeProject_, &ActiveProjectController::snapshotChanged, &activeProject_,
                     [this](int kind, const QString& targetId) { onProjectSnapshotChanged(kind, targetId); });
    QObject::connect(&activeProject_, &ActiveProjectController::projectChanged, &activeProject_,
                     [this] { onProjectChanged(); });
}

// Create, open and delete share one pattern: the adapter does the work, the views are refreshed
// only after success, and the bool goes back to the caller. Creation alone also passes on a
// refusal text.
void DesktopAppController::installProjectHooks() {
    projectActions_.setCreateProjectHandler([this](const QString& payload) {
        // A run still being analysed belongs to the project open now: it is saved there first.
        runResults_.saveRunsAwaitingAnalysis();
        QString refusal;
        const bool created = projectEntryAdapter_.createProject(payload, &refusal);
        if (created) {
            refreshProjectViews();
        } else {
            projectActions_.setCreateProjectError(refusal);
        }
        return created;
    });
    projectActions_.setOpenProjectHandler([this](const QString& path) {
        // Must come before openProject, as in creation: afterwards another project is the active
        // one, and the waiting runs belong to the one being left.
        runResults_.saveRunsAwaitingAnalysis();
        const bool opened = projectEntryAdapter_.openProject(path);
        if (opened) {
            refreshProjectViews();
        }
        return opened;
    });
    projectActions_.setDeleteProjectHandler([this](const QString& path) {
        const bool deleted = projectEntryAdapter_.deleteProject(path);
        if (deleted) {
            refreshProjectViews();
            sessionHubActions_.reloadRecentProjects();
        }
        return deleted;
    });
    projectActions_.setOverviewPreviewLoader([this](const QString& path) { return loadProjectOverviewPreview(path); });
    // An empty map stands for a usable location. The message alone decides: a problem without one
    // would count as none.
    projectActions_.setLocationChecker([](const QString& name, const QString& location) {
        const ProjectLocationProblem problem = desktop::checkNewProjectLocation(name, location);
        return problem.message.isEmpty() ? QVariantMap{}
                                         : QVariantMap{{QStringLiteral("field"), problem.field},
                                                       {QStringLiteral("message"), problem.message}};
    });
    projectActions_.setRemoveGeometryHandler([this](const QString& id) { return imageRegions_.removeGeometry(id); });
    projectActions_.setUpdateProjectMetadataHandler([this](const QString& json) { return updateProjectMetadata(json); });
    projectActions_.setUpdateSampleProfileHandler([this](const QString& json) { return updateSampleProfile(json); });
}

// Creating and opening from the hub go through projectActions_, not straight to the adapter, so
// that the handlers of installProjectHooks apply here too: waiting runs saved first, views
// refreshed after. The other hooks ask the adapter directly.
void DesktopAppController::installProjectSessionHubHooks() {
    sessionHubActions_.setCreateProjectHandler(
        [this](const QString& payload) { return projectActions_.createProject(payload); });
    sessionHubActions_.setOpenProjectHandler([this](const QString& path) { return projectActions_.openProject(path); });
    sessionHubActions_.setRecentProjectsProvider([this] { return projectEntryAdapter_.projectHistory().items; });
    sessionHubActions_.setRefreshProjectsHandler([this] { return projectEntryAdapter_.refreshProjectHistory().success; });
    sessionHubActions_.setBrowseProjectLocationHandler([this] { return projectEntryAdapter_.chooseSaveLocation(); });
    sessionHubActions_.setUploadSampleImageHandler([this](const QString& requested) {
        return acceptSampleImage(requested, projectEntryAdapter_.resolveSampleImagePath(requested));
    });
}

// Brings the views up to date after one change in the open project. The batch is asked to hold the
// refresh only when a spectrum result was saved; if it does, nothing below runs for this signal.
void DesktopAppController::onProjectSnapshotChanged(int kind, const QString& targetId) {
    if (kind == static_cast<int>(models::ProjectSnapshotChangeKind::SpectrumResultSaved) &&
        analyzeBatch_.holdDerivedRefresh()) {
        return;
    }
    // The refresh below drops a removed object's row, and with it the page's selection.
    const QString selectedBefore = acquisitionActions_.selectedObjectId();
    // Runs for each kind that gets this far; the regions follow for kinds 0 to 9 except 2. So kind
    // 2 ends with this line, kind 9 also refreshes the regions and then forgets the removed
    // object.
    refreshDerivedSnapshots();
    // Kind 2 is a metadata edit: images and regions stay as they are.
    if (kind >= 0 && kind <= 9 && kind != 2) {
        imageRegions_.refreshFromProject();
    }
    // Kind 9: a geometry was removed.
    if (kind == 9 && !targetId.isEmpty()) {
        // Takes the selection read before the refresh: selectedObjectId() may name another object
        // by now and could not tell whether the removed one had been selected.
        acquisition_.forgetRemovedObject(targetId.toStdString(), selectedBefore);
    }
}

// Rebuilds the state when another project becomes active or none is left. The order matters: the
// old state is emptied first, then regions and stored runs are read, and only then are the object
// rows and analysis pages fed from the store. A later reset would wipe what was just loaded.
void DesktopAppController::onProjectChanged() {
    publishDialogFolders();
    resetAcquisitionStateForProject();
    refreshDerivedSnapshots();
    imageRegions_.refreshFromProject();
    runResults_.hydrateFromProject();
    pruneObjectCaches(analysis_);
    acquisitionActions_.setAnalysisObjects(buildScanObjectRows());
    // The acquisition page selects the opened project's first object: its stored spectrum shows at
    // once, as when the user picks it (the page showed the object selected over an empty chart).
    if (!acquisitionActions_.acquisitionRunning()) {
        acquisition_.objectSelected(acquisitionActions_.selectedObjectId());
    }
    // A collection needs a project and at least one stored result; in the other cases the else
    // branch publishes the profiles alone.
    const std::optional<models::ProjectSnapshot> project = projectEntryController_.active_project();
    if (project && !analysis_.store.analysisResults.empty()) {
        // The results stored with the objects, as they were when the project was closed.
        analysisPublisher_.publishCollectionShowing(*project, analysis_.store.currentObjectId);
    } else {
        analysisPublisher_.publishProfiles();
    }
    // The closed project's maps and spectra are let go now that the pages show the new one.
    foundation::return_freed_memory();
    // Comes last, so that the refit starts when the new project's results are already loaded and
    // shown.
    analyzeBatch_.startStoredRefit();
}

void DesktopAppController::refreshProjectViews() {
    imageRegions_.refreshFromProject();
    elementSelection_.loadForOpenProject();
    const std::optional<models::ProjectSnapshot> project = projectEntryController_.active_project();
    analysisActions_.setProjectSampleProfile(project ? sampleProfileToVariantMap(*project) : QVariantMap{});
    refreshDerivedSnapshots();
}

// Empties what belongs to the closed project, caches and page flags included. The spatial
// distributions are looked up by object id, so an entry left behind could turn up under an object
// of the new project with the same id.
void DesktopAppController::resetAcquisitionStateForProject() {
    analysis_.store.reset();
    runResults_.clear();
    livePasses_.dropAll();
    analysis_.pointSpectra.clear();
    analysis_.spatialDistributions.clear();
    analysis_.analysisCollectionKey.clear();
    analyzeBatch_.endForProject();
    analysisPublisher_.reset();
    // Each selection analysis takes this number along when it starts, and finishSelectionAnalysis
    // compares it: one started at 4 that comes back at 5 is dropped. The tickets are kept per
    // object id, are not cleared here and do not tell projects apart.
    ++projectGeneration_;
    // The spectra held for the closed project went with it (the projects page asked first):
    // nothing is unsaved now, and closing asks about none.
    acquisitionActions_.setUnsavedResults(false, false);
    acquisitionActions_.setResultsPendingSave(false);
    analysisActions_.setSpatialAnalysisRunning(false);
    acquisition_.resetForProject();
}

// ---------------------------------------------------------------------------------------------
// Regions

void DesktopAppController::refreshAnalysisObjectsFromOverlays() {
    // The new list is built beside the old one, because regionObjects is given the old records;
    // the store must keep them until next is complete.
    std::vector<AcquisitionObjectState> next = imageRegions_.regionObjects(analysis_.store.objects);
    spectrumFiles_.appendImported(next);

    // An empty id never counts as listed, so an unset object falls through to the next choice. Not
    // to be used once next has been moved away.
    const auto listed = [&next](const std::string& id) {
        return !id.empty() && std::any_of(next.begin(), next.end(), [&id](const auto& o) { return o.id == id; });
    };
    // The current object stays if still listed, then comes the page's selection, then the first
    // entry. With b and c listed, current a and selection c give c; current a and selection a give
    // b. An empty list leaves it empty.
    std::string current;
    const std::string selected = acquisitionActions_.selectedObjectId().toStdString();
    if (listed(analysis_.store.currentObjectId)) {
        current = analysis_.store.currentObjectId;
    } else if (listed(selected)) {
        current = selected;
    } else if (!next.empty()) {
        current = next.front().id;
    }
    // List and current object are replaced before hydrateFromProject, so that the stored runs meet
    // the new records; the rows are built last and show the result.
    analysis_.store.objects = std::move(next);
    analysis_.store.currentObjectId = current;
    runResults_.hydrateFromProject();
    acquisitionActions_.setAnalysisObjects(buildScanObjectRows());
}

// Rows keep the order of the store, but there can be fewer of them than objects, so a row's index
// is not an index into the store.
QVariantList DesktopAppController::buildScanObjectRows() const {
    const QVariantList overlays = imageActions_.imageOverlays();
    const QVariantList assets = imageActions_.imageAssets();
    QVariantList rows;
    rows.reserve(qsizetype(analysis_.store.objects.size()));
    for (const AcquisitionObjectState& object : analysis_.store.objects) {
        // An imported spectrum is analysed and reported, never acquired over: it marks no place
        // on an image the microscope could scan.
        if (!object.imported) {
            rows.append(objectRow(object, findOverlayById(overlays, fromUtf8(object.id)), assets));
        }
    }
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Derived views

QVariantMap DesktopAppController::projectOverviewSnapshot(const models::ProjectSnapshot& project, bool withRuns) const {
    std::unordered_map<std::string, workspace::MeasuredRun> runs;
    if (withRuns) {
        // Reads the active project's results, not those of the project passed in, so withRuns is
        // right only when the two are the same. Without it the map stays empty.
        for (const auto& [geometryId, result] : projectEntryController_.load_active_results()) {
            // Filled by position: live time, real time, whether the real time was recorded,
            // whether the run was incomplete. This order must follow the members of MeasuredRun.
            runs[geometryId] = {result.liveTimeSeconds, result.realTimeSeconds, result.hasRecordedRealTime,
                                result.incomplete};
        }
    }
    const workspace::ProjectOverview overview = workspace::build_project_overview(project, runs);
    QVariantList detailRows;
    for (const workspace::ProjectOverviewRow& row : overview.detailRows) {
        detailRows.append(QVariantMap{{QStringLiteral("name"), fromUtf8(row.name)},
                                      {QStringLiteral("kind"), fromUtf8(row.kind)},
                                      {QStringLiteral("ownerObjectId"), fromUtf8(row.ownerObjectId)},
                                      {QStringLiteral("time"), fromUtf8(row.time)},
                                      {QStringLiteral("summary"), fromUtf8(row.summary)},
                                      {QStringLiteral("geometrySummary"), fromUtf8(row.geometrySummary)},
                                      {QStringLiteral("acquisitionParams"), fromUtf8(row.acquisitionParams)},
                                      {QStringLiteral("analysisStatus"), fromUtf8(row.analysisStatus)}});
    }
    QVariantList progress;
    for (const workspace::WorkflowProgressStep& step : overview.workflowProgress) {
        progress.append(QVariantMap{{QStringLiteral("stepId"), fromUtf8(step.stepId)},
                                    {QStringLiteral("status"), fromUtf8(step.status)}});
    }
    // The values are found by key, so a key renamed here alone fails at run time, not at compile
    // time.
    return QVariantMap{
        {QStringLiteral("hasProject"), overview.hasProject},
        {QStringLiteral("projectId"), fromUtf8(overview.projectId)},
        {QStringLiteral("displayName"), fromUtf8(overview.displayName)},
        {QStringLiteral("projectRoot"), fromUtf8(overview.projectRoot)},
        {QStringLiteral("lastSavedAt"), fromUtf8(project.metadata.lastSavedAt)},
        {QStringLiteral("sampleSummary"), fromUtf8(overview.sampleSummary)},
        {QStringLiteral("pointCount"), static_cast<qint32>(overview.pointCount)},
        {QStringLiteral("lineCount"), static_cast<qint32>(overview.lineCount)},
        {QStringLiteral("areaCount"), static_cast<qint32>(overview.areaCount)},
        {QStringLiteral("detailRows"), detailRows},
        {QStringLiteral("workflowProgress"), progress},
        {QStringLiteral("workflowCurrentStep"), fromUtf8(overview.workflowCurrentStep)},
        {QStringLiteral("sampleProfile"), sampleProfileToVariantMap(project)},
    };
}

// Derives the pages' data anew from the snapshot of activeProject_. Without a project the views
// are given empty values instead of being left alone, so that nothing of the closed project stays
// on show.
void DesktopAppController::refreshDerivedSnapshots() {
    const std::optional<models::ProjectSnapshot> project = activeProject_.snapshot();
    if (!project) {
        TYX_LOG_INFO("analysis", "refreshDerivedSnapshots: no active project; clearing derived snapshots");
        projectActions_.setProjectOverviewSnapshot({});
        projectActions_.setIsDirty(false);
        reportActions_.setReportContentSnapshot({});
        analysisActions_.setProjectSampleProfile({});
        imageActions_.setAnalysisResultsByGeometry({});
        imageActions_.setImageCoordinateSpace(QStringLiteral("image-pixel"));
        return;
    }
    imageActions_.setImageCoordinateSpace(fromUtf8(project->imageCoordinateSpace));
    // This is the active project, so its runs may be included. Each refresh therefore loads the
    // stored results again, which counts when refreshes come in a row.
    projectActions_.setProjectOverviewSnapshot(projectOverviewSnapshot(*project, true));
    projectActions_.setIsDirty(activeProject_.isDirty());
    const QVariantMap sampleProfile = sampleProfileToVariantMap(*project);
    TYX_LOG_INFO("analysis", "refreshDerivedSnapshots: project_id=" + project->metadata.projectId +
                                 ", samples=" + std::to_string(project->samples.size()) + ", sampleName=" +
                                 (project->samples.empty() ? std::string("<empty>") : project->samples.front().displayName));
    analysisActions_.setProjectSampleProfile(sampleProfile);
    reportActions_.setReportContentSnapshot(reportContent_.snapshot(*project));
}

QVariantMap DesktopAppController::loadProjectOverviewPreview(const QString& path) const {
    if (path.isEmpty()) {
        return {};
    }
    // toStdString gives UTF-8. A path built straight from such a string would be read in the
    // system's code page on Windows, which can garble names outside ASCII.
    const std::optional<models::ProjectSnapshot> project =
        projectEntryController_.load_project_readonly(foundation::path_from_utf8(path.toStdString()));
    if (!project) {
        TYX_LOG_WARN("project", "loadProjectOverviewPreview: load_project_readonly failed for " + path.toStdString());
        return {};
    }
    std::string geometries;
    for (const models::GeometryReference& geometry : project->geometryReferences) {
        if (!geometries.empty()) {
            geometries += ',';
        }
        geometries += geometry.geometryId + ":" + geometry.kind;
    }
    TYX_LOG_INFO("project", "loadProjectOverviewPreview path=" + path.toStdString() + " geometries=[" + geometries + "]");
    return projectOverviewSnapshot(*project);
}

// ---------------------------------------------------------------------------------------------
// Edits

bool DesktopAppController::updateProjectMetadata(const QString& json) {
    if (!projectEntryController_.has_active_project()) {
        TYX_LOG_WARN("project", "updateProjectMetadata: no active project");
        return false;
    }
    const QJsonObject object = parseJsonObject(json);
    workstation::ProjectMetadataUpdate update;
    // Presence of the key decides, not its content: an empty description is stored as empty, while
    // a missing key leaves that part of the update unset.
    if (object.contains(QStringLiteral("description"))) {
        update.description = object.value(QStringLiteral("description")).toString().toStdString();
    }
    if (object.contains(QStringLiteral("displayName"))) {
        update.displayName = object.value(QStringLiteral("displayName")).toString().toStdString();
    }
    if (object.contains(QStringLiteral("createdBy"))) {
        update.createdBy = object.value(QStringLiteral("createdBy")).toString().toStdString();
    }
    const workstation::ProjectOperationResult updated = projectEntryController_.update_project_metadata(update);
    if (!updated.success) {
        TYX_LOG_WARN("project", "updateProjectMetadata: failed, reason=" + reasonText(updated.message));
        return false;
    }
    refreshDerivedSnapshots();
    return true;
}

// The update is put together in full and stored in one call, so an unusable tilt, found last,
// leaves coating and flatness unchanged too. Unlike the metadata edit, this one logs no reason
// when it returns false.
bool DesktopAppController::updateSampleProfile(const QString& json) {
    const QJsonObject object = parseJsonObject(json);
    const std::string sampleId = object.value(QStringLiteral("sampleId")).toString().toStdString();
    if (!projectEntryController_.has_active_project() || sampleId.empty()) {
        return false;
    }
    workstation::SampleUpdate update;
    // The text becomes an enum number: NO gives 1, YES gives 2, other text gives 0. The match is
    // exact, so a lower-case yes gives 0. The numbers are cast directly and must agree with
    // CoatingState; the compiler would not notice a renumbering. Flatness below works alike.
    if (object.contains(QStringLiteral("coatingState"))) {
        const QString text = object.value(QStringLiteral("coatingState")).toString();
        update.coatingState = static_cast<models::CoatingState>(text == QStringLiteral("NO")    ? 1
                                                                : text == QStringLiteral("YES") ? 2
                                                                                                : 0);
    }
    if (object.contains(QStringLiteral("surfaceFlatness"))) {
        const QString text = object.value(QStringLiteral("surfaceFlatness")).toString();
        update.surfaceFlatness = static_cast<models::SurfaceFlatness>(text == QStringLiteral("FLAT")       ? 1
                                                                      : text == QStringLiteral("NOT_FLAT") ? 2
                                                                                                           : 0);
    }
    if (object.contains(QStringLiteral("sampleTiltDeg"))) {
        // Null and a missing key differ: null hands over an empty optional, while a missing key
        // leaves the field of the update untouched. The number 12.5 is taken as it is; the text
        // "12.5" is not a JSON number and ends the whole update.
        const QJsonValue tilt = object.value(QStringLiteral("sampleTiltDeg"));
        if (tilt.isNull()) {
            update.sampleTiltDeg = std::optional<double>{};
        } else if (tilt.isDouble()) {
            update.sampleTiltDeg = std::optional<double>{tilt.toDouble()};
        } else {
            return false;
        }
    }
    if (!projectEntryController_.update_sample(sampleId, update).success) {
        return false;
    }
    refreshDerivedSnapshots();
    return true;
}

}  // namespace tyx::desktop
