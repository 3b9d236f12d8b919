#include "transport_core.h"

namespace tyx::hardware {

TransportStateSnapshot TransportCore::snapshot_locked() const {
    return TransportStateSnapshot{state, paused, bytes_sent, bytes_received, message};
}

void TransportCore::set_state(TransportState new_state, bool new_paused, const std::string& new_message) {
    std::function<void(const TransportStateSnapshot&)> on_state;
    TransportStateSnapshot copy;
    {
        std::lock_guard lock(mutex);
        state = new_state;
        paused = new_paused;
        if (!new_message.empty()) {
            message = new_message;
        } else if (new_state != TransportState::Failed) {
            message.clear();
        }
        on_state = sinks.on_state;
        copy = snapshot_locked();
    }
    if (on_state) {
        on_state(copy);
    }
}

void TransportCore::report_error(const std::string& new_message) {
    std::function<void(const std::string&)> on_error;
    {
        std::lock_guard lock(mutex);
        message = new_message;
        on_error = sinks.on_error;
    }
    if (on_error) {
        on_error(new_message);
    }
}

void TransportCore::set_sinks(TransportSinks new_sinks) {
    {
        std::lock_guard lock(mutex);
        std::swap(sinks, new_sinks);
    }
    // The replaced sinks are released here, outside the lock: one may hold the last reference
    // to an object whose destructor calls back into this transport.
}

void TransportCore::clear_sinks() {
    TransportSinks old;
    {
        std::lock_guard lock(mutex);
        old = std::move(sinks);
        sinks = {};
    }
}

TransportStateSnapshot TransportCore::snapshot() const {
    std::lock_guard lock(mutex);
    return snapshot_locked();
}

}  // namespace tyx::hardware
