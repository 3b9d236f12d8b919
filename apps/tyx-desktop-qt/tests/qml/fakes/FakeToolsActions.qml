import QtQml

// Stands in for ToolsActionHandler.
// Fake-only members: `calls` ({name, args} per call), `answers` (scripted results by method
// name) and `record`. Everything else must exist on the real class (checked by the conformance test).
QtObject {
    property var calls: []
    property var answers: ({})

    function record(name, args, fallback) {
        calls = calls.concat([{ name: name, args: args }])
        return answers[name] !== undefined ? answers[name] : fallback
    }

    property var settingsSnapshot: ({})

    function reloadSettings() { return record("reloadSettings", [], false) }
    function saveCategory(category, draft) { return record("saveCategory", [category, draft], false) }
    function resetCategory(category) { return record("resetCategory", [category], ({})) }
    function fitCalibration(degree, samples) { return record("fitCalibration", [degree, samples], ({})) }
    function fitResolution(samples) { return record("fitResolution", [samples], ({})) }
    function fitDeadTime(model, samples) { return record("fitDeadTime", [model, samples], ({})) }
    function browseForDirectory(start) { return record("browseForDirectory", [start], "") }
}
