import QtQml

// Stands in for ProjectActionHandler.
// Fake-only members: `calls` ({name, args} per call), `answers` (scripted results by method
// name) and `record`. Everything else must exist on the real class (checked by the conformance test).
QtObject {
    property var calls: []
    property var answers: ({})

    function record(name, args, fallback) {
        calls = calls.concat([{ name: name, args: args }])
        return answers[name] !== undefined ? answers[name] : fallback
    }

    property var projectOverviewSnapshot: ({})
    property bool isDirty: false
    property string createProjectError: ""

    function createProject(payload) { return record("createProject", [payload], false) }
    function openProject(path) { return record("openProject", [path], false) }
    function deleteProject(path) { return record("deleteProject", [path], false) }
    function importData() { return record("importData", [], false) }
    function removeGeometry(geometryId) { return record("removeGeometry", [geometryId], false) }
    function updateProjectMetadata(payload) { return record("updateProjectMetadata", [payload], false) }
    function updateSampleProfile(payload) { return record("updateSampleProfile", [payload], false) }
    function checkNewProjectLocation(displayName, saveLocation) {
        return record("checkNewProjectLocation", [displayName, saveLocation], ({}))
    }
    function loadProjectOverviewPreview(openPath) { return record("loadProjectOverviewPreview", [openPath], ({})) }
}
