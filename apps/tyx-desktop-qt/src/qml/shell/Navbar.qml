pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

// The navigation bar: brand, the six page buttons, help, the menu and the window buttons.
Rectangle {
    id: root
    objectName: "qml-main-navbar"
    required property QtObject bridge
    required property var tokens

    signal helpRequested()
    // "×": the shell decides whether the application may quit at once.
    signal closeRequested()

    readonly property string currentPage: bridge && bridge.currentPage !== undefined
                                          ? String(bridge.currentPage) : ""
    readonly property string buildRevision: bridge && bridge.buildRevision !== undefined
                                            ? String(bridge.buildRevision) : ""

    readonly property var navItems: [
        { id: "projects", label: "项目", icon: "project" },
        { id: "images", label: "图像", icon: "image" },
        { id: "acquisition", label: "采集", icon: "bell" },
        { id: "analysis", label: "分析", icon: "analysis" },
        { id: "reportCenter", label: "报告", icon: "report" },
        { id: "tools", label: "工具", icon: "tools" }
    ]

    readonly property var menuItems: [
        { id: "element-selection", label: "元素选择", target: "elementSelection" },
        { id: "about", label: "关于我们", target: "aboutDialog" }
    ]

    // Dialog targets reach their bridge calls; every other id is a page.
    function trigger(target) {
        if (!bridge)
            return
        if (target === "aboutDialog") {
            if (typeof bridge.showAboutDialog === "function")
                bridge.showAboutDialog()
        } else if (target === "elementSelection") {
            if (typeof bridge.showElementSelectionPanel === "function")
                bridge.showElementSelectionPanel()
        } else if (typeof bridge.navigateTo === "function") {
            bridge.navigateTo(target)
        }
    }

    // Strokes one icon on a 26-unit grid.
    function drawIcon(ctx, kind) {
        switch (kind) {
        case "project":
            ctx.strokeRect(5, 8, 16, 12)
            ctx.beginPath(); ctx.moveTo(5, 11); ctx.lineTo(21, 11); ctx.stroke()
            ctx.beginPath(); ctx.moveTo(8, 8); ctx.lineTo(8, 7); ctx.lineTo(14, 7); ctx.lineTo(14, 9); ctx.stroke()
            break
        case "image":
            ctx.strokeRect(5, 6, 16, 14)
            ctx.beginPath(); ctx.arc(16.5, 10, 1.6, 0, 2 * Math.PI); ctx.stroke()
            ctx.beginPath(); ctx.moveTo(7, 18); ctx.lineTo(11, 14); ctx.lineTo(14, 17); ctx.lineTo(17, 13); ctx.lineTo(20, 18); ctx.stroke()
            break
        case "bell":
            ctx.beginPath()
            ctx.moveTo(8, 17); ctx.lineTo(18, 17)
            ctx.bezierCurveTo(16.4, 15, 17.6, 6.2, 13, 5.8)
            ctx.bezierCurveTo(8.4, 6.2, 9.6, 15, 8, 17)
            ctx.stroke()
            ctx.beginPath(); ctx.arc(13, 19.1, 1.9, 0, Math.PI); ctx.stroke()
            ctx.beginPath(); ctx.moveTo(13, 4); ctx.lineTo(13, 5.8); ctx.stroke()
            break
        case "analysis":
            ctx.beginPath()
            ctx.moveTo(5, 5); ctx.lineTo(21, 21); ctx.moveTo(21, 5); ctx.lineTo(5, 21)
            ctx.moveTo(13, 5); ctx.lineTo(13, 21); ctx.moveTo(5, 13); ctx.lineTo(21, 13)
            ctx.stroke()
            for (const p of [[13, 5], [5, 13], [13, 13], [21, 13], [13, 21]]) {
                ctx.beginPath(); ctx.arc(p[0], p[1], 2, 0, 2 * Math.PI); ctx.fill()
            }
            break
        case "tools":
            ctx.beginPath(); ctx.moveTo(7, 7); ctx.lineTo(19, 19); ctx.moveTo(19, 7); ctx.lineTo(7, 19); ctx.stroke()
            ctx.strokeRect(3, 3, 4, 4); ctx.strokeRect(19, 3, 4, 4)
            ctx.strokeRect(3, 19, 4, 4); ctx.strokeRect(19, 19, 4, 4)
            break
        case "report":
            ctx.beginPath()
            ctx.moveTo(7, 4); ctx.lineTo(15, 4); ctx.lineTo(19, 8); ctx.lineTo(19, 22); ctx.lineTo(7, 22); ctx.closePath()
            ctx.moveTo(15, 4); ctx.lineTo(15, 8); ctx.lineTo(19, 8)
            ctx.moveTo(10, 13); ctx.lineTo(16, 13); ctx.moveTo(10, 17); ctx.lineTo(16, 17)
            ctx.stroke()
            break
        default:
            ctx.beginPath(); ctx.arc(13, 13, 9, 0, 2 * Math.PI); ctx.stroke()
            ctx.font = "bold 12px " + root.tokens.fontFamily + ", sans-serif"
            ctx.textAlign = "center"
            ctx.textBaseline = "middle"
            ctx.fillText("?", 13, 13.5)
            break
        }
    }

    color: tokens.palette.appChrome
    border.width: 1
    border.color: tokens.palette.stroke

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 12
        spacing: 12

        // Brand block.
        RowLayout {
            Layout.preferredWidth: 300
            Layout.maximumWidth: 300
            Layout.fillHeight: true
            spacing: 10

            Canvas {
                id: logo
                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
                Layout.alignment: Qt.AlignVCenter
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.strokeStyle = root.tokens.palette.primary500
                    ctx.fillStyle = root.tokens.palette.primary500
                    ctx.lineWidth = 2.2
                    for (const angle of [0, 60, 120]) {
                        ctx.save()
                        ctx.translate(22, 22)
                        ctx.rotate(angle * Math.PI / 180)
                        ctx.scale(1, 0.42)
                        ctx.beginPath()
                        ctx.arc(0, 0, 17, 0, 2 * Math.PI)
                        ctx.restore()
                        ctx.stroke()
                    }
                    ctx.beginPath()
                    ctx.arc(22, 22, 3.8, 0, 2 * Math.PI)
                    ctx.fill()
                }
            }

            Text {
                objectName: "qml-main-navbar-app-name"
                Layout.alignment: Qt.AlignVCenter
                text: "TYX"
                font.family: root.tokens.fontFamily
                font.pixelSize: 26
                font.bold: true
                color: root.tokens.palette.textStrong
            }

            Column {
                Layout.alignment: Qt.AlignVCenter
                spacing: 2

                Text {
                    text: "能谱分析系统"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: root.tokens.palette.textStrong
                }

                Text {
                    id: revisionText
                    objectName: "qml-main-navbar-build-revision"
                    width: 185
                    text: root.buildRevision
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 11
                    color: root.tokens.palette.textMuted

                    HoverHandler { id: revisionHover }
                    ToolTip.visible: revisionHover.hovered && revisionText.truncated
                    ToolTip.text: root.buildRevision
                }
            }

            Item { Layout.fillWidth: true }
        }

        // Page buttons.
        Row {
            Layout.fillWidth: true
            Layout.preferredHeight: 72
            Layout.alignment: Qt.AlignVCenter
            spacing: 6

            Repeater {
                model: root.navItems

                delegate: Rectangle {
                    id: navButton
                    required property var modelData
                    readonly property bool active: root.currentPage === modelData.id
                    objectName: "qml-main-nav-" + modelData.id
                    width: 78
                    height: 72
                    radius: root.tokens.radius.control
                    // "Transparent" is the hover colour at alpha 0, so that the fade never passes
                    // through grey.
                    color: active ? root.tokens.palette.primary50
                                  : navMouse.containsMouse ? root.tokens.palette.neutral50
                                                           : Qt.alpha(root.tokens.palette.neutral50, 0)
                    border.width: active ? 1 : 0
                    border.color: root.tokens.palette.primary100

                    Behavior on color {
                        ColorAnimation { duration: root.tokens.motion.fast; easing.type: Easing.OutCubic }
                    }

                    Canvas {
                        id: navIcon
                        width: 26
                        height: 26
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 12
                        onPaint: {
                            const ctx = getContext("2d")
                            ctx.reset()
                            const tone = navButton.active ? root.tokens.palette.primary500 : root.tokens.palette.textMuted
                            ctx.strokeStyle = tone
                            ctx.fillStyle = tone
                            ctx.lineWidth = navButton.active ? 1.8 : 1.5
                            ctx.lineCap = "round"
                            ctx.lineJoin = "round"
                            root.drawIcon(ctx, navButton.modelData.icon)
                        }
                        Connections {
                            target: navButton
                            function onActiveChanged() { navIcon.requestPaint() }
                        }
                    }

                    Text {
                        objectName: "qml-main-nav-label-" + navButton.modelData.id
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 44
                        text: navButton.modelData.label
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 13
                        font.weight: navButton.active ? Font.Medium : Font.Normal
                        color: navButton.active ? root.tokens.palette.primary500 : root.tokens.palette.neutral600
                    }

                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        height: 3
                        radius: 2
                        color: navButton.active ? root.tokens.palette.primary500 : "transparent"
                    }

                    MouseArea {
                        id: navMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.trigger(navButton.modelData.id)
                    }
                }
            }
        }

        // Help, menu and window buttons.
        RowLayout {
            Layout.preferredWidth: 310
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            spacing: 8

            Item { Layout.fillWidth: true }

            Rectangle {
                objectName: "qml-main-help-button"
                Layout.preferredWidth: 84
                Layout.preferredHeight: 34
                radius: root.tokens.radius.control
                color: helpMouse.containsMouse ? root.tokens.palette.neutral50 : "transparent"

                Row {
                    anchors.centerIn: parent
                    spacing: 6
                    Canvas {
                        width: 18
                        height: 18
                        anchors.verticalCenter: parent.verticalCenter
                        onPaint: {
                            const ctx = getContext("2d")
                            ctx.reset()
                            ctx.strokeStyle = root.tokens.palette.neutral700
                            ctx.fillStyle = root.tokens.palette.neutral700
                            ctx.lineWidth = 1.5
                            ctx.beginPath(); ctx.arc(9, 9, 7.5, 0, 2 * Math.PI); ctx.stroke()
                            ctx.font = "bold 11px " + root.tokens.fontFamily + ", sans-serif"
                            ctx.textAlign = "center"
                            ctx.textBaseline = "middle"
                            ctx.fillText("?", 9, 9.5)
                        }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "帮助"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 13
                        color: root.tokens.palette.neutral700
                    }
                }

                MouseArea {
                    id: helpMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.helpRequested()
                }
            }

            Rectangle {
                id: menuButton
                objectName: "qml-main-menu-button"
                Layout.preferredWidth: 92
                Layout.preferredHeight: 34
                radius: root.tokens.radius.control
                color: menuMouse.containsMouse || menuPopup.visible ? root.tokens.palette.neutral50 : "transparent"

                Row {
                    anchors.centerIn: parent
                    spacing: 6
                    Canvas {
                        width: 16
                        height: 16
                        anchors.verticalCenter: parent.verticalCenter
                        onPaint: {
                            const ctx = getContext("2d")
                            ctx.reset()
                            ctx.strokeStyle = root.tokens.palette.neutral600
                            ctx.lineWidth = 1.5
                            ctx.lineCap = "round"
                            ctx.beginPath()
                            for (const y of [4, 8, 12]) { ctx.moveTo(2, y); ctx.lineTo(14, y) }
                            ctx.stroke()
                        }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "菜单"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 13
                        color: root.tokens.palette.neutral600
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "⌄"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 13
                        color: root.tokens.palette.neutral600
                    }
                }

                MouseArea {
                    id: menuMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: menuPopup.open()
                }

                Popup {
                    id: menuPopup
                    objectName: "qml-main-menu-popup"
                    width: 140
                    padding: 6
                    x: menuButton.width - width
                    y: menuButton.height

                    background: Rectangle {
                        color: root.tokens.palette.surface
                        border.width: 1
                        border.color: root.tokens.palette.stroke
                        radius: root.tokens.radius.control
                    }

                    contentItem: Column {
                        spacing: 0
                        Repeater {
                            model: root.menuItems
                            delegate: Rectangle {
                                id: menuEntry
                                required property var modelData
                                objectName: "qml-main-menu-" + modelData.id
                                width: 128
                                height: 30
                                radius: root.tokens.radius.control
                                color: entryMouse.containsMouse ? root.tokens.palette.primary50 : "transparent"

                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    anchors.left: parent.left
                                    anchors.leftMargin: 10
                                    text: menuEntry.modelData.label
                                    font.family: root.tokens.fontFamily
                                    font.pixelSize: 13
                                    color: entryMouse.containsMouse ? root.tokens.palette.primary500
                                                                    : root.tokens.palette.textBody
                                }

                                MouseArea {
                                    id: entryMouse
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: {
                                        menuPopup.close()
                                        root.trigger(menuEntry.modelData.target)
                                    }
                                }
                            }
                        }
                    }
                }
            }

            Repeater {
                model: [
                    { id: "minimize", label: "-" },
                    { id: "maximize", label: "□" },
                    { id: "close", label: "×" }
                ]
                delegate: Rectangle {
                    id: windowButton
                    required property var modelData
                    objectName: "qml-main-window-" + modelData.id
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                    radius: 4
                    color: !windowMouse.containsMouse ? "transparent"
                           : modelData.id === "close" ? root.tokens.palette.danger500
                                                      : root.tokens.palette.neutral100

                    Text {
                        anchors.centerIn: parent
                        text: windowButton.modelData.label
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 14
                        color: windowMouse.containsMouse && windowButton.modelData.id === "close"
                               ? "#FFFFFF" : root.tokens.palette.neutral600
                    }

                    MouseArea {
                        id: windowMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            const w = root.Window.window
                            if (windowButton.modelData.id === "close") {
                                root.closeRequested()
                            } else if (!w) {
                                return
                            } else if (windowButton.modelData.id === "minimize") {
                                w.showMinimized()
                            } else if (w.visibility === Window.Maximized) {
                                w.showNormal()
                            } else {
                                w.showMaximized()
                            }
                        }
                    }
                }
            }
        }
    }
}
