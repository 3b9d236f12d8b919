#pragma once

// Names of the commands that go through DeviceSessionService::dispatch_scan_command.

#include <string>

namespace tyx::device_session {

// The sub-command name a descriptor's command is logged under: the dialect suffix dropped
// ("SetLineScanParam32" -> "SetLineScanParam"), image scans as "PgSetupParam", the two
// scan-generator adjustments by their wire names; any other name as it stands.
std::string canonical_command_name(const std::string& command_name);

// The seven scan-start names, compared exactly.
bool is_scan_start_command(const std::string& command_name);

}  // namespace tyx::device_session
