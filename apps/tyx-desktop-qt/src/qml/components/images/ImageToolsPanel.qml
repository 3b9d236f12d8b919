pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The images page's right column: the ROI list with its row menus, and the acquisition and
// export actions. The page owns the list and the selection; this panel only reports.
Rectangle {
    id: root
    required property var tokens
    property var roiList: []
    property var selectedIds: []
    property string primarySelectedId: ""

    // toggle: the click held Ctrl (Cmd).
    signal roiClicked(string roiId, bool toggle)
    // action: "locate", "edit", "copy" or "delete".
    signal roiMenuAction(string action, string roiId)
    // action: "scan-target", "save", "export" or "copy".
    signal actionRequested(string action)

    color: "transparent"
    implicitWidth: 300

    function isSelected(id) {
        return id !== "" && (id === primarySelectedId || (selectedIds || []).indexOf(id) >= 0)
    }

    // The export actions keep their place at the bottom at every window height; the ROI list
    // takes the room above them and scrolls itself.
    Item {
        objectName: "qml-images-tools-content"
        anchors.fill: parent

        ColumnLayout {
            anchors.fill: parent
            spacing: 10

            // ---- ROI card -------------------------------------------------------------------
            Rectangle {
                objectName: "qml-images-roi-panel"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 120
                radius: root.tokens.radius.panel
                color: root.tokens.palette.surface
                border.width: 1
                border.color: root.tokens.palette.stroke

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 10

                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            text: "ROI 管理"
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: root.tokens.palette.primary500
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            objectName: "qml-images-roi-count"
                            visible: root.roiList.length > 0
                            text: "共 " + root.roiList.length + " 个"
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 12
                            color: root.tokens.palette.textMuted
                        }
                    }

                    Rectangle {
                        objectName: "qml-images-roi-empty-state"
                        visible: root.roiList.length === 0
                        Layout.fillWidth: true
                        Layout.preferredHeight: emptyText.implicitHeight + 32
                        radius: root.tokens.radius.control
                        color: root.tokens.palette.neutral50
                        border.width: 1
                        border.color: root.tokens.palette.strokeSubtle
                        Text {
                            id: emptyText
                            anchors.centerIn: parent
                            width: parent.width - 24
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: "暂无 ROI\n\n在上方画布工具栏选择「点 / 线 / 框选」工具，\n再到图像上点击或拖拽即可新建 ROI"
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 12
                            color: root.tokens.palette.textMuted
                        }
                    }

                    ListView {
                        id: roiView
                        objectName: "qml-images-roi-list-scroll"
                        visible: root.roiList.length > 0
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        spacing: 8
                        model: root.roiList
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar { policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

                        delegate: Rectangle {
                            id: row
                            required property var modelData
                            readonly property string roiId: String(modelData.roiId)
                            readonly property bool selected: root.isSelected(roiId)
                            objectName: "qml-images-roi-row-" + roiId
                            width: roiView.width
                            height: 52
                            radius: root.tokens.radius.control
                            color: selected ? root.tokens.palette.primary50 : root.tokens.palette.neutral50
                            border.width: 1
                            border.color: selected ? root.tokens.palette.primary300 : root.tokens.palette.strokeSubtle

                            MouseArea {
                                anchors.fill: parent
                                onClicked: mouse => root.roiClicked(row.roiId,
                                    (mouse.modifiers & (Qt.ControlModifier | Qt.MetaModifier)) !== 0)
                            }

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 12
                                anchors.rightMargin: 8
                                spacing: 10

                                Rectangle {
                                    Layout.preferredWidth: 10
                                    Layout.preferredHeight: 10
                                    radius: row.modelData.type === "矩形" ? 0 : 5
                                    color: row.modelData.dotColor || row.modelData.color || root.tokens.palette.primary500
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    Text {
                                        Layout.fillWidth: true
                                        elide: Text.ElideRight
                                        text: String(row.modelData.name || "")
                                        font.family: root.tokens.fontFamily
                                        font.pixelSize: 13
                                        font.weight: Font.DemiBold
                                        color: root.tokens.palette.textStrong
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        elide: Text.ElideRight
                                        text: "类型: " + String(row.modelData.type || "")
                                        font.family: root.tokens.fontFamily
                                        font.pixelSize: 11
                                        color: root.tokens.palette.textMuted
                                    }
                                }
                                Rectangle {
                                    id: moreButton
                                    objectName: "qml-roi-more-actions-" + row.roiId
                                    Layout.preferredWidth: 30
                                    Layout.preferredHeight: 30
                                    radius: root.tokens.radius.control
                                    readonly property bool active: moreMouse.containsMouse || rowMenu.visible
                                    color: active ? root.tokens.palette.primary50 : "transparent"
                                    border.width: active ? 1 : 0
                                    border.color: root.tokens.palette.primary300
                                    Text {
                                        anchors.centerIn: parent
                                        text: "⋮"
                                        font.family: root.tokens.fontFamily
                                        font.pixelSize: 16
                                        font.weight: Font.DemiBold
                                        color: root.tokens.palette.textBody
                                    }
                                    MouseArea {
                                        id: moreMouse
                                        anchors.fill: parent
                                        hoverEnabled: true
                                        onClicked: rowMenu.popup(moreButton, 0, moreButton.height)
                                    }
                                    ToolTip.visible: moreMouse.containsMouse && !rowMenu.visible
                                    ToolTip.delay: 400
                                    ToolTip.text: "更多操作（定位 / ROI 信息与重命名 / 复制 / 删除）"

                                    Menu {
                                        id: rowMenu
                                        objectName: "qml-roi-menu-" + row.roiId
                                        MenuItem {
                                            objectName: "qml-roi-menu-locate-" + row.roiId
                                            text: "定位到此 ROI"
                                            onTriggered: root.roiMenuAction("locate", row.roiId)
                                        }
                                        MenuItem {
                                            objectName: "qml-roi-menu-edit-" + row.roiId
                                            text: "ROI 信息与重命名…"
                                            onTriggered: root.roiMenuAction("edit", row.roiId)
                                        }
                                        MenuItem {
                                            objectName: "qml-roi-menu-copy-" + row.roiId
                                            text: "复制此 ROI"
                                            onTriggered: root.roiMenuAction("copy", row.roiId)
                                        }
                                        MenuSeparator {}
                                        MenuItem {
                                            objectName: "qml-roi-menu-delete-" + row.roiId
                                            text: "删除此 ROI"
                                            onTriggered: root.roiMenuAction("delete", row.roiId)
                                        }
                                    }
                                }
                            }
                        }
                    }
                    Item {
                        visible: root.roiList.length === 0
                        Layout.fillHeight: true
                    }
                }
            }

            // ---- Acquisition and export actions ---------------------------------------------
            Rectangle {
                objectName: "qml-images-quick-actions"
                Layout.fillWidth: true
                Layout.preferredHeight: actionColumn.implicitHeight + 24
                radius: root.tokens.radius.panel
                color: root.tokens.palette.surface
                border.width: 1
                border.color: root.tokens.palette.stroke

                ColumnLayout {
                    id: actionColumn
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 8

                    Text {
                        text: "采集 / 导出"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        color: root.tokens.palette.primary500
                    }
                    ActionButton {
                        action: "scan-target"
                        label: "▶  采集选中的 ROI"
                        tip: "把当前选中的 ROI 设为采集目标，并跳转到采集页开始采集"
                        primary: true
                        Layout.fillWidth: true
                    }
                    Text {
                        text: "需先在上方列表选中一个 ROI"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 11
                        color: root.tokens.palette.textMuted
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 1
                        color: root.tokens.palette.strokeSubtle
                    }
                    Text {
                        text: "导出当前图像视图"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: root.tokens.palette.textBody
                    }
                    GridLayout {
                        Layout.fillWidth: true
                        columns: 2
                        columnSpacing: 8
                        rowSpacing: 8
                        ActionButton {
                            action: "save"
                            label: "保存到项目"
                            tip: "把当前图像视图保存进当前项目目录"
                            Layout.fillWidth: true
                        }
                        ActionButton {
                            action: "export"
                            label: "导出为文件…"
                            tip: "选择保存位置，把当前图像视图导出为图片文件"
                            Layout.fillWidth: true
                        }
                        ActionButton {
                            action: "copy"
                            label: "复制到剪贴板"
                            tip: "把当前图像视图复制到系统剪贴板，可粘贴到其它程序"
                            Layout.fillWidth: true
                            Layout.columnSpan: 2
                        }
                    }
                }
            }
        }
    }

    component ActionButton: Rectangle {
        id: button
        property string action
        property string label
        property string tip
        property bool primary: false
        objectName: "qml-images-action-" + action
        Layout.preferredHeight: 36
        implicitHeight: 36
        radius: root.tokens.radius.control
        color: primary ? (buttonMouse.containsMouse ? root.tokens.palette.primary100 : root.tokens.palette.primary50)
                       : (buttonMouse.containsMouse ? root.tokens.palette.primary50 : root.tokens.palette.surface)
        border.width: 1
        border.color: primary ? root.tokens.palette.primary300 : root.tokens.palette.stroke
        Text {
            anchors.centerIn: parent
            text: button.label
            font.family: root.tokens.fontFamily
            font.pixelSize: 13
            font.weight: button.primary ? Font.DemiBold : Font.Normal
            color: button.primary ? root.tokens.palette.primary500 : root.tokens.palette.textBody
        }
        MouseArea {
            id: buttonMouse
            anchors.fill: parent
            hoverEnabled: true
            onClicked: root.actionRequested(button.action)
        }
        ToolTip.visible: buttonMouse.containsMouse
        ToolTip.delay: 400
        ToolTip.text: tip
    }
}
