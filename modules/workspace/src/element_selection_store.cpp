#include "tyx/workspace/element_selection_store.h"

#include <unordered_set>
#include <utility>

namespace tyx::workspace {

using models::ElementSelectionEntry;
using models::ElementSelectionSnapshot;
using models::ElementSystemState;
using models::ElementUserState;

ElementSelectionStore::ElementSelectionStore(ElementSelectionSnapshot baseline,
                                             ChangeCallback change_callback)
    : baseline_(std::move(baseline)),
      selection_(baseline_),
      change_callback_(std::move(change_callback)) {}

void ElementSelectionStore::load(ElementSelectionSnapshot snapshot) {
    baseline_ = std::move(snapshot);
    selection_ = baseline_;
    notify();
}

void ElementSelectionStore::apply(ElementSelectionSnapshot snapshot) {
    selection_ = std::move(snapshot);
    notify();
}

void ElementSelectionStore::reset() {
    selection_ = baseline_;
    notify();
}

void ElementSelectionStore::set_change_callback(ChangeCallback change_callback) {
    change_callback_ = std::move(change_callback);
}

bool ElementSelectionStore::set_element_state(std::string_view symbol, ElementUserState state) {
    ElementSelectionEntry& entry = ensure_entry(symbol);
    if (entry.userState == state) {
        return false;
    }
    entry.userState = state;
    notify();
    return true;
}

bool ElementSelectionStore::set_element_states(const std::vector<std::string>& symbols,
                                               ElementUserState state) {
    bool changed = false;
    for (const std::string& symbol : symbols) {
        ElementSelectionEntry& entry = ensure_entry(symbol);
        if (entry.userState != state) {
            entry.userState = state;
            changed = true;
        }
    }
    if (changed) {
        notify();
    }
    return changed;
}

bool ElementSelectionStore::apply_system_states(const std::vector<std::string>& detected,
                                                const std::vector<std::string>& tentative,
                                                const std::vector<std::string>& unexpected) {
    if (selection_.entries.empty()) {
        return false;
    }
    const std::unordered_set<std::string> detected_set(detected.begin(), detected.end());
    const std::unordered_set<std::string> tentative_set(tentative.begin(), tentative.end());
    const std::unordered_set<std::string> unexpected_set(unexpected.begin(), unexpected.end());

    bool any_included = false;
    for (const ElementSelectionEntry& entry : selection_.entries) {
        if (entry.userState == ElementUserState::Include) {
            any_included = true;
            break;
        }
    }

    bool changed = false;
    for (ElementSelectionEntry& entry : selection_.entries) {
        ElementSystemState next = ElementSystemState::Missing;
        if (any_included && entry.userState == ElementUserState::Unselected) {
            // With an explicit inclusion list, anything found among the unselected is a surprise.
            if (unexpected_set.contains(entry.symbol)) {
                next = ElementSystemState::UnexpectedDetected;
            }
        } else if (detected_set.contains(entry.symbol)) {
            next = ElementSystemState::Detected;
        } else if (tentative_set.contains(entry.symbol)) {
            next = ElementSystemState::TentativeDetected;
        }
        if (entry.systemState != next) {
            entry.systemState = next;
            changed = true;
        }
    }
    if (changed) {
        notify();
    }
    return changed;
}

ElementSelectionEntry& ElementSelectionStore::ensure_entry(std::string_view symbol) {
    for (ElementSelectionEntry& entry : selection_.entries) {
        if (entry.symbol == symbol) {
            return entry;
        }
    }
    ElementSelectionEntry& added = selection_.entries.emplace_back();
    added.symbol = std::string(symbol);
    added.atomicNumber = 0;
    added.userState = ElementUserState::Include;
    added.systemState = ElementSystemState::Detected;
    return added;
}

void ElementSelectionStore::notify() const {
    if (change_callback_) {
        // A copy, so a subscriber that replaces or clears its callback from inside the call does
        // not destroy the function that is running.
        const ChangeCallback callback = change_callback_;
        callback();
    }
}

}  // namespace tyx::workspace
