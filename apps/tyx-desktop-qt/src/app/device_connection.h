#pragma once

// The device connection and its profiles: connecting with the active profile, the status the
// pages show, the link's ups and downs, the slow reconnect of a lost device, and the device
// profiles page's actions. Reads the settings from the store and saves them through the save it
// is given; tells the others what happened through its Events, wired by the root.

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "actions/device_state_monitor.h"
#include "tyx/settings/settings_snapshot.h"

class QJsonObject;
class QObject;
class QTimer;

namespace tyx::desktop {

class ControllerWorkQueue;
class DeviceAdapter;
class DeviceProfileActionHandler;
class SessionHubActionHandler;
class SettingsStore;

class DeviceConnection {
public:
    struct Events {
        // The device phase changed; true when connected.
        std::function<void(bool connected)> connectedChanged;
        // A connect failed (after the monitor was told).
        std::function<void()> connectFailed;
        // A device status was shown on the session hub, named with the active profile.
        std::function<void(const QVariantMap& status)> statusShown;
        // The active profile was saved with changes: its beam energy may be new.
        std::function<void()> activeProfileSaved;
        // Another profile became the active one (saved with its beam energy).
        std::function<void(const settings::DeviceProfile& profile)> activeProfileSwitched;
        // True while a poll brings the device status with it: the status tick then rests.
        std::function<bool()> statusPolled;
    };
    // The settings' changes are written by `saveSettings` (false: refused, nothing changed).
    // `statusTimer` and `reconnectTimer` are the root's; their timeouts call statusTick() and
    // retryLostDevice(). `context` lives on the GUI thread and outlives this.
    DeviceConnection(DeviceAdapter& device, DeviceStateMonitor& monitor, const SettingsStore& settings,
                     std::function<bool(const settings::SettingsSnapshot&)> saveSettings, ControllerWorkQueue& worker,
                     QObject& context, QTimer& statusTimer, QTimer& reconnectTimer, SessionHubActionHandler& sessionHub,
                     DeviceProfileActionHandler& profilesPage, Events events);
    ~DeviceConnection();

    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;

    // The profiles page's hooks and the session hub's connect and disconnect.
    void installHooks();
    // Listens to the session's loss and link changes and to the monitor's phase; the loss of a
    // device the user did not disconnect starts the slow reconnect.
    void watchSession();
    // Closes the session's roads to the GUI thread, then the session; before the worker goes.
    void shutdown();
    // Once the event loop runs: connects with the active profile unless connected.
    void connectAtStartup();

    void setProtocolTraceEnabled(bool enabled);
    // The active profile (else the local loopback address, port 19000); true when connected.
    bool connectActiveProfile();
    // The profiles page reloaded and the session hub shown the adapter's status.
    void publishDeviceStatus();
    // A status (a poll's) shown on the pages, named with the active profile.
    void showStatus(const QVariantMap& status);
    // The status timer's tick.
    void statusTick();
    // One attempt of the slow reconnect, on the worker; the page hears of the device coming back.
    void retryLostDevice();

private:
    class SessionLostGate;

    const settings::SettingsSnapshot& currentSettings() const;
    bool disconnectByUser();
    void refreshDeviceStatus();
    void onConnectionPhaseChanged(DeviceConnectionPhase phase);
    // The session's link went up or down (told by the session as it happens, GUI thread).
    void onSessionLinkChanged();
    // Starts the slow reconnect after a loss the user did not ask for, and says so.
    void keepTryingLostDevice(const QString& reason);

    // The profiles page's actions (device_profiles.cpp) by name: a JSON object payload for
    // "createProfile", "updateProfile", "updateSampleParam" and "applySampleParam", the bare
    // profile id for "deleteProfile", "setActiveProfile" and "testConnection". A failure leaves
    // its reason in actionError_ where it has one.
    bool handleProfileAction(const QString& action, const QString& payload);
    QVariantList profileList() const;
    std::optional<settings::DeviceProfile> findProfile(const QString& profileId) const;
    bool createProfile(const QJsonObject& payload);
    bool updateProfile(const QJsonObject& payload);
    bool updateSampleParam(const QJsonObject& payload);
    bool applySampleParam(const QJsonObject& payload);
    bool deleteProfile(const QString& profileId);
    bool setActiveProfile(const QString& profileId);
    bool testConnection(const QString& request);

    DeviceAdapter& device_;
    DeviceStateMonitor& monitor_;
    const SettingsStore& settings_;
    std::function<bool(const settings::SettingsSnapshot&)> saveSettings_;
    ControllerWorkQueue& worker_;
    QObject& context_;
    QTimer& statusTimer_;
    QTimer& reconnectTimer_;
    SessionHubActionHandler& sessionHub_;
    DeviceProfileActionHandler& profilesPage_;
    Events events_;
    QString actionError_;            // the last profile action's reason of failure
    bool reconnectPending_ = false;  // a slow reconnect attempt queued and not answered
    std::shared_ptr<SessionLostGate> sessionLostGate_;
};

}  // namespace tyx::desktop
