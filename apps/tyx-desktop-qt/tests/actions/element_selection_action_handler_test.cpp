/*
 * Drives the handler that shows an element selection store to the UI, checking return values,
 * store content and signals together. Calls on the handler pass into the bound store, and the
 * store's changes come back as handler signals, which the fixture's recorder logs by name. Reading
 * the log empties it, so tests that bind a store drain it before the step they measure. Binding
 * matters: without a store the selection calls do nothing, while the selected symbol and the
 * confusable lookup work on the handler alone. The last test covers the subscription when the
 * handler dies before the store or moves to another one.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>

#include "actions/element_selection_action_handler.h"
#include "actions_test_support.h"
#include "tyx/workspace/element_selection_store.h"

namespace tyx::desktop {
namespace {

using models::ElementSelectionSnapshot;
using models::ElementUserState;
using Names = std::vector<std::string>;

// Entries keep the order of the list, which the comma-separated lists asserted below depend on.
// Number, system state and revision are the same for each snapshot, so two of them differ only in
// symbols and user states.
ElementSelectionSnapshot selectionOf(std::initializer_list<std::pair<const char*, ElementUserState>> entries) {
    ElementSelectionSnapshot selection;
    for (const auto& [symbol, state] : entries) {
        selection.entries.push_back({symbol, 0, state, models::ElementSystemState::Detected});
    }
    selection.sourceRevision = "issue@abc1234";
    return selection;
}

// Include, Exclude and Unselected all occur, with the two included symbols apart, so the lists
// read "Fe,Si" and "O" and C appears in neither.
const ElementSelectionSnapshot kBaseline = selectionOf({{"Fe", ElementUserState::Include},
                                                        {"O", ElementUserState::Exclude},
                                                        {"C", ElementUserState::Unselected},
                                                        {"Si", ElementUserState::Include}});

// The constructor gives the store its baseline but does not bind it, so each test decides when the
// handler starts to listen.
class ElementSelectionTest : public ::testing::Test {
protected:
    ElementSelectionTest() : store(kBaseline) {
        recorder.record(&handler, &ElementSelectionActionHandler::includedElementsChanged, "included");
        recorder.record(&handler, &ElementSelectionActionHandler::excludedElementsChanged, "excluded");
        recorder.record(&handler, &ElementSelectionActionHandler::selectedSymbolChanged, "symbol");
        recorder.record(&handler, &ElementSelectionActionHandler::selectionChanged, "selection");
    }

    // Reads the store itself rather than the handler, so a change is seen where it is kept. A
    // missing symbol fails the test, because the Unselected returned for it would otherwise pass
    // for a real entry.
    ElementUserState stateOf(const std::string& symbol) const {
        for (const auto& entry : store.current().entries) {
            if (entry.symbol == symbol) {
                return entry.userState;
            }
        }
        ADD_FAILURE() << "no entry " << symbol;
        return ElementUserState::Unselected;
    }

    workspace::ElementSelectionStore store;  // outlives the handler
    ElementSelectionActionHandler handler;
    testing::SignalRecorder recorder;
    // Compared as a vector, so the order of emission is fixed as well as the names. "symbol" is
    // absent because changes of the store leave the selected symbol alone.
    const Names kNotified{"included", "excluded", "selection"};
};

TEST_F(ElementSelectionTest, WithoutAStoreEverythingIsRefusedQuietly) {
    // The handler starts with a selected symbol of its own, while both lists are empty until a
    // store supplies them.
    EXPECT_EQ(handler.selectedSymbol(), QStringLiteral("Al"));
    EXPECT_EQ(handler.includedElements(), QString());
    EXPECT_EQ(handler.excludedElements(), QString());
    EXPECT_FALSE(handler.setElementState(QStringLiteral("Fe"), QStringLiteral("include")));
    EXPECT_FALSE(handler.setElementStates({QStringLiteral("Fe")}, QStringLiteral("include")));
    EXPECT_FALSE(handler.resetSelection());
    // Load and apply return nothing, so the refusal shows only in the empty snapshot and the
    // silent recorder below.
    handler.loadSelection(kBaseline);
    handler.applySelection(kBaseline);
    EXPECT_EQ(handler.currentSelection(), ElementSelectionSnapshot{});
    EXPECT_TRUE(handler.confusableElements(QStringLiteral("Fe")).isEmpty());
    EXPECT_EQ(recorder.take(), Names{});
}

TEST_F(ElementSelectionTest, BindingNotifiesOnceAndListsFollowTheStore) {
    handler.setStore(&store);
    EXPECT_EQ(recorder.take(), kNotified);
    handler.setStore(&store);
    EXPECT_EQ(recorder.take(), Names{}) << "the store already bound";
    EXPECT_EQ(handler.includedElements(), QStringLiteral("Fe,Si"));
    EXPECT_EQ(handler.excludedElements(), QStringLiteral("O"));
    EXPECT_EQ(handler.currentSelection(), kBaseline);

    handler.setStore(nullptr);  // unbinding notifies too, and stops listening
    EXPECT_EQ(recorder.take(), kNotified);
    EXPECT_EQ(handler.includedElements(), QString());
    // A store reset notifies even when nothing differs, so silence here means the subscription is
    // gone.
    store.reset();
    EXPECT_EQ(recorder.take(), Names{});
}

TEST_F(ElementSelectionTest, StateWordsMapToUserStates) {
    handler.setStore(&store);
    recorder.take();
    struct Case {
        const char* symbol;
        const char* word;
        bool changed;
        ElementUserState after;
    };
    // The rows run in order on one store, and each builds on the one before. "tentative" first
    // moves O from Exclude to Include; the next four rows must then leave it there. " exclude"
    // with its leading space shows that state words are not trimmed, since a trimmed word would
    // have switched O back.
    const Case cases[] = {
        {"O", "tentative", true, ElementUserState::Include},
        {"O", "include", false, ElementUserState::Include},
        {"O", "INCLUDE", false, ElementUserState::Include},
        {"O", "", false, ElementUserState::Include},
        {"O", " exclude", false, ElementUserState::Include},
        {"C", "exclude", true, ElementUserState::Exclude},
        {"Fe", "unselected", true, ElementUserState::Unselected},
        {"Cu", "exclude", true, ElementUserState::Exclude},  // a new entry, appended
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.symbol) + "/" + c.word);
        EXPECT_EQ(handler.setElementState(QString::fromUtf8(c.symbol), QString::fromUtf8(c.word)), c.changed);
        EXPECT_EQ(recorder.take(), c.changed ? kNotified : Names{});
        EXPECT_EQ(stateOf(c.symbol), c.after);
    }
    // Fe has left the included list, and O stands before Si as in the baseline. C turned excluded
    // in its old place, while the new Cu comes last.
    EXPECT_EQ(handler.includedElements(), QStringLiteral("O,Si"));
    EXPECT_EQ(handler.excludedElements(), QStringLiteral("C,Cu"));
}

TEST_F(ElementSelectionTest, BatchTrimsDropsEmptiesAndNotifiesOnce) {
    handler.setStore(&store);
    recorder.take();
    // Names that are blank after trimming leave an empty batch, which is refused just as an
    // unknown state word is, without a signal.
    EXPECT_FALSE(handler.setElementStates({QStringLiteral("  "), QString()}, QStringLiteral("include")));
    EXPECT_FALSE(handler.setElementStates({QStringLiteral("Fe")}, QStringLiteral("maybe")));
    EXPECT_EQ(recorder.take(), Names{});

    // " Fe " is trimmed and switches to Exclude, the empty name is dropped and the doubled Cu
    // makes one entry: 4 baseline entries plus 1 gives 5. O was excluded already, so the list
    // reads "Fe,O,Cu" in store order.
    EXPECT_TRUE(handler.setElementStates({QStringLiteral(" Fe "), QString(), QStringLiteral("Cu"), QStringLiteral("Cu")},
                                         QStringLiteral("exclude")));
    EXPECT_EQ(recorder.take(), kNotified);
    EXPECT_EQ(handler.excludedElements(), QStringLiteral("Fe,O,Cu"));
    EXPECT_EQ(store.current().entries.size(), 5u) << "Cu is appended once";

    EXPECT_TRUE(handler.resetSelection());
    // The appended Cu is gone too, since the whole snapshot is compared and not just the states.
    EXPECT_EQ(handler.currentSelection(), kBaseline);
    EXPECT_TRUE(handler.resetSelection());
    EXPECT_EQ(recorder.take(), (Names{"included", "excluded", "selection", "included", "excluded", "selection"}))
        << "reset notifies even when nothing differed";
}

TEST_F(ElementSelectionTest, LoadAndApplyReachTheStore) {
    handler.setStore(&store);
    recorder.take();
    const ElementSelectionSnapshot project = selectionOf({{"Cr", ElementUserState::Include}});
    handler.applySelection(project);
    EXPECT_EQ(handler.currentSelection(), project);
    EXPECT_EQ(recorder.take(), kNotified);
    // The reset reaches back past the applied snapshot to the one the store was constructed with.
    handler.resetSelection();
    EXPECT_EQ(handler.currentSelection(), kBaseline) << "apply keeps the baseline";

    handler.loadSelection(project);
    handler.resetSelection();
    EXPECT_EQ(handler.currentSelection(), project) << "load replaces the baseline";
}

TEST_F(ElementSelectionTest, SelectedSymbolIsTrimmedAndUnchecked) {
    handler.setSelectedSymbol(QStringLiteral("  Cu "));
    EXPECT_EQ(handler.selectedSymbol(), QStringLiteral("Cu"));
    handler.setSelectedSymbol(QStringLiteral("Cu"));
    // The write by name goes through Qt's property system, which returns true only for a declared
    // property that accepted the value. "xx" is no element and is taken all the same.
    EXPECT_TRUE(handler.setProperty("selectedSymbol", QStringLiteral("xx")));
    handler.setSelectedSymbol(QString());
    // Four writes give three signals: the second "Cu" equals the trimmed first one and stays
    // silent.
    EXPECT_EQ(recorder.take(), (Names{"symbol", "symbol", "symbol"}));
    EXPECT_EQ(handler.selectedSymbol(), QString());
}

TEST_F(ElementSelectionTest, ConfusableElementsAskTheProviderWithTheTrimmedSymbol) {
    QStringList asked;
    // No store is bound here, so the lookup depends on the provider alone. The symbols asked for
    // are collected to show one call, with " S " already cut to "S".
    handler.setConfusableElementsProvider([&](const QString& symbol) {
        asked.append(symbol);
        return QVariantList{QVariantMap{{QStringLiteral("symbol"), QStringLiteral("Pb")}}};
    });
    EXPECT_EQ(handler.confusableElements(QStringLiteral(" S ")).size(), 1);
    EXPECT_EQ(asked, QStringList{QStringLiteral("S")});
}

TEST(ElementSelectionLifetime, DestroyedHandlerLeavesTheStoreWithoutCallback) {
    workspace::ElementSelectionStore store(kBaseline);
    {
        // The inner scope destroys the handler while the store lives on, the reverse of the
        // fixture's order.
        ElementSelectionActionHandler handler;
        handler.setStore(&store);
    }
    store.reset();  // would call into the destroyed handler if it had not unsubscribed
    EXPECT_TRUE(store.set_element_state("Fe", ElementUserState::Exclude));

    // Rebinding moves the subscription: the first store no longer notifies this handler.
    workspace::ElementSelectionStore other;
    ElementSelectionActionHandler handler;
    handler.setStore(&store);
    handler.setStore(&other);
    // Created after both bindings, so their own signals are not counted.
    QSignalSpy selection(&handler, &ElementSelectionActionHandler::selectionChanged);
    store.reset();
    EXPECT_EQ(selection.count(), 0);
    // This store was built without a baseline, and its reset still reaches the handler once.
    other.reset();
    EXPECT_EQ(selection.count(), 1);
}

}  // namespace
}  // namespace tyx::desktop
