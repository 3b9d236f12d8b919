import QtQuick
import QtTest
import TyxDesktop

// Screenshots of the spectrum chart, the analysis panels and the distribution panel on fixture
// data, saved under <build>/qml-shots for review; checked only for size and that something was
// drawn.
TestCase {
    id: testCase
    name: "AnalysisShots"
    width: 1200
    height: 800
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: chartComponent; AnalysisSpectrumChartView {} }
    Component { id: spectrumPanelComponent; AnalysisSpectrumPanel {} }
    Component { id: objectPaneComponent; AnalysisObjectPane {} }
    Component { id: toolsBarComponent; AnalysisToolsBar {} }
    Component { id: paramsComponent; AnalysisQuantParamsPanel {} }
    Component { id: quantResultsComponent; AnalysisQuantResultsPanel {} }
    Component { id: elementResultsComponent; AnalysisElementResultsPanel {} }
    Component { id: distributionComponent; AnalysisElementDistributionPanel {} }

    function init() {
        failOnWarning(/.*/)
    }

    // A synthetic steel-like spectrum: 2048 channels of 10 eV, a falling continuum and Gaussian
    // peaks at the lines' energies.
    readonly property var peaks: [
        { el: "Cr", line: "Kalpha", e: 5.41, h: 2600, comp: "#F97316" },
        { el: "Cr", line: "Kbeta", e: 5.95, h: 380 },
        { el: "Fe", line: "Kalpha", e: 6.40, h: 9800, comp: "#EAB308" },
        { el: "Fe", line: "Kbeta", e: 7.06, h: 1350 },
        { el: "Ni", line: "Kalpha", e: 7.47, h: 1100, comp: "#EC4899" },
        { el: "Mn", line: "Kalpha", e: 5.90, h: 420, comp: "#F43F5E" },
        { el: "Si", line: "Kalpha", e: 1.74, h: 900, comp: "#22C55E" },
        { el: "Mo", line: "Lalpha", e: 2.29, h: 300, comp: "#A16207" },
        { el: "Ti", line: "Kalpha", e: 4.51, h: 160, state: "unexpected" }
    ]

    // About 130 eV wide at 6 keV on 10 eV channels.
    function gaussian(ch, centre, height, scale) {
        const sigma = (4.5 + centre * scale / 600) / scale
        const d = (ch - centre) / sigma
        return d > 8 || d < -8 ? 0 : height * Math.exp(-0.5 * d * d)
    }

    function spectrumFixture(n) {
        const scale = 2048 / n
        const background = [], measured = [], fitted = []
        const components = {}
        for (const p of peaks)
            if (p.comp)
                components[p.el] = { element: p.el, color: p.comp, counts: new Array(n).fill(0), netArea: 0,
                                     synthesized: p.el === "Mo" }
        for (let ch = 0; ch < n; ++ch) {
            const e = ch * 0.01 * scale
            const b = e < 0.3 ? 0 : 420 * Math.exp(-e / 4.5) * Math.min(1, (e - 0.3) * 2)
            background.push(b)
            let sum = b
            for (const p of peaks) {
                const g = gaussian(ch, p.e * 100 / scale, p.h, scale)
                sum += g
                const owner = components[p.el]
                if (owner)
                    owner.counts[ch] += g
            }
            fitted.push(sum)
            // Deterministic noise.
            const noise = Math.sin(ch * 12.9898) * 43758.5453
            measured.push(Math.max(0, Math.round(sum + Math.sqrt(sum + 1) * 1.2 * (noise - Math.floor(noise) - 0.5))))
        }
        const labels = peaks.map(p => ({ label: p.el, element: p.el, line: p.line, energy: p.e, fwhmEv: 128 + p.e * 4,
                                         counts: p.h, state: p.state || "" }))
        return { measured: measured, background: background, fitted: fitted,
                 components: Object.keys(components).map(k => components[k]), labels: labels }
    }

    function save(item, name) {
        waitForRendering(item)
        const image = grabImage(item)
        compare([image.width, image.height], [Math.round(item.width), Math.round(item.height)])
        const colours = {}
        for (let y = 5; y < image.height; y += 23)
            for (let x = 5; x < image.width; x += 31)
                colours[String(image.pixel(x, y))] = true
        verify(Object.keys(colours).length >= 3, name + " looks blank")
        image.save(qmlTestUtils.shotPath(name))
        return image
    }

    function chartWithFixture(extra) {
        const f = spectrumFixture(2048)
        const chart = createTemporaryObject(chartComponent, testCase, Object.assign({
            tokens: tokens, width: 1000, height: 460, xAxisMode: "energy", measuredCounts: f.measured,
            backgroundCounts: f.background, fittedCounts: f.fitted, fitComponents: f.components, peakLabels: f.labels,
            selectedElementSymbol: "Cr", hasFittedSpectrum: true, reducedChiSquare: 1.137,
            calCToE: [0, 0.01, 0], calEToC: [0, 100, 0], highlightChannel: 640 }, extra || {}))
        const before = chart.paintCount
        tryVerify(() => chart.paintCount > 0)
        return chart
    }

    function test_chart_energy_mode() {
        const chart = chartWithFixture()
        mouseMove(chart, chart.xOfDomain(5.9, chart.domainWindow()) - 2, 200)
        mouseMove(chart, chart.xOfDomain(5.9, chart.domainWindow()), 200)
        verify(chart.hoverActive)
        save(chart, "analysis-chart-energy")
        // The legend card and a peak detail card.
        mouseClick(qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-legend-button"))
        const box = chart.labelHitBoxes.find(b => b.element === "Fe")
        mouseClick(chart, (box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2)
        verify(chart.selectedPeakDetail)
        save(chart, "analysis-chart-legend-and-detail")
    }

    function test_chart_zoomed() {
        const chart = chartWithFixture({ xAxisMode: "channel" })
        const x = chart.xOfDomain(600, chart.domainWindow())
        for (let i = 0; i < 7; ++i)
            mouseWheel(chart, x, 200, 0, 120)
        verify(qmlTestUtils.findByObjectName(chart, "qml-analysis-spectrum-hscroll").visible)
        chart.applyYFineTuneAction("up")
        chart.applyYFineTuneAction("up")
        mouseMove(chart, 10, 10)
        save(chart, "analysis-chart-zoomed")
    }

    function test_chart_locked() {
        const chart = chartWithFixture({ zoomEnabled: false, hasFittedSpectrum: false, fittedCounts: [],
                                         fitComponents: [], peakLabels: [], highlightChannel: -1 })
        save(chart, "analysis-chart-locked")
    }

    function test_chart_empty() {
        const chart = createTemporaryObject(chartComponent, testCase, { tokens: tokens, width: 700, height: 300 })
        tryVerify(() => chart.paintCount > 0)
        save(chart, "analysis-chart-empty")
    }

    function test_spectrum_panel() {
        const f = spectrumFixture(2048)
        const panel = createTemporaryObject(spectrumPanelComponent, testCase, {
            tokens: tokens, width: 900, height: 420, spectrumCounts: f.measured, backgroundCounts: f.background,
            fittedCounts: f.fitted, fitComponents: f.components, peakLabels: f.labels, selectedElementSymbol: "Fe",
            hasFittedSpectrum: true, reducedChiSquare: 0.98, spectrumTitle: "点1_谱图_1", xAxisMode: "energy" })
        save(panel, "analysis-spectrum-panel")
    }

    function objectRows() {
        return [
            { id: "p1", name: "点1", type: "point", color: "#1976D2", channelCount: 2048, selectable: true, hasFittedSpectrum: true },
            { id: "p2", name: "点2", type: "point", color: "#22C55E", channelCount: 2048, selectable: true, hasIdentification: true },
            { id: "p3", name: "点3", type: "point", color: "#F59E0B", channelCount: 2048, selectable: true, identificationCompleted: true },
            { id: "a1", name: "区域1", type: "area", color: "#8B5CF6", channelCount: 4096, selectable: true },
            { id: "l1", name: "线1", type: "line", color: "#EC4899", channelCount: 2048, selectable: false }
        ]
    }

    function test_object_pane() {
        const pane = createTemporaryObject(objectPaneComponent, testCase, {
            tokens: tokens, width: 260, height: 420, profiles: objectRows(), selectedProfileId: "p2" })
        save(pane, "analysis-object-pane")
        pane.analyzeBatchRunning = true
        pane.analyzeBatchDone = 3
        pane.analyzeBatchTotal = 10
        save(pane, "analysis-object-pane-batch")
    }

    function test_tools_bar() {
        const bar = createTemporaryObject(toolsBarComponent, testCase, { tokens: tokens, width: 760, height: 30 })
        mouseMove(qmlTestUtils.findByObjectName(bar, "qml-analysis-tool-compare-analysis"), 10, 10)
        wait(200)
        save(bar, "analysis-tools-bar")
    }

    function test_params_panel() {
        const panel = createTemporaryObject(paramsComponent, testCase, {
            tokens: tokens, width: 380, height: 560, activeMethod: "fp", quantStatus: "blocked",
            quantBlockingReason: "缺少标准样品数据", beamEnergyKev: 20, takeoffAngleDeg: 35,
            detectorProfiles: [{ profileId: "p1", displayName: "Lab", deviceModel: "X-Max" }, { profileId: "p2" }],
            activeDetectorId: "p1" })
        save(panel, "analysis-quant-params")
    }

    function test_quant_results() {
        const panel = createTemporaryObject(quantResultsComponent, testCase, {
            tokens: tokens, width: 760, height: 340, showAtom: true,
            rows: [{ element: "Fe", series: "K", net: 123456.7, mass: 70.123, atom: 68.9, sigma: 0.41, limit: 0.08 },
                   { element: "Cr", series: "K", net: 34567, mass: 18.5, atom: 19.8, sigma: 0.22, limit: 0.05 },
                   { element: "Ni", series: "K", net: 9876, mass: 8.9, atom: 8.4, sigma: 0.18, limit: 0.06 },
                   { element: "Si", series: "K", net: 2345, mass: 2.477, atom: 2.9, sigma: 0.05, limit: 0.02 }],
            excludedElements: [{ element: "Ti", series: "K", reason: "峰重叠无法分离" }, { element: "C", reason: "轻元素" }] })
        save(panel, "analysis-quant-results")
        const empty = createTemporaryObject(quantResultsComponent, testCase, {
            tokens: tokens, width: 760, height: 260, hasIdentification: true, activeMethodLabel: "ZAF 法" })
        save(empty, "analysis-quant-results-empty")
    }

    function test_element_results() {
        const peaksPanel = createTemporaryObject(elementResultsComponent, testCase, {
            tokens: tokens, width: 420, height: 300, calcMethodLabel: "ZAF", selectedElementSymbol: "Fe",
            elementResults: [{ channel: 640, element: "Fe", line: "Kalpha", counts: 98123, countRate: 250, fwhmEv: 131.2 },
                             { channel: 541, element: "Cr", line: "Kalpha", counts: 26012, countRate: 12.34, fwhmEv: 127.9 },
                             { channel: 451, element: "", line: "", counts: 160, countRate: 0.0123, fwhmEv: 124.0 }] })
        save(peaksPanel, "analysis-element-results-peaks")
        const resultPanel = createTemporaryObject(elementResultsComponent, testCase, {
            tokens: tokens, width: 420, height: 300, calcMethodLabel: "ZAF", standardLabel: "",
            elementResults: [{ element: "Fe", line: "Kalpha", counts: 98123, wt: 70.12, sigma: 0.41 },
                             { element: "Cr", line: "Kalpha", counts: 26012, wt: 18.5, sigma: 0.22 },
                             { element: "W", line: "Lalpha", wt: 11.38 }] })
        save(resultPanel, "analysis-element-results-table")
    }

    // A 64 x 48 map scan: Fe everywhere, Cr enriched in a band, Ni in a blob, Si uniform.
    function mapEntry(element, f) {
        const values = []
        for (let y = 0; y < 48; ++y)
            for (let x = 0; x < 64; ++x)
                values.push(f(x, y))
        return { element: element, selectorId: element + "-K", displayName: element + " K", width: 64, height: 48,
                 unit: "cps", values: values }
    }

    function mapFixture() {
        return [
            { selectorId: "ALL", displayName: "全部元素", renderMode: "composite", width: 64, height: 48,
              values: new Array(64 * 48).fill(1) },
            mapEntry("Fe", (x, y) => 300 + 40 * Math.sin(x / 5) + 20 * Math.cos(y / 4)),
            mapEntry("Cr", (x, y) => Math.abs(y - x * 0.5 - 8) < 5 ? 180 + 20 * Math.sin(x) : 20),
            mapEntry("Ni", (x, y) => 10 + 200 * Math.exp(-((x - 44) * (x - 44) + (y - 30) * (y - 30)) / 60)),
            mapEntry("Si", (x, y) => 50)
        ]
    }

    function test_distribution_composite() {
        const lines = [{ element: "Fe", displayName: "Fe K", unit: "cps", values: [310, 320, 300, 280, 330, 360, 340, 300] },
                       { element: "Cr", displayName: "Cr K", values: [20, 25, 180, 190, 40, 22, 21, 20] }]
        const panel = createTemporaryObject(distributionComponent, testCase, {
            tokens: tokens, width: 420, height: 520, lineDistributions: lines, elementMaps: mapFixture() })
        tryVerify(() => panel.mapPaintCount > 0)
        save(panel, "analysis-distribution-composite")
    }

    function test_distribution_single() {
        const panel = createTemporaryObject(distributionComponent, testCase, {
            tokens: tokens, width: 420, height: 420, elementMaps: mapFixture(), selectedMapIndex: 3 })
        tryVerify(() => panel.mapPaintCount > 0)
        save(panel, "analysis-distribution-single")
    }

    function test_distribution_empty() {
        const panel = createTemporaryObject(distributionComponent, testCase, { tokens: tokens, width: 420, height: 420 })
        save(panel, "analysis-distribution-empty")
    }
}
