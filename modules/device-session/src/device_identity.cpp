#include "tyx/device_session/device_identity.h"

#include "tyx/driver/protocol_vocabulary.h"
#include "tyx/foundation/numbers.h"

namespace tyx::device_session {

const char* device_link_state_word(DeviceLinkState state) {
    switch (state) {
    case DeviceLinkState::Disconnected: return "disconnected";
    case DeviceLinkState::Connecting: return "connecting";
    case DeviceLinkState::Connected: return "connected";
    case DeviceLinkState::Paused: return "paused";
    case DeviceLinkState::Faulted: return "faulted";
    }
    return "disconnected";
}

std::string protocol_variant_text(tyx::models::ProtocolVariant variant) {
    return std::string(tyx::models::protocol_variant_name(variant));
}

bool is_tcp_transport(const std::string& kind) { return kind == "tcp"; }

std::string format_burn_date(std::uint32_t word) {
    std::string digits = foundation::format_integer(word, 16);
    digits.insert(0, 8 - digits.size(), '0');
    return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
}

std::string format_device_version(std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
    return foundation::format_integer(major, 10) + "." + foundation::format_integer(minor, 10) + "." + foundation::format_integer(patch, 10);
}

std::string device_family_name(std::uint32_t code) {
    switch (code) {
    case 1: return "pulse-processor";
    case 2: return "scan-generator";
    case 3: return "pulse-processor-with-scan-generator";
    case 4: return "tyx-detector";
    default: return "unknown";
    }
}

DeviceIdentity make_device_identity(const DeviceIdentity& head, const std::array<std::uint32_t, 5>& words) {
    DeviceIdentity identity;
    identity.driver_registration_id = head.driver_registration_id;
    identity.device_type = head.device_type;
    identity.device_model = head.device_model;
    identity.protocol_variant = head.protocol_variant;
    identity.transport_kind = head.transport_kind;
    identity.device_type_code = static_cast<std::int32_t>(words[0]);
    identity.device_type_name = device_family_name(words[0]);
    identity.burn_date_code = static_cast<std::int32_t>(words[1]);
    identity.burn_date_text = format_burn_date(words[1]);
    identity.version_major = words[2];
    identity.version_minor = words[3];
    identity.version_patch = words[4];
    std::string id = foundation::format_integer(words[0], 16);
    for (char& c : id) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    identity.device_id = id;
    identity.burn_date = format_burn_date(words[1]);
    identity.device_version = format_device_version(words[2], words[3], words[4]);
    return identity;
}

std::string subcommand_name(std::uint16_t subcommand) {
    return std::string(driver::subcommand_display_name(subcommand));
}

std::string scan_type_command_name(std::uint16_t scan_type) {
    return driver::is_scan_upload(scan_type) ? subcommand_name(scan_type) : "Unknown";
}

}  // namespace tyx::device_session
