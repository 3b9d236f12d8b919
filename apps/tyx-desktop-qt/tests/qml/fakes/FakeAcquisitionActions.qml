import QtQml

// Stands in for AcquisitionActionHandler.
// Fake-only members: `calls` ({name, args} per call), `answers` (scripted results by method
// name) and `record`. Everything else must exist on the real class (checked by the conformance test).
QtObject {
    property var calls: []
    property var answers: ({})

    function record(name, args, fallback) {
        calls = calls.concat([{ name: name, args: args }])
        return answers[name] !== undefined ? answers[name] : fallback
    }

    property var acquisitionSnapshot: ({})
    property var analysisObjects: []
    property bool acquisitionRunning: false
    property string selectedObjectId: ""
    property bool hasActiveProject: false
    property var acquisitionParameters: ({})
    property string startRefusal: ""

    function startAcquisition() { return record("startAcquisition", [], false) }
    function startAcquisitionFor(objectIds, parameters) { return record("startAcquisitionFor", [objectIds, parameters], false) }
    function stopAcquisition() { return record("stopAcquisition", [], false) }
    function selectObject(objectId) { return record("selectObject", [objectId], false) }
    function applyAcquisitionParameters(parameters) { return record("applyAcquisitionParameters", [parameters], false) }
}
