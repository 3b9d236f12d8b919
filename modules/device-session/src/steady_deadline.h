#pragma once

#include <chrono>
#include <cstdint>

namespace tyx::device_session::detail {

// now + ms on the steady clock; 0 or below is now; a sum beyond the clock's range saturates.
inline std::chrono::steady_clock::time_point steady_deadline_after(std::int64_t timeout_ms) {
    const auto now = std::chrono::steady_clock::now();
    if (timeout_ms <= 0) {
        return now;
    }
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::time_point::max() - now);
    if (timeout_ms >= room.count()) {
        return std::chrono::steady_clock::time_point::max();
    }
    return now + std::chrono::milliseconds(timeout_ms);
}

}  // namespace tyx::device_session::detail
