import QtQuick

// Placeholder until this component is built; carries the properties its hosts bind.
Item {
    required property var tokens
}
