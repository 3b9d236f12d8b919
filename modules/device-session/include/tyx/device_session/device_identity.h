#pragma once

// What the session knows of the device: the handshake words turned into identity texts, and
// the names the session state uses for sub-commands and scan kinds.

#include <array>
#include <cstdint>
#include <string>

#include "tyx/device_session/device_session_records.h"
#include "tyx/driver/device_payloads.h"

namespace tyx::device_session {

// The word in lower-case hexadecimal, eight digits, cut as yyyy-mm-dd (0x20250828 gives
// "2025-08-28", 0x1F gives "0000-00-1f").
std::string format_burn_date(std::uint32_t word);
// The three words in unsigned decimal joined by dots.
std::string format_device_version(std::uint32_t major, std::uint32_t minor, std::uint32_t patch);
// Device family of the handshake's word 0 (4 is this detector); "unknown" for other codes.
std::string device_family_name(std::uint32_t code);
// The five registration fields of `head` and the handshake words w0..w4.
DeviceIdentity make_device_identity(const DeviceIdentity& head, const std::array<std::uint32_t, 5>& words);

// The display name of the protocol vocabulary ("Handshake", "InitCfgParam", ...); "Unknown"
// for other words.
std::string subcommand_name(std::uint16_t subcommand);
// The display name of a scan upload's sub-command ("SetSpotScanParam", ...); "Unknown" for any
// other word.
std::string scan_type_command_name(std::uint16_t scan_type);
inline std::string scan_type_command_name(tyx::driver::ScanType scan_type) {
    return scan_type_command_name(static_cast<std::uint16_t>(scan_type));
}

}  // namespace tyx::device_session
