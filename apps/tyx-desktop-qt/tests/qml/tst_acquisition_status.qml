import QtQuick
import QtTest
import TyxDesktop

// The run status panel over one table of snapshots, the acquisition queue and the control panel.
TestCase {
    id: testCase
    name: "AcquisitionStatusQueueControl"
    width: 900
    height: 700
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: statusComponent; AcquisitionStatusPanel {} }
    Component { id: selectorComponent; AcquisitionObjectSelector {} }
    Component { id: controlComponent; AcquisitionControlPanel {} }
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

    // ---- status panel ----

    // Rows: null means hidden; remaining is the estimate's text.
    function test_status_rows_data() {
        const base = { acquiring: true, liveTime: 20, realTime: 25, progress: 40 }
        const row = (extra) => Object.assign({}, base, extra)
        return [
            { tag: "live-time with target", p: row({ scanMode: "live-time", targetLiveTimeS: 100 }),
              mode: "活时间", main: ["活时间", "20 / 100 s"], live: null, remaining: "00:01:40", progressText: "40%" },
            { tag: "live-time without target", p: row({ scanMode: "live-time" }),
              mode: "活时间", main: ["活时间", "20 s"], live: null, remaining: "--:--:--" },
            { tag: "live-time without live time yet", p: row({ scanMode: "live-time", targetLiveTimeS: 100, liveTime: 0 }),
              mode: "活时间", main: ["活时间", "0 / 100 s"], live: null, remaining: "估算中…" },
            { tag: "scan-time", p: row({ scanMode: "scan-time", targetScanTimeS: 60 }),
              mode: "固定时间", main: ["固定时间", "25 / 60 s"], live: "20 s", remaining: "00:00:35" },
            { tag: "scan-time past its target", p: row({ scanMode: "scan-time", targetScanTimeS: 20 }),
              mode: "固定时间", main: ["固定时间", "25 / 20 s"], live: "20 s", remaining: "00:00:00" },
            { tag: "scan-time without target", p: row({ scanMode: "scan-time" }),
              mode: "固定时间", main: ["固定时间", "25 s"], live: "20 s", remaining: "--:--:--" },
            { tag: "pulse", p: row({ scanMode: "pulse", totalCount: 12345, targetPulseCount: 30000,
                                     queueDropNotice: "已丢弃 25 帧（队列已满）" }),
              mode: "计数", main: ["总计数", "12,345 / 30,000"], live: "20 s", remaining: "00:00:36" },
            { tag: "pulse beyond 32 bits", p: row({ scanMode: "pulse", totalCount: 5000000000 }),
              mode: "计数", main: ["总计数", "5,000,000,000"], live: "20 s", remaining: "--:--:--" },
            { tag: "pulse without counts", p: row({ scanMode: "pulse", targetPulseCount: 30000 }),
              mode: "计数", main: ["总计数", "0 / 30,000"], live: "20 s", remaining: "估算中…" },
            { tag: "auto", p: row({ scanMode: "auto" }),
              mode: "自动", main: ["采集中", "20 s（手动停止）"], live: "20 s", remaining: "—", progressText: "持续" },
            { tag: "until-stop", p: row({ scanMode: "until-stop", progress: 10 }),
              mode: "直到停止", main: ["采集中", "20 s（手动停止）"], live: "20 s", remaining: "--:--:--" },
            { tag: "long-run", p: row({ scanMode: "long-run", targetLiveTimeS: 100 }),
              mode: "活时间", main: ["活时间", "20 / 100 s"], live: null, remaining: "—", progressText: "持续" },
            { tag: "negative progress", p: row({ scanMode: "live-time", targetLiveTimeS: 100, progress: -1 }),
              mode: "活时间", main: ["活时间", "20 / 100 s"], live: null, remaining: "—", progressText: "持续" },
            { tag: "frame-count of 3 frames", p: row({ scanMode: "frame-count", targetFrameCount: 3, framesDone: 1.5,
                                                      realTime: 30, totalPointCount: 100, acquiredPointCount: 100 }),
              mode: "固定帧数", main: null, points: ["已采点次", "150 / 300 点次（50%）"], frames: "1 / 3 帧",
              live: "20 s", remaining: "00:00:30" },
            { tag: "frame-count of 1 frame", p: row({ scanMode: "frame-count", targetFrameCount: 1, framesDone: 0.4,
                                                     totalPointCount: 100, acquiredPointCount: 40 }),
              mode: "固定帧数", main: null, points: ["已采点数", "40 / 100 点（40%）"], frames: null,
              live: "20 s", remaining: "00:00:38" },
            { tag: "frame-count before the first frame", p: row({ scanMode: "frame-count", targetFrameCount: 2,
                                                                 totalPointCount: 1000, acquiredPointCount: 0 }),
              mode: "固定帧数", main: null, points: ["已采点次", "0 / 2,000 点次（0%）"], frames: "0 / 2 帧",
              live: "20 s", remaining: "估算中…" },
            { tag: "frame-count without target", p: row({ scanMode: "frame-count", framesDone: 2 }),
              mode: "固定帧数", main: null, live: "20 s", remaining: "--:--:--" },
            { tag: "line points before a run", p: { scanMode: "scan-time", totalPointCount: 51, remainingTime: "00:02:00" },
              mode: "固定时间", main: ["固定时间", "0 s"], points: ["已采点数", "0 / 51 点（0%）"], live: "0 s",
              remaining: "00:02:00", progressText: "0%" },
            { tag: "idle text passed through", p: { acquiring: false, scanMode: "live-time", liveTime: 5, realTime: 9,
                                                    targetLiveTimeS: 100, remainingTime: "00:05:00" },
              mode: "活时间", main: ["活时间", "5 / 100 s"], live: null, remaining: "00:05:00" },
            // An ended run in "auto" shows what it counted, not a stop nobody pressed.
            { tag: "idle auto", p: { acquiring: false, scanMode: "auto" },
              mode: "自动", main: ["活时间", "0 s"], live: null, remaining: "--:--:--", progressText: "—" },
            { tag: "auto ending at its live time", p: { acquiring: true, scanMode: "auto", targetLiveTimeS: 30,
                                                        liveTime: 12, realTime: 12, progress: 40 },
              mode: "自动", main: ["活时间", "12 / 30 s"], live: null, remaining: "00:00:18", progressText: "40%" }
        ]
    }

    function test_status_rows(data) {
        const panel = createTemporaryObject(statusComponent, testCase, Object.assign({ tokens: tokens, width: 280, height: 420 }, data.p))
        const text = (name) => find(panel, name).value
        const shown = (name) => find(panel, name).visible
        compare(text("qml-acquisition-status-mode"), data.mode)
        compare(shown("qml-acquisition-status-main"), data.main !== null)
        if (data.main)
            compare([find(panel, "qml-acquisition-status-main").label, text("qml-acquisition-status-main")], data.main)
        const points = data.points || null
        compare(shown("qml-acquisition-status-points"), points !== null)
        if (points)
            compare([find(panel, "qml-acquisition-status-points").label, text("qml-acquisition-status-points")], points)
        const frames = data.frames === undefined ? null : data.frames
        compare(shown("qml-acquisition-status-frames"), frames !== null)
        if (frames)
            compare(text("qml-acquisition-status-frames"), frames)
        compare(shown("qml-acquisition-status-live-time"), data.live !== null)
        if (data.live)
            compare(text("qml-acquisition-status-live-time"), data.live)
        compare(text("qml-acquisition-status-remaining"), data.remaining)
        if (data.progressText)
            compare(find(panel, "qml-acquisition-status-progress-text").text, data.progressText)
        // Frames lost at a full queue show only when there were some.
        const drops = find(panel, "qml-acquisition-status-queue-drops")
        compare(drops.text, data.p.queueDropNotice || "")
        compare(drops.visible, !!data.p.queueDropNotice)
    }

    function test_status_rates_and_progress() {
        const panel = createTemporaryObject(statusComponent, testCase, {
            tokens: tokens, width: 280, height: 420, acquiring: true, scanMode: "live-time", targetLiveTimeS: 10,
            countRate: 12345, deadTime: 0.4567, progress: 140, realTime: 363599 })
        compare(find(panel, "qml-acquisition-status-dead-time").value, "45.7%")
        compare(find(panel, "qml-acquisition-status-count-rate").value, "12,345 cps")
        compare(find(panel, "qml-acquisition-status-elapsed").value, "100:59:59")
        // A stall of the device is told beside the times it was left out of.
        verify(!find(panel, "qml-acquisition-status-stall").visible)
        panel.stalledSeconds = 30.4
        verify(find(panel, "qml-acquisition-status-stall").visible)
        compare(find(panel, "qml-acquisition-status-stall").value, "30 s（未计入）")
        compare(find(panel, "qml-acquisition-status-state").text, "采集中...")
        // A determinate progress fills the track, at most all of it.
        const fill = find(panel, "qml-acquisition-status-progress-fill")
        tryCompare(fill, "width", 84)
        verify(!find(panel, "qml-acquisition-status-progress-chip").visible)
        panel.progress = 25
        tryCompare(fill, "width", 21)
        panel.scanMode = "auto"
        verify(fill.visible, "\"auto\" with a live-time target ends by it and shows its progress")
        panel.targetLiveTimeS = 0
        verify(!fill.visible)
        verify(find(panel, "qml-acquisition-status-progress-chip").visible)
        panel.acquiring = false
        compare(find(panel, "qml-acquisition-status-state").text, "空闲")
        verify(!find(panel, "qml-acquisition-status-progress-chip").visible)
        compare(find(panel, "qml-acquisition-status-dot").opacity, 1)
    }

    // ---- queue ----

    readonly property var queueObjects: [
        { id: "l1", name: "线1", type: "line", status: "completed", color: "#22C55E" },
        { id: "p1", name: "点1", type: "point", status: "scanning" },
        { id: "a1", name: "区域1", type: "area", status: "queued" },
        { id: "p2", name: "点2", type: "point", status: "failed" },
        { id: "x1", name: "其他", type: "spiral" },
        { id: "p3", name: "点3", type: "point", status: "running" },
        { id: "p4", name: "点4", type: "point" }
    ]

    function makeSelector(extra) {
        const selector = createTemporaryObject(selectorComponent, testCase, Object.assign({
            tokens: tokens, width: 206, height: 420, analysisObjects: queueObjects }, extra || {}))
        waitForRendering(selector)
        return selector
    }

    function test_queue_groups() {
        const selector = makeSelector()
        compare(find(selector, "qml-acquisition-queue-group-point").count, 4)
        compare(find(selector, "qml-acquisition-queue-group-area").count, 1)
        compare(find(selector, "qml-acquisition-queue-group-line").count, 1)
        // Point, area and line from top to bottom; a row of another type in no group.
        const y = (name) => find(selector, name).mapToItem(selector, 0, 0).y
        verify(y("qml-acquisition-queue-row-p4") < y("qml-acquisition-queue-row-a1"))
        verify(y("qml-acquisition-queue-row-a1") < y("qml-acquisition-queue-row-l1"))
        verify(!qmlTestUtils.findByObjectName(selector, "qml-acquisition-queue-row-x1"))
        compare(find(selector, "qml-acquisition-queue-row-p1").height, 36)
        // A collapsed group hides its rows.
        mouseClick(find(selector, "qml-acquisition-queue-group-point"))
        verify(!qmlTestUtils.findByObjectName(selector, "qml-acquisition-queue-row-p1"))
        mouseClick(find(selector, "qml-acquisition-queue-group-point"))
        verify(qmlTestUtils.findByObjectName(selector, "qml-acquisition-queue-row-p1"))
    }

    function test_queue_badges_data() {
        return [
            { tag: "scanning", id: "p1", glyph: "●", colour: "info600", tip: "采集中" },
            { tag: "running", id: "p3", glyph: "●", colour: "info600", tip: "采集中" },
            { tag: "completed", id: "l1", glyph: "✓", colour: "success600", tip: "已采集（谱数据就绪，分析状态见分析页）" },
            { tag: "failed", id: "p2", glyph: "✕", colour: "danger500", tip: "采集失败" },
            { tag: "queued", id: "a1", glyph: "…", colour: "warning500", tip: "排队等待采集" },
            { tag: "idle", id: "p4", glyph: "", colour: "", tip: "未采集" }
        ]
    }

    function test_queue_badges(data) {
        const selector = makeSelector()
        const badge = find(selector, "qml-acquisition-queue-badge-" + data.id)
        compare(badge.glyph, data.glyph)
        compare(badge.tip, data.tip)
        compare(badge.visible, data.glyph !== "")
        if (data.colour)
            verify(Qt.colorEqual(badge.color, tokens.palette[data.colour]))
    }

    function test_queue_selection_look() {
        const selector = makeSelector({ selectedObjectId: "l1" })
        const selected = find(selector, "qml-acquisition-queue-row-l1")
        verify(Qt.colorEqual(selected.color, tokens.palette.primary50))
        verify(Qt.colorEqual(selected.stroke, "#22C55E"))
        selector.selectedObjectId = "p1"
        verify(Qt.colorEqual(find(selector, "qml-acquisition-queue-row-p1").stroke, tokens.palette.primary500))
        verify(Qt.colorEqual(selected.stroke, tokens.palette.neutral500))
        selector.locked = true
        compare(selected.opacity, 0.45)
        compare(find(selector, "qml-acquisition-queue-row-p1").opacity, 1)
    }

    function test_queue_click_and_header() {
        const selector = makeSelector()
        const selected = spy(selector, "objectSelected")
        const hint = find(selector, "qml-acquisition-queue-hint")
        compare(hint.text, "↑↓ 切换")
        verify(hint.visible)
        mouseClick(find(selector, "qml-acquisition-queue-row-a1"))
        compare(selected.signalArguments[0][0], "a1")
        verify(selector.activeFocus)
        selector.locked = true
        compare(hint.text, "采集中锁定")
        verify(Qt.colorEqual(hint.color, tokens.palette.warning500))
        mouseClick(find(selector, "qml-acquisition-queue-row-p1"))
        keyClick(Qt.Key_Down)
        compare(selected.count, 1)
        selector.locked = false
        selector.analysisObjects = [queueObjects[0]]
        verify(!hint.visible)
    }

    // Up and Down follow the published order, not the groups.
    function test_queue_arrow_keys_data() {
        return [
            { tag: "down with none selected", selected: "", key: Qt.Key_Down, emitted: "l1" },
            { tag: "up with none selected", selected: "", key: Qt.Key_Up, emitted: "p4" },
            { tag: "up with an unlisted selection", selected: "gone", key: Qt.Key_Up, emitted: "p4" },
            { tag: "down from a line to a point", selected: "l1", key: Qt.Key_Down, emitted: "p1" },
            { tag: "down through an unknown type", selected: "p2", key: Qt.Key_Down, emitted: "x1" },
            { tag: "up from an area", selected: "a1", key: Qt.Key_Up, emitted: "p1" },
            { tag: "down on the last", selected: "p4", key: Qt.Key_Down, emitted: null },
            { tag: "up on the first", selected: "l1", key: Qt.Key_Up, emitted: null }
        ]
    }

    function test_queue_arrow_keys(data) {
        const selector = makeSelector({ selectedObjectId: data.selected })
        const selected = spy(selector, "objectSelected")
        selector.forceActiveFocus()
        keyClick(data.key)
        compare(selected.count, data.emitted === null ? 0 : 1)
        if (data.emitted !== null)
            compare(selected.signalArguments[0][0], data.emitted)
    }

    function test_queue_keys_on_empty_list() {
        const selector = makeSelector({ analysisObjects: [] })
        const selected = spy(selector, "objectSelected")
        selector.forceActiveFocus()
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Up)
        compare(selected.count, 0)
    }

    // ---- control panel ----

    function test_control_scope_line_data() {
        return [
            { tag: "idle", acquiring: false, name: "点1", text: "将采集：点1（当前选中对象）" },
            { tag: "running", acquiring: true, name: "区域2", text: "正在采集：区域2（当前选中对象）" },
            { tag: "no name", acquiring: false, name: "", text: "" }
        ]
    }

    function test_control_scope_line(data) {
        const panel = createTemporaryObject(controlComponent, testCase, {
            tokens: tokens, width: 272, height: 400, acquiring: data.acquiring, selectedObjectName: data.name })
        const scope = find(panel, "qml-acquisition-start-scope-hint")
        compare(scope.visible, data.text !== "")
        compare(scope.text, data.text)
        compare(scope.elide, Text.ElideRight)
    }

    function test_control_buttons() {
        const panel = createTemporaryObject(controlComponent, testCase, { tokens: tokens, width: 272, height: 400 })
        waitForRendering(panel)
        const start = spy(panel, "startRequested")
        const stop = spy(panel, "stopRequested")
        const elements = spy(panel, "openElementSelectionRequested")
        const button = find(panel, "qml-acquisition-start-button")
        compare([button.text, button.height], ["开始采集", 40])
        verify(Qt.colorEqual(button.normal, tokens.palette.info600))
        mouseClick(button)
        panel.acquiring = true
        compare(button.text, "停止采集")
        verify(Qt.colorEqual(button.normal, tokens.palette.danger500))
        mouseClick(button)
        mouseClick(find(panel, "qml-acquisition-element-selection-button"))
        compare([start.count, stop.count, elements.count], [1, 1, 1])
        verify(!find(panel, "qml-acquisition-start-refused-hint").visible)
    }
}
