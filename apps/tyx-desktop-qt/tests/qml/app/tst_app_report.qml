import QtQuick
import QtTest
import TyxDesktop

// The report centre on the real application: exports into the open project's folder.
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

    function exportAndWait(window) {
        const status = find(window, "qml-report-export-status")
        mouseClick(find(window, "qml-report-export-button"))
        tryVerify(() => status.text.indexOf("已导出：") === 0, 10000, status.text)
        return status.text.substring("已导出：".length)
    }

    function test_pdf_then_html_export() {
        const window = openWindowWithProject("报告项目")
        compare(find(window, "qml-report-export-button").text, "导出报告（PDF）")
        const pdf = exportAndWait(window)
        verify(/\/TYX报告_\d{8}_\d{6}_\d{3}\.pdf$/.test(pdf), pdf)
        verify(pdf.indexOf(qmlTestUtils.homePath() + "/报告项目") === 0, pdf)
        verify(qmlTestUtils.readTextFile(pdf).indexOf("%PDF") === 0, "a PDF file")

        // HTML: a custom title goes out as text, never as markup.
        const format = find(window, "qml-report-export-format")
        format.currentIndex = 1
        format.activated(1)
        tryCompare(find(window, "qml-report-export-button"), "text", "导出报告（HTML）")
        const page = find(window, "qml-report-page")
        page.addCustomSection("<b>标题</b>", "正文")
        const html = exportAndWait(window)
        verify(/\/TYX报告_\d{8}_\d{6}_\d{3}\.html$/.test(html), html)
        const text = qmlTestUtils.readTextFile(html)
        verify(text.indexOf("&lt;b&gt;标题&lt;/b&gt;") >= 0, "escaped custom title")
        verify(text.indexOf("<b>标题</b>") < 0, "no markup from the title")
    }
}
