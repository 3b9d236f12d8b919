import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The navigation bar: the page buttons, the menu, the trigger and the revision text.
TestCase {
    id: testCase
    name: "Navbar"
    width: 1536
    height: 300
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: navbarComponent; Navbar {} }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: spyComponent; SignalSpy {} }

    function init() {
        failOnWarning(/.*/)
    }

    function createNavbar(bridge) {
        const navbar = createTemporaryObject(navbarComponent, testCase,
                                             { bridge: bridge, tokens: tokens, width: 1536, height: 80 })
        verify(navbar)
        waitForRendering(navbar)
        return navbar
    }

    function find(root, name) {
        const found = qmlTestUtils.findByObjectName(root, name)
        verify(found, name)
        return found
    }

    function test_page_buttons_data() {
        return [
            { tag: "projects", label: "项目" }, { tag: "images", label: "图像" },
            { tag: "acquisition", label: "采集" }, { tag: "analysis", label: "分析" },
            { tag: "reportCenter", label: "报告" }, { tag: "tools", label: "工具" }
        ]
    }

    function test_page_buttons(data) {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        bridge.currentPage = "about"
        const navbar = createNavbar(bridge)
        const button = find(navbar, "qml-main-nav-" + data.tag)
        const label = find(navbar, "qml-main-nav-label-" + data.tag)
        compare(label.text, data.label)
        compare([button.width, button.height], [78, 72])
        verify(Qt.colorEqual(label.color, tokens.palette.neutral600))
        mouseClick(button)
        compare(bridge.calls.map(call => call.name), ["navigateTo"])
        compare(bridge.calls[0].args, [data.tag])
        compare(bridge.currentPage, data.tag)
        verify(Qt.colorEqual(label.color, tokens.palette.primary500))
        verify(Qt.colorEqual(button.border.color, tokens.palette.primary100))
        compare(button.border.width, 1)
        // The fill animates to primary50; sample inside the button below the label.
        tryVerify(() => Qt.colorEqual(button.color, tokens.palette.primary50))
    }

    function test_trigger_data() {
        return [
            { tag: "about dialog", target: "aboutDialog", call: "showAboutDialog", args: [] },
            { tag: "element selection", target: "elementSelection", call: "showElementSelectionPanel", args: [] },
            { tag: "page", target: "oscilloscope", call: "navigateTo", args: ["oscilloscope"] },
            { tag: "unknown page", target: "nowhere", call: "navigateTo", args: ["nowhere"] }
        ]
    }

    function test_trigger(data) {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const navbar = createNavbar(bridge)
        navbar.trigger(data.target)
        compare(bridge.calls.length, 1)
        compare(bridge.calls[0].name, data.call)
        compare(bridge.calls[0].args, data.args)
    }

    function test_trigger_without_bridge() {
        const navbar = createNavbar(null)
        navbar.trigger("aboutDialog")
        navbar.trigger("images")
        const bare = createTemporaryObject(Qt.createQmlObject("import QtQml; Component { QtObject {} }", testCase),
                                           testCase)
        const navbar2 = createNavbar(bare)
        navbar2.trigger("elementSelection")
        navbar2.trigger("images")
        mouseClick(find(navbar2, "qml-main-nav-images"))
    }

    function test_menu_data() {
        return [
            { tag: "element-selection", label: "元素选择", call: "showElementSelectionPanel" },
            { tag: "about", label: "关于我们", call: "showAboutDialog" }
        ]
    }

    function test_menu(data) {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const navbar = createNavbar(bridge)
        const button = find(navbar, "qml-main-menu-button")
        const popup = find(navbar, "qml-main-menu-popup")
        mouseClick(button)
        tryVerify(() => popup.opened)
        // Below the button, right-aligned to it.
        compare(popup.width, 140)
        compare(popup.x + popup.width, button.width)
        compare(popup.y, button.height)
        const entry = find(navbar, "qml-main-menu-" + data.tag)
        compare([entry.width, entry.height], [128, 30])
        mouseClick(entry)
        tryVerify(() => !popup.visible)
        compare(bridge.calls.map(call => call.name), [data.call])
    }

    function test_help_and_close_signals() {
        const navbar = createNavbar(createTemporaryObject(bridgeComponent, testCase))
        const help = createTemporaryObject(spyComponent, testCase, { target: navbar, signalName: "helpRequested" })
        const close = createTemporaryObject(spyComponent, testCase, { target: navbar, signalName: "closeRequested" })
        const helpButton = find(navbar, "qml-main-help-button")
        compare([helpButton.width, helpButton.height], [84, 34])
        mouseClick(helpButton)
        mouseClick(find(navbar, "qml-main-window-close"))
        compare(help.count, 1)
        compare(close.count, 1)
    }

    function test_revision_text() {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        bridge.sourceBranch = "feature/very-long-branch-name-for-the-detector-front-end-rework"
        const navbar = createNavbar(bridge)
        const revision = find(navbar, "qml-main-navbar-build-revision")
        compare(revision.width, 185)
        compare(revision.elide, Text.ElideMiddle)
        verify(revision.truncated)
        bridge.sourceBranch = "main"
        verify(!revision.truncated)
        compare(revision.text, "main@9f3c2e1")
        compare(find(navbar, "qml-main-navbar-app-name").text, "TYX")
    }
}
