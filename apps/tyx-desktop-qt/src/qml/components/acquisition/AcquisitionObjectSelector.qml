pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// The acquisition queue: the analysis objects in three collapsible groups with their status
// badges, single selection by click or arrow keys, frozen while an acquisition runs.
Rectangle {
    id: root
    objectName: "qml-acquisition-object-selector"

    required property var tokens
    property var analysisObjects: []
    property string selectedObjectId: ""
    property bool locked: false

    signal objectSelected(string id)

    readonly property var objectList: analysisObjects && analysisObjects.length !== undefined ? analysisObjects : []
    readonly property var groups: [
        { type: "point", title: "点" },
        { type: "area", title: "区域" },
        { type: "line", title: "线" }
    ]
    property var collapsedGroups: ({})

    activeFocusOnTab: true
    color: tokens.palette.surface
    border.color: activeFocus ? tokens.palette.primary300 : tokens.palette.stroke
    border.width: 1
    radius: tokens.radius.panel

    function idOf(row) {
        return row && row.id !== undefined && row.id !== null ? String(row.id) : ""
    }

    function rowsOfType(type) {
        return objectList.filter(row => row && row.type === type)
    }

    function badgeOf(status, incomplete) {
        switch (status) {
        case "scanning":
        case "running":
            return { colour: tokens.palette.info600, glyph: "●", tip: "采集中" }
        case "completed":
            if (incomplete)
                return { colour: tokens.palette.warning500, glyph: "½", tip: "部分采集（运行未完成）" }
            return { colour: tokens.palette.success600, glyph: "✓", tip: "已采集（谱数据就绪，分析状态见分析页）" }
        case "failed":
            return { colour: tokens.palette.danger500, glyph: "✕", tip: "采集失败" }
        case "unsaved":
            return { colour: tokens.palette.danger500, glyph: "!", tip: "谱图未保存（仅在内存中）" }
        case "queued":
            return { colour: tokens.palette.warning500, glyph: "…", tip: "排队等待采集" }
        default:
            return { colour: "transparent", glyph: "", tip: "未采集" }
        }
    }

    function toggleGroup(type) {
        const next = Object.assign({}, collapsedGroups)
        next[type] = !next[type]
        collapsedGroups = next
    }

    function pick(id) {
        if (locked)
            return
        forceActiveFocus()
        objectSelected(id)
    }

    // Moves through the published order, not the grouped one.
    function moveSelection(delta) {
        if (locked || objectList.length === 0)
            return
        let index = -1
        for (let i = 0; i < objectList.length; ++i)
            if (idOf(objectList[i]) === selectedObjectId && selectedObjectId !== "")
                index = i
        let next
        if (index < 0)
            next = delta > 0 ? 0 : objectList.length - 1
        else
            next = Math.max(0, Math.min(objectList.length - 1, index + delta))
        const id = idOf(objectList[next])
        if (id !== selectedObjectId)
            objectSelected(id)
    }

    Keys.onUpPressed: moveSelection(-1)
    Keys.onDownPressed: moveSelection(1)

    Item {
        id: header
        x: 12
        y: 10
        width: root.width - 24
        height: 20
        AcquisitionPanelTitle {
            anchors.verticalCenter: parent.verticalCenter
            tokens: root.tokens
            text: "采集队列"
        }
        Text {
            objectName: "qml-acquisition-queue-hint"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: root.locked || root.objectList.length > 1
            text: root.locked ? "采集中锁定" : "↑↓ 切换"
            font.family: root.tokens.fontFamily
            font.pixelSize: 11
            color: root.locked ? root.tokens.palette.warning500 : root.tokens.palette.textFaint
        }
    }

    Flickable {
        id: list
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 8
        anchors.topMargin: 8
        contentWidth: width
        contentHeight: groupColumn.height
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

        Column {
            id: groupColumn
            width: list.width
            spacing: 0

            Repeater {
                model: root.groups
                delegate: Column {
                    id: group
                    required property var modelData
                    required property int index
                    readonly property var rows: root.rowsOfType(modelData.type)
                    readonly property bool open: root.collapsedGroups[modelData.type] !== true
                    width: groupColumn.width
                    spacing: 5

                    Rectangle {
                        visible: group.index > 0
                        width: parent.width
                        height: 1
                        color: root.tokens.palette.strokeSubtle
                    }
                    Item {
                        objectName: "qml-acquisition-queue-group-" + group.modelData.type
                        readonly property int count: group.rows.length
                        width: parent.width
                        height: 22
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 6
                            Text {
                                text: group.open ? "▾" : "▸"
                                font.pixelSize: 11
                                color: root.tokens.palette.textMuted
                            }
                            Text {
                                text: group.modelData.title
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 12
                                font.weight: Font.DemiBold
                                color: root.tokens.palette.textBody
                            }
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.max(18, countText.implicitWidth + 10)
                                height: 16
                                radius: 8
                                color: root.tokens.palette.neutral100
                                Text {
                                    id: countText
                                    anchors.centerIn: parent
                                    text: String(group.rows.length)
                                    font.family: root.tokens.fontFamily
                                    font.pixelSize: 10
                                    color: root.tokens.palette.textMuted
                                }
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.toggleGroup(group.modelData.type)
                        }
                    }

                    Repeater {
                        model: group.open ? group.rows : []
                        delegate: Rectangle {
                            id: row
                            required property var modelData
                            readonly property string rowId: root.idOf(modelData)
                            readonly property bool selected: rowId !== "" && rowId === root.selectedObjectId
                            readonly property var badge: root.badgeOf(modelData.status, modelData.incomplete === true)
                            readonly property color stroke: selected
                                ? (modelData.color ? modelData.color : root.tokens.palette.primary500)
                                : root.tokens.palette.neutral500
                            objectName: "qml-acquisition-queue-row-" + rowId
                            width: group.width
                            height: 36
                            radius: root.tokens.radius.control
                            opacity: root.locked && !selected ? 0.45 : 1
                            color: selected ? root.tokens.palette.primary50
                                   : rowArea.containsMouse && !root.locked ? root.tokens.palette.neutral50 : "transparent"

                            Canvas {
                                id: icon
                                x: 8
                                anchors.verticalCenter: parent.verticalCenter
                                width: 18
                                height: 18
                                readonly property string kind: row.modelData.type
                                readonly property color strokeColour: row.stroke
                                onStrokeColourChanged: requestPaint()
                                onPaint: {
                                    const ctx = getContext("2d")
                                    ctx.reset()
                                    ctx.strokeStyle = strokeColour
                                    if (kind === "area") {
                                        ctx.lineWidth = 1.6
                                        ctx.strokeRect(3.5, 3.5, 11, 11)
                                    } else if (kind === "line") {
                                        ctx.lineWidth = 3
                                        ctx.lineCap = "round"
                                        ctx.beginPath()
                                        ctx.moveTo(3, 15)
                                        ctx.lineTo(15, 3)
                                        ctx.stroke()
                                    } else {
                                        ctx.lineWidth = 1.6
                                        ctx.beginPath()
                                        ctx.arc(9, 9, 7, 0, Math.PI * 2)
                                        ctx.stroke()
                                    }
                                }
                            }
                            Text {
                                anchors.left: icon.right
                                anchors.leftMargin: 8
                                anchors.right: badgeDot.left
                                anchors.rightMargin: 6
                                anchors.verticalCenter: parent.verticalCenter
                                text: row.modelData.name !== undefined ? String(row.modelData.name) : row.rowId
                                elide: Text.ElideRight
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 12
                                font.weight: row.selected ? Font.Medium : Font.Normal
                                color: row.selected ? root.tokens.palette.primary600 : root.tokens.palette.textBody
                            }
                            Rectangle {
                                id: badgeDot
                                objectName: "qml-acquisition-queue-badge-" + row.rowId
                                readonly property string glyph: row.badge.glyph
                                readonly property string tip: row.badge.tip
                                anchors.right: parent.right
                                anchors.rightMargin: 8
                                anchors.verticalCenter: parent.verticalCenter
                                width: 16
                                height: 16
                                radius: 8
                                visible: glyph !== ""
                                color: row.badge.colour
                                Text {
                                    anchors.centerIn: parent
                                    text: badgeDot.glyph
                                    font.pixelSize: 10
                                    font.bold: true
                                    color: "#FFFFFF"
                                }
                            }
                            MouseArea {
                                id: rowArea
                                anchors.fill: parent
                                hoverEnabled: true
                                enabled: !root.locked
                                cursorShape: root.locked ? Qt.ArrowCursor : Qt.PointingHandCursor
                                onClicked: root.pick(row.rowId)
                            }
                            ToolTip.visible: rowArea.containsMouse
                            ToolTip.delay: 200
                            ToolTip.text: row.badge.tip
                        }
                    }
                }
            }
        }
    }
}
