#pragma once

#include <QString>
#include <memory>
#include <mutex>

class QObject;

namespace tyx::desktop {

class ShellBridge;

// The composition root: owns everything the application is made of for the life of the
// process and destroys it in reverse order of construction.
class DesktopAppController {
public:
    explicit DesktopAppController(QString settingsFilePath);
    ~DesktopAppController();

    DesktopAppController(const DesktopAppController&) = delete;
    DesktopAppController& operator=(const DesktopAppController&) = delete;

    // "settings.xml" in the application-data location (".tyx" under the home folder when that
    // location is empty); the folder is created when missing and made private (0700). Throws
    // std::runtime_error with the reason when it is a symbolic link, not a folder, another
    // user's, or cannot be created.
    static QString defaultSettingsFilePath();

    QObject* shellBridge() const;
    const QString& settingsFilePath() const { return settingsFilePath_; }

    // Affects the device connections made after the call.
    void setProtocolTraceEnabled(bool enabled);
    bool protocolTraceEnabled() const;

private:
    std::unique_ptr<ShellBridge> shellBridge_;  // first member: QML's "shellBridge"
    mutable std::mutex deviceMutex_;
    bool protocolTraceEnabled_ = false;
    QString settingsFilePath_;
};

// Returned by value so that the caller keeps the controller as a local object.
DesktopAppController createDesktopAppController();

}  // namespace tyx::desktop
