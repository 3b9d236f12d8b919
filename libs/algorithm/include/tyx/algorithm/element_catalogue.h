#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tyx::algorithm {

struct XrayLine {
    std::string name;
    std::string label;  // the same text as name; identification reports this one
    double energy_kev = 0.0;
    double relative_intensity = 0.0;
};

struct XrayLineFamily {
    std::string family;  // "K", "L", "M" or "Unknown"
    std::vector<XrayLine> lines;
};

struct ElementRecord {
    std::int32_t atomic_number = 0;
    std::string name;
    std::string symbol;
    std::vector<XrayLineFamily> families;
};

struct ElementCatalogue {
    std::vector<ElementRecord> elements;
    bool valid = false;  // false: a file was malformed, and elements is empty
};

// Builds the catalogue from the periodic-table text and the element-line text. A line with too
// few fields, or a number column that does not hold a number of its type, makes the catalogue
// invalid; this never throws.
ElementCatalogue load_element_catalogue(std::string_view periodic_table_text,
                                        std::string_view element_lines_text);

// First element with exactly this symbol, or null.
const ElementRecord* find_element(const ElementCatalogue& catalogue, std::string_view symbol);

// First family of the element with exactly this name, or null.
const XrayLineFamily* find_family(const ElementRecord& element, std::string_view family);

}  // namespace tyx::algorithm
