#pragma once

// Loading and saving settings.xml, and the "[TYX_SETTINGS_XML]" change log.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tyx/settings/settings_snapshot.h"

namespace tyx::settings {

// The normalised snapshot; nothing when the file is missing, unreadable or does not parse.
// Logs one load-attempt line ("missing", "loaded" or "parse_failed").
std::optional<SettingsSnapshot> load_settings_file(const std::filesystem::path& path);

// Normalises, checks (beam currents, front-end parameters of 32-bit profiles), then replaces the
// document atomically and logs every changed parameter. A previous document that does not
// parse is first copied aside ("settings.xml.unreadable-<UTC time>"). True only when the whole
// new document is on disk.
bool save_settings_file(const std::filesystem::path& path, const SettingsSnapshot& snapshot);

// Whole file content, byte for byte; nothing when it cannot be opened, is not a regular file or
// is larger than kMaxSettingsFileBytes.
std::optional<std::string> read_file_text(const std::filesystem::path& path);

// Settings documents are a few tens of kilobytes; anything far larger is not one of ours.
inline constexpr std::uintmax_t kMaxSettingsFileBytes = 16U * 1024U * 1024U;

using SettingsParameterMap = std::map<std::string, std::string>;

void log_settings_xml_load_attempt(const std::filesystem::path& path, std::string_view status);
void log_settings_xml_changes(const std::filesystem::path& path, const std::optional<std::string>& previousText,
                              const std::string& newText);

// Every element text and attribute of a document under a dotted parameter key.
SettingsParameterMap flatten_settings_xml(const std::string& text);
void flatten_element_content(SettingsParameterMap& parameters, std::string_view content, const std::string& prefix);

// Backslash, double quote, LF and CR escaped with a backslash; everything else unchanged.
std::string escape_log_value(std::string_view text);

}  // namespace tyx::settings
