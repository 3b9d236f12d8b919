import QtQuick
import QtQuick.Controls
import QtTest
import TyxDesktop
import "../fixtures"

// The window on a 1280 × 800 screen (the offscreen platform is given one): it fits the screen
// with its window buttons and footer, and on every page each panel whose content is larger than
// the panel shows its scroll bar. Pictures of each page go to <build>/qml-shots for review.
TestCase {
    id: testCase
    name: "LaptopScreen"

    Component { id: mainComponent; Main {} }
    Component { id: bridgeComponent; ShotBridge {} }

    function init() {
        failOnWarning(/.*/)
    }

    function createWindow() {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const window = createTemporaryObject(mainComponent, null, { bridge: bridge })
        verify(window)
        waitForRendering(window.contentItem)
        return window
    }

    function find(root, name) {
        const found = qmlTestUtils.findByObjectName(root, name)
        verify(found, name)
        return found
    }

    // The item's rectangle in the window's coordinates.
    function windowRect(window, item) {
        const p = item.mapToItem(window.contentItem, 0, 0)
        return Qt.rect(p.x, p.y, item.width, item.height)
    }

    function shown(item) {
        for (let it = item; it; it = it.parent) {
            if (!it.visible || it.opacity === 0)
                return false
        }
        return item.width > 0 && item.height > 0
    }

    // Every shown scrollable area under `root` whose content exceeds it by more than a pixel,
    // with the direction that overflows and the scroll bar attached for that direction.
    function overflowingAreas(root) {
        const found = []
        const visit = item => {
            if (!item || !item.visible)
                return
            if (item instanceof Flickable && shown(item)) {
                // A ScrollView keeps the bars of its flickable on itself.
                const bars = item.parent instanceof ScrollView ? item.parent.ScrollBar : item.ScrollBar
                const vertical = item.contentHeight > item.height + 1
                    && item.flickableDirection !== Flickable.HorizontalFlick
                const horizontal = item.contentWidth > item.width + 1
                    && item.flickableDirection !== Flickable.VerticalFlick
                if (vertical)
                    found.push({ area: item, bar: bars.vertical, direction: "vertical" })
                if (horizontal)
                    found.push({ area: item, bar: bars.horizontal, direction: "horizontal" })
            }
            for (let i = 0; i < item.children.length; ++i)
                visit(item.children[i])
        }
        visit(root)
        return found
    }

    function describe(area) {
        let names = []
        for (let it = area; it && names.length < 4; it = it.parent) {
            if (it.objectName)
                names.push(it.objectName)
        }
        const content = area instanceof Flickable
            ? ", content " + Math.round(area.contentWidth) + "x" + Math.round(area.contentHeight) : ""
        return names.join(" < ") + " (" + Math.round(area.width) + "x" + Math.round(area.height) + content + ")"
    }

    function test_window_fits_the_screen() {
        const window = createWindow()
        tryVerify(() => window.width <= Screen.desktopAvailableWidth && window.height <= Screen.desktopAvailableHeight,
                  5000, "window " + window.width + "x" + window.height)
        compare(Screen.desktopAvailableWidth, 1280)
        compare(Screen.desktopAvailableHeight, 800)
        verify(window.minimumWidth <= 1280 && window.minimumHeight <= 800)
        compare(window.visibility, Window.Maximized)
        for (const id of ["minimize", "maximize", "close"]) {
            const r = windowRect(window, find(window, "qml-main-window-" + id))
            verify(r.x >= 0 && r.x + r.width <= window.width, id + " at " + r.x)
        }
        const footer = windowRect(window, find(window, "qml-global-bottom-bar"))
        compare(footer.y + footer.height, window.height)
        compare(footer.height, 32)
        // The footer's device fields that lie beyond its edge are announced there.
        const more = find(window, "qml-footer-legacy-status-more")
        verify(shown(more))
        verify(more.hiddenFields.length > 0)
        verify(more.hiddenFields.some(f => f.indexOf("真空") === 0), more.hiddenFields.join(";"))
    }

    // The footer on each page: no sideways scroll bar, every field it shows whole and inside it,
    // the rest named by the "…".
    function test_footer_shows_whole_fields_data() {
        return ["projects", "images", "acquisition", "analysis"].map(id => ({ tag: id }))
    }

    function test_footer_shows_whole_fields(data) {
        const window = createWindow()
        verify(window.bridge.navigateTo(data.tag))
        waitForRendering(window.contentItem)
        const footer = find(window, "qml-global-bottom-bar")
        compare(overflowingAreas(footer).map(describe), [])
        const area = find(footer, "qml-footer-legacy-status-scroll")
        const more = find(footer, "qml-footer-legacy-status-more")
        const row = find(footer, "qml-footer-legacy-status-row")
        verify(row.fitCount > 0, "some fields are shown")
        for (let i = 0; i < row.fitCount; ++i) {
            const pair = footer.statusPairs[i]
            const value = find(footer, pair.name + "-value")
            verify(shown(value), pair.name)
            const right = value.mapToItem(area, value.width, 0).x
            verify(right <= area.width - (more.visible ? more.width : 0) + 0.5, pair.name + " ends at " + right)
            if (pair.maxWidth === 0)
                verify(!value.truncated, pair.name + " cut: " + value.text)
        }
        compare(more.visible, row.fitCount < footer.statusPairs.length)
    }

    // The analysis page's tables: every quantified element without scrolling, headers whole.
    function test_analysis_tables_show_every_row_and_whole_headers() {
        const window = createWindow()
        verify(window.bridge.navigateTo("analysis"))
        waitForRendering(window.contentItem)
        const table = find(window, "qml-analysis-results-table")
        const rows = window.bridge.analysisFixture.quantResultRows.length
        tryVerify(() => table.count === rows, 3000)
        verify(table.contentHeight <= table.height + 1, "rows " + table.contentHeight + " in " + table.height)
        const last = find(table, "qml-analysis-results-row-" + (rows - 1))
        const bottom = last.mapToItem(table, 0, last.height).y
        verify(bottom <= table.height + 1, "last row ends at " + bottom + " of " + table.height)
        const header = find(window, "qml-analysis-results-header")
        const cut = []
        const walk = item => {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child instanceof Text && child.truncated)
                    cut.push(child.text)
                walk(child)
            }
        }
        walk(header)
        walk(find(window, "qml-analysis-current-object-facts").parent)
        compare(cut, [])
    }

    // The creation form's project tab shows the instrument defaults without scrolling.
    function test_creation_form_shows_its_instrument_defaults() {
        const window = createWindow()
        verify(window.bridge.navigateTo("projects"))
        waitForRendering(window.contentItem)
        const scroll = find(window, "qml-welcome-project-scroll")
        for (const name of ["qml-welcome-microscope-row", "qml-welcome-spectrum-resolution-row",
                            "qml-welcome-project-name-field", "qml-welcome-save-location-field"]) {
            const item = find(scroll, name)
            const r = item.mapToItem(scroll, 0, 0)
            verify(r.y >= 0 && r.y + item.height <= scroll.height + 1, name + " at " + r.y + " of " + scroll.height)
        }
    }

    function test_overflowing_panels_show_their_scroll_bars_data() {
        return ["projects", "images", "acquisition", "analysis", "reportCenter", "tools", "deviceProfiles",
                "oscilloscope"].map(id => ({ tag: id }))
    }

    function test_overflowing_panels_show_their_scroll_bars(data) {
        const window = createWindow()
        verify(window.bridge.navigateTo(data.tag))
        waitForRendering(window.contentItem)
        wait(50)
        const missing = []
        for (const entry of overflowingAreas(window.contentItem)) {
            if (!entry.bar || entry.bar.policy !== ScrollBar.AlwaysOn || !entry.bar.visible)
                missing.push(entry.direction + " " + describe(entry.area))
        }
        grabImage(window.contentItem).save(qmlTestUtils.shotPath("laptop-" + data.tag))
        verify(missing.length === 0, "no scroll bar shown for:\n" + missing.join("\n"))
    }

    // Every text cut at its edge on a page says so with an ellipsis and shows its whole on hover.
    function test_cut_texts_have_tooltips_data() {
        return ["projects", "images", "acquisition", "analysis", "reportCenter", "tools", "deviceProfiles",
                "oscilloscope"].map(id => ({ tag: id }))
    }

    function test_cut_texts_have_tooltips(data) {
        const window = createWindow()
        verify(window.bridge.navigateTo(data.tag))
        waitForRendering(window.contentItem)
        const bare = []
        const visit = item => {
            if (!item || !item.visible)
                return
            if (item instanceof Text && item.truncated && shown(item)) {
                if (item.elide === Text.ElideNone || item.ToolTip.text !== item.text)
                    bare.push(JSON.stringify(item.text) + " in " + describe(item))
            }
            for (let i = 0; i < item.children.length; ++i)
                visit(item.children[i])
        }
        visit(window.contentItem)
        verify(bare.length === 0, "cut without a tooltip:\n" + bare.join("\n"))
    }

    // The panels named by users who found their last options below the edge: the analysis
    // page's background method and oxygen option, the report's header and footer inputs and the
    // right side of its preview. Each scrolls, shows its bar, and brings the last option in view.
    function test_panels_scroll_to_their_last_options_data() {
        return [
            { tag: "analysis parameters", page: "analysis", scroll: "qml-analysis-quant-params-scroll",
              last: "qml-analysis-quant-stoichiometric-oxygen", direction: "vertical" },
            { tag: "report settings", page: "reportCenter", scroll: "qml-report-settings-scroll",
              last: "qml-report-footer-text", direction: "vertical" },
            { tag: "report preview", page: "reportCenter", scroll: "qml-report-preview-scroll",
              direction: "horizontal" }
        ]
    }

    function test_panels_scroll_to_their_last_options(data) {
        const window = createWindow()
        verify(window.bridge.navigateTo(data.page))
        const scroll = find(window, data.scroll)
        const vertical = data.direction === "vertical"
        tryVerify(() => vertical ? scroll.contentHeight > scroll.height : scroll.contentWidth > scroll.width, 5000,
                  "content " + scroll.contentWidth + "x" + scroll.contentHeight + " in " + scroll.width + "x" + scroll.height)
        const bar = vertical ? scroll.ScrollBar.vertical : scroll.ScrollBar.horizontal
        compare(bar.policy, ScrollBar.AlwaysOn)
        verify(bar.visible)
        if (!data.last)
            return
        const last = find(window, data.last)
        scroll.contentY = scroll.contentHeight - scroll.height
        const bottom = last.mapToItem(scroll, 0, last.height).y
        verify(bottom > 0 && bottom <= scroll.height + 1, data.last + " ends at " + bottom + " of " + scroll.height)
    }
}
