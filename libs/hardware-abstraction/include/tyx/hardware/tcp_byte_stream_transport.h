#pragma once

#include <memory>

#include "tyx/hardware/byte_stream_transport.h"

namespace tyx::hardware {

// IPv4 TCP client with a bounded connect, one receive thread per connection and whole sends
// serialised under a send lock. It never reconnects by itself. close() may be called from any
// thread, the receive thread's callbacks included.
class TcpByteStreamTransport final : public ByteStreamTransport {
public:
    explicit TcpByteStreamTransport(TransportConfig config);
    ~TcpByteStreamTransport() override;
    TcpByteStreamTransport(const TcpByteStreamTransport&) = delete;
    TcpByteStreamTransport& operator=(const TcpByteStreamTransport&) = delete;

    bool open() override;
    void close() override;
    bool send(const std::vector<std::uint8_t>& bytes) override;
    void pause() override;
    void resume() override;
    void set_sinks(TransportSinks sinks) override;
    TransportStateSnapshot snapshot() const override;

private:
    struct Impl;
    // Shared with the receive thread so that a transport released from inside one of its own
    // callbacks stays valid until that thread has returned.
    std::shared_ptr<Impl> impl_;
};

}  // namespace tyx::hardware
