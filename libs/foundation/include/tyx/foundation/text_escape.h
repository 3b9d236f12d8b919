#pragma once

#include <string>
#include <string_view>

namespace tyx::foundation {

// Replaces the five XML special characters: & < > " ' by their named entities.
std::string escape_xml_text(std::string_view text);

// JSON string body (without the surrounding quotes): \" \\ \n \r \t, and \u00XX for every
// other byte below 0x20 so the result is always valid JSON. UTF-8 bytes pass unchanged.
std::string escape_json_string(std::string_view text);

}  // namespace tyx::foundation
