// A second process for the temporary-storage tests: it builds a device adapter on a root,
// writes one capture repository into its instance folder and prints that folder's path.
//   lease_probe <root> crash   leaves at once without releasing anything, as a crash does
//   lease_probe <root> hold    keeps its lease until its standard input closes, then exits
//                              normally (its instance folder goes with it)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <unistd.h>

#include "adapter_test_support.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lease_probe <root> crash|hold\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::string mode = argv[2];
    auto* adapter = new tyx::desktop::DeviceAdapter(root, nullptr);
    const std::filesystem::path instance = tyx::desktop::DeviceAdapterTestAccess::instanceDirectory(*adapter);
    if (instance.empty() || !tyx::desktop::testing::writeSmallRepository(instance)) {
        return 3;
    }
    std::cout << instance.string() << std::endl;
    if (mode == "crash") {
        std::_Exit(0);  // no destructor runs: the lease stays on disk
    }
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    delete adapter;
    return 0;
}
