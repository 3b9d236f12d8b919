#include "app/device_connection.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <mutex>
#include <string>
#include <utility>

#include "actions/device_profile_action_handler.h"
#include "actions/session_hub_action_handler.h"
#include "adapter/device_adapter.h"
#include "app/controller_helpers.h"
#include "app/controller_maps.h"
#include "app/controller_work_queue.h"
#include "app/device_profile_payloads.h"
#include "app/settings_store.h"
#include "tyx/foundation/logging/logger.h"

namespace tyx::desktop {

namespace {

// The footer's pace of following the device status while connected.
constexpr int kStatusIntervalMs = 800;
// After the session's own quick attempts a lost device is tried again at this slower pace, for
// as long as a profile is active and the user did not disconnect.
constexpr int kSlowReconnectIntervalS = 30;

}  // namespace

// The device adapter calls the session-lost and link handlers from its own threads; the gate
// lets shutdown() close that road before the receiver goes.
class DeviceConnection::SessionLostGate {
public:
    explicit SessionLostGate(DeviceConnection* owner) : owner_(owner) {}

    // Any thread. Posts the phase change to the GUI thread while the connection is open.
    void post(const QString& reason) {
        std::lock_guard lock(mutex_);
        if (owner_ == nullptr) {
            return;
        }
        DeviceConnection* owner = owner_;
        QMetaObject::invokeMethod(
            &owner->context_, [owner, reason] { owner->monitor_.markDisconnected(reason); }, Qt::QueuedConnection);
    }

    // Any thread. The session's link went up or down: the GUI thread reads what holds then.
    void postLinkChange() {
        std::lock_guard lock(mutex_);
        if (owner_ == nullptr) {
            return;
        }
        DeviceConnection* owner = owner_;
        QMetaObject::invokeMethod(&owner->context_, [owner] { owner->onSessionLinkChanged(); }, Qt::QueuedConnection);
    }

    void close() {
        std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }

private:
    std::mutex mutex_;
    DeviceConnection* owner_;
};

DeviceConnection::DeviceConnection(DeviceAdapter& device, DeviceStateMonitor& monitor, const SettingsStore& settings,
                                   std::function<bool(const settings::SettingsSnapshot&)> saveSettings,
                                   ControllerWorkQueue& worker, QObject& context, QTimer& statusTimer,
                                   QTimer& reconnectTimer, SessionHubActionHandler& sessionHub,
                                   DeviceProfileActionHandler& profilesPage, Events events)
    : device_(device),
      monitor_(monitor),
      settings_(settings),
      saveSettings_(std::move(saveSettings)),
      worker_(worker),
      context_(context),
      statusTimer_(statusTimer),
      reconnectTimer_(reconnectTimer),
      sessionHub_(sessionHub),
      profilesPage_(profilesPage),
      events_(std::move(events)),
      sessionLostGate_(std::make_shared<SessionLostGate>(this)) {
    statusTimer_.setInterval(kStatusIntervalMs);
    statusTimer_.setSingleShot(false);
    reconnectTimer_.setInterval(kSlowReconnectIntervalS * 1000);
    reconnectTimer_.setSingleShot(false);
}

DeviceConnection::~DeviceConnection() = default;

const settings::SettingsSnapshot& DeviceConnection::currentSettings() const { return settings_.current(); }

void DeviceConnection::installHooks() {
    profilesPage_.setProfilesProvider([this] { return profileList(); });
    profilesPage_.setActiveProfileIdProvider(
        [this] { return QString::fromStdString(currentSettings().activeDeviceProfileId); });
    profilesPage_.setPreviewSampleParamHandler([](const QString& payload) { return sampleParamRegisterFrame(payload); });
    profilesPage_.setLastErrorProvider(
        [this] { return actionError_.isEmpty() ? QStringLiteral("设备档案操作未完成") : actionError_; });
    profilesPage_.setDispatchHandler(
        [this](const QString& action, const QString& payload) { return handleProfileAction(action, payload); });
    sessionHub_.setConnectDeviceHandler([this] { return connectActiveProfile(); });
    sessionHub_.setDisconnectDeviceHandler([this] { return disconnectByUser(); });
}

void DeviceConnection::watchSession() {
    device_.setSessionLostHandler([gate = sessionLostGate_](const QString& reason) { gate->post(reason); });
    device_.setLinkStateHandler([gate = sessionLostGate_] { gate->postLinkChange(); });
    QObject::connect(&monitor_, &DeviceStateMonitor::sessionLost, &context_,
                     [this](const QString& reason) { keepTryingLostDevice(reason); });
    QObject::connect(&monitor_, &DeviceStateMonitor::connectionPhaseChanged, &context_,
                     [this](DeviceConnectionPhase phase) { onConnectionPhaseChanged(phase); });
}

void DeviceConnection::shutdown() {
    // The adapter's session threads must not reach a monitor or context object that is going:
    // close their road first, then the session itself.
    device_.setSessionLostHandler({});
    device_.setLinkStateHandler({});
    sessionLostGate_->close();
    device_.disconnect();
}

void DeviceConnection::connectAtStartup() {
    QTimer::singleShot(0, &sessionHub_, [this] {
        if (device_.isConnected()) {
            return;
        }
        TYX_LOG_INFO("app", "启动自动连接活动设备档案");
        if (!connectActiveProfile()) {
            TYX_LOG_WARN("app", "启动自动连接失败，等待用户手动连接设备");
        }
    });
}

void DeviceConnection::setProtocolTraceEnabled(bool enabled) { device_.setProtocolTraceEnabled(enabled); }

bool DeviceConnection::connectActiveProfile() {
    const std::optional<settings::DeviceProfile> profile = settings::resolve_active_device_profile(currentSettings());
    const bool connected =
        profile ? device_.reconnectWithProfile(*profile) : device_.connect(QStringLiteral("127.0.0.1"), 19000);
    if (connected) {
        reconnectTimer_.stop();
        sessionHub_.setConnectionError(QString());
        monitor_.markConnected();
    } else {
        sessionHub_.setConnectionError(
            connectionFailureText(profile ? *profile : defaultConnectionProfile(), device_.lastError()));
        monitor_.markFaulted(QStringLiteral("connection failed"));
        events_.connectFailed();
    }
    return connected;
}

bool DeviceConnection::disconnectByUser() {
    sessionHub_.setConnectionError(QString());
    reconnectTimer_.stop();
    const bool disconnected = device_.disconnect();
    monitor_.markDisconnected(kUserDisconnectReason);
    return disconnected;
}

void DeviceConnection::keepTryingLostDevice(const QString& reason) {
    if (reason == kUserDisconnectReason || !settings::resolve_active_device_profile(currentSettings())) {
        return;
    }
    TYX_LOG_INFO("app", "device lost (" + reason.toStdString() + "): retrying every " +
                            std::to_string(kSlowReconnectIntervalS) + " s while the profile is active");
    sessionHub_.setConnectionError(
        QStringLiteral("设备连接已断开（%1），每 %2 秒自动重试连接…").arg(reason).arg(kSlowReconnectIntervalS));
    if (!reconnectTimer_.isActive()) {
        reconnectTimer_.start();
    }
}

void DeviceConnection::retryLostDevice() {
    const std::optional<settings::DeviceProfile> profile = settings::resolve_active_device_profile(currentSettings());
    if (!profile) {
        reconnectTimer_.stop();
        return;
    }
    if (reconnectPending_) {
        return;
    }
    reconnectPending_ = true;
    worker_.enqueue(
        "device-reconnect",
        [this, profile = *profile] {
            // The session may have come back by its own attempts meanwhile.
            const bool connected = device_.isConnected() || device_.reconnectWithProfile(profile);
            worker_.postToOwner([this, connected] {
                reconnectPending_ = false;
                if (!connected || !reconnectTimer_.isActive()) {
                    return;  // still away, or the user took over
                }
                reconnectTimer_.stop();
                TYX_LOG_INFO("app", "device reconnected by the slow retry");
                sessionHub_.setConnectionError(QString());
                monitor_.markConnected();
            });
        },
        [this] { reconnectPending_ = false; });
}

void DeviceConnection::statusTick() {
    // Those polls bring the device status with them.
    if (events_.statusPolled()) {
        return;
    }
    refreshDeviceStatus();
}

void DeviceConnection::onConnectionPhaseChanged(DeviceConnectionPhase phase) {
    events_.connectedChanged(phase == DevicePhaseConnected);
    // While the session retries a link the footer keeps following its state.
    if (phase == DevicePhaseConnected || phase == DevicePhaseReconnecting) {
        statusTimer_.start();
    } else {
        statusTimer_.stop();
    }
    refreshDeviceStatus();
}

void DeviceConnection::onSessionLinkChanged() {
    // Only the link of a session this application holds: a refused open and the user's own
    // disconnect are told by the connect paths; a session given up by the session-lost road.
    if (!device_.isConnected()) {
        return;
    }
    const auto phase = static_cast<DeviceConnectionPhase>(monitor_.connectionPhase());
    if (device_.linkUp()) {
        if (phase == DevicePhaseReconnecting) {
            TYX_LOG_INFO("app", "device link back: the session reconnected by itself");
            sessionHub_.setConnectionError(QString());
            monitor_.markConnected();
        }
    } else if (phase == DevicePhaseConnected) {
        TYX_LOG_WARN("app", "device link down: the session is reconnecting");
        sessionHub_.setConnectionError(QStringLiteral("设备连接已中断，正在重新连接…"));
        monitor_.markReconnecting();
    }
    refreshDeviceStatus();
}

void DeviceConnection::publishDeviceStatus() {
    profilesPage_.reloadProfiles();
    const std::optional<settings::DeviceProfile> active = settings::resolve_active_device_profile(currentSettings());
    if (!active) {
        return;
    }
    sessionHub_.setDeviceStatus(withActiveProfileSummary(device_.deviceStatus(), *active));
}

void DeviceConnection::refreshDeviceStatus() { showStatus(device_.deviceStatus()); }

void DeviceConnection::showStatus(const QVariantMap& status) {
    // Every status the pages see names the active profile and its voltage, the polls' too: the
    // footer must not fall back to "--" and the device's 0 kV during a run.
    QVariantMap shown = status;
    if (const auto active = settings::resolve_active_device_profile(currentSettings())) {
        shown = withActiveProfileSummary(std::move(shown), *active);
    }
    sessionHub_.setDeviceStatus(shown);
    events_.statusShown(shown);
}

}  // namespace tyx::desktop
