#pragma once

// The settings document ("settings.xml", schema 2.1): reader and writer.

#include <cstdint>
#include <optional>
#include <string>

#include "tyx/foundation/text_escape.h"
#include "tyx/settings/settings_snapshot.h"

namespace tyx::settings {

// One escaping for every XML writer of the system.
using foundation::escape_xml_text;

// The normalised snapshot of a document; nothing when a required section is missing or no
// device profile can be read. Never throws on malformed input.
std::optional<SettingsSnapshot> parse_settings_xml(const std::string& text);

// The document of the normalised snapshot: fixed element order, two-blank indentation, LF.
std::string render_settings_xml(const SettingsSnapshot& snapshot);

// Older documents stored a numeric sampling step instead of the speed word.
std::string sampling_step_to_speed(std::uint32_t step);

}  // namespace tyx::settings
