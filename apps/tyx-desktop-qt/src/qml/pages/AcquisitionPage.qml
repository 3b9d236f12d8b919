pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import TyxDesktop
import "../components/acquisition"
import "../components/acquisition/acquisitionMath.js" as AcqMath
import "../components/common"
import "../components/common/values.js" as Values

// Picks one analysis object of the open project, sets the acquisition parameters of its kind,
// starts and stops the acquisition and shows it running. Everything shown comes from handler
// properties and everything done goes through handler methods; the page keeps no acquisition
// logic beyond display formulas and a mirror of the sampling-point count.
Rectangle {
    id: page
    objectName: "qml-acquisition-page"
    required property QtObject bridge
    required property var tokens

    readonly property QtObject actions: bridge && bridge.acquisitionActions ? bridge.acquisitionActions : null
    readonly property QtObject imageHandler: bridge && bridge.imageActions ? bridge.imageActions : null
    readonly property QtObject sessionHub: bridge && bridge.sessionHubActions ? bridge.sessionHubActions : null
    readonly property QtObject toolsHandler: bridge && bridge.toolsActions ? bridge.toolsActions : null

    readonly property bool acquiring: !!actions && actions.acquisitionRunning === true
    readonly property var acquisitionSnapshot: AcqMath.mapOf(actions ? actions.acquisitionSnapshot : null)
    readonly property var analysisObjects: AcqMath.listOf(actions ? actions.analysisObjects : null)
    readonly property string selectedObjectId: actions ? Values.text(actions.selectedObjectId) : ""
    readonly property var acquisitionParameters: AcqMath.mapOf(actions ? actions.acquisitionParameters : null)
    readonly property bool hasActiveProject: !!actions && actions.hasActiveProject === true
    readonly property var liveSemImage: AcqMath.mapOf(imageHandler ? imageHandler.semImage : null)
    readonly property var imageOverlays: AcqMath.listOf(imageHandler ? imageHandler.imageOverlays : null)
    readonly property var imageAssets: AcqMath.listOf(imageHandler ? imageHandler.imageAssets : null)
    readonly property string coordinateSpace: imageHandler && Values.text(imageHandler.imageCoordinateSpace) !== ""
                                              ? String(imageHandler.imageCoordinateSpace) : "image-pixel"
    readonly property var deviceStatusSnapshot: AcqMath.mapOf(sessionHub ? sessionHub.deviceStatus : null)

    // The acquisition snapshot, each key with its default.
    readonly property int progress: snapshotInt("progress", 0)
    readonly property int liveTime: snapshotInt("liveTime", 0)
    readonly property int realTime: snapshotInt("realTime", 0)
    readonly property int processTime: snapshotInt("processTime", 0)
    readonly property int countRate: snapshotInt("countRate", 0)
    readonly property real deadTime: snapshotNumber("deadTime", 0)
    readonly property string remainingTime: snapshotText("remainingTime", "--:--:--")
    readonly property string scanMode: snapshotText("scanMode", "auto")
    readonly property int targetLiveTimeS: snapshotInt("targetLiveTimeS", 0)
    readonly property int targetScanTimeS: snapshotInt("targetScanTimeS", 0)
    readonly property real totalCount: snapshotNumber("totalCount", 0)
    readonly property real targetPulseCount: snapshotNumber("targetPulseCount", 0)
    readonly property int targetFrameCount: snapshotInt("targetFrameCount", 0)
    readonly property real framesDone: snapshotNumber("framesDone", 0)
    readonly property string queueDropNotice: snapshotText("queueDropNotice", "")
    readonly property real pointSpectrumCount: snapshotNumber("pointSpectrumCount", 0)
    readonly property real pointSpectrumTotalCount: snapshotNumber("pointSpectrumTotalCount", 0)
    readonly property int channelNum: snapshotInt("channelNum", 4096)
    readonly property var calCToE: AcqMath.listOf(acquisitionSnapshot.calCToE)
    readonly property var calEToC: AcqMath.listOf(acquisitionSnapshot.calEToC)
    readonly property var spectrumCounts: AcqMath.listOf(acquisitionSnapshot.spectrumCounts)
    readonly property var peakLabels: AcqMath.listOf(acquisitionSnapshot.peakLabels)
    readonly property var rateHistory: AcqMath.listOf(acquisitionSnapshot.rateHistory)
    readonly property var detectedElements: AcqMath.listOf(acquisitionSnapshot.detectedElements)
    readonly property var targetElements: AcqMath.listOf(acquisitionSnapshot.targetElements)
    readonly property var liveQuantRows: AcqMath.listOf(acquisitionSnapshot.liveQuantRows)
    readonly property var sufficiency: AcqMath.mapOf(acquisitionSnapshot.sufficiency)
    readonly property var identifyConstraint: AcqMath.mapOf(acquisitionSnapshot.identifyConstraint)
    readonly property real maxEnergyKev: AcqMath.numberOr(acquisitionParameters.energyMaxKev, 0) || InstrumentDefaults.maxEnergyKev

    property string spectrumAxisMode: "channel"
    property string spectrumValueMode: "counts"
    // The last start was refused because the shown parameters could not be saved.
    property bool startRefused: false
    // A refused energy window says why and the allowed range, whether or not a start was asked.
    readonly property string parametersRefusalText: actions ? Values.text(actions.parametersRefusal) : ""
    // Why the last start did not run: the page's own refusal, else the handler's.
    readonly property string startRefusalText: parametersRefusalText !== "" ? parametersRefusalText
                                               : startRefused ? "参数未保存，未开始采集"
                                               : !acquiring && actions ? Values.text(actions.startRefusal) : ""
    // The objects of a start that waits for "覆盖已有谱图？".
    property var pendingOverwriteIds: []
    // What the start dialog asks about: the names, whether a spectrum is replaced, the estimate.
    property var pendingStartNames: []
    property bool pendingOverwrite: false
    property string pendingEstimate: ""

    // Sizes.
    readonly property bool narrow: width < 1400
    readonly property int leftColumnWidth: narrow ? 252 : 272
    readonly property int selectorWidth: narrow ? 194 : 206
    readonly property int statusWidth: narrow ? 264 : 280
    readonly property int rightColumnWidth: narrow ? 304 : 316
    // Both rows fit a 1280 x 800 window's page (688 px): nothing runs on under the footer.
    readonly property int topRowHeight: Math.round(Math.max(360, Math.min(446, height * 0.50)))
    readonly property int bottomRowHeight: Math.round(Math.max(284, height - topRowHeight - 44))
    // The fixed columns keep their widths; the preview keeps 340 where the page is wide enough
    // for it (about 1500 px) and takes the rest below that, so that no panel is cut off.
    readonly property int previewMinimumWidth: Math.max(0, Math.min(340, width - 32 - leftColumnWidth - 48
                                                                       - selectorWidth - statusWidth - rightColumnWidth))

    // The selection and what follows from it.
    readonly property var currentObject: selectedObject()
    readonly property string currentObjectKind: selectedObjectKind()
    readonly property var currentHistoricalAsset: selectedObjectHistoricalAsset()
    readonly property var currentSpan: selectedRoiPixelSpan()
    readonly property int plannedSamplePointCount: plannedPoints()

    color: tokens.palette.background

    Component.onCompleted: readDisplayModes()

    function snapshotNumber(key, fallback) {
        return AcqMath.numberOr(acquisitionSnapshot[key], fallback)
    }

    function snapshotInt(key, fallback) {
        return Math.round(snapshotNumber(key, fallback))
    }

    function snapshotText(key, fallback) {
        const text = Values.text(acquisitionSnapshot[key])
        return text !== "" ? text : fallback
    }

    // Read once: later changes of the settings do not move the live spectrum's axes.
    function readDisplayModes() {
        const settings = AcqMath.mapOf(toolsHandler ? toolsHandler.settingsSnapshot : null)
        const display = AcqMath.mapOf(settings.display)
        const axis = Values.text(display.spectrumAxisMode)
        const value = Values.text(display.spectrumValueMode)
        if (axis !== "")
            spectrumAxisMode = axis
        if (value !== "")
            spectrumValueMode = value
    }

    function rowId(row) {
        return row ? Values.text(row.id) : ""
    }

    function selectedObject() {
        for (const row of analysisObjects)
            if (row && rowId(row) === selectedObjectId)
                return row
        return analysisObjects.length > 0 ? analysisObjects[0] : null
    }

    function normalizeObjectKind(raw) {
        const kind = Values.text(raw).toLowerCase()
        if (kind === "line" || kind === "multiline")
            return "line"
        if (["area", "rectangle", "polygon", "grid"].indexOf(kind) >= 0)
            return "area"
        return "point"
    }

    function selectedObjectKind() {
        if (analysisObjects.length === 0)
            return "point"
        let row = null
        if (selectedObjectId !== "") {
            row = analysisObjects.find(r => r && ["id", "geometryId", "objectId", "roiId"]
                                                     .some(key => Values.text(r[key]) === selectedObjectId))
        }
        if (!row)
            row = analysisObjects[0]
        if (!row)
            return "point"
        return normalizeObjectKind(row.type !== undefined && row.type !== null ? row.type : row.kind)
    }

    // The stored image the selected object was drawn on; none for live-only geometries.
    function selectedObjectHistoricalAsset() {
        const id = rowId(currentObject)
        if (id === "")
            return null
        const overlay = imageOverlays.find(o => o && (Values.text(o.roiId) || Values.text(o.id)) === id)
        const assetId = overlay ? Values.text(overlay.imageAssetId) : ""
        if (assetId === "" || assetId === "live-acquisition")
            return null
        const asset = imageAssets.find(a => a && Values.text(a.imageAssetId) === assetId
                                            && Values.text(a.fileUrl) !== "")
        return asset ? asset : null
    }

    function selectedRoiPixelSpan() {
        const none = { spanX: 0, spanY: 0 }
        if (selectedObjectId === "")
            return none
        const overlay = imageOverlays.find(o => o && ["roiId", "id", "overlayId"]
                                                     .some(key => Values.text(o[key]) === selectedObjectId))
        if (!overlay)
            return none
        const c = ["x1", "y1", "x2", "y2"].map(key => AcqMath.numberOr(overlay[key], NaN))
        if (c.some(v => isNaN(v)))
            return none
        return { spanX: Math.round(Math.abs(c[2] - c[0])), spanY: Math.round(Math.abs(c[3] - c[1])) }
    }

    // The same step the acquisition takes for the four known tiers.
    function plannedPoints() {
        const kind = currentObjectKind
        if (kind !== "line" && kind !== "area")
            return 0
        const group = AcqMath.mapOf(acquisitionParameters[kind === "line" ? "line" : "map"])
        return AcqMath.samplePlan(kind, currentSpan.spanX, currentSpan.spanY, Values.text(group.samplingSpeed)).points
    }

    // The names of the listed objects among `ids` that already hold a spectrum.
    function namesHoldingSpectrum(ids) {
        return analysisObjects.filter(row => row && row.hasSpectrum === true && ids.indexOf(rowId(row)) >= 0)
                              .map(row => Values.text(row.name) || rowId(row))
    }

    // The handler's one start gate (also the images page's) checks the selection, the project
    // and the connection first; a run replaces the spectrum its object holds: that is asked
    // once, and a cancel leaves everything as it was (not even the parameters are saved).
    function startAcquisition() {
        if (!actions)
            return false
        startRefused = false
        const id = selectedObjectId !== "" ? selectedObjectId : rowId(currentObject)
        if (!Values.hasMethod(actions, "checkStart"))
            return false
        const check = AcqMath.mapOf(actions.checkStart(id))
        if (check.ready !== true)
            return false
        if (check.confirmOverwrite === true || check.confirmDuration === true) {
            pendingOverwrite = check.confirmOverwrite === true
            pendingEstimate = check.confirmDuration === true ? Values.text(check.estimateText) : ""
            pendingOverwriteIds = [id]
            pendingStartNames = [Values.text(check.objectName) || id]
            return false
        }
        return startConfirmed()
    }

    function cancelOverwrite() {
        pendingOverwriteIds = []
        pendingStartNames = []
    }

    function confirmOverwrite() {
        pendingOverwriteIds = []
        pendingStartNames = []
        return startConfirmed()
    }

    // A run starts only on the values shown: when they cannot be saved nothing starts.
    function startConfirmed() {
        startRefused = false
        const applied = Values.hasMethod(actions, "applyAcquisitionParameters")
                        && actions.applyAcquisitionParameters(parametersPanel.applyPayload()) === true
        if (!applied) {
            startRefused = true
            return false
        }
        if (selectedObjectId !== "")
            return Values.hasMethod(actions, "startAcquisitionFor") && actions.startAcquisitionFor([selectedObjectId], {}) === true
        return Values.hasMethod(actions, "startAcquisition") && actions.startAcquisition() === true
    }

    function stopAcquisition() {
        if (Values.hasMethod(actions, "stopAcquisition"))
            actions.stopAcquisition()
    }

    // Selection is frozen while a run is under way, whatever the panels let through.
    function selectObject(id) {
        if (acquiring || !Values.hasMethod(actions, "selectObject"))
            return
        actions.selectObject(id)
    }

    function applyParameters(parameters) {
        startRefused = false
        if (Values.hasMethod(actions, "applyAcquisitionParameters") && actions.applyAcquisitionParameters(parameters) === true)
            parametersPanel.flashApplied()
    }

    function saveDisplayMode(key, mode) {
        if (key === "spectrumAxisMode")
            spectrumAxisMode = mode
        else
            spectrumValueMode = mode
        if (Values.hasMethod(toolsHandler, "saveCategory")) {
            const values = {}
            values[key] = mode
            toolsHandler.saveCategory("display", values)
        }
    }

    function navigate(pageId) {
        if (Values.hasMethod(bridge, "navigateTo"))
            bridge.navigateTo(pageId)
    }

    // ---- empty states ----

    Rectangle {
        objectName: "qml-acquisition-empty-state"
        anchors.fill: parent
        anchors.margins: 16
        visible: page.analysisObjects.length === 0
        radius: page.tokens.radius.card
        color: page.tokens.palette.surface
        border.color: page.tokens.palette.stroke
        border.width: 1

        NoProjectEmptyState {
            objectName: "qml-acquisition-no-project-state"
            anchors.fill: parent
            visible: !page.hasActiveProject
            tokens: page.tokens
            message: "采集是项目内的操作。请先创建或打开一个项目，再到图像页圈选并采集。"
            onPrimaryClicked: page.navigate("projects")
            onSecondaryClicked: page.navigate("projects")
        }

        Column {
            objectName: "qml-acquisition-no-objects-state"
            anchors.centerIn: parent
            width: Math.min(440, parent.width - 80)
            visible: page.hasActiveProject
            spacing: 14
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "暂无分析对象"
                font.family: page.tokens.fontFamily
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: page.tokens.palette.primary600
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: "请先到图像页绘制点 / 线 / 区域，绘制完成后会自动出现在这里。"
                font.family: page.tokens.fontFamily
                font.pixelSize: 14
                color: page.tokens.palette.textMuted
            }
            Rectangle {
                objectName: "qml-acquisition-go-images-button"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 140
                height: 36
                radius: page.tokens.radius.control
                color: goImagesArea.containsMouse ? page.tokens.palette.primary600 : page.tokens.palette.primary500
                Text {
                    anchors.centerIn: parent
                    text: "去图像页绘制"
                    font.family: page.tokens.fontFamily
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: "#FFFFFF"
                }
                MouseArea {
                    id: goImagesArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.navigate("images")
                }
            }
        }
    }

    // ---- work area ----

    RowLayout {
        objectName: "qml-acquisition-work-area"
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        visible: page.analysisObjects.length > 0

        ColumnLayout {
            objectName: "qml-acquisition-left-column"
            Layout.preferredWidth: page.leftColumnWidth
            Layout.minimumWidth: page.leftColumnWidth
            Layout.maximumWidth: page.leftColumnWidth
            Layout.fillHeight: true
            spacing: 12

            AcquisitionParametersPanel {
                id: parametersPanel
                Layout.fillWidth: true
                Layout.preferredHeight: page.topRowHeight
                Layout.minimumHeight: page.topRowHeight
                Layout.maximumHeight: page.topRowHeight
                tokens: page.tokens
                parameters: page.acquisitionParameters
                objectKind: page.currentObjectKind
                sampleSpanX: page.currentSpan.spanX
                sampleSpanY: page.currentSpan.spanY
                acquiring: page.acquiring
                onApplyRequested: parameters => page.applyParameters(parameters)
            }

            AcquisitionControlPanel {
                id: controlPanel
                Layout.fillWidth: true
                Layout.fillHeight: true
                tokens: page.tokens
                acquiring: page.acquiring
                selectedObjectName: page.currentObject ? Values.text(page.currentObject.name) : ""
                refusalText: page.startRefusalText
                actions: page.actions
                onStartRequested: page.startAcquisition()
                onStopRequested: page.stopAcquisition()
                onOpenElementSelectionRequested: {
                    if (Values.hasMethod(page.bridge, "showElementSelectionPanel"))
                        page.bridge.showElementSelectionPanel()
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12

            RowLayout {
                objectName: "qml-acquisition-top-row"
                Layout.fillWidth: true
                Layout.preferredHeight: page.topRowHeight
                Layout.minimumHeight: page.topRowHeight
                Layout.maximumHeight: page.topRowHeight
                spacing: 12

                AcquisitionPreviewPanel {
                    id: previewPanel
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumWidth: page.previewMinimumWidth
                    tokens: page.tokens
                    semImage: page.liveSemImage
                    historicalAsset: page.currentHistoricalAsset
                    roiOverlays: page.imageOverlays
                    coordinateSpace: page.coordinateSpace
                    selectedObjectId: page.selectedObjectId
                    selectedObject: page.currentObject
                    selectionLocked: page.acquiring
                    onObjectSelected: roiId => page.selectObject(roiId)
                    onRequestNavigateToImages: page.navigate("images")
                }

                AcquisitionObjectSelector {
                    id: objectSelector
                    Layout.preferredWidth: page.selectorWidth
                    Layout.minimumWidth: page.selectorWidth
                    Layout.maximumWidth: page.selectorWidth
                    Layout.fillHeight: true
                    tokens: page.tokens
                    analysisObjects: page.analysisObjects
                    selectedObjectId: page.selectedObjectId
                    locked: page.acquiring
                    onObjectSelected: id => page.selectObject(id)
                }

                AcquisitionStatusPanel {
                    id: statusPanel
                    Layout.preferredWidth: page.statusWidth
                    Layout.minimumWidth: page.statusWidth
                    Layout.maximumWidth: page.statusWidth
                    Layout.fillHeight: true
                    tokens: page.tokens
                    acquiring: page.acquiring
                    liveTime: page.liveTime
                    realTime: page.realTime
                    stalledSeconds: page.snapshotNumber("stalledSeconds", 0)
                    processTime: page.processTime
                    countRate: page.countRate
                    deadTime: page.deadTime
                    progress: page.progress
                    remainingTime: page.remainingTime
                    scanMode: page.scanMode
                    targetLiveTimeS: page.targetLiveTimeS
                    targetScanTimeS: page.targetScanTimeS
                    totalCount: page.totalCount
                    targetPulseCount: page.targetPulseCount
                    targetFrameCount: page.targetFrameCount
                    framesDone: page.framesDone
                    queueDropNotice: page.queueDropNotice
                    incomplete: page.acquisitionSnapshot.incomplete === true
                    acquiredPointCount: page.pointSpectrumCount
                    totalPointCount: page.pointSpectrumTotalCount > 0 ? page.pointSpectrumTotalCount
                                                                      : page.plannedSamplePointCount
                }

                AcquisitionRatemeterPanel {
                    id: ratemeterPanel
                    Layout.preferredWidth: page.rightColumnWidth
                    Layout.minimumWidth: page.rightColumnWidth
                    Layout.maximumWidth: page.rightColumnWidth
                    Layout.fillHeight: true
                    tokens: page.tokens
                    countRate: page.countRate
                    deadTime: page.deadTime
                    rateHistory: page.rateHistory
                    acquiring: page.acquiring
                    deviceStatus: page.deviceStatusSnapshot
                }
            }

            RowLayout {
                objectName: "qml-acquisition-bottom-row"
                Layout.fillWidth: true
                Layout.preferredHeight: page.bottomRowHeight
                Layout.minimumHeight: 284
                spacing: 12

                AcquisitionLiveSpectrumPanel {
                    id: liveSpectrumPanel
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    tokens: page.tokens
                    acquiring: page.acquiring
                    spectrumCounts: page.spectrumCounts
                    peakLabels: page.peakLabels
                    xAxisMode: page.spectrumAxisMode
                    yAxisMode: page.spectrumValueMode
                    channelNum: page.channelNum
                    maxEnergyKeV: page.maxEnergyKev
                    liveTimeSeconds: Math.max(1, page.liveTime)
                    calCToE: page.calCToE
                    calEToC: page.calEToC
                    onXAxisModeChangeRequested: mode => page.saveDisplayMode("spectrumAxisMode", mode)
                    onYAxisModeChangeRequested: mode => page.saveDisplayMode("spectrumValueMode", mode)
                }

                AcquisitionLiveAnalysisPanel {
                    id: liveAnalysisPanel
                    Layout.preferredWidth: page.rightColumnWidth
                    Layout.minimumWidth: page.rightColumnWidth
                    Layout.maximumWidth: page.rightColumnWidth
                    Layout.fillHeight: true
                    tokens: page.tokens
                    detectedElements: page.detectedElements
                    targetElements: page.targetElements
                    sufficiency: page.sufficiency
                    liveQuantRows: page.liveQuantRows
                    identifyConstraint: page.identifyConstraint
                }
            }
        }
    }

    AcquisitionOverwriteDialog {
        tokens: page.tokens
        objectNames: page.pendingStartNames
        overwrite: page.pendingOverwrite
        estimateText: page.pendingEstimate
        onConfirmed: page.confirmOverwrite()
        onCancelled: page.cancelOverwrite()
    }
}
