import QtQuick
import "../common/values.js" as Values

// A region made the acquisition's target and its run started, through the acquisition page's
// gate: the project and the connection are checked first, and an object holding a spectrum (or a
// long run) is confirmed before it starts.
QtObject {
    id: flow

    property QtObject imageActions: null
    property QtObject acquisitionActions: null
    // Offers navigateTo(page); the acquisition page opens when no run could start from here.
    property var navigator: null

    // The region waiting for the user's confirmation, and what the dialog says about it.
    property string pendingRoiId: ""
    property var pendingNames: []
    property bool pendingOverwrite: false
    property string pendingEstimate: ""

    signal notice(string message, bool isError)

    function request(roi, label) {
        if (Values.hasMethod(acquisitionActions, "checkStart")) {
            const check = acquisitionActions.checkStart(Values.text(roi.roiId)) || ({})
            if (check.ready !== true) {
                notice(Values.text(check.refusal) || "未开始采集", false)
                return
            }
            if (check.confirmOverwrite === true || check.confirmDuration === true) {
                pendingOverwrite = check.confirmOverwrite === true
                pendingEstimate = check.confirmDuration === true ? Values.text(check.estimateText) : ""
                pendingRoiId = Values.text(roi.roiId)
                pendingNames = [Values.text(check.objectName) || label]
                return
            }
        }
        start(roi)
    }

    function cancel() {
        pendingRoiId = ""
        pendingNames = []
    }

    function start(roi) {
        if (!Values.hasMethod(imageActions, "setScanTargetFromRoi") || imageActions.setScanTargetFromRoi(roi) !== true) {
            notice("无法将该 ROI 设为采集目标", true)
            return
        }
        let started = false
        if (acquisitionActions) {
            const id = Values.text(roi.roiId)
            started = id !== "" && Values.hasMethod(acquisitionActions, "startAcquisitionFor")
                      && acquisitionActions.startAcquisitionFor([id], {}) === true
        }
        if (!started && navigator && typeof navigator.navigateTo === "function")
            navigator.navigateTo("acquisition")
        notice((started ? "已发起采集：" : "已设置采集目标：") + roi.name, false)
    }
}
