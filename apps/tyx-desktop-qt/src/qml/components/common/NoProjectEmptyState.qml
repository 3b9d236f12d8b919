pragma ComponentBehavior: Bound
import QtQuick

// The shared "no project open" state; the host page decides when it shows and what the buttons do.
Item {
    id: root
    required property var tokens
    property string message: "请先创建或打开一个项目，再继续当前页面的操作。"
    property string primaryLabel: "创建项目"
    property string secondaryLabel: "打开项目"

    signal primaryClicked()
    signal secondaryClicked()

    Column {
        anchors.centerIn: parent
        width: Math.min(440, root.width - 80)
        spacing: 16

        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "⚠"
            font.family: root.tokens.fontFamily
            font.pixelSize: 40
            color: root.tokens.palette.primary500
        }

        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "尚未打开项目"
            font.family: root.tokens.fontFamily
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: root.tokens.palette.textStrong
        }

        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.message
            font.family: root.tokens.fontFamily
            font.pixelSize: 14
            color: root.tokens.palette.textMuted
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12

            Rectangle {
                objectName: "qml-empty-state-primary"
                width: 132
                height: 40
                radius: root.tokens.radius.control
                color: root.tokens.palette.primary500

                Text {
                    anchors.centerIn: parent
                    text: root.primaryLabel
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: "#FFFFFF"
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.primaryClicked()
                }
            }

            Rectangle {
                objectName: "qml-empty-state-secondary"
                width: 132
                height: 40
                radius: root.tokens.radius.control
                color: "transparent"
                border.width: 1
                border.color: root.tokens.palette.stroke

                Text {
                    anchors.centerIn: parent
                    text: root.secondaryLabel
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 14
                    color: root.tokens.palette.textStrong
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.secondaryClicked()
                }
            }
        }
    }
}
