pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TyxDesktop
import "../common/values.js" as Values

// Spatial results of line and map scans for the selected analysis object: one trend per element
// along the line, one heat map per element and the composite map with every element in its own
// colour. A pure view; it keeps only its own selection.
Rectangle {
    id: root
    objectName: "qml-analysis-element-distribution-panel"

    required property var tokens
    property var lineDistributions: []
    property var elementMaps: []
    property int selectedLineIndex: 0
    property int selectedMapIndex: 0
    // Pixels per data cell of a scrollable view; -1 is fitted. The map is always drawn fitted.
    property real mapCellZoom: -1
    // Incremented after each heat-map painting; lets a host or a test wait for the next one.
    property int mapPaintCount: 0

    readonly property int lineCount: lineDistributions ? lineDistributions.length : 0
    readonly property int mapCount: elementMaps ? elementMaps.length : 0
    readonly property var selectedLine: lineCount > 0 ? lineDistributions[clampIndex(selectedLineIndex, lineCount)] : null
    readonly property var selectedMap: mapCount > 0 ? elementMaps[clampIndex(selectedMapIndex, mapCount)] : null
    // Each map entry read once per list: its values as numbers, range, grid, mean and colour key.
    // Painting and the derived values use these records; an entry's list is never walked again.
    readonly property var mapRecords: (elementMaps || []).map((e, i) => makeRecord(e, i))
    readonly property var selectedMapRecord: mapCount > 0 ? mapRecords[clampIndex(selectedMapIndex, mapCount)] : null
    readonly property var selectedMapRange: selectedMapRecord ? { min: selectedMapRecord.min, max: selectedMapRecord.max }
                                                              : ({ min: 0, max: 0 })
    readonly property real selectedMapMin: selectedMap ? selectedMapRange.min : 0
    readonly property real selectedMapMax: selectedMap ? selectedMapRange.max : 0
    readonly property string selectedMapUnit: unitOf(selectedMap)
    readonly property string selectedLineUnit: unitOf(selectedLine)
    readonly property string selectedMapColour: selectedMap
        ? colourFor(colourKey(selectedMap, false), clampIndex(selectedMapIndex, mapCount)) : fallbackColours[0]
    readonly property bool selectedMapIsComposite: isComposite(selectedMap)
    readonly property var compositeRecords: selectedMapIsComposite ? compositeElementRecords() : []
    readonly property var compositeEntries: compositeRecords.map(r => r.entry)
    readonly property bool compositeHasSignal: compositeRecords.some(r => r.count > 0 && r.max > r.min)
    readonly property bool selectedMapIsFlat: {
        if (!selectedMapRecord)
            return true
        if (selectedMapIsComposite)
            return !compositeHasSignal
        return selectedMapRecord.count === 0 || !(selectedMapRecord.max > selectedMapRecord.min)
    }

    readonly property var fixedColours: ({
        C: "#EF4444", O: "#3B82F6", Al: "#14B8A6", Si: "#22C55E", Ti: "#8B5CF6", Cr: "#F97316",
        Fe: "#EAB308", Ni: "#EC4899", Cu: "#06B6D4", Mn: "#F43F5E", Mg: "#84CC16", Ca: "#A855F7",
        P: "#10B981", S: "#FBBF24", Zn: "#3B82F6", Na: "#F472B6"
    })
    readonly property var fallbackColours: [
        "#EF4444", "#3B82F6", "#22C55E", "#F59E0B", "#8B5CF6", "#EC4899", "#14B8A6", "#F97316",
        "#06B6D4", "#A855F7", "#84CC16", "#F43F5E", "#DC2626", "#2563EB", "#16A34A", "#D97706",
        "#7C3AED", "#DB2777", "#0D9488", "#EA580C", "#0891B2", "#9333EA", "#65A30D", "#E11D48"
    ]

    // ---- Entries --------------------------------------------------------------------------------

    function clampIndex(index, count) {
        return count <= 0 ? 0 : Math.max(0, Math.min(count - 1, index))
    }

    function valuesOf(entry) {
        return entry && entry.values ? entry.values : []
    }

    function unitOf(entry) {
        const unit = entry ? Values.text(entry.unit) : ""
        return unit !== "" ? unit : "cps"
    }

    function rangeOf(entry) {
        const values = valuesOf(entry)
        let lo = Infinity
        let hi = -Infinity
        for (let i = 0; i < values.length; ++i) {
            const v = Number(values[i])
            if (v < lo)
                lo = v
            if (v > hi)
                hi = v
        }
        const hasMin = entry && entry.minValue !== undefined && entry.minValue !== null
        const hasMax = entry && entry.maxValue !== undefined && entry.maxValue !== null
        return { min: hasMin ? Number(entry.minValue) : (values.length > 0 ? lo : 0),
                 max: hasMax ? Number(entry.maxValue) : (values.length > 0 ? hi : 1) }
    }

    function makeRecord(entry, position) {
        const raw = valuesOf(entry)
        const n = raw.length
        const values = new Float64Array(n)
        let lo = Infinity, hi = -Infinity, sum = 0
        for (let i = 0; i < n; ++i) {
            const v = Number(raw[i])
            values[i] = v
            sum += v
            if (v < lo)
                lo = v
            if (v > hi)
                hi = v
        }
        const hasMin = !!entry && entry.minValue !== undefined && entry.minValue !== null
        const hasMax = !!entry && entry.maxValue !== undefined && entry.maxValue !== null
        return { entry: entry, position: position, values: values, count: n, sum: sum,
                 min: hasMin ? Number(entry.minValue) : (n > 0 ? lo : 0),
                 max: hasMax ? Number(entry.maxValue) : (n > 0 ? hi : 1),
                 grid: gridSize(entry, n), key: colourKey(entry, false), composite: isComposite(entry) }
    }

    function gridSize(entry, count) {
        const n = count !== undefined ? count : valuesOf(entry).length
        const w = Number(entry && entry.width) > 0 ? Math.floor(Number(entry.width)) : Math.ceil(Math.sqrt(n))
        const width = Math.max(1, w)
        const h = Number(entry && entry.height) > 0 ? Math.floor(Number(entry.height)) : Math.ceil(n / width)
        return { width: width, height: Math.max(1, h) }
    }

    function isComposite(entry) {
        return !!entry && (Values.text(entry.renderMode) === "composite" || Values.text(entry.selectorId) === "ALL")
    }

    function displayName(entry) {
        for (const key of ["displayName", "selectorId", "elementSymbol"]) {
            const v = entry ? Values.text(entry[key]) : ""
            if (v !== "")
                return v === "ALL" ? Values.codeWord(v) : v  // the stored selector stays "ALL"
        }
        return "未命名"
    }

    function colourKey(entry, isLine) {
        if (!entry)
            return ""
        if (Values.text(entry.element) !== "")
            return Values.text(entry.element)
        if (Values.text(entry.selectorId) !== "")
            return Values.text(entry.selectorId)
        return isLine ? Values.text(entry.displayName) : ""
    }

    function keyHash(key) {
        let hash = 0
        for (let i = 0; i < key.length; ++i)
            hash = (hash * 31 + key.charCodeAt(i)) >>> 0
        return hash
    }

    function colourFor(key, position) {
        if (key !== "" && fixedColours[key] !== undefined)
            return fixedColours[key]
        if (key !== "")
            return fallbackColours[keyHash(key) % 24]
        return fallbackColours[((position % 24) + 24) % 24]
    }

    function rgbOf(hex) {
        const s = String(hex).replace("#", "")
        return [parseInt(s.substr(0, 2), 16), parseInt(s.substr(2, 2), 16), parseInt(s.substr(4, 2), 16)]
    }

    function hex2(v) {
        const s = Math.round(Math.max(0, Math.min(255, v))).toString(16)
        return s.length < 2 ? "0" + s : s
    }

    // Black at 0, the element colour at 0.75, white at 1.
    function rampRgb(t, rgb) {
        const u = Math.max(0, Math.min(1, t))
        if (u < 0.75) {
            const s = u / 0.75
            return [rgb[0] * s, rgb[1] * s, rgb[2] * s]
        }
        const s = (u - 0.75) / 0.25
        return [rgb[0] + (255 - rgb[0]) * s, rgb[1] + (255 - rgb[1]) * s, rgb[2] + (255 - rgb[2]) * s]
    }

    function ramp(t, colour) {
        const c = rampRgb(t, rgbOf(colour))
        return "#" + hex2(c[0]) + hex2(c[1]) + hex2(c[2])
    }

    function normalised(v, lo, hi) {
        if (hi <= lo)
            return 0
        return Math.max(0, Math.min(1, (v - lo) / (hi - lo)))
    }

    function legendNumber(v) {
        const n = Number(v)
        if (!isFinite(n))
            return "0"
        const a = Math.abs(n)
        if (a >= 100)
            return String(Math.round(n))
        if (a >= 1)
            return n.toFixed(1)
        return n.toFixed(2)
    }

    // The entries a composite draws: one per colour key, the one with the greatest maximum kept,
    // in the order each key is first met.
    function compositeElementRecords() {
        const chosen = []
        const byKey = {}
        for (const record of mapRecords) {
            if (!record.entry || record.composite || record.count === 0)
                continue
            if (byKey[record.key] === undefined) {
                byKey[record.key] = chosen.length
                chosen.push(record)
            } else if (record.max > chosen[byKey[record.key]].max) {
                chosen[byKey[record.key]] = record
            }
        }
        return chosen
    }

    function fittedRect(gridW, gridH, W, H) {
        const aspect = Math.max(1, gridW) / Math.max(1, gridH)
        let dw, dh
        if (W / Math.max(1, H) > aspect) {
            dh = H
            dw = H * aspect
        } else {
            dw = W
            dh = W / aspect
        }
        return { x: (W - dw) / 2, y: (H - dh) / 2, width: dw, height: dh }
    }

    function outputGrid(grid, rect) {
        return { width: Math.max(1, Math.min(grid.width, Math.floor(rect.width))),
                 height: Math.max(1, Math.min(grid.height, Math.floor(rect.height))) }
    }

    // ---- Cell zoom (kept for a scrollable view; the map is drawn fitted) ----------------------

    function fittedZoom() {
        const grid = selectedMapRecord ? selectedMapRecord.grid : { width: 1, height: 1 }
        return Math.min(mapCanvas.width / grid.width, mapCanvas.height / grid.height)
    }

    function zoomStep(id) {
        if (id === "fit") {
            mapCellZoom = -1
            return
        }
        const grid = selectedMapRecord ? selectedMapRecord.grid : { width: 1, height: 1 }
        const fitted = fittedZoom()
        const current = mapCellZoom > 0 ? mapCellZoom : fitted
        const next = id === "in" ? current * 1.5 : current / 1.5
        if (next <= fitted) {
            mapCellZoom = -1
            return
        }
        mapCellZoom = Math.min(next, Math.max(fitted, Math.min(2500 / grid.width, 2500 / grid.height)))
    }

    // ---- Lifecycle ------------------------------------------------------------------------------

    // The counts are read from the lists: their bindings may not have followed yet.
    onLineDistributionsChanged: {
        selectedLineIndex = clampIndex(selectedLineIndex, lineDistributions ? lineDistributions.length : 0)
        lineCanvas.requestPaint()
    }
    onSelectedLineIndexChanged: lineCanvas.requestPaint()
    onElementMapsChanged: {
        selectedMapIndex = clampIndex(selectedMapIndex, elementMaps ? elementMaps.length : 0)
        mapCellZoom = -1
        mapCanvas.requestPaint()
    }
    onSelectedMapIndexChanged: {
        mapCellZoom = -1
        mapCanvas.requestPaint()
    }

    // ---- Painting -------------------------------------------------------------------------------

    function paintLine(ctx, W, H) {
        ctx.reset()
        ctx.clearRect(0, 0, W, H)
        const entry = selectedLine
        const values = valuesOf(entry)
        if (!entry || values.length === 0)
            return
        const range = rangeOf(entry)
        const left = 8, right = W - 8, top = 8, bottom = H - 16
        ctx.beginPath()
        ctx.moveTo(left, top)
        ctx.lineTo(left, bottom)
        ctx.lineTo(right, bottom)
        ctx.lineWidth = 1
        ctx.strokeStyle = tokens.palette.stroke
        ctx.stroke()
        const n = values.length
        const pts = []
        for (let i = 0; i < n; ++i) {
            const x = n === 1 ? (left + right) / 2 : left + (right - left) * i / (n - 1)
            pts.push({ x: x, y: bottom - normalised(Number(values[i]), range.min, range.max) * (bottom - top) })
        }
        ctx.beginPath()
        ctx.lineJoin = "round"
        ctx.moveTo(pts[0].x, pts[0].y)
        if (n <= 2) {
            for (let i = 1; i < n; ++i)
                ctx.lineTo(pts[i].x, pts[i].y)
            if (n === 1)
                ctx.lineTo(pts[0].x + 0.01, pts[0].y)
        } else {
            for (let i = 0; i < n - 1; ++i) {
                const p0 = pts[Math.max(0, i - 1)], p1 = pts[i], p2 = pts[i + 1], p3 = pts[Math.min(n - 1, i + 2)]
                ctx.bezierCurveTo(p1.x + (p2.x - p0.x) / 6, p1.y + (p2.y - p0.y) / 6,
                                  p2.x - (p3.x - p1.x) / 6, p2.y - (p3.y - p1.y) / 6, p2.x, p2.y)
            }
        }
        ctx.lineWidth = 2
        ctx.lineCap = "round"
        ctx.strokeStyle = colourFor(colourKey(entry, true), clampIndex(selectedLineIndex, lineCount))
        ctx.stroke()
    }

    // The map is rasterised by the CellRaster item: pooled by maximum into at most one cell per
    // pixel, each cell rounded up to whole pixels.
    function paintMap(raster, W, H) {
        raster.clear()
        const record = selectedMapRecord
        if (!record || record.count === 0)
            return
        const rect = fittedRect(record.grid.width, record.grid.height, W, H)
        const out = outputGrid(record.grid, rect)
        const area = Qt.rect(rect.x, rect.y, rect.width, rect.height)
        if (record.composite)
            paintComposite(raster, area, out)
        else
            paintSingle(raster, record, area, out)
    }

    function paintSingle(raster, record, area, out) {
        if (!(record.max > record.min))
            return
        raster.showPooledMap(record.values.buffer, record.grid.width, record.grid.height, area, out.width, out.height,
                             record.min, record.max, colourFor(record.key, clampIndex(selectedMapIndex, mapCount)))
    }

    // Each element at its brightest per cell over a dark backdrop; nothing at all when no cell is
    // lit.
    function paintComposite(raster, area, out) {
        const layers = compositeRecords.map((record, k) => ({
            values: record.values.buffer, width: record.grid.width, height: record.grid.height,
            min: record.min, max: record.max, sum: record.sum, colour: colourFor(record.key, k) }))
        if (layers.length > 0)
            raster.showComposite(layers, area, out.width, out.height)
    }

    // ---- Layout ---------------------------------------------------------------------------------

    color: tokens.palette.surface
    border.color: tokens.palette.stroke
    border.width: 1
    radius: tokens.radius.panel
    clip: true

    component ZoomButton: Rectangle {
        id: zoomButton
        property string zoomId: ""
        property string glyph: ""
        objectName: "qml-analysis-map-zoom-" + zoomId
        width: zoomId === "fit" ? 34 : 22
        height: 22
        radius: root.tokens.radius.control
        color: zoomArea.containsMouse ? root.tokens.palette.primary50 : root.tokens.palette.neutral50
        border.color: root.tokens.palette.stroke
        border.width: 1
        Text {
            anchors.centerIn: parent
            text: zoomButton.glyph
            font.family: root.tokens.fontFamily + ", sans-serif"
            font.pixelSize: zoomButton.zoomId === "fit" ? 10 : 13
            color: root.tokens.palette.textBody
        }
        MouseArea {
            id: zoomArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.zoomStep(zoomButton.zoomId)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Rectangle {
                Layout.preferredWidth: 3
                Layout.preferredHeight: 14
                radius: 2
                color: root.tokens.palette.primary500
            }
            Text {
                text: "元素分布"
                font.family: root.tokens.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: root.tokens.palette.primary500
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "qml-analysis-distribution-counts"
                text: "%1 条趋势 / %2 张热力图".arg(root.lineCount).arg(root.mapCount)
                font.family: root.tokens.fontFamily
                font.pixelSize: 11
                color: root.tokens.palette.textMuted
            }
        }

        ColumnLayout {
            id: lineSection
            objectName: "qml-analysis-line-trend-section"
            visible: root.lineCount > 0 || root.mapCount === 0
            Layout.fillWidth: true
            Layout.preferredHeight: root.mapCount > 0 ? 96 : 180
            Layout.fillHeight: root.mapCount === 0
            Layout.minimumHeight: 88
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    text: "线采集趋势"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: root.tokens.palette.textBody
                }
                Rectangle {
                    objectName: "qml-analysis-line-trend-unit-badge"
                    readonly property string text: badgeText.text
                    visible: root.selectedLine !== null && root.selectedLineUnit !== ""
                    Layout.preferredHeight: 18
                    Layout.preferredWidth: badgeText.implicitWidth + 14
                    radius: 9
                    color: root.tokens.palette.neutral100
                    Text {
                        id: badgeText
                        anchors.centerIn: parent
                        text: "净强度 %1".arg(root.selectedLineUnit)
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 10
                        color: root.tokens.palette.textMuted
                    }
                    MouseArea {
                        id: badgeArea
                        anchors.fill: parent
                        hoverEnabled: true
                    }
                    ToolTip.visible: badgeArea.containsMouse
                    ToolTip.text: "纵轴为每个采样点的元素净计数率（扣本底后 ÷ 活时间、含死时间校正），"
                                  + "不是含量百分比 —— 各元素之和不会、也不应等于 100%。" + "要看含量占比请用定量结果表。"
                }
                ComboBox {
                    objectName: "qml-analysis-line-trend-combo"
                    visible: root.lineCount >= 2
                    Layout.fillWidth: true
                    Layout.preferredHeight: 28
                    font.pixelSize: 11
                    font.family: root.tokens.fontFamily
                    model: (root.lineDistributions || []).map(e => root.displayName(e))
                    currentIndex: root.clampIndex(root.selectedLineIndex, root.lineCount)
                    onActivated: index => root.selectedLineIndex = index
                }
                Item { Layout.fillWidth: true; visible: root.lineCount < 2 }
            }

            Rectangle {
                objectName: "qml-analysis-line-trend-frame"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 72
                radius: root.tokens.radius.control
                color: root.tokens.palette.neutral50
                border.color: root.tokens.palette.strokeSubtle
                border.width: 1
                clip: true
                Canvas {
                    id: lineCanvas
                    objectName: "qml-analysis-line-trend-canvas"
                    anchors.fill: parent
                    anchors.margins: 8
                    visible: root.lineCount > 0
                    onPaint: root.paintLine(getContext("2d"), width, height)
                    onWidthChanged: requestPaint()
                    onHeightChanged: requestPaint()
                }
                Text {
                    objectName: "qml-analysis-line-trend-empty"
                    anchors.centerIn: parent
                    visible: root.lineCount === 0
                    text: "暂无线采集元素趋势"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    color: root.tokens.palette.textMuted
                }
            }
        }

        ColumnLayout {
            id: mapSection
            objectName: "qml-analysis-map-section"
            visible: root.mapCount > 0 || root.lineCount === 0
            Layout.fillWidth: true
            Layout.preferredHeight: root.mapCount > 0 ? 220 : 96
            Layout.fillHeight: root.mapCount > 0
            Layout.minimumHeight: 150
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    text: "面采集热力图"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: root.tokens.palette.textBody
                }
                ComboBox {
                    objectName: "qml-analysis-map-combo"
                    visible: root.mapCount >= 2
                    Layout.fillWidth: true
                    Layout.preferredHeight: 28
                    font.pixelSize: 11
                    font.family: root.tokens.fontFamily
                    model: (root.elementMaps || []).map(e => root.displayName(e))
                    currentIndex: root.clampIndex(root.selectedMapIndex, root.mapCount)
                    onActivated: index => root.selectedMapIndex = index
                }
                Item { Layout.fillWidth: true; visible: root.mapCount <= 1 }
                Row {
                    objectName: "qml-analysis-map-zoom-buttons"
                    visible: root.selectedMap !== null && !root.selectedMapIsFlat
                    spacing: 4
                    ZoomButton { zoomId: "out"; glyph: "−" }
                    ZoomButton { zoomId: "fit"; glyph: "适应" }
                    ZoomButton { zoomId: "in"; glyph: "+" }
                }
            }

            Rectangle {
                id: heatmapRegion
                objectName: "qml-analysis-map-heatmap-region"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 140
                radius: root.tokens.radius.control
                color: root.tokens.palette.neutral50
                border.color: root.tokens.palette.strokeSubtle
                border.width: 1
                clip: true
                CellRaster {
                    id: mapCanvas
                    objectName: "qml-analysis-map-canvas"
                    anchors.fill: parent
                    anchors.margins: 8
                    visible: root.mapCount > 0
                    onPaintRequested: {
                        root.paintMap(mapCanvas, width, height)
                        root.mapPaintCount++
                    }
                    onWidthChanged: requestPaint()
                    onHeightChanged: requestPaint()
                }
                Text {
                    objectName: "qml-analysis-map-empty"
                    anchors.centerIn: parent
                    width: heatmapRegion.width - 24
                    visible: root.mapCount === 0 || root.selectedMapIsFlat
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: root.mapCount === 0 ? "暂无面采集元素热力图" : "信号过低或分布均匀，无可见空间差异"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    color: root.tokens.palette.textMuted
                }
            }

            Flow {
                objectName: "qml-analysis-map-composite-legend"
                visible: root.selectedMap !== null && !root.selectedMapIsFlat && root.selectedMapIsComposite
                Layout.fillWidth: true
                spacing: 12
                Repeater {
                    model: root.compositeEntries
                    Row {
                        required property var modelData
                        required property int index
                        objectName: "qml-analysis-map-composite-legend-item-" + index
                        readonly property string name: {
                            for (const key of ["displayName", "element", "selectorId"])
                                if (Values.text(modelData[key]) !== "")
                                    return Values.text(modelData[key])
                            return ""
                        }
                        readonly property string swatchColour: root.colourFor(root.colourKey(modelData, false), index)
                        spacing: 4
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 12
                            height: 12
                            radius: 3
                            color: parent.swatchColour
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: parent.name
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 10
                            color: root.tokens.palette.textMuted
                        }
                    }
                }
            }

            RowLayout {
                objectName: "qml-analysis-map-single-legend"
                visible: root.selectedMap !== null && !root.selectedMapIsFlat && !root.selectedMapIsComposite
                Layout.fillWidth: true
                spacing: 6
                Text {
                    objectName: "qml-analysis-map-legend-min"
                    text: root.legendNumber(root.selectedMapMin)
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 10
                    color: root.tokens.palette.textMuted
                }
                Row {
                    id: strip
                    objectName: "qml-analysis-map-legend-strip"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 8
                    Repeater {
                        model: 32
                        Rectangle {
                            required property int index
                            width: strip.width / 32
                            height: 8
                            color: root.ramp(index / 31, root.selectedMapColour)
                        }
                    }
                }
                Text {
                    objectName: "qml-analysis-map-legend-max"
                    text: root.legendNumber(root.selectedMapMax) + (root.selectedMapUnit !== "" ? " " + root.selectedMapUnit : "")
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 10
                    color: root.tokens.palette.textMuted
                }
            }
        }
    }
}
