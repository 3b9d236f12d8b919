#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tyx/models/transport_config.h"

namespace tyx::hardware {

using TransportConfig = tyx::models::TransportConfig;

enum class TransportState : std::int32_t {
    Disconnected = 0,  // the peer closed or reset the connection
    Connecting = 1,
    Connected = 2,
    Paused = 3,  // open, but received bytes are dropped and sends refused
    Closed = 4,  // new transport, and after close
    Failed = 5,  // open, send or receive failed; the message says why
};

struct TransportStateSnapshot {
    TransportState state = TransportState::Closed;
    bool paused = false;
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_received = 0;
    std::string message;
};

// Empty callbacks are not called. Every callback runs after the transport's lock is released,
// on the thread that caused the event.
struct TransportSinks {
    std::function<void(const std::vector<std::uint8_t>&)> on_bytes;
    std::function<void(const TransportStateSnapshot&)> on_state;
    std::function<void(const std::string&)> on_error;
};

class ByteStreamTransport {
public:
    virtual ~ByteStreamTransport() = default;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool send(const std::vector<std::uint8_t>& bytes) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void set_sinks(TransportSinks sinks) = 0;
    virtual TransportStateSnapshot snapshot() const = 0;
};

}  // namespace tyx::hardware
