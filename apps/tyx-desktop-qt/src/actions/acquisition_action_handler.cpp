#include "actions/acquisition_action_handler.h"

#include <algorithm>
#include <cmath>

#include "actions/shell_bridge.h"
#include "tyx/foundation/logging/logger.h"

// The message is built only when the level is logged; the record names this file and the
// calling function.
#define TYX_ACQUISITION_INFO(text) TYX_LOG_INFO("acquisition", QString(text).toStdString())
#define TYX_ACQUISITION_WARN(text) TYX_LOG_WARN("acquisition", QString(text).toStdString())

namespace tyx::desktop {

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

struct KnownReason {
    const char* reason;
    const char* words;
};

// The device adapter's, the scan run's and the controller's reasons for not starting.
constexpr KnownReason kKnownReasons[] = {
    {"point dwell time must be in range 1..42949672 us", "点驻留时间须在 1 到 42949672 µs 之间"},
    {"device is not connected", "设备未连接"},
    {"device disconnected", "设备连接已断开"},
    {"device session snapshot is not available", "设备会话未就绪"},
    {"device session is not ready", "设备会话未就绪"},
    {"scan plan is invalid", "扫描计划无效"},
    {"unsupported scan task kind", "不支持的扫描类型"},
    {"unsupported protocol variant", "不支持的协议版本"},
    {"scan command dispatch failed", "扫描命令发送失败"},
    {"no-active-project", "没有打开的项目"},
    {"empty-object-selection", "未选择分析对象"},
    {"object-not-found", "所选对象在图像页没有对应的标注"},
    {"imported-spectrum", "导入的谱图只用于分析和报告，不能在其上采集"},
    {"scan-target-unavailable", "无法为所选对象生成扫描目标"},
    {"acquisition-running", "已有采集正在进行"},
    {"no-start-handler", "采集功能不可用"},
};

// A run estimated longer than this shows its estimate and is asked for first.
constexpr double kConfirmRunLongerThanS = 300.0;

// "约 32.4 分钟", "约 2.5 小时": an estimate in words.
QString estimatedDurationText(double seconds) {
    if (seconds >= 3600.0) {
        return QStringLiteral("约 %1 小时").arg(QString::number(seconds / 3600.0, 'f', 1));
    }
    if (seconds >= 60.0) {
        return QStringLiteral("约 %1 分钟").arg(QString::number(seconds / 60.0, 'f', 1));
    }
    return QStringLiteral("约 %1 秒").arg(QString::number(std::max(seconds, 1.0), 'f', 0));
}

// The settings' own bound of the energy fields, when the beam energy is not known.
constexpr double kEnergyFieldLimitKev = 80.0;

QString kevText(double kev) { return QString::number(kev, 'g', 6); }

// The window of one group ("" for the flat keys, "line", "map") the patch would leave, checked
// against [0, limit]: empty when fine or untouched, else the refusal in words. An end the patch
// leaves as stored is not judged by the range (it was accepted before); the order always is.
QString energyWindowRefusal(const QVariantMap& patch, const QVariantMap& stored, double limit) {
    const QString minKey = QStringLiteral("energyMinKev");
    const QString maxKey = QStringLiteral("energyMaxKev");
    if (!patch.contains(minKey) && !patch.contains(maxKey)) {
        return {};
    }
    const QString range = QStringLiteral("允许范围 0–") + kevText(limit) + QStringLiteral(" keV");
    double ends[2] = {0.0, limit};
    const QString keys[2] = {minKey, maxKey};
    for (int i = 0; i < 2; ++i) {
        const QVariant storedValue = stored.value(keys[i]);
        bool storedOk = false;
        const double before = storedValue.toDouble(&storedOk);
        if (storedOk && std::isfinite(before)) {
            ends[i] = before;
        }
        if (!patch.contains(keys[i])) {
            continue;
        }
        // From QML: a text, a NaN or an infinity is no energy.
        bool ok = false;
        const double value = patch.value(keys[i]).toDouble(&ok);
        if (!ok || !std::isfinite(value)) {
            return QStringLiteral("能量窗口无效：") + (i == 0 ? QStringLiteral("下限") : QStringLiteral("上限")) +
                   QStringLiteral("不是数值，") + range;
        }
        const bool changed = !(storedOk && value == before);
        if (changed && (value < 0.0 || value > limit)) {
            return QStringLiteral("能量窗口无效：") + (i == 0 ? QStringLiteral("下限 ") : QStringLiteral("上限 ")) +
                   kevText(value) + QStringLiteral(" keV 超出") + range + QStringLiteral("（不超过加速电压）");
        }
        ends[i] = value;
    }
    if (ends[0] >= ends[1]) {
        return QStringLiteral("能量窗口无效：下限 ") + kevText(ends[0]) + QStringLiteral(" keV 不低于上限 ") +
               kevText(ends[1]) + QStringLiteral(" keV，须下限 < 上限，") + range;
    }
    return {};
}

}  // namespace

QString AcquisitionActionHandler::objectIdOf(const QVariantMap& row) {
    const QString id = row.value(QStringLiteral("id")).toString();
    return id.isEmpty() ? row.value(QStringLiteral("roiId")).toString() : id;
}

QString AcquisitionActionHandler::refusalText(const QString& reason) {
    const QString trimmed = reason.trimmed();
    QString words = trimmed.isEmpty() ? QStringLiteral("设备拒绝了采集") : trimmed;
    for (const KnownReason& known : kKnownReasons) {
        if (trimmed.compare(QLatin1String(known.reason), Qt::CaseInsensitive) == 0) {
            words = QString::fromUtf8(known.words);
            break;
        }
    }
    return QStringLiteral("未开始采集：") + words;
}

AcquisitionActionHandler::AcquisitionActionHandler(ShellBridge* shell, QObject* parent)
    : UnsavedResults(parent), shell_(shell) {}

AcquisitionActionHandler::~AcquisitionActionHandler() = default;

bool AcquisitionActionHandler::listsObject(const QString& objectId) const {
    for (const QVariant& row : analysisObjects_) {
        if (objectIdOf(row.toMap()) == objectId) {
            return true;
        }
    }
    return false;
}

QString AcquisitionActionHandler::firstObjectId() const {
    return analysisObjects_.isEmpty() ? QString() : objectIdOf(analysisObjects_.first().toMap());
}

void AcquisitionActionHandler::setAnalysisObjects(QVariantList objects) {
    if (objects == analysisObjects_) {
        return;
    }
    analysisObjects_ = std::move(objects);
    emit analysisObjectsChanged();
    if (!selectedObjectId_.isEmpty()) {
        // A vanished selection is only cleared here; the next list fills it.
        if (!listsObject(selectedObjectId_)) {
            selectedObjectId_.clear();
            emit selectedObjectIdChanged();
        }
        return;
    }
    if (const QString first = firstObjectId(); !first.isEmpty()) {
        selectedObjectId_ = first;
        emit selectedObjectIdChanged();
    }
}

void AcquisitionActionHandler::setSelectedObjectId(QString objectId) {
    if (objectId == selectedObjectId_) {
        return;
    }
    selectedObjectId_ = std::move(objectId);
    emit selectedObjectIdChanged();
}

void AcquisitionActionHandler::setAcquisitionRunning(bool running) {
    if (running == acquisitionRunning_) {
        return;
    }
    acquisitionRunning_ = running;
    TYX_ACQUISITION_INFO(QStringLiteral("acquisitionRunning flipped to ") + boolText(running));
    emit acquisitionRunningChanged();
}

void AcquisitionActionHandler::setAcquisitionSnapshot(QVariantMap snapshot) {
    const QString pointSpectra = QStringLiteral("pointSpectra");
    if (const auto it = snapshot.find(pointSpectra); it != snapshot.end() && !it->toList().isEmpty()) {
        *it = QVariantList();
    }
    snapshot.remove(QStringLiteral("pointSpectraHandle"));
    if (snapshot == acquisitionSnapshot_) {
        return;
    }
    acquisitionSnapshot_ = std::move(snapshot);
    emit acquisitionSnapshotChanged();
}

void AcquisitionActionHandler::setAcquisitionParameters(QVariantMap parameters) {
    if (parameters == acquisitionParameters_) {
        return;
    }
    acquisitionParameters_ = std::move(parameters);
    emit acquisitionParametersChanged();
}

void AcquisitionActionHandler::setHasActiveProject(bool hasProject) {
    if (hasProject == hasActiveProject_) {
        return;
    }
    hasActiveProject_ = hasProject;
    emit hasActiveProjectChanged();
}

void AcquisitionActionHandler::onDeviceSessionLost(QString reason) {
    setAcquisitionRunning(false);
    setAcquisitionSnapshot({{QStringLiteral("active"), false},
                            {QStringLiteral("state"), QStringLiteral("error")},
                            {QStringLiteral("lastError"),
                             reason.isEmpty() ? QStringLiteral("device session lost") : reason}});
}

void AcquisitionActionHandler::setStartRefusal(QString text) {
    if (text == startRefusal_) {
        return;
    }
    startRefusal_ = std::move(text);
    emit startRefusalChanged();
}

void AcquisitionActionHandler::refuseStart(const QString& reason) {
    setStartRefusal(refusalText(reason));
}

QVariantMap AcquisitionActionHandler::checkStart(QString objectId) {
    setStartRefusal(QString());
    QString reason;
    QVariantMap row;
    for (const QVariant& entry : analysisObjects_) {
        if (objectIdOf(entry.toMap()) == objectId) {
            row = entry.toMap();
            break;
        }
    }
    if (objectId.isEmpty()) {
        reason = QStringLiteral("empty-object-selection");
    } else if (row.isEmpty()) {
        reason = QStringLiteral("object-not-found");
    } else if (startCheckHook_) {
        reason = startCheckHook_(objectId);
    }
    if (!reason.isEmpty()) {
        TYX_ACQUISITION_WARN(QStringLiteral("checkStart refused; object=") + objectId + QStringLiteral(", reason=") +
                             reason);
        refuseStart(reason);
        return {{QStringLiteral("ready"), false}, {QStringLiteral("refusal"), startRefusal_}};
    }
    const QString name = row.value(QStringLiteral("name")).toString();
    QVariantMap ready{{QStringLiteral("ready"), true},
                      {QStringLiteral("objectName"), name.isEmpty() ? objectId : name},
                      {QStringLiteral("confirmOverwrite"), row.value(QStringLiteral("hasSpectrum")).toBool()},
                      {QStringLiteral("confirmDuration"), false}};
    // A run of more than a few minutes is started only once its estimate was seen.
    if (const double seconds = startEstimateHook_ ? startEstimateHook_(objectId) : -1.0; seconds >= 0.0) {
        ready.insert(QStringLiteral("estimatedSeconds"), seconds);
        ready.insert(QStringLiteral("estimateText"), estimatedDurationText(seconds));
        ready.insert(QStringLiteral("confirmDuration"), seconds > kConfirmRunLongerThanS);
    }
    return ready;
}

void AcquisitionActionHandler::refuseStartUnlessExplained() {
    if (startRefusal_.isEmpty()) {
        setStartRefusal(refusalText(QString()));
    }
}

bool AcquisitionActionHandler::enterRunning() {
    setAcquisitionRunning(true);
    return shell_ != nullptr && shell_->navigateTo(QStringLiteral("acquisition"));
}

bool AcquisitionActionHandler::startAcquisition() {
    TYX_ACQUISITION_INFO(QStringLiteral("startAcquisition intent; selected=") + selectedObjectId_ +
                         QStringLiteral(", has_no_arg_handler=") + boolText(bool(startHook_)) +
                         QStringLiteral(", has_object_handler=") + boolText(bool(objectStartHook_)));
    setStartRefusal(QString());
    QString selected = selectedObjectId_;
    if (selected.isEmpty() && objectStartHook_ && !analysisObjects_.isEmpty()) {
        if (const QString first = firstObjectId(); !first.isEmpty()) {
            TYX_ACQUISITION_INFO(QStringLiteral("startAcquisition auto-selected first analysis object; selected=") +
                                 first);
            setSelectedObjectId(first);
            selected = first;
        }
    }
    if (!selected.isEmpty()) {
        if (objectStartHook_) {
            if (objectStartHook_(QStringList{selected}, QVariantMap())) {
                return enterRunning();
            }
            TYX_ACQUISITION_WARN(QStringLiteral("startAcquisition rejected by handler; selected=") + selected);
            refuseStartUnlessExplained();
            return false;
        }
        TYX_ACQUISITION_WARN(QStringLiteral("startAcquisition selected object has no object handler; selected=") +
                             selected + QStringLiteral(", trying no-arg handler"));
    }
    if (startHook_) {
        if (startHook_()) {
            return enterRunning();
        }
        TYX_ACQUISITION_WARN(QStringLiteral("startAcquisition no-arg handler returned false"));
        refuseStartUnlessExplained();
        return false;
    }
    if (!selected.isEmpty()) {
        TYX_ACQUISITION_WARN(QStringLiteral("startAcquisition rejected: no start handler was injected"));
    } else {
        TYX_ACQUISITION_WARN(QStringLiteral("startAcquisition rejected: no selected object and no no-arg start "
                                            "handler; cannot dispatch a device acquisition command"));
    }
    refuseStart(selected.isEmpty() ? QStringLiteral("empty-object-selection") : QStringLiteral("no-start-handler"));
    return false;
}

bool AcquisitionActionHandler::startAcquisitionFor(QStringList objectIds, QVariantMap params) {
    TYX_ACQUISITION_INFO(QStringLiteral("startAcquisitionFor intent; ids=") + QString::number(objectIds.size()));
    setStartRefusal(QString());
    if (objectIds.isEmpty()) {
        TYX_ACQUISITION_WARN(QStringLiteral("startAcquisitionFor called with empty objectIds; rejecting"));
        refuseStart(QStringLiteral("empty-object-selection"));
        return false;
    }
    if (!objectStartHook_) {
        TYX_ACQUISITION_WARN(QStringLiteral("startAcquisitionFor has no handler injected; rejecting"));
        refuseStart(QStringLiteral("no-start-handler"));
        return false;
    }
    if (!objectStartHook_(objectIds, params)) {
        TYX_ACQUISITION_WARN(QStringLiteral("startAcquisitionFor rejected by handler; first id=") +
                             objectIds.first());
        refuseStartUnlessExplained();
        return false;
    }
    if (listsObject(objectIds.first())) {
        setSelectedObjectId(objectIds.first());
    }
    return enterRunning();
}

bool AcquisitionActionHandler::stopAcquisition() {
    TYX_ACQUISITION_INFO(QStringLiteral("stopAcquisition intent"));
    bool accepted = false;
    if (stopHook_) {
        accepted = stopHook_();
        TYX_ACQUISITION_INFO(QStringLiteral("stopAcquisition handler returned accepted=") + boolText(accepted));
    } else {
        TYX_ACQUISITION_WARN(QStringLiteral("stopAcquisition has no handler injected"));
    }
    setAcquisitionRunning(false);
    return accepted;
}

bool AcquisitionActionHandler::selectObject(QString objectId) {
    if (objectId.isEmpty()) {
        return false;
    }
    if (acquisitionRunning_) {
        TYX_ACQUISITION_INFO(QStringLiteral("selectObject rejected while acquisition is running; requested=") +
                             objectId);
        return false;
    }
    if (!listsObject(objectId)) {
        return false;
    }
    setSelectedObjectId(objectId);
    if (selectionChangedHook_) {
        selectionChangedHook_(objectId);  // also for the object already selected
    }
    return true;
}

bool AcquisitionActionHandler::clearSelection() {
    if (selectedObjectId_.isEmpty()) {
        return false;
    }
    selectedObjectId_.clear();
    emit selectedObjectIdChanged();
    return true;
}

bool AcquisitionActionHandler::applyAcquisitionParameters(QVariantMap parameters) {
    TYX_ACQUISITION_INFO(QStringLiteral("applyAcquisitionParameters intent"));
    const double beam = energyLimitProvider_ ? energyLimitProvider_() : 0.0;
    const double limit = std::isfinite(beam) && beam > 0.0 ? beam : kEnergyFieldLimitKev;
    QString refusal = energyWindowRefusal(parameters, acquisitionParameters_, limit);
    for (const QString& group : {QStringLiteral("line"), QStringLiteral("map")}) {
        if (refusal.isEmpty() && parameters.contains(group)) {
            // A group without its own window shows the flat one.
            QVariantMap stored = acquisitionParameters_;
            const QVariantMap own = acquisitionParameters_.value(group).toMap();
            for (auto it = own.cbegin(); it != own.cend(); ++it) {
                stored.insert(it.key(), it.value());
            }
            refusal = energyWindowRefusal(parameters.value(group).toMap(), stored, limit);
        }
    }
    if (refusal != parametersRefusal_) {
        parametersRefusal_ = refusal;
        emit parametersRefusalChanged();
    }
    if (!refusal.isEmpty()) {
        TYX_ACQUISITION_WARN(QStringLiteral("applyAcquisitionParameters refused: ") + refusal);
        return false;
    }
    if (!applyParametersHook_) {
        TYX_ACQUISITION_WARN(QStringLiteral("applyAcquisitionParameters has no handler injected"));
        return false;
    }
    return applyParametersHook_(parameters);
}

}  // namespace tyx::desktop
