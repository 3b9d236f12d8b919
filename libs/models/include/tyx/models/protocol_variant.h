#pragma once

#include <cstdint>
#include <string_view>

namespace tyx::models {

// Wire dialect of a registration, device profile or session.
enum class ProtocolVariant : std::int32_t { Unknown = 0, Protocol16 = 1, Protocol32 = 2 };

constexpr std::string_view protocol_variant_name(ProtocolVariant variant) noexcept {
    switch (variant) {
    case ProtocolVariant::Protocol16: return "protocol16";
    case ProtocolVariant::Protocol32: return "protocol32";
    default: return "unknown";
    }
}

}  // namespace tyx::models
