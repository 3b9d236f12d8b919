pragma ComponentBehavior: Bound
import QtQuick

// One object's element distribution in the report: its first map, else its first line
// distribution, else the empty text.
Item {
    id: root
    objectName: "qml-report-map-grid"
    required property var tokens
    property var lineDistributions: []
    property var elementMaps: []
    property string emptyText: "暂无元素分布数据"
    property var elements: []
    property var elementColors: ({})

    readonly property var firstMap: Array.isArray(elementMaps) && elementMaps.length > 0 ? elementMaps[0] : null
    readonly property var firstLine: !firstMap && Array.isArray(lineDistributions) && lineDistributions.length > 0
                                     ? lineDistributions[0] : null
    readonly property var shownEntry: firstMap ? firstMap : firstLine
    readonly property string entryTitle: {
        const e = shownEntry
        if (!e)
            return ""
        for (const key of ["displayName", "selectorId", "elementSymbol"]) {
            const v = e[key]
            if (v !== undefined && v !== null && String(v).length > 0)
                return String(v)
        }
        return "元素分布"
    }

    implicitHeight: 96

    function values(entry) {
        const v = entry ? entry.values : undefined
        return Array.isArray(v) ? v.map(Number) : []
    }

    function range(entry, vals) {
        let lo = Number(entry.minValue), hi = Number(entry.maxValue)
        if (entry.minValue === undefined || !isFinite(lo)) {
            lo = Infinity
            for (const v of vals) if (isFinite(v) && v < lo) lo = v
        }
        if (entry.maxValue === undefined || !isFinite(hi)) {
            hi = -Infinity
            for (const v of vals) if (isFinite(v) && v > hi) hi = v
        }
        return { min: lo, max: hi }
    }

    function normalise(v, r) {
        if (!(r.max > r.min) || !isFinite(v))
            return 0
        return Math.max(0, Math.min(1, (v - r.min) / (r.max - r.min)))
    }

    function rampBytes(t) {
        return [Math.round(37 + 218 * t), Math.round(99 + 92 * t), Math.round(235 - 191 * t)]
    }

    function ramp(t) {
        const c = rampBytes(t)
        return Qt.rgba(c[0] / 255, c[1] / 255, c[2] / 255, 1)
    }

    // The map's block layout: {width, height, strideX, strideY, across, down}.
    function mapLayout(entry) {
        const vals = values(entry)
        const w = Number(entry.width) > 0 ? Math.floor(Number(entry.width)) : Math.ceil(Math.sqrt(vals.length))
        const h = Number(entry.height) > 0 ? Math.floor(Number(entry.height))
                                           : Math.ceil(vals.length / Math.max(1, w))
        const sx = Math.max(1, Math.ceil(w / 128))
        const sy = Math.max(1, Math.ceil(h / 96))
        return { width: w, height: h, strideX: sx, strideY: sy,
                 across: Math.max(1, Math.ceil(w / sx)), down: Math.max(1, Math.ceil(h / sy)) }
    }

    // The map's blocks are squares of one size laid on whole pixels: a block never paints over
    // its neighbour and the map keeps its aspect, whatever the space it is given. The grid is
    // centred across. {x, y, width, height} of block (bx, by) in the canvas; null without a map.
    function mapBlockRect(bx, by) {
        const entry = firstMap
        if (!entry)
            return null
        const l = mapLayout(entry)
        const cell = Math.min(mapCanvas.width / l.across, mapCanvas.height / l.down)
        const offset = Math.floor((mapCanvas.width - Math.round(cell * l.across)) / 2)
        const x0 = Math.round(bx * cell), y0 = Math.round(by * cell)
        return { x: offset + x0, y: y0, width: Math.round((bx + 1) * cell) - x0, height: Math.round((by + 1) * cell) - y0 }
    }

    Text {
        id: title
        objectName: "qml-report-map-title"
        width: parent.width
        visible: root.shownEntry !== null
        // Whole pixels, so that the grid below starts on a pixel row.
        height: visible ? Math.ceil(implicitHeight) : 0
        text: root.entryTitle
        font.pixelSize: 11
        font.weight: Font.Medium
        font.family: root.tokens.fontFamily
        color: root.tokens.palette.textBody
        elide: Text.ElideRight
    }

    Rectangle {
        id: frame
        objectName: "qml-report-map-frame"
        anchors.top: title.bottom
        anchors.topMargin: title.visible ? 2 : 0
        width: parent.width
        height: Math.max(70, root.height - y)
        radius: 5
        color: root.tokens.palette.neutral50
        border.color: root.tokens.palette.strokeSubtle

        Text {
            objectName: "qml-report-map-empty"
            anchors.fill: parent
            anchors.margins: 6
            visible: root.shownEntry === null
            text: root.emptyText
            font.pixelSize: 11
            font.family: root.tokens.fontFamily
            color: root.tokens.palette.textMuted
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
        }

        Canvas {
            id: mapCanvas
            objectName: "qml-report-map-canvas"
            anchors.fill: parent
            anchors.margins: 6
            visible: root.firstMap !== null
            onVisibleChanged: requestPaint()
            onAvailableChanged: requestPaint()
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
            Connections {
                target: root
                function onElementMapsChanged() { mapCanvas.requestPaint() }
            }
            // One pixel buffer instead of a fill per block: thousands of fills take seconds.
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const entry = root.firstMap
                if (!entry || width <= 0 || height <= 0)
                    return
                const vals = root.values(entry)
                const r = root.range(entry, vals)
                const l = root.mapLayout(entry)
                const cell = Math.min(width / l.across, height / l.down)
                const gridWidth = Math.round(cell * l.across), gridHeight = Math.round(cell * l.down)
                if (gridWidth < 1 || gridHeight < 1)
                    return
                const colours = []
                for (let by = 0; by < l.down; ++by) {
                    for (let bx = 0; bx < l.across; ++bx) {
                        let best = 0
                        for (let y = by * l.strideY; y < Math.min(l.height, (by + 1) * l.strideY); ++y)
                            for (let x = bx * l.strideX; x < Math.min(l.width, (bx + 1) * l.strideX); ++x) {
                                const v = vals[y * l.width + x]
                                if (isFinite(v) && v > best)
                                    best = v
                            }
                        colours.push(root.rampBytes(root.normalise(best, r)))
                    }
                }
                // Pixel column and row to block, with the block edges of mapBlockRect.
                const blockOf = (count, pixels) => {
                    const out = new Array(pixels).fill(count - 1)
                    for (let b = 0; b < count; ++b)
                        for (let p = Math.round(b * cell); p < Math.min(pixels, Math.round((b + 1) * cell)); ++p)
                            out[p] = b
                    return out
                }
                const column = blockOf(l.across, gridWidth), row = blockOf(l.down, gridHeight)
                const image = ctx.createImageData(gridWidth, gridHeight)
                const data = image.data
                for (let y = 0; y < gridHeight; ++y) {
                    const base = row[y] * l.across
                    for (let x = 0; x < gridWidth; ++x) {
                        const c = colours[base + column[x]]
                        const i = (y * gridWidth + x) * 4
                        data[i] = c[0]
                        data[i + 1] = c[1]
                        data[i + 2] = c[2]
                        data[i + 3] = 255
                    }
                }
                // drawImage, not putImageData: Qt 6.4's putImageData leaves the canvas empty.
                ctx.drawImage(image, Math.floor((width - gridWidth) / 2), 0)
            }
        }

        Canvas {
            id: lineCanvas
            objectName: "qml-report-line-canvas"
            anchors.fill: parent
            anchors.margins: 6
            visible: root.firstLine !== null
            onAvailableChanged: requestPaint()
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
            Connections {
                target: root
                function onLineDistributionsChanged() { lineCanvas.requestPaint() }
            }
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const entry = root.firstLine
                if (!entry)
                    return
                ctx.strokeStyle = root.tokens.palette.stroke
                ctx.lineWidth = 1
                ctx.beginPath()
                ctx.moveTo(6, height - 10)
                ctx.lineTo(width - 6, height - 10)
                ctx.stroke()
                const vals = root.values(entry)
                if (vals.length === 0)
                    return
                const r = root.range(entry, vals)
                ctx.strokeStyle = root.tokens.palette.primary500
                ctx.lineWidth = 2
                ctx.beginPath()
                for (let i = 0; i < vals.length; ++i) {
                    const x = vals.length === 1 ? width / 2 : 6 + (width - 12) * i / (vals.length - 1)
                    const y = height - 10 - root.normalise(vals[i], r) * (height - 16)
                    if (i === 0)
                        ctx.moveTo(x, y)
                    else
                        ctx.lineTo(x, y)
                }
                ctx.stroke()
            }
        }
    }
}
