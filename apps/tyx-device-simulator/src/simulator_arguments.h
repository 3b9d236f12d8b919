#pragma once

// The command line of tyx-device-simulator.

#include <string>
#include <vector>

#include "tyx/fake_device/device_simulator.h"

namespace tyx::simulator {

inline constexpr std::uint16_t kDefaultPort = 19000;

struct SimulatorArguments {
    tyx::fake_device::DeviceSimulatorOptions options;
    bool help = false;
    bool quiet = false;
    std::string error;  // not empty: the arguments were refused, with this reason
};

// argv without the program name. Defaults: port 19000, the 32-bit dialect, the simulator's
// stainless steel with an alumina inclusion.
SimulatorArguments parse_simulator_arguments(const std::vector<std::string>& arguments);

std::string simulator_usage();

}  // namespace tyx::simulator
