pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The recent projects: search, sort and one card per project. A single click selects (after the
// double-click interval, so that a double click does not first open the information dialog); a
// double click opens an available project.
Rectangle {
    id: root
    objectName: "qml-projects-list-pane"
    required property var tokens
    property var projects: []
    property string searchText: ""
    property string selectedProjectId: ""
    property string activeProjectId: ""
    property string sortMode: "recent"

    signal searchChanged(string text)
    signal projectSelected(string projectId)
    signal projectDoubleClicked(string projectId)
    signal openProject(string openPath)
    signal deleteProject()

    readonly property var sortModes: [{ id: "recent", label: "最近打开" }, { id: "name", label: "名称" },
                                      { id: "type", label: "类型" }]
    readonly property var sortedProjects: {
        const list = Array.isArray(projects) ? projects.slice() : []
        if (sortMode === "name")
            list.sort((a, b) => String(a.name).localeCompare(String(b.name)))
        else if (sortMode === "type")
            list.sort((a, b) => String(a.type).localeCompare(String(b.type)) || String(a.name).localeCompare(String(b.name)))
        return list
    }

    // A cleared search (after a creation) reaches the field even after the user typed in it.
    onSearchTextChanged: if (searchField.text !== searchText) searchField.text = searchText

    function tileColour(project, selected) {
        if (selected)
            return tokens.palette.primary50
        switch (project.type) {
        case "Map": return tokens.palette.success50
        case "Line Scan": return tokens.palette.warning50
        case "Report": return "#F5F3FF"
        default: return tokens.palette.info50
        }
    }

    radius: tokens.radius.panel
    color: tokens.palette.surface
    border.width: 1
    border.color: tokens.palette.stroke

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 1
        spacing: 8

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                text: "项目列表"
                font.family: root.tokens.fontFamily
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: root.tokens.palette.primary600
            }
            Row {
                objectName: "qml-projects-list-toolbar"
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                Button {
                    objectName: "qml-projects-list-action-open"
                    height: 30
                    text: "打开…"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.text: "打开已有项目（浏览文件）"
                    onClicked: root.openProject("")
                }
            }
        }

        TextField {
            id: searchField
            objectName: "qml-projects-search-field"
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.preferredHeight: 32
            leftPadding: 34
            placeholderText: "搜索项目..."
            placeholderTextColor: root.tokens.palette.textFaint
            font.family: root.tokens.fontFamily
            font.pixelSize: 13
            color: root.tokens.palette.textBody
            selectByMouse: true
            text: root.searchText
            onTextEdited: root.searchChanged(text)
            background: Rectangle {
                radius: root.tokens.radius.control
                color: root.tokens.palette.surface
                border.width: 1
                border.color: searchField.activeFocus ? root.tokens.palette.primary300 : root.tokens.palette.stroke
                Canvas {
                    x: 10
                    y: 8
                    width: 16
                    height: 16
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        ctx.strokeStyle = root.tokens.palette.textFaint
                        ctx.lineWidth = 1.5
                        ctx.beginPath(); ctx.arc(7, 7, 5, 0, Math.PI * 2); ctx.stroke()
                        ctx.beginPath(); ctx.moveTo(11, 11); ctx.lineTo(15, 15); ctx.stroke()
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            spacing: 8
            Text {
                text: "排序"
                font.family: root.tokens.fontFamily
                font.pixelSize: 12
                color: root.tokens.palette.textMuted
            }
            ComboBox {
                id: sortCombo
                objectName: "qml-projects-sort-combo"
                Layout.preferredWidth: 120
                Layout.preferredHeight: 30
                font.family: root.tokens.fontFamily
                font.pixelSize: 12
                model: root.sortModes.map(mode => mode.label)
                currentIndex: root.sortModes.findIndex(mode => mode.id === root.sortMode)
                onActivated: index => root.sortMode = root.sortModes[index].id
            }
            Item { Layout.fillWidth: true }
        }

        ScrollView {
            id: scroll
            objectName: "qml-projects-list-scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            ScrollBar.vertical.policy: ScrollBar.vertical.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            contentWidth: availableWidth

            Column {
                width: scroll.availableWidth
                padding: 10
                spacing: 8

                Text {
                    objectName: "qml-projects-list-empty"
                    visible: root.sortedProjects.length === 0
                    width: parent.width - 20
                    height: 72
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: "未找到匹配项目"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 13
                    color: root.tokens.palette.textFaint
                }

                Repeater {
                    model: root.sortedProjects
                    delegate: Rectangle {
                        id: card
                        required property var modelData
                        readonly property string projectId: String(modelData.id)
                        readonly property bool selected: projectId === root.selectedProjectId
                        readonly property bool active: root.activeProjectId !== "" && projectId === root.activeProjectId
                        readonly property bool available: modelData.available !== false
                        objectName: "qml-project-card-" + projectId
                        width: scroll.availableWidth - 20
                        height: 104
                        opacity: available ? 1 : 0.74
                        radius: root.tokens.radius.panel
                        color: selected ? root.tokens.palette.primary50
                               : cardMouse.containsMouse ? root.tokens.palette.neutral50 : root.tokens.palette.surface
                        border.width: 1
                        border.color: selected ? root.tokens.palette.primary200 : root.tokens.palette.strokeSubtle
                        Behavior on color { ColorAnimation { duration: root.tokens.motion.fast } }

                        Rectangle {
                            id: tile
                            objectName: "qml-project-card-tile-" + card.projectId
                            x: 14
                            anchors.verticalCenter: parent.verticalCenter
                            width: 44
                            height: 44
                            radius: root.tokens.radius.control
                            color: root.tileColour(card.modelData, card.selected)
                            border.width: 1
                            border.color: card.modelData.accent
                            Canvas {
                                anchors.centerIn: parent
                                width: 28
                                height: 28
                                property string accent: card.modelData.accent
                                property string kind: card.modelData.type
                                onAccentChanged: requestPaint()
                                onPaint: {
                                    const ctx = getContext("2d")
                                    ctx.reset()
                                    ctx.strokeStyle = accent
                                    ctx.lineWidth = 1.6
                                    ctx.beginPath()
                                    ctx.moveTo(7, 3); ctx.lineTo(18, 3); ctx.lineTo(23, 8); ctx.lineTo(23, 25); ctx.lineTo(7, 25)
                                    ctx.closePath(); ctx.stroke()
                                    ctx.beginPath()
                                    if (kind === "Map") {
                                        ctx.moveTo(11, 11); ctx.lineTo(19, 19); ctx.moveTo(19, 11); ctx.lineTo(11, 19)
                                    } else if (kind === "Line Scan") {
                                        ctx.moveTo(10, 20); ctx.lineTo(13, 15); ctx.lineTo(16, 17); ctx.lineTo(20, 11)
                                    } else if (kind === "Report") {
                                        ctx.moveTo(10, 11); ctx.lineTo(20, 11); ctx.moveTo(10, 15); ctx.lineTo(20, 15)
                                        ctx.moveTo(10, 19); ctx.lineTo(17, 19)
                                    } else {
                                        ctx.arc(15, 15, 4, 0, Math.PI * 2)
                                        ctx.moveTo(15, 9); ctx.lineTo(15, 21); ctx.moveTo(9, 15); ctx.lineTo(21, 15)
                                    }
                                    ctx.stroke()
                                }
                            }
                        }

                        Column {
                            anchors.left: tile.right
                            anchors.leftMargin: 12
                            anchors.right: parent.right
                            anchors.rightMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 6
                            Row {
                                width: parent.width
                                spacing: 8
                                Text {
                                    objectName: "qml-project-name-" + card.projectId
                                    width: Math.min(implicitWidth, parent.width - (badge.visible ? 66 : 0))
                                    text: String(card.modelData.name)
                                    elide: Text.ElideRight
                                    font.family: root.tokens.fontFamily
                                    font.pixelSize: 15
                                    font.weight: Font.DemiBold
                                    color: root.tokens.palette.textStrong
                                }
                                Rectangle {
                                    id: badge
                                    objectName: "qml-project-current-badge-" + card.projectId
                                    visible: card.active
                                    width: 58
                                    height: 20
                                    radius: 10
                                    color: root.tokens.palette.primary50
                                    border.width: 1
                                    border.color: root.tokens.palette.primary200
                                    Text {
                                        anchors.centerIn: parent
                                        text: "当前项目"
                                        font.family: root.tokens.fontFamily
                                        font.pixelSize: 10
                                        color: root.tokens.palette.primary600
                                    }
                                }
                            }
                            Text {
                                objectName: "qml-project-updated-" + card.projectId
                                width: parent.width
                                elide: Text.ElideRight
                                text: "最近打开：" + (String(card.modelData.openedAt) !== "" ? card.modelData.openedAt : "-")
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 12
                                color: root.tokens.palette.textMuted
                            }
                            Text {
                                objectName: card.available ? "qml-project-status-" + card.projectId
                                                           : "qml-project-unavailable-reason-" + card.projectId
                                width: parent.width
                                elide: Text.ElideRight
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 12
                                color: card.available ? root.tokens.palette.textBody : root.tokens.palette.danger600
                                text: {
                                    const row = card.modelData
                                    if (!card.available)
                                        return row.unavailableReasonText !== "" ? row.unavailableReasonText : "项目不可用"
                                    if (row.sampleName !== "")
                                        return "主样品：" + row.sampleName
                                    return row.deviceProfileSummary !== "" ? row.deviceProfileSummary : "最近项目"
                                }
                            }
                        }

                        Timer {
                            id: singleClickTimer
                            interval: Qt.styleHints.mouseDoubleClickInterval
                            onTriggered: root.projectSelected(card.projectId)
                        }

                        MouseArea {
                            id: cardMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            ToolTip.visible: containsMouse && !card.selected && card.available
                            ToolTip.delay: 600
                            ToolTip.text: "双击打开项目并跳转图像页"
                            function showMenu() {
                                singleClickTimer.stop()
                                root.projectSelected(card.projectId)
                                cardMenu.popup()
                            }
                            onClicked: mouse => {
                                if (mouse.button === Qt.RightButton)
                                    showMenu()
                                else
                                    singleClickTimer.restart()
                            }
                            // A quick second right click arrives as a double click: still the menu.
                            onDoubleClicked: mouse => {
                                if (mouse.button === Qt.RightButton) {
                                    showMenu()
                                    return
                                }
                                singleClickTimer.stop()
                                if (card.available)
                                    root.projectDoubleClicked(card.projectId)
                            }
                        }

                        Menu {
                            id: cardMenu
                            objectName: "qml-project-card-menu-" + card.projectId
                            MenuItem {
                                objectName: "qml-project-card-menu-open-" + card.projectId
                                text: "打开项目"
                                enabled: card.available
                                onTriggered: root.projectDoubleClicked(card.projectId)
                            }
                            MenuItem {
                                objectName: "qml-project-card-menu-delete-" + card.projectId
                                text: "删除项目"
                                // Only a row that names its project folder can be deleted.
                                enabled: String(card.modelData.projectRoot) !== ""
                                onTriggered: root.deleteProject()
                            }
                        }
                    }
                }
            }
        }
    }
}
