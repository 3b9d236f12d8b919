import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The acquisition page on fake handlers: its sizes, the guarded reads and their defaults, the
// selection functions and the planned point count, the empty states, start, stop, the frozen
// selection and the axis-mode saves.
TestCase {
    id: testCase
    name: "AcquisitionPage"
    width: 1500
    height: 1000
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: acquisitionComponent; FakeAcquisitionActions {} }
    Component { id: imageComponent; FakeImageActions {} }
    Component { id: toolsComponent; FakeToolsActions {} }
    Component { id: sessionHubComponent; FakeSessionHubActions {} }
    Component { id: pageComponent; AcquisitionPage {} }

    Rectangle { id: assetSource; width: 64; height: 48; color: "#556677" }
    // A stored SEM image that exists, written once.
    property string assetUrl: ""

    function initTestCase() {
        const path = qmlTestUtils.shotPath("acquisition-page-fixture-asset")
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

    readonly property var threeObjects: [
        { id: "p1", name: "点1", type: "point", kind: "point", status: "idle", color: "#1976D2" },
        { id: "a1", name: "区域1", type: "area", kind: "rectangle", status: "completed", color: "#22C55E" },
        { id: "l1", name: "线1", type: "line", kind: "line", status: "idle", color: "#F59E0B" }
    ]

    // A page on a bridge with every handler the page reads; `o` overrides handler properties.
    function makePage(o) {
        const opts = o || {}
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const acquisition = createTemporaryObject(acquisitionComponent, testCase, Object.assign({
            hasActiveProject: true, analysisObjects: threeObjects,
            answers: { applyAcquisitionParameters: true, startAcquisition: true, startAcquisitionFor: true }
        }, opts.acquisition || {}))
        const images = createTemporaryObject(imageComponent, testCase, opts.images || {})
        const tools = createTemporaryObject(toolsComponent, testCase, opts.tools || {})
        const hub = createTemporaryObject(sessionHubComponent, testCase, opts.hub || {})
        bridge.acquisitionActions = acquisition
        bridge.imageActions = images
        bridge.toolsActions = tools
        bridge.sessionHubActions = hub
        const page = createTemporaryObject(pageComponent, testCase, {
            bridge: bridge, tokens: tokens, width: opts.width || 1500, height: opts.height || 1000 })
        verify(page)
        return { page: page, bridge: bridge, acquisition: acquisition, images: images, tools: tools, hub: hub }
    }

    // What the page did, beside asking the start gate (which test_start_gate checks).
    function actionCalls(handler) {
        return handler.calls.filter(call => call.name !== "checkStart")
    }

    function callNames(handler) {
        return actionCalls(handler).map(call => call.name)
    }

    function test_sizes_data() {
        return [
            // A short page shares its height between the rows (16 + 360 + 12 + 296 + 16 = 700); the
            // earlier 408 + 340 ran 92 px past its bottom, under the footer.
            { tag: "1399 x 700", width: 1399, height: 700, left: 252, selector: 194, status: 264, right: 304, top: 360, bottom: 296 },
            { tag: "1400 x 700", width: 1400, height: 700, left: 272, selector: 206, status: 280, right: 316, top: 360, bottom: 296 },
            // The page of a 1280 x 800 window.
            { tag: "1280 x 688", width: 1280, height: 688, left: 252, selector: 194, status: 264, right: 304, top: 360, bottom: 284 },
            { tag: "1399 x 1000", width: 1399, height: 1000, left: 252, selector: 194, status: 264, right: 304, top: 446, bottom: 510 },
            { tag: "1400 x 1000", width: 1400, height: 1000, left: 272, selector: 206, status: 280, right: 316, top: 446, bottom: 510 }
        ]
    }

    function test_sizes(data) {
        const page = makePage({ width: data.width, height: data.height }).page
        compare([page.leftColumnWidth, page.selectorWidth, page.statusWidth, page.rightColumnWidth],
                [data.left, data.selector, data.status, data.right])
        compare([page.topRowHeight, page.bottomRowHeight], [data.top, data.bottom])
        waitForRendering(page)
        compare(find(page, "qml-acquisition-left-column").width, data.left)
        compare(find(page, "qml-acquisition-object-selector").width, data.selector)
        compare(find(page, "qml-acquisition-status-panel").width, data.status)
        compare(find(page, "qml-acquisition-ratemeter-panel").width, data.right)
        compare(find(page, "qml-acquisition-live-analysis-panel").width, data.right)
        compare(find(page, "qml-acquisition-top-row").height, data.top)
        compare(find(page, "qml-acquisition-parameters-panel").height, data.top)
        compare(find(page, "qml-acquisition-bottom-row").height, data.bottom)
        const bottomRow = find(page, "qml-acquisition-bottom-row")
        verify(bottomRow.mapToItem(page, 0, bottomRow.height).y <= page.height - 16, "the bottom row ends inside the page")
        // The fixed columns hold; the preview takes the rest.
        compare(find(page, "qml-acquisition-preview-panel").width,
                data.width - 32 - data.left - data.selector - data.status - data.right - 48)
    }

    function test_without_bridge_or_handlers() {
        for (const bridge of [null, createTemporaryObject(bridgeComponent, testCase)]) {
            const page = createTemporaryObject(pageComponent, testCase, { bridge: bridge, tokens: tokens, width: 1400, height: 900 })
            waitForRendering(page)
            compare(page.acquiring, false)
            compare(page.analysisObjects, [])
            compare(page.selectedObjectId, "")
            compare(page.hasActiveProject, false)
            compare(page.coordinateSpace, "image-pixel")
            compare(page.remainingTime, "--:--:--")
            compare(page.scanMode, "auto")
            compare(page.channelNum, 4096)
            compare(page.maxEnergyKev, 20)
            compare(page.spectrumAxisMode, "channel")
            compare(page.spectrumValueMode, "counts")
            verify(find(page, "qml-acquisition-no-project-state").visible)
            compare(page.startAcquisition(), false)
            page.selectObject("x")
            page.saveDisplayMode("spectrumAxisMode", "energy")
            mouseClick(find(page, "qml-empty-state-primary"))
        }
    }

    function test_snapshot_defaults_data() {
        return [
            { tag: "missing", snapshot: {} },
            { tag: "null", snapshot: { progress: null, liveTime: null, scanMode: null, remainingTime: null, channelNum: null,
                                       spectrumCounts: null, calCToE: null, sufficiency: null } },
            { tag: "not finite or empty", snapshot: { progress: "x", liveTime: NaN, realTime: Infinity, deadTime: "n/a",
                                                      scanMode: "", remainingTime: "", channelNum: "many", totalCount: {} } },
            { tag: "lists without a length", snapshot: { spectrumCounts: 5, peakLabels: true, rateHistory: {},
                                                         detectedElements: "Fe", calCToE: 3, identifyConstraint: [1] } }
        ]
    }

    function test_snapshot_defaults(data) {
        const page = makePage({ acquisition: { acquisitionSnapshot: data.snapshot } }).page
        compare([page.progress, page.liveTime, page.realTime, page.processTime, page.countRate, page.deadTime],
                [0, 0, 0, 0, 0, 0])
        compare([page.totalCount, page.targetPulseCount, page.framesDone, page.pointSpectrumTotalCount], [0, 0, 0, 0])
        compare([page.remainingTime, page.scanMode, page.channelNum], ["--:--:--", "auto", 4096])
        compare([page.spectrumCounts.length, page.peakLabels.length, page.rateHistory.length,
                 page.detectedElements.length, page.calCToE.length, page.calEToC.length], [0, 0, 0, 0, 0, 0])
        compare(Object.keys(page.sufficiency).length, 0)
        compare(Object.keys(page.identifyConstraint).length, 0)
    }

    function test_snapshot_values_reach_the_panels() {
        const f = makePage({ acquisition: {
            acquisitionRunning: true, selectedObjectId: "p1",
            acquisitionParameters: { energyMaxKev: 30 },
            acquisitionSnapshot: { progress: 42, liveTime: 12, realTime: 15, countRate: 750, deadTime: 0.25,
                                   scanMode: "live-time", targetLiveTimeS: 60, totalCount: 5000000000, channelNum: 2048,
                                   spectrumCounts: [1, 2, 3], calCToE: [0, 0.01], detectedElements: ["Fe", "Cr"],
                                   sufficiency: { level: "qualitative" }, queueDropNotice: "已丢弃 3 帧（队列已满）" } },
            hub: { deviceStatus: { deviceModel: "SDD-30" } } })
        const page = f.page
        const status = find(page, "qml-acquisition-status-panel")
        compare([status.progress, status.liveTime, status.realTime, status.countRate, status.scanMode],
                [42, 12, 15, 750, "live-time"])
        compare(status.totalCount, 5000000000)
        compare(status.queueDropNotice, "已丢弃 3 帧（队列已满）")
        const spectrum = find(page, "qml-acquisition-live-spectrum-panel")
        compare([spectrum.channelNum, spectrum.maxEnergyKeV, spectrum.liveTimeSeconds], [2048, 30, 12])
        compare(spectrum.spectrumCounts, [1, 2, 3])
        compare(find(page, "qml-acquisition-ratemeter-panel").detectorName, "SDD-30")
        compare(find(page, "qml-acquisition-live-analysis-panel").detectedElements, ["Fe", "Cr"])
        f.acquisition.acquisitionSnapshot = { liveTime: 0 }
        compare(spectrum.liveTimeSeconds, 1)
        compare(status.queueDropNotice, "")
        f.acquisition.acquisitionParameters = { energyMaxKev: 0 }
        compare(page.maxEnergyKev, 20)
    }

    function test_normalize_object_kind_data() {
        return [
            { tag: "line", raw: "line", kind: "line" }, { tag: "MultiLine", raw: "MultiLine", kind: "line" },
            { tag: "area", raw: "area", kind: "area" }, { tag: "Rectangle", raw: "Rectangle", kind: "area" },
            { tag: "polygon", raw: "polygon", kind: "area" }, { tag: "grid", raw: "grid", kind: "area" },
            { tag: "point", raw: "point", kind: "point" }, { tag: "unknown", raw: "spiral", kind: "point" },
            { tag: "null", raw: null, kind: "point" }
        ]
    }

    function test_normalize_object_kind(data) {
        const page = makePage().page
        compare(page.normalizeObjectKind(data.raw), data.kind)
    }

    function test_selection_functions() {
        const f = makePage()
        const page = f.page
        // Nothing selected: the first row.
        compare(page.selectedObject().id, "p1")
        compare(page.selectedObjectKind(), "point")
        f.acquisition.selectedObjectId = "l1"
        compare(page.selectedObject().id, "l1")
        compare(page.selectedObjectKind(), "line")
        compare(find(page, "qml-acquisition-parameters-panel").objectKind, "line")
        // The kind by an alternative identifier, and "kind" when "type" is missing.
        f.acquisition.analysisObjects = [{ id: "o1", type: "point" }, { id: "o2", roiId: "r2", kind: "grid" }]
        f.acquisition.selectedObjectId = "r2"
        compare(page.selectedObjectKind(), "area")
        compare(page.selectedObject().id, "o1")
        f.acquisition.selectedObjectId = "gone"
        compare(page.selectedObjectKind(), "point")
        f.acquisition.analysisObjects = []
        compare(page.selectedObject(), null)
        compare(page.selectedObjectKind(), "point")
    }

    function test_historical_asset_data() {
        const asset = { imageAssetId: "img-1", fileUrl: assetUrl, width: 1024, height: 768 }
        return [
            { tag: "found by roiId", overlays: [{ roiId: "p1", imageAssetId: "img-1" }], assets: [asset], expected: "img-1" },
            { tag: "found by id", overlays: [{ id: "p1", imageAssetId: "img-1" }], assets: [asset], expected: "img-1" },
            { tag: "live acquisition", overlays: [{ roiId: "p1", imageAssetId: "live-acquisition" }], assets: [asset], expected: "" },
            { tag: "no asset id", overlays: [{ roiId: "p1" }], assets: [asset], expected: "" },
            { tag: "asset without url", overlays: [{ roiId: "p1", imageAssetId: "img-1" }],
              assets: [{ imageAssetId: "img-1", fileUrl: "" }, asset], expected: "img-1" },
            { tag: "only an empty url", overlays: [{ roiId: "p1", imageAssetId: "img-1" }],
              assets: [{ imageAssetId: "img-1", fileUrl: "" }], expected: "" },
            { tag: "other object", overlays: [{ roiId: "a1", imageAssetId: "img-1" }], assets: [asset], expected: "" }
        ]
    }

    function test_historical_asset(data) {
        const f = makePage({ acquisition: { selectedObjectId: "p1" }, images: { imageOverlays: data.overlays, imageAssets: data.assets } })
        const found = f.page.selectedObjectHistoricalAsset()
        compare(found ? found.imageAssetId : "", data.expected)
        const preview = find(f.page, "qml-acquisition-preview-panel")
        compare(preview.historicalAsset ? preview.historicalAsset.imageAssetId : "", data.expected)
    }

    function test_roi_pixel_span_data() {
        return [
            { tag: "by roiId", overlay: { roiId: "l1", x1: 10, y1: 10, x2: 110, y2: 40 }, span: [100, 30] },
            { tag: "by overlayId, reversed and rounded", overlay: { overlayId: "l1", x1: 50.4, y1: 9, x2: 10, y2: 2.2 }, span: [40, 7] },
            { tag: "a coordinate missing", overlay: { id: "l1", x1: 1, y1: 1, x2: 5 }, span: [0, 0] },
            { tag: "not finite", overlay: { id: "l1", x1: 1, y1: 1, x2: "x", y2: 5 }, span: [0, 0] },
            { tag: "no match", overlay: { id: "other", x1: 0, y1: 0, x2: 5, y2: 5 }, span: [0, 0] }
        ]
    }

    function test_roi_pixel_span(data) {
        const f = makePage({ acquisition: { selectedObjectId: "l1" }, images: { imageOverlays: [data.overlay] } })
        const span = f.page.selectedRoiPixelSpan()
        compare([span.spanX, span.spanY], data.span)
        const panel = find(f.page, "qml-acquisition-parameters-panel")
        compare([panel.sampleSpanX, panel.sampleSpanY], data.span)
    }

    function test_planned_points_data() {
        return [
            { tag: "line 100 x 30 standard", type: "line", tier: "standard", box: [10, 10, 110, 40], points: 51 },
            { tag: "area 100 x 30 standard", type: "area", tier: "standard", box: [10, 10, 110, 40], points: 816 },
            { tag: "area 3 x 3 turbo", type: "area", tier: "turbo", box: [0, 0, 3, 3], points: 16 },
            { tag: "area 100 x 30 fine", type: "area", tier: "fine", box: [0, 0, 100, 30], points: 101 * 31 },
            { tag: "unknown tier counts as fine", type: "line", tier: "warp", box: [0, 0, 20, 0], points: 21 },
            { tag: "flat area", type: "area", tier: "fine", box: [0, 0, 20, 0], points: 0 },
            { tag: "point", type: "point", tier: "turbo", box: [0, 0, 20, 20], points: 0 }
        ]
    }

    function test_planned_points(data) {
        const group = data.type === "line" ? "line" : "map"
        const parameters = {}
        parameters[group] = { samplingSpeed: data.tier }
        const f = makePage({
            acquisition: { analysisObjects: [{ id: "o1", name: "对象", type: data.type }], selectedObjectId: "o1",
                           acquisitionParameters: parameters },
            images: { imageOverlays: [{ roiId: "o1", x1: data.box[0], y1: data.box[1], x2: data.box[2], y2: data.box[3] }] } })
        compare(f.page.plannedSamplePointCount, data.points)
        // Before a run the status panel counts against the plan; the snapshot's total wins.
        const status = find(f.page, "qml-acquisition-status-panel")
        compare(status.totalPointCount, data.points)
        f.acquisition.acquisitionSnapshot = { pointSpectrumTotalCount: 7 }
        compare(status.totalPointCount, 7)
    }

    function test_empty_states() {
        const f = makePage({ acquisition: { hasActiveProject: false, analysisObjects: [] } })
        const page = f.page
        waitForRendering(page)
        verify(find(page, "qml-acquisition-empty-state").visible)
        verify(find(page, "qml-acquisition-no-project-state").visible)
        verify(!find(page, "qml-acquisition-no-objects-state").visible)
        verify(!find(page, "qml-acquisition-work-area").visible)
        mouseClick(find(page, "qml-empty-state-primary"))
        mouseClick(find(page, "qml-empty-state-secondary"))
        compare(f.bridge.calls.map(c => c.args[0]), ["projects", "projects"])

        f.acquisition.hasActiveProject = true
        verify(!find(page, "qml-acquisition-no-project-state").visible)
        verify(find(page, "qml-acquisition-no-objects-state").visible)
        waitForRendering(page)
        mouseClick(find(page, "qml-acquisition-go-images-button"))
        compare(f.bridge.calls[2].args, ["images"])

        f.acquisition.analysisObjects = [threeObjects[0]]
        verify(!find(page, "qml-acquisition-empty-state").visible)
        verify(find(page, "qml-acquisition-work-area").visible)
    }

    function test_start_without_a_selection() {
        const f = makePage({ acquisition: { acquisitionParameters: { scanMode: "pulse", maxPulseCount: 5000 } } })
        waitForRendering(f.page)
        mouseClick(find(f.page, "qml-acquisition-start-button"))
        compare(callNames(f.acquisition), ["applyAcquisitionParameters", "startAcquisition"])
        // The visible values, applied although nothing was edited.
        compare(actionCalls(f.acquisition)[0].args[0].scanMode, "pulse")
        compare(actionCalls(f.acquisition)[0].args[0].maxPulseCount, 5000)
        verify(!find(f.page, "qml-acquisition-start-refused-hint").visible)
    }

    function test_start_with_a_selection() {
        const f = makePage({ acquisition: { selectedObjectId: "a1", acquisitionParameters: { map: { frameCount: 3 } } } })
        waitForRendering(f.page)
        mouseClick(find(f.page, "qml-acquisition-start-button"))
        compare(callNames(f.acquisition), ["applyAcquisitionParameters", "startAcquisitionFor"])
        compare(actionCalls(f.acquisition)[0].args[0].map.frameCount, 3)
        compare(actionCalls(f.acquisition)[1].args, [["a1"], {}])
    }

    // A refused save starts nothing: the run would use the previously stored values.
    function test_start_refused_when_the_parameters_are_not_saved() {
        const f = makePage({ acquisition: { selectedObjectId: "p1", answers: { applyAcquisitionParameters: false } } })
        waitForRendering(f.page)
        const hint = find(f.page, "qml-acquisition-start-refused-hint")
        verify(!hint.visible)
        mouseClick(find(f.page, "qml-acquisition-start-button"))
        compare(callNames(f.acquisition), ["applyAcquisitionParameters"])
        verify(hint.visible)
        compare(hint.text, "参数未保存，未开始采集")
        compare(hint.font.pixelSize, 12)
        verify(Qt.colorEqual(hint.color, tokens.palette.danger600))
        // The next field commit clears it ...
        const dwell = find(f.page, "qml-acquisition-point-dwell-field")
        dwell.text = "2000"
        dwell.commit()
        verify(!hint.visible)
        // ... and so does the next start that goes through.
        mouseClick(find(f.page, "qml-acquisition-start-button"))
        verify(hint.visible)
        f.acquisition.answers = { applyAcquisitionParameters: true }
        mouseClick(find(f.page, "qml-acquisition-start-button"))
        verify(!hint.visible)
        compare(callNames(f.acquisition).slice(-2), ["applyAcquisitionParameters", "startAcquisitionFor"])
    }

    // The handler's reason for a refused start stays on the page until a run goes; the page's
    // own refusal of unsaved parameters speaks first.
    function test_start_refusal_reason_from_the_handler() {
        const f = makePage({ acquisition: { selectedObjectId: "p1" } })
        waitForRendering(f.page)
        const hint = find(f.page, "qml-acquisition-start-refused-hint")
        verify(!hint.visible)
        f.acquisition.startRefusal = "未开始采集：点驻留时间须在 1 到 42949672 µs 之间"
        verify(hint.visible)
        compare(hint.text, "未开始采集：点驻留时间须在 1 到 42949672 µs 之间")
        f.acquisition.acquisitionRunning = true
        verify(!hint.visible)
        f.acquisition.acquisitionRunning = false
        f.acquisition.answers = { applyAcquisitionParameters: false }
        mouseClick(find(f.page, "qml-acquisition-start-button"))
        compare(hint.text, "参数未保存，未开始采集")
    }

    // A start on an object that holds a spectrum asks once, naming it: a cancel changes nothing
    // (not even the parameters), a confirmation starts as a plain start does.
    function test_overwrite_is_asked_once() {
        const objects = [Object.assign({}, threeObjects[0], { hasSpectrum: true }), threeObjects[1], threeObjects[2]]
        const f = makePage({ acquisition: { selectedObjectId: "p1", analysisObjects: objects } })
        waitForRendering(f.page)
        const dialog = find(f.page, "qml-acquisition-overwrite-dialog")
        verify(!dialog.opened)
        mouseClick(find(f.page, "qml-acquisition-start-button"))
        tryVerify(() => dialog.opened)
        compare(find(f.page, "qml-acquisition-overwrite-dialog-title").text, "覆盖已有谱图？")
        compare(find(f.page, "qml-acquisition-overwrite-dialog-names").text, "点1")
        compare(actionCalls(f.acquisition).length, 0)
        waitForRendering(dialog.contentItem)
        mouseClick(find(f.page, "qml-acquisition-overwrite-dialog-cancel"))
        tryVerify(() => !dialog.opened)
        compare(actionCalls(f.acquisition).length, 0)

        mouseClick(find(f.page, "qml-acquisition-start-button"))
        tryVerify(() => dialog.opened)
        waitForRendering(dialog.contentItem)
        mouseClick(find(f.page, "qml-acquisition-overwrite-dialog-confirm"))
        tryVerify(() => !dialog.opened)
        compare(callNames(f.acquisition), ["applyAcquisitionParameters", "startAcquisitionFor"])
        compare(actionCalls(f.acquisition)[1].args[0], ["p1"])

        // An object without a spectrum starts without a question.
        f.acquisition.calls = []
        f.acquisition.selectedObjectId = "l1"
        mouseClick(find(f.page, "qml-acquisition-start-button"))
        verify(!dialog.opened)
        compare(callNames(f.acquisition), ["applyAcquisitionParameters", "startAcquisitionFor"])
    }

    // A run estimated over a few minutes shows its estimate and starts only once confirmed.
    function test_a_long_run_is_asked_with_its_estimate() {
        const f = makePage({ acquisition: { selectedObjectId: "l1", answers: {
            applyAcquisitionParameters: true, startAcquisitionFor: true,
            checkStart: { ready: true, objectName: "区域1", confirmOverwrite: false, confirmDuration: true,
                          estimateText: "约 32.4 分钟" } } } })
        waitForRendering(f.page)
        const dialog = find(f.page, "qml-acquisition-overwrite-dialog")
        mouseClick(find(f.page, "qml-acquisition-start-button"))
        tryVerify(() => dialog.opened)
        compare(find(f.page, "qml-acquisition-overwrite-dialog-title").text, "开始长时间采集？")
        verify(find(f.page, "qml-acquisition-overwrite-dialog-text").text.indexOf("约 32.4 分钟") >= 0)
        compare(find(f.page, "qml-acquisition-overwrite-dialog-confirm").text, "开始采集")
        compare(actionCalls(f.acquisition).length, 0)
        waitForRendering(dialog.contentItem)
        mouseClick(find(f.page, "qml-acquisition-overwrite-dialog-confirm"))
        tryVerify(() => !dialog.opened)
        compare(callNames(f.acquisition), ["applyAcquisitionParameters", "startAcquisitionFor"])
    }

    // The start gate speaks first: a refusal (no device, nothing selected) starts nothing, not
    // even the parameters' save, and its reason is the page's.
    function test_start_gate() {
        const f = makePage({ acquisition: { selectedObjectId: "p1", answers: {
            applyAcquisitionParameters: true, startAcquisitionFor: true,
            checkStart: { ready: false, refusal: "未开始采集：设备未连接" } } } })
        waitForRendering(f.page)
        mouseClick(find(f.page, "qml-acquisition-start-button"))
        compare(f.acquisition.calls.map(call => call.name), ["checkStart"])
        compare(f.acquisition.calls[0].args, ["p1"])
    }

    // What became of the measured data is on the page with the way out: a retry of the save,
    // and for a partial run held over a complete spectrum, saving it over or dropping it.
    function test_result_notice() {
        const f = makePage({ acquisition: { selectedObjectId: "p1" } })
        waitForRendering(f.page)
        const notice = find(f.page, "qml-acquisition-result-notice")
        verify(!notice.visible)
        f.acquisition.resultNotice = "设备连接已断开（device disconnected）：采集未完成。"
        verify(notice.visible)
        compare(find(f.page, "qml-acquisition-result-notice-text").text, f.acquisition.resultNotice)
        verify(!find(f.page, "qml-acquisition-result-notice-retry").visible)
        f.acquisition.hasUnsavedResults = true
        const retry = find(f.page, "qml-acquisition-result-notice-retry")
        tryVerify(() => retry.visible)
        compare(retry.label, "重试保存")
        verify(!find(f.page, "qml-acquisition-result-notice-discard").visible)
        waitForRendering(f.page)
        mouseClick(retry)
        compare(callNames(f.acquisition).slice(-1), ["retrySave"])
        f.acquisition.hasHeldPartialResults = true
        compare(retry.label, "保存部分谱")
        // Its notice cleared (the project reopened), the page still says the partial run is on
        // disk, not that it is held in memory only.
        f.acquisition.resultNotice = ""
        compare(find(f.page, "qml-acquisition-result-notice-text").text,
                "有未完成采集的部分谱保存在完整谱图旁，未覆盖它：点击“保存部分谱”替换完整谱图，或“放弃部分谱”。")
        const discard = find(f.page, "qml-acquisition-result-notice-discard")
        tryVerify(() => discard.visible)
        waitForRendering(f.page)
        mouseClick(discard)
        compare(callNames(f.acquisition).slice(-1), ["discardHeldPartials"])
    }

    function test_stop_and_scope_line() {
        const f = makePage({ acquisition: { selectedObjectId: "l1" } })
        waitForRendering(f.page)
        const scope = find(f.page, "qml-acquisition-start-scope-hint")
        compare(scope.text, "将采集：线1（当前选中对象）")
        f.acquisition.acquisitionRunning = true
        compare(scope.text, "正在采集：线1（当前选中对象）")
        const button = find(f.page, "qml-acquisition-start-button")
        compare(button.text, "停止采集")
        mouseClick(button)
        compare(callNames(f.acquisition), ["stopAcquisition"])
    }

    function test_field_commit_applies_and_flashes() {
        const f = makePage({ acquisition: { selectedObjectId: "p1" } })
        const panel = find(f.page, "qml-acquisition-parameters-panel")
        const cycle = find(f.page, "qml-acquisition-point-update-cycle-field")
        cycle.text = "500"
        cycle.commit()
        compare(callNames(f.acquisition), ["applyAcquisitionParameters"])
        compare(actionCalls(f.acquisition)[0].args[0].pointUpdateCycleMs, 500)
        verify(panel.justApplied)
        // A refused save shows no badge.
        panel.justApplied = false
        f.acquisition.answers = { applyAcquisitionParameters: false }
        cycle.text = "600"
        cycle.commit()
        verify(!panel.justApplied)
    }

    function test_selection_frozen_while_acquiring() {
        const overlays = [{ roiId: "p1", shape: "point", x: 100, y: 100 }, { roiId: "a1", shape: "rectangle", x1: 300, y1: 300, x2: 500, y2: 450 }]
        const f = makePage({ acquisition: { selectedObjectId: "p1" },
                             images: { imageOverlays: overlays, semImage: { rows: [[10, 20], [30, 40]], resolution: 1024, height: 1024 } } })
        const page = f.page
        waitForRendering(page)
        const queue = find(page, "qml-acquisition-object-selector")
        const marker = find(page, "qml-acquisition-roi-a1")
        // Unlocked: queue, keys and markers select.
        mouseClick(find(page, "qml-acquisition-queue-row-l1"))
        verify(queue.activeFocus)
        keyClick(Qt.Key_Down)
        mouseClick(find(marker, "qml-acquisition-roi-box-shape"))
        compare(f.acquisition.calls.map(c => c.args[0]), ["l1", "a1", "a1"])

        f.acquisition.calls = []
        f.acquisition.acquisitionRunning = true
        mouseClick(find(page, "qml-acquisition-queue-row-l1"))
        queue.forceActiveFocus()
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Up)
        mouseClick(find(marker, "qml-acquisition-roi-box-shape"))
        // The page drops what a panel lets through.
        page.selectObject("a1")
        queue.objectSelected("l1")
        find(page, "qml-acquisition-preview-panel").objectSelected("a1")
        compare(actionCalls(f.acquisition).length, 0)
    }

    function test_axis_modes_read_once_and_saved() {
        const f = makePage({ tools: { settingsSnapshot: { display: { spectrumAxisMode: "energy", spectrumValueMode: "" } } } })
        const page = f.page
        compare([page.spectrumAxisMode, page.spectrumValueMode], ["energy", "counts"])
        // Later settings are not re-read.
        f.tools.settingsSnapshot = { display: { spectrumAxisMode: "channel", spectrumValueMode: "countRate" } }
        compare([page.spectrumAxisMode, page.spectrumValueMode], ["energy", "counts"])

        waitForRendering(page)
        const spectrum = find(page, "qml-acquisition-live-spectrum-panel")
        mouseClick(find(spectrum, "qml-acquisition-spectrum-y-axis-mode"))
        const rate = find(spectrum, "qml-acquisition-spectrum-y-axis-mode-countRate")
        tryVerify(() => rate.visible)
        mouseClick(rate)
        compare(page.spectrumValueMode, "countRate")
        compare(spectrum.yAxisMode, "countRate")
        mouseClick(find(spectrum, "qml-acquisition-spectrum-x-axis-mode"))
        const channel = find(spectrum, "qml-acquisition-spectrum-x-axis-mode-channel")
        tryVerify(() => channel.visible)
        mouseClick(channel)
        compare(spectrum.xAxisMode, "channel")
        compare(f.tools.calls.map(c => c.args), [["display", { spectrumValueMode: "countRate" }],
                                                 ["display", { spectrumAxisMode: "channel" }]])
    }

    function test_element_selection_and_preview_navigation() {
        const f = makePage()
        waitForRendering(f.page)
        mouseClick(find(f.page, "qml-acquisition-element-selection-button"))
        mouseClick(find(f.page, "qml-acquisition-sem-empty-cta"))
        compare(f.bridge.calls.map(c => c.name), ["showElementSelectionPanel", "navigateTo"])
        compare(f.bridge.calls[1].args, ["images"])
    }
}
