pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TyxDesktop

// One page of the report as a white sheet in a zoomable grey area. The page decides what falls
// on the page; this panel only draws it and asks for zoom, page and page-setup changes.
Rectangle {
    id: root
    objectName: "qml-report-preview-panel"
    required property var tokens
    property var sections: []
    property var sampleInfoRows: []
    property var conditionRows: []
    property var measuredCounts: []
    property int spectrumChannelCount: 0
    property real spectrumMaxEnergyKev: InstrumentDefaults.maxEnergyKev
    property string spectrumXAxisMode: "channel"
    property var objectSpectra: []
    property var objectElementTables: []
    property var objectDistributions: []
    property var customSections: []
    property string acquisitionImageSource: ""
    property string acquisitionImageName: ""
    // {widthPx, heightPx, marks: [{name, kind, points}]}: the regions acquired on the image.
    property var acquisitionImageMarks: ({})
    property string conclusionText: ""
    property string notesText: ""
    property bool hasProject: true
    property int zoomPercent: 100
    property int currentPage: 1
    property int totalPages: 5
    property var pageSectionIds: []
    property var pageSpectrumIndices: []
    property var pageTableIndices: []
    property var pageMapIndices: []
    property var elementColors: ({})

    signal zoomRequested(int percent)
    signal pageRequested(int page)
    signal pageSetupRequested()

    readonly property real sheetScale: zoomPercent / 100
    // The sample table holds every row it is given (two pairs a row of 26 px), never cut by the
    // section after it; the page's pagination reads the same height.
    readonly property int sampleTableHeight:
        Math.max(78, Math.ceil((Array.isArray(sampleInfoRows) ? sampleInfoRows.length : 0) / 2) * 26 + 20)
    readonly property var sectionIds: Array.isArray(pageSectionIds) ? pageSectionIds : []
    // An object's live and real time under its chart: a 14 px line and the block's 2 px spacing;
    // the page's pagination adds the same.
    readonly property int spectrumCaptionHeight: 16

    color: tokens.palette.neutral100

    function sectionVisible(id) {
        if (sectionIds.indexOf(id) < 0)
            return false
        const list = Array.isArray(sections) ? sections : []
        for (const s of list)
            if (s && s.id === id)
                return s.checked === true
        return false
    }

    function pick(list, indices) {
        const source = Array.isArray(list) ? list : []
        const picked = []
        for (const i of (Array.isArray(indices) ? indices : []))
            if (i >= 0 && i < source.length)
                picked.push(source[i])
        return picked
    }

    // "适应宽度": the zoom at which the sheet fills the visible width less 40 px.
    function fitWidthZoom() {
        const w = scroller.width
        return w > 0 ? Math.round((w - 40) / 674 * 100) : -1
    }

    component ToolSquare: Rectangle {
        property alias text: squareLabel.text
        width: 34
        height: 32
        radius: root.tokens.radius.control
        color: "#FFFFFF"
        border.color: root.tokens.palette.stroke
        Text {
            id: squareLabel
            anchors.centerIn: parent
            font.pixelSize: 14
            font.family: root.tokens.fontFamily
            color: root.tokens.palette.textBody
        }
    }

    component ToolButton: Rectangle {
        id: toolButton
        property alias text: buttonLabel.text
        property string tip: ""
        signal clicked()
        height: 32
        radius: root.tokens.radius.control
        color: buttonArea.pressed ? root.tokens.palette.neutral50 : "#FFFFFF"
        border.color: root.tokens.palette.stroke
        Text {
            id: buttonLabel
            anchors.centerIn: parent
            font.pixelSize: 12
            font.family: root.tokens.fontFamily
            color: root.tokens.palette.textBody
        }
        MouseArea {
            id: buttonArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: toolButton.clicked()
        }
        ToolTip.visible: toolButton.tip !== "" && buttonArea.containsMouse
        ToolTip.delay: 400
        ToolTip.text: toolButton.tip
    }

    component SectionTitle: Text {
        font.pixelSize: 13
        font.bold: true
        font.family: root.tokens.fontFamily
        color: "#0B4ACF"
        Layout.fillWidth: true
        elide: Text.ElideRight
    }

    component InfoGrid: Rectangle {
        id: infoGrid
        property var rows: []
        radius: 3
        color: "#FFFFFF"
        border.color: root.tokens.palette.stroke
        clip: true
        Grid {
            anchors.fill: parent
            anchors.margins: 10
            columns: 2
            Repeater {
                model: Array.isArray(infoGrid.rows) ? infoGrid.rows : []
                delegate: Rectangle {
                    id: infoCell
                    required property var modelData
                    width: (infoGrid.width - 20) / 2
                    height: 26
                    border.color: root.tokens.palette.strokeSubtle
                    Row {
                        anchors.fill: parent
                        anchors.leftMargin: 6
                        anchors.rightMargin: 6
                        Text {
                            id: infoLabel
                            anchors.verticalCenter: parent.verticalCenter
                            text: String(infoCell.modelData.label) + "："
                            font.pixelSize: 10
                            font.family: root.tokens.fontFamily
                            color: root.tokens.palette.textBody
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - infoLabel.width
                            text: String(infoCell.modelData.value)
                            font.pixelSize: 10
                            font.family: root.tokens.fontFamily
                            color: root.tokens.palette.textMuted
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }
    }

    component ConditionGrid: Item {
        id: conditionGrid
        property var rows: []
        clip: true
        Grid {
            anchors.fill: parent
            columns: 2
            columnSpacing: 42
            rowSpacing: 5
            Repeater {
                model: Array.isArray(conditionGrid.rows) ? conditionGrid.rows : []
                delegate: Row {
                    id: conditionRow
                    required property var modelData
                    width: (conditionGrid.width - 42) / 2
                    Text {
                        width: 76
                        text: String(conditionRow.modelData.label)
                        font.pixelSize: 10
                        font.family: root.tokens.fontFamily
                        color: root.tokens.palette.textBody
                        elide: Text.ElideRight
                    }
                    Text {
                        width: parent.width - 76
                        text: String(conditionRow.modelData.value)
                        font.pixelSize: 10
                        font.family: root.tokens.fontFamily
                        color: root.tokens.palette.textMuted
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }

    // The regions acquired on the image in the exported report's colours, and a scale bar in the
    // image's pixels: the image records no field of view.
    component SemPreviewImage: Rectangle {
        id: semImage
        property string source: ""
        property string name: ""
        property var marks: ({})
        readonly property var markColours: ["#2563EB", "#F97316", "#7C3AED", "#14B8A6", "#DC2626", "#0891B2"]
        color: source.length > 0 ? "#1F2933" : "#F1F5F9"
        clip: true
        Image {
            id: semPicture
            anchors.fill: parent
            visible: semImage.source.length > 0
            source: semImage.source
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            cache: true
        }
        onMarksChanged: markCanvas.requestPaint()
        Canvas {
            id: markCanvas
            objectName: "qml-report-preview-image-marks"
            anchors.fill: parent
            visible: semPicture.visible && semPicture.status === Image.Ready
            onVisibleChanged: markCanvas.requestPaint()
            onWidthChanged: markCanvas.requestPaint()
            onHeightChanged: markCanvas.requestPaint()
            onPaint: {
                const ctx = markCanvas.getContext("2d")
                ctx.reset()
                const m = semImage.marks || {}
                const w = Number(m.widthPx) > 0 ? Number(m.widthPx) : semPicture.sourceSize.width
                const h = Number(m.heightPx) > 0 ? Number(m.heightPx) : semPicture.sourceSize.height
                if (!(w > 0) || !(h > 0))
                    return
                const left = (markCanvas.width - semPicture.paintedWidth) / 2
                const top = (markCanvas.height - semPicture.paintedHeight) / 2
                const sx = semPicture.paintedWidth / w, sy = semPicture.paintedHeight / h
                const at = p => ({ x: left + Number(p.x) * sx, y: top + Number(p.y) * sy })
                ctx.font = "9px sans-serif"
                const list = Array.isArray(m.marks) ? m.marks : []
                for (let i = 0; i < list.length; ++i) {
                    const mark = list[i], pts = Array.isArray(mark.points) ? mark.points.map(at) : []
                    if (pts.length === 0)
                        continue
                    ctx.strokeStyle = semImage.markColours[i % semImage.markColours.length]
                    ctx.fillStyle = ctx.strokeStyle
                    ctx.lineWidth = 1.5
                    ctx.beginPath()
                    if (mark.kind === "point") {
                        ctx.arc(pts[0].x, pts[0].y, 3, 0, 2 * Math.PI)
                    } else if (mark.kind === "line") {
                        ctx.moveTo(pts[0].x, pts[0].y)
                        for (let k = 1; k < pts.length; ++k)
                            ctx.lineTo(pts[k].x, pts[k].y)
                    } else if (pts.length >= 2) {
                        ctx.rect(pts[0].x, pts[0].y, pts[1].x - pts[0].x, pts[1].y - pts[0].y)
                    }
                    ctx.stroke()
                    ctx.fillText(String(mark.name), pts[0].x + 5, mark.kind === "box" ? pts[0].y - 3 : pts[0].y + 10)
                }
                // The scale bar: about a fifth of the width in 1, 2 or 5 times a power of ten pixels.
                const target = Math.max(w / 5, 1), decade = Math.pow(10, Math.floor(Math.log10(target)))
                let length = decade
                for (const step of [2, 5])
                    if (decade * step <= target)
                        length = decade * step
                const barX = left + 6, barY = top + semPicture.paintedHeight - 8
                ctx.fillStyle = "rgba(0,0,0,0.6)"
                ctx.fillRect(barX - 3, barY - 13, Math.max(length * sx, 96) + 6, 17)
                ctx.fillStyle = "#FFFFFF"
                ctx.fillRect(barX, barY, length * sx, 2)
                ctx.fillText(Math.round(length) + " px · 物理尺寸未标定", barX, barY - 3)
            }
        }
        Column {
            anchors.centerIn: parent
            visible: semImage.source.length === 0
            spacing: 4
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "▧"
                font.pixelSize: 26
                font.family: root.tokens.fontFamily
                color: root.tokens.palette.textFaint
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: semImage.name.length > 0 ? semImage.name : "暂无嵌入采集图像"
                font.pixelSize: 11
                font.family: root.tokens.fontFamily
                color: root.tokens.palette.textMuted
            }
        }
    }

    Rectangle {
        id: toolbar
        objectName: "qml-report-preview-toolbar"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 58
        color: "#FFFFFF"
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: root.tokens.palette.strokeSubtle
        }
        RowLayout {
            id: previewBar
            // In a 1280 px window the bar is narrower than its full-size tools: they close up and the
            // inert undo and redo marks give way, so that the page buttons stay in reach.
            readonly property bool compact: width < 780
            anchors.fill: parent
            anchors.leftMargin: 18
            anchors.rightMargin: 18
            spacing: 10
            Text {
                Layout.preferredWidth: previewBar.compact ? implicitWidth : 116
                text: "报告预览"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                font.family: root.tokens.fontFamily
                color: root.tokens.palette.primary600
            }
            ToolSquare { text: "↶"; opacity: 0.55; visible: !previewBar.compact }
            ToolSquare { text: "↷"; opacity: 0.55; visible: !previewBar.compact }
            Rectangle {
                Layout.preferredWidth: 122
                Layout.preferredHeight: 32
                radius: root.tokens.radius.control
                color: "#FFFFFF"
                border.color: root.tokens.palette.stroke
                Text {
                    objectName: "qml-report-preview-zoom-out"
                    anchors.left: parent.left
                    width: 30
                    height: parent.height
                    text: "-"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: 14
                    font.family: root.tokens.fontFamily
                    color: root.tokens.palette.textBody
                    MouseArea { anchors.fill: parent; onClicked: root.zoomRequested(root.zoomPercent - 10) }
                }
                Text {
                    objectName: "qml-report-preview-zoom-text"
                    anchors.centerIn: parent
                    text: root.zoomPercent + "%"
                    font.pixelSize: 12
                    font.family: root.tokens.fontFamily
                    color: root.tokens.palette.textBody
                }
                Text {
                    objectName: "qml-report-preview-zoom-in"
                    anchors.right: parent.right
                    width: 30
                    height: parent.height
                    text: "+"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: 14
                    font.family: root.tokens.fontFamily
                    color: root.tokens.palette.textBody
                    MouseArea { anchors.fill: parent; onClicked: root.zoomRequested(root.zoomPercent + 10) }
                }
            }
            ToolButton {
                objectName: "qml-report-preview-fit-width"
                Layout.preferredWidth: previewBar.compact ? 40 : 104
                Layout.preferredHeight: 32
                text: previewBar.compact ? "↔" : "↔  适应宽度"
                tip: previewBar.compact ? "适应宽度" : ""
                onClicked: {
                    const zoom = root.fitWidthZoom()
                    if (zoom >= 0 && scroller.width > 0)
                        root.zoomRequested(zoom)
                }
            }
            ToolSquare {
                objectName: "qml-report-preview-prev-page"
                text: "‹"
                MouseArea { anchors.fill: parent; onClicked: root.pageRequested(root.currentPage - 1) }
            }
            Text {
                objectName: "qml-report-preview-page-text"
                Layout.preferredWidth: 56
                horizontalAlignment: Text.AlignHCenter
                text: root.currentPage + " / " + root.totalPages
                font.pixelSize: 12
                font.family: root.tokens.fontFamily
                color: root.tokens.palette.textBody
            }
            ToolSquare {
                objectName: "qml-report-preview-next-page"
                text: "›"
                MouseArea { anchors.fill: parent; onClicked: root.pageRequested(root.currentPage + 1) }
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "qml-report-preview-page-setup"
                Layout.preferredWidth: previewBar.compact ? 40 : 104
                Layout.preferredHeight: 32
                text: previewBar.compact ? "▣" : "▣  页面设置"
                tip: previewBar.compact ? "页面设置" : ""
                onClicked: root.pageSetupRequested()
            }
        }
    }

    Flickable {
        id: scroller
        objectName: "qml-report-preview-scroll"
        anchors.top: toolbar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        contentWidth: Math.max(674 * root.sheetScale + 96, width)
        contentHeight: Math.max(848 * root.sheetScale + 36, height)
        ScrollBar.vertical: ScrollBar { policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
        ScrollBar.horizontal: ScrollBar { policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

        Rectangle {
            id: sheet
            objectName: "qml-report-preview-page"
            width: 674
            height: 848
            x: (scroller.contentWidth - width) / 2
            y: 16
            transformOrigin: Item.Top
            scale: root.sheetScale
            color: "#FFFFFF"
            border.color: root.tokens.palette.stroke
            clip: true

            ColumnLayout {
                id: sheetColumn
                anchors.fill: parent
                anchors.margins: 50
                spacing: 8

                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        objectName: "qml-report-preview-title"
                        Layout.fillWidth: true
                        text: "TYX 能谱分析报告"
                        font.pixelSize: 24
                        font.bold: true
                        font.family: root.tokens.fontFamily
                        color: "#0B4ACF"
                    }
                    Text {
                        Layout.preferredWidth: 112
                        horizontalAlignment: Text.AlignRight
                        text: "PELMAR"
                        font.pixelSize: 26
                        font.bold: true
                        font.family: root.tokens.fontFamily
                        color: "#0B5BEA"
                    }
                }
                Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 2; color: "#123EAE" }

                ColumnLayout {
                    objectName: "qml-report-preview-sample"
                    visible: root.sectionVisible("sample")
                    Layout.fillWidth: true
                    spacing: 4
                    SectionTitle { text: "1. 样品信息" }
                    InfoGrid {
                        objectName: "qml-report-preview-sample-table"
                        Layout.fillWidth: true
                        Layout.preferredHeight: root.sampleTableHeight
                        rows: root.sampleInfoRows
                    }
                }
                ColumnLayout {
                    objectName: "qml-report-preview-conditions"
                    visible: root.sectionVisible("conditions")
                    Layout.fillWidth: true
                    spacing: 4
                    SectionTitle { text: "2. 分析条件" }
                    ConditionGrid { Layout.fillWidth: true; Layout.preferredHeight: 96; rows: root.conditionRows }
                }
                ColumnLayout {
                    objectName: "qml-report-preview-image"
                    visible: root.sectionVisible("image")
                    Layout.fillWidth: true
                    spacing: 4
                    SectionTitle { text: "3. 采集位置图像" }
                    SemPreviewImage {
                        objectName: "qml-report-preview-image-block"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 150
                        source: root.acquisitionImageSource
                        name: root.acquisitionImageName
                        marks: root.acquisitionImageMarks
                    }
                }
                ColumnLayout {
                    objectName: "qml-report-preview-spectrum"
                    visible: root.sectionVisible("spectrum")
                    Layout.fillWidth: true
                    spacing: 4
                    SectionTitle { text: "4. 谱图与结果" }
                    Repeater {
                        model: root.pick(root.objectSpectra, root.pageSpectrumIndices)
                        delegate: ColumnLayout {
                            id: spectrumBlock
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: String(spectrumBlock.modelData.name)
                                font.pixelSize: 11
                                font.weight: Font.Medium
                                font.family: root.tokens.fontFamily
                                color: root.tokens.palette.textBody
                                elide: Text.ElideRight
                            }
                            ReportSpectrumChart {
                                Layout.fillWidth: true
                                Layout.preferredHeight: 110
                                tokens: root.tokens
                                measuredCounts: spectrumBlock.modelData.counts
                                channelCount: Number(spectrumBlock.modelData.channelCount) || 0
                                maxEnergyKev: Number(spectrumBlock.modelData.maxEnergyKev) || InstrumentDefaults.maxEnergyKev
                                xAxisMode: root.spectrumXAxisMode
                                calCToE: spectrumBlock.modelData.calCToE || []
                                calEToC: spectrumBlock.modelData.calEToC || []
                                elementLines: spectrumBlock.modelData.elementLines || []
                            }
                            Text {
                                objectName: "qml-report-preview-spectrum-caption"
                                Layout.fillWidth: true
                                visible: text.length > 0
                                text: spectrumBlock.modelData.caption ? String(spectrumBlock.modelData.caption) : ""
                                font.pixelSize: 10
                                font.family: root.tokens.fontFamily
                                lineHeightMode: Text.FixedHeight
                                lineHeight: root.spectrumCaptionHeight - 2
                                color: root.tokens.palette.textMuted
                                elide: Text.ElideRight
                            }
                        }
                    }
                    ReportSpectrumChart {
                        objectName: "qml-report-preview-fallback-spectrum"
                        visible: !Array.isArray(root.objectSpectra) || root.objectSpectra.length === 0
                        Layout.fillWidth: true
                        Layout.preferredHeight: visible ? 150 : 0
                        tokens: root.tokens
                        measuredCounts: root.measuredCounts
                        channelCount: root.spectrumChannelCount
                        maxEnergyKev: root.spectrumMaxEnergyKev
                        xAxisMode: root.spectrumXAxisMode
                    }
                }
                Repeater {
                    model: root.sectionVisible("elements") ? root.pick(root.objectElementTables, root.pageTableIndices) : []
                    delegate: ColumnLayout {
                        id: tableBlock
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 4
                        SectionTitle { text: "5. 元素含量表（" + String(tableBlock.modelData.name) + "）" }
                        ReportElementTable {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 100
                            tokens: root.tokens
                            rows: tableBlock.modelData.rows || []
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: tableBlock.modelData.quantMethodStatement ? String(modelData.quantMethodStatement) : ""
                            font.pixelSize: 9
                            font.italic: true
                            font.family: root.tokens.fontFamily
                            color: root.tokens.palette.textMuted
                            wrapMode: Text.Wrap
                        }
                    }
                }
                Repeater {
                    model: root.sectionVisible("map") ? root.pick(root.objectDistributions, root.pageMapIndices) : []
                    delegate: ColumnLayout {
                        id: mapBlock
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 4
                        SectionTitle { text: "6. 元素分布图（" + String(mapBlock.modelData.name) + "）" }
                        ReportElementMapGrid {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 96
                            tokens: root.tokens
                            lineDistributions: mapBlock.modelData.lineDistributions || []
                            elementMaps: mapBlock.modelData.elementMaps || []
                            emptyText: mapBlock.modelData.emptyText ? String(modelData.emptyText) : "暂无元素分布数据"
                            elements: mapBlock.modelData.elements || []
                            elementColors: root.elementColors
                        }
                    }
                }
                ColumnLayout {
                    visible: root.sectionVisible("conclusion")
                    Layout.fillWidth: true
                    spacing: 4
                    SectionTitle { text: "7. 结论" }
                    Text {
                        objectName: "qml-report-preview-conclusion"
                        Layout.fillWidth: true
                        text: root.conclusionText.length > 0 ? root.conclusionText : "—"
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.family: root.tokens.fontFamily
                        color: root.tokens.palette.textBody
                        wrapMode: Text.Wrap
                    }
                }
                ColumnLayout {
                    visible: root.sectionVisible("notes")
                    Layout.fillWidth: true
                    spacing: 4
                    SectionTitle { text: "8. 备注" }
                    Text {
                        objectName: "qml-report-preview-notes"
                        Layout.fillWidth: true
                        text: root.notesText.length > 0 ? root.notesText : "—"
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.family: root.tokens.fontFamily
                        color: root.tokens.palette.textBody
                        wrapMode: Text.Wrap
                    }
                }
                Repeater {
                    model: Array.isArray(root.customSections) ? root.customSections : []
                    delegate: ColumnLayout {
                        id: customBlock
                        required property var modelData
                        objectName: "qml-report-preview-custom-" + String(modelData.id)
                        visible: root.sectionIds.indexOf(modelData.id) >= 0
                        Layout.fillWidth: true
                        spacing: 4
                        SectionTitle { text: String(customBlock.modelData.title); textFormat: Text.PlainText }
                        Text {
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: customBlock.modelData.body ? String(modelData.body) : ""
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            font.family: root.tokens.fontFamily
                            color: root.tokens.palette.textBody
                            wrapMode: Text.Wrap
                        }
                    }
                }
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Text {
                        objectName: "qml-report-preview-empty-hint"
                        anchors.centerIn: parent
                        visible: root.sectionIds.length === 0
                        text: "请在左侧勾选要包含的报告内容"
                        font.pixelSize: 12
                        font.family: root.tokens.fontFamily
                        color: root.tokens.palette.textFaint
                    }
                }
            }

            Rectangle {
                objectName: "qml-report-no-project-gate"
                anchors.fill: parent
                visible: !root.hasProject
                color: "#FFFFFF"
                Column {
                    anchors.centerIn: parent
                    spacing: 10
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "▤"
                        font.pixelSize: 40
                        font.family: root.tokens.fontFamily
                        color: root.tokens.palette.textFaint
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "打开项目以生成报告预览"
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        font.family: root.tokens.fontFamily
                        color: root.tokens.palette.textBody
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 360
                        text: "报告内容来自当前项目的采集与分析结果。请先在「项目」页打开或新建项目，并完成采集/分析。"
                        font.pixelSize: 11
                        font.family: root.tokens.fontFamily
                        color: root.tokens.palette.textMuted
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
}
