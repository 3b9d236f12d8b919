import QtQuick
import QtTest
import TyxDesktop
import "../../src/qml/components/images/regionLabels.js" as RegionLabels

// The image viewer on its own: live painting and its coalescing, the read-outs, the toolbar
// texts, the placeholders and the wheel.
TestCase {
    id: testCase
    name: "ImageViewerCanvas"
    width: 900
    height: 700
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: canvasComponent; ImageViewerCanvas {} }
    Component { id: spyComponent; SignalSpy {} }

    function init() {
        failOnWarning(/.*/)
    }

    function create(properties) {
        const all = Object.assign({ tokens: tokens, width: 900, height: 700 }, properties || {})
        const canvas = createTemporaryObject(canvasComponent, testCase, all)
        verify(canvas)
        return canvas
    }
    function find(item, name) {
        const found = qmlTestUtils.findByObjectName(item, name)
        verify(found, name)
        return found
    }

    // A preview of `count` rows of 256 values; the grey changes every 16 columns and 4 rows so
    // that a sample at a cell centre does not depend on how the cells are scaled.
    function previewRows(count) {
        const rows = []
        for (let r = 0; r < count; ++r) {
            const row = []
            for (let c = 0; c < 256; ++c)
                row.push(40 + (Math.floor(c / 16) * 9 + Math.floor(r / 4) * 5) % 200)
            rows.push(row)
        }
        return rows
    }

    function test_live_image_fills_the_received_share_from_the_top() {
        // 1024 rows scanned, 300 received, the adapter's preview holding 75 of them.
        const rows = previewRows(75)
        const canvas = create({ semImage: { rows: rows, resolution: 1024, receivedRows: 300 },
                                sourceWidth: 1024, sourceHeight: 1024, showScaleLayer: false, showInfoLayer: false })
        const frame = find(canvas, "qml-images-micrograph-frame")
        const sem = find(canvas, "qml-images-sem-canvas")
        verify(sem.visible)
        tryVerify(() => sem.available)
        waitForRendering(canvas)
        const whole = grabImage(canvas)
        const origin = frame.mapToItem(canvas, 0, 0)
        const image = { pixel: (x, y) => whole.pixel(Math.round(origin.x + x), Math.round(origin.y + y)) }
        const fw = frame.width, fh = frame.height
        const filled = Math.max(1, Math.round(fh * 300 / 1024))
        const columns = Math.min(1024, 256, Math.ceil(fw))
        const painted = Math.min(75, 256, Math.ceil(filled))
        const cellW = fw / columns, cellH = filled / painted
        for (const [r, c] of [[0, 0], [3, 100], [37, 128], [60, 17], [74, 255]]) {
            const sourceRow = Math.min(74, Math.floor(r * 75 / painted))
            const sourceColumn = Math.min(255, Math.floor(c * 256 / columns))
            const grey = rows[sourceRow][sourceColumn]
            const x = Math.floor((c + 0.5) * cellW), y = Math.floor((r + 0.5) * cellH)
            const pixel = image.pixel(x, y)
            verify(Math.abs(pixel.r * 255 - grey) <= 6 && Math.abs(pixel.b * 255 - grey) <= 6,
                   "cell " + r + "," + c + " is " + pixel + ", expected grey " + grey)
        }
        // Below the received rows the frame stays black.
        for (const y of [filled + 3, Math.floor(fh / 2), fh - 3])
            verify(Qt.colorEqual(image.pixel(Math.floor(fw / 3), y), "#05070A"), "row " + y + " " + image.pixel(Math.floor(fw / 3), y))
    }

    function test_burst_of_updates_repaints_once() {
        const canvas = create({ semImage: { rows: previewRows(8), resolution: 256, receivedRows: 8 } })
        const sem = find(canvas, "qml-images-sem-canvas")
        tryVerify(() => sem.available)
        waitForRendering(canvas)
        tryVerify(() => !sem.repaintPending)
        const spy = spyComponent.createObject(testCase, { target: sem, signalName: "painted" })
        for (let i = 1; i <= 10; ++i)
            canvas.semImage = { rows: previewRows(8 + i), resolution: 256, receivedRows: 8 + i }
        verify(sem.repaintPending)
        tryCompare(spy, "count", 1)
        // Nothing else is scheduled: the burst cost one repaint.
        verify(!sem.repaintPending)
        compare(spy.count, 1)
        // A resize repaints at once, without the timer.
        canvas.height = 600
        tryCompare(spy, "count", 2)
        spy.destroy()
    }

    // Device units only where the live scan names them; otherwise the image's own pixels, so that
    // a stored image reads the same before and after a restart.
    function test_scale_and_data_bars_data() {
        return [
            { tag: "device units", status: { imageDeviceUnitsPerPixel: 64 }, width: 1024,
              field: "视场宽 65.5 kdu（设备单位）", units: 64 },
            { tag: "no units: pixels", status: {}, width: 1024, field: "物理尺寸未标定", units: 0 },
            { tag: "zero units: pixels", status: { imageDeviceUnitsPerPixel: 0 }, width: 512, field: "物理尺寸未标定", units: 0 }
        ]
    }
    function test_scale_and_data_bars(data) {
        const canvas = create({ semImage: { rows: previewRows(4), resolution: data.width, receivedRows: 4 },
                                sourceWidth: data.width, sourceHeight: data.width, scanStatus: data.status })
        const frame = find(canvas, "qml-images-micrograph-frame")
        const pixels = 72 / frame.width * data.width
        const du = pixels * data.units
        const expected = data.units === 0 ? String(Math.max(1, Math.round(pixels))) + " px"
                       : du >= 1000 ? String(Math.round(du / 100) / 10) + " kdu" : String(Math.max(1, Math.round(du))) + " du"
        compare(find(canvas, "qml-images-scale-bar-label").text, expected)
        compare(find(canvas, "qml-images-data-bar-text").text, data.width + "×" + data.width + " px  ·  " + data.field)
        verify(find(canvas, "qml-images-scale-bar").visible)
        canvas.showScaleLayer = false
        verify(!find(canvas, "qml-images-scale-bar").visible)
        verify(!find(canvas, "qml-images-data-bar").visible)
    }

    function test_toolbar_texts_data() {
        return [
            { tag: "preparing", status: { imageScanState: "preparing" }, connected: true, progress: "准备扫描" },
            { tag: "stopping", status: { imageScanState: "stopping" }, connected: true, progress: "停止中" },
            { tag: "completed", status: { imageScanState: "completed" }, connected: true, progress: "扫描完成" },
            { tag: "error", status: { imageScanState: "error", lastError: "timeout" }, connected: true,
              progress: "扫描错误", error: "timeout" },
            { tag: "no device", status: { imageScanState: "idle" }, connected: false, progress: "请先连接设备" },
            { tag: "rows", status: { imageScanState: "scanning", imageReceivedRows: 300.7, imageResolution: 1024 },
              connected: true, progress: "300 / 1024 行" },
            { tag: "rows without numbers", status: { imageScanState: "scanning", commandLogRecentError: "NAK" },
              connected: true, progress: "0 / 2048 行", error: "NAK" },
            { tag: "lines lost at a full queue", status: { imageScanState: "scanning", imageReceivedRows: 40,
                                                          imageResolution: 512, imageQueueDropNotice: "已丢弃 7 帧（队列已满）" },
              connected: true, progress: "40 / 512 行", drops: "已丢弃 7 帧（队列已满）" },
            { tag: "no lines lost", status: { imageScanState: "scanning", imageReceivedRows: 40, imageResolution: 512,
                                             imageQueueDropNotice: "" },
              connected: true, progress: "40 / 512 行" }
        ]
    }
    function test_toolbar_texts(data) {
        const canvas = create({ scanStatus: data.status, scanAvailable: data.connected, effectiveResolution: 2048 })
        compare(find(canvas, "qml-images-scan-progress").text, data.progress)
        const error = find(canvas, "qml-images-scan-error")
        compare(error.text, data.error || "")
        compare(error.visible, !!data.error)
        const drops = find(canvas, "qml-images-scan-drops")
        compare(drops.text, data.drops || "")
        compare(drops.visible, !!data.drops)
    }

    function test_scan_buttons() {
        const canvas = create({ scanAvailable: false })
        const start = find(canvas, "qml-images-start-scan-button")
        const spy = spyComponent.createObject(testCase, { target: canvas, signalName: "startScanRequested" })
        waitForRendering(canvas)
        compare(start.opacity, 0.48)
        mouseClick(start)
        compare(spy.count, 0)
        canvas.scanAvailable = true
        mouseClick(start)
        compare(spy.count, 1)
        canvas.imageScanActive = true
        verify(!start.visible)
        const stop = find(canvas, "qml-images-stop-scan-button")
        const stopSpy = spyComponent.createObject(testCase, { target: canvas, signalName: "stopScanRequested" })
        waitForRendering(canvas)
        mouseClick(stop)
        compare(stopSpy.count, 1)
        spy.destroy()
        stopSpy.destroy()
    }

    function test_placeholders() {
        const canvas = create({})
        const empty = find(canvas, "qml-images-empty-placeholder")
        const error = find(canvas, "qml-images-error-placeholder")
        verify(empty.visible)
        verify(!error.visible)
        compare(find(canvas, "qml-images-empty-title").text, "暂无图像")
        compare(find(canvas, "qml-images-empty-detail").text, "点击“开始扫描”后将在此显示图像")
        // No overlay context: no read-outs.
        verify(!find(canvas, "qml-images-coordinate-info").visible)
        verify(!find(canvas, "qml-images-scale-bar").visible)

        canvas.scanStatus = { imageScanState: "error" }
        verify(!empty.visible)
        verify(error.visible)
        compare(find(canvas, "qml-images-error-title").text, "扫描失败")
        compare(find(canvas, "qml-images-error-detail").text, "未获取到图像，请检查设备连接后重试")
        canvas.scanStatus = { imageScanState: "error", lastError: "设备未响应" }
        compare(find(canvas, "qml-images-error-detail").text, "设备未响应")
        const retry = find(canvas, "qml-images-retry-scan-button")
        const spy = spyComponent.createObject(testCase, { target: canvas, signalName: "startScanRequested" })
        waitForRendering(canvas)
        compare(retry.opacity, 0.46)
        mouseClick(retry)
        compare(spy.count, 0)
        canvas.scanAvailable = true
        mouseClick(retry)
        compare(spy.count, 1)
        spy.destroy()

        // Live rows hide both.
        canvas.semImage = { rows: previewRows(2), resolution: 256, receivedRows: 2 }
        verify(!empty.visible)
        verify(!error.visible)
        verify(find(canvas, "qml-images-coordinate-info").visible)
    }

    function test_wheel_zooms_about_the_pointer_only_with_the_zoom_tool() {
        const canvas = create({ semImage: { rows: previewRows(2), resolution: 256, receivedRows: 2 },
                                sourceWidth: 256, sourceHeight: 256 })
        const viewport = find(canvas, "qml-images-viewport")
        const frame = find(canvas, "qml-images-micrograph-frame")
        const spy = spyComponent.createObject(testCase, { target: canvas, signalName: "zoomRequested" })
        waitForRendering(canvas)
        mouseWheel(viewport, 100, 80, 0, 120)
        compare(spy.count, 0)
        canvas.selectedTool = "zoom"
        mouseWheel(viewport, 100, 80, 0, 120)
        mouseWheel(viewport, 300, 200, 0, -120)
        compare(spy.count, 2)
        const centreX = frame.x + frame.width * frame.scale / 2, centreY = frame.y + frame.height * frame.scale / 2
        fuzzyCompare(spy.signalArguments[0][0], 1.12, 1e-9)
        compare(spy.signalArguments[0][1], 100 - centreX)
        compare(spy.signalArguments[0][2], 80 - centreY)
        fuzzyCompare(spy.signalArguments[1][0], 1 / 1.12, 1e-9)
        compare(spy.signalArguments[1][1], 300 - centreX)
        compare(spy.signalArguments[1][2], 200 - centreY)
        spy.destroy()
    }

    function test_result_label() {
        const roi = { roiId: "box-1", kind: "roi", shape: "box", name: "区域1", color: "#FACC15",
                      x1: 10, y1: 10, x2: 60, y2: 40 }
        const canvas = create({ roiList: [roi], sourceWidth: 100, sourceHeight: 100,
                                analysisResults: { "box-1": { rows: [
                                    { element: "Fe", weightPercent: 72.34 }, { element: "Cr", weightPercent: 18.08 },
                                    { element: "Ni", weightPercent: 8.2 }, { element: "Mn", weightPercent: 1.1 }] } } })
        const label = find(canvas, "qml-images-roi-result-label")
        verify(label.visible)
        compare(label.label, "Fe 72.3 · Cr 18.1 · Ni 8.2 wt%")
        // Identified, not yet quantified: the elements, never "0.0 wt%".
        canvas.analysisResults = { "box-1": { rows: [{ element: "Al", weightPercent: 0 }, { element: "Fe", weightPercent: 0 },
                                                     { element: "Cr" }] } }
        compare(label.label, "Al · Fe · Cr（未定量）")
        canvas.analysisResults = {}
        verify(!label.visible)
    }

    // A label block of 60 x 20 in a 400 x 300 image: right of and below its anchor by 8 px,
    // flipped to the far side of the region where that would leave the image, clamped inside it
    // where neither side has room.
    function test_region_label_spot_data() {
        return [
            { tag: "room right and below", anchor: [100, 100], extent: [100, 100], spot: [108, 108] },
            { tag: "point at the right edge", anchor: [380, 100], extent: [380, 100], spot: [312, 108] },
            { tag: "point at the bottom edge", anchor: [100, 290], extent: [100, 290], spot: [108, 262] },
            { tag: "point in the bottom right corner", anchor: [399, 299], extent: [399, 299], spot: [331, 271] },
            // A box's label flips past the box's left or top side, not over the box.
            { tag: "box at the right edge", anchor: [390, 150], extent: [300, 120], spot: [232, 158] },
            { tag: "box at the bottom edge", anchor: [200, 295], extent: [150, 240], spot: [208, 212] },
            // A box filling the image: no side has room, the label keeps as near its anchor as it can.
            { tag: "box filling the image", anchor: [400, 300], extent: [0, 0], spot: [340, 280] },
            // An image too narrow for either side.
            { tag: "narrow image", anchor: [30, 10], extent: [30, 10], frame: [70, 300], spot: [10, 18] }
        ]
    }

    function test_region_label_spot(data) {
        const frame = data.frame || [400, 300]
        const spot = RegionLabels.place({ width: 60, height: 20 }, { x: data.anchor[0], y: data.anchor[1] },
                                        { left: data.extent[0], top: data.extent[1] }, { width: frame[0], height: frame[1] })
        compare([spot.x, spot.y], data.spot)
    }

    // Regions at each edge of a 100 x 100 image: their names and result lines stay inside it.
    function test_region_labels_stay_in_the_image_data() {
        const results = { rows: [{ element: "Fe", weightPercent: 72.34 }, { element: "Cr", weightPercent: 18.08 }] }
        return [
            { tag: "point at the right edge", roi: { shape: "point", x: 98, y: 40 } },
            { tag: "point at the bottom edge", roi: { shape: "point", x: 40, y: 99 } },
            { tag: "box in the bottom right corner", roi: { shape: "box", x1: 70, y1: 75, x2: 99, y2: 98 }, results: results },
            { tag: "line ending at the right edge", roi: { shape: "line", x1: 10, y1: 10, x2: 100, y2: 50 } },
            { tag: "box on the whole image", roi: { shape: "box", x1: 0, y1: 0, x2: 100, y2: 100 }, results: results }
        ]
    }

    function test_region_labels_stay_in_the_image(data) {
        const roi = Object.assign({ roiId: "r-1", kind: "roi", name: "区域1", color: "#FACC15" }, data.roi)
        const canvas = create({ roiList: [roi], sourceWidth: 100, sourceHeight: 100,
                                analysisResults: data.results ? { "r-1": data.results } : {} })
        const frame = find(canvas, "qml-images-micrograph-frame")
        const name = find(canvas, "qml-images-dynamic-overlay-label")
        const result = find(canvas, "qml-images-roi-result-label")
        verify(name.visible)
        compare(result.visible, !!data.results)
        const parts = result.visible ? [name, result] : [name]
        for (const item of parts) {
            const r = item.mapToItem(frame, 0, 0)
            verify(r.x >= 0 && r.y >= 0 && r.x + item.width <= frame.width + 0.5 && r.y + item.height <= frame.height + 0.5,
                   item.objectName + " at " + r.x + "," + r.y + " " + item.width + "x" + item.height
                   + " in " + frame.width + "x" + frame.height)
        }
        if (result.visible)
            compare(result.y, name.y + name.height + 2)
    }

    function test_grab_viewport() {
        const canvas = create({ semImage: { rows: previewRows(4), resolution: 256, receivedRows: 4 } })
        waitForRendering(canvas)
        let grabbed = null
        verify(canvas.grabViewport(result => grabbed = result))
        tryVerify(() => grabbed !== null)
        verify(String(grabbed.url) !== "")
        // A viewport without a size cannot be grabbed.
        const empty = create({ width: 0, height: 0 })
        verify(!empty.grabViewport(() => {}))
    }
}
