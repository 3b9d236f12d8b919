// tyx-device-simulator: a detector without an instrument, for trying the workstation.

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "simulator_arguments.h"
#include "tyx/foundation/numbers.h"
#include "tyx/fake_device/device_simulator.h"

int main(int argc, char** argv) {
    const tyx::simulator::SimulatorArguments arguments =
        tyx::simulator::parse_simulator_arguments(std::vector<std::string>(argv + 1, argv + argc));
    if (arguments.help) {
        std::cout << tyx::simulator::simulator_usage();
        return 0;
    }
    if (!arguments.error.empty()) {
        std::cerr << "tyx-device-simulator: " << arguments.error << "\n\n" << tyx::simulator::simulator_usage();
        return 2;
    }

    // Ctrl+C and SIGTERM are taken by sigwait below; every thread started from here on inherits
    // the blocked mask, so none of them is interrupted by the signal.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    tyx::fake_device::DeviceSimulatorOptions options = arguments.options;
    std::mutex print_mutex;
    if (!arguments.quiet) {
        options.on_event = [&print_mutex](const std::string& text) {
            std::lock_guard lock(print_mutex);
            std::cout << text << std::endl;
        };
    }
    try {
        tyx::fake_device::DeviceSimulator simulator(options);
        if (!arguments.quiet) {
            std::lock_guard lock(print_mutex);
            std::cout << "tyx-device-simulator listening on 127.0.0.1:" << simulator.port() << " ("
                      << (options.dialect == tyx::models::ProtocolVariant::Protocol16 ? "protocol16" : "protocol32")
                      << ", " << tyx::foundation::format_shortest(options.beam_kv) << " kV); Ctrl+C ends it" << std::endl;
        }
        int received = 0;
        sigwait(&stop_signals, &received);
    } catch (const std::exception& e) {
        std::cerr << "tyx-device-simulator: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
