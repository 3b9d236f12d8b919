/*
 * Connects the pages' project requests to the project controllers and keeps what the pages show in
 * step with the open project. A snapshot change takes a narrow refresh, while a changed project
 * runs a full sequence: reset the shared analysis store, read regions and stored results again,
 * rebuild the rows and restart pending work. Edits, changes and openings meet in
 * refreshDerivedSnapshots, which rebuilds the overview, report and sample profile from one
 * snapshot. The state shared with other concerns is the analysis workspace and generation_, which
 * is raised on a project change so that work started earlier can be recognised and dropped.
 */
#include "app/project_views.h"

#include <QFileInfo>
#include <QJsonValue>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "actions/acquisition_action_handler.h"
#include "actions/active_project_controller.h"
#include "actions/analysis_action_handler.h"
#include "actions/image_action_handler.h"
#include "actions/oscilloscopy_action_handler.h"
#include "actions/project_action_handler.h"
#include "actions/report_action_handler.h"
#include "actions/session_hub_action_handler.h"
#include "actions/user_messages.h"
#include "app/analysis_workspace.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_geometry.h"
#include "app/controller_helpers.h"
#include "app/controller_maps.h"
#include "app/element_selection.h"
#include "app/image_regions.h"
#include "app/project_entry_adapter.h"
#include "app/report_content.h"
#include "app/settings_editor.h"
#include "app/spectrum_files.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/platform.h"
#include "tyx/models/project_snapshot_change.h"
#include "tyx/workspace/project_overview.h"
#include "tyx/workstation/project_entry_controller.h"
#include "tyx/workstation/project_recording.h"

namespace tyx::desktop {

namespace {

// The importer takes sample images of at most 10 MiB. A file it would refuse is refused when it is
// chosen, dropped or picked alike, so that the form never shows it as the sample image.
constexpr qint64 kMaxSampleImageBytes = 10485760;

// Returns `resolved` unchanged when it names an existing regular file within the limit, otherwise
// an empty string. `requested` is never returned; it only tells a cancelled dialog from a refusal
// worth a log entry.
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
    // Existence is tested before kind and size so that the log gives the real reason: a missing
    // file has size 0 and would pass the size check.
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

// Keeps a failure that came without a message recognisable in the log.
std::string reasonText(const std::string& message) { return message.empty() ? std::string("<unknown>") : message; }

QString pathText(const std::filesystem::path& path) { return fromUtf8(foundation::path_to_utf8(path)); }

}  // namespace

// Parts holds references, so copying it copies no page or controller: whatever it names must
// outlive this object. Nothing is connected yet; that waits for installHooks.
ProjectViews::ProjectViews(Parts parts, Callbacks callbacks) : parts_(parts), callbacks_(std::move(callbacks)) {}

// ---------------------------------------------------------------------------------------------
// Hooks and connections

void ProjectViews::installHooks() {
    // This class is no QObject, so the controller is both sender and context of the connection. Qt
    // ends these connections with the controller, not with ProjectViews, and the lambdas hold
    // `this`: it must stay alive as long as the controller can emit.
    QObject::connect(&parts_.activeProject, &ActiveProjectController::snapshotChanged, &parts_.activeProject,
                     [this](int kind, const QString& targetId) { onProjectSnapshotChanged(kind, targetId); });
    QObject::connect(&parts_.activeProject, &ActiveProjectController::projectChanged, &parts_.activeProject,
                     [this] { onProjectChanged(); });

    parts_.page.setCreateProjectHandler([this](const QString& payload) {
        // A run still being analysed belongs to the project open now: it is saved there first.
        callbacks_.saveRunsAwaitingAnalysis();
        QString refusal;
        // The page gets the text in `refusal` only when the creation failed; after a success the
        // views are refreshed instead.
        const bool created = parts_.entry.createProject(payload, &refusal);
        if (created) {
            refreshProjectViews();
        } else {
            parts_.page.setCreateProjectError(refusal);
        }
        return created;
    });
    parts_.page.setOpenProjectHandler([this](const QString& path) {
        callbacks_.saveRunsAwaitingAnalysis();
        // A failed opening leaves the views as they are; the page learns of it through the
        // returned false.
        const bool opened = parts_.entry.openProject(path);
        if (opened) {
            refreshProjectViews();
        }
        return opened;
    });
    // Both the projects page's views and the hub's list of recent projects are brought up to date,
    // and only after a delete that succeeded.
    parts_.page.setDeleteProjectHandler([this](const QString& path) {
        const bool deleted = parts_.entry.deleteProject(path);
        if (deleted) {
            refreshProjectViews();
            parts_.hub.reloadRecentProjects();
        }
        return deleted;
    });
    parts_.page.setOverviewPreviewLoader([this](const QString& path) { return loadProjectOverviewPreview(path); });
    // An empty map tells the form that the location has no problem. Otherwise `field` names the
    // input concerned and `message` is the text for it. The check needs no open project, hence no
    // captured `this`.
    parts_.page.setLocationChecker([](const QString& name, const QString& location) {
        const ProjectLocationProblem problem = desktop::checkNewProjectLocation(name, location);
        return problem.message.isEmpty() ? QVariantMap{}
                                         : QVariantMap{{QStringLiteral("field"), problem.field},
                                                       {QStringLiteral("message"), problem.message}};
    });
    parts_.page.setRemoveGeometryHandler([this](const QString& id) { return parts_.regions.removeGeometry(id); });
    parts_.page.setUpdateProjectMetadataHandler([this](const QString& json) { return updateProjectMetadata(json); });
    parts_.page.setUpdateSampleProfileHandler([this](const QString& json) { return updateSampleProfile(json); });
    installSessionHubHooks();
}

// Create and open are passed on to the projects page instead of straight to the entry adapter, so
// the hub has no second path that would have to repeat the saving of waiting runs. The list,
// refresh and folder requests change no open project and go to the adapter directly.
void ProjectViews::installSessionHubHooks() {
    parts_.hub.setCreateProjectHandler([this](const QString& payload) { return parts_.page.createProject(payload); });
    parts_.hub.setOpenProjectHandler([this](const QString& path) { return parts_.page.openProject(path); });
    parts_.hub.setRecentProjectsProvider([this] { return parts_.entry.projectHistory().items; });
    parts_.hub.setRefreshProjectsHandler([this] { return parts_.entry.refreshProjectHistory().success; });
    parts_.hub.setBrowseProjectLocationHandler([this] { return parts_.entry.chooseSaveLocation(); });
    parts_.hub.setUploadSampleImageHandler([this](const QString& requested) {
        // Both texts are needed: an empty answer to an empty request is a cancelled dialog, an
        // empty answer to a given path is a refusal.
        return acceptSampleImage(requested, parts_.entry.resolveSampleImagePath(requested));
    });
}

void ProjectViews::onProjectSnapshotChanged(int kind, const QString& targetId) {
    // Each refresh loads the stored results twice, once for the overview and once for the report,
    // so 50 results saved in a batch would cost 100 loads. The callback is asked only for this
    // kind of change; when it answers true, nothing below runs for this notice.
    if (kind == static_cast<int>(models::ProjectSnapshotChangeKind::SpectrumResultSaved) &&
        callbacks_.deferRefreshToBatchEnd()) {
        return;
    }
    // The refresh below drops a removed object's row, and with it the page's selection.
    const QString selectedBefore = parts_.acquisitionPage.selectedObjectId();
    refreshDerivedSnapshots();
    // Kind 2 is a metadata edit: images and regions stay as they are.
    if (kind >= 0 && kind <= 9 && kind != 2) {
        // Kinds 0, 1 and 3 to 9 come here. A negative kind, or one above 9, refreshes the derived
        // views only.
        parts_.regions.refreshFromProject();
    }
    // Kind 9: a geometry was removed.
    if (kind == 9 && !targetId.isEmpty()) {
        // Comes last, when the views and regions no longer hold the object. Without a target id
        // there is nothing to name, so the callback is skipped.
        callbacks_.objectRemoved(targetId.toStdString(), selectedBefore);
    }
}

// The order matters. The reset empties the shared workspace before anything of the new project is
// read; the regions come before the stored results, because it is the objects that take those
// results; the rows are built after both, since they are read from the store.
void ProjectViews::onProjectChanged() {
    publishDialogFolders();
    resetAcquisitionStateForProject();
    refreshDerivedSnapshots();
    parts_.regions.refreshFromProject();
    callbacks_.loadStoredResults();
    pruneObjectCaches(parts_.analysis);
    parts_.acquisitionPage.setAnalysisObjects(buildScanObjectRows());
    // The acquisition page selects the opened project's first object: its stored spectrum shows at
    // once, as when the user picks it (the page showed the object selected over an empty chart).
    if (!parts_.acquisitionPage.acquisitionRunning()) {
        // Not done while an acquisition runs, so that the selection is not changed under it.
        callbacks_.selectAcquisitionObject(parts_.acquisitionPage.selectedObjectId());
    }
    callbacks_.showAnalyses();
    // The closed project's maps and spectra are let go now that the pages show the new one.
    foundation::return_freed_memory();
    // Must follow the reset above: work started before generation_ was raised would count as the
    // closed project's and be dropped on its return.
    callbacks_.startStoredResultRefit();
}

// Runs after the page has created, opened or deleted a project. The saved element selection is
// loaded here and not in onProjectChanged. When no project is left open, the analysis page gets an
// empty sample profile.
void ProjectViews::refreshProjectViews() {
    parts_.regions.refreshFromProject();
    parts_.elementSelection.loadForOpenProject();
    const std::optional<models::ProjectSnapshot> project = parts_.projects.active_project();
    parts_.analysisPage.setProjectSampleProfile(project ? sampleProfileToVariantMap(*project) : QVariantMap{});
    refreshDerivedSnapshots();
}

// Lets go of what was held for the closed project. It has to run before the new project's regions
// and results are loaded, as it would wipe those too.
void ProjectViews::resetAcquisitionStateForProject() {
    parts_.analysis.store.reset();
    callbacks_.projectClosed();
    parts_.analysis.pointSpectra.clear();
    parts_.analysis.spatialDistributions.clear();
    parts_.analysis.analysisCollectionKey.clear();
    // A batch or refit still on the worker is dropped when it comes back.
    ++generation_;
    // The spectra held for the closed project went with it (the projects page asked first):
    // nothing is unsaved now, and closing asks about none.
    parts_.acquisitionPage.setUnsavedResults(false, false);
    parts_.acquisitionPage.setResultsPendingSave(false);
    // A pass dropped by the new generation does nothing when it comes back, so it cannot be relied
    // on to clear this flag; it is cleared here.
    parts_.analysisPage.setSpatialAnalysisRunning(false);
    callbacks_.acquisitionReset();
}

// ---------------------------------------------------------------------------------------------
// Regions

void ProjectViews::refreshAnalysisObjectsFromOverlays() {
    // The new list is built aside from the present objects and replaces them in one step further
    // down, so the current object can be chosen while the old id is still at hand.
    std::vector<AcquisitionObjectState> next = parts_.regions.regionObjects(parts_.analysis.store.objects);
    // An imported spectrum marks no region on an image, so it has to be added to the region
    // objects separately.
    parts_.spectrumFiles.appendImported(next);

    // An empty id never counts as listed, so "no current object" falls through to the next choice.
    const auto listed = [&next](const std::string& id) {
        return !id.empty() && std::any_of(next.begin(), next.end(), [&id](const auto& o) { return o.id == id; });
    };
    std::string current;
    const std::string selected = parts_.acquisitionPage.selectedObjectId().toStdString();
    // The current object is kept if it still exists, then the page's selection is tried, then the
    // first object. With p2 current and p3 selected, a new list of p1 and p3 gives p3; a list of
    // p1 alone gives p1; an empty list leaves the id empty.
    if (listed(parts_.analysis.store.currentObjectId)) {
        current = parts_.analysis.store.currentObjectId;
    } else if (listed(selected)) {
        current = selected;
    } else if (!next.empty()) {
        current = next.front().id;
    }
    // `current` is its own copy of the id, because `next` gives up its contents here.
    parts_.analysis.store.objects = std::move(next);
    parts_.analysis.store.currentObjectId = current;
    // The replaced objects take their stored results before the rows are built from them; the
    // other way round the rows would show the state before loading.
    callbacks_.loadStoredResults();
    parts_.acquisitionPage.setAnalysisObjects(buildScanObjectRows());
}

// Joins each object with the overlay of the same id. Overlays and assets are fetched once for all
// rows, and the rows keep the order of the store.
QVariantList ProjectViews::buildScanObjectRows() const {
    const QVariantList overlays = parts_.imagePage.imageOverlays();
    const QVariantList assets = parts_.imagePage.imageAssets();
    QVariantList rows;
    rows.reserve(qsizetype(parts_.analysis.store.objects.size()));
    for (const AcquisitionObjectState& object : parts_.analysis.store.objects) {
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

QVariantMap ProjectViews::projectOverviewSnapshot(const models::ProjectSnapshot& project, bool withRuns) const {
    // Stays empty for a preview: load_active_results reads the open project, and its runs must not
    // be attached to the rows of another one.
    std::unordered_map<std::string, workspace::MeasuredRun> runs;
    if (withRuns) {
        for (const auto& [geometryId, result] : parts_.projects.load_active_results()) {
            // Filled by position, so the order has to follow MeasuredRun's members: live time,
            // real time, whether a real time was recorded, whether the run is incomplete.
            runs[geometryId] = {result.liveTimeSeconds, result.realTimeSeconds, result.hasRecordedRealTime,
                                result.incomplete};
        }
    }
    // The counting and wording are done in the workspace library; what follows only turns its
    // structs into maps and lists the page can read.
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
    // The keys are looked up by name on the page's side. A misspelt key compiles and merely yields
    // an empty value there, so rename both ends together. The save time and the sample profile
    // come from the project itself, the rest from the overview.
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

// Takes one snapshot at the start and derives the views from it, so that the overview and the
// report cannot show two different states of the project.
void ProjectViews::refreshDerivedSnapshots() {
    const std::optional<models::ProjectSnapshot> project = parts_.activeProject.snapshot();
    if (!project) {
        TYX_LOG_INFO("analysis", "refreshDerivedSnapshots: no active project; clearing derived snapshots");
        // Each view is emptied explicitly: a page keeps what it was last given and would go on
        // showing the closed project.
        parts_.page.setProjectOverviewSnapshot({});
        parts_.page.setIsDirty(false);
        parts_.reportPage.setReportContentSnapshot({});
        parts_.analysisPage.setProjectSampleProfile({});
        parts_.imagePage.setAnalysisResultsByGeometry({});
        parts_.imagePage.setImageCoordinateSpace(QStringLiteral("image-pixel"));
        return;
    }
    parts_.imagePage.setImageCoordinateSpace(fromUtf8(project->imageCoordinateSpace));
    // `true` is right only here, where the snapshot is that of the open project whose stored runs
    // are loaded.
    parts_.page.setProjectOverviewSnapshot(projectOverviewSnapshot(*project, true));
    parts_.page.setIsDirty(parts_.activeProject.isDirty());
    const QVariantMap sampleProfile = sampleProfileToVariantMap(*project);
    TYX_LOG_INFO("analysis", "refreshDerivedSnapshots: project_id=" + project->metadata.projectId +
                                 ", samples=" + std::to_string(project->samples.size()) + ", sampleName=" +
                                 (project->samples.empty() ? std::string("<empty>") : project->samples.front().displayName));
    parts_.analysisPage.setProjectSampleProfile(sampleProfile);
    // Building the report content also hands the image page its results per geometry, which is why
    // that setter is called above only for the case without a project.
    parts_.reportPage.setReportContentSnapshot(parts_.reportContent.snapshot(*project));
}

// Describes a project that is not open. An empty path gives an empty map without a log entry; a
// project that cannot be loaded gives an empty map and a warning.
QVariantMap ProjectViews::loadProjectOverviewPreview(const QString& path) const {
    if (path.isEmpty()) {
        return {};
    }
    const std::optional<models::ProjectSnapshot> project =
        parts_.projects.load_project_readonly(foundation::path_from_utf8(path.toStdString()));
    if (!project) {
        TYX_LOG_WARN("project", "loadProjectOverviewPreview: load_project_readonly failed for " + path.toStdString());
        return {};
    }
    // Serves the log line only: geometries g1 and g2 of kind k appear as "g1:k,g2:k".
    std::string geometries;
    for (const models::GeometryReference& geometry : project->geometryReferences) {
        if (!geometries.empty()) {
            geometries += ',';
        }
        geometries += geometry.geometryId + ":" + geometry.kind;
    }
    TYX_LOG_INFO("project", "loadProjectOverviewPreview path=" + path.toStdString() + " geometries=[" + geometries + "]");
    // Called without runs, so the rows carry no measured times taken from the open project.
    return projectOverviewSnapshot(*project);
}

// ---------------------------------------------------------------------------------------------
// Edits

bool ProjectViews::updateProjectMetadata(const QString& json) {
    if (!parts_.projects.has_active_project()) {
        TYX_LOG_WARN("project", "updateProjectMetadata: no active project");
        return false;
    }
    // Only keys present in the JSON are copied. An absent key leaves its member of `update`
    // unassigned, while a key holding an empty text assigns that empty text.
    const QJsonObject object = parseJsonObject(json);
    workstation::ProjectMetadataUpdate update;
    if (object.contains(QStringLiteral("description"))) {
        update.description = object.value(QStringLiteral("description")).toString().toStdString();
    }
    if (object.contains(QStringLiteral("displayName"))) {
        update.displayName = object.value(QStringLiteral("displayName")).toString().toStdString();
    }
    if (object.contains(QStringLiteral("createdBy"))) {
        update.createdBy = object.value(QStringLiteral("createdBy")).toString().toStdString();
    }
    const workstation::ProjectOperationResult updated = parts_.projects.update_project_metadata(update);
    if (!updated.success) {
        TYX_LOG_WARN("project", "updateProjectMetadata: failed, reason=" + reasonText(updated.message));
        return false;
    }
    // The pages are rebuilt before true is returned, so a caller that sees success finds the new
    // texts already shown.
    refreshDerivedSnapshots();
    return true;
}

// Takes a partial edit of one sample: each of the three properties is changed only if its key is
// present. Without an open project or a sample id it returns false before anything is read
// further.
bool ProjectViews::updateSampleProfile(const QString& json) {
    const QJsonObject object = parseJsonObject(json);
    const std::string sampleId = object.value(QStringLiteral("sampleId")).toString().toStdString();
    if (!parts_.projects.has_active_project() || sampleId.empty()) {
        return false;
    }
    workstation::SampleUpdate update;
    if (object.contains(QStringLiteral("coatingState"))) {
        const QString text = object.value(QStringLiteral("coatingState")).toString();
        // "NO" becomes 1, "YES" becomes 2, and another text or a value that is no string becomes
        // 0. The numbers are cast to the enum, so renumbering CoatingState would change the
        // meaning here without a compile error.
        update.coatingState = static_cast<models::CoatingState>(text == QStringLiteral("NO")    ? 1
                                                                : text == QStringLiteral("YES") ? 2
                                                                                                : 0);
    }
    if (object.contains(QStringLiteral("surfaceFlatness"))) {
        const QString text = object.value(QStringLiteral("surfaceFlatness")).toString();
        // The same scheme, tied to the numbering of SurfaceFlatness: "FLAT" gives 1, "NOT_FLAT"
        // gives 2, anything else 0.
        update.surfaceFlatness = static_cast<models::SurfaceFlatness>(text == QStringLiteral("FLAT")       ? 1
                                                                      : text == QStringLiteral("NOT_FLAT") ? 2
                                                                                                           : 0);
    }
    // Three cases are kept apart: no key assigns nothing, null assigns an empty tilt, and a number
    // assigns that tilt, so 0 is a real value and not a cleared one.
    if (object.contains(QStringLiteral("sampleTiltDeg"))) {
        const QJsonValue tilt = object.value(QStringLiteral("sampleTiltDeg"));
        if (tilt.isNull()) {
            update.sampleTiltDeg = std::optional<double>{};
        } else if (tilt.isDouble()) {
            update.sampleTiltDeg = std::optional<double>{tilt.toDouble()};
        } else {
            // A tilt of another type, such as the text "5", refuses the whole edit: nothing has
            // been written yet, so a coating state sent along is not stored either.
            return false;
        }
    }
    if (!parts_.projects.update_sample(sampleId, update).success) {
        return false;
    }
    refreshDerivedSnapshots();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Dialog folders

void ProjectViews::publishDialogFolders() {
    // Without an open project the spectrum dialog falls back to the export directory from the
    // settings, while the image and oscilloscope pages are given an empty folder.
    const QString root = projectRootText();
    parts_.analysisPage.setSpectrumDirectory(root.isEmpty() ? pathText(parts_.settingsEditor.resolveExportDirectory())
                                                            : root);
    parts_.imagePage.setExportFolder(root);
    parts_.oscilloscopePage.setExportFolder(root);
}

// An empty text stands for "no project open"; publishDialogFolders relies on it to choose its
// fallback.
QString ProjectViews::projectRootText() const {
    const std::optional<models::ProjectSnapshot> project = parts_.projects.active_project();
    return project ? fromUtf8(project->metadata.projectRoot) : QString();
}

}  // namespace tyx::desktop
