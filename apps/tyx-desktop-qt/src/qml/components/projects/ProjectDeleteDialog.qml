pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Asks before a project folder is deleted; names the project and the folder that goes.
Item {
    id: root
    required property var tokens
    property var project: null

    signal closedByUser()
    signal confirmed(var project)

    readonly property string projectName: {
        const name = project && project.name !== undefined && project.name !== null ? String(project.name) : ""
        return name !== "" ? name : "未命名项目"
    }
    readonly property string projectRoot: project && project.projectRoot !== undefined && project.projectRoot !== null
                                          ? String(project.projectRoot) : ""
    // Only a row that names its project folder can be deleted.
    readonly property bool canConfirm: projectRoot !== ""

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
    readonly property bool targetSet: project !== null && project !== undefined

    Dialog {
        id: dialog
        objectName: "qml-projects-delete-dialog"
        modal: true
        dim: true
        width: 420
        height: 238
        padding: 20
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        anchors.centerIn: Overlay.overlay
        title: "删除项目"
        Overlay.modal: Rectangle { color: Qt.rgba(15 / 255, 23 / 255, 42 / 255, 0.45) }
        background: Rectangle {
            radius: root.tokens.radius.panel
            color: root.tokens.palette.surface
            border.width: 1
            border.color: root.tokens.palette.stroke
        }
        header: Item { implicitHeight: 0 }

        // Escape, a press outside and "取消" all count as the user closing it.
        onClosed: if (root.project !== null && root.project !== undefined && !root.closingForTarget) root.closedByUser()

        contentItem: ColumnLayout {
            spacing: 6
            Text {
                Layout.fillWidth: true
                text: "确认删除该项目？"
                font.family: root.tokens.fontFamily
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: root.tokens.palette.textStrong
            }
            Text {
                objectName: "qml-projects-delete-dialog-name"
                Layout.fillWidth: true
                text: root.projectName
                elide: Text.ElideRight
                font.family: root.tokens.fontFamily
                font.pixelSize: 14
                font.weight: Font.Medium
                color: root.tokens.palette.danger600
            }
            Text {
                objectName: "qml-projects-delete-dialog-path"
                Layout.fillWidth: true
                visible: text !== ""
                text: root.projectRoot
                elide: Text.ElideMiddle
                font.family: root.tokens.fontFamily
                font.pixelSize: 13
                color: root.tokens.palette.textMuted
            }
            Text {
                Layout.fillWidth: true
                text: "此操作会删除磁盘上的项目文件夹，并从项目列表移除该记录。"
                wrapMode: Text.Wrap
                font.family: root.tokens.fontFamily
                font.pixelSize: 13
                color: root.tokens.palette.textMuted
            }
            Item { Layout.fillHeight: true }
        }

        footer: DialogButtonBox {
            Button {
                objectName: "qml-projects-delete-dialog-cancel"
                text: "取消"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: dialog.close()
            }
            Button {
                objectName: "qml-projects-delete-dialog-confirm"
                text: "确认删除"
                enabled: root.canConfirm
                DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                onClicked: root.confirmed(root.project)
            }
        }
    }
}
