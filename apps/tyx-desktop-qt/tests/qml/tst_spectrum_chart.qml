import QtQuick
import QtTest
import TyxDesktop
import "../../src/qml/components/analysis/lineSeries.js" as LineSeries
import "../../src/qml/components/analysis/spectrumLayout.js" as Layout

// The spectrum chart: calibration, axes, zoom and pan, labels, hover, the detail card, the locked
// mode and the reset events. Plot: 54 px left, 18 top, 18 right, 38 bottom.
TestCase {
    id: testCase
    name: "SpectrumChart"
    width: 800
    height: 400
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: chartComponent; AnalysisSpectrumChartView {} }
    Component { id: spyComponent; SignalSpy {} }
    Component { id: hiddenPageComponent; Item { visible: false; width: 690; height: 400 } }

    function init() {
        failOnWarning(/.*/)
    }

    // 618 x 344 plot in a 690 x 400 chart.
    function createChart(properties) {
        const props = Object.assign({ tokens: tokens, width: 690, height: 400 }, properties || {})
        const chart = createTemporaryObject(chartComponent, testCase, props)
        verify(chart)
        waitForPaint(chart)
        return chart
    }

    function waitForPaint(chart) {
        const before = chart.paintCount
        chart.children[0].requestPaint()
        tryVerify(() => chart.paintCount > before, 3000)
    }

    function flat(n, value) {
        const list = new Array(n)
        for (let i = 0; i < n; ++i)
            list[i] = value
        return list
    }

    function peak(n, centre, height, base) {
        const list = new Array(n)
        for (let i = 0; i < n; ++i)
            list[i] = (base || 0) + height * Math.exp(-0.5 * Math.pow((i - centre) / 4, 2))
        return list
    }

    function test_calibration_data() {
        return [
            { tag: "quadratic both ways", props: { calCToE: [0.1, 0.01, 0.000001], calEToC: [-10, 100, 0.5] },
              channel: 100, energy: 0.1 + 1 + 0.01, energyIn: 2, channelOut: -10 + 200 + 2 },
            { tag: "missing c2", props: { calCToE: [0, 0.01], calEToC: [0, 100] },
              channel: 2047, energy: 20.47, energyIn: 5, channelOut: 500 },
            { tag: "one coefficient falls back", props: { calCToE: [0.5], calEToC: [3], measuredCounts: flat(2048, 1) },
              channel: 1024, energy: 10, energyIn: 10, channelOut: 1024 },
            { tag: "empty lists with maxEnergyKev", props: { maxEnergyKev: 40, channelCount: 1000 },
              channel: 500, energy: 20, energyIn: 4, channelOut: 100 },
            { tag: "no data: 2048 channels", props: {},
              channel: 1024, energy: 10, energyIn: 10, channelOut: 1024 },
            { tag: "directions independent", props: { calCToE: [0, 0.02, 0], measuredCounts: flat(1000, 1) },
              channel: 100, energy: 2, energyIn: 2, channelOut: 100 }
        ]
    }

    function test_calibration(data) {
        const chart = createChart(data.props)
        fuzzyCompare(chart.channelToEnergy(data.channel), data.energy, 1e-9)
        fuzzyCompare(chart.energyToChannel(data.energyIn), data.channelOut, 1e-9)
    }

    function test_energy_axis_end_data() {
        return [
            { tag: "calibrated", props: { calCToE: [0, 0.01, 0] }, end: 20.47, last: "20" },
            { tag: "linear fallback", props: { maxEnergyKev: 20 }, end: 20 * 2047 / 2048, last: "20" },
            { tag: "small span", props: { calCToE: [0, 0.001, 0] }, end: 2.047, last: "2.0" }
        ]
    }

    function test_energy_axis_end(data) {
        const chart = createChart(Object.assign({ measuredCounts: flat(2048, 5), xAxisMode: "energy" }, data.props))
        fuzzyCompare(chart.fullDomain(), data.end, 1e-9)
        const texts = chart.xTickTexts()
        compare(texts[0], "0.0")
        compare(texts[5], data.last)
        chart.xAxisMode = "channel"
        compare(chart.xTickTexts(), ["0", "409", "819", "1228", "1638", "2047"])
    }

    function test_auto_y_top_data() {
        return [
            { tag: "no data", props: {}, top: 1 },
            { tag: "measured peak 1000", props: { measuredCounts: [0, 1000, 3] }, top: 1100 },
            { tag: "fit higher", props: { measuredCounts: [0, 1000], fittedCounts: [0, 2000] }, top: 2200 },
            { tag: "background counts", props: { measuredCounts: [0, 10], backgroundCounts: [50, 0] }, top: 55 },
            { tag: "overlay", props: { measuredCounts: [1, 2], overlaySpectra: [{ name: "a", counts: [0, 300] }] }, top: 330 },
            { tag: "background alone is no data", props: { backgroundCounts: [500] }, top: 1 },
            { tag: "tiny stays at 1", props: { measuredCounts: [0.2, 0.1] }, top: 1 },
            { tag: "count rate", props: { measuredCounts: [0, 1000], yAxisMode: "countRate", liveTimeSeconds: 10 }, top: 110 },
            { tag: "count rate without live time", props: { measuredCounts: [0, 1000], yAxisMode: "countRate" }, top: 1100 }
        ]
    }

    function test_auto_y_top(data) {
        const chart = createChart(data.props)
        fuzzyCompare(chart.yTop(), data.top, 1e-9)
    }

    function test_auto_y_top_ignores_the_window() {
        const counts = flat(4096, 10)
        counts[4000] = 5000
        const chart = createChart({ measuredCounts: counts })
        fuzzyCompare(chart.yTop(), 5500, 1e-9)
        for (let i = 0; i < 10; ++i)
            chart.zoomAt(chart.plotLeft, true)
        verify(chart.viewMaxFrac < 0.5)
        fuzzyCompare(chart.yTop(), 5500, 1e-9)
    }

    function test_y_ticks_data() {
        return [
            { tag: "1100", top: 1100, texts: ["0", "200", "400", "600", "800", "1000"] },
            { tag: "22000", top: 22000, texts: ["0K", "5K", "10K", "15K", "20K"] },
            { tag: "10000 uses K", top: 10000, texts: ["0K", "2K", "4K", "6K", "8K", "10K"] },
            { tag: "K from 10000 on", top: 22001, texts: ["0K", "5K", "10K", "15K", "20K"] },
            { tag: "decimals", top: 1, texts: ["0.0", "0.2", "0.4", "0.6", "0.8", "1.0"] },
            { tag: "small rate", top: 0.11, texts: ["0.00", "0.02", "0.04", "0.06", "0.08", "0.10"] },
            { tag: "9999: a tick just above the top", top: 9999, texts: ["0", "2000", "4000", "6000", "8000", "10000"] }
        ]
    }

    function test_y_ticks(data) {
        const chart = createChart()
        compare(chart.yTicks(data.top).map(t => t.text), data.texts)
    }

    function test_nice_number_data() {
        return [
            { tag: "1.4", r: 1.4, step: 1 }, { tag: "2.9", r: 2.9, step: 2 }, { tag: "6.9", r: 6.9, step: 5 },
            { tag: "7", r: 7, step: 10 }, { tag: "275", r: 275, step: 200 }, { tag: "0.029", r: 0.029, step: 0.02 }, { tag: "0.03", r: 0.03, step: 0.05 },
            { tag: "zero", r: 0, step: 1 }
        ]
    }

    function test_nice_number(data) {
        const chart = createChart()
        fuzzyCompare(chart.niceNumber(data.r), data.step, 1e-12)
    }

    function test_fine_tune_data() {
        return [
            { tag: "down twice", actions: ["down", "down"], ceiling: 1300, autoShown: true },
            { tag: "down twice then auto", actions: ["down", "down", "auto"], ceiling: -1, autoShown: false },
            { tag: "up", actions: ["up"], ceiling: 1000, autoShown: true },
            { tag: "up never below a step", actions: ["up", "up", "up", "up", "up", "up", "up", "up", "up", "up", "up", "up"],
              ceiling: 100, autoShown: true },
            { tag: "anything else", actions: ["down", "reset"], ceiling: -1, autoShown: false }
        ]
    }

    function test_fine_tune(data) {
        // The step uses the peak without the background: 1000 -> step 100, current 1100.
        const chart = createChart({ measuredCounts: [0, 1000, 0], backgroundCounts: [0, 1500, 0] })
        fuzzyCompare(chart.yTop(), 1650, 1e-9)
        for (const action of data.actions)
            chart.applyYFineTuneAction(action)
        fuzzyCompare(chart.yManualCeiling, data.ceiling, 1e-9)
        const auto = qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-y-finetune-auto")
        compare(auto.visible, data.autoShown)
    }

    function test_fine_tune_buttons() {
        const chart = createChart({ measuredCounts: [0, 1000, 0] })
        const down = qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-y-finetune-down")
        const up = qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-y-finetune-up")
        compare([down.width, down.height], [20, 18])
        mouseClick(down)
        mouseClick(down)
        fuzzyCompare(chart.yManualCeiling, 1300, 1e-9)
        // The column places the newly shown "⟲" below the others at its next polish.
        const autoButton = qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-y-finetune-auto")
        tryCompare(autoButton, "y", 42)
        mouseClick(up)
        fuzzyCompare(chart.yManualCeiling, 1200, 1e-9)
        const auto = qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-y-finetune-auto")
        verify(auto.visible)
        mouseClick(auto)
        compare(chart.yManualCeiling, -1)
        fuzzyCompare(chart.yTop(), 1100, 1e-9)
    }

    function test_wheel_zoom_to_minimum() {
        const chart = createChart({ measuredCounts: flat(4096, 3) })
        const x = chart.plotLeft + chart.plotWidth / 2
        for (let i = 1; i <= 37; ++i)
            mouseWheel(chart, x, 100, 0, 120)
        const width37 = chart.viewMaxFrac - chart.viewMinFrac
        verify(width37 > 1 / 4096, String(width37))
        mouseWheel(chart, x, 100, 0, 120)
        fuzzyCompare(chart.viewMaxFrac - chart.viewMinFrac, 1 / 4096, 1e-12)
        const window = [chart.viewMinFrac, chart.viewMaxFrac]
        for (let i = 0; i < 3; ++i)
            mouseWheel(chart, x + 40, 100, 0, 120)
        compare([chart.viewMinFrac, chart.viewMaxFrac], window)
        // Zooming out again about the same point returns to the full view, pushed inside [0, 1].
        for (let i = 0; i < 60; ++i)
            mouseWheel(chart, x, 100, 0, -120)
        compare([chart.viewMinFrac, chart.viewMaxFrac], [0, 1])
    }

    function test_wheel_about_the_pointer() {
        const chart = createChart({ measuredCounts: flat(1000, 3) })
        // Pointer at a quarter of the plot: the anchor 0.25 stays under it.
        mouseWheel(chart, chart.plotLeft + chart.plotWidth / 4, 100, 0, 120)
        fuzzyCompare(chart.viewMinFrac, 0.25 - 0.25 * 0.8, 1e-3)
        fuzzyCompare(chart.viewMaxFrac - chart.viewMinFrac, 0.8, 1e-9)
        // Left of the plot counts as fraction 0.
        mouseWheel(chart, 5, 100, 0, 120)
        fuzzyCompare(chart.viewMinFrac, 0.05, 1e-3)
        fuzzyCompare(chart.viewMaxFrac - chart.viewMinFrac, 0.64, 1e-9)
    }

    function test_minimum_window_small_spectrum() {
        // Below 8 channels the minimum window is 1/8.
        const chart = createChart({ measuredCounts: [1, 2, 3] })
        for (let i = 0; i < 30; ++i)
            chart.zoomAt(chart.plotLeft, true)
        fuzzyCompare(chart.viewMaxFrac - chart.viewMinFrac, 1 / 8, 1e-12)
    }

    function test_drag_pans_and_stops_at_the_edges_data() {
        return [
            { tag: "left drag moves right", dx: -100, min: 0.25 + 100 / 618 * 0.5 },
            { tag: "stops at the right edge", dx: -600, min: 0.5 },
            { tag: "stops at the left edge", dx: 400, min: 0 }
        ]
    }

    function test_drag_pans_and_stops_at_the_edges(data) {
        const chart = createChart({ measuredCounts: flat(1000, 3) })
        chart.setWindow(0.25, 0.5)
        const y = 150
        const x0 = 350
        mousePress(chart, x0, y)
        mouseMove(chart, x0 + data.dx / 2, y)
        mouseMove(chart, x0 + data.dx, y)
        mouseRelease(chart, x0 + data.dx, y)
        fuzzyCompare(chart.viewMinFrac, data.min, 1e-9)
        fuzzyCompare(chart.viewMaxFrac - chart.viewMinFrac, 0.5, 1e-9)
    }

    function test_scroll_bar() {
        const chart = createChart({ measuredCounts: flat(1000, 3) })
        const bar = qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-hscroll")
        verify(!bar.visible)
        chart.setWindow(0.2, 0.5)
        verify(bar.visible)
        compare(bar.x, 54)
        compare(bar.width, 618)
        compare(bar.height, 8)
        compare(bar.y, 400 - 2 - 8)
        compare(chart.children[0].height, 400 - 14)
        const thumb = qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-hscroll-thumb")
        fuzzyCompare(thumb.x, 0.2 * 618, 1e-9)
        fuzzyCompare(thumb.width, 309, 1e-9)
        // Dragging by 61.8 px moves the window by a tenth.
        const start = thumb.x + 10
        mousePress(bar, start, 4)
        mouseMove(bar, start + 30, 4)
        mouseMove(bar, start + 62, 4)
        mouseRelease(bar, start + 62, 4)
        fuzzyCompare(chart.viewMinFrac, 0.2 + 62 / 618, 1e-6)
        fuzzyCompare(chart.viewMaxFrac, 0.7 + 62 / 618, 1e-6)
        // Kept within 0..1 - width.
        mousePress(bar, thumb.x + 10, 4)
        mouseMove(bar, 610, 4)
        mouseRelease(bar, 610, 4)
        fuzzyCompare(chart.viewMaxFrac, 1, 1e-9)
        // A narrow window keeps a 24 px thumb.
        chart.setWindow(0.5, 0.01)
        compare(thumb.width, 24)
        chart.setWindow(0, 0.9995)
        verify(!bar.visible)
    }

    function test_press_and_release_within_6px_is_a_click_data() {
        return [
            { tag: "still", dx: 0, dy: 0, click: true },
            { tag: "3 + 3", dx: 3, dy: 3, click: true },
            { tag: "4 + 3", dx: 4, dy: 3, click: false },
            { tag: "7 across", dx: -7, dy: 0, click: false }
        ]
    }

    function test_press_and_release_within_6px_is_a_click(data) {
        const chart = createChart({ measuredCounts: peak(400, 200, 500),
                                    peakLabels: [{ label: "Fe", element: "Fe", line: "Kalpha", channel: 200 }] })
        const spy = createTemporaryObject(spyComponent, testCase, { target: chart, signalName: "peakLabelClicked" })
        compare(chart.labelHitBoxes.length, 1)
        const box = chart.labelHitBoxes[0]
        const cx = (box.x0 + box.x1) / 2 - data.dx / 2
        const cy = (box.y0 + box.y1) / 2 - data.dy / 2
        mousePress(chart, cx, cy)
        mouseMove(chart, cx + data.dx, cy + data.dy)
        mouseRelease(chart, cx + data.dx, cy + data.dy)
        compare(spy.count, data.click ? 1 : 0)
        if (data.click) {
            compare(spy.signalArguments[0][0], "Fe")
            compare(chart.selectedPeakDetail.element, "Fe")
        }
    }

    function test_label_placement_data() {
        return [
            // Two labels at one channel: the second 17 px above the first, both with leader lines.
            { tag: "stacked", labels: [{ label: "Fe", element: "Fe", line: "Kalpha", channel: 200 },
                                       { label: "Mn", element: "Mn", line: "Kbeta", channel: 200 }],
              measured: peak(400, 200, 500), check: (chart, boxes) => {
                  compare(boxes.length, 2)
                  fuzzyCompare(boxes[0].y0 - boxes[1].y0, 17, 1e-9)
                  const anchorY = chart.yOfValue(500, chart.yTop())
                  fuzzyCompare(boxes[0].y1, anchorY - 5 + 3, 1e-6)
              } },
            // A label at the axis top is clamped to ly = top + 15, its box at top + 2.
            { tag: "clamped at the top", labels: [{ label: "Si", element: "Si", line: "Ka", channel: 100 }],
              measured: peak(400, 100, 500), ceiling: 400, check: (chart, boxes) => {
                  fuzzyCompare(boxes[0].y0, 18 + 2, 1e-9)
                  fuzzyCompare(boxes[0].anchorY, 20, 1e-9)
              } },
            // Two labels at one channel near the top: moving up would pass the top, so the first is
            // clamped there and the second takes the free row below it instead of covering it.
            { tag: "no room above", labels: [{ label: "A", element: "A", channel: 50 }, { label: "B", element: "B", channel: 50 }],
              measured: peak(400, 50, 500), ceiling: 520, check: (chart, boxes) => {
                  fuzzyCompare(boxes[0].y1, 18 + 15 + 3, 1e-6)
                  fuzzyCompare(boxes[1].y1, 18 + 15 + 17 + 3, 1e-6)
              } },
            // No element: drawn but not a hit box; neither symbol nor line: skipped.
            { tag: "line only and nothing", labels: [{ line: "Lalpha", channel: 150 }, { channel: 160 },
                                                    { label: "Cu", element: "Cu", line: "Kalpha", channel: 150 }],
              measured: peak(400, 150, 500), check: (chart, boxes) => {
                  compare(boxes.length, 1)
                  compare(boxes[0].element, "Cu")
                  // Above the line-only label placed first.
                  fuzzyCompare(boxes[0].y1, chart.yOfValue(500, chart.yTop()) - 5 + 3 - 17, 1e-6)
              } },
            { tag: "outside the window", labels: [{ label: "Fe", element: "Fe", channel: 390 }], window: [0, 0.5],
              measured: peak(400, 200, 500), check: (chart, boxes) => compare(boxes.length, 0) },
            { tag: "from energy, details", labels: [{ el: "Ti", line: "Kalpha", energy: 4.51, fwhmEv: 131.4, state: "unexpected" }],
              measured: peak(2048, 462, 300), check: (chart, boxes) => {
                  compare(boxes.length, 1)
                  compare(boxes[0].element, "Ti")
                  compare(boxes[0].text, "Ti K-α ?")
                  compare(boxes[0].detailChannel, Math.round(4.51 * 2048 / 20))
                  compare(boxes[0].detailEnergy, 4.51)
                  compare(boxes[0].detailFwhm, 131.4)
                  compare(boxes[0].detailLine, "K-α")
              } },
            // While acquiring, the zoom-lock badge sits in the plot's top left corner: a label
            // clamped there goes just below it rather than beneath it ("Fe L-α" read "L-α").
            { tag: "below the zoom-lock badge", labels: [{ label: "Fe", element: "Fe", line: "Lalpha", channel: 12 }],
              measured: peak(400, 12, 500), ceiling: 400, zoomLocked: true, check: (chart, boxes) => {
                  const badge = qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-zoom-locked-badge")
                  verify(badge.visible)
                  compare(boxes.length, 1)
                  const b = boxes[0]
                  verify(b.x0 < badge.x + badge.width && b.x1 > badge.x, "the label lies in the badge's columns")
                  fuzzyCompare(b.y0, badge.y + badge.height + 2, 1e-6)
                  verify(b.x0 >= 0 && b.x1 <= chart.width)
              } },
            // The Y fine-tune buttons hold the same corner while the view can zoom.
            { tag: "below the Y buttons", labels: [{ label: "Fe", element: "Fe", line: "Lalpha", channel: 12 }],
              measured: peak(400, 12, 500), ceiling: 400, check: (chart, boxes) => {
                  const column = qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-y-finetune")
                  verify(column.visible)
                  compare(boxes.length, 1)
                  fuzzyCompare(boxes[0].y0, column.y + column.height + 2, 1e-6)
              } },
            { tag: "anchor from label counts", labels: [{ label: "O", element: "O", channel: 10, counts: 200 }],
              measured: flat(400, 0), ceiling: 1000, check: (chart, boxes) => {
                  fuzzyCompare(boxes[0].y1, chart.yOfValue(200, chart.yTop()) - 2, 1e-6)
              } }
        ]
    }

    // In the window the chart first paints while its page is still hidden, when its controls read
    // as not visible: the labels are placed off them all the same ("Fe L-α" read "L-α" under ▲).
    function test_labels_keep_off_the_controls_while_the_page_is_hidden() {
        const page = createTemporaryObject(hiddenPageComponent, testCase)
        const chart = createTemporaryObject(chartComponent, page,
            { tokens: tokens, width: 690, height: 400, measuredCounts: peak(400, 12, 500) })
        chart.peakLabels = [{ label: "Fe", element: "Fe", line: "Lalpha", channel: 12 }]
        chart.yManualCeiling = 400
        waitForPaint(chart)
        const column = qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-y-finetune")
        compare(chart.labelHitBoxes.length, 1)
        fuzzyCompare(chart.labelHitBoxes[0].y0, column.y + column.height + 2, 1e-6)
    }

    function test_label_placement(data) {
        const chart = createChart({ measuredCounts: data.measured })
        chart.peakLabels = data.labels
        chart.yManualCeiling = data.ceiling ? data.ceiling : 2000
        chart.zoomEnabled = data.zoomLocked !== true
        if (data.window)
            chart.setWindow(data.window[0], data.window[1] - data.window[0])
        waitForPaint(chart)
        data.check(chart, chart.labelHitBoxes)
    }

    function overlaps(a, b) {
        return a.x0 < b.x1 && a.x1 > b.x0 && a.y0 < b.y1 && a.y1 > b.y0
    }
    function overlappingPairs(boxes) {
        const pairs = []
        for (let i = 0; i < boxes.length; ++i)
            for (let j = i + 1; j < boxes.length; ++j)
                if (overlaps(boxes[i], boxes[j]))
                    pairs.push([i, j])
        return pairs
    }

    // The placement rules with given text widths (no font involved). Plot from y 18 to 362; a
    // label's box is 16 px tall and ends 2 px above its peak, rows are 17 px apart.
    function test_label_layout_data() {
        const area = { top: 18, bottom: 362 }
        return [
            // Close peaks of equal height: the first keeps its place, the second goes a row up.
            { tag: "neighbours stack", area: area, blocked: [],
              labels: [{ x: 100, anchorY: 200, width: 40, weight: 500 }, { x: 124, anchorY: 200, width: 40, weight: 500 }],
              expect: [{ y0: 182 }, { y0: 165 }] },
            // The taller peak keeps the place above it whatever the order; the weaker moves.
            { tag: "taller peak first", area: area, blocked: [],
              labels: [{ x: 100, anchorY: 150, width: 40, weight: 400 }, { x: 124, anchorY: 140, width: 40, weight: 900 }],
              expect: [{ y0: 105 }, { y0: 122 }] },
            // Far apart horizontally: each right above its own peak.
            { tag: "apart", area: area, blocked: [],
              labels: [{ x: 100, anchorY: 200, width: 40, weight: 500 }, { x: 200, anchorY: 200, width: 40, weight: 500 }],
              expect: [{ y0: 182 }, { y0: 182 }] },
            // Two tall peaks under a control in the top corner: no room above, so both go below
            // the control, the weaker a row lower instead of on top of the other.
            { tag: "under a control", area: area, blocked: [{ x0: 56, x1: 86, y0: 20, y1: 83 }],
              labels: [{ x: 76, anchorY: 40, width: 44, weight: 2600 }, { x: 100, anchorY: 18, width: 44, weight: 5200 }],
              expect: [{ y0: 101 }, { y0: 84 }] },
            // A peak at the plot's top: its label is clamped just below the top.
            { tag: "at the top", area: area, blocked: [],
              labels: [{ x: 300, anchorY: 18, width: 30, weight: 1 }], expect: [{ y0: 20 }] },
            // Fourteen labels on one peak at the top: nine rows below the top fit, the weaker
            // five have no row in reach and are left out.
            { tag: "no free row", area: area, blocked: [],
              labels: Array.from({ length: 14 }, (v, i) => ({ x: 300, anchorY: 18, width: 30, weight: 100 - i })),
              expect: Array.from({ length: 14 }, (v, i) => i < 9 ? { y0: 20 + 17 * i } : { shown: false }) }
        ]
    }

    function test_label_layout(data) {
        const placed = Layout.placeLabels(data.labels, data.area, data.blocked)
        compare(placed.length, data.labels.length)
        for (let i = 0; i < placed.length; ++i) {
            const want = data.expect[i]
            compare(placed[i].shown, want.shown !== false, "label " + i)
            if (want.shown === false)
                continue
            compare(placed[i].y0, want.y0, "label " + i)
            compare(placed[i].y1 - placed[i].y0, 16)
            compare(placed[i].baseline, placed[i].y0 + 13)
            fuzzyCompare((placed[i].x0 + placed[i].x1) / 2, data.labels[i].x, 1e-9)
            compare(placed[i].x1 - placed[i].x0, data.labels[i].width + 8)
        }
        const shown = placed.filter(b => b.shown)
        compare(overlappingPairs(shown.concat(data.blocked)).length, 0)
    }

    // Many labels of assorted widths crowded onto a short plot: whatever is shown overlaps
    // nothing and stays in the plot.
    function test_label_layout_never_overlaps() {
        let seed = 7
        const next = () => (seed = (seed * 16807) % 2147483647) / 2147483647
        const labels = []
        for (let i = 0; i < 60; ++i)
            labels.push({ x: 60 + next() * 500, anchorY: 18 + next() * 140, width: 20 + next() * 50, weight: next() * 1000 })
        const blocked = [{ x0: 56, x1: 86, y0: 20, y1: 83 }, { x0: 480, x1: 560, y0: 40, y1: 65 }]
        const placed = Layout.placeLabels(labels, { top: 18, bottom: 160 }, blocked)
        const shown = placed.filter(b => b.shown)
        verify(shown.length > 10 && shown.length < 60, String(shown.length))
        compare(overlappingPairs(shown.concat(blocked)), [])
        for (const b of shown)
            verify(b.y0 >= 20 && b.y1 <= 160, JSON.stringify(b))
    }

    function test_legend_corner_data() {
        const left = { x0: 56, x1: 90, y0: 83, y1: 150 }, right = { x0: 600, x1: 634, y0: 70, y1: 137 }
        return [
            { tag: "both free: the left", dataTops: [300, 300], chosen: 0 },
            { tag: "a peak under the left", dataTops: [40, 300], chosen: 1 },
            { tag: "a peak under the right", dataTops: [300, 90], chosen: 0 },
            { tag: "both covered: the lesser", dataTops: [100, 120], chosen: 1 },
            // A peak just below the left box still needs the room of its label (18 px) above it.
            { tag: "a label's room under the left", dataTops: [160, 300], chosen: 1 },
            { tag: "just clear of a label", dataTops: [168, 300], chosen: 0 }
        ].map(c => Object.assign(c, { candidates: [Object.assign({ dataTop: c.dataTops[0] }, left),
                                                   Object.assign({ dataTop: c.dataTops[1] }, right)] }))
    }

    function test_legend_corner(data) {
        compare(Layout.chooseLegendBox(data.candidates), data.candidates[data.chosen])
        compare(Layout.chooseLegendBox([]), null)
    }

    // Stainless steel on alumina, 2048 channels of 10 eV, in the 594 x 191 chart the analysis page
    // has on a 1280 x 800 screen: the low-energy lines crowd the plot's left corner under the Y
    // buttons ("Fe L-α" was drawn over "Al K-α" there).
    function steelOnAlumina() {
        const lines = [{ el: "O", line: "Kalpha", e: 0.525, h: 1800 }, { el: "Cr", line: "Lalpha", e: 0.573, h: 500 },
                       { el: "Fe", line: "Lalpha", e: 0.705, h: 2600 }, { el: "Ni", line: "Lalpha", e: 0.851, h: 300 },
                       { el: "Al", line: "Kalpha", e: 1.487, h: 5200 }, { el: "Cr", line: "Kalpha", e: 5.41, h: 2600 },
                       { el: "Fe", line: "Kalpha", e: 6.40, h: 4800 }, { el: "Fe", line: "Kbeta", e: 7.06, h: 700 },
                       { el: "Ni", line: "Kalpha", e: 7.47, h: 600 }]
        const n = 2048
        const measured = new Array(n).fill(0)
        const components = {}
        for (const l of lines) {
            const c = components[l.el] || (components[l.el] = { element: l.el, color: "#9CA3AF", counts: new Array(n).fill(0) })
            for (let ch = 0; ch < n; ++ch) {
                const g = l.h * Math.exp(-0.5 * Math.pow((ch - l.e * 100) / (4.5 + l.e * 100 / 600), 2))
                c.counts[ch] += g
                measured[ch] += g
            }
        }
        return { measuredCounts: measured, fittedCounts: measured.slice(), hasFittedSpectrum: true, reducedChiSquare: 1.2,
                 fitComponents: Object.keys(components).map(k => components[k]), calCToE: [0, 0.01], calEToC: [0, 100],
                 xAxisMode: "energy",
                 peakLabels: lines.map(l => ({ label: l.el, element: l.el, line: l.line, energy: l.e })) }
    }

    function test_steel_on_alumina_labels_and_legend_keep_apart() {
        const chart = createChart(Object.assign({ width: 594, height: 191 }, steelOnAlumina()))
        const boxes = chart.labelHitBoxes
        const texts = boxes.map(b => b.text)
        for (const text of ["Fe L-α", "Al K-α", "O K-α", "Fe K-α", "Cr K-α"])
            verify(texts.indexOf(text) >= 0, text + " in " + texts)
        const legend = chart.legendBox
        verify(legend)
        compare(overlappingPairs(boxes.concat([legend], chart.chromeBoxes())), [])
        for (const b of boxes)
            verify(b.y0 >= chart.plotTop + 2, JSON.stringify(b))
        // The legend is where the curves leave room: the right corner, with no data under it.
        verify(legend.x0 > chart.plotLeft + chart.plotWidth / 2, JSON.stringify(legend))
        verify(chart.dataTopIn(legend.x0, legend.x1, chart.domainWindow(), chart.yTop()) >= legend.y1)
    }

    function test_line_series_text_data() {
        return [
            { tag: "Kalpha", line: "Kalpha", text: "K-α" }, { tag: "kbeta2", line: "kbeta2", text: "K-β2" },
            { tag: "LALPHA1", line: "LALPHA1", text: "L-α1" }, { tag: "Mgamma", line: "Mgamma", text: "M-γ" },
            { tag: "Greek", line: "Kα", text: "K-α" }, { tag: "Greek digits", line: "Lβ3", text: "L-β3" },
            { tag: "unchanged", line: "Ka", text: "Ka" }, { tag: "already", line: "K-α", text: "K-α" },
            { tag: "N shell", line: "Nalpha", text: "Nalpha" }, { tag: "empty", line: undefined, text: "" }
        ]
    }

    function test_line_series_text(data) {
        compare(LineSeries.format(data.line), data.text)
    }

    function test_peak_detail_card() {
        const chart = createChart({ measuredCounts: peak(2048, 640, 800),
                                    peakLabels: [{ label: "Fe", element: "Fe", line: "Kalpha", channel: 640, energy: 6.4, fwhmEv: 128.25 }] })
        const card = qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-peak-detail")
        verify(!card.visible)
        const box = chart.labelHitBoxes[0]
        mouseClick(chart, (box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2)
        verify(card.visible)
        compare(qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-peak-detail-title").text, "Fe K-α")
        compare(qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-peak-detail-channel").text, "谱峰位置  道址 640")
        compare(qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-peak-detail-energy").text, "能量  6.400 keV")
        compare(qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-peak-detail-fwhm").text, "半高宽  128.3 eV")
        // 10 px right of the anchor and 4 px above it, or clamped to the plot top.
        compare(card.x, box.anchorX + 10)
        compare(card.y, Math.max(18, box.anchorY - 4 - card.height))
        // A click on the card stays on it.
        mouseClick(card, card.width / 2, card.height - 3)
        verify(card.visible)
        mouseClick(qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-peak-detail-close"))
        verify(!card.visible)
        // A click elsewhere closes it.
        mouseClick(chart, (box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2)
        verify(card.visible)
        mouseClick(chart, 100, 380 - 60)
        verify(!card.visible)
    }

    // 400 channels of 20 eV over 618 px: each pointer pixel names one channel.
    function test_hover_readout_data() {
        const counts = flat(400, 0.5)
        counts[312] = 12345
        counts[50] = 1234
        counts[51] = 56.4
        return [
            { tag: "K without decimals", channel: 312, props: {},
              lines: ["道址 312", "能量 6.240 keV", "计数 12K", "≈ Fe (6.40 keV)"] },
            { tag: "K with a decimal", channel: 50, props: {}, lines: ["道址 50", "能量 1.000 keV", "计数 1.2K"] },
            { tag: "integer", channel: 51, props: {}, lines: ["道址 51", "能量 1.020 keV", "计数 56"] },
            { tag: "below 1", channel: 5, props: {}, lines: ["道址 5", "能量 0.100 keV", "计数 0.50"] },
            { tag: "count rate", channel: 312, props: { yAxisMode: "countRate", liveTimeSeconds: 100 },
              lines: ["道址 312", "能量 6.240 keV", "计数率 123 cps", "≈ Fe (6.40 keV)"] },
            // 6.00 keV: Fe at 6.40 is 0.40 away.
            { tag: "candidate out of reach", channel: 300, props: {}, lines: ["道址 300", "能量 6.000 keV", "计数 0.50"] }
        ].map(row => Object.assign(row, { counts: counts }))
    }

    function test_hover_readout(data) {
        const chart = createChart(Object.assign({ measuredCounts: data.counts, calCToE: [0, 0.02, 0],
                                                  peakLabels: [{ label: "Fe", element: "Fe", energy: 6.4 },
                                                               { label: "Co", element: "Co", energy: 6.93 }] }, data.props))
        const x = Math.round(chart.xOfDomain(data.channel, chart.domainWindow()))
        mouseMove(chart, x - 3, 200)
        mouseMove(chart, x, 200)
        compare(chart.hoverChannel, data.channel)
        verify(chart.hoverActive)
        const readout = qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-hover-readout")
        verify(readout.visible)
        const lines = []
        for (let i = 0; i < data.lines.length + 1; ++i) {
            const line = qmlTestUtils.findByObjectName(readout, "qml-analysis-spectrum-hover-line-" + i)
            if (line)
                lines.push(line.text)
        }
        compare(lines, data.lines)
        // Outside the plot there is no channel.
        mouseMove(chart, 20, 200)
        compare(chart.hoverChannel, -1)
        verify(!readout.visible)
    }

    function test_candidate_needs_a_symbol() {
        const chart = createChart({ measuredCounts: flat(2048, 5), peakLabels: [{ line: "Kalpha", energy: 6.25 }] })
        compare(chart.candidateFor(640), null)
        chart.peakLabels = [{ el: "Fe", energy: 6.2 }, { el: "Mn", energy: 6.3 }]
        compare(chart.candidateFor(640).symbol, "Fe")
    }

    function test_hover_without_data() {
        const chart = createChart()
        mouseMove(chart, 300, 200)
        compare(chart.hoverChannel, -1)
        verify(!qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-hover-readout").visible)
        mouseMove(chart, 310, 200)
        verify(!qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-hover-readout").visible)
    }

    function test_zoom_disabled() {
        const chart = createChart({ measuredCounts: peak(1000, 500, 800), zoomEnabled: false,
                                    fitComponents: [{ element: "Fe", color: "#EAB308", counts: peak(1000, 500, 300) },
                                                    { element: "Ni", color: "#EC4899", counts: peak(1000, 600, 300) },
                                                    { element: "Cr", color: "#CA8A04", counts: peak(1000, 400, 300) }],
                                    peakLabels: [{ label: "Fe", element: "Fe", channel: 500 }] })
        const spy = createTemporaryObject(spyComponent, testCase, { target: chart, signalName: "peakLabelClicked" })
        mouseWheel(chart, 300, 200, 0, 120)
        compare([chart.viewMinFrac, chart.viewMaxFrac], [0, 1])
        chart.setWindow(0.2, 0.5)
        mousePress(chart, 300, 200)
        mouseMove(chart, 200, 200)
        mouseRelease(chart, 200, 200)
        compare([chart.viewMinFrac, chart.viewMaxFrac], [0.2, 0.7])
        mouseDoubleClickSequence(chart, 300, 200)
        compare([chart.viewMinFrac, chart.viewMaxFrac], [0.2, 0.7])
        verify(!qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-y-finetune").visible)
        verify(!qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-hscroll").visible)
        const badge = qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-zoom-locked-badge")
        verify(badge.visible)
        compare(badge.children[0].text, "采集中 · 缩放已锁定")
        compare([badge.x, badge.y, badge.height], [56, 20, 20])
        // Hover and label clicks still work.
        mouseMove(chart, chart.xOfDomain(300, chart.domainWindow()), 200)
        compare(chart.hoverChannel, 300)
        waitForPaint(chart)
        const box = chart.labelHitBoxes[0]
        mouseClick(chart, (box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2)
        compare(spy.count, 1)
        // The component legend starts at the top (under the badge): the third sample at top + 8 + 26.
        const image = grabImage(chart)
        verify(Qt.colorEqual(image.pixel(54 + 12, 18 + 8 + 26), "#CA8A04"), String(image.pixel(54 + 12, 18 + 8 + 26)))
        chart.zoomEnabled = true
        waitForPaint(chart)
        const zoomed = grabImage(chart)
        verify(Qt.colorEqual(zoomed.pixel(54 + 12, 18 + 8 + 64 + 26), "#CA8A04"), String(zoomed.pixel(54 + 12, 18 + 8 + 64 + 26)))
    }

    function test_double_click_resets() {
        const chart = createChart({ measuredCounts: flat(1000, 2) })
        chart.setWindow(0.3, 0.2)
        chart.yManualCeiling = 40
        mouseDoubleClickSequence(chart, 300, 200)
        compare([chart.viewMinFrac, chart.viewMaxFrac, chart.yManualCeiling], [0, 1, -1])
    }

    function test_state_events() {
        const counts = peak(1000, 500, 800)
        const chart = createChart({ measuredCounts: counts, peakLabels: [{ label: "Fe", element: "Fe", channel: 500 }] })
        const box = chart.labelHitBoxes[0]
        mouseClick(chart, (box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2)
        verify(chart.selectedPeakDetail)
        chart.setWindow(0.4, 0.2)
        chart.yManualCeiling = 500
        // A new y mode only repaints.
        let before = chart.paintCount
        chart.yAxisMode = "countRate"
        tryVerify(() => chart.paintCount > before)
        fuzzyCompare(chart.viewMinFrac, 0.4, 1e-12)
        compare(chart.yManualCeiling, 500)
        verify(chart.selectedPeakDetail)
        // A new measured list, even with equal counts, resets the view and closes the card.
        chart.measuredCounts = counts.slice()
        compare([chart.viewMinFrac, chart.viewMaxFrac, chart.yManualCeiling], [0, 1, -1])
        compare(chart.selectedPeakDetail, null)
        // X mode, overlays and the forward calibration reset the view; the card stays.
        for (const change of [c => c.xAxisMode = "energy", c => c.overlaySpectra = [{ counts: [1] }],
                              c => c.calCToE = [0, 0.01]]) {
            chart.setWindow(0.4, 0.2)
            change(chart)
            compare([chart.viewMinFrac, chart.viewMaxFrac], [0, 1])
        }
        // The inverse calibration only repaints.
        chart.setWindow(0.4, 0.2)
        before = chart.paintCount
        chart.calEToC = [0, 100]
        tryVerify(() => chart.paintCount > before)
        fuzzyCompare(chart.viewMinFrac, 0.4, 1e-12)
    }

    // Pixel checks: the fill under a peak, the emphasis colour, the highlight line.
    function test_pixels() {
        const chart = createChart({ measuredCounts: peak(1000, 300, 1000, 5),
                                    backgroundCounts: flat(1000, 5),
                                    fitComponents: [{ element: "Cr", color: "#F97316", counts: peak(1000, 700, 600) },
                                                    { element: "Fe", color: "#EAB308", counts: peak(1000, 300, 900) }],
                                    selectedElementSymbol: "Cr", highlightChannel: 500 })
        const image = grabImage(chart)
        const win = chart.domainWindow()
        const top = chart.yTop()
        // Under the measured peak, well below its top: the blue gradient, not the surface.
        const px = Math.round(chart.xOfDomain(300, win))
        const py = Math.round(chart.yOfValue(300, top))
        const fill = image.pixel(px, py)
        verify(!Qt.colorEqual(fill, "#FFFFFF") && fill.b > fill.r, String(fill))
        // The selected component's curve in the emphasis colour at its peak (background 5 + 600).
        const ex = Math.round(chart.xOfDomain(700, win))
        const ey = Math.round(chart.yOfValue(605, top))
        let found = false
        for (let dy = -2; dy <= 2 && !found; ++dy)
            found = Qt.colorEqual(image.pixel(ex, ey + dy), "#FF2D95")
        verify(found, "emphasis at " + ex + "," + ey + ": " + image.pixel(ex, ey))
        // Its filled area below, tinted pink.
        const tint = image.pixel(ex, Math.round(chart.yOfValue(300, top)))
        verify(tint.r > tint.b && tint.r > tint.g, String(tint))
        // The highlight line, at dash positions along the plot height.
        const hx = Math.round(chart.xOfDomain(500, win))
        let orange = 0
        for (let y = 30; y < 300; ++y) {
            const c = image.pixel(hx, y)
            if (c.r > 0.9 && c.g > 0.5 && c.g < 0.75 && c.b < 0.2)
                ++orange
        }
        verify(orange > 50, "highlight pixels " + orange)
    }

    function test_empty_hint_and_legend() {
        const chart = createChart({ emptyHint: "无数据" })
        compare(chart.labelHitBoxes.length, 0)
        const card = qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-legend-card")
        verify(!card.visible)
        const button = qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-legend-button")
        compare(button.x + button.width, 690 - 22)
        compare(button.y, 40)
        mouseClick(button)
        verify(chart.legendOpen)
        verify(card.visible)
        mouseClick(card)
        verify(card.visible)
        mouseClick(button)
        verify(!card.visible)
    }
}
