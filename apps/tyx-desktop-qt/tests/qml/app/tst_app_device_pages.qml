import QtQuick
import QtTest
import TyxDesktop

// The device profiles and oscilloscopy pages on the real application against the scripted device
// ("deviceTestHost"): a profile created, saved, tested and made active from the page and found in
// settings.xml; its sample parameters applied to the device; a capture run to its end and drawn.
TestCase {
    id: testCase
    name: "AppDevicePages"

    Component { id: mainComponent; Main {} }

    readonly property int sampleParamSubcommand: 0xA001

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const found = qmlTestUtils.findByObjectName(root, name)
        verify(found, name)
        return found
    }

    function test_profile_sample_parameters_and_capture() {
        const window = createTemporaryObject(mainComponent, null)
        verify(window)
        tryCompare(window.contentItem, "height", 1000)
        const bridge = window.bridge
        const profiles = bridge.deviceProfileActions
        verify(bridge.navigateTo("deviceProfiles"))
        const page = find(window, "qml-device-profiles-page")
        tryVerify(() => qmlTestUtils.findByObjectName(page, "qml-device-profile-row-0"))
        compare(profiles.profiles.length, 1)
        const port = deviceTestHost.port()

        // Create.
        find(page, "qml-device-profiles-name-field").text = "假设备"
        find(page, "qml-device-profiles-host-field").text = "127.0.0.1"
        find(page, "qml-device-profiles-port-field").value = port
        mouseClick(find(page, "qml-device-profiles-create-button"))
        compare(profiles.profiles.length, 2)
        compare(page.selectedIndex, 1)
        compare(find(page, "qml-device-profiles-name-field").text, "假设备")
        compare(find(page, "qml-device-profiles-port-field").value, port)
        const id = profiles.profiles[1].profileId
        verify(id.length > 0)

        // Save an edit.
        find(page, "qml-device-profiles-threshold-field").value = 300
        mouseClick(find(page, "qml-device-profiles-save-button"))
        compare(page.statusKind, "info", page.statusText)
        compare(profiles.profiles[1].threshold, 300)

        // A one-off connection test.
        mouseClick(find(page, "qml-device-profiles-test-button"))
        compare(page.statusText, "✓ 连接成功 (127.0.0.1:" + port + ") · 仅一次性握手测试，未保持连接")
        compare(page.statusKind, "ok")

        // Made active while no device is connected; kept in settings.xml.
        mouseClick(find(page, "qml-device-profiles-active-button"))
        compare(profiles.activeProfileId, id)
        compare(page.statusText, "ℹ 已设为活动档案 · 未连接，请到首页点“连接设备”才会真正连上")
        const settings = deviceTestHost.settingsText()
        verify(settings.indexOf("假设备") >= 0, settings)
        verify(settings.indexOf(id) >= 0)
        verify(settings.indexOf(String(port)) >= 0)
        compare(find(page, "qml-device-profiles-active-label").text, "假设备 · 127.0.0.1:" + port)

        // Connected, "保存并应用" sends one SampleParam frame.
        verify(bridge.sessionHubActions.connectDevice())
        tryVerify(() => bridge.deviceConnected, 10000, "connected")
        compare(find(page, "qml-device-profiles-connection-state").text, "已连接")
        const apply = find(page, "qml-sample-param-apply-button")
        tryVerify(() => apply.enabled)
        const before = deviceTestHost.framesWith(sampleParamSubcommand)
        find(page, "qml-sample-param-gain").currentIndex = 4
        mouseClick(apply)
        compare(find(page, "qml-sample-param-status").text, "设备 ACK 成功")
        tryVerify(() => deviceTestHost.framesWith(sampleParamSubcommand) === before + 1, 5000)
        wait(50)
        compare(deviceTestHost.framesWith(sampleParamSubcommand), before + 1)
        compare(profiles.activeProfile.sampleParam.coarseGainIndex, 4)

        // A capture on the oscilloscopy page, run to its end and drawn.
        verify(bridge.navigateTo("oscilloscope"))
        const osc = find(window, "qml-oscilloscope-page")
        find(osc, "qml-osc-sample-count").value = 1500
        mouseClick(find(osc, "qml-osc-capture-button"))
        tryCompare(find(osc, "qml-osc-status-badge"), "text", "完成", 20000)
        compare(osc.automationChannelCount, 16)
        verify(osc.automationRepositoryVersion > 0)
        verify(find(osc, "qml-osc-repository-row").visible)
        const chart = find(osc, "qml-osc-chart-view")
        const scene = find(chart, "qml-osc-waveform-scene")
        tryVerify(() => scene.channelValueRanges.length === chart.maxDisplayedChannels, 5000)
        compare(scene.channelOrder, chart.displayedBits)
        compare(chart.displayedBits[0], 0)
        waitForRendering(window.contentItem)
        const image = grabImage(window.contentItem)
        image.save(qmlTestUtils.shotPath("oscilloscope-capture" + (Qt.platform.pluginName === "xcb" ? "-xcb" : "")))
    }
}
