/*
 * Keeps driver registrations in the order they arrive and finds them by exact id; registration
 * admits only entries with a transport factory and a non-empty id not yet taken.
 */
#include "tyx/driver/driver_registry.h"

namespace tyx::driver {

bool DriverRegistry::register_driver(const DriverRegistration& registration) {
    if (registration.driver_registration_id.empty() || !registration.transport_factory) {
        return false;
    }
    for (const auto& entry : entries_) {
        if (entry.driver_registration_id == registration.driver_registration_id) {
            return false;
        }
    }
    entries_.push_back(registration);
    return true;
}

std::optional<DriverRegistration> DriverRegistry::find(const std::string& driver_registration_id) const {
    for (const auto& entry : entries_) {
        if (entry.driver_registration_id == driver_registration_id) {
            // Hands out a copy, so the result stays valid when entries_ later grows.
            return entry;
        }
    }
    return std::nullopt;
}

}  // namespace tyx::driver
