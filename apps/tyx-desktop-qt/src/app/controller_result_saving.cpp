// The acquisition road's side of a run's result: whether a run still goes on for an object, and
// the page's words on a run that ended early, told at once. The saves are run_results.h's. GUI
// thread.

#include <QLocale>
#include <string>

#include "app/acquisition_maps.h"
#include "app/controller_analysis_maps.h"
#include "app/controller_helpers.h"
#include "app/desktop_app_controller.h"

namespace tyx::desktop {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Falls back to the id when there is no record or its name is empty, so a notice can still point
// to the object.
QString displayName(const AcquisitionObjectState* record, const std::string& id) {
    return record != nullptr && !record->name.empty() ? fromUtf8(record->name) : fromUtf8(id);
}

QString grouped(qulonglong value) { return QLocale::c().toString(value); }

}  // namespace

// The check for an empty id matters: without it, an empty id would match an empty
// currentAcquisitionObjectId_ while a run goes on.
bool DesktopAppController::runGoingFor(const std::string& objectId) const {
    return !objectId.empty() && acquisitionActions_.acquisitionRunning() &&
           currentAcquisitionObjectId_.toStdString() == objectId;
}

// Builds the notice in two parts, why the run ended and what became of its data. The second part
// reads heldPartial and saveError from the object's record, so the attempt to save must have left
// its outcome there before this call.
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
    // Without a single positive count there is no partial spectrum to speak of, so the notice ends
    // here.
    if (!anyPositive(snapshot.value(QStringLiteral("spectrumCounts")).toList())) {
        acquisitionActions_.setResultNotice(text + QStringLiteral("没有采到计数。"));
        return;
    }
    // While the run is still being analysed its save is yet to come, so the record can't tell the
    // outcome.
    if (runResults_.measuredRuns().analysing(id)) {
        acquisitionActions_.setResultNotice(
            text + QStringLiteral("正在计算「%1」已测各点的元素分布，完成后与部分谱一起保存。").arg(displayName(record, id)));
        return;
    }
    const qulonglong planned = snapshot.value(QStringLiteral("pointsPlanned")).toULongLong();
    const QString liveTime = QString::number(snapshotLiveTimeSeconds(snapshot), 'f', 1);
    // The point counts appear only when points were planned: 120 of 400 with 36.04 s reads "120 /
    // 400" and "36.0". The arguments go into one arg call, so a "%2" inside an object's name is
    // not replaced in turn.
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
