#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tyx/models/protocol_variant.h"
#include "tyx/hardware/byte_stream_transport.h"
#include "tyx/models/transport_config.h"

namespace tyx::driver {

using TransportFactory =
    std::function<std::shared_ptr<tyx::hardware::ByteStreamTransport>(const tyx::models::TransportConfig&)>;

struct DriverRegistration {
    std::string driver_registration_id;
    std::string device_type;
    std::string device_model;
    models::ProtocolVariant protocol = models::ProtocolVariant::Unknown;
    std::string transport_kind;
    std::vector<std::string> tags;
    tyx::models::TransportConfig default_transport;
    TransportFactory transport_factory;
};

// Registrations in order of registration, unique by id; no lock of its own (the owner
// serialises access).
class DriverRegistry {
public:
    // False, and nothing stored, for an empty id, an empty factory or an id already present
    // (compared byte for byte).
    bool register_driver(const DriverRegistration& registration);
    std::optional<DriverRegistration> find(const std::string& driver_registration_id) const;

private:
    std::vector<DriverRegistration> entries_;
};

}  // namespace tyx::driver
