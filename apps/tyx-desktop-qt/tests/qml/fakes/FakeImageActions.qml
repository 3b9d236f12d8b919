import QtQml

// Stands in for ImageActionHandler.
// Fake-only members: `calls` ({name, args} per call), `answers` (scripted results by method
// name; a function answer is called with the arguments, for calls that differ per attempt) and
// `record`. Everything else must exist on the real class (checked by the conformance test).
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

    property var imageOverlays: []
    property var imageAssets: []
    property var semImage: ({})
    property var imageScanStatus: ({})
    property bool imageScanActive: false
    property bool hasActiveProject: false
    property string imageCoordinateSpace: "image-pixel"
    property var analysisResultsByGeometry: ({})
    property var imageOperationStatus: ({})
    property var scanTarget: ({})

    function startImageScan(resolution, parameters) { return record("startImageScan", [resolution, parameters], false) }
    function stopImageScan() { return record("stopImageScan", [], false) }
    function upsertRoiOverlay(overlay) { return record("upsertRoiOverlay", [overlay], overlay) }
    function deleteRoiOverlay(roiId, force) { return record("deleteRoiOverlay", [roiId, force], false) }
    function renameRoiOverlay(roiId, name) { return record("renameRoiOverlay", [roiId, name], false) }
    function setScanTargetFromRoi(roi) { return record("setScanTargetFromRoi", [roi], false) }
    function saveImage(request) { return record("saveImage", [request], false) }
    function exportImage(request) { return record("exportImage", [request], false) }
    function copyImage(request) { return record("copyImage", [request], false) }
    function reserveTempImagePath(hint) { return record("reserveTempImagePath", [hint], "") }
}
