import QtQml

// Stands in for AnalysisActionHandler.
// Fake-only members: `calls` ({name, args} per call), `answers` (scripted results by method
// name; a function answer is called with the arguments, so that a test can script what the real
// handler does inside the call) and `record`. Everything else must exist on the real class
// (checked by the conformance test).
QtObject {
    property var calls: []
    property var answers: ({})

    function record(name, args, fallback) {
        calls = calls.concat([{ name: name, args: args }])
        const answer = answers[name]
        if (typeof answer === "function")
            return answer.apply(null, args)
        return answer !== undefined ? answer : fallback
    }

    property bool hasActiveProject: false
    property var analysisProfiles: []
    property string selectedProfileId: ""
    property var analysisSnapshot: ({})
    property var projectSampleProfile: ({})
    property string analysisMethod: "zaf"
    property string backgroundMethod: "snip"
    property real beamEnergyKev: 20.0
    property real takeoffAngleDeg: 35.0
    property real identificationThreshold: 3.0
    property bool addStoichiometricOxygen: false
    property var advancedTuning: ({ detectorFwhm: 129, fitWidthScale: 1, smoothingWindow: 5, peakThreshold: -1, snipWindow: 0, localMinRadius: 4, identifyTolerance: 0.6, componentSignificance: 0.02 })
    property bool analyzeBatchRunning: false
    property int analyzeBatchTotal: 0
    property int analyzeBatchDone: 0
    property bool spatialAnalysisRunning: false
    property bool selectionAnalysisRunning: false

    signal spectrumExportFinished(bool accepted, string filePath, string message)
    signal spectrumImportFinished(bool accepted, string filePath, string message)
    signal analyzeBatchProgressChanged()

    function selectProfile(profileId) { return record("selectProfile", [profileId], false) }
    function analyzeAll() { return record("analyzeAll", [], false) }
    function reanalyze(profileId) { return record("reanalyze", [profileId], false) }
    function setAnalysisMethod(method) { return record("setAnalysisMethod", [method], false) }
    function setIdentificationThreshold(value) { return record("setIdentificationThreshold", [value], false) }
    function setBeamEnergy(kev) { return record("setBeamEnergy", [kev], false) }
    function setTakeoffAngle(degrees) { return record("setTakeoffAngle", [degrees], false) }
    function setBackgroundMethod(method) { return record("setBackgroundMethod", [method], false) }
    function setAddStoichiometricOxygen(enabled) { return record("setAddStoichiometricOxygen", [enabled], false) }
    function setAdvancedTuningParam(key, value) { return record("setAdvancedTuningParam", [key, value], false) }
    function resetAdvancedTuning() { return record("resetAdvancedTuning", [], false) }
    function exportSpectrum(request) { return record("exportSpectrum", [request], false) }
    function importSpectrum(request) { return record("importSpectrum", [request], false) }
}
