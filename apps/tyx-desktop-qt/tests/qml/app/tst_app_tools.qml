import QtQuick
import QtTest
import TyxDesktop

// The tools page on the real application in a private home: categories saved from their panels,
// an energy fit saved, and every detector command value, read back after the application is
// built again on the same settings.xml.
TestCase {
    id: testCase
    name: "AppTools"

    Component { id: mainComponent; Main {} }

    // Typed into each command panel: one value per panel beside the keys stored since the page
    // came, all of them away from their defaults.
    readonly property var commandValues: [
        { item: "pulseShaping", key: "fs", text: "80", value: 80 },
        { item: "frontEndRegisters", key: "trapeziumParameter3", text: "9007199254740993", value: "9007199254740993" },
        { item: "fieldAdjust", key: "pgFieldRotX", text: "1234", value: 1234 },
        { item: "imagePgAdvanced", key: "redFactorDac1", text: "2", value: 2 },
        { item: "imagePgAdvanced", key: "redFactorDac2", text: "3", value: 3 },
        { item: "imageScanWindow", key: "imageWindowStartX", text: "100", value: 100 },
        { item: "imageScanWindow", key: "imageWindowStartY", text: "200", value: 200 },
        { item: "imageScanWindow", key: "imageWindowEndX", text: "60000", value: 60000 },
        { item: "imageScanWindow", key: "imageWindowEndY", text: "50000", value: 50000 },
        { item: "imageScanWindow", key: "imageWindowStep", text: "8", value: 8 },
        { item: "handshakeSession", key: "appSessionId", text: "18446744073709551615", value: "18446744073709551615" }
    ]
    readonly property var calibrationSamples: [{ channel: 100, energy: 1 }, { channel: 600, energy: 6 },
                                               { channel: 1100, energy: 11.5 }]

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const found = qmlTestUtils.findByObjectName(root, name)
        verify(found, name)
        return found
    }

    function openTools() {
        const window = mainComponent.createObject(null)
        verify(window)
        tryCompare(window.contentItem, "height", 1000)
        verify(window.bridge.navigateTo("tools"))
        const page = find(window, "qml-tools-page")
        return { window: window, page: page }
    }

    function finish(field, text) {
        field.text = text
        field.editingFinished()
    }

    function save(page) {
        verify(page.currentDirty, page.selectedCategory)
        mouseClick(find(page, "qml-tools-save-button"))
        compare(page.footerStatus, "已保存当前分类设置", page.selectedCategory)
        verify(!page.currentDirty)
    }

    function panel(page, id) {
        page.selectItem(id, false)
        compare(page.selectedCategory, id)
        return page.currentPanel
    }

    function test_saved_settings_survive_a_restart() {
        let f = openTools()
        const exportDirectory = appTestHome + "/导出"

        panel(f.page, "display")
        finish(find(f.page, "qml-tools-display-refresh-interval"), "750")
        save(f.page)
        panel(f.page, "library")
        finish(find(f.page, "qml-tools-library-included-elements"), "Fe,Cr")
        save(f.page)
        panel(f.page, "processing")
        finish(find(f.page, "qml-tools-processing-confidence"), "0.8")
        mouseClick(find(f.page, "qml-tools-processing-normalize"))
        save(f.page)
        panel(f.page, "templates")
        finish(find(f.page, "qml-tools-template-name"), "custom-template")
        save(f.page)
        panel(f.page, "storage")
        find(f.page, "qml-tools-storage-export-directory").text = exportDirectory
        save(f.page)

        // An energy fit on three samples, saved and then shown from the stored settings.
        const energy = panel(f.page, "calibration")
        for (let i = 0; i < 3; ++i) {
            finish(find(energy, "qml-tools-calibration-sample-" + i + "-channel"), String(calibrationSamples[i].channel))
            finish(find(energy, "qml-tools-calibration-sample-" + i + "-energy"), String(calibrationSamples[i].energy))
        }
        mouseClick(find(energy, "qml-tools-calibration-fit"))
        compare(energy.hintText, "已拟合，请保存以写入配置")
        const fitted = JSON.stringify(energy.draftSnapshot())
        const slope = find(energy, "qml-tools-calibration-c-to-e-1").text
        verify(slope !== "0", slope)
        save(f.page)
        compare(energy.hintText, "", "rebuilt from the stored settings")
        compare(JSON.stringify(energy.draftSnapshot()), fitted)

        for (const c of commandValues) {
            const p = panel(f.page, c.item)
            finish(find(p, "qml-tools-cmd-field-" + c.key), c.text)
            compare(p.draft[c.key], c.value, c.key)
            save(f.page)
            compare(p.draft[c.key], c.value, c.key + " after the reload")
        }
        const instrument = panel(f.page, "instrument")
        finish(find(instrument, "qml-tools-instrument-threshold"), "1620")
        save(f.page)

        const text = deviceTestHost.settingsText()
        verify(text.indexOf("<appSessionId>18446744073709551615</appSessionId>") >= 0, text)
        verify(text.indexOf("<imageWindowEndX>60000</imageWindowEndX>") >= 0)

        f.window.destroy()
        verify(appTestControl.restartApplication())
        f = openTools()
        const tools = f.window.bridge.toolsActions
        verify(tools)

        compare(panel(f.page, "display").draft.refreshIntervalMs, 750)
        compare(panel(f.page, "library").draft.includedElements, "Fe,Cr")
        const processing = panel(f.page, "processing")
        compare(processing.draft.autoIdConfidence, 0.8)
        compare(processing.draft.normalizeResults, false)
        compare(panel(f.page, "templates").draft.templateName, "custom-template")
        compare(panel(f.page, "storage").draft.exportDirectory, exportDirectory)
        const restored = panel(f.page, "calibration")
        compare(JSON.stringify(restored.draftSnapshot()), fitted)
        compare(find(restored, "qml-tools-calibration-c-to-e-1").text, slope)
        for (const c of commandValues) {
            const p = panel(f.page, c.item)
            compare(p.draft[c.key], c.value, c.key)
            compare(find(p, "qml-tools-cmd-field-" + c.key).text, String(c.value), c.key)
        }
        compare(panel(f.page, "instrument").draft.threshold, 1620)
        f.window.destroy()
    }
}
