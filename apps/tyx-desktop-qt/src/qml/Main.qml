pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Window
import "shell"
import "theme"
import "components/analysis"

// The main window: the design tokens, the shell and the element-selection dialog.
ApplicationWindow {
    id: window
    objectName: "tyxMainWindow"
    // The designed size where the screen has room for it; on a smaller screen (a 1280 × 800
    // laptop) the window takes the screen's free area and opens maximised, so that the window
    // buttons and the footer are never beyond its edge.
    width: 1536
    height: 1000
    minimumWidth: 1280
    minimumHeight: 760
    title: "TYX"
    // Start-up never sets "qmlShellVisible"; a host that does decides the visibility.
    visible: typeof qmlShellVisible === "undefined" ? true : Boolean(qmlShellVisible)
    Component.onCompleted: {
        const screenWidth = Screen.desktopAvailableWidth
        const screenHeight = Screen.desktopAvailableHeight
        if (screenWidth <= 0 || screenHeight <= 0 || (screenWidth >= width && screenHeight >= height))
            return
        minimumWidth = Math.min(minimumWidth, screenWidth)
        minimumHeight = Math.min(minimumHeight, screenHeight)
        width = Math.min(width, screenWidth)
        height = Math.min(height, screenHeight)
        if (visible)
            showMaximized()
    }

    // "shellBridge" when the engine has one; tests hand in a fake instead.
    property QtObject bridge: typeof shellBridge === "undefined" ? null : shellBridge
    readonly property alias tokens: tokenObject
    readonly property alias shell: platformShell

    Tokens { id: tokenObject }

    PlatformShell {
        id: platformShell
        anchors.fill: parent
        bridge: window.bridge
        tokens: tokenObject
        onQuitRequested: Qt.quit()
    }

    // A running acquisition, scan, capture or export is stopped and saved, unsaved edits are saved
    // or discarded, and spectra that could not be saved are not dropped without asking, before
    // the window goes.
    onClosing: (close) => {
        if (platformShell.hasActiveRun || platformShell.hasUnsavedEdits || platformShell.unsavedResults) {
            close.accepted = false
            platformShell.requestQuit()
        }
    }

    Connections {
        target: window.bridge && typeof window.bridge === "object" ? window.bridge : null
        ignoreUnknownSignals: true
        function onElementSelectionRequested() { window.openElementSelection() }
    }

    function centerElementSelection() {
        elementSelectionDialog.x = Math.round((window.width - elementSelectionDialog.width) / 2)
        elementSelectionDialog.y = Math.round((window.height - elementSelectionDialog.height) / 2)
    }

    function openElementSelection() {
        centerElementSelection()
        elementSelectionDialog.open()
    }

    // Keeps 80 px of the dialog inside horizontally and its top between the window's top and
    // 40 px above the bottom; a target that is not a number counts as 0.
    function moveElementSelectionTo(targetX, targetY) {
        const x = typeof targetX === "number" && !isNaN(targetX) ? targetX : 0
        const y = typeof targetY === "number" && !isNaN(targetY) ? targetY : 0
        const w = elementSelectionDialog.width
        elementSelectionDialog.x = Math.min(window.width - 80, Math.max(-w + 80, x))
        elementSelectionDialog.y = Math.min(window.height - 40, Math.max(0, y))
    }

    function moveElementSelectionBy(dx, dy) {
        moveElementSelectionTo(elementSelectionDialog.x + Number(dx), elementSelectionDialog.y + Number(dy))
    }

    Dialog {
        id: elementSelectionDialog
        objectName: "qml-element-selection-drawer"
        modal: true
        dim: true
        padding: 0
        topPadding: 0
        bottomPadding: 0
        closePolicy: Popup.CloseOnEscape
        focus: true
        width: Math.min(1160, Math.max(780, window.width - 32))
        height: Math.min(760, Math.max(520, window.height - 80))
        margins: -1

        Overlay.modal: Rectangle { color: Qt.rgba(15 / 255, 23 / 255, 42 / 255, 0.45) }

        background: Rectangle {
            radius: tokenObject.radius.panel
            color: tokenObject.palette.surface
            border.width: 1
            border.color: tokenObject.palette.stroke
        }

        header: Rectangle {
            objectName: "qml-element-selection-dialog-header"
            height: 42
            color: tokenObject.palette.neutral50
            radius: tokenObject.radius.panel

            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: tokenObject.palette.stroke
            }

            MouseArea {
                id: dragHandle
                objectName: "qml-element-selection-dialog-drag-handle"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.right: closeButton.left
                anchors.rightMargin: 24
                cursorShape: Qt.SizeAllCursor
                property real startX: 0
                property real startY: 0
                property point pressPoint: Qt.point(0, 0)
                onPressed: (mouse) => {
                    startX = elementSelectionDialog.x
                    startY = elementSelectionDialog.y
                    pressPoint = mapToItem(null, mouse.x, mouse.y)
                }
                onPositionChanged: (mouse) => {
                    if (!pressed)
                        return
                    const p = mapToItem(null, mouse.x, mouse.y)
                    window.moveElementSelectionTo(startX + p.x - pressPoint.x, startY + p.y - pressPoint.y)
                }
            }

            Text {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.right: closeButton.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: "元素选择"
                elide: Text.ElideRight
                font.family: tokenObject.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: tokenObject.palette.textStrong
            }

            Button {
                id: closeButton
                objectName: "qml-element-selection-dialog-close"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 28
                flat: true
                padding: 0
                text: "×"
                font.family: tokenObject.fontFamily
                font.pixelSize: 18
                contentItem: Text {
                    text: closeButton.text
                    font: closeButton.font
                    color: tokenObject.palette.textMuted
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 4
                    color: closeButton.hovered ? tokenObject.palette.neutral100 : "transparent"
                }
                onClicked: elementSelectionDialog.close()
            }
        }

        contentItem: AnalysisElementSelectionPanel {
            tokens: tokenObject
            elements: platformShell.periodicElements
            selectionEntries: platformShell.elementSelectionEntries
            selectionActions: window.bridge && window.bridge.elementSelectionActions
                              ? window.bridge.elementSelectionActions : null
        }
    }
}
