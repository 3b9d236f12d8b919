import QtQuick
import QtTest
import TyxDesktop

// The SEM preview (source size, fit, live rows from the top, stored image, markers and their
// selection), the live spectrum frame and the live analysis panel.
TestCase {
    id: testCase
    name: "AcquisitionLivePanels"
    width: 900
    height: 700
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: previewComponent; AcquisitionPreviewPanel {} }
    Component { id: spectrumComponent; AcquisitionLiveSpectrumPanel {} }
    Component { id: analysisComponent; AcquisitionLiveAnalysisPanel {} }
    Component { id: spyComponent; SignalSpy {} }

    Rectangle { id: assetSource; width: 64; height: 48; color: "#808080" }
    property string assetUrl: ""

    function initTestCase() {
        const path = qmlTestUtils.shotPath("acquisition-live-fixture-asset")
        grabImage(assetSource).save(path)
        assetUrl = "file://" + path
        assetSource.visible = false
    }

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const item = qmlTestUtils.findByObjectName(root, name)
        verify(item, name)
        return item
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
    }

    function makePreview(extra) {
        const preview = createTemporaryObject(previewComponent, testCase, Object.assign({
            tokens: tokens, width: 600, height: 446 }, extra || {}))
        verify(preview)
        return preview
    }

    function rows(count, width, grey) {
        const list = []
        for (let r = 0; r < count; ++r)
            list.push(new Array(width).fill(typeof grey === "function" ? grey(r) : grey))
        return list
    }

    // ---- preview ----

    function test_source_size_data() {
        const asset = { fileUrl: "file:///x.png", width: 800, height: 600 }
        return [
            { tag: "resolution", sem: { rows: rows(2, 4, 0), resolution: 512.7 }, asset: null, size: [512, 512] },
            { tag: "width and height", sem: { rows: rows(2, 4, 0), width: 640, height: 480 }, asset: null, size: [640, 480] },
            { tag: "stored image", sem: {}, asset: asset, size: [800, 600] },
            { tag: "live rows", sem: { rows: rows(3, 7, 0), resolution: "x" }, asset: asset, size: [800, 600] },
            { tag: "live rows only", sem: { rows: rows(3, 7, 0) }, asset: null, size: [7, 3] },
            { tag: "an empty first row", sem: { rows: [[]] }, asset: null, size: [1, 1] },
            { tag: "nothing", sem: {}, asset: null, size: [1, 1] }
        ]
    }

    function test_source_size(data) {
        const preview = makePreview({ semImage: data.sem, historicalAsset: data.asset })
        compare([preview.sourceWidth, preview.sourceHeight], data.size)
        compare(preview.aspect, Math.max(0.1, data.size[0] / data.size[1]))
    }

    function test_fit_in_the_viewport_data() {
        return [
            { tag: "wide image", sem: { rows: rows(1, 4, 0), width: 2000, height: 500 } },
            { tag: "tall image", sem: { rows: rows(1, 4, 0), width: 100, height: 1000 } },
            { tag: "square", sem: { rows: rows(1, 4, 0), resolution: 1024 } }
        ]
    }

    function test_fit_in_the_viewport(data) {
        const preview = makePreview({ semImage: data.sem })
        waitForRendering(preview)
        const viewport = find(preview, "qml-acquisition-sem-viewport")
        const frame = find(preview, "qml-acquisition-micrograph-frame")
        const w = Math.round(Math.max(1, Math.min(viewport.width - 24, (viewport.height - 24) * preview.aspect)))
        compare(frame.width, w)
        compare(frame.height, Math.round(Math.max(1, w / preview.aspect)))
        compare(frame.x, Math.round((viewport.width - frame.width) / 2))
        compare(frame.y, Math.round((viewport.height - frame.height) / 2))
        verify(frame.width <= viewport.width - 24 && frame.height <= viewport.height - 24 + 1)
    }

    // 128 of 512 rows received: the top quarter holds them, the rest stays black.
    function test_live_rows_from_the_top() {
        const received = rows(128, 512, r => r < 64 ? 200 : 100)
        const preview = makePreview({ semImage: { rows: received, resolution: 512, receivedRows: 128 } })
        const canvas = find(preview, "qml-acquisition-sem-canvas")
        verify(canvas.visible)
        tryVerify(() => canvas.available)
        tryVerify(() => canvas.paintedRows > 0)
        waitForRendering(preview)
        const frame = find(preview, "qml-acquisition-micrograph-frame")
        const origin = frame.mapToItem(preview, 0, 0)
        const image = grabImage(preview)
        const grey = (x, y) => image.pixel(Math.round(origin.x + x), Math.round(origin.y + y)).r * 255
        const filled = Math.round(frame.height / 4)
        verify(Math.abs(grey(frame.width / 2, filled / 4) - 200) <= 4, "top " + grey(frame.width / 2, filled / 4))
        verify(Math.abs(grey(frame.width / 3, filled * 3 / 4) - 100) <= 4, "second " + grey(frame.width / 3, filled * 3 / 4))
        for (const y of [filled + 3, frame.height / 2, frame.height - 4])
            verify(Qt.colorEqual(image.pixel(Math.round(origin.x + frame.width / 2), Math.round(origin.y + y)), "#05070A"), "row " + y)
        // The stored image gives way to the live rows.
        preview.historicalAsset = { fileUrl: assetUrl, width: 64, height: 48 }
        verify(!find(preview, "qml-acquisition-historical-image").visible)
    }

    function test_large_live_image_painted_in_256_cells() {
        const preview = makePreview({ width: 460, height: 480, semImage: { rows: rows(1024, 1024, 90), resolution: 1024, receivedRows: 1024 } })
        const canvas = find(preview, "qml-acquisition-sem-canvas")
        tryVerify(() => canvas.paintedRows > 0)
        verify(find(preview, "qml-acquisition-micrograph-frame").width >= 256)
        compare([canvas.paintedColumns, canvas.paintedRows], [256, 256])
    }

    function test_stored_image_and_placeholder() {
        const preview = makePreview()
        const placeholder = find(preview, "qml-acquisition-sem-empty-placeholder")
        const stored = find(preview, "qml-acquisition-historical-image")
        const layer = find(preview, "qml-acquisition-roi-overlay-layer")
        preview.roiOverlays = [{ roiId: "p1", x: 5, y: 5 }]
        verify(placeholder.visible)
        verify(!layer.visible)
        // An asset without a URL is never shown.
        preview.historicalAsset = { fileUrl: "", width: 64, height: 48 }
        verify(placeholder.visible)
        verify(!stored.visible)
        preview.historicalAsset = { fileUrl: assetUrl, width: 64, height: 48 }
        verify(!placeholder.visible)
        verify(stored.visible)
        verify(layer.visible)
        tryCompare(stored, "status", Image.Ready)
        compare(stored.width, find(preview, "qml-acquisition-micrograph-frame").width)
        preview.historicalAsset = null
        waitForRendering(preview)
        const navigate = spy(preview, "requestNavigateToImages")
        const cta = find(preview, "qml-acquisition-sem-empty-cta")
        compare([cta.width, cta.height], [140, 32])
        mouseClick(cta)
        compare(navigate.count, 1)
    }

    readonly property var markerRows: [
        { roiId: "b1", shape: "rectangle", x1: 100, y1: 100, x2: 300, y2: 200, status: "queued", name: "区域1" },
        { id: "g1", geometry: { shape: "grid", x1: 10, y1: 10, x2: 20, y2: 30 }, status: "completed", label: "网格" },
        { overlayId: "l1", type: "line", x1: 0, y1: 0, x2: 512, y2: 512, status: "failed" },
        { roiId: "p1", x: 256, y: 0, color: "#8B5CF6" },
        { roiId: "p2", geometry: { x1: 128, y1: 128 }, dotColor: "#EC4899", status: "running" },
        { roiId: "m1", kind: "mark", x: 5, y: 5 },
        { roiId: "n1", kind: null, shape: "box", x1: 1, y1: 1, x2: 2, y2: 2, status: "scanning" }
    ]

    function makeMarkedPreview(extra) {
        const preview = makePreview(Object.assign({
            semImage: { rows: rows(4, 4, 50), resolution: 512 }, roiOverlays: markerRows }, extra || {}))
        waitForRendering(preview)
        return preview
    }

    function test_marker_shapes_and_colours_data() {
        return [
            { tag: "rectangle queued", id: "b1", shape: "box", colour: "warning500", caption: "区域1" },
            { tag: "grid in the geometry", id: "g1", shape: "box", colour: "primary500", caption: "网格" },
            { tag: "line by type failed", id: "l1", shape: "line", colour: "danger500", caption: "" },
            { tag: "point with its own colour", id: "p1", shape: "point", colour: "#8B5CF6", caption: "p1" },
            { tag: "point running", id: "p2", shape: "point", colour: "success500", caption: "p2" },
            { tag: "box scanning, null kind", id: "n1", shape: "box", colour: "success500", caption: "n1" }
        ]
    }

    function test_marker_shapes_and_colours(data) {
        const preview = makeMarkedPreview()
        const marker = find(preview, "qml-acquisition-roi-" + data.id)
        compare(marker.shape, data.shape)
        verify(Qt.colorEqual(marker.statusColour, data.colour[0] === "#" ? data.colour : tokens.palette[data.colour]),
               String(marker.statusColour))
        compare(marker.caption, data.caption)
        // Only the shown shape carries its name.
        for (const shape of ["box", "point", "line"]) {
            const found = qmlTestUtils.findByObjectName(marker, "qml-acquisition-roi-" + shape + "-shape")
            compare(!!found, shape === data.shape, shape)
        }
        verify(!qmlTestUtils.findByObjectName(preview, "qml-acquisition-roi-m1"), "a mark is not a region")
    }

    function test_marker_geometry() {
        const preview = makeMarkedPreview()
        const frame = find(preview, "qml-acquisition-micrograph-frame")
        const scale = frame.width / 512
        const box = find(find(preview, "qml-acquisition-roi-b1"), "qml-acquisition-roi-box-shape")
        fuzzyCompare(box.x, 100 * scale, 1e-9)
        fuzzyCompare(box.width, 200 * scale, 1e-9)
        compare([box.opacity, box.border.width, box.radius], [0.10, 2, 2])
        // Coordinates from the geometry when the row has none.
        const p2 = find(preview, "qml-acquisition-roi-p2")
        fuzzyCompare(p2.px, 128 * scale, 1e-9)
        const point = find(p2, "qml-acquisition-roi-point-shape")
        compare(point.width, 18)
        fuzzyCompare(point.x + 9, 128 * scale, 1e-9)
        // The caption sits right of and below the second corner.
        const caption = find(preview, "qml-acquisition-roi-caption-b1")
        fuzzyCompare(caption.x, 300 * scale + 8, 1e-9)
        fuzzyCompare(caption.y, 200 * scale + 8, 1e-9)
        verify(Qt.colorEqual(caption.color, tokens.palette.warning500))
        // A point at y = 0 is at the top, or at the bottom edge with the origin bottom left.
        const p1 = find(preview, "qml-acquisition-roi-p1")
        compare(p1.py, 0)
        preview.coordinateSpace = "image-pixel-bottom-left"
        compare(p1.py, frame.height)
        fuzzyCompare(box.y, (512 - 200) * scale, 1e-9)
    }

    function test_selected_marker() {
        const preview = makeMarkedPreview({ selectedObjectId: "b1", selectedObject: { id: "b1", name: "区域1", status: "scanning" } })
        const marker = find(preview, "qml-acquisition-roi-selected-b1")
        // The selected object's status wins over the overlay's.
        verify(Qt.colorEqual(marker.statusColour, tokens.palette.success500))
        const box = find(marker, "qml-acquisition-roi-box-shape")
        compare([box.opacity, box.border.width], [0.20, 3])
        verify(Qt.colorEqual(box.border.color, "#FFFFFF"))
        verify(Qt.colorEqual(find(preview, "qml-acquisition-roi-caption-b1").color, "#FFFFFF"))
        compare(find(preview, "qml-acquisition-preview-selected-name").text, "区域1")
        preview.selectedObjectId = "p1"
        preview.selectedObject = { id: "p1" }
        const point = find(find(preview, "qml-acquisition-roi-selected-p1"), "qml-acquisition-roi-point-shape")
        compare([point.width, point.border.width], [24, 3])
        compare(find(preview, "qml-acquisition-preview-selected-name").text, "p1")
        preview.selectedObjectId = "l1"
        preview.selectedObject = { id: "l1", name: "线1" }
        const caption = find(preview, "qml-acquisition-roi-caption-l1")
        compare(caption.style, Text.Outline)
        verify(Qt.colorEqual(caption.styleColor, "#111827"))
        compare(find(find(preview, "qml-acquisition-roi-selected-l1"), "qml-acquisition-roi-line-shape").lineWidth, 4)
        preview.selectedObject = { id: "" }
        compare(find(preview, "qml-acquisition-preview-selected-name").text, "未命名 ROI")
        preview.selectedObject = null
        compare(find(preview, "qml-acquisition-preview-selected-name").text, "未选择")
    }

    function test_marker_click_and_lock() {
        const preview = makeMarkedPreview()
        const selected = spy(preview, "objectSelected")
        const point = find(find(preview, "qml-acquisition-roi-p2"), "qml-acquisition-roi-point-shape")
        // The click area reaches 5 px beyond the circle.
        mouseClick(point, point.width + 4, point.height / 2)
        // A box under the box around a diagonal line still takes its click; the line takes its own.
        const box = find(find(preview, "qml-acquisition-roi-b1"), "qml-acquisition-roi-box-shape")
        mouseClick(box, box.width - 4, 4)
        const line = find(find(preview, "qml-acquisition-roi-l1"), "qml-acquisition-roi-line-shape")
        mouseClick(line, line.width / 2, line.height / 2)
        compare(selected.signalArguments.map(a => a[0]), ["p2", "b1", "l1"])
        // A pointing hand only while a click can select.
        let boxArea = null
        for (let i = 0; i < box.children.length; ++i)
            if (box.children[i].cursorShape !== undefined)
                boxArea = box.children[i]
        compare(boxArea.cursorShape, Qt.PointingHandCursor)
        preview.selectionLocked = true
        compare(boxArea.cursorShape, Qt.ArrowCursor)
        mouseClick(point)
        mouseClick(line, line.width / 2, line.height / 2)
        compare(selected.count, 3)
    }

    // ---- live spectrum ----

    function test_live_spectrum() {
        const panel = createTemporaryObject(spectrumComponent, testCase, {
            tokens: tokens, width: 800, height: 400, spectrumCounts: [1, 5, 9, 5, 1], channelNum: 2048, maxEnergyKeV: 30,
            liveTimeSeconds: 12, calCToE: [0, 0.01], calEToC: [0, 100], peakLabels: [{ element: "Fe", energy: 6.4 }] })
        const chart = find(panel, "qml-acquisition-spectrum-canvas")
        compare(chart.measuredCounts, [1, 5, 9, 5, 1])
        compare([chart.channelCount, chart.maxEnergyKev, chart.liveTimeSeconds], [2048, 30, 12])
        compare(chart.emptyHint, "等待采集谱图…")
        compare(chart.fittedCounts, [])
        verify(chart.zoomEnabled)
        verify(chart.height >= 286)
        const reset = find(panel, "qml-acquisition-spectrum-reset-zoom")
        compare(reset.tip, "重置缩放")
        // A zoomed view is reset when a run starts, and locked while it runs.
        chart.viewMinFrac = 0.3
        chart.viewMaxFrac = 0.5
        panel.acquiring = true
        compare([chart.viewMinFrac, chart.viewMaxFrac], [0, 1])
        verify(!chart.zoomEnabled)
        verify(!reset.enabled)
        compare(reset.opacity, 0.4)
        compare(reset.tip, "采集中已锁定全幅（不可缩放）")
        verify(find(chart, "qml-analysis-spectrum-zoom-locked-badge").visible)
        // The end of the run keeps the view.
        chart.viewMinFrac = 0.2
        panel.acquiring = false
        compare(chart.viewMinFrac, 0.2)
        waitForRendering(panel)
        mouseClick(find(panel, "qml-acquisition-spectrum-reset-zoom-area"))
        compare(chart.viewMinFrac, 0)
    }

    function test_live_spectrum_menus_only_ask() {
        const panel = createTemporaryObject(spectrumComponent, testCase, { tokens: tokens, width: 800, height: 400 })
        waitForRendering(panel)
        const x = spy(panel, "xAxisModeChangeRequested")
        const xLabel = find(panel, "qml-acquisition-spectrum-x-axis-mode")
        compare(xLabel.text, "X：道址")
        mouseClick(xLabel)
        const energy = find(panel, "qml-acquisition-spectrum-x-axis-mode-energy")
        tryVerify(() => energy.visible)
        mouseClick(energy)
        compare(x.signalArguments[0][0], "energy")
        compare(panel.xAxisMode, "channel")
        panel.xAxisMode = "energy"
        panel.yAxisMode = "countRate"
        compare(xLabel.text, "X：能量")
        compare(find(panel, "qml-acquisition-spectrum-y-axis-mode").text, "Y：计数率")
    }

    // ---- live analysis ----

    function makeAnalysis(extra) {
        return createTemporaryObject(analysisComponent, testCase, Object.assign({ tokens: tokens, width: 316, height: 510 }, extra || {}))
    }

    function test_constraint_banner_data() {
        return [
            { tag: "empty", c: {}, shown: false },
            { tag: "blind", c: { active: false }, shown: true, green: false, title: "盲发现全表 · 未按候选集约束",
              hint: "未选候选集，按真实谱峰识别全表元素（切样品会看到各自的真实元素）。" },
            { tag: "candidates", c: { active: true, count: 3, symbols: ["Fe", "Cr", "Ni"] }, shown: true, green: true,
              title: "已约束 · 识别只在你选的 3 个元素内",
              hint: "候选集：Fe Cr Ni。切样品/调阈值都只会在这些元素里出结果；想发现真实元素，请到「元素选择」清空或改选。" },
            { tag: "exclusions", c: { active: true, count: 0, excludedCount: 2, excludedSymbols: ["Au", "Pd"] }, shown: true,
              green: true, title: "已排除 · 已过滤 2 个元素", hint: "排除集：Au Pd。识别仍按全表发现，结果不会显示这些已排除元素。" },
            { tag: "active not exactly true", c: { active: "yes", count: 3 }, shown: true, green: false,
              title: "盲发现全表 · 未按候选集约束", hint: "未选候选集，按真实谱峰识别全表元素（切样品会看到各自的真实元素）。" }
        ]
    }

    function test_constraint_banner(data) {
        const panel = makeAnalysis({ identifyConstraint: data.c })
        const banner = find(panel, "qml-acquisition-live-analysis-constraint-banner")
        compare(banner.visible, data.shown)
        if (!data.shown)
            return
        compare(banner.title, data.title)
        compare(banner.hint, data.hint)
        verify(Qt.colorEqual(banner.color, data.green ? "#DCFCE7" : "#FEF3C7"))
        verify(Qt.colorEqual(banner.border.color, data.green ? "#86EFAC" : "#FCD34D"))
    }

    function test_sufficiency_data() {
        return [
            { tag: "quantitative", s: { level: "quantitative" }, text: "可定量", fill: "#DCFCE7", hint: "计数已充分，可进入分析与定量。" },
            { tag: "qualitative", s: { level: "qualitative", limitingSymbol: "Mn" }, text: "可定性", fill: "#DBEAFE",
              hint: "元素可信；Mn 净计数偏低，定量精度有限，建议继续采集。" },
            { tag: "qualitative without symbol", s: { level: "qualitative" }, text: "可定性", fill: "#DBEAFE",
              hint: "元素可信；净计数偏低，定量精度有限，建议继续采集。" },
            { tag: "insufficient", s: { level: "insufficient" }, text: "计数不足", fill: "#FEF3C7",
              hint: "计数不足，元素识别尚不稳定，请继续采集。" },
            { tag: "missing", s: {}, text: "等待计数…", fill: "neutral100", hint: "开始采集后实时更新。" }
        ]
    }

    function test_sufficiency(data) {
        const badge = find(makeAnalysis({ sufficiency: data.s }), "qml-acquisition-sufficiency-level")
        compare(badge.text, data.text)
        compare(badge.hint, data.hint)
        compare(badge.height, 58)
        verify(Qt.colorEqual(badge.color, data.fill[0] === "#" ? data.fill : tokens.palette[data.fill]))
    }

    function test_pills_contents_and_targets() {
        const panel = makeAnalysis()
        verify(find(panel, "qml-acquisition-detected-empty").visible)
        verify(!find(panel, "qml-acquisition-live-quant-rows").visible)
        verify(find(panel, "qml-acquisition-targets-empty").visible)
        panel.detectedElements = ["Fe", "Cr"]
        panel.liveQuantRows = [{ element: "Fe", weightPercent: 120 }, { element: "Cr", weightPercent: 18.46 }]
        panel.targetElements = [{ symbol: "Fe", detected: true, netCounts: 12345 }, { symbol: "Cr", detected: true, netCounts: 1234 },
                                { symbol: "Mn", detected: true, netCounts: 950 }, { symbol: "Ni", detected: false, netCounts: 99 }]
        waitForRendering(panel)
        verify(!find(panel, "qml-acquisition-detected-empty").visible)
        compare(find(panel, "qml-acquisition-detected-Fe").height, 22)
        verify(find(panel, "qml-acquisition-detected-Cr").x > find(panel, "qml-acquisition-detected-Fe").x)
        const fe = find(panel, "qml-acquisition-live-quant-row-Fe")
        compare(fe.fill, 1)
        compare(fe.valueText, "120.0 wt%")
        compare(find(panel, "qml-acquisition-live-quant-row-Cr").valueText, "18.5 wt%")
        compare(["Fe", "Cr", "Mn", "Ni"].map(s => find(panel, "qml-acquisition-target-" + s).resultText),
                ["12K 净", "1.2K 净", "950 净", "未检出"])
        // The live contents stand before the targets.
        const quant = find(panel, "qml-acquisition-live-quant-rows")
        verify(quant.visible)
        verify(quant.y < find(panel, "qml-acquisition-target-Fe").y)
        verify(!find(panel, "qml-acquisition-targets-empty").visible)
    }

    function test_format_counts_data() {
        return [
            { tag: "below a thousand", v: 950, text: "950" }, { tag: "rounded", v: 999.4, text: "999" },
            { tag: "thousands", v: 1234, text: "1.2K" }, { tag: "ten thousands", v: 12345, text: "12K" },
            { tag: "not a number", v: "x", text: "0" }, { tag: "missing", v: undefined, text: "0" }
        ]
    }

    function test_format_counts(data) {
        compare(makeAnalysis().formatCounts(data.v), data.text)
    }
}
