pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Asks before a run replaces the spectra its objects already hold, or before a run of more than a
// few minutes (with its estimate). Open exactly while there are names; Escape, a press outside
// and "取消" all cancel.
Item {
    id: root
    required property var tokens
    property var objectNames: []
    // False when only the run's length is asked about.
    property bool overwrite: true
    // The run's estimated length in words ("约 32.4 分钟"); empty when not asked about.
    property string estimateText: ""
    // The automation names' stem: each page that asks has its own.
    property string namePrefix: "qml-acquisition-overwrite-dialog"

    signal confirmed()
    signal cancelled()

    readonly property bool asking: !!objectNames && objectNames.length > 0
    readonly property alias opened: dialog.opened
    readonly property string namesText: asking ? objectNames.join("、") : ""
    // Set while the dialog closes because a button answered, so that onClosed does not answer again.
    property bool answered: false

    onAskingChanged: {
        if (asking) {
            answered = false
            dialog.open()
        } else {
            answered = true
            dialog.close()
        }
    }

    Dialog {
        id: dialog
        objectName: root.namePrefix
        modal: true
        dim: true
        width: 420
        padding: 20
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        anchors.centerIn: Overlay.overlay
        Overlay.modal: Rectangle { color: Qt.rgba(15 / 255, 23 / 255, 42 / 255, 0.45) }
        background: Rectangle {
            radius: root.tokens.radius.panel
            color: root.tokens.palette.surface
            border.width: 1
            border.color: root.tokens.palette.stroke
        }
        header: Item { implicitHeight: 0 }

        onClosed: {
            if (!root.answered) {
                root.answered = true
                root.cancelled()
            }
        }

        contentItem: ColumnLayout {
            spacing: 8
            Text {
                objectName: root.namePrefix + "-title"
                Layout.fillWidth: true
                text: root.overwrite ? "覆盖已有谱图？" : "开始长时间采集？"
                font.family: root.tokens.fontFamily
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: root.tokens.palette.textStrong
            }
            Text {
                objectName: root.namePrefix + "-names"
                Layout.fillWidth: true
                text: root.namesText
                wrapMode: Text.Wrap
                font.family: root.tokens.fontFamily
                font.pixelSize: 14
                font.weight: Font.Medium
                color: root.overwrite ? root.tokens.palette.danger600 : root.tokens.palette.textStrong
            }
            Text {
                objectName: root.namePrefix + "-text"
                Layout.fillWidth: true
                text: (root.overwrite ? "这些对象已有谱图，重新采集会替换它们。" : "")
                      + (root.estimateText !== "" ? "预计采集时长" + root.estimateText + "，采集中可随时停止。" : "")
                wrapMode: Text.Wrap
                font.family: root.tokens.fontFamily
                font.pixelSize: 13
                color: root.tokens.palette.textMuted
            }
        }

        footer: DialogButtonBox {
            Button {
                objectName: root.namePrefix + "-cancel"
                text: "取消"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: dialog.close()
            }
            Button {
                objectName: root.namePrefix + "-confirm"
                text: root.overwrite ? "覆盖并采集" : "开始采集"
                DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                onClicked: {
                    root.answered = true
                    root.confirmed()
                }
            }
        }
    }
}
