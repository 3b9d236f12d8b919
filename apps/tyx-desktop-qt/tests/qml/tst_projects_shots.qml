import QtQuick
import QtTest
import TyxDesktop
import "fixtures"

// Screenshots of the projects page on the fixture bridge: the creation form on each tab with its
// errors shown, and the information dialog of the open project with its detail rows. Saved under
// <build>/qml-shots for review.
TestCase {
    id: testCase
    name: "ProjectsShots"

    Component { id: mainComponent; Main {} }
    Component { id: bridgeComponent; ShotBridge {} }
    Tokens { id: tokens }

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const found = qmlTestUtils.findByObjectName(root, name)
        verify(found, name)
        return found
    }

    function createWindow() {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const window = createTemporaryObject(mainComponent, null, { bridge: bridge })
        verify(window)
        tryCompare(window.contentItem, "height", 1000)
        return window
    }

    function save(window, name) {
        waitForRendering(window.contentItem)
        const image = grabImage(window.contentItem)
        compare([image.width, image.height], [1536, 1000])
        image.save(qmlTestUtils.shotPath(name))
        return image
    }

    function test_form_tabs_with_errors_data() {
        return [{ tag: "project-tab", blankName: true }, { tag: "sample-tab", blankName: false }]
    }

    function test_form_tabs_with_errors(data) {
        const window = createWindow()
        const form = find(window, "qml-welcome-create-form")
        if (!data.blankName) {
            form.projectName = "铝合金断口分析"
            form.saveLocation = "/data/projects"
        }
        form.sampleLength = "-3"
        verify(!form.submitCreateProject())
        compare(form.activeTab, data.blankName ? 0 : 1)
        verify(find(form, "qml-welcome-create-error-summary").visible)
        const image = save(window, "projects-form-" + data.tag)
        // The three recent cards are drawn: the unavailable one dimmed.
        verify(find(window, "qml-project-card-p-usb").opacity < 1)
        verify(find(window, "qml-project-current-badge-p-al").visible)
    }

    function test_information_dialog() {
        const window = createWindow()
        const page = find(window, "qml-projects-page")
        page.selectAndShow("p-al")
        const dialog = find(window, "qml-projects-info-dialog")
        tryVerify(() => dialog.opened)
        verify(find(dialog, "qml-projects-detail-delete-2").enabled)
        verify(find(dialog, "qml-project-save-description").visible)
        save(window, "projects-info-dialog")
    }
}
