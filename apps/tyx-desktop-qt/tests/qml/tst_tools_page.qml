import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The tools page on a fake tools handler: navigation, drafts kept across switches, save and
// reset with what they send and show, the footer, and "浏览…".
TestCase {
    id: testCase
    name: "ToolsPage"
    width: 1300
    height: 1100
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: toolsComponent; FakeToolsActions {} }
    Component { id: profilesComponent; FakeDeviceProfileActions {} }
    Component { id: pageComponent; ToolsPage {} }

    readonly property var itemIds: [
        "instrument", "display", "library", "processing", "templates", "storage", "system",
        "calibration", "resolutionCalibration", "deadTimeCalibration",
        "pulseShaping", "sampleParam", "frontEndRegisters", "fieldAdjust", "imagePgAdvanced", "imageScanWindow",
        "handshakeSession", "oscilloscope", "deviceProfiles"]
    readonly property var panelNames: ({
        instrument: "qml-tools-instrument-panel", display: "qml-tools-display-panel",
        library: "qml-tools-library-panel", processing: "qml-tools-processing-panel",
        templates: "qml-tools-parameter-templates", storage: "qml-tools-storage-panel",
        system: "qml-tools-system-panel", calibration: "qml-tools-calibration-panel",
        resolutionCalibration: "qml-tools-resolution-panel", deadTimeCalibration: "qml-tools-deadtime-panel",
        pulseShaping: "qml-tools-pulse-shaping-panel", sampleParam: "qml-tools-sample-param-panel",
        frontEndRegisters: "qml-tools-front-end-panel", fieldAdjust: "qml-tools-field-adjust-panel",
        imagePgAdvanced: "qml-tools-image-pg-advanced-panel", imageScanWindow: "qml-tools-image-scan-window-panel",
        handshakeSession: "qml-tools-handshake-session-panel"
    })

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const item = qmlTestUtils.findByObjectName(root, name)
        verify(item, name)
        return item
    }

    function snapshot() {
        return {
            instrument: { profileId: "lab", displayName: "实验室", deviceType: "QRA", transportKind: "tcp",
                          host: "10.0.0.5", port: 5000, protocol: "protocol32",
                          tuning: { threshold: 1500, initialChannelNum: 4096, slowPeakWidth: 100, slowFlatWidth: 50,
                                    fastPeakWidth: 20, fastFlatWidth: 10, digitalOffset: 210, fs: 100,
                                    trapeziumParameter2: 1930327528133, appSessionId: "0",
                                    applyPolicy: "next-scan-parameter-sync" } },
            display: { showCommandHistory: false, refreshIntervalMs: 500, preferredResolution: 2048 },
            library: { includedElements: "Fe", excludedElements: "", lineFamily: "L", markerStyle: "element-symbol" },
            processing: { autoIdConfidence: 0.5, filterThreshold: 3, normalizeResults: true },
            templates: { templateName: "point-analysis-html", includeDiagnostics: false, outputDirectory: "reports" },
            storage: { exportDirectory: "/data/exports" },
            calibration: { degree: 2, minRows: 3, samples: [], coefficients: [] },
            resolutionCalibration: { epsilonEv: 3.8, fanoFactor: 0.12, refEnergyEv: 5895, refFwhmEv: 129,
                                     noiseFwhmEv: 0, samples: [{ energyKev: 5.9, fwhmEv: 129 }] },
            deadTimeCalibration: { model: "nonparalyzable", deadTimeUs: 2, samples: [{ icrCps: 1000, ocrCps: 900 }] }
        }
    }

    function makePage(withTools) {
        const bridge = createTemporaryObject(bridgeComponent, testCase, { currentPage: "tools" })
        let tools = null
        if (withTools !== false) {
            tools = createTemporaryObject(toolsComponent, testCase)
            tools.settingsSnapshot = snapshot()
            bridge.toolsActions = tools
        }
        const profiles = createTemporaryObject(profilesComponent, testCase)
        bridge.deviceProfileActions = profiles
        const page = createTemporaryObject(pageComponent, testCase, { bridge: bridge, tokens: tokens, width: 1300, height: 1100 })
        waitForRendering(page)
        return { page: page, bridge: bridge, tools: tools, profiles: profiles }
    }

    function typeInto(field, text) {
        field.forceActiveFocus()
        field.selectAll()
        keyClick(Qt.Key_Delete)
        for (const ch of text)
            keyClick(ch)
        keyClick(Qt.Key_Return)
    }

    function select(page, id) {
        mouseClick(find(page, "qml-tools-category-item-" + id))
    }

    function callsNamed(fake, name) {
        return fake.calls.filter(c => c.name === name)
    }

    function test_navigation() {
        const f = makePage()
        compare(f.page.selectedCategory, "instrument")
        for (const id of itemIds) {
            find(f.page, "qml-tools-category-icon-" + id)
            if (id === "oscilloscope" || id === "deviceProfiles")
                continue
            f.page.footerStatus = "旧状态"
            select(f.page, id)
            compare(f.page.selectedCategory, id)
            compare(f.page.footerStatus, "", id)
            const panel = find(f.page, panelNames[id])
            verify(panel.visible, id)
            compare(f.page.currentPanel, panel)
        }
        // External items open their page and leave the selection and the footer text alone.
        select(f.page, "display")
        f.page.footerStatus = "已保存当前分类设置"
        for (const id of ["oscilloscope", "deviceProfiles"]) {
            f.bridge.currentPage = "tools"
            select(f.page, id)
            compare(f.bridge.currentPage, id)
            compare(f.page.selectedCategory, "display")
            compare(f.page.footerStatus, "已保存当前分类设置")
        }
        compare(callsNamed(f.bridge, "navigateTo").map(c => c.args[0]), ["oscilloscope", "deviceProfiles"])
    }

    function test_drafts_survive_switches() {
        const f = makePage()
        select(f.page, "display")
        typeInto(find(f.page, "qml-tools-display-refresh-interval"), "750")
        select(f.page, "library")
        typeInto(find(f.page, "qml-tools-library-included-elements"), "Cu")
        select(f.page, "pulseShaping")
        typeInto(find(f.page, "qml-tools-cmd-field-slowPeakWidth"), "120")
        select(f.page, "display")
        const display = find(f.page, "qml-tools-display-panel")
        verify(display.dirty)
        compare(display.draft.refreshIntervalMs, 750)
        compare(find(f.page, "qml-tools-display-refresh-interval").text, "750")
        compare(find(f.page, "qml-tools-library-panel").draft.includedElements, "Cu")
        compare(find(f.page, "qml-tools-pulse-shaping-panel").draft.slowPeakWidth, 120)
        verify(find(f.page, "qml-tools-library-panel").dirty)
        verify(!find(f.page, "qml-tools-processing-panel").dirty)
    }

    // A fitted calibration and other unsaved drafts are not dropped unasked: leaving the page
    // asks; "保存" writes every dirty panel, "放弃修改" resets them, "取消" stays.
    function test_unsaved_drafts_ask_before_leaving() {
        const f = makePage()
        f.tools.answers = { saveCategory: true }
        select(f.page, "display")
        typeInto(find(f.page, "qml-tools-display-refresh-interval"), "750")
        select(f.page, "resolutionCalibration")
        typeInto(find(f.page, "qml-tools-resolution-sample-0-fwhmEv"), "131")
        compare(f.bridge.unsavedPages, ["tools"])
        const dialog = find(f.page, "qml-tools-unsaved-dialog")

        verify(!f.bridge.navigateTo("images"))
        tryVerify(() => dialog.opened)
        mouseClick(find(f.page, "qml-tools-unsaved-cancel"))
        tryVerify(() => !dialog.visible)
        compare(f.bridge.currentPage, "tools")
        verify(find(f.page, "qml-tools-display-panel").dirty)

        verify(!f.bridge.navigateTo("images"))
        tryVerify(() => dialog.opened)
        mouseClick(find(f.page, "qml-tools-unsaved-save"))
        tryVerify(() => !dialog.visible)
        compare(callsNamed(f.tools, "saveCategory").map(c => c.args[0]).sort(), ["display", "resolutionCalibration"])
        compare(f.bridge.currentPage, "images")
        compare(f.bridge.unsavedPages, [])

        f.bridge.currentPage = "tools"
        select(f.page, "display")
        typeInto(find(f.page, "qml-tools-display-refresh-interval"), "900")
        verify(!f.bridge.navigateTo("analysis"))
        tryVerify(() => dialog.opened)
        mouseClick(find(f.page, "qml-tools-unsaved-discard"))
        tryVerify(() => !dialog.visible)
        compare(f.bridge.currentPage, "analysis")
        compare(find(f.page, "qml-tools-display-panel").draft.refreshIntervalMs, 500)
        compare(callsNamed(f.tools, "saveCategory").length, 2)
    }

    // Each row makes its panel dirty and says what the save sends.
    function test_save_data() {
        return [
            { tag: "display", item: "display", field: "qml-tools-display-refresh-interval", text: "800",
              category: "display", draft: { showCommandHistory: false, refreshIntervalMs: 800, preferredResolution: 2048 } },
            { tag: "resolution", item: "resolutionCalibration", field: "qml-tools-resolution-sample-0-fwhmEv", text: "131",
              category: "resolutionCalibration",
              draft: { samples: [{ energyKev: 5.9, fwhmEv: 131 }], epsilonEv: 3.8, fanoFactor: 0.12, refEnergyEv: 5895,
                       refFwhmEv: 129, noiseFwhmEv: 0 } },
            { tag: "dead-time", item: "deadTimeCalibration", field: "qml-tools-deadtime-sample-0-ocrCps", text: "800",
              category: "deadTimeCalibration",
              draft: { model: "nonparalyzable", deadTimeUs: 2, samples: [{ icrCps: 1000, ocrCps: 800 }] } },
            { tag: "pulse-shaping", item: "pulseShaping", field: "qml-tools-cmd-field-fs", text: "80", category: "instrument",
              draft: { tuning: { slowPeakWidth: 100, slowFlatWidth: 50, fastPeakWidth: 20, fastFlatWidth: 10,
                                 digitalOffset: 210, fs: 80 } } },
            { tag: "handshake", item: "handshakeSession", field: "qml-tools-cmd-field-appSessionId",
              text: "18446744073709551615", category: "instrument",
              draft: { tuning: { appSessionId: "18446744073709551615" } } }
        ]
    }

    function test_save(data) {
        for (const answer of [true, false]) {
            const f = makePage()
            f.tools.answers = { saveCategory: answer }
            select(f.page, data.item)
            const save = find(f.page, "qml-tools-save-button")
            verify(!save.enabled)
            typeInto(find(f.page, data.field), data.text)
            verify(f.page.currentDirty)
            verify(save.enabled)
            mouseClick(save)
            const calls = callsNamed(f.tools, "saveCategory")
            compare(calls.length, 1)
            compare(calls[0].args[0], data.category)
            compare(JSON.stringify(calls[0].args[1]), JSON.stringify(data.draft))
            compare(f.page.currentDirty, !answer)
            compare(f.page.footerStatus, answer ? "已保存当前分类设置" : "当前分类后端未接入，未写入 settings.xml")
        }
    }

    function test_save_and_reset_without_tools_handler() {
        const f = makePage(false)
        select(f.page, "display")
        typeInto(find(f.page, "qml-tools-display-refresh-interval"), "800")
        mouseClick(find(f.page, "qml-tools-save-button"))
        compare(f.page.footerStatus, "当前分类后端未接入，未写入 settings.xml")
        verify(f.page.currentDirty)
        mouseClick(find(f.page, "qml-tools-reset-button"))
        verify(!f.page.currentDirty)
        compare(find(f.page, "qml-tools-display-panel").draft.refreshIntervalMs, 1000)
    }

    function test_reset_data() {
        return [
            { tag: "returned map", answer: { refreshIntervalMs: 2000, preferredResolution: 4096 }, interval: 2000, resolution: 4096 },
            { tag: "empty answer", answer: {}, interval: 500, resolution: 2048 }
        ]
    }

    function test_reset(data) {
        const f = makePage()
        f.tools.answers = { resetCategory: data.answer }
        select(f.page, "display")
        typeInto(find(f.page, "qml-tools-display-refresh-interval"), "800")
        mouseClick(find(f.page, "qml-tools-reset-button"))
        compare(callsNamed(f.tools, "resetCategory")[0].args, ["display"])
        const panel = find(f.page, "qml-tools-display-panel")
        compare(panel.draft.refreshIntervalMs, data.interval)
        compare(panel.draft.preferredResolution, data.resolution)
        verify(!panel.dirty)
        compare(f.page.footerStatus, "已恢复当前分类默认值")
    }

    function test_reset_of_a_command_panel_reads_the_returned_tuning() {
        const f = makePage()
        f.tools.answers = { resetCategory: { tuning: { redFactorDac1: 1, redFactorDac2: 1, pgReverseX: 0, pgReverseY: 1 } } }
        select(f.page, "imagePgAdvanced")
        typeInto(find(f.page, "qml-tools-cmd-field-redFactorDac1"), "4")
        mouseClick(find(f.page, "qml-tools-reset-button"))
        compare(callsNamed(f.tools, "resetCategory")[0].args, ["instrument"])
        const panel = find(f.page, "qml-tools-image-pg-advanced-panel")
        compare(JSON.stringify(panel.draft), JSON.stringify({ pgReverseX: 0, pgReverseY: 1, redFactorDac1: 1, redFactorDac2: 1 }))
        compare(find(panel, "qml-tools-cmd-field-pgReverseY").text, "1")
    }

    function test_footer() {
        const f = makePage()
        const status = find(f.page, "qml-tools-footer-status")
        const save = find(f.page, "qml-tools-save-button")
        const reset = find(f.page, "qml-tools-reset-button")
        compare(status.text, "与已保存设置一致（本页修改需点「保存」生效）")
        verify(Qt.colorEqual(status.color, tokens.palette.textMuted))
        verify(!save.enabled)
        verify(reset.enabled)
        const tip = find(f.page, "qml-tools-save-tooltip")
        compare(tip.delay, 200)
        mouseMove(save, save.width / 2, save.height / 2)
        tryCompare(tip, "visible", true)
        compare(tip.text, "当前无未保存修改")

        typeInto(find(f.page, "qml-tools-instrument-threshold"), "1600")
        compare(status.text, "有未保存修改，点「保存」写入设置")
        verify(Qt.colorEqual(status.color, tokens.palette.warning600))
        verify(save.enabled)
        verify(!tip.visible)
        f.page.footerStatus = "已恢复当前分类默认值"
        compare(status.text, "已恢复当前分类默认值")

        select(f.page, "system")
        verify(!save.enabled)
        verify(!reset.enabled)
        mouseClick(reset)
        compare(callsNamed(f.tools, "resetCategory").length, 0)
    }

    // The sample-parameter panel has no draft: save and reset leave it and the handler alone.
    function test_sample_param_item() {
        const f = makePage()
        f.profiles.activeProfile = { profileId: "lab", sampleParam: { coarseGainIndex: 4, max531: "1000" } }
        select(f.page, "sampleParam")
        const panel = find(f.page, "qml-tools-sample-param-panel")
        compare(panel.profileId, "lab")
        compare(find(panel, "qml-sample-param-max531").text, "1000")
        verify(!find(f.page, "qml-tools-save-button").enabled)
        mouseClick(find(f.page, "qml-tools-reset-button"))
        compare(callsNamed(f.tools, "resetCategory").length, 0)
        f.page.save()
        compare(callsNamed(f.tools, "saveCategory").length, 0)
        compare(f.page.footerStatus, "")
    }

    function test_browse_data() {
        return [{ tag: "chosen", answer: "/mnt/导出", expected: "/mnt/导出" },
                { tag: "cancelled", answer: "", expected: "/data/exports" }]
    }

    function test_browse(data) {
        const f = makePage()
        f.tools.answers = { browseForDirectory: data.answer }
        select(f.page, "storage")
        const browse = find(f.page, "qml-tools-storage-browse")
        verify(browse.enabled)
        mouseClick(browse)
        compare(callsNamed(f.tools, "browseForDirectory")[0].args, ["/data/exports"])
        compare(find(f.page, "qml-tools-storage-export-directory").text, data.expected)
        const panel = find(f.page, "qml-tools-storage-panel")
        compare(panel.draft.exportDirectory, data.expected)
        compare(panel.dirty, data.answer.length > 0)

        const bare = makePage(false)
        select(bare.page, "storage")
        verify(!find(bare.page, "qml-tools-storage-browse").enabled)
    }
}
