#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tyx::models {

// A command that starts or stops work on the electronics, as plain words: the session packs
// them into the dialect's typed parameter record.
struct ScanCommandDescriptor {
    std::string protocol_variant;  // "protocol16" or "protocol32"
    std::string command_name;
    std::vector<std::uint32_t> parameters;  // in wire order

    bool operator==(const ScanCommandDescriptor&) const = default;
};

}  // namespace tyx::models
