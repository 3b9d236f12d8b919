pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The frame of a tools settings panel: the title row (accent bar, title, "未保存" while dirty),
// an optional note, then the panel's own content.
Rectangle {
    id: frame
    required property var tokens
    property string title: ""
    property string note: ""
    property bool dirty: false
    property bool showBar: true
    property bool showDirtyMark: true
    property int contentMargins: 14
    default property alias content: body.data

    radius: tokens.radius.panel
    color: tokens.palette.surface
    border.width: 1
    border.color: tokens.palette.stroke

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: frame.contentMargins
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Rectangle {
                visible: frame.showBar
                implicitWidth: 3
                implicitHeight: 16
                radius: 2
                color: frame.tokens.palette.primary500
            }
            Label {
                text: frame.title
                font.family: frame.tokens.fontFamily
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: frame.tokens.palette.primary500
            }
            Label {
                objectName: "qml-tools-panel-unsaved"
                visible: frame.showDirtyMark && frame.dirty
                text: "未保存"
                font.family: frame.tokens.fontFamily
                font.pixelSize: 12
                font.weight: Font.Medium
                color: frame.tokens.palette.warning600
            }
            Item { Layout.fillWidth: true }
        }

        Label {
            Layout.fillWidth: true
            visible: frame.note.length > 0
            text: frame.note
            wrapMode: Text.Wrap
            font.family: frame.tokens.fontFamily
            font.pixelSize: 12
            color: frame.tokens.palette.textMuted
        }

        ColumnLayout {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 10
        }
    }
}
