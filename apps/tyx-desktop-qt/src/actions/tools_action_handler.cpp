/*
 * Keeps one cached settings map in step with injected callbacks and passes fit requests on to
 * them. Each hook is tested before it is called, because invoking an empty std::function would
 * throw. Loading, saving and resetting all store their outcome through setSettingsSnapshot, the
 * one place that emits the change signal. The fits leave the cached map alone.
 */
#include "actions/tools_action_handler.h"

#include <QDir>
#include <QFileDialog>

#include "actions/headless.h"

namespace tyx::desktop {

ToolsActionHandler::ToolsActionHandler(Handlers&& handlers, QObject* parent)
    : QObject(parent), hooks_(std::move(handlers)) {}

ToolsActionHandler::~ToolsActionHandler() = default;

void ToolsActionHandler::setSettingsSnapshot(QVariantMap snapshot) {
    // Without this test every reload of unchanged settings would emit the signal and make QML
    // evaluate its bindings again.
    if (snapshot == settingsSnapshot_) {
        return;
    }
    settingsSnapshot_ = std::move(snapshot);
    emit settingsSnapshotChanged();
}

bool ToolsActionHandler::reloadSettings() {
    if (!hooks_.settingsLoader) {
        return false;
    }
    setSettingsSnapshot(hooks_.settingsLoader());
    return true;
}

bool ToolsActionHandler::saveCategory(QString categoryId, QVariantMap draft) {
    const QString id = categoryId.trimmed();
    if (id.isEmpty() || !hooks_.saveCategory) {
        return false;
    }
    if (!hooks_.saveCategory(id, draft)) {
        return false;
    }
    // The save has already succeeded here, so without a loader the answer is still true and the
    // cached map keeps its old values.
    if (hooks_.settingsLoader) {
        setSettingsSnapshot(hooks_.settingsLoader());
    }
    return true;
}

QVariantMap ToolsActionHandler::resetCategory(QString categoryId) {
    const QString id = categoryId.trimmed();
    if (id.isEmpty() || !hooks_.resetCategory) {
        return {};
    }
    const QVariantMap defaults = hooks_.resetCategory(id);
    if (!defaults.isEmpty()) {
        // The entry is replaced in a copy, not in the member: setSettingsSnapshot compares old
        // with new, and an edit in place would make them equal and swallow the signal.
        QVariantMap updated = settingsSnapshot_;
        updated.insert(id, defaults);
        setSettingsSnapshot(std::move(updated));
    }
    return defaults;
}

QVariantMap ToolsActionHandler::fitCalibration(int degree, QVariantList samples) {
    if (samples.isEmpty() || !hooks_.fitCalibration) {
        return {};
    }
    return hooks_.fitCalibration(degree, samples);
}

QVariantMap ToolsActionHandler::fitResolution(QVariantList samples) {
    if (samples.isEmpty() || !hooks_.fitResolution) {
        return {};
    }
    return hooks_.fitResolution(samples);
}

QVariantMap ToolsActionHandler::fitDeadTime(QString model, QVariantList samples) {
    if (samples.isEmpty() || !hooks_.fitDeadTime) {
        return {};
    }
    return hooks_.fitDeadTime(model, samples);
}

QString ToolsActionHandler::browseForDirectory(QString start) {
    if (isHeadlessPlatform()) {
        return {};
    }
    return QFileDialog::getExistingDirectory(nullptr, QStringLiteral("选择导出/缓存目录"),
                                             start.isEmpty() ? QDir::homePath() : start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

QString ToolsActionHandler::browseForDirectory() { return browseForDirectory(QString()); }

}  // namespace tyx::desktop
