/*
 * Passes element selections between QML text and the bound store, keeping no copy of its own; only
 * the picked symbol lives here. Writes go to the store, whose change callback comes back through
 * notifySelectionChanged, and QML then reads the lists afresh. Until setStore has bound a store,
 * writes are refused or dropped and reads are empty.
 */
#include "actions/element_selection_action_handler.h"

#include <optional>
#include <string>
#include <vector>

#include "tyx/workspace/element_selection_store.h"

namespace tyx::desktop {

namespace {

// QML's state words, exactly as they stand; "tentative" is an inclusion.
std::optional<models::ElementUserState> userStateForWord(const QString& word) {
    // The comparison is case-sensitive and does not trim: "Include" or " include" matches nothing,
    // and the setters then return false without touching the store.
    if (word == QLatin1String("include") || word == QLatin1String("tentative")) {
        return models::ElementUserState::Include;
    }
    if (word == QLatin1String("exclude")) {
        return models::ElementUserState::Exclude;
    }
    if (word == QLatin1String("unselected")) {
        return models::ElementUserState::Unselected;
    }
    return std::nullopt;
}

}  // namespace

ElementSelectionActionHandler::ElementSelectionActionHandler(QObject* parent)
    : QObject(parent), selectedSymbol_(QStringLiteral("Al")) {}

ElementSelectionActionHandler::~ElementSelectionActionHandler() {
    // The callback captures this, so a store that lives on would otherwise call into a destroyed
    // handler.
    if (store_ != nullptr) {
        store_->set_change_callback({});
    }
}

// Symbols keep the order of the store's entries: "Al" included, "Fe" excluded and "Cu" included
// give "Al,Cu" for Include and "Fe" for Exclude.
QString ElementSelectionActionHandler::symbolsWithState(models::ElementUserState state) const {
    if (store_ == nullptr) {
        return {};
    }
    const models::ElementSelectionSnapshot& selection = store_->current();
    QStringList symbols;
    for (const models::ElementSelectionEntry& entry : selection.entries) {
        if (entry.userState == state) {
            symbols.append(QString::fromStdString(entry.symbol));
        }
    }
    return symbols.join(QLatin1Char(','));
}

QString ElementSelectionActionHandler::includedElements() const {
    return symbolsWithState(models::ElementUserState::Include);
}

QString ElementSelectionActionHandler::excludedElements() const {
    return symbolsWithState(models::ElementUserState::Exclude);
}

// All three signals go out whichever state changed, because the callback carries no detail of the
// change.
void ElementSelectionActionHandler::notifySelectionChanged() {
    emit includedElementsChanged();
    emit excludedElementsChanged();
    emit selectionChanged();
}

void ElementSelectionActionHandler::setStore(workspace::ElementSelectionStore* store) {
    if (store == store_) {
        return;
    }
    // The old store is unhooked before the pointer is replaced; otherwise its later changes would
    // still be announced here although reads already go to the new store.
    if (store_ != nullptr) {
        store_->set_change_callback({});
    }
    store_ = store;
    if (store_ != nullptr) {
        store_->set_change_callback([this] { notifySelectionChanged(); });
    }
    // Announced by hand because the source of every read has just changed. This also covers
    // unbinding, where the lists turn empty.
    notifySelectionChanged();
}

void ElementSelectionActionHandler::loadSelection(const models::ElementSelectionSnapshot& selection) {
    if (store_ != nullptr) {
        store_->load(selection);
    }
}

void ElementSelectionActionHandler::applySelection(const models::ElementSelectionSnapshot& selection) {
    if (store_ != nullptr) {
        store_->apply(selection);
    }
}

models::ElementSelectionSnapshot ElementSelectionActionHandler::currentSelection() const {
    return store_ != nullptr ? store_->current() : models::ElementSelectionSnapshot{};
}

bool ElementSelectionActionHandler::setElementState(QString symbol, QString state) {
    if (store_ == nullptr) {
        return false;
    }
    const std::optional<models::ElementUserState> userState = userStateForWord(state);
    if (!userState) {
        return false;
    }
    return store_->set_element_state(symbol.toStdString(), *userState);
}

bool ElementSelectionActionHandler::setElementStates(QStringList symbols, QString state) {
    if (store_ == nullptr) {
        return false;
    }
    const std::optional<models::ElementUserState> userState = userStateForWord(state);
    if (!userState) {
        return false;
    }
    // Blank entries vanish here: " Fe ", "" and "Cu" become "Fe" and "Cu". If nothing remains, the
    // store is still called with an empty list and its answer is returned.
    std::vector<std::string> trimmed;
    trimmed.reserve(static_cast<std::size_t>(symbols.size()));
    for (const QString& symbol : symbols) {
        const QString text = symbol.trimmed();
        if (!text.isEmpty()) {
            trimmed.push_back(text.toStdString());
        }
    }
    return store_->set_element_states(trimmed, *userState);
}

bool ElementSelectionActionHandler::resetSelection() {
    if (store_ == nullptr) {
        return false;
    }
    store_->reset();
    // True means that a store was there to reset, not that the selection differed.
    return true;
}

void ElementSelectionActionHandler::setSelectedSymbol(QString symbol) {
    // Trimmed before the comparison, so " Al " over "Al" emits nothing. A blank symbol is accepted
    // and empties the pick.
    const QString trimmed = symbol.trimmed();
    if (trimmed == selectedSymbol_) {
        return;
    }
    selectedSymbol_ = trimmed;
    emit selectedSymbolChanged();
}

QVariantList ElementSelectionActionHandler::confusableElements(QString symbol) const {
    return confusableElementsProvider_ ? confusableElementsProvider_(symbol.trimmed()) : QVariantList();
}

}  // namespace tyx::desktop
