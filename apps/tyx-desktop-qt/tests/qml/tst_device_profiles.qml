import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The device profiles page and its sample-parameter panel on a fake handler.
TestCase {
    id: testCase
    name: "DeviceProfiles"
    width: 1300
    height: 1400
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: actionsComponent; FakeDeviceProfileActions {} }
    Component { id: pageComponent; DeviceProfilesPage {} }
    Component { id: panelComponent; SampleParamConfigPanel {} }

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const item = qmlTestUtils.findByObjectName(root, name)
        verify(item, name)
        return item
    }

    function profile(id, extra) {
        return Object.assign({ profileId: id, displayName: "档案" + id, host: "10.0.0." + id.length, port: 19001,
                               protocol: "protocol32", transportKind: "tcp" }, extra || {})
    }

    function makePage(profiles, activeId, connected) {
        const actions = createTemporaryObject(actionsComponent, testCase)
        actions.profiles = profiles
        actions.activeProfileId = activeId || ""
        const bridge = createTemporaryObject(bridgeComponent, testCase, { deviceConnected: !!connected })
        bridge.deviceProfileActions = actions
        const page = createTemporaryObject(pageComponent, testCase, { bridge: bridge, tokens: tokens, width: 1300, height: 1400 })
        waitForRendering(page)
        return { page: page, actions: actions, bridge: bridge }
    }

    // Runs `effect` inside the fake's call, as the real handler reloads its list before returning.
    function duringCall(actions, name, effect) {
        actions.callsChanged.connect(function() {
            const last = actions.calls[actions.calls.length - 1]
            if (last && last.name === name && !last.handled) {
                last.handled = true
                effect(last.args)
            }
        })
    }

    function callsNamed(actions, name) {
        return actions.calls.filter(c => c.name === name)
    }

    function test_without_bridge_or_handler() {
        for (const bridge of [null, createTemporaryObject(bridgeComponent, testCase)]) {
            const page = createTemporaryObject(pageComponent, testCase, { bridge: bridge, tokens: tokens, width: 1300, height: 1400 })
            waitForRendering(page)
            compare(find(page, "qml-device-profiles-port-field").value, 19000)
            mouseClick(find(page, "qml-device-profiles-create-button"))
            verify(!find(page, "qml-device-profiles-save-button").enabled)
            compare(page.statusText, "")
        }
    }

    function test_no_profiles_shows_defaults() {
        const f = makePage([], "")
        compare(f.actions.calls[0].name, "reloadProfiles")
        const page = f.page
        compare(find(page, "qml-device-profiles-host-field").text, "127.0.0.1")
        const expected = { "port-field": 19000, "connect-timeout-field": 1000, "send-timeout-field": 1000,
                           "receive-timeout-field": 1000, "reconnect-interval-field": 0, "threshold-field": 325,
                           "channel-field": 4096, "voltage-field": 20, "takeoff-field": 35 }
        for (const key in expected)
            compare(find(page, "qml-device-profiles-" + key).value, expected[key], key)
        for (const b of ["save", "active", "test", "delete"])
            verify(!find(page, "qml-device-profiles-" + b + "-button").enabled, b)
        verify(find(page, "qml-device-profiles-create-button").enabled)
        compare(find(page, "qml-device-profiles-active-label").text, "（未设定）")
        compare(find(page, "qml-device-profiles-connection-state").text, "未连接")
    }

    function test_load_fields_data() {
        return [
            { tag: "absent", stored: {}, port: 19000, connect: 1000, threshold: 325, channels: 4096, voltage: 20, takeoff: 35,
              host: "127.0.0.1", type: "UNKNOWN", protocol: "protocol32", transport: "tcp", beam: "" },
            { tag: "null", stored: { port: null, connectTimeoutMs: null, threshold: null, initialChannelNum: null, beamCurrentNa: null, host: "" },
              port: 19000, connect: 1000, threshold: 325, channels: 4096, voltage: 20, takeoff: 35,
              host: "127.0.0.1", type: "UNKNOWN", protocol: "protocol32", transport: "tcp", beam: "" },
            // A stored 0 stays 0 where 0 lies in the range; the port's 0 is no port.
            { tag: "zeros", stored: { port: 0, connectTimeoutMs: 0, threshold: 0, initialChannelNum: 0, acceleratingVoltageKv: 0, beamCurrentNa: 0 },
              port: 19000, connect: 0, threshold: 0, channels: 0, voltage: 0, takeoff: 35,
              host: "127.0.0.1", type: "UNKNOWN", protocol: "protocol32", transport: "tcp", beam: "0" },
            { tag: "stored", stored: { port: 4242, connectTimeoutMs: 2500, threshold: 99, initialChannelNum: 8192,
                                       acceleratingVoltageKv: 15.6, takeoffAngleDeg: 40.4, host: "192.168.1.7",
                                       detectorType: "CdTe", protocol: "protocol16", transportKind: "in-memory", beamCurrentNa: 1.25 },
              port: 4242, connect: 2500, threshold: 99, channels: 8192, voltage: 16, takeoff: 40,
              host: "192.168.1.7", type: "CdTe", protocol: "protocol16", transport: "in-memory", beam: "1.25" },
            { tag: "unknown words", stored: { detectorType: "Ge", protocol: "PROTOCOL16", transportKind: "udp" },
              port: 19000, connect: 1000, threshold: 325, channels: 4096, voltage: 20, takeoff: 35,
              host: "127.0.0.1", type: "UNKNOWN", protocol: "protocol32", transport: "tcp", beam: "" }
        ]
    }

    function test_load_fields(data) {
        const stored = Object.assign({ profileId: "p1" }, data.stored)
        const page = makePage([stored], "").page
        compare(find(page, "qml-device-profiles-port-field").value, data.port)
        compare(find(page, "qml-device-profiles-connect-timeout-field").value, data.connect)
        compare(find(page, "qml-device-profiles-threshold-field").value, data.threshold)
        compare(find(page, "qml-device-profiles-channel-field").value, data.channels)
        compare(find(page, "qml-device-profiles-voltage-field").value, data.voltage)
        compare(find(page, "qml-device-profiles-takeoff-field").value, data.takeoff)
        compare(find(page, "qml-device-profiles-host-field").text, data.host)
        // Stored codes, shown in words.
        const type = find(page, "qml-device-profiles-detector-type-field")
        compare(type.currentValue, data.type)
        compare(type.currentText, data.type === "UNKNOWN" ? "未知" : data.type)
        compare(find(page, "qml-device-profiles-protocol-field").currentText, data.protocol)
        const transport = find(page, "qml-device-profiles-transport-field")
        compare(transport.currentValue, data.transport)
        compare(transport.currentText, data.transport === "tcp" ? "TCP 网络" : "内置模拟")
        compare(find(page, "qml-device-profiles-beam-current-na-field").text, data.beam)
    }

    // Letters in the port are named and refused, never read as port 0.
    function test_port_refuses_letters() {
        const f = makePage([profile("p1", { port: 12345 })], "")
        f.actions.answers = { updateProfile: true }
        const port = find(f.page, "qml-device-profiles-port-field")
        const error = find(f.page, "qml-device-profiles-port-error")
        compare(port.displayText, "12345")
        compare(port.valueFromText("abc", port.locale), 12345)
        verify(!error.visible)
        const cases = [["19a", "端口只能是数字（1 到 65535）"], ["", "端口只能是数字（1 到 65535）"],
                       ["0", "端口须在 1 到 65535 之间"], ["70000", "端口须在 1 到 65535 之间"]]
        for (const [text, words] of cases) {
            port.contentItem.text = text
            compare(error.text, words, text)
            verify(error.visible)
            mouseClick(find(f.page, "qml-device-profiles-save-button"))
            compare(callsNamed(f.actions, "updateProfile").length, 0, text)
            compare(find(f.page, "qml-device-profiles-status").text, words)
        }
        port.contentItem.text = "19002"
        verify(!error.visible)
        mouseClick(find(f.page, "qml-device-profiles-save-button"))
        compare(JSON.parse(callsNamed(f.actions, "updateProfile")[0].args[0]).port, 19002)
    }

    // Edits not saved are not dropped unasked: leaving the page, quitting or choosing another
    // profile asks to save, discard or cancel.
    function test_unsaved_edits_ask_before_they_go() {
        const f = makePage([profile("p1"), profile("p2")], "")
        f.actions.answers = { updateProfile: true }
        f.bridge.currentPage = "deviceProfiles"
        const name = find(f.page, "qml-device-profiles-name-field")
        const dialog = find(f.page, "qml-deviceProfiles-unsaved-dialog")
        verify(!f.page.dirty)
        compare(f.bridge.unsavedPages, [])

        name.text = "新名字"
        verify(f.page.dirty)
        compare(f.bridge.unsavedPages, ["deviceProfiles"])

        // Cancel: the page and the edits stay.
        verify(!f.bridge.navigateTo("images"))
        tryVerify(() => dialog.opened)
        mouseClick(find(f.page, "qml-deviceProfiles-unsaved-cancel"))
        tryVerify(() => !dialog.visible)
        compare(f.bridge.currentPage, "deviceProfiles")
        compare(name.text, "新名字")

        // Another profile: discard loads it.
        f.page.selectRow(1)
        tryVerify(() => dialog.opened)
        compare(f.page.selectedIndex, 0)
        mouseClick(find(f.page, "qml-deviceProfiles-unsaved-discard"))
        tryVerify(() => !dialog.visible)
        compare(f.page.selectedIndex, 1)
        compare(name.text, "档案p2")
        verify(!f.page.dirty)
        compare(f.bridge.unsavedPages, [])

        // Quitting: save writes the edits, then the quit goes on.
        name.text = "改过的"
        let approved = 0
        f.bridge.quitApproved.connect(() => ++approved)
        verify(!f.bridge.requestQuitLeave())
        tryVerify(() => dialog.opened)
        mouseClick(find(f.page, "qml-deviceProfiles-unsaved-save"))
        tryVerify(() => !dialog.visible)
        compare(JSON.parse(callsNamed(f.actions, "updateProfile")[0].args[0]).displayName, "改过的")
        compare(approved, 1)
        compare(f.bridge.unsavedPages, [])

        // A refused save keeps the page, the edits and the reason.
        f.actions.answers = { updateProfile: false }
        name.text = "再改"
        verify(!f.bridge.navigateTo("images"))
        tryVerify(() => dialog.opened)
        mouseClick(find(f.page, "qml-deviceProfiles-unsaved-save"))
        tryVerify(() => !dialog.visible)
        compare(f.bridge.currentPage, "deviceProfiles")
        verify(f.page.dirty)
        compare(find(f.page, "qml-device-profiles-status").text, "设备档案操作未完成")
    }

    function test_payload_of_create_and_update() {
        const f = makePage([profile("p1", { beamCurrentNa: 2.5, detectorType: "SDD", pgBrightnessAdc1: 7 })], "")
        f.actions.answers = { createProfile: true, updateProfile: true }
        mouseClick(find(f.page, "qml-device-profiles-save-button"))
        const update = JSON.parse(callsNamed(f.actions, "updateProfile")[0].args[0])
        const keys = ["displayName", "detectorType", "beamCurrentMode", "beamCurrentNa", "protocol", "transportKind",
                      "host", "port", "connectTimeoutMs", "sendTimeoutMs", "receiveTimeoutMs", "reconnectIntervalMs",
                      "threshold", "initialChannelNum", "microscopeModel", "detectorModel", "acceleratingVoltageKv",
                      "takeoffAngleDeg"]
        compare(Object.keys(update).sort(), keys.concat(["profileId"]).sort())
        compare(update.profileId, "p1")
        compare(update.beamCurrentNa, 2.5)
        compare(update.detectorType, "SDD")
        compare(update.port, 19001)
        compare(update.host, "10.0.0.2")

        find(f.page, "qml-device-profiles-beam-current-na-field").text = ""
        mouseClick(find(f.page, "qml-device-profiles-create-button"))
        const create = JSON.parse(callsNamed(f.actions, "createProfile")[0].args[0])
        compare(Object.keys(create).sort(), keys.slice().sort())
        compare(create.beamCurrentNa, null)
    }

    function test_beam_current_refusals_data() {
        return [{ tag: "negative", text: "-1" }, { tag: "text", text: "abc" }, { tag: "infinite", text: "Infinity" }]
    }

    function test_beam_current_refusals(data) {
        const f = makePage([profile("p1")], "")
        const field = find(f.page, "qml-device-profiles-beam-current-na-field")
        field.text = data.text
        mouseClick(find(f.page, "qml-device-profiles-save-button"))
        mouseClick(find(f.page, "qml-device-profiles-create-button"))
        compare(callsNamed(f.actions, "updateProfile").length, 0)
        compare(callsNamed(f.actions, "createProfile").length, 0)
        compare(f.page.statusKind, "fail")
        compare(f.page.statusText, "束流 nA：请输入有限且不小于 0 的数值")
        const error = find(f.page, "qml-device-profiles-beam-current-na-error")
        verify(error.visible)
        // Editing the field clears its error.
        field.forceActiveFocus()
        keyClick(Qt.Key_End)
        keyClick(Qt.Key_Backspace)
        verify(!error.visible)
    }

    function test_button_enabling_and_tooltips() {
        const f = makePage([profile("p1"), profile("p2"), { displayName: "无 id" }], "p1")
        const active = find(f.page, "qml-device-profiles-active-button")
        const del = find(f.page, "qml-device-profiles-delete-button")
        const test = find(f.page, "qml-device-profiles-test-button")
        // Row 0 is active.
        verify(!active.enabled); verify(!del.enabled); verify(test.enabled)
        compare(active.disabledHint, "该档案已是活动档案，无需重复设置")
        mouseMove(active, active.width / 2, active.height / 2)
        const tip = find(f.page, "qml-device-profiles-active-tooltip")
        compare(tip.delay, 200)
        tryCompare(tip, "visible", true)
        compare(tip.text, "该档案已是活动档案，无需重复设置")
        mouseClick(find(f.page, "qml-device-profile-row-1"))
        compare(f.page.selectedIndex, 1)
        verify(active.enabled); verify(del.enabled)
        mouseClick(find(f.page, "qml-device-profile-row-2"))
        verify(!active.enabled); verify(!del.enabled); verify(!test.enabled)
        compare(active.disabledHint, "请先选择一个档案")
        compare(find(f.page, "qml-device-profile-title-2").text, "无 id")
        compare(find(f.page, "qml-device-profile-endpoint-2").text, "in-memory:0 · protocol32")
        compare(find(f.page, "qml-device-profile-endpoint-0").text, "10.0.0.2:19001 · protocol32")
        // The active row's colours.
        verify(Qt.colorEqual(find(f.page, "qml-device-profile-row-0").color, tokens.palette.success700))
        verify(Qt.colorEqual(find(f.page, "qml-device-profile-row-2").color, tokens.palette.primary50))
        compare(find(f.page, "qml-device-profiles-active-label").text, "档案p1 · 10.0.0.2:19001")
    }

    function test_activate_status_data() {
        return [
            { tag: "connected", connected: true, text: "已切换为活动档案（设备在线，正按新档案重连）" },
            { tag: "offline", connected: false, text: "ℹ 已设为活动档案 · 未连接，请到首页点“连接设备”才会真正连上" }
        ]
    }

    function test_activate_status(data) {
        const f = makePage([profile("p1"), profile("p2")], "p1", data.connected)
        // The real handler reloads inside the call, which clears the status: the page writes it after.
        f.actions.answers = { setActiveProfile: true }
        duringCall(f.actions, "setActiveProfile", function(args) {
            f.actions.activeProfileId = args[0]
            f.actions.profiles = f.actions.profiles.slice()
        })
        mouseClick(find(f.page, "qml-device-profile-row-1"))
        mouseClick(find(f.page, "qml-device-profiles-active-button"))
        compare(callsNamed(f.actions, "setActiveProfile")[0].args, ["p2"])
        compare(f.page.statusKind, "info")
        compare(find(f.page, "qml-device-profiles-status").text, data.text)
    }

    function test_connection_test_status_data() {
        return [
            { tag: "ok", answer: true, error: "", kind: "ok", text: "✓ 连接成功 (10.0.0.2:19001) · 仅一次性握手测试，未保持连接" },
            // The handler's reason names the endpoint and the cause itself.
            { tag: "fail with reason", answer: false, error: "无法连接 10.0.0.2:19001：连接被拒绝", kind: "fail",
              text: "✗ 无法连接 10.0.0.2:19001：连接被拒绝" },
            { tag: "fail", answer: false, error: "", kind: "fail", text: "✗ 无法连接 10.0.0.2:19001：请检查主机/端口/协议" }
        ]
    }

    function test_connection_test_status(data) {
        const f = makePage([profile("p1")], "")
        f.actions.answers = { testConnection: data.answer }
        duringCall(f.actions, "testConnection", function() {
            f.actions.lastActionError = data.error
            if (data.answer)
                f.actions.profiles = f.actions.profiles.slice()
        })
        mouseClick(find(f.page, "qml-device-profiles-test-button"))
        compare(f.page.statusKind, data.kind)
        compare(f.page.statusText, data.text)
        verify(find(f.page, "qml-device-profiles-status").visible)
    }

    // The test takes the values on the screen, not the saved profile they edit.
    function test_connection_test_uses_the_unsaved_values() {
        const f = makePage([profile("p1")], "")
        f.actions.answers = { testConnection: true }
        find(f.page, "qml-device-profiles-host-field").text = "10.0.0.9"
        find(f.page, "qml-device-profiles-port-field").value = 19007
        mouseClick(find(f.page, "qml-device-profiles-test-button"))
        const calls = callsNamed(f.actions, "testConnection")
        compare(calls.length, 1)
        const sent = JSON.parse(calls[0].args[0])
        compare([sent.profileId, sent.host, sent.port], ["p1", "10.0.0.9", 19007])
        compare(f.page.statusText, "✓ 连接成功 (10.0.0.9:19007) · 仅一次性握手测试，未保持连接")
        compare(callsNamed(f.actions, "updateProfile").length, 0, "nothing saved")
    }

    function test_refusals_are_shown_data() {
        return [
            { tag: "save", button: "save", error: "端口超出范围", text: "端口超出范围" },
            { tag: "create", button: "create", error: "", text: "设备档案操作未完成" },
            { tag: "activate", button: "active", error: "重连失败", text: "重连失败" },
            { tag: "delete", button: "delete", error: "保存设置失败", text: "保存设置失败" }
        ]
    }

    function test_refusals_are_shown(data) {
        const f = makePage([profile("p1"), profile("p2")], "p1")
        mouseClick(find(f.page, "qml-device-profile-row-1"))
        f.actions.lastActionError = data.error
        mouseClick(find(f.page, "qml-device-profiles-" + data.button + "-button"))
        compare(f.page.statusKind, "fail")
        compare(f.page.statusText, data.text)
        compare(f.page.selectedIndex, 1)
    }

    function test_selection_after_create_and_shrink() {
        const f = makePage([profile("p1"), profile("p2")], "p1")
        f.actions.answers = { createProfile: true }
        duringCall(f.actions, "createProfile", function() {
            f.actions.profiles = f.actions.profiles.concat([profile("p3", { displayName: "新档案" })])
        })
        mouseClick(find(f.page, "qml-device-profiles-create-button"))
        compare(f.page.selectedIndex, 2)
        compare(find(f.page, "qml-device-profiles-name-field").text, "新档案")
        // Edits are discarded and the index clamped when the list shrinks.
        find(f.page, "qml-device-profiles-name-field").text = "未保存"
        f.actions.profiles = [profile("p1")]
        compare(f.page.selectedIndex, 0)
        compare(find(f.page, "qml-device-profiles-name-field").text, "档案p1")
        f.actions.profiles = []
        compare(f.page.selectedIndex, 0)
        compare(find(f.page, "qml-device-profiles-name-field").text, "")
    }

    // --- sample-parameter panel ----------------------------------------------------------------

    function makePanel(config, extra) {
        const actions = createTemporaryObject(actionsComponent, testCase)
        const panel = createTemporaryObject(panelComponent, testCase,
            Object.assign({ tokens: tokens, actions: actions, config: config, profileId: "p1", width: 900 }, extra || {}))
        waitForRendering(panel)
        return { panel: panel, actions: actions }
    }

    function test_panel_without_handler() {
        const panel = createTemporaryObject(panelComponent, testCase, { tokens: tokens, actions: null, width: 900, profileId: "p1", allowApply: true })
        waitForRendering(panel)
        mouseClick(find(panel, "qml-sample-param-save-button"))
        mouseClick(find(panel, "qml-sample-param-apply-button"))
        compare(panel.statusText, "")
        compare(panel.preview.valid, false)
    }

    function test_panel_loads_stored_values_data() {
        return [
            { tag: "defaults", config: {}, gain: "G01 · 1.000", u27: "常闭 · 快边沿", polarity: "同相", bias: "全部接地", c206: "不并联",
              max531: "2048", fast: "140000", slow: "2700000" },
            { tag: "stored", config: { coarseGainIndex: 5, u27Edge: "no", polarity: "inverting", biasConnection: "out12",
                                       c206Mode: "parallel", max531: 100, fastThreshold: "12", slowThreshold: 4294967295 },
              gain: "G06 · 3.041", u27: "常开 · 慢边沿", polarity: "反相", bias: "OUT12", c206: "并联",
              max531: "100", fast: "12", slow: "4294967295" },
            { tag: "unknown words", config: { coarseGainIndex: 40, u27Edge: "u27", polarity: "x", biasConnection: "OUT3", c206Mode: "" },
              gain: "G28 · 413.379", u27: "常闭 · 快边沿", polarity: "同相", bias: "全部接地", c206: "不并联",
              max531: "2048", fast: "140000", slow: "2700000" },
            { tag: "negative gain", config: { coarseGainIndex: -3 }, gain: "G01 · 1.000", u27: "常闭 · 快边沿", polarity: "同相",
              bias: "全部接地", c206: "不并联", max531: "2048", fast: "140000", slow: "2700000" }
        ]
    }

    function test_panel_loads_stored_values(data) {
        const panel = makePanel(data.config).panel
        compare(find(panel, "qml-sample-param-gain").currentText, data.gain)
        compare(find(panel, "qml-sample-param-u27").currentText, data.u27)
        compare(find(panel, "qml-sample-param-polarity").currentText, data.polarity)
        compare(find(panel, "qml-sample-param-bias").currentText, data.bias)
        compare(find(panel, "qml-sample-param-c206").currentText, data.c206)
        compare(find(panel, "qml-sample-param-max531").text, data.max531)
        compare(find(panel, "qml-sample-param-fast-threshold").text, data.fast)
        compare(find(panel, "qml-sample-param-slow-threshold").text, data.slow)
    }

    function test_panel_preview_is_coalesced() {
        const f = makePanel({})
        const parameters = []
        for (let i = 0; i < 10; ++i)
            parameters.push({ index: i, name: "reg" + i, hex: "0x0000000" + i, decimal: i, source: "src" + i })
        f.actions.answers = { previewSampleParam: { valid: true, ad7376: 77, frameBytes: 96, parameters: parameters } }
        tryVerify(() => f.actions.calls.length === 1)
        f.actions.calls = []
        find(f.panel, "qml-sample-param-gain").currentIndex = 3
        find(f.panel, "qml-sample-param-max531").text = "100"
        find(f.panel, "qml-sample-param-bias").currentIndex = 0
        compare(f.actions.calls.length, 0, "deferred to the end of the event")
        tryVerify(() => f.actions.calls.length === 1)
        wait(0)
        compare(f.actions.calls.length, 1)
        const sent = JSON.parse(f.actions.calls[0].args[0])
        compare(sent, { profileId: "p1", coarseGainIndex: 3, u27Edge: "nc", polarity: "non-inverting", biasConnection: "out3",
                        c206Mode: "not-parallel", max531: "100", fastThreshold: "140000", slowThreshold: "2700000" })
        compare(find(f.panel, "qml-sample-param-ad7376-readonly").text, "AD7376（只读）= 77")
        waitForRendering(f.panel)
        verify(qmlTestUtils.findByObjectName(f.panel, "qml-sample-param-register-row-7"))
        verify(!qmlTestUtils.findByObjectName(f.panel, "qml-sample-param-register-row-8"))
        compare(find(f.panel, "qml-sample-param-register-name-2").text, "reg2（iPara2）")
        compare(find(f.panel, "qml-sample-param-register-hex-2").text, "0x00000002")
        compare(find(f.panel, "qml-sample-param-register-decimal-2").text, "2")
        compare(find(f.panel, "qml-sample-param-register-source-2").text, "src2")
        verify(["Consolas", "monospace"].indexOf(find(f.panel, "qml-sample-param-register-hex-2").font.family) >= 0)

        // "恢复安全状态" puts the defaults back and previews them, saving nothing.
        f.panel.statusText = "已保存"
        f.actions.calls = []
        mouseClick(find(f.panel, "qml-sample-param-reset-button"))
        compare(f.panel.statusText, "")
        compare(find(f.panel, "qml-sample-param-gain").currentIndex, 0)
        compare(find(f.panel, "qml-sample-param-bias").currentText, "全部接地")
        compare(find(f.panel, "qml-sample-param-max531").text, "2048")
        tryVerify(() => f.actions.calls.length === 1)
        compare(f.actions.calls[0].name, "previewSampleParam")
    }

    function test_panel_save_and_apply_data() {
        return [
            { tag: "save ok", button: "save", update: true, apply: true, text: "已保存", calls: ["updateSampleParam"] },
            { tag: "save refused", button: "save", update: false, apply: true, text: "保存失败：请检查范围", calls: ["updateSampleParam"] },
            { tag: "apply save refused", button: "apply", update: false, apply: true, text: "保存失败：请检查范围", calls: ["updateSampleParam"] },
            { tag: "applied tcp", button: "apply", update: true, apply: true, transport: "tcp", text: "设备 ACK 成功",
              calls: ["updateSampleParam", "applySampleParam"] },
            { tag: "applied in-memory", button: "apply", update: true, apply: true, transport: "in-memory", text: "设备参数已应用",
              calls: ["updateSampleParam", "applySampleParam"] },
            { tag: "not applied", button: "apply", update: true, apply: false, error: "设备未应答", text: "已保存，设备未应用：设备未应答",
              calls: ["updateSampleParam", "applySampleParam"] },
            { tag: "not applied unknown", button: "apply", update: true, apply: false, error: "", text: "已保存，设备未应用：未知原因",
              calls: ["updateSampleParam", "applySampleParam"] }
        ]
    }

    function test_panel_save_and_apply(data) {
        const f = makePanel({}, { allowApply: true })
        tryVerify(() => f.actions.calls.length === 1)
        f.actions.calls = []
        f.actions.answers = { updateSampleParam: data.update, applySampleParam: data.apply }
        f.actions.activeProfile = { profileId: "p1", transportKind: data.transport || "tcp" }
        f.actions.lastActionError = data.error || ""
        mouseClick(find(f.panel, "qml-sample-param-" + data.button + "-button"))
        compare(f.actions.calls.map(c => c.name), data.calls)
        compare(f.panel.statusText, data.text)
        const status = find(f.panel, "qml-sample-param-status")
        const red = data.text.indexOf("失败") >= 0 || data.text.indexOf("未应用") >= 0
        verify(Qt.colorEqual(status.color, red ? tokens.palette.danger500 : tokens.palette.textMuted))
        if (data.calls.length === 2)
            compare(f.actions.calls[1].args[0], f.actions.calls[0].args[0])
    }

    function test_allow_apply_on_this_page() {
        const f = makePage([profile("p1", { sampleParam: { coarseGainIndex: 40 } }), profile("p2")], "p1", true)
        const apply = find(f.page, "qml-sample-param-apply-button")
        verify(apply.enabled)
        compare(find(f.page, "qml-sample-param-gain").currentText, "G28 · 413.379")
        mouseClick(find(f.page, "qml-device-profile-row-1"))
        verify(!apply.enabled, "not the active profile")
        compare(find(f.page, "qml-sample-param-gain").currentText, "G01 · 1.000")
        mouseClick(find(f.page, "qml-device-profile-row-0"))
        verify(apply.enabled)
        f.bridge.deviceConnected = false
        verify(!apply.enabled, "not connected")
        // Without a profile id nothing can be saved.
        const empty = makePanel({}, { profileId: "", allowApply: true }).panel
        verify(!find(empty, "qml-sample-param-save-button").enabled)
        verify(!find(empty, "qml-sample-param-apply-button").enabled)
    }
}
