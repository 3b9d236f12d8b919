import QtQml

// Stands in for ShellBridge. Handler properties stay null unless a test sets them, so that the
// same fake serves "a bridge without handlers".
// Fake-only members: `calls` ({name, args} per call), `answers` (scripted results by method name),
// `record` and `heldLeave` (the navigation or quit held for unsaved edits). Everything else must exist on ShellBridge (checked by the conformance test).
QtObject {
    property var calls: []
    property var answers: ({})

    function record(name, args, fallback) {
        calls = calls.concat([{ name: name, args: args }])
        return answers[name] !== undefined ? answers[name] : fallback
    }

    property string currentPage: "projects"
    property bool deviceConnected: false
    property string deviceState: deviceConnected ? "就绪" : "未连接"
    property string softwareVersion: "2.3.1"
    property string sourceBranch: "main"
    property string sourceCommit: "9f3c2e1"
    property string buildRevision: sourceBranch + "@" + sourceCommit

    property QtObject projectActions: null
    property QtObject analysisActions: null
    property QtObject acquisitionActions: null
    property QtObject imageActions: null
    property QtObject reportActions: null
    property QtObject sessionHubActions: null
    property QtObject deviceProfileActions: null
    property QtObject toolsActions: null
    property QtObject elementSelectionActions: null
    property QtObject oscilloscopyActions: null

    property var unsavedPages: []
    property var heldLeave: ({ target: "", quit: false })

    signal aboutDialogRequested()
    signal leaveRequested(string page, string target)
    signal quitApproved()
    signal elementSelectionRequested()
    signal elementSelectionChanged()

    // The real bridge's rule: trimmed, one of the twelve ids, the current id answers true quietly.
    function navigateTo(page) {
        record("navigateTo", [page], undefined)
        const id = String(page).trim()
        const ids = ["sessionHub", "projects", "projectCreate", "images", "acquisition", "analysis",
                     "reportCenter", "tools", "deviceProfiles", "oscilloscope", "about", "tyxWorkspace"]
        if (ids.indexOf(id) < 0)
            return false
        if (id !== currentPage && unsavedPages.indexOf(currentPage) >= 0) {
            heldLeave = { target: id, quit: false }
            leaveRequested(currentPage, id)
            return false
        }
        if (id !== currentPage)
            currentPage = id
        return true
    }

    // The real bridge's guard of unsaved edits.
    function setPageUnsaved(page, unsaved) {
        record("setPageUnsaved", [page, unsaved], undefined)
        const others = unsavedPages.filter(p => p !== page)
        unsavedPages = unsaved ? others.concat([page]) : others
    }

    function requestQuitLeave() {
        record("requestQuitLeave", [], undefined)
        if (unsavedPages.length === 0)
            return true
        heldLeave = { target: "", quit: true }
        currentPage = unsavedPages[0]
        leaveRequested(currentPage, "")
        return false
    }

    function resumeLeave() {
        record("resumeLeave", [], undefined)
        const held = heldLeave
        if (held.quit) {
            if (requestQuitLeave()) {
                heldLeave = { target: "", quit: false }
                quitApproved()
            }
            return
        }
        heldLeave = { target: "", quit: false }
        const target = held.target
        if (target !== "")
            currentPage = target
    }

    function cancelLeave() {
        record("cancelLeave", [], undefined)
        heldLeave = { target: "", quit: false }
    }

    function showAboutDialog() {
        record("showAboutDialog", [], undefined)
        aboutDialogRequested()
    }

    function showElementSelectionPanel() {
        record("showElementSelectionPanel", [], undefined)
        elementSelectionRequested()
    }

    function elementSelectionEntries() {
        return record("elementSelectionEntries", [], [])
    }

    function setDeviceConnected(connected) {
        record("setDeviceConnected", [connected], undefined)
        deviceConnected = connected
    }
}
