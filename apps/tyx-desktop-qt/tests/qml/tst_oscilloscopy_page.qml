import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The oscilloscopy page on a fake handler: capture call and enabling, status text and badge,
// channel choice, repository row, export, the automation properties.
TestCase {
    id: testCase
    name: "OscilloscopyPage"
    width: 1300
    height: 800
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: actionsComponent; FakeOscilloscopyActions {} }
    Component { id: pageComponent; OscilloscopyPage {} }

    readonly property var channelNames: ["raw_adc", "f_top_data", "s_top_data", "f_stacking", "fast_state", "slow_state",
        "fast_local_max", "fast_local_min", "slow_local_max", "slow_local_min", "fast_out", "slow_out", "fast_cnt",
        "slow_cnt", "fast_firstderiv", "slow_firstderiv"]

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const item = qmlTestUtils.findByObjectName(root, name)
        verify(item, name)
        return item
    }

    function channels(count) {
        const list = []
        for (let bit = 0; bit < count; ++bit)
            list.push({ bit: bit, name: channelNames[bit] })
        return list
    }

    function makePage(snapshot) {
        const actions = createTemporaryObject(actionsComponent, testCase)
        actions.waveformSnapshot = snapshot || {}
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        bridge.oscilloscopyActions = actions
        const page = createTemporaryObject(pageComponent, testCase, { bridge: bridge, tokens: tokens, width: 1300, height: 800 })
        waitForRendering(page)
        return { page: page, actions: actions }
    }

    function test_without_bridge_or_handler() {
        for (const bridge of [null, createTemporaryObject(bridgeComponent, testCase)]) {
            const page = createTemporaryObject(pageComponent, testCase, { bridge: bridge, tokens: tokens, width: 1300, height: 800 })
            waitForRendering(page)
            compare(find(page, "qml-osc-status-badge").text, "空闲")
            mouseClick(find(page, "qml-osc-capture-button"))
            verify(!find(page, "qml-osc-channel-row").visible)
            verify(!find(page, "qml-osc-repository-row").visible)
            verify(find(page, "qml-osc-waveform-empty-hint").visible)
            compare(page.automationWaveMask, 0)
            compare(page.automationError, "")
        }
    }

    function test_capture_call() {
        const f = makePage({})
        find(f.page, "qml-osc-sample-count").value = 1500
        find(f.page, "qml-osc-decim").value = 4
        mouseClick(find(f.page, "qml-osc-capture-button"))
        compare(f.actions.calls.length, 1)
        compare(f.actions.calls[0].name, "captureWaveform")
        compare(f.actions.calls[0].args, [0x3FF, 1500, 4])
        f.actions.capturing = true
        const cancel = find(f.page, "qml-osc-cancel-button")
        verify(cancel.enabled)
        compare(cancel.width, 96)
        mouseClick(cancel)
        compare(f.actions.calls[1].name, "cancelCapture")
    }

    function test_capture_enabling_data() {
        return [
            { tag: "idle", capturing: false, snapshot: {}, enabled: true, text: "抓取" },
            { tag: "capturing", capturing: true, snapshot: { capturing: true }, enabled: false, text: "抓取中…" },
            { tag: "stopping device", capturing: false, snapshot: { cancelled: true, stoppingDevice: true }, enabled: false, text: "抓取" },
            { tag: "stopping not exactly true", capturing: false, snapshot: { cancelled: true, stoppingDevice: "true" }, enabled: true, text: "抓取" }
        ]
    }

    function test_capture_enabling(data) {
        const f = makePage(data.snapshot)
        f.actions.capturing = data.capturing
        const button = find(f.page, "qml-osc-capture-button")
        compare(button.enabled, data.enabled)
        compare(button.text, data.text)
        compare(find(f.page, "qml-osc-sample-count").enabled, !data.capturing)
        compare(find(f.page, "qml-osc-decim").enabled, !data.capturing)
        compare(find(f.page, "qml-osc-cancel-button").enabled, data.capturing)
    }

    function test_status_text_data() {
        return [
            { tag: "idle", snapshot: {}, text: "空闲" },
            { tag: "waiting", snapshot: { capturing: true, validByte: 0 }, text: "等待采集…" },
            { tag: "receiving", snapshot: { capturing: true, receivedBytes: 1499999.6, validByte: 3200000 },
              text: "接收分片（1,500,000 / 3,200,000 字节）" },
            { tag: "receiving small", snapshot: { capturing: true, receivedBytes: 0, validByte: 320 }, text: "接收分片（0 / 320 字节）" },
            { tag: "not finite", snapshot: { capturing: true, receivedBytes: "x", validByte: 64 }, text: "接收分片（ / 64 字节）" },
            { tag: "complete", snapshot: { complete: true, capturing: true }, text: "完成" },
            { tag: "complete warning", snapshot: { complete: true, warning: "丢弃 32 字节" }, text: "完成（警告：丢弃 32 字节）" },
            { tag: "failed", snapshot: { failed: true, cancelled: true, error: "设备超时" }, text: "失败：设备超时" },
            { tag: "failed no error", snapshot: { failed: true }, text: "失败：未知错误" },
            { tag: "cancelled stopping", snapshot: { cancelled: true, stoppingDevice: true, warning: "w" }, text: "已取消（正在确认设备停止…）" },
            { tag: "cancelled warning", snapshot: { cancelled: true, warning: "w" }, text: "已取消（警告：w）" },
            { tag: "cancelled", snapshot: { cancelled: true }, text: "已取消" },
            { tag: "flags not exactly true", snapshot: { complete: 1, failed: "true", cancelled: 1 }, text: "空闲" }
        ]
    }

    function test_status_text(data) {
        const page = makePage(data.snapshot).page
        compare(find(page, "qml-osc-status-badge").text, data.text)
        compare(find(page, "qml-osc-status-badge-text").text, data.text)
    }

    function test_badge_colours_data() {
        return [
            { tag: "failed", snapshot: { failed: true }, colour: "danger500", text: "#FFFFFF" },
            { tag: "complete", snapshot: { complete: true }, colour: "primary50", text: "textBody" },
            { tag: "idle", snapshot: {}, colour: "neutral100", text: "textBody" }
        ]
    }

    function test_badge_colours(data) {
        const page = makePage(data.snapshot).page
        const badge = find(page, "qml-osc-status-badge")
        verify(Qt.colorEqual(badge.color, tokens.palette[data.colour]))
        const text = find(page, "qml-osc-status-badge-text")
        verify(Qt.colorEqual(text.color, data.text[0] === "#" ? data.text : tokens.palette[data.text]))
        compare(badge.height, 26)
        compare(badge.radius, 13)
        compare(badge.width, text.implicitWidth + 24)
    }

    function test_channel_check_boxes() {
        const f = makePage({ complete: true, repositoryVersion: 3, validSample: 100, channels: channels(16) })
        const page = f.page
        const all = find(page, "qml-osc-channel-select-all")
        const none = find(page, "qml-osc-channel-select-none")
        verify(find(page, "qml-osc-channel-row").visible)
        verify(all.checked)
        verify(!none.checked)
        const box5 = find(page, "qml-osc-channel-visible-5")
        compare(box5.text, "slow_state")
        mouseClick(box5)
        compare(page.hiddenChannelBits, [5])
        verify(!box5.checked)
        verify(!all.checked)
        mouseClick(box5)
        compare(page.hiddenChannelBits, [])
        mouseClick(none)
        compare(page.hiddenChannelBits.length, 16)
        verify(none.checked)
        verify(!all.checked)
        verify(!box5.checked)
        verify(find(page, "qml-osc-waveform-no-visible-channel-hint").visible)
        mouseClick(all)
        compare(page.hiddenChannelBits, [])
        verify(all.checked)
        verify(!none.checked)
        // The choice survives a new capture.
        mouseClick(find(page, "qml-osc-channel-visible-0"))
        f.actions.waveformSnapshot = { complete: true, repositoryVersion: 4, validSample: 50, channels: channels(16) }
        compare(page.hiddenChannelBits, [0])
        verify(!find(page, "qml-osc-channel-visible-0").checked)
        // A channel without a bit is named and addressed by its position.
        f.actions.waveformSnapshot = { channels: [{ name: "x" }, { bit: 7 }] }
        compare(find(page, "qml-osc-channel-visible-0").text, "x")
        compare(find(page, "qml-osc-channel-visible-7").text, "bit7")
    }

    function test_chart_inputs() {
        const f = makePage({ repositoryVersion: 9, validSample: 321, channels: channels(2), decim: 0, fs: 8e7, fsCalibrated: "no" })
        const chart = find(f.page, "qml-osc-chart-view")
        verify(!qmlTestUtils.findByObjectName(f.page, "qml-osc-waveform-chart"), "the page's name replaces the chart's")
        compare(chart.repositoryVersion, 9)
        compare(chart.validSample, 321)
        compare(chart.channelMetadata.length, 2)
        compare(chart.decim, 1)
        compare(chart.fs, 8e7)
        compare(chart.fsCalibrated, true)
        f.actions.waveformSnapshot = { repositoryVersion: 9, decim: 3, fsCalibrated: false }
        compare(chart.decim, 3)
        compare(chart.fsCalibrated, false)
        compare(chart.validSample, 0)
        f.page.hiddenChannelBits = [4]
        compare(chart.hiddenBits, [4])
    }

    function test_repository_row_data() {
        return [
            { tag: "none", snapshot: {}, visible: false },
            { tag: "calibrated", snapshot: { complete: true, repositoryVersion: 2, validSample: 4096, decim: 2, fs: 80000000, fsCalibrated: true },
              visible: true, samples: "有效采样：4096", decim: "抽点：2", rate: "采样率：8.00e+7 Hz", red: false },
            // A failed capture keeps the previous repository drawn and exportable.
            { tag: "failed after one", snapshot: { failed: true, error: "e", repositoryVersion: 2, validSample: 10, fs: 1234.5, fsCalibrated: false },
              visible: true, samples: "有效采样：10", decim: "抽点：1", rate: "采样率：1.23e+3 Hz（未标定）", red: true }
        ]
    }

    function test_repository_row(data) {
        const page = makePage(data.snapshot).page
        const row = find(page, "qml-osc-repository-row")
        compare(row.visible, data.visible)
        if (!data.visible)
            return
        compare(find(page, "qml-osc-valid-sample").text, data.samples)
        compare(find(page, "qml-osc-decim-text").text, data.decim)
        const rate = find(page, "qml-osc-sample-rate")
        compare(rate.text, data.rate)
        verify(Qt.colorEqual(rate.color, data.red ? tokens.palette.danger500 : tokens.palette.textMuted))
    }

    function test_export() {
        const f = makePage({ complete: true, repositoryVersion: 2, validSample: 10 })
        const binary = find(f.page, "qml-osc-export-binary")
        const csv = find(f.page, "qml-osc-export-csv")
        const cancel = find(f.page, "qml-osc-export-cancel")
        const progress = find(f.page, "qml-osc-export-progress")
        verify(!cancel.visible)
        verify(!progress.visible)
        mouseClick(binary)
        mouseClick(csv)
        compare(f.actions.calls.map(c => [c.name, c.args[0]]), [["exportWaveform", "binary"], ["exportWaveform", "csv"]])
        f.actions.exportSnapshot = { exporting: true, progress: 0.426 }
        verify(!binary.enabled)
        verify(!csv.enabled)
        verify(cancel.visible)
        compare(progress.text, "导出 43%")
        mouseClick(cancel)
        compare(f.actions.calls[2].name, "cancelExport")
        f.actions.exportSnapshot = { exporting: "true", progress: 0.5 }
        verify(binary.enabled)
        verify(!cancel.visible)
    }

    function test_automation_properties() {
        const f = makePage({ waveMask: 1023, validSample: 4096, validByte: 131072, decim: 2, channels: channels(16),
                             repositoryVersion: 7, complete: true, failed: false, cancelled: "true", error: 42 })
        const p = f.page
        compare([p.automationWaveMask, p.automationValidSample, p.automationValidByte, p.automationDecim,
                 p.automationChannelCount, p.automationRepositoryVersion],
                [1023, 4096, 131072, 2, 16, 7])
        compare([p.automationComplete, p.automationFailed, p.automationCancelled], [true, false, false])
        compare(p.automationError, "42")
        f.actions.waveformSnapshot = {}
        compare([p.automationWaveMask, p.automationChannelCount, p.automationRepositoryVersion, p.automationComplete],
                [0, 0, 0, false])
    }
}
