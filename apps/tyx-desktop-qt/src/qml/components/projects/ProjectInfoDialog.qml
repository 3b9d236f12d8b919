pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The selected project's information: summary on the left, sample and notes on the right. Only
// the open project's notes and sample conditions can be edited.
Item {
    id: root
    required property QtObject bridge
    required property var tokens
    property var project: null
    property string activeProjectId: ""
    property string viewedProjectId: ""
    property string overviewCategory: "pointSampling"

    signal openProjectRequested()
    signal deleteGeometryRequested(var geometry)
    signal editSampleConditionsRequested()

    readonly property alias opened: dialog.opened
    readonly property bool editable: activeProjectId !== "" && activeProjectId === viewedProjectId

    function open() {
        dialog.open()
    }

    function close() {
        dialog.close()
    }

    Dialog {
        id: dialog
        objectName: "qml-projects-info-dialog"
        parent: Overlay.overlay
        modal: true
        dim: true
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: parent ? Math.min(parent.width - 96, 1120) : 1120
        height: parent ? Math.min(parent.height - 96, 720) : 720
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? Math.round((parent.height - height) / 2) : 0
        header: null
        Overlay.modal: Rectangle { color: Qt.rgba(15 / 255, 23 / 255, 42 / 255, 0.45) }
        background: Rectangle {
            radius: root.tokens.radius.panel
            color: root.tokens.palette.background
            border.width: 1
            border.color: root.tokens.palette.stroke
        }

        contentItem: ColumnLayout {
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                spacing: 12
                Rectangle { Layout.preferredWidth: 3; Layout.preferredHeight: 20; color: root.tokens.palette.primary500 }
                Text {
                    objectName: "qml-projects-info-title"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: root.project && String(root.project.name) !== "" ? String(root.project.name) : "项目信息"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    color: root.tokens.palette.textStrong
                }
                Rectangle {
                    objectName: "qml-projects-info-open"
                    Layout.preferredWidth: 110
                    Layout.preferredHeight: 34
                    radius: root.tokens.radius.control
                    color: openMouse.containsMouse ? root.tokens.palette.primary600 : root.tokens.palette.primary500
                    Text {
                        anchors.centerIn: parent
                        text: "打开项目"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                    MouseArea {
                        id: openMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.openProjectRequested()
                    }
                }
                Button {
                    objectName: "qml-projects-info-close"
                    Layout.preferredWidth: 30
                    Layout.preferredHeight: 30
                    flat: true
                    text: "✕"
                    onClicked: dialog.close()
                }
            }
            Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: root.tokens.palette.stroke }
            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 14
                spacing: 12
                ProjectSummaryPanel {
                    objectName: "qml-projects-summary-panel"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumWidth: 460
                    // Explicit preferred sizes: a scroll view's implicit size follows its own width.
                    Layout.preferredWidth: 640
                    Layout.preferredHeight: 480
                    tokens: root.tokens
                    project: root.project
                    selectedOverviewCategory: root.overviewCategory
                    onOverviewSelected: category => root.overviewCategory = category
                    onDeleteGeometry: geometry => root.deleteGeometryRequested(geometry)
                }
                ProjectSidePanel {
                    objectName: "qml-projects-side-panel"
                    Layout.preferredWidth: 340
                    Layout.minimumWidth: 320
                    Layout.maximumWidth: 360
                    Layout.preferredHeight: 480
                    Layout.fillHeight: true
                    tokens: root.tokens
                    bridge: root.bridge
                    project: root.project
                    editable: root.editable
                    onEditSampleConditionsRequested: root.editSampleConditionsRequested()
                }
            }
        }
    }
}
