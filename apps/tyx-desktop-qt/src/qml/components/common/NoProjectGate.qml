pragma ComponentBehavior: Bound
import QtQuick

// Covers a page while no project is open: takes every press and wheel turn meant for the page
// beneath, shows the shared empty state and sends both of its buttons to the projects page.
Rectangle {
    id: root
    required property var tokens
    property QtObject bridge: null
    property alias message: emptyState.message

    color: "#F6F9FD"

    function openProjects() {
        if (root.bridge && typeof root.bridge.navigateTo === "function")
            root.bridge.navigateTo("projects")
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        preventStealing: true
        onWheel: wheel => wheel.accepted = true
    }
    NoProjectEmptyState {
        id: emptyState
        anchors.fill: parent
        tokens: root.tokens
        onPrimaryClicked: root.openProjects()
        onSecondaryClicked: root.openProjects()
    }
}
