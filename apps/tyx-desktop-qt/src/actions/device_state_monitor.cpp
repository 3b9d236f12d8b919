/*
 * Holds the connection phase as a small state machine: each mark method stores the new phase first
 * and then emits. Reconnecting can be entered only from connected, while a fault is accepted from
 * any phase.
 */
#include "actions/device_state_monitor.h"

namespace tyx::desktop {

DeviceStateMonitor::DeviceStateMonitor(QObject* parent) : QObject(parent) {}

DeviceStateMonitor::~DeviceStateMonitor() = default;

void DeviceStateMonitor::markConnected() {
    if (phase_ == DevicePhaseConnected) {
        return;
    }
    phase_ = DevicePhaseConnected;
    emit connectionPhaseChanged(DevicePhaseConnected);
    emit deviceConnected();
}

void DeviceStateMonitor::markReconnecting() {
    if (phase_ != DevicePhaseConnected) {
        return;
    }
    phase_ = DevicePhaseReconnecting;
    emit connectionPhaseChanged(DevicePhaseReconnecting);
}

void DeviceStateMonitor::markDisconnected(const QString& reason) {
    if (phase_ == DevicePhaseDisconnected) {
        return;
    }
    // Saved because phase_ is overwritten before the signals go out. Leaving faulted (3) emits
    // connectionPhaseChanged and deviceDisconnected, but not sessionLost.
    const std::int32_t previous = phase_;
    phase_ = DevicePhaseDisconnected;
    emit connectionPhaseChanged(DevicePhaseDisconnected);
    emit deviceDisconnected(reason);
    if (previous == DevicePhaseConnected || previous == DevicePhaseReconnecting) {
        emit sessionLost(reason);
    }
}

void DeviceStateMonitor::markFaulted(const QString& reason) {
    phase_ = DevicePhaseFaulted;
    emit connectionPhaseChanged(DevicePhaseFaulted);
    emit deviceFaulted(reason);
}

}  // namespace tyx::desktop
