#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tyx::models {

// What the user chose for an element; words "include", "exclude", "unselected".
enum class ElementUserState : std::int32_t { Include = 0, Exclude = 1, Unselected = 2 };

// What the analysis found; words "detected", "tentative_detected", "unexpected_detected",
// "missing".
enum class ElementSystemState : std::int32_t {
    Detected = 0,
    TentativeDetected = 1,
    UnexpectedDetected = 2,
    Missing = 3,
};

struct ElementSelectionEntry {
    std::string symbol;             // e.g. "Fe"
    std::int32_t atomicNumber = 0;  // 0 when not given
    ElementUserState userState = ElementUserState::Include;
    ElementSystemState systemState = ElementSystemState::Detected;

    bool operator==(const ElementSelectionEntry&) const = default;
};

// The user's element selection. Entries keep the order in which they were built or appended;
// a default-constructed selection is the empty selection.
struct ElementSelectionSnapshot {
    std::vector<ElementSelectionEntry> entries;
    std::string sourceRevision;  // what the entries were built from; empty when unknown

    bool operator==(const ElementSelectionSnapshot&) const = default;
};

}  // namespace tyx::models
