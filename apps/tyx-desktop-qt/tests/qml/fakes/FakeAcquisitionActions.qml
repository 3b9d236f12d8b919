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
    property string resultNotice: ""
    property bool hasUnsavedResults: false
    property bool hasHeldPartialResults: false
    property bool resultsPendingSave: false

    // As the real gate: an unknown or missing object is refused, one holding a spectrum is asked.
    function checkStart(objectId) {
        const row = analysisObjects.find(r => r && String(r.id) === objectId)
        const fallback = !row ? { ready: false, refusal: "未开始采集：未选择分析对象" }
                              : { ready: true, objectName: row.name || objectId, confirmOverwrite: row.hasSpectrum === true }
        return record("checkStart", [objectId], fallback)
    }
    function retrySave() { return record("retrySave", [], false) }
    function saveElsewhere() { return record("saveElsewhere", [], false) }
    function discardHeldPartials() { return record("discardHeldPartials", [], false) }

    function startAcquisition() { return record("startAcquisition", [], false) }
    function startAcquisitionFor(objectIds, parameters) { return record("startAcquisitionFor", [objectIds, parameters], false) }
    function stopAcquisition() { return record("stopAcquisition", [], false) }
    function selectObject(objectId) { return record("selectObject", [objectId], false) }
    function applyAcquisitionParameters(parameters) { return record("applyAcquisitionParameters", [parameters], false) }
}
