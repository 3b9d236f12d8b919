pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts

// The placeholder shown for every page id without a page of its own.
Item {
    id: root
    objectName: "qml-tyx-workspace-page"
    required property QtObject bridge
    required property var tokens

    GridLayout {
        anchors.fill: parent
        anchors.margins: 24
        columns: 3
        columnSpacing: 14
        rowSpacing: 14

        Rectangle {
            Layout.columnSpan: 2
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 2
            color: root.tokens.palette.panel
            border.width: 1
            border.color: root.tokens.palette.stroke
            radius: root.tokens.radius.panel

            Text {
                anchors.centerIn: parent
                text: "图像与谱图"
                font.family: root.tokens.fontFamily
                font.pixelSize: 20
                font.bold: true
                color: root.tokens.palette.textStrong
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            color: root.tokens.palette.panelAlt
            border.width: 1
            border.color: root.tokens.palette.stroke
            radius: root.tokens.radius.panel

            Text {
                anchors.centerIn: parent
                text: "属性"
                font.family: root.tokens.fontFamily
                font.pixelSize: 18
                font.bold: true
                color: root.tokens.palette.textStrong
            }
        }
    }
}
