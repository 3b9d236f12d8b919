pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Asks before an acquisition object goes: its ROI on the images page and its analysis object
// go with it.
Item {
    id: root
    required property var tokens
    property var geometry: null

    signal closedByUser()
    signal confirmed(var geometry)

    readonly property string geometryText: {
        const name = geometry && geometry.name !== undefined && geometry.name !== null ? String(geometry.name) : ""
        const type = geometry && geometry.type !== undefined && geometry.type !== null ? String(geometry.type) : ""
        return (name !== "" ? name : "未命名对象") + (type !== "" ? "（" + type + "）" : "")
    }

    // Shown exactly while there is a target; the host clears the target on rejection and on a
    // confirmation that worked.
    property bool closingForTarget: false
    readonly property alias opened: dialog.opened
    onTargetSetChanged: {
        closingForTarget = !targetSet
        if (targetSet)
            dialog.open()
        else
            dialog.close()
        closingForTarget = false
    }
    Component.onCompleted: if (targetSet) dialog.open()
    readonly property bool targetSet: geometry !== null && geometry !== undefined

    Dialog {
        id: dialog
        objectName: "qml-projects-geometry-delete-dialog"
        modal: true
        dim: true
        width: 420
        height: 250
        padding: 20
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        anchors.centerIn: Overlay.overlay
        title: "删除采集对象"
        Overlay.modal: Rectangle { color: Qt.rgba(15 / 255, 23 / 255, 42 / 255, 0.45) }
        background: Rectangle {
            radius: root.tokens.radius.panel
            color: root.tokens.palette.surface
            border.width: 1
            border.color: root.tokens.palette.stroke
        }
        header: Item { implicitHeight: 0 }

        // Escape, a press outside and "取消" all count as the user closing it.
        onClosed: if (root.geometry !== null && root.geometry !== undefined && !root.closingForTarget) root.closedByUser()

        contentItem: ColumnLayout {
            spacing: 6
            Text {
                Layout.fillWidth: true
                text: "确认删除该采集对象？"
                font.family: root.tokens.fontFamily
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: root.tokens.palette.textStrong
            }
            Text {
                objectName: "qml-projects-geometry-delete-dialog-name"
                Layout.fillWidth: true
                text: root.geometryText
                elide: Text.ElideRight
                font.family: root.tokens.fontFamily
                font.pixelSize: 14
                font.weight: Font.Medium
                color: root.tokens.palette.danger600
            }
            Text {
                Layout.fillWidth: true
                text: "删除后，图像页对应的 ROI 标注与分析页对应的分析对象会一并移除，此操作不可撤销。"
                wrapMode: Text.Wrap
                font.family: root.tokens.fontFamily
                font.pixelSize: 13
                color: root.tokens.palette.textMuted
            }
            Item { Layout.fillHeight: true }
        }

        footer: DialogButtonBox {
            Button {
                objectName: "qml-projects-geometry-delete-dialog-cancel"
                text: "取消"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: dialog.close()
            }
            Button {
                objectName: "qml-projects-geometry-delete-dialog-confirm"
                text: "确认删除"
                enabled: root.geometry !== null && root.geometry !== undefined
                DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                onClicked: root.confirmed(root.geometry)
            }
        }
    }
}
