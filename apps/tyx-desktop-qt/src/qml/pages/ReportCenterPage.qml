import QtQuick

// Placeholder until this component is built; carries the properties its hosts bind.
Item {
    objectName: "qml-report-page"
    required property var bridge
    required property var tokens
}
