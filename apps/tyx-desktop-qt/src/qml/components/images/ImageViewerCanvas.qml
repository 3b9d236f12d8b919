pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TyxDesktop
import "../common/values.js" as Values
import "regionLabels.js" as RegionLabels

// The middle column of the images page: toolbar, and a dark viewport with the SEM image (live
// scan or stored file), zoomed and panned, with the regions drawn over it. It only draws and
// reports pointer events in image pixels; the page owns the ROI list, drafts, edits and selection.
Item {
    id: root
    readonly property bool compactToolbar: toolbar.compactToolbar
    objectName: "qml-images-viewer-canvas"
    required property var tokens

    property var selectedImage: null
    property var semImage: ({})
    property var scanStatus: ({})
    property bool showRoiLayer: true
    property bool showTextLayer: true
    property bool showScaleLayer: true
    property bool showInfoLayer: true
    property bool showGridLayer: false
    property bool imageScanActive: false
    property bool scanAvailable: false
    property int effectiveResolution: 1024
    property string selectedTool: "pan"
    property string viewportMode: "fit"
    property real viewportZoom: 1.0
    property real viewportPanX: 0
    property real viewportPanY: 0
    property var roiList: []
    property var analysisResults: ({})
    property string primarySelectedId: ""
    property var selectedIds: []
    property var draft: ({ active: false })
    property var pointerState: ({})
    property string coordinateSpace: "image-pixel"
    property real displayBrightness: 50
    property real displayContrast: 50
    property string imageFileUrl: ""
    property int imageCount: 0
    property int sourceWidth: 1
    property int sourceHeight: 1

    readonly property int liveMaxColumns: 256
    readonly property int liveMaxRows: 256
    readonly property real handleGrabRadius: 10

    signal startScanRequested()
    signal stopScanRequested()
    signal toolSelected(string tool)
    signal previousRequested()
    signal nextRequested()
    signal fitRequested()
    signal actualSizeRequested()
    signal zoomRequested(real factor, real anchorOffsetX, real anchorOffsetY)
    signal clearRequested()
    signal canvasPressed(real x, real y)
    signal canvasDragged(real x, real y)
    signal canvasReleased(real x, real y)
    signal pointerMoved(real pixelX, real pixelY)
    signal previewRequested()
    signal overlayEditBegan(string roiId, string handle, real pixelX, real pixelY)
    signal selectionCleared()
    signal overlaySelectionToggled(string roiId)

    // ---- Derived values -------------------------------------------------------------------

    readonly property real imageW: Math.max(1, sourceWidth)
    readonly property real imageH: Math.max(1, sourceHeight)
    readonly property bool bottomLeft: coordinateSpace === "image-pixel-bottom-left"
    readonly property var liveRows: semImage && Array.isArray(semImage.rows) ? semImage.rows
                                    : (semImage && semImage.rows && semImage.rows.length !== undefined ? semImage.rows : [])
    readonly property bool hasLiveRows: liveRows.length > 0
    readonly property var rois: Array.isArray(roiList) ? roiList : []
    readonly property var selection: Array.isArray(selectedIds) ? selectedIds : []
    readonly property bool overlayContext: hasLiveRows || rois.length > 0
    readonly property string scanState: scanStatus && scanStatus.imageScanState !== undefined
                                        ? String(scanStatus.imageScanState) : ""
    readonly property string scanErrorText: {
        const s = scanStatus || {}
        const last = s.lastError !== undefined && s.lastError !== null ? String(s.lastError) : ""
        if (last !== "")
            return last
        return s.commandLogRecentError !== undefined && s.commandLogRecentError !== null
               ? String(s.commandLogRecentError) : ""
    }
    readonly property string scanDropText: scanStatus && scanStatus.imageQueueDropNotice !== undefined
                                           && scanStatus.imageQueueDropNotice !== null
                                           ? String(scanStatus.imageQueueDropNotice) : ""
    // Device units per pixel: the live scan's while it shows, else the stored scan's own (an
    // imported picture has none and is measured in its pixels).
    readonly property real unitsPerPixel: {
        const u = Number(scanStatus ? scanStatus.imageDeviceUnitsPerPixel : NaN)
        if (hasLiveRows)
            return isFinite(u) && u > 0 ? u : 0
        const stored = Number(selectedImage ? selectedImage.deviceUnitsPerPixel : NaN)
        return isFinite(stored) && stored > 0 ? stored : 0
    }
    readonly property bool deviceUnitsKnown: unitsPerPixel > 0

    readonly property real fitAspect: Math.max(0.1, imageW / imageH)
    readonly property real fitWidth: Math.max(1, Math.min(viewport.width - 24, (viewport.height - 24) * fitAspect))
    readonly property real fitHeight: Math.max(1, fitWidth / fitAspect)
    readonly property real displayScale: viewportMode === "actual" ? 1 : Math.max(0.25, viewportZoom)

    // Handles exist only with the select tool, one selected ROI, and an editable one.
    readonly property var handleRoi: {
        if (selectedTool !== "select" || primarySelectedId === "" || selection.length > 1)
            return null
        const roi = findRoi(primarySelectedId)
        return roi && isEditable(roi) ? roi : null
    }
    property string hoveredHandle: ""
    property string hoveredRoiId: ""

    function findRoi(id) {
        for (const roi of rois)
            if (roi && Values.text(roi.roiId) === id)
                return roi
        return null
    }
    function isSelected(roi) {
        const id = Values.text(roi.roiId)
        return id !== "" && (id === primarySelectedId || selection.indexOf(id) >= 0)
    }
    function isEditable(roi) {
        return !!roi && (roi.kind === undefined || Values.text(roi.kind) === "roi") && roi.lockedResult !== true
    }
    function isBox(roi) {
        const shape = Values.text(roi.shape)
        return shape === "box" || shape === "rectangle" || shape === "grid"
    }
    function pointX(roi) { return roi.x !== undefined ? Values.finiteOrZero(roi.x) : Values.finiteOrZero(roi.x1) }
    function pointY(roi) { return roi.y !== undefined ? Values.finiteOrZero(roi.y) : Values.finiteOrZero(roi.y1) }

    // Image pixels to unscaled frame coordinates.
    function frameX(px) {
        return Values.clamp(Values.finiteOrZero(px), 0, imageW) / imageW * frame.width
    }
    function frameY(py) {
        const m = Values.clamp(Values.finiteOrZero(py), 0, imageH)
        return (bottomLeft ? imageH - m : m) / imageH * frame.height
    }
    // Viewport position to image pixels.
    function viewportToPixel(vx, vy) {
        const px = Values.clamp((vx - frame.x) / Math.max(1, frame.width * displayScale) * imageW, 0, imageW)
        const s = Values.clamp((vy - frame.y) / Math.max(1, frame.height * displayScale) * imageH, 0, imageH)
        return { x: px, y: bottomLeft ? imageH - s : s }
    }

    function scaleText(du) {
        if (du >= 1000)
            return String(Math.round(du / 100) / 10) + " kdu"
        return String(Math.max(1, Math.round(du))) + " du"
    }
    // A length of `pixels` image pixels: in device units while the live scan names them, else
    // in pixels.
    function lengthText(pixels) {
        return deviceUnitsKnown ? scaleText(pixels * unitsPerPixel) : String(Math.max(1, Math.round(pixels))) + " px"
    }

    function resultText(roiId) {
        const entry = analysisResults ? analysisResults[roiId] : undefined
        const rows = entry && entry.rows && entry.rows.length !== undefined ? entry.rows : []
        if (rows.length === 0)
            return ""
        // Identified but not yet quantified: the elements without made-up zeros.
        const quantified = rows.filter(row => Values.finiteOrZero(row.weightPercent) > 0)
        if (quantified.length === 0)
            return rows.slice(0, 3).map(row => Values.text(row.element)).join(" · ") + "（未定量）"
        const parts = []
        for (let i = 0; i < Math.min(3, quantified.length); ++i)
            parts.push(Values.text(quantified[i].element) + " " + Values.finiteOrZero(quantified[i].weightPercent).toFixed(1))
        return parts.join(" · ") + " wt%"
    }

    // ---- Hit testing (image pixels) -----------------------------------------------------------

    function pixelsPerImagePixel() {
        return Math.max(0.0001, frame.width * displayScale / imageW)
    }
    function handlesOf(roi) {
        const shape = Values.text(roi.shape)
        if (shape === "line")
            return [{ name: "p1", x: Values.finiteOrZero(roi.x1), y: Values.finiteOrZero(roi.y1) }, { name: "p2", x: Values.finiteOrZero(roi.x2), y: Values.finiteOrZero(roi.y2) }]
        if (!isBox(roi))
            return []
        const minX = Math.min(Values.finiteOrZero(roi.x1), Values.finiteOrZero(roi.x2)), maxX = Math.max(Values.finiteOrZero(roi.x1), Values.finiteOrZero(roi.x2))
        const minY = Math.min(Values.finiteOrZero(roi.y1), Values.finiteOrZero(roi.y2)), maxY = Math.max(Values.finiteOrZero(roi.y1), Values.finiteOrZero(roi.y2))
        const cx = (minX + maxX) / 2, cy = (minY + maxY) / 2
        return [{ name: "nw", x: minX, y: minY }, { name: "ne", x: maxX, y: minY },
                { name: "sw", x: minX, y: maxY }, { name: "se", x: maxX, y: maxY },
                { name: "n", x: cx, y: minY }, { name: "s", x: cx, y: maxY },
                { name: "w", x: minX, y: cy }, { name: "e", x: maxX, y: cy }]
    }
    function bodyHit(roi, p, s, t) {
        const shape = Values.text(roi.shape)
        if (shape === "point") {
            const dx = p.x - pointX(roi), dy = p.y - pointY(roi)
            return Math.sqrt(dx * dx + dy * dy) <= t + 9 / s
        }
        if (shape === "line") {
            const x1 = Values.finiteOrZero(roi.x1), y1 = Values.finiteOrZero(roi.y1), x2 = Values.finiteOrZero(roi.x2), y2 = Values.finiteOrZero(roi.y2)
            const vx = x2 - x1, vy = y2 - y1
            const len2 = vx * vx + vy * vy
            let qx = x1, qy = y1
            if (len2 > 0.0001) {
                const u = Values.clamp(((p.x - x1) * vx + (p.y - y1) * vy) / len2, 0, 1)
                qx = x1 + u * vx
                qy = y1 + u * vy
            }
            const dx = p.x - qx, dy = p.y - qy
            return Math.sqrt(dx * dx + dy * dy) <= 2 * t
        }
        const minX = Math.min(Values.finiteOrZero(roi.x1), Values.finiteOrZero(roi.x2)) - t, maxX = Math.max(Values.finiteOrZero(roi.x1), Values.finiteOrZero(roi.x2)) + t
        const minY = Math.min(Values.finiteOrZero(roi.y1), Values.finiteOrZero(roi.y2)) - t, maxY = Math.max(Values.finiteOrZero(roi.y1), Values.finiteOrZero(roi.y2)) + t
        return p.x >= minX && p.x <= maxX && p.y >= minY && p.y <= maxY
    }
    // {roiId, handle} of what a press at image pixel p would take, or null. Handles of the
    // primary selection first; then the topmost point or line; a box only when neither is hit.
    function hitTest(p, withHandles) {
        const s = pixelsPerImagePixel()
        const t = handleGrabRadius / s
        if (withHandles && handleRoi) {
            for (const h of handlesOf(handleRoi)) {
                const dx = p.x - h.x, dy = p.y - h.y
                if (Math.sqrt(dx * dx + dy * dy) <= t)
                    return { roiId: Values.text(handleRoi.roiId), handle: h.name }
            }
        }
        let box = null
        for (let i = rois.length - 1; i >= 0; --i) {
            const roi = rois[i]
            if (!roi || !isEditable(roi) || !bodyHit(roi, p, s, t))
                continue
            if (isBox(roi)) {
                if (box === null)
                    box = roi
                continue
            }
            return { roiId: Values.text(roi.roiId), handle: "move" }
        }
        return box ? { roiId: Values.text(box.roiId), handle: "move" } : null
    }

    // Grabs the viewport (image with everything drawn on it); false when it has no size.
    function grabViewport(callback) {
        if (viewport.width < 1 || viewport.height < 1)
            return false
        return viewport.grabToImage(function(result) { if (callback) callback(result) })
    }

    // ---- Layout -------------------------------------------------------------------------------

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        Text {
            objectName: "qml-images-view-title"
            text: "图像视图"
            font.family: root.tokens.fontFamily
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: root.tokens.palette.primary500
        }

        ImageViewerToolbar {
            id: toolbar
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            tokens: root.tokens
            imageScanActive: root.imageScanActive
            scanAvailable: root.scanAvailable
            scanState: root.scanState
            scanStatus: root.scanStatus
            effectiveResolution: root.effectiveResolution
            scanErrorText: root.scanErrorText
            scanDropText: root.scanDropText
            selectedTool: root.selectedTool
            onStartScanRequested: root.startScanRequested()
            onStopScanRequested: root.stopScanRequested()
            onToolSelected: (tool) => root.toolSelected(tool)
            onClearRequested: root.clearRequested()
            onPreviewRequested: root.previewRequested()
            onFitRequested: root.fitRequested()
            onActualSizeRequested: root.actualSizeRequested()
        }

        Rectangle {
            id: viewport
            objectName: "qml-images-viewport"
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "#11131A"
            radius: root.tokens.radius.control
            clip: true

            Item {
                id: frame
                objectName: "qml-images-micrograph-frame"
                width: root.viewportMode === "actual" ? root.imageW : root.fitWidth
                height: root.viewportMode === "actual" ? root.imageH : root.fitHeight
                x: Math.round((viewport.width - width * root.displayScale) / 2 + root.viewportPanX)
                y: Math.round((viewport.height - height * root.displayScale) / 2 + root.viewportPanY)
                scale: root.displayScale
                transformOrigin: Item.TopLeft
                clip: true

                Rectangle {
                    anchors.fill: parent
                    color: "#15181F"
                }

                Image {
                    objectName: "qml-images-asset-image"
                    anchors.fill: parent
                    visible: !root.hasLiveRows && root.imageFileUrl !== ""
                    source: visible ? root.imageFileUrl : ""
                    fillMode: Image.Stretch
                    asynchronous: true
                    cache: true
                }

                CellRaster {
                    id: semCanvas
                    objectName: "qml-images-sem-canvas"
                    anchors.fill: parent
                    visible: root.hasLiveRows
                    property bool repaintPending: false

                    Timer {
                        id: repaintTimer
                        interval: 50
                        repeat: false
                        onTriggered: semCanvas.requestPaint()
                    }
                    function scheduleRepaint() {
                        if (repaintPending)
                            return
                        repaintPending = true
                        repaintTimer.start()
                    }
                    onWidthChanged: requestPaint()
                    onHeightChanged: requestPaint()
                    onPaintRequested: paintLive()

                    function paintLive() {
                        repaintPending = false
                        const fw = width, fh = height
                        if (fw < 1 || fh < 1)
                            return
                        const rows = root.liveRows
                        if (rows.length === 0) {
                            clear("#15181F")
                            return
                        }
                        clear("#05070A")
                        const sem = root.semImage || {}
                        const sourceRows = rows.length
                        const first = rows[0] && rows[0].length !== undefined ? rows[0].length : 0
                        const sourceWidth = Math.max(1, Math.floor(Values.finiteOrZero(sem.resolution)) || first)
                        const full = Math.max(sourceRows, Math.floor(Values.finiteOrZero(sem.resolution)) || sourceRows)
                        const received = Math.max(sourceRows, Math.floor(Values.finiteOrZero(sem.receivedRows)) || sourceRows)
                        const filled = Math.max(1, Math.round(fh * Values.clamp(received / full, 0, 1)))
                        const columns = Math.max(1, Math.min(sourceWidth, root.liveMaxColumns, Math.ceil(fw)))
                        const painted = Math.max(1, Math.min(sourceRows, root.liveMaxRows, Math.ceil(filled)))
                        // One grey cell per image pixel, stretched over the received share of the
                        // frame; rasterised in C++ (a fillRect or an image-data write per cell from
                        // here costs more than the frame).
                        showGreyCells(rows, columns, painted, sourceWidth, Qt.rect(0, 0, fw, filled))
                    }
                }

                // Display preview: brightness and contrast over the live image only.
                Rectangle {
                    objectName: "qml-images-display-brightness-layer"
                    anchors.fill: parent
                    color: root.displayBrightness >= 50 ? "#FFFFFF" : "#000000"
                    opacity: Math.min(1, Math.abs(root.displayBrightness - 50) / 100)
                    visible: root.hasLiveRows && opacity > 0.001
                }
                Rectangle {
                    objectName: "qml-images-display-contrast-layer"
                    anchors.fill: parent
                    color: root.displayContrast >= 50 ? "#0F172A" : "#94A3B8"
                    opacity: Math.min(0.45, Math.abs(root.displayContrast - 50) / 100 * 0.6)
                    visible: root.hasLiveRows && opacity > 0.001
                }

                Canvas {
                    id: gridLayer
                    objectName: "qml-images-grid-layer"
                    anchors.fill: parent
                    visible: root.overlayContext && root.showGridLayer
                    opacity: 0.42
                    onWidthChanged: requestPaint()
                    onHeightChanged: requestPaint()
                    onVisibleChanged: if (visible) requestPaint()
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.clearRect(0, 0, width, height)
                        ctx.strokeStyle = "#E5F2FF"
                        ctx.lineWidth = 1
                        ctx.beginPath()
                        for (let c = 1; c < 8; ++c) {
                            const x = Math.round(width * c / 8) + 0.5
                            ctx.moveTo(x, 0)
                            ctx.lineTo(x, height)
                        }
                        for (let r = 1; r < 6; ++r) {
                            const y = Math.round(height * r / 6) + 0.5
                            ctx.moveTo(0, y)
                            ctx.lineTo(width, y)
                        }
                        ctx.stroke()
                    }
                }

                // ROIs, in list order (the last on top).
                Repeater {
                    model: root.overlayContext && root.showRoiLayer ? root.rois : []
                    delegate: Item {
                        id: roiItem
                        required property var modelData
                        readonly property var roi: modelData || ({})
                        readonly property string roiId: Values.text(roi.roiId)
                        readonly property string kind: roi.kind === undefined ? "roi" : Values.text(roi.kind)
                        readonly property string shape: Values.text(roi.shape)
                        readonly property bool selected: root.isSelected(roi)
                        readonly property string colour: Values.text(roi.color)
                        readonly property bool isBox: root.isBox(roi)
                        readonly property bool isLine: shape === "line"
                        readonly property bool isPoint: !isBox && !isLine && kind !== "annotation"
                        readonly property real fx1: root.frameX(roi.x1)
                        readonly property real fy1: root.frameY(roi.y1)
                        readonly property real fx2: root.frameX(roi.x2)
                        readonly property real fy2: root.frameY(roi.y2)
                        readonly property real px: root.frameX(root.pointX(roi))
                        readonly property real py: root.frameY(root.pointY(roi))
                        anchors.fill: parent

                        Rectangle {
                            objectName: "qml-images-dynamic-box-shape"
                            visible: roiItem.isBox
                            x: Math.min(roiItem.fx1, roiItem.fx2)
                            y: Math.min(roiItem.fy1, roiItem.fy2)
                            width: Math.max(1, Math.abs(roiItem.fx2 - roiItem.fx1))
                            height: Math.max(1, Math.abs(roiItem.fy2 - roiItem.fy1))
                            color: "transparent"
                            border.width: roiItem.selected ? 3 : 2
                            border.color: roiItem.selected ? "#FFFFFF" : (roiItem.colour !== "" ? roiItem.colour : "#FACC15")
                        }

                        Item {
                            id: lineShape
                            objectName: "qml-images-dynamic-line-shape"
                            visible: roiItem.isLine
                            anchors.fill: parent
                            readonly property color stroke: roiItem.selected ? "#FFFFFF"
                                                            : (roiItem.colour !== "" ? roiItem.colour : "#A855F7")
                            readonly property real thickness: roiItem.selected ? 4 : 3
                            Rectangle {
                                x: roiItem.fx1
                                y: roiItem.fy1 - height / 2
                                width: Math.sqrt(Math.pow(roiItem.fx2 - roiItem.fx1, 2) + Math.pow(roiItem.fy2 - roiItem.fy1, 2))
                                height: lineShape.thickness
                                color: lineShape.stroke
                                antialiasing: true
                                transform: Rotation {
                                    origin.x: 0
                                    origin.y: lineShape.thickness / 2
                                    angle: Math.atan2(roiItem.fy2 - roiItem.fy1, roiItem.fx2 - roiItem.fx1) * 180 / Math.PI
                                }
                            }
                            Rectangle {
                                x: roiItem.fx1 - 5; y: roiItem.fy1 - 5; width: 10; height: 10; radius: 5
                                color: lineShape.stroke
                            }
                            Rectangle {
                                x: roiItem.fx2 - 5; y: roiItem.fy2 - 5; width: 10; height: 10; radius: 5
                                color: lineShape.stroke
                            }
                        }

                        Rectangle {
                            objectName: "qml-images-dynamic-point-shape"
                            visible: roiItem.isPoint
                            x: roiItem.px - 9
                            y: roiItem.py - 9
                            width: 18
                            height: 18
                            radius: 9
                            color: roiItem.colour !== "" ? roiItem.colour : "#22C55E"
                            border.width: roiItem.selected ? 2 : 0
                            border.color: "#FFFFFF"
                            Text {
                                anchors.centerIn: parent
                                text: "+"
                                color: "#FFFFFF"
                                font.family: root.tokens.fontFamily + ", sans-serif"
                                font.pixelSize: 16
                                font.bold: true
                            }
                        }

                        Text {
                            objectName: "qml-images-dynamic-annotation-text"
                            visible: roiItem.kind === "annotation" && root.showTextLayer
                            x: roiItem.px
                            y: roiItem.py
                            text: Values.text(roiItem.roi.text) !== "" ? Values.text(roiItem.roi.text) : Values.text(roiItem.roi.name)
                            color: roiItem.colour !== "" ? roiItem.colour : "#38BDF8"
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                        }

                        // The name and the result line beneath it, kept inside the image.
                        readonly property point labelSpot: {
                            const ax = root.frameX(roi.x2 !== undefined ? roi.x2 : roi.x)
                            const ay = root.frameY(roi.y2 !== undefined ? roi.y2 : roi.y)
                            const shown = resultLabel.visible
                            const size = { width: Math.max(nameLabel.implicitWidth, shown ? resultLabel.width : 0),
                                           height: nameLabel.implicitHeight + (shown ? 2 + resultLabel.height : 0) }
                            const extent = isBox ? { left: Math.min(fx1, fx2), top: Math.min(fy1, fy2) } : { left: ax, top: ay }
                            const spot = RegionLabels.place(size, { x: ax, y: ay }, extent, { width: frame.width, height: frame.height })
                            return Qt.point(spot.x, spot.y)
                        }

                        Text {
                            id: nameLabel
                            objectName: "qml-images-dynamic-overlay-label"
                            visible: roiItem.kind !== "annotation" && root.showTextLayer
                            x: roiItem.labelSpot.x
                            y: roiItem.labelSpot.y
                            text: roiItem.kind === "measurement" ? Values.text(roiItem.roi.detail)
                                  : (Values.text(roiItem.roi.name) !== "" ? Values.text(roiItem.roi.name) : Values.text(roiItem.roi.type))
                            color: roiItem.colour !== "" ? roiItem.colour : "#FFFFFF"
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                        }

                        Rectangle {
                            id: resultLabel
                            objectName: "qml-images-roi-result-label"
                            readonly property string label: root.resultText(roiItem.roiId)
                            visible: roiItem.kind === "roi" && nameLabel.visible && label !== ""
                            x: nameLabel.x
                            y: nameLabel.y + nameLabel.height + 2
                            width: resultText.implicitWidth + 10
                            height: resultText.implicitHeight + 4
                            radius: 4
                            color: "#B3111827"
                            Text {
                                id: resultText
                                x: 5
                                y: 2
                                text: parent.label
                                color: roiItem.colour !== "" ? roiItem.colour : "#FFFFFF"
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 11
                                font.weight: Font.DemiBold
                            }
                        }
                    }
                }

                // Handles of the one selected, editable ROI: counter-scaled to keep their size.
                Repeater {
                    model: root.overlayContext && root.showRoiLayer && root.handleRoi ? root.handlesOf(root.handleRoi) : []
                    delegate: Rectangle {
                        required property var modelData
                        objectName: "qml-images-roi-handle-" + modelData.name
                        readonly property bool round: modelData.name === "p1" || modelData.name === "p2"
                        x: root.frameX(modelData.x) - width / 2
                        y: root.frameY(modelData.y) - height / 2
                        width: 13
                        height: 13
                        scale: 1 / root.displayScale
                        radius: round ? 6.5 : 2
                        color: root.hoveredHandle === modelData.name ? "#FFFFFF" : "#2563EB"
                        border.width: 1.5
                        border.color: "#FFFFFF"
                    }
                }
                Rectangle {
                    objectName: "qml-images-roi-point-ring"
                    visible: root.overlayContext && root.showRoiLayer && root.handleRoi !== null
                             && Values.text(root.handleRoi.shape) === "point"
                    x: root.handleRoi ? root.frameX(root.pointX(root.handleRoi)) - 15 : 0
                    y: root.handleRoi ? root.frameY(root.pointY(root.handleRoi)) - 15 : 0
                    width: 30
                    height: 30
                    radius: 15
                    scale: 1 / root.displayScale
                    color: "transparent"
                    border.width: 1.5
                    border.color: "#FFFFFF"
                }

                Canvas {
                    id: draftLayer
                    objectName: "qml-images-interaction-draft"
                    anchors.fill: parent
                    readonly property var d: root.draft || ({})
                    readonly property bool drawing: d.active === true && (d.tool === "point" || d.tool === "line" || d.tool === "box")
                    visible: drawing
                    onDChanged: requestPaint()
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.clearRect(0, 0, width, height)
                        if (!drawing || !d.start || !d.current)
                            return
                        const x1 = root.frameX(d.start.x), y1 = root.frameY(d.start.y)
                        const x2 = root.frameX(d.current.x), y2 = root.frameY(d.current.y)
                        ctx.strokeStyle = "#60A5FA"
                        ctx.lineWidth = 2
                        ctx.setLineDash([6, 4])
                        ctx.beginPath()
                        if (d.tool === "box") {
                            ctx.rect(Math.min(x1, x2), Math.min(y1, y2), Math.abs(x2 - x1), Math.abs(y2 - y1))
                        } else {
                            ctx.moveTo(x1, y1)
                            ctx.lineTo(x2, y2)
                        }
                        ctx.stroke()
                    }
                }

                Item {
                    objectName: "qml-images-scale-bar"
                    visible: root.overlayContext && root.showScaleLayer
                    x: 28
                    y: frame.height - 52
                    width: 72
                    height: 24
                    Text {
                        id: scaleLabel
                        objectName: "qml-images-scale-bar-label"
                        anchors.bottom: scaleLine.top
                        anchors.bottomMargin: 3
                        anchors.horizontalCenter: scaleLine.horizontalCenter
                        text: root.lengthText(72 / Math.max(1, frame.width) * root.imageW)
                        color: "#FFFFFF"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 13
                    }
                    Rectangle {
                        id: scaleLine
                        y: 21
                        width: 72
                        height: 3
                        color: "#FFFFFF"
                    }
                    MouseArea {
                        id: scaleHover
                        anchors.fill: parent
                        hoverEnabled: true
                        acceptedButtons: Qt.NoButton
                    }
                    ToolTip.visible: scaleHover.containsMouse
                    ToolTip.delay: 200
                    ToolTip.text: root.deviceUnitsKnown
                                  ? "du = 设备坐标单位（1 du = 全幅视场的 1/65536）。物理像素尺寸未标定，故不显示 µm。"
                                  : "图像像素。图像未记录视场宽度，物理尺寸未标定，故不显示 µm。"
                }

                Rectangle {
                    objectName: "qml-images-data-bar"
                    visible: root.overlayContext && root.showScaleLayer
                    anchors.right: parent.right
                    anchors.rightMargin: 28
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 24
                    width: dataText.implicitWidth + 12
                    height: dataText.implicitHeight + 6
                    radius: 4
                    color: "#99000000"
                    Text {
                        id: dataText
                        objectName: "qml-images-data-bar-text"
                        anchors.centerIn: parent
                        text: Math.round(root.imageW) + "×" + Math.round(root.imageH) + " px  ·  "
                              + (root.deviceUnitsKnown ? "视场宽 " + root.lengthText(root.imageW) + "（设备单位）"
                                                       : "物理尺寸未标定")
                        color: "#FFFFFF"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 12
                    }
                }

                Rectangle {
                    objectName: "qml-images-coordinate-info"
                    visible: root.overlayContext && root.showInfoLayer
                    x: 14
                    y: 12
                    width: coordinateText.implicitWidth + 12
                    height: coordinateText.implicitHeight + 6
                    radius: 4
                    color: "#05080CCC"
                    Text {
                        id: coordinateText
                        objectName: "qml-images-coordinate-info-text"
                        anchors.centerIn: parent
                        readonly property var p: root.pointerState || ({})
                        text: "X: " + Math.round(Values.finiteOrZero(p.pixelX)) + "   Y: " + Math.round(Values.finiteOrZero(p.pixelY))
                              + "   DX: " + Math.round(p.deviceX !== undefined ? Values.finiteOrZero(p.deviceX) : Values.finiteOrZero(p.pixelX))
                              + "   DY: " + Math.round(p.deviceY !== undefined ? Values.finiteOrZero(p.deviceY) : Values.finiteOrZero(p.pixelY))
                        color: "#FFFFFF"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 13
                    }
                }

                Text {
                    objectName: "qml-images-resolution-info"
                    visible: root.overlayContext && root.showInfoLayer
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 12
                    text: root.effectiveResolution + " × " + root.effectiveResolution + " px"
                    color: "#CFE8A1"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 11
                }
            }

            MouseArea {
                id: pointerArea
                objectName: "qml-images-pointer-area"
                anchors.fill: parent
                hoverEnabled: root.overlayContext
                acceptedButtons: Qt.LeftButton
                cursorShape: {
                    const tool = root.selectedTool
                    if (tool === "pan") return Qt.OpenHandCursor
                    if (tool === "zoom") return Qt.CrossCursor
                    if (tool === "select") {
                        const h = root.hoveredHandle
                        if (h === "nw" || h === "se") return Qt.SizeFDiagCursor
                        if (h === "ne" || h === "sw") return Qt.SizeBDiagCursor
                        if (h === "n" || h === "s") return Qt.SizeVerCursor
                        if (h === "w" || h === "e") return Qt.SizeHorCursor
                        if (h === "p1" || h === "p2") return Qt.CrossCursor
                        if (h === "move") return Qt.SizeAllCursor
                        return Qt.ArrowCursor
                    }
                    return Qt.PointingHandCursor
                }

                function position(mouse) {
                    const p = root.viewportToPixel(mouse.x, mouse.y)
                    root.pointerMoved(p.x, p.y)
                    return root.selectedTool === "pan" ? { x: mouse.x, y: mouse.y, pixel: p } : { x: p.x, y: p.y, pixel: p }
                }

                onPressed: function(mouse) {
                    if (!root.overlayContext) {
                        mouse.accepted = false
                        return
                    }
                    const p = position(mouse)
                    if (root.selectedTool === "select") {
                        if (mouse.modifiers & Qt.ControlModifier) {
                            const hit = root.hitTest(p.pixel, false)
                            if (hit)
                                root.overlaySelectionToggled(hit.roiId)
                            return
                        }
                        const hit = root.hitTest(p.pixel, true)
                        if (hit)
                            root.overlayEditBegan(hit.roiId, hit.handle, p.x, p.y)
                        else
                            root.selectionCleared()
                        return
                    }
                    root.canvasPressed(p.x, p.y)
                }
                onPositionChanged: function(mouse) {
                    if (!root.overlayContext)
                        return
                    const p = position(mouse)
                    if (pressed) {
                        root.canvasDragged(p.x, p.y)
                    } else if (root.selectedTool === "select") {
                        const hit = root.hitTest(p.pixel, true)
                        root.hoveredHandle = hit ? hit.handle : ""
                        root.hoveredRoiId = hit ? hit.roiId : ""
                    }
                }
                onReleased: function(mouse) {
                    const p = position(mouse)
                    root.canvasReleased(p.x, p.y)
                }
                onWheel: function(wheel) {
                    if (root.selectedTool !== "zoom" || wheel.angleDelta.y === 0) {
                        wheel.accepted = false
                        return
                    }
                    const factor = wheel.angleDelta.y > 0 ? 1.12 : 1 / 1.12
                    const centreX = frame.x + frame.width * root.displayScale / 2
                    const centreY = frame.y + frame.height * root.displayScale / 2
                    root.zoomRequested(factor, wheel.x - centreX, wheel.y - centreY)
                }
            }

            // Placeholders and arrows, above the frame.
            Column {
                objectName: "qml-images-empty-placeholder"
                anchors.centerIn: parent
                spacing: 8
                visible: !root.hasLiveRows && root.imageFileUrl === "" && root.scanState !== "error"
                         && root.scanErrorText === "" && root.rois.length === 0
                Canvas {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 48
                    height: 40
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.clearRect(0, 0, width, height)
                        ctx.strokeStyle = "#93A4B8"
                        ctx.lineWidth = 2
                        ctx.strokeRect(2, 2, width - 4, height - 4)
                        ctx.beginPath()
                        ctx.moveTo(6, height - 8)
                        ctx.lineTo(18, 18)
                        ctx.lineTo(28, 28)
                        ctx.lineTo(34, 22)
                        ctx.lineTo(width - 6, height - 8)
                        ctx.stroke()
                        ctx.beginPath()
                        ctx.arc(34, 12, 4, 0, Math.PI * 2)
                        ctx.stroke()
                    }
                }
                Text {
                    objectName: "qml-images-empty-title"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "暂无图像"
                    color: "#E5EDF7"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "qml-images-empty-detail"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "点击“开始扫描”后将在此显示图像"
                    color: "#93A4B8"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 13
                }
            }

            Column {
                objectName: "qml-images-error-placeholder"
                anchors.centerIn: parent
                spacing: 10
                visible: !root.hasLiveRows && root.scanState === "error"
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 52
                    height: 52
                    radius: 26
                    color: "#3A1B20"
                    border.width: 1
                    border.color: "#B64B58"
                    Text {
                        anchors.centerIn: parent
                        text: "!"
                        color: "#FCA5A5"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 24
                        font.bold: true
                    }
                }
                Text {
                    objectName: "qml-images-error-title"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "扫描失败"
                    color: "#FCA5A5"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "qml-images-error-detail"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root.scanErrorText !== "" ? root.scanErrorText : "未获取到图像，请检查设备连接后重试"
                    color: "#93A4B8"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 13
                }
                Rectangle {
                    objectName: "qml-images-retry-scan-button"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 96
                    height: 32
                    radius: root.tokens.radius.control
                    color: retryArea.containsMouse ? "#2A83DE" : "#1F78D1"
                    opacity: root.scanAvailable ? 1 : 0.46
                    Text {
                        anchors.centerIn: parent
                        text: "重新扫描"
                        color: "#FFFFFF"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 13
                    }
                    MouseArea {
                        id: retryArea
                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: root.scanAvailable
                        onClicked: root.startScanRequested()
                    }
                }
            }

            ArrowButton {
                objectName: "qml-images-previous-button"
                glyph: "<"
                anchors.left: parent.left
                anchors.leftMargin: 22
                onTriggered: root.previousRequested()
            }
            ArrowButton {
                objectName: "qml-images-next-button"
                glyph: ">"
                anchors.right: parent.right
                anchors.rightMargin: 22
                onTriggered: root.nextRequested()
            }
        }
    }

    Connections {
        target: root
        function onSemImageChanged() { semCanvas.scheduleRepaint() }
    }
    onRoiListChanged: draftLayer.requestPaint()

    component ArrowButton: Rectangle {
        id: arrow
        property string glyph
        signal triggered()
        anchors.verticalCenter: parent.verticalCenter
        visible: root.hasLiveRows || root.imageCount > 1
        width: 42
        height: 42
        radius: 21
        color: arrowArea.containsMouse ? "#3B4154" : "#2F3446CC"
        Text {
            anchors.centerIn: parent
            text: arrow.glyph
            color: "#FFFFFF"
            font.family: root.tokens.fontFamily
            font.pixelSize: 18
        }
        MouseArea {
            id: arrowArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: arrow.triggered()
        }
    }
}
