#pragma once

#include <cstdint>
#include <string>

namespace tyx::models {

// How to reach the electronics. Field names follow the device profile's transport keys.
struct TransportConfig {
    std::string kind = "tcp";  // "tcp" or "in-memory"
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::uint32_t connectTimeoutMs = 1000;
    std::uint32_t sendTimeoutMs = 1000;
    std::uint32_t receiveTimeoutMs = 1000;
    std::uint32_t reconnectIntervalMs = 0;
    std::uint64_t maxSendBytes = 0;  // 0: no limit

    bool operator==(const TransportConfig&) const = default;
};

}  // namespace tyx::models
