/*
 * Implements the loopback on a TransportCore that holds the state, the sinks and the counters. The
 * control methods only change the state; send checks it and calls the receiver directly, so
 * without a thread of its own the callback has returned before send does.
 */
#include "tyx/hardware/in_memory_byte_stream_transport.h"

#include "transport_core.h"

namespace tyx::hardware {

InMemoryByteStreamTransport::InMemoryByteStreamTransport() : core_(std::make_unique<TransportCore>()) {}

InMemoryByteStreamTransport::~InMemoryByteStreamTransport() = default;

bool InMemoryByteStreamTransport::open() {
    core_->set_state(TransportState::Connected, false, {});
    return true;
}

void InMemoryByteStreamTransport::close() { core_->set_state(TransportState::Closed, false, {}); }

void InMemoryByteStreamTransport::pause() {
    {
        std::lock_guard lock(core_->mutex);
        // Only an open transport can be paused; pausing a closed one must not make it look open to
        // a later resume.
        if (core_->state != TransportState::Connected) {
            return;
        }
    }
    core_->set_state(TransportState::Paused, true, {});
}

void InMemoryByteStreamTransport::resume() {
    {
        std::lock_guard lock(core_->mutex);
        if (core_->state != TransportState::Paused) {
            return;
        }
    }
    core_->set_state(TransportState::Connected, false, {});
}

bool InMemoryByteStreamTransport::send(const std::vector<std::uint8_t>& bytes) {
    bool paused = false;
    bool connected = false;
    std::function<void(const std::vector<std::uint8_t>&)> on_bytes;
    {
        std::lock_guard lock(core_->mutex);
        paused = core_->paused;
        connected = core_->state == TransportState::Connected;
        if (connected && !paused) {
            core_->bytes_sent += bytes.size();
        }
        // Copied under the lock and called after its release, so the callback may itself use this
        // transport without deadlocking.
        on_bytes = core_->sinks.on_bytes;
    }
    // Tested first because a paused transport is not in the Connected state either, and the next
    // check would report the wrong reason.
    if (paused) {
        core_->report_error("transport is paused");
        return false;
    }
    if (!connected) {
        core_->report_error("transport is not connected");
        return false;
    }
    // Without a receiver the send still counts and succeeds.
    if (on_bytes) {
        on_bytes(bytes);
    }
    return true;
}

void InMemoryByteStreamTransport::set_sinks(TransportSinks sinks) { core_->set_sinks(std::move(sinks)); }

TransportStateSnapshot InMemoryByteStreamTransport::snapshot() const { return core_->snapshot(); }

}  // namespace tyx::hardware
