import QtQuick
import QtTest
import TyxDesktop
import "fixtures"

// Screenshots of the window on a fixture-filled fake bridge: every page id and the three shell
// dialogs, saved under <build>/qml-shots for review. Checked here: the size, that the picture is
// not blank, and the 80 px navigation and 32 px footer bands; never compared byte for byte.
TestCase {
    id: testCase
    name: "Screenshots"

    Component { id: mainComponent; Main {} }
    Component { id: bridgeComponent; ShotBridge {} }
    Tokens { id: tokens }

    function init() {
        failOnWarning(/.*/)
    }

    function createWindow() {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const window = createTemporaryObject(mainComponent, null, { bridge: bridge })
        verify(window)
        tryCompare(window.contentItem, "height", 1000)
        return window
    }

    // The page buttons fade over 120 ms; the shot waits until the fade has settled.
    function waitForNavigationColours(window) {
        for (const id of ["projects", "images", "acquisition", "analysis", "reportCenter", "tools"]) {
            const button = qmlTestUtils.findByObjectName(window, "qml-main-nav-" + id)
            // Active, idle, or idle under the pointer of the last click.
            const targets = window.bridge.currentPage === id ? [tokens.palette.primary50]
                            : [Qt.alpha(tokens.palette.neutral50, 0), tokens.palette.neutral50]
            tryVerify(() => targets.some(target => Qt.colorEqual(button.color, target)), 5000, id)
        }
    }

    function checkAndSave(window, name) {
        waitForNavigationColours(window)
        const image = grabImage(window.contentItem)
        compare([image.width, image.height], [1536, 1000])
        // Navigation bar: inside it, and its bottom rule on the 80th row.
        verify(Qt.colorEqual(image.pixel(5, 40), tokens.palette.appChrome), name + " navbar " + image.pixel(5, 40))
        verify(Qt.colorEqual(image.pixel(700, 79), tokens.palette.stroke), name + " navbar rule " + image.pixel(700, 79))
        // Footer: its top rule 32 px above the bottom, and inside it.
        verify(Qt.colorEqual(image.pixel(5, 968), tokens.palette.stroke), name + " footer rule " + image.pixel(5, 968))
        verify(Qt.colorEqual(image.pixel(5, 984), tokens.palette.surface), name + " footer " + image.pixel(5, 984))
        // Not blank: a grid of samples shows several colours.
        const colours = {}
        for (let y = 10; y < 1000; y += 45)
            for (let x = 10; x < 1536; x += 61)
                colours[String(image.pixel(x, y))] = true
        verify(Object.keys(colours).length >= 3, name + " looks blank")
        image.save(qmlTestUtils.shotPath(name))
        return image
    }

    function test_pages_data() {
        return ["projects", "images", "acquisition", "analysis", "reportCenter", "tools", "deviceProfiles",
                "oscilloscope", "about", "sessionHub", "projectCreate", "tyxWorkspace"].map(id => ({ tag: id }))
    }

    function test_pages(data) {
        const window = createWindow()
        verify(window.bridge.navigateTo(data.tag))
        checkAndSave(window, "page-" + data.tag)
    }

    // The device profiles page with the active profile and another one selected, its register preview shown.
    function test_device_profiles_selected() {
        const window = createWindow()
        verify(window.bridge.navigateTo("deviceProfiles"))
        tryVerify(() => qmlTestUtils.findByObjectName(window, "qml-device-profile-row-1"))
        mouseClick(qmlTestUtils.findByObjectName(window, "qml-device-profile-row-1"))
        tryVerify(() => qmlTestUtils.findByObjectName(window, "qml-sample-param-register-row-7"))
        checkAndSave(window, "page-deviceProfiles-selected")
    }

    function test_dialogs_data() {
        return [
            { tag: "element-selection", open: b => b.showElementSelectionPanel(), dialog: "qml-element-selection-drawer" },
            // Scrolled to the selected element's card and its confusable lines.
            { tag: "element-selection-scrolled", dialog: "qml-element-selection-drawer", open: (b, w) => {
                b.showElementSelectionPanel()
                const scroll = qmlTestUtils.findByObjectName(w, "qml-analysis-element-selection-scroll")
                scroll.contentY = Math.max(0, scroll.contentHeight - scroll.height)
            } },
            { tag: "about", open: b => b.showAboutDialog(), dialog: "qml-about-dialog" },
            { tag: "help", open: (b, w) => mouseClick(qmlTestUtils.findByObjectName(w, "qml-main-help-button")),
              dialog: "qml-help-dialog" }
        ]
    }

    function test_dialogs(data) {
        const window = createWindow()
        const dialog = qmlTestUtils.findByObjectName(window, data.dialog)
        verify(dialog)
        data.open(window.bridge, window)
        tryVerify(() => dialog.opened)
        // The dim layer and the dialog cover the bands; only the size and the content are checked.
        const image = grabImage(window.contentItem)
        compare([image.width, image.height], [1536, 1000])
        const centre = image.pixel(Math.round(dialog.x + dialog.width / 2), Math.round(dialog.y + 10))
        verify(!Qt.colorEqual(centre, image.pixel(3, 3)), "dialog not drawn")
        image.save(qmlTestUtils.shotPath("dialog-" + data.tag))
    }

    // The analysis page's own layers and its gate over the fixture.
    function test_analysis_layers_data() {
        return [
            { tag: "compare", open: (page, bridge) => { page.openCompare(); page.toggleCompareId("obj-2"); page.toggleCompareId("obj-5") } },
            { tag: "identify-settings", open: page => page.openIdentifySettings() },
            { tag: "gate", open: (page, bridge) => bridge.analysisActions.hasActiveProject = false }
        ]
    }

    function test_analysis_layers(data) {
        const window = createWindow()
        verify(window.bridge.navigateTo("analysis"))
        const page = qmlTestUtils.findByObjectName(window, "qml-analysis-page")
        verify(page)
        data.open(page, window.bridge)
        checkAndSave(window, "page-analysis-" + data.tag)
    }
}
