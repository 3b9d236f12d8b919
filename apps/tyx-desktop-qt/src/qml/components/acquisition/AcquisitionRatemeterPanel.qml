pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import "acquisitionMath.js" as AcqMath
import "../common/values.js" as Values

// The count-rate quality meter: output rate, dead time against its best band, the input rate
// derived from both, a health verdict with advice, a stability sparkline and the detector model.
Rectangle {
    id: root
    objectName: "qml-acquisition-ratemeter-panel"

    required property var tokens
    property int countRate: 0
    property real deadTime: 0
    property var rateHistory: []
    property bool acquiring: false
    property var deviceStatus: ({})

    readonly property real ocr: Math.max(0, countRate)
    // The dead time is capped for the division so that the input rate stays finite.
    readonly property real icr: ocr / (1 - Math.max(0, Math.min(0.95, deadTime)))
    readonly property real deadTimePercent: Math.max(0, deadTime * 100)
    readonly property string deadTimeText: AcqMath.fixed1(deadTimePercent) + "%"
    readonly property real inputRatio: barRatio(icr)
    readonly property real outputRatio: barRatio(ocr)
    readonly property string inputLabel: "输入 " + compact(icr)
    readonly property string outputLabel: "输出 " + compact(ocr)
    readonly property string healthState: !acquiring ? "idle" : !(countRate > 0) ? "nocount"
                                          : deadTimePercent > 50 ? "high" : "healthy"
    readonly property var health: healthOf(healthState)
    readonly property string detectorName: detectorNameOf(deviceStatus)
    readonly property var sparkValues: lastValues(rateHistory, 60)
    readonly property real needleFraction: Math.max(0, Math.min(1, deadTimePercent / 100))
    readonly property string infoText: "死时间 = 探测器忙于处理脉冲、无法接收新计数的时间占比（= 1 − 输出OCR ÷ 输入ICR）。\n\n"
        + "• 大于 50%（针在绿带右侧）：束流太大，脉冲堆积会产生和峰/堆积伪峰污染谱图，建议降低束流\n"
        + "• 10%–50%（针在绿带内）：最佳区间，计数又快谱图又干净\n"
        + "• 小于 10%（针在绿带左侧）：谱图干净但探测器\"吃不饱\"，采集偏慢，如需更快可适当提高束流"

    color: tokens.palette.surface
    border.color: tokens.palette.stroke
    border.width: 1
    radius: tokens.radius.panel

    function barRatio(rate) {
        const sum = icr + ocr
        return sum > 0 ? Math.max(0, Math.min(1, rate / sum)) : 0
    }

    function compact(value) {
        return value >= 10000 ? AcqMath.fixed1(value / 1000) + "k" : AcqMath.groupedInteger(value)
    }

    function healthOf(state) {
        const p = tokens.palette
        switch (state) {
        case "nocount":
            return { colour: p.warning500, label: "暂无计数", hint: "采集中但无计数：检查束流是否开启、束斑是否在样品上" }
        case "high":
            return { colour: p.warning500, label: "死时间偏高", hint: "死时间偏高，建议降低束流，避免和峰/堆积污染谱图" }
        case "healthy":
            return { colour: p.success500, label: "健康",
                     hint: deadTimePercent < 10 ? "计数率良好；如需更快可适当提高束流" : "计数率与死时间处于良好区间" }
        default:
            return { colour: p.textFaint, label: "未采集", hint: "开始采集后实时更新探测器计数率与死时间" }
        }
    }

    function detectorNameOf(status) {
        const s = status || {}
        const handshake = Values.text(s.deviceModel)
        if (handshake !== "")
            return handshake
        const profile = Values.text(s.activeProfileDeviceModel)
        return profile !== "" ? profile : "未握手"
    }

    function lastValues(history, count) {
        const list = history && history.length !== undefined ? history : []
        const values = []
        for (let i = Math.max(0, list.length - count); i < list.length; ++i)
            values.push(AcqMath.numberOr(list[i] ? list[i].v : undefined, 0))
        return values
    }

    // Points of the sparkline in a w × h canvas; empty below two entries.
    function sparkPoints(w, h) {
        const values = sparkValues
        const n = values.length
        if (n < 2)
            return []
        const top = Math.max(100, Math.max.apply(null, values) * 1.15)
        const inner = Math.max(1, h - 8)
        const points = []
        for (let i = 0; i < n; ++i)
            points.push({ x: i / (n - 1) * w, y: 4 + inner - Math.max(0, Math.min(1, values[i] / top)) * inner })
        return points
    }

    component Caption: Text {
        font.family: root.tokens.fontFamily
        font.pixelSize: 12
        color: root.tokens.palette.textMuted
    }

    Column {
        id: content
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        AcquisitionPanelTitle {
            tokens: root.tokens
            text: "采集质量"
        }

        Row {
            width: parent.width
            height: 26
            spacing: 6
            Caption { anchors.verticalCenter: parent.verticalCenter; text: "探测器" }
            ComboBox {
                objectName: "qml-acquisition-ratemeter-detector"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 80
                height: 26
                enabled: false
                model: [root.detectorName]
                font.family: root.tokens.fontFamily
                font.pixelSize: 12
            }
            Rectangle {
                id: gear
                anchors.verticalCenter: parent.verticalCenter
                width: 26
                height: 26
                radius: root.tokens.radius.control
                color: gearArea.containsMouse ? root.tokens.palette.neutral100 : "transparent"
                Text {
                    anchors.centerIn: parent
                    text: "⚙"
                    font.pixelSize: 14
                    color: root.tokens.palette.textMuted
                }
                MouseArea {
                    id: gearArea
                    anchors.fill: parent
                    hoverEnabled: true
                }
                ToolTip.visible: gearArea.containsMouse
                ToolTip.text: "设置"
            }
        }

        Item {
            width: parent.width
            height: 48
            Column {
                Text {
                    objectName: "qml-acquisition-ratemeter-ocr"
                    text: AcqMath.groupedInteger(root.ocr) + " cps"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 26
                    font.bold: true
                    color: root.tokens.palette.primary500
                }
                Caption { text: "输出计数率 OCR"; font.pixelSize: 11 }
            }
            Rectangle {
                objectName: "qml-acquisition-ratemeter-health"
                readonly property string healthState: root.healthState
                readonly property string label: root.health.label
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.topMargin: 4
                height: 24
                width: pillRow.implicitWidth + 18
                radius: 12
                color: Qt.alpha(root.health.colour, 0.14)
                Row {
                    id: pillRow
                    anchors.centerIn: parent
                    spacing: 6
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 7
                        height: 7
                        radius: 3.5
                        color: root.health.colour
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.health.label
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: root.health.colour
                    }
                }
            }
        }

        Item {
            width: parent.width
            height: 20
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Caption { anchors.verticalCenter: parent.verticalCenter; text: "死时间" }
                Rectangle {
                    id: infoBadge
                    objectName: "qml-acquisition-ratemeter-info"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    radius: 8
                    color: root.tokens.palette.neutral100
                    border.color: root.tokens.palette.neutral300
                    Text {
                        anchors.centerIn: parent
                        text: "!"
                        font.pixelSize: 11
                        font.bold: true
                        color: root.tokens.palette.textMuted
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: infoPopup.opened ? infoPopup.close() : infoPopup.open()
                    }
                    Popup {
                        id: infoPopup
                        objectName: "qml-acquisition-ratemeter-info-popup"
                        y: infoBadge.height + 6
                        width: Math.min(264, root.width - 72)
                        padding: 10
                        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                        background: Rectangle {
                            radius: root.tokens.radius.card
                            color: root.tokens.palette.surface
                            border.color: root.tokens.palette.stroke
                        }
                        contentItem: Text {
                            objectName: "qml-acquisition-ratemeter-info-text"
                            text: root.infoText
                            wrapMode: Text.WordWrap
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 12
                            color: root.tokens.palette.textBody
                        }
                    }
                }
            }
            Text {
                objectName: "qml-acquisition-ratemeter-dead-time"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: root.deadTimeText
                font.family: root.tokens.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: root.health.colour
            }
        }

        Item {
            id: band
            objectName: "qml-acquisition-ratemeter-band"
            width: parent.width
            height: 10
            Rectangle {
                id: bandTrack
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 5
                radius: 2.5
                color: root.tokens.palette.neutral150
                Rectangle {
                    x: bandTrack.width * 0.10
                    width: bandTrack.width * 0.40
                    height: parent.height
                    color: Qt.alpha(root.tokens.palette.success500, 0.30)
                }
            }
            Rectangle {
                objectName: "qml-acquisition-ratemeter-needle"
                x: root.needleFraction * (band.width - width)
                width: 3
                height: 10
                radius: 1
                color: root.health.colour
            }
        }

        Repeater {
            model: [
                { name: "input", label: root.inputLabel, ratio: root.inputRatio, colour: root.tokens.palette.success500 },
                { name: "output", label: root.outputLabel, ratio: root.outputRatio, colour: root.tokens.palette.info500 }
            ]
            delegate: Row {
                id: rateBar
                required property var modelData
                width: content.width
                height: 16
                spacing: 6
                Text {
                    objectName: "qml-acquisition-ratemeter-" + rateBar.modelData.name + "-label"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 76
                    text: rateBar.modelData.label
                    elide: Text.ElideRight
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 11
                    color: root.tokens.palette.textMuted
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 82
                    height: 6
                    radius: 3
                    color: root.tokens.palette.neutral100
                    Rectangle {
                        objectName: "qml-acquisition-ratemeter-" + rateBar.modelData.name + "-bar"
                        readonly property real ratio: rateBar.modelData.ratio
                        width: parent.width * ratio
                        height: parent.height
                        radius: 3
                        color: rateBar.modelData.colour
                    }
                }
            }
        }

        Canvas {
            id: sparkline
            objectName: "qml-acquisition-ratemeter-sparkline"
            readonly property bool placeholderShown: root.sparkValues.length < 2
            readonly property string placeholderText: root.acquiring ? "正在累计趋势…" : "稳定性趋势（采集后显示）"
            width: parent.width
            height: Math.max(56, root.height - 12 - y - hint.height - 8 - 12)
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
            Connections {
                target: root
                function onCountRateChanged() { sparkline.requestPaint() }
                function onRateHistoryChanged() { sparkline.requestPaint() }
                function onAcquiringChanged() { sparkline.requestPaint() }
            }
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                if (placeholderShown) {
                    ctx.fillStyle = root.tokens.palette.textFaint
                    ctx.font = "11px " + root.tokens.fontFamily + ", sans-serif"
                    ctx.textAlign = "center"
                    ctx.textBaseline = "middle"
                    ctx.fillText(placeholderText, width / 2, height / 2)
                    return
                }
                const points = root.sparkPoints(width, height)
                ctx.strokeStyle = root.health.colour
                ctx.lineWidth = 1.4
                ctx.beginPath()
                ctx.moveTo(points[0].x, points[0].y)
                for (let i = 1; i < points.length; ++i)
                    ctx.lineTo(points[i].x, points[i].y)
                ctx.stroke()
            }
        }

        Text {
            id: hint
            objectName: "qml-acquisition-ratemeter-hint"
            width: parent.width
            text: root.health.hint
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.family: root.tokens.fontFamily
            font.pixelSize: 11
            color: root.tokens.palette.textMuted
        }
    }
}
