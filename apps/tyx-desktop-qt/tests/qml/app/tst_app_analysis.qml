import QtQuick
import QtTest
import TyxDesktop

// The analysis page and the element-selection dialog on the real application: a project whose
// point carries a stored spectrum result is reopened, its object analysed, quantified, batch
// analysed, and its element selection narrowed to the detected elements and stored.
TestCase {
    id: testCase
    name: "AppAnalysis"

    Component { id: mainComponent; Main {} }

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const found = qmlTestUtils.findByObjectName(root, name)
        verify(found, name)
        return found
    }

    function createProject(bridge, name) {
        const request = { displayName: name, saveLocation: qmlTestUtils.homePath(), sampleName: "钢样", sampleTiltDeg: "0" }
        verify(bridge.projectActions.createProject(JSON.stringify(request)), name)
        return String(bridge.projectActions.projectOverviewSnapshot.projectRoot)
    }

    function entryState(bridge, symbol) {
        const entry = bridge.elementSelectionEntries().find(e => e.symbol === symbol)
        return entry ? entry.userState + "/" + entry.systemState : "absent"
    }

    // A fresh installation: the detector width, beam energy and take-off angle the page shows are
    // the handler's, which come from the settings' defaults, and the page's own fallback (no
    // handler) is the same C++ value. Runs first, before another test stores other values.
    function test_a_fresh_install_shows_the_settings_defaults() {
        const window = createTemporaryObject(mainComponent, null)
        verify(window)
        tryCompare(window.contentItem, "height", 1000)
        const bridge = window.bridge
        const analysis = bridge.analysisActions
        createProject(bridge, "默认值")
        verify(bridge.navigateTo("analysis"))
        const page = find(window, "qml-analysis-page")
        tryVerify(() => !find(window, "qml-analysis-no-project-gate").visible)

        compare(analysis.beamEnergyKev, 20)
        compare(analysis.takeoffAngleDeg, 35)
        compare(analysis.advancedTuning.detectorFwhm, 129)
        const params = find(window, "qml-analysis-quant-params")
        compare(params.beamEnergyKev, analysis.beamEnergyKev)
        compare(params.takeoffAngleDeg, analysis.takeoffAngleDeg)
        page.openIdentifySettings()
        compare(find(page, "qml-analysis-adv-detectorFwhm").text, String(analysis.advancedTuning.detectorFwhm))
        compare(InstrumentDefaults.beamEnergyKev, analysis.beamEnergyKev)
        compare(InstrumentDefaults.takeoffAngleDeg, analysis.takeoffAngleDeg)
        compare(InstrumentDefaults.detectorFwhmEv, analysis.advancedTuning.detectorFwhm)
    }

    function test_reopened_project_on_the_analysis_page() {
        const window = createTemporaryObject(mainComponent, null)
        verify(window)
        tryCompare(window.contentItem, "height", 1000)
        const bridge = window.bridge
        const analysis = bridge.analysisActions

        // Two points drawn in one project; their stored results written while another project is open.
        const root = createProject(bridge, "钢样分析")
        verify(root.length > 0)
        for (const id of ["p-1", "p-2"])
            bridge.imageActions.upsertRoiOverlay({ roiId: id, kind: "roi", shape: "point", x1: 10, y1: 10, x2: 0, y2: 0,
                                                   imageWidth: 512, imageAssetId: "asset-1" })
        createProject(bridge, "另一个")
        verify(storedSpectrumHost.storeSteelSpectrum(root, "p-1", 10))
        verify(storedSpectrumHost.storeSteelSpectrum(root, "p-2", 12))
        verify(bridge.projectActions.openProject(root))

        verify(bridge.navigateTo("analysis"))
        const page = find(window, "qml-analysis-page")
        tryVerify(() => !find(window, "qml-analysis-no-project-gate").visible)
        // The positioners of a page shown a moment ago place their items with the next frame.
        waitForRendering(window.contentItem)

        // The tree lists the object; selecting it draws its spectrum and identification rows (the
        // fit comes with the quantification).
        mouseClick(find(window, "qml-analysis-profile-row-p-1"))
        tryCompare(analysis, "selectedProfileId", "p-1")
        const chart = find(window, "qml-analysis-main-chart")
        compare(chart.measuredCounts.length, 2048)
        tryVerify(() => !analysis.selectionAnalysisRunning, 20000)
        verify(page.activeIdentificationRows.some(r => r.element === "Fe"), "Fe identified")
        compare(find(window, "qml-analysis-current-object-facts").text, "点 · 2048 道 · 活时间 10 s")

        // Method tabs: each pick recomputes inside the handler and says whether the results changed.
        const params = find(window, "qml-analysis-quant-params")
        if (page.activeQuantMethod === "zaf")
            mouseClick(find(params, "qml-analysis-method-tab-standard"))
        mouseClick(find(params, "qml-analysis-method-tab-zaf"))
        compare(page.activeQuantMethod, "zaf")
        // The outcome is told when the background analysis has ended.
        tryVerify(() => !analysis.selectionAnalysisRunning, 20000)
        tryVerify(() => /^点1 (已用ZAF 法重新定量（结果已更新）|改用ZAF 法：)/.test(page.quickActionToast), 5000,
                  page.quickActionToast)
        verify(page.activeQuantRows.some(r => r.element === "Fe"), "Fe quantified")
        verify(page.activeHasFittedSpectrum && find(window, "qml-analysis-spectrum-panel").fittedCounts.length === 2048, "fit")
        mouseClick(find(params, "qml-analysis-method-tab-fp"))
        compare(analysis.analysisMethod, "fp")
        tryVerify(() => !analysis.selectionAnalysisRunning, 20000)
        tryVerify(() => /^点1 (已用FP 法（φρz）重新定量（结果已更新）|改用FP 法（φρz）：)/.test(page.quickActionToast), 5000,
                  page.quickActionToast)

        // Analyse-all shows its progress on its button and ends; the other point is analysed.
        const analyzeText = find(window, "qml-analysis-analyze-all-text")
        const shown = []
        const watcher = () => shown.push(analyzeText.text)
        analysis.analyzeBatchProgressChanged.connect(watcher)
        mouseClick(find(window, "qml-analysis-analyze-all-button"))
        tryVerify(() => !analysis.analyzeBatchRunning, 20000)
        analysis.analyzeBatchProgressChanged.disconnect(watcher)
        verify(shown.indexOf("分析中 0/1") >= 0, shown)
        compare(shown[shown.length - 1], "全部分析")
        tryVerify(() => find(window, "qml-analysis-profile-status-p-2").text === "已分析", 5000)

        // "周期表" opens the dialog; including only the detected elements turns the banner green and
        // is stored with the project.
        mouseClick(find(window, "qml-analysis-tool-element-selection"))
        const dialog = find(window, "qml-element-selection-drawer")
        tryVerify(() => dialog.opened)
        const panel = find(window, "qml-analysis-element-selection")
        // Nothing included yet: blind identification over the whole table.
        verify(!panel.constraintActive)
        verify(panel.detectedSymbols.indexOf("Fe") >= 0, "Fe detected: " + panel.detectedSymbols)
        const detected = panel.detectedSymbols.slice()
        mouseClick(find(window, "qml-analysis-suggest-from-detected"))
        compare(panel.includedSymbols, detected)
        verify(panel.constraintActive)
        verify(Qt.colorEqual(find(window, "qml-analysis-constraint-banner").color, "#ECFDF5"))
        compare(panel.selectedSymbol, detected[0])
        // Every change is stored and re-analyses the object at once: Shift-click excludes Fe from
        // the quantification, the menu's "包含" brings it back.
        let republished = 0
        const counter = () => ++republished
        analysis.analysisSnapshotChanged.connect(counter)
        mouseClick(find(window, "qml-analysis-element-Fe"), 5, 5, Qt.LeftButton, Qt.ShiftModifier)
        verify(panel.excludedSymbols.indexOf("Fe") >= 0, "Fe excluded")
        tryVerify(() => republished > 0 && !analysis.selectionAnalysisRunning, 20000, "re-analysed after the exclusion")
        verify(!page.activeQuantRows.some(r => r.element === "Fe"), "Fe out of the quantification")
        republished = 0
        mouseClick(find(window, "qml-analysis-element-Fe"), 5, 5, Qt.RightButton)
        const menu = find(window, "qml-analysis-element-state-menu")
        tryVerify(() => menu.opened)
        mouseClick(find(window, "qml-analysis-element-menu-include"))
        tryVerify(() => republished > 0 && !analysis.selectionAnalysisRunning, 20000, "re-analysed after the inclusion")
        verify(page.activeQuantRows.some(r => r.element === "Fe"), "Fe quantified again")
        analysis.analysisSnapshotChanged.disconnect(counter)
        compare(panel.includedSymbols, detected)
        mouseClick(find(window, "qml-element-selection-dialog-close"))
        tryVerify(() => !dialog.visible)

        // The selection is in project.xml, and reopening the project brings it back.
        const text = qmlTestUtils.readTextFile(root + "/project.xml")
        for (const symbol of detected)
            verify(new RegExp('<element symbol="' + symbol + '"[^>]*userState="include"').test(text), symbol)
        verify(/<element symbol="Ni"[^>]*userState="unselected"/.test(text), "Ni")
        // Another project with everything unselected, then this one again.
        createProject(bridge, "第三个")
        bridge.elementSelectionActions.setElementStates(bridge.elementSelectionEntries().map(e => e.symbol), "unselected")
        verify(bridge.elementSelectionEntries().every(e => e.userState === "unselected"))
        const stored = s => detected.indexOf(s) >= 0 ? "include" : "unselected"
        verify(bridge.projectActions.openProject(root))
        for (const entry of bridge.elementSelectionEntries())
            compare(entry.userState, stored(entry.symbol), entry.symbol)

        // So do both objects' results, without analysing them again: the stored figures at once,
        // the fit computed behind them with the progress on the analyse-all button.
        verify(analysis.analyzeBatchRunning)
        verify(/^分析中 /.test(analyzeText.text), analyzeText.text)
        mouseClick(find(window, "qml-analysis-profile-row-p-1"))
        tryCompare(analysis, "selectedProfileId", "p-1")
        compare(analysis.analysisSnapshot.analysisMethod, "fp")
        verify(page.activeQuantRows.some(r => r.element === "Fe" && r.mass > 0), "Fe quantified after reopening")
        tryVerify(() => !analysis.analyzeBatchRunning, 20000)
        for (const id of ["p-1", "p-2"])
            tryVerify(() => find(window, "qml-analysis-profile-status-" + id).text === "已分析", 5000)
        verify(page.activeHasFittedSpectrum, "fit back")
    }
}
