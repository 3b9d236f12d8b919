import QtQuick
import QtTest
import TyxDesktop

// The analysis page panels: what they show from their properties and the signals they emit.
TestCase {
    id: testCase
    name: "AnalysisPanels"
    width: 1000
    height: 700
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: objectPaneComponent; AnalysisObjectPane {} }
    Component { id: toolsBarComponent; AnalysisToolsBar {} }
    Component { id: spectrumPanelComponent; AnalysisSpectrumPanel {} }
    Component { id: paramsComponent; AnalysisQuantParamsPanel {} }
    Component { id: quantResultsComponent; AnalysisQuantResultsPanel {} }
    Component { id: elementResultsComponent; AnalysisElementResultsPanel {} }
    Component { id: spyComponent; SignalSpy {} }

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

    // ---- Object tree ----------------------------------------------------------------------------

    function objectRows() {
        return [
            { id: "l1", name: "线1", type: "line", channelCount: 2048, selectable: true },
            { id: "p1", name: "点1", type: "point", color: "#22C55E", channelCount: 2048, selectable: true,
              hasFittedSpectrum: true, hasIdentification: true, identificationCompleted: true },
            { id: "a1", name: "", type: "area", channelCount: 4096, selectable: true, hasIdentification: true },
            { id: "p2", name: "点2", type: "point", channelCount: 2048, selectable: true, identificationCompleted: true },
            { id: "p3", name: "点3", type: "point", channelCount: 2048, selectable: false, hasFittedSpectrum: true },
            { id: "p4", name: "点4", type: "point", channelCount: 1024 },
            { id: "p5", name: "点5", type: "point", channelCount: 1024, selectable: true, hasFittedSpectrum: true,
              hasIdentification: true, identificationCompleted: true, fitUnreliable: true },
            // A partial run held beside its complete result: on disk, awaiting the user's choice.
            { id: "p6", name: "点6", type: "point", channelCount: 1024, selectable: true, hasFittedSpectrum: true,
              incomplete: true, heldPartial: true, saveError: "部分谱未覆盖已有的完整谱图" }
        ]
    }

    function test_object_tree_groups_and_badges() {
        const pane = createTemporaryObject(objectPaneComponent, testCase,
                                           { tokens: tokens, width: 280, height: 600, profiles: objectRows() })
        waitForRendering(pane)
        // Groups in the order point, area, line, each with its count.
        const kinds = pane.treeRows.map(r => r.kind === "group" ? r.type + r.count : r.kind)
        compare(kinds, ["root", "point6", "object", "object", "object", "object", "object", "object", "area1", "object", "line1", "object", "compare"])
        const point = find(pane, "qml-analysis-profile-group-point")
        verify(qmlTestUtils.findByObjectName(point, "qml-analysis-object-tab-point"))
        compare(qmlTestUtils.findByObjectName(point, "qml-analysis-object-tab-point").text, "📂 点（6）")
        compare(find(pane, "qml-analysis-profile-group-area").height, 26)
        // Badge precedence.
        const badges = { p1: "已分析", a1: "已识别", p2: "无显著峰", p3: "未采集", p4: "待分析", l1: "待分析",
                         p5: "拟合不可靠", p6: "部分谱待定" }
        for (const id in badges)
            compare(find(pane, "qml-analysis-profile-status-" + id).text, badges[id], id)
        // An unreliable fit is not shown as a good analysis.
        const doubted = find(pane, "qml-analysis-profile-status-p5")
        verify(Qt.colorEqual(doubted.color, tokens.palette.warning50))
        verify(doubted.width >= doubted.children[0].implicitWidth)
        const row = find(pane, "qml-analysis-profile-row-a1")
        compare(row.height, 40)
        // An empty name shows the id.
        compare(find(pane, "qml-analysis-profile-name-a1").text, "a1")
        // Empty identification: the tooltip flag only there.
        verify(find(pane, "qml-analysis-profile-row-p2").lowSignal)
        verify(!find(pane, "qml-analysis-profile-row-p1").lowSignal)
        compare(find(pane, "qml-analysis-profile-row-p2").tooltip, "计数不足，可延长活时间或调低识别阈值 σ")
        // Collapsing a group hides its rows.
        mouseClick(point)
        compare(pane.treeRows.filter(r => r.kind === "object").length, 2)
        mouseClick(find(pane, "qml-analysis-profile-group-point"))
        compare(pane.treeRows.filter(r => r.kind === "object").length, 8)
    }

    function test_object_tree_selection() {
        const pane = createTemporaryObject(objectPaneComponent, testCase,
                                           { tokens: tokens, width: 280, height: 600, profiles: objectRows(), selectedProfileId: "p1" })
        waitForRendering(pane)
        const selected = spy(pane, "objectSelected")
        const selectedRow = find(pane, "qml-analysis-profile-row-p1")
        verify(Qt.colorEqual(selectedRow.color, tokens.palette.primary50))
        // A row that cannot be selected: drawn faint, no signal.
        const blocked = find(pane, "qml-analysis-profile-row-p3")
        compare(blocked.opacity, 0.5)
        mouseClick(blocked)
        compare(selected.count, 0)
        mouseClick(find(pane, "qml-analysis-profile-row-p2"))
        compare(selected.count, 1)
        compare(selected.signalArguments[0][0], "p2")
        const compareSpy = spy(pane, "compareRequested")
        mouseClick(find(pane, "qml-analysis-compare-entry"))
        compare(compareSpy.count, 1)
        const collapse = spy(pane, "collapseRequested")
        mouseClick(find(pane, "qml-analysis-object-pane-collapse-button"))
        compare(collapse.count, 1)
    }

    function test_analyze_all_button_data() {
        return [
            { tag: "objects, idle", profiles: 2, running: false, text: "全部分析", emits: true, opacity: 1 },
            { tag: "batch 3 of 10", profiles: 2, running: true, done: 3, total: 10, text: "分析中 3/10", emits: false, opacity: 0.8 },
            { tag: "maps of an ended scan", profiles: 2, running: false, spatial: true, text: "元素分布计算中…", emits: true, opacity: 1 },
            { tag: "no objects", profiles: 0, running: false, text: "全部分析", emits: false, opacity: 0.45 }
        ]
    }

    function test_analyze_all_button(data) {
        const pane = createTemporaryObject(objectPaneComponent, testCase, {
            tokens: tokens, width: 280, height: 400, profiles: objectRows().slice(0, data.profiles),
            analyzeBatchRunning: data.running, analyzeBatchDone: data.done || 0, analyzeBatchTotal: data.total || 0,
            spatialAnalysisRunning: data.spatial === true })
        const requested = spy(pane, "analyzeAllRequested")
        const button = find(pane, "qml-analysis-analyze-all-button")
        compare(find(pane, "qml-analysis-analyze-all-text").text, data.text)
        fuzzyCompare(button.opacity, data.opacity, 1e-9)
        compare(button.tooltip, "对所有待分析对象执行 识别 + 定量")
        mouseClick(button)
        compare(requested.count, data.emits ? 1 : 0)
        compare(find(pane, "qml-analysis-no-profiles-empty-state").visible, data.profiles === 0)
    }

    // ---- Tools bar ----------------------------------------------------------------------------

    function test_tools_bar() {
        const bar = createTemporaryObject(toolsBarComponent, testCase, { tokens: tokens })
        const triggered = spy(bar, "toolTriggered")
        const ids = ["element-selection", "identify-settings", "compare-analysis", "export-spectrum", "import-spectrum",
                     "export-results"]
        compare(bar.tools.map(t => t.actionId), ids)
        compare(bar.tools.map(t => t.label), ["周期表", "元素识别设置", "比对分析", "导出谱数据", "导入谱", "导出结果"])
        for (const id of ids)
            mouseClick(find(bar, "qml-analysis-tool-" + id))
        compare(triggered.count, 6)
        compare([0, 1, 2, 3, 4, 5].map(i => triggered.signalArguments[i][0]), ids)
        // Without tokens the fixed colours stand in.
        const bare = createTemporaryObject(toolsBarComponent, testCase)
        waitForRendering(bare)
        verify(Qt.colorEqual(find(bare, "qml-analysis-tool-export-results").color, "#FFFFFF"))
    }

    // ---- Spectrum frame -----------------------------------------------------------------------

    function test_spectrum_panel_menus_only_emit() {
        const panel = createTemporaryObject(spectrumPanelComponent, testCase, {
            tokens: tokens, width: 800, height: 400, spectrumCounts: [1, 2, 3], xAxisMode: "channel", yAxisMode: "countRate" })
        const chart = find(panel, "qml-analysis-main-chart")
        compare(chart.measuredCounts, [1, 2, 3])
        compare(chart.channelCount, 2048)
        panel.measuredCounts = [4, 5]
        compare(chart.measuredCounts, [4, 5])
        compare(find(panel, "qml-analysis-spectrum-x-axis-mode").text, "X：道址")
        compare(find(panel, "qml-analysis-spectrum-y-axis-mode").text, "Y：计数率")
        const xSpy = spy(panel, "xAxisModeChangeRequested")
        const ySpy = spy(panel, "yAxisModeChangeRequested")
        mouseClick(find(panel, "qml-analysis-spectrum-x-axis-mode"))
        const xMenu = find(panel, "qml-analysis-spectrum-x-axis-menu")
        tryVerify(() => xMenu.opened)
        mouseClick(find(panel, "qml-analysis-spectrum-x-axis-mode-energy"))
        compare(xSpy.count, 1)
        compare(xSpy.signalArguments[0][0], "energy")
        // The panel's own mode is the page's to change.
        compare(panel.xAxisMode, "channel")
        compare(chart.xAxisMode, "channel")
        mouseClick(find(panel, "qml-analysis-spectrum-y-axis-mode"))
        const yMenu = find(panel, "qml-analysis-spectrum-y-axis-menu")
        tryVerify(() => yMenu.opened)
        mouseClick(find(panel, "qml-analysis-spectrum-y-axis-mode-counts"))
        compare(ySpy.signalArguments[0][0], "counts")
        compare(panel.yAxisMode, "countRate")
        // The reset button resets the chart's view.
        chart.setWindow(0.2, 0.3)
        mouseClick(find(panel, "qml-analysis-spectrum-reset-zoom"))
        compare([chart.viewMinFrac, chart.viewMaxFrac], [0, 1])
    }

    // ---- Parameter panel ----------------------------------------------------------------------

    function comboTexts(panel, name) {
        const combo = find(panel, name)
        const texts = []
        for (let i = 0; i < combo.count; ++i)
            texts.push(combo.textAt(i))
        return { texts: texts, shown: combo.currentText }
    }

    function test_option_lists_data() {
        return [
            { tag: "beam 20", beam: 20, beamTexts: ["30.0", "25.0", "20.0", "15.0", "10.0", "5.0"], beamShown: "20.0" },
            { tag: "beam 35 added", beam: 35, beamTexts: ["35.0", "30.0", "25.0", "20.0", "15.0", "10.0", "5.0"], beamShown: "35.0" },
            { tag: "beam 20.02 within 0.05", beam: 20.02, beamTexts: ["30.0", "25.0", "20.0", "15.0", "10.0", "5.0"], beamShown: "20.0" },
            { tag: "beam 12.5 sorted in", beam: 12.5, beamTexts: ["30.0", "25.0", "20.0", "15.0", "12.5", "10.0", "5.0"], beamShown: "12.5" },
            { tag: "beam 0 not added", beam: 0, beamTexts: ["30.0", "25.0", "20.0", "15.0", "10.0", "5.0"], beamShown: "30.0" },
            { tag: "angle 40", angle: 40, angleTexts: ["45", "40", "35", "30", "25"], angleShown: "40" },
            { tag: "angle 50 added", angle: 50, angleTexts: ["50", "45", "40", "35", "30", "25"], angleShown: "50" },
            { tag: "angle 35.4 rounded, first shown", angle: 35.4, angleTexts: ["45", "40", "35", "30", "25"], angleShown: "45" },
            { tag: "angle 27.6 rounded in", angle: 27.6, angleTexts: ["45", "40", "35", "30", "28", "25"], angleShown: "45" }
        ]
    }

    function test_option_lists(data) {
        const props = { tokens: tokens, width: 400, height: 600 }
        if (data.beam !== undefined)
            props.beamEnergyKev = data.beam
        if (data.angle !== undefined)
            props.takeoffAngleDeg = data.angle
        const panel = createTemporaryObject(paramsComponent, testCase, props)
        if (data.beamTexts) {
            const beam = comboTexts(panel, "qml-analysis-quant-beam-energy-combo")
            compare(beam.texts, data.beamTexts)
            compare(beam.shown, data.beamShown)
        }
        if (data.angleTexts) {
            const angle = comboTexts(panel, "qml-analysis-quant-takeoff-angle-combo")
            compare(angle.texts, data.angleTexts)
            compare(angle.shown, data.angleShown)
        }
    }

    function test_detector_and_background_labels_data() {
        return [
            { tag: "display and model, bare id", profiles: [{ profileId: "p1", displayName: "Lab", deviceModel: "X-Max" }, { profileId: "p2" }],
              active: "p2", texts: ["Lab（X-Max）", "p2"], shown: "p2", picked: 0, emitted: "p1" },
            { tag: "model as display", profiles: [{ profileId: "p1", deviceModel: "X-Max" }, { profileId: "p2", displayName: "Same", deviceModel: "Same" }],
              active: "none", texts: ["X-Max", "Same"], shown: "X-Max", picked: 1, emitted: "p2" },
            { tag: "skipped and empty", profiles: [{ displayName: "" }],
              active: "", texts: ["未配置探测器档案"], shown: "未配置探测器档案", picked: 0, emitted: "" },
            { tag: "a display without id", profiles: [{ displayName: "Bench" }],
              active: "", texts: ["Bench"], shown: "Bench", picked: 0, emitted: "" }
        ]
    }

    function test_detector_and_background_labels(data) {
        const panel = createTemporaryObject(paramsComponent, testCase, {
            tokens: tokens, width: 400, height: 600, detectorProfiles: data.profiles, activeDetectorId: data.active,
            backgroundMethod: "kramers" })
        const detector = comboTexts(panel, "qml-analysis-quant-detector-combo")
        compare(detector.texts, data.texts)
        compare(detector.shown, data.shown)
        const detectorSpy = spy(panel, "detectorSelected")
        find(panel, "qml-analysis-quant-detector-combo").activated(data.picked)
        compare(detectorSpy.signalArguments[0][0], data.emitted)
        // The shown entry still follows the property.
        compare(find(panel, "qml-analysis-quant-detector-combo").currentText, data.shown)
        const background = comboTexts(panel, "qml-analysis-quant-background-method-combo")
        compare(background.texts, ["局部最小（旧口径·回退）", "SNIP 迭代削峰（默认）", "Kramers 物理连续谱", "剥峰本底（NIST 权威）"])
        compare(background.shown, "Kramers 物理连续谱")
        panel.backgroundMethod = "unknown"
        compare(find(panel, "qml-analysis-quant-background-method-combo").currentText, "局部最小（旧口径·回退）")
    }

    function test_parameter_signals() {
        const panel = createTemporaryObject(paramsComponent, testCase, { tokens: tokens, width: 400, height: 600, takeoffAngleDeg: 50 })
        const angle = spy(panel, "takeoffAngleSelected")
        const background = spy(panel, "backgroundMethodSelected")
        const beam = spy(panel, "beamEnergySelected")
        const method = spy(panel, "methodSelected")
        const oxygen = spy(panel, "stoichiometricOxygenSelected")
        const run = spy(panel, "runRequested")
        find(panel, "qml-analysis-quant-takeoff-angle-combo").activated(2)
        compare(angle.signalArguments[0][0], 40)
        find(panel, "qml-analysis-quant-background-method-combo").activated(3)
        compare(background.signalArguments[0][0], "peak_stripping")
        // The beam energy row was read-only; a stored spectrum may need another voltage.
        find(panel, "qml-analysis-quant-beam-energy-combo").activated(3)
        compare(beam.signalArguments[0][0], 15)
        mouseClick(find(panel, "qml-analysis-method-tab-fp"))
        mouseClick(find(panel, "qml-analysis-method-tab-standard"))
        compare(method.count, 2)
        compare([method.signalArguments[0][0], method.signalArguments[1][0]], ["fp", "standard"])
        const box = find(panel, "qml-analysis-quant-stoichiometric-oxygen")
        mouseClick(box)
        compare(oxygen.signalArguments[0][0], true)
        // Shown from the property until the page changes it.
        verify(!box.checked)
        panel.addStoichiometricOxygen = true
        verify(box.checked)
        mouseClick(box)
        compare(oxygen.signalArguments[1][0], false)
        const button = find(panel, "qml-analysis-run-quant-button")
        compare(button.text, "运行定量")
        mouseClick(button)
        compare(run.count, 1)
        panel.hasQuantResult = true
        compare(button.text, "↻ 重新分析此对象")
    }

    function test_status_badge_and_blocking_line_data() {
        return [
            { tag: "ready", status: "ready", reason: "x", badge: "定量就绪", tip: "定量已就绪：结果表为最近一次定量计算的含量。", blocking: false },
            { tag: "blocked with reason", status: "blocked", reason: "缺少标样", badge: "未就绪", tip: "缺少标样", blocking: true },
            { tag: "invalid input", status: "invalidInput", reason: "谱图为空", badge: "输入不足", tip: "谱图为空", blocking: true },
            { tag: "not yet run", status: "blocked", reason: "尚未运行定量。", badge: "未就绪", tip: "尚未运行定量。", blocking: false },
            { tag: "blocked without reason", status: "blocked", reason: "", badge: "未就绪",
              tip: "尚未运行定量。点击「运行定量」计算含量（%）。", blocking: false },
            { tag: "unknown status", status: "whatever", reason: "r", badge: "未就绪", tip: "r", blocking: false }
        ]
    }

    function test_status_badge_and_blocking_line(data) {
        const panel = createTemporaryObject(paramsComponent, testCase, {
            tokens: tokens, width: 400, height: 600, quantStatus: data.status, quantBlockingReason: data.reason })
        const badge = find(panel, "qml-analysis-quant-status-badge")
        compare(badge.text, data.badge)
        compare(badge.tooltip, data.tip)
        compare(badge.height, 22)
        const line = find(panel, "qml-analysis-quant-blocking-reason")
        compare(line.visible, data.blocking)
        if (data.blocking)
            compare(line.text, "⚠ 定量未就绪：" + data.reason)
        if (data.status === "ready")
            verify(Qt.colorEqual(badge.border.color, tokens.palette.success500))
        else
            verify(Qt.colorEqual(badge.border.color, tokens.palette.neutral500))
    }

    function test_fp_note() {
        const panel = createTemporaryObject(paramsComponent, testCase, { tokens: tokens, width: 400, height: 600 })
        const note = find(panel, "qml-analysis-method-fp-note")
        verify(!note.visible)
        panel.activeMethod = "fp"
        verify(note.visible)
        compare(note.text, "FP（φ(ρz)）：电子束第一性原理无标样定量；无标样不确定度大于有标样。")
        const active = find(panel, "qml-analysis-method-tab-fp")
        verify(Qt.colorEqual(active.border.color, tokens.palette.primary500))
        compare(active.height, 36)
    }

    // ---- Quantitative results -----------------------------------------------------------------

    function quantRows() {
        return [{ element: "Fe", series: "K", counts: 1234567.4, rate: 49382.7, mass: 70.126, atom: 68.9, sigma: 0.414,
                  limit: 0.08 },
                { element: "Cr", series: "K", counts: 999.6, rate: 39.98, mass: 29.874, atom: 31.1, sigma: 0.2, limit: 0.051 }]
    }

    function cellTexts(row) {
        const texts = []
        const walk = item => {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.text !== undefined && child.visible !== false && typeof child.text === "string")
                    texts.push(child.text)
                walk(child)
            }
        }
        walk(row)
        return texts
    }

    function test_quant_table_columns() {
        const panel = createTemporaryObject(quantResultsComponent, testCase,
                                            { tokens: tokens, width: 800, height: 400, rows: quantRows() })
        waitForRendering(panel)
        compare(panel.headerColumns.map(c => c.title), ["元素", "谱系/谱线", "净计数", "净计数率（cps）", "质量分数（%）", "σ（1σ）", "检测下限（%）"])
        // Each column at least as wide as its header and cells; together the table's width.
        const widths = panel.headerColumns.map(c => c.width)
        verify(Math.abs(widths.reduce((a, b) => a + b, 0) - 776) <= widths.length, JSON.stringify(widths))
        verify(panel.headerColumns.every(c => c.width >= c.headerWidth), JSON.stringify(widths))
        verify(!panel.headerWraps)
        // Too narrow for all: each its share, and the headers take two lines instead of a cut.
        panel.showAtom = true
        panel.width = 420
        verify(panel.headerWraps)
        compare(find(panel, "qml-analysis-results-header").height, 44)
        panel.showAtom = false
        panel.width = 800
        const row = find(panel, "qml-analysis-results-row-0")
        const grouped = Number(1234567).toLocaleString(Qt.locale(), "f", 0)
        compare(cellTexts(row), ["Fe", "K", grouped, "49383", "70.13", "0.41", "0.08"])
        compare(cellTexts(find(panel, "qml-analysis-results-row-1"))[2], Number(1000).toLocaleString(Qt.locale(), "f", 0))
        compare(cellTexts(find(panel, "qml-analysis-results-row-1"))[3], "40.0")
        // The harness runs under de_DE: the grouping is the locale's.
        compare(grouped, "1.234.567")
        compare(cellTexts(find(panel, "qml-analysis-results-total")), ["总计", "", "", "", "100.00", "", ""])
        // Mass off, atom on.
        mouseClick(find(panel, "qml-analysis-quant-show-mass"))
        mouseClick(find(panel, "qml-analysis-quant-show-atom"))
        compare(panel.headerColumns.map(c => c.title), ["元素", "谱系/谱线", "净计数", "净计数率（cps）", "原子分数（%）", "σ（1σ）", "检测下限（%）"])
        tryVerify(() => cellTexts(find(panel, "qml-analysis-results-row-0"))[4] === "68.90")
        compare(cellTexts(find(panel, "qml-analysis-results-total"))[4], "100.00")
        verify(!find(panel, "qml-analysis-results-empty").visible)
        // Without rows the totals read "—".
        panel.rows = []
        compare(cellTexts(find(panel, "qml-analysis-results-total"))[4], "—")
    }

    // An element the list asked for that the spectrum does not show reads as not detected, not 0.00.
    function test_quant_row_below_detection_limit() {
        const rows = quantRows().concat([{ element: "Mo", series: "L", counts: 3, mass: 0, atom: 0, sigma: 0, limit: 0.31,
                                           below: true }])
        const panel = createTemporaryObject(quantResultsComponent, testCase,
                                            { tokens: tokens, width: 800, height: 400, rows: rows, showAtom: true })
        waitForRendering(panel)
        // Without a live time the rate reads "—", not 0.
        compare(cellTexts(find(panel, "qml-analysis-results-row-2")), ["Mo", "L", "3", "—", "未检出", "未检出", "", "0.31"])
        compare(cellTexts(find(panel, "qml-analysis-results-row-0"))[4], "70.13")
    }

    // A trace or an artefact of the matrix correction is marked, and says why when hovered.
    function test_quant_row_trace_by_correction() {
        const rows = quantRows().concat([{ element: "Si", series: "K", counts: 900, rate: 36, mass: 9.5, atom: 17,
                                           sigma: 0.1, limit: 0.05, trace: true }])
        const panel = createTemporaryObject(quantResultsComponent, testCase,
                                            { tokens: tokens, width: 900, height: 400, rows: rows })
        waitForRendering(panel)
        const traced = find(panel, "qml-analysis-results-row-2")
        compare(cellTexts(traced)[0], "Si 痕量/校正放大")
        compare(cellTexts(find(panel, "qml-analysis-results-row-0"))[0], "Fe")
        verify(traced.trace && !find(panel, "qml-analysis-results-row-0").trace)
        verify(traced.note.indexOf("不应视为主量元素") >= 0)
        compare(find(panel, "qml-analysis-results-row-0").note, "")
        mouseMove(traced, traced.width / 2, traced.height / 2)
        tryVerify(() => traced.noteShown)
    }

    // A chamber's stray (a trace too, never the major) reads as such, with its own note.
    function test_quant_row_chamber_stray() {
        const rows = quantRows().concat([{ element: "Cu", series: "K", counts: 900, rate: 36, mass: 9.5, atom: 17,
                                           sigma: 0.1, limit: 0.05, trace: true, stray: true }])
        const panel = createTemporaryObject(quantResultsComponent, testCase,
                                            { tokens: tokens, width: 900, height: 400, rows: rows })
        waitForRendering(panel)
        const stray = find(panel, "qml-analysis-results-row-2")
        compare(cellTexts(stray)[0], "Cu 样品室杂散峰")
        verify(stray.note.indexOf("样品台或极靴") >= 0)
        mouseMove(stray, stray.width / 2, stray.height / 2)
        tryVerify(() => stray.noteShown)
    }

    function test_quant_empty_texts_data() {
        return [
            { tag: "real blocking reason", props: { blockingReason: "缺少标样", quantStatus: "blocked", activeMethodLabel: "标准曲线法",
                                                     hasIdentification: true, identificationCompleted: true },
              text: "当前方法「标准曲线法」未就绪：缺少标样", warning: true },
            { tag: "invalid input", props: { blockingReason: "谱图为空", quantStatus: "invalidInput" },
              text: "当前方法未就绪：谱图为空", warning: true },
            { tag: "no significant peak", props: { blockingReason: "尚未运行定量。", quantStatus: "blocked", identificationCompleted: true },
              text: "未检出显著峰。可延长活时间或调低识别阈值 σ。", warning: false },
            { tag: "identified", props: { quantStatus: "blocked", blockingReason: "尚未运行定量。", hasIdentification: true,
                                          identificationCompleted: true, activeMethodLabel: "ZAF 法" },
              text: "已完成定性识别。当前方法「ZAF 法」，点击右侧「运行定量」计算含量（%）。", warning: false },
            { tag: "nothing yet", props: { quantStatus: "ready", blockingReason: "r" },
              text: "尚未运行定量。当前方法；请先选中已采集的对象完成识别，再点击「运行定量」。", warning: false }
        ]
    }

    function test_quant_empty_texts(data) {
        const panel = createTemporaryObject(quantResultsComponent, testCase,
                                            Object.assign({ tokens: tokens, width: 800, height: 400 }, data.props))
        const empty = find(panel, "qml-analysis-results-empty")
        verify(empty.visible)
        compare(empty.text, data.text)
        verify(Qt.colorEqual(empty.color, data.warning ? tokens.palette.warning600 : tokens.palette.textFaint))
    }

    function test_quant_excluded_banner() {
        const panel = createTemporaryObject(quantResultsComponent, testCase, { tokens: tokens, width: 800, height: 400 })
        const banner = find(panel, "qml-analysis-quant-excluded-banner")
        verify(!banner.visible)
        panel.excludedElements = [{ element: "Ti", series: "K", reason: "峰重叠" }, { element: "C", series: "", reason: "轻元素" }]
        verify(banner.visible)
        compare(find(panel, "qml-analysis-quant-excluded-line-0").text, "· Ti K — 峰重叠")
        compare(find(panel, "qml-analysis-quant-excluded-line-1").text, "· C — 轻元素")
    }

    function test_quant_scroll_bar_while_overflowing() {
        const rows = []
        for (let i = 0; i < 30; ++i)
            rows.push({ element: "E" + i, series: "K", net: i, mass: 1, atom: 1, sigma: 0, limit: 0 })
        const panel = createTemporaryObject(quantResultsComponent, testCase, { tokens: tokens, width: 800, height: 400, rows: rows })
        waitForRendering(panel)
        const bar = find(panel, "qml-analysis-results-scrollbar")
        verify(bar.visible)
        compare(bar.policy, 2 /* ScrollBar.AlwaysOn */)
        // The rows leave room for it.
        compare(find(panel, "qml-analysis-results-row-0").width, 776 - 10)
    }

    // ---- Identification table -----------------------------------------------------------------

    function test_identification_mode() {
        const panel = createTemporaryObject(elementResultsComponent, testCase, {
            tokens: tokens, width: 500, height: 400, selectedElementSymbol: "Fe", elementColors: { Fe: "#123456" },
            elementResults: [{ channel: 640.4, element: "Fe", line: "Kalpha", counts: 98123, countRate: 250, fwhmEv: 131.25 },
                             { channel: 541, elementSymbol: "Cr", lineId: "kbeta", counts: 26012, countRateCps: 12.34, fwhm: 127.9 },
                             { channel: 451, element: " ", line: "Kalpha", counts: 160, countRate: 0.0123 },
                             { channel: 10, element: "Zr", line: "", counts: 1, countRate: 0 }] })
        waitForRendering(panel)
        verify(panel.identificationMode)
        compare(panel.headers, ["道址", "特征峰", "计数（窗口总计）/ 计数率 (cps)", "半高宽(eV)"])
        const grouping = n => Number(n).toLocaleString(Qt.locale(), "f", 0)
        compare(cellTexts(find(panel, "qml-analysis-element-row-0")), ["640", "Fe K-α", grouping(98123) + " / 250", "131.3"])
        compare(cellTexts(find(panel, "qml-analysis-element-row-1")), ["541", "Cr K-β", grouping(26012) + " / 12.3", "127.9"])
        compare(cellTexts(find(panel, "qml-analysis-element-row-2")), ["451", "未识别", "160 / 0.012", ""])
        compare(cellTexts(find(panel, "qml-analysis-element-row-3")), ["10", "Zr", "1 / 0", ""])
        // Peaks have no total.
        verify(!find(panel, "qml-analysis-element-total").visible)
        // Selection highlight and colour dots: the page's colour, the built-in one, the neutral one.
        verify(Qt.colorEqual(find(panel, "qml-analysis-element-row-0").color, tokens.palette.primary50))
        compare(panel.colourOf("Fe"), "#123456")
        compare(panel.colourOf("Cr"), "#F97316")
        compare(panel.colourOf("Zr"), tokens.palette.neutral400)
        const activated = spy(panel, "elementRowActivated")
        mouseClick(find(panel, "qml-analysis-element-row-1"))
        compare(activated.signalArguments[0][0], "Cr")
        const settings = spy(panel, "identifySettingsRequested")
        mouseClick(find(panel, "qml-analysis-identify-settings-button"))
        compare(settings.count, 1)
        compare(find(panel, "qml-analysis-element-calc-method").text, "计算方法：—")
        compare(find(panel, "qml-analysis-element-standard").text, "标准：无")
        // An imported spectrum's peaks, without a channel, keep the same columns.
        panel.elementResults = [{ energyKev: 6.4, element: "Fe", line: "Kalpha", counts: 10, countRate: 1 }]
        verify(panel.identificationMode)
        waitForRendering(panel)
        compare(cellTexts(find(panel, "qml-analysis-element-row-0")), ["—", "Fe K-α", "10 / 1.0", ""])
    }

    // Columns size to their content: no cell is cut while the row has room, in either mode and
    // at the width the analysis page gives the panel.
    function test_columns_fit_their_content_data() {
        return [
            { tag: "identification, wide", width: 700, rows: [
                { channel: 640.4, element: "Fe", line: "Kalpha", counts: 98123, countRate: 250, fwhmEv: 131.25 },
                { channel: 1000, element: "Mn", line: "Kbeta", counts: 1234567, countRate: 12345.6, fwhmEv: 140 }] },
            { tag: "identification, narrow", width: 420, rows: [
                { channel: 640.4, element: "Fe", line: "Kalpha", counts: 98123, countRate: 250, fwhmEv: 131.25 }] },
            { tag: "quantification", width: 420, rows: [
                { element: "Fe", line: "Kalpha", counts: 1234, wt: 70.13, sigma: 0.4 }] }
        ]
    }
    function test_columns_fit_their_content(data) {
        const panel = createTemporaryObject(elementResultsComponent, testCase, {
            tokens: tokens, width: data.width, height: 400, elementResults: data.rows })
        waitForRendering(panel)
        const cutTexts = []
        const walk = item => {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (typeof child.text === "string" && child.truncated === true)
                    cutTexts.push(child.text)
                walk(child)
            }
        }
        for (let r = 0; r < data.rows.length; ++r)
            walk(find(panel, "qml-analysis-element-row-" + r))
        compare(cutTexts, [])
        // The room left is shared, not piled onto one column.
        const widths = panel.widths(find(panel, "qml-analysis-element-row-0").width)
        verify(Math.max(...widths) < 2.5 * Math.min(...widths) + 60, JSON.stringify(widths))
    }

    function test_rate_format_data() {
        return [
            { tag: "250", v: 250, text: "250" }, { tag: "100", v: 100, text: "100" }, { tag: "99.96", v: 99.96, text: "100.0" },
            { tag: "12.34", v: 12.34, text: "12.3" }, { tag: "1", v: 1, text: "1.0" }, { tag: "0.0123", v: 0.0123, text: "0.012" },
            { tag: "0.5", v: 0.5, text: "0.5" }, { tag: "zero", v: 0, text: "0" }, { tag: "negative", v: -3, text: "0" },
            { tag: "missing", v: undefined, text: "0" }
        ]
    }

    function test_rate_format(data) {
        const panel = createTemporaryObject(elementResultsComponent, testCase, { tokens: tokens })
        compare(panel.rateText(data.v), data.text)
    }

    function test_result_mode() {
        const panel = createTemporaryObject(elementResultsComponent, testCase, {
            tokens: tokens, width: 500, height: 400, calcMethodLabel: "ZAF", standardLabel: "",
            elementResults: [{ element: "Fe", line: "Kalpha", counts: 1234, wt: 70.13, sigma: 0.4 },
                             { element: "W", line: "Lalpha", wt: 29.87 }, { element: "C", line: "Ka" }] })
        waitForRendering(panel)
        verify(!panel.identificationMode)
        compare(panel.headers, ["元素", "线系", "净计数", "含量(wt%)", "σ(wt%)"])
        compare(cellTexts(find(panel, "qml-analysis-element-row-0")),
                ["Fe", "K-α", Number(1234).toLocaleString(Qt.locale(), "f", 0), "70.13", "0.40"])
        compare(cellTexts(find(panel, "qml-analysis-element-row-1")), ["W", "L-α", "", "29.87", ""])
        compare(cellTexts(find(panel, "qml-analysis-element-row-2")), ["C", "Ka", "", "", ""])
        compare(cellTexts(find(panel, "qml-analysis-element-total")), ["总计", "", "", "100.00", ""])
        compare(find(panel, "qml-analysis-element-calc-method").text, "计算方法：ZAF")
        compare(find(panel, "qml-analysis-element-standard").text, "标准：无")
    }
}
