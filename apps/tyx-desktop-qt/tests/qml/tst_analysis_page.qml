import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The analysis page on fake handlers. The fake analysis handler's setters change its snapshot
// inside the call, as the real one republishes synchronously, when a test scripts them to.
TestCase {
    id: testCase
    name: "AnalysisPage"
    width: 1536
    height: 888
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: pageComponent; AnalysisPage {} }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: analysisComponent; FakeAnalysisActions {} }
    Component { id: toolsComponent; FakeToolsActions {} }
    Component { id: deviceProfileComponent; FakeDeviceProfileActions {} }
    Component { id: reportComponent; FakeReportActions {} }

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const item = qmlTestUtils.findByObjectName(root, name)
        verify(item, name)
        return item
    }

    function counts(n, peakAt, peak) {
        const list = []
        for (let i = 0; i < n; ++i)
            list.push(i === peakAt ? peak : 10)
        return list
    }

    function profiles() {
        return [
            { id: "p1", name: "点1", type: "point", color: "#1976D2", channelCount: 16, spectrumCounts: counts(16, 4, 90),
              selectable: true, identificationCompleted: true },
            { id: "p2", name: "", type: "area", channelCount: 32, spectrumCounts: counts(32, 9, 50), selectable: true },
            { id: "p3", name: "线1", type: "line", spectrumCounts: [], selectable: false },
            { id: "p4", name: "点4", type: "point", channelCount: 8, spectrumCounts: counts(8, 2, 30), selectable: true }
        ]
    }

    function snapshot(extra) {
        return Object.assign({
            profileName: "点1", profileType: "point", spectrumCounts: counts(16, 4, 90), channelCount: 16,
            liveTimeSeconds: 30, maxEnergyKev: 10, analysisMethod: "zaf", quantStatus: "ready",
            identificationRows: [{ channel: 4, energyKev: 6.4, counts: 900, element: "Fe", line: "Kalpha" },
                                 { channel: 7, energyKev: 5.41, counts: 900, element: "Cr", line: "Kalpha" },
                                 { channel: 2, energyKev: 1.74, counts: 100, element: "Si", line: "Kalpha" }],
            quantResultRows: [{ element: "Fe", line: "Kalpha", netIntensity: 1200, weightPercent: 70, atomPercent: 68,
                                sigma: 0.4, detectionLimit: 0.1 }]
        }, extra || {})
    }

    // A page over a bridge with the four handlers it uses; `analysis` fields override the fake's.
    function makePage(analysis, extra) {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const handler = createTemporaryObject(analysisComponent, testCase)
        handler.hasActiveProject = true
        handler.analysisProfiles = profiles()
        handler.selectedProfileId = "p1"
        handler.analysisSnapshot = snapshot()
        for (const key in (analysis || {}))
            handler[key] = analysis[key]
        bridge.analysisActions = handler
        bridge.toolsActions = createTemporaryObject(toolsComponent, testCase)
        bridge.deviceProfileActions = createTemporaryObject(deviceProfileComponent, testCase)
        bridge.reportActions = createTemporaryObject(reportComponent, testCase)
        const page = createTemporaryObject(pageComponent, testCase, Object.assign({
            bridge: bridge, tokens: tokens, width: testCase.width, height: testCase.height }, extra || {}))
        verify(page)
        waitForRendering(page)
        return page
    }

    function handlerOf(page) {
        return page.bridge.analysisActions
    }

    function callsOf(handler, name) {
        return handler.calls.filter(c => c.name === name)
    }

    // The setter republishes the snapshot inside the call, changed or not.
    function scriptRecompute(handler, name, changes) {
        const answers = Object.assign({}, handler.answers)
        answers[name] = function() {
            handler.analysisSnapshot = changes ? snapshot({ quantResultRows: [{ element: "Fe", weightPercent: 71 }] })
                                               : snapshot()
            return true
        }
        handler.answers = answers
    }

    // ---- Snapshot to panels ---------------------------------------------------------------------

    function test_snapshot_mappings() {
        const page = makePage({ analysisSnapshot: snapshot({
            backgroundCounts: [1, 2], fittedCounts: [3, 4], hasFittedSpectrum: true, reducedChiSquare: 1.25,
            calCToE: [0, 0.01], calEToC: [0, 100],
            fitComponents: [{ element: "Fe", color: "#EAB308", counts: [1], netArea: 5 },
                            { element: "Cr", counts: [2], synthesized: true }, { element: "Ni", synthesized: "true" }],
            quantResultRows: [{ element: "Fe", line: "Kalpha", netIntensity: 356, netCounts: 1200, netCountRate: 48,
                                weightPercent: 70.5, atomPercent: 68.1, sigma: 0.4, detectionLimit: 0.1 },
                              { element: "O", line: "Lbeta2", belowDetectionLimit: true, traceByCorrection: true,
                                chamberStray: true }],
            quantExcludedElements: [{ element: "C", line: "Kα", reason: "轻元素" }],
            quantStatus: "invalidInput", quantBlockingReason: "缺少标样",
            lineDistributions: [{ element: "Fe", values: [1, 2] }], elementMaps: "not a list" }) })
        compare(page.activeQuantRows, [
            { element: "Fe", series: "K-α", counts: 1200, rate: 48, trace: false, stray: false, mass: 70.5, atom: 68.1,
              sigma: 0.4, limit: 0.1, below: false },
            { element: "O", series: "L-β2", counts: 0, rate: null, trace: true, stray: true, mass: 0, atom: 0, sigma: 0,
              limit: 0, below: true }])
        compare(page.activeQuantExcluded, [{ element: "C", series: "K-α", reason: "轻元素" }])
        compare(page.coloredFitComponents.map(c => [c.element, c.color, c.synthesized]),
                [["Fe", "#EAB308", false], ["Cr", "#0D9488", true], ["Ni", "#DC2626", false]])
        compare(page.coloredFitComponents[2].counts, [])
        verify(page.activeHasFittedSpectrum)
        compare(page.activeReducedChiSquare, 1.25)
        compare(page.elementMaps, [])
        const results = find(page, "qml-analysis-quant-results")
        compare(results.rows.length, 2)
        compare(results.quantStatus, "invalidInput")
        compare(results.blockingReason, "缺少标样")
        compare(results.activeMethodLabel, "ZAF 法")
        verify(results.hasIdentification)
        verify(results.identificationCompleted)
        const spectrum = find(page, "qml-analysis-spectrum-panel")
        compare(spectrum.spectrumTitle, "点1")
        compare(spectrum.channels, 16)
        compare(spectrum.maxEnergy, 10)
        compare(spectrum.liveTimeSeconds, 30)
        compare(spectrum.calCToE, [0, 0.01])
        compare(find(page, "qml-analysis-element-distribution-panel").lineDistributions.length, 1)
        compare(find(page, "qml-analysis-element-results").calcMethodLabel, "ZAF 法")
        compare(find(page, "qml-analysis-quant-params").hasQuantResult, true)
    }

    // A new snapshot (another object, a re-run, a changed parameter) resets the chart's zoom and
    // closes its peak card.
    function test_new_snapshot_resets_the_chart() {
        const page = makePage()
        const chart = find(page, "qml-analysis-main-chart")
        chart.setWindow(0.2, 0.3)
        chart.selectedPeakDetail = { element: "Fe" }
        scriptRecompute(handlerOf(page), "setTakeoffAngle", false)
        find(page, "qml-analysis-quant-params").takeoffAngleSelected(40)
        compare([chart.viewMinFrac, chart.viewMaxFrac], [0, 1])
        compare(chart.selectedPeakDetail, null)
    }

    function test_defaults_data() {
        return [
            { tag: "empty snapshot", snapshot: {}, name: "点1", facts: "点 · 0 道 · 活时间 60 s", method: "未定量" },
            { tag: "live time 0, channels from counts", snapshot: { liveTimeSeconds: 0, spectrumCounts: [1, 2, 3], analysisMethod: "fp" },
              name: "点1", facts: "点 · 3 道 · 活时间 60 s", method: "FP 法" },
            { tag: "snapshot names and type", snapshot: { profileName: "谱A", profileType: "imported", liveTimeSeconds: 12.6,
                                                          channelCount: 2048, analysisMethod: "standard" },
              name: "谱A", facts: "谱图 · 2048 道 · 活时间 13 s", method: "标准曲线法" },
            { tag: "row without a name", selected: "p2", snapshot: {}, name: "p2", facts: "区域 · 0 道 · 活时间 60 s", method: "未定量" },
            { tag: "no such row", selected: "gone", snapshot: {}, name: "未选择对象", facts: "点 · 0 道 · 活时间 60 s", method: "未定量" }
        ]
    }

    function test_defaults(data) {
        const page = makePage({ selectedProfileId: data.selected || "p1", analysisSnapshot: data.snapshot })
        compare(find(page, "qml-analysis-current-object").text, "当前对象：" + data.name)
        compare(find(page, "qml-analysis-current-object-facts").text, data.facts)
        compare(page.quantMethodLabel, data.method)
        compare(page.activeQuantStatus, "blocked")
        compare(page.activeMaxEnergyKev, data.snapshot.maxEnergyKev || 20)
    }

    function test_without_handlers() {
        const page = createTemporaryObject(pageComponent, testCase, { bridge: null, tokens: tokens, width: 1200, height: 800 })
        waitForRendering(page)
        verify(find(page, "qml-analysis-no-project-gate").visible)
        compare(page.activeQuantMethod, "zaf")
        compare(page.beamEnergyKev, 20)
        compare(page.identificationThreshold, 3)
        page.selectAnalysisMethod("fp")
        compare(page.activeQuantMethod, "fp")
        page.runReanalyzeWithFeedback()
        compare(page.quickActionToast, "请先选中一个已采集的分析对象")
        page.triggerTool("export-spectrum")
        page.triggerTool("import-spectrum")
        page.triggerTool("export-results")
        page.triggerTool("element-selection")
    }

    function test_format_series_data() {
        return [
            { tag: "empty", line: "", text: "" }, { tag: "undefined", line: undefined, text: "" },
            { tag: "Kalpha", line: "Kalpha", text: "K-α" }, { tag: "Lbeta2", line: "Lbeta2", text: "L-β2" },
            { tag: "mgamma lower case", line: "mgamma", text: "M-γ" }, { tag: "Greek", line: "Kα", text: "K-α" },
            { tag: "other", line: "K", text: "K" }, { tag: "Kdelta", line: "Kdelta", text: "Kdelta" }
        ]
    }

    function test_format_series(data) {
        compare(makePage().formatSeries(data.line), data.text)
    }

    // ---- Peak element ---------------------------------------------------------------------------

    function test_effective_peak_element() {
        const page = makePage()
        compare(page.effectivePeakElement(), "Fe")
        compare(find(page, "qml-analysis-spectrum-panel").highlightChannel, 4)
        // Picking Cr in the table highlights Cr in both.
        page.centerTab = "identify"
        const table = find(page, "qml-analysis-element-results")
        table.elementRowActivated("Cr")
        compare(page.effectivePeakElement(), "Cr")
        compare(table.selectedElementSymbol, "Cr")
        compare(find(page, "qml-analysis-spectrum-panel").selectedElementSymbol, "Cr")
        compare(find(page, "qml-analysis-spectrum-panel").highlightChannel, 7)
        // Another object without Cr: its strongest peak.
        handlerOf(page).analysisSnapshot = snapshot({ identificationRows: [
            { channel: 3, counts: 10, element: "Al" }, { counts: 50, element: "Mg" }] })
        compare(page.effectivePeakElement(), "Mg")
        compare(page.highlightChannel, -1)
        compare(page.selectedPeakElement, "Cr")
        handlerOf(page).analysisSnapshot = snapshot({ identificationRows: [] })
        compare(page.effectivePeakElement(), "")
        // A peak label click picks too.
        handlerOf(page).analysisSnapshot = snapshot()
        find(page, "qml-analysis-spectrum-panel").peakLabelClicked("Si")
        compare(page.highlightChannel, 2)
    }

    // ---- Feedback ---------------------------------------------------------------------------------

    function test_recompute_feedback_data() {
        return [
            { tag: "unchanged", changes: false, toast: "点1 · 本底方法已应用（结果未变）" },
            { tag: "changed", changes: true, toast: "点1 · 本底方法已应用 → 已重新计算（结果已更新）" },
            { tag: "no selection", changes: true, selected: "", toast: "" }
        ]
    }

    function test_recompute_feedback(data) {
        const page = makePage({ selectedProfileId: data.selected === undefined ? "p1" : data.selected })
        const handler = handlerOf(page)
        scriptRecompute(handler, "setBackgroundMethod", data.changes)
        find(page, "qml-analysis-quant-params").backgroundMethodSelected("kramers")
        compare(callsOf(handler, "setBackgroundMethod").map(c => c.args[0]), ["kramers"])
        compare(page.quickActionToast, data.toast)
    }

    function test_parameter_signals_reach_their_setters() {
        const page = makePage()
        const handler = handlerOf(page)
        const params = find(page, "qml-analysis-quant-params")
        params.stoichiometricOxygenSelected(true)
        compare(page.quickActionToast, "点1 · 按化学计量补氧已应用（结果未变）")
        params.takeoffAngleSelected(40)
        compare(page.quickActionToast, "点1 · 出射角已应用（结果未变）")
        params.beamEnergySelected(15)
        compare(page.quickActionToast, "点1 · 加速电压已应用（结果未变）")
        params.detectorSelected("")
        params.detectorSelected("lab")
        compare(handler.calls.map(c => c.name + ":" + c.args.join(",")),
                ["setAddStoichiometricOxygen:true", "setTakeoffAngle:40", "setBeamEnergy:15"])
        compare(page.bridge.deviceProfileActions.calls.map(c => c.args[0]), ["lab"])
        // The object pane.
        const pane = find(page, "qml-analysis-object-pane")
        pane.objectSelected("p4")
        pane.objectSelected("")
        pane.analyzeAllRequested()
        compare(handler.calls.slice(3).map(c => c.name + ":" + c.args.join(",")), ["selectProfile:p4", "analyzeAll:"])
    }

    function test_reanalyze_feedback_data() {
        return [
            { tag: "refused with rows", answer: false, toast: "重新分析未执行（当前对象无可用谱图）" },
            { tag: "refused without rows", answer: false, noRows: true, toast: "运行定量未执行（当前对象无可用谱图）" },
            { tag: "rerun unchanged", answer: true, changes: false, toast: "点1 已按当前参数重算（结果未变）" },
            { tag: "rerun changed", answer: true, changes: true, toast: "点1 已按当前参数重算（结果已更新）" },
            { tag: "first run", answer: true, changes: true, noRows: true, toast: "点1 已完成定量（结果已更新）" },
            { tag: "no selection", selected: "", toast: "请先选中一个已采集的分析对象", noCall: true }
        ]
    }

    function test_reanalyze_feedback(data) {
        const page = makePage({ selectedProfileId: data.selected === undefined ? "p1" : data.selected,
                                analysisSnapshot: data.noRows ? snapshot({ quantResultRows: [] }) : snapshot() })
        const handler = handlerOf(page)
        if (data.answer)
            scriptRecompute(handler, "reanalyze", data.changes)
        else
            handler.answers = { reanalyze: false }
        mouseClick(find(page, "qml-analysis-run-quant-button"))
        compare(callsOf(handler, "reanalyze").map(c => c.args[0]), data.noCall ? [] : ["p1"])
        compare(page.quickActionToast, data.toast)
    }

    // An analysis that runs in the background is told when its result is there, not as
    // "unchanged" when the call returns; a selection changed meanwhile drops the feedback.
    function test_feedback_waits_for_a_background_analysis_data() {
        return [
            { tag: "result arrives", toast: "点1 已按当前参数重算（结果已更新）" },
            { tag: "another object selected", reselect: "p2", toast: "点1 分析中…" }
        ]
    }

    function test_feedback_waits_for_a_background_analysis(data) {
        const page = makePage({ selectedProfileId: "p1", analysisSnapshot: snapshot() })
        const handler = handlerOf(page)
        handler.answers = { reanalyze: function() { handler.selectionAnalysisRunning = true; return true } }
        mouseClick(find(page, "qml-analysis-run-quant-button"))
        compare(page.quickActionToast, "点1 分析中…")
        if (data.reselect)
            handler.selectedProfileId = data.reselect
        handler.analysisSnapshot = snapshot({ quantResultRows: [{ element: "Fe", weightPercent: 71 }] })
        handler.selectionAnalysisRunning = false
        compare(page.quickActionToast, data.toast)
    }

    function test_select_method() {
        const page = makePage({ analysisMethod: "" })
        const handler = handlerOf(page)
        // Follows the handler until the first pick.
        compare(page.activeQuantMethod, "zaf")
        handler.analysisMethod = "standard"
        compare(page.activeQuantMethod, "standard")
        compare(find(page, "qml-analysis-quant-params").activeMethod, "standard")
        // The tab already shown: no call, no toast.
        page.selectAnalysisMethod("standard")
        compare(callsOf(handler, "setAnalysisMethod").length, 0)
        compare(page.quickActionToast, "")
        scriptRecompute(handler, "setAnalysisMethod", false)
        find(page, "qml-analysis-quant-params").methodSelected("zaf")
        compare(page.quickActionToast, "点1 改用ZAF 法：定量结果与上一方法一致（如仅含单一元素，各法归一后均为 100%）")
        scriptRecompute(handler, "setAnalysisMethod", true)
        page.selectAnalysisMethod("fp")
        compare(page.quickActionToast, "点1 已用FP 法（φρz）重新定量（结果已更新）")
        compare(callsOf(handler, "setAnalysisMethod").map(c => c.args[0]), ["zaf", "fp"])
        // After the pick the handler no longer leads.
        handler.analysisMethod = "zaf"
        compare(page.activeQuantMethod, "fp")
        compare(find(page, "qml-analysis-quant-results").activeMethodLabel, "FP 法（φρz）")
        // No object selected.
        handler.selectedProfileId = ""
        page.selectAnalysisMethod("standard")
        compare(page.quickActionToast, "已选 标准曲线法（选中已采集对象后按此法定量）")
        compare(page.activeQuantMethod, "standard")
        compare(callsOf(handler, "setAnalysisMethod").length, 3)
    }

    // ---- Layout ---------------------------------------------------------------------------------

    function dragBy(page, name, dx, dy) {
        const handle = find(page, name)
        const cx = handle.width / 2, cy = handle.height / 2
        mousePress(handle, cx, cy)
        mouseMove(handle, cx + dx / 2, cy + dy / 2)
        mouseMove(handle, cx + dx, cy + dy)
        mouseRelease(handle, cx + dx, cy + dy)
        waitForRendering(page)
    }

    function test_drag_handles() {
        const page = makePage()
        const results = find(page, "qml-analysis-quant-results")
        compare(results.height, 240)
        compare(page.upperSectionHeight, -1)
        // Rows handle 1000 px down: the lower section keeps 260 px plus 20 (the handle and two
        // spacings). The centre column is 888 - 2 x 10 margin - 6 - 46 status bar = 816 high.
        dragBy(page, "qml-analysis-split-rows", 0, 1000)
        compare(page.upperSectionHeight, 816 - 280)
        compare(results.height, 536)
        compare(find(page, "qml-analysis-spectrum-panel").y + find(page, "qml-analysis-spectrum-panel").height
                - find(page, "qml-analysis-center-tabs").y, 260)
        // And up again past the minimum.
        dragBy(page, "qml-analysis-split-rows", 0, -2000)
        compare(results.height, 160)
        // Results handle to the far left: the right column stops at 640.
        const params = find(page, "qml-analysis-quant-params")
        compare(params.width, 380)
        dragBy(page, "qml-analysis-split-results", -1500, 0)
        compare(page.rightColumnWidth, 640)
        compare(params.width, 640)
        dragBy(page, "qml-analysis-split-results", 1500, 0)
        compare(params.width, 320)
        // Objects handle: 200 to 420.
        const pane = find(page, "qml-analysis-object-pane")
        compare(pane.width, 240)
        dragBy(page, "qml-analysis-split-objects", 100, 0)
        compare(page.objectPaneWidth, 340)
        compare(pane.width, 340)
        dragBy(page, "qml-analysis-split-objects", 500, 0)
        compare(pane.width, 420)
        dragBy(page, "qml-analysis-split-objects", -500, 0)
        compare(pane.width, 200)
        // Quant handle: the distribution panel grows upwards, the parameters keep 120 plus 20.
        const distribution = find(page, "qml-analysis-element-distribution-panel")
        compare(distribution.height, 280)
        dragBy(page, "qml-analysis-split-quant", 0, -60)
        compare(distribution.height, 340)
        dragBy(page, "qml-analysis-split-quant", 0, -2000)
        compare(params.height, 120)
        dragBy(page, "qml-analysis-split-quant", 0, 2000)
        compare(distribution.height, 140)
    }

    function test_collapsed_strip_and_tabs() {
        const page = makePage()
        const strip = find(page, "qml-analysis-object-pane-collapsed-strip")
        verify(!strip.visible)
        mouseClick(find(page, "qml-analysis-object-pane-collapse-button"))
        verify(page.objectPaneCollapsed)
        verify(strip.visible)
        waitForRendering(page)
        compare(strip.width, 30)
        verify(!find(page, "qml-analysis-object-pane").visible)
        verify(!find(page, "qml-analysis-split-objects").visible)
        mouseClick(strip)
        verify(!page.objectPaneCollapsed)
        verify(find(page, "qml-analysis-split-objects").visible)
        // Tabs.
        const spectrumTab = find(page, "qml-analysis-center-tab-spectrum")
        verify(Qt.colorEqual(spectrumTab.color, tokens.palette.primary50))
        mouseClick(find(page, "qml-analysis-center-tab-identify"))
        compare(page.centerTab, "identify")
        verify(find(page, "qml-analysis-element-results").visible)
        verify(!find(page, "qml-analysis-spectrum-panel").visible)
    }

    // ---- Comparison layer ----------------------------------------------------------------------------

    function test_compare_layer() {
        const page = makePage()
        mouseClick(find(page, "qml-analysis-tool-compare-analysis"))
        verify(page.compareOpen)
        const card = find(page, "qml-analysis-compare-card")
        compare([card.width, card.height], [Math.round(page.width * 0.8), Math.round(page.height * 0.8)])
        // The selected object is pre-checked.
        compare(page.compareSelectedIds, ["p1"])
        compare(find(page, "qml-analysis-compare-count").text, "勾选对象进行叠加（1 条）")
        // An object without a spectrum is greyed and refused.
        const missing = find(page, "qml-analysis-compare-object-row-p3")
        compare(missing.opacity, 0.5)
        mouseClick(missing)
        page.toggleCompareId("p3")
        compare(page.compareSelectedIds, ["p1"])
        mouseClick(find(page, "qml-analysis-compare-object-row-p2"))
        mouseClick(find(page, "qml-analysis-compare-object-row-p4"))
        compare(page.compareSelectedIds, ["p1", "p2", "p4"])
        // Own colour, else the comparison colour at the overlay's index.
        compare(page.compareOverlays.map(o => [o.name, o.color]),
                [["点1", "#1976D2"], ["p2", "#E11D48"], ["点4", "#16A34A"]])
        const chart = find(page, "qml-analysis-compare-chart")
        compare(chart.channelCount, 32)
        compare(chart.measuredCounts, [])
        compare(chart.overlaySpectra.length, 3)
        compare(chart.maxEnergyKev, 10)
        mouseClick(find(page, "qml-analysis-compare-object-row-p2"))
        compare(page.compareSelectedIds, ["p1", "p4"])
        compare(chart.channelCount, 16)
        // Escape closes; the choice survives.
        keyClick(Qt.Key_Escape)
        verify(!page.compareOpen)
        page.openCompare()
        compare(page.compareSelectedIds, ["p1", "p4"])
        mouseClick(find(page, "qml-analysis-compare-close"))
        verify(!page.compareOpen)
        // An object losing its spectrum drops out of the overlays; none left gives one channel.
        handlerOf(page).analysisProfiles = profiles().map(p => Object.assign({}, p, { spectrumCounts: [] }))
        compare(page.compareOverlays, [])
        compare(page.compareChannelCount, 1)
    }

    function test_compare_without_spectrum_selected() {
        const page = makePage({ selectedProfileId: "p3" })
        page.openCompare()
        compare(page.compareSelectedIds, [])
        // The backdrop closes the layer.
        mouseClick(find(page, "qml-analysis-compare-dialog"), 5, 5)
        verify(!page.compareOpen)
    }

    // ---- Settings layer ------------------------------------------------------------------------

    function test_settings_layer_threshold() {
        const page = makePage()
        const handler = handlerOf(page)
        scriptRecompute(handler, "setIdentificationThreshold", true)
        find(page, "qml-analysis-element-results").identifySettingsRequested()
        verify(page.identifySettingsOpen)
        const card = find(page, "qml-analysis-identify-settings-card")
        compare([card.width, card.height], [460, 560])
        compare([card.x, card.y], [Math.round((page.width - 460) / 2), Math.round((page.height - 560) / 2)])
        const slider = find(page, "qml-analysis-threshold-slider")
        compare(slider.value, 3.0)
        compare(find(page, "qml-analysis-threshold-value").text, "3.0 σ")
        // Dragging from 3.0 to 4.5 commits once, on release.
        const track = slider.availableWidth
        mousePress(slider, slider.leftPadding + slider.position * track, slider.height / 2)
        mouseMove(slider, slider.leftPadding + (3.7 - 1) / 5 * track, slider.height / 2)
        mouseMove(slider, slider.leftPadding + (4.5 - 1) / 5 * track, slider.height / 2)
        compare(callsOf(handler, "setIdentificationThreshold").length, 0)
        mouseRelease(slider, slider.leftPadding + (4.5 - 1) / 5 * track, slider.height / 2)
        compare(callsOf(handler, "setIdentificationThreshold").map(c => c.args[0]), [4.5])
        compare(find(page, "qml-analysis-threshold-value").text, "4.5 σ")
        compare(page.quickActionToast, "点1 · 识别阈值已应用 → 已重新计算（结果已更新）")
        // The card is dragged by its title and re-centred on the next opening.
        const title = find(page, "qml-analysis-identify-settings-title")
        mousePress(title, 40, 14)
        mouseMove(title, 10, 4)
        mouseMove(title, -2000, -2000)
        mouseRelease(title, -2000, -2000)
        compare([card.x, card.y], [0, 0])
        mouseClick(find(page, "qml-analysis-identify-settings-close"))
        verify(!page.identifySettingsOpen)
        handler.identificationThreshold = 2.0
        page.openIdentifySettings()
        compare([card.x, card.y], [Math.round((page.width - 460) / 2), Math.round((page.height - 560) / 2)])
        compare(slider.value, 2.0)
        keyClick(Qt.Key_Escape)
        verify(!page.identifySettingsOpen)
    }

    function test_settings_layer_fields() {
        const page = makePage()
        const handler = handlerOf(page)
        // The handler takes the value and republishes.
        handler.answers = {
            setAdvancedTuningParam: (key, value) => {
                const tuning = Object.assign({}, handler.advancedTuning)
                tuning[key] = value
                handler.advancedTuning = tuning
                return true
            },
            resetAdvancedTuning: () => true
        }
        handler.advancedTuning = { detectorFwhm: 131 }
        page.openIdentifySettings()
        compare(find(page, "qml-analysis-adv-detectorFwhm").text, "131")
        compare(find(page, "qml-analysis-adv-identifyTolerance").text, "0.6")
        compare(find(page, "qml-analysis-adv-peakThreshold").text, "-1")
        const field = find(page, "qml-analysis-adv-fitWidthScale")
        // Enter commits a number; text that is no finite number is ignored.
        for (const [typed, sent] of [["0.85", 0.85], ["abc", null], ["1e999", null], ["", null], ["1,5", null], ["-2", -2]]) {
            field.forceActiveFocus()
            field.selectAll()
            if (typed === "")
                keyClick(Qt.Key_Delete)
            else
                qmlTestUtils.typeText(field, typed)
            keyClick(Qt.Key_Return)
            const last = callsOf(handler, "setAdvancedTuningParam").slice(-1)[0]
            if (sent !== null)
                compare(last.args, ["fitWidthScale", sent], typed)
        }
        compare(callsOf(handler, "setAdvancedTuningParam").length, 2)
        // Focus loss commits too, once.
        const smoothing = find(page, "qml-analysis-adv-smoothingWindow")
        smoothing.forceActiveFocus()
        smoothing.selectAll()
        qmlTestUtils.typeText(smoothing, "7")
        find(page, "qml-analysis-adv-snipWindow").forceActiveFocus()
        compare(callsOf(handler, "setAdvancedTuningParam").slice(-1)[0].args, ["smoothingWindow", 7])
        compare(callsOf(handler, "setAdvancedTuningParam").length, 3)
        compare(page.quickActionToast, "点1 · 高级调参已应用（结果未变）")
        mouseClick(find(page, "qml-analysis-adv-tuning-reset"))
        compare(callsOf(handler, "resetAdvancedTuning").length, 1)
        compare(page.quickActionToast, "点1 · 高级调参复位已应用（结果未变）")
    }

    // ---- Tools bar, files and axis modes --------------------------------------------------------

    function test_tools_bar_actions() {
        const page = makePage()
        const handler = handlerOf(page)
        mouseClick(find(page, "qml-analysis-tool-element-selection"))
        compare(page.bridge.calls.map(c => c.name), ["showElementSelectionPanel"])
        mouseClick(find(page, "qml-analysis-tool-identify-settings"))
        verify(page.identifySettingsOpen)
        page.identifySettingsOpen = false
        mouseClick(find(page, "qml-analysis-tool-export-spectrum"))
        mouseClick(find(page, "qml-analysis-tool-import-spectrum"))
        compare(handler.calls.map(c => c.name + ":" + JSON.stringify(c.args)), ["exportSpectrum:[{}]", "importSpectrum:[{}]"])
        mouseClick(find(page, "qml-analysis-tool-export-results"))
        compare(page.bridge.reportActions.calls.map(c => c.name), ["openReportCenter"])
        // Export needs a selected object; import does not.
        handler.selectedProfileId = ""
        mouseClick(find(page, "qml-analysis-tool-export-spectrum"))
        compare(page.quickActionToast, "请先选中一个已采集的分析对象")
        mouseClick(find(page, "qml-analysis-tool-import-spectrum"))
        compare(handler.calls.map(c => c.name), ["exportSpectrum", "importSpectrum", "importSpectrum"])
    }

    function test_file_toasts_data() {
        return [
            { tag: "export accepted", signal: "spectrumExportFinished", accepted: true, path: "/x/a.csv", message: "", toast: "原始谱已导出：/x/a.csv" },
            { tag: "export refused", signal: "spectrumExportFinished", accepted: false, message: "导出功能不可用",
              toast: "原始谱导出失败：导出功能不可用" },
            { tag: "export cancelled", signal: "spectrumExportFinished", accepted: false, message: "cancelled", toast: "" },
            { tag: "export pending", signal: "spectrumExportFinished", accepted: false, message: "pending", toast: "" },
            { tag: "import accepted", signal: "spectrumImportFinished", accepted: true, path: "/x/b.msa", message: "", toast: "已导入谱：/x/b.msa" },
            { tag: "import refused", signal: "spectrumImportFinished", accepted: false, message: "不支持的谱文件格式，支持 .msa/.emsa/.csv/.mca",
              toast: "导入谱失败：不支持的谱文件格式，支持 .msa/.emsa/.csv/.mca" },
            { tag: "import cancelled", signal: "spectrumImportFinished", accepted: false, message: "cancelled", toast: "" }
        ]
    }

    function test_file_toasts(data) {
        const page = makePage()
        handlerOf(page)[data.signal](data.accepted, data.path || "", data.message)
        compare(page.quickActionToast, data.toast)
        // Every shown notice stays long enough to read its path: as long as a failure.
        if (data.toast !== "")
            compare(find(page, "qml-analysis-quick-action-toast-timer").interval, 8000)
    }

    function test_axis_modes() {
        const page = makePage({}, {})
        compare([page.spectrumAxisMode, page.spectrumValueMode], ["channel", "counts"])
        const panel = find(page, "qml-analysis-spectrum-panel")
        panel.xAxisModeChangeRequested("energy")
        panel.yAxisModeChangeRequested("countRate")
        compare(page.bridge.toolsActions.calls.map(c => [c.args[0], c.args[1]]),
                [["display", { spectrumAxisMode: "energy" }], ["display", { spectrumValueMode: "countRate" }]])
        compare(panel.xAxisMode, "energy")
        compare(find(page, "qml-analysis-render-snapshot-status").text, "谱图：能量 / 计数率")
        // The saved modes are read once at start.
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const tools = createTemporaryObject(toolsComponent, testCase)
        tools.settingsSnapshot = { display: { spectrumAxisMode: "energy", spectrumValueMode: "" } }
        bridge.toolsActions = tools
        const second = createTemporaryObject(pageComponent, testCase, { bridge: bridge, tokens: tokens, width: 1200, height: 800 })
        compare([second.spectrumAxisMode, second.spectrumValueMode], ["energy", "counts"])
        tools.settingsSnapshot = { display: { spectrumAxisMode: "channel" } }
        compare(second.spectrumAxisMode, "energy")
    }

    // ---- Toast and gate -------------------------------------------------------------------------

    function test_toast() {
        const page = makePage()
        const toast = find(page, "qml-analysis-quick-action-toast")
        verify(!toast.visible)
        page.showQuickActionToast("")
        compare(page.quickActionToast, "")
        page.showQuickActionToast("已导入谱：/x/b.msa")
        tryCompare(toast, "opacity", 0.97)
        compare(toast.scale, 1)
        compare(toast.width, find(page, "qml-analysis-quick-action-toast-text").width + 48)
        // A long text wraps at 520.
        page.showQuickActionToast("很长的提示".repeat(40))
        compare(find(page, "qml-analysis-quick-action-toast-text").width, 520)
        // Above the layers.
        page.openCompare()
        verify(toast.z > find(page, "qml-analysis-compare-dialog").z)
        verify(toast.z < find(page, "qml-analysis-no-project-gate").z)
        // The same text restarts the timer; its end clears the toast.
        const timer = find(page, "qml-analysis-quick-action-toast-timer")
        compare(timer.interval, 2400)
        timer.stop()
        page.showQuickActionToast(page.quickActionToast)
        verify(timer.running)
        timer.triggered()
        compare(page.quickActionToast, "")
        tryVerify(() => !toast.visible)
    }

    // A failure stays for several seconds, in the danger colour, until clicked away.
    function test_error_toast_stays_until_dismissed() {
        const page = makePage()
        const timer = find(page, "qml-analysis-quick-action-toast-timer")
        handlerOf(page).spectrumImportFinished(false, "/x/b.txt", "不支持的谱文件格式，支持 .msa/.emsa/.csv/.mca")
        compare(page.quickActionToast, "导入谱失败：不支持的谱文件格式，支持 .msa/.emsa/.csv/.mca")
        verify(timer.interval >= 6000)
        const toast = find(page, "qml-analysis-quick-action-toast")
        verify(Qt.colorEqual(toast.color, tokens.palette.danger600))
        tryCompare(toast, "opacity", 0.97)
        mouseClick(toast)
        compare(page.quickActionToast, "")
        // A notice naming a file stays as long as a failure; a short one goes sooner.
        page.showQuickActionToast("已导入谱：/x/b.msa")
        compare(timer.interval, 8000)
        page.showQuickActionToast("点1 · 出射角已应用（结果未变）")
        compare(timer.interval, 2400)
    }

    function test_no_project_gate() {
        const page = makePage({ hasActiveProject: false })
        const gate = find(page, "qml-analysis-no-project-gate")
        verify(gate.visible)
        // Input stops at the gate.
        mouseClick(page, 300, 300)
        mouseClick(find(page, "qml-analysis-tool-compare-analysis"))
        verify(!page.compareOpen)
        // Both buttons of the shared state go to the projects page.
        mouseClick(find(gate, "qml-empty-state-primary"))
        mouseClick(find(gate, "qml-empty-state-secondary"))
        compare(page.bridge.calls.filter(c => c.name === "navigateTo").map(c => c.args[0]), ["projects", "projects"])
        handlerOf(page).hasActiveProject = true
        verify(!gate.visible)
    }
}
