pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../components/common"
import "../components/projects"
import "../components/common/values.js" as Values

// The landing page: recent projects on the left, the creation form in the middle, the device
// strip above and the roadmap below. A single click shows a project's information, a double
// click opens it on the images page.
Item {
    id: root
    objectName: "qml-projects-page"
    required property QtObject bridge
    required property var tokens

    property string searchText: ""
    property string selectedProjectId: ""
    property var pendingDeleteProject: null
    property var pendingDeleteGeometry: null
    // Open path -> read-only overview of a project that is not open.
    property var previewCache: ({})

    readonly property QtObject sessionHub: bridge && bridge.sessionHubActions ? bridge.sessionHubActions : null
    readonly property QtObject projectHandler: bridge && bridge.projectActions ? bridge.projectActions : null
    readonly property QtObject deviceProfileHandler: bridge && bridge.deviceProfileActions ? bridge.deviceProfileActions : null
    readonly property QtObject acquisitionHandler: bridge && bridge.acquisitionActions ? bridge.acquisitionActions : null

    function toList(value) {
        if (!value)
            return []
        if (Array.isArray(value))
            return value
        return typeof value.length === "number" ? Array.prototype.slice.call(value) : []
    }
    function toMap(value) {
        return value && typeof value === "object" && !Array.isArray(value) ? value : ({})
    }

    readonly property var recentRows: toList(sessionHub ? sessionHub.recentProjects : undefined)
    readonly property var liveOverview: toMap(projectHandler ? projectHandler.projectOverviewSnapshot : undefined)
    readonly property bool deviceConnected: bridge && bridge.deviceConnected === true

    function rowId(row, index) {
        if (Values.text(row.projectId) !== "")
            return Values.text(row.projectId)
        if (Values.text(row.openPath) !== "")
            return Values.text(row.openPath)
        return "recent-" + index
    }

    function isLive(row) {
        if (liveOverview.hasProject !== true)
            return false
        const rootA = Values.text(row.projectRoot), rootB = Values.text(liveOverview.projectRoot)
        const idA = Values.text(row.projectId), idB = Values.text(liveOverview.projectId)
        return (rootA !== "" && rootB !== "" && rootA === rootB) || (idA !== "" && idB !== "" && idA === idB)
    }

    // From the recent rows themselves, never from the derived view rows.
    readonly property string activeProjectId: {
        if (liveOverview.hasProject !== true)
            return ""
        for (let i = 0; i < recentRows.length; ++i)
            if (isLive(recentRows[i]))
                return rowId(recentRows[i], i)
        return ""
    }

    readonly property var sampleFieldKeys: ["primarySampleName", "unavailableReasonText", "projectDescription",
        "deviceProfileSummary", "primaryAreaName", "sampleCode", "materialCategory", "sampleType", "sampleStatus",
        "samplePreparationMethod", "sampleSupplier", "sampleBatchNo", "sampleNotes", "sampleDimensions",
        "sampleImagePath", "microscopeModel", "detectorModel", "acceleratingVoltage", "liveTime", "beamCurrentMode",
        "spectrumResolutionMode"]
    readonly property var searchKeys: ["displayName", "projectRoot", "projectFile", "openPath", "primarySampleName",
        "sampleCode", "materialCategory", "sampleType", "sampleStatus", "projectDescription", "sampleNotes",
        "deviceProfileSummary", "microscopeModel", "detectorModel", "unavailableReasonText"]
    readonly property var categories: [
        { category: "pointSampling", label: "点采样", unit: "个点位", tone: "primary", countKey: "pointCount", kind: "point", type: "点采样" },
        { category: "lineSampling", label: "线采样", unit: "条线", tone: "warning", countKey: "lineCount", kind: "line", type: "线采样" },
        { category: "areaSampling", label: "区域采样", unit: "个区域", tone: "success", countKey: "areaCount", kind: "area", type: "区域采样" }]

    function workflowType(step) {
        switch (Values.text(step)) {
        case "map": case "mapping": return "Map"
        case "line": case "line-scan": return "Line Scan"
        case "report": return "Report"
        default: return "Point & ID"
        }
    }

    function accentFor(available, index) {
        if (!available)
            return tokens.palette.neutral500
        return [tokens.palette.primary500, tokens.palette.success500, tokens.palette.warning500, "#8B5CF6",
                tokens.palette.neutral500][index % 5]
    }

    // A stored ISO time as the user's local date and minute; other text as it is.
    function localTime(value) {
        const raw = Values.text(value)
        if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/.test(raw))
            return raw
        const date = new Date(raw)
        return isNaN(date.getTime()) ? raw : Qt.formatDateTime(date, "yyyy-MM-dd hh:mm")
    }

    function buildViewRow(row, index) {
        const live = isLive(row)
        const overview = live ? liveOverview : toMap(previewCache[Values.text(row.openPath)])
        const hasOverview = live || overview.hasProject === true
        const available = row.available === undefined || row.available === null ? true : row.available === true
        const view = {
            id: rowId(row, index),
            name: Values.text(row.displayName) !== "" ? Values.text(row.displayName)
                  : Values.text(row.projectRoot) !== "" ? Values.text(row.projectRoot) : "未命名项目",
            type: workflowType(row.lastWorkflowStep),
            path: Values.text(row.projectRoot) !== "" ? Values.text(row.projectRoot)
                  : Values.text(row.projectFile) !== "" ? Values.text(row.projectFile) : Values.text(row.openPath),
            projectRoot: Values.text(row.projectRoot),
            openPath: Values.text(row.openPath),
            createdAt: Values.text(row.createdAt) !== "" ? localTime(row.createdAt) : "-",
            // "最近打开" in the list: renewed by every reopening.
            openedAt: localTime(Values.text(row.lastOpenedAt) !== "" ? row.lastOpenedAt : row.lastModifiedAt),
            // "修改时间": the open project's own last save, which the history learns only later.
            updatedAt: localTime(live && Values.text(overview.lastSavedAt) !== "" ? overview.lastSavedAt
                                 : Values.text(row.lastModifiedAt) !== "" ? row.lastModifiedAt : row.lastOpenedAt),
            available: available,
            accent: String(accentFor(available, index)),
            notes: available ? Values.text(row.projectDescription) : Values.text(row.unavailableReasonText),
            sampleName: Values.text(row.primarySampleName),
            live: live
        }
        for (const key of sampleFieldKeys)
            view[key] = Values.text(row[key])
        view.overview = categories.map(c => ({
            category: c.category, label: c.label, unit: c.unit, tone: c.tone,
            count: hasOverview ? Number(overview[c.countKey]) || 0 : 0 }))
        const detailed = { pointSampling: [], lineSampling: [], areaSampling: [] }
        if (hasOverview) {
            for (const detail of toList(overview.detailRows)) {
                const c = categories.find(entry => entry.kind === Values.text(detail.kind))
                if (!c)
                    continue
                detailed[c.category].push({
                    name: Values.text(detail.name), type: c.type, tone: c.tone, time: localTime(detail.time),
                    geometryId: Values.text(detail.ownerObjectId), geometrySummary: Values.text(detail.geometrySummary),
                    acquisitionParams: Values.text(detail.acquisitionParams),
                    analysisStatus: Values.text(detail.analysisStatus) !== "" ? Values.text(detail.analysisStatus) : "pending",
                    deletable: live
                })
            }
        }
        view.detailedData = detailed
        view.searchText = searchKeys.map(key => Values.text(row[key])).join(" ").toLowerCase()
        return view
    }

    readonly property var viewRows: recentRows.map((row, index) => buildViewRow(row, index))
    readonly property var shownRows: {
        const needle = searchText.trim().toLowerCase()
        return needle === "" ? viewRows : viewRows.filter(row => row.searchText.indexOf(needle) >= 0)
    }
    readonly property string shownIds: shownRows.map(row => row.id).join("\n")

    readonly property var selectedProject: {
        const row = viewRows.find(entry => entry.id === selectedProjectId)
        if (!row)
            return null
        const profile = row.live ? toMap(liveOverview.sampleProfile)
                                 : toMap(toMap(previewCache[row.openPath]).sampleProfile)
        const merged = Object.assign({}, row)
        for (const key of ["sampleName", "primarySampleName", "sampleCode", "materialCategory", "sampleType",
                           "sampleStatus", "samplePreparationMethod", "sampleSupplier", "sampleBatchNo", "sampleNotes",
                           "sampleDimensions", "primaryAreaName", "sampleImagePath", "deviceProfileSummary",
                           "microscopeModel", "detectorModel", "acceleratingVoltage", "liveTime", "beamCurrentMode",
                           "spectrumResolutionMode"]) {
            if (profile[key] !== undefined && profile[key] !== null)
                merged[key] = Values.text(profile[key])
        }
        return merged
    }

    // Entering the page never selects anything by itself.
    property bool selectionRulesActive: false
    Component.onCompleted: selectionRulesActive = true

    function reconcileSelection() {
        if (!selectionRulesActive)
            return
        const ids = shownRows.map(row => row.id)
        if (selectedProjectId !== "" && ids.indexOf(selectedProjectId) >= 0)
            return
        selectedProjectId = activeProjectId !== "" && ids.indexOf(activeProjectId) >= 0 ? activeProjectId : ""
    }
    onShownIdsChanged: reconcileSelection()
    onActiveProjectIdChanged: reconcileSelection()

    // Driven by the selected id, never by the derived project: that one depends on the cache.
    function loadSelectedPreview() {
        let row = null
        for (let i = 0; i < recentRows.length && !row; ++i)
            if (rowId(recentRows[i], i) === selectedProjectId)
                row = recentRows[i]
        if (!row || isLive(row))
            return
        const openPath = Values.text(row.openPath)
        if (openPath === "" || previewCache[openPath] !== undefined)
            return
        if (!projectHandler || typeof projectHandler.loadProjectOverviewPreview !== "function")
            return
        const preview = projectHandler.loadProjectOverviewPreview(openPath)
        if (!preview || typeof preview !== "object" || preview.hasProject !== true)
            return
        const cache = Object.assign({}, previewCache)
        cache[openPath] = preview
        previewCache = cache
    }
    onSelectedProjectIdChanged: loadSelectedPreview()
    onVisibleChanged: {
        if (!visible)
            return
        previewCache = ({})
        loadSelectedPreview()
    }

    // Spectra held in memory only (a failed save) go with the project: opening or creating another
    // asks first, and again with the new reason when a retry fails.
    property var projectStepAsked: null
    function replaceProjectThen(step) {
        if (!unsavedResultsGuard.dirty)
            return step()
        projectStepAsked = step
        unsavedResultsGuard.confirmThen(step)
        return false
    }
    function openProjectPath(path) {
        return replaceProjectThen(() => openProjectNow(path))
    }
    function retrySaveBeforeOpening() {
        if (root.acquisitionHandler.retrySave() === true)
            return true
        const step = root.projectStepAsked
        Qt.callLater(() => root.replaceProjectThen(step))
        return false
    }

    function openProjectNow(path) {
        if (!projectHandler || typeof projectHandler.openProject !== "function")
            return false
        if (projectHandler.openProject(Values.text(path)) === false)
            return false
        if (bridge && typeof bridge.navigateTo === "function")
            bridge.navigateTo("images")
        return true
    }

    function openProjectById(projectId) {
        const row = viewRows.find(entry => entry.id === projectId) || selectedProject
        if (!row || !row.available)
            return false
        selectedProjectId = row.id
        return openProjectPath(row.openPath !== "" ? row.openPath : row.path)
    }

    function selectAndShow(projectId) {
        selectedProjectId = projectId
        infoDialog.open()
    }

    function afterProjectCreated() {
        searchText = ""
        if (recentRows.length > 0)
            selectedProjectId = rowId(recentRows[0], 0)
    }

    function confirmProjectDeletion(project) {
        // Only the row's project folder is ever named: its file paths can point anywhere.
        const projectRoot = project ? Values.text(project.projectRoot) : ""
        if (projectRoot === "" || !projectHandler || typeof projectHandler.deleteProject !== "function")
            return false
        const deleted = projectHandler.deleteProject(projectRoot) === true
        if (deleted)
            pendingDeleteProject = null
        return deleted
    }

    function confirmGeometryDeletion(geometry) {
        if (!geometry || !projectHandler || typeof projectHandler.removeGeometry !== "function")
            return false
        const removed = projectHandler.removeGeometry(Values.text(geometry.geometryId)) === true
        if (removed)
            pendingDeleteGeometry = null
        return removed
    }

    readonly property string connectionError: sessionHub ? Values.text(sessionHub.connectionError) : ""
    readonly property bool connectionErrorVisible: !deviceConnected && connectionError !== ""

    function dispatchDeviceAction() {
        if (sessionHub && typeof sessionHub.dispatch === "function")
            sessionHub.dispatch(deviceConnected ? "device.disconnect" : "device.connect", "")
    }

    readonly property string deviceProfileName: {
        const status = toMap(sessionHub ? sessionHub.deviceStatus : undefined)
        if (Values.text(status.activeProfileName) !== "")
            return Values.text(status.activeProfileName)
        const profile = toMap(deviceProfileHandler ? deviceProfileHandler.activeProfile : undefined)
        return Values.text(profile.displayName) !== "" ? Values.text(profile.displayName) : "未配置"
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.leftMargin: 22
            Layout.rightMargin: 22
            Layout.bottomMargin: 10
            spacing: 12
            Text {
                objectName: "qml-projects-title"
                Layout.minimumWidth: implicitWidth
                text: "项目"
                font.family: root.tokens.fontFamily
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: root.tokens.palette.primary600
            }
            // Why the last connect failed, beside the button that retries it: inside the room
            // left between the title and the device chip, cut at its left end, never over the title.
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                ElidedText {
                    objectName: "qml-projects-connection-error"
                    anchors.fill: parent
                    visible: root.connectionErrorVisible
                    text: root.connectionError
                    horizontalAlignment: Text.AlignRight
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideLeft
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    color: root.tokens.palette.danger600
                }
            }
            Rectangle {
                objectName: "qml-projects-device-chip"
                Layout.preferredHeight: 34
                Layout.preferredWidth: chipRow.implicitWidth + 24
                radius: 9
                color: root.tokens.palette.surface
                border.width: 1
                border.color: root.tokens.palette.stroke
                Row {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 8
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8
                        height: 8
                        radius: 4
                        color: root.deviceConnected ? root.tokens.palette.success500 : root.tokens.palette.danger500
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "设备"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 12
                        color: root.tokens.palette.textMuted
                    }
                    Text {
                        objectName: "qml-projects-device-chip-text"
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.deviceProfileName + " · " + (root.deviceConnected ? "就绪" : "未连接")
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: root.tokens.palette.textBody
                    }
                }
            }
            Rectangle {
                objectName: root.deviceConnected ? "qml-projects-header-disconnect-device" : "qml-projects-header-connect-device"
                Layout.preferredWidth: 102
                Layout.preferredHeight: 34
                radius: root.tokens.radius.control
                color: root.deviceConnected
                       ? (deviceMouse.containsMouse ? root.tokens.palette.danger50 : root.tokens.palette.surface)
                       : (deviceMouse.containsMouse ? root.tokens.palette.primary600 : root.tokens.palette.primary500)
                border.width: root.deviceConnected ? 1 : 0
                border.color: root.tokens.palette.danger500
                Text {
                    anchors.centerIn: parent
                    text: root.deviceConnected ? "断开设备" : "连接设备"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: root.deviceConnected ? root.tokens.palette.danger600 : "white"
                }
                MouseArea {
                    id: deviceMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.dispatchDeviceAction()
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 8
            spacing: 6
            ProjectListPane {
                id: listPane
                Layout.preferredWidth: 366
                Layout.minimumWidth: 340
                Layout.maximumWidth: 390
                Layout.fillHeight: true
                tokens: root.tokens
                projects: root.shownRows
                searchText: root.searchText
                selectedProjectId: root.selectedProjectId
                activeProjectId: root.activeProjectId
                onSearchChanged: text => root.searchText = text
                onProjectSelected: projectId => root.selectAndShow(projectId)
                onProjectDoubleClicked: projectId => root.openProjectById(projectId)
                onOpenProject: openPath => root.openProjectPath(openPath)
                onDeleteProject: if (root.selectedProject) root.pendingDeleteProject = root.selectedProject
            }
            ProjectCreateForm {
                id: createForm
                objectName: "qml-projects-inline-create-form"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: 640
                bridge: root.bridge
                tokens: root.tokens
                active: true
                beforeCreate: create => root.replaceProjectThen(create)
                onProjectCreated: root.afterProjectCreated()
            }
        }

        ProjectWorkflowProgressStrip {
            objectName: "qml-projects-entry-roadmap"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 10
            Layout.preferredHeight: implicitHeight
            tokens: root.tokens
            staticRoadmap: true
        }
    }

    ProjectInfoDialog {
        id: infoDialog
        bridge: root.bridge
        tokens: root.tokens
        project: root.selectedProject
        activeProjectId: root.activeProjectId
        viewedProjectId: root.selectedProjectId
        onOpenProjectRequested: {
            const project = root.selectedProject
            if (project)
                root.openProjectPath(project.openPath !== "" ? project.openPath : project.path)
            infoDialog.close()
        }
        onDeleteGeometryRequested: geometry => {
            if (geometry && geometry.deletable === true)
                root.pendingDeleteGeometry = geometry
        }
        onEditSampleConditionsRequested: sampleDialog.open()
    }

    SampleProfileDialog {
        id: sampleDialog
        bridge: root.bridge
        tokens: root.tokens
        sampleProfile: root.toMap(root.liveOverview.sampleProfile)
    }

    UnsavedEditsGuard {
        id: unsavedResultsGuard
        tokens: root.tokens
        name: "projects-results"
        title: "有未保存的谱图"
        dirty: !!root.acquisitionHandler && root.acquisitionHandler.hasUnsavedResults === true
        question: "有谱图未能保存，仅保留在内存中，打开其他项目将丢失它们。\n"
                  + (root.acquisitionHandler ? Values.text(root.acquisitionHandler.resultNotice) : "")
        saveText: "重试保存"
        discardText: "不保存并打开"
        save: () => root.retrySaveBeforeOpening()
    }

    ProjectDeleteDialog {
        tokens: root.tokens
        project: root.pendingDeleteProject
        onClosedByUser: root.pendingDeleteProject = null
        onConfirmed: project => root.confirmProjectDeletion(project)
    }

    GeometryDeleteDialog {
        tokens: root.tokens
        geometry: root.pendingDeleteGeometry
        onClosedByUser: root.pendingDeleteGeometry = null
        onConfirmed: geometry => root.confirmGeometryDeletion(geometry)
    }
}
