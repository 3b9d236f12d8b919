#include "desktop_app_controller.h"

#include <QDir>
#include <QStandardPaths>

#include "../actions/shell_bridge.h"

namespace tyx::desktop {

DesktopAppController::DesktopAppController(QString settingsFilePath)
    : shellBridge_(std::make_unique<ShellBridge>()), settingsFilePath_(std::move(settingsFilePath)) {}

DesktopAppController::~DesktopAppController() = default;

QString DesktopAppController::defaultSettingsFilePath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty()) {
        folder = QDir::home().filePath(QStringLiteral(".tyx"));
    }
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("settings.xml"));
}

QObject* DesktopAppController::shellBridge() const { return shellBridge_.get(); }

void DesktopAppController::setProtocolTraceEnabled(bool enabled) {
    std::lock_guard lock(deviceMutex_);
    protocolTraceEnabled_ = enabled;
}

bool DesktopAppController::protocolTraceEnabled() const {
    std::lock_guard lock(deviceMutex_);
    return protocolTraceEnabled_;
}

DesktopAppController createDesktopAppController() {
    return DesktopAppController(DesktopAppController::defaultSettingsFilePath());
}

}  // namespace tyx::desktop
