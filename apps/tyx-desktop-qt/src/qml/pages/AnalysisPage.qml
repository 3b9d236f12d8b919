import QtQuick

// Placeholder until this component is built; carries the properties its hosts bind.
Item {
    objectName: "qml-analysis-page"
    required property var bridge
    required property var tokens
    property var periodicElements: []
    property var elementSelectionEntries: []
}
