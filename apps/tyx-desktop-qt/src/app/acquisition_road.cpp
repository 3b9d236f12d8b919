// The acquisition road: regions to scan targets, the start and its reply, the poll results, the
// user's stop and its finalisation, a lost connection or session, and the snapshot kept per
// analysis object. GUI thread, apart from the tasks handed to the worker.

#include "app/acquisition_road.h"

#include <QDateTime>
#include <QLocale>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "actions/acquisition_action_handler.h"
#include "actions/device_state_monitor.h"
#include "actions/image_action_handler.h"
#include "adapter/device_adapter.h"
#include "app/analysis_conditions.h"
#include "app/analysis_workspace.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_geometry.h"
#include "app/controller_helpers.h"
#include "app/controller_maps.h"
#include "app/controller_work_queue.h"
#include "app/image_regions.h"
#include "app/live_passes.h"
#include "app/settings_store.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/numbers.h"
#include "tyx/scan/scan_plan.h"
#include "tyx/settings/settings_snapshot.h"
#include "tyx/workstation/project_entry_controller.h"

namespace tyx::desktop {

namespace {

constexpr const char* kCategory = "acquisition";

// Where an object rests when no run of it goes on: "completed" while it holds a spectrum, so that
// a refused start takes no saved result's mark away; else "idle".
QString restingStatus(const std::vector<AcquisitionObjectState>& objects, const QString& objectId) {
    const std::optional<AcquisitionObjectState> object = findAcquisitionObject(objects, objectId.toStdString());
    return object && object->hasSpectrum ? QStringLiteral("completed") : QStringLiteral("idle");
}
constexpr auto kDebug = foundation::logging::LogLevel::Debug;
constexpr auto kInfo = foundation::logging::LogLevel::Info;

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

std::string orEmptyMark(const std::string& text) { return text.empty() ? std::string("<empty>") : text; }

const char* trueFalse(bool value) { return value ? "true" : "false"; }

bool logEnabled(foundation::logging::LogLevel level) { return foundation::logging::Logger::instance().enabled(level); }

QString overlayIdOf(const QVariantMap& overlay) {
    QString id = overlay.value(QStringLiteral("roiId")).toString();
    return id.isEmpty() ? overlay.value(QStringLiteral("id")).toString() : id;
}

// The channel number the electronics are set up with: the profile's initial channel number when
// it lies in 1..2^31-1 as a signed value (a -5 read into the unsigned field is not one), else 1.
qulonglong channelNumberOf(const settings::DeviceProfile& profile) {
    const auto value = static_cast<std::int32_t>(profile.tuning.initialChannelNum);
    return value >= 1 ? static_cast<qulonglong>(value) : 1U;
}

// Queued and scanning objects go back to idle; true when any did.
bool revertPendingObjectsToIdle(std::vector<AcquisitionObjectState>& objects) {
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
    snapshot.insert(QStringLiteral("peakLabels"), shown.value(QStringLiteral("peakLabels")));
    snapshot.insert(QStringLiteral("detectedElements"), shown.value(QStringLiteral("detectedElements")));
    return snapshot;
}

// A run the GUI closes without the device: inactive, in state "error" with a reason, whatever
// the adapter still says.
QVariantMap endedRunSnapshot(QVariantMap snapshot, const QString& fallbackReason) {
    if (!snapshot.value(QStringLiteral("active")).toBool() &&
        isTerminalScanState(snapshot.value(QStringLiteral("state")).toString())) {
        return snapshot;
    }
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
    bool known = false;
    const int progress = snapshot.value(QStringLiteral("progress")).toInt(&known);
    return known && progress >= 0 && progress < 100;
}

// A spectrum with counts from a run that is no longer active.
bool isFinishedSpectrumSnapshot(const QVariantMap& snapshot) {
    const QVariantList counts = snapshot.value(QStringLiteral("spectrumCounts")).toList();
    if (counts.isEmpty() || !anyPositive(counts)) {
        return false;
    }
    return !snapshot.value(QStringLiteral("active")).toBool() ||
           isTerminalScanState(snapshot.value(QStringLiteral("state")).toString());
}

// The ids a live acquisition target falls back on when the overlay has none.
void fillLiveTargetIds(QVariantMap& stored, const QString& roiId, std::string& imageAssetId,
                       std::string& targetSlotNodeId) {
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
    const scan::ScanTask& task = plan.tasks.front();
    const QString kindName = scanKindName(static_cast<int>(task.kind));
    target.insert(QStringLiteral("taskId"), fromUtf8(task.task_id));
    target.insert(QStringLiteral("taskKind"), kindName);
    target.insert(QStringLiteral("scanKind"), kindName);
    if (!name.empty()) {
        target.insert(QStringLiteral("name"), fromUtf8(name));
        target.insert(QStringLiteral("displayName"), fromUtf8(name));
    }
    target.insert(QStringLiteral("targetSlotNodeId"), fromUtf8(task.target_slot_node_id));
    target.insert(QStringLiteral("sourceAssetId"), fromUtf8(task.source_asset_id));
    target.insert(QStringLiteral("totalPoints"), static_cast<int>(std::min<std::uint64_t>(
                                                     plan.total_points, std::numeric_limits<int>::max())));
    target.insert(QStringLiteral("startPixelX"), task.start_pixel.x);
    target.insert(QStringLiteral("startPixelY"), task.start_pixel.y);
    target.insert(QStringLiteral("endPixelX"), task.end_pixel.x);
    target.insert(QStringLiteral("endPixelY"), task.end_pixel.y);
    target.insert(QStringLiteral("step"), static_cast<int>(task.step));
    return target;
}

// The region's sampling step: the line or map speed tier's over its span, 1 for a point.
int samplingStep(const settings::AcquisitionSettings& acquisition, int scanKind, const models::RoiGeometry& geometry) {
    const int dx = std::abs(geometry.x2 - geometry.x1);
    const int dy = std::abs(geometry.y2 - geometry.y1);
    if (scanKind == 1) {
        return sampling_step_for_speed_tier(fromUtf8(acquisition.line.samplingSpeed), std::max(dx, dy));
    }
    if (scanKind == 2) {
        return sampling_step_for_speed_tier(fromUtf8(acquisition.map.samplingSpeed), std::min(dx, dy));
    }
    return 1;
}

// The object's record, added when missing, marked completed with the snapshot's spectrum; a copy.
AcquisitionObjectState markObjectAcquired(std::vector<AcquisitionObjectState>& objects, const std::string& id,
                                          const QVariantMap& snapshot, const QString& acquiredAt) {
    auto record = std::find_if(objects.begin(), objects.end(), [&id](const auto& o) { return o.id == id; });
    if (record == objects.end()) {
        AcquisitionObjectState added;
        added.id = id;
        added.name = id;
        added.kind = models::GeometryKind::Point;
        added.color = "#1976D2";
        objects.push_back(std::move(added));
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

QString displayName(const AcquisitionObjectState* record, const std::string& id) {
    return record != nullptr && !record->name.empty() ? fromUtf8(record->name) : fromUtf8(id);
}

QString grouped(qulonglong value) { return QLocale::c().toString(value); }

}  // namespace

AcquisitionRoad::AcquisitionRoad(Parts parts, Callbacks callbacks)
    : parts_(parts),
      callbacks_(std::move(callbacks)),
      watchdog_(parts.settings),
      intervalSaves_({parts.deviceWork, parts.analysisWork, parts.device, parts.service, parts.analysis.store,
                      parts.projects, parts.page},
                     IntervalSaves::Callbacks{
                         .runGoing =
                             [this](const std::string& objectId, std::uint64_t generation) {
                                 return runGoingFor(objectId) && generation == generation_;
                             },
                         .spectrumMap =
                             [this](const AcquisitionObjectState& record, const QVariantMap& snapshot) {
                                 return acquiredSpectrumMap(record, snapshot, nullptr);
                             },
                         .analysisRequest = callbacks_.analysisRequest,
                         .storedResult = callbacks_.storedResult,
                         .unsavedChanged = callbacks_.publishUnsaved}) {}

void AcquisitionRoad::installHooks() {
    parts_.page.setObjectStartHandler(
        [this](const QList<QString>& ids, const QVariantMap& params) { return startForObjects(ids, params); });
    parts_.page.setStopAcquisitionHandler([this] { return stop(); });
    parts_.page.setSelectionChangedHandler([this](const QString& id) { objectSelected(id); });
    parts_.page.setStartCheckHandler([this](const QString& objectId) -> QString {
        if (!parts_.projects.has_active_project()) {
            return QStringLiteral("no-active-project");
        }
        if (const AcquisitionObjectState* record =
                acquisitionObjectRecord(parts_.analysis.store.objects, objectId.toStdString());
            record != nullptr && record->imported) {
            return QStringLiteral("imported-spectrum");
        }
        if (startPending_ || !currentObjectId_.isEmpty()) {
            return QStringLiteral("acquisition-running");
        }
        return parts_.device.isConnected() ? QString() : QStringLiteral("device is not connected");
    });
    parts_.page.setStartEstimateHandler([this](const QString& objectId) {
        QVariantMap target = makeScanTargetFromRoi(findOverlayById(parts_.images.imageOverlays(), objectId));
        if (target.isEmpty()) {
            return -1.0;
        }
        applyScanKindParameters(target, mergeAcquisitionParameters(parts_.settings.current().acquisition, {}));
        return estimatedRunSeconds(target).value_or(-1.0);
    });
    parts_.images.setScanTargetFromRoiHandler(
        [this](const QVariantMap& overlay) { return makeScanTargetFromRoi(overlay); });
    QObject::connect(&parts_.monitor, &DeviceStateMonitor::sessionLost, &parts_.context,
                     [this](const QString& reason) { sessionLost(reason); });
}

void AcquisitionRoad::resetTaskSnapshot() {
    if (parts_.page.acquisitionRunning()) {
        return;
    }
    const QString kind =
        taskKindForSelection(parts_.page.selectedObjectId(), parts_.page.analysisObjects());
    parts_.page.setAcquisitionSnapshot(
        readyAcquisitionTaskSnapshot(parts_.page.acquisitionSnapshot(), parts_.settings.current().acquisition, kind));
}

void AcquisitionRoad::resetForProject() {
    if (parts_.page.acquisitionRunning()) {
        return;
    }
    parts_.page.setResultNotice(QString());
    currentObjectId_.clear();
    parts_.page.setSelectedObjectId(QString());
    parts_.page.setAcquisitionSnapshot(makeAcquisitionStatusSnapshot(QStringLiteral("idle"), false, {}));
}

void AcquisitionRoad::poll() {
    if (pollBusy_.exchange(true)) {
        return;  // the previous poll is still queued, running or on its way back
    }
    parts_.deviceWork.enqueue(
        "acquisition-poll",
        [this] {
            if (stopRequested_.load()) {
                pollBusy_.store(false);
                return;
            }
            QVariantMap snapshot = parts_.device.pollAcquisition();
            QVariantMap status = parts_.device.deviceStatus();
            if (!status.value(QStringLiteral("connected")).toBool()) {
                // The run ends with the link (the GUI closes it): the adapter hands over what it
                // measured, point spectra and all, rather than keeping a run nobody polls.
                snapshot = parts_.device.endAcquisitionWithoutDevice();
            }
            parts_.deviceWork.postToOwner([this, snapshot = std::move(snapshot), status = std::move(status)] {
                finishPoll(snapshot, status);
            });
        },
        [this] { pollBusy_.store(false); });
}

// ---------------------------------------------------------------------------------------------
// Scan targets

QVariantMap AcquisitionRoad::makeScanTargetFromRoi(const QVariantMap& overlay) {
    QVariantMap stored = parts_.regions.recordRoiOverlay(overlay);
    const QString roiId = overlayIdOf(stored);
    std::string imageAssetId = stored.value(QStringLiteral("imageAssetId")).toString().toStdString();
    const std::string projectNodeId = stored.value(QStringLiteral("projectNodeId")).toString().toStdString();
    std::string targetSlotNodeId = stored.value(QStringLiteral("targetSlotNodeId")).toString().toStdString();
    const int scanKind = overlayScanKind(stored);
    models::RoiGeometry geometry = resolveOverlayGeometry(stored);
    const int step = samplingStep(parts_.settings.current().acquisition, scanKind, geometry);
    geometry.stepX = step;
    geometry.stepY = step;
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
    if (const auto record = findAcquisitionObject(parts_.analysis.store.objects, roi);
        record && !record->name.empty()) {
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
    if (!plan.valid || plan.tasks.empty()) {
        TYX_LOG_WARN(kCategory, "makeScanTargetFromRoi: plan invalid; roi_id=" + roi + ", plan_valid=" +
                                    trueFalse(plan.valid) + ", task_count=" + std::to_string(plan.tasks.size()));
        return {};
    }
    QVariantMap target = scanTargetFromPlan(std::move(stored), plan, name);
    TYX_LOG_INFO(kCategory, "makeScanTargetFromRoi accepted: roi_id=" + roi +
                                ", task_id=" + plan.tasks.front().task_id +
                                ", kind=" + target.value(QStringLiteral("taskKind")).toString().toStdString() +
                                ", total_points=" + std::to_string(plan.total_points));
    return target;
}

void AcquisitionRoad::setObjectStatus(const QString& objectId, const QString& text) {
    if (objectId.isEmpty()) {
        return;
    }
    QString statusText = text;
    if (AcquisitionObjectState* record =
            acquisitionObjectRecord(parts_.analysis.store.objects, objectId.toStdString())) {
        record->status = objectStatusFromName(statusText);
        if (!record->saveError.empty() && record->status == ObjectAcquisitionStatus::Completed) {
            statusText = QStringLiteral("unsaved");  // acquired, but in memory only
        }
    }
    QVariantList rows = parts_.page.analysisObjects();
    for (QVariant& entry : rows) {
        QVariantMap row = entry.toMap();
        if (row.value(QStringLiteral("id")).toString() != objectId) {
            continue;
        }
        if (row.value(QStringLiteral("status")).toString() == statusText) {
            return;
        }
        row.insert(QStringLiteral("status"), statusText);
        entry = row;
        parts_.page.setAnalysisObjects(rows);
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Start

bool AcquisitionRoad::startForObjects(const QList<QString>& objectIds, const QVariantMap& params) {
    TYX_LOG_INFO(kCategory, "startAcquisitionForObjects: object_ids=" + std::to_string(objectIds.size()));
    if (!acceptStart(objectIds)) {
        return false;
    }
    const StartChoice choice = queueObjectsForStart(objectIds, params);
    bool anyAccepted = !choice.matched.isEmpty();
    if (!anyAccepted) {
        parts_.page.refuseStart(QStringLiteral("object-not-found"));
    } else {
        parts_.page.setAnalysisObjects(callbacks_.scanObjectRows());
        parts_.page.setAcquisitionSnapshot(makeAcquisitionStatusSnapshot(QStringLiteral("queued"), false, {}));
        if (choice.target.isEmpty()) {
            // Nothing could be sent: the objects would wait "queued" for a run that never comes.
            parts_.page.setAcquisitionSnapshot(makeAcquisitionStatusSnapshot(
                QStringLiteral("error"), false, QStringLiteral("scan-target-unavailable")));
            parts_.page.refuseStart(QStringLiteral("scan-target-unavailable"));
            for (const QString& id : choice.matched) {
                setObjectStatus(id, restingStatus(parts_.analysis.store.objects, id));
            }
            anyAccepted = false;
        } else if (parts_.device.isConnected()) {
            dispatchStart(choice.target, choice.objectId);
        } else {
            TYX_LOG_WARN(kCategory,
                         "startAcquisitionForObjects: scan target is ready, but device is not connected; rejecting "
                         "live acquisition start without fabricating spectrum data");
            parts_.page.setAcquisitionSnapshot(makeAcquisitionStatusSnapshot(
                QStringLiteral("error"), false, QStringLiteral("device is not connected")));
            parts_.page.refuseStart(QStringLiteral("device is not connected"));
            setObjectStatus(choice.objectId, restingStatus(parts_.analysis.store.objects, choice.objectId));
            parts_.analysis.acquisitionContexts.erase(choice.objectId.toStdString());
            anyAccepted = false;
        }
    }
    TYX_LOG_INFO(kCategory,
                 std::string("startAcquisitionForObjects: returning any_accepted=") + trueFalse(anyAccepted));
    return anyAccepted;
}

bool AcquisitionRoad::acceptStart(const QList<QString>& objectIds) {
    if (!parts_.projects.has_active_project()) {
        TYX_LOG_WARN(kCategory, "startAcquisitionForObjects rejected: no active project (R5 hard-gate)");
        parts_.page.setAcquisitionSnapshot(
            makeAcquisitionStatusSnapshot(QStringLiteral("error"), false, QStringLiteral("no-active-project")));
        parts_.page.refuseStart(QStringLiteral("no-active-project"));
        return false;
    }
    // A second start would take the current object away from a run whose spectrum has not been
    // stored yet: that run would never be closed.
    if (startPending_ || !currentObjectId_.isEmpty()) {
        TYX_LOG_WARN(kCategory, "startAcquisitionForObjects rejected: acquisition-running");
        parts_.page.refuseStart(QStringLiteral("acquisition-running"));
        return false;
    }
    stopRequested_.store(false);
    ++generation_;
    if (objectIds.isEmpty()) {
        TYX_LOG_WARN(kCategory, "startAcquisitionForObjects rejected: empty object_ids");
        parts_.page.setAcquisitionSnapshot(
            makeAcquisitionStatusSnapshot(QStringLiteral("error"), false, QStringLiteral("empty-object-selection")));
        parts_.page.refuseStart(QStringLiteral("empty-object-selection"));
        return false;
    }
    return true;
}

AcquisitionRoad::StartChoice AcquisitionRoad::queueObjectsForStart(
    const QList<QString>& objectIds, const QVariantMap& params) {
    const QVariantList overlays = parts_.images.imageOverlays();
    TYX_LOG_INFO(kCategory, "startAcquisitionForObjects: overlays_in_image_action=" + std::to_string(overlays.size()));
    if (overlays.isEmpty()) {
        TYX_LOG_WARN(kCategory, "startAcquisitionForObjects: imageOverlays is empty; 请先在图像页画一个 ROI 再来采集页");
    }
    const QVariantMap merged = mergeAcquisitionParameters(parts_.settings.current().acquisition, params);
    const std::optional<settings::DeviceProfile> profile =
        settings::resolve_active_device_profile(parts_.settings.current());

    StartChoice choice;
    for (const QString& id : objectIds) {
        const QVariantMap overlay = findOverlayById(overlays, id);
        if (overlay.isEmpty()) {
            TYX_LOG_WARN(kCategory, "startAcquisitionForObjects: no overlay matched object_id=" + id.toStdString() +
                                        " (是否在图像页画过同 id 的 ROI？)");
            continue;
        }
        QVariantMap target = makeScanTargetFromRoi(overlay);
        if (!target.isEmpty() && choice.target.isEmpty()) {
            applyScanKindParameters(target, merged);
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
        if (AcquisitionObjectState* record = acquisitionObjectRecord(parts_.analysis.store.objects, id.toStdString())) {
            record->status = ObjectAcquisitionStatus::Queued;
        }
    }
    return choice;
}

void AcquisitionRoad::dispatchStart(const QVariantMap& target, const QString& objectId) {
    const std::string id = objectId.toStdString();
    parts_.analysis.acquisitionContexts[id] = parts_.conditions.acquisitionContext(id);
    parts_.device.setSessionCommandTimeoutMs(static_cast<int>(parts_.settings.current().acquisition.scanTimeoutMs));
    TYX_LOG_INFO(kCategory, "startAcquisitionForObjects: dispatching scan target to DeviceAdapter; object_id=" + id +
                                ", taskKind=" + target.value(QStringLiteral("taskKind")).toString().toStdString() +
                                ", scanMode=" + target.value(QStringLiteral("scanMode")).toString().toStdString() +
                                ", channelNumber=" +
                                std::to_string(target.value(QStringLiteral("channelNumber")).toULongLong()));
    parts_.pollTimer.stop();
    pollBusy_.exchange(false);
    startPending_ = true;
    const auto refused = [this, objectId] {
        finishStart(false, parts_.device.acquisitionSnapshot(), parts_.device.deviceStatus(), objectId);
    };
    parts_.deviceWork.enqueue(
        "acquisition-start",
        [this, target, objectId] {
            const bool accepted = parts_.device.startAcquisition(target);
            QVariantMap snapshot = parts_.device.acquisitionSnapshot();
            QVariantMap status = parts_.device.deviceStatus();
            if (logEnabled(kInfo)) {
                TYX_LOG_INFO(
                    kCategory,
                    std::string("startAcquisitionForObjects: DeviceAdapter start returned; started=") +
                        trueFalse(accepted) + ", state=" +
                        snapshot.value(QStringLiteral("state")).toString().toStdString() + ", spectrum_size=" +
                        std::to_string(snapshot.value(QStringLiteral("spectrumCounts")).toList().size()) +
                        ", last_error=" + snapshot.value(QStringLiteral("lastError")).toString().toStdString());
            }
            parts_.deviceWork.postToOwner([this, accepted, snapshot = std::move(snapshot), status = std::move(status),
                                           objectId] { finishStart(accepted, snapshot, status, objectId); });
        },
        refused);
}

void AcquisitionRoad::finishStart(bool accepted, const QVariantMap& snapshot,
                                  const QVariantMap& deviceStatus, const QString& objectId) {
    startPending_ = false;
    callbacks_.showDeviceStatus(deviceStatus);
    parts_.page.setAcquisitionSnapshot(snapshot);
    if (accepted) {
        callbacks_.runStarted(objectId.toStdString());
        currentObjectId_ = objectId;
        watchdog_.restart();
        intervalSaves_.arm(generation_);
        parts_.page.setResultNotice(QString());
        setObjectStatus(objectId, QStringLiteral("scanning"));
        if (!parts_.pollTimer.isActive()) {
            parts_.pollTimer.start();
        }
        return;
    }
    parts_.analysis.acquisitionContexts.erase(objectId.toStdString());
    currentObjectId_.clear();
    parts_.pollTimer.stop();
    // Also in the continuous modes: the page must not show a run the device refused.
    parts_.page.setAcquisitionRunning(false);
    parts_.page.refuseStart(snapshot.value(QStringLiteral("lastError")).toString());
    setObjectStatus(objectId, restingStatus(parts_.analysis.store.objects, objectId));
}

// ---------------------------------------------------------------------------------------------
// Polls

void AcquisitionRoad::finishPoll(const QVariantMap& snapshot, const QVariantMap& deviceStatus) {
    if (stopRequested_.load()) {
        pollBusy_.exchange(false);
        return;
    }
    const bool connected = deviceStatus.value(QStringLiteral("connected")).toBool();
    callbacks_.showDeviceStatus(deviceStatus);

    if (!connected) {
        // The link is gone (or being re-established): the run ends here on the GUI side with
        // what it acquired; no stop can reach the device.
        const QVariantMap ended = markedAsIncomplete(
            endedRunSnapshot(snapshot, deviceStatus.value(QStringLiteral("lastError")).toString()),
            QStringLiteral("device-lost"));
        parts_.pollTimer.stop();
        parts_.page.setAcquisitionRunning(false);
        const QVariantMap shown = showFinalSnapshot(ended, currentObjectId_.toStdString());
        const QString objectId = std::exchange(currentObjectId_, QString());
        closeRunKeepingData(objectId, ended, shown, RunEndReason::DeviceLost);
        pollBusy_.exchange(false);
        return;
    }

    if (snapshot.value(QStringLiteral("active")).toBool() && watchdog_.silentTooLong(snapshot)) {
        endSilentRun(deviceStatus);
        pollBusy_.exchange(false);
        return;
    }

    const QString state = snapshot.value(QStringLiteral("state")).toString();
    const bool active = snapshot.value(QStringLiteral("active")).toBool();
    const QString mode = snapshot.value(QStringLiteral("scanMode")).toString();
    // A continuous mode ends only by a stop, unless the run reached a target its mode honours
    // (a spot in "auto" ends at the settings' live time).
    const bool ends =
        !active && isTerminalScanState(state) && (!isContinuousScanMode(mode) || state == QLatin1String("completed"));
    QVariantMap shown = stripPointSpectra(snapshot);
    const std::string current = currentObjectId_.toStdString();
    // The run's last counts get a pass of their own.
    parts_.livePasses.enrich(shown, current, ends);
    if (!current.empty()) {
        parts_.analysis.store.snapshotCache[current] = shown;
    }
    const QVariantList counts = shown.value(QStringLiteral("spectrumCounts")).toList();
    const int countRate = shown.value(QStringLiteral("countRate")).toInt();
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
    const QString selected = parts_.page.selectedObjectId();
    if (selected.isEmpty() || selected == currentObjectId_) {
        parts_.page.setAcquisitionSnapshot(shown);
    }

    const QVariantMap recorded = withLiveLabels(snapshot, shown);
    rebuildSnapshot(recorded);

    if (active) {
        intervalSaves_.saveWhenDue(currentObjectId_.toStdString(), generation_, recorded);
    }
    if (ends) {
        const QString objectId = currentObjectId_;
        if (!objectId.isEmpty()) {
            parts_.analysis.store.snapshotCache[objectId.toStdString()] = shown;
        }
        parts_.pollTimer.stop();
        parts_.page.setAcquisitionRunning(false);
        if (state == QLatin1String("completed")) {
            setObjectStatus(objectId, QStringLiteral("completed"));
            const std::string id = objectId.toStdString();
            callbacks_.selectCompleted(id);
            callbacks_.concludeRun(id, RunEndReason::Completed);
        } else if (state == QLatin1String("failed") || state == QLatin1String("error")) {
            // What the run acquired before the device gave up is kept, marked incomplete.
            closeRunKeepingData(objectId, markedAsIncomplete(recorded, QStringLiteral("device-error")), shown,
                                RunEndReason::DeviceError);
        }
        if (state != QLatin1String("stopped")) {
            parts_.deviceWork.enqueue("acquisition-completion-stop",
                              [this] { (void)parts_.device.dispatchAcquisitionCompletionStop(); }, {});
        }
        currentObjectId_.clear();
    }
    pollBusy_.exchange(false);
}

QVariantMap AcquisitionRoad::showFinalSnapshot(const QVariantMap& snapshot, const std::string& objectId) {
    QVariantMap shown = stripPointSpectra(snapshot);
    parts_.livePasses.enrich(shown, objectId, true);
    parts_.page.setAcquisitionSnapshot(shown);
    return shown;
}

void AcquisitionRoad::closeRunKeepingData(const QString& objectId, const QVariantMap& snapshot,
                                          const QVariantMap& shown, RunEndReason reason) {
    if (objectId.isEmpty()) {
        return;  // no run of ours: nothing to attribute the spectrum to
    }
    const std::string id = objectId.toStdString();
    if (!callbacks_.runStillOpen(id)) {
        return;  // its end came by another road first; the adapter has let its points go since
    }
    parts_.analysis.store.snapshotCache[id] = shown;
    const QVariantMap recorded = withLiveLabels(snapshot, shown);
    const bool hasCounts = anyPositive(snapshot.value(QStringLiteral("spectrumCounts")).toList());
    if (hasCounts) {
        rebuildSnapshot(recorded, id);
        callbacks_.concludeRun(id, reason);
    } else {
        callbacks_.endEmptyRun(id, reason);  // nothing was measured: nothing to save
    }
    const bool recordedCounts = parts_.analysis.store.spectrumMaps.contains(id) && hasCounts;
    setObjectStatus(objectId, recordedCounts ? QStringLiteral("completed") : QStringLiteral("idle"));
    announceRunEnd(objectId, snapshot);
}

void AcquisitionRoad::endSilentRun(const QVariantMap& deviceStatus) {
    const int seconds = int((parts_.settings.current().acquisition.scanTimeoutMs + 999) / 1000);
    QString link = deviceStatus.value(QStringLiteral("source")).toString();
    if (link.isEmpty()) {
        link = QStringLiteral("设备");
    }
    const QString reason = QStringLiteral("%1 在 %2 s 内没有发送数据").arg(link).arg(seconds);
    TYX_LOG_WARN(kCategory, "acquisition run timed out: no frame for " + std::to_string(seconds) + " s from " +
                                link.toStdString());
    // The adapter ends its run too and hands over what it measured, point spectra and all.
    QVariantMap ended = parts_.device.endAcquisitionWithoutDevice();
    ended.insert(QStringLiteral("active"), false);
    ended.insert(QStringLiteral("state"), QStringLiteral("error"));
    ended.insert(QStringLiteral("lastError"), reason);
    ended = markedAsIncomplete(ended, QStringLiteral("timeout"));
    parts_.pollTimer.stop();
    parts_.page.setAcquisitionRunning(false);
    const QVariantMap shown = showFinalSnapshot(ended, currentObjectId_.toStdString());
    const QString objectId = std::exchange(currentObjectId_, QString());
    closeRunKeepingData(objectId, withLiveLabels(ended, shown), shown, RunEndReason::Timeout);
    // The device may still be computing: it is told to stop, as after a completed run.
    parts_.deviceWork.enqueue("acquisition-timeout-stop",
                              [this] { (void)parts_.device.dispatchAcquisitionCompletionStop(); }, {});
}

// ---------------------------------------------------------------------------------------------
// Stop

bool AcquisitionRoad::stop() {
    TYX_LOG_INFO(kCategory, "stopAcquisition entered");
    stopRequested_.store(true);
    const std::uint64_t generation = ++generation_;
    parts_.pollTimer.stop();
    pollBusy_.exchange(false);
    parts_.page.setAcquisitionRunning(false);

    const bool changed = revertPendingObjectsToIdle(parts_.analysis.store.objects);
    if (changed) {
        TYX_LOG_INFO(kCategory, "stopAcquisition: reverted scanning/queued objects to idle");
        parts_.page.setAnalysisObjects(callbacks_.scanObjectRows());
    }

    const QString objectId = currentObjectId_;
    if (!objectId.isEmpty()) {
        const std::string id = objectId.toStdString();
        const QVariantMap lastShown = parts_.page.acquisitionSnapshot();
        parts_.analysis.store.snapshotCache[id] = lastShown;
        if (const auto cached = parts_.analysis.store.spectrumMaps.find(id);
            cached != parts_.analysis.store.spectrumMaps.end() && stoppedShortOfTarget(lastShown)) {
            copyRunEndMark(markedAsIncomplete(lastShown, QStringLiteral("stopped")), cached->second);
        }
        callbacks_.persist(id);
        const auto cached = parts_.analysis.store.spectrumMaps.find(id);
        if (cached != parts_.analysis.store.spectrumMaps.end()) {
            const QVariantList counts = cached->second.value(QStringLiteral("spectrumCounts")).toList();
            AcquisitionObjectState* record = acquisitionObjectRecord(parts_.analysis.store.objects, id);
            if (!counts.isEmpty() && record != nullptr) {
                record->hasSpectrum = true;
                record->status = ObjectAcquisitionStatus::Completed;
                record->channelCount = static_cast<std::uint64_t>(counts.size());
                record->liveTimeSeconds = cached->second.value(QStringLiteral("liveTimeSeconds")).toDouble();
                record->acquiredAt = cached->second.value(QStringLiteral("acquiredAt")).toString().toStdString();
                parts_.page.setAnalysisObjects(callbacks_.scanObjectRows());
            }
        }
    }
    currentObjectId_.clear();

    const auto finalizeWithoutDevice = [this, objectId, generation] {
        finalizeStop(parts_.device.acquisitionSnapshot(), parts_.device.deviceStatus(), objectId,
                                generation, {});
    };
    parts_.deviceWork.enqueue(
        "acquisition-stop",
        [this, objectId, generation] {
            const bool stopped = parts_.device.stopAcquisition();
            QVariantMap snapshot = parts_.device.acquisitionSnapshot();
            SharedPointSpectra points;
            if (!objectId.isEmpty()) {
                points = pointSpectraFromSnapshot(snapshot);
            }
            QVariantMap status = parts_.device.deviceStatus();
            if (!stopped) {
                TYX_LOG_WARN(kCategory, "stopAcquisition: device_adapter returned false; last_error=" +
                                            snapshot.value(QStringLiteral("lastError")).toString().toStdString());
            }
            parts_.deviceWork.postToOwner([this, snapshot = std::move(snapshot), status = std::move(status), objectId,
                                           generation, points = std::move(points)]() mutable {
                finalizeStop(snapshot, status, objectId, generation, std::move(points));
            });
        },
        finalizeWithoutDevice);
    return true;
}

void AcquisitionRoad::finalizeStop(const QVariantMap& snapshot, const QVariantMap& deviceStatus,
                                   const QString& objectId, std::uint64_t generation,
                                   SharedPointSpectra points) {
    const std::string id = objectId.toStdString();
    if (generation != generation_) {
        if (!id.empty() && points) {
            parts_.analysis.pointSpectra[id] = std::move(points);
        }
        TYX_LOG_INFO(kCategory, "stopAcquisition finalize skipped: superseded by newer session");
        return;
    }
    parts_.pollTimer.stop();
    pollBusy_.exchange(false);
    currentObjectId_.clear();

    const bool changed = revertPendingObjectsToIdle(parts_.analysis.store.objects);
    if (changed) {
        parts_.page.setAnalysisObjects(callbacks_.scanObjectRows());
    }
    callbacks_.showDeviceStatus(deviceStatus);
    parts_.page.setAcquisitionRunning(false);

    const QVariantMap ended =
        stoppedShortOfTarget(snapshot) ? markedAsIncomplete(snapshot, QStringLiteral("stopped")) : snapshot;
    const QVariantMap shown = showFinalSnapshot(ended, id);
    if (!id.empty() && !callbacks_.runStillOpen(id)) {
        stopRequested_.store(false);
        return;  // its end came by another road first
    }
    if (!id.empty()) {
        if (points) {
            parts_.analysis.pointSpectra[id] = std::move(points);
        }
        parts_.analysis.store.snapshotCache[id] = shown;
    }
    const QString kept = std::exchange(currentObjectId_, objectId);
    const bool recorded = rebuildSnapshot(shown);
    if (!id.empty()) {
        if (recorded) {
            callbacks_.concludeRun(id, RunEndReason::Stopped);
        } else {
            callbacks_.endEmptyRun(id, RunEndReason::Stopped);
        }
        announceRunEnd(objectId, shown);
    }
    currentObjectId_ = kept;
    stopRequested_.store(false);
}

// ---------------------------------------------------------------------------------------------
// Selection, session loss, removed objects

void AcquisitionRoad::showAnalysedRun(const std::string& objectId) {
    if (parts_.page.selectedObjectId().toStdString() == objectId && !parts_.page.acquisitionRunning()) {
        objectSelected(QString::fromStdString(objectId));
    }
}

void AcquisitionRoad::objectSelected(const QString& objectId) {
    if (objectId.isEmpty() || objectId == currentObjectId_) {
        return;
    }
    const std::string id = objectId.toStdString();
    if (!parts_.analysis.store.hasSpectrum(id)) {
        parts_.page.setAcquisitionSnapshot(makeAcquisitionStatusSnapshot(QStringLiteral("idle"), false, {}));
        return;
    }
    QVariantMap shown = parts_.analysis.store.sharedStateFor(id);
    if (shown.isEmpty()) {
        shown = cachedSnapshot(id);
        if (!shown.isEmpty()) {
            parts_.livePasses.enrich(shown, id, true);
            parts_.analysis.store.snapshotCache[id] = shown;
        }
    }
    parts_.page.setAcquisitionSnapshot(shown);
}

void AcquisitionRoad::sessionLost(const QString& reason) {
    const auto level = reason == kUserDisconnectReason ? foundation::logging::LogLevel::Info
                                                       : foundation::logging::LogLevel::Warn;
    TYX_LOG(level, "app", "cleanupOnSessionLost reason=\"" + reason.toStdString() + "\"");
    pollBusy_.exchange(false);
    const QString objectId = std::exchange(currentObjectId_, QString());

    QVariantList rows = parts_.page.analysisObjects();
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
    revertPendingObjectsToIdle(parts_.analysis.store.objects);
    if (rowsChanged) {
        parts_.page.setAnalysisObjects(rows);
    }
    if (objectId.isEmpty()) {
        return;
    }
    // The adapter kept the run with the reason: minutes of counts are stored, not dropped.
    const std::uint64_t generation = generation_;
    parts_.deviceWork.enqueue(
        "acquisition-session-lost",
        [this, objectId, generation, reason] {
            QVariantMap snapshot = endedRunSnapshot(parts_.device.acquisitionSnapshot(), reason);
            parts_.deviceWork.postToOwner([this, snapshot = std::move(snapshot), objectId, generation] {
                finalizeAfterSessionLoss(snapshot, objectId, generation);
            });
        },
        {});
}

void AcquisitionRoad::finalizeAfterSessionLoss(const QVariantMap& snapshot, const QString& objectId,
                                               std::uint64_t generation) {
    if (generation != generation_) {
        if (SharedPointSpectra points = pointSpectraFromSnapshot(snapshot)) {
            parts_.analysis.pointSpectra[objectId.toStdString()] = std::move(points);
        }
        return;
    }
    const QVariantMap ended = markedAsIncomplete(snapshot, QStringLiteral("device-lost"));
    const QVariantMap shown = showFinalSnapshot(ended, objectId.toStdString());
    closeRunKeepingData(objectId, ended, shown, RunEndReason::DeviceLost);
}

void AcquisitionRoad::forgetRemovedObject(const std::string& objectId, const QString& selectedBefore) {
    const QString id = fromUtf8(objectId);
    const bool concerned = parts_.page.selectedObjectId() == id || selectedBefore == id ||
                           currentObjectId_ == id;
    parts_.analysis.store.eraseObject(objectId);
    callbacks_.forgetRun(objectId);
    parts_.livePasses.forget(objectId);
    parts_.analysis.pointSpectra.erase(objectId);
    parts_.analysis.spatialDistributions.erase(objectId);
    parts_.page.setAnalysisObjects(callbacks_.scanObjectRows());
    if (concerned) {
        currentObjectId_.clear();
        parts_.page.setAcquisitionSnapshot(makeAcquisitionStatusSnapshot(QStringLiteral("idle"), false, {}));
    }
    callbacks_.republishCollection();
}

// ---------------------------------------------------------------------------------------------
// The snapshot kept per object

bool AcquisitionRoad::rebuildSnapshot(const QVariantMap& snapshot, const std::string& explicitId) {
    if (!isFinishedSpectrumSnapshot(snapshot)) {
        return false;
    }
    const std::string id = finishedObjectId(explicitId);
    if (id.empty()) {
        return false;
    }
    QString acquiredAt = snapshot.value(QStringLiteral("acquiredAt")).toString();
    if (acquiredAt.isEmpty()) {
        acquiredAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    }
    const AcquisitionObjectState record = markObjectAcquired(parts_.analysis.store.objects, id, snapshot, acquiredAt);
    parts_.analysis.store.currentObjectId = id;
    if (SharedPointSpectra points = pointSpectraFromSnapshot(snapshot)) {
        parts_.analysis.pointSpectra[id] = std::move(points);
    }
    parts_.page.setAnalysisObjects(callbacks_.scanObjectRows());

    const auto cachedPoints = parts_.analysis.pointSpectra.find(id);
    const bool hasCachedPoints =
        cachedPoints != parts_.analysis.pointSpectra.end() && cachedPoints->second && !cachedPoints->second->empty();
    QVariantMap map = acquiredSpectrumMap(record, snapshot, hasCachedPoints ? cachedPoints->second.get() : nullptr);
    // The conditions a run recorded at its start go with its spectrum, once: from here the map
    // carries them to every save.
    parts_.analysis.acquisitionContexts.erase(id);
    map.insert(QStringLiteral("acquiredAt"), acquiredAt);
    copyRunEndMark(snapshot, map);
    const QVariantList counts = snapshot.value(QStringLiteral("spectrumCounts")).toList();
    const auto previous = parts_.analysis.store.spectrumMaps.find(id);
    const bool spectrumChanged = previous == parts_.analysis.store.spectrumMaps.end() ||
                                 previous->second.value(QStringLiteral("spectrumCounts")).toList() != counts;
    parts_.analysis.store.spectrumMaps[id] = std::move(map);
    if (spectrumChanged) {
        // The maps of an earlier run belong to its spectrum only.
        dropCachedAnalysisResult(parts_.analysis, id);
        parts_.analysis.spatialDistributions.erase(id);
    }
    if (record.kind == models::GeometryKind::Line && hasCachedPoints && parts_.projects.has_active_project() &&
        callbacks_.reselectProfile(id)) {
        return true;
    }
    return callbacks_.publishProfile(id);
}

std::string AcquisitionRoad::finishedObjectId(const std::string& explicitId) const {
    for (const std::string& candidate : {explicitId, currentObjectId_.toStdString(),
                                         parts_.page.selectedObjectId().toStdString()}) {
        if (!candidate.empty()) {
            return candidate;
        }
    }
    return parts_.analysis.store.currentObjectId;
}

QVariantMap AcquisitionRoad::acquiredSpectrumMap(const AcquisitionObjectState& record, const QVariantMap& snapshot,
                                                 const models::PointSpectra* cachedPoints) const {
    const QVariantList counts = snapshot.value(QStringLiteral("spectrumCounts")).toList();
    int pointChannels = snapshot.value(QStringLiteral("pointSpectrumChannelCount")).toInt();
    if (pointChannels < 1 && cachedPoints != nullptr) {
        pointChannels = static_cast<int>(cachedPoints->channel_count);
    }
    const QString name = record.name.empty() ? fromUtf8(record.id) : fromUtf8(record.name);
    const double maxEnergy = parts_.conditions.instrumentMaxEnergyKev();
    const EnergyCalibrationCoefficients calibration =
        parts_.conditions.instrumentCalibration(static_cast<std::uint64_t>(counts.size()), maxEnergy);
    const RecordedRealTime realTime = snapshotRealTime(snapshot);

    QVariantMap map;
    map.insert(QStringLiteral("profileId"), fromUtf8(record.id));
    map.insert(QStringLiteral("profileName"), name);
    map.insert(QStringLiteral("profileType"), analysisGeometryKindName(static_cast<int>(record.kind)));
    map.insert(QStringLiteral("spectrumName"), name);
    map.insert(QStringLiteral("spectrumCounts"), counts);
    map.insert(QStringLiteral("backgroundCounts"), QVariantList{});
    map.insert(QStringLiteral("fittedCounts"), QVariantList{});
    map.insert(QStringLiteral("peakLabels"), snapshot.value(QStringLiteral("peakLabels")).toList());
    map.insert(QStringLiteral("identificationRows"), snapshot.value(QStringLiteral("identificationRows")).toList());
    map.insert(QStringLiteral("pointSpectra"), QVariantList{});
    map.insert(QStringLiteral("pointSpectrumCount"),
               cachedPoints != nullptr ? static_cast<int>(cachedPoints->size())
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
    if (const auto context = parts_.analysis.acquisitionContexts.find(record.id);
        context != parts_.analysis.acquisitionContexts.end()) {
        map.insert(QStringLiteral("acquisitionContext"), acquisitionContextToVariantMap(context->second));
    }
    map.insert(QStringLiteral("channelCount"), QVariant::fromValue<qulonglong>(qulonglong(counts.size())));
    map.insert(QStringLiteral("maxEnergyKev"), maxEnergy);
    map.insert(QStringLiteral("calCToE"), QVariantList{calibration.c0, calibration.c1, calibration.c2});
    map.insert(QStringLiteral("calEToC"), QVariantList{calibration.e0, calibration.e1, calibration.e2});
    return map;
}

QVariantMap AcquisitionRoad::cachedSnapshot(const std::string& objectId) const {
    const auto cached = parts_.analysis.store.spectrumMaps.find(objectId);
    if (cached == parts_.analysis.store.spectrumMaps.end()) {
        return {};
    }
    const QVariantList counts = cached->second.value(QStringLiteral("spectrumCounts")).toList();
    if (counts.isEmpty()) {
        return {};
    }
    QVariantMap map = makeAcquisitionStatusSnapshot(QStringLiteral("completed"), false, {});
    map.insert(QStringLiteral("spectrumCounts"), counts);
    map.insert(QStringLiteral("liveTime"), cached->second.value(QStringLiteral("liveTimeSeconds")).toDouble());
    map.insert(QStringLiteral("progress"), 100);
    for (const char* key : {"channelCount", "maxEnergyKev", "calCToE", "calEToC", "acquiredAt"}) {
        const QString name = QString::fromLatin1(key);
        map.insert(name, cached->second.value(name));
    }
    return map;
}
bool AcquisitionRoad::runGoingFor(const std::string& objectId) const {
    return !objectId.empty() && parts_.page.acquisitionRunning() &&
           currentObjectId_.toStdString() == objectId;
}

void AcquisitionRoad::announceRunEnd(const QString& objectId, const QVariantMap& snapshot) {
    if (!snapshot.value(QStringLiteral("incomplete")).toBool()) {
        return;
    }
    const QString reason = snapshot.value(QStringLiteral("endReason")).toString();
    const QString lastError = snapshot.value(QStringLiteral("lastError")).toString();
    QString text;
    if (reason == QLatin1String("device-lost")) {
        text = QStringLiteral("设备连接已断开（%1）：采集未完成。").arg(lastError);
    } else if (reason == QLatin1String("timeout")) {
        text = lastError + QStringLiteral("：采集已结束，未完成。");
    } else if (reason == QLatin1String("device-error")) {
        text = QStringLiteral("设备报告错误（%1）：采集未完成。").arg(lastError);
    } else {
        text = QStringLiteral("采集已停止，未完成。");
    }
    const std::string id = objectId.toStdString();
    const AcquisitionObjectState* record = acquisitionObjectRecord(parts_.analysis.store.objects, id);
    if (!anyPositive(snapshot.value(QStringLiteral("spectrumCounts")).toList())) {
        parts_.page.setResultNotice(text + QStringLiteral("没有采到计数。"));
        return;
    }
    if (parts_.runs.analysing(id)) {
        parts_.page.setResultNotice(
            text + QStringLiteral("正在计算「%1」已测各点的元素分布，完成后与部分谱一起保存。").arg(displayName(record, id)));
        return;
    }
    const qulonglong planned = snapshot.value(QStringLiteral("pointsPlanned")).toULongLong();
    const QString liveTime = QString::number(snapshotLiveTimeSeconds(snapshot), 'f', 1);
    text += planned > 0 ? QStringLiteral("已保留「%1」的部分谱（%2 / %3 点，活时间 %4 s）")
                              .arg(displayName(record, id),
                                   grouped(snapshot.value(QStringLiteral("pointsDone")).toULongLong()),
                                   grouped(planned), liveTime)
                        : QStringLiteral("已保留「%1」的部分谱（活时间 %2 s）").arg(displayName(record, id), liveTime);
    if (record != nullptr && record->heldPartial) {
        text += QStringLiteral("，未覆盖已有的完整谱图：点击“保存部分谱”替换它，或“放弃部分谱”。");
    } else if (record != nullptr && !record->saveError.empty()) {
        text += QStringLiteral("，但未能保存：%1。谱图保留在内存中，排除原因后点击“重试保存”。")
                    .arg(fromUtf8(record->saveError));
    } else {
        text += QStringLiteral("，已保存并标记为未完成。");
    }
    parts_.page.setResultNotice(text);
}

}  // namespace tyx::desktop
