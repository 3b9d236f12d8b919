pragma ComponentBehavior: Bound
import QtQuick
import "acquisitionMath.js" as AcqMath

// The run status: state, mode, the progress rows of the mode, times, rates, the remaining time
// and the frames lost at a full queue. Live-time and count targets are turned into wall-clock
// estimates at the current rate.
Rectangle {
    id: root
    objectName: "qml-acquisition-status-panel"

    required property var tokens
    property bool acquiring: false
    property int liveTime: 0
    property int realTime: 0
    // Seconds the device sent nothing during the run: left out of the live and real time.
    property real stalledSeconds: 0
    property int processTime: 0
    property int countRate: 0
    property real deadTime: 0
    property int progress: 0
    property string remainingTime: "--:--:--"
    property string scanMode: "auto"
    property int targetLiveTimeS: 0
    property int targetScanTimeS: 0
    property real totalCount: 0
    property real targetPulseCount: 0
    property int targetFrameCount: 0
    property real framesDone: 0
    property real acquiredPointCount: 0
    property real totalPointCount: 0
    // The snapshot's words for frames dropped at a full queue; empty when none were.
    property string queueDropNotice: ""
    // The last run ended before its target (device lost, time-out, stop, device error).
    property bool incomplete: false

    // "auto" ends a spot at the settings' live time: the run then reports its progress.
    readonly property bool autoEndsByLiveTime: scanMode === "auto" && targetLiveTimeS > 0 && progress >= 0
    readonly property bool progressIndeterminate: (scanMode === "auto" && !autoEndsByLiveTime) || scanMode === "long-run"
                                                  || progress < 0
    readonly property string modeLabel: ({ "auto": "自动", "scan-time": "固定时间", "frame-count": "固定帧数",
                                           "until-stop": "直到停止", "pulse": "计数" })[scanMode] || "活时间"
    readonly property var mainRow: mainRowOf()
    readonly property bool multiFrame: scanMode === "frame-count" && targetFrameCount > 1
    readonly property bool pointRowShown: totalPointCount > 0
    readonly property string pointRowLabel: multiFrame ? "已采点次" : "已采点数"
    readonly property string pointProgressText: pointProgress()
    readonly property string frameRowText: Math.floor(framesDone) + " / " + targetFrameCount + " 帧"
    readonly property bool liveRowShown: mainRow.label !== "活时间"
    readonly property string countRateText: AcqMath.groupedInteger(countRate) + " cps"
    readonly property string deadTimeText: AcqMath.fixed1(deadTime * 100) + "%"
    readonly property string progressText: !progressIndeterminate ? progress + "%" : acquiring ? "持续" : "—"
    readonly property string remainingTimeText: remaining()

    color: tokens.palette.surface
    border.color: tokens.palette.stroke
    border.width: 1
    radius: tokens.radius.panel

    function mainRowOf() {
        const hasTarget = t => t > 0
        switch (scanMode) {
        case "scan-time":
            return { label: "固定时间", value: hasTarget(targetScanTimeS) ? realTime + " / " + targetScanTimeS + " s"
                                                                    : realTime + " s" }
        case "frame-count":
            return { label: "已采帧数", value: AcqMath.fixed1(framesDone)
                                              + (hasTarget(targetFrameCount) ? " / " + targetFrameCount : "") + " 帧" }
        case "pulse":
            return { label: "总计数", value: AcqMath.groupedInteger(totalCount)
                                            + (hasTarget(targetPulseCount) ? " / " + AcqMath.groupedInteger(targetPulseCount) : "") }
        case "auto":
        case "until-stop":
            // Only a running acquisition waits for the stop; an ended one shows what it counted.
            if (autoEndsByLiveTime)
                return { label: "活时间", value: liveTime + " / " + targetLiveTimeS + " s" }
            if (!acquiring)
                return { label: "活时间", value: liveTime + " s" }
            return { label: "采集中", value: liveTime + " s（手动停止）" }
        default:
            return { label: "活时间", value: hasTarget(targetLiveTimeS) ? liveTime + " / " + targetLiveTimeS + " s"
                                                                   : liveTime + " s" }
        }
    }

    // Point visits while several frames are planned, else distinct points.
    function pointProgress() {
        const total = Math.max(0, Math.round(totalPointCount))
        const frames = scanMode === "frame-count" ? Math.max(1, targetFrameCount) : 1
        if (frames > 1) {
            const visits = total * frames
            const done = Math.min(visits, Math.max(0, Math.round(framesDone * total)))
            const percent = visits > 0 ? Math.floor(done * 100 / visits) : 0
            return AcqMath.groupedInteger(done) + " / " + AcqMath.groupedInteger(visits) + " 点次（" + percent + "%）"
        }
        const done = Math.min(total, Math.max(0, Math.round(acquiredPointCount)))
        const percent = total > 0 ? Math.floor(done * 100 / total) : 0
        return AcqMath.groupedInteger(done) + " / " + AcqMath.groupedInteger(total) + " 点（" + percent + "%）"
    }

    // The snapshot's own text while idle; otherwise the rest of the target at the current rate.
    function remaining() {
        if (!acquiring)
            return remainingTime
        if (progressIndeterminate)
            return "—"
        const unknown = "--:--:--", estimating = "估算中…"
        const atRate = (left, done) => AcqMath.hms(Math.max(0, left * realTime / done))
        switch (scanMode) {
        case "scan-time":
            return targetScanTimeS > 0 ? AcqMath.hms(Math.max(0, targetScanTimeS - realTime)) : unknown
        case "frame-count":
            if (targetFrameCount <= 0)
                return unknown
            return framesDone <= 0 || realTime <= 0 ? estimating : atRate(targetFrameCount - framesDone, framesDone)
        case "pulse":
            if (targetPulseCount <= 0)
                return unknown
            return totalCount <= 0 || realTime <= 0 ? estimating : atRate(targetPulseCount - totalCount, totalCount)
        default:
            if (targetLiveTimeS <= 0)
                return unknown
            return liveTime <= 0 || realTime <= 0 ? estimating : atRate(targetLiveTimeS - liveTime, liveTime)
        }
    }

    component RowLabel: Text {
        font.family: root.tokens.fontFamily
        font.pixelSize: 12
        color: root.tokens.palette.textMuted
    }
    component RowValue: Text {
        font.family: root.tokens.fontFamily
        font.pixelSize: 12
        font.weight: Font.Medium
        color: root.tokens.palette.textStrong
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideLeft
    }
    component StatusRow: Item {
        id: statusRow
        property string label: ""
        property string value: ""
        width: parent ? parent.width : 0
        height: 22
        RowLabel {
            id: rowLabel
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: statusRow.label
        }
        RowValue {
            anchors.left: rowLabel.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: statusRow.value
        }
    }

    AcquisitionPanelTitle {
        id: title
        x: 12
        y: 10
        tokens: root.tokens
        text: "采集状态"
    }

    Flickable {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: title.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 12
        anchors.topMargin: 8
        contentHeight: rows.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: rows
            width: parent.width
            spacing: 2

            Item {
                width: parent.width
                height: 22
                RowLabel { anchors.verticalCenter: parent.verticalCenter; text: "状态" }
                Row {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    Rectangle {
                        id: statusDot
                        objectName: "qml-acquisition-status-dot"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8
                        height: 8
                        radius: 4
                        color: root.acquiring ? root.tokens.palette.success500 : root.tokens.palette.neutral400
                        SequentialAnimation on opacity {
                            running: root.acquiring
                            loops: Animation.Infinite
                            onRunningChanged: if (!running) statusDot.opacity = 1
                            NumberAnimation { to: 0.35; duration: 600 }
                            NumberAnimation { to: 1.0; duration: 600 }
                        }
                    }
                    Text {
                        objectName: "qml-acquisition-status-state"
                        text: root.acquiring ? "采集中..." : root.incomplete ? "未完成" : "空闲"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: root.acquiring ? root.tokens.palette.success600
                                              : root.incomplete ? root.tokens.palette.warning600 : root.tokens.palette.neutral500
                    }
                }
            }
            StatusRow { objectName: "qml-acquisition-status-mode"; label: "采集模式"; value: root.modeLabel }
            StatusRow {
                objectName: "qml-acquisition-status-main"
                visible: root.scanMode !== "frame-count"
                label: root.mainRow.label
                value: root.mainRow.value
            }
            StatusRow {
                objectName: "qml-acquisition-status-points"
                visible: root.pointRowShown
                label: root.pointRowLabel
                value: root.pointProgressText
            }
            StatusRow {
                objectName: "qml-acquisition-status-frames"
                visible: root.multiFrame
                label: "已采帧数"
                value: root.frameRowText
            }
            StatusRow { objectName: "qml-acquisition-status-elapsed"; label: "已进行时间"; value: AcqMath.hms(root.realTime) }
            StatusRow {
                objectName: "qml-acquisition-status-stall"
                visible: root.stalledSeconds >= 1
                label: "设备停顿"
                value: Math.round(root.stalledSeconds) + " s（未计入）"
            }
            StatusRow {
                objectName: "qml-acquisition-status-live-time"
                visible: root.liveRowShown
                label: "活时间"
                value: root.liveTime + " s"
            }
            StatusRow { objectName: "qml-acquisition-status-count-rate"; label: "计数率"; value: root.countRateText }
            StatusRow { objectName: "qml-acquisition-status-dead-time"; label: "死时间"; value: root.deadTimeText }
            Item {
                width: parent.width
                height: 22
                RowLabel { anchors.verticalCenter: parent.verticalCenter; text: "进度" }
                Row {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Rectangle {
                        id: track
                        objectName: "qml-acquisition-status-progress-track"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 84
                        height: 8
                        radius: 4
                        color: root.tokens.palette.neutral150
                        clip: true
                        Rectangle {
                            objectName: "qml-acquisition-status-progress-fill"
                            visible: !root.progressIndeterminate
                            height: parent.height
                            radius: 4
                            color: root.tokens.palette.success600
                            width: track.width * Math.max(0, Math.min(100, root.progress)) / 100
                            Behavior on width {
                                NumberAnimation { duration: root.tokens.motion.normal; easing.type: Easing.OutCubic }
                            }
                        }
                        Rectangle {
                            id: chip
                            objectName: "qml-acquisition-status-progress-chip"
                            visible: root.progressIndeterminate && root.acquiring
                            width: track.width * 0.4
                            height: parent.height
                            radius: 4
                            color: root.tokens.palette.success600
                            x: -width
                            NumberAnimation on x {
                                running: chip.visible
                                loops: Animation.Infinite
                                from: -chip.width
                                to: track.width
                                duration: 1100
                                easing.type: Easing.InOutSine
                            }
                        }
                    }
                    RowValue {
                        objectName: "qml-acquisition-status-progress-text"
                        width: 40
                        text: root.progressText
                    }
                }
            }
            StatusRow { objectName: "qml-acquisition-status-remaining"; label: "预计剩余时间"; value: root.remainingTimeText }
            Text {
                objectName: "qml-acquisition-status-queue-drops"
                width: parent.width
                visible: text !== ""
                text: root.queueDropNotice
                wrapMode: Text.WordWrap
                font.family: root.tokens.fontFamily
                font.pixelSize: 12
                font.weight: Font.Medium
                color: root.tokens.palette.warning600
            }
        }
    }
}
