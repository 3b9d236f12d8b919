import QtQml

// Stands in for DeviceProfileActionHandler.
// Fake-only members: `calls` ({name, args} per call), `answers` (scripted results by method
// name) and `record`. Everything else must exist on the real class (checked by the conformance test).
QtObject {
    property var calls: []
    property var answers: ({})

    function record(name, args, fallback) {
        calls = calls.concat([{ name: name, args: args }])
        return answers[name] !== undefined ? answers[name] : fallback
    }

    property var profiles: []
    property string activeProfileId: ""
    property var activeProfile: ({})
    property string lastActionError: ""

    function reloadProfiles() { return record("reloadProfiles", [], undefined) }
    function createProfile(payload) { return record("createProfile", [payload], false) }
    function updateProfile(payload) { return record("updateProfile", [payload], false) }
    function deleteProfile(profileId) { return record("deleteProfile", [profileId], false) }
    function setActiveProfile(profileId) { return record("setActiveProfile", [profileId], false) }
    function testConnection(profileId) { return record("testConnection", [profileId], false) }
    function updateSampleParam(payload) { return record("updateSampleParam", [payload], false) }
    function applySampleParam(payload) { return record("applySampleParam", [payload], false) }
    function previewSampleParam(payload) { return record("previewSampleParam", [payload], ({})) }
    function dispatch(actionId, payload) { return record("dispatch", [actionId, payload], false) }
}
