import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The report centre page on content-snapshot fixtures and fake handlers.
TestCase {
    id: testCase
    name: "ReportCenterPage"
    width: 1536
    height: 968
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: reportComponent; FakeReportActions {} }
    Component { id: analysisComponent; FakeAnalysisActions {} }
    Component { id: pageComponent; ReportCenterPage {} }

    function init() {
        failOnWarning(/.*/)
    }

    function counts(n, peak) {
        const list = []
        for (let i = 0; i < n; ++i)
            list.push(i === Math.floor(n / 2) ? peak : 10)
        return list
    }

    function object(id, extra) {
        return Object.assign({ geometryId: id, displayName: "点" + id, kind: "point", acquiredAt: "2026-12-14 10:00",
                               spectrumCounts: counts(16, 100), channelCount: 16, maxEnergyKev: 20,
                               elementRows: [] }, extra || {})
    }

    function sample() {
        return { sampleId: "s1", sampleName: "钢样", sampleCode: "", sampleType: "金属", sampleNotes: "",
                 acceleratingVoltage: "20 kV", detectorModel: "SDD-80", liveTime: "" }
    }

    function snapshot(objects, extra) {
        return Object.assign({ hasProject: true, analysisObjects: objects, sampleProfile: sample(),
                               conclusionText: "", acquisitionImageSource: "", acquisitionImageName: "" }, extra || {})
    }

    function makePage(snap, profiles, options) {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const report = createTemporaryObject(reportComponent, testCase)
        const analysis = createTemporaryObject(analysisComponent, testCase)
        report.reportContentSnapshot = snap
        report.formatOptions = options || ({})
        analysis.analysisProfiles = profiles || []
        bridge.reportActions = report
        bridge.analysisActions = analysis
        const page = createTemporaryObject(pageComponent, testCase,
                                           { bridge: bridge, tokens: tokens, width: testCase.width, height: testCase.height })
        verify(page)
        waitForRendering(page)
        return page
    }

    function exportCalls(page) {
        return page.bridge.reportActions.calls.filter(c => c.name === "exportReport")
    }

    // The calls a user's action made, without the layout the page asks for on its own once its
    // content settles (a timer, so a slow run records it between any two steps).
    function userCalls(report) {
        return report.calls.filter(c => c.name !== "previewLayout")
    }

    function test_without_handlers_data() {
        return [{ tag: "no bridge", bridge: false }, { tag: "bridge without handlers", bridge: true }]
    }

    function test_without_handlers(data) {
        const bridge = data.bridge ? createTemporaryObject(bridgeComponent, testCase) : null
        const page = createTemporaryObject(pageComponent, testCase,
                                           { bridge: bridge, tokens: tokens, width: testCase.width, height: testCase.height })
        waitForRendering(page)
        compare(page.listedObjects.length, 0)
        compare(page.sampleRows.length, 0)
        compare(page.totalPages, 2)
        verify(qmlTestUtils.findByObjectName(page, "qml-report-no-project-gate").visible)
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-export-button"))
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-share-button"))
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-add-object-button"))
        verify(!qmlTestUtils.findByObjectName(page, "qml-report-export-status").visible)
    }

    // Objects without content are left out everywhere; a profile match by id or name counts.
    function test_content_filter_and_listing() {
        const objects = [
            object("a"),
            object("drawn", { spectrumCounts: [], elementRows: [] }),
            object("l1", { kind: "line", spectrumCounts: [] }),
            object("r1", { kind: "rectangle", displayName: "区域1", spectrumCounts: [] }),
            object("x", { kind: "multiline", spectrumCounts: [], elementRows: [{ elementSymbol: "Fe", weightPercent: 1 }] }),
            object("empty-profile", { spectrumCounts: [] })
        ]
        const profiles = [{ id: "l1", name: "", spectrumCounts: counts(8, 5) },
                          { id: "other", name: "区域1", spectrumCounts: counts(8, 5) },
                          { id: "empty-profile", name: "", spectrumCounts: [] }]
        const page = makePage(snapshot(objects), profiles)
        compare(page.listedObjects.map(o => o.id), ["a", "l1", "r1", "x"])
        // Colours by snapshot position, skipped objects counted.
        compare(page.listedObjects.map(o => o.color), ["#2563EB", "#7C3AED", "#14B8A6", "#DC2626"])
        compare(page.listedObjects.map(o => o.shape), ["circle", "line", "square", "line"])
        compare(page.listedObjects[0].time, "2026-12-14 10:00")
        compare(page.objectSectionSelections.map(c => c.objectId), ["a", "l1", "r1", "x"])
        verify(!qmlTestUtils.findByObjectName(page, "qml-report-object-row-drawn"))
        verify(!qmlTestUtils.findByObjectName(page, "qml-report-object-section-drawn-spectrum"))
    }

    function test_effective_object_and_request_object_id() {
        const page = makePage(snapshot([object("a"), object("b")]))
        compare(page.selectedObjectId, "p1")
        compare(page.buildExportRequest().objectId, "a")
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-object-row-b"))
        compare(page.selectedObjectId, "b")
        compare(page.buildExportRequest().objectId, "b")
        const none = makePage(snapshot([]))
        compare(none.buildExportRequest().objectId, "p1")
    }

    function test_flags_and_choice_synchronisation() {
        const page = makePage(snapshot([object("a"), object("b")]))
        compare(page.objectSectionSelections.length, 2)
        compare(page.objectSpectra.length, 2)
        const box = qmlTestUtils.findByObjectName(page, "qml-report-object-section-a-spectrum")
        verify(box)
        page.currentReportPage = 2
        mouseClick(box)
        compare(page.currentReportPage, 1)
        compare(page.objectSectionSelections[0].spectrum, false)
        compare(page.objectSpectra.map(s => s.objectId), ["b"])
        // A new object comes in all on, the existing flag stays, a vanished one is dropped.
        page.bridge.reportActions.reportContentSnapshot = snapshot([object("a"), object("c")])
        compare(page.objectSectionSelections, [
            { objectId: "a", objectName: "点a", spectrum: false, elementTable: true, elementMap: true },
            { objectId: "c", objectName: "点c", spectrum: true, elementTable: true, elementMap: true }])
        // An object without an entry counts as off while the list is not empty.
        page.objectSectionSelections = [{ objectId: "c", objectName: "c", spectrum: true, elementTable: false, elementMap: false }]
        verify(!page.objectFlag("b", "spectrum"))
        page.objectSectionSelections = []
        verify(page.objectFlag("b", "elementMap"))
    }

    function test_sample_and_condition_rows() {
        const page = makePage(snapshot([object("a")]))
        compare(page.sampleRows, [{ label: "样品名称", value: "钢样" }, { label: "样品类型", value: "金属" },
                                  { label: "备注", value: "-" }])
        compare(page.conditionRows, [{ label: "加速电压", value: "20 kV" }, { label: "探测器", value: "SDD-80" }])
        // The project's preset live time only while no object is measured.
        const preset = Object.assign(sample(), { liveTime: "30 s" })
        page.bridge.reportActions.reportContentSnapshot = snapshot([object("a")], { sampleProfile: preset })
        compare(page.conditionRows.map(r => r.label), ["加速电压", "探测器"])
        page.bridge.reportActions.reportContentSnapshot = snapshot([], { sampleProfile: preset })
        compare(page.conditionRows.map(r => r.label), ["加速电压", "探测器", "Live Time"])
        page.bridge.reportActions.reportContentSnapshot = snapshot([object("a")], { sampleProfile: { sampleId: "" } })
        compare(page.sampleRows.length, 0)
        compare(page.conditionRows.length, 0)
        // Eight rows make four table rows: the sample unit grows with them (34 + 4 × 26 + 20).
        const full = { sampleId: "s", sampleName: "钢样", sampleCode: "S-1", sampleType: "金属", materialCategory: "钢",
                       samplePreparationMethod: "抛光", sampleSupplier: "厂", sampleBatchNo: "B1" }
        page.bridge.reportActions.reportContentSnapshot = snapshot([object("a")], { sampleProfile: full })
        compare(page.sampleRows.length, 8)
        compare(page.collectUnits()[0].height, 158)
    }

    function test_object_spectra_with_profile_fallback() {
        const rows = [{ elementSymbol: "Fe", line: "Kalpha", lineEnergyKev: 6.4 },
                      { elementSymbol: "", line: "Kalpha", lineEnergyKev: 1.0 },
                      { elementSymbol: "O", line: "Kalpha", lineEnergyKev: 0 }]
        const objects = [object("own", { elementRows: rows, calCToE: [0, 0.01], measurementCaption: "Live Time 44 s" }),
                         object("byName", { spectrumCounts: [], displayName: "N1", elementRows: rows }),
                         object("firstEmpty", { spectrumCounts: [], elementRows: rows })]
        const profiles = [{ id: "q", name: "N1", spectrumCounts: counts(4, 9), channelCount: 0, maxEnergyKev: 0,
                            calCToE: [1, 2], calEToC: [] },
                          { id: "firstEmpty", name: "", spectrumCounts: [] },
                          { id: "firstEmpty", name: "", spectrumCounts: counts(4, 9) }]
        const page = makePage(snapshot(objects), profiles)
        const spectra = page.objectSpectra
        compare(spectra.map(s => s.objectId), ["own", "byName"])
        compare(spectra[0].channelCount, 16)
        compare(spectra[0].calCToE, [0, 0.01])
        compare(spectra[0].elementLines, [{ symbol: "Fe", energyKev: 6.4, line: "Kalpha" }])
        compare([spectra[0].caption, spectra[1].caption], ["Live Time 44 s", ""])
        compare(spectra[1].counts.length, 4)
        compare(spectra[1].channelCount, 4)
        compare(spectra[1].maxEnergyKev, 20)
        compare(spectra[1].calCToE, [1, 2])
        // The first match wins even without counts, yet the object has content and is listed.
        verify(page.listedObjects.some(o => o.id === "firstEmpty"))
    }

    function test_element_tables() {
        const objects = [
            object("a", { elementRows: [{ elementSymbol: "Fe", line: "K", weightPercent: 70.125, sigma: 0.5, atomicPercent: 60 },
                                        { elementSymbol: "Cr", line: "K", weightPercent: 0, sigma: 0, atomicPercent: 0 }],
                          analysisMethod: "zaf", quantStatus: "ready" }),
            object("b", { elementRows: [{ elementSymbol: "C", line: "K" }], analysisMethod: "none", quantStatus: "invalidInput" }),
            object("c")
        ]
        const page = makePage(snapshot(objects))
        const tables = page.objectElementTables
        compare(tables.length, 3)
        compare(tables[0].rows, [
            { el: "Fe", line: "K", c: "70.13", sigma: "0.50", atom: "60.00" },
            { el: "Cr", line: "K", c: "数据待补", sigma: "数据待补", atom: "数据待补" },
            { el: "总计", line: "", c: "70.13", sigma: "-", atom: "60.00" }])
        compare(tables[1].rows[1], { el: "总计", line: "", c: "-", sigma: "-", atom: "-" })
        compare(tables[2].rows, [])
        compare(tables[0].quantMethodStatement, "定量方法：无标样定量 + ZAF 矩阵校正；结果归一化至 100%。")
        compare(tables[1].quantMethodStatement, "")
    }

    function test_statement_precedence_data() {
        return [
            { tag: "blocked beats zaf", status: "blocked", method: "zaf",
              text: "定量阻塞（FP 基本参数法链未就绪）：含量 / 原子% 数据待补，未伪造数值。" },
            // a finished φ(ρz) result says so; only a blocked one gets the blocked sentence
            { tag: "fp", status: "ready", method: "fp", text: "定量方法：无标样定量 + φ(ρz) 矩阵校正；结果归一化至 100%。" },
            { tag: "fp blocked", status: "blocked", method: "fp",
              text: "定量阻塞（FP 基本参数法链未就绪）：含量 / 原子% 数据待补，未伪造数值。" },
            { tag: "fp not run", status: "invalidInput", method: "fp", text: "" },
            { tag: "zaf", status: "invalidInput", method: "zaf", text: "定量方法：无标样定量 + ZAF 矩阵校正；结果归一化至 100%。" },
            { tag: "standard", status: "", method: "standard", text: "定量方法：无标样定量（灵敏度归一化）；结果归一化至 100%。" },
            { tag: "ready", status: "ready", method: "none", text: "定量方法：无标样定量；结果归一化至 100%。" },
            { tag: "none", status: "invalidInput", method: "none", text: "" }
        ]
    }

    function test_statement_precedence(data) {
        const page = makePage(snapshot([]))
        compare(page.quantStatement({ quantStatus: data.status, analysisMethod: data.method }), data.text)
    }

    function test_distributions() {
        const objects = [object("p", { elementRows: [{ elementSymbol: "Fe" }, { elementSymbol: "Fe" }, { elementSymbol: "O" }] }),
                         object("l", { kind: "line", lineDistributions: [{ elementSymbol: "Fe", values: [1, 2] }] })]
        const page = makePage(snapshot(objects))
        // Beside a line, the point gets no section.
        let d = page.objectDistributions
        compare(d.map(e => e.objectId), ["l"])
        compare(d[0].emptyText, "暂无元素分布数据")
        compare(d[0].lineDistributions.length, 1)
        // Points only: each says why nothing is drawn.
        page.bridge.reportActions.reportContentSnapshot = snapshot([objects[0]])
        d = page.objectDistributions
        compare(d.map(e => e.objectId), ["p"])
        compare(d[0].elements, ["Fe", "O"])
        compare(d[0].emptyText, "点分析无空间分布，线/面采集分析后可生成元素分布图")
        compare(d[0].elementMaps, [])
    }

    function test_export_request() {
        ignoreWarning(/Cannot open: file:\/\/\/tmp\/a\.png/)
        const options = { format: "html", pageSize: "A3", showWatermark: false, headerText: "", unknownKey: 1 }
        const page = makePage(snapshot([object("a")], { acquisitionImageSource: "file:///tmp/a.png" }), [], options)
        page.addCustomSection("<b>标题</b>", "正文")
        page.addCustomSection("第二", "")
        const custom = page.reportSections.filter(s => s.custom)
        page.setSectionChecked(custom[1].id, false)
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-export-button"))
        const calls = exportCalls(page)
        compare(calls.length, 1)
        compare(calls[0].args[0], {
            format: "html", pageSize: "A3", showWatermark: false, headerText: "",
            sections: { cover: true, sampleInfo: true, analysisConditions: true, acquisitionImages: true,
                        spectrum: true, elementTable: true, elementMap: true, conclusion: true, notes: false },
            objectSections: [{ objectId: "a", objectName: "点a", spectrum: true, elementTable: true, elementMap: true }],
            objectId: "a",
            customSections: [{ title: "<b>标题</b>", body: "正文" }],
            acquisitionImageSource: "file:///tmp/a.png"
        })
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-batch-export-button"))
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-share-button"))
        const names = userCalls(page.bridge.reportActions).map(c => c.name)
        compare(names, ["exportReport", "batchExportReport", "shareReport"])
    }

    function test_custom_section_shape() {
        const page = makePage(snapshot([]))
        page.addCustomSection("  ", "b")
        const added = page.reportSections[9]
        verify(/^custom-\d+$/.test(added.id))
        compare([added.label, added.icon, added.checked, added.custom, added.body], ["自定义章节", "✎", true, true, "b"])
    }

    function test_status_text_data() {
        return [
            { tag: "accepted", status: { accepted: true, pending: true, outputPath: "/p/r.pdf", error: "x" },
              text: "已导出：/p/r.pdf", colour: "#15803D" },
            { tag: "cancelled", status: { cancelled: true, pending: true, error: "x" }, text: "已取消导出", colour: tokens.palette.textMuted },
            { tag: "pending", status: { pending: true, error: "x" }, text: "请选择保存位置", colour: tokens.palette.textMuted },
            { tag: "error", status: { error: "no-active-project" }, text: "导出失败：no-active-project", colour: tokens.palette.textMuted },
            { tag: "error in words", status: { error: "cannot-write-output: /p/r.pdf: No space left on device",
                                               errorText: "磁盘空间不足（cannot-write-output: /p/r.pdf: No space left on device）" },
              text: "导出失败：磁盘空间不足（cannot-write-output: /p/r.pdf: No space left on device）", colour: tokens.palette.textMuted },
            { tag: "batch in part", status: { accepted: true, batch: true, count: 1, outputPath: "/p", failedFormats: ["pdf", "word"],
                                              error: "cannot-open-output: /p/TYX能谱分析报告.doc: Read-only file system",
                                              errorText: "文件系统只读（…）" },
              text: "已导出 1 个文件；PDF、Word 导出失败：文件系统只读（…）", colour: tokens.palette.textMuted },
            { tag: "nothing", status: {}, text: "", colour: tokens.palette.textMuted }
        ]
    }

    function test_status_text(data) {
        const page = makePage(snapshot([]))
        page.bridge.reportActions.reportOperationStatus = data.status
        const label = qmlTestUtils.findByObjectName(page, "qml-report-export-status")
        compare(label.text, data.text)
        compare(label.visible, data.text.length > 0)
        verify(Qt.colorEqual(label.color, data.colour))
    }

    function test_format_patches_data() {
        return [
            { tag: "page size", name: "qml-report-format-pagesize", index: 2, patch: { pageSize: "Letter" } },
            { tag: "margin", name: "qml-report-format-margin", index: 1, patch: { marginPreset: "narrow" } },
            { tag: "font", name: "qml-report-format-font", index: 3, patch: { fontFamily: "Arial" } },
            { tag: "table style", name: "qml-report-format-table-style", index: 2, patch: { tableStyle: "striped" } },
            { tag: "dpi", name: "qml-report-format-dpi", index: 0, patch: { imageDpi: 150 } },
            { tag: "format", name: "qml-report-export-format", index: 1, patch: { format: "html" } },
            { tag: "setup size", name: "qml-report-pagesetup-size", index: 1, patch: { pageSize: "A3" } },
            { tag: "setup margin", name: "qml-report-pagesetup-margin", index: 2, patch: { marginPreset: "wide" } }
        ]
    }

    function test_format_patches(data) {
        const page = makePage(snapshot([]))
        const combo = qmlTestUtils.findByObjectName(page, data.name)
        verify(combo, data.name)
        combo.currentIndex = data.index
        combo.activated(data.index)
        const calls = userCalls(page.bridge.reportActions)
        compare(calls.length, 1)
        compare(calls[0].name, "updateFormatOptions")
        compare(calls[0].args[0], data.patch)
    }

    function test_switches_and_texts() {
        const page = makePage(snapshot([]))
        const watermark = qmlTestUtils.findByObjectName(page, "qml-report-format-watermark")
        const headerFooter = qmlTestUtils.findByObjectName(page, "qml-report-format-headerfooter")
        verify(!watermark.checked)
        verify(headerFooter.checked)
        mouseClick(watermark)
        mouseClick(headerFooter)
        const header = qmlTestUtils.findByObjectName(page, "qml-report-header-text")
        header.text = "页眉"
        header.editingFinished()
        const calls = userCalls(page.bridge.reportActions)
        compare(calls.map(c => c.args[0]), [{ showWatermark: true }, { showHeaderFooter: false }, { headerText: "页眉" }])
    }

    function test_format_display() {
        const page = makePage(snapshot([]), [], { format: "word", pageSize: "Letter", imageDpi: 600, titleColorHex: "#FF0000" })
        compare(qmlTestUtils.findByObjectName(page, "qml-report-export-format").currentIndex, 0)
        compare(qmlTestUtils.findByObjectName(page, "qml-report-export-button").text, "导出报告（WORD）")
        compare(qmlTestUtils.findByObjectName(page, "qml-report-format-pagesize").currentIndex, 2)
        compare(qmlTestUtils.findByObjectName(page, "qml-report-format-dpi").currentIndex, 2)
        verify(Qt.colorEqual(qmlTestUtils.findByObjectName(page, "qml-report-format-title-color").color, "#FF0000"))
        compare(qmlTestUtils.findByObjectName(page, "qml-report-export-format").count, 2)
    }

    function test_templates() {
        const page = makePage(snapshot([]))
        const combo = qmlTestUtils.findByObjectName(page, "qml-report-template-select")
        compare(combo.count, 1)
        compare(combo.currentText, "标准报告模板")
        compare(page.currentTemplateName, "标准报告模板")
        const report = page.bridge.reportActions
        report.availableTemplates = [{ id: "point-analysis-html", displayName: "点分析", builtin: true },
                                     { id: "u1", displayName: "", builtin: false }]
        compare(combo.count, 2)
        compare(combo.currentIndex, 0)
        compare(combo.textAt(1), "u1")
        report.selectedTemplateId = "u1"
        compare(combo.currentIndex, 1)
        compare(page.currentTemplateName, "u1")
        combo.activated(0)
        compare(userCalls(report)[0], { name: "selectTemplate", args: ["point-analysis-html"] })
    }

    function test_template_popups() {
        const page = makePage(snapshot([]))
        const report = page.bridge.reportActions
        report.availableTemplates = [{ id: "point-analysis-html", displayName: "点分析", builtin: true },
                                     { id: "u1", displayName: "我的", builtin: false }]
        report.selectedTemplateId = "point-analysis-html"
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-new-template-button"))
        const newPopup = qmlTestUtils.findByObjectName(page, "qml-report-new-template-popup")
        tryCompare(newPopup, "opened", true)
        const name = qmlTestUtils.findByObjectName(page, "qml-report-new-template-name")
        compare(name.text, "点分析 副本")
        compare(name.selectedText, "点分析 副本")
        name.text = "  新的  "
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-new-template-confirm"))
        tryCompare(newPopup, "visible", false)
        compare(userCalls(report)[0], { name: "addTemplate", args: [{ displayName: "新的" }] })

        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-manage-template-button"))
        const manager = qmlTestUtils.findByObjectName(page, "qml-report-manage-template-popup")
        tryCompare(manager, "opened", true)
        verify(!qmlTestUtils.findByObjectName(page, "qml-report-manage-template-delete-point-analysis-html").enabled)
        verify(qmlTestUtils.findByObjectName(page, "qml-report-manage-template-name-point-analysis-html").readOnly)
        const userName = qmlTestUtils.findByObjectName(page, "qml-report-manage-template-name-u1")
        userName.text = " 改名 "
        userName.editingFinished()
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-manage-template-select-u1"))
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-manage-template-delete-u1"))
        compare(userCalls(report).slice(1), [{ name: "renameTemplate", args: ["u1", "改名"] },
                                        { name: "selectTemplate", args: ["u1"] },
                                        { name: "removeTemplate", args: ["u1"] }])
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-manage-template-clone"))
        tryCompare(manager, "visible", false)
        tryCompare(newPopup, "opened", true)
        newPopup.close()
        tryCompare(newPopup, "visible", false)
    }

    function test_add_content_popup() {
        const page = makePage(snapshot([]))
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-add-content-button"))
        const popup = qmlTestUtils.findByObjectName(page, "qml-report-add-content-popup")
        tryCompare(popup, "opened", true)
        const title = qmlTestUtils.findByObjectName(page, "qml-report-add-content-title")
        const confirm = qmlTestUtils.findByObjectName(page, "qml-report-add-content-confirm")
        verify(title.activeFocus)
        verify(!confirm.enabled)
        title.text = "  附录 "
        qmlTestUtils.findByObjectName(page, "qml-report-add-content-body").text = "正文"
        verify(confirm.enabled)
        mouseClick(confirm)
        tryCompare(popup, "visible", false)
        const added = page.reportSections[page.reportSections.length - 1]
        compare([added.label, added.body], ["附录", "正文"])
        // Opening again clears both fields.
        popup.open()
        tryCompare(popup, "opened", true)
        compare(title.text, "")
        popup.close()
        tryCompare(popup, "visible", false)
    }

    function test_page_setup_popup_and_navigation() {
        const page = makePage(snapshot([]))
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-preview-page-setup"))
        const popup = qmlTestUtils.findByObjectName(page, "qml-report-page-setup-popup")
        tryCompare(popup, "opened", true)
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-pagesetup-done"))
        tryCompare(popup, "visible", false)
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-add-object-button"))
        compare(page.bridge.calls[0], { name: "navigateTo", args: ["analysis"] })
    }

    // Pagination: one case per row, on the page's own estimate.
    function test_pagination_data() {
        const ten = []
        for (let i = 0; i < 10; ++i)
            ten.push(object("o" + i))
        const allOff = ["cover", "sample", "conditions", "image", "spectrum", "elements", "map", "conclusion", "notes"]
        return [
            { tag: "no project", snap: { hasProject: false }, off: [], pages: [[112, 130, 184, 180], [40]] },
            { tag: "no unit", snap: snapshot([]), off: allOff, pages: [[]] },
            { tag: "ten spectra", snap: snapshot(ten), off: ["elements", "map", "conclusion"],
              pages: [[112, 130, 184, 162], [136, 136, 136, 136], [136, 136, 136, 136], [136]] },
            { tag: "spectra with their times", off: ["elements", "map", "conclusion"],
              snap: snapshot(["a", "b"].map(id => object(id, { measurementCaption: "Live Time 44 s" }))),
              pages: [[112, 130, 184, 178], [152]] },
            { tag: "long conclusion", snap: snapshot([], { conclusionText: "字".repeat(1000) }),
              off: ["sample", "conditions", "image", "spectrum"], pages: [[250]] },
            { tag: "exactly 640 stays", snap: snapshot([], { conclusionText: "字".repeat(624) }),
              off: ["image"], pages: [[112, 130, 180, 218]] },
            { tag: "closed before 640", snap: snapshot([], { conclusionText: "字".repeat(625) }),
              off: ["image"], pages: [[112, 130, 180], [234]] }
        ]
    }

    function test_pagination(data) {
        const page = makePage(data.snap)
        for (const id of data.off)
            page.setSectionChecked(id, false)
        const units = page.collectUnits()
        const heights = units.map(u => u.height)
        compare(heights, [].concat.apply([], data.pages))
        compare(page.totalPages, data.pages.length)
        const sums = page.reportPages.map(p => p.height)
        compare(sums, data.pages.map(p => p.reduce((a, b) => a + b, 0)))
    }

    function test_text_height_and_page_clamp() {
        const page = makePage(snapshot([object("a")]))
        compare(page.textBlockHeight(0), 40)
        compare(page.textBlockHeight(1), 42)
        compare(page.textBlockHeight(52), 42)
        compare(page.textBlockHeight(53), 58)
        compare(page.textBlockHeight(1000), 250)
        page.requestPage(9)
        compare(page.currentReportPage, page.totalPages)
        page.requestPage(-3)
        compare(page.currentReportPage, 1)
        page.currentReportPage = 7
        compare(page.shownPage, page.totalPages)
        page.requestZoom(50)
        compare(page.zoomPercent, 60)
        page.requestZoom(170)
        compare(page.zoomPercent, 160)
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-preview-zoom-out"))
        compare(page.zoomPercent, 150)
    }

    function test_preview_bindings() {
        const objects = [object("a", { elementRows: [{ elementSymbol: "Fe", line: "K", weightPercent: 50 }] })]
        const page = makePage(snapshot(objects, { conclusionText: "结论文字" }))
        const preview = qmlTestUtils.findByObjectName(page, "qml-report-preview-panel")
        compare(preview.spectrumXAxisMode, "energy")
        compare(preview.pageSectionIds, ["sample", "conditions", "image", "spectrum"])
        compare(preview.pageSpectrumIndices, [0])
        verify(!qmlTestUtils.findByObjectName(page, "qml-report-no-project-gate").visible)
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-preview-next-page"))
        compare(page.currentReportPage, 2)
        compare(preview.pageSectionIds, ["elements", "map", "conclusion"])
        compare(qmlTestUtils.findByObjectName(page, "qml-report-preview-conclusion").text, "结论文字")
        mouseClick(qmlTestUtils.findByObjectName(page, "qml-report-preview-next-page"))
        compare(page.currentReportPage, 2)
    }

    // A two-page report, the gate and each popup, saved for review under <build>/qml-shots.
    function richSnapshot() {
        const spectrum = []
        for (let i = 0; i < 256; ++i)
            spectrum.push(Math.round(40 + 900 * Math.exp(-Math.pow((i - 82) / 3, 2)) + 400 * Math.exp(-Math.pow((i - 180) / 4, 2))))
        const map = []
        for (let y = 0; y < 40; ++y)
            for (let x = 0; x < 60; ++x)
                map.push(Math.sin(x / 8) * Math.cos(y / 6) + 1)
        const rows = [{ elementSymbol: "Fe", line: "Kalpha", weightPercent: 68.4, sigma: 0.42, atomicPercent: 61.2, lineEnergyKev: 6.4 },
                      { elementSymbol: "Cr", line: "Kalpha", weightPercent: 18.1, sigma: 0.21, atomicPercent: 17.5, lineEnergyKev: 5.41 },
                      { elementSymbol: "Ni", line: "Kalpha", weightPercent: 9.3, sigma: 0.3, atomicPercent: 8.1, lineEnergyKev: 7.47 }]
        return snapshot([
            object("g1", { displayName: "点1", spectrumCounts: spectrum, channelCount: 256, elementRows: rows,
                           analysisMethod: "zaf", quantStatus: "ready", measurementCaption: "Live Time 44 s · 实际时间 50.25 s" }),
            object("g2", { displayName: "区域1", kind: "rectangle", spectrumCounts: spectrum, channelCount: 256, elementRows: rows,
                           elementMaps: [{ displayName: "Fe Kα", width: 60, height: 40, values: map }],
                           analysisMethod: "fp", quantStatus: "blocked",
                           measurementCaption: "Live Time 108 s · 实际时间 121.4 s · 采集未完成（12 / 100 点）" })
        ], { conclusionText: "样品主要由 Fe、Cr、Ni 组成，符合奥氏体不锈钢的成分特征。" })
    }

    function shot(page, name) {
        waitForRendering(page)
        const image = grabImage(page)
        image.save(qmlTestUtils.shotPath(name))
    }

    function test_screenshots() {
        const page = makePage(richSnapshot(), [], { format: "pdf" })
        page.bridge.reportActions.reportOperationStatus = { accepted: true, outputPath: "/data/项目/TYX报告_20261214_134500_123.pdf" }
        page.zoomPercent = 80
        verify(page.totalPages >= 2)
        shot(page, "report-page-1")
        page.requestPage(2)
        shot(page, "report-page-2")
        for (const [button, popupName, name] of [["qml-report-preview-page-setup", "qml-report-page-setup-popup", "report-popup-page-setup"],
                                                 ["qml-report-add-content-button", "qml-report-add-content-popup", "report-popup-add-content"],
                                                 ["qml-report-new-template-button", "qml-report-new-template-popup", "report-popup-new-template"],
                                                 ["qml-report-manage-template-button", "qml-report-manage-template-popup", "report-popup-manage-template"]]) {
            page.bridge.reportActions.availableTemplates = [{ id: "point-analysis-html", displayName: "点分析报告", builtin: true },
                                                           { id: "u1", displayName: "我的模板", builtin: false }]
            mouseClick(qmlTestUtils.findByObjectName(page, button))
            const popup = qmlTestUtils.findByObjectName(page, popupName)
            tryCompare(popup, "opened", true)
            waitForRendering(page)
            grabImage(testCase).save(qmlTestUtils.shotPath(name))
            popup.close()
            tryCompare(popup, "visible", false)
        }
        const gate = makePage({ hasProject: false })
        shot(gate, "report-no-project")
    }
}
