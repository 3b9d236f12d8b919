/*
 * Owns a device simulator that start() creates on demand and that lives as long as this object.
 * Until a start succeeds, streaming() gives false and scanFramesSent() gives 0, so a test may ask
 * at any time.
 */
#include "simulated_device_host.h"

#include <cstdio>
#include <exception>

#include "tyx/fake_device/device_simulator.h"

namespace tyx::desktop::test {

SimulatedDeviceHost::SimulatedDeviceHost(QObject* parent) : QObject(parent) {}

SimulatedDeviceHost::~SimulatedDeviceHost() = default;

int SimulatedDeviceHost::start() {
    // A repeated call returns the port of the existing simulator. After a failed start simulator_
    // is still empty, so the next call tries again.
    if (!simulator_) {
        fake_device::DeviceSimulatorOptions options;
        options.dialect = models::ProtocolVariant::Protocol32;
        options.count_rate_cps = 20000.0;
        options.frames_per_second = 20.0;
        options.dead_time_fraction = 0.12;
        try {
            simulator_ = std::make_unique<fake_device::DeviceSimulator>(std::move(options));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "device simulator could not start: %s\n", error.what());
            return 0;
        }
    }
    return simulator_->port();
}

bool SimulatedDeviceHost::streaming() const { return simulator_ && simulator_->streaming(); }

int SimulatedDeviceHost::scanFramesSent() const {
    return simulator_ ? static_cast<int>(simulator_->scan_frames_sent()) : 0;
}

}  // namespace tyx::desktop::test
