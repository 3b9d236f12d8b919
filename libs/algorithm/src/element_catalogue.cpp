/*
 * Parses two text tables into elements with their X-ray lines grouped by family, and looks
 * elements and families up in the result. The elements are read first because the line table
 * attaches to them by symbol; weak and very soft lines, and families left empty by that, are
 * dropped at the end. A malformed row stops the load and returns the catalogue still without
 * elements and not marked valid. The lookups return pointers into the caller's catalogue, or null
 * where nothing matches.
 */
#include "tyx/algorithm/element_catalogue.h"

#include <limits>
#include <optional>

#include "tyx/algorithm/resource_provider.h"
#include "tyx/foundation/numbers.h"

namespace tyx::algorithm {

namespace {

constexpr std::size_t kPeriodicTableFields = 3;
constexpr std::size_t kElementLineFields = 4;
constexpr double kMinRelativeIntensity = 0.01;
constexpr double kMinEnergyKev = 0.05;

// Base-10 integer prefix (leading blanks skipped, rest of the field ignored); no value when the
// field has no leading number or it does not fit an int32.
std::optional<std::int32_t> leading_int32(const std::string& field) {
    const auto parsed = foundation::parse_int_c(field, 10);
    if (parsed.consumed == 0 || parsed.out_of_range ||
        parsed.value < std::numeric_limits<std::int32_t>::min() ||
        parsed.value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(parsed.value);
}

// Decimal prefix like strtod in the C locale ("nan" and "inf" included); no value without a
// leading number or when the value is out of the range of a double.
std::optional<double> leading_double(const std::string& field) {
    const auto parsed = foundation::parse_double_c(field);
    if (parsed.consumed == 0 || parsed.out_of_range) {
        return std::nullopt;
    }
    return parsed.value;
}

// Only the first letter counts, and its case matters: "Ka1" gives "K", while "ka1" or an empty
// name gives "Unknown".
std::string family_of(const std::string& line_name) {
    if (!line_name.empty()) {
        switch (line_name.front()) {
        case 'K': return "K";
        case 'L': return "L";
        case 'M': return "M";
        default: break;
        }
    }
    return "Unknown";
}

// The first match wins, so a symbol repeated in the periodic table gets its lines on the first
// record only. The pointer holds only while the vector does not grow, which is why the load calls
// this after the last element is in.
ElementRecord* find_mutable(std::vector<ElementRecord>& elements, const std::string& symbol) {
    for (auto& element : elements) {
        if (element.symbol == symbol) {
            return &element;
        }
    }
    return nullptr;
}

// Values at the limits stay: a relative intensity of 0.01 is kept, 0.009 is dropped.
bool keeps(const XrayLine& line) {
    // Comparisons with NaN are false, so a line whose values are not numbers stays.
    return !(line.relative_intensity < kMinRelativeIntensity) && !(line.energy_kev < kMinEnergyKev);
}

}  // namespace

ElementCatalogue load_element_catalogue(std::string_view periodic_table_text,
                                        std::string_view element_lines_text) {
    ElementCatalogue catalogue;
    std::vector<ElementRecord> elements;
    for (const auto& line : split_resource_lines(periodic_table_text)) {
        auto fields = split_trimmed_fields(line);
        // Fields are symbol, name and atomic number; further fields are ignored.
        if (fields.size() < kPeriodicTableFields) {
            return catalogue;
        }
        const auto atomic_number = leading_int32(fields[2]);
        if (!atomic_number) {
            return catalogue;
        }
        ElementRecord record;
        record.atomic_number = *atomic_number;
        record.name = std::move(fields[1]);
        record.symbol = std::move(fields[0]);
        elements.push_back(std::move(record));
    }

    for (const auto& line : split_resource_lines(element_lines_text)) {
        const auto fields = split_trimmed_fields(line);
        if (fields.size() < kElementLineFields) {
            return catalogue;
        }
        ElementRecord* element = find_mutable(elements, fields[0]);
        // A line of an unlisted element is skipped before its numbers are read, so unreadable
        // numbers there do not fail the load, though too few fields still do.
        if (element == nullptr) {
            continue;
        }
        const auto energy = leading_double(fields[2]);
        const auto intensity = leading_double(fields[3]);
        if (!energy || !intensity) {
            return catalogue;
        }
        const std::string family_name = family_of(fields[1]);
        XrayLineFamily* family = nullptr;
        for (auto& existing : element->families) {
            if (existing.family == family_name) {
                family = &existing;
                break;
            }
        }
        // The pointer is taken after the push, which may move the families, and serves this row
        // only. Families thus stand in the order their first lines appear.
        if (family == nullptr) {
            element->families.push_back(XrayLineFamily{family_name, {}});
            family = &element->families.back();
        }
        family->lines.push_back(XrayLine{fields[1], fields[1], *energy, *intensity});
    }

    // Filtering waits until all rows are grouped, and keeps the order of families and lines. An
    // element that loses every family stays in the catalogue with none.
    for (auto& element : elements) {
        std::vector<XrayLineFamily> kept_families;
        for (auto& family : element.families) {
            std::vector<XrayLine> kept;
            for (auto& line : family.lines) {
                if (keeps(line)) {
                    kept.push_back(std::move(line));
                }
            }
            if (!kept.empty()) {
                family.lines = std::move(kept);
                kept_families.push_back(std::move(family));
            }
        }
        element.families = std::move(kept_families);
    }

    // The catalogue is filled only here, so the early returns above cannot hand out a partly read
    // table.
    catalogue.elements = std::move(elements);
    catalogue.valid = true;
    return catalogue;
}

// The pointer is valid only while the catalogue lives and its elements are not changed.
const ElementRecord* find_element(const ElementCatalogue& catalogue, std::string_view symbol) {
    for (const auto& element : catalogue.elements) {
        if (element.symbol == symbol) {
            return &element;
        }
    }
    return nullptr;
}

// Takes the names family_of gives, such as "K". Null also means that the family's lines were all
// dropped in loading.
const XrayLineFamily* find_family(const ElementRecord& element, std::string_view family) {
    for (const auto& candidate : element.families) {
        if (candidate.family == family) {
            return &candidate;
        }
    }
    return nullptr;
}

}  // namespace tyx::algorithm
