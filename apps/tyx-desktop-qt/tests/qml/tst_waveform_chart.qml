import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The waveform chart with the real scene item on small repositories written with the capture
// writer (waveformFixture) and published by version. Plot: 800 × 348 leaves 728 × 300 px, so
// four 72 px bands at a time. The drawn bands are sampled only on a platform whose scene graph
// draws custom geometry (xcb); offscreen the same test checks everything else.
TestCase {
    id: testCase
    name: "WaveformChart"
    width: 1536
    height: 920
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: chartComponent; OscWaveformChartView {} }
    Component { id: pageComponent; OscilloscopyPage {} }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: oscActionsComponent; FakeOscilloscopyActions {} }

    readonly property var names: ["raw_adc", "f_top_data", "s_top_data", "f_stacking", "fast_state", "slow_state",
        "fast_local_max", "fast_local_min", "slow_local_max", "slow_local_min", "fast_out", "slow_out", "fast_cnt",
        "slow_cnt", "fast_firstderiv", "slow_firstderiv"]
    property real nextVersion: 100

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const item = qmlTestUtils.findByObjectName(root, name)
        verify(item, name)
        return item
    }

    function metadata(mask) {
        const list = []
        for (let bit = 0; bit < 16; ++bit)
            if (mask & (1 << bit))
                list.push({ bit: bit, name: names[bit] })
        return list
    }

    // A chart on a freshly published repository of `samples` samples of the channels of `mask`.
    function makeChart(mask, samples, extra) {
        const options = extra || {}
        const version = nextVersion++
        verify(waveformFixture.publish(version, mask, samples, options.fs !== undefined ? options.fs : 1000,
                                       options.fsCalibrated !== false))
        const chart = createTemporaryObject(chartComponent, testCase, Object.assign({
            tokens: tokens, width: 800, height: 348, repositoryVersion: version, validSample: samples,
            channelMetadata: metadata(mask), fs: 1000, fsCalibrated: true }, options))
        waitForRendering(chart)
        const scene = find(chart, "qml-osc-waveform-scene")
        tryVerify(() => scene.channelValueRanges.length === Math.min(4, chart.visibleBits.length), 5000, "bands reported")
        return chart
    }

    function republish(chart, mask, samples) {
        const version = nextVersion++
        verify(waveformFixture.publish(version, mask, samples))
        chart.validSample = samples
        chart.repositoryVersion = version
        waitForRendering(chart)
    }

    // Mouse events carry whole pixels.
    function plotX(chart, fraction) { return Math.round(58 + 728 * fraction) }
    function bandY(index, fraction) { return 14 + 75 * index + 75 * (fraction === undefined ? 0.5 : fraction) }

    function test_empty_and_no_channel_hints() {
        const chart = createTemporaryObject(chartComponent, testCase, { tokens: tokens, width: 800, height: 348 })
        waitForRendering(chart)
        const empty = find(chart, "qml-osc-waveform-empty-hint")
        verify(empty.visible)
        compare(empty.text, "暂无波形数据（请选择通道并抓取）")
        verify(!find(chart, "qml-osc-waveform-axis-text").visible)
        // Without samples a press does nothing.
        mouseClick(chart, plotX(chart, 0.5), 100)
        compare(chart.mainCursorSample, -1)

        const withData = makeChart(0x0003, 100)
        verify(!find(withData, "qml-osc-waveform-empty-hint").visible)
        withData.hiddenBits = [0, 1]
        verify(find(withData, "qml-osc-waveform-no-visible-channel-hint").visible)
        compare(find(withData, "qml-osc-waveform-no-visible-channel-hint").text, "未选择显示通道")
        mouseClick(withData, plotX(withData, 0.5), 100)
        compare(withData.mainCursorSample, -1)
    }

    function test_visible_and_displayed_channels() {
        const chart = makeChart(0xFFFF, 200, { hiddenBits: [10, 3] })
        compare(chart.visibleBits, [0, 11, 14, 15, 1, 2, 4, 5, 6, 7, 8, 9, 12, 13])
        compare(chart.maxDisplayedChannels, 4)
        compare(chart.displayedBits, [0, 11, 14, 15])
        const scene = find(chart, "qml-osc-waveform-scene")
        compare(scene.channelOrder, [0, 11, 14, 15])
        compare(scene.hiddenBits.slice().sort((a, b) => a - b), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13])
        compare(scene.channelValueRanges.map(r => r.bit), [0, 11, 14, 15])
        compare(scene.channelColors.length, 16)
        // Legend and axis text per band, coloured by the channel's position in the metadata.
        compare(find(chart, "qml-osc-waveform-legend-label-11").text, "slow_out")
        compare(chart.channelColor(11), "#E11D48")
        compare(chart.channelColor(3), "#D97706")
        verify(Qt.colorEqual(chart.channelColor(99), tokens.palette.textBody))

        // The plain wheel scrolls one channel per notch; the vertical navigator follows.
        const navigator = find(chart, "qml-osc-waveform-vertical-navigator")
        verify(navigator.visible)
        mouseWheel(chart, plotX(chart, 0.5), 100, 0, -120)
        compare(chart.channelScrollOffset, 1)
        compare(chart.displayedBits, [11, 14, 15, 1])
        tryVerify(() => scene.channelOrder.length === 4 && scene.channelOrder[3] === 1)
        const thumb = find(chart, "qml-osc-waveform-vertical-navigator-thumb")
        fuzzyCompare(thumb.y, 300 / 14, 1e-6)
        fuzzyCompare(thumb.height, 300 * 4 / 14, 1e-6)
        // Half notches accumulate; the offset is clamped at the end.
        mouseWheel(chart, plotX(chart, 0.5), 100, 0, -60)
        compare(chart.channelScrollOffset, 1)
        mouseWheel(chart, plotX(chart, 0.5), 100, 0, -60)
        compare(chart.channelScrollOffset, 2)
        for (let i = 0; i < 20; ++i)
            mouseWheel(chart, plotX(chart, 0.5), 100, 0, -120)
        compare(chart.channelScrollOffset, 10)
        compare(chart.displayedBits, [8, 9, 12, 13])
        // A change of the hidden bits scrolls back to the top.
        chart.hiddenBits = [10]
        compare(chart.channelScrollOffset, 0)
        compare(chart.channelWheelAccumulator, 0)
        // A taller plot shows more bands.
        chart.height = 48 + 72 * 6
        compare(chart.maxDisplayedChannels, 6)
    }

    function test_window_rules_data() {
        return [{ tag: "4 samples", samples: 4, narrowest: 1 / 8 }, { tag: "1000 samples", samples: 1000, narrowest: 1 / 1000 }]
    }

    function test_window_rules(data) {
        const chart = makeChart(0x0001, data.samples)
        chart.clampWindow(0.5, 0.5)
        fuzzyCompare(chart.viewMaxFrac - chart.viewMinFrac, data.narrowest, 1e-12)
        compare(chart.viewMinFrac, 0.5)
        chart.clampWindow(0.9999, 0.9999)
        fuzzyCompare(chart.viewMaxFrac, 1, 1e-12)
        fuzzyCompare(chart.viewMinFrac, 1 - data.narrowest, 1e-12)
        chart.clampWindow(-0.3, 2)
        compare([chart.viewMinFrac, chart.viewMaxFrac], [0, 1])
    }

    function test_zoom_keeps_the_sample_under_the_pointer() {
        const chart = makeChart(0x0001, 1000)
        chart.clampWindow(0.2, 0.6)
        const x = plotX(chart, 0.25)
        const before = (0.2 + 0.25 * 0.4)
        chart.zoomAbout(x, 0.5)
        fuzzyCompare(chart.viewMaxFrac - chart.viewMinFrac, 0.2, 1e-12)
        fuzzyCompare(chart.viewMinFrac + 0.25 * 0.2, before, 1e-12)
        // Ctrl+wheel zooms about the pointer by 0.8 per notch in, 1.25 out.
        mouseWheel(chart, x, 100, 0, 120, Qt.NoButton, Qt.ControlModifier)
        fuzzyCompare(chart.viewMaxFrac - chart.viewMinFrac, 0.16, 1e-12)
        fuzzyCompare(chart.viewMinFrac + 0.25 * 0.16, before, 1e-12)
        mouseWheel(chart, x, 100, 0, -240, Qt.NoButton, Qt.ControlModifier)
        fuzzyCompare(chart.viewMaxFrac - chart.viewMinFrac, 0.25, 1e-12)
        // Pan: the window moves by dx / W of its span, against the pointer.
        chart.clampWindow(0.2, 0.6)
        chart.panFrom(0.2, 0.6, 728 / 4)
        fuzzyCompare(chart.viewMinFrac, 0.1, 1e-12)
        fuzzyCompare(chart.viewMaxFrac, 0.5, 1e-12)
        chart.panFrom(0.2, 0.6, 728 * 2)
        compare([chart.viewMinFrac, chart.viewMaxFrac], [0, 0.4])
        // Shift+wheel pans by a tenth of the plot width per notch.
        chart.clampWindow(0.2, 0.6)
        mouseWheel(chart, x, 100, 0, 120, Qt.NoButton, Qt.ShiftModifier)
        fuzzyCompare(chart.viewMinFrac, 0.2 - 0.1 * 0.4, 1e-12)
        // The horizontal navigator shows the window.
        const thumb = find(chart, "qml-osc-waveform-horizontal-navigator-thumb")
        verify(find(chart, "qml-osc-waveform-horizontal-navigator").visible)
        fuzzyCompare(thumb.x, chart.viewMinFrac * 728, 1e-6)
    }

    function drag(chart, x0, y0, x1, y1, button, modifiers) {
        const b = button === undefined ? Qt.LeftButton : button
        const m = modifiers === undefined ? Qt.NoModifier : modifiers
        mousePress(chart, x0, y0, b, m)
        mouseMove(chart, (x0 + x1) / 2, (y0 + y1) / 2, -1, b, m)
        mouseMove(chart, x1, y1, -1, b, m)
        mouseRelease(chart, x1, y1, b, m)
    }

    function test_drag_directions() {
        const chart = makeChart(0x0001, 1001)
        // Right and down: zoom to the box's horizontal extent.
        drag(chart, plotX(chart, 0.25), 50, plotX(chart, 0.75), 150)
        fuzzyCompare(chart.viewMinFrac, 0.25, 1e-9)
        fuzzyCompare(chart.viewMaxFrac, 0.75, 1e-9)
        compare(chart.mainCursorSample, -1, "a drag places no cursor")
        // Left and up: the whole range.
        drag(chart, plotX(chart, 0.6), 200, plotX(chart, 0.4), 100)
        compare([chart.viewMinFrac, chart.viewMaxFrac], [0, 1])
        // Left and down: zoom in about the press by max(0.1, 1 - d / W × 0.8).
        chart.clampWindow(0.2, 0.6)
        drag(chart, plotX(chart, 0.5), 50, plotX(chart, 0.5) - 60, 130)
        fuzzyCompare(chart.viewMaxFrac - chart.viewMinFrac, 0.4 * (1 - 100 / 728 * 0.8), 1e-9)
        fuzzyCompare(chart.viewMinFrac + 0.5 * (chart.viewMaxFrac - chart.viewMinFrac), 0.4, 1e-9)
        // Right and up: zoom out by 1 + d / W × 2.
        chart.clampWindow(0.2, 0.6)
        drag(chart, plotX(chart, 0.5), 130, plotX(chart, 0.5) + 60, 50)
        fuzzyCompare(chart.viewMaxFrac - chart.viewMinFrac, 0.4 * (1 + 100 / 728 * 2), 1e-9)
        // The selection box shows while the button is held.
        mousePress(chart, plotX(chart, 0.25), 50)
        mouseMove(chart, plotX(chart, 0.5), 120, -1, Qt.LeftButton)
        const box = find(chart, "qml-osc-waveform-box-selection")
        verify(box.visible)
        compare([box.x, box.y, box.width, box.height], [240, 50, 182, 70])
        mouseRelease(chart, plotX(chart, 0.5), 120)
        verify(!box.visible)
        // Middle button pans from the window at the press.
        chart.clampWindow(0.2, 0.6)
        drag(chart, plotX(chart, 0.5), 100, plotX(chart, 0.5) + 182, 100, Qt.MiddleButton)
        fuzzyCompare(chart.viewMinFrac, 0.1, 1e-9)
        fuzzyCompare(chart.viewMaxFrac, 0.5, 1e-9)
    }

    function test_clicks_place_the_cursors() {
        const chart = makeChart(0x0007, 1001)    // bands 0, 1, 2
        const bands = find(chart, "qml-osc-waveform-scene").channelValueRanges.map(r => r.bit)
        compare(bands, [0, 1, 2])
        // 100 px plot bands: a short drag (< 6 px) is a click.
        mousePress(chart, plotX(chart, 0.25), 60)
        mouseMove(chart, plotX(chart, 0.25) + 3, 62, -1, Qt.LeftButton)
        mouseRelease(chart, plotX(chart, 0.25) + 3, 62)
        const first = chart.sampleUnderX(plotX(chart, 0.25) + 3)
        compare(chart.mainCursorSample, first)
        compare(chart.mainCursorChannelBit, 0)
        compare(chart.secondaryCursorSample, -1)
        compare(chart.mainCursorExact.valid, true)
        compare(chart.mainCursorExact.value, waveformFixture.valueOf(0, first))
        const readout = find(chart, "qml-osc-waveform-main-cursor-readout")
        compare(readout.text, "主  " + chart.timeText(first) + "  n=" + first + "  raw_adc=" + waveformFixture.valueOf(0, first))
        verify(find(chart, "qml-osc-waveform-main-hit-0").visible)
        // Shift-click hands the main cursor to the secondary.
        mouseClick(chart, plotX(chart, 0.75), 150, Qt.LeftButton, Qt.ShiftModifier)
        const second = chart.sampleUnderX(plotX(chart, 0.75))
        compare(chart.secondaryCursorSample, first)
        compare(chart.secondaryCursorChannelBit, 0)
        compare(chart.mainCursorSample, second)
        compare(chart.mainCursorChannelBit, 1)
        compare(chart.mainCursorExact.value, waveformFixture.valueOf(1, second))
        const delta = find(chart, "qml-osc-waveform-cursor-delta")
        verify(delta.visible)
        compare(delta.text, "Δt " + chart.timeText(second - first) + "  Δn " + (second - first))
        compare(delta.text, "Δt 496.0ms  Δn 496")
        // The main cursor's readout flips to the left of its line in the right half.
        verify(readout.x + readout.width <= plotX(chart, 0.75))
        // A plain click drops the secondary cursor.
        mouseClick(chart, plotX(chart, 0.1), 250)
        compare(chart.secondaryCursorSample, -1)
        compare(chart.mainCursorChannelBit, 2)
        // Dragging near the cursor line moves that cursor.
        const lineX = chart.xOfSample(chart.mainCursorSample)
        drag(chart, lineX + 4, 150, plotX(chart, 0.6), 150)
        compare(chart.mainCursorSample, chart.sampleUnderX(plotX(chart, 0.6)))
        compare([chart.viewMinFrac, chart.viewMaxFrac], [0, 1])
    }

    function test_uncalibrated_texts() {
        const chart = makeChart(0x0001, 1001, { fsCalibrated: false })
        compare(find(chart, "qml-osc-waveform-x-axis-label").text, "样点序号")
        compare(chart.tickText(250), "250")
        mouseClick(chart, plotX(chart, 0.25), 100)
        mouseClick(chart, plotX(chart, 0.75), 100, Qt.LeftButton, Qt.ShiftModifier)
        compare(find(chart, "qml-osc-waveform-cursor-delta").text, "Δn 500")
        compare(find(chart, "qml-osc-waveform-main-cursor-readout").text, "主  n=750  raw_adc=" + waveformFixture.valueOf(0, 750))
        chart.fsCalibrated = true
        compare(find(chart, "qml-osc-waveform-x-axis-label").text, "时间（s）")
    }

    function test_time_and_value_texts_data() {
        return [
            { tag: "no rate", fs: 0, decim: 1, samples: 12.6, text: "13" },
            { tag: "seconds", fs: 1000, decim: 1, samples: 2500, text: "2.50s" },
            { tag: "ten seconds", fs: 1000, decim: 2, samples: 6000, text: "12s" },
            { tag: "milliseconds", fs: 1000, decim: 1, samples: 12, text: "12.0ms" },
            { tag: "microseconds", fs: 8e7, decim: 2, samples: 100, text: "2.5µs" },
            { tag: "nanoseconds", fs: 8e7, decim: 1, samples: 3, text: "38ns" },
            { tag: "decim 0 counts as 1", fs: 1000, decim: 0, samples: 12, text: "12.0ms" }
        ]
    }

    function test_time_and_value_texts(data) {
        const chart = createTemporaryObject(chartComponent, testCase, { tokens: tokens, fs: data.fs, decim: data.decim })
        compare(chart.timeText(data.samples), data.text)
        compare([chart.valueText(999.4), chart.valueText(1500), chart.valueText(-2500000), chart.valueText(-12.5)],
                ["999", "1.5K", "-2.5M", "-12"])
    }

    function test_cursor_pair_and_vertical_range() {
        const chart = makeChart(0x0003, 1001)
        // Ctrl: a cursor pair on the band under the press.
        drag(chart, plotX(chart, 0.2), 220, plotX(chart, 0.5), 222, Qt.LeftButton, Qt.ControlModifier)
        compare(chart.secondaryCursorSample, chart.sampleUnderX(plotX(chart, 0.2)))
        compare(chart.mainCursorSample, chart.sampleUnderX(plotX(chart, 0.5)))
        compare([chart.mainCursorChannelBit, chart.secondaryCursorChannelBit], [1, 1])
        compare([chart.viewMinFrac, chart.viewMaxFrac], [0, 1])
        // Ctrl with a mostly vertical drag is ignored.
        const before = chart.mainCursorSample
        drag(chart, plotX(chart, 0.8), 30, plotX(chart, 0.81), 120, Qt.LeftButton, Qt.ControlModifier)
        compare(chart.mainCursorSample, before)
        // Shift: a vertical range from the box within the band (band 0 spans y 14..164).
        const band = find(chart, "qml-osc-waveform-scene").channelValueRanges[0]
        drag(chart, plotX(chart, 0.5), 14 + 30, plotX(chart, 0.5) + 2, 14 + 120, Qt.LeftButton, Qt.ShiftModifier)
        const range = chart.channelYRanges["0"]
        verify(range)
        const span = band.maximum - band.minimum
        fuzzyCompare(range.maximum, band.maximum - 0.2 * span, 1e-9)
        fuzzyCompare(range.minimum, band.maximum - 0.8 * span, 1e-9)
        compare(find(chart, "qml-osc-waveform-scene").channelYRanges["0"].minimum, range.minimum)
        // The range stays while the window moves, until "恢复纵向自动量程".
        chart.clampWindow(0.1, 0.3)
        verify(chart.channelYRanges["0"])
        compare(chart.verticalRangeChanged, true)
        mouseClick(chart, plotX(chart, 0.5), 100, Qt.RightButton)
        const menu = find(chart, "qml-osc-waveform-context-menu")
        tryCompare(menu, "opened", true)
        const reset = find(chart, "qml-osc-waveform-reset-y-range")
        verify(reset.enabled)
        mouseClick(reset)
        compare(Object.keys(chart.channelYRanges).length, 0)
        compare(chart.yZoomFactor, 1)
        tryCompare(menu, "visible", false)
    }

    function openMenuAt(chart, x, y) {
        mouseClick(chart, x, y, Qt.RightButton)
        const menu = find(chart, "qml-osc-waveform-context-menu")
        tryCompare(menu, "opened", true)
        return menu
    }

    function test_context_menu_markers_and_ruler() {
        const chart = makeChart(0x0003, 1001)
        let menu = openMenuAt(chart, plotX(chart, 0.3), 100)
        verify(find(chart, "qml-osc-waveform-add-marker").enabled)
        verify(!find(chart, "qml-osc-waveform-delete-marker").enabled)
        verify(!find(chart, "qml-osc-waveform-delete-all-markers").enabled)
        verify(!find(chart, "qml-osc-waveform-floating-ruler-toggle").enabled)
        verify(!find(chart, "qml-osc-waveform-reset-y-range").enabled)
        // The menu stays inside the chart.
        verify(menu.x >= 0 && menu.x + menu.width <= chart.width)
        mouseClick(find(chart, "qml-osc-waveform-add-marker"))
        tryCompare(menu, "visible", false)
        compare(chart.markers.length, 1)
        compare(chart.markers[0].sample, chart.sampleUnderX(plotX(chart, 0.3)))
        compare(chart.markers[0].channelBit, 0)
        compare(chart.selectedMarkerIndex, 0)

        openMenuAt(chart, plotX(chart, 0.6), 220)
        mouseClick(find(chart, "qml-osc-waveform-add-marker"))
        tryCompare(chart.markers, "length", 2)
        compare(chart.markers[1].channelBit, 1)
        compare(chart.selectedMarkerIndex, 1)
        waitForRendering(chart)
        const marker = find(chart, "qml-osc-waveform-marker-1")
        verify(marker.visible)
        compare(marker.exact.value, waveformFixture.valueOf(1, chart.markers[1].sample))

        // Dragging a marker's strip moves and selects it.
        const hit = find(chart, "qml-osc-waveform-marker-hit-0")
        const start = hit.mapToItem(chart, 5, 50).x
        mousePress(hit, 5, 50)
        mouseMove(hit, 5 + 73, 50, -1, Qt.LeftButton)
        mouseRelease(hit, 5 + 73, 50)
        compare(chart.selectedMarkerIndex, 0)
        fuzzyCompare(chart.markers[0].sample, chart.sampleUnderX(start + 73), 1)    // whole pixels

        // A right press near a marker line selects it; the ruler joins the main cursor and it.
        mouseClick(chart, plotX(chart, 0.8), 100)
        menu = openMenuAt(chart, chart.xOfSample(chart.markers[1].sample) + 3, 100)
        compare(chart.selectedMarkerIndex, 1)
        const toggle = find(chart, "qml-osc-waveform-floating-ruler-toggle")
        verify(toggle.enabled)
        compare(toggle.text, "显示浮动标尺")
        mouseClick(toggle)
        verify(chart.floatingRulerEnabled)
        const ruler = find(chart, "qml-osc-waveform-floating-ruler")
        verify(ruler.visible)
        compare(ruler.text, chart.differenceText(chart.markers[1].sample, chart.mainCursorSample))
        compare(ruler.y, 14 + 42)
        menu = openMenuAt(chart, chart.xOfSample(chart.markers[1].sample), 100)
        compare(toggle.text, "隐藏浮动标尺")
        // Delete the selected marker; the numbering follows the list.
        mouseClick(find(chart, "qml-osc-waveform-delete-marker"))
        tryCompare(chart.markers, "length", 1)
        compare(chart.selectedMarkerIndex, -1)
        verify(!ruler.visible, "no reference left")
        openMenuAt(chart, plotX(chart, 0.1), 100)
        mouseClick(find(chart, "qml-osc-waveform-delete-all-markers"))
        compare(chart.markers.length, 0)
    }

    function test_new_version_resets_everything() {
        const chart = makeChart(0xFFFF, 1001)
        mouseClick(chart, plotX(chart, 0.25), 100)
        mouseClick(chart, plotX(chart, 0.75), 100, Qt.LeftButton, Qt.ShiftModifier)
        chart.contextSample = 10
        chart.contextChannelBit = 0
        chart.addMarker()
        chart.floatingRulerEnabled = true
        chart.channelYRanges = { "0": { minimum: 1, maximum: 2 } }
        chart.yZoomFactor = 2
        chart.clampWindow(0.2, 0.4)
        mouseWheel(chart, plotX(chart, 0.5), 100, 0, -120)
        compare(chart.channelScrollOffset, 1)
        // A gesture in flight is cancelled by the new version.
        mousePress(chart, plotX(chart, 0.2), 50)
        republish(chart, 0xFFFF, 500)
        mouseMove(chart, plotX(chart, 0.6), 150, -1, Qt.LeftButton)
        mouseRelease(chart, plotX(chart, 0.6), 150)
        compare([chart.viewMinFrac, chart.viewMaxFrac, chart.yZoomFactor], [0, 1, 1])
        compare(Object.keys(chart.channelYRanges).length, 0)
        compare([chart.mainCursorSample, chart.secondaryCursorSample, chart.mainCursorChannelBit], [-1, -1, -1])
        compare(chart.mainCursorExact.valid, false)
        compare(chart.markers.length, 0)
        compare(chart.selectedMarkerIndex, -1)
        compare(chart.floatingRulerEnabled, false)
        compare([chart.channelScrollOffset, chart.channelWheelAccumulator, chart.contextSample], [0, 0, -1])
    }

    function test_cursor_loses_an_undrawn_channel() {
        const chart = makeChart(0xFFFF, 1001)
        mouseClick(chart, plotX(chart, 0.5), bandY(1))
        compare(chart.mainCursorChannelBit, 10)
        const sample = chart.mainCursorSample
        mouseWheel(chart, plotX(chart, 0.5), 100, 0, -240)
        compare(chart.mainCursorChannelBit, 10, "still drawn")
        mouseWheel(chart, plotX(chart, 0.5), 100, 0, -120)
        compare(chart.mainCursorChannelBit, -1)
        compare(chart.mainCursorSample, sample)
        compare(chart.mainCursorExact.valid, false)
    }

    function test_axis_text_and_legend() {
        const chart = makeChart(0x2001, 101)    // bits 0 and 13; 13 is constant
        const scene = find(chart, "qml-osc-waveform-scene")
        compare(scene.channelValueRanges.map(r => r.bit), [0, 13])
        compare(find(chart, "qml-osc-waveform-legend-label-13").text, "slow_cnt · 当前窗口恒定: 5")
        compare(find(chart, "qml-osc-waveform-legend-label-0").text, "raw_adc")
        compare(find(chart, "qml-osc-waveform-x-axis-label").text, "时间（s）")
        const title = find(chart, "qml-osc-waveform-y-axis-label")
        compare(title.text, "幅值")
        // The rotated title and the band labels beside it share no pixel.
        const titleRect = title.mapToItem(chart, 0, 0, title.width, title.height)
        const ticks = find(chart, "qml-osc-waveform-y-ticks")
        let labels = 0
        const walk = function(item) {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.text !== undefined && child.text !== "" && child.visible) {
                    const r = child.mapToItem(chart, 0, 0, child.width, child.height)
                    verify(r.x >= titleRect.x + titleRect.width || r.x + r.width <= titleRect.x
                           || r.y >= titleRect.y + titleRect.height || r.y + r.height <= titleRect.y,
                           "band label \"" + child.text + "\" clear of the axis title")
                    verify(r.x + r.width <= chart.plotLeft, "band label left of the plot")
                    ++labels
                }
                walk(child)
            }
        }
        walk(ticks)
        compare(labels, 6, "maximum, minimum and name of two bands")
        // Six ticks at fifths of the window: samples 0, 20, ... 100 at 1 kHz.
        compare(chart.tickText(chart.sampleAtFraction(0.2)), "20.0ms")
        compare(chart.tickText(chart.sampleAtFraction(1)), "100.0ms")
    }

    // Pixels inside the drawn bands, on a platform that draws the scene item's geometry.
    function test_drawn_bands() {
        if (Qt.platform.pluginName !== "xcb")
            skip("the offscreen scene graph draws no custom geometry")
        const chart = makeChart(0x0003, 200)
        waitForRendering(chart)
        const image = grabImage(chart)
        // Each band carries its channel's colour somewhere inside it; outside the plot nothing.
        const colourFound = function(colour, top, bottom) {
            for (let y = Math.ceil(top) + 1; y < bottom - 1; ++y)
                for (let x = 60; x < 780; x += 3)
                    if (Qt.colorEqual(image.pixel(x, y), colour))
                        return true
            return false
        }
        verify(colourFound(chart.channelColor(0), 14, 164), "band of bit 0")
        verify(colourFound(chart.channelColor(1), 164, 314), "band of bit 1")
        verify(!colourFound(chart.channelColor(1), 14, 164), "bit 1 stays in its band")
        image.save(qmlTestUtils.shotPath("waveform-chart-bands"))
    }

    // The oscilloscopy page after a capture, with both cursors, two markers and the ruler, for review.
    function test_page_after_capture_shot() {
        if (Qt.platform.pluginName !== "xcb")
            skip("the offscreen scene graph draws no custom geometry")
        const version = nextVersion++
        verify(waveformFixture.publish(version, 0xFFFF, 400, 80000000, true))
        const actions = createTemporaryObject(oscActionsComponent, testCase)
        actions.waveformSnapshot = { complete: true, waveMask: 0xFFFF, validSample: 400, validByte: 25600, decim: 2,
                                     fs: 80000000, fsCalibrated: true, repositoryVersion: version, channels: metadata(0xFFFF) }
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        bridge.oscilloscopyActions = actions
        const page = createTemporaryObject(pageComponent, testCase, { bridge: bridge, tokens: tokens, width: 1536, height: 920 })
        page.hiddenChannelBits = [12, 13]
        const chart = find(page, "qml-osc-chart-view")
        const scene = find(chart, "qml-osc-waveform-scene")
        tryVerify(() => scene.channelValueRanges.length === chart.maxDisplayedChannels, 5000)
        const cx = f => Math.round(chart.plotLeft + chart.plotWidth * f)
        mouseClick(chart, cx(0.3), chart.bandTop(0, chart.bands.length) + 20)
        mouseClick(chart, cx(0.55), chart.bandTop(1, chart.bands.length) + 20, Qt.LeftButton, Qt.ShiftModifier)
        chart.contextSample = chart.sampleUnderX(cx(0.7))
        chart.contextChannelBit = chart.displayedBits[2]
        chart.addMarker()
        chart.contextSample = chart.sampleUnderX(cx(0.85))
        chart.contextChannelBit = chart.displayedBits[0]
        chart.addMarker()
        chart.floatingRulerEnabled = true
        verify(find(chart, "qml-osc-waveform-floating-ruler").visible)
        verify(find(chart, "qml-osc-waveform-cursor-delta").visible)
        waitForRendering(page)
        const image = grabImage(page)
        compare([image.width, image.height], [1536, 920])
        // The first band carries raw_adc's colour inside the plot.
        const topBand = chart.mapToItem(page, chart.plotLeft + 10, chart.bandTop(0, chart.bands.length))
        let found = false
        for (let y = Math.ceil(topBand.y) + 2; y < topBand.y + 60 && !found; ++y)
            for (let x = Math.ceil(topBand.x); x < topBand.x + 600 && !found; x += 2)
                found = Qt.colorEqual(image.pixel(x, y), chart.channelColor(0))
        verify(found, "raw_adc drawn")
        image.save(qmlTestUtils.shotPath("page-oscilloscope-capture"))
    }
}
