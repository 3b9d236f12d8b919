import QtQuick
import QtQuick.Controls
import QtTest
import TyxDesktop
import "reach.js" as Reach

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

    function verifyReachable(window, item, what) {
        const wrong = Reach.problem(window, find(window, "qml-global-bottom-bar"), item)
        verify(wrong === "", what + ": " + wrong)
    }
    function verifyBarShown(bar, what) {
        compare(bar.policy, ScrollBar.AlwaysOn, what)
        verify(bar.visible, what)
        tryVerify(() => bar.contentItem.opacity > 0, 2000, what)
    }

    // At the smallest window size and at the default one, the controls near the bottom of the
    // tools, images and projects pages show whole above the footer (after scrolling where the
    // page scrolls, with its bar shown), and a click on them does what they say.
    function test_reach_of_bottom_controls_data() {
        return [{ tag: "1280x800", width: 1280, height: 800 }, { tag: "1536x1000", width: 1536, height: 1000 }]
    }

    function test_reach_of_bottom_controls(data) {
        const window = createTemporaryObject(mainComponent, null)
        verify(window)
        window.width = data.width
        window.height = data.height
        tryCompare(window.contentItem, "height", data.height)
        const bridge = window.bridge

        // Tools: the last entry of the navigation list opens the device profiles.
        verify(bridge.navigateTo("tools"))
        const navigation = find(window, "qml-tools-navigation-scroll")
        const entry = find(window, "qml-tools-category-item-deviceProfiles")
        if (navigation.contentHeight > navigation.height)
            verifyBarShown(navigation.ScrollBar.vertical, "tools navigation bar")
        verify(Reach.reveal(entry), "设备连接档案 can be scrolled to")
        waitForRendering(window.contentItem)
        verifyReachable(window, entry, "设备连接档案")
        mouseClick(entry)
        compare(bridge.currentPage, "deviceProfiles")

        // Projects: the create buttons of both tabs, with the red summary shown beside them.
        verify(bridge.navigateTo("projects"))
        const projectTabButton = find(window, "qml-welcome-create-button-project-tab")
        waitForRendering(window.contentItem)
        verifyReachable(window, projectTabButton, "创建项目 (项目信息)")
        mouseClick(projectTabButton)
        const summary = find(window, "qml-welcome-create-error-summary")
        tryVerify(() => summary.visible)
        verifyReachable(window, projectTabButton, "创建项目 (项目信息) under the summary")
        verify(!Reach.intersects(Reach.windowRect(summary), Reach.windowRect(projectTabButton)), "summary clear of the button")
        mouseClick(find(window, "qml-welcome-sample-tab"))
        const sampleButton = find(window, "qml-welcome-create-button")
        const sampleScroll = find(window, "qml-welcome-sample-scroll")
        tryVerify(() => sampleButton.visible)
        // The tab lays out its form on the next frame.
        waitForRendering(window.contentItem)
        if (sampleScroll.contentHeight > sampleScroll.height)
            verifyBarShown(sampleScroll.ScrollBar.vertical, "sample form bar")
        verify(Reach.reveal(sampleButton), "创建项目 can be scrolled to")
        waitForRendering(window.contentItem)
        verifyReachable(window, sampleButton, "创建项目 (样品信息)")
        // Field errors under the size rows push the buttons down rather than run into them.
        for (const name of ["length", "width", "thickness"])
            find(window, "qml-welcome-sample-" + name + "-field").text = "x"
        mouseClick(sampleButton)
        mouseClick(find(window, "qml-welcome-sample-tab"))
        waitForRendering(window.contentItem)
        const previousButton = find(window, "qml-welcome-previous-button")
        for (const name of ["length", "width", "thickness"]) {
            const error = find(window, "qml-welcome-sample-" + name + "-error")
            tryVerify(() => error.visible && error.text !== "", 2000, name)
            for (const button of [sampleButton, previousButton])
                verify(!Reach.intersects(Reach.windowRect(error), Reach.windowRect(button)), name + " error clear of " + button.objectName)
        }
        verify(Reach.reveal(sampleButton), "创建项目 with field errors can be scrolled to")
        waitForRendering(window.contentItem)
        verifyReachable(window, sampleButton, "创建项目 (样品信息) with field errors")
        verify(!Reach.intersects(Reach.windowRect(summary), Reach.windowRect(sampleButton)), "summary clear of the button")

        // Images: the last export action, in a project without an image, answers with a toast.
        verify(bridge.projectActions.createProject(JSON.stringify({ displayName: "布局 " + data.tag,
                                                                     saveLocation: String(appTestHome),
                                                                     sampleName: "样品", areaName: "区域" })))
        verify(bridge.navigateTo("images"))
        const page = find(window, "qml-images-page")
        tryVerify(() => !find(page, "qml-images-no-project-gate").visible)
        const copy = find(page, "qml-images-action-copy")
        waitForRendering(window.contentItem)
        verifyReachable(window, copy, "复制到剪贴板")
        verifyReachable(window, find(page, "qml-images-actual-size-button"), "实际大小")
        page.toastText = ""
        mouseClick(copy)
        tryVerify(() => page.toastText !== "", 3000, "the click reached the button")

        // Acquisition: both rows of panels end above the footer.
        const point = { roiId: "p-" + data.tag, kind: "roi", shape: "point", name: "点1", x1: 100, y1: 100, x2: 100,
                        y2: 100, imageAssetId: "live-acquisition", imageWidth: 512, imageHeight: 512,
                        geometry: { shape: "point", x1: 100, y1: 100, x2: 100, y2: 100, valid: true } }
        verify(String(bridge.imageActions.upsertRoiOverlay(point).roiId) !== "")
        verify(bridge.navigateTo("acquisition"))
        const acquisition = find(window, "qml-acquisition-page")
        tryVerify(() => find(acquisition, "qml-acquisition-work-area").visible)
        waitForRendering(window.contentItem)
        for (const name of ["qml-acquisition-start-button", "qml-acquisition-bottom-row", "qml-acquisition-spectrum-canvas"])
            verifyReachable(window, find(acquisition, name), name)

        // Report centre: the preview's page buttons and the export.
        verify(bridge.navigateTo("reportCenter"))
        waitForRendering(window.contentItem)
        for (const name of ["qml-report-preview-next-page", "qml-report-preview-page-setup", "qml-report-export-button"])
            verifyReachable(window, find(window, name), name)
        verify(bridge.navigateTo("projects"))
    }
}
