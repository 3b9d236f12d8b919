pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import TyxDesktop
import "acquisitionMath.js" as AcqMath
import "../common/values.js" as Values

// The SEM image of the selected object (the live scan rows, else the stored image it was drawn
// on) with every region marked on it; a marker click picks its object unless selection is locked.
Rectangle {
    id: root
    objectName: "qml-acquisition-preview-panel"

    required property var tokens
    property var semImage: ({})
    property var roiOverlays: []
    property string selectedObjectId: ""
    property var selectedObject: null
    property string coordinateSpace: "image-pixel"
    property bool selectionLocked: false
    property var historicalAsset: null

    signal objectSelected(string roiId)
    signal requestNavigateToImages()

    readonly property var sem: semImage && typeof semImage === "object" ? semImage : ({})
    readonly property var liveRows: sem.rows && sem.rows.length !== undefined ? sem.rows : []
    readonly property bool hasLiveImage: liveRows.length > 0
    readonly property string storedImageUrl: historicalAsset && historicalAsset.fileUrl !== undefined
                                             && historicalAsset.fileUrl !== null ? String(historicalAsset.fileUrl) : ""
    readonly property bool showStoredImage: !hasLiveImage && storedImageUrl !== ""
    readonly property bool hasImage: hasLiveImage || showStoredImage
    readonly property int sourceWidth: sourceSize("resolution", "width", "width", firstRowLength())
    readonly property int sourceHeight: sourceSize("height", "resolution", "height", liveRows.length)
    readonly property real aspect: Math.max(0.1, sourceWidth / Math.max(1, sourceHeight))
    readonly property var markerOverlays: (roiOverlays && roiOverlays.length !== undefined ? roiOverlays : [])
        .filter(o => o && (o.kind === undefined || o.kind === null || o.kind === "roi"))
    readonly property string headerText: !selectedObject ? "未选择"
        : Values.text(selectedObject.name) || Values.text(selectedObject.id) || "未命名 ROI"

    color: tokens.palette.surface
    border.color: tokens.palette.stroke
    border.width: 1
    radius: tokens.radius.panel

    function firstRowLength() {
        const first = liveRows.length > 0 ? liveRows[0] : null
        return first && first.length !== undefined ? first.length : 0
    }

    // The SEM map's own size, else the stored image's, else what the live rows show, else 1.
    function sourceSize(key, otherKey, assetKey, liveExtent) {
        for (const k of [key, otherKey]) {
            const v = AcqMath.numberOr(sem[k], 0)
            if (v > 0 && Math.floor(v) > 0)
                return Math.floor(v)
        }
        const stored = historicalAsset ? AcqMath.numberOr(historicalAsset[assetKey], 0) : 0
        if (stored > 0 && Math.floor(stored) > 0)
            return Math.floor(stored)
        if (liveRows.length > 0)
            return Math.max(1, liveExtent)
        return 1
    }

    function overlayId(o) {
        return Values.text(o.roiId) || Values.text(o.id) || Values.text(o.overlayId)
    }

    function geometryOf(o) {
        return o.geometry && typeof o.geometry === "object" ? o.geometry : {}
    }

    function shapeOf(o) {
        const raw = Values.text(o.shape) || Values.text(geometryOf(o).shape) || Values.text(o.type)
        const shape = raw.toLowerCase()
        if (["rectangle", "box", "area", "grid"].indexOf(shape) >= 0)
            return "box"
        return shape === "line" ? "line" : "point"
    }

    // The row's key, else the geometry's, else the fallback key on the row, else in the geometry.
    function coordinate(o, key, fallbackKey) {
        const g = geometryOf(o)
        for (const v of [o[key], g[key], o[fallbackKey], g[fallbackKey]]) {
            const n = AcqMath.numberOr(v, NaN)
            if (!isNaN(n))
                return n
        }
        return 0
    }

    function mapX(x, frameWidth) {
        return Math.max(0, Math.min(sourceWidth, x)) / Math.max(1, sourceWidth) * frameWidth
    }

    function mapY(y, frameHeight) {
        let v = Math.max(0, Math.min(sourceHeight, y))
        if (coordinateSpace === "image-pixel-bottom-left")
            v = sourceHeight - v
        return v / Math.max(1, sourceHeight) * frameHeight
    }

    function statusColour(status, own) {
        const p = tokens.palette
        switch (status) {
        case "queued": return p.warning500
        case "scanning":
        case "running": return p.success500
        case "completed": return p.primary500
        case "failed": return p.danger500
        default: return own !== "" ? own : p.neutral500
        }
    }

    Item {
        id: header
        x: 12
        y: 10
        width: root.width - 24
        height: 20
        AcquisitionPanelTitle {
            id: headerTitle
            anchors.verticalCenter: parent.verticalCenter
            tokens: root.tokens
            text: "当前分析对象"
        }
        Text {
            objectName: "qml-acquisition-preview-selected-name"
            anchors.left: headerTitle.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideRight
            text: root.headerText
            font.family: root.tokens.fontFamily
            font.pixelSize: 12
            font.weight: Font.Medium
            color: root.selectedObject ? root.tokens.palette.textStrong : root.tokens.palette.textFaint
        }
    }

    Rectangle {
        id: viewport
        objectName: "qml-acquisition-sem-viewport"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 10
        anchors.topMargin: 8
        implicitHeight: 318
        color: "#11131A"
        radius: root.tokens.radius.control
        clip: true

        Rectangle {
            id: frame
            objectName: "qml-acquisition-micrograph-frame"
            width: Math.round(Math.max(1, Math.min(viewport.width - 24, (viewport.height - 24) * root.aspect)))
            height: Math.round(Math.max(1, width / root.aspect))
            x: Math.round((viewport.width - width) / 2)
            y: Math.round((viewport.height - height) / 2)
            color: "#05070A"
            border.color: "#243244"
            border.width: 1

            Image {
                objectName: "qml-acquisition-historical-image"
                anchors.fill: parent
                visible: root.showStoredImage
                source: visible ? root.storedImageUrl : ""
                fillMode: Image.Stretch
                asynchronous: true
            }

            CellRaster {
                id: semCanvas
                objectName: "qml-acquisition-sem-canvas"
                anchors.fill: parent
                visible: root.hasLiveImage
                // The cell grid of the last painting.
                property int paintedColumns: 0
                property int paintedRows: 0
                onWidthChanged: requestPaint()
                onHeightChanged: requestPaint()
                onVisibleChanged: if (visible) requestPaint()
                Connections {
                    target: root
                    function onSemImageChanged() { semCanvas.requestPaint() }
                }
                onPaintRequested: paintLive()

                // The received rows from the top, in at most 256 × 256 cells; the rest stays black.
                function paintLive() {
                    const fw = width, fh = height
                    if (fw < 1 || fh < 1) {
                        clear()
                        return
                    }
                    clear("#05070A")
                    const rows = root.liveRows
                    const h = rows.length
                    if (h === 0)
                        return
                    const w = root.firstRowLength()
                    const full = Math.max(h, Math.floor(AcqMath.numberOr(root.sem.resolution, 0)) || h)
                    const received = Math.max(h, Math.floor(AcqMath.numberOr(root.sem.receivedRows, 0)) || h)
                    const filled = Math.max(1, Math.round(fh * Math.max(0, Math.min(1, received / full))))
                    const columns = Math.max(1, Math.min(w, 256, Math.ceil(fw)))
                    const painted = Math.max(1, Math.min(h, 256, Math.ceil(filled)))
                    paintedColumns = columns
                    paintedRows = painted
                    // One grey cell per image pixel, rasterised in C++ as the images page's live
                    // layer is (an image-data write per cell from here costs more than the frame).
                    showGreyCells(rows, columns, painted, w, Qt.rect(0, 0, fw, filled))
                }
            }

            Item {
                id: overlayLayer
                objectName: "qml-acquisition-roi-overlay-layer"
                anchors.fill: parent
                visible: root.hasImage

                Repeater {
                    model: root.markerOverlays
                    delegate: Item {
                        id: marker
                        required property var modelData
                        readonly property string roiId: root.overlayId(modelData)
                        readonly property bool selected: roiId !== "" && roiId === root.selectedObjectId
                        readonly property string shape: root.shapeOf(modelData)
                        readonly property string status: selected && root.selectedObject
                            && Values.text(root.selectedObject.status) !== ""
                            ? Values.text(root.selectedObject.status)
                            : Values.text(modelData.status) || "idle"
                        readonly property color statusColour: root.statusColour(status,
                            Values.text(modelData.color) || Values.text(modelData.dotColor))
                        readonly property real x1: root.mapX(root.coordinate(modelData, "x1", "x"), frame.width)
                        readonly property real y1: root.mapY(root.coordinate(modelData, "y1", "y"), frame.height)
                        readonly property real x2: root.mapX(root.coordinate(modelData, "x2", "x"), frame.width)
                        readonly property real y2: root.mapY(root.coordinate(modelData, "y2", "y"), frame.height)
                        readonly property real px: root.mapX(root.coordinate(modelData, "x", "x1"), frame.width)
                        readonly property real py: root.mapY(root.coordinate(modelData, "y", "y1"), frame.height)
                        readonly property string caption: Values.text(modelData.name) || Values.text(modelData.label)
                                                          || Values.text(modelData.roiId) || Values.text(modelData.id)
                        objectName: (selected ? "qml-acquisition-roi-selected-" : "qml-acquisition-roi-") + roiId
                        anchors.fill: parent
                        z: selected ? 1 : 0

                        function pick() {
                            if (!root.selectionLocked)
                                root.objectSelected(roiId)
                        }

                        Rectangle {
                            objectName: marker.shape === "box" ? "qml-acquisition-roi-box-shape" : ""
                            visible: marker.shape === "box"
                            x: Math.min(marker.x1, marker.x2)
                            y: Math.min(marker.y1, marker.y2)
                            width: Math.max(1, Math.abs(marker.x2 - marker.x1))
                            height: Math.max(1, Math.abs(marker.y2 - marker.y1))
                            radius: 2
                            color: marker.statusColour
                            opacity: marker.selected ? 0.20 : 0.10
                            border.width: marker.selected ? 3 : 2
                            border.color: marker.selected ? "#FFFFFF" : marker.statusColour
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: root.selectionLocked ? Qt.ArrowCursor : Qt.PointingHandCursor
                                onClicked: marker.pick()
                            }
                        }

                        Rectangle {
                            objectName: marker.shape === "point" ? "qml-acquisition-roi-point-shape" : ""
                            visible: marker.shape === "point"
                            width: marker.selected ? 24 : 18
                            height: width
                            radius: width / 2
                            x: marker.px - width / 2
                            y: marker.py - height / 2
                            color: marker.statusColour
                            border.width: marker.selected ? 3 : 1
                            border.color: marker.selected ? "#FFFFFF" : "#111827"
                            Text {
                                anchors.centerIn: parent
                                text: "+"
                                font.pixelSize: parent.width > 20 ? 16 : 13
                                font.bold: true
                                color: "#FFFFFF"
                            }
                            MouseArea {
                                anchors.fill: parent
                                anchors.margins: -5
                                cursorShape: root.selectionLocked ? Qt.ArrowCursor : Qt.PointingHandCursor
                                onClicked: marker.pick()
                            }
                        }

                        Canvas {
                            id: lineShape
                            objectName: marker.shape === "line" ? "qml-acquisition-roi-line-shape" : ""
                            visible: marker.shape === "line"
                            readonly property real lineWidth: marker.selected ? 4 : 3
                            readonly property real pad: 6
                            x: Math.min(marker.x1, marker.x2) - pad
                            y: Math.min(marker.y1, marker.y2) - pad
                            width: Math.abs(marker.x2 - marker.x1) + 2 * pad
                            height: Math.abs(marker.y2 - marker.y1) + 2 * pad
                            readonly property var ends: [marker.x1 - x, marker.y1 - y, marker.x2 - x, marker.y2 - y]
                            readonly property color strokeColour: marker.statusColour
                            onEndsChanged: requestPaint()
                            onStrokeColourChanged: requestPaint()
                            onLineWidthChanged: requestPaint()
                            onPaint: {
                                const ctx = getContext("2d")
                                ctx.reset()
                                if (!visible)
                                    return
                                ctx.strokeStyle = strokeColour
                                ctx.fillStyle = strokeColour
                                ctx.lineWidth = lineWidth
                                ctx.lineCap = "round"
                                ctx.beginPath()
                                ctx.moveTo(ends[0], ends[1])
                                ctx.lineTo(ends[2], ends[3])
                                ctx.stroke()
                                for (const [ex, ey] of [[ends[0], ends[1]], [ends[2], ends[3]]]) {
                                    ctx.beginPath()
                                    ctx.arc(ex, ey, 5, 0, Math.PI * 2)
                                    ctx.fill()
                                }
                            }
                            // Only presses near the stroke: the box around a diagonal line
                            // would take clicks meant for the markers under it.
                            function nearStroke(x, y) {
                                const dx = ends[2] - ends[0], dy = ends[3] - ends[1]
                                const lengthSquared = dx * dx + dy * dy
                                const t = lengthSquared > 0
                                    ? Math.max(0, Math.min(1, ((x - ends[0]) * dx + (y - ends[1]) * dy) / lengthSquared)) : 0
                                const ex = ends[0] + t * dx - x, ey = ends[1] + t * dy - y
                                return ex * ex + ey * ey <= pad * pad
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: root.selectionLocked ? Qt.ArrowCursor : Qt.PointingHandCursor
                                onPressed: mouse => { mouse.accepted = lineShape.nearStroke(mouse.x, mouse.y) }
                                onClicked: marker.pick()
                            }
                        }

                        Text {
                            objectName: "qml-acquisition-roi-caption-" + marker.roiId
                            readonly property bool selectedLine: marker.selected && marker.shape === "line"
                            x: marker.x2 + 8
                            y: marker.y2 + 8
                            text: marker.caption
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                            color: marker.selected ? "#FFFFFF" : marker.statusColour
                            style: selectedLine ? Text.Outline : Text.Normal
                            styleColor: "#111827"
                        }
                    }
                }
            }
        }

        Column {
            objectName: "qml-acquisition-sem-empty-placeholder"
            anchors.centerIn: parent
            visible: !root.hasImage
            spacing: 10
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "暂无 SEM 图像"
                font.family: root.tokens.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: root.tokens.palette.neutral200
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "请先到图像页扫描 SEM 图像"
                font.family: root.tokens.fontFamily
                font.pixelSize: 12
                color: root.tokens.palette.neutral400
            }
            Rectangle {
                objectName: "qml-acquisition-sem-empty-cta"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 140
                height: 32
                radius: root.tokens.radius.control
                color: ctaArea.containsMouse ? root.tokens.palette.primary600 : root.tokens.palette.primary500
                Text {
                    anchors.centerIn: parent
                    text: "去图像页扫描"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: "#FFFFFF"
                }
                MouseArea {
                    id: ctaArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.requestNavigateToImages()
                }
            }
        }
    }
}
