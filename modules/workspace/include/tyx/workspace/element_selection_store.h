#pragma once

// The user's element choice for analysis, held in memory for the life of the process. The project
// document keeps the lasting copy; this store keeps a baseline (what was loaded last) and the
// current selection that every edit changes, and tells one subscriber after each change.
//
// Not thread-safe: every caller runs on the GUI thread, and the callback runs synchronously inside
// the changing call.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tyx/models/element_selection.h"

namespace tyx::workspace {

class ElementSelectionStore {
public:
    using ChangeCallback = std::function<void()>;

    explicit ElementSelectionStore(models::ElementSelectionSnapshot baseline = {},
                                   ChangeCallback change_callback = {});

    const models::ElementSelectionSnapshot& current() const { return selection_; }
    // What load() (or construction) set last; reset() returns to it.
    const models::ElementSelectionSnapshot& baseline() const { return baseline_; }

    // Replaces baseline and current selection; notifies.
    void load(models::ElementSelectionSnapshot snapshot);
    // Replaces the current selection only; a later reset() discards it. Notifies.
    void apply(models::ElementSelectionSnapshot snapshot);
    // Back to the baseline; notifies even when nothing differed.
    void reset();

    // One subscriber at a time; an empty callback removes it.
    void set_change_callback(ChangeCallback change_callback);

    // Sets the user state of one element (appended when unknown). Returns whether the state
    // changed; notifies only then.
    bool set_element_state(std::string_view symbol, models::ElementUserState state);
    // The same for several symbols; notifies once at the end when any changed.
    bool set_element_states(const std::vector<std::string>& symbols,
                            models::ElementUserState state);

    // Recomputes every entry's system state from the latest identification. Symbols without an
    // entry are ignored. Notifies once when any state changed.
    bool apply_system_states(const std::vector<std::string>& detected,
                             const std::vector<std::string>& tentative,
                             const std::vector<std::string>& unexpected);

    // The first entry with exactly this symbol; appended (include, detected, atomic number 0)
    // when there is none. Does not notify.
    models::ElementSelectionEntry& ensure_entry(std::string_view symbol);

private:
    void notify() const;

    models::ElementSelectionSnapshot baseline_;
    models::ElementSelectionSnapshot selection_;
    ChangeCallback change_callback_;
};

}  // namespace tyx::workspace
