pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The information dialog's left side: the project's header, its three sampling counts and the
// detail table of the selected category.
ScrollView {
    id: root
    ScrollBar.vertical.policy: ScrollBar.vertical.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    required property var tokens
    property var project: null
    property string selectedOverviewCategory: "pointSampling"

    signal overviewSelected(string category)
    signal deleteGeometry(var geometry)

    readonly property var categoryOrder: ["pointSampling", "lineSampling", "areaSampling"]
    readonly property var overview: project && Array.isArray(project.overview) ? project.overview : []
    readonly property var detailRows: {
        const data = project && project.detailedData ? project.detailedData : null
        const rows = data ? data[selectedOverviewCategory] : null
        return Array.isArray(rows) ? rows : []
    }
    readonly property string selectedCategoryLabel: {
        for (const entry of overview)
            if (entry.category === selectedOverviewCategory)
                return entry.label
        return ""
    }

    function fieldText(key) {
        const value = project ? project[key] : undefined
        return value === undefined || value === null ? "" : String(value)
    }

    function toneColour(tone) {
        switch (tone) {
        case "success": return tokens.palette.success500
        case "warning": return tokens.palette.warning500
        case "info": return tokens.palette.info500
        case "neutral": return tokens.palette.neutral500
        default: return tokens.palette.primary500
        }
    }

    // A project without rows in the selected category opens on the first category that has some.
    onProjectChanged: {
        const data = project && project.detailedData ? project.detailedData : null
        if (!data)
            return
        const rowsOf = category => Array.isArray(data[category]) ? data[category].length : 0
        if (rowsOf(selectedOverviewCategory) > 0)
            return
        for (const category of categoryOrder) {
            if (rowsOf(category) > 0) {
                overviewSelected(category)
                return
            }
        }
    }

    clip: true
    contentWidth: availableWidth

    component InfoRow: RowLayout {
        property var t
        property string label
        property string value
        visible: value !== ""
        spacing: 6
        Text {
            Layout.preferredWidth: 70
            text: parent.label + "："
            font.family: parent.t.fontFamily
            font.pixelSize: 12
            font.weight: Font.Medium
            color: parent.t.palette.textStrong
        }
        Text {
            Layout.fillWidth: true
            text: parent.value
            elide: Text.ElideRight
            font.family: parent.t.fontFamily
            font.pixelSize: 12
            color: parent.t.palette.textBody
        }
    }

    component Card: Rectangle {
        property var t
        radius: t.radius.panel
        color: t.palette.surface
        border.width: 1
        border.color: t.palette.stroke
    }

    component SectionHead: Row {
        property var t
        property string title
        spacing: 8
        Rectangle { width: 3; height: 16; color: parent.t.palette.primary500; anchors.verticalCenter: parent.verticalCenter }
        Text {
            text: parent.title
            font.family: parent.t.fontFamily
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: parent.t.palette.primary600
        }
    }

    ColumnLayout {
        width: root.availableWidth
        spacing: 14

        Card {
            t: root.tokens
            Layout.fillWidth: true
            Layout.preferredHeight: headerRow.implicitHeight + 32
            RowLayout {
                id: headerRow
                anchors.fill: parent
                anchors.margins: 16
                spacing: 16
                Rectangle {
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    radius: root.tokens.radius.control
                    color: root.tokens.palette.primary50
                    border.width: 1
                    border.color: root.tokens.palette.primary200
                    Canvas {
                        objectName: "qml-projects-detail-folder-icon"
                        anchors.centerIn: parent
                        width: 28
                        height: 24
                        onPaint: {
                            const ctx = getContext("2d")
                            ctx.reset()
                            ctx.strokeStyle = root.tokens.palette.primary500
                            ctx.fillStyle = root.tokens.palette.primary100
                            ctx.lineWidth = 1.6
                            ctx.beginPath()
                            ctx.moveTo(2, 4); ctx.lineTo(10, 4); ctx.lineTo(13, 7); ctx.lineTo(26, 7); ctx.lineTo(26, 22)
                            ctx.lineTo(2, 22); ctx.closePath()
                            ctx.fill(); ctx.stroke()
                        }
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Text {
                        objectName: "qml-projects-detail-name"
                        Layout.fillWidth: true
                        text: root.project ? root.fieldText("name") : "未选择项目"
                        elide: Text.ElideRight
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 19
                        font.weight: Font.DemiBold
                        color: root.tokens.palette.textStrong
                    }
                    InfoRow { t: root.tokens; Layout.fillWidth: true; label: "项目路径"; value: root.fieldText("path") }
                    InfoRow {
                        t: root.tokens; Layout.fillWidth: true; label: "创建时间"
                        value: root.project ? (root.fieldText("createdAt") !== "" ? root.fieldText("createdAt") : "-") : ""
                    }
                    InfoRow {
                        t: root.tokens; Layout.fillWidth: true; label: "修改时间"
                        value: root.project ? (root.fieldText("updatedAt") !== "" ? root.fieldText("updatedAt") : "-") : ""
                    }
                    InfoRow { t: root.tokens; Layout.fillWidth: true; label: "设备摘要"; value: root.fieldText("deviceProfileSummary") }
                }
            }
        }

        Card {
            objectName: "qml-projects-overview"
            t: root.tokens
            Layout.fillWidth: true
            Layout.preferredHeight: 184
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12
                SectionHead { t: root.tokens; title: "数据内容概览" }
                GridLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    columns: Math.max(1, root.overview.length)
                    columnSpacing: 12
                    Repeater {
                        model: root.overview
                        delegate: Rectangle {
                            id: tile
                            required property var modelData
                            readonly property bool selected: modelData.category === root.selectedOverviewCategory
                            readonly property color toneColour: root.toneColour(modelData.tone)
                            objectName: "qml-projects-overview-" + modelData.category
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            radius: root.tokens.radius.panel
                            color: selected ? root.tokens.palette.primary50
                                   : tileMouse.containsMouse ? root.tokens.palette.neutral50 : root.tokens.palette.surface
                            border.width: 1
                            border.color: selected ? root.tokens.palette.primary300
                                          : tileMouse.containsMouse ? root.tokens.palette.primary200 : root.tokens.palette.stroke
                            RowLayout {
                                anchors.fill: parent
                                anchors.margins: 12
                                spacing: 10
                                Canvas {
                                    Layout.preferredWidth: 34
                                    Layout.preferredHeight: 30
                                    property color colour: tile.toneColour
                                    property string label: tile.modelData.label
                                    onColourChanged: requestPaint()
                                    onPaint: {
                                        const ctx = getContext("2d")
                                        ctx.reset()
                                        ctx.strokeStyle = colour
                                        ctx.fillStyle = colour
                                        ctx.lineWidth = 1.6
                                        if (label === "区域采样") {
                                            for (let r = 0; r < 3; ++r)
                                                for (let c = 0; c < 3; ++c)
                                                    ctx.fillRect(5 + c * 9, 3 + r * 9, 6, 6)
                                        } else if (label === "线采样") {
                                            ctx.beginPath(); ctx.moveTo(4, 25); ctx.lineTo(30, 5); ctx.stroke()
                                            for (let i = 0; i < 4; ++i)
                                                ctx.fillRect(4 + i * 8.6 - 2.5, 25 - i * 6.6 - 2.5, 5, 5)
                                        } else {
                                            ctx.beginPath(); ctx.moveTo(2, 26); ctx.lineTo(12, 25); ctx.lineTo(15, 14); ctx.lineTo(17, 4)
                                            ctx.lineTo(19, 14); ctx.lineTo(22, 25); ctx.lineTo(32, 26); ctx.stroke()
                                        }
                                    }
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    Text {
                                        text: tile.modelData.label
                                        font.family: root.tokens.fontFamily
                                        font.pixelSize: 10
                                        color: tile.selected ? root.tokens.palette.primary600 : root.tokens.palette.textBody
                                    }
                                    Text {
                                        objectName: "qml-projects-overview-count-" + tile.modelData.category
                                        text: String(tile.modelData.count)
                                        font.family: root.tokens.fontFamily
                                        font.pixelSize: 24
                                        font.bold: true
                                        color: tile.selected ? root.tokens.palette.primary600 : root.tokens.palette.textStrong
                                    }
                                    Text {
                                        text: tile.modelData.unit
                                        font.family: root.tokens.fontFamily
                                        font.pixelSize: 10
                                        color: root.tokens.palette.textFaint
                                    }
                                }
                            }
                            MouseArea {
                                id: tileMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: root.overviewSelected(tile.modelData.category)
                            }
                        }
                    }
                }
            }
        }

        Card {
            objectName: "qml-projects-detail-data"
            t: root.tokens
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(270, root.detailRows.length * 52 + 114)
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 16
                spacing: 10
                RowLayout {
                    Layout.fillWidth: true
                    SectionHead { t: root.tokens; title: "详细数据" }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "qml-projects-detail-category-label"
                        text: root.selectedCategoryLabel
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 11
                        color: root.tokens.palette.textMuted
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 34
                    color: root.tokens.palette.neutral50
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 6
                        Repeater {
                            model: [["名称", -1], ["类型", 76], ["几何摘要", 108], ["采集参数", 138], ["状态", 72],
                                    ["时间", 104], ["操作", 48]]
                            delegate: Text {
                                required property var modelData
                                Layout.fillWidth: modelData[1] < 0
                                Layout.preferredWidth: modelData[1] < 0 ? 80 : modelData[1]
                                text: modelData[0]
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 11
                                font.weight: Font.Medium
                                color: root.tokens.palette.textMuted
                            }
                        }
                    }
                }
                ListView {
                    id: detailList
                    objectName: "qml-projects-detail-data-scroll"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    interactive: contentHeight > height
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                    model: root.detailRows
                    delegate: Rectangle {
                        id: detailRow
                        required property var modelData
                        required property int index
                        readonly property color toneColour: root.toneColour(modelData.tone)
                        readonly property bool analysed: modelData.analysisStatus === "analyzed"
                        // An interrupted run, in the analysis page's words.
                        readonly property bool partial: modelData.analysisStatus === "partial"
                        objectName: "qml-projects-detail-row-" + index
                        width: detailList.width
                        height: 52
                        color: rowHover.hovered ? root.tokens.palette.neutral50 : "transparent"
                        HoverHandler { id: rowHover }
                        Rectangle {
                            anchors.bottom: parent.bottom
                            width: parent.width
                            height: 1
                            color: root.tokens.palette.strokeSubtle
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            spacing: 6
                            RowLayout {
                                Layout.fillWidth: true
                                Layout.preferredWidth: 80
                                spacing: 6
                                Rectangle { width: 8; height: 8; radius: 4; color: detailRow.toneColour }
                                Text {
                                    Layout.fillWidth: true
                                    text: String(detailRow.modelData.name)
                                    elide: Text.ElideRight
                                    font.family: root.tokens.fontFamily
                                    font.pixelSize: 12
                                    font.weight: Font.Medium
                                    color: root.tokens.palette.textStrong
                                }
                            }
                            Text {
                                Layout.preferredWidth: 76
                                text: String(detailRow.modelData.type)
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 10
                                color: detailRow.toneColour
                            }
                            Text {
                                Layout.preferredWidth: 108
                                elide: Text.ElideRight
                                text: String(detailRow.modelData.geometrySummary) !== "" ? detailRow.modelData.geometrySummary : "—"
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 11
                                color: root.tokens.palette.textBody
                            }
                            Text {
                                Layout.preferredWidth: 138
                                elide: Text.ElideRight
                                text: String(detailRow.modelData.acquisitionParams) !== "" ? detailRow.modelData.acquisitionParams : "默认"
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 11
                                color: root.tokens.palette.textMuted
                            }
                            Item {
                                Layout.preferredWidth: 72
                                Layout.preferredHeight: 20
                                Rectangle {
                                    objectName: "qml-projects-detail-status-" + detailRow.index
                                    readonly property color badgeColour: detailRow.partial ? root.tokens.palette.warning500
                                                                         : detailRow.analysed ? root.tokens.palette.success500
                                                                                              : root.tokens.palette.neutral500
                                    width: statusText.implicitWidth + 16
                                    height: 20
                                    radius: 10
                                    color: Qt.alpha(badgeColour, 0.14)
                                    border.width: 1
                                    border.color: badgeColour
                                    Text {
                                        id: statusText
                                        anchors.centerIn: parent
                                        text: detailRow.partial ? "部分采集" : detailRow.analysed ? "已采集" : "未采集"
                                        font.family: root.tokens.fontFamily
                                        font.pixelSize: 10
                                        font.weight: Font.Medium
                                        color: parent.badgeColour
                                    }
                                }
                            }
                            Text {
                                Layout.preferredWidth: 104
                                elide: Text.ElideRight
                                text: String(detailRow.modelData.time)
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 11
                                color: root.tokens.palette.textMuted
                            }
                            Item {
                                Layout.preferredWidth: 48
                                Layout.preferredHeight: 26
                                Rectangle {
                                    id: deleteButton
                                    objectName: "qml-projects-detail-delete-" + detailRow.index
                                    readonly property bool deletable: detailRow.modelData.deletable === true
                                    anchors.fill: parent
                                    enabled: deletable
                                    radius: root.tokens.radius.control
                                    color: deletable && deleteMouse.containsMouse ? root.tokens.palette.danger50 : "transparent"
                                    Canvas {
                                        anchors.centerIn: parent
                                        width: 14
                                        height: 16
                                        property color colour: !deleteButton.deletable ? root.tokens.palette.textFaint
                                                               : deleteMouse.containsMouse ? root.tokens.palette.danger600
                                                                                           : root.tokens.palette.textMuted
                                        onColourChanged: requestPaint()
                                        onPaint: {
                                            const ctx = getContext("2d")
                                            ctx.reset()
                                            ctx.strokeStyle = colour
                                            ctx.lineWidth = 1.4
                                            ctx.beginPath(); ctx.moveTo(1, 3.5); ctx.lineTo(13, 3.5); ctx.stroke()
                                            ctx.beginPath(); ctx.moveTo(5, 3.5); ctx.lineTo(5, 1); ctx.lineTo(9, 1); ctx.lineTo(9, 3.5); ctx.stroke()
                                            ctx.strokeRect(2.5, 3.5, 9, 11.5)
                                            ctx.beginPath(); ctx.moveTo(5.5, 6.5); ctx.lineTo(5.5, 12.5); ctx.moveTo(8.5, 6.5); ctx.lineTo(8.5, 12.5); ctx.stroke()
                                        }
                                    }
                                }
                                // Beside the button, not in it: a disabled button still explains itself on hover.
                                MouseArea {
                                    id: deleteMouse
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: deleteButton.deletable ? Qt.PointingHandCursor : Qt.ArrowCursor
                                    ToolTip.visible: containsMouse
                                    ToolTip.text: deleteButton.deletable ? "删除该采集对象" : "仅当前打开的项目可删除采集对象"
                                    onClicked: if (deleteButton.deletable) root.deleteGeometry(detailRow.modelData)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
