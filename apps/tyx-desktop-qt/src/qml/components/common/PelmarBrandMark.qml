pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts

// The brand at the footer's right end: wordmark and the two organisation lines.
Rectangle {
    id: root
    required property var tokens
    property string objectPrefix: "qml-global-brand"

    implicitWidth: 332
    implicitHeight: 32
    color: "#FFFFFF"
    border.width: 0
    clip: true

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        spacing: 10

        Text {
            objectName: root.objectPrefix + "-wordmark"
            Layout.alignment: Qt.AlignVCenter
            text: "PELMAR"
            font.family: root.tokens.fontFamily
            font.pixelSize: 25
            font.bold: true
            color: root.tokens.palette.primary600
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 0

            Text {
                objectName: root.objectPrefix + "-cn"
                Layout.fillWidth: true
                text: "能谱分析工作站软件"
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: root.tokens.fontFamily
                font.pixelSize: 10
                font.weight: Font.Medium
                color: root.tokens.palette.primary600
            }

            Text {
                objectName: root.objectPrefix + "-en"
                Layout.fillWidth: true
                text: "EDS 能谱分析工作站软件"
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: root.tokens.fontFamily
                font.pixelSize: 8
                color: root.tokens.palette.textMuted
            }
        }
    }
}
