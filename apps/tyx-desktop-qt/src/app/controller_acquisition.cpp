// The controller's acquisition road: regions to scan targets, the start and its reply, the poll
// results, the user's stop and its finalisation, a lost connection or session, and the snapshot
// kept per analysis object. GUI thread, apart from the tasks handed to the worker.

#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/acquisition_maps.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_geometry.h"
#include "app/controller_helpers.h"
#include "app/controller_maps.h"
#include "app/desktop_app_controller.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"
#include "tyx/scan/scan_plan.h"

namespace tyx::desktop {

namespace {

constexpr const char* kCategory = "acquisition";

// Where an object rests when no run of it goes on: "completed" while it holds a spectrum, so that
// a refused start takes no saved result's mark away; else "idle".
QString restingStatus(const std::vector<AcquisitionObjectState>& objects, const QString& objectId) {
    // An id with no record gives "idle", the same as a record without a spectrum, so callers may
    // pass an id that has just been removed.
    const std::optional<AcquisitionObjectState> object = findAcquisitionObject(objects, objectId.toStdString());
    return object && object->hasSpectrum ? QStringLiteral("completed") : QStringLiteral("idle");
}
constexpr auto kDebug = foundation::logging::LogLevel::Debug;
constexpr auto kInfo = foundation::logging::LogLevel::Info;

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Keeps an absent id visible in the log: an empty roi id prints as "roi_id=<empty>" instead of
// leaving a gap that reads like a cut-off line.
std::string orEmptyMark(const std::string& text) { return text.empty() ? std::string("<empty>") : text; }

const char* trueFalse(bool value) { return value ? "true" : "false"; }

bool logEnabled(foundation::logging::LogLevel level) { return foundation::logging::Logger::instance().enabled(level); }

// "roiId" wins over "id" when an overlay has both. The result is empty when it has neither, and
// makeScanTargetFromRoi rejects such an overlay.
QString overlayIdOf(const QVariantMap& overlay) {
    QString id = overlay.value(QStringLiteral("roiId")).toString();
    return id.isEmpty() ? overlay.value(QStringLiteral("id")).toString() : id;
}

// The channel number the electronics are set up with: the profile's initial channel number when
// it lies in 1..2^31-1 as a signed value (a -5 read into the unsigned field is not one), else 1.
qulonglong channelNumberOf(const settings::DeviceProfile& profile) {
    // The cast brings a wrapped negative back: 4294967291 becomes -5, fails the test below and
    // gives 1. A stored 0 gives 1 as well, while 1024 passes through unchanged.
    const auto value = static_cast<std::int32_t>(profile.tuning.initialChannelNum);
    return value >= 1 ? static_cast<qulonglong>(value) : 1U;
}

// Queued and scanning objects go back to idle; true when any did.
bool revertPendingObjectsToIdle(std::vector<AcquisitionObjectState>& objects) {
    // Changes the stored records only. The page's rows are separate copies, so a caller has to
    // rebuild or patch them itself, and the result tells it whether that is needed. Completed
    // objects are left alone.
    bool changed = false;
    for (AcquisitionObjectState& object : objects) {
        if (object.status == ObjectAcquisitionStatus::Queued || object.status == ObjectAcquisitionStatus::Scanning) {
            object.status = ObjectAcquisitionStatus::Idle;
            changed = true;
        }
    }
    return changed;
}

// The device's snapshot with the live pass's labels of the snapshot shown beside it: what the
// object's spectrum record keeps.
QVariantMap withLiveLabels(QVariantMap snapshot, const QVariantMap& shown) {
    // The counts and point spectra come from the device's snapshot, because the one shown has been
    // stripped of its point spectra. Labels already in the device's snapshot are overwritten, also
    // when the shown one has none.
    snapshot.insert(QStringLiteral("peakLabels"), shown.value(QStringLiteral("peakLabels")));
    snapshot.insert(QStringLiteral("detectedElements"), shown.value(QStringLiteral("detectedElements")));
    return snapshot;
}

// A run the GUI closes without the device: inactive, in state "error" with a reason, whatever
// the adapter still says.
QVariantMap endedRunSnapshot(QVariantMap snapshot, const QString& fallbackReason) {
    // A snapshot that is already inactive and in a terminal state is returned untouched, so a run
    // that completed just before the link went keeps "completed" and is not turned into an error.
    if (!snapshot.value(QStringLiteral("active")).toBool() &&
        isTerminalScanState(snapshot.value(QStringLiteral("state")).toString())) {
        return snapshot;
    }
    // The adapter's own error comes first, then the caller's reason, then the fixed text, so that
    // "lastError" is not left empty on a run closed this way.
    QString reason = snapshot.value(QStringLiteral("lastError")).toString();
    if (reason.isEmpty()) {
        reason = fallbackReason.isEmpty() ? QStringLiteral("device disconnected") : fallbackReason;
    }
    snapshot.insert(QStringLiteral("active"), false);
    snapshot.insert(QStringLiteral("state"), QStringLiteral("error"));
    snapshot.insert(QStringLiteral("lastError"), reason);
    return snapshot;
}

// A run stopped before the target its mode sets: its progress is known and below 100 %. The
// continuous modes report no progress, and a stop is their normal end.
bool stoppedShortOfTarget(const QVariantMap& snapshot) {
    // `known` is false when the key is absent or not a number. Progress 40 gives true; 100, -1 and
    // a missing value all give false, so those runs are not marked incomplete.
    bool known = false;
    const int progress = snapshot.value(QStringLiteral("progress")).toInt(&known);
    return known && progress >= 0 && progress < 100;
}

// A spectrum with counts from a run that is no longer active.
bool isFinishedSpectrumSnapshot(const QVariantMap& snapshot) {
    // Counts that are all zero are treated like no spectrum at all, so an empty run cannot replace
    // what an object already holds.
    const QVariantList counts = snapshot.value(QStringLiteral("spectrumCounts")).toList();
    if (counts.isEmpty() || !anyPositive(counts)) {
        return false;
    }
    // Either sign of the end is enough: a snapshot still flagged active counts as finished once
    // its state is terminal. A live poll in a running state fails both tests and is not recorded.
    return !snapshot.value(QStringLiteral("active")).toBool() ||
           isTerminalScanState(snapshot.value(QStringLiteral("state")).toString());
}

// The ids a live acquisition target falls back on when the overlay has none.
void fillLiveTargetIds(QVariantMap& stored, const QString& roiId, std::string& imageAssetId,
                       std::string& targetSlotNodeId) {
    // Each id is written both to the caller's string and to the overlay map, so the plan's binding
    // and the target built from the map agree. Region "roi7" without a slot gets
    // "live-acquisition:roi7"; without a region id the slot stays empty.
    if (targetSlotNodeId.empty() && !roiId.isEmpty()) {
        targetSlotNodeId = "live-acquisition:" + roiId.toStdString();
        stored.insert(QStringLiteral("targetSlotNodeId"), fromUtf8(targetSlotNodeId));
    }
    if (imageAssetId.empty()) {
        imageAssetId = "live-acquisition";
        stored.insert(QStringLiteral("imageAssetId"), QStringLiteral("live-acquisition"));
    }
}

// The image the region was drawn on; its height is its width when the overlay has none.
scan::ImageScanGeometry overlayImageGeometry(const QVariantMap& stored, const std::string& imageAssetId) {
    // Clamping to 1 before the unsigned casts keeps a missing or negative size from turning into a
    // huge one. A width of 1024 with no height key gives 1024 x 1024, but a height key holding 0
    // gives 1024 x 1, because the key's presence decides.
    const int width = std::max(stored.value(QStringLiteral("imageWidth")).toInt(), 1);
    const QString heightKey = QStringLiteral("imageHeight");
    const int height = std::max(stored.contains(heightKey) ? stored.value(heightKey).toInt() : width, 1);
    scan::ImageScanGeometry image = scan::make_image_scan_geometry(static_cast<std::uint32_t>(width), imageAssetId);
    image.visible_width = static_cast<std::uint32_t>(width);
    image.visible_height = static_cast<std::uint32_t>(height);
    return image;
}

// The scan target of the plan's first task: the stored overlay with the task's keys.
QVariantMap scanTargetFromPlan(QVariantMap target, const scan::ScanPlan& plan, const std::string& name) {
    // Needs a plan with at least one task, since front() on an empty list is undefined;
    // makeScanTargetFromRoi checks this before calling. Only the first task is used, while the
    // point total is the whole plan's.
    const scan::ScanTask& task = plan.tasks.front();
    const QString kindName = scanKindName(static_cast<int>(task.kind));
    target.insert(QStringLiteral("taskId"), fromUtf8(task.task_id));
    target.insert(QStringLiteral("taskKind"), kindName);
    target.insert(QStringLiteral("scanKind"), kindName);
    // Without a name the overlay's own "name" and "displayName" stay as they are instead of being
    // blanked.
    if (!name.empty()) {
        target.insert(QStringLiteral("name"), fromUtf8(name));
        target.insert(QStringLiteral("displayName"), fromUtf8(name));
    }
    target.insert(QStringLiteral("targetSlotNodeId"), fromUtf8(task.target_slot_node_id));
    target.insert(QStringLiteral("sourceAssetId"), fromUtf8(task.source_asset_id));
    // The total is limited before it is narrowed: 3000000000 points become 2147483647 rather than
    // a negative number.
    target.insert(QStringLiteral("totalPoints"), static_cast<int>(std::min<std::uint64_t>(
                                                     plan.total_points, std::numeric_limits<int>::max())));
    target.insert(QStringLiteral("startPixelX"), task.start_pixel.x);
    target.insert(QStringLiteral("startPixelY"), task.start_pixel.y);
    target.insert(QStringLiteral("endPixelX"), task.end_pixel.x);
    target.insert(QStringLiteral("endPixelY"), task.end_pixel.y);
    target.insert(QStringLiteral("step"), static_cast<int>(task.step));
    return target;
}

}  // namespace

// Joins the page's actions to this controller. The handlers hold a bare `this`, so they may be
// called only while the controller lives; the session-lost connection also ends when
// contextObject_ is destroyed.
void DesktopAppController::installAcquisitionRoadHooks() {
    acquisitionActions_.setObjectStartHandler(
        [this](const QList<QString>& ids, const QVariantMap& params) { return startAcquisitionForObjects(ids, params); });
    acquisitionActions_.setStopAcquisitionHandler([this] { return stopAcquisition(); });
    acquisitionActions_.setSelectionChangedHandler([this](const QString& id) { onAcquisitionObjectSelected(id); });
    // Returns the reason a start is refused, or an empty string when it may go ahead. The order of
    // the tests decides which reason the user sees when several apply: without a project, for
    // instance, the device's state is not mentioned.
    acquisitionActions_.setStartCheckHandler([this](const QString& objectId) -> QString {
        if (!projectEntryController_.has_active_project()) {
            return QStringLiteral("no-active-project");
        }
        if (const AcquisitionObjectState* record = acquisitionObjectRecord(analysis_.store.objects, objectId.toStdString());
            record != nullptr && record->imported) {
            return QStringLiteral("imported-spectrum");
        }
        // The two conditions cover different stretches of a run: the pending flag lasts from the
        // dispatch to the device's reply, the current object id from an accepted reply until the
        // run is closed.
        if (acquisitionStartPending_ || !currentAcquisitionObjectId_.isEmpty()) {
            return QStringLiteral("acquisition-running");
        }
        return deviceAdapter_.isConnected() ? QString() : QStringLiteral("device is not connected");
    });
    // The estimate goes through the same target building as a real start, so it also records the
    // overlay and logs. It uses the settings alone, without a start's own parameters, and -1
    // stands for "no estimate".
    acquisitionActions_.setStartEstimateHandler([this](const QString& objectId) {
        QVariantMap target = makeScanTargetFromRoi(findOverlayById(imageActions_.imageOverlays(), objectId));
        if (target.isEmpty()) {
            return -1.0;
        }
        applyScanKindParameters(target, mergeAcquisitionParameters(currentSettings().acquisition, {}));
        return estimatedRunSeconds(target).value_or(-1.0);
    });
    imageActions_.setScanTargetFromRoiHandler([this](const QVariantMap& overlay) { return makeScanTargetFromRoi(overlay); });
    // The monitor's signal reaches cleanupOnSessionLost, which closes the page's side at once and
    // fetches the adapter's last snapshot on the worker.
    QObject::connect(&deviceStateMonitor_, &DeviceStateMonitor::sessionLost, &contextObject_,
                     [this](const QString& reason) { cleanupOnSessionLost(reason); });
}

void DesktopAppController::resetAcquisitionTaskSnapshot() {
    // During a run the snapshot belongs to the polls; putting the ready state over it would hide
    // the live spectrum until the next poll.
    if (acquisitionActions_.acquisitionRunning()) {
        return;
    }
    const QString kind =
        taskKindForSelection(acquisitionActions_.selectedObjectId(), acquisitionActions_.analysisObjects());
    acquisitionActions_.setAcquisitionSnapshot(
        readyAcquisitionTaskSnapshot(acquisitionActions_.acquisitionSnapshot(), currentSettings().acquisition, kind));
}

void DesktopAppController::pollAcquisitionScan() {
    // The flag admits one poll at a time however fast the timer fires. Each way out has to clear
    // it: the early return on the worker, finishAcquisitionPoll on the GUI thread, and the
    // fallback given as the last argument. A path that forgot it would end polling for good.
    if (acquisitionPollBusy_.exchange(true)) {
        return;  // the previous poll is still queued, running or on its way back
    }
    enqueueWorkerTask(
        "acquisition-poll",
        [this] {
            // Checked again on the worker because a stop may have come while the task waited in
            // the queue; the device is then left to the stop task.
            if (acquisitionStopRequested_.load()) {
                acquisitionPollBusy_.store(false);
                return;
            }
            // The status is read after the snapshot, so a link lost during the poll is seen here
            // and the polled snapshot is replaced by the one the adapter closes its run with.
            QVariantMap snapshot = deviceAdapter_.pollAcquisition();
            QVariantMap status = deviceAdapter_.deviceStatus();
            if (!status.value(QStringLiteral("connected")).toBool()) {
                // The run ends with the link (the GUI closes it): the adapter hands over what it
                // measured, point spectra and all, rather than keeping a run nobody polls.
                snapshot = deviceAdapter_.endAcquisitionWithoutDevice();
            }
            // Both maps travel to the GUI thread by value, so finishAcquisitionPoll works on one
            // consistent pair while the worker goes on.
            postToGui([this, snapshot = std::move(snapshot), status = std::move(status)] {
                finishAcquisitionPoll(snapshot, status);
            });
        },
        [this] { acquisitionPollBusy_.store(false); });
}

// ---------------------------------------------------------------------------------------------
// Scan targets

QVariantMap DesktopAppController::makeScanTargetFromRoi(const QVariantMap& overlay) {
    // Turns a drawn region into what the device is started with: the overlay is recorded, its
    // geometry resolved, a sampling step chosen, a scan plan made and the plan's first task
    // written back over the overlay. An empty map means refusal, with the reason in the log, and
    // callers test for that.
    QVariantMap stored = imageRegions_.recordRoiOverlay(overlay);
    const QString roiId = overlayIdOf(stored);
    std::string imageAssetId = stored.value(QStringLiteral("imageAssetId")).toString().toStdString();
    const std::string projectNodeId = stored.value(QStringLiteral("projectNodeId")).toString().toStdString();
    std::string targetSlotNodeId = stored.value(QStringLiteral("targetSlotNodeId")).toString().toStdString();
    const int scanKind = overlayScanKind(stored);
    models::RoiGeometry geometry = resolveOverlayGeometry(stored);
    // The same step goes to both axes, and it has to be in the geometry before toScanRoiGeometry
    // hands the region to the planner.
    const int step = samplingStep(scanKind, geometry);
    geometry.stepX = step;
    geometry.stepY = step;
    // Runs before the check below, so a missing image or slot id is no reason for refusal; only a
    // missing region id or an invalid geometry is. The warning therefore prints the ids after
    // filling.
    fillLiveTargetIds(stored, roiId, imageAssetId, targetSlotNodeId);
    if (roiId.isEmpty() || !geometry.valid) {
        TYX_LOG_WARN(kCategory, "makeScanTargetFromRoi rejected: roi_id=" + orEmptyMark(roiId.toStdString()) +
                                    ", image_asset_id=" + orEmptyMark(imageAssetId) +
                                    ", project_node_id=" + orEmptyMark(projectNodeId) +
                                    ", target_slot_node_id=" + orEmptyMark(targetSlotNodeId) +
                                    ", geometry_valid=" + trueFalse(geometry.valid));
        return {};
    }

    const std::string roi = roiId.toStdString();
    std::string name;
    // The object's stored name goes before the overlay's, so the target is called what the object
    // list calls it even when the overlay still carries an older name.
    if (const auto record = findAcquisitionObject(analysis_.store.objects, roi); record && !record->name.empty()) {
        name = record->name;
    } else {
        name = stored.value(QStringLiteral("name")).toString().toStdString();
    }
    scan::RoiBinding binding;
    binding.roi_id = roi;
    binding.image_asset_id = imageAssetId;
    binding.project_node_id = projectNodeId;
    binding.target_slot_node_id = targetSlotNodeId;
    binding.scan_kind = scanKind;
    binding.region = toScanRoiGeometry(geometry);
    const scan::ScanPlan plan =
        scan::make_scan_plan_from_roi(overlayImageGeometry(stored, imageAssetId), binding, name, 0);
    // The task list is tested as well as the valid flag because scanTargetFromPlan and the log
    // line below both read the first task.
    if (!plan.valid || plan.tasks.empty()) {
        TYX_LOG_WARN(kCategory, "makeScanTargetFromRoi: plan invalid; roi_id=" + roi + ", plan_valid=" +
                                    trueFalse(plan.valid) + ", task_count=" + std::to_string(plan.tasks.size()));
        return {};
    }
    QVariantMap target = scanTargetFromPlan(std::move(stored), plan, name);
    TYX_LOG_INFO(kCategory, "makeScanTargetFromRoi accepted: roi_id=" + roi + ", task_id=" + plan.tasks.front().task_id +
                                ", kind=" + target.value(QStringLiteral("taskKind")).toString().toStdString() +
                                ", total_points=" + std::to_string(plan.total_points));
    return target;
}

// A line is sampled by its longer side and a map by its shorter one. A region from (10,10) to
// (110,40) has sides of 100 and 30, so a line looks up its step with 100 and a map with 30. Other
// kinds, such as a point, take step 1.
int DesktopAppController::samplingStep(int scanKind, const models::RoiGeometry& geometry) const {
    const int dx = std::abs(geometry.x2 - geometry.x1);
    const int dy = std::abs(geometry.y2 - geometry.y1);
    if (scanKind == 1) {
        return sampling_step_for_speed_tier(fromUtf8(currentSettings().acquisition.line.samplingSpeed), std::max(dx, dy));
    }
    if (scanKind == 2) {
        return sampling_step_for_speed_tier(fromUtf8(currentSettings().acquisition.map.samplingSpeed), std::min(dx, dy));
    }
    return 1;
}

// Sets the status in two places: the stored record, and the page's row for the same id. An id with
// no record can still have its row updated, and the other way round.
void DesktopAppController::setObjectStatus(const QString& objectId, const QString& text) {
    if (objectId.isEmpty()) {
        return;
    }
    QString statusText = text;
    if (AcquisitionObjectState* record = acquisitionObjectRecord(analysis_.store.objects, objectId.toStdString())) {
        record->status = objectStatusFromName(statusText);
        // "unsaved" is a text for the row only; the record stays Completed, and its saveError is
        // what tells the two cases apart.
        if (!record->saveError.empty() && record->status == ObjectAcquisitionStatus::Completed) {
            statusText = QStringLiteral("unsaved");  // acquired, but in memory only
        }
    }
    QVariantList rows = acquisitionActions_.analysisObjects();
    for (QVariant& entry : rows) {
        QVariantMap row = entry.toMap();
        if (row.value(QStringLiteral("id")).toString() != objectId) {
            continue;
        }
        // An unchanged status leaves the list alone, so polls and repeated calls do not make the
        // page take a new list for nothing.
        if (row.value(QStringLiteral("status")).toString() == statusText) {
            return;
        }
        // `row` is a copy taken out of the variant, and `rows` is a copy of the page's list, so
        // the change has to be put back into both before it shows.
        row.insert(QStringLiteral("status"), statusText);
        entry = row;
        acquisitionActions_.setAnalysisObjects(rows);
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Start

bool DesktopAppController::startAcquisitionForObjects(const QList<QString>& objectIds, const QVariantMap& params) {
    // True means that a start was handed to the worker, not that the device took it: the reply
    // arrives later in finishAcquisitionStart, which can still refuse. All matched objects are
    // queued, but one target is sent per call.
    TYX_LOG_INFO(kCategory, "startAcquisitionForObjects: object_ids=" + std::to_string(objectIds.size()));
    if (!acceptAcquisitionStart(objectIds)) {
        return false;
    }
    const AcquisitionStartChoice choice = queueObjectsForStart(objectIds, params);
    bool anyAccepted = !choice.matched.isEmpty();
    if (!anyAccepted) {
        acquisitionActions_.refuseStart(QStringLiteral("object-not-found"));
    } else {
        // The rows are rebuilt after queueObjectsForStart has marked the records, so the page
        // shows "queued" before any reply or refusal can change it.
        acquisitionActions_.setAnalysisObjects(buildScanObjectRows());
        acquisitionActions_.setAcquisitionSnapshot(makeAcquisitionStatusSnapshot(QStringLiteral("queued"), false, {}));
        if (choice.target.isEmpty()) {
            // Nothing could be sent: the objects would wait "queued" for a run that never comes.
            acquisitionActions_.setAcquisitionSnapshot(makeAcquisitionStatusSnapshot(
                QStringLiteral("error"), false, QStringLiteral("scan-target-unavailable")));
            acquisitionActions_.refuseStart(QStringLiteral("scan-target-unavailable"));
            for (const QString& id : choice.matched) {
                setObjectStatus(id, restingStatus(analysis_.store.objects, id));
            }
            anyAccepted = false;
        } else if (deviceAdapter_.isConnected()) {
            // From here the outcome belongs to finishAcquisitionStart, which sets the object to
            // "scanning" or back to its resting status.
            dispatchAcquisitionStart(choice.target, choice.objectId);
        } else {
            TYX_LOG_WARN(kCategory,
                         "startAcquisitionForObjects: scan target is ready, but device is not connected; rejecting "
                         "live acquisition start without fabricating spectrum data");
            acquisitionActions_.setAcquisitionSnapshot(
                makeAcquisitionStatusSnapshot(QStringLiteral("error"), false, QStringLiteral("device is not connected")));
            acquisitionActions_.refuseStart(QStringLiteral("device is not connected"));
            setObjectStatus(choice.objectId, restingStatus(analysis_.store.objects, choice.objectId));
            analysis_.acquisitionContexts.erase(choice.objectId.toStdString());
            anyAccepted = false;
        }
    }
    TYX_LOG_INFO(kCategory, std::string("startAcquisitionForObjects: returning any_accepted=") + trueFalse(anyAccepted));
    return anyAccepted;
}

// The gate in front of every start. A refusal for a missing project or a run in progress returns
// before the stop flag and the session generation are touched, so it cannot disturb work that is
// still under way.
bool DesktopAppController::acceptAcquisitionStart(const QList<QString>& objectIds) {
    if (!projectEntryController_.has_active_project()) {
        TYX_LOG_WARN(kCategory, "startAcquisitionForObjects rejected: no active project (R5 hard-gate)");
        acquisitionActions_.setAcquisitionSnapshot(
            makeAcquisitionStatusSnapshot(QStringLiteral("error"), false, QStringLiteral("no-active-project")));
        acquisitionActions_.refuseStart(QStringLiteral("no-active-project"));
        return false;
    }
    // A second start would take the current object away from a run whose spectrum has not been
    // stored yet: that run would never be closed.
    if (acquisitionStartPending_ || !currentAcquisitionObjectId_.isEmpty()) {
        TYX_LOG_WARN(kCategory, "startAcquisitionForObjects rejected: acquisition-running");
        // Unlike the other refusals, this one leaves the snapshot alone: the page goes on showing
        // the run that is in progress.
        acquisitionActions_.refuseStart(QStringLiteral("acquisition-running"));
        return false;
    }
    // Lowering the flag lets polls through again. Raising the generation marks late results of
    // earlier runs as old: if a stop took generation 5 and this start makes it 6,
    // finalizeAcquisitionStop arrives with 5 and keeps its hands off the new run.
    acquisitionStopRequested_.store(false);
    ++acquisitionSessionGeneration_;
    if (objectIds.isEmpty()) {
        TYX_LOG_WARN(kCategory, "startAcquisitionForObjects rejected: empty object_ids");
        acquisitionActions_.setAcquisitionSnapshot(
            makeAcquisitionStatusSnapshot(QStringLiteral("error"), false, QStringLiteral("empty-object-selection")));
        acquisitionActions_.refuseStart(QStringLiteral("empty-object-selection"));
        return false;
    }
    return true;
}

// Picks the first object with a usable target and queues every object that has an overlay. With A
// lacking a valid geometry and B and C complete, matched is A, B, C while target and objectId are
// B's. Ids without an overlay are skipped, and when none matches the caller reports
// "object-not-found".
DesktopAppController::AcquisitionStartChoice DesktopAppController::queueObjectsForStart(
    const QList<QString>& objectIds, const QVariantMap& params) {
    const QVariantList overlays = imageActions_.imageOverlays();
    TYX_LOG_INFO(kCategory, "startAcquisitionForObjects: overlays_in_image_action=" + std::to_string(overlays.size()));
    if (overlays.isEmpty()) {
        TYX_LOG_WARN(kCategory, "startAcquisitionForObjects: imageOverlays is empty; 请先在图像页画一个 ROI 再来采集页");
    }
    const QVariantMap merged = mergeAcquisitionParameters(currentSettings().acquisition, params);
    const std::optional<settings::DeviceProfile> profile = settings::resolve_active_device_profile(currentSettings());

    AcquisitionStartChoice choice;
    for (const QString& id : objectIds) {
        const QVariantMap overlay = findOverlayById(overlays, id);
        if (overlay.isEmpty()) {
            TYX_LOG_WARN(kCategory, "startAcquisitionForObjects: no overlay matched object_id=" + id.toStdString() +
                                        " (是否在图像页画过同 id 的 ROI？)");
            continue;
        }
        QVariantMap target = makeScanTargetFromRoi(overlay);
        // The empty test on choice.target makes the first usable region win. Later ones are still
        // built, which records their overlays, but their targets are dropped.
        if (!target.isEmpty() && choice.target.isEmpty()) {
            applyScanKindParameters(target, merged);
            // Without an active device profile the key is left out, and the log line in
            // dispatchAcquisitionStart then prints channelNumber=0.
            if (profile) {
                target.insert(QStringLiteral("channelNumber"), channelNumberOf(*profile));
            }
            choice.target = std::move(target);
            choice.objectId = id;
        } else if (target.isEmpty()) {
            TYX_LOG_WARN(kCategory, "startAcquisitionForObjects: scan_target empty for object_id=" + id.toStdString() +
                                        "; rejecting: scan-target-unavailable");
        }
        choice.matched.append(id);
        if (AcquisitionObjectState* record = acquisitionObjectRecord(analysis_.store.objects, id.toStdString())) {
            // The record is queued even when its own target came out empty; if no object gave a
            // target, startAcquisitionForObjects puts them all back to their resting status.
            record->status = ObjectAcquisitionStatus::Queued;
        }
    }
    return choice;
}

void DesktopAppController::dispatchAcquisitionStart(const QVariantMap& target, const QString& objectId) {
    const std::string id = objectId.toStdString();
    // The conditions are captured before the device starts, so they describe the start of the run
    // and not a later change of settings. acquiredSpectrumMap puts them into the spectrum, and a
    // refused start erases them.
    analysis_.acquisitionContexts[id] = conditions_.acquisitionContext(id);
    deviceAdapter_.setSessionCommandTimeoutMs(static_cast<int>(currentSettings().acquisition.scanTimeoutMs));
    TYX_LOG_INFO(kCategory, "startAcquisitionForObjects: dispatching scan target to DeviceAdapter; object_id=" + id +
                                ", taskKind=" + target.value(QStringLiteral("taskKind")).toString().toStdString() +
                                ", scanMode=" + target.value(QStringLiteral("scanMode")).toString().toStdString() +
                                ", channelNumber=" +
                                std::to_string(target.value(QStringLiteral("channelNumber")).toULongLong()));
    // Timer and busy flag are reset so that nothing left from the previous run holds back the
    // first poll of this one; finishAcquisitionStart starts the timer again once the device has
    // accepted.
    acquisitionPollTimer_.stop();
    acquisitionPollBusy_.exchange(false);
    // Set before the task is queued, so that the reply finds it set whichever way it comes,
    // through the worker or through the fallback. Until then it blocks a second start.
    acquisitionStartPending_ = true;
    // The fallback ends in the same place as a real refusal, so the pending flag is cleared and
    // the object leaves "queued" even when the task does not run.
    const auto refused = [this, objectId] {
        finishAcquisitionStart(false, deviceAdapter_.acquisitionSnapshot(), deviceAdapter_.deviceStatus(), objectId);
    };
    enqueueWorkerTask(
        "acquisition-start",
        [this, target, objectId] {
            const bool accepted = deviceAdapter_.startAcquisition(target);
            QVariantMap snapshot = deviceAdapter_.acquisitionSnapshot();
            QVariantMap status = deviceAdapter_.deviceStatus();
            // The level is tested first because the message converts the whole spectrum to a list
            // just to print its length.
            if (logEnabled(kInfo)) {
                TYX_LOG_INFO(kCategory,
                             std::string("startAcquisitionForObjects: DeviceAdapter start returned; started=") +
                                 trueFalse(accepted) + ", state=" +
                                 snapshot.value(QStringLiteral("state")).toString().toStdString() + ", spectrum_size=" +
                                 std::to_string(snapshot.value(QStringLiteral("spectrumCounts")).toList().size()) +
                                 ", last_error=" + snapshot.value(QStringLiteral("lastError")).toString().toStdString());
            }
            postToGui([this, accepted, snapshot = std::move(snapshot), status = std::move(status), objectId] {
                finishAcquisitionStart(accepted, snapshot, status, objectId);
            });
        },
        refused);
}

void DesktopAppController::finishAcquisitionStart(bool accepted, const QVariantMap& snapshot,
                                                  const QVariantMap& deviceStatus, const QString& objectId) {
    // Cleared before the branches, so an accepted and a refused start both free it; after an
    // accepted one currentAcquisitionObjectId_ takes over blocking a second start.
    acquisitionStartPending_ = false;
    connection_.showStatus(deviceStatus);
    acquisitionActions_.setAcquisitionSnapshot(snapshot);
    if (accepted) {
        // The run is opened in runResults_ here, and closeRunKeepingData and
        // finalizeAcquisitionStop later ask it whether the run is still open. The poll timer comes
        // last, so the first poll finds the object id, the watchdog and the interval saves set up.
        runResults_.runStarted(objectId.toStdString());
        currentAcquisitionObjectId_ = objectId;
        runWatchdog_.restart();
        intervalSaves_.arm(acquisitionSessionGeneration_);
        acquisitionActions_.setResultNotice(QString());
        setObjectStatus(objectId, QStringLiteral("scanning"));
        if (!acquisitionPollTimer_.isActive()) {
            acquisitionPollTimer_.start();
        }
        return;
    }
    // The conditions kept for this start must go, or the object's next finished spectrum would
    // carry those of a run that did not happen.
    analysis_.acquisitionContexts.erase(objectId.toStdString());
    currentAcquisitionObjectId_.clear();
    acquisitionPollTimer_.stop();
    // Also in the continuous modes: the page must not show a run the device refused.
    acquisitionActions_.setAcquisitionRunning(false);
    acquisitionActions_.refuseStart(snapshot.value(QStringLiteral("lastError")).toString());
    setObjectStatus(objectId, restingStatus(analysis_.store.objects, objectId));
}

// ---------------------------------------------------------------------------------------------
// Polls

void DesktopAppController::finishAcquisitionPoll(const QVariantMap& snapshot, const QVariantMap& deviceStatus) {
    // Second check of the stop flag, for a poll that had already left the worker when the user
    // stopped. Its snapshot is older than the stop, so it is dropped instead of putting the run
    // back on the page.
    if (acquisitionStopRequested_.load()) {
        acquisitionPollBusy_.exchange(false);
        return;
    }
    const bool connected = deviceStatus.value(QStringLiteral("connected")).toBool();
    connection_.showStatus(deviceStatus);

    if (!connected) {
        // The link is gone (or being re-established): the run ends here on the GUI side with
        // what it acquired; no stop can reach the device.
        const QVariantMap ended = markedAsIncomplete(
            endedRunSnapshot(snapshot, deviceStatus.value(QStringLiteral("lastError")).toString()),
            QStringLiteral("device-lost"));
        // The timer stops first, so no further poll is asked for while the run is being closed.
        acquisitionPollTimer_.stop();
        acquisitionActions_.setAcquisitionRunning(false);
        // The final snapshot is shown while the object id is still set; the exchange below then
        // takes the id out, so a new start is possible and a session-lost signal that follows
        // finds no run to close a second time.
        const QVariantMap shown = showFinalSnapshot(ended, currentAcquisitionObjectId_.toStdString());
        const QString objectId = std::exchange(currentAcquisitionObjectId_, QString());
        closeRunKeepingData(objectId, ended, shown, RunEndReason::DeviceLost);
        acquisitionPollBusy_.exchange(false);
        return;
    }

    // Only a run the device calls active can be silent: a finished one sends no more data by
    // nature and is dealt with below.
    if (snapshot.value(QStringLiteral("active")).toBool() && runWatchdog_.silentTooLong(snapshot)) {
        endSilentRun(deviceStatus);
        acquisitionPollBusy_.exchange(false);
        return;
    }

    // Examples for the rule below: an inactive run in "stopped" ends in a counted mode but not in
    // a continuous one, while "completed" ends both. As long as `active` is true nothing ends
    // here, whatever the state says.
    const QString state = snapshot.value(QStringLiteral("state")).toString();
    const bool active = snapshot.value(QStringLiteral("active")).toBool();
    const QString mode = snapshot.value(QStringLiteral("scanMode")).toString();
    // A continuous mode ends only by a stop, unless the run reached a target its mode honours
    // (a spot in "auto" ends at the settings' live time).
    const bool ends =
        !active && isTerminalScanState(state) && (!isContinuousScanMode(mode) || state == QLatin1String("completed"));
    // Two versions go on from here: `shown`, without the point spectra, for the page and the
    // cache, and `snapshot`, still complete, for the object's record.
    QVariantMap shown = stripPointSpectra(snapshot);
    const std::string current = currentAcquisitionObjectId_.toStdString();
    // The run's last counts get a pass of their own.
    livePasses_.enrich(shown, current, ends);
    if (!current.empty()) {
        analysis_.store.snapshotCache[current] = shown;
    }
    const QVariantList counts = shown.value(QStringLiteral("spectrumCounts")).toList();
    const int countRate = shown.value(QStringLiteral("countRate")).toInt();
    // The loop walks the whole spectrum for one log line, so it runs only at debug level and when
    // something is being counted.
    if (countRate >= 1 && logEnabled(kDebug)) {
        std::size_t nonzero = 0;
        double maxCount = 0.0;
        for (const QVariant& value : counts) {
            const double count = value.toDouble();
            nonzero += count > 0.0 ? 1 : 0;
            maxCount = std::max(maxCount, count);
        }
        TYX_LOG_DEBUG(kCategory, std::string("pollAcquisitionScan pushing snapshot to QML; active=") +
                                     trueFalse(shown.value(QStringLiteral("active")).toBool()) +
                                     ", state=" + shown.value(QStringLiteral("state")).toString().toStdString() +
                                     ", spectrum_size=" + std::to_string(counts.size()) +
                                     ", nonzero_channels=" + std::to_string(nonzero) +
                                     ", max_count=" + foundation::format_fixed(maxCount, 6) +
                                     ", count_rate=" + std::to_string(countRate));
    }
    const QString selected = acquisitionActions_.selectedObjectId();
    // While the user looks at another object, the run goes on without taking over the page; its
    // latest state waits in the snapshot cache.
    if (selected.isEmpty() || selected == currentAcquisitionObjectId_) {
        acquisitionActions_.setAcquisitionSnapshot(shown);
    }

    const QVariantMap recorded = withLiveLabels(snapshot, shown);
    // Called on each poll, but it returns without storing anything while the run is active, so the
    // object's spectrum is replaced once the run has ended. The id comes from
    // currentAcquisitionObjectId_, which is why that is cleared only at the very end.
    rebuildAcquisitionSnapshot(recorded);

    if (active) {
        intervalSaves_.saveWhenDue(currentAcquisitionObjectId_.toStdString(), acquisitionSessionGeneration_, recorded);
    }
    if (ends) {
        // A copy, because the calls below need the id and the member is cleared after them.
        const QString objectId = currentAcquisitionObjectId_;
        if (!objectId.isEmpty()) {
            analysis_.store.snapshotCache[objectId.toStdString()] = shown;
        }
        acquisitionPollTimer_.stop();
        acquisitionActions_.setAcquisitionRunning(false);
        if (state == QLatin1String("completed")) {
            // The spectrum was put into the store by rebuildAcquisitionSnapshot above, so the
            // analysis started by the selection and the conclusion of the run both find the
            // finished counts.
            setObjectStatus(objectId, QStringLiteral("completed"));
            const std::string id = objectId.toStdString();
            selectionAnalysis_.select(id);
            runResults_.concludeRun(id, RunEndReason::Completed);
        } else if (state == QLatin1String("failed") || state == QLatin1String("error")) {
            // What the run acquired before the device gave up is kept, marked incomplete.
            closeRunKeepingData(objectId, markedAsIncomplete(recorded, QStringLiteral("device-error")), shown,
                                RunEndReason::DeviceError);
        }
        // A run that ended as "stopped" has had its stop; after any other end the device is told
        // to stop as well. This goes through the worker so the GUI thread does not wait for the
        // device.
        if (state != QLatin1String("stopped")) {
            enqueueWorkerTask("acquisition-completion-stop",
                              [this] { (void)deviceAdapter_.dispatchAcquisitionCompletionStop(); }, {});
        }
        currentAcquisitionObjectId_.clear();
    }
    acquisitionPollBusy_.exchange(false);
}

// Shows a run's last state, with the same final live pass as a normal end, and returns what was
// shown so the caller can cache that version. The point spectra are stripped from it, so the
// caller must take them from its own snapshot.
QVariantMap DesktopAppController::showFinalSnapshot(const QVariantMap& snapshot, const std::string& objectId) {
    QVariantMap shown = stripPointSpectra(snapshot);
    livePasses_.enrich(shown, objectId, true);
    acquisitionActions_.setAcquisitionSnapshot(shown);
    return shown;
}

void DesktopAppController::closeRunKeepingData(const QString& objectId, const QVariantMap& snapshot,
                                               const QVariantMap& shown, RunEndReason reason) {
    if (objectId.isEmpty()) {
        return;  // no run of ours: nothing to attribute the spectrum to
    }
    const std::string id = objectId.toStdString();
    // A lost link can be noticed by a poll and by the session-lost signal, and a user's stop can
    // cross both. The first to arrive closes the run; the others end here and cannot overwrite its
    // result.
    if (!runResults_.runStillOpen(id)) {
        return;  // its end came by another road first; the adapter has let its points go since
    }
    analysis_.store.snapshotCache[id] = shown;
    const QVariantMap recorded = withLiveLabels(snapshot, shown);
    const bool hasCounts = anyPositive(snapshot.value(QStringLiteral("spectrumCounts")).toList());
    if (hasCounts) {
        // The id is passed explicitly because the callers for a lost link, a timeout and a lost
        // session have already cleared currentAcquisitionObjectId_; without it the spectrum would
        // go to the selected object.
        rebuildAcquisitionSnapshot(recorded, id);
        runResults_.concludeRun(id, reason);
    } else {
        runResults_.endEmptyRun(id, reason);  // nothing was measured: nothing to save
    }
    // Looked up after the rebuild, so "completed" needs both counts in this run and a spectrum
    // that really reached the store.
    const bool recordedCounts = analysis_.store.spectrumMaps.contains(id) && hasCounts;
    setObjectStatus(objectId, recordedCounts ? QStringLiteral("completed") : QStringLiteral("idle"));
    announceRunEnd(objectId, snapshot);
}

void DesktopAppController::endSilentRun(const QVariantMap& deviceStatus) {
    // Rounds up to whole seconds, so the message does not name a time shorter than the limit: 1500
    // ms reads 2 s, 30000 ms stays 30 s.
    const int seconds = int((currentSettings().acquisition.scanTimeoutMs + 999) / 1000);
    QString link = deviceStatus.value(QStringLiteral("source")).toString();
    if (link.isEmpty()) {
        link = QStringLiteral("设备");
    }
    const QString reason = QStringLiteral("%1 在 %2 s 内没有发送数据").arg(link).arg(seconds);
    TYX_LOG_WARN(kCategory, "acquisition run timed out: no frame for " + std::to_string(seconds) + " s from " +
                                link.toStdString());
    // The adapter ends its run too and hands over what it measured, point spectra and all.
    QVariantMap ended = deviceAdapter_.endAcquisitionWithoutDevice();
    // These three values overwrite whatever the adapter reports, so a run ended by silence is
    // shown with the timeout as its reason. They are set before the incomplete mark and before
    // anything is shown or stored.
    ended.insert(QStringLiteral("active"), false);
    ended.insert(QStringLiteral("state"), QStringLiteral("error"));
    ended.insert(QStringLiteral("lastError"), reason);
    ended = markedAsIncomplete(ended, QStringLiteral("timeout"));
    acquisitionPollTimer_.stop();
    acquisitionActions_.setAcquisitionRunning(false);
    const QVariantMap shown = showFinalSnapshot(ended, currentAcquisitionObjectId_.toStdString());
    const QString objectId = std::exchange(currentAcquisitionObjectId_, QString());
    closeRunKeepingData(objectId, withLiveLabels(ended, shown), shown, RunEndReason::Timeout);
    // The device may still be computing: it is told to stop, as after a completed run.
    enqueueWorkerTask("acquisition-timeout-stop", [this] { (void)deviceAdapter_.dispatchAcquisitionCompletionStop(); },
                      {});
}

// ---------------------------------------------------------------------------------------------
// Stop

bool DesktopAppController::stopAcquisition() {
    // Stops in two steps. Here the page is released at once and what is already held is saved;
    // then the worker stops the device, and finalizeAcquisitionStop records the final counts when
    // they come back.
    TYX_LOG_INFO(kCategory, "stopAcquisition entered");
    // Raised before anything else, so that a queued poll returns without touching the device and
    // one already on its way back is dropped in finishAcquisitionPoll.
    acquisitionStopRequested_.store(true);
    // The new value travels with the stop task. A start or another stop raises it again, and the
    // finalisation then sees that it has been overtaken.
    const std::uint64_t generation = ++acquisitionSessionGeneration_;
    acquisitionPollTimer_.stop();
    acquisitionPollBusy_.exchange(false);
    acquisitionActions_.setAcquisitionRunning(false);

    const bool changed = revertPendingObjectsToIdle(analysis_.store.objects);
    if (changed) {
        TYX_LOG_INFO(kCategory, "stopAcquisition: reverted scanning/queued objects to idle");
        acquisitionActions_.setAnalysisObjects(buildScanObjectRows());
    }

    // Copied because the member is cleared below, while the worker task and its fallback still
    // need the id.
    const QString objectId = currentAcquisitionObjectId_;
    if (!objectId.isEmpty()) {
        const std::string id = objectId.toStdString();
        const QVariantMap lastShown = acquisitionActions_.acquisitionSnapshot();
        analysis_.store.snapshotCache[id] = lastShown;
        // Marks a spectrum the object already holds as incomplete when the run was cut short, and
        // does so before persist, so the mark is saved with it. With no cached spectrum there is
        // nothing to mark yet.
        if (const auto cached = analysis_.store.spectrumMaps.find(id);
            cached != analysis_.store.spectrumMaps.end() && stoppedShortOfTarget(lastShown)) {
            copyRunEndMark(markedAsIncomplete(lastShown, QStringLiteral("stopped")), cached->second);
        }
        // Saves what is held now, before the device has answered, so these counts do not depend on
        // the stop succeeding.
        runResults_.persist(id);
        const auto cached = analysis_.store.spectrumMaps.find(id);
        if (cached != analysis_.store.spectrumMaps.end()) {
            const QVariantList counts = cached->second.value(QStringLiteral("spectrumCounts")).toList();
            AcquisitionObjectState* record = acquisitionObjectRecord(analysis_.store.objects, id);
            // The record was set back to idle above; when its stored spectrum has counts it is
            // raised to completed again, with its figures read from that stored map and not from
            // the live snapshot.
            if (!counts.isEmpty() && record != nullptr) {
                record->hasSpectrum = true;
                record->status = ObjectAcquisitionStatus::Completed;
                record->channelCount = static_cast<std::uint64_t>(counts.size());
                record->liveTimeSeconds = cached->second.value(QStringLiteral("liveTimeSeconds")).toDouble();
                record->acquiredAt = cached->second.value(QStringLiteral("acquiredAt")).toString().toStdString();
                acquisitionActions_.setAnalysisObjects(buildScanObjectRows());
            }
        }
    }
    // Frees the page for a new start before the stop has been answered. Such a start raises the
    // generation, and this stop's finalisation then keeps only its point spectra.
    currentAcquisitionObjectId_.clear();

    // Used when the task is not run by the worker: the same finalisation, with the adapter's last
    // snapshot and no point spectra.
    const auto finalizeWithoutDevice = [this, objectId, generation] {
        finalizeAcquisitionStop(deviceAdapter_.acquisitionSnapshot(), deviceAdapter_.deviceStatus(), objectId,
                                generation, {});
    };
    enqueueWorkerTask(
        "acquisition-stop",
        [this, objectId, generation] {
            const bool stopped = deviceAdapter_.stopAcquisition();
            QVariantMap snapshot = deviceAdapter_.acquisitionSnapshot();
            SharedPointSpectra points;
            // The point spectra are unpacked here on the worker, since for a map that can be a lot
            // of data, and are passed on as a shared pointer. Without an object there is nobody to
            // keep them for.
            if (!objectId.isEmpty()) {
                points = pointSpectraFromSnapshot(snapshot);
            }
            QVariantMap status = deviceAdapter_.deviceStatus();
            if (!stopped) {
                TYX_LOG_WARN(kCategory, "stopAcquisition: device_adapter returned false; last_error=" +
                                            snapshot.value(QStringLiteral("lastError")).toString().toStdString());
            }
            // The lambda is mutable so that the points can be moved on to finalizeAcquisitionStop.
            postToGui([this, snapshot = std::move(snapshot), status = std::move(status), objectId, generation,
                       points = std::move(points)]() mutable {
                finalizeAcquisitionStop(snapshot, status, objectId, generation, std::move(points));
            });
        },
        finalizeWithoutDevice);
    // True says that the stop was requested. A stop the device does not confirm shows up in the
    // log, and the finalisation runs all the same.
    return true;
}

void DesktopAppController::finalizeAcquisitionStop(const QVariantMap& snapshot, const QVariantMap& deviceStatus,
                                                   const QString& objectId, std::uint64_t generation,
                                                   SharedPointSpectra points) {
    const std::string id = objectId.toStdString();
    // A newer start or stop owns the page and the stop flag by now, so neither is touched. The
    // point spectra are still stored under their object, because nothing else would bring them
    // back.
    if (generation != acquisitionSessionGeneration_) {
        if (!id.empty() && points) {
            analysis_.pointSpectra[id] = std::move(points);
        }
        TYX_LOG_INFO(kCategory, "stopAcquisition finalize skipped: superseded by newer session");
        return;
    }
    acquisitionPollTimer_.stop();
    acquisitionPollBusy_.exchange(false);
    currentAcquisitionObjectId_.clear();

    // Objects may have been queued again since stopAcquisition reverted them, so the pass is
    // repeated, and the rows are rebuilt only if it changed something.
    const bool changed = revertPendingObjectsToIdle(analysis_.store.objects);
    if (changed) {
        acquisitionActions_.setAnalysisObjects(buildScanObjectRows());
    }
    connection_.showStatus(deviceStatus);
    acquisitionActions_.setAcquisitionRunning(false);

    // A run stopped at progress 40 is marked incomplete; one at 100, or a continuous run that
    // reports no progress, goes on as it is.
    const QVariantMap ended =
        stoppedShortOfTarget(snapshot) ? markedAsIncomplete(snapshot, QStringLiteral("stopped")) : snapshot;
    const QVariantMap shown = showFinalSnapshot(ended, id);
    // The page has been updated above in either case, but the record is left to whoever closed the
    // run. The flag has to be lowered here too, or later polls would be ignored.
    if (!id.empty() && !runResults_.runStillOpen(id)) {
        acquisitionStopRequested_.store(false);
        return;  // its end came by another road first
    }
    if (!id.empty()) {
        // Stored before rebuildAcquisitionSnapshot runs: it is given `shown`, which has no point
        // spectra, and finds them through this map instead.
        if (points) {
            analysis_.pointSpectra[id] = std::move(points);
        }
        analysis_.store.snapshotCache[id] = shown;
    }
    // rebuildAcquisitionSnapshot gets no explicit id here and takes the current one, so the
    // stopped object is put in that place for the call and the previous value is restored
    // afterwards.
    const QString kept = std::exchange(currentAcquisitionObjectId_, objectId);
    const bool recorded = rebuildAcquisitionSnapshot(shown);
    if (!id.empty()) {
        if (recorded) {
            runResults_.concludeRun(id, RunEndReason::Stopped);
        } else {
            runResults_.endEmptyRun(id, RunEndReason::Stopped);
        }
        announceRunEnd(objectId, shown);
    }
    currentAcquisitionObjectId_ = kept;
    // Lowered last, so no poll result is taken while the final spectrum is being recorded.
    acquisitionStopRequested_.store(false);
}

// ---------------------------------------------------------------------------------------------
// Selection, session loss, removed objects

void DesktopAppController::onAcquisitionObjectSelected(const QString& objectId) {
    // The object being measured needs nothing here: the next poll puts its live snapshot on the
    // page.
    if (objectId.isEmpty() || objectId == currentAcquisitionObjectId_) {
        return;
    }
    const std::string id = objectId.toStdString();
    // Without this reset the page would go on showing the previous object's spectrum under the new
    // selection.
    if (!analysis_.store.hasSpectrum(id)) {
        acquisitionActions_.setAcquisitionSnapshot(makeAcquisitionStatusSnapshot(QStringLiteral("idle"), false, {}));
        return;
    }
    QVariantMap shown = analysis_.store.sharedStateFor(id);
    // The shared state is preferred. When there is none, a snapshot is put together from the
    // stored spectrum, gets its labels from a full live pass and goes into the snapshot cache.
    if (shown.isEmpty()) {
        shown = cachedAcquisitionSnapshot(id);
        if (!shown.isEmpty()) {
            livePasses_.enrich(shown, id, true);
            analysis_.store.snapshotCache[id] = shown;
        }
    }
    acquisitionActions_.setAcquisitionSnapshot(shown);
}

void DesktopAppController::cleanupOnSessionLost(const QString& reason) {
    const auto level = reason == kUserDisconnectReason ? foundation::logging::LogLevel::Info
                                                       : foundation::logging::LogLevel::Warn;
    TYX_LOG(level, "app", "cleanupOnSessionLost reason=\"" + reason.toStdString() + "\"");
    acquisitionPollBusy_.exchange(false);
    // Taken out and cleared in one step, so a second signal for the same loss finds no run and
    // leaves at the empty check below.
    const QString objectId = std::exchange(currentAcquisitionObjectId_, QString());

    // Only the waiting rows are patched here, and the stored records get the same change below, so
    // that page and store agree. The lost run's object becomes idle for now and is set to its
    // final status by closeRunKeepingData.
    QVariantList rows = acquisitionActions_.analysisObjects();
    bool rowsChanged = false;
    for (QVariant& entry : rows) {
        QVariantMap row = entry.toMap();
        const QString status = row.value(QStringLiteral("status")).toString();
        if (status == QLatin1String("scanning") || status == QLatin1String("queued")) {
            row.insert(QStringLiteral("status"), QStringLiteral("idle"));
            entry = row;
            rowsChanged = true;
        }
    }
    revertPendingObjectsToIdle(analysis_.store.objects);
    if (rowsChanged) {
        acquisitionActions_.setAnalysisObjects(rows);
    }
    if (objectId.isEmpty()) {
        return;
    }
    // The adapter kept the run with the reason: minutes of counts are stored, not dropped.
    const std::uint64_t generation = acquisitionSessionGeneration_;
    // The adapter is read on the worker, and the result comes back with the generation of this
    // moment. If the user starts or stops another run first, finalizeAfterSessionLoss sees a
    // different number.
    enqueueWorkerTask(
        "acquisition-session-lost",
        [this, objectId, generation, reason] {
            // The reason of the signal is a fallback: an error the adapter recorded itself is
            // kept, and a run that had already ended properly keeps its state.
            QVariantMap snapshot = endedRunSnapshot(deviceAdapter_.acquisitionSnapshot(), reason);
            postToGui([this, snapshot = std::move(snapshot), objectId, generation] {
                finalizeAfterSessionLoss(snapshot, objectId, generation);
            });
        },
        {});
}

void DesktopAppController::finalizeAfterSessionLoss(const QVariantMap& snapshot, const QString& objectId,
                                                    std::uint64_t generation) {
    // As after an overtaken stop, only the point spectra are kept, so an old run's snapshot cannot
    // appear over the new one.
    if (generation != acquisitionSessionGeneration_) {
        if (SharedPointSpectra points = pointSpectraFromSnapshot(snapshot)) {
            analysis_.pointSpectra[objectId.toStdString()] = std::move(points);
        }
        return;
    }
    const QVariantMap ended = markedAsIncomplete(snapshot, QStringLiteral("device-lost"));
    const QVariantMap shown = showFinalSnapshot(ended, objectId.toStdString());
    // If a poll noticed the lost link first and closed this run, the open check inside this call
    // makes it do nothing.
    closeRunKeepingData(objectId, ended, shown, RunEndReason::DeviceLost);
}

void DesktopAppController::forgetRemovedObject(const std::string& objectId) {
    const QString id = fromUtf8(objectId);
    // Read before anything is erased or the rows are replaced, while the selection still has its
    // earlier value. It decides whether the page has to drop the snapshot it shows.
    const bool concerned = acquisitionActions_.selectedObjectId() == id || selectionBeforeRemoval_ == id ||
                           currentAcquisitionObjectId_ == id;
    analysis_.store.eraseObject(objectId);
    runResults_.forget(objectId);
    livePasses_.forget(objectId);
    analysis_.pointSpectra.erase(objectId);
    analysis_.spatialDistributions.erase(objectId);
    // Has to follow eraseObject, since the rows are built from the store; the other way round the
    // removed object would still be listed.
    acquisitionActions_.setAnalysisObjects(buildScanObjectRows());
    if (concerned) {
        currentAcquisitionObjectId_.clear();
        acquisitionActions_.setAcquisitionSnapshot(makeAcquisitionStatusSnapshot(QStringLiteral("idle"), false, {}));
    }
    analysisPublisher_.republish();
}

// ---------------------------------------------------------------------------------------------
// The snapshot kept per object

bool DesktopAppController::rebuildAcquisitionSnapshot(const QVariantMap& snapshot, const std::string& explicitId) {
    // Turns a finished snapshot into the object's stored spectrum and updates record, rows and
    // published profile. For a running or empty snapshot it returns false and leaves the store as
    // it is, which is why polls may call it each time.
    if (!isFinishedSpectrumSnapshot(snapshot)) {
        return false;
    }
    const std::string id = finishedAcquisitionObjectId(explicitId);
    if (id.empty()) {
        return false;
    }
    // The device's own time is kept when it gives one; otherwise the moment of recording is used,
    // in UTC with milliseconds. The same text goes into the record and the map.
    QString acquiredAt = snapshot.value(QStringLiteral("acquiredAt")).toString();
    if (acquiredAt.isEmpty()) {
        acquiredAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    }
    // A copy of the record, not a reference, so it stays valid whatever the calls below do to the
    // object list.
    const AcquisitionObjectState record = markObjectAcquired(id, snapshot, acquiredAt);
    analysis_.store.currentObjectId = id;
    // Points are replaced only when the snapshot brings some. A stripped snapshot, as after a
    // stop, leaves those stored just before in place.
    if (SharedPointSpectra points = pointSpectraFromSnapshot(snapshot)) {
        analysis_.pointSpectra[id] = std::move(points);
    }
    acquisitionActions_.setAnalysisObjects(buildScanObjectRows());

    const auto cachedPoints = analysis_.pointSpectra.find(id);
    // The entry may exist and still hold a null pointer, so the pointer is tested before it is
    // followed.
    const bool hasCachedPoints =
        cachedPoints != analysis_.pointSpectra.end() && cachedPoints->second && !cachedPoints->second->empty();
    // Must come before the recorded conditions are erased below, because acquiredSpectrumMap reads
    // them from there.
    QVariantMap map = acquiredSpectrumMap(record, snapshot, hasCachedPoints ? cachedPoints->second.get() : nullptr);
    // The conditions a run recorded at its start go with its spectrum, once: from here the map
    // carries them to every save.
    analysis_.acquisitionContexts.erase(id);
    map.insert(QStringLiteral("acquiredAt"), acquiredAt);
    copyRunEndMark(snapshot, map);
    const QVariantList counts = snapshot.value(QStringLiteral("spectrumCounts")).toList();
    // Compared before the new map is stored, since afterwards old and new would be the same. When
    // the counts are equal, as when one spectrum is recorded twice, the cached analysis and its
    // maps stay; a first or different spectrum drops them.
    const auto previous = analysis_.store.spectrumMaps.find(id);
    const bool spectrumChanged = previous == analysis_.store.spectrumMaps.end() ||
                                 previous->second.value(QStringLiteral("spectrumCounts")).toList() != counts;
    analysis_.store.spectrumMaps[id] = std::move(map);
    if (spectrumChanged) {
        // The maps of an earlier run belong to its spectrum only.
        dropCachedAnalysisResult(analysis_, id);
        analysis_.spatialDistributions.erase(id);
    }
    // A line with point spectra is selected again so that its profile along the line is worked
    // out. When that succeeds nothing more is published here; otherwise, and for other kinds, the
    // plain profile is published below.
    if (record.kind == models::GeometryKind::Line && hasCachedPoints && projectEntryController_.has_active_project() &&
        selectionAnalysis_.reselect(id)) {
        return true;
    }
    return analysisPublisher_.publishProfileForObject(id);
}

std::string DesktopAppController::finishedAcquisitionObjectId(const std::string& explicitId) const {
    // The first id that is not empty wins: the caller's, then the running object, then the
    // selected one, and last the store's current object. The result is empty only if all four are,
    // and nothing is recorded then.
    for (const std::string& candidate : {explicitId, currentAcquisitionObjectId_.toStdString(),
                                         acquisitionActions_.selectedObjectId().toStdString()}) {
        if (!candidate.empty()) {
            return candidate;
        }
    }
    return analysis_.store.currentObjectId;
}

AcquisitionObjectState DesktopAppController::markObjectAcquired(const std::string& id, const QVariantMap& snapshot,
                                                                 const QString& acquiredAt) {
    auto& objects = analysis_.store.objects;
    auto record = std::find_if(objects.begin(), objects.end(), [&id](const auto& o) { return o.id == id; });
    // A spectrum whose object is not in the list is not thrown away: a point object is added for
    // it, with its id as its name.
    if (record == objects.end()) {
        AcquisitionObjectState added;
        added.id = id;
        added.name = id;
        added.kind = models::GeometryKind::Point;
        added.color = "#1976D2";
        objects.push_back(std::move(added));
        // push_back can move the whole vector and make the old iterator invalid, so the new
        // element is looked up again from the end.
        record = std::prev(objects.end());
    }
    record->status = ObjectAcquisitionStatus::Completed;
    record->hasSpectrum = true;
    record->channelCount = static_cast<std::uint64_t>(snapshot.value(QStringLiteral("spectrumCounts")).toList().size());
    record->liveTimeSeconds = snapshotLiveTimeSeconds(snapshot);
    record->acquiredAt = acquiredAt.toStdString();
    record->taskId = snapshot.value(QStringLiteral("taskId")).toString().toStdString();
    record->incomplete = snapshot.value(QStringLiteral("incomplete")).toBool();
    return *record;
}

QVariantMap DesktopAppController::acquiredSpectrumMap(const AcquisitionObjectState& record, const QVariantMap& snapshot,
                                                      const models::PointSpectra* cachedPoints) const {
    const QVariantList counts = snapshot.value(QStringLiteral("spectrumCounts")).toList();
    int pointChannels = snapshot.value(QStringLiteral("pointSpectrumChannelCount")).toInt();
    // The snapshot's channel count goes first; when it is missing or 0, the count comes from the
    // point spectra held for the object.
    if (pointChannels < 1 && cachedPoints != nullptr) {
        pointChannels = static_cast<int>(cachedPoints->channel_count);
    }
    const QString name = record.name.empty() ? fromUtf8(record.id) : fromUtf8(record.name);
    // The energy range and calibration come from the instrument settings in force when this is
    // called, with the calibration made for the actual number of channels.
    const double maxEnergy = conditions_.instrumentMaxEnergyKev();
    const EnergyCalibrationCoefficients calibration =
        conditions_.instrumentCalibration(static_cast<std::uint64_t>(counts.size()), maxEnergy);
    const RecordedRealTime realTime = snapshotRealTime(snapshot);

    QVariantMap map;
    map.insert(QStringLiteral("profileId"), fromUtf8(record.id));
    map.insert(QStringLiteral("profileName"), name);
    map.insert(QStringLiteral("profileType"), analysisGeometryKindName(static_cast<int>(record.kind)));
    map.insert(QStringLiteral("spectrumName"), name);
    map.insert(QStringLiteral("spectrumCounts"), counts);
    // Fields that an analysis fills start empty, so a new spectrum does not carry the fit, maps or
    // figures of an earlier one.
    map.insert(QStringLiteral("backgroundCounts"), QVariantList{});
    map.insert(QStringLiteral("fittedCounts"), QVariantList{});
    map.insert(QStringLiteral("peakLabels"), snapshot.value(QStringLiteral("peakLabels")).toList());
    map.insert(QStringLiteral("identificationRows"), snapshot.value(QStringLiteral("identificationRows")).toList());
    map.insert(QStringLiteral("pointSpectra"), QVariantList{});
    // The map carries the number of point spectra, not the spectra: these stay in
    // analysis_.pointSpectra. The held ones are counted when there are any, otherwise the
    // snapshot's figure is taken.
    map.insert(QStringLiteral("pointSpectrumCount"), cachedPoints != nullptr
                                                         ? static_cast<int>(cachedPoints->size())
                                                         : snapshot.value(QStringLiteral("pointSpectrumCount")).toInt());
    map.insert(QStringLiteral("pointSpectrumChannelCount"), pointChannels);
    map.insert(QStringLiteral("lineDistributions"), QVariantList{});
    map.insert(QStringLiteral("elementMaps"), QVariantList{});
    map.insert(QStringLiteral("selectedMapSelectorId"), QString());
    map.insert(QStringLiteral("heatmapDataMethod"), QStringLiteral("interpolated"));
    map.insert(QStringLiteral("quantResultRows"), QVariantList{});
    map.insert(QStringLiteral("liveTimeSeconds"), snapshotLiveTimeSeconds(snapshot));
    map.insert(QStringLiteral("realTimeSeconds"), realTime.seconds);
    map.insert(QStringLiteral("hasRecordedRealTime"), realTime.recorded);
    // Present on the first recording after a start. The caller erases the entry afterwards, so an
    // object recorded without a start of its own gets no conditions here.
    if (const auto context = analysis_.acquisitionContexts.find(record.id);
        context != analysis_.acquisitionContexts.end()) {
        map.insert(QStringLiteral("acquisitionContext"), acquisitionContextToVariantMap(context->second));
    }
    map.insert(QStringLiteral("channelCount"), QVariant::fromValue<qulonglong>(qulonglong(counts.size())));
    map.insert(QStringLiteral("maxEnergyKev"), maxEnergy);
    map.insert(QStringLiteral("calCToE"), QVariantList{calibration.c0, calibration.c1, calibration.c2});
    map.insert(QStringLiteral("calEToC"), QVariantList{calibration.e0, calibration.e1, calibration.e2});
    return map;
}

QVariantMap DesktopAppController::cachedAcquisitionSnapshot(const std::string& objectId) const {
    // Makes a page snapshot out of a stored spectrum, in the shape a completed run would have. An
    // empty map means that there is no stored spectrum or that it has no counts.
    const auto cached = analysis_.store.spectrumMaps.find(objectId);
    if (cached == analysis_.store.spectrumMaps.end()) {
        return {};
    }
    const QVariantList counts = cached->second.value(QStringLiteral("spectrumCounts")).toList();
    if (counts.isEmpty()) {
        return {};
    }
    QVariantMap map = makeAcquisitionStatusSnapshot(QStringLiteral("completed"), false, {});
    map.insert(QStringLiteral("spectrumCounts"), counts);
    // The stored map and the snapshot use different keys for the live time, so it is copied by
    // hand and not in the loop below.
    map.insert(QStringLiteral("liveTime"), cached->second.value(QStringLiteral("liveTimeSeconds")).toDouble());
    // With 100 a stored spectrum counts as having reached its target, so stoppedShortOfTarget
    // gives false for it.
    map.insert(QStringLiteral("progress"), 100);
    // These keys have the same name on both sides. One that the stored map lacks is inserted as an
    // invalid value, which reads as 0 or empty.
    for (const char* key : {"channelCount", "maxEnergyKev", "calCToE", "calEToC", "acquiredAt"}) {
        const QString name = QString::fromLatin1(key);
        map.insert(name, cached->second.value(name));
    }
    return map;
}

}  // namespace tyx::desktop
