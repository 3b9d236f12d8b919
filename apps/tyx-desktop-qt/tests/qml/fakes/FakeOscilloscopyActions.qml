import QtQml

// Stands in for OscilloscopyActionHandler.
// Fake-only members: `calls` ({name, args} per call), `answers` (scripted results by method
// name) and `record`. Everything else must exist on the real class (checked by the conformance test).
QtObject {
    property var calls: []
    property var answers: ({})

    function record(name, args, fallback) {
        calls = calls.concat([{ name: name, args: args }])
        return answers[name] !== undefined ? answers[name] : fallback
    }

    property bool capturing: false
    property var waveformSnapshot: ({})
    property var exportSnapshot: ({})

    function captureWaveform(waveMask, sampleCount, decim) { return record("captureWaveform", [waveMask, sampleCount, decim], false) }
    function cancelCapture() { return record("cancelCapture", [], false) }
    function exportWaveform(format) { return record("exportWaveform", [format], false) }
    function cancelExport() { return record("cancelExport", [], false) }
}
