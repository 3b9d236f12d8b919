// Arbitrary text into the settings document reader and the change-log flattener.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tyx/settings/settings_document.h"
#include "tyx/settings/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)tyx::settings::flatten_settings_xml(text);
    if (const auto snapshot = tyx::settings::parse_settings_xml(text)) {
        // Whatever was read must be written as a document that reads back.
        if (!tyx::settings::parse_settings_xml(tyx::settings::render_settings_xml(*snapshot))) {
            std::abort();
        }
    }
    return 0;
}
