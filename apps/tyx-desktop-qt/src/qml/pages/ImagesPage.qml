pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TyxDesktop
import "../components/acquisition"
import "../components/common"
import "../components/images"
import "../components/projects"
import "../components/common/values.js" as Values
import "../components/images/roiNaming.js" as RoiNaming

// The images page: SEM images scanned and browsed, and the regions of interest drawn on them.
// The page owns the ROI list, the drafts, the edit session and the selection; the canvas draws
// and reports pointer events in image pixels.
Item {
    id: page
    objectName: "qml-images-page"
    required property QtObject bridge
    required property var tokens

    // ---- Handlers -----------------------------------------------------------------------------

    readonly property QtObject imageActions: bridge && bridge.imageActions ? bridge.imageActions : null
    readonly property QtObject acquisitionActions: bridge && bridge.acquisitionActions ? bridge.acquisitionActions : null
    readonly property QtObject toolsActions: bridge && bridge.toolsActions ? bridge.toolsActions : null

    function handlerValue(handler, name, fallback) {
        if (!handler)
            return fallback
        const value = handler[name]
        return value === undefined || value === null ? fallback : value
    }

    readonly property var semImage: handlerValue(imageActions, "semImage", ({}))
    readonly property var imageScanStatus: handlerValue(imageActions, "imageScanStatus", ({}))
    readonly property bool imageScanActive: handlerValue(imageActions, "imageScanActive", false) === true
    readonly property var imageOverlays: {
        const list = handlerValue(imageActions, "imageOverlays", [])
        return list && list.length !== undefined ? list : []
    }
    readonly property var analysisResultsByGeometry: handlerValue(imageActions, "analysisResultsByGeometry", ({}))
    readonly property string coordinateSpace: {
        const space = String(handlerValue(imageActions, "imageCoordinateSpace", ""))
        return space !== "" ? space : "image-pixel"
    }
    readonly property var acquisitionParameters: handlerValue(acquisitionActions, "acquisitionParameters", ({}))
    readonly property bool deviceConnected: !!bridge && bridge.deviceConnected === true

    // ---- Page state ---------------------------------------------------------------------------

    property int selectedImageIndex: 0
    property string selectedTool: "pan"
    property real displayBrightness: 50
    property real displayContrast: 50
    property string toastText: ""
    property bool toastIsError: false
    // Why the last region committed was not recorded in the project; empty when it was.
    property string roiRecordError: ""
    property var pointerState: ({ pixelX: 0, pixelY: 0, deviceX: 0, deviceY: 0, normalizedX: 0, normalizedY: 0 })

    // ROI state.
    property var roiList: []
    property string primarySelectedRoiId: ""
    property var selectedRoiIds: []
    property int roiIdCounter: 1
    property var drawingDraft: ({ active: false })
    property var pendingDeletion: ({ ids: [], displayName: "" })

    readonly property var imageList: {
        const list = handlerValue(imageActions, "imageAssets", [])
        return list && list.length !== undefined ? list : []
    }
    readonly property var selectedImage: {
        if (imageList.length === 0)
            return null
        return selectedImageIndex >= 0 && selectedImageIndex < imageList.length ? imageList[selectedImageIndex]
                                                                                 : imageList[0]
    }
    readonly property int liveResolution: {
        if (!imageScanActive)
            return 0
        const fromImage = Math.floor(Values.finiteOrZero(semImage.resolution))
        if (fromImage > 0)
            return fromImage
        const fromStatus = Math.floor(Values.finiteOrZero(imageScanStatus.imageResolution))
        return fromStatus > 0 ? fromStatus : 0
    }
    readonly property int effectiveResolution: liveResolution > 0 ? liveResolution : selectedScanSize
    readonly property int sourceWidth: {
        const live = Math.floor(Values.finiteOrZero(semImage.resolution))
        if (live > 0)
            return live
        const stored = selectedImage ? Math.floor(Values.finiteOrZero(selectedImage.width)) : 0
        return stored > 0 ? stored : Math.max(1, selectedScanSize)
    }
    readonly property int sourceHeight: {
        const live = Math.floor(Values.finiteOrZero(semImage.resolution))
        if (live > 0)
            return live
        const stored = selectedImage ? Math.floor(Values.finiteOrZero(selectedImage.height)) : 0
        return stored > 0 ? stored : sourceWidth
    }

    function selectPreviousImage() {
        if (imageList.length > 0)
            selectedImageIndex = (selectedImageIndex - 1 + imageList.length) % imageList.length
    }
    function selectNextImage() {
        if (imageList.length > 0)
            selectedImageIndex = (selectedImageIndex + 1) % imageList.length
    }

    // ---- Helpers ------------------------------------------------------------------------------

    function clampPoint(p) {
        return { x: Values.clamp(Values.finiteOrZero(p ? p.x : 0), 0, sourceWidth), y: Values.clamp(Values.finiteOrZero(p ? p.y : 0), 0, sourceHeight) }
    }
    // A failure stays longer and in the danger colour; a click dismisses any toast.
    function showToast(message, isError) {
        toastText = message
        toastIsError = isError === true
        toast.restart()
    }

    // ---- Viewport and layers ------------------------------------------------------------------

    ImageViewSettings {
        id: viewSettings
        toolsActions: page.toolsActions
    }
    property alias viewportMode: viewSettings.viewportMode
    property alias viewportZoom: viewSettings.viewportZoom
    property alias viewportPanX: viewSettings.viewportPanX
    property alias viewportPanY: viewSettings.viewportPanY
    property alias showRoiLayer: viewSettings.showRoiLayer
    property alias showTextLayer: viewSettings.showTextLayer
    property alias showScaleLayer: viewSettings.showScaleLayer
    property alias showInfoLayer: viewSettings.showInfoLayer
    property alias showGridLayer: viewSettings.showGridLayer
    function fitView() { viewSettings.resetTo("fit") }
    function actualSize() { viewSettings.resetTo("actual") }
    function zoomBy(factor, anchorX, anchorY) { viewSettings.zoomBy(factor, anchorX, anchorY) }
    function panBy(dx, dy) { viewSettings.panBy(dx, dy) }
    function setLayer(key, checked) { viewSettings.setLayer(key, checked) }
    function selectTool(tool) {
        selectedTool = tool
        if (tool === "zoom")
            zoomBy(1.25, 0, 0)
    }

    function updatePointer(x, y) {
        const px = isFinite(Number(x)) ? Values.clamp(Number(x), 0, sourceWidth) : 0
        const py = isFinite(Number(y)) ? Values.clamp(Number(y), 0, sourceHeight) : 0
        const units = Number(imageScanStatus.imageDeviceUnitsPerPixel)
        const startX = Number(imageScanStatus.imageDeviceWindowStartX)
        const startY = Number(imageScanStatus.imageDeviceWindowStartY)
        const device = isFinite(units) && isFinite(startX) && isFinite(startY)
                       && imageScanStatus.imageDeviceUnitsPerPixel !== undefined
                       && imageScanStatus.imageDeviceWindowStartX !== undefined
                       && imageScanStatus.imageDeviceWindowStartY !== undefined
        pointerState = {
            pixelX: px, pixelY: py,
            deviceX: device ? startX + px * units : px,
            deviceY: device ? startY + py * units : py,
            normalizedX: Math.round(px / Math.max(1, sourceWidth) * 10000) / 10000,
            normalizedY: Math.round(py / Math.max(1, sourceHeight) * 10000) / 10000
        }
    }

    // ---- ROI model ----------------------------------------------------------------------------

    function idTaken(id) {
        for (const list of [imageOverlays, roiList])
            for (const entry of list)
                if (entry && RoiNaming.overlayIds(entry).indexOf(id) >= 0)
                    return true
        return false
    }
    function nextRoiId(prefix) {
        let id = ""
        do {
            id = prefix + "-" + roiIdCounter
            roiIdCounter += 1
        } while (idTaken(id))
        return id
    }
    function kindIndex(shape, kind) {
        const bucket = kind === "annotation" || kind === "measurement" ? kind
                       : (shape === "point" || shape === "line" ? shape : "area")
        let count = 0
        for (const entry of imageOverlays)
            if (entry && RoiNaming.bucketOf(entry) === bucket)
                count += 1
        return count + 1
    }


    // The ROI map of the page's list, from an incoming overlay or a new or edited ROI (built in
    // C++ by the image handler's rules). A record without an id is named from the page's counter;
    // a region with analysis results is locked.
    function normalizeRoi(source) {
        const o = source || {}
        const context = {
            imageWidth: sourceWidth, imageHeight: sourceHeight, image: selectedImage || {},
            defaults: acquisitionParameters || {}, coordinateSpace: coordinateSpace
        }
        let roi = RoiRecords.pageRecord(o, context)
        if (roi.roiId === "") {
            const named = Object.assign({}, o)
            named.roiId = nextRoiId(RoiNaming.idPrefix(roi.shape, roi.kind))
            roi = RoiRecords.pageRecord(named, context)
        }
        const results = analysisResultsByGeometry ? analysisResultsByGeometry[roi.roiId] : undefined
        if (!!results && !!results.rows && results.rows.length > 0)
            roi.lockedResult = true
        return roi
    }

    function findRoi(id) {
        for (const roi of roiList)
            if (roi.roiId === id)
                return roi
        return null
    }
    function replaceRoi(roi) {
        const list = roiList.slice()
        const at = list.findIndex(r => r.roiId === roi.roiId)
        if (at >= 0)
            list[at] = roi
        else
            list.push(roi)
        roiList = list
    }

    // A region the project refused to record stays on the page, and the page says why.
    function commitRoi(roi) {
        let stored = normalizeRoi(roi)
        roiRecordError = ""
        if (Values.hasMethod(imageActions, "upsertRoiOverlay")) {
            const answer = imageActions.upsertRoiOverlay(stored)
            if (answer && Values.text(answer.roiId) !== "")
                stored = answer
            roiRecordError = answer ? Values.text(answer.recordError) : ""
        }
        const committed = normalizeRoi(stored)
        replaceRoi(committed)
        selectRoi(committed.roiId)
        roiChosen = false
        if (roiRecordError !== "")
            showToast("「" + roiLabel(committed, "ROI") + "」未保存到项目：" + roiRecordError + "。区域仅保留在内存中。", true)
        return committed
    }

    function createRoi(shape, kind, p1, p2) {
        const id = nextRoiId(RoiNaming.idPrefix(shape, kind))
        const index = kindIndex(shape, kind)
        const name = RoiNaming.namePrefix(shape, kind) + index
        const a = clampPoint(p1), b = clampPoint(p2)
        let x1 = a.x, y1 = a.y, x2 = b.x, y2 = b.y
        if (shape === "box") {
            x1 = Math.min(a.x, b.x); x2 = Math.max(a.x, b.x)
            y1 = Math.min(a.y, b.y); y2 = Math.max(a.y, b.y)
        }
        const image = selectedImage || {}
        const roi = {
            roiId: id, id: id, overlayId: id, kind: kind, shape: shape,
            name: name,
            x1: x1, y1: y1, x2: x2, y2: y2, x: x2, y: y2,
            color: RoiNaming.colourFor(shape, kind, index),
            lockedResult: false, stepX: 1, stepY: 1,
            imageAssetId: Values.text(image.imageAssetId) !== "" ? Values.text(image.imageAssetId) : Values.text(image.id),
            projectNodeId: Values.text(image.nodeId),
            imageWidth: sourceWidth, imageHeight: sourceHeight,
            coordinateSpace: coordinateSpace,
            geometry: { shape: shape === "box" ? "rectangle" : shape, x1: x1, y1: y1, x2: x2, y2: y2,
                        stepX: 1, stepY: 1, valid: true, source: "image-page", coordinateSpace: coordinateSpace }
        }
        if (kind === "annotation")
            roi.text = name
        return commitRoi(roi)
    }

    function copyRoi(id) {
        const roi = findRoi(id)
        if (!roi)
            return null
        return createRoi(roi.shape, roi.kind, { x: roi.x1 + 8, y: roi.y1 + 8 }, { x: roi.x2 + 8, y: roi.y2 + 8 })
    }

    function synchroniseRois() {
        roiList = imageOverlays.map(overlay => normalizeRoi(overlay))
        const present = roiList.map(r => r.roiId)
        const kept = selectedRoiIds.filter(id => present.indexOf(id) >= 0)
        selectedRoiIds = kept
        if (present.indexOf(primarySelectedRoiId) < 0 || primarySelectedRoiId === "")
            primarySelectedRoiId = kept.length > 0 ? kept[kept.length - 1] : ""
    }
    onImageOverlaysChanged: synchroniseRois()

    // ---- Selection ----------------------------------------------------------------------------

    // True once the user picked the selection (a row, a click on a region, a menu); a region
    // just drawn is shown selected but starts no run by itself.
    property bool roiChosen: false

    function selectRoi(id) {
        if (!findRoi(id))
            return
        primarySelectedRoiId = id
        selectedRoiIds = [id]
        roiChosen = true
    }
    function toggleRoiSelection(id) {
        if (!findRoi(id))
            return
        const list = selectedRoiIds.slice()
        const at = list.indexOf(id)
        if (at >= 0)
            list.splice(at, 1)
        else
            list.push(id)
        selectedRoiIds = list
        primarySelectedRoiId = list.length > 0 ? list[list.length - 1] : ""
        roiChosen = list.length > 0
    }
    function clearSelection() {
        primarySelectedRoiId = ""
        selectedRoiIds = []
        roiChosen = false
    }

    // ---- Editing ------------------------------------------------------------------------------

    ImageRoiEditSession {
        id: roiEdit
        sourceWidth: page.sourceWidth
        sourceHeight: page.sourceHeight
    }

    function beginEdit(id, handle, x, y) {
        const roi = findRoi(id)
        if (!roi || roi.kind !== "roi" || roi.lockedResult === true)
            return false
        selectRoi(id)
        updatePointer(x, y)
        roiEdit.begin(roi, handle, { x: x, y: y })
        return true
    }
    function editStep(x, y) {
        if (!roiEdit.active)
            return
        updatePointer(x, y)
        const roi = findRoi(roiEdit.roiId)
        if (roi)
            replaceRoi(roiEdit.step(roi, { x: x, y: y }))
    }
    function finishEdit(x, y) {
        const edited = roiEdit.finish(findRoi(roiEdit.roiId), { x: x, y: y })
        if (!edited)
            return
        replaceRoi(edited)
        commitRoi(edited)
    }

    // ---- Tool interaction ---------------------------------------------------------------------

    function handlePress(x, y) {
        page.forceActiveFocus()
        if (selectedTool === "pan") {
            drawingDraft = { active: true, tool: "pan", last: { x: Values.finiteOrZero(x), y: Values.finiteOrZero(y) } }
            return
        }
        const p = clampPoint({ x: x, y: y })
        updatePointer(p.x, p.y)
        if (selectedTool === "point" || selectedTool === "line" || selectedTool === "box")
            drawingDraft = { active: true, tool: selectedTool, start: p, current: p }
    }
    function handleDrag(x, y) {
        if (roiEdit.active) {
            editStep(x, y)
            return
        }
        if (!drawingDraft.active)
            return
        if (drawingDraft.tool === "pan") {
            panBy(Values.finiteOrZero(x) - drawingDraft.last.x, Values.finiteOrZero(y) - drawingDraft.last.y)
            drawingDraft = Object.assign({}, drawingDraft, { last: { x: Values.finiteOrZero(x), y: Values.finiteOrZero(y) } })
            return
        }
        const p = clampPoint({ x: x, y: y })
        updatePointer(p.x, p.y)
        drawingDraft = Object.assign({}, drawingDraft, { current: p })
    }
    function handleRelease(x, y) {
        if (roiEdit.active) {
            finishEdit(x, y)
            return
        }
        const draft = drawingDraft
        drawingDraft = { active: false }
        if (!draft.active || draft.tool === "pan")
            return
        const p = clampPoint({ x: x, y: y })
        const dx = Math.abs(p.x - draft.start.x), dy = Math.abs(p.y - draft.start.y)
        if (draft.tool === "point")
            createRoi("point", "roi", p, p)
        else if (draft.tool === "line" && !(dx < 1 && dy < 1))
            createRoi("line", "roi", draft.start, p)
        else if (draft.tool === "box" && dx >= 2 && dy >= 2)
            createRoi("box", "roi", draft.start, p)
    }

    // ---- Deleting -----------------------------------------------------------------------------

    function clearCommand() {
        if (drawingDraft.active && drawingDraft.tool !== "pan") {
            drawingDraft = { active: false }
            return
        }
        deleteSelection()
    }
    function deleteSelection() {
        const ids = selectedRoiIds.slice()
        if (ids.length === 0) {
            showToast("请先选中要删除的 ROI")
            return
        }
        if (!Values.hasMethod(imageActions, "deleteRoiOverlay")) {
            roiList = roiList.filter(r => ids.indexOf(r.roiId) < 0)
            clearSelection()
            return
        }
        const locked = ids.filter(id => { const roi = findRoi(id); return !!roi && roi.lockedResult === true })
        if (locked.length === 0) {
            let deleted = 0
            for (const id of ids)
                if (imageActions.deleteRoiOverlay(id) === true)
                    deleted += 1
            clearSelection()
            showToast(deleted > 0 ? "已删除 " + deleted + " 个 ROI" : "删除失败", deleted === 0)
            return
        }
        const first = findRoi(ids[0])
        const displayName = ids.length === 1 ? (first ? first.name : ids[0])
                                             : ids.length + " 个对象（含 " + locked.length + " 个已分析）"
        pendingDeletion = { ids: ids, displayName: displayName }
    }
    function confirmPendingDeletion() {
        const ids = pendingDeletion.ids || []
        pendingDeletion = { ids: [], displayName: "" }
        let deleted = 0
        if (Values.hasMethod(imageActions, "deleteRoiOverlay"))
            for (const id of ids)
                if (imageActions.deleteRoiOverlay(id, true) === true)
                    deleted += 1
        clearSelection()
        showToast(deleted > 0 ? "已删除 " + deleted + " 个 ROI（含分析结果）" : "删除失败", deleted === 0)
    }

    // ---- Image selection, display preferences, scan configuration ---------------------------

    property string imageScopeKey: ""
    property bool imageScopeLoaded: false
    function refreshImageSelection() {
        const key = imageList.length > 0 ? Values.text(imageList[0].projectId) : ""
        if (!imageScopeLoaded || key !== imageScopeKey) {
            imageScopeLoaded = true
            imageScopeKey = key
            let index = 0
            for (let i = imageList.length - 1; i >= 0; --i) {
                if (imageList[i] && Values.text(imageList[i].fileUrl) !== "") {
                    index = i
                    break
                }
            }
            selectedImageIndex = index
        } else if (selectedImageIndex > imageList.length - 1) {
            selectedImageIndex = Math.max(0, imageList.length - 1)
        }
    }
    onImageListChanged: refreshImageSelection()

    function setDisplayAdjustment(key, value) {
        const n = Number(value)
        const v = isFinite(n) ? Values.clamp(n, 0, 100) : 50
        if (key === "brightness")
            displayBrightness = v
        else if (key === "contrast")
            displayContrast = v
    }

    ImageScanSettings {
        id: scanSettings
        acquisitionActions: page.acquisitionActions
    }
    readonly property alias scanSizes: scanSettings.scanSizes
    property alias scanSizeIndex: scanSettings.scanSizeIndex
    readonly property alias selectedScanSize: scanSettings.selectedScanSize
    property alias sampleCount: scanSettings.sampleCount
    property alias lineDelayUs: scanSettings.lineDelayUs
    property alias dwellTimeUs: scanSettings.dwellTimeUs
    property alias imageSource: scanSettings.imageSource
    readonly property alias imageSources: scanSettings.imageSources
    readonly property alias frameTimeText: scanSettings.frameTimeText
    function selectImageSource(keyOrLabel) { return scanSettings.selectSource(keyOrLabel) }
    function setScanSizeIndex(index) { scanSettings.setScanSizeIndex(index) }
    function editScanParameter(id, value) { scanSettings.editParameter(id, value) }
    readonly property bool scanControlsEnabled: deviceConnected && !imageScanActive

    // ---- Hardware image tuning ----------------------------------------------------------------

    readonly property QtObject deviceProfileActions: bridge && bridge.deviceProfileActions ? bridge.deviceProfileActions : null
    ImageHardwareTuning {
        id: hardwareTuning
        deviceProfileActions: page.deviceProfileActions
    }
    readonly property var activeProfile: hardwareTuning.activeProfile
    readonly property var tuningKeys: hardwareTuning.keys
    function tuningValue(key) { return hardwareTuning.value(key) }
    readonly property var tuningValues: hardwareTuning.values
    function editHardwareTuning(key, value) { return hardwareTuning.edit(key, value) }

    // ---- Export actions -----------------------------------------------------------------------

    function exportRequest() {
        const image = selectedImage || {}
        return {
            id: Values.text(image.id),
            imageAssetId: Values.text(image.imageAssetId) !== "" ? Values.text(image.imageAssetId) : Values.text(image.id),
            sourceAssetId: Values.text(image.sourceAssetId),
            name: Values.text(image.name) !== "" ? Values.text(image.name) : Values.text(image.displayName),
            outputPath: "",
            includeRoi: showRoiLayer,
            includeScaleBar: showScaleLayer,
            includeImageInfo: showInfoLayer,
            viewportZoomScale: viewportZoom,
            viewportPanX: viewportPanX,
            viewportPanY: viewportPanY
        }
    }
    function runExportAction(action) { exportRunner.run(action, exportRequest()) }

    function runAction(action) {
        if (action === "scan-target")
            setScanTarget()
        else
            runExportAction(action)
    }

    // ---- Scan target and the ROI row menu -----------------------------------------------------

    ImageScanTargetFlow {
        id: scanTarget
        imageActions: page.imageActions
        acquisitionActions: page.acquisitionActions
        navigator: page.bridge
        onNotice: (message, isError) => page.showToast(message, isError)
    }

    // Nothing selected starts nothing.
    function setScanTarget() {
        const roi = primarySelectedRoiId !== "" && roiChosen ? findRoi(primarySelectedRoiId) : null
        if (!roi) {
            showToast("未开始采集：请先在列表中选中一个 ROI")
            return
        }
        scanTarget.request(roi, roiLabel(roi, ""))
    }
    function confirmScanTarget() {
        const roi = findRoi(scanTarget.pendingRoiId)
        scanTarget.cancel()
        if (roi)
            scanTarget.start(roi)
    }

    function roiLabel(roi, fallback) {
        return Values.text(roi.name) !== "" ? Values.text(roi.name) : Values.text(roi.roiId) !== "" ? Values.text(roi.roiId) : fallback
    }
    function runRoiMenuAction(action, id) {
        const roi = findRoi(id)
        if (!roi) {
            showToast("未找到该 ROI")
            return
        }
        if (action === "locate") {
            if (!locateRoi(roi)) {
                showToast("定位失败", true)
                return
            }
            showToast("已定位到 " + roiLabel(roi, ""))
        } else if (action === "edit") {
            roiEditor.openFor(roi)
        } else if (action === "copy") {
            const copy = copyRoi(id)
            if (roiRecordError === "")
                showToast(copy ? "已复制 " + roiLabel(roi, "ROI") : "复制失败")
        } else if (action === "delete") {
            selectRoi(id)
            deleteSelection()
        }
    }
    // Selects the ROI, fits the view and shows the ROI layer (both saved).
    function locateRoi(roi) {
        if (!roi || Values.text(roi.roiId) === "")
            return false
        selectRoi(roi.roiId)
        fitView()
        setLayer("roi", true)
        return true
    }
    function renameRoi(id, name) {
        const ok = Values.hasMethod(imageActions, "renameRoiOverlay") && imageActions.renameRoiOverlay(id, name) === true
        showToast(ok ? "已重命名为 " + name : "重命名失败")
    }

    // ---- Full-screen preview ------------------------------------------------------------------

    property var previewImage: null
    property string previewFrameUrl: ""
    property var previewGrabResult: null

    function previewMapOfSelection() {
        const image = selectedImage || {}
        const name = Values.text(image.name) !== "" ? Values.text(image.name) : Values.text(image.displayName) !== "" ? Values.text(image.displayName)
                     : Values.text(image.id) !== "" ? Values.text(image.id) : "当前图像"
        return Object.assign({}, image, { name: name, width: sourceWidth, height: sourceHeight })
    }
    function openPreview() {
        const scheduled = viewer.grabViewport(function(result) {
            page.previewGrabResult = result
            page.previewFrameUrl = result ? String(result.url) : ""
            page.previewImage = page.previewMapOfSelection()
        })
        if (!scheduled) {
            previewGrabResult = null
            previewFrameUrl = ""
            previewImage = selectedImage
        }
    }
    function closePreview() {
        previewImage = null
        previewFrameUrl = ""
        previewGrabResult = null
    }
    function previewIndex() {
        if (!previewImage)
            return -1
        for (let i = 0; i < imageList.length; ++i)
            if (imageList[i] && Values.text(imageList[i].id) !== "" && Values.text(imageList[i].id) === Values.text(previewImage.id))
                return i
        return -1
    }
    function stepPreview(delta) {
        if (imageList.length === 0)
            return
        const at = previewIndex()
        const next = at < 0 ? 0 : (at + delta + imageList.length) % imageList.length
        previewFrameUrl = ""
        previewGrabResult = null
        previewImage = imageList[next]
    }
    function downloadPreview() {
        const at = previewIndex()
        if (at >= 0)
            selectedImageIndex = at
        runExportAction("export")
    }

    // ---- Layout -------------------------------------------------------------------------------

    // Presses on the viewer give the page the keyboard focus (not at creation: it shares the
    // window with nine other pages).
    Keys.onPressed: function(event) {
        if (!hasActiveProject)
            return
        if ((event.key === Qt.Key_Delete || event.key === Qt.Key_Backspace) && selectedRoiIds.length > 0) {
            deleteSelection()
            event.accepted = true
        }
    }

    property bool layerDialogOpen: false
    readonly property bool hasActiveProject: handlerValue(imageActions, "hasActiveProject", false) === true

    Rectangle {
        anchors.fill: parent
        color: "#F6F9FD"
    }

    RowLayout {
        id: columns
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        ImageNavigatorPanel {
            id: navigator
            objectName: "qml-images-navigator-panel"
            Layout.preferredWidth: 270
            Layout.fillHeight: true
            tokens: page.tokens
            imageSources: page.imageSources
            imageSource: page.imageSource
            scanSizeIndex: page.scanSizeIndex
            sampleCount: page.sampleCount
            lineDelayUs: page.lineDelayUs
            dwellTimeUs: page.dwellTimeUs
            frameTimeText: page.frameTimeText
            scanControlsEnabled: page.scanControlsEnabled
            semImage: page.semImage
            selectedImage: page.selectedImage
            sourceWidth: page.sourceWidth
            sourceHeight: page.sourceHeight
            viewportZoom: page.viewportZoom
            viewportPanX: page.viewportPanX
            viewportPanY: page.viewportPanY
            pointerState: page.pointerState
            displayBrightness: page.displayBrightness
            displayContrast: page.displayContrast
            tuningEnabled: page.activeProfile !== null
            tuningValues: page.tuningValues
            effectiveResolution: page.effectiveResolution
            onImageSourceChosen: key => page.selectImageSource(key)
            onScanSizeChosen: index => page.setScanSizeIndex(index)
            onScanParameterEdited: (id, value) => page.editScanParameter(id, value)
            onDisplayAdjusted: (key, value) => page.setDisplayAdjustment(key, value)
            onHardwareTuningEdited: (key, value) => page.editHardwareTuning(key, value)
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 700
            spacing: 8

            Item {
                id: viewerArea
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 560

                ImageViewerCanvas {
                    id: viewer
                    objectName: "qml-images-viewer"
                    anchors.fill: parent
                    tokens: page.tokens
                    selectedImage: page.selectedImage
                    semImage: page.semImage
                    scanStatus: page.imageScanStatus
                    showRoiLayer: page.showRoiLayer
                    showTextLayer: page.showTextLayer
                    showScaleLayer: page.showScaleLayer
                    showInfoLayer: page.showInfoLayer
                    showGridLayer: page.showGridLayer
                    imageScanActive: page.imageScanActive
                    scanAvailable: page.deviceConnected
                    effectiveResolution: page.effectiveResolution
                    selectedTool: page.selectedTool
                    viewportMode: page.viewportMode
                    viewportZoom: page.viewportZoom
                    viewportPanX: page.viewportPanX
                    viewportPanY: page.viewportPanY
                    roiList: page.roiList
                    analysisResults: page.analysisResultsByGeometry
                    primarySelectedId: page.primarySelectedRoiId
                    selectedIds: page.selectedRoiIds
                    draft: page.drawingDraft
                    pointerState: page.pointerState
                    coordinateSpace: page.coordinateSpace
                    displayBrightness: page.displayBrightness
                    displayContrast: page.displayContrast
                    imageFileUrl: page.selectedImage ? Values.text(page.selectedImage.fileUrl) : ""
                    imageCount: page.imageList.length
                    sourceWidth: page.sourceWidth
                    sourceHeight: page.sourceHeight

                    onToolSelected: tool => page.selectTool(tool)
                    onZoomRequested: (factor, ax, ay) => page.zoomBy(factor, ax, ay)
                    onFitRequested: page.fitView()
                    onActualSizeRequested: page.actualSize()
                    onPreviousRequested: page.selectPreviousImage()
                    onNextRequested: page.selectNextImage()
                    onPreviewRequested: page.openPreview()
                    onClearRequested: page.clearCommand()
                    onCanvasPressed: (x, y) => page.handlePress(x, y)
                    onCanvasDragged: (x, y) => page.handleDrag(x, y)
                    onCanvasReleased: (x, y) => page.handleRelease(x, y)
                    onPointerMoved: (x, y) => page.updatePointer(x, y)
                    onOverlayEditBegan: (id, handle, x, y) => { page.forceActiveFocus(); page.beginEdit(id, handle, x, y) }
                    onOverlaySelectionToggled: id => { page.forceActiveFocus(); page.toggleRoiSelection(id) }
                    onSelectionCleared: { page.forceActiveFocus(); page.clearSelection() }
                    onStartScanRequested: {
                        if (Values.hasMethod(page.imageActions, "startImageScan"))
                            page.imageActions.startImageScan(page.selectedScanSize, {
                                imageSource: page.imageSource, sampleCount: Math.max(1, page.sampleCount),
                                lineDelayUs: Math.max(0, page.lineDelayUs), dwellTimeUs: Math.max(1, page.dwellTimeUs) })
                    }
                    onStopScanRequested: {
                        if (Values.hasMethod(page.imageActions, "stopImageScan"))
                            page.imageActions.stopImageScan()
                    }
                }

                ImageLayerToggleButton {
                    id: layerToggle
                    x: 12
                    // Above the viewer's "<" (42 px, centred at the same left edge), never over it.
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.verticalCenterOffset: -(height / 2 + 21 + 10)
                    z: 5
                    tokens: page.tokens
                    active: page.layerDialogOpen
                    onToggled: page.layerDialogOpen = !page.layerDialogOpen
                }

                ImageLayerControlDialog {
                    id: layerDialog
                    anchors.fill: parent
                    z: 6
                    tokens: page.tokens
                    open: page.layerDialogOpen
                    showRoiLayer: page.showRoiLayer
                    showTextLayer: page.showTextLayer
                    showScaleLayer: page.showScaleLayer
                    showInfoLayer: page.showInfoLayer
                    showGridLayer: page.showGridLayer
                    onLayerToggled: (key, checked) => page.setLayer(key, checked)
                    onCloseRequested: page.layerDialogOpen = false
                }
            }
        }

        ImageToolsPanel {
            id: toolsPanel
            objectName: "qml-images-tools-panel"
            // Narrower in a small window, so that the viewer keeps the room its tools need.
            Layout.preferredWidth: page.width < 1400 ? 260 : 300
            Layout.fillHeight: true
            tokens: page.tokens
            roiList: page.roiList
            selectedIds: page.selectedRoiIds
            primarySelectedId: page.primarySelectedRoiId
            onRoiClicked: (id, toggle) => {
                page.forceActiveFocus()
                if (toggle)
                    page.toggleRoiSelection(id)
                else
                    page.selectRoi(id)
            }
            onRoiMenuAction: (action, id) => page.runRoiMenuAction(action, id)
            onActionRequested: action => page.runAction(action)
        }
    }

    GeometryDeleteDialog {
        id: deleteDialog
        tokens: page.tokens
        geometry: (page.pendingDeletion.ids || []).length > 0 ? { name: page.pendingDeletion.displayName, type: "" } : null
        onConfirmed: page.confirmPendingDeletion()
        onClosedByUser: page.pendingDeletion = { ids: [], displayName: "" }
    }

    RoiScanProfileEditor {
        id: roiEditor
        tokens: page.tokens
        onRenameRequested: (id, name) => page.renameRoi(id, name)
    }

    ImagePreviewDialog {
        id: previewDialog
        tokens: page.tokens
        image: page.previewImage
        frameUrl: page.previewFrameUrl
        roiList: page.roiList
        showRoiLayer: page.showRoiLayer
        showInfoLayer: page.showInfoLayer
        viewportZoom: page.viewportZoom
        viewportPanX: page.viewportPanX
        viewportPanY: page.viewportPanY
        onPreviousRequested: page.stepPreview(-1)
        onNextRequested: page.stepPreview(1)
        onDownloadRequested: page.downloadPreview()
        onClosedByUser: page.closePreview()
    }

    ImageExportRunner {
        id: exportRunner
        imageActions: page.imageActions
        image: page.selectedImage
        view: viewer
        onNotice: (message, isError) => page.showToast(message, isError)
    }

    ImageQuickActionToast {
        id: toast
        z: 10
        anchors.horizontalCenter: parent.horizontalCenter
        y: 24
        wrapWidth: Math.max(220, Math.min(440, page.width - 80))
        tokens: page.tokens
        text: page.toastText
        isError: page.toastIsError
        onDismissed: page.toastText = ""
    }

    AcquisitionOverwriteDialog {
        tokens: page.tokens
        namePrefix: "qml-images-overwrite-dialog"
        objectNames: scanTarget.pendingNames
        overwrite: scanTarget.pendingOverwrite
        estimateText: scanTarget.pendingEstimate
        onConfirmed: page.confirmScanTarget()
        onCancelled: scanTarget.cancel()
    }

    // Covers everything while no project is open; every press ends here.
    NoProjectGate {
        objectName: "qml-images-no-project-gate"
        anchors.fill: parent
        z: 100
        visible: !page.hasActiveProject
        tokens: page.tokens
        bridge: page.bridge
        message: "采集是项目内的操作。请先创建或打开一个项目，再回到图像页扫图、圈选点 / 线 / 区域并采集。"
    }

    Component.onCompleted: {
        viewSettings.restore()
        if (Values.hasMethod(deviceProfileActions, "reloadProfiles"))
            deviceProfileActions.reloadProfiles()
        scanSettings.read()
        refreshImageSelection()
        synchroniseRois()
    }
}
