#include "desktop_app_controller.h"

#include <QDir>
#include <QStandardPaths>
#include <stdexcept>

#include "../actions/shell_bridge.h"
#include "tyx/foundation/logging/logger.h"
#include "tyx/foundation/platform.h"

namespace tyx::desktop {

DesktopAppController::DesktopAppController(QString settingsFilePath)
    : shellBridge_(std::make_unique<ShellBridge>()), settingsFilePath_(std::move(settingsFilePath)) {}

DesktopAppController::~DesktopAppController() = default;

QString DesktopAppController::defaultSettingsFilePath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty()) {
        folder = QDir::home().filePath(QStringLiteral(".tyx"));
    }
    // Device profiles, settings and logs of the instrument live here: the folder is the user's
    // alone, like the trace folders. One that cannot be made so stops the start-up with the
    // reason rather than being written through.
    const foundation::PrivateDirResult made =
        foundation::ensure_private_dir(foundation::path_from_utf8(folder.toStdString()));
    if (!made) {
        const std::string reason = "application data folder unusable, " + made.error;
        TYX_LOG_ERROR("app", reason);
        throw std::runtime_error(reason);
    }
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
