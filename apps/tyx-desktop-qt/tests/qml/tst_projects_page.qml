import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The projects page on fake recent rows: cards, search, sorts, selection, opening, previews,
// the information dialog with its panels, the sample-conditions dialog and both delete dialogs.
TestCase {
    id: testCase
    name: "ProjectsPage"
    width: 1536
    height: 900
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: hubComponent; FakeSessionHubActions {} }
    Component { id: projectComponent; FakeProjectActions {} }
    Component { id: profilesComponent; FakeDeviceProfileActions {} }
    Component { id: acquisitionComponent; FakeAcquisitionActions {} }
    Component { id: pageComponent; ProjectsPage {} }
    Component { id: stripComponent; ProjectWorkflowProgressStrip {} }
    Component { id: spyComponent; SignalSpy {} }

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const found = qmlTestUtils.findByObjectName(root, name)
        verify(found, name)
        return found
    }

    readonly property var recentRows: [
        { projectId: "p-live", displayName: "铝合金断口", projectRoot: "/data/al", projectFile: "/data/al/project.xml",
          openPath: "/data/al/project.xml", lastModifiedAt: "2026-12-10 09:30", lastOpenedAt: "2026-12-11 08:00",
          createdAt: "2026-12-01 08:00", available: true, primarySampleName: "AL-7075", projectDescription: "断口形貌",
          lastWorkflowStep: "map", sampleCode: "S-001", deviceProfileSummary: "SEM-5500 / SDD-80" },
        { projectId: "p-steel", displayName: "Steel weld", projectRoot: "/data/steel", projectFile: "/data/steel/project.xml",
          openPath: "/data/steel/project.xml", lastOpenedAt: "2026-12-09 10:00", available: true,
          deviceProfileSummary: "JSM / X-Flash", lastWorkflowStep: "line-scan", materialCategory: "金属" },
        { projectId: "p-gone", displayName: "Missing", projectRoot: "/mnt/usb/gone", openPath: "/mnt/usb/gone/project.xml",
          available: false, unavailableReasonText: "项目文件不存在", lastWorkflowStep: "report" },
        { displayName: "", projectRoot: "", lastWorkflowStep: "describe-sample" }
    ]

    readonly property var liveOverview: ({
        hasProject: true, projectId: "p-live", projectRoot: "/data/al", pointCount: 2, lineCount: 1, areaCount: 0,
        detailRows: [
            { kind: "point", name: "点1", ownerObjectId: "obj-1", time: "12-10 09:31", geometrySummary: "(120, 88)",
              acquisitionParams: "20 kV · 30 s", analysisStatus: "analyzed" },
            { kind: "point", name: "点2", ownerObjectId: "obj-2", time: "12-10 09:35" },
            { kind: "line", name: "线1", ownerObjectId: "obj-3", time: "12-10 09:40", geometrySummary: "L=42 µm" }],
        sampleProfile: { sampleId: "sample-1", coatingState: "YES", surfaceFlatness: "FLAT", sampleTiltDeg: 12.5,
                         sampleName: "AL-7075-T6", sampleCode: null }
    })

    readonly property var steelPreview: ({
        hasProject: true, projectId: "p-steel", projectRoot: "/data/steel", pointCount: 0, lineCount: 2, areaCount: 1,
        detailRows: [{ kind: "line", name: "线A", ownerObjectId: "g-1" }, { kind: "line", name: "线B", ownerObjectId: "g-2" },
                     { kind: "area", name: "区域A", ownerObjectId: "g-3" }],
        sampleProfile: { sampleName: "焊缝", sampleType: "截面" }
    })

    function createPage(options) {
        const opts = options || {}
        const bridge = createTemporaryObject(bridgeComponent, testCase, { deviceConnected: opts.connected === true })
        bridge.sessionHubActions = createTemporaryObject(hubComponent, testCase,
            { recentProjects: opts.rows !== undefined ? opts.rows : recentRows,
              deviceStatus: opts.deviceStatus !== undefined ? opts.deviceStatus : ({}) })
        bridge.projectActions = createTemporaryObject(projectComponent, testCase,
            { projectOverviewSnapshot: opts.overview !== undefined ? opts.overview : liveOverview })
        bridge.deviceProfileActions = createTemporaryObject(profilesComponent, testCase,
            { activeProfile: opts.profile !== undefined ? opts.profile : ({}) })
        const page = createTemporaryObject(pageComponent, testCase, { bridge: bridge, tokens: tokens, width: 1536, height: 888 })
        waitForRendering(page)
        return { bridge: bridge, hub: bridge.sessionHubActions, project: bridge.projectActions, page: page,
                 pane: find(page, "qml-projects-list-pane") }
    }

    function callsOf(fake, name) {
        return fake.calls.filter(call => call.name === name)
    }

    function infoDialog(page) {
        return find(page, "qml-projects-info-dialog")
    }

    function test_cards() {
        const env = createPage()
        const page = env.page
        compare(page.selectedProjectId, "")
        compare(page.activeProjectId, "p-live")
        compare(page.viewRows.map(row => row.id), ["p-live", "p-steel", "p-gone", "recent-3"])
        compare(page.viewRows.map(row => row.type), ["Map", "Line Scan", "Report", "Point & ID"])
        compare(page.viewRows[3].name, "未命名项目")

        const expectations = [
            { id: "p-live", badge: true, opacity: 1, accent: tokens.palette.primary500, updated: "最近打开：2026-12-11 08:00",
              status: "qml-project-status-p-live", statusText: "主样品：AL-7075", colour: tokens.palette.textBody },
            { id: "p-steel", badge: false, opacity: 1, accent: tokens.palette.success500, updated: "最近打开：2026-12-09 10:00",
              status: "qml-project-status-p-steel", statusText: "JSM / X-Flash", colour: tokens.palette.textBody },
            { id: "p-gone", badge: false, opacity: 0.74, accent: tokens.palette.neutral500, updated: "最近打开：-",
              status: "qml-project-unavailable-reason-p-gone", statusText: "项目文件不存在", colour: tokens.palette.danger600 },
            { id: "recent-3", badge: false, opacity: 1, accent: "#8B5CF6", updated: "最近打开：-",
              status: "qml-project-status-recent-3", statusText: "最近项目", colour: tokens.palette.textBody }]
        for (const row of expectations) {
            const card = find(page, "qml-project-card-" + row.id)
            compare(card.height, 104, row.id)
            fuzzyCompare(card.opacity, row.opacity, 0.001, row.id)
            compare(find(card, "qml-project-current-badge-" + row.id).visible, row.badge, row.id + " badge")
            verify(Qt.colorEqual(find(card, "qml-project-card-tile-" + row.id).border.color, row.accent), row.id + " accent")
            compare(find(card, "qml-project-updated-" + row.id).text, row.updated)
            const status = find(card, row.status)
            compare(status.text, row.statusText)
            verify(Qt.colorEqual(status.color, row.colour), row.id + " status colour")
        }
        // An unavailable project without a reason.
        const rows = JSON.parse(JSON.stringify(recentRows))
        rows[2].unavailableReasonText = ""
        env.hub.recentProjects = rows
        compare(find(page, "qml-project-unavailable-reason-p-gone").text, "项目不可用")
    }

    function test_live_project_match_data() {
        return [
            { tag: "by root", overview: { hasProject: true, projectRoot: "/data/steel", projectId: "other" }, active: "p-steel" },
            { tag: "by id", overview: { hasProject: true, projectRoot: "/elsewhere", projectId: "p-steel" }, active: "p-steel" },
            { tag: "no project", overview: { hasProject: false, projectRoot: "/data/steel", projectId: "p-steel" }, active: "" },
            { tag: "empty keys", overview: { hasProject: true, projectRoot: "", projectId: "" }, active: "" }
        ]
    }

    function test_live_project_match(data) {
        const env = createPage({ overview: data.overview })
        compare(env.page.activeProjectId, data.active)
        compare(find(env.page, "qml-project-current-badge-p-steel").visible, data.active === "p-steel")
        compare(find(env.page, "qml-project-current-badge-p-live").visible, false)
    }

    function test_search_and_selection_data() {
        return [
            { tag: "blanks and upper case", selected: "p-steel", search: "  STEEL  ", shown: ["p-steel"], after: "p-steel" },
            { tag: "by sample code", selected: "", search: "s-001", shown: ["p-live"], after: "p-live" },
            { tag: "live project kept", selected: "p-steel", search: "铝合金", shown: ["p-live"], after: "p-live" },
            { tag: "filtered out", selected: "p-steel", search: "无此项目", shown: [], after: "" },
            { tag: "by reason", selected: "p-gone", search: "文件不存在", shown: ["p-gone"], after: "p-gone" },
            { tag: "empty search", selected: "p-gone", search: "   ", shown: ["p-live", "p-steel", "p-gone", "recent-3"], after: "p-gone" }
        ]
    }

    function test_search_and_selection(data) {
        const env = createPage()
        env.page.selectedProjectId = data.selected
        env.pane.searchChanged(data.search)
        compare(env.page.shownRows.map(row => row.id), data.shown)
        compare(env.page.selectedProjectId, data.after)
        compare(find(env.page, "qml-projects-search-field").text, data.search)
        for (const id of ["p-live", "p-steel", "p-gone", "recent-3"])
            compare(qmlTestUtils.findByObjectName(env.page, "qml-project-card-" + id) !== null, data.shown.indexOf(id) >= 0, id)
    }

    function test_empty_list_text() {
        const env = createPage()
        env.pane.searchChanged("zzz")
        compare(env.page.shownRows.length, 0)
        const empty = find(env.page, "qml-projects-list-empty")
        verify(empty.visible)
        compare(empty.text, "未找到匹配项目")
        // Without a live project in the list, nothing is selected.
        const env2 = createPage({ overview: ({}) })
        env2.page.selectedProjectId = "p-steel"
        env2.pane.searchChanged("nomatch")
        compare(env2.page.selectedProjectId, "")
    }

    function cardOrder(page) {
        const ids = ["p-live", "p-steel", "p-gone", "recent-3"]
        return ids.slice().sort((a, b) => find(page, "qml-project-card-" + a).y - find(page, "qml-project-card-" + b).y)
    }

    function test_sorts() {
        const env = createPage()
        const combo = find(env.page, "qml-projects-sort-combo")
        compare(combo.currentText, "最近打开")
        compare(cardOrder(env.page), ["p-live", "p-steel", "p-gone", "recent-3"])
        combo.activated(2)
        compare(env.pane.sortMode, "type")
        waitForRendering(env.page)
        compare(cardOrder(env.page), ["p-steel", "p-live", "recent-3", "p-gone"])
        combo.activated(1)
        compare(env.pane.sortMode, "name")
        waitForRendering(env.page)
        const names = { "p-live": "铝合金断口", "p-steel": "Steel weld", "p-gone": "Missing", "recent-3": "未命名项目" }
        const expected = Object.keys(names).sort((a, b) => names[a].localeCompare(names[b]))
        compare(cardOrder(env.page), expected)
        verify(expected.indexOf("p-gone") < expected.indexOf("p-steel"))
        combo.activated(0)
        waitForRendering(env.page)
        compare(cardOrder(env.page), ["p-live", "p-steel", "p-gone", "recent-3"])
    }

    function test_single_click_shows_information() {
        const env = createPage()
        env.project.answers = { loadProjectOverviewPreview: steelPreview }
        mouseClick(find(env.page, "qml-project-card-p-steel"))
        tryVerify(() => infoDialog(env.page).opened)
        compare(env.page.selectedProjectId, "p-steel")
        compare(callsOf(env.project, "openProject").length, 0)
        compare(callsOf(env.project, "loadProjectOverviewPreview").map(call => call.args), [["/data/steel/project.xml"]])
        const dialog = infoDialog(env.page)
        compare(find(dialog, "qml-projects-info-title").text, "Steel weld")
        compare(find(dialog, "qml-projects-overview-count-lineSampling").text, "2")
        compare(find(dialog, "qml-projects-overview-count-areaSampling").text, "1")
        // The preview's sample profile overlays the row.
        compare(env.page.selectedProject.sampleName, "焊缝")
        compare(env.page.selectedProject.sampleType, "截面")
        // Its open button opens the selected project and closes the dialog.
        env.project.answers = { openProject: true }
        mouseClick(find(dialog, "qml-projects-info-open"))
        compare(callsOf(env.project, "openProject").map(call => call.args), [["/data/steel/project.xml"]])
        compare(env.bridge.currentPage, "images")
        tryVerify(() => !dialog.opened)
    }

    function test_double_click_opens_data() {
        return [
            { tag: "available", id: "p-steel", answer: true, opened: ["/data/steel/project.xml"], page: "images" },
            { tag: "refused", id: "p-steel", answer: false, opened: ["/data/steel/project.xml"], page: "projects" },
            { tag: "unavailable", id: "p-gone", answer: true, opened: [], page: "projects" },
            { tag: "no open path", id: "recent-3", answer: true, opened: [""], page: "images" }
        ]
    }

    function test_double_click_opens(data) {
        const env = createPage()
        env.project.answers = { openProject: data.answer }
        mouseDoubleClickSequence(find(env.page, "qml-project-card-" + data.id))
        compare(callsOf(env.project, "openProject").map(call => call.args[0]), data.opened)
        compare(env.bridge.currentPage, data.page)
        const navigations = callsOf(env.bridge, "navigateTo").map(call => call.args[0])
        compare(navigations, data.page === "images" ? ["images"] : [])
        if (data.opened.length > 0)
            compare(env.page.selectedProjectId, data.id)
        // The double click is no single click: the information dialog stays closed.
        verify(!infoDialog(env.page).opened)
    }

    // Spectra held in memory only go with the open project: another opens only after a retry
    // that saved them or the user's word to drop them; cancelling opens nothing.
    function test_unsaved_spectra_asked_before_another_project_opens_data() {
        return [
            { tag: "cancel", button: "cancel", saved: false, opened: [] },
            { tag: "retry that fails", button: "save", saved: false, opened: [] },
            { tag: "retry that saves", button: "save", saved: true, opened: ["/data/steel/project.xml"] },
            { tag: "drop them", button: "discard", saved: false, opened: ["/data/steel/project.xml"] }
        ]
    }

    function test_unsaved_spectra_asked_before_another_project_opens(data) {
        const env = createPage()
        env.bridge.acquisitionActions = createTemporaryObject(acquisitionComponent, testCase,
            { hasUnsavedResults: true, resultNotice: "「点1」的谱图未保存：项目文件夹已不存在", answers: { retrySave: data.saved } })
        env.project.answers = { openProject: true }
        mouseDoubleClickSequence(find(env.page, "qml-project-card-p-steel"))
        const dialog = find(env.page, "qml-projects-results-unsaved-dialog")
        tryVerify(() => dialog.opened)
        compare(dialog.title, "有未保存的谱图")
        compare(callsOf(env.project, "openProject").length, 0)
        verify(find(env.page, "qml-projects-results-unsaved-text").text.includes("「点1」的谱图未保存"))
        mouseClick(find(env.page, "qml-projects-results-unsaved-" + data.button))
        compare(callsOf(env.bridge.acquisitionActions, "retrySave").length, data.button === "save" ? 1 : 0)
        if (data.button === "save" && !data.saved) {
            // asked again, with the reason the retry gave
            env.bridge.acquisitionActions.resultNotice = "「点1」的谱图未保存：磁盘已满"
            tryVerify(() => dialog.opened)
            verify(find(env.page, "qml-projects-results-unsaved-text").text.includes("磁盘已满"))
            mouseClick(find(env.page, "qml-projects-results-unsaved-cancel"))
        }
        tryVerify(() => !dialog.visible)
        compare(callsOf(env.project, "openProject").map(call => call.args[0]), data.opened)
        compare(env.bridge.currentPage, data.opened.length > 0 ? "images" : "projects")
    }

    // Creating a project replaces the open one as opening does: asked first, nothing made on cancel.
    function test_unsaved_spectra_asked_before_a_new_project_data() {
        return [
            { tag: "cancel", button: "cancel", created: 0 },
            { tag: "drop them", button: "discard", created: 1 }
        ]
    }

    function test_unsaved_spectra_asked_before_a_new_project(data) {
        const env = createPage()
        env.bridge.acquisitionActions = createTemporaryObject(acquisitionComponent, testCase,
            { hasUnsavedResults: true, resultNotice: "「点1」的谱图未保存：磁盘已满", answers: { retrySave: false } })
        env.hub.answers = { dispatch: true }
        const form = find(env.page, "qml-projects-inline-create-form")
        verify(!form.dispatchAction("project.create", "{}"))
        const dialog = find(env.page, "qml-projects-results-unsaved-dialog")
        tryVerify(() => dialog.opened)
        compare(callsOf(env.hub, "dispatch").length, 0)
        mouseClick(find(env.page, "qml-projects-results-unsaved-" + data.button))
        tryVerify(() => !dialog.visible)
        compare(callsOf(env.hub, "dispatch").map(call => call.args[0]), data.created ? ["project.create"] : [])
    }

    function test_open_button_asks_for_a_file() {
        const env = createPage()
        env.project.answers = { openProject: true }
        mouseClick(find(env.page, "qml-projects-list-action-open"))
        compare(callsOf(env.project, "openProject").map(call => call.args), [[""]])
        compare(env.bridge.currentPage, "images")
    }

    function test_preview_loading() {
        const env = createPage()
        const page = env.page
        const loads = () => callsOf(env.project, "loadProjectOverviewPreview").map(call => call.args[0])
        // A failed load caches nothing and is retried on the next selection.
        env.project.answers = { loadProjectOverviewPreview: ({}) }
        page.selectedProjectId = "p-steel"
        compare(loads(), ["/data/steel/project.xml"])
        compare(page.selectedProject.overview.map(entry => entry.count), [0, 0, 0])
        page.selectedProjectId = "p-live"
        compare(loads().length, 1)
        compare(page.selectedProject.overview.map(entry => entry.count), [2, 1, 0])
        env.project.answers = { loadProjectOverviewPreview: steelPreview }
        page.selectedProjectId = "p-steel"
        compare(loads().length, 2)
        compare(page.selectedProject.overview.map(entry => entry.count), [0, 2, 1])
        // Cached per open path: selecting it again loads nothing.
        page.selectedProjectId = "recent-3"
        page.selectedProjectId = "p-steel"
        compare(loads().length, 2)
        // Leaving and entering the page empties the cache and loads again.
        page.visible = false
        page.visible = true
        compare(loads(), ["/data/steel/project.xml", "/data/steel/project.xml", "/data/steel/project.xml"])
        // Live project, unavailable row with open path, row without open path.
        page.selectedProjectId = "p-live"
        page.selectedProjectId = "recent-3"
        compare(loads().length, 3)
        // An answer without "hasProject" true is not cached.
        env.project.answers = { loadProjectOverviewPreview: ({ hasProject: false, pointCount: 9 }) }
        page.selectedProjectId = "p-gone"
        compare(loads().length, 4)
        compare(page.selectedProject.overview[0].count, 0)
    }

    function test_summary_category_switch() {
        const env = createPage()
        env.project.answers = { loadProjectOverviewPreview: steelPreview }
        env.page.selectAndShow("p-steel")
        const dialog = infoDialog(env.page)
        tryVerify(() => dialog.opened)
        waitForRendering(dialog.contentItem)
        const info = find(dialog, "qml-projects-summary-panel")
        // No point rows: the summary opens on the line category.
        compare(info.selectedOverviewCategory, "lineSampling")
        compare(find(dialog, "qml-projects-detail-category-label").text, "线采样")
        verify(qmlTestUtils.findByObjectName(dialog, "qml-projects-detail-row-1"))
        const tile = find(dialog, "qml-projects-overview-pointSampling")
        mouseClick(tile)
        compare(info.selectedOverviewCategory, "pointSampling")
        compare(find(dialog, "qml-projects-detail-category-label").text, "点采样")
        tryVerify(() => qmlTestUtils.findByObjectName(dialog, "qml-projects-detail-row-0") === null)
    }

    function test_detail_table() {
        const env = createPage()
        env.project.answers = { loadProjectOverviewPreview: steelPreview }
        // The live project: its rows can be deleted.
        env.page.selectAndShow("p-live")
        const dialog = infoDialog(env.page)
        tryVerify(() => dialog.opened)
        waitForRendering(dialog.contentItem)
        compare(find(dialog, "qml-projects-detail-status-0").children[0].text, "已采集")
        compare(find(dialog, "qml-projects-detail-status-1").children[0].text, "未采集")
        verify(find(dialog, "qml-projects-detail-delete-0").enabled)
        verify(find(dialog, "qml-projects-detail-delete-1").enabled)
        // A preview's rows cannot.
        env.page.selectedProjectId = "p-steel"
        tryVerify(() => qmlTestUtils.findByObjectName(dialog, "qml-projects-detail-delete-0") !== null
                  && !find(dialog, "qml-projects-detail-delete-0").deletable)
        verify(!find(dialog, "qml-projects-detail-delete-0").enabled)
        mouseClick(find(dialog, "qml-projects-detail-delete-0"))
        compare(env.page.pendingDeleteGeometry, null)
    }

    function test_geometry_deletion() {
        const env = createPage()
        env.page.selectAndShow("p-live")
        const dialog = infoDialog(env.page)
        tryVerify(() => dialog.opened)
        waitForRendering(dialog.contentItem)
        mouseClick(find(dialog, "qml-projects-detail-delete-1"))
        const confirm = find(env.page, "qml-projects-geometry-delete-dialog")
        tryVerify(() => confirm.opened)
        compare(find(env.page, "qml-projects-geometry-delete-dialog-name").text, "点2（点采样）")
        // A refusal keeps the target and the dialog.
        env.project.answers = { removeGeometry: false }
        mouseClick(find(env.page, "qml-projects-geometry-delete-dialog-confirm"))
        compare(callsOf(env.project, "removeGeometry").map(call => call.args), [["obj-2"]])
        verify(env.page.pendingDeleteGeometry !== null)
        verify(confirm.opened)
        env.project.answers = { removeGeometry: true }
        mouseClick(find(env.page, "qml-projects-geometry-delete-dialog-confirm"))
        compare(env.page.pendingDeleteGeometry, null)
        tryVerify(() => !confirm.opened)
        // Rejecting clears the target without a call.
        mouseClick(find(dialog, "qml-projects-detail-delete-0"))
        tryVerify(() => confirm.opened)
        mouseClick(find(env.page, "qml-projects-geometry-delete-dialog-cancel"))
        tryVerify(() => !confirm.opened)
        compare(env.page.pendingDeleteGeometry, null)
        compare(callsOf(env.project, "removeGeometry").length, 2)
    }

    function test_description_save() {
        const env = createPage()
        env.page.selectAndShow("p-live")
        const dialog = infoDialog(env.page)
        tryVerify(() => dialog.opened)
        const notes = find(dialog, "qml-projects-notes-field")
        const status = find(dialog, "qml-project-save-description-status")
        const save = find(dialog, "qml-project-save-description")
        compare(notes.text, "断口形貌")
        verify(!notes.readOnly)
        verify(!save.enabled)
        compare(status.text, "")
        notes.text = "断口形貌，含夹杂"
        compare(status.text, "有未保存的修改")
        verify(save.enabled)
        // A republished snapshot with the same description leaves the typing alone.
        env.project.projectOverviewSnapshot = JSON.parse(JSON.stringify(liveOverview))
        compare(notes.text, "断口形貌，含夹杂")
        env.project.answers = { updateProjectMetadata: false }
        mouseClick(save)
        compare(status.text, "保存失败，请重试")
        verify(Qt.colorEqual(status.color, tokens.palette.danger600))
        env.project.answers = { updateProjectMetadata: true }
        mouseClick(save)
        compare(status.text, "✓ 描述已保存到项目")
        const payloads = callsOf(env.project, "updateProjectMetadata").map(call => JSON.parse(call.args[0]))
        compare(payloads, [{ description: "断口形貌，含夹杂" }, { description: "断口形貌，含夹杂" }])
        // Typing again clears the state; a changed description replaces the text.
        notes.text = "再改"
        compare(status.text, "有未保存的修改")
        const rows = JSON.parse(JSON.stringify(recentRows))
        rows[0].projectDescription = "新描述"
        env.hub.recentProjects = rows
        compare(notes.text, "新描述")

        // Not the open project: read-only, no save row, and a save fails.
        env.page.selectedProjectId = "p-steel"
        verify(notes.readOnly)
        verify(!save.visible)
        compare(notes.placeholderText, "暂无项目描述（打开该项目后可编辑）")
        const side = find(dialog, "qml-projects-side-panel")
        verify(!side.saveDescription())
        compare(side.saveState, "failed")
        compare(callsOf(env.project, "updateProjectMetadata").length, 2)
    }

    function test_side_panel_rows() {
        const env = createPage()
        env.page.selectAndShow("p-live")
        const dialog = infoDialog(env.page)
        tryVerify(() => dialog.opened)
        // The live overview's sample profile overlays the row; a null leaves the row's value.
        compare(env.page.selectedProject.sampleName, "AL-7075-T6")
        compare(env.page.selectedProject.sampleCode, "S-001")
        verify(find(dialog, "qml-projects-sample-row-sampleName").visible)
        verify(!find(dialog, "qml-projects-sample-row-sampleBatchNo").visible)
        verify(find(dialog, "qml-project-edit-sample-conditions").visible)
        env.page.selectedProjectId = "p-steel"
        verify(!find(dialog, "qml-project-edit-sample-conditions").visible)
    }

    function test_sample_profile_dialog_data() {
        return [
            { tag: "tilt empty", tilt: "", sent: { sampleId: "sample-1", coatingState: "NO", surfaceFlatness: "FLAT", sampleTiltDeg: null } },
            { tag: "tilt number", tilt: "-12.5", sent: { sampleId: "sample-1", coatingState: "NO", surfaceFlatness: "FLAT", sampleTiltDeg: -12.5 } },
            { tag: "tilt 90", tilt: "90", sent: { sampleId: "sample-1", coatingState: "NO", surfaceFlatness: "FLAT", sampleTiltDeg: 90 } },
            { tag: "tilt out of range", tilt: "120", sent: null },
            { tag: "tilt below range", tilt: "-90.5", sent: null },
            { tag: "tilt not a number", tilt: "abc", sent: null }
        ]
    }

    function test_sample_profile_dialog(data) {
        const env = createPage()
        env.page.selectAndShow("p-live")
        const info = infoDialog(env.page)
        tryVerify(() => info.opened)
        mouseClick(find(info, "qml-project-edit-sample-conditions"))
        const dialog = find(env.page, "qml-project-sample-profile-dialog")
        tryVerify(() => dialog.opened)
        const coating = find(env.page, "qml-project-sample-coated-field")
        const flatness = find(env.page, "qml-project-sample-flatness-field")
        const tilt = find(env.page, "qml-project-sample-tilt-field")
        compare([coating.currentValue, flatness.currentValue, tilt.text], ["YES", "FLAT", "12.5"])
        compare([coating.currentText, flatness.currentText], ["是", "平整"])
        coating.currentIndex = 1
        tilt.text = data.tilt
        env.project.answers = { updateSampleProfile: true }
        mouseClick(find(env.page, "qml-project-sample-profile-ok"))
        const calls = callsOf(env.project, "updateSampleProfile")
        if (data.sent === null) {
            compare(calls.length, 0)
            verify(dialog.opened)
        } else {
            compare(calls.length, 1)
            compare(JSON.parse(calls[0].args[0]), data.sent)
            tryVerify(() => !dialog.opened)
        }
    }

    function test_sample_profile_defaults() {
        const overview = JSON.parse(JSON.stringify(liveOverview))
        overview.sampleProfile = { sampleId: "s-2", coatingState: "MAYBE" }
        const env = createPage({ overview: overview })
        env.page.selectAndShow("p-live")
        tryVerify(() => infoDialog(env.page).opened)
        mouseClick(find(infoDialog(env.page), "qml-project-edit-sample-conditions"))
        tryVerify(() => find(env.page, "qml-project-sample-profile-dialog").opened)
        compare(find(env.page, "qml-project-sample-coated-field").currentValue, "UNKNOWN")
        compare(find(env.page, "qml-project-sample-flatness-field").currentValue, "UNKNOWN")
        compare(find(env.page, "qml-project-sample-coated-field").currentText, "未知")
        compare(find(env.page, "qml-project-sample-tilt-field").text, "")
        env.project.answers = { updateSampleProfile: false }
        mouseClick(find(env.page, "qml-project-sample-profile-ok"))
        compare(JSON.parse(callsOf(env.project, "updateSampleProfile")[0].args[0]).sampleTiltDeg, null)
    }

    function test_project_deletion() {
        const env = createPage()
        const card = find(env.page, "qml-project-card-p-steel")
        mouseClick(card, card.width / 2, card.height / 2, Qt.RightButton)
        compare(env.page.selectedProjectId, "p-steel")
        const menu = find(env.page, "qml-project-card-menu-p-steel")
        tryVerify(() => menu.opened)
        verify(find(env.page, "qml-project-card-menu-open-p-steel").enabled)
        mouseClick(find(env.page, "qml-project-card-menu-delete-p-steel"))
        const confirm = find(env.page, "qml-projects-delete-dialog")
        tryVerify(() => confirm.opened)
        compare(find(env.page, "qml-projects-delete-dialog-name").text, "Steel weld")
        const path = find(env.page, "qml-projects-delete-dialog-path")
        compare(path.text, "/data/steel")
        compare(path.elide, Text.ElideMiddle)
        compare(path.font.pixelSize, 13)
        verify(Qt.colorEqual(path.color, tokens.palette.textMuted))
        // The project folder is named, never its file; a refusal keeps the target.
        env.project.answers = { deleteProject: false }
        mouseClick(find(env.page, "qml-projects-delete-dialog-confirm"))
        compare(callsOf(env.project, "deleteProject").map(call => call.args), [["/data/steel"]])
        verify(env.page.pendingDeleteProject !== null)
        verify(confirm.opened)
        env.project.answers = { deleteProject: true }
        mouseClick(find(env.page, "qml-projects-delete-dialog-confirm"))
        compare(env.page.pendingDeleteProject, null)
        tryVerify(() => !confirm.opened)
        // Escape rejects.
        env.page.pendingDeleteProject = env.page.viewRows[0]
        tryVerify(() => confirm.opened)
        qmlTestUtils.keyClick(env.page, Qt.Key_Escape)
        tryVerify(() => !confirm.opened)
        compare(env.page.pendingDeleteProject, null)
        compare(callsOf(env.project, "deleteProject").length, 2)
    }

    function test_unavailable_card_menu() {
        const env = createPage()
        const gone = find(env.page, "qml-project-card-p-gone")
        mouseClick(gone, 10, 10, Qt.RightButton)
        compare(env.page.selectedProjectId, "p-gone")
        tryVerify(() => find(env.page, "qml-project-card-menu-p-gone").opened)
        verify(!find(env.page, "qml-project-card-menu-open-p-gone").enabled)
        verify(find(env.page, "qml-project-card-menu-delete-p-gone").enabled)
    }

    function test_deletion_needs_a_project_root() {
        const env = createPage()
        // The unavailable card cannot be opened from its menu; the row without a folder cannot be deleted.
        const card = find(env.page, "qml-project-card-recent-3")
        mouseClick(card, card.width / 2, card.height / 2, Qt.RightButton)
        tryVerify(() => find(env.page, "qml-project-card-menu-recent-3").opened)
        verify(!find(env.page, "qml-project-card-menu-delete-recent-3").enabled)
        qmlTestUtils.keyClick(env.page, Qt.Key_Escape)
        env.page.pendingDeleteProject = env.page.viewRows[3]
        const confirm = find(env.page, "qml-projects-delete-dialog")
        tryVerify(() => confirm.opened)
        verify(!find(env.page, "qml-projects-delete-dialog-confirm").enabled)
        verify(!env.page.confirmProjectDeletion(env.page.viewRows[3]))
        compare(callsOf(env.project, "deleteProject").length, 0)
    }

    function test_header_data() {
        return [
            { tag: "connected, status name", connected: true, status: { activeProfileName: "实验室 SEM" }, profile: { displayName: "备用" },
              text: "实验室 SEM · 就绪", button: "qml-projects-header-disconnect-device", action: "device.disconnect" },
            { tag: "profile name", connected: false, status: {}, profile: { displayName: "备用" },
              text: "备用 · 未连接", button: "qml-projects-header-connect-device", action: "device.connect" },
            { tag: "nothing configured", connected: false, status: {}, profile: {},
              text: "未配置 · 未连接", button: "qml-projects-header-connect-device", action: "device.connect" }
        ]
    }

    function test_header(data) {
        const env = createPage({ connected: data.connected, deviceStatus: data.status, profile: data.profile })
        compare(find(env.page, "qml-projects-title").text, "项目")
        compare(find(env.page, "qml-projects-device-chip-text").text, data.text)
        mouseClick(find(env.page, data.button))
        compare(callsOf(env.hub, "dispatch").map(call => call.args), [[data.action, ""]])
    }

    // Stored ISO times are shown as local minutes (the tests run in UTC); other texts as they are.
    function test_times_are_local_and_readable() {
        const rows = JSON.parse(JSON.stringify(recentRows))
        // The opening time, renewed by every reopening, not the last change.
        rows[0].lastModifiedAt = "2026-12-10T09:30:41Z"
        rows[0].lastOpenedAt = "2026-12-11T07:45:00Z"
        rows[0].createdAt = "2026-12-01T08:00:05.123+02:00"
        rows[1].lastOpenedAt = "2026-12-09T10:00:00"
        const overview = JSON.parse(JSON.stringify(liveOverview))
        overview.detailRows[0].time = "2026-12-10T09:31:00Z"
        const env = createPage({ rows: rows, overview: overview })
        compare(find(env.page, "qml-project-updated-p-live").text, "最近打开：2026-12-11 07:45")
        compare(find(env.page, "qml-project-updated-p-steel").text, "最近打开：2026-12-09 10:00")
        // "修改时间" is the last change; the open project's own last save comes first.
        compare(env.page.viewRows[0].updatedAt, "2026-12-10 09:30")
        compare(env.page.viewRows[1].updatedAt, "2026-12-09 10:00")
        overview.lastSavedAt = "2026-12-12T10:00:00Z"
        env.project.projectOverviewSnapshot = overview
        compare(env.page.viewRows[0].updatedAt, "2026-12-12 10:00")
        rows[0].lastOpenedAt = ""
        env.hub.recentProjects = rows
        compare(find(env.page, "qml-project-updated-p-live").text, "最近打开：2026-12-10 09:30")
        compare(env.page.viewRows[0].createdAt, "2026-12-01 06:00")
        compare(env.page.viewRows[0].detailedData.pointSampling[0].time, "2026-12-10 09:31")
        compare(env.page.viewRows[0].detailedData.pointSampling[1].time, "12-10 09:35")
        compare(env.page.localTime("2026-13-45T99:00:00Z"), "2026-13-45T99:00:00Z")
    }

    // Why the last connect failed stands beside the button that tries again, while not connected.
    function test_connection_error_in_the_header() {
        const env = createPage()
        const error = find(env.page, "qml-projects-connection-error")
        verify(!error.visible)
        env.hub.connectionError = "无法连接 127.0.0.1:19001：连接被拒绝"
        verify(error.visible)
        compare(error.text, "无法连接 127.0.0.1:19001：连接被拒绝")
        // A reason longer than the room is cut, never drawn over the title.
        env.hub.connectionError = "无法连接 127.0.0.1:19001：" + "项目已在另一个程序中打开，请先在那里关闭".repeat(8)
        waitForRendering(env.page)
        const title = find(env.page, "qml-projects-title")
        compare(title.width, title.implicitWidth)
        const titleRight = title.mapToItem(env.page, title.width, 0).x
        verify(error.mapToItem(env.page, 0, 0).x >= titleRight, "error starts after the title")
        verify(error.truncated)
        verify(error.contentWidth <= error.width + 1, "drawn within its room: " + error.contentWidth + " in " + error.width)
        env.bridge.deviceConnected = true
        verify(!error.visible)
    }

    function test_after_creation() {
        const env = createPage()
        env.pane.searchChanged("steel")
        env.page.selectedProjectId = "p-steel"
        env.hub.answers = { dispatch: true }
        const form = find(env.page, "qml-projects-inline-create-form")
        verify(form.dispatchAction("project.create", "{}"))
        compare(env.page.searchText, "")
        compare(find(env.page, "qml-projects-search-field").text, "")
        compare(env.page.selectedProjectId, "p-live")
    }

    function test_roadmap() {
        const env = createPage()
        const strip = find(env.page, "qml-projects-entry-roadmap")
        verify(strip.staticRoadmap)
        verify(Qt.colorEqual(find(strip, "qml-projects-workflow-circle-describe-sample").color, tokens.palette.primary600))
        compare(find(strip, "qml-projects-workflow-circle-describe-sample").width, 30)
        verify(!find(strip, "qml-projects-workflow-caption-describe-sample").visible)
        mouseClick(find(strip, "qml-projects-workflow-tap-collect-spectrum"))
        compare(callsOf(env.bridge, "navigateTo").length, 0)

        const live = createTemporaryObject(stripComponent, testCase, {
            tokens: tokens, width: 1000,
            workflowProgress: [{ stepId: "describe-sample", status: "done" }, { stepId: "acquire-image-roi", status: "current" },
                               { stepId: "collect-spectrum" }] })
        const navigated = createTemporaryObject(spyComponent, testCase, { target: live, signalName: "navigateRequested" })
        verify(Qt.colorEqual(find(live, "qml-projects-workflow-circle-describe-sample").color, tokens.palette.success500))
        verify(find(live, "qml-projects-workflow-caption-acquire-image-roi").visible)
        compare(find(live, "qml-projects-workflow-circle-collect-spectrum").width, 26)
        mouseClick(find(live, "qml-projects-workflow-tap-collect-spectrum"))
        mouseClick(find(live, "qml-projects-workflow-tap-describe-sample"))
        mouseClick(find(live, "qml-projects-workflow-tap-generate-report"))
        compare(navigated.count, 2)
        compare([navigated.signalArguments[0][0], navigated.signalArguments[1][0]], ["acquisition", "reportCenter"])
    }

    function test_without_handlers() {
        for (const bridge of [null, createTemporaryObject(bridgeComponent, testCase)]) {
            const page = createTemporaryObject(pageComponent, testCase, { bridge: bridge, tokens: tokens, width: 1536, height: 888 })
            waitForRendering(page)
            compare(page.viewRows.length, 0)
            compare(page.activeProjectId, "")
            verify(!page.openProjectPath("/x/project.xml"))
            verify(!page.confirmProjectDeletion({ projectRoot: "/x" }))
            verify(!page.confirmGeometryDeletion({ geometryId: "g" }))
            page.dispatchDeviceAction()
            compare(find(page, "qml-projects-device-chip-text").text, "未配置 · 未连接")
        }
    }
}
