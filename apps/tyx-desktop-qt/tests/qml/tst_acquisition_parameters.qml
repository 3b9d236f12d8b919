import QtQuick
import QtTest
import TyxDesktop

// The acquisition parameter form and the ratemeter: the draft per group, the payload's wrapping,
// the field commits with their range notes, the sampling consequence and the lock; the
// ratemeter's states, rates, bars, needle, sparkline and popup.
TestCase {
    id: testCase
    name: "AcquisitionParametersRatemeter"
    width: 900
    height: 800
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: parametersComponent; AcquisitionParametersPanel {} }
    Component { id: ratemeterComponent; AcquisitionRatemeterPanel {} }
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

    function makePanel(extra) {
        const panel = createTemporaryObject(parametersComponent, testCase, Object.assign({
            tokens: tokens, width: 272, height: 446 }, extra || {}))
        verify(panel)
        return panel
    }

    // ---- the draft ----

    function test_build_draft_data() {
        return [
            { tag: "spot defaults", group: "", source: {},
              expected: { scanMode: "auto", maxLiveTimeS: 60, maxScanTimeS: 120, maxPulseCount: 30000, pointUpdateCycleMs: 1000,
                          pointDwellTimeUs: 1000, energyMinKev: 0, energyMaxKev: 20, pulsePileupCorrection: false } },
            { tag: "spot keeps unshown keys and normalises", group: "",
              source: { scanMode: "frame-count", processTime: 3, dwellTimeUs: 7, maxLiveTimeS: "90", maxScanTimeS: null,
                        energyMaxKev: "x", pulsePileupCorrection: "true" },
              expected: { scanMode: "auto", processTime: 3, dwellTimeUs: 7, maxLiveTimeS: 90, maxScanTimeS: 120,
                          energyMaxKev: 20, pulsePileupCorrection: true } },
            { tag: "spot keeps a point mode", group: "", source: { scanMode: "pulse", energyMaxKev: 0 },
              expected: { scanMode: "pulse", energyMaxKev: 0 } },
            { tag: "line defaults", group: "line", source: {},
              expected: { scanMode: "scan-time", fixedTimeS: 120, pixelDwellTimeUs: 1000, samplingSpeed: "fine",
                          orientation: "horizontal", multiLineDefine: "line-count", lineCount: 1, lineSpacingUm: 1,
                          energyMinKev: 0, energyMaxKev: 20, pulsePileupCorrection: false } },
            { tag: "stored line frame-count shown as scan-time", group: "line",
              source: { scanMode: "frame-count", samplingSpeed: "warp", lineSpacingUm: 2.5, custom: "kept" },
              expected: { scanMode: "scan-time", samplingSpeed: "fine", lineSpacingUm: 2.5, custom: "kept" } },
            { tag: "map defaults", group: "map", source: {},
              expected: { scanMode: "frame-count", fixedTimeS: 120, pixelDwellTimeUs: 10000, samplingSpeed: "fine",
                          frameCount: 1, heatmapDataMethod: "interpolated" } },
            { tag: "stored area scan-time shown as frame-count", group: "map",
              source: { scanMode: "scan-time", samplingSpeed: "turbo", frameCount: 4 },
              expected: { scanMode: "frame-count", samplingSpeed: "turbo", frameCount: 4 } },
            { tag: "area until-stop kept", group: "map", source: { scanMode: "until-stop" }, expected: { scanMode: "until-stop" } }
        ]
    }

    function test_build_draft(data) {
        const panel = makePanel()
        const draft = panel.buildDraft(data.source, data.group)
        for (const key in data.expected)
            compare(draft[key], data.expected[key], key)
        if (data.group !== "map")
            verify(draft.frameCount === undefined)
        if (data.group === "")
            verify(draft.samplingSpeed === undefined)
    }

    readonly property var storedParameters: ({
        scanMode: "live-time", maxLiveTimeS: 30, pointDwellTimeUs: 2000, processTime: 4,
        line: { scanMode: "until-stop", samplingSpeed: "fast", pixelDwellTimeUs: 500 },
        map: { scanMode: "frame-count", frameCount: 3, samplingSpeed: "standard" }
    })

    function test_payload_wrapped_by_the_draft_group_data() {
        return [
            { tag: "point", kind: "point", group: "", check: p => p.maxLiveTimeS === 30 && p.processTime === 4 && p.map !== undefined },
            { tag: "line", kind: "line", group: "line", check: p => Object.keys(p).join() === "line" && p.line.scanMode === "until-stop" },
            { tag: "area", kind: "area", group: "map", check: p => Object.keys(p).join() === "map" && p.map.frameCount === 3 }
        ]
    }

    function test_payload_wrapped_by_the_draft_group(data) {
        const panel = makePanel({ parameters: storedParameters, objectKind: data.kind })
        compare(panel.draftGroup, data.group)
        verify(data.check(panel.applyPayload()), JSON.stringify(panel.applyPayload()))
        compare(panel.kindTitle, { point: "点扫描参数", line: "线采集参数", area: "面采集参数" }[data.kind])
    }

    // Switching an area to a point sends nothing; the next commit is a flat map with a point mode.
    function test_kind_switch_sends_nothing_by_itself() {
        const panel = makePanel({ parameters: storedParameters, objectKind: "area" })
        const applied = spy(panel, "applyRequested")
        compare(panel.draft.scanMode, "frame-count")
        panel.objectKind = "point"
        compare(applied.count, 0)
        compare(panel.draftGroup, "")
        compare(panel.draft.scanMode, "live-time")
        const cycle = find(panel, "qml-acquisition-point-update-cycle-field")
        cycle.text = "250"
        cycle.commit()
        compare(applied.count, 1)
        const payload = applied.signalArguments[0][0]
        compare(payload.scanMode, "live-time")
        compare(payload.pointUpdateCycleMs, 250)
        verify(payload.frameCount === undefined)
    }

    function test_draft_rebuilt_on_republish() {
        const panel = makePanel({ parameters: storedParameters })
        panel.setDraftValue("maxLiveTimeS", 99)
        compare(panel.draft.maxLiveTimeS, 99)
        panel.parameters = Object.assign({}, storedParameters, { maxLiveTimeS: 45 })
        compare(panel.draft.maxLiveTimeS, 45)
        compare(find(panel, "qml-acquisition-max-live-time-field").text, "45")
    }

    // ---- fields ----

    function test_int_field_commit_data() {
        return [
            { tag: "dwell in range", field: "qml-acquisition-point-dwell-field", typed: "2500", committed: 2500, note: "", text: "2500" },
            { tag: "dwell below range refused", field: "qml-acquisition-point-dwell-field", typed: "0",
              committed: null, note: "请输入允许范围 1–42949672", kind: "danger", text: "0" },
            { tag: "dwell above range refused", field: "qml-acquisition-point-dwell-field", typed: "42949673",
              committed: null, note: "请输入允许范围 1–42949672", kind: "danger", text: "42949673" },
            { tag: "dwell without a number refused", field: "qml-acquisition-point-dwell-field", typed: "",
              committed: null, note: "请输入允许范围 1–42949672", kind: "danger", text: "" },
            { tag: "cycle clamped up", field: "qml-acquisition-point-update-cycle-field", typed: "5",
              committed: 10, note: "已自动调整到允许范围 10–60000", kind: "warning", text: "10" },
            { tag: "timeout clamped down", field: "qml-acquisition-scan-timeout-field", typed: "70000",
              committed: 60000, note: "已自动调整到允许范围 8000–60000", kind: "warning", text: "60000" },
            { tag: "no number falls back quietly", field: "qml-acquisition-point-update-cycle-field", typed: "",
              committed: 1000, note: "", text: "1000" },
            { tag: "base ten with a sign and blanks", field: "qml-acquisition-point-update-cycle-field", typed: " +0100 ",
              committed: 100, note: "", text: "100" }
        ]
    }

    function test_int_field_commit(data) {
        const panel = makePanel({ parameters: { pointUpdateCycleMs: 700, pointDwellTimeUs: 1500 } })
        const applied = spy(panel, "applyRequested")
        const field = find(panel, data.field)
        field.text = data.typed
        field.commit()
        compare(field.hintText, data.note)
        compare(field.hintKind, data.kind || "")
        compare(field.text, data.text)
        if (data.committed === null) {
            compare(applied.count, 0)
        } else {
            compare(applied.count, 1)
            compare(applied.signalArguments[0][0][field.key], data.committed)
        }
        if (data.kind === "danger") {
            verify(Qt.colorEqual(field.background.border.color, tokens.palette.danger500))
            // The refusal stays until the next commit.
            field.text = "3000"
            field.commit()
            compare(field.hintText, "")
            compare(applied.count, 1)
        }
        if (data.kind === "warning") {
            verify(Qt.colorEqual(field.background.border.color, tokens.palette.warning500))
            tryCompare(field, "hintText", "", 4000)
        }
    }

    function test_line_and_area_fields_clamp() {
        const panel = makePanel({ parameters: { line: {} }, objectKind: "line" })
        const applied = spy(panel, "applyRequested")
        const lines = find(panel, "qml-acquisition-line-count-field")
        lines.text = "5000"
        lines.commit()
        compare(applied.signalArguments[0][0].line.lineCount, 4096)
        panel.objectKind = "area"
        const frames = find(panel, "qml-acquisition-map-frame-count-field")
        frames.text = "0"
        frames.commit()
        compare(applied.signalArguments[1][0].map.frameCount, 1)
        const dwell = find(panel, "qml-acquisition-pixel-dwell-field")
        dwell.text = "20000000"
        dwell.commit()
        compare(applied.signalArguments[2][0].map.pixelDwellTimeUs, 10000000)
    }

    function test_energy_field_data() {
        return [
            { tag: "in range", field: "qml-acquisition-energy-max-field", typed: "12.345", committed: 12.345, text: "12.3", note: "" },
            { tag: "above", field: "qml-acquisition-energy-max-field", typed: "85", committed: 80, text: "80.0",
              note: "已自动调整到允许范围 0–80" },
            { tag: "no number", field: "qml-acquisition-energy-max-field", typed: "", committed: 20, text: "20.0", note: "" },
            { tag: "minimum", field: "qml-acquisition-energy-min-field", typed: "0.5", committed: 0.5, text: "0.5", note: "" }
        ]
    }

    function test_energy_field(data) {
        const panel = makePanel({ parameters: { energyMaxKev: 15 } })
        compare(find(panel, "qml-acquisition-energy-max-field").text, "15.0")
        const applied = spy(panel, "applyRequested")
        const field = find(panel, data.field)
        field.text = data.typed
        field.commit()
        compare(applied.count, 1)
        compare(applied.signalArguments[0][0][field.key], data.committed)
        compare(field.text, data.text)
        compare(field.hintText, data.note)
    }

    function test_choices_and_check_box() {
        const panel = makePanel({ parameters: { line: { samplingSpeed: "fast", orientation: "diagonal" } }, objectKind: "line" })
        const applied = spy(panel, "applyRequested")
        const speed = find(panel, "qml-acquisition-sampling-speed-combo")
        compare(speed.currentIndex, 2)
        // A stored value outside the list shows the fallback.
        compare(find(panel, "qml-acquisition-line-orientation-combo").currentIndex, 0)
        speed.activated(3)
        compare(applied.signalArguments[0][0].line.samplingSpeed, "turbo")
        const mode = find(panel, "qml-acquisition-linemap-mode-combo")
        compare(mode.model, ["固定时间", "直到停止"])
        mode.activated(1)
        compare(applied.signalArguments[1][0].line.scanMode, "until-stop")
        verify(!find(panel, "qml-acquisition-fixed-time-field").visible)
        const pileup = find(panel, "qml-acquisition-pulse-pileup-checkbox")
        waitForRendering(panel)
        mouseClick(pileup)
        compare(applied.signalArguments[2][0].line.pulsePileupCorrection, true)
    }

    function test_point_fields_by_mode_data() {
        return [
            { tag: "auto", mode: "auto", shown: [] },
            { tag: "live-time", mode: "live-time", shown: ["qml-acquisition-max-live-time-field"] },
            { tag: "scan-time", mode: "scan-time", shown: ["qml-acquisition-max-scan-time-field"] },
            { tag: "pulse", mode: "pulse", shown: ["qml-acquisition-max-pulse-count-field"] }
        ]
    }

    function test_point_fields_by_mode(data) {
        const panel = makePanel({ parameters: { scanMode: data.mode } })
        for (const name of ["qml-acquisition-max-live-time-field", "qml-acquisition-max-scan-time-field",
                            "qml-acquisition-max-pulse-count-field"])
            compare(find(panel, name).visible, data.shown.indexOf(name) >= 0, name)
        verify(find(panel, "qml-acquisition-scan-mode-combo").visible)
        verify(!find(panel, "qml-acquisition-linemap-mode-combo").visible)
        verify(!find(panel, "qml-acquisition-sample-consequence").visible)
    }

    // Stop conditions are locked while a run is under way; the rest stays editable.
    function test_lock_hint_and_locked_fields() {
        const panel = makePanel({ parameters: { scanMode: "live-time", map: {} } })
        const hint = find(panel, "qml-acquisition-stop-target-lock-hint")
        verify(!hint.visible)
        panel.acquiring = true
        verify(hint.visible)
        compare(hint.text, "采集中 · 停止条件已锁定")
        const expectLocked = (names, locked) => {
            for (const name of names)
                compare(find(panel, name).enabled, !locked, name)
        }
        expectLocked(["qml-acquisition-scan-mode-combo", "qml-acquisition-max-live-time-field",
                      "qml-acquisition-max-scan-time-field", "qml-acquisition-max-pulse-count-field",
                      "qml-acquisition-scan-timeout-field"], true)
        expectLocked(["qml-acquisition-point-dwell-field", "qml-acquisition-point-update-cycle-field",
                      "qml-acquisition-energy-min-field", "qml-acquisition-energy-max-field",
                      "qml-acquisition-pulse-pileup-checkbox"], false)
        panel.objectKind = "area"
        expectLocked(["qml-acquisition-linemap-mode-combo", "qml-acquisition-sampling-speed-combo",
                      "qml-acquisition-map-frame-count-field"], true)
        expectLocked(["qml-acquisition-pixel-dwell-field"], false)
        panel.acquiring = false
        expectLocked(["qml-acquisition-linemap-mode-combo", "qml-acquisition-map-frame-count-field"], false)
    }

    function test_sample_consequence_data() {
        return [
            { tag: "area of 3 frames", kind: "area", span: [20, 10], group: { samplingSpeed: "fine", pixelDwellTimeUs: 10000, frameCount: 3 },
              text: "框 20×10 像素 ⇒ 21×11 = 231 点 · 共 3 帧约 6.9 秒（每帧约 2.3 秒）" },
            { tag: "area of 40 frames", kind: "area", span: [20, 10], group: { samplingSpeed: "fine", pixelDwellTimeUs: 10000, frameCount: 40 },
              text: "框 20×10 像素 ⇒ 21×11 = 231 点 · 共 40 帧约 1.5 分钟（每帧约 2.3 秒）" },
            { tag: "area of one frame", kind: "area", span: [100, 30], group: { samplingSpeed: "standard", pixelDwellTimeUs: 1, frameCount: 1 },
              text: "框 100×30 像素 ⇒ 51×16 = 816 点 · 每帧约 1 毫秒" },
            { tag: "line on turbo", kind: "line", span: [40, 5], group: { samplingSpeed: "turbo", pixelDwellTimeUs: 1000 },
              text: "线长 40 像素 ⇒ 6 点 · 每遍约 6 毫秒" },
            { tag: "unknown tier shown as fine", kind: "line", span: [0, 12], group: { samplingSpeed: "warp", pixelDwellTimeUs: 100000 },
              text: "线长 12 像素 ⇒ 13 点 · 每遍约 1.3 秒" },
            { tag: "no dwell", kind: "line", span: [10, 0], group: { pixelDwellTimeUs: 0 }, text: "线长 10 像素 ⇒ 11 点" },
            { tag: "flat area", kind: "area", span: [10, 0], group: {}, text: "" },
            { tag: "no span", kind: "line", span: [0, 0], group: {}, text: "" }
        ]
    }

    function test_sample_consequence(data) {
        const group = data.kind === "line" ? "line" : "map"
        const parameters = {}
        parameters[group] = data.group
        const panel = makePanel({ parameters: parameters, objectKind: data.kind, sampleSpanX: data.span[0], sampleSpanY: data.span[1] })
        compare(panel.sampleConsequenceText(), data.text)
        const line = find(panel, "qml-acquisition-sample-consequence")
        compare(line.visible, data.text !== "")
        if (data.text !== "")
            compare(line.text, "→ " + data.text)
    }

    function test_frame_count_label_and_hint() {
        const panel = makePanel({ parameters: { map: { scanMode: "until-stop" } }, objectKind: "area" })
        verify(find(panel, "qml-acquisition-map-frame-count-field").visible)
        compare(find(panel, "qml-acquisition-sampling-step-hint").hint,
                "精细=每像素都采（最细最慢）→ 极速=最快最粗。\n步距随所画框大小自适应，任何档都保证一行至少采 3 个点。\n"
                + "该类型全局默认（同类对象共享），随当次采集生效，不绑定对象。")
    }

    function test_flash_applied() {
        const panel = makePanel()
        const badge = find(panel, "qml-acquisition-applied-badge")
        panel.flashApplied()
        verify(panel.justApplied)
        tryCompare(badge, "opacity", 1)
        tryCompare(panel, "justApplied", false, 3000)
        tryCompare(badge, "visible", false)
    }

    // ---- ratemeter ----

    function makeMeter(extra) {
        const meter = createTemporaryObject(ratemeterComponent, testCase, Object.assign({
            tokens: tokens, width: 316, height: 446 }, extra || {}))
        verify(meter)
        return meter
    }

    function test_ratemeter_states_data() {
        return [
            { tag: "idle", acquiring: false, rate: 750, dead: 0.9, state: "idle", label: "未采集",
              colour: "textFaint", hint: "开始采集后实时更新探测器计数率与死时间" },
            { tag: "no counts", acquiring: true, rate: 0, dead: 0.9, state: "nocount", label: "暂无计数",
              colour: "warning500", hint: "采集中但无计数：检查束流是否开启、束斑是否在样品上" },
            { tag: "half is healthy", acquiring: true, rate: 500, dead: 0.5, state: "healthy", label: "健康",
              colour: "success500", hint: "计数率与死时间处于良好区间" },
            { tag: "above half is high", acquiring: true, rate: 500, dead: 0.501, state: "high", label: "死时间偏高",
              colour: "warning500", hint: "死时间偏高，建议降低束流，避免和峰/堆积污染谱图" },
            { tag: "below ten percent", acquiring: true, rate: 500, dead: 0.05, state: "healthy", label: "健康",
              colour: "success500", hint: "计数率良好；如需更快可适当提高束流" }
        ]
    }

    function test_ratemeter_states(data) {
        const meter = makeMeter({ acquiring: data.acquiring, countRate: data.rate, deadTime: data.dead })
        compare(meter.healthState, data.state)
        const pill = find(meter, "qml-acquisition-ratemeter-health")
        compare(pill.label, data.label)
        verify(Qt.colorEqual(meter.health.colour, tokens.palette[data.colour]))
        compare(find(meter, "qml-acquisition-ratemeter-hint").text, data.hint)
    }

    function test_ratemeter_rates_and_bars() {
        const meter = makeMeter({ acquiring: true, countRate: 750, deadTime: 0.25 })
        compare(meter.icr, 1000)
        compare(find(meter, "qml-acquisition-ratemeter-input-label").text, "输入 1,000")
        compare(find(meter, "qml-acquisition-ratemeter-output-label").text, "输出 750")
        fuzzyCompare(find(meter, "qml-acquisition-ratemeter-input-bar").ratio, 4 / 7, 1e-12)
        fuzzyCompare(find(meter, "qml-acquisition-ratemeter-output-bar").ratio, 3 / 7, 1e-12)
        compare(find(meter, "qml-acquisition-ratemeter-dead-time").text, "25.0%")
        meter.countRate = 12345
        compare(find(meter, "qml-acquisition-ratemeter-ocr").text, "12,345 cps")
        compare(find(meter, "qml-acquisition-ratemeter-output-label").text, "输出 12.3k")
        // The input rate never exceeds twenty times the output.
        meter.countRate = 1000
        meter.deadTime = 0.99
        compare(meter.icr, 20000)
        compare(find(meter, "qml-acquisition-ratemeter-dead-time").text, "99.0%")
        waitForRendering(meter)
        const band = find(meter, "qml-acquisition-ratemeter-band")
        fuzzyCompare(find(meter, "qml-acquisition-ratemeter-needle").x, 0.99 * (band.width - 3), 1e-9)
        meter.deadTime = 1.7
        compare(find(meter, "qml-acquisition-ratemeter-needle").x, band.width - 3)
        // Nothing counted: no bars.
        meter.countRate = -5
        compare(meter.inputRatio, 0)
        compare(meter.outputRatio, 0)
        compare(find(meter, "qml-acquisition-ratemeter-ocr").text, "0 cps")
    }

    function test_ratemeter_detector_name_data() {
        return [
            { tag: "handshake", status: { deviceModel: "SDD-30", activeProfileDeviceModel: "SDD-80" }, name: "SDD-30" },
            { tag: "profile", status: { deviceModel: "", activeProfileDeviceModel: "SDD-80" }, name: "SDD-80" },
            { tag: "none", status: {}, name: "未握手" },
            { tag: "null map", status: null, name: "未握手" }
        ]
    }

    function test_ratemeter_detector_name(data) {
        const meter = makeMeter({ deviceStatus: data.status })
        compare(meter.detectorName, data.name)
        const box = find(meter, "qml-acquisition-ratemeter-detector")
        compare(box.currentText, data.name)
        verify(!box.enabled)
    }

    function history(count) {
        const list = []
        for (let i = 0; i < count; ++i)
            list.push({ t: i, v: i * 10 })
        return list
    }

    function test_ratemeter_sparkline() {
        const meter = makeMeter({ acquiring: true, countRate: 100, rateHistory: history(1) })
        const line = find(meter, "qml-acquisition-ratemeter-sparkline")
        verify(line.placeholderShown)
        compare(line.placeholderText, "正在累计趋势…")
        meter.acquiring = false
        compare(line.placeholderText, "稳定性趋势（采集后显示）")
        compare(meter.sparkPoints(100, 50), [])
        meter.rateHistory = history(200)
        verify(!line.placeholderShown)
        compare(meter.sparkValues.length, 60)
        compare(meter.sparkValues[0], 1400)
        compare(meter.sparkValues[59], 1990)
        // Scale top 1990 × 1.15; the last entry at the right end.
        const points = meter.sparkPoints(120, 58)
        compare(points.length, 60)
        compare(points[59].x, 120)
        fuzzyCompare(points[59].y, 4 + 50 - 50 / 1.15, 1e-9)
        compare(points[0].x, 0)
        // A quiet history keeps the scale at 100.
        meter.rateHistory = [{ v: 10 }, { v: "x" }]
        const quiet = meter.sparkPoints(10, 108)
        compare([quiet[0].y, quiet[1].y], [4 + 100 - 10, 104])
        verify(line.height >= 56)
    }

    function test_ratemeter_info_popup() {
        const meter = makeMeter()
        waitForRendering(meter)
        const popup = find(meter, "qml-acquisition-ratemeter-info-popup")
        verify(!popup.opened)
        mouseClick(find(meter, "qml-acquisition-ratemeter-info"))
        tryVerify(() => popup.opened)
        compare(popup.width, 244)
        compare(find(meter, "qml-acquisition-ratemeter-info-text").text,
                "死时间 = 探测器忙于处理脉冲、无法接收新计数的时间占比（= 1 − 输出OCR ÷ 输入ICR）。\n\n"
                + "• 大于 50%（针在绿带右侧）：束流太大，脉冲堆积会产生和峰/堆积伪峰污染谱图，建议降低束流\n"
                + "• 10%–50%（针在绿带内）：最佳区间，计数又快谱图又干净\n"
                + "• 小于 10%（针在绿带左侧）：谱图干净但探测器\"吃不饱\"，采集偏慢，如需更快可适当提高束流")
        mouseClick(find(meter, "qml-acquisition-ratemeter-info"))
        tryVerify(() => !popup.opened)
    }
}
