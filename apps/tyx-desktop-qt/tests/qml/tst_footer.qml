import QtQuick
import QtQuick.Controls
import QtTest
import TyxDesktop
import "fakes"

// The footer's field rules, run under a German locale: every number is formatted without it.
TestCase {
    id: testCase
    name: "Footer"
    width: 1536
    height: 100
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: footerComponent; Footer {} }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: sessionHubComponent; FakeSessionHubActions {} }
    Component { id: acquisitionComponent; FakeAcquisitionActions {} }
    Component { id: spyComponent; SignalSpy {} }

    function init() {
        failOnWarning(/.*/)
    }

    function createFooter(status, connected, page) {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        bridge.sessionHubActions = createTemporaryObject(sessionHubComponent, testCase)
        bridge.acquisitionActions = createTemporaryObject(acquisitionComponent, testCase)
        bridge.sessionHubActions.deviceStatus = status
        bridge.deviceConnected = connected
        bridge.currentPage = page || "projects"
        const footer = createTemporaryObject(footerComponent, testCase,
                                             { bridge: bridge, tokens: tokens, width: 1536, height: 32 })
        verify(footer)
        return footer
    }

    function valueOf(footer, name) {
        const item = qmlTestUtils.findByObjectName(footer, name + "-value")
        verify(item, name)
        return item.text
    }

    function test_integer_text_data() {
        return [
            { tag: "rounds and groups", value: 1200000.5, text: "1,200,001" },
            { tag: "negative", value: -1234567, text: "-1,234,567" },
            { tag: "negative small", value: -12, text: "-12" },
            { tag: "no comma below a thousand", value: 999, text: "999" },
            { tag: "exactly a thousand", value: 1000, text: "1,000" },
            { tag: "text number", value: "2500.4", text: "2,500" },
            { tag: "not finite", value: Infinity, text: "" },
            { tag: "not a number", value: "abc", text: "" }
        ]
    }

    function test_integer_text(data) {
        const footer = createFooter({}, false)
        compare(footer.integerText(data.value), data.text)
    }

    // Field rules while connected: [objectName, status map, expected text].
    function test_connected_fields_data() {
        return [
            { tag: "output rate", name: "qml-footer-status-output-count", status: { countRate: 1200000.5 }, text: "1,200,001 cps" },
            { tag: "output rate zero", name: "qml-footer-status-output-count", status: { countRate: 0 }, text: "--" },
            { tag: "input rate clamps dead time", name: "qml-footer-status-input-count", status: { countRate: 1000, deadTime: 0.99 }, text: "20,000 cps" },
            { tag: "input rate without dead time", name: "qml-footer-status-input-count", status: { countRate: 1000 }, text: "1,000 cps" },
            { tag: "input rate without rate", name: "qml-footer-status-input-count", status: { countRate: 0, deadTime: 0.5 }, text: "--" },
            { tag: "input rate negative dead time", name: "qml-footer-status-input-count", status: { countRate: 1000, deadTime: -3 }, text: "1,000 cps" },
            { tag: "detector", name: "qml-images-status-detector", status: { deviceModel: " SDD-30 ", deviceType: "x" }, text: "SDD-30" },
            { tag: "detector skips blanks", name: "qml-images-status-detector", status: { detector: "  ", detectorModel: "D2" }, text: "D2" },
            { tag: "magnification text", name: "qml-footer-status-magnification", status: { magnificationText: "1.5kx", magnification: 3 }, text: "1.5kx" },
            { tag: "magnification number", name: "qml-footer-status-magnification", status: { zoom: 2500.4 }, text: "2,500x" },
            { tag: "magnification zero", name: "qml-footer-status-magnification", status: { magnification: 0 }, text: "--" },
            { tag: "voltage from monitor", name: "qml-images-status-voltage", status: { monHv: 150 }, text: "15.0 kV" },
            { tag: "temperature", name: "qml-images-status-temperature", status: { monTemp: -2512 }, text: "-25.1 °C" },
            { tag: "cooler", name: "qml-footer-status-tec", status: { tec: 12345 }, text: "12,345" },
            { tag: "ready true", name: "qml-footer-status-ready", status: { ready: "1" }, text: "就绪" },
            { tag: "ready false", name: "qml-footer-status-ready", status: { ready: 0 }, text: "未就绪" },
            { tag: "ready other", name: "qml-footer-status-ready", status: { ready: "maybe" }, text: "--" },
            { tag: "bytes one missing", name: "qml-footer-status-bytes", status: { bytesSent: 1234567 }, text: "1,234,567 / 0" },
            { tag: "bytes none", name: "qml-footer-status-bytes", status: {}, text: "--" },
            { tag: "dead time fraction", name: "qml-footer-status-dead-time", status: { deadTime: 0.123456 }, text: "0.1235" },
            { tag: "dead time zero with counts", name: "qml-footer-status-dead-time", status: { deadTime: 0, hasScanCounts: "true" }, text: "0.0000" },
            { tag: "dead time zero", name: "qml-footer-status-dead-time", status: { deadTime: 0 }, text: "--" },
            { tag: "processing", name: "qml-footer-status-processing-time", status: { processingTime: 4321.6 }, text: "4,322" },
            { tag: "total count", name: "qml-footer-status-total-count", status: { hasTotalCounts: true, totalOutputCount: 5000, totalInputCount: 6000 }, text: "5,000 / 6,000" },
            { tag: "total count fallback key", name: "qml-footer-status-total-count", status: { hasTotalCounts: 1, totalCount: 7, totalInputCount: 8 }, text: "7 / 8" },
            { tag: "total count without flag", name: "qml-footer-status-total-count", status: { totalOutputCount: 5000, totalInputCount: 6000 }, text: "--" },
            { tag: "zero counts", name: "qml-footer-status-zero-count", status: { hasZeroCounts: true, zeroInputCount: 1000, zeroOutputCount: 900 }, text: "1,000 / 900" },
            { tag: "command parts", name: "qml-footer-status-command", status: { commandLogCommandName: "SCAN", commandLogSubcommandName: "START", commandLogAckState: "acked", latestCommand: "x" }, text: "SCAN / START / acked" },
            { tag: "command fallback", name: "qml-footer-status-command", status: { latestResponse: "pong" }, text: "pong" },
            { tag: "status rows", name: "qml-footer-status-progress", status: { imageReceivedRows: 256, imageHeight: 1024 }, text: "256 / 1,024" },
            { tag: "status error", name: "qml-footer-status-progress", status: { lastError: "ack timeout", state: "idle" }, text: "ack timeout" },
            { tag: "status word trimmed", name: "qml-footer-status-progress", status: { state: "  CONNECTED " }, text: "已连接" },
            { tag: "status word handshake", name: "qml-footer-status-progress", status: { message: "handshake-received" }, text: "已握手·就绪" },
            { tag: "status word unknown", name: "qml-footer-status-progress", status: { state: "Calibrating" }, text: "Calibrating" },
            { tag: "status word empty", name: "qml-footer-status-progress", status: { state: " " }, text: "--" },
            { tag: "active profile both", name: "qml-footer-status-active-profile", status: { activeProfileName: "Lab", activeProfileEndpoint: "10.0.0.2:5000" }, text: "Lab · 10.0.0.2:5000" },
            { tag: "active profile one", name: "qml-footer-status-active-profile", status: { activeProfileEndpoint: "10.0.0.2:5000" }, text: "10.0.0.2:5000" },
            { tag: "working distance", name: "qml-images-status-working-distance", status: { workingDistanceMm: 10.04 }, text: "10.0 mm" }
        ]
    }

    function test_connected_fields(data) {
        const footer = createFooter(data.status, true)
        compare(valueOf(footer, data.name), data.text)
    }

    // Voltage, working distance, vacuum, protocol, active profile and device id show without a
    // connection; everything else reads "--".
    function test_disconnected_fields() {
        const status = {
            acceleratingVoltage: "15 kV", workingDistance: "10 mm", vacuumState: "高真空",
            protocolVariant: "32-bit", activeProfileName: "Lab", deviceId: "A-7",
            countRate: 1000, deadTime: 0.3, monTemp: 2500, tec: 5, ready: true, bytesSent: 3,
            deviceModel: "SDD", magnification: 100, monHv: 150, latestCommand: "x", state: "idle"
        }
        const footer = createFooter(status, false)
        const shown = {
            "qml-images-status-voltage": "15 kV", "qml-images-status-working-distance": "10 mm",
            "qml-images-status-vacuum": "高真空", "qml-footer-status-protocol": "32-bit",
            "qml-footer-status-active-profile": "Lab", "qml-footer-status-device-id": "A-7"
        }
        const names = ["qml-images-status-detector", "qml-footer-status-magnification", "qml-images-status-voltage",
            "qml-images-status-temperature", "qml-footer-status-tec", "qml-footer-status-ready",
            "qml-footer-status-active-profile", "qml-footer-status-protocol", "qml-footer-status-bytes",
            "qml-footer-status-input-count", "qml-footer-status-output-count", "qml-footer-status-dead-time",
            "qml-footer-status-processing-time", "qml-footer-status-total-count", "qml-footer-status-zero-count",
            "qml-footer-status-device-id", "qml-footer-status-command", "qml-footer-status-progress",
            "qml-images-status-working-distance", "qml-images-status-vacuum"]
        for (const name of names)
            compare(valueOf(footer, name), shown[name] !== undefined ? shown[name] : "--", name)
        verify(!qmlTestUtils.findByObjectName(footer, "qml-footer-key-metrics").visible)
        // Monitor voltage needs the connection; the device id reads "未连接" for a closed link.
        const other = createFooter({ monHv: 150, connected: false }, false)
        compare(valueOf(other, "qml-images-status-voltage"), "--")
        compare(valueOf(other, "qml-footer-status-device-id"), "未连接")
    }

    function test_dead_time_metric_data() {
        return [
            { tag: "above 0.40", deadTime: 0.41, text: "41.0%", colour: "danger600" },
            { tag: "above 0.25", deadTime: 0.30, text: "30.0%", colour: "warning600" },
            { tag: "exactly 0.25", deadTime: 0.25, text: "25.0%", colour: "textStrong" },
            { tag: "exactly 0.40", deadTime: 0.40, text: "40.0%", colour: "warning600" },
            { tag: "none", deadTime: undefined, text: "--", colour: "textMuted" }
        ]
    }

    function test_dead_time_metric(data) {
        const status = data.deadTime === undefined ? {} : { deadTime: data.deadTime }
        const footer = createFooter(status, true)
        verify(qmlTestUtils.findByObjectName(footer, "qml-footer-key-metrics").visible)
        const value = qmlTestUtils.findByObjectName(footer, "qml-footer-key-metric-dead-time-value")
        compare(value.text, data.text)
        verify(Qt.colorEqual(value.color, tokens.palette[data.colour]), String(value.color))
        compare(qmlTestUtils.findByObjectName(footer, "qml-footer-key-metric-dead-time-label").text, "死时间")
    }

    // The device's last frame of a short pixel holds a few pulses (its ratio jumps to 50 %); the
    // run's dead time over its counts is the figure the acquisition panel shows too.
    function test_dead_time_metric_of_the_run() {
        const footer = createFooter({ deadTime: 0.5, hasScanCounts: true }, true, "images")
        compare(valueOf(footer, "qml-footer-key-metric-dead-time"), "50.0%")
        footer.bridge.acquisitionActions.acquisitionSnapshot = { scanMode: "frame-count", deadTime: 0.333 }
        footer.bridge.acquisitionActions.acquisitionRunning = true
        compare(valueOf(footer, "qml-footer-key-metric-dead-time"), "33.3%")
        footer.bridge.acquisitionActions.acquisitionRunning = false
        compare(valueOf(footer, "qml-footer-key-metric-dead-time"), "50.0%")
        const onPage = createFooter({ deadTime: 0.5, hasScanCounts: true }, true, "acquisition")
        onPage.bridge.acquisitionActions.acquisitionSnapshot = { scanMode: "frame-count", deadTime: 0.25 }
        compare(valueOf(onPage, "qml-footer-key-metric-dead-time"), "25.0%")
    }

    function test_count_rate_metric_data() {
        return [
            { tag: "count rate", status: { countRate: 12345.6 }, text: "12,346 cps" },
            { tag: "input count rate key", status: { inputCountRate: 50, hasScanCounts: true }, text: "50 cps" },
            { tag: "falls back to input rate", status: {}, text: "--" }
        ]
    }

    function test_count_rate_metric(data) {
        const footer = createFooter(data.status, true)
        compare(valueOf(footer, "qml-footer-key-metric-count-rate"), data.text)
    }

    function test_acquisition_progress_data() {
        return [
            { tag: "auto running", snapshot: { scanMode: "auto", progress: 50 }, running: true, text: "50%" },
            { tag: "auto stopped", snapshot: { scanMode: "auto", progress: 50 }, running: false, text: "50%" },
            { tag: "until stopped", snapshot: { scanMode: "until-stop", progress: 50 }, running: true, text: "持续" },
            { tag: "long-run running", snapshot: { scanMode: "long-run" }, running: true, text: "持续" },
            { tag: "default mode is auto", snapshot: { progress: 30 }, running: true, text: "30%" },
            { tag: "fixed mode", snapshot: { scanMode: "live-time", progress: 42.4 }, running: true, text: "42%" },
            { tag: "fixed mode after the run", snapshot: { scanMode: "live-time", progress: 100 }, running: false, text: "100%" },
            { tag: "fixed mode over 100", snapshot: { scanMode: "pulse", progress: 150 }, running: true, text: "100%" },
            { tag: "missing progress", snapshot: { scanMode: "live-time" }, running: true, text: "持续" },
            { tag: "negative progress", snapshot: { scanMode: "live-time", progress: -1 }, running: false, text: "就绪" },
            { tag: "zero progress stopped", snapshot: { scanMode: "live-time", progress: 0 }, running: false, text: "就绪" }
        ]
    }

    function test_acquisition_progress(data) {
        const footer = createFooter({}, true, "acquisition")
        footer.bridge.acquisitionActions.acquisitionSnapshot = data.snapshot
        footer.bridge.acquisitionActions.acquisitionRunning = data.running
        compare(valueOf(footer, "qml-footer-key-metric-progress"), data.text)
        verify(qmlTestUtils.findByObjectName(footer, "qml-acquisition-status-bar"))
    }

    function test_image_progress_elsewhere() {
        const footer = createFooter({ imageReceivedRows: 256, imageHeight: 1024 }, true, "images")
        compare(valueOf(footer, "qml-footer-key-metric-progress"), "25% (256/1,024)")
        const idle = createFooter({ state: "scanning" }, true, "images")
        compare(valueOf(idle, "qml-footer-key-metric-progress"), "扫描中")
        // A running map shows its own progress on every page, not the last image scan's rows.
        footer.bridge.acquisitionActions.acquisitionSnapshot = { scanMode: "frame-count", progress: 12.6 }
        footer.bridge.acquisitionActions.acquisitionRunning = true
        compare(valueOf(footer, "qml-footer-key-metric-progress"), "13%")
        footer.bridge.acquisitionActions.acquisitionRunning = false
        compare(valueOf(footer, "qml-footer-key-metric-progress"), "25% (256/1,024)")
    }

    function test_modes() {
        const footer = createFooter({}, false, "projects")
        verify(qmlTestUtils.findByObjectName(footer, "qml-default-status-bar"))
        compare(qmlTestUtils.findByObjectName(footer, "qml-footer-software-version").text, "2.3.1")
        compare(qmlTestUtils.findByObjectName(footer, "qml-footer-build-revision").text, "构建 9f3c2e1")
        verify(!qmlTestUtils.findByObjectName(footer, "qml-footer-status-dot").visible)
        footer.bridge.currentPage = "acquisition"
        verify(qmlTestUtils.findByObjectName(footer, "qml-acquisition-status-bar"))
        const state = qmlTestUtils.findByObjectName(footer, "qml-footer-acquisition-state")
        compare(state.text, "设备断开")
        const dot = qmlTestUtils.findByObjectName(footer, "qml-footer-status-dot")
        verify(dot.visible)
        verify(Qt.colorEqual(dot.color, tokens.palette.danger600))
        footer.bridge.deviceConnected = true
        compare(state.text, "就绪")
        footer.bridge.acquisitionActions.acquisitionRunning = true
        compare(state.text, "采集中")
        verify(Qt.colorEqual(dot.color, tokens.palette.success600))
    }

    function test_images_mode_data() {
        return [
            { tag: "no image", count: 0, index: 0, image: null, counter: "--", arrows: false, name: "未选择图像" },
            { tag: "one image", count: 1, index: 0, image: { name: "sem-1" }, counter: "1 / 1", arrows: false, name: "sem-1" },
            { tag: "three images", count: 3, index: 1, image: { name: "  " }, counter: "2 / 3", arrows: true, name: "未选择图像" }
        ]
    }

    function test_images_mode(data) {
        const footer = createFooter({}, false, "images")
        footer.imageCount = data.count
        footer.selectedImageIndex = data.index
        footer.image = data.image
        verify(qmlTestUtils.findByObjectName(footer, "qml-images-status-bar"))
        compare(qmlTestUtils.findByObjectName(footer, "qml-footer-image-counter").text, data.counter)
        compare(qmlTestUtils.findByObjectName(footer, "qml-footer-image-name").text, data.name)
        const prev = qmlTestUtils.findByObjectName(footer, "qml-footer-image-prev")
        const next = qmlTestUtils.findByObjectName(footer, "qml-footer-image-next")
        compare(prev.visible, data.arrows)
        compare(next.visible, data.arrows)
        if (data.arrows) {
            const previous = createTemporaryObject(spyComponent, testCase, { target: footer, signalName: "previousImageRequested" })
            const following = createTemporaryObject(spyComponent, testCase, { target: footer, signalName: "nextImageRequested" })
            waitForRendering(footer)
            mouseClick(prev)
            mouseClick(next)
            mouseClick(next)
            compare(previous.count, 1)
            compare(following.count, 2)
        }
    }

    // No sideways scrolling: the fields that fit are shown whole, the rest are named by the "…".
    function test_status_fields_fit_whole_or_wait_behind_the_ellipsis() {
        const footer = createFooter({ activeProfileProtocol: "protocol32", temperature: -20.5 }, true)
        const area = qmlTestUtils.findByObjectName(footer, "qml-footer-legacy-status-scroll")
        const row = qmlTestUtils.findByObjectName(footer, "qml-footer-legacy-status-row")
        const more = qmlTestUtils.findByObjectName(footer, "qml-footer-legacy-status-more")
        verify(!(area instanceof Flickable), "the row does not scroll")
        const brand = qmlTestUtils.findByObjectName(footer, "qml-footer-brand")
        compare(brand.width, 332)
        verify(qmlTestUtils.findByObjectName(footer, "qml-global-brand-pelmar"))
        verify(row.fitCount > 0 && row.fitCount < footer.statusPairs.length, "some fields fit, not twenty")
        for (let i = 0; i < footer.statusPairs.length; ++i) {
            const name = footer.statusPairs[i].name
            const value = qmlTestUtils.findByObjectName(footer, name + "-value")
            const label = qmlTestUtils.findByObjectName(footer, name + "-label")
            if (i < row.fitCount) {
                const right = value.mapToItem(area, value.width, 0).x
                verify(right <= area.width - more.width, name + " ends at " + right + " of " + area.width)
                if (footer.statusPairs[i].maxWidth === 0)
                    verify(!value.truncated, name + " shown whole: " + value.text)
            } else {
                compare(label.parent.parent.opacity, 0)
                verify(more.hiddenFields.indexOf(label.text + " " + value.text) >= 0, name)
            }
        }
        verify(more.visible)
        compare(more.hiddenFields.length, footer.statusPairs.length - row.fitCount)
        // Free texts are capped; the whole shows while hovered.
        footer.bridge.sessionHubActions.deviceStatus = { latestCommand: "X".repeat(200) }
        const command = qmlTestUtils.findByObjectName(footer, "qml-footer-status-command-value")
        compare(command.width, 164)
        verify(command.truncated)
        // With room for all, every field shows and the ellipsis goes.
        footer.width = 6000
        tryCompare(row, "fitCount", footer.statusPairs.length)
        verify(!more.visible)
    }

    function test_cut_values_show_their_whole_text_while_hovered_data() {
        const file = "sem-image-with-a-long-file-name-0001.pgm"
        const profile = "本地模拟器（实验室二号机） · 127.0.0.1:19000"
        return [
            { tag: "image name", page: "images", status: {}, image: { name: file },
              name: "qml-footer-image-name", text: file },
            { tag: "progress", page: "images", status: { imageReceivedRows: 1234567, imageHeight: 2345678 },
              name: "qml-footer-key-metric-progress-value", text: "53% (1,234,567/2,345,678)" },
            { tag: "active profile", page: "projects",
              status: { activeProfileName: "本地模拟器（实验室二号机）", activeProfileEndpoint: "127.0.0.1:19000" },
              name: "qml-footer-status-active-profile-value", text: profile }
        ]
    }

    function test_cut_values_show_their_whole_text_while_hovered(data) {
        const footer = createFooter(data.status, true, data.page)
        if (data.image)
            footer.image = data.image
        const value = qmlTestUtils.findByObjectName(footer, data.name)
        verify(value, data.name)
        compare(value.text, data.text)
        verify(value.truncated, "cut at its width")
        // A field of the status row is given the room to be shown.
        const area = qmlTestUtils.findByObjectName(footer, "qml-footer-legacy-status-scroll")
        if (qmlTestUtils.findByObjectName(area, data.name))
            footer.width = 6000
        waitForRendering(footer)
        verify(!value.ToolTip.visible)
        mouseMove(value, 4, value.height / 2)
        tryVerify(() => value.ToolTip.visible, 3000, "tooltip while hovered")
        compare(value.ToolTip.text, data.text)
        mouseMove(footer, 2, 2)
        tryVerify(() => !value.ToolTip.visible, 3000, "gone when the pointer leaves")
    }
}
