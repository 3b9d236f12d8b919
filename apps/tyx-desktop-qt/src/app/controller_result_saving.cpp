// What the instrument measured stays the user's until it is safely on disk: a failed save is
// told on the acquisition page with its reason and the spectrum stays in memory for a retry; a
// run that ended early is told at once and is not saved over a complete spectrum unasked. GUI
// thread.

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <string>

#include "app/acquisition_maps.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_helpers.h"
#include "app/desktop_app_controller.h"
#include "app/save_failure_text.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/platform.h"

namespace tyx::desktop {

namespace {

constexpr const char* kCategory = "acquisition";

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

QString displayName(const AcquisitionObjectState* record, const std::string& id) {
    return record != nullptr && !record->name.empty() ? fromUtf8(record->name) : fromUtf8(id);
}

QString grouped(qulonglong value) { return QLocale::c().toString(value); }

}  // namespace

bool DesktopAppController::noteSaveOutcome(const std::string& objectId,
                                           const workstation::ProjectOperationResult& saved) {
    AcquisitionObjectState* record = acquisitionObjectRecord(analysis_.store.objects, objectId);
    if (saved.success) {
        replaceConfirmed_.erase(objectId);
        if (record != nullptr) {
            const auto map = analysis_.store.spectrumMaps.find(objectId);
            const bool incomplete =
                map != analysis_.store.spectrumMaps.end() && map->second.value(QStringLiteral("incomplete")).toBool();
            record->incomplete = incomplete;
            record->storedComplete = !incomplete;
            if (!record->saveError.empty()) {
                record->saveError.clear();
                record->heldPartial = false;
                publishUnsavedResults();
            }
        }
        return true;
    }
    TYX_LOG_WARN("report", "persistObjectSpectrumResult failed for " + objectId + ": " + saved.message);
    const QString reason = saveFailureReason(saved.systemError, saved.message);
    if (record != nullptr) {
        record->saveError = reason.toStdString();
        record->heldPartial = false;
    }
    acquisitionActions_.setResultNotice(unsavedResultText(displayName(record, objectId), reason, saved.message));
    publishUnsavedResults();
    return false;
}

bool DesktopAppController::holdPartialOverComplete(const std::string& objectId) {
    const auto map = analysis_.store.spectrumMaps.find(objectId);
    AcquisitionObjectState* record = acquisitionObjectRecord(analysis_.store.objects, objectId);
    // The user's own stop ends a run whose replacement of the spectrum was confirmed at its start:
    // that partial run was asked for. A lost device, a time-out or a device error was not.
    if (map == analysis_.store.spectrumMaps.end() || !map->second.value(QStringLiteral("incomplete")).toBool() ||
        map->second.value(QStringLiteral("endReason")).toString() == QLatin1String("stopped") || record == nullptr ||
        !record->storedComplete || replaceConfirmed_.contains(objectId)) {
        return false;
    }
    if (!record->heldPartial) {
        record->heldPartial = true;
        record->saveError = kHeldPartialReason;
        TYX_LOG_WARN(kCategory, "partial run of " + objectId + " held in memory: the project holds a complete spectrum");
        publishUnsavedResults();
    }
    return true;
}

void DesktopAppController::publishUnsavedResults() {
    const auto& objects = analysis_.store.objects;
    const bool unsaved = std::any_of(objects.begin(), objects.end(), [](const auto& o) { return !o.saveError.empty(); });
    const bool held = std::any_of(objects.begin(), objects.end(), [](const auto& o) { return o.heldPartial; });
    acquisitionActions_.setUnsavedResults(unsaved, held);
    // Both pages hear of the ended runs whose distributions are being computed from one owner.
    acquisitionActions_.setResultsPendingSave(measuredRuns_.anyAnalysing());
    analysisActions_.setSpatialAnalysisRunning(measuredRuns_.anyAnalysing());
    acquisitionActions_.setAnalysisObjects(buildScanObjectRows());
    if (published_.collectionPublished) {
        if (const std::optional<models::ProjectSnapshot> project = projectEntryController_.active_project()) {
            publishAnalysisCollection(*project, analysis_.analysisCollectionKey, analysis_.store.analysisResults,
                                      published_.selectedObjectId, published_.linkedView);
        }
    }
}

bool DesktopAppController::hasUnsavedResults() const {
    return std::any_of(analysis_.store.objects.begin(), analysis_.store.objects.end(),
                       [](const auto& o) { return !o.saveError.empty(); });
}

bool DesktopAppController::retryUnsavedResults() {
    std::vector<std::string> pending;
    for (const AcquisitionObjectState& record : analysis_.store.objects) {
        if (!record.saveError.empty()) {
            pending.push_back(record.id);
            if (record.heldPartial) {
                replaceConfirmed_.insert(record.id);  // the user asked for it now
            }
        }
    }
    TYX_LOG_INFO(kCategory, "retryUnsavedResults: objects=" + std::to_string(pending.size()));
    // Asked to save now: a run whose distributions are still computed is saved as it is too.
    saveRunsAwaitingAnalysis();
    bool allSaved = true;
    for (const std::string& id : pending) {
        imageRegions_.recordRegionIfMissing(id);
        allSaved = persistObjectSpectrumResult(id) && allSaved;
    }
    if (allSaved) {
        acquisitionActions_.setResultNotice(pending.empty() ? QString() : QStringLiteral("谱图已保存。"));
    }
    publishUnsavedResults();
    return allSaved;
}

bool DesktopAppController::saveUnsavedResultsElsewhere() {
    const QString chosen =
        projectEntryAdapter_.projectFolderPicker ? projectEntryAdapter_.projectFolderPicker().trimmed() : QString();
    if (chosen.isEmpty()) {
        return false;
    }
    const workstation::ProjectOperationResult moved =
        projectEntryController_.rehome_active_project(foundation::path_from_utf8(chosen.toStdString()));
    if (!moved.success) {
        TYX_LOG_WARN(kCategory, "the project could not be saved into " + chosen.toStdString() + ": " + moved.message);
        using Code = workstation::ProjectOperationCode;
        const QString reason = moved.code == Code::ProjectRootExists
                                   ? QStringLiteral("项目文件夹仍在，请排除保存失败的原因后点击“重试保存”")
                               : moved.code == Code::InvalidArgument
                                   ? QStringLiteral("该文件夹不是空的，请选择一个空文件夹")
                                   : saveFailureReason(moved.systemError, moved.message);
        acquisitionActions_.setResultNotice(QStringLiteral("未能把项目保存到「%1」：%2。").arg(chosen, reason));
        return false;
    }
    TYX_LOG_INFO(kCategory, "the project now lives in " + chosen.toStdString() + "; saving what is held");
    publishDialogFolders();
    refreshDerivedSnapshots();
    return retryUnsavedResults();
}

bool DesktopAppController::discardHeldPartials() {
    std::vector<std::string> held;
    for (const AcquisitionObjectState& record : analysis_.store.objects) {
        if (record.heldPartial) {
            held.push_back(record.id);
        }
    }
    if (held.empty()) {
        return false;
    }
    const auto stored = projectEntryController_.load_active_results();
    for (const std::string& id : held) {
        AcquisitionObjectState* record = acquisitionObjectRecord(analysis_.store.objects, id);
        const auto result = stored.find(id);
        if (record == nullptr || result == stored.end()) {
            continue;  // the complete spectrum is no longer there: the partial one stays held
        }
        // The complete result comes back with its stored analysis: its maps are not lost with
        // the partial run's point spectra.
        showStoredResult(*record, result->second, true);
        record->heldPartial = false;
        record->saveError.clear();
        const workstation::ProjectOperationResult discarded = projectEntryController_.discard_held_partial_result(id);
        if (!discarded.success) {
            TYX_LOG_WARN(kCategory, "discardHeldPartials: the partial run of " + id + " stays on disk: " +
                                        discarded.message);
        }
        TYX_LOG_INFO(kCategory, "discardHeldPartials: " + id + " shows its complete spectrum again");
    }
    acquisitionActions_.setResultNotice(QStringLiteral("部分谱已放弃，已恢复完整谱图。"));
    publishUnsavedResults();
    publishAnalysisObjects();
    if (!published_.selectedObjectId.empty()) {
        publishAnalysisProfileForObject(published_.selectedObjectId);
    }
    return true;
}

void DesktopAppController::announceHeldPartials(const std::vector<std::string>& names) {
    QStringList shown;
    for (const std::string& name : names) {
        shown.append(QStringLiteral("「%1」").arg(fromUtf8(name)));
    }
    acquisitionActions_.setResultNotice(
        QStringLiteral("%1的采集上次未完成，其部分谱保存在完整谱图旁，未覆盖它：点击“保存部分谱”替换完整谱图，或“放弃部分谱”。")
            .arg(shown.join(QStringLiteral("、"))));
    publishUnsavedResults();
}

bool DesktopAppController::runGoingFor(const std::string& objectId) const {
    return !objectId.empty() && acquisitionActions_.acquisitionRunning() &&
           currentAcquisitionObjectId_.toStdString() == objectId;
}

void DesktopAppController::announceRunEnd(const QString& objectId, const QVariantMap& snapshot) {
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
    const AcquisitionObjectState* record = acquisitionObjectRecord(analysis_.store.objects, id);
    if (!anyPositive(snapshot.value(QStringLiteral("spectrumCounts")).toList())) {
        acquisitionActions_.setResultNotice(text + QStringLiteral("没有采到计数。"));
        return;
    }
    if (measuredRuns_.analysing(id)) {
        acquisitionActions_.setResultNotice(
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
    acquisitionActions_.setResultNotice(text);
}

}  // namespace tyx::desktop
