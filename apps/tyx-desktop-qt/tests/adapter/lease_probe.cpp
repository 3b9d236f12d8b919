// A second process for the temporary-storage tests: it builds a device adapter on a root,
// writes one capture repository into its instance folder and prints that folder's path.
//   lease_probe <root> crash   leaves at once without releasing anything, as a crash does
//   lease_probe <root> hold    keeps its lease until its standard input closes, then exits
//                              normally (its instance folder goes with it)
//   lease_probe <root> connect <port>
//                              connects to 127.0.0.1:<port>, prints "connected" or the refusal,
//                              and stays connected until its standard input closes

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <unistd.h>

#include "adapter_test_support.h"

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[2], "connect") == 0)) {
        std::fprintf(stderr, "usage: lease_probe <root> crash|hold|connect <port>\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::string mode = argv[2];
    auto* adapter = new tyx::desktop::DeviceAdapter(root, nullptr);
    if (mode == "connect") {
        const bool connected =
            adapter->connect(QStringLiteral("127.0.0.1"), static_cast<quint16>(std::strtoul(argv[3], nullptr, 10)));
        std::cout << (connected ? std::string("connected") : adapter->lastError().toStdString()) << std::endl;
    } else {
        const std::filesystem::path instance = tyx::desktop::DeviceAdapterTestAccess::instanceDirectory(*adapter);
        if (instance.empty() || !tyx::desktop::testing::writeSmallRepository(instance)) {
            return 3;
        }
        std::cout << instance.string() << std::endl;
    }
    if (mode == "crash") {
        std::_Exit(0);  // no destructor runs: the lease stays on disk
    }
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    delete adapter;
    return 0;
}
