pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../components/common"

// The status line: a mode block that follows the current page, the key metrics while connected,
// a scrollable row of device fields and the brand. Every text here is built without the locale.
Rectangle {
    id: root
    objectName: "qml-global-bottom-bar"
    required property QtObject bridge
    required property var tokens

    property var image: null
    property int imageCount: 0
    property int selectedImageIndex: 0

    signal previousImageRequested()
    signal nextImageRequested()

    readonly property string currentPage: bridge && bridge.currentPage !== undefined
                                          ? String(bridge.currentPage) : ""
    readonly property bool connected: !!bridge && bridge.deviceConnected === true
    readonly property string softwareVersion: bridge && bridge.softwareVersion !== undefined
                                              ? String(bridge.softwareVersion) : ""
    readonly property string sourceCommit: bridge && bridge.sourceCommit !== undefined
                                           ? String(bridge.sourceCommit) : ""
    readonly property QtObject sessionHub: bridge && bridge.sessionHubActions ? bridge.sessionHubActions : null
    readonly property QtObject acquisition: bridge && bridge.acquisitionActions ? bridge.acquisitionActions : null
    readonly property var status: sessionHub && sessionHub.deviceStatus ? sessionHub.deviceStatus : ({})
    readonly property var acquisitionSnapshot: acquisition && acquisition.acquisitionSnapshot
                                               ? acquisition.acquisitionSnapshot : ({})
    readonly property bool acquisitionRunning: !!acquisition && acquisition.acquisitionRunning === true
    readonly property string mode: currentPage === "images" ? "images"
                                   : currentPage === "acquisition" ? "acquisition" : "default"

    // ---- value helpers ----

    function textOf(map, keys) {
        if (!map)
            return ""
        for (const key of keys) {
            const value = map[key]
            if (value === undefined || value === null)
                continue
            const text = String(value).trim()
            if (text.length > 0)
                return text
        }
        return ""
    }

    function rawOf(map, keys) {
        if (!map)
            return undefined
        for (const key of keys) {
            const value = map[key]
            if (value !== undefined && value !== null)
                return value
        }
        return undefined
    }

    // NaN when missing or not finite.
    function numberOf(map, keys) {
        const raw = rawOf(map, keys)
        if (raw === undefined)
            return NaN
        const value = Number(raw)
        return isFinite(value) ? value : NaN
    }

    function flag(value) {
        return value === true || value === 1 || value === "true" || value === "1"
    }

    // Rounded, a comma before every group of three digits, the minus in front; no locale.
    function integerText(value) {
        const number = Number(value)
        if (!isFinite(number))
            return ""
        const rounded = Math.round(number)
        const digits = String(Math.abs(rounded))
        let grouped = ""
        for (let i = 0; i < digits.length; ++i) {
            if (i > 0 && (digits.length - i) % 3 === 0)
                grouped += ","
            grouped += digits[i]
        }
        return (rounded < 0 ? "-" : "") + grouped
    }

    function imageField(key, fallback) {
        if (root.image) {
            const value = root.image[key]
            if (value !== undefined && value !== null) {
                const text = String(value).trim()
                if (text.length > 0)
                    return text
            }
        }
        return fallback
    }

    function orDash(text) {
        return text && text.length > 0 ? text : "--"
    }

    readonly property var statusWords: ({
        "handshake-received": "已握手·就绪", "handshake-sent": "握手中", "connected": "已连接",
        "connecting": "连接中", "idle": "就绪", "ready": "就绪", "scanning": "扫描中",
        "running": "运行中", "stopped": "已停止", "disconnected": "已断开"
    })

    function statusWord(value) {
        const text = value === undefined || value === null ? "" : String(value).trim()
        if (text.length === 0)
            return "--"
        const word = statusWords[text.toLowerCase()]
        return word !== undefined ? word : text
    }

    // ---- field rules ----

    function detectorText(s, on) {
        if (!on)
            return "--"
        return orDash(textOf(s, ["detector", "detectorModel", "deviceModel", "deviceType"])
                      || imageField("detector", ""))
    }

    function magnificationText(s, on) {
        if (!on)
            return "--"
        const text = textOf(s, ["magnificationText", "magnificationLabel"])
        if (text)
            return text
        const value = numberOf(s, ["magnification", "zoom"])
        if (value > 0)
            return integerText(value) + "x"
        return orDash(imageField("magnification", ""))
    }

    function voltageText(s, on) {
        const text = textOf(s, ["acceleratingVoltage", "voltage", "hv"])
        if (text)
            return text
        if (!on)
            return "--"
        const value = numberOf(s, ["monHv"])
        if (!isNaN(value))
            return (value / 10).toFixed(1) + " kV"
        return orDash(imageField("acceleratingVoltage", ""))
    }

    function workingDistanceText(s) {
        const text = textOf(s, ["workingDistance", "workingDistanceText"])
        if (text)
            return text
        const value = numberOf(s, ["workingDistanceMm"])
        if (value > 0)
            return value.toFixed(1) + " mm"
        return orDash(imageField("workingDistance", ""))
    }

    function temperatureText(s, on) {
        if (!on)
            return "--"
        const text = textOf(s, ["temperature", "temperatureText"])
        if (text)
            return text
        const value = numberOf(s, ["monTemp"])
        return isNaN(value) ? "--" : (value / 100).toFixed(1) + " °C"
    }

    function coolerText(s, on) {
        if (!on)
            return "--"
        const text = textOf(s, ["tecText", "cooler", "coolerStatus"])
        if (text)
            return text
        return orDash(integerText(numberOf(s, ["tec"])))
    }

    function readyText(s, on) {
        if (!on)
            return "--"
        const raw = rawOf(s, ["ready"])
        if (flag(raw))
            return "就绪"
        if (raw === false || raw === 0 || raw === "false" || raw === "0")
            return "未就绪"
        return "--"
    }

    function activeProfileText(s) {
        const name = textOf(s, ["activeProfileName"])
        const endpoint = textOf(s, ["activeProfileEndpoint"])
        if (name && endpoint)
            return name + " · " + endpoint
        return orDash(name || endpoint)
    }

    function bytesText(s, on) {
        if (!on)
            return "--"
        const sent = numberOf(s, ["bytesSent"])
        const received = numberOf(s, ["bytesReceived"])
        if (isNaN(sent) && isNaN(received))
            return "--"
        return integerText(isNaN(sent) ? 0 : sent) + " / " + integerText(isNaN(received) ? 0 : received)
    }

    function outputRateText(s, on) {
        if (!on)
            return "--"
        const rate = numberOf(s, ["countRate"])
        return rate > 0 ? integerText(rate) + " cps" : "--"
    }

    function inputRateText(s, on) {
        if (!on)
            return "--"
        const rate = numberOf(s, ["countRate"])
        if (!(rate > 0))
            return "--"
        let deadTime = numberOf(s, ["deadTime"])
        if (isNaN(deadTime))
            deadTime = 0
        deadTime = Math.min(0.95, Math.max(0, deadTime))
        return integerText(rate / (1 - deadTime)) + " cps"
    }

    function deadTimeStatusText(s, on) {
        if (!on)
            return "--"
        const text = textOf(s, ["deadTimeText"])
        if (text)
            return text
        const value = numberOf(s, ["deadTime"])
        if (!isNaN(value) && (flag(s.hasScanCounts) || value > 0))
            return value.toFixed(4)
        return "--"
    }

    function processingText(s, on) {
        if (!on)
            return "--"
        const text = textOf(s, ["processingTimeText"])
        if (text)
            return text
        const value = numberOf(s, ["processingTime"])
        if (!isNaN(value) && (flag(s.hasScanCounts) || value > 0))
            return integerText(value)
        return "--"
    }

    function totalCountText(s, on) {
        if (!on || !flag(s.hasTotalCounts))
            return "--"
        const output = numberOf(s, ["totalOutputCount", "totalCount"])
        const input = numberOf(s, ["totalInputCount"])
        if (isNaN(output) || isNaN(input))
            return "--"
        return integerText(output) + " / " + integerText(input)
    }

    function zeroCountText(s, on) {
        if (!on || !flag(s.hasZeroCounts))
            return "--"
        const input = numberOf(s, ["zeroInputCount"])
        const output = numberOf(s, ["zeroOutputCount"])
        if (isNaN(input) || isNaN(output))
            return "--"
        return integerText(input) + " / " + integerText(output)
    }

    function deviceIdText(s) {
        const text = textOf(s, ["deviceId", "deviceID", "deviceIdDisplay"])
        if (text)
            return text
        const raw = rawOf(s, ["connected"])
        return raw === false || raw === "false" ? "未连接" : "--"
    }

    function commandText(s, on) {
        if (!on)
            return "--"
        const name = textOf(s, ["commandLogCommandName"])
        if (name) {
            let text = name
            const sub = textOf(s, ["commandLogSubcommandName"])
            const ack = textOf(s, ["commandLogAckState"])
            if (sub)
                text += " / " + sub
            if (ack)
                text += " / " + ack
            return text
        }
        return orDash(textOf(s, ["latestCommand", "latestResponse", "message"]))
    }

    function imageRows(s) { return numberOf(s, ["imageReceivedRows", "runtimeImageLineCount"]) }
    function imageHeight(s) { return numberOf(s, ["imageHeight", "imageResolution", "runtimeImageResolution"]) }

    function statusText(s, on) {
        if (!on)
            return "--"
        const rows = imageRows(s)
        const height = imageHeight(s)
        if (height > 0 && !isNaN(rows))
            return integerText(rows) + " / " + integerText(height)
        const error = textOf(s, ["commandLogRecentError", "lastError"])
        if (error)
            return error
        return statusWord(textOf(s, ["message", "state"]))
    }

    // ---- key metrics ----

    function deadTimeFraction(s) {
        const value = numberOf(s, ["deadTime"])
        return !isNaN(value) && (flag(s.hasScanCounts) || value > 0) ? value : NaN
    }

    function deadTimeMetricText(s) {
        const value = deadTimeFraction(s)
        return isNaN(value) ? "--" : (value * 100).toFixed(1) + "%"
    }

    function deadTimeMetricColor(s) {
        const value = deadTimeFraction(s)
        if (isNaN(value))
            return tokens.palette.textMuted
        if (value > 0.40)
            return tokens.palette.danger600
        if (value > 0.25)
            return tokens.palette.warning600
        return tokens.palette.textStrong
    }

    function countRateMetricText(s, on) {
        const value = numberOf(s, ["countRate", "inputCountRate", "outputCountRate"])
        if (!isNaN(value) && (flag(s.hasScanCounts) || value > 0))
            return integerText(value) + " cps"
        return inputRateText(s, on)
    }

    function acquisitionProgressText(snapshot, running) {
        const rawMode = snapshot ? snapshot.scanMode : undefined
        const mode = rawMode === undefined || rawMode === null || String(rawMode).length === 0
                     ? "auto" : String(rawMode)
        const progress = numberOf(snapshot, ["progress"])
        // "auto" ends at its live time, so it has a progress; only these run until stopped.
        if (mode === "until-stop" || mode === "long-run" || isNaN(progress) || progress < 0)
            return running ? "持续" : "就绪"
        if (!running && progress <= 0)
            return "就绪"
        return Math.min(100, Math.max(0, Math.round(progress))) + "%"
    }

    // The run's dead time over its counts while it runs or is shown: the device's last frame of a
    // 100 µs pixel holds a handful of pulses, so its ratio jumps between 20 % and 50 %.
    function runOr(s) {
        const snapshot = root.acquisitionSnapshot
        const useRun = (root.currentPage === "acquisition" || root.acquisitionRunning)
                       && !isNaN(numberOf(snapshot, ["deadTime"]))
        return useRun ? snapshot : s
    }

    // A running acquisition's progress wherever the user is: the last image scan's rows are not it.
    function progressMetricText(s, on, page, snapshot, running) {
        if (page === "acquisition" || running)
            return acquisitionProgressText(snapshot, running)
        const rows = imageRows(s)
        const height = imageHeight(s)
        if (height > 0 && !isNaN(rows)) {
            const percent = Math.min(100, Math.max(0, Math.round(rows / height * 100)))
            return percent + "% (" + integerText(rows) + "/" + integerText(height) + ")"
        }
        return statusText(s, on)
    }

    // Every field at once, so that one change of any input recomputes them all.
    readonly property var fields: {
        const s = root.status
        const on = root.connected
        const dummy = root.image
        return {
            detector: detectorText(s, on),
            magnification: magnificationText(s, on),
            voltage: voltageText(s, on),
            temperature: temperatureText(s, on),
            cooler: coolerText(s, on),
            ready: readyText(s, on),
            activeProfile: activeProfileText(s),
            protocol: orDash(textOf(s, ["activeProfileProtocol", "protocolVariant", "protocolVersion"])),
            bytes: bytesText(s, on),
            inputRate: inputRateText(s, on),
            outputRate: outputRateText(s, on),
            deadTime: deadTimeStatusText(s, on),
            processing: processingText(s, on),
            totalCount: totalCountText(s, on),
            zeroCount: zeroCountText(s, on),
            deviceId: deviceIdText(s),
            command: commandText(s, on),
            status: statusText(s, on),
            workingDistance: workingDistanceText(s),
            vacuum: orDash(textOf(s, ["vacuumState", "vacuum"])),
            deadTimeMetric: deadTimeMetricText(runOr(s)),
            deadTimeMetricColor: deadTimeMetricColor(runOr(s)),
            countRateMetric: countRateMetricText(s, on),
            progressMetric: progressMetricText(s, on, root.currentPage, root.acquisitionSnapshot,
                                               root.acquisitionRunning)
        }
    }

    readonly property var statusPairs: [
        { name: "qml-images-status-detector", label: "探测器", key: "detector", maxWidth: 118 },
        { name: "qml-footer-status-magnification", label: "放大倍率", key: "magnification", maxWidth: 0 },
        { name: "qml-images-status-voltage", label: "加速电压", key: "voltage", maxWidth: 0 },
        { name: "qml-images-status-temperature", label: "温度", key: "temperature", maxWidth: 0 },
        { name: "qml-footer-status-tec", label: "制冷器", key: "cooler", maxWidth: 0 },
        { name: "qml-footer-status-ready", label: "就绪状态", key: "ready", maxWidth: 0 },
        { name: "qml-footer-status-active-profile", label: "活动档案", key: "activeProfile", maxWidth: 150 },
        { name: "qml-footer-status-protocol", label: "协议", key: "protocol", maxWidth: 0 },
        { name: "qml-footer-status-bytes", label: "收/发字节", key: "bytes", maxWidth: 0 },
        { name: "qml-footer-status-input-count", label: "输入计数率", key: "inputRate", maxWidth: 0 },
        { name: "qml-footer-status-output-count", label: "输出计数率", key: "outputRate", maxWidth: 0 },
        { name: "qml-footer-status-dead-time", label: "死时间", key: "deadTime", maxWidth: 0 },
        { name: "qml-footer-status-processing-time", label: "处理次数", key: "processing", maxWidth: 0 },
        { name: "qml-footer-status-total-count", label: "总计数", key: "totalCount", maxWidth: 0 },
        { name: "qml-footer-status-zero-count", label: "零计数", key: "zeroCount", maxWidth: 0 },
        { name: "qml-footer-status-device-id", label: "下位机ID", key: "deviceId", maxWidth: 0 },
        { name: "qml-footer-status-command", label: "指令", key: "command", maxWidth: 164 },
        { name: "qml-footer-status-progress", label: "状态", key: "status", maxWidth: 0 },
        { name: "qml-images-status-working-distance", label: "工作距离", key: "workingDistance", maxWidth: 0 },
        { name: "qml-images-status-vacuum", label: "真空", key: "vacuum", maxWidth: 0 }
    ]

    readonly property var metricCells: [
        { name: "qml-footer-key-metric-dead-time", label: "死时间", key: "deadTimeMetric", width: 64 },
        { name: "qml-footer-key-metric-count-rate", label: "计数率", key: "countRateMetric", width: 92 },
        { name: "qml-footer-key-metric-progress", label: "采集进度", key: "progressMetric", width: 132 }
    ]

    color: tokens.palette.surface
    border.width: 1
    border.color: tokens.palette.stroke

    component Separator: Rectangle {
        width: 1
        height: 16
        color: root.tokens.palette.stroke
    }

    // A value cut to its width shows the whole text while hovered.
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 332
        spacing: 10

        // Mode block.
        Item {
            objectName: root.mode === "images" ? "qml-images-status-bar"
                        : root.mode === "acquisition" ? "qml-acquisition-status-bar" : "qml-default-status-bar"
            Layout.preferredWidth: root.mode === "images" ? 260
                                   : root.mode === "acquisition" ? 116
                                   : root.sourceCommit.length > 0 ? 196 : 104
            Layout.fillHeight: true

            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                Rectangle {
                    objectName: "qml-footer-status-dot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 9
                    height: 9
                    radius: 4.5
                    visible: root.mode === "acquisition" || root.connected
                    color: !root.connected ? root.tokens.palette.danger600
                           : root.acquisitionRunning ? root.tokens.palette.success600 : root.tokens.palette.textMuted
                }

                // Default mode: product, version, build.
                Row {
                    visible: root.mode === "default"
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "TYX"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: root.tokens.palette.primary500
                    }
                    Text {
                        objectName: "qml-footer-software-version"
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.softwareVersion
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 12
                        color: root.tokens.palette.textMuted
                    }
                    Text {
                        objectName: "qml-footer-build-revision"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: root.sourceCommit.length > 0
                        text: "构建 " + root.sourceCommit
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 10
                        color: root.tokens.palette.textFaint
                    }
                }

                // Acquisition mode: the run state.
                Text {
                    objectName: "qml-footer-acquisition-state"
                    visible: root.mode === "acquisition"
                    anchors.verticalCenter: parent.verticalCenter
                    text: !root.connected ? "设备断开" : root.acquisitionRunning ? "采集中" : "就绪"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: !root.connected ? root.tokens.palette.danger600
                           : root.acquisitionRunning ? root.tokens.palette.textBody : root.tokens.palette.textMuted
                }

                // Images mode: the selected image and the stepper.
                Row {
                    visible: root.mode === "images"
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    ElidedText {
                        objectName: "qml-footer-image-name"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(178, implicitWidth)
                        text: root.imageField("name", "未选择图像")
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: root.tokens.palette.textBody
                    }
                    Text {
                        objectName: "qml-footer-image-prev"
                        visible: root.imageCount > 1
                        anchors.verticalCenter: parent.verticalCenter
                        text: "‹"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        color: prevHover.hovered ? root.tokens.palette.primary600 : root.tokens.palette.textMuted
                        HoverHandler { id: prevHover }
                        TapHandler { onTapped: root.previousImageRequested() }
                    }
                    Text {
                        objectName: "qml-footer-image-counter"
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.imageCount > 0 ? (root.selectedImageIndex + 1) + " / " + root.imageCount : "--"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 12
                        color: root.tokens.palette.textMuted
                    }
                    Text {
                        objectName: "qml-footer-image-next"
                        visible: root.imageCount > 1
                        anchors.verticalCenter: parent.verticalCenter
                        text: "›"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        color: nextHover.hovered ? root.tokens.palette.primary600 : root.tokens.palette.textMuted
                        HoverHandler { id: nextHover }
                        TapHandler { onTapped: root.nextImageRequested() }
                    }
                }
            }
        }

        Separator { Layout.alignment: Qt.AlignVCenter }

        // Key metrics while connected.
        Row {
            objectName: "qml-footer-key-metrics"
            visible: root.connected
            Layout.alignment: Qt.AlignVCenter
            spacing: 10

            Repeater {
                model: root.metricCells
                delegate: Row {
                    id: metricCell
                    required property var modelData
                    required property int index
                    spacing: 10
                    Separator {
                        visible: metricCell.index > 0
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Column {
                        objectName: metricCell.modelData.name
                        width: metricCell.modelData.width
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            objectName: metricCell.modelData.name + "-label"
                            text: metricCell.modelData.label
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 9
                            color: root.tokens.palette.textMuted
                        }
                        ElidedText {
                            objectName: metricCell.modelData.name + "-value"
                            width: metricCell.modelData.width
                            text: root.fields[metricCell.modelData.key]
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: metricCell.modelData.key === "deadTimeMetric"
                                   ? root.fields.deadTimeMetricColor : root.tokens.palette.textStrong
                        }
                    }
                }
            }
        }

        Separator {
            visible: root.connected
            Layout.alignment: Qt.AlignVCenter
        }

        // Device fields: those that fit are shown whole, in order; the rest are named by the "…"
        // at the right edge, with their values in its tooltip. Nothing scrolls sideways.
        Item {
            id: statusScroll
            objectName: "qml-footer-legacy-status-scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            Rectangle {
                id: moreFields
                objectName: "qml-footer-legacy-status-more"
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: 22
                color: root.color
                readonly property var hiddenFields: {
                    const hidden = []
                    for (let i = statusRow.fitCount; i < root.statusPairs.length; ++i) {
                        const pair = root.statusPairs[i]
                        hidden.push(pair.label + " " + root.fields[pair.key])
                    }
                    return hidden
                }
                visible: hiddenFields.length > 0
                Text {
                    anchors.centerIn: parent
                    text: "…"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: root.tokens.palette.textMuted
                }
                HoverHandler { id: moreHover }
                ToolTip.visible: moreHover.hovered
                ToolTip.delay: 300
                ToolTip.text: hiddenFields.join("\n")
            }

            Row {
                id: statusRow
                objectName: "qml-footer-legacy-status-row"
                height: statusScroll.height
                spacing: 9
                // Each field's whole width, its separator included, whether shown or not.
                property var pairWidths: []
                function setPairWidth(index, width) {
                    if (pairWidths[index] === width)
                        return
                    const next = pairWidths.slice()
                    next[index] = width
                    pairWidths = next
                }
                // How many leading fields fit whole; room is kept for the "…" when not all do.
                readonly property int fitCount: {
                    const count = root.statusPairs.length
                    let total = 0
                    for (let i = 0; i < count; ++i)
                        total += (pairWidths[i] || 0) + (i > 0 ? spacing : 0)
                    if (total <= statusScroll.width)
                        return count
                    const room = statusScroll.width - moreFields.width
                    let used = 0
                    for (let i = 0; i < count; ++i) {
                        used += (pairWidths[i] || 0) + (i > 0 ? spacing : 0)
                        if (used > room)
                            return i
                    }
                    return count
                }

                Repeater {
                    model: root.statusPairs
                    delegate: Row {
                        id: pair
                        required property var modelData
                        required property int index
                        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                        // Hidden by opacity, not visibility, so that its width stays measured.
                        readonly property bool fits: index < statusRow.fitCount
                        opacity: fits ? 1 : 0
                        enabled: fits
                        onImplicitWidthChanged: statusRow.setPairWidth(index, implicitWidth)
                        Component.onCompleted: statusRow.setPairWidth(index, implicitWidth)
                        spacing: 9
                        Separator {
                            visible: pair.index > 0
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Row {
                            objectName: pair.modelData.name
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 4
                            Text {
                                objectName: pair.modelData.name + "-label"
                                anchors.verticalCenter: parent.verticalCenter
                                text: pair.modelData.label
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 10
                                color: root.tokens.palette.textFaint
                            }
                            ElidedText {
                                objectName: pair.modelData.name + "-value"
                                anchors.verticalCenter: parent.verticalCenter
                                // Free texts are capped (the whole shows while hovered); the rest never cut.
                                width: pair.modelData.maxWidth > 0 ? Math.min(pair.modelData.maxWidth, implicitWidth)
                                                                   : implicitWidth
                                text: root.fields[pair.modelData.key]
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 11
                                font.weight: Font.Medium
                                color: root.tokens.palette.textBody
                            }
                        }
                    }
                }
            }
        }
    }

    Item {
        objectName: "qml-footer-brand"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        // Inside the footer's border.
        anchors.topMargin: 1
        anchors.bottomMargin: 1
        anchors.rightMargin: 1
        width: 332

        PelmarBrandMark {
            objectName: "qml-global-brand-pelmar"
            anchors.fill: parent
            anchors.margins: 0
            tokens: root.tokens
            objectPrefix: "qml-global-brand"
        }
    }
}
