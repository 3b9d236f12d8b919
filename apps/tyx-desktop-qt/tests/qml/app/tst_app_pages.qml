import QtQuick
import QtTest
import TyxDesktop

// The window on the real application without a device: the six navigation buttons, the other
// six page ids, one picture per page under <build>/ui-shots, and not one QML or Qt warning.
TestCase {
    id: testCase
    name: "AppPages"

    Component { id: mainComponent; Main {} }
    Tokens { id: tokens }

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const found = qmlTestUtils.findByObjectName(root, name)
        verify(found, name)
        return found
    }

    function settle(window) {
        for (const id of ["projects", "images", "acquisition", "analysis", "reportCenter", "tools"]) {
            const button = find(window, "qml-main-nav-" + id)
            // Active, idle, or idle under the pointer of the last click.
            const targets = window.bridge.currentPage === id ? [tokens.palette.primary50]
                            : [Qt.alpha(tokens.palette.neutral50, 0), tokens.palette.neutral50]
            tryVerify(() => targets.some(target => Qt.colorEqual(button.color, target)), 5000, id)
        }
    }

    function shoot(window, page) {
        settle(window)
        const image = grabImage(window.contentItem)
        compare([image.width, image.height], [1536, 1000])
        image.save(qmlTestUtils.shotPath(page))
    }

    function test_pages() {
        const window = createTemporaryObject(mainComponent, null)
        verify(window)
        verify(window.bridge, "shellBridge")
        compare(window.bridge.currentPage, "projects")
        tryCompare(window.contentItem, "height", 1000)
        // The real bridge carries every handler.
        for (const name of ["projectActions", "analysisActions", "acquisitionActions", "imageActions",
                            "reportActions", "sessionHubActions", "deviceProfileActions", "toolsActions",
                            "elementSelectionActions", "oscilloscopyActions"])
            verify(window.bridge[name], name)

        for (const id of ["images", "acquisition", "analysis", "reportCenter", "tools", "projects"]) {
            mouseClick(find(window, "qml-main-nav-" + id))
            compare(window.bridge.currentPage, id)
            shoot(window, id)
        }
        for (const id of ["deviceProfiles", "oscilloscope", "about", "sessionHub", "projectCreate", "tyxWorkspace"]) {
            verify(window.bridge.navigateTo(id))
            compare(window.bridge.currentPage, id)
            shoot(window, id)
        }
        // Without a device every device field of the footer stays empty.
        verify(!window.bridge.deviceConnected)
        verify(!find(window, "qml-footer-key-metrics").visible)
    }
}
