import QtQuick
import QtTest
import TyxDesktop
import "fixtures"

// Screenshots of the acquisition page in the window on fixture data, saved under
// <build>/qml-shots for review: a running point acquisition, an area selected while a run is
// under way, and both empty states. Checked for size, that something was drawn and the state
// each shot is meant to show.
TestCase {
    id: testCase
    name: "AcquisitionShots"

    Component { id: mainComponent; Main {} }
    Component { id: bridgeComponent; ShotBridge {} }
    Tokens { id: tokens }

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const item = qmlTestUtils.findByObjectName(root, name)
        verify(item, name)
        return item
    }

    // A synthetic stainless-steel spectrum of 2048 channels of 10 eV with deterministic noise.
    readonly property var peaks: [
        { el: "Cr", line: "Kalpha", e: 5.41, h: 2600 }, { el: "Cr", line: "Kbeta", e: 5.95, h: 380 },
        { el: "Fe", line: "Kalpha", e: 6.40, h: 9800 }, { el: "Fe", line: "Kbeta", e: 7.06, h: 1350 },
        { el: "Ni", line: "Kalpha", e: 7.47, h: 1100 }, { el: "Si", line: "Kalpha", e: 1.74, h: 900 },
        { el: "Mn", line: "Kalpha", e: 5.90, h: 420 }
    ]

    function spectrum() {
        const counts = []
        for (let ch = 0; ch < 2048; ++ch) {
            const e = ch * 0.01
            let sum = e < 0.3 ? 0 : 420 * Math.exp(-e / 4.5) * Math.min(1, (e - 0.3) * 2)
            for (const p of peaks) {
                const sigma = (4.5 + p.e * 100 / 600)
                const d = (ch - p.e * 100) / sigma
                if (d > -8 && d < 8)
                    sum += p.h * Math.exp(-0.5 * d * d)
            }
            const noise = Math.sin(ch * 12.9898) * 43758.5453
            counts.push(Math.max(0, Math.round(sum * 0.4 + Math.sqrt(sum + 1) * (noise - Math.floor(noise) - 0.5))))
        }
        return counts
    }

    // A 160 × 160 grey micrograph: grains with darker boundaries and a bright inclusion.
    function micrograph() {
        const rows = []
        for (let y = 0; y < 160; ++y) {
            const row = []
            for (let x = 0; x < 160; ++x) {
                const grain = 110 + 40 * Math.sin(x / 9) * Math.cos(y / 7)
                const boundary = Math.abs(Math.sin(x / 13 + y / 17)) < 0.08 ? -60 : 0
                const inclusion = (x - 60) * (x - 60) + (y - 70) * (y - 70) < 120 ? 90 : 0
                row.push(Math.max(0, Math.min(255, Math.round(grain + boundary + inclusion))))
            }
            rows.push(row)
        }
        return rows
    }

    readonly property var objects: [
        { id: "p1", name: "点1", type: "point", kind: "point", status: "scanning", color: "#1976D2" },
        { id: "p2", name: "点2", type: "point", kind: "point", status: "completed", color: "#22C55E" },
        { id: "a1", name: "区域1", type: "area", kind: "rectangle", status: "idle", color: "#8B5CF6" },
        { id: "l1", name: "线1", type: "line", kind: "line", status: "failed", color: "#EC4899" }
    ]

    readonly property var overlays: [
        { roiId: "p1", kind: "roi", shape: "point", x: 40, y: 30, name: "点1", color: "#1976D2", imageAssetId: "live-acquisition" },
        { roiId: "p2", kind: "roi", shape: "point", x: 118, y: 44, name: "点2", color: "#22C55E", status: "completed" },
        { roiId: "a1", kind: "roi", shape: "rectangle", x1: 48, y1: 58, x2: 88, y2: 88, name: "区域1", color: "#8B5CF6" },
        { roiId: "l1", kind: "roi", shape: "line", x1: 100, y1: 100, x2: 150, y2: 70, name: "线1", color: "#EC4899", status: "failed" }
    ]

    readonly property var parameters: ({
        scanMode: "live-time", maxLiveTimeS: 60, maxScanTimeS: 120, maxPulseCount: 30000, pointUpdateCycleMs: 1000,
        pointDwellTimeUs: 1000, scanTimeoutMs: 30000, energyMinKev: 0, energyMaxKev: 20, pulsePileupCorrection: false,
        line: { scanMode: "scan-time", fixedTimeS: 120, pixelDwellTimeUs: 1000, samplingSpeed: "standard" },
        map: { scanMode: "frame-count", frameCount: 3, pixelDwellTimeUs: 10000, samplingSpeed: "fast",
               heatmapDataMethod: "interpolated" }
    })

    function runningSnapshot() {
        const history = []
        for (let t = 0; t < 30; ++t)
            history.push({ t: t, v: 12000 + 600 * Math.sin(t / 3) + (t % 4) * 90 })
        return {
            active: true, state: "running", scanMode: "live-time", progress: 40, liveTime: 24, realTime: 30,
            targetLiveTimeS: 60, countRate: 12345, deadTime: 0.183, totalCount: 296280, channelNum: 2048,
            calCToE: [0, 0.01, 0], calEToC: [0, 100, 0], spectrumCounts: spectrum(),
            peakLabels: peaks.map(p => ({ label: p.el, element: p.el, line: p.line, energy: p.e, counts: p.h * 0.4 })),
            rateHistory: history, detectedElements: ["Fe", "Cr", "Ni", "Si", "Mn"],
            targetElements: [{ symbol: "Fe", detected: true, netCounts: 152340 }, { symbol: "Cr", detected: true, netCounts: 40210 },
                             { symbol: "Mo", detected: false, netCounts: 0 }],
            liveQuantRows: [{ element: "Fe", weightPercent: 70.4 }, { element: "Cr", weightPercent: 18.2 },
                            { element: "Ni", weightPercent: 8.9 }, { element: "Si", weightPercent: 1.6 },
                            { element: "Mn", weightPercent: 0.9 }],
            sufficiency: { level: "qualitative", limitingSymbol: "Mn", totalCounts: 296280 },
            identifyConstraint: { active: true, count: 6, symbols: ["Fe", "Cr", "Ni", "Si", "Mn", "Mo"] }
        }
    }

    function createWindow(configure) {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        configure(bridge)
        const window = createTemporaryObject(mainComponent, null, { bridge: bridge })
        verify(window)
        tryCompare(window.contentItem, "height", 1000)
        verify(bridge.navigateTo("acquisition"))
        return window
    }

    function fill(bridge, selected, running, snapshot) {
        const acquisition = bridge.acquisitionActions
        acquisition.hasActiveProject = true
        acquisition.acquisitionParameters = parameters
        acquisition.analysisObjects = objects
        acquisition.selectedObjectId = selected
        acquisition.acquisitionRunning = running
        acquisition.acquisitionSnapshot = snapshot
        bridge.imageActions.imageOverlays = overlays
        bridge.imageActions.semImage = { rows: micrograph(), resolution: 160, width: 160, height: 160, receivedRows: 160 }
    }

    function save(window, name) {
        const page = find(window, "qml-acquisition-page")
        waitForRendering(window.contentItem)
        const image = grabImage(window.contentItem)
        compare([image.width, image.height], [1536, 1000])
        const colours = {}
        for (let y = 100; y < 960; y += 37)
            for (let x = 10; x < 1536; x += 53)
                colours[String(image.pixel(x, y))] = true
        verify(Object.keys(colours).length >= 3, name + " looks blank")
        image.save(qmlTestUtils.shotPath(name))
        return page
    }

    function test_running_point_acquisition() {
        const window = createWindow(b => fill(b, "p1", true, runningSnapshot()))
        const page = find(window, "qml-acquisition-page")
        const chart = find(page, "qml-acquisition-spectrum-canvas")
        tryVerify(() => chart.paintCount > 0)
        tryVerify(() => find(page, "qml-acquisition-sem-canvas").paintedRows > 0)
        compare(find(page, "qml-acquisition-ratemeter-panel").healthState, "healthy")
        compare(find(page, "qml-acquisition-status-main").value, "24 / 60 s")
        verify(find(page, "qml-acquisition-live-quant-rows").visible)
        save(window, "acquisition-running-point")
    }

    function test_area_selected_while_running() {
        const snapshot = { active: true, state: "running", scanMode: "frame-count", progress: 50, liveTime: 41, realTime: 48,
                           targetFrameCount: 3, framesDone: 1.5, pointSpectrumCount: 77, pointSpectrumTotalCount: 0,
                           countRate: 8200, deadTime: 0.12, channelNum: 2048, spectrumCounts: spectrum(),
                           sufficiency: { level: "insufficient" }, identifyConstraint: { active: false } }
        const window = createWindow(b => fill(b, "a1", true, snapshot))
        const page = find(window, "qml-acquisition-page")
        compare(find(page, "qml-acquisition-sample-consequence").text,
                "→ 框 40×30 像素 ⇒ 11×8 = 88 点 · 共 3 帧约 2.6 秒（每帧约 880 毫秒）")
        verify(!find(page, "qml-acquisition-linemap-mode-combo").enabled)
        verify(!find(page, "qml-acquisition-map-frame-count-field").enabled)
        verify(find(page, "qml-acquisition-stop-target-lock-hint").visible)
        compare(find(page, "qml-acquisition-status-points").value, "132 / 264 点次（50%）")
        save(window, "acquisition-area-selected-running")
    }

    function test_empty_states_data() {
        return [
            { tag: "no-project", project: false, shown: "qml-acquisition-no-project-state" },
            { tag: "no-objects", project: true, shown: "qml-acquisition-no-objects-state" }
        ]
    }

    function test_empty_states(data) {
        const window = createWindow(b => {
            b.acquisitionActions.acquisitionRunning = false
            b.acquisitionActions.hasActiveProject = data.project
        })
        verify(find(window, data.shown).visible)
        save(window, "acquisition-empty-" + data.tag)
    }
}
