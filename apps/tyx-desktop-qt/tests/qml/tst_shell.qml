import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The shell: one page per id, the element-selection entries, the About and Help dialogs, and
// the guard that stops running work before the application quits.
TestCase {
    id: testCase
    name: "PlatformShell"
    width: 1536
    height: 1000
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: shellComponent; PlatformShell {} }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: acquisitionComponent; FakeAcquisitionActions {} }
    Component { id: imageComponent; FakeImageActions {} }
    Component { id: oscilloscopyComponent; FakeOscilloscopyActions {} }
    Component { id: spyComponent; SignalSpy {} }
    Component { id: bareBridgeComponent; QtObject { property string currentPage: "projects" } }

    function init() {
        failOnWarning(/.*/)
    }

    function createShell(bridge) {
        const shell = createTemporaryObject(shellComponent, testCase,
                                            { bridge: bridge, tokens: tokens, width: 1536, height: 1000 })
        verify(shell)
        return shell
    }

    function find(root, name) {
        const found = qmlTestUtils.findByObjectName(root, name)
        verify(found, name)
        return found
    }

    readonly property var pageNames: ["qml-projects-page", "qml-images-page", "qml-acquisition-page",
        "qml-analysis-page", "qml-report-page", "qml-tools-page", "qml-device-profiles-page",
        "qml-oscilloscope-page", "qml-about-page", "qml-tyx-workspace-page"]

    function test_page_area_data() {
        return [
            { tag: "projects", shown: "qml-projects-page" },
            { tag: "images", shown: "qml-images-page" },
            { tag: "acquisition", shown: "qml-acquisition-page" },
            { tag: "analysis", shown: "qml-analysis-page" },
            { tag: "reportCenter", shown: "qml-report-page" },
            { tag: "tools", shown: "qml-tools-page" },
            { tag: "deviceProfiles", shown: "qml-device-profiles-page" },
            { tag: "oscilloscope", shown: "qml-oscilloscope-page" },
            { tag: "about", shown: "qml-about-page" },
            { tag: "sessionHub", shown: "qml-tyx-workspace-page" },
            { tag: "projectCreate", shown: "qml-tyx-workspace-page" },
            { tag: "tyxWorkspace", shown: "qml-tyx-workspace-page" }
        ]
    }

    function test_page_area(data) {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const shell = createShell(bridge)
        const before = find(shell, data.shown)
        verify(bridge.navigateTo(data.tag))
        for (const name of pageNames)
            compare(find(shell, name).visible, name === data.shown, name)
        // Created once: the page is the same object after leaving and coming back.
        bridge.navigateTo(data.tag === "projects" ? "images" : "projects")
        verify(!before.visible)
        bridge.navigateTo(data.tag)
        compare(find(shell, data.shown), before)
        verify(before.visible)
        compare(before.height, 1000 - 80 - 32)
        compare(before.mapToItem(shell, 0, 0).y, 80)
    }

    function test_navigation_ids() {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const shell = createShell(bridge)
        verify(bridge.navigateTo("  images  "))
        verify(find(shell, "qml-images-page").visible)
        verify(!bridge.navigateTo("nowhere"))
        verify(!bridge.navigateTo("   "))
        compare(bridge.currentPage, "images")
        verify(find(shell, "qml-images-page").visible)
    }

    function countStates(entries) {
        const counts = { include: 0, exclude: 0, missing: 0 }
        for (const entry of entries)
            counts[entry.state] += 1
        return counts
    }

    function cellOf(entries, symbol) {
        for (const entry of entries)
            if (entry.symbol === symbol)
                return entry
        return null
    }

    function test_periodic_layout() {
        const shell = createShell(null)
        const elements = shell.periodicElements
        compare(elements.length, 118)
        compare(countStates(elements), { include: 46, exclude: 3, missing: 69 })
        for (const symbol of ["P", "Ti", "U"])
            compare(cellOf(elements, symbol).state, "exclude")
        const cells = [
            ["H", 0, 0], ["He", 0, 17], ["Li", 1, 0], ["B", 1, 12], ["Ne", 1, 17], ["Al", 2, 12],
            ["K", 3, 0], ["Kr", 3, 17], ["Xe", 4, 17], ["Cs", 5, 0], ["Ba", 5, 1], ["Hf", 5, 3], ["Rn", 5, 17],
            ["Fr", 6, 0], ["Rf", 6, 3], ["Og", 6, 17], ["La", 8, 3], ["Lu", 8, 17], ["Ac", 9, 3], ["Lr", 9, 17]
        ]
        for (const cell of cells) {
            const entry = cellOf(elements, cell[0])
            compare([entry.row, entry.column], [cell[1], cell[2]], cell[0])
        }
        // Rows 5 and 6 leave column 2 empty; no two elements share a cell.
        const taken = {}
        for (const entry of elements) {
            verify(!((entry.row === 5 || entry.row === 6) && entry.column === 2), entry.symbol)
            const key = entry.row + ":" + entry.column
            verify(taken[key] === undefined, key)
            taken[key] = entry.symbol
        }
        compare(Object.keys(elements[0]).sort(), ["column", "row", "state", "symbol"])
    }

    function test_selection_entries() {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const answer = [{ symbol: "Fe", atomicNumber: 26, state: "include", userState: "include",
                          systemState: "detected" }]
        bridge.answers = { elementSelectionEntries: answer }
        const shell = createShell(bridge)
        compare(shell.elementSelectionEntries.length, 1)
        compare(shell.elementSelectionEntries[0].symbol, "Fe")
        // An empty answer restores the built-in layout.
        bridge.answers = { elementSelectionEntries: [] }
        bridge.elementSelectionChanged()
        compare(shell.elementSelectionEntries.length, 118)
        bridge.answers = { elementSelectionEntries: answer }
        bridge.elementSelectionChanged()
        compare(shell.elementSelectionEntries.length, 1)
        const fetches = bridge.calls.filter(call => call.name === "elementSelectionEntries").length
        compare(fetches, 3)
        // A bridge without the method.
        const bare = createTemporaryObject(bareBridgeComponent, testCase)
        compare(createShell(bare).elementSelectionEntries.length, 118)
    }

    function test_about_dialog() {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const shell = createShell(bridge)
        const dialog = find(shell, "qml-about-dialog")
        verify(!dialog.visible)
        bridge.showAboutDialog()
        tryVerify(() => dialog.opened)
        compare(dialog.width, 560)
        compare(dialog.x, Math.round((1536 - 560) / 2))
        verify(dialog.height <= 1000 - 48)
        compare(find(shell, "qml-about-dialog-title").text, "TYX 能谱分析系统")
        compare(find(shell, "qml-about-dialog-version").text, "2.3.1")
        compare(find(shell, "qml-about-dialog-build-revision").text, "构建 9f3c2e1")
        mouseClick(find(shell, "qml-about-dialog-close"))
        tryVerify(() => !dialog.visible)
        // A press outside closes it too.
        bridge.showAboutDialog()
        tryVerify(() => dialog.opened)
        mouseClick(testCase, 5, 5)
        tryVerify(() => !dialog.visible)
    }

    function test_help_dialog() {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const shell = createShell(bridge)
        const dialog = find(shell, "qml-help-dialog")
        mouseClick(find(shell, "qml-main-help-button"))
        tryVerify(() => dialog.opened)
        compare(dialog.width, 620)
        compare(find(shell, "qml-help-dialog-title").text, "使用帮助")
        // The connect tip sends the user to the button the projects page really has.
        verify(dialog.tips[0].indexOf("项目页右上角点「连接设备」") >= 0, dialog.tips[0])
        const connect = find(shell, "qml-projects-header-connect-device")
        verify(Array.prototype.some.call(connect.children, child => child.text === "连接设备"))
        mouseClick(find(shell, "qml-help-dialog-close"))
        tryVerify(() => !dialog.visible)
    }

    // ---- quitting ----

    function createRunningShell() {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        bridge.acquisitionActions = createTemporaryObject(acquisitionComponent, testCase)
        bridge.imageActions = createTemporaryObject(imageComponent, testCase)
        bridge.oscilloscopyActions = createTemporaryObject(oscilloscopyComponent, testCase)
        const shell = createShell(bridge)
        const spy = createTemporaryObject(spyComponent, testCase, { target: shell, signalName: "quitRequested" })
        return { bridge: bridge, shell: shell, spy: spy }
    }

    function test_close_without_run_quits_at_once() {
        const setup = createRunningShell()
        mouseClick(find(setup.shell, "qml-main-window-close"))
        compare(setup.spy.count, 1)
        verify(!find(setup.shell, "qml-main-quit-confirm-dialog").visible)
    }

    // Unsaved edits hold the quit until their page has answered; then it goes on.
    function test_close_with_unsaved_edits_waits_for_their_page() {
        const setup = createRunningShell()
        setup.bridge.setPageUnsaved("tools", true)
        let asked = []
        setup.bridge.leaveRequested.connect((page, target) => asked.push([page, target]))
        mouseClick(find(setup.shell, "qml-main-window-close"))
        compare(setup.spy.count, 0)
        compare(asked, [["tools", ""]])
        compare(setup.bridge.currentPage, "tools")
        // The page saved or discarded: the quit goes on by itself.
        setup.bridge.setPageUnsaved("tools", false)
        setup.bridge.resumeLeave()
        compare(setup.spy.count, 1)
    }

    function test_close_during_run_can_be_cancelled() {
        const setup = createRunningShell()
        setup.bridge.acquisitionActions.acquisitionRunning = true
        mouseClick(find(setup.shell, "qml-main-window-close"))
        const dialog = find(setup.shell, "qml-main-quit-confirm-dialog")
        tryVerify(() => dialog.opened)
        compare(dialog.title, "任务正在进行")
        compare(find(setup.shell, "qml-main-quit-confirm-text").text,
                "采集、扫描或抓波仍在进行。退出前将先停止并保存已采集的数据。")
        compare(find(setup.shell, "qml-main-quit-confirm-cancel").text, "取消")
        compare(find(setup.shell, "qml-main-quit-confirm-stop").text, "停止并退出")
        mouseClick(find(setup.shell, "qml-main-quit-confirm-cancel"))
        tryVerify(() => !dialog.visible)
        compare(setup.spy.count, 0)
        compare(setup.bridge.acquisitionActions.calls.length, 0)
    }

    // Each run: how it is started, which call stops it, and how the handler reports its end.
    function test_stop_and_quit_data() {
        return [
            { tag: "acquisition", start: h => h.acquisition.acquisitionRunning = true,
              handler: "acquisition", stop: "stopAcquisition",
              finish: h => {
                  h.acquisition.acquisitionRunning = false
                  // The running flag alone is not the end: the final snapshot is.
                  return () => { h.acquisition.acquisitionSnapshot = { active: false, state: "stopped" } }
              } },
            { tag: "image scan", start: h => h.image.imageScanActive = true,
              handler: "image", stop: "stopImageScan",
              finish: h => () => { h.image.imageScanActive = false } },
            { tag: "capture", start: h => h.osc.capturing = true,
              handler: "osc", stop: "cancelCapture",
              finish: h => {
                  // The device is still being stopped when the capture flag clears.
                  h.osc.waveformSnapshot = { stoppingDevice: true }
                  h.osc.capturing = false
                  return () => { h.osc.waveformSnapshot = { stoppingDevice: false, cancelled: true } }
              } },
            { tag: "waveform export", start: h => h.osc.exportSnapshot = { exporting: true },
              handler: "osc", stop: "cancelExport",
              finish: h => () => { h.osc.exportSnapshot = { exporting: false, cancelled: true } } }
        ]
    }

    function test_stop_and_quit(data) {
        const setup = createRunningShell()
        const handlers = { acquisition: setup.bridge.acquisitionActions, image: setup.bridge.imageActions,
                           osc: setup.bridge.oscilloscopyActions }
        data.start(handlers)
        verify(!setup.shell.requestQuit())
        const dialog = find(setup.shell, "qml-main-quit-confirm-dialog")
        tryVerify(() => dialog.opened)
        mouseClick(find(setup.shell, "qml-main-quit-confirm-stop"))
        compare(handlers[data.handler].calls.map(call => call.name), [data.stop])
        compare(find(setup.shell, "qml-main-quit-confirm-text").text, "正在停止并保存数据…")
        verify(find(setup.shell, "qml-main-quit-confirm-force").visible)
        const last = data.finish(handlers)
        compare(setup.spy.count, 0)
        verify(dialog.visible)
        last()
        tryCompare(setup.spy, "count", 1)
        tryVerify(() => !dialog.visible)
    }

    function test_force_quit_while_stopping() {
        const setup = createRunningShell()
        setup.bridge.acquisitionActions.acquisitionRunning = true
        setup.bridge.imageActions.imageScanActive = true
        setup.shell.requestQuit()
        const dialog = find(setup.shell, "qml-main-quit-confirm-dialog")
        tryVerify(() => dialog.opened)
        mouseClick(find(setup.shell, "qml-main-quit-confirm-stop"))
        compare(setup.bridge.acquisitionActions.calls.map(call => call.name), ["stopAcquisition"])
        compare(setup.bridge.imageActions.calls.map(call => call.name), ["stopImageScan"])
        // A second "×" while stopping changes nothing.
        verify(!setup.shell.requestQuit())
        compare(setup.spy.count, 0)
        mouseClick(find(setup.shell, "qml-main-quit-confirm-force"))
        compare(setup.spy.count, 1)
    }
}
