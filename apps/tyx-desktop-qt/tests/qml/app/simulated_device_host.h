#pragma once

#include <QObject>
#include <memory>

namespace tyx::fake_device {
class DeviceSimulator;
}

namespace tyx::desktop::test {

// The scripted detector of the app-level acquisition test, reached from QML as
// "simulatedDevice": a 32-bit-dialect fake device on 127.0.0.1 that streams scan uploads of a
// synthetic steel spectrum after each spot, line or map scan start until the stop. Started on
// the first call, so that test files that never acquire do not pay for it.
class SimulatedDeviceHost : public QObject {
    Q_OBJECT

public:
    explicit SimulatedDeviceHost(QObject* parent = nullptr);
    ~SimulatedDeviceHost() override;

    // Starts the device when it is not running yet; its port, 0 when it could not start.
    Q_INVOKABLE int start();
    Q_INVOKABLE bool streaming() const;
    Q_INVOKABLE int scanFramesSent() const;

private:
    std::unique_ptr<fake_device::DeviceSimulator> simulator_;
};

}  // namespace tyx::desktop::test
