pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../components/oscilloscopy"
import "../components/common/values.js" as Values

// Oscilloscope capture of the electronics' internal signals: starts and cancels a capture,
// shows its progress, picks the drawn channels, hosts the waveform chart and exports.
Rectangle {
    id: page
    objectName: "qml-oscilloscope-page"
    required property QtObject bridge
    required property var tokens

    // The packed record: ten transfer fields carrying all sixteen signals.
    readonly property int captureWaveMask: 0x000003FF

    property var hiddenChannelBits: []

    readonly property QtObject actions: bridge && bridge.oscilloscopyActions ? bridge.oscilloscopyActions : null
    readonly property bool capturing: !!actions && actions.capturing === true
    readonly property var snapshot: actions && actions.waveformSnapshot ? actions.waveformSnapshot : ({})
    readonly property var exportState: actions && actions.exportSnapshot ? actions.exportSnapshot : ({})
    readonly property bool exporting: exportState.exporting === true

    readonly property bool snapshotComplete: snapshot.complete === true
    readonly property bool snapshotFailed: snapshot.failed === true
    readonly property bool snapshotCancelled: snapshot.cancelled === true
    readonly property bool snapshotCapturing: snapshot.capturing === true
    readonly property bool stoppingDevice: snapshot.stoppingDevice === true
    readonly property var channels: snapshot.channels && snapshot.channels.length !== undefined ? snapshot.channels : []
    readonly property real repositoryVersion: numberOr(snapshot.repositoryVersion, 0)
    readonly property real snapshotDecim: numberOr(snapshot.decim, 0)
    readonly property real snapshotFs: numberOr(snapshot.fs, 0)
    readonly property bool fsCalibrated: snapshot.fsCalibrated !== false

    readonly property real automationWaveMask: numberOr(snapshot.waveMask, 0)
    readonly property real automationValidSample: numberOr(snapshot.validSample, 0)
    readonly property real automationValidByte: numberOr(snapshot.validByte, 0)
    readonly property real automationDecim: snapshotDecim
    readonly property int automationChannelCount: channels.length
    readonly property real automationRepositoryVersion: repositoryVersion
    readonly property bool automationComplete: snapshotComplete
    readonly property bool automationFailed: snapshotFailed
    readonly property bool automationCancelled: snapshotCancelled
    readonly property string automationError: snapshot.error === undefined || snapshot.error === null ? "" : String(snapshot.error)

    readonly property string statusText: statusOf(snapshot)

    color: tokens.palette.background

    function numberOr(value, fallback) {
        if (value === undefined || value === null || value === "" || typeof value === "boolean")
            return fallback
        const n = Number(value)
        return isFinite(n) ? n : fallback
    }

    // Rounded and grouped by three digits with ",", whatever the locale; not finite gives "".
    function groupedInteger(value) {
        const n = Number(value)
        if (value === undefined || value === null || value === "" || !isFinite(n))
            return ""
        const rounded = Math.round(n)
        const digits = String(Math.abs(rounded))
        let grouped = ""
        for (let i = 0; i < digits.length; ++i) {
            if (i > 0 && (digits.length - i) % 3 === 0)
                grouped += ","
            grouped += digits[i]
        }
        return (rounded < 0 ? "-" : "") + grouped
    }

    function statusOf(s) {
        const warning = Values.text(s.warning)
        if (s.complete === true)
            return warning.length > 0 ? "完成（警告：" + warning + "）" : "完成"
        if (s.failed === true) {
            const error = Values.text(s.error)
            return "失败：" + (error.length > 0 ? error : "未知错误")
        }
        if (s.cancelled === true) {
            if (s.stoppingDevice === true)
                return "已取消（正在确认设备停止…）"
            return warning.length > 0 ? "已取消（警告：" + warning + "）" : "已取消"
        }
        if (s.capturing === true) {
            return numberOr(s.validByte, 0) > 0
                   ? "接收分片（" + groupedInteger(s.receivedBytes) + " / " + groupedInteger(s.validByte) + " 字节）"
                   : "等待采集…"
        }
        return "空闲"
    }

    function channelBit(channel, position) {
        const bit = channel ? Number(channel.bit) : NaN
        return isFinite(bit) && channel.bit !== null && channel.bit !== "" ? bit : position
    }

    function isHidden(bit) {
        return hiddenChannelBits.indexOf(bit) >= 0
    }

    function setChannelVisible(bit, visible) {
        const rest = hiddenChannelBits.filter(function(b) { return b !== bit })
        hiddenChannelBits = visible ? rest : rest.concat([bit])
    }

    readonly property bool allVisible: channels.length > 0 && channels.every(function(c, i) { return !isHidden(channelBit(c, i)) })
    readonly property bool noneVisible: channels.length > 0 && channels.every(function(c, i) { return isHidden(channelBit(c, i)) })

    function showAllChannels() {
        hiddenChannelBits = []
    }

    function hideAllChannels() {
        const bits = []
        for (let i = 0; i < channels.length; ++i)
            bits.push(channelBit(channels[i], i))
        hiddenChannelBits = bits
    }

    function capture() {
        if (Values.hasMethod(actions, "captureWaveform"))
            actions.captureWaveform(captureWaveMask, sampleCountField.value, decimField.value)
    }

    function cancel() {
        if (Values.hasMethod(actions, "cancelCapture"))
            actions.cancelCapture()
    }

    function exportAs(format) {
        if (Values.hasMethod(actions, "exportWaveform"))
            actions.exportWaveform(format)
    }

    function cancelExport() {
        if (Values.hasMethod(actions, "cancelExport"))
            actions.cancelExport()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "示波器 · 抓波"
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: page.tokens.palette.textStrong
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                id: badge
                objectName: "qml-osc-status-badge"
                readonly property string text: page.statusText
                implicitHeight: 26
                implicitWidth: badgeText.implicitWidth + 24
                radius: 13
                color: page.snapshotFailed ? page.tokens.palette.danger500
                     : page.snapshotComplete ? page.tokens.palette.primary50
                     : page.tokens.palette.neutral100
                Label {
                    id: badgeText
                    objectName: "qml-osc-status-badge-text"
                    anchors.centerIn: parent
                    text: page.statusText
                    font.pixelSize: 12
                    color: page.snapshotFailed ? "#FFFFFF" : page.tokens.palette.textBody
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12

            Rectangle {
                Layout.preferredWidth: 320
                Layout.fillHeight: true
                radius: page.tokens.radius.panel
                color: page.tokens.palette.surface
                border.color: page.tokens.palette.stroke

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 10

                    Label {
                        text: "固定全量波形"
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: page.tokens.palette.textStrong
                    }
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "10 个传输字段 · 32 Byte/采样 · waveMask = 0x000003FF"
                        font.pixelSize: 12
                        color: page.tokens.palette.textMuted
                    }
                    GridLayout {
                        Layout.fillWidth: true
                        columns: 2
                        columnSpacing: 8
                        rowSpacing: 8
                        Label { text: "采样点数"; color: page.tokens.palette.textBody }
                        SpinBox {
                            id: sampleCountField
                            objectName: "qml-osc-sample-count"
                            Layout.fillWidth: true
                            from: 0
                            to: 1000000
                            value: 0
                            editable: true
                            enabled: !page.capturing
                        }
                        Label { text: "抽点"; color: page.tokens.palette.textBody }
                        SpinBox {
                            id: decimField
                            objectName: "qml-osc-decim"
                            Layout.fillWidth: true
                            from: 1
                            to: 65535
                            value: 1
                            editable: true
                            enabled: !page.capturing
                        }
                    }
                    Label {
                        text: "采样点数 0 = 写满 FPGA 缓冲"
                        font.pixelSize: 11
                        color: page.tokens.palette.textFaint
                    }
                    Item { Layout.fillHeight: true }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Button {
                            objectName: "qml-osc-capture-button"
                            Layout.fillWidth: true
                            highlighted: true
                            text: page.capturing ? "抓取中…" : "抓取"
                            enabled: !page.capturing && !page.stoppingDevice && page.captureWaveMask !== 0
                            onClicked: page.capture()
                        }
                        Button {
                            objectName: "qml-osc-cancel-button"
                            Layout.preferredWidth: 96
                            text: "取消"
                            enabled: page.capturing
                            onClicked: page.cancel()
                        }
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                radius: page.tokens.radius.panel
                color: page.tokens.palette.surface
                border.color: page.tokens.palette.stroke

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 8

                    Flow {
                        objectName: "qml-osc-channel-row"
                        Layout.fillWidth: true
                        spacing: 10
                        visible: page.channels.length > 0
                        CheckBox {
                            objectName: "qml-osc-channel-select-all"
                            text: "全选"
                            checked: page.allVisible
                            onClicked: { page.showAllChannels(); checked = Qt.binding(function() { return page.allVisible }) }
                        }
                        CheckBox {
                            objectName: "qml-osc-channel-select-none"
                            text: "全不选"
                            checked: page.noneVisible
                            onClicked: { page.hideAllChannels(); checked = Qt.binding(function() { return page.noneVisible }) }
                        }
                        Repeater {
                            model: page.channels
                            delegate: CheckBox {
                                id: channelBox
                                required property int index
                                required property var modelData
                                readonly property int bit: page.channelBit(modelData, index)
                                objectName: "qml-osc-channel-visible-" + bit
                                text: modelData && Values.text(modelData.name).length > 0 ? Values.text(modelData.name) : "bit" + bit
                                checked: !page.isHidden(bit)
                                onClicked: {
                                    page.setChannelVisible(bit, checked)
                                    checked = Qt.binding(function() { return !page.isHidden(channelBox.bit) })
                                }
                            }
                        }
                    }

                    OscWaveformChartView {
                        objectName: "qml-osc-chart-view"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        tokens: page.tokens
                        repositoryVersion: page.repositoryVersion
                        validSample: page.automationValidSample
                        channelMetadata: page.channels
                        hiddenBits: page.hiddenChannelBits
                        decim: page.snapshotDecim > 0 ? Math.round(page.snapshotDecim) : 1
                        fs: page.snapshotFs
                        fsCalibrated: page.fsCalibrated
                    }

                    RowLayout {
                        objectName: "qml-osc-repository-row"
                        Layout.fillWidth: true
                        spacing: 12
                        visible: page.repositoryVersion > 0
                        Label {
                            objectName: "qml-osc-valid-sample"
                            text: "有效采样：" + page.automationValidSample
                            font.pixelSize: 12
                            color: page.tokens.palette.textMuted
                        }
                        Label {
                            objectName: "qml-osc-decim-text"
                            text: "抽点：" + (page.snapshotDecim !== 0 ? page.snapshotDecim : 1)
                            font.pixelSize: 12
                            color: page.tokens.palette.textMuted
                        }
                        Label {
                            objectName: "qml-osc-sample-rate"
                            text: "采样率：" + page.snapshotFs.toExponential(2) + " Hz" + (page.fsCalibrated ? "" : "（未标定）")
                            font.pixelSize: 12
                            color: page.fsCalibrated ? page.tokens.palette.textMuted : page.tokens.palette.danger500
                        }
                        Item { Layout.fillWidth: true }
                        Label {
                            objectName: "qml-osc-export-progress"
                            visible: page.exporting
                            text: "导出 " + Math.round(page.numberOr(page.exportState.progress, 0) * 100) + "%"
                            font.pixelSize: 12
                            color: page.tokens.palette.textBody
                        }
                        Button {
                            objectName: "qml-osc-export-cancel"
                            visible: page.exporting
                            enabled: page.exporting
                            text: "取消导出"
                            font.pixelSize: 12
                            onClicked: page.cancelExport()
                        }
                        Button {
                            objectName: "qml-osc-export-binary"
                            text: "导出 BIN + JSON"
                            enabled: !page.exporting
                            font.pixelSize: 12
                            onClicked: page.exportAs("binary")
                        }
                        Button {
                            objectName: "qml-osc-export-csv"
                            text: "导出 CSV"
                            enabled: !page.exporting
                            font.pixelSize: 12
                            onClicked: page.exportAs("csv")
                        }
                    }
                }
            }
        }
    }
}
