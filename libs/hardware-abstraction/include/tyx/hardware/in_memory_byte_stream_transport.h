/*
 * Declares a transport with no device or network behind it, for code that works against the
 * ByteStreamTransport interface; its state sits behind a pointer, so users of this header need no
 * definition of the core.
 */
#pragma once

#include <memory>

#include "tyx/hardware/byte_stream_transport.h"

namespace tyx::hardware {

class TransportCore;

// Loopback: every accepted send is handed straight back to on_bytes, on the sending thread.
class InMemoryByteStreamTransport final : public ByteStreamTransport {
public:
    InMemoryByteStreamTransport();
    // Defined in the source file, where TransportCore is complete, as unique_ptr needs to delete
    // it.
    ~InMemoryByteStreamTransport() override;
    InMemoryByteStreamTransport(const InMemoryByteStreamTransport&) = delete;
    InMemoryByteStreamTransport& operator=(const InMemoryByteStreamTransport&) = delete;

    bool open() override;
    void close() override;
    bool send(const std::vector<std::uint8_t>& bytes) override;
    void pause() override;
    void resume() override;
    void set_sinks(TransportSinks sinks) override;
    TransportStateSnapshot snapshot() const override;

private:
    std::unique_ptr<TransportCore> core_;
};

}  // namespace tyx::hardware
