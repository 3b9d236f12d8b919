pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TyxDesktop
import "../components/analysis"
import "../components/common"
import "../components/analysis/lineSeries.js" as LineSeries
import "../components/common/values.js" as Values

// The analysis page: the object tree, the quantitative results over the spectrum or the
// identification table, the quantification parameters over the element distributions, and the
// tools bar. Everything shown comes from the analysis handler's snapshot; every parameter change
// re-runs the analysis inside the handler's setter, so the page tells the user whether the results
// changed by comparing them before and after the call. Two layers of its own (identification
// settings, spectrum comparison), a toast and the no-project gate sit above the columns.
Rectangle {
    id: page
    objectName: "qml-analysis-page"

    required property QtObject bridge
    required property var tokens

    color: tokens.palette.background

    // ---- Handlers and what the page reads of them -----------------------------------------------

    readonly property QtObject analysisActions: bridge && bridge.analysisActions ? bridge.analysisActions : null
    readonly property QtObject deviceProfileActions: bridge && bridge.deviceProfileActions ? bridge.deviceProfileActions : null
    readonly property QtObject toolsActions: bridge && bridge.toolsActions ? bridge.toolsActions : null
    readonly property QtObject reportActions: bridge && bridge.reportActions ? bridge.reportActions : null

    readonly property bool hasActiveProject: !!analysisActions && analysisActions.hasActiveProject === true
    readonly property var analysisProfiles: Values.listOr(analysisActions ? analysisActions.analysisProfiles : undefined)
    readonly property string selectedProfileId: analysisActions ? Values.text(analysisActions.selectedProfileId) : ""
    readonly property var analysisSnapshot: Values.mapOr(analysisActions ? analysisActions.analysisSnapshot : undefined)
    readonly property string handlerAnalysisMethod: analysisActions && Values.text(analysisActions.analysisMethod) !== ""
                                                    ? Values.text(analysisActions.analysisMethod) : "zaf"
    readonly property real beamEnergyKev: handlerNumber("beamEnergyKev", InstrumentDefaults.beamEnergyKev)
    readonly property real takeoffAngleDeg: handlerNumber("takeoffAngleDeg", InstrumentDefaults.takeoffAngleDeg)
    readonly property string backgroundMethod: analysisActions && Values.text(analysisActions.backgroundMethod) !== ""
                                               ? Values.text(analysisActions.backgroundMethod) : "snip"
    readonly property bool addStoichiometricOxygen: !!analysisActions && analysisActions.addStoichiometricOxygen === true
    readonly property real identificationThreshold: handlerNumber("identificationThreshold", 3.0)
    readonly property var advancedTuning: Values.mapOr(analysisActions ? analysisActions.advancedTuning : undefined)
    readonly property bool analyzeBatchRunning: !!analysisActions && analysisActions.analyzeBatchRunning === true
    readonly property int analyzeBatchTotal: handlerNumber("analyzeBatchTotal", 0)
    readonly property int analyzeBatchDone: handlerNumber("analyzeBatchDone", 0)
    readonly property bool spatialAnalysisRunning: !!analysisActions && analysisActions.spatialAnalysisRunning === true
    readonly property bool selectionAnalysisRunning: !!analysisActions && analysisActions.selectionAnalysisRunning === true
    readonly property var detectorProfiles: Values.listOr(deviceProfileActions ? deviceProfileActions.profiles : undefined)
    readonly property string activeDetectorId: deviceProfileActions ? Values.text(deviceProfileActions.activeProfileId) : ""

    // ---- The selected object's snapshot ---------------------------------------------------------

    readonly property var measuredCounts: snapshotList("spectrumCounts")
    readonly property var backgroundCounts: snapshotList("backgroundCounts")
    readonly property var fittedCounts: snapshotList("fittedCounts")
    readonly property var fitComponents: snapshotList("fitComponents")
    readonly property var coloredFitComponents: colouredComponents(fitComponents)
    readonly property real activeReducedChiSquare: finiteOr(analysisSnapshot.reducedChiSquare, 0)
    // Empty unless the fit does not describe the counts.
    readonly property string activeFitQualityNote: Values.text(analysisSnapshot.fitQualityNote)
    readonly property bool activeHasFittedSpectrum: analysisSnapshot.hasFittedSpectrum === true && fittedCounts.length > 0
    readonly property var activeCalCToE: snapshotList("calCToE")
    readonly property var activeCalEToC: snapshotList("calEToC")
    readonly property var activeIdentificationRows: snapshotList("identificationRows")
    readonly property var activePeakLabels: snapshotList("peakLabels")
    readonly property real activeLiveTimeSeconds: {
        const t = Number(analysisSnapshot.liveTimeSeconds)
        return isFinite(t) && t > 0 ? t : 60
    }
    readonly property int activeChannelCount: {
        const n = Number(analysisSnapshot.channelCount)
        return isFinite(n) && n > 0 ? Math.round(n) : measuredCounts.length
    }
    readonly property var lineDistributions: snapshotList("lineDistributions")
    readonly property var elementMaps: snapshotList("elementMaps")
    readonly property var activeQuantRows: snapshotList("quantResultRows").map(r => {
        const row = Values.mapOr(r)
        return { element: Values.text(row.element), series: formatSeries(row.line), counts: finiteOr(row.netCounts, 0),
                 rate: finiteOr(row.netCountRate, null), trace: row.traceByCorrection === true,
                 stray: row.chamberStray === true,
                 mass: finiteOr(row.weightPercent, 0), atom: finiteOr(row.atomPercent, 0),
                 sigma: finiteOr(row.sigma, 0), limit: finiteOr(row.detectionLimit, 0),
                 below: row.belowDetectionLimit === true }
    })
    readonly property var activeQuantExcluded: snapshotList("quantExcludedElements").map(r => {
        const row = Values.mapOr(r)
        return { element: Values.text(row.element), series: formatSeries(row.line), reason: Values.text(row.reason) }
    })
    readonly property string activeQuantStatus: Values.text(analysisSnapshot.quantStatus) !== "" ? Values.text(analysisSnapshot.quantStatus) : "blocked"
    readonly property string activeQuantBlockingReason: Values.text(analysisSnapshot.quantBlockingReason)
    readonly property real activeMaxEnergyKev: {
        const e = Number(analysisSnapshot.maxEnergyKev)
        return isFinite(e) && e > 0 ? e : InstrumentDefaults.maxEnergyKev
    }
    readonly property string quantMethodLabel: {
        const method = Values.text(analysisSnapshot.analysisMethod)
        return method === "fp" ? "FP 法" : method === "standard" ? "标准曲线法" : method === "zaf" ? "ZAF 法" : "未定量"
    }

    readonly property var selectedProfileRow: profileById(selectedProfileId)
    readonly property string selectedProfileName: {
        if (Values.text(analysisSnapshot.profileName) !== "")
            return Values.text(analysisSnapshot.profileName)
        const row = selectedProfileRow
        if (!row)
            return "未选择对象"
        return Values.text(row.name) !== "" ? Values.text(row.name) : (Values.text(row.id) !== "" ? Values.text(row.id) : "分析对象")
    }
    readonly property string selectedProfileType: {
        if (Values.text(analysisSnapshot.profileType) !== "")
            return Values.text(analysisSnapshot.profileType)
        const row = selectedProfileRow
        return row && Values.text(row.type) !== "" ? Values.text(row.type) : "point"
    }
    readonly property string selectedTypeLabel: selectedProfileType === "area" ? "区域"
                                                : selectedProfileType === "line" ? "线"
                                                : selectedProfileType === "point" ? "点" : "谱图"
    readonly property bool selectedIdentificationCompleted: !!selectedProfileRow
                                                             && selectedProfileRow.identificationCompleted === true

    // ---- Page state -----------------------------------------------------------------------------

    property string spectrumAxisMode: "channel"
    property string spectrumValueMode: "counts"
    property string selectedPeakElement: ""
    property string centerTab: "spectrum"
    property real objectPaneWidth: 240
    property real upperSectionHeight: -1
    property real rightColumnWidth: -1
    property real rightBottomPanelHeight: -1
    property real dragBaseValue: 0
    property bool objectPaneCollapsed: false
    property bool identifySettingsOpen: false
    property bool compareOpen: false
    property var compareSelectedIds: []
    property string quickActionToast: ""
    property bool quickActionToastIsError: false
    // Follows the handler until the user picks a method here; the pick replaces the binding.
    property string activeQuantMethod: handlerAnalysisMethod

    readonly property string effectivePeakSymbol: effectivePeakElement()
    readonly property var selectedPeakRow: activeIdentificationRows.find(r => r && Values.text(r.element) === effectivePeakSymbol
                                                                         && effectivePeakSymbol !== "") || null
    readonly property int highlightChannel: {
        const row = selectedPeakRow
        if (!row || row.channel === undefined || row.channel === null || row.channel === "")
            return -1
        const ch = Number(row.channel)
        return isFinite(ch) ? Math.round(ch) : -1
    }

    // These avoid the chart's own colours for measured, background, total fit, selection and labels.
    readonly property var componentFallbackColors: ["#7C3AED", "#0D9488", "#DC2626", "#0891B2", "#9333EA", "#B45309",
                                                    "#475569", "#A855F7", "#0E7490", "#9F1239", "#6D28D9", "#854D0E"]
    readonly property var compareColors: ["#1976D2", "#E11D48", "#16A34A", "#9333EA", "#F59E0B", "#0891B2", "#DB2777",
                                          "#65A30D"]
    readonly property var tuningFields: [
        { key: "fitWidthScale", label: "拟合峰宽缩放", fallback: 1.0, hint: "×σ·1=物理·调小治窄峰χ²" },
        { key: "detectorFwhm", label: "探测器峰宽 FWHM", fallback: InstrumentDefaults.detectorFwhmEv, hint: "eV·低能噪声地板" },
        { key: "smoothingWindow", label: "平滑窗", fallback: 5, hint: "道·去毛刺" },
        { key: "peakThreshold", label: "峰检测阈值", fallback: -1.0, hint: "-1=自动" },
        { key: "snipWindow", label: "SNIP 半窗", fallback: 0, hint: "道·0=自动" },
        { key: "localMinRadius", label: "局部最小半径", fallback: 4, hint: "道·本底贴合" },
        { key: "identifyTolerance", label: "识别容差系数", fallback: 0.60, hint: "×FWHM" },
        { key: "componentSignificance", label: "分量剔除阈", fallback: 0.0, hint: "0=保留全部识别元素·>0按×最强分量剔除" }
    ]

    // ---- Helpers --------------------------------------------------------------------------------

    function finiteOr(v, fallback) {
        const n = Number(v)
        return v !== undefined && v !== null && v !== "" && isFinite(n) ? n : fallback
    }
    function handlerNumber(name, fallback) {
        return analysisActions ? finiteOr(analysisActions[name], fallback) : fallback
    }
    // An absent key gives the fallback (empty); a present key that holds no list gives an empty list.
    function snapshotList(key) { return Values.listOr(analysisSnapshot[key]) }

    function profileById(id) {
        if (Values.text(id) === "")
            return null
        return analysisProfiles.find(p => p && Values.text(p.id) === Values.text(id)) || null
    }

    function formatSeries(line) { return LineSeries.format(line) }

    function methodLabel(method) {
        return method === "standard" ? "标准曲线法" : method === "zaf" ? "ZAF 法" : method === "fp" ? "FP 法（φρz）" : "定量方法"
    }

    function colouredComponents(components) {
        return components.map((c, i) => {
            const component = Values.mapOr(c)
            const own = Values.text(component.color)
            return { element: Values.text(component.element), color: own !== "" ? own : componentFallbackColors[i % 12],
                     counts: component.counts === undefined || component.counts === null ? [] : component.counts,
                     netArea: component.netArea, synthesized: component.synthesized === true }
        })
    }

    // The picked element while the selected object has it, else the strongest peak (the first on
    // equal counts), so that switching objects falls back to the new object's strongest peak.
    function effectivePeakElement() {
        const rows = activeIdentificationRows
        if (selectedPeakElement !== "" && rows.some(r => r && Values.text(r.element) === selectedPeakElement))
            return selectedPeakElement
        let best = null
        let bestCounts = -Infinity
        for (const r of rows) {
            if (!r)
                continue
            const c = finiteOr(r.counts, -Infinity)
            if (best === null || c > bestCounts) {
                best = r
                bestCounts = c
            }
        }
        return best ? Values.text(best.element) : ""
    }

    // The results only, read straight from the handler: its setters republish synchronously.
    function resultSignature() {
        const snapshot = Values.mapOr(analysisActions ? analysisActions.analysisSnapshot : undefined)
        return JSON.stringify(snapshot.quantResultRows) + "||" + JSON.stringify(snapshot.identificationRows)
    }

    // A failure stays longer and in the danger colour; a click dismisses any toast.
    function showQuickActionToast(message, isError) {
        const t = Values.text(message)
        if (t === "")
            return
        quickActionToast = t
        quickActionToastIsError = isError === true
        toastTimer.restart()
    }

    // The outcome of a recomputation, told once its result is there: an analysis that runs in
    // the background would otherwise be told "unchanged" before it ends. `message(changed)` gives
    // the text; a selection changed meanwhile drops it (its result is another object's).
    property var pendingFeedback: null
    function feedbackWhenDone(before, message) {
        if (!selectionAnalysisRunning) {
            showQuickActionToast(message(before !== resultSignature()))
            return
        }
        pendingFeedback = { profileId: selectedProfileId, before: before, message: message }
        showQuickActionToast(selectedProfileName + " 分析中…")
    }
    onSelectionAnalysisRunningChanged: {
        if (selectionAnalysisRunning || !pendingFeedback)
            return
        const pending = pendingFeedback
        pendingFeedback = null
        if (pending.profileId === selectedProfileId)
            showQuickActionToast(pending.message(pending.before !== resultSignature()))
    }

    // ---- Actions --------------------------------------------------------------------------------

    function recomputeWithFeedback(label, setter) {
        if (!analysisActions || selectedProfileId === "") {
            setter()
            return
        }
        const before = resultSignature()
        const name = selectedProfileName
        setter()
        feedbackWhenDone(before, changed => name + " · " + label
                         + (changed ? "已应用 → 已重新计算（结果已更新）" : "已应用（结果未变）"))
    }

    function runReanalyzeWithFeedback() {
        if (!analysisActions || selectedProfileId === "") {
            showQuickActionToast("请先选中一个已采集的分析对象")
            return false
        }
        const hadRows = activeQuantRows.length > 0
        const before = resultSignature()
        const accepted = Values.hasMethod(analysisActions, "reanalyze") && analysisActions.reanalyze(selectedProfileId) === true
        if (!accepted) {
            showQuickActionToast((hadRows ? "重新分析" : "运行定量") + "未执行（当前对象无可用谱图）")
            return false
        }
        const name = selectedProfileName
        feedbackWhenDone(before, changed => name + " " + (hadRows ? "已按当前参数重算" : "已完成定量")
                         + (changed ? "（结果已更新）" : "（结果未变）"))
        return true
    }

    function selectAnalysisMethod(method) {
        const id = Values.text(method)
        if (!analysisActions) {
            activeQuantMethod = id
            return
        }
        if (id === activeQuantMethod)
            return
        const label = methodLabel(id)
        if (selectedProfileId === "") {
            activeQuantMethod = id
            if (Values.hasMethod(analysisActions, "setAnalysisMethod"))
                analysisActions.setAnalysisMethod(id)
            showQuickActionToast("已选 " + label + "（选中已采集对象后按此法定量）")
            return
        }
        const before = resultSignature()
        const name = selectedProfileName
        activeQuantMethod = id
        if (Values.hasMethod(analysisActions, "setAnalysisMethod"))
            analysisActions.setAnalysisMethod(id)
        feedbackWhenDone(before, changed => changed
                         ? name + " 已用" + label + "重新定量（结果已更新）"
                         : name + " 改用" + label + "：定量结果与上一方法一致（如仅含单一元素，各法归一后均为 100%）")
    }

    // A setter of the analysis handler inside the recompute feedback.
    function applyParameter(label, name, args) {
        recomputeWithFeedback(label, () => {
            if (Values.hasMethod(analysisActions, name))
                analysisActions[name].apply(analysisActions, args)
        })
    }

    function selectProfile(id) {
        if (Values.hasMethod(analysisActions, "selectProfile") && Values.text(id) !== "")
            analysisActions.selectProfile(Values.text(id))
    }

    function setAxisMode(key, mode) {
        const value = Values.text(mode)
        if (value === "")
            return
        if (key === "spectrumAxisMode")
            spectrumAxisMode = value
        else
            spectrumValueMode = value
        if (Values.hasMethod(toolsActions, "saveCategory")) {
            const draft = {}
            draft[key] = value
            toolsActions.saveCategory("display", draft)
        }
    }

    function triggerTool(actionId) {
        switch (actionId) {
        case "element-selection":
            if (Values.hasMethod(bridge, "showElementSelectionPanel"))
                bridge.showElementSelectionPanel()
            break
        case "identify-settings":
            openIdentifySettings()
            break
        case "compare-analysis":
            openCompare()
            break
        case "export-spectrum":
            if (!analysisActions || selectedProfileId === "") {
                showQuickActionToast("请先选中一个已采集的分析对象")
                break
            }
            if (Values.hasMethod(analysisActions, "exportSpectrum"))
                analysisActions.exportSpectrum({})
            break
        case "import-spectrum":
            if (Values.hasMethod(analysisActions, "importSpectrum"))
                analysisActions.importSpectrum({})
            break
        case "export-results":
            if (Values.hasMethod(reportActions, "openReportCenter"))
                reportActions.openReportCenter()
            break
        }
    }

    function fileFinishedToast(accepted, filePath, message, done, failed) {
        if (accepted === true) {
            showQuickActionToast(done + Values.text(filePath))
            return
        }
        const why = Values.text(message)
        if (why === "cancelled" || why === "pending")
            return
        showQuickActionToast(failed + "：" + why, true)
    }

    // ---- Identification settings ----------------------------------------------------------------

    function openIdentifySettings() {
        settingsLayer.prepare()
        identifySettingsOpen = true
        settingsLayer.forceActiveFocus()
    }

    function commitThreshold(value) {
        applyParameter("识别阈值", "setIdentificationThreshold", [Number(value)])
    }

    function tuningValueText(field) { return settingsLayer.tuningValueText(field) }

    // Only a plain finite decimal number is sent; anything else stays in the field unsent.
    function parseTuningText(input) {
        const t = Values.text(input).trim()
        if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t))
            return NaN
        const n = Number(t)
        return isFinite(n) ? n : NaN
    }

    function commitTuningField(field, input) {
        const value = parseTuningText(input)
        if (isNaN(value))
            return false
        const current = Number(advancedTuning[field.key])
        if (isFinite(current) && current === value)
            return false
        applyParameter("高级调参", "setAdvancedTuningParam", [field.key, value])
        return true
    }

    // ---- Comparison -----------------------------------------------------------------------------

    function profileHasSpectrum(row) {
        return !!row && Values.listOr(row.spectrumCounts).length > 0
    }

    function toggleCompareId(id) {
        if (!profileHasSpectrum(profileById(id)))
            return
        const index = compareSelectedIds.indexOf(id)
        compareSelectedIds = index >= 0 ? compareSelectedIds.filter(x => x !== id) : compareSelectedIds.concat([id])
    }

    function openCompare() {
        if (compareSelectedIds.length === 0 && profileHasSpectrum(selectedProfileRow))
            compareSelectedIds = [selectedProfileId]
        compareOpen = true
        compareLayer.forceActiveFocus()
    }

    readonly property var compareOverlays: {
        const overlays = []
        for (const id of compareSelectedIds) {
            const row = profileById(id)
            if (!profileHasSpectrum(row))
                continue
            const name = Values.text(row.name) !== "" ? Values.text(row.name) : (Values.text(row.id) !== "" ? Values.text(row.id) : "对象")
            overlays.push({ name: name, color: Values.text(row.color) !== "" ? Values.text(row.color) : compareColors[overlays.length % 8],
                            counts: Values.listOr(row.spectrumCounts) })
        }
        return overlays
    }
    readonly property int compareChannelCount: Math.max(1, compareOverlays.reduce((n, o) => Math.max(n, o.counts.length), 0))

    // ---- Lifecycle ------------------------------------------------------------------------------

    Component.onCompleted: {
        const settings = Values.mapOr(toolsActions ? toolsActions.settingsSnapshot : undefined)
        const display = Values.mapOr(settings.display)
        if (Values.text(display.spectrumAxisMode) !== "")
            spectrumAxisMode = Values.text(display.spectrumAxisMode)
        if (Values.text(display.spectrumValueMode) !== "")
            spectrumValueMode = Values.text(display.spectrumValueMode)
    }

    Connections {
        target: page.analysisActions && typeof page.analysisActions === "object" ? page.analysisActions : null
        ignoreUnknownSignals: true
        function onSpectrumExportFinished(accepted, filePath, message) {
            page.fileFinishedToast(accepted, filePath, message, "原始谱已导出：", "原始谱导出失败")
        }
        function onSpectrumImportFinished(accepted, filePath, message) {
            page.fileFinishedToast(accepted, filePath, message, "已导入谱：", "导入谱失败")
        }
    }

    Timer {
        id: toastTimer
        objectName: "qml-analysis-quick-action-toast-timer"
        // A failure, or a notice that names a file (a path to read), stays as long as the reader needs.
        interval: page.quickActionToastIsError || page.quickActionToast.indexOf("/") >= 0 ? 8000 : 2400
        onTriggered: page.quickActionToast = ""
    }

    // ---- Pieces ---------------------------------------------------------------------------------

    // A split bar: reports the pointer's offset since the press, in page coordinates.
    component DragHandle: Rectangle {
        id: handle
        property bool vertical: true
        property point pressPoint: Qt.point(0, 0)
        readonly property bool pressed: handleArea.pressed
        signal dragStarted()
        signal dragged(real offset)
        color: handleArea.pressed ? page.tokens.palette.primary500
               : handleArea.containsMouse ? page.tokens.palette.primary100 : page.tokens.palette.strokeSubtle
        Rectangle {
            anchors.centerIn: parent
            width: handle.vertical ? 2 : 28
            height: handle.vertical ? 28 : 2
            radius: 1
            color: handleArea.pressed ? "#FFFFFF" : page.tokens.palette.neutral400
        }
        MouseArea {
            id: handleArea
            anchors.fill: parent
            anchors.margins: -4
            hoverEnabled: true
            cursorShape: handle.vertical ? Qt.SplitHCursor : Qt.SplitVCursor
            onPressed: (mouse) => {
                handle.pressPoint = mapToItem(page, mouse.x, mouse.y)
                handle.dragStarted()
            }
            onPositionChanged: (mouse) => {
                if (!pressed)
                    return
                const p = mapToItem(page, mouse.x, mouse.y)
                handle.dragged(handle.vertical ? p.x - handle.pressPoint.x : p.y - handle.pressPoint.y)
            }
        }
    }

    component TabChip: Rectangle {
        id: chip
        property string tabId: ""
        property string label: ""
        readonly property bool active: page.centerTab === tabId
        objectName: "qml-analysis-center-tab-" + tabId
        width: 120
        height: 30
        radius: page.tokens.radius.control
        color: active ? page.tokens.palette.primary50 : (chipArea.containsMouse ? page.tokens.palette.neutral50 : page.tokens.palette.surface)
        border.width: 1
        border.color: active ? page.tokens.palette.primary500 : page.tokens.palette.stroke
        Text {
            anchors.centerIn: parent
            text: chip.label
            font.family: page.tokens.fontFamily
            font.pixelSize: 12
            font.weight: chip.active ? Font.DemiBold : Font.Normal
            color: chip.active ? page.tokens.palette.primary600 : page.tokens.palette.textBody
        }
        MouseArea {
            id: chipArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: page.centerTab = chip.tabId
        }
    }

    // ---- Columns --------------------------------------------------------------------------------

    RowLayout {
        id: singlePage
        objectName: "qml-analysis-single-page"
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        AnalysisObjectPane {
            id: objectPane
            visible: !page.objectPaneCollapsed
            Layout.fillHeight: true
            Layout.preferredWidth: page.objectPaneWidth
            Layout.minimumWidth: 200
            Layout.maximumWidth: 420
            tokens: page.tokens
            profiles: page.analysisProfiles
            selectedProfileId: page.selectedProfileId
            analyzeBatchRunning: page.analyzeBatchRunning
            analyzeBatchTotal: page.analyzeBatchTotal
            analyzeBatchDone: page.analyzeBatchDone
            spatialAnalysisRunning: page.spatialAnalysisRunning
            selectionAnalysisRunning: page.selectionAnalysisRunning
            onObjectSelected: (profileId) => page.selectProfile(profileId)
            onAnalyzeAllRequested: {
                if (Values.hasMethod(page.analysisActions, "analyzeAll"))
                    page.analysisActions.analyzeAll()
            }
            onCompareRequested: page.openCompare()
            onCollapseRequested: page.objectPaneCollapsed = true
        }

        Rectangle {
            id: collapsedStrip
            objectName: "qml-analysis-object-pane-collapsed-strip"
            visible: page.objectPaneCollapsed
            Layout.fillHeight: true
            Layout.preferredWidth: 30
            radius: page.tokens.radius.panel
            color: stripArea.containsMouse ? page.tokens.palette.primary50 : page.tokens.palette.surface
            border.width: 1
            border.color: page.tokens.palette.stroke
            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 12
                spacing: 10
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "▶"
                    font.family: "sans-serif"
                    font.pixelSize: 10
                    color: page.tokens.palette.textMuted
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: "分\n析\n对\n象"
                    font.family: page.tokens.fontFamily
                    font.pixelSize: 12
                    color: page.tokens.palette.textBody
                }
            }
            MouseArea {
                id: stripArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: page.objectPaneCollapsed = false
            }
        }

        DragHandle {
            objectName: "qml-analysis-split-objects"
            visible: !page.objectPaneCollapsed
            vertical: true
            Layout.fillHeight: true
            Layout.preferredWidth: 8
            onDragStarted: page.dragBaseValue = page.objectPaneWidth
            onDragged: (offset) => page.objectPaneWidth = Values.clamp(page.dragBaseValue + offset, 200, 420)
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 6

            RowLayout {
                id: workRow
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 300
                spacing: 6

                ColumnLayout {
                    id: centreColumn
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumWidth: 360
                    spacing: 6

                    Text {
                        objectName: "qml-analysis-fit-unreliable-note"
                        visible: page.activeFitQualityNote !== ""
                        Layout.fillWidth: true
                        text: page.activeFitQualityNote + "；下列含量不作为分析结果"
                        color: page.tokens.palette.danger600
                        font.bold: true
                        wrapMode: Text.Wrap
                    }

                    AnalysisQuantResultsPanel {
                        id: quantResults
                        Layout.fillWidth: true
                        // Until the divider is dragged: every row without scrolling, up to about half
                        // of the column, so a laptop screen still shows the whole table.
                        Layout.preferredHeight: page.upperSectionHeight >= 0 ? page.upperSectionHeight
                                                : Math.max(240, Math.min(quantResults.naturalHeight, (page.height - 80) * 0.55))
                        Layout.maximumHeight: page.upperSectionHeight >= 0 ? page.upperSectionHeight : Infinity
                        Layout.minimumHeight: 160
                        tokens: page.tokens
                        rows: page.activeQuantRows
                        excludedElements: page.activeQuantExcluded
                        hasIdentification: page.activeIdentificationRows.length > 0
                        identificationCompleted: page.selectedIdentificationCompleted
                        blockingReason: page.activeQuantBlockingReason
                        quantStatus: page.activeQuantStatus
                        activeMethodLabel: page.methodLabel(page.activeQuantMethod)
                    }

                    DragHandle {
                        objectName: "qml-analysis-split-rows"
                        vertical: false
                        Layout.fillWidth: true
                        Layout.preferredHeight: 8
                        onDragStarted: page.dragBaseValue = quantResults.height
                        onDragged: (offset) => page.upperSectionHeight = Math.max(160, Math.min(
                            Math.max(160, centreColumn.height - 260 - 20), page.dragBaseValue + offset))
                    }

                    ColumnLayout {
                        id: lowerSection
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumHeight: 260
                        spacing: 6

                        Row {
                            objectName: "qml-analysis-center-tabs"
                            spacing: 6
                            TabChip { tabId: "spectrum"; label: "谱图" }
                            TabChip { tabId: "identify"; label: "定性识别" }
                        }

                        AnalysisSpectrumPanel {
                            id: spectrumPanel
                            visible: page.centerTab === "spectrum"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            Layout.minimumWidth: 280
                            tokens: page.tokens
                            spectrumTitle: page.selectedProfileName
                            measuredCounts: page.measuredCounts
                            spectrumCounts: page.measuredCounts
                            backgroundCounts: page.backgroundCounts
                            fittedCounts: page.fittedCounts
                            fitComponents: page.coloredFitComponents
                            reducedChiSquare: page.activeReducedChiSquare
                            fitUnreliable: page.activeFitQualityNote !== ""
                            hasFittedSpectrum: page.activeHasFittedSpectrum
                            calCToE: page.activeCalCToE
                            calEToC: page.activeCalEToC
                            peakLabels: page.activePeakLabels
                            xAxisMode: page.spectrumAxisMode
                            yAxisMode: page.spectrumValueMode
                            liveTimeSeconds: page.activeLiveTimeSeconds
                            channels: page.activeChannelCount
                            maxEnergy: page.activeMaxEnergyKev
                            highlightChannel: page.highlightChannel
                            selectedElementSymbol: page.effectivePeakSymbol
                            onXAxisModeChangeRequested: (mode) => page.setAxisMode("spectrumAxisMode", mode)
                            onYAxisModeChangeRequested: (mode) => page.setAxisMode("spectrumValueMode", mode)
                            onPeakLabelClicked: (element) => page.selectedPeakElement = element
                        }

                        AnalysisElementResultsPanel {
                            id: elementResults
                            visible: page.centerTab === "identify"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            tokens: page.tokens
                            elementResults: page.activeIdentificationRows
                            calcMethodLabel: page.quantMethodLabel
                            standardLabel: "无"
                            selectedElementSymbol: page.effectivePeakSymbol
                            onElementRowActivated: (symbol) => page.selectedPeakElement = symbol
                            onIdentifySettingsRequested: page.openIdentifySettings()
                        }
                    }
                }

                DragHandle {
                    objectName: "qml-analysis-split-results"
                    vertical: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 8
                    onDragStarted: page.dragBaseValue = rightColumn.width
                    onDragged: (offset) => page.rightColumnWidth = Values.clamp(page.dragBaseValue - offset, 320, 640)
                }

                ColumnLayout {
                    id: rightColumn
                    Layout.fillWidth: false
                    Layout.fillHeight: true
                    Layout.preferredWidth: page.rightColumnWidth >= 0 ? page.rightColumnWidth : 380
                    Layout.minimumWidth: 320
                    Layout.maximumWidth: page.rightColumnWidth >= 0 ? page.rightColumnWidth : 430
                    spacing: 6

                    AnalysisQuantParamsPanel {
                        id: paramsPanel
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumHeight: 120
                        tokens: page.tokens
                        activeMethod: page.activeQuantMethod
                        quantStatus: page.activeQuantStatus
                        quantBlockingReason: page.activeQuantBlockingReason
                        hasQuantResult: page.activeQuantRows.length > 0
                        detectorProfiles: page.detectorProfiles
                        activeDetectorId: page.activeDetectorId
                        beamEnergyKev: page.beamEnergyKev
                        takeoffAngleDeg: page.takeoffAngleDeg
                        backgroundMethod: page.backgroundMethod
                        addStoichiometricOxygen: page.addStoichiometricOxygen
                        onMethodSelected: (methodId) => page.selectAnalysisMethod(methodId)
                        onDetectorSelected: (profileId) => {
                            if (Values.hasMethod(page.deviceProfileActions, "setActiveProfile") && Values.text(profileId) !== "")
                                page.deviceProfileActions.setActiveProfile(Values.text(profileId))
                        }
                        onBeamEnergySelected: (kev) => page.applyParameter("加速电压", "setBeamEnergy", [kev])
                        onTakeoffAngleSelected: (deg) => page.applyParameter("出射角", "setTakeoffAngle", [deg])
                        onBackgroundMethodSelected: (methodId) => page.applyParameter("本底方法", "setBackgroundMethod", [methodId])
                        onStoichiometricOxygenSelected: (enabled) => page.applyParameter("按化学计量补氧", "setAddStoichiometricOxygen", [enabled])
                        onRunRequested: page.runReanalyzeWithFeedback()
                    }

                    DragHandle {
                        objectName: "qml-analysis-split-quant"
                        vertical: false
                        Layout.fillWidth: true
                        Layout.preferredHeight: 8
                        onDragStarted: page.dragBaseValue = distributionPanel.height
                        onDragged: (offset) => page.rightBottomPanelHeight = Math.max(140, Math.min(
                            Math.max(140, rightColumn.height - 120 - 20), page.dragBaseValue - offset))
                    }

                    AnalysisElementDistributionPanel {
                        id: distributionPanel
                        Layout.fillWidth: true
                        Layout.preferredHeight: page.rightBottomPanelHeight >= 0 ? page.rightBottomPanelHeight : 280
                        Layout.maximumHeight: page.rightBottomPanelHeight >= 0 ? page.rightBottomPanelHeight : Infinity
                        Layout.minimumHeight: 140
                        tokens: page.tokens
                        lineDistributions: page.lineDistributions
                        elementMaps: page.elementMaps
                    }
                }
            }

            Rectangle {
                id: statusBar
                objectName: "qml-analysis-identify-status-bar"
                Layout.fillWidth: true
                Layout.preferredHeight: 46
                radius: page.tokens.radius.panel
                color: page.tokens.palette.surface
                border.width: 1
                border.color: page.tokens.palette.stroke

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 12

                    // The name over its facts: on a laptop screen the tools leave too little room
                    // for both on one line.
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        ElidedText {
                            objectName: "qml-analysis-current-object"
                            Layout.fillWidth: true
                            text: "当前对象：" + page.selectedProfileName
                            font.family: page.tokens.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            color: page.tokens.palette.textStrong
                        }
                        ElidedText {
                            objectName: "qml-analysis-current-object-facts"
                            Layout.fillWidth: true
                            text: page.selectedTypeLabel + " · " + page.activeChannelCount + " 道 · 活时间 "
                                  + page.activeLiveTimeSeconds.toFixed(0) + " s"
                            font.family: page.tokens.fontFamily
                            font.pixelSize: 11
                            color: page.tokens.palette.textMuted
                        }
                    }
                    AnalysisToolsBar {
                        id: toolsBar
                        tokens: page.tokens
                        onToolTriggered: (actionId) => page.triggerTool(actionId)
                    }
                    Text {
                        objectName: "qml-analysis-render-snapshot-status"
                        text: "谱图：" + (page.spectrumAxisMode === "energy" ? "能量" : "道址") + " / "
                              + (page.spectrumValueMode === "countRate" ? "计数率" : "计数")
                        font.family: page.tokens.fontFamily
                        font.pixelSize: 12
                        color: page.tokens.palette.textMuted
                    }
                }
            }
        }
    }

    // ---- Identification settings layer ----------------------------------------------------------

    AnalysisIdentifySettingsDialog {
        id: settingsLayer
        anchors.fill: parent
        visible: page.identifySettingsOpen
        z: 20
        tokens: page.tokens
        identificationThreshold: page.identificationThreshold
        advancedTuning: page.advancedTuning
        tuningFields: page.tuningFields
        onCloseRequested: page.identifySettingsOpen = false
        onThresholdCommitted: (value) => page.commitThreshold(value)
        onTuningFieldCommitted: (field, input) => page.commitTuningField(field, input)
        onTuningResetRequested: page.applyParameter("高级调参复位", "resetAdvancedTuning", [])
    }

    // ---- Comparison layer -----------------------------------------------------------------------

    AnalysisCompareDialog {
        id: compareLayer
        anchors.fill: parent
        visible: page.compareOpen
        z: 20
        tokens: page.tokens
        profiles: page.analysisProfiles
        selectedIds: page.compareSelectedIds
        selectedProfileId: page.selectedProfileId
        overlays: page.compareOverlays
        channelCount: page.compareChannelCount
        calCToE: page.activeCalCToE
        calEToC: page.activeCalEToC
        xAxisMode: page.spectrumAxisMode
        yAxisMode: page.spectrumValueMode
        liveTimeSeconds: page.activeLiveTimeSeconds
        maxEnergyKev: page.activeMaxEnergyKev
        onCloseRequested: page.compareOpen = false
        onToggleRequested: (profileId) => page.toggleCompareId(profileId)
    }

    // ---- Toast ----------------------------------------------------------------------------------

    Rectangle {
        id: toast
        objectName: "qml-analysis-quick-action-toast"
        readonly property bool shown: page.quickActionToast !== ""
        readonly property real wrapWidth: Math.max(280, Math.min(520, page.width - 120))
        z: 30
        anchors.centerIn: parent
        width: toastText.width + 48
        height: toastText.implicitHeight + 32
        radius: page.tokens.radius.card
        color: page.quickActionToastIsError ? page.tokens.palette.danger600 : page.tokens.palette.primary500
        border.width: 1
        border.color: page.quickActionToastIsError ? page.tokens.palette.danger500 : page.tokens.palette.primary300
        visible: opacity > 0
        opacity: shown ? 0.97 : 0
        scale: shown ? 1.0 : 0.92
        Behavior on opacity { NumberAnimation { duration: 160 } }
        Behavior on scale { NumberAnimation { duration: 160; easing.type: Easing.OutBack } }
        Text {
            id: toastMetrics
            visible: false
            text: page.quickActionToast
            font: toastText.font
        }
        Text {
            id: toastText
            objectName: "qml-analysis-quick-action-toast-text"
            anchors.centerIn: parent
            width: Math.min(toastMetrics.implicitWidth, toast.wrapWidth)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.quickActionToast
            font.family: page.tokens.fontFamily
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: "#FFFFFF"
        }
        MouseArea {
            objectName: "qml-analysis-quick-action-toast-dismiss"
            anchors.fill: parent
            enabled: toast.shown
            onClicked: page.quickActionToast = ""
        }
    }

    // ---- No-project gate ------------------------------------------------------------------------

    NoProjectGate {
        objectName: "qml-analysis-no-project-gate"
        anchors.fill: parent
        z: 40
        visible: !page.hasActiveProject
        tokens: page.tokens
        bridge: page.bridge
        message: "分析是项目内的操作。请先创建或打开一个项目，采集能谱后再回到分析页做定性与定量。"
    }
}
