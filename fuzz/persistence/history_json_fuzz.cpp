// Arbitrary text into the recent-projects reader; what it reads must render and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tyx/persistence/project_history.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tyx::persistence;
    std::vector<ProjectHistoryEntry> entries;
    try {
        entries = HistoryJsonReader(std::string(reinterpret_cast<const char*>(data), size)).parse_document();
    } catch (const JsonParseError&) {
        return 0;
    }
    try {
        if (HistoryJsonReader(render_history_json(entries)).parse_document() != entries) {
            std::abort();
        }
    } catch (const JsonParseError&) {
        std::abort();
    }
    return 0;
}
