#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tyx/workspace/element_selection_store.h"

namespace {

using tyx::models::ElementSelectionEntry;
using tyx::models::ElementSelectionSnapshot;
using tyx::models::ElementSystemState;
using tyx::models::ElementUserState;
using tyx::workspace::ElementSelectionStore;

ElementSelectionEntry entry(const char* symbol, int z, ElementUserState user,
                            ElementSystemState system = ElementSystemState::Missing) {
    return ElementSelectionEntry{symbol, z, user, system};
}

ElementSelectionSnapshot catalogue() {
    ElementSelectionSnapshot s;
    s.sourceRevision = "catalogue-1";
    s.entries = {entry("O", 8, ElementUserState::Unselected),
                 entry("Si", 14, ElementUserState::Unselected),
                 entry("Fe", 26, ElementUserState::Unselected)};
    return s;
}

// A store with a counting subscriber installed after construction.
struct CountingStore {
    explicit CountingStore(ElementSelectionSnapshot baseline = catalogue())
        : store(std::move(baseline)) {
        store.set_change_callback([this] { ++notifications; });
    }
    ElementSelectionStore store;
    int notifications = 0;
};

const ElementSelectionEntry* find(const ElementSelectionStore& store, const std::string& symbol) {
    for (const auto& e : store.current().entries) {
        if (e.symbol == symbol) return &e;
    }
    return nullptr;
}

TEST(ElementSelectionStore, ConstructionCopiesBaselineWithoutNotifying) {
    int calls = 0;
    ElementSelectionStore store(catalogue(), [&] { ++calls; });
    EXPECT_EQ(store.current(), catalogue());
    EXPECT_EQ(calls, 0);

    ElementSelectionStore empty;
    EXPECT_TRUE(empty.current().entries.empty());
    EXPECT_TRUE(empty.current().sourceRevision.empty());
    empty.reset();  // no callback installed: nothing to call, nothing breaks
}

TEST(ElementSelectionStore, LoadApplyAndResetNotifyEachTime) {
    CountingStore s;
    ElementSelectionSnapshot project;
    project.sourceRevision = "project";
    project.entries = {entry("Cu", 29, ElementUserState::Include)};

    s.store.apply(project);
    EXPECT_EQ(s.notifications, 1);
    EXPECT_EQ(s.store.current(), project);

    // apply left the baseline alone: reset discards what apply put in.
    s.store.reset();
    EXPECT_EQ(s.notifications, 2);
    EXPECT_EQ(s.store.current(), catalogue());

    // reset notifies even when nothing differs.
    s.store.reset();
    EXPECT_EQ(s.notifications, 3);

    s.store.load(project);
    EXPECT_EQ(s.notifications, 4);
    s.store.set_element_state("Cu", ElementUserState::Exclude);
    s.store.reset();  // back to the loaded baseline, not the catalogue
    EXPECT_EQ(s.store.current(), project);
    EXPECT_EQ(s.notifications, 6);
}

TEST(ElementSelectionStore, SetElementStateOnUnknownSymbol) {
    CountingStore s;
    // The appended entry already has "include": nothing changed, nothing notified.
    EXPECT_FALSE(s.store.set_element_state("Mn", ElementUserState::Include));
    EXPECT_EQ(s.notifications, 0);
    ASSERT_EQ(s.store.current().entries.size(), 4u);
    EXPECT_EQ(s.store.current().entries.back(),
              entry("Mn", 0, ElementUserState::Include, ElementSystemState::Detected));

    EXPECT_TRUE(s.store.set_element_state("Cr", ElementUserState::Exclude));
    EXPECT_EQ(s.notifications, 1);
    EXPECT_EQ(s.store.current().entries.back(),
              entry("Cr", 0, ElementUserState::Exclude, ElementSystemState::Detected));

    // Known symbol: change once, then the same state again is no change.
    EXPECT_TRUE(s.store.set_element_state("Fe", ElementUserState::Include));
    EXPECT_FALSE(s.store.set_element_state("Fe", ElementUserState::Include));
    EXPECT_EQ(s.notifications, 2);
    EXPECT_EQ(s.store.current().entries[2].userState, ElementUserState::Include);
}

TEST(ElementSelectionStore, SymbolsMatchCaseSensitively) {
    CountingStore s;
    EXPECT_TRUE(s.store.set_element_state("fe", ElementUserState::Exclude));
    ASSERT_EQ(s.store.current().entries.size(), 4u);
    EXPECT_EQ(s.store.current().entries.back().symbol, "fe");
    EXPECT_EQ(find(s.store, "Fe")->userState, ElementUserState::Unselected);
}

TEST(ElementSelectionStore, SetElementStatesNotifiesOnce) {
    CountingStore s;
    EXPECT_TRUE(s.store.set_element_states({"O", "Si"}, ElementUserState::Exclude));
    EXPECT_EQ(s.notifications, 1);
    EXPECT_EQ(find(s.store, "O")->userState, ElementUserState::Exclude);
    EXPECT_EQ(find(s.store, "Si")->userState, ElementUserState::Exclude);

    EXPECT_FALSE(s.store.set_element_states({"O", "Si"}, ElementUserState::Exclude));
    EXPECT_FALSE(s.store.set_element_states({}, ElementUserState::Exclude));
    EXPECT_EQ(s.notifications, 1);

    // One unchanged and one new-and-changed symbol: true, one notification.
    EXPECT_TRUE(s.store.set_element_states({"O", "Al"}, ElementUserState::Exclude));
    EXPECT_EQ(s.notifications, 2);
    // New symbols asked to be included are appended but count as no change.
    EXPECT_FALSE(s.store.set_element_states({"Ti", "V"}, ElementUserState::Include));
    EXPECT_EQ(s.notifications, 2);
    EXPECT_EQ(s.store.current().entries.size(), 6u);
}

TEST(ElementSelectionStore, SystemStatesWithoutAnyInclusion) {
    CountingStore s;  // every entry unselected
    EXPECT_TRUE(s.store.apply_system_states({"Fe"}, {"Si"}, {"O", "Zn"}));
    EXPECT_EQ(s.notifications, 1);
    EXPECT_EQ(find(s.store, "Fe")->systemState, ElementSystemState::Detected);
    EXPECT_EQ(find(s.store, "Si")->systemState, ElementSystemState::TentativeDetected);
    // Only in the unexpected list and nothing included: missing.
    EXPECT_EQ(find(s.store, "O")->systemState, ElementSystemState::Missing);
    // No entries are created for symbols the selection lacks.
    EXPECT_EQ(s.store.current().entries.size(), 3u);
    EXPECT_EQ(find(s.store, "Zn"), nullptr);

    // The same lists again change nothing.
    EXPECT_FALSE(s.store.apply_system_states({"Fe"}, {"Si"}, {"O", "Zn"}));
    EXPECT_EQ(s.notifications, 1);
}

TEST(ElementSelectionStore, SystemStatesWithAnInclusion) {
    ElementSelectionSnapshot base;
    base.entries = {entry("Fe", 26, ElementUserState::Include),
                    entry("Cr", 24, ElementUserState::Exclude),
                    entry("O", 8, ElementUserState::Unselected),
                    entry("Si", 14, ElementUserState::Unselected),
                    entry("Ni", 28, ElementUserState::Include)};
    CountingStore s(base);
    EXPECT_TRUE(s.store.apply_system_states({"Cr", "Si"}, {"Fe", "Cr"}, {"O"}));
    EXPECT_EQ(s.notifications, 1);
    EXPECT_EQ(find(s.store, "Fe")->systemState, ElementSystemState::TentativeDetected);
    // An excluded element in the detected list is detected; detected wins over tentative.
    EXPECT_EQ(find(s.store, "Cr")->systemState, ElementSystemState::Detected);
    // Unselected while something is included: only the unexpected list counts.
    EXPECT_EQ(find(s.store, "O")->systemState, ElementSystemState::UnexpectedDetected);
    EXPECT_EQ(find(s.store, "Si")->systemState, ElementSystemState::Missing);
    EXPECT_EQ(find(s.store, "Ni")->systemState, ElementSystemState::Missing);
}

TEST(ElementSelectionStore, SystemStatesOnEmptySelectionDoNothing) {
    CountingStore s{ElementSelectionSnapshot{}};
    EXPECT_FALSE(s.store.apply_system_states({"Fe"}, {}, {}));
    EXPECT_TRUE(s.store.current().entries.empty());
    EXPECT_EQ(s.notifications, 0);
}

TEST(ElementSelectionStore, CallbackSeesCompletedChangeAndCanBeRemoved) {
    ElementSelectionStore store(catalogue());
    std::vector<ElementUserState> seen;
    store.set_change_callback([&] { seen.push_back(store.current().entries[0].userState); });
    store.set_element_state("O", ElementUserState::Exclude);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], ElementUserState::Exclude);

    store.set_change_callback({});
    EXPECT_TRUE(store.set_element_state("O", ElementUserState::Include));
    EXPECT_EQ(seen.size(), 1u);

    // A subscriber may unsubscribe from inside its own call.
    int calls = 0;
    store.set_change_callback([&] {
        ++calls;
        store.set_change_callback({});
    });
    store.reset();
    store.reset();
    EXPECT_EQ(calls, 1);
}

TEST(ElementSelectionStore, EnsureEntryDoesNotNotifyAndKeepsCodesUnchecked) {
    CountingStore s;
    ElementSelectionEntry& si = s.store.ensure_entry("Si");
    EXPECT_EQ(si.atomicNumber, 14);
    EXPECT_EQ(s.store.ensure_entry("B").atomicNumber, 0);
    EXPECT_EQ(s.notifications, 0);

    // Codes outside the named ones are stored as given.
    const auto odd = static_cast<ElementUserState>(7);
    EXPECT_TRUE(s.store.set_element_state("Si", odd));
    EXPECT_EQ(find(s.store, "Si")->userState, odd);
}

}  // namespace
