import QtQuick
import QtTest
import TyxDesktop

// The acquisition page on the real application against the scripted detector
// ("simulatedDevice", 32-bit dialect, uploads streamed after each scan start): a point drawn in a
// new project is selected in the queue, "开始采集" with the default settings runs it to its
// live-time target (status, ratemeter and live spectrum fill, "✓" in the queue, the spectrum
// result file in the project), and a second run, asked for as an overwrite and ended by "×" and
// "停止并退出", has its result file before the quit request.
TestCase {
    id: testCase
    name: "AppAcquisition"

    Component { id: mainComponent; Main {} }
    Component { id: spyComponent; SignalSpy {} }

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const found = qmlTestUtils.findByObjectName(root, name)
        verify(found, name)
        return found
    }

    function connectToSimulator(bridge) {
        const port = simulatedDevice.start()
        verify(port > 0, "simulator listening")
        const profiles = bridge.deviceProfileActions
        const before = profiles.profiles.length
        verify(profiles.createProfile(JSON.stringify({
            displayName: "模拟探测器", detectorType: "SDD", beamCurrentMode: "auto", beamCurrentNa: null,
            protocol: "protocol32", transportKind: "tcp", host: "127.0.0.1", port: port, connectTimeoutMs: 2000,
            sendTimeoutMs: 2000, receiveTimeoutMs: 2000, reconnectIntervalMs: 500, threshold: 325,
            initialChannelNum: 4096, microscopeModel: "SEM-1", detectorModel: "SDD-SIM", acceleratingVoltageKv: 15,
            takeoffAngleDeg: 35 })), profiles.lastActionError)
        compare(profiles.profiles.length, before + 1)
        verify(profiles.setActiveProfile(profiles.profiles[before].profileId))
        verify(bridge.sessionHubActions.connectDevice())
        tryVerify(() => bridge.deviceConnected, 10000, "connected")
    }

    function createProjectWithPoint(bridge) {
        const request = { displayName: "采集项目", saveLocation: String(appTestHome), sampleName: "钢样", areaName: "区块1",
                          microscopeModel: "SEM-1", acceleratingVoltage: "15" }
        verify(bridge.projectActions.createProject(JSON.stringify(request)), "project created")
        const root = String(bridge.projectActions.projectOverviewSnapshot.projectRoot)
        verify(root.length > 0, "project root")
        const point = {
            roiId: "roi-point-1", id: "roi-point-1", overlayId: "roi-point-1", kind: "roi", shape: "point", type: "point",
            name: "点1", x1: 512, y1: 400, x2: 512, y2: 400, x: 512, y: 400, imageAssetId: "live-acquisition",
            imageWidth: 1024, imageHeight: 1024, scanKind: "Spot", coordinateSpace: "image-pixel",
            geometry: { shape: "point", x1: 512, y1: 400, x2: 512, y2: 400, valid: true, source: "image-page",
                        coordinateSpace: "image-pixel" } }
        const stored = bridge.imageActions.upsertRoiOverlay(point)
        verify(stored && String(stored.roiId).length > 0, "overlay stored")
        tryVerify(() => bridge.acquisitionActions.analysisObjects.length === 1, 5000, "analysis object")
        return root
    }

    // The point's spectrum result files in the project.
    function resultFiles(root) {
        const folder = root + "/payloads/results/point"
        return qmlTestUtils.filesIn(folder, "*.result.txt").map(name => folder + "/" + name)
    }

    function setLiveTime(page, seconds) {
        const mode = find(page, "qml-acquisition-scan-mode-combo")
        mode.activated(1)
        tryCompare(mode, "currentText", "活时间")
        const field = find(page, "qml-acquisition-max-live-time-field")
        field.text = String(seconds)
        field.commit()
        tryCompare(page.acquisitionParameters, "maxLiveTimeS", seconds)
    }

    function test_point_run_to_completion_then_stop_and_quit() {
        const window = createTemporaryObject(mainComponent, null)
        verify(window)
        tryCompare(window.contentItem, "height", 1000)
        const bridge = window.bridge
        connectToSimulator(bridge)
        const root = createProjectWithPoint(bridge)
        const objectId = bridge.acquisitionActions.analysisObjects[0].id

        verify(bridge.navigateTo("acquisition"))
        const page = find(window, "qml-acquisition-page")
        tryVerify(() => find(page, "qml-acquisition-work-area").visible)
        // The point is the queue's selection.
        tryCompare(page, "selectedObjectId", objectId)
        const row = find(page, "qml-acquisition-queue-row-" + objectId)
        verify(Qt.colorEqual(row.color, window.tokens.palette.primary50))
        // The point dwell of a fresh settings file is one the device takes; nothing sets it here.
        compare(page.acquisitionParameters.pointDwellTimeUs, 1000)
        compare(find(page, "qml-acquisition-point-dwell-field").text, "1000")
        setLiveTime(page, 2)

        // First run: to its live-time target.
        waitForRendering(window.contentItem)
        mouseClick(find(page, "qml-acquisition-start-button"))
        tryVerify(() => page.acquiring, 5000, "running")
        verify(!find(page, "qml-acquisition-start-refused-hint").visible)
        const status = find(page, "qml-acquisition-status-panel")
        const ratemeter = find(page, "qml-acquisition-ratemeter-panel")
        tryVerify(() => status.liveTime >= 1, 10000, "live time counts")
        tryVerify(() => ratemeter.countRate > 0, 5000, "count rate")
        compare(ratemeter.healthState, "healthy")
        tryVerify(() => page.spectrumCounts.length > 0 && page.spectrumCounts.some(v => v > 0), 5000, "live spectrum")
        tryVerify(() => !page.acquiring, 20000, "run ends at its target")
        const badge = find(page, "qml-acquisition-queue-badge-" + objectId)
        tryCompare(badge, "glyph", "✓", 10000)
        tryVerify(() => resultFiles(root).length === 1, 10000, "spectrum result file " + JSON.stringify(resultFiles(root)))
        waitForRendering(window.contentItem)
        grabImage(window.contentItem).save(qmlTestUtils.shotPath("app-acquisition-completed"))

        // Second run, until stopped: "×" and "停止并退出". The point holds a spectrum now: the
        // start asks first, and a cancel leaves everything as it was.
        const mode = find(page, "qml-acquisition-scan-mode-combo")
        mode.activated(0)
        tryCompare(mode, "currentText", "自动")
        const overwrite = find(window, "qml-acquisition-overwrite-dialog")
        mouseClick(find(page, "qml-acquisition-start-button"))
        tryVerify(() => overwrite.opened)
        compare(find(window, "qml-acquisition-overwrite-dialog-names").text, "点1")
        waitForRendering(window.contentItem)
        mouseClick(find(window, "qml-acquisition-overwrite-dialog-cancel"))
        tryVerify(() => !overwrite.opened)
        verify(!page.acquiring)
        compare(resultFiles(root).length, 1)
        mouseClick(find(page, "qml-acquisition-start-button"))
        tryVerify(() => overwrite.opened)
        waitForRendering(window.contentItem)
        mouseClick(find(window, "qml-acquisition-overwrite-dialog-confirm"))
        tryVerify(() => page.acquiring, 5000, "running again")
        tryVerify(() => status.liveTime >= 1, 10000, "second run counts")
        // The same point's result is rewritten in place: the second run's text replaces the first.
        const resultPath = resultFiles(root)[0]
        const firstResult = qmlTestUtils.readTextFile(resultPath)
        verify(firstResult.length > 0)
        const quit = spyComponent.createObject(testCase, { target: window.shell, signalName: "quitRequested" })
        let resultAtQuit = ""
        window.shell.quitRequested.connect(() => { resultAtQuit = qmlTestUtils.readTextFile(resultPath) })
        mouseClick(find(window, "qml-main-window-close"))
        const dialog = find(window, "qml-main-quit-confirm-dialog")
        tryVerify(() => dialog.opened)
        // The dialog's buttons are placed on its first frame.
        waitForRendering(window.contentItem)
        mouseClick(find(window, "qml-main-quit-confirm-stop"))
        tryCompare(quit, "count", 1, 15000)
        verify(resultAtQuit.length > 0 && resultAtQuit !== firstResult, "the second run's result written before the quit request")
        quit.destroy()
    }
}
