#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>

#include "tyx/models/element_selection.h"

namespace tyx::workspace {
class ElementSelectionStore;
}

namespace tyx::desktop {

// The QML face of the element selection: QML's state words turned into the bound store's user
// states, the included and excluded symbols as comma lists, the store's change notices relayed
// as signals (included, excluded, selection, in that order), and the element picked in the
// periodic table. The store is not owned; the handler unsubscribes from it when it goes, so the
// store must outlive it. Writes no log line: without a store, with an unknown word or without a
// provider the answer is false, an empty text or an empty list.
class ElementSelectionActionHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString includedElements READ includedElements NOTIFY includedElementsChanged)
    Q_PROPERTY(QString excludedElements READ excludedElements NOTIFY excludedElementsChanged)
    Q_PROPERTY(QString selectedSymbol READ selectedSymbol WRITE setSelectedSymbol NOTIFY selectedSymbolChanged)

public:
    using ConfusableElementsProvider = std::function<QVariantList(const QString& symbol)>;

    explicit ElementSelectionActionHandler(QObject* parent = nullptr);
    ~ElementSelectionActionHandler() override;

    // Built from the store's current selection on every read; "" without a store.
    QString includedElements() const;
    QString excludedElements() const;
    QString selectedSymbol() const { return selectedSymbol_; }

    // Binding the bound store again does nothing; any other binding (also none) notifies once.
    void setStore(workspace::ElementSelectionStore* store);
    void setConfusableElementsProvider(ConfusableElementsProvider provider) {
        confusableElementsProvider_ = std::move(provider);
    }
    // Baseline and current selection replaced; nothing without a store.
    void loadSelection(const models::ElementSelectionSnapshot& selection);
    // Current selection replaced, baseline kept; nothing without a store.
    void applySelection(const models::ElementSelectionSnapshot& selection);
    // A copy of the store's current selection; empty without a store.
    models::ElementSelectionSnapshot currentSelection() const;

    // "include", "exclude", "tentative" (included) or "unselected", exactly; true when the
    // element's state changed.
    Q_INVOKABLE bool setElementState(QString symbol, QString state);
    // Symbols trimmed, empty ones dropped; true when any state changed.
    Q_INVOKABLE bool setElementStates(QStringList symbols, QString state);
    // Back to the last loaded selection; notifies even when nothing differed.
    Q_INVOKABLE bool resetSelection();
    // Trimmed; not checked against the periodic table.
    Q_INVOKABLE void setSelectedSymbol(QString symbol);
    Q_INVOKABLE QVariantList confusableElements(QString symbol) const;

signals:
    void includedElementsChanged();
    void excludedElementsChanged();
    void selectedSymbolChanged();
    void selectionChanged();

private:
    void notifySelectionChanged();
    QString symbolsWithState(models::ElementUserState state) const;

    workspace::ElementSelectionStore* store_ = nullptr;
    QString selectedSymbol_;
    ConfusableElementsProvider confusableElementsProvider_;
};

}  // namespace tyx::desktop
