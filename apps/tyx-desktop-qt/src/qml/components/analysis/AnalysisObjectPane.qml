import QtQuick
import QtQuick.Controls
import "../common/values.js" as Values

// The analysis objects as a tree grouped by type, with the batch button and the compare entry.
// Selections and requests leave as signals.
Rectangle {
    id: root
    objectName: "qml-analysis-object-pane"

    required property var tokens
    property var profiles: []
    property string selectedProfileId: ""
    property bool analyzeBatchRunning: false
    property int analyzeBatchTotal: 0
    property int analyzeBatchDone: 0
    // The element maps or line distributions of a scan that just ended are being computed.
    property bool spatialAnalysisRunning: false
    property bool selectionAnalysisRunning: false

    signal objectSelected(string profileId)
    signal analyzeAllRequested()
    signal compareRequested()
    signal collapseRequested()

    // Groups the user closed, by type.
    property var closedGroups: ({})

    readonly property var groupOrder: ["point", "area", "line"]
    readonly property int objectCount: profiles ? profiles.length : 0

    function typeLabel(type) {
        switch (type) {
        case "point": return "点"
        case "area": return "区域"
        case "line": return "线"
        default: return "谱图"
        }
    }

    function typeGlyph(type) {
        switch (type) {
        case "point": return "\u25CF"
        case "area": return "\u25A1"
        case "line": return "\u224B"
        default: return "\u25A4"
        }
    }

    // The status badge: the first condition that holds.
    function badgeOf(row) {
        const p = tokens.palette
        if (row.selectable === false)
            return { text: "未采集", fill: p.warning50, color: p.warning600 }
        // A partial run held beside the complete result is on disk: it waits for the user to
        // save it over the complete one or to drop it.
        if (row.heldPartial === true)
            return { text: "部分谱待定", fill: p.warning50, color: p.warning600 }
        if (typeof row.saveError === "string" && row.saveError !== "")
            return { text: "未保存", fill: p.danger50, color: p.danger600 }
        if (row.incomplete === true)
            return { text: "部分采集", fill: p.warning50, color: p.warning600 }
        // Analysed, but nothing read from its fit holds.
        if (row.fitUnreliable === true)
            return { text: "拟合不可靠", fill: p.warning50, color: p.warning600 }
        if (row.hasFittedSpectrum === true)
            return { text: "已分析", fill: p.success50, color: p.success600 }
        if (row.hasIdentification === true)
            return { text: "已识别", fill: p.info50, color: p.info600 }
        if (row.identificationCompleted === true)
            return { text: "无显著峰", fill: p.neutral100, color: p.textMuted }
        return { text: "待分析", fill: p.neutral100, color: p.textMuted }
    }

    function toggleGroup(type) {
        const next = Object.assign({}, closedGroups)
        next[type] = !next[type]
        closedGroups = next
    }

    readonly property var treeRows: {
        const rows = [{ kind: "root", depth: 0 }]
        const list = profiles || []
        for (const type of groupOrder) {
            const members = list.filter(p => p && Values.text(p.type) === type)
            if (members.length === 0)
                continue
            const open = !closedGroups[type]
            rows.push({ kind: "group", depth: 1, type: type, count: members.length, open: open })
            if (open)
                for (const member of members)
                    rows.push({ kind: "object", depth: 2, row: member })
        }
        // Objects of any other type: in a group of their own after the three.
        const others = list.filter(p => p && groupOrder.indexOf(Values.text(p.type)) < 0)
        if (others.length > 0) {
            const open = !closedGroups["other"]
            rows.push({ kind: "group", depth: 1, type: "other", count: others.length, open: open })
            if (open)
                for (const member of others)
                    rows.push({ kind: "object", depth: 2, row: member })
        }
        rows.push({ kind: "compare", depth: 0 })
        return rows
    }

    color: tokens.palette.surface
    border.color: tokens.palette.stroke
    border.width: 1
    radius: tokens.radius.panel
    clip: true

    Item {
        id: header
        x: 10
        y: 8
        width: root.width - 20
        height: 26
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "分析对象"
            font.family: root.tokens.fontFamily
            font.pixelSize: 13
            font.weight: Font.Medium
            color: root.tokens.palette.textStrong
        }
        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Rectangle {
                id: analyzeAll
                objectName: "qml-analysis-analyze-all-button"
                readonly property bool enabled: root.objectCount > 0 && !root.analyzeBatchRunning
                height: 24
                width: analyzeAllText.implicitWidth + 18
                radius: root.tokens.radius.control
                color: analyzeAllArea.containsMouse && enabled ? root.tokens.palette.primary100 : root.tokens.palette.primary50
                border.color: root.tokens.palette.primary500
                border.width: 1
                opacity: enabled ? 1 : (root.analyzeBatchRunning ? 0.8 : 0.45)
                Text {
                    id: analyzeAllText
                    objectName: "qml-analysis-analyze-all-text"
                    anchors.centerIn: parent
                    text: root.analyzeBatchRunning ? "分析中 " + root.analyzeBatchDone + "/" + root.analyzeBatchTotal
                          : root.selectionAnalysisRunning ? "分析中…"
                          : root.spatialAnalysisRunning ? "元素分布计算中…" : "全部分析"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 11
                    color: root.tokens.palette.primary600
                }
                MouseArea {
                    id: analyzeAllArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: analyzeAll.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: {
                        if (analyzeAll.enabled)
                            root.analyzeAllRequested()
                    }
                }
                readonly property string tooltip: "对所有待分析对象执行 识别 + 定量"
                ToolTip.visible: analyzeAllArea.containsMouse
                ToolTip.delay: 400
                ToolTip.text: tooltip
            }
            Rectangle {
                objectName: "qml-analysis-object-pane-collapse-button"
                width: 24
                height: 24
                radius: root.tokens.radius.control
                color: collapseArea.containsMouse ? root.tokens.palette.neutral100 : root.tokens.palette.surface
                border.color: root.tokens.palette.stroke
                border.width: 1
                Text {
                    anchors.centerIn: parent
                    text: "◀"
                    font.family: "sans-serif"
                    font.pixelSize: 10
                    color: root.tokens.palette.textMuted
                }
                MouseArea {
                    id: collapseArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.collapseRequested()
                }
            }
        }
    }

    Rectangle {
        objectName: "qml-analysis-no-profiles-empty-state"
        visible: root.objectCount === 0
        x: 10
        y: header.y + header.height + 8
        width: root.width - 20
        height: 64
        radius: root.tokens.radius.control
        color: root.tokens.palette.neutral50
        Text {
            anchors.centerIn: parent
            text: "无已分析对象"
            font.family: root.tokens.fontFamily
            font.pixelSize: 12
            color: root.tokens.palette.textFaint
        }
    }

    ListView {
        id: tree
        objectName: "qml-analysis-object-tree"
        visible: root.objectCount > 0
        x: 4
        y: header.y + header.height + 6
        width: root.width - 8
        height: Math.max(0, root.height - y - 4)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: root.treeRows
        ScrollBar.vertical: ScrollBar { policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
        delegate: Loader {
            required property var modelData
            width: tree.width
            sourceComponent: modelData.kind === "object" ? objectRow
                             : (modelData.kind === "compare" ? compareRow : branchRow)
            property var entry: modelData
        }
    }

    Component {
        id: branchRow
        Rectangle {
            id: branch
            readonly property var entry: parent ? parent.entry : ({})
            readonly property bool isGroup: entry.kind === "group"
            objectName: isGroup ? "qml-analysis-profile-group-" + entry.type : "qml-analysis-tree-root"
            width: parent ? parent.width : 0
            height: 26
            color: isGroup && groupArea.containsMouse ? root.tokens.palette.neutral50 : "transparent"
            radius: 4
            Row {
                x: 6 + branch.entry.depth * 14
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Text {
                    visible: branch.isGroup
                    text: branch.entry.open ? "▾" : "▸"
                    font.family: "sans-serif"
                    font.pixelSize: 11
                    color: root.tokens.palette.textMuted
                }
                Text {
                    objectName: branch.isGroup && branch.entry.type === "point" ? "qml-analysis-object-tab-point" : ""
                    text: branch.isGroup ? "📂" + " " + root.typeLabel(branch.entry.type) + "（" + branch.entry.count + "）"
                                  : "📁" + " " + "样品 / 分析对象"
                    font.family: root.tokens.fontFamily + ", sans-serif"
                    font.pixelSize: 12
                    font.weight: branch.isGroup ? Font.Medium : Font.Normal
                    color: root.tokens.palette.textBody
                }
            }
            MouseArea {
                id: groupArea
                anchors.fill: parent
                enabled: branch.isGroup
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.toggleGroup(branch.entry.type)
            }
        }
    }

    Component {
        id: objectRow
        Rectangle {
            id: rowItem
            readonly property var entry: parent ? parent.entry : ({})
            readonly property var row: entry.row || ({})
            readonly property string rowId: Values.text(row.id)
            readonly property bool selectable: row.selectable !== false
            readonly property bool selected: rowId !== "" && rowId === root.selectedProfileId
            readonly property var badge: root.badgeOf(row)
            readonly property bool lowSignal: row.identificationCompleted === true && row.hasIdentification !== true
                                              && row.hasFittedSpectrum !== true && selectable
            objectName: "qml-analysis-profile-row-" + rowId
            width: parent ? parent.width : 0
            height: 40
            radius: 4
            opacity: selectable ? 1 : 0.5
            color: selected ? root.tokens.palette.primary50
                   : (rowArea.containsMouse && selectable ? root.tokens.palette.neutral50 : "transparent")
            border.width: selected ? 1 : 0
            border.color: root.tokens.palette.primary500
            Row {
                x: 6 + 2 * 14
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.typeGlyph(Values.text(rowItem.row.type))
                    font.family: "sans-serif"
                    font.pixelSize: 12
                    color: root.tokens.palette.textMuted
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: Values.text(rowItem.row.color) !== "" ? rowItem.row.color : root.tokens.palette.primary500
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        objectName: "qml-analysis-profile-name-" + rowItem.rowId
                        text: Values.text(rowItem.row.name) !== "" ? Values.text(rowItem.row.name) : rowItem.rowId
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 12
                        font.weight: rowItem.selected ? Font.Medium : Font.Normal
                        color: rowItem.selected ? root.tokens.palette.primary600 : root.tokens.palette.textStrong
                    }
                    Text {
                        text: root.typeLabel(Values.text(rowItem.row.type)) + " · " + Values.text(rowItem.row.channelCount) + " 道"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 10
                        color: root.tokens.palette.textMuted
                    }
                }
            }
            Rectangle {
                objectName: "qml-analysis-profile-status-" + rowItem.rowId
                readonly property string text: rowItem.badge.text
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(42, badgeText.implicitWidth + 10)  // the longer marks keep every character
                height: 18
                radius: 9
                color: rowItem.badge.fill
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: rowItem.badge.text
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 10
                    color: rowItem.badge.color
                }
            }
            MouseArea {
                id: rowArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: rowItem.selectable ? Qt.PointingHandCursor : Qt.ForbiddenCursor
                onClicked: {
                    if (rowItem.selectable && rowItem.rowId !== "")
                        root.objectSelected(rowItem.rowId)
                }
            }
            readonly property string tooltip: lowSignal ? "计数不足，可延长活时间或调低识别阈值 σ" : ""
            ToolTip.visible: rowItem.lowSignal && rowArea.containsMouse
            ToolTip.delay: 300
            ToolTip.text: tooltip
        }
    }

    Component {
        id: compareRow
        Rectangle {
            objectName: "qml-analysis-compare-entry"
            width: parent ? parent.width : 0
            height: 48
            color: "transparent"
            Rectangle {
                anchors.fill: parent
                anchors.topMargin: 8
                anchors.bottomMargin: 4
                radius: root.tokens.radius.control
                color: compareArea.containsMouse ? root.tokens.palette.primary50 : root.tokens.palette.neutral50
                border.color: root.tokens.palette.stroke
                border.width: 1
                Text {
                    anchors.centerIn: parent
                    text: "⇄ 比对分析（多对象 / 标准谱）"
                    font.family: root.tokens.fontFamily + ", sans-serif"
                    font.pixelSize: 12
                    color: root.tokens.palette.primary600
                }
            }
            MouseArea {
                id: compareArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.compareRequested()
            }
        }
    }
}
