#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "tyx/hardware/byte_stream_transport.h"

namespace tyx::hardware {

// The state every transport keeps and the two steps that change it. All callbacks run after
// the mutex is released.
class TransportCore {
public:
    void set_state(TransportState state, bool paused, const std::string& message);
    void report_error(const std::string& message);
    void set_sinks(TransportSinks sinks);
    TransportStateSnapshot snapshot() const;
    void clear_sinks();

    mutable std::mutex mutex;
    // Guarded by mutex.
    TransportSinks sinks;
    TransportState state = TransportState::Closed;
    bool paused = false;
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_received = 0;
    std::string message;

private:
    TransportStateSnapshot snapshot_locked() const;
};

}  // namespace tyx::hardware
