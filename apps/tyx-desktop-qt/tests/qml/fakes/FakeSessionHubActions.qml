import QtQml

// Stands in for SessionHubActionHandler.
// Fake-only members: `calls` ({name, args} per call), `answers` (scripted results by method
// name) and `record`. Everything else must exist on the real class (checked by the conformance test).
QtObject {
    property var calls: []
    property var answers: ({})

    function record(name, args, fallback) {
        calls = calls.concat([{ name: name, args: args }])
        return answers[name] !== undefined ? answers[name] : fallback
    }

    property var recentProjects: []
    property var deviceStatus: ({})
    property string connectionError: ""

    signal projectLocationSelected(string saveLocation)
    signal sampleImageSelected(string sampleImagePath)

    function createProject(payload) { return record("createProject", [payload], false) }
    function openProject(path) { return record("openProject", [path], false) }
    function refreshProjects() { return record("refreshProjects", [], false) }
    function reloadRecentProjects() { return record("reloadRecentProjects", [], undefined) }
    function browseProjectLocation() { return record("browseProjectLocation", [], false) }
    function uploadSampleImage(path) { return record("uploadSampleImage", [path], false) }
    function connectDevice() { return record("connectDevice", [], false) }
    function disconnectDevice() { return record("disconnectDevice", [], true) }
    function startQuickPoint() { return record("startQuickPoint", [], false) }
    function startQuickMap() { return record("startQuickMap", [], false) }
    function startQuickLineScan() { return record("startQuickLineScan", [], false) }
    function openQuickSettings() { return record("openQuickSettings", [], false) }
    function openQuickReport() { return record("openQuickReport", [], false) }
    function dispatch(actionId, argument) { return record("dispatch", [actionId, argument], false) }
}
