import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The images page's ROI model on a fake image handler: drawing with the mouse, the maps sent,
// selection and editing with every handle, deleting and copying, ids, names and colours, and
// both coordinate spaces. The viewport is put into "actual" mode on a 200 × 200 live image so
// that one view pixel is one image pixel and mouse positions are exact.
TestCase {
    id: testCase
    name: "ImagesRoi"
    width: 1400
    height: 800
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: pageComponent; ImagesPage {} }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: imageComponent; FakeImageActions {} }
    Component { id: acquisitionComponent; FakeAcquisitionActions {} }
    Component { id: toolsComponent; FakeToolsActions {} }

    readonly property int side: 200
    readonly property var defaults: ({ pointDwellTimeUs: 2000, maxPulseCount: 50000, linePixelDwellTimeUs: 500,
                                       maxLiveTimeS: 30, mapPixelDwellTimeUs: 50, mapFrameCount: 4 })

    function init() {
        failOnWarning(/.*/)
    }

    function liveImage(rows) {
        const list = []
        for (let r = 0; r < rows; ++r) {
            const row = []
            for (let c = 0; c < side; ++c)
                row.push((r + c) % 256)
            list.push(row)
        }
        return { rows: list, resolution: side, receivedRows: rows }
    }

    // A page on a bridge whose image handler holds a live image; `options.handler` false leaves
    // the image handler out, `options.overlays` and `options.space` preset it.
    function createPage(options) {
        const o = options || {}
        const bridge = createTemporaryObject(bridgeComponent, testCase, { deviceConnected: true })
        bridge.acquisitionActions = createTemporaryObject(acquisitionComponent, testCase, { acquisitionParameters: defaults })
        bridge.toolsActions = createTemporaryObject(toolsComponent, testCase)
        let handler = null
        if (o.handler !== false) {
            handler = createTemporaryObject(imageComponent, testCase, {
                semImage: o.semImage || liveImage(4), imageOverlays: o.overlays || [],
                imageCoordinateSpace: o.space || "image-pixel", hasActiveProject: true })
            bridge.imageActions = handler
        }
        const page = createTemporaryObject(pageComponent, testCase, { bridge: bridge, tokens: tokens,
                                                                       width: 1400, height: 800 })
        verify(page)
        page.viewportMode = "actual"
        if (o.handler === false)
            page.roiList = [page.normalizeRoi({ roiId: "seed", shape: "box", x1: 150, y1: 150, x2: 190, y2: 190 })]
        waitForRendering(page)
        return { page: page, handler: handler, bridge: bridge }
    }

    function find(item, name) {
        const found = qmlTestUtils.findByObjectName(item, name)
        verify(found, name)
        return found
    }
    // The page position of an image pixel in the top-left space.
    function at(page, px, py) {
        const frame = find(page, "qml-images-micrograph-frame")
        const p = frame.mapToItem(page, px / side * frame.width, py / side * frame.height)
        return { x: p.x, y: p.y }
    }
    function drag(page, from, to, modifiers) {
        const a = at(page, from[0], from[1]), b = at(page, to[0], to[1])
        mousePress(page, a.x, a.y, Qt.LeftButton, modifiers || Qt.NoModifier)
        mouseMove(page, (a.x + b.x) / 2, (a.y + b.y) / 2, -1, Qt.LeftButton)
        mouseMove(page, b.x, b.y, -1, Qt.LeftButton)
        mouseRelease(page, b.x, b.y, Qt.LeftButton, modifiers || Qt.NoModifier)
    }
    function click(page, p, modifiers) {
        const a = at(page, p[0], p[1])
        mouseClick(page, a.x, a.y, Qt.LeftButton, modifiers || Qt.NoModifier)
    }
    function callsOf(handler, name) {
        return handler.calls.filter(c => c.name === name)
    }
    function upserts(handler) {
        return callsOf(handler, "upsertRoiOverlay").map(c => c.args[0])
    }

    function test_drawing_sends_whole_maps() {
        const { page, handler } = createPage()
        page.selectedTool = "point"
        click(page, [50, 60])
        page.selectedTool = "line"
        drag(page, [20, 30], [120, 30])
        page.selectedTool = "box"
        drag(page, [140, 90], [100, 40])
        const sent = upserts(handler)
        compare(sent.length, 3)
        const geometry = (shape, x1, y1, x2, y2) => ({ shape: shape, x1: x1, y1: y1, x2: x2, y2: y2, stepX: 1, stepY: 1,
                                                       valid: true, source: "image-page", coordinateSpace: "image-pixel" })
        const common = { kind: "roi", hasScanProfileOverride: false, lineDelayText: "—", scanSizeText: "",
                         overrideDwellUs: -1, overrideSampleCount: -1, overrideLineDelayUs: -1,
                         overrideScanWidthPx: -1, overrideScanHeightPx: -1, imageAssetId: "", projectNodeId: "",
                         targetSlotNodeId: "", imageWidth: 200, imageHeight: 200, lockedResult: false,
                         stepX: 1, stepY: 1, coordinateSpace: "image-pixel" }
        compare(sent[0], Object.assign({}, common, {
            roiId: "point-1", id: "point-1", overlayId: "point-1", shape: "point", type: "点", name: "点1", label: "点1",
            detail: "X: 50 px   Y: 60 px", dwellTimeText: "2.0 ms", sampleCountText: "50000 计数",
            effectiveDwellText: "2.0 ms", effectiveSampleText: "50000 计数",
            x1: 50, y1: 60, x2: 50, y2: 60, x: 50, y: 60, color: "#22C55E", dotColor: "#22C55E", scanKind: "Spot",
            geometry: geometry("point", 50, 60, 50, 60) }))
        compare(sent[1], Object.assign({}, common, {
            roiId: "line-2", id: "line-2", overlayId: "line-2", shape: "line", type: "线", name: "线1", label: "线1",
            detail: "长度: 100.0 px", dwellTimeText: "500 µs", sampleCountText: "30 s",
            effectiveDwellText: "500 µs", effectiveSampleText: "30 s",
            x1: 20, y1: 30, x2: 120, y2: 30, x: 120, y: 30, color: "#A855F7", dotColor: "#A855F7", scanKind: "Line",
            geometry: geometry("line", 20, 30, 120, 30) }))
        // Dragged up and left: stored as (minX, minY, maxX, maxY).
        compare(sent[2], Object.assign({}, common, {
            roiId: "box-3", id: "box-3", overlayId: "box-3", shape: "box", type: "矩形", name: "区域1", label: "区域1",
            detail: "40.0 px × 50.0 px", dwellTimeText: "50 µs", sampleCountText: "4 帧",
            effectiveDwellText: "50 µs", effectiveSampleText: "4 帧",
            x1: 100, y1: 40, x2: 140, y2: 90, x: 140, y: 90, color: "#FACC15", dotColor: "#FACC15", scanKind: "Map",
            geometry: geometry("rectangle", 100, 40, 140, 90) }))
        // Each new ROI becomes the only selection.
        compare(page.roiList.length, 3)
        compare(page.primarySelectedRoiId, "box-3")
        compare(page.selectedRoiIds, ["box-3"])
    }

    function test_drawing_thresholds_data() {
        return [
            { tag: "line under a pixel both ways", tool: "line", to: [100.6, 100.6], created: false },
            { tag: "line one pixel across", tool: "line", to: [101, 100], created: true },
            { tag: "box one pixel tall", tool: "box", to: [130, 101], created: false },
            { tag: "box two by two", tool: "box", to: [102, 102], created: true }
        ]
    }
    function test_drawing_thresholds(data) {
        const { page, handler } = createPage()
        page.selectedTool = data.tool
        // The mouse moves in whole view pixels: drive the page's handlers with the exact values.
        page.handlePress(100, 100)
        page.handleDrag(data.to[0], data.to[1])
        page.handleRelease(data.to[0], data.to[1])
        compare(upserts(handler).length, data.created ? 1 : 0)
        compare(page.roiList.length, data.created ? 1 : 0)
    }

    readonly property var boxRoi: ({ roiId: "box-9", kind: "roi", shape: "box", name: "区域1",
                                     x1: 60, y1: 60, x2: 120, y2: 100 })
    readonly property var lineRoi: ({ roiId: "line-9", kind: "roi", shape: "line", name: "线1",
                                      x1: 20, y1: 150, x2: 100, y2: 170 })

    function test_editing_handles_data() {
        return [
            { tag: "nw", roi: boxRoi, grab: [60, 60], to: [50, 40], expect: [50, 40, 120, 100] },
            { tag: "ne", roi: boxRoi, grab: [120, 60], to: [130, 50], expect: [60, 50, 130, 100] },
            { tag: "sw", roi: boxRoi, grab: [60, 100], to: [55, 110], expect: [55, 60, 120, 110] },
            { tag: "se", roi: boxRoi, grab: [120, 100], to: [140, 120], expect: [60, 60, 140, 120] },
            { tag: "n", roi: boxRoi, grab: [90, 60], to: [10, 30], expect: [60, 30, 120, 100] },
            { tag: "s", roi: boxRoi, grab: [90, 100], to: [10, 130], expect: [60, 60, 120, 130] },
            { tag: "w", roi: boxRoi, grab: [60, 80], to: [40, 0], expect: [40, 60, 120, 100] },
            { tag: "e", roi: boxRoi, grab: [120, 80], to: [150, 0], expect: [60, 60, 150, 100] },
            { tag: "move box", roi: boxRoi, grab: [90, 75], to: [100, 90], expect: [70, 75, 130, 115] },
            // Inverted while dragging, normalised at release.
            { tag: "se beyond nw", roi: boxRoi, grab: [120, 100], to: [30, 20], expect: [30, 20, 60, 60] },
            { tag: "p1", roi: lineRoi, grab: [20, 150], to: [10, 120], expect: [10, 120, 100, 170] },
            { tag: "p2", roi: lineRoi, grab: [100, 170], to: [110, 190], expect: [20, 150, 110, 190] },
            { tag: "move line", roi: lineRoi, grab: [60, 160], to: [70, 150], expect: [30, 140, 110, 160] }
        ]
    }
    function test_editing_handles(data) {
        const { page, handler } = createPage({ overlays: [data.roi] })
        page.selectedTool = "select"
        page.selectRoi(data.roi.roiId)
        waitForRendering(page)
        drag(page, data.grab, data.to)
        const sent = upserts(handler)
        compare(sent.length, 1)
        compare([sent[0].x1, sent[0].y1, sent[0].x2, sent[0].y2], data.expect)
        compare([sent[0].geometry.x1, sent[0].geometry.y1, sent[0].geometry.x2, sent[0].geometry.y2], data.expect)
        compare(page.selectedRoiIds, [data.roi.roiId])
    }

    function test_handles_shown_only_for_one_editable_selection() {
        const { page } = createPage({ overlays: [boxRoi, lineRoi, Object.assign({}, boxRoi, { roiId: "locked", lockedResult: true })] })
        page.selectedTool = "select"
        page.selectRoi("box-9")
        waitForRendering(page)
        verify(qmlTestUtils.findByObjectName(page, "qml-images-roi-handle-se"))
        page.toggleRoiSelection("line-9")
        waitForRendering(page)
        verify(!qmlTestUtils.findByObjectName(page, "qml-images-roi-handle-se"))
        verify(!qmlTestUtils.findByObjectName(page, "qml-images-roi-handle-p1"))
        page.selectRoi("locked")
        waitForRendering(page)
        verify(!qmlTestUtils.findByObjectName(page, "qml-images-roi-handle-se"))
        // A locked ROI does not start an edit.
        verify(!page.beginEdit("locked", "move", 10, 10))
        page.selectedTool = "pan"
        page.selectRoi("box-9")
        waitForRendering(page)
        verify(!qmlTestUtils.findByObjectName(page, "qml-images-roi-handle-se"))
    }

    function test_move_against_each_edge_data() {
        return [
            { tag: "left", to: [-100, 80], expect: [0, 60, 60, 100] },
            { tag: "right", to: [400, 80], expect: [140, 60, 200, 100] },
            { tag: "top", to: [90, -100], expect: [60, 0, 120, 40] },
            { tag: "bottom", to: [90, 400], expect: [60, 160, 120, 200] }
        ]
    }
    function test_move_against_each_edge(data) {
        const { page, handler } = createPage({ overlays: [boxRoi] })
        page.selectedTool = "select"
        page.handleDrag(0, 0)
        verify(page.beginEdit("box-9", "move", 90, 80))
        page.handleDrag(data.to[0], data.to[1])
        page.handleRelease(data.to[0], data.to[1])
        const sent = upserts(handler)
        compare(sent.length, 1)
        compare([sent[0].x1, sent[0].y1, sent[0].x2, sent[0].y2], data.expect)
    }

    function test_small_press_sends_nothing() {
        const { page, handler } = createPage({ overlays: [boxRoi] })
        page.selectedTool = "select"
        verify(page.beginEdit("box-9", "move", 90, 80))
        page.handleDrag(90.3, 80.4)
        page.handleRelease(90.4, 80.2)
        compare(upserts(handler).length, 0)
        compare(page.selectedRoiIds, ["box-9"])
        // A plain click on the ROI selects it and writes nothing either.
        page.clearSelection()
        click(page, [90, 80])
        compare(upserts(handler).length, 0)
        compare(page.primarySelectedRoiId, "box-9")
    }

    function test_hit_priority_and_ctrl_clicks() {
        const inner = { roiId: "point-7", kind: "roi", shape: "point", x1: 80, y1: 80, x2: 80, y2: 80 }
        const { page } = createPage({ overlays: [boxRoi, inner] })
        page.selectedTool = "select"
        // A point inside a box wins; away from it the box is taken.
        click(page, [82, 80])
        compare(page.selectedRoiIds, ["point-7"])
        click(page, [110, 95])
        compare(page.selectedRoiIds, ["box-9"])
        // Empty space clears; a Ctrl-click there changes nothing.
        click(page, [180, 20])
        compare(page.selectedRoiIds, [])
        click(page, [110, 95], Qt.ControlModifier)
        click(page, [80, 80], Qt.ControlModifier)
        compare(page.selectedRoiIds, ["box-9", "point-7"])
        compare(page.primarySelectedRoiId, "point-7")
        click(page, [180, 20], Qt.ControlModifier)
        compare(page.selectedRoiIds, ["box-9", "point-7"])
        click(page, [80, 80], Qt.ControlModifier)
        compare(page.selectedRoiIds, ["box-9"])
        compare(page.primarySelectedRoiId, "box-9")
    }

    function test_delete_unlocked() {
        const { page, handler } = createPage({ overlays: [boxRoi, lineRoi] })
        page.clearCommand()
        compare(page.toastText, "请先选中要删除的 ROI")
        handler.answers = { deleteRoiOverlay: true }
        page.selectRoi("box-9")
        page.toggleRoiSelection("line-9")
        mouseClick(find(page, "qml-images-tool-clear"))
        compare(callsOf(handler, "deleteRoiOverlay").map(c => c.args[0]), ["box-9", "line-9"])
        compare(page.selectedRoiIds, [])
        compare(page.toastText, "已删除 2 个 ROI")
        handler.answers = { deleteRoiOverlay: false }
        page.selectRoi("box-9")
        page.forceActiveFocus()
        keyClick(Qt.Key_Delete)
        compare(page.toastText, "删除失败")
    }

    function test_delete_locked_asks_first_data() {
        return [
            { tag: "one locked", select: ["locked-1"], name: "区域5" },
            { tag: "mixed", select: ["box-9", "locked-1"], name: "2 个对象（含 1 个已分析）" }
        ]
    }
    function test_delete_locked_asks_first(data) {
        const locked = Object.assign({}, boxRoi, { roiId: "locked-1", name: "区域5", lockedResult: true })
        const { page, handler } = createPage({ overlays: [boxRoi, locked] })
        handler.answers = { deleteRoiOverlay: true }
        for (const id of data.select)
            page.toggleRoiSelection(id)
        page.deleteSelection()
        compare(callsOf(handler, "deleteRoiOverlay").length, 0)
        const dialog = find(page, "qml-projects-geometry-delete-dialog")
        tryVerify(() => dialog.opened)
        compare(find(page, "qml-projects-geometry-delete-dialog-name").text, data.name)
        // Rejecting forgets it.
        dialog.close()
        tryVerify(() => !dialog.visible)
        compare(page.pendingDeletion.ids, [])
        compare(callsOf(handler, "deleteRoiOverlay").length, 0)
        // Confirming deletes with the force flag.
        page.deleteSelection()
        tryVerify(() => dialog.opened)
        const confirm = find(page, "qml-projects-geometry-delete-dialog-confirm")
        waitForRendering(confirm)
        mouseClick(confirm)
        tryVerify(() => !dialog.visible)
        compare(callsOf(handler, "deleteRoiOverlay").map(c => c.args), data.select.map(id => [id, true]))
        compare(page.toastText, "已删除 " + data.select.length + " 个 ROI（含分析结果）")
        compare(page.selectedRoiIds, [])
    }

    function test_delete_without_handler() {
        const { page } = createPage({ handler: false })
        compare(page.roiList.length, 1)
        page.selectRoi("seed")
        page.deleteSelection()
        compare(page.roiList.length, 0)
        compare(page.selectedRoiIds, [])
    }

    function test_copy_shifts_by_eight_pixels() {
        const { page, handler } = createPage({ overlays: [boxRoi, Object.assign({}, lineRoi, { x2: 196, y2: 197 })] })
        const copy = page.copyRoi("box-9")
        compare([copy.x1, copy.y1, copy.x2, copy.y2], [68, 68, 128, 108])
        compare(copy.roiId, "box-1")
        compare(copy.name, "区域2")
        compare(copy.color, "#EAB308")
        // Clamped at the image edge.
        const line = page.copyRoi("line-9")
        compare([line.x1, line.y1, line.x2, line.y2], [28, 158, 200, 200])
        compare(upserts(handler).length, 2)
        compare(page.copyRoi("nothing"), null)
    }

    function test_ids_and_names_skip_taken_ids() {
        const taken = { roiId: "point-1", kind: "roi", shape: "point", x1: 5, y1: 5, x2: 5, y2: 5 }
        const other = { id: "point-3", geometry: { shape: "point", x1: 7, y1: 7, x2: 7, y2: 7 } }
        const { page, handler } = createPage({ overlays: [taken, other] })
        page.roiIdCounter = 1
        page.selectedTool = "point"
        click(page, [40, 40])
        click(page, [60, 60])
        const sent = upserts(handler)
        compare(sent.map(r => r.roiId), ["point-2", "point-4"])
        // Two points already published: both new ones are the third by the per-kind count.
        compare(sent.map(r => r.name), ["点3", "点3"])
        compare(sent.map(r => r.color), ["#4ADE80", "#4ADE80"])
    }

    function test_incoming_colours() {
        const { page } = createPage({ overlays: [
            { roiId: "line-a", shape: "line", x1: 0, y1: 0, x2: 10, y2: 10, color: "#123456" },
            { roiId: "line-b", shape: "line", x1: 0, y1: 0, x2: 10, y2: 10 },
            { overlayId: "box-zz", shape: "grid", x1: 300, y1: -5, x2: 10, y2: 10 }] })
        compare(page.roiList[0].color, "#123456")
        compare(page.roiList[0].dotColor, "#123456")
        // "line-b": h = fold of (h × 31 + code) mod 2^32; 6 palette entries.
        let h = 0
        for (const ch of "line-b")
            h = (h * 31 + ch.charCodeAt(0)) % 4294967296
        const lines = ["#A855F7", "#7C3AED", "#C084FC", "#6D28D9", "#D8B4FE", "#8B5CF6"]
        compare(page.roiList[1].color, lines[h % 6])
        // "grid" becomes a box; coordinates clamped; the overlay id serves as the ROI id.
        compare(page.roiList[2].shape, "box")
        compare(page.roiList[2].roiId, "box-zz")
        compare([page.roiList[2].x1, page.roiList[2].y1], [200, 0])
    }

    function test_bottom_left_space() {
        const { page, handler } = createPage({ space: "image-pixel-bottom-left" })
        const frame = find(page, "qml-images-micrograph-frame")
        const top = frame.mapToItem(page, 30, 0), bottom = frame.mapToItem(page, 30, frame.height)
        page.selectedTool = "point"
        mouseClick(page, top.x, top.y)
        compare(page.pointerState.pixelY, side)
        mouseClick(page, bottom.x, bottom.y - 0.01)
        const sent = upserts(handler)
        compare(sent[0].y1, side)
        compare(sent[0].coordinateSpace, "image-pixel-bottom-left")
        compare(sent[0].geometry.coordinateSpace, "image-pixel-bottom-left")
        fuzzyCompare(sent[1].y1, 0, 0.01)
        // An ROI stored at y = 0 is drawn at the frame's bottom.
        handler.imageOverlays = [{ roiId: "point-9", shape: "point", x1: 100, y1: 0, x2: 100, y2: 0 }]
        waitForRendering(page)
        const shape = find(page, "qml-images-dynamic-point-shape")
        compare(shape.y + shape.height / 2, frame.height)
    }

    function test_publication_rebuilds_and_prunes() {
        const { page, handler } = createPage({ overlays: [boxRoi, lineRoi] })
        page.toggleRoiSelection("box-9")
        page.toggleRoiSelection("line-9")
        compare(page.primarySelectedRoiId, "line-9")
        handler.imageOverlays = [boxRoi]
        compare(page.roiList.length, 1)
        compare(page.selectedRoiIds, ["box-9"])
        compare(page.primarySelectedRoiId, "box-9")
    }

    function test_pan_and_zoom_tools() {
        const { page } = createPage()
        page.selectedTool = "pan"
        const a = at(page, 100, 100)
        mousePress(page, a.x, a.y)
        mouseMove(page, a.x + 15, a.y - 10, -1, Qt.LeftButton)
        mouseRelease(page, a.x + 15, a.y - 10)
        compare([page.viewportPanX, page.viewportPanY], [15, -10])
        compare(page.viewportMode, "manual")
        page.fitView()
        mouseClick(find(page, "qml-images-tool-zoom"))
        compare(page.selectedTool, "zoom")
        fuzzyCompare(page.viewportZoom, 1.25, 1e-9)
        page.zoomBy(100, 10, 20)
        compare(page.viewportZoom, 8)
        fuzzyCompare(page.viewportPanX, -10 * (8 / 1.25 - 1), 1e-9)
        page.zoomBy(-1, 0, 0)
        compare(page.viewportZoom, 8)
    }

    // Screenshots under <build>/qml-shots: a half-received live image with the three kinds and a
    // selected box with its handles, grid, scale and info layers on; the empty and error states.
    function test_screenshots() {
        const rows = []
        for (let r = 0; r < 128; ++r) {
            const row = []
            for (let c = 0; c < 256; ++c)
                row.push(Math.round(90 + 60 * Math.sin(c / 17) * Math.cos(r / 11) + (c * 7 + r * 13) % 40))
            rows.push(row)
        }
        const { page, handler } = createPage({ semImage: { rows: rows, resolution: 1024, receivedRows: 512 },
                                                overlays: [
            { roiId: "point-1", shape: "point", name: "点1", x1: 260, y1: 180, x2: 260, y2: 180 },
            { roiId: "line-1", shape: "line", name: "线1", x1: 420, y1: 140, x2: 760, y2: 330 },
            { roiId: "box-1", shape: "box", name: "区域1", x1: 180, y1: 300, x2: 520, y2: 470 }] })
        handler.imageScanStatus = { imageScanState: "scanning", imageReceivedRows: 512, imageResolution: 1024,
                                    imageDeviceUnitsPerPixel: 64 }
        handler.imageScanActive = true
        handler.analysisResultsByGeometry = { "box-1": { rows: [{ element: "Fe", weightPercent: 72.3 },
                                                               { element: "Cr", weightPercent: 18.1 },
                                                               { element: "Ni", weightPercent: 8.2 }] } }
        page.fitView()
        page.showGridLayer = true
        page.selectedTool = "select"
        page.selectRoi("box-1")
        page.updatePointer(300, 400)
        waitForRendering(page)
        const sem = find(page, "qml-images-sem-canvas")
        tryVerify(() => sem.available && !sem.repaintPending)
        verify(qmlTestUtils.findByObjectName(page, "qml-images-roi-handle-se"))
        waitForRendering(page)
        grabImage(page).save(qmlTestUtils.shotPath("images-live-rois"))

        const empty = createPage({ semImage: {} })
        waitForRendering(empty.page)
        verify(find(empty.page, "qml-images-empty-placeholder").visible)
        grabImage(empty.page).save(qmlTestUtils.shotPath("images-empty"))
        empty.handler.imageScanStatus = { imageScanState: "error", lastError: "扫描超时：设备未返回图像行" }
        waitForRendering(empty.page)
        verify(find(empty.page, "qml-images-error-placeholder").visible)
        grabImage(empty.page).save(qmlTestUtils.shotPath("images-error"))
    }
}
