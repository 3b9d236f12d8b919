pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TyxDesktop
import "../components/reporting"
import "../components/common/values.js" as Values

// The report centre: content choices on the left, the paged preview in the middle, templates,
// format and export on the right. Section and object choices, custom sections, zoom and page are
// page state; only the format options live in the handler.
Rectangle {
    id: page
    objectName: "qml-report-page"
    required property QtObject bridge
    required property var tokens

    property int zoomPercent: 100
    property int currentReportPage: 1
    property string selectedObjectId: "p1"
    property var objectSectionSelections: []
    property var reportSections: [
        { id: "cover", label: "封面", icon: "\u{1F4C4}", checked: true },
        { id: "sample", label: "样品信息", icon: "\u{1F52C}", checked: true },
        { id: "conditions", label: "分析条件", icon: "⚙", checked: true },
        { id: "image", label: "采集位置图像", icon: "\u{1F5BC}", checked: true },
        { id: "spectrum", label: "谱图与结果", icon: "⌁", checked: true },
        { id: "elements", label: "元素含量表", icon: "▦", checked: true },
        { id: "map", label: "元素分布图", icon: "⌘", checked: true },
        { id: "conclusion", label: "结论", icon: "\u{1F4DD}", checked: true },
        { id: "notes", label: "备注", icon: "◷", checked: false }
    ]
    readonly property int kPageContentBudget: 640

    readonly property var objectColors: ["#2563EB", "#F97316", "#7C3AED", "#14B8A6", "#DC2626", "#0891B2"]
    readonly property var exportKeys: ({ cover: "cover", sample: "sampleInfo", conditions: "analysisConditions",
                                         image: "acquisitionImages", spectrum: "spectrum", elements: "elementTable",
                                         map: "elementMap", conclusion: "conclusion", notes: "notes" })
    readonly property var formatKeys: ["format", "templateId", "pageSize", "marginPreset", "fontFamily", "imageDpi",
                                       "tableStyle", "titleColorHex", "showWatermark", "watermarkText",
                                       "showHeaderFooter", "headerText", "footerText"]

    // Handlers and what the page reads of them; every access tolerates a missing piece.
    readonly property QtObject reportActions: bridge && bridge.reportActions ? bridge.reportActions : null
    readonly property QtObject analysisActions: bridge && bridge.analysisActions ? bridge.analysisActions : null
    readonly property var contentSnapshot: Values.mapOr(reportActions ? reportActions.reportContentSnapshot : undefined)
    readonly property var analysisProfiles: Values.listOr(analysisActions ? analysisActions.analysisProfiles : undefined)
    readonly property var formatOptions: Values.mapOr(reportActions ? reportActions.formatOptions : undefined)
    readonly property var availableTemplates: Values.listOr(reportActions ? reportActions.availableTemplates : undefined)
    readonly property string selectedTemplateId: reportActions && reportActions.selectedTemplateId !== undefined
                                                 && reportActions.selectedTemplateId !== null
                                                 ? String(reportActions.selectedTemplateId) : ""
    readonly property var operationStatus: Values.mapOr(reportActions ? reportActions.reportOperationStatus : undefined)

    readonly property bool hasProject: contentSnapshot.hasProject === true
    readonly property var snapshotObjects: hasProject ? Values.listOr(contentSnapshot.analysisObjects) : []

    // Objects with content, each with its position in the snapshot (skipped objects counted).
    readonly property var reportEntries: {
        const entries = []
        for (let i = 0; i < snapshotObjects.length; ++i)
            if (objectHasContent(snapshotObjects[i]))
                entries.push({ position: i, object: snapshotObjects[i] })
        return entries
    }
    readonly property var reportObjects: reportEntries.map(e => e.object)
    readonly property var listedObjects: reportEntries.map(e => {
        const o = e.object
        const id = Values.text(o.geometryId)
        const kind = Values.text(o.kind)
        return {
            id: id,
            name: Values.text(o.displayName).length > 0 ? Values.text(o.displayName) : id,
            time: Values.text(o.acquiredAt),
            color: objectColors[e.position % 6],
            shape: kind === "line" || kind === "multiline" ? "line"
                 : (kind === "rectangle" || kind === "polygon" || kind === "grid" ? "square" : "circle")
        }
    })
    readonly property var effectiveObject: {
        for (const o of reportObjects)
            if (Values.text(o.geometryId) === selectedObjectId)
                return o
        return reportObjects.length > 0 ? reportObjects[0] : null
    }
    readonly property var sampleProfile: {
        const profile = hasProject ? contentSnapshot.sampleProfile : undefined
        return profile && typeof profile === "object" && Values.text(profile.sampleId).length > 0 ? profile : null
    }
    readonly property var sampleRows: {
        const p = sampleProfile
        if (!p)
            return []
        const rows = []
        for (const [label, key] of [["样品名称", "sampleName"], ["样品编号", "sampleCode"], ["样品类型", "sampleType"],
                                    ["材料类别", "materialCategory"], ["制备方式", "samplePreparationMethod"],
                                    ["供应商", "sampleSupplier"], ["批次号", "sampleBatchNo"]])
            if (Values.text(p[key]).length > 0)
                rows.push({ label: label, value: Values.text(p[key]) })
        rows.push({ label: "备注", value: Values.text(p.sampleNotes).length > 0 ? Values.text(p.sampleNotes) : "-" })
        return rows
    }
    readonly property var conditionRows: {
        const p = sampleProfile
        if (!p)
            return []
        // Measured objects have their own live times; the project's preset would read as theirs.
        const measured = reportObjects.some(o => Values.listOr(o.spectrumCounts).length > 0)
        const rows = []
        for (const [label, key] of [["加速电压", "acceleratingVoltage"], ["探测器", "detectorModel"],
                                    ["显微镜", "microscopeModel"], ["Live Time", measured ? "" : "liveTime"],
                                    ["束流模式", "beamCurrentMode"], ["能量分辨率", "spectrumResolutionMode"],
                                    ["设备摘要", "deviceProfileSummary"]])
            if (Values.text(p[key]).length > 0)
                rows.push({ label: label, value: Values.text(p[key]) })
        return rows
    }
    readonly property var objectSpectra: {
        const spectra = []
        for (const o of reportObjects) {
            const id = Values.text(o.geometryId)
            if (!objectFlag(id, "spectrum"))
                continue
            const own = Values.listOr(o.spectrumCounts)
            let counts = own, channels = Number(o.channelCount), maxEnergy = Number(o.maxEnergyKev)
            let calCToE = Values.listOr(o.calCToE), calEToC = Values.listOr(o.calEToC)
            if (own.length === 0) {
                const profile = matchingProfile(o)
                if (!profile)
                    continue
                counts = Values.listOr(profile.spectrumCounts)
                channels = Number(profile.channelCount)
                maxEnergy = Number(profile.maxEnergyKev)
                if (Values.listOr(profile.calCToE).length > 0)
                    calCToE = Values.listOr(profile.calCToE)
                if (Values.listOr(profile.calEToC).length > 0)
                    calEToC = Values.listOr(profile.calEToC)
            }
            if (counts.length === 0)
                continue
            const lines = []
            for (const row of Values.listOr(o.elementRows)) {
                const energy = Number(row.lineEnergyKev)
                if (Values.text(row.elementSymbol).length > 0 && energy > 0)
                    lines.push({ symbol: Values.text(row.elementSymbol), energyKev: energy, line: Values.text(row.line) })
            }
            spectra.push({ name: Values.text(o.displayName).length > 0 ? Values.text(o.displayName) : id, objectId: id,
                           counts: counts, channelCount: channels > 0 ? channels : counts.length,
                           maxEnergyKev: maxEnergy > 0 ? maxEnergy : InstrumentDefaults.maxEnergyKev,
                           calCToE: calCToE, calEToC: calEToC, elementLines: lines,
                           caption: Values.text(o.measurementCaption) })
        }
        return spectra
    }
    readonly property var objectElementTables: {
        const tables = []
        for (const o of reportObjects) {
            const id = Values.text(o.geometryId)
            if (!objectFlag(id, "elementTable"))
                continue
            tables.push({ objectId: id, name: Values.text(o.displayName).length > 0 ? Values.text(o.displayName) : id,
                          rows: elementTableRows(Values.listOr(o.elementRows)),
                          quantMethodStatement: quantStatement(o) })
        }
        return tables
    }
    readonly property var objectDistributions: {
        const list = []
        // A point has no spatial distribution: no section of its own, as in the exported report,
        // unless all are points and the one section says why nothing is drawn.
        const allPoints = reportObjects.every(o => Values.text(o.kind) === "point")
        for (const o of reportObjects) {
            const id = Values.text(o.geometryId)
            if (!objectFlag(id, "elementMap"))
                continue
            if (!allPoints && Values.text(o.kind) === "point" && Values.listOr(o.elementMaps).length === 0
                    && Values.listOr(o.lineDistributions).length === 0)
                continue
            const symbols = []
            for (const row of Values.listOr(o.elementRows)) {
                const s = Values.text(row.elementSymbol)
                if (s.length > 0 && symbols.indexOf(s) < 0)
                    symbols.push(s)
            }
            list.push({ objectId: id, name: Values.text(o.displayName).length > 0 ? Values.text(o.displayName) : id,
                        elements: symbols, lineDistributions: Values.listOr(o.lineDistributions),
                        elementMaps: Values.listOr(o.elementMaps),
                        emptyText: Values.text(o.kind) === "point" ? "点分析无空间分布，线/面采集分析后可生成元素分布图"
                                                             : "暂无元素分布数据" })
        }
        return list
    }
    readonly property string conclusionText: hasProject ? Values.text(contentSnapshot.conclusionText) : ""
    readonly property string notesText: sampleProfile ? Values.text(sampleProfile.sampleNotes) : ""
    readonly property string acquisitionImageSource: Values.text(contentSnapshot.acquisitionImageSource)
    readonly property string acquisitionImageName: Values.text(contentSnapshot.acquisitionImageName)
    readonly property var previewCustomSections: reportSections.filter(s => s.custom === true)
        .map(s => ({ id: s.id, title: s.label, body: Values.text(s.body) }))

    // The exported PDF's own pages, laid out by the exporter; the page's estimate until it answers.
    property var documentLayout: ({})
    readonly property bool hasDocumentLayout: Number(documentLayout.pageCount) > 0
    readonly property var layoutRequest: buildExportRequest()
    onLayoutRequestChanged: layoutTimer.restart()
    onContentSnapshotChanged: layoutTimer.restart()
    Timer {
        id: layoutTimer
        interval: 150
        onTriggered: page.refreshDocumentLayout()
    }
    function refreshDocumentLayout() {
        const answer = page.hasProject ? page.callReport("previewLayout", [page.buildExportRequest()]) : undefined
        page.documentLayout = answer && Number(answer.pageCount) > 0 ? answer : ({})
    }
    readonly property var reportPages: hasDocumentLayout ? pagesOfDocument(collectUnits(), documentLayout)
                                                         : paginate(collectUnits())
    readonly property int totalPages: reportPages.length
    readonly property int shownPage: Math.max(1, Math.min(totalPages, currentReportPage))
    readonly property var shownPageDescriptor: reportPages[shownPage - 1]

    readonly property string currentTemplateName: {
        for (const t of availableTemplates)
            if (t && Values.text(t.id) === selectedTemplateId)
                return Values.text(t.displayName).length > 0 ? Values.text(t.displayName) : Values.text(t.id)
        return "标准报告模板"
    }
    readonly property string exportFormat: Values.text(formatOptions.format).length > 0 ? Values.text(formatOptions.format) : "pdf"
    readonly property var batchFormatNames: ({ pdf: "PDF", word: "Word", html: "HTML" })
    // Why an export failed, in words when the handler gave them.
    readonly property string failureReason: {
        const s = operationStatus
        return Values.text(s.errorText).length > 0 ? Values.text(s.errorText) : Values.text(s.error)
    }
    readonly property var failedFormats: Values.listOr(operationStatus.failedFormats)
    readonly property string statusText: {
        const s = operationStatus
        if (s.accepted === true && failedFormats.length > 0)
            return "已导出 " + Number(s.count) + " 个文件；"
                   + failedFormats.map(f => batchFormatNames[f] || Values.text(f)).join("、")
                   + " 导出失败：" + failureReason
        if (s.accepted === true)
            return "已导出：" + Values.text(s.outputPath)
        if (s.cancelled === true)
            return "已取消导出"
        if (s.pending === true)
            return "请选择保存位置"
        if (s.error !== undefined && s.error !== null)
            return "导出失败：" + failureReason
        return ""
    }
    readonly property color statusColor: operationStatus.accepted === true && failedFormats.length === 0
                                         ? "#15803D" : tokens.palette.textMuted

    color: tokens.palette.background

    function profileMatches(profile, object) {
        if (!profile)
            return false
        const name = Values.text(profile.name)
        return Values.text(profile.id) === Values.text(object.geometryId)
               || (name.length > 0 && name === Values.text(object.displayName))
    }

    // The first analysis profile of the object, by id or by name.
    function matchingProfile(object) {
        for (const p of analysisProfiles)
            if (profileMatches(p, object))
                return p
        return null
    }

    function objectHasContent(object) {
        if (!object || typeof object !== "object")
            return false
        if (Values.listOr(object.spectrumCounts).length > 0 || Values.listOr(object.elementRows).length > 0)
            return true
        for (const p of analysisProfiles)
            if (profileMatches(p, object) && Values.listOr(p.spectrumCounts).length > 0)
                return true
        return false
    }

    // An empty choice list turns every flag on; otherwise an object without an entry is off.
    function objectFlag(objectId, key) {
        if (objectSectionSelections.length === 0)
            return true
        for (const c of objectSectionSelections)
            if (c.objectId === objectId)
                return c[key] === true
        return false
    }

    function twoDecimals(v) {
        const n = Number(v)
        return v === undefined || v === null || !isFinite(n) || n === 0 ? "数据待补" : n.toFixed(2)
    }

    function elementTableRows(rows) {
        if (rows.length === 0)
            return []
        const out = []
        let weightSum = 0, atomicSum = 0, weightCount = 0, atomicCount = 0
        for (const r of rows) {
            out.push({ el: Values.text(r.elementSymbol), line: Values.text(r.line), c: twoDecimals(r.weightPercent),
                       sigma: twoDecimals(r.sigma), atom: twoDecimals(r.atomicPercent) })
            const w = Number(r.weightPercent), a = Number(r.atomicPercent)
            if (isFinite(w) && w !== 0 && r.weightPercent !== null) { weightSum += w; ++weightCount }
            if (isFinite(a) && a !== 0 && r.atomicPercent !== null) { atomicSum += a; ++atomicCount }
        }
        out.push({ el: "总计", line: "", c: weightCount > 0 ? weightSum.toFixed(2) : "-", sigma: "-",
                   atom: atomicCount > 0 ? atomicSum.toFixed(2) : "-" })
        return out
    }

    // What was done: the blocked sentence only for a blocked result, never for a finished φ(ρz)
    // result whose numbers stand beside it.
    function quantStatement(object) {
        const status = Values.text(object.quantStatus), method = Values.text(object.analysisMethod)
        if (status === "blocked")
            return "定量阻塞（FP 基本参数法链未就绪）：含量 / 原子% 数据待补，未伪造数值。"
        if (method === "fp")
            return status === "ready" ? "定量方法：无标样定量 + φ(ρz) 矩阵校正；结果归一化至 100%。" : ""
        if (method === "zaf")
            return "定量方法：无标样定量 + ZAF 矩阵校正；结果归一化至 100%。"
        if (method === "standard")
            return "定量方法：无标样定量（灵敏度归一化）；结果归一化至 100%。"
        if (status === "ready")
            return "定量方法：无标样定量；结果归一化至 100%。"
        return ""
    }

    function textBlockHeight(length) {
        return length === 0 ? 40 : 26 + Math.min(Math.ceil(length / 52), 14) * 16
    }

    function sectionChecked(id) {
        for (const s of reportSections)
            if (s.id === id)
                return s.checked === true
        return false
    }

    // The units of the document in order: {sections, spectra, tables, maps, height, part}; part
    // names the unit's heading in the exported document ("spectrum:<object id>", "custom:<n>", ...).
    function collectUnits() {
        const units = []
        const unit = (ids, height, part, spectra, tables, maps) =>
            units.push({ sections: ids, height: height, part: part, spectra: spectra || [], tables: tables || [],
                         maps: maps || [] })
        if (sectionChecked("sample")) unit(["sample"], 34 + preview.sampleTableHeight, "sample")
        if (sectionChecked("conditions")) unit(["conditions"], 130, "conditions")
        if (sectionChecked("image")) unit(["image"], 184, "image")
        if (sectionChecked("spectrum")) {
            for (let i = 0; i < objectSpectra.length; ++i)
                unit(["spectrum"], (i === 0 ? 162 : 136) + (objectSpectra[i].caption !== "" ? preview.spectrumCaptionHeight : 0),
                     "spectrum:" + objectSpectra[i].objectId, [i])
            if (objectSpectra.length === 0 && objectSectionSelections.length === 0)
                unit(["spectrum"], 180, "spectrum")
        }
        if (sectionChecked("elements"))
            for (let i = 0; i < objectElementTables.length; ++i)
                unit(["elements"], 150, "table:" + objectElementTables[i].objectId, [], [i])
        if (sectionChecked("map"))
            for (let i = 0; i < objectDistributions.length; ++i)
                unit(["map"], 130, "map:" + objectDistributions[i].objectId, [], [], [i])
        if (sectionChecked("conclusion")) unit(["conclusion"], textBlockHeight(conclusionText.length), "conclusion")
        if (sectionChecked("notes")) unit(["notes"], textBlockHeight(notesText.length), "notes")
        let custom = 0
        for (const s of reportSections)
            if (s.custom === true && s.checked === true)
                unit([s.id], textBlockHeight(Values.text(s.body).length), "custom:" + custom++)
        return units
    }

    function blankPage() {
        return { sectionIds: [], spectrumIndices: [], tableIndices: [], mapIndices: [], height: 0 }
    }

    function placeUnit(target, u) {
        for (const id of u.sections)
            if (target.sectionIds.indexOf(id) < 0)
                target.sectionIds.push(id)
        target.spectrumIndices = target.spectrumIndices.concat(u.spectra)
        target.tableIndices = target.tableIndices.concat(u.tables)
        target.mapIndices = target.mapIndices.concat(u.maps)
        target.height += u.height
    }

    // The exported document's pages: each unit on the page its heading starts on there; a unit
    // the document has no heading for (a spectrum held only in this session) follows the one before.
    function pagesOfDocument(units, layout) {
        const count = Number(layout.pageCount)
        const parts = layout.parts || {}
        const pages = []
        for (let i = 0; i < count; ++i)
            pages.push(blankPage())
        let last = 1
        for (const u of units) {
            const at = Number(parts[u.part])
            if (at >= 1 && at <= count)
                last = at
            placeUnit(pages[last - 1], u)
        }
        return pages
    }

    // Greedy fill: a page is closed before a unit that would pass the budget, unless it is empty.
    function paginate(units) {
        const pages = []
        let current = blankPage()
        for (const u of units) {
            if (current.height > 0 && current.height + u.height > kPageContentBudget) {
                pages.push(current)
                current = blankPage()
            }
            placeUnit(current, u)
        }
        if (current.height > 0 || current.sectionIds.length > 0 || pages.length === 0)
            pages.push(current)
        return pages
    }

    function requestZoom(percent) { zoomPercent = Math.max(60, Math.min(160, Math.round(percent))) }
    function requestPage(number) { currentReportPage = Math.max(1, Math.min(totalPages, Math.round(number))) }

    // One entry per listed object: existing flags kept, new objects all on, vanished ones dropped.
    function syncObjectChoices() {
        const next = []
        for (const o of listedObjects) {
            if (o.id.length === 0)
                continue
            let existing = null
            for (const c of objectSectionSelections)
                if (c.objectId === o.id) { existing = c; break }
            next.push({ objectId: o.id, objectName: o.name,
                        spectrum: existing ? existing.spectrum === true : true,
                        elementTable: existing ? existing.elementTable === true : true,
                        elementMap: existing ? existing.elementMap === true : true })
        }
        objectSectionSelections = next
    }
    onListedObjectsChanged: syncObjectChoices()
    Component.onCompleted: syncObjectChoices()

    function setSectionChecked(id, checked) {
        reportSections = reportSections.map(s => {
            const copy = Object.assign({}, s)
            if (copy.id === id)
                copy.checked = checked
            return copy
        })
    }

    function setObjectFlag(objectId, key, checked) {
        objectSectionSelections = objectSectionSelections.map(c => {
            const copy = Object.assign({}, c)
            if (copy.objectId === objectId)
                copy[key] = checked
            return copy
        })
        currentReportPage = 1
    }

    function addCustomSection(title, body) {
        const copy = reportSections.map(s => Object.assign({}, s))
        const label = String(title).trim()
        copy.push({ id: "custom-" + Date.now(), label: label.length > 0 ? label : "自定义章节", icon: "✎",
                    checked: true, custom: true, body: Values.text(body) })
        reportSections = copy
    }

    function buildExportRequest() {
        const request = {}
        for (const key of formatKeys)
            if (formatOptions[key] !== undefined)
                request[key] = formatOptions[key]
        const sections = {}
        for (const id in exportKeys)
            sections[exportKeys[id]] = sectionChecked(id)
        request.sections = sections
        request.objectSections = objectSectionSelections
        request.objectId = effectiveObject ? Values.text(effectiveObject.geometryId) : selectedObjectId
        request.customSections = reportSections.filter(s => s.custom === true && s.checked === true)
            .map(s => ({ title: s.label, body: Values.text(s.body) }))
        request.acquisitionImageSource = acquisitionImageSource
        return request
    }

    function callReport(name, args) {
        if (!reportActions || typeof reportActions[name] !== "function")
            return undefined
        return reportActions[name].apply(reportActions, args)
    }

    function patchFormat(patch) { callReport("updateFormatOptions", [patch]) }
    function exportNow() { callReport("exportReport", [buildExportRequest()]) }
    function batchExport() { callReport("batchExportReport", [buildExportRequest()]) }
    function shareNow() { callReport("shareReport", []) }
    function selectTemplate(id) { callReport("selectTemplate", [id]) }
    function addObject() {
        if (bridge && typeof bridge.navigateTo === "function")
            bridge.navigateTo("analysis")
    }

    component PaneTitle: Text {
        font.pixelSize: 14
        font.weight: Font.DemiBold
        font.family: page.tokens.fontFamily
        color: page.tokens.palette.primary600
    }

    component ReportTemplatePane: Rectangle {
        id: templatePane
        objectName: "qml-report-template-pane"
        color: page.tokens.palette.surface
        radius: page.tokens.radius.panel
        border.color: page.tokens.palette.stroke
        readonly property var entries: page.availableTemplates.length > 0
            ? page.availableTemplates.map(t => Values.text(t.displayName).length > 0 ? Values.text(t.displayName) : Values.text(t.id))
            : ["标准报告模板"]
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 8
            PaneTitle { text: "报告模板" }
            ComboBox {
                objectName: "qml-report-template-select"
                Layout.fillWidth: true
                Layout.preferredHeight: 34
                model: templatePane.entries
                currentIndex: {
                    for (let i = 0; i < page.availableTemplates.length; ++i)
                        if (Values.text(page.availableTemplates[i].id) === page.selectedTemplateId)
                            return i
                    return 0
                }
                onActivated: index => {
                    if (index >= 0 && index < page.availableTemplates.length)
                        page.selectTemplate(Values.text(page.availableTemplates[index].id))
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                ReportOutlineButton {
                    objectName: "qml-report-new-template-button"
                    tokens: page.tokens
                    Layout.fillWidth: true
                    text: "+  新建模板"
                    onClicked: newTemplatePopup.open()
                }
                ReportOutlineButton {
                    objectName: "qml-report-manage-template-button"
                    tokens: page.tokens
                    Layout.fillWidth: true
                    text: "\u{1F5C2}  管理模板"
                    onClicked: manageTemplatePopup.open()
                }
            }
        }
    }

    component PopupFrame: Popup {
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        padding: 18
        background: Rectangle {
            color: page.tokens.palette.surface
            radius: page.tokens.radius.panel
            border.color: page.tokens.palette.stroke
        }
    }

    component PopupTitle: Text {
        font.pixelSize: 15
        font.weight: Font.DemiBold
        font.family: page.tokens.fontFamily
        color: page.tokens.palette.primary600
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8

        ColumnLayout {
            objectName: "qml-report-left-sidebar"
            Layout.preferredWidth: 288
            Layout.minimumWidth: 270
            Layout.maximumWidth: 320
            Layout.fillHeight: true
            spacing: 8
            ReportContentPane {
                Layout.fillWidth: true
                Layout.preferredHeight: 506
                Layout.minimumHeight: 460
                tokens: page.tokens
                sections: page.reportSections
                objectChoices: page.objectSectionSelections
                onSectionToggled: (id, checked) => page.setSectionChecked(id, checked)
                onObjectFlagToggled: (id, key, checked) => page.setObjectFlag(id, key, checked)
                onAddContentRequested: addContentPopup.open()
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: page.tokens.palette.surface
                radius: page.tokens.radius.panel
                border.color: page.tokens.palette.stroke
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 6
                    PaneTitle { text: "分析对象" }
                    ListView {
                        id: objectList
                        objectName: "qml-report-object-selector"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar { policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
                        model: page.listedObjects
                        delegate: Rectangle {
                            id: objectRow
                            required property var modelData
                            objectName: "qml-report-object-row-" + modelData.id
                            width: objectList.width
                            height: 42
                            color: modelData.id === page.selectedObjectId ? page.tokens.palette.neutral50 : "transparent"
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 6
                                anchors.rightMargin: 6
                                spacing: 8
                                Item {
                                    objectName: "qml-report-object-marker-" + objectRow.modelData.id
                                    property string shape: objectRow.modelData.shape
                                    Layout.preferredWidth: 14
                                    Layout.preferredHeight: 14
                                    Rectangle {
                                        anchors.fill: parent
                                        visible: objectRow.modelData.shape !== "line"
                                        radius: objectRow.modelData.shape === "circle" ? 7 : 2
                                        color: objectRow.modelData.color
                                    }
                                    Rectangle {
                                        anchors.fill: parent
                                        visible: objectRow.modelData.shape === "line"
                                        color: "transparent"
                                        border.width: 2
                                        border.color: objectRow.modelData.color
                                        Rectangle {
                                            anchors.centerIn: parent
                                            width: 14
                                            height: 2
                                            rotation: -45
                                            color: objectRow.modelData.color
                                        }
                                    }
                                }
                                Text {
                                    Layout.preferredWidth: 64
                                    text: objectRow.modelData.name
                                    font.pixelSize: 13
                                    font.family: page.tokens.fontFamily
                                    color: page.tokens.palette.textBody
                                    elide: Text.ElideRight
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: "采集时间：" + objectRow.modelData.time
                                    font.pixelSize: 12
                                    font.family: page.tokens.fontFamily
                                    color: page.tokens.palette.textMuted
                                    elide: Text.ElideRight
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: page.selectedObjectId = objectRow.modelData.id
                            }
                        }
                    }
                    ReportOutlineButton {
                        objectName: "qml-report-add-object-button"
                        tokens: page.tokens
                        Layout.fillWidth: true
                        Layout.preferredHeight: 34
                        text: "+  添加对象"
                        onClicked: page.addObject()
                    }
                }
            }
        }

        Rectangle {
            objectName: "qml-report-preview-workspace"
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: page.tokens.palette.surface
            radius: page.tokens.radius.panel
            border.color: page.tokens.palette.stroke
            clip: true
            ReportPreviewPanel {
                id: preview
                anchors.fill: parent
                anchors.margins: 1
                tokens: page.tokens
                sections: page.reportSections
                sampleInfoRows: page.sampleRows
                conditionRows: page.conditionRows
                measuredCounts: []
                spectrumChannelCount: 0
                spectrumMaxEnergyKev: InstrumentDefaults.maxEnergyKev
                spectrumXAxisMode: "energy"
                objectSpectra: page.objectSpectra
                objectElementTables: page.objectElementTables
                objectDistributions: page.objectDistributions
                customSections: page.previewCustomSections
                acquisitionImageSource: page.acquisitionImageSource
                acquisitionImageName: page.acquisitionImageName
                acquisitionImageMarks: Values.mapOr(page.contentSnapshot.acquisitionImageMarks)
                conclusionText: page.conclusionText
                notesText: page.notesText
                hasProject: page.hasProject
                zoomPercent: page.zoomPercent
                currentPage: page.shownPage
                totalPages: page.totalPages
                pageSectionIds: page.shownPageDescriptor.sectionIds
                pageSpectrumIndices: page.shownPageDescriptor.spectrumIndices
                pageTableIndices: page.shownPageDescriptor.tableIndices
                pageMapIndices: page.shownPageDescriptor.mapIndices
                onZoomRequested: percent => page.requestZoom(percent)
                onPageRequested: number => page.requestPage(number)
                onPageSetupRequested: pageSetupPopup.open()
            }
        }

        ColumnLayout {
            objectName: "qml-report-right-sidebar"
            Layout.preferredWidth: 348
            Layout.minimumWidth: 330
            Layout.maximumWidth: 380
            Layout.fillHeight: true
            spacing: 8
            ReportTemplatePane {
                Layout.fillWidth: true
                Layout.preferredHeight: 148
            }
            ReportSettingsPane {
                Layout.fillWidth: true
                Layout.fillHeight: true
                tokens: page.tokens
                formatOptions: page.formatOptions
                onFormatPatchRequested: patch => page.patchFormat(patch)
            }
            ReportExportActionsPane {
                Layout.fillWidth: true
                Layout.preferredHeight: 204
                tokens: page.tokens
                exportFormat: page.exportFormat
                statusText: page.statusText
                statusColor: page.statusColor
                onFormatChosen: format => page.patchFormat({ format: format })
                onExportRequested: page.exportNow()
                onBatchExportRequested: page.batchExport()
                onShareRequested: page.shareNow()
            }
        }
    }

    PopupFrame {
        id: pageSetupPopup
        objectName: "qml-report-page-setup-popup"
        width: 340
        ColumnLayout {
            anchors.fill: parent
            spacing: 10
            PopupTitle { text: "页面设置" }
            Text { text: "页面大小"; font.pixelSize: 12; font.family: page.tokens.fontFamily; color: page.tokens.palette.textBody }
            ComboBox {
                objectName: "qml-report-pagesetup-size"
                Layout.fillWidth: true
                model: settingsChoices.pageSizeChoices.map(c => c.label)
                currentIndex: settingsChoices.indexOfValue(settingsChoices.pageSizeChoices, settingsChoices.option("pageSize", "A4"))
                onActivated: index => page.patchFormat({ pageSize: settingsChoices.pageSizeChoices[index].value })
            }
            Text { text: "页边距"; font.pixelSize: 12; font.family: page.tokens.fontFamily; color: page.tokens.palette.textBody }
            ComboBox {
                objectName: "qml-report-pagesetup-margin"
                Layout.fillWidth: true
                model: settingsChoices.marginChoices.map(c => c.label)
                currentIndex: settingsChoices.indexOfValue(settingsChoices.marginChoices, settingsChoices.option("marginPreset", "standard"))
                onActivated: index => page.patchFormat({ marginPreset: settingsChoices.marginChoices[index].value })
            }
            Button {
                objectName: "qml-report-pagesetup-done"
                Layout.alignment: Qt.AlignRight
                text: "完成"
                onClicked: pageSetupPopup.close()
            }
        }
    }

    // The choice tables of the settings pane, shared with the page-setup popup.
    ReportSettingsPane {
        id: settingsChoices
        visible: false
        width: 0
        height: 0
        tokens: page.tokens
        formatOptions: page.formatOptions
    }

    PopupFrame {
        id: addContentPopup
        objectName: "qml-report-add-content-popup"
        width: 380
        onOpened: {
            customTitle.text = ""
            customBody.text = ""
            customTitle.forceActiveFocus()
        }
        ColumnLayout {
            anchors.fill: parent
            spacing: 10
            PopupTitle { text: "添加自定义内容" }
            TextField {
                id: customTitle
                objectName: "qml-report-add-content-title"
                Layout.fillWidth: true
                placeholderText: "章节标题"
            }
            TextArea {
                id: customBody
                objectName: "qml-report-add-content-body"
                Layout.fillWidth: true
                Layout.preferredHeight: 96
                wrapMode: TextEdit.Wrap
                placeholderText: "章节正文（可选）"
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button { text: "取消"; onClicked: addContentPopup.close() }
                Button {
                    objectName: "qml-report-add-content-confirm"
                    text: "添加"
                    enabled: customTitle.text.trim().length > 0
                    onClicked: {
                        page.addCustomSection(customTitle.text.trim(), customBody.text)
                        addContentPopup.close()
                    }
                }
            }
        }
    }

    PopupFrame {
        id: newTemplatePopup
        objectName: "qml-report-new-template-popup"
        width: 360
        onOpened: {
            templateName.text = page.currentTemplateName + " 副本"
            templateName.forceActiveFocus()
            templateName.selectAll()
        }
        ColumnLayout {
            anchors.fill: parent
            spacing: 10
            PopupTitle { text: "新建模板" }
            Text {
                Layout.fillWidth: true
                text: "基于当前模板「" + page.currentTemplateName + "」克隆为新模板（会话态）"
                font.pixelSize: 12
                font.family: page.tokens.fontFamily
                color: page.tokens.palette.textMuted
                wrapMode: Text.Wrap
            }
            TextField {
                id: templateName
                objectName: "qml-report-new-template-name"
                Layout.fillWidth: true
                placeholderText: "新模板名称"
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button { text: "取消"; onClicked: newTemplatePopup.close() }
                Button {
                    objectName: "qml-report-new-template-confirm"
                    text: "创建"
                    enabled: templateName.text.trim().length > 0
                    onClicked: {
                        page.callReport("addTemplate", [{ displayName: templateName.text.trim() }])
                        newTemplatePopup.close()
                    }
                }
            }
        }
    }

    PopupFrame {
        id: manageTemplatePopup
        objectName: "qml-report-manage-template-popup"
        width: 420
        ColumnLayout {
            anchors.fill: parent
            spacing: 10
            PopupTitle { text: "管理模板" }
            Text {
                Layout.fillWidth: true
                text: "内置模板可选用/克隆但不可删除；会话态模板可重命名/删除。"
                font.pixelSize: 12
                font.family: page.tokens.fontFamily
                color: page.tokens.palette.textMuted
                wrapMode: Text.Wrap
            }
            Repeater {
                model: page.availableTemplates
                delegate: Rectangle {
                    id: templateRow
                    required property var modelData
                    readonly property string templateId: Values.text(modelData.id)
                    objectName: "qml-report-manage-template-row-" + templateId
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    color: templateId === page.selectedTemplateId ? page.tokens.palette.neutral50 : "#FFFFFF"
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 6
                        anchors.rightMargin: 6
                        spacing: 6
                        TextField {
                            objectName: "qml-report-manage-template-name-" + templateRow.templateId
                            Layout.fillWidth: true
                            readOnly: templateRow.modelData.builtin === true
                            text: Values.text(templateRow.modelData.displayName).length > 0
                                  ? Values.text(templateRow.modelData.displayName) : templateRow.templateId
                            onEditingFinished: {
                                const name = text.trim()
                                if (!readOnly && name.length > 0)
                                    page.callReport("renameTemplate", [templateRow.templateId, name])
                            }
                        }
                        Button {
                            objectName: "qml-report-manage-template-select-" + templateRow.templateId
                            text: "选用"
                            onClicked: page.selectTemplate(templateRow.templateId)
                        }
                        Button {
                            objectName: "qml-report-manage-template-delete-" + templateRow.templateId
                            text: "删除"
                            enabled: templateRow.modelData.builtin !== true
                            onClicked: page.callReport("removeTemplate", [templateRow.templateId])
                        }
                    }
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button {
                    objectName: "qml-report-manage-template-clone"
                    text: "克隆当前为新模板"
                    onClicked: {
                        manageTemplatePopup.close()
                        newTemplatePopup.open()
                    }
                }
                Button {
                    objectName: "qml-report-manage-template-close"
                    text: "关闭"
                    onClicked: manageTemplatePopup.close()
                }
            }
        }
    }
}
