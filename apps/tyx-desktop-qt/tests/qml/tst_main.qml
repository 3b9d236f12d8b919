import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The main window: its size, the visibility switch and the element-selection dialog.
TestCase {
    id: testCase
    name: "MainWindow"

    Component { id: mainComponent; Main {} }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: acquisitionComponent; FakeAcquisitionActions {} }

    function init() {
        failOnWarning(/.*/)
    }

    function createMain(size) {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const properties = { bridge: bridge }
        if (size) {
            properties.width = size.width
            properties.height = size.height
        }
        const window = createTemporaryObject(mainComponent, null, properties)
        verify(window)
        return window
    }

    function dialogOf(window) {
        const dialog = qmlTestUtils.findByObjectName(window, "qml-element-selection-drawer")
        verify(dialog)
        return dialog
    }

    function test_window() {
        const window = createMain()
        compare(window.objectName, "tyxMainWindow")
        compare(window.title, "TYX")
        compare(window.width, 1536)
        compare(window.height, 1000)
        compare(window.minimumWidth, 1280)
        compare(window.minimumHeight, 760)
        verify(window.visible)
        verify(window.shell)
        compare(window.tokens.fontFamily, "Arial")
    }

    function test_visibility_follows_context_property() {
        const hidden = qmlTestUtils.createWithContextProperty(mainComponent, "qmlShellVisible", false, {})
        verify(hidden)
        verify(!hidden.visible)
        hidden.destroy()
        const shown = qmlTestUtils.createWithContextProperty(mainComponent, "qmlShellVisible", true, {})
        verify(shown.visible)
        shown.destroy()
    }

    function test_dialog_size_data() {
        return [
            { tag: "default window", w: 1536, h: 1000, dw: 1160, dh: 760 },
            { tag: "minimum window", w: 1280, h: 760, dw: 1160, dh: 680 }
        ]
    }

    function test_dialog_size(data) {
        const window = createMain({ width: data.w, height: data.h })
        tryCompare(window.contentItem, "height", data.h)
        const dialog = dialogOf(window)
        window.bridge.showElementSelectionPanel()
        tryVerify(() => dialog.opened)
        compare(dialog.width, data.dw)
        compare(dialog.height, data.dh)
        compare(dialog.x, Math.round((data.w - data.dw) / 2))
        compare(dialog.y, Math.round((data.h - data.dh) / 2))
    }

    function test_dialog_recentres_on_every_request() {
        const window = createMain()
        const dialog = dialogOf(window)
        window.bridge.showElementSelectionPanel()
        tryVerify(() => dialog.opened)
        window.moveElementSelectionTo(10, 20)
        compare(dialog.x, 10)
        dialog.close()
        tryVerify(() => !dialog.visible)
        compare(dialog.x, 10)
        window.bridge.showElementSelectionPanel()
        tryVerify(() => dialog.opened)
        compare(dialog.x, 188)
        compare(dialog.y, 120)
    }

    function test_dialog_clamp_data() {
        // Window 1536 x 1000, dialog 1160 x 760.
        return [
            { tag: "far left", x: -5000, y: 100, ex: -1080, ey: 100 },
            { tag: "far right", x: 5000, y: 100, ex: 1456, ey: 100 },
            { tag: "far down", x: 0, y: 5000, ex: 0, ey: 960 },
            { tag: "above the top", x: 0, y: -30, ex: 0, ey: 0 },
            { tag: "not a number", x: "abc", y: NaN, ex: 0, ey: 0 },
            { tag: "inside", x: 33, y: 44, ex: 33, ey: 44 }
        ]
    }

    function test_dialog_clamp(data) {
        const window = createMain()
        const dialog = dialogOf(window)
        window.bridge.showElementSelectionPanel()
        tryVerify(() => dialog.opened)
        window.moveElementSelectionTo(data.x, data.y)
        compare(dialog.x, data.ex)
        compare(dialog.y, data.ey)
    }

    function test_dialog_drag_by_header() {
        const window = createMain()
        const dialog = dialogOf(window)
        window.bridge.showElementSelectionPanel()
        tryVerify(() => dialog.opened)
        const handle = qmlTestUtils.findByObjectName(window, "qml-element-selection-dialog-drag-handle")
        verify(handle)
        waitForRendering(window.contentItem)
        mousePress(handle, 20, 20)
        mouseMove(handle, 120, 70, -1, Qt.LeftButton)
        compare(dialog.x, 188 + 100)
        compare(dialog.y, 120 + 50)
        mouseMove(handle, -4000, -4000, -1, Qt.LeftButton)
        mouseRelease(handle, -4000, -4000)
        compare(dialog.x, -1160 + 80)
        compare(dialog.y, 0)
    }

    function test_dialog_closes_on_escape_only() {
        const window = createMain()
        const dialog = dialogOf(window)
        window.bridge.showElementSelectionPanel()
        tryVerify(() => dialog.opened)
        waitForRendering(window.contentItem)
        mouseClick(window.contentItem, 5, 5)
        wait(0)
        verify(dialog.opened)
        window.requestActivate()
        tryVerify(() => window.active)
        qmlTestUtils.keyClick(window, Qt.Key_Escape)
        tryVerify(() => !dialog.visible)
    }

    function test_dialog_close_button_and_body() {
        const window = createMain()
        const dialog = dialogOf(window)
        window.bridge.showElementSelectionPanel()
        tryVerify(() => dialog.opened)
        const body = dialog.contentItem
        compare(body.elements.length, 118)
        compare(body.selectionEntries.length, 118)
        compare(body.selectionActions, null)
        const close = qmlTestUtils.findByObjectName(window, "qml-element-selection-dialog-close")
        verify(close)
        compare(close.width, 28)
        compare(close.text, "×")
        const header = qmlTestUtils.findByObjectName(window, "qml-element-selection-dialog-header")
        compare(header.height, 42)
        waitForRendering(window.contentItem)
        mouseClick(close)
        tryVerify(() => !dialog.visible)
    }

    // The window's own close is refused while an acquisition runs; the shell asks first.
    // Spectra held in memory only are not dropped by closing: the window asks, offers the save
    // again, and stays while they are still unsaved.
    function test_close_asks_with_unsaved_results() {
        const window = createMain()
        window.bridge.acquisitionActions = createTemporaryObject(acquisitionComponent, testCase)
        window.bridge.acquisitionActions.hasUnsavedResults = true
        window.bridge.acquisitionActions.resultNotice = "「点1」的谱图未保存：磁盘已满。"
        window.close()
        verify(window.visible)
        const dialog = qmlTestUtils.findByObjectName(window, "qml-main-quit-confirm-dialog")
        tryVerify(() => dialog.opened)
        compare(dialog.title, "有未保存的谱图")
        verify(qmlTestUtils.findByObjectName(window, "qml-main-quit-confirm-text").text.indexOf("磁盘已满") >= 0)
        const retry = qmlTestUtils.findByObjectName(window, "qml-main-quit-confirm-stop")
        compare(retry.text, "重试保存")
        verify(qmlTestUtils.findByObjectName(window, "qml-main-quit-confirm-force").visible)
        waitForRendering(dialog.contentItem)
        mouseClick(retry)
        compare(window.bridge.acquisitionActions.calls.map(call => call.name), ["retrySave"])
        verify(dialog.opened, "still unsaved: the window stays")
        mouseClick(qmlTestUtils.findByObjectName(window, "qml-main-quit-confirm-cancel"))
        tryVerify(() => !dialog.visible)
        verify(window.visible)
    }

    function test_close_refused_during_run() {
        const window = createMain()
        window.bridge.acquisitionActions = createTemporaryObject(acquisitionComponent, testCase)
        window.bridge.acquisitionActions.acquisitionRunning = true
        window.close()
        verify(window.visible)
        const dialog = qmlTestUtils.findByObjectName(window, "qml-main-quit-confirm-dialog")
        verify(dialog)
        tryVerify(() => dialog.opened)
        compare(window.bridge.acquisitionActions.calls.length, 0)
        mouseClick(qmlTestUtils.findByObjectName(window, "qml-main-quit-confirm-cancel"))
        tryVerify(() => !dialog.visible)
        verify(window.visible)
    }
}
