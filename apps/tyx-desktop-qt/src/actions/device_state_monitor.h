#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

namespace tyx::desktop {

// The device connection phase. The numbers are part of the interface (the controller compares
// with 2).
enum DeviceConnectionPhase : std::int32_t {
    DevicePhaseDisconnected = 0,
    DevicePhaseReconnecting = 1,  // the session's link is down and the session tries to reopen it
    DevicePhaseConnected = 2,
    DevicePhaseFaulted = 3,
};

// The application's one record of the device connection phase. The controller reports what
// happened; the monitor turns it into a phase and a fixed sequence of signals, always
// connectionPhaseChanged first so that a listener of the specific signal reads the new phase.
// sessionLost fires exactly when a connected device goes away. Not given to QML.
class DeviceStateMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(int connectionPhase READ connectionPhase NOTIFY connectionPhaseChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY connectionPhaseChanged)

public:
    explicit DeviceStateMonitor(QObject* parent = nullptr);
    ~DeviceStateMonitor() override;

    int connectionPhase() const { return phase_; }
    bool connected() const { return phase_ == DevicePhaseConnected; }

    // Nothing when already connected.
    void markConnected();
    // Nothing unless connected: the session still holds the device but its link is down.
    void markReconnecting();
    // Nothing when already disconnected; sessionLost follows only when leaving "connected" or
    // "reconnecting".
    void markDisconnected(const QString& reason);
    // Always emits, also when already faulted.
    void markFaulted(const QString& reason);

signals:
    void connectionPhaseChanged(tyx::desktop::DeviceConnectionPhase phase);
    void deviceConnected();
    void deviceDisconnected(QString reason);
    void sessionLost(QString reason);
    void deviceFaulted(QString reason);

private:
    std::int32_t phase_ = DevicePhaseDisconnected;
};

}  // namespace tyx::desktop
