import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The instrument panel and the detector command panels: where the tuning values come from, how a
// typed value is stored, the summary card, and screenshots of the instrument panel, a dirty
// command panel and the system panel (under <build>/qml-shots).
TestCase {
    id: testCase
    name: "ToolsInstrument"
    width: 1100
    height: 900
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: instrumentComponent; ToolsInstrumentPanel {} }
    Component { id: commandComponent; ToolsCommandParamPanel {} }
    Component { id: systemComponent; ToolsSystemPanel {} }

    readonly property var wideSpecs: [
        { key: "capSwitch", label: "并联电容开关 capSwitch（旧16位）", fallback: 0, hint: "留 0 即可" },
        { key: "trapeziumParameter2", label: "梯形成形参数2", fallback: "1540655696982", mode: "uint64", hint: "A4·64bit 跨槽" },
        { key: "appSessionId", label: "握手会话号 appSessionId", fallback: "0", mode: "uint64", hint: "iPara0/1" }
    ]

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const item = qmlTestUtils.findByObjectName(root, name)
        verify(item, name)
        return item
    }

    function typeInto(field, text) {
        field.forceActiveFocus()
        field.selectAll()
        keyClick(Qt.Key_Delete)
        for (const ch of text)
            keyClick(ch)
        keyClick(Qt.Key_Return)
    }

    function instrument(settings) {
        const panel = createTemporaryObject(instrumentComponent, testCase,
                                            { tokens: tokens, settings: settings, width: 1100, height: 900 })
        waitForRendering(panel)
        return panel
    }

    function command(settings, specs, extra) {
        const panel = createTemporaryObject(commandComponent, testCase, Object.assign({
            tokens: tokens, settings: settings, fieldSpecs: specs || wideSpecs, width: 900, height: 700,
            panelTitle: "梯形成形与旧16位前端", commandBadge: "0xA003 / protocol16 A001", subtitle: "A4 trapeziumParam"
        }, extra || {}))
        waitForRendering(panel)
        return panel
    }

    function profile(extra) {
        return Object.assign({ profileId: "lab", displayName: "实验室 SEM", deviceType: "SDD", deviceModel: "SDD-80",
                               protocol: "protocol32", transportKind: "tcp", host: "192.168.1.20", port: 5000,
                               tuning: { threshold: 1500, initialChannelNum: 4096, digitalGain: 3, analogGain: 2,
                                         analogOffset: -12, biasVoltage: 180, timeConst1: 350, timeConst2: 5,
                                         applyPolicy: "next-scan-parameter-sync" } }, extra || {})
    }

    // Where each panel reads its tuning values.
    function test_tuning_source_data() {
        return [
            { tag: "active profile", settings: { activeProfile: { displayName: "A", tuning: { threshold: 111, capSwitch: 1 } },
                                                 tuning: { threshold: 222, capSwitch: 2 }, threshold: 333, capSwitch: 3 },
              threshold: 111, capSwitch: 1 },
            { tag: "own tuning", settings: { tuning: { threshold: 222, capSwitch: 2 }, threshold: 333, capSwitch: 3 },
              threshold: 222, capSwitch: 2 },
            { tag: "the map itself", settings: { threshold: 333, capSwitch: 3 }, threshold: 325, capSwitch: 3 },
            { tag: "unusable values", settings: { tuning: { threshold: "abc", capSwitch: null } }, threshold: 325, capSwitch: 0 }
        ]
    }

    function test_tuning_source(data) {
        compare(instrument(data.settings).draft.threshold, data.threshold)
        compare(command(data.settings).draft.capSwitch, data.capSwitch)
    }

    function test_instrument_draft_and_fields() {
        const panel = instrument({})
        compare(JSON.stringify(panel.draftSnapshot()), JSON.stringify({ tuning: {
            threshold: 325, initialChannelNum: 4096, digitalGain: 0, analogGain: 0, analogOffset: 0, biasVoltage: 0,
            timeConst1: 0, timeConst2: 0, applyPolicy: "manual" } }))
        const threshold = find(panel, "qml-tools-instrument-threshold")
        typeInto(threshold, "12.6")
        compare(panel.draft.threshold, 13)
        compare(threshold.text, "13")
        verify(panel.dirty)
        verify(find(panel, "qml-tools-panel-unsaved").visible)
        typeInto(threshold, "1x5")
        compare(panel.draft.threshold, 15, "letters are refused")
        typeInto(find(panel, "qml-tools-instrument-bias-voltage"), "-250.5")
        compare(panel.draft.biasVoltage, -250)
        typeInto(find(panel, "qml-tools-instrument-time-const-1"), "-")
        compare(panel.draft.timeConst1, 0, "not a number: the fallback")
        // Beyond a million the field takes no further digit.
        typeInto(find(panel, "qml-tools-instrument-analog-gain"), "10000000")
        compare(panel.draft.analogGain, 1000000)
        panel.markSaved()
        verify(!panel.dirty)
        panel.settings = profile()
        compare(threshold.text, "1500")
        compare(find(panel, "qml-tools-instrument-analog-offset").text, "-12")
    }

    function test_summary_card_data() {
        return [
            { tag: "active profile", settings: profile(), name: "实验室 SEM", endpoint: "tcp 192.168.1.20:5000",
              type: "SDD", unset: false, policy: "下次扫描时自动同步" },
            { tag: "profile without host", settings: profile({ host: "", port: null, deviceType: "" }),
              name: "实验室 SEM", endpoint: "tcp --:--", type: "QRA", unset: false, policy: "下次扫描时自动同步" },
            { tag: "no active profile", settings: {}, name: "本地模拟器", endpoint: "--", type: "--", unset: true }
        ]
    }

    function test_summary_card(data) {
        const panel = instrument(data.settings)
        compare(find(panel, "qml-tools-instrument-profile-name").text, data.name)
        compare(find(panel, "qml-tools-instrument-endpoint").text, data.endpoint)
        compare(find(panel, "qml-tools-instrument-summary-device-type").text, data.type)
        const unset = find(panel, "qml-tools-instrument-summary-unset")
        compare(unset.visible, data.unset)
        compare(unset.text, "未设置（请到 工具→设备连接档案 配置）")
        compare(find(panel, "qml-tools-instrument-summary-policy").visible, !data.unset)
        if (!data.unset)
            compare(find(panel, "qml-tools-instrument-summary-policy").text, data.policy)
    }

    function test_policy_labels_data() {
        return [{ tag: "sync", policy: "next-scan-parameter-sync", label: "下次扫描时自动同步" },
                { tag: "immediate", policy: "immediate", label: "立即应用" },
                { tag: "manual", policy: "manual", label: "手动应用" },
                { tag: "absent", policy: undefined, label: "手动应用" },
                { tag: "other", policy: "on-demand", label: "on-demand" }]
    }

    function test_policy_labels(data) {
        const tuning = { threshold: 1 }
        if (data.policy !== undefined)
            tuning.applyPolicy = data.policy
        const panel = instrument(profile({ tuning: tuning }))
        compare(find(panel, "qml-tools-instrument-summary-policy").text, data.label)
    }

    // Plain fields store rounded numbers; 64-bit fields keep only digits, as text.
    function test_command_fields_data() {
        return [
            { tag: "plain", key: "capSwitch", text: "7", value: 7 },
            { tag: "plain negative", key: "capSwitch", text: "-3", value: -3 },
            { tag: "plain empty", key: "capSwitch", text: "", value: 0 },
            { tag: "plain minus only", key: "capSwitch", text: "-", value: 0 },
            { tag: "wide negative", key: "trapeziumParameter2", text: "-5", value: "5" },
            { tag: "wide empty", key: "trapeziumParameter2", text: "", value: "1540655696982" },
            { tag: "wide above 2^53", key: "appSessionId", text: "18446744073709551615", value: "18446744073709551615" },
            { tag: "wide letters refused", key: "appSessionId", text: "12ab34", value: "1234" }
        ]
    }

    function test_command_fields(data) {
        const panel = command({ tuning: { capSwitch: 1, trapeziumParameter2: 1930327528133, appSessionId: "9007199254740993" } })
        compare(panel.draft.trapeziumParameter2, "1930327528133")
        compare(panel.draft.appSessionId, "9007199254740993")
        const field = find(panel, "qml-tools-cmd-field-" + data.key)
        typeInto(field, data.text)
        compare(panel.draft[data.key], data.value)
        compare(field.text, String(data.value))
        compare(JSON.stringify(Object.keys(panel.draftSnapshot().tuning)), JSON.stringify(["capSwitch", "trapeziumParameter2", "appSessionId"]))
    }

    function test_command_header() {
        const panel = command({}, wideSpecs, { crossRef: "" })
        compare(panel.saveCategoryId, "instrument")
        verify(!find(panel, "qml-tools-panel-unsaved").visible)
        typeInto(find(panel, "qml-tools-cmd-field-capSwitch"), "1")
        verify(find(panel, "qml-tools-panel-unsaved").visible)
        panel.resetDraft({ tuning: { capSwitch: 0 } })
        verify(!panel.dirty)
        compare(find(panel, "qml-tools-cmd-field-capSwitch").text, "0")
    }

    function test_screenshots() {
        const panel = instrument(profile())
        typeInto(find(panel, "qml-tools-instrument-threshold"), "1600")
        waitForRendering(panel)
        grabImage(panel).save(qmlTestUtils.shotPath("tools-instrument-panel"))

        const dirty = command({ tuning: { capSwitch: 0, trapeziumParameter2: 1930327528133 } }, wideSpecs,
                              { crossRef: "同属 A2 的 阈值 / 初始道址 / 时间常数1·2 在【工具 → 仪器设置】里编辑（同键不重复放）。" })
        typeInto(find(dirty, "qml-tools-cmd-field-appSessionId"), "42")
        verify(dirty.dirty)
        waitForRendering(dirty)
        grabImage(dirty).save(qmlTestUtils.shotPath("tools-command-panel-dirty"))

        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const system = createTemporaryObject(systemComponent, testCase, { tokens: tokens, bridge: bridge, width: 900, height: 400 })
        waitForRendering(system)
        grabImage(system).save(qmlTestUtils.shotPath("tools-system-panel"))
    }
}
