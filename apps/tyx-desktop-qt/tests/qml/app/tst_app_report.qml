import QtQuick
import QtTest
import TyxDesktop

// The report centre on the real application: exports into the open project's folder, per-object
// choices against results stored in the project, and format settings that outlive the controller.
TestCase {
    id: testCase
    name: "AppReport"

    Component { id: mainComponent; Main {} }

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const found = qmlTestUtils.findByObjectName(root, name)
        verify(found, name)
        return found
    }

    function openWindowWithProject(name) {
        const window = createTemporaryObject(mainComponent, null)
        verify(window)
        tryCompare(window.contentItem, "height", 1000)
        const request = { displayName: name, saveLocation: qmlTestUtils.homePath(), sampleName: "钢样", sampleTiltDeg: "0" }
        verify(window.bridge.projectActions.createProject(JSON.stringify(request)), "project created")
        verify(window.bridge.navigateTo("reportCenter"))
        return window
    }

    function chooseFormat(window, index, buttonText) {
        const format = find(window, "qml-report-export-format")
        format.currentIndex = index
        format.activated(index)
        tryCompare(find(window, "qml-report-export-button"), "text", buttonText)
    }

    function exportAndWait(window) {
        const status = find(window, "qml-report-export-status")
        mouseClick(find(window, "qml-report-export-button"))
        tryVerify(() => status.text.indexOf("已导出：") === 0, 10000, status.text)
        return status.text.substring("已导出：".length)
    }

    function test_pdf_then_html_export() {
        const window = openWindowWithProject("报告项目")
        // The format is a setting of the application: another test may have left HTML chosen.
        chooseFormat(window, 0, "导出报告（PDF）")
        const pdf = exportAndWait(window)
        verify(/\/TYX报告_\d{8}_\d{6}_\d{3}\.pdf$/.test(pdf), pdf)
        verify(pdf.indexOf(qmlTestUtils.homePath() + "/报告项目") === 0, pdf)
        verify(qmlTestUtils.readTextFile(pdf).indexOf("%PDF") === 0, "a PDF file")

        // HTML: a custom title goes out as text, never as markup.
        chooseFormat(window, 1, "导出报告（HTML）")
        const page = find(window, "qml-report-page")
        page.addCustomSection("<b>标题</b>", "正文")
        const html = exportAndWait(window)
        verify(/\/TYX报告_\d{8}_\d{6}_\d{3}\.html$/.test(html), html)
        const text = qmlTestUtils.readTextFile(html)
        verify(text.indexOf("&lt;b&gt;标题&lt;/b&gt;") >= 0, "escaped custom title")
        verify(text.indexOf("<b>标题</b>") < 0, "no markup from the title")
    }

    function test_object_flags_against_stored_results() {
        const window = openWindowWithProject("对象项目")
        const bridge = window.bridge
        const root = qmlTestUtils.homePath() + "/对象项目"
        // Two points on the image, each with a stored quantitative result; the opening reads them.
        for (const id of ["p-1", "p-2"]) {
            const stored = bridge.imageActions.upsertRoiOverlay({ roiId: id, kind: "roi", shape: "point", x1: 100, y1: 120,
                                                                 x2: 0, y2: 0, imageWidth: 512, imageAssetId: "asset-1" })
            verify(stored.recordError === undefined, String(stored.recordError))
        }
        verify(projectFixture.storeSpectrumResult(root, "p-1", [["Cr", 40.0], ["Fe", 12.5]]))
        verify(projectFixture.storeSpectrumResult(root, "p-2", [["Mo", 7.5], ["Ni", 3.1]]))
        verify(bridge.projectActions.openProject(root))
        verify(bridge.navigateTo("reportCenter"))
        const page = find(window, "qml-report-page")
        tryCompare(page.objectSectionSelections, "length", 2)
        compare(page.objectSectionSelections.map(c => c.objectId), ["p-1", "p-2"])

        // The second object's element table switched off goes out as false for it alone.
        page.setObjectFlag("p-2", "elementTable", false)
        chooseFormat(window, 1, "导出报告（HTML）")
        const request = page.buildExportRequest()
        compare(request.objectSections.map(c => [c.objectId, c.spectrum, c.elementTable, c.elementMap]),
                [["p-1", true, true, true], ["p-2", true, false, true]])
        const html = qmlTestUtils.readTextFile(exportAndWait(window))
        verify(html.indexOf("Cr Ka") >= 0 && html.indexOf("Fe Ka") >= 0, "the first object's table")
        verify(html.indexOf("Mo Ka") < 0 && html.indexOf("Ni Ka") < 0, "no table for the second object")
    }

    function test_page_size_outlives_the_controller() {
        const window = openWindowWithProject("页面项目")
        const combo = find(window, "qml-report-format-pagesize")
        const letter = 2
        combo.activated(letter)
        tryCompare(window.bridge.reportActions.formatOptions, "pageSize", "Letter")
        verify(deviceTestHost.settingsText().indexOf("Letter") >= 0, "kept in settings.xml")
        compare(projectFixture.reportFormatOptionsAfterRestart().pageSize, "Letter")
    }
}
