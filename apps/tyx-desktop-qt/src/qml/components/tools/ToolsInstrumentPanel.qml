pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "toolsValues.js" as V
import "../common/values.js" as Values

// The active profile's identity, a configuration summary and its main tuning values, saved into
// the profile's tuning.
Rectangle {
    id: panel
    objectName: "qml-tools-instrument-panel"
    required property var tokens
    property var settings: ({})
    property var draft: ({})
    property bool dirty: false

    readonly property var fallbacks: ({
        threshold: 325, initialChannelNum: 4096, digitalGain: 0, analogGain: 0, analogOffset: 0,
        biasVoltage: 0, timeConst1: 0, timeConst2: 0
    })
    // The profile shown: the map's active profile when it has one, else the map itself (the
    // "instrument" category is the active profile's view).
    readonly property var profile: {
        const m = V.mapOf(settings)
        const active = V.mapOf(m.activeProfile)
        return Object.keys(active).length > 0 ? active : m
    }
    readonly property string profileName: Values.text(profile.displayName)
    readonly property bool hasActiveProfile: profileName.length > 0

    function buildDraft(source) {
        const tuning = V.tuningSource(source, false)
        const result = {}
        for (const key in fallbacks)
            result[key] = V.numberOr(tuning[key], fallbacks[key])
        const policy = Values.text(tuning.applyPolicy)
        result.applyPolicy = policy.length > 0 ? policy : "manual"
        return result
    }
    function resetDraft(source) { draft = buildDraft(source); dirty = false }
    function draftSnapshot() { return { tuning: Object.assign({}, draft) } }
    function markSaved() { dirty = false }
    function editNumber(key, text) {
        const n = Number(text)
        const value = String(text).trim().length > 0 && isFinite(n) ? Math.round(n) : fallbacks[key]
        if (draft[key] !== value) {
            draft = V.withValue(draft, key, value)
            dirty = true
        }
    }

    function policyLabel(policy) {
        switch (policy) {
        case "next-scan-parameter-sync": return "下次扫描时自动同步"
        case "immediate": return "立即应用"
        case "manual": case "": return "手动应用"
        default: return policy
        }
    }
    function endpointText(p) {
        const kind = Values.text(p.transportKind)
        if (kind.length === 0)
            return "--"
        const host = Values.text(p.host)
        const port = Values.text(p.port)
        return kind + " " + (host.length > 0 ? host : "--") + ":" + (port.length > 0 ? port : "--")
    }
    function orDash(value) {
        const text = Values.text(value)
        return text.length > 0 ? text : "--"
    }

    // A save of another category republishes every category: a draft being edited stays.
    onSettingsChanged: if (!dirty) resetDraft(settings)
    Component.onCompleted: resetDraft(settings)

    color: tokens.palette.surface
    radius: tokens.radius.panel
    border.width: 1
    border.color: tokens.palette.stroke

    component Card: Rectangle {
        id: card
        property string title: ""
        property string subtitle: ""
        default property alias content: cardBody.data
        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + 24
        radius: panel.tokens.radius.card
        color: panel.tokens.palette.neutral50
        border.width: 1
        border.color: panel.tokens.palette.strokeSubtle
        ColumnLayout {
            id: cardColumn
            x: 12
            y: 12
            width: card.width - 24
            spacing: 8
            Label {
                text: card.title
                font.family: panel.tokens.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: panel.tokens.palette.textStrong
            }
            Label {
                Layout.fillWidth: true
                text: card.subtitle
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.family: panel.tokens.fontFamily
                font.pixelSize: 11
                color: panel.tokens.palette.textMuted
            }
            ColumnLayout {
                id: cardBody
                Layout.fillWidth: true
                spacing: 8
            }
        }
    }

    component Pair: RowLayout {
        id: pair
        property string label: ""
        property string value: ""
        property bool emphasised: false
        property string valueName: ""
        Layout.fillWidth: true
        spacing: 8
        Label {
            text: pair.label
            font.family: panel.tokens.fontFamily
            font.pixelSize: 12
            color: panel.tokens.palette.textMuted
        }
        Label {
            objectName: pair.valueName
            Layout.fillWidth: true
            text: pair.value
            elide: Text.ElideRight
            font.family: panel.tokens.fontFamily
            font.pixelSize: 12
            font.weight: pair.emphasised ? Font.DemiBold : Font.Normal
            color: pair.emphasised ? panel.tokens.palette.primary500 : panel.tokens.palette.textBody
        }
    }

    component NumberField: ColumnLayout {
        id: numberField
        property string key: ""
        property string label: ""
        property alias fieldName: input.objectName
        Layout.fillWidth: true
        spacing: 4
        Label {
            text: numberField.label
            font.family: panel.tokens.fontFamily
            font.pixelSize: 12
            color: panel.tokens.palette.textMuted
        }
        TextField {
            id: input
            Layout.fillWidth: true
            selectByMouse: true
            // Up to 1000000 either way with three decimals; letters never get in.
            validator: RegularExpressionValidator {
                regularExpression: /-?(1000000(\.0{0,3})?|[0-9]{0,6}(\.[0-9]{0,3})?)/
            }
            function show() {
                const value = panel.draft[numberField.key]
                text = value === undefined ? "" : String(value)
            }
            Component.onCompleted: show()
            Connections {
                target: panel
                function onDraftChanged() { input.show() }
            }
            onEditingFinished: {
                panel.editNumber(numberField.key, text)
                show()
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Rectangle { implicitWidth: 3; implicitHeight: 16; radius: 2; color: panel.tokens.palette.primary500 }
            Label {
                text: "仪器与探测器"
                font.family: panel.tokens.fontFamily
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: panel.tokens.palette.primary500
            }
            Label {
                objectName: "qml-tools-panel-unsaved"
                visible: panel.dirty
                text: "未保存"
                font.family: panel.tokens.fontFamily
                font.pixelSize: 12
                font.weight: Font.Medium
                color: panel.tokens.palette.warning600
            }
            Item { Layout.fillWidth: true }
        }

        ScrollView {
            ScrollBar.vertical.policy: ScrollBar.vertical.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth

            ColumnLayout {
                width: parent.width
                spacing: 12

                Card {
                    objectName: "qml-tools-instrument-profile-card"
                    title: "活动连接档案"
                    subtitle: "设备连接档案是后续连接设备的唯一运行期来源。"
                    GridLayout {
                        Layout.fillWidth: true
                        columns: 2
                        columnSpacing: 16
                        rowSpacing: 6
                        Pair {
                            label: "活动档案"
                            value: panel.hasActiveProfile ? panel.profileName : "本地模拟器"
                            emphasised: true
                            valueName: "qml-tools-instrument-profile-name"
                        }
                        Pair { label: "设备型号"; value: panel.orDash(panel.profile.deviceModel) }
                        Pair { label: "协议"; value: panel.orDash(panel.profile.protocol) }
                        Pair {
                            label: "传输端点"
                            value: panel.endpointText(panel.profile)
                            valueName: "qml-tools-instrument-endpoint"
                        }
                    }
                }

                Card {
                    objectName: "qml-tools-instrument-summary-card"
                    title: "探测器摘要"
                    subtitle: "只显示配置型摘要，实时采集状态仍保留在采集页和底部状态栏。"
                    GridLayout {
                        Layout.fillWidth: true
                        columns: 3
                        columnSpacing: 16
                        rowSpacing: 6
                        Pair {
                            label: "设备类型"
                            value: panel.hasActiveProfile ? (Values.text(panel.profile.deviceType) || "QRA") : "--"
                            valueName: "qml-tools-instrument-summary-device-type"
                        }
                        Pair {
                            visible: !panel.hasActiveProfile
                            label: "活动档案"
                            value: "未设置（请到 工具→设备连接档案 配置）"
                            valueName: "qml-tools-instrument-summary-unset"
                        }
                        Pair { visible: panel.hasActiveProfile; label: "阈值"; value: Values.text(panel.draft.threshold) }
                        Pair { visible: panel.hasActiveProfile; label: "初始道址"; value: Values.text(panel.draft.initialChannelNum) }
                        Pair { visible: panel.hasActiveProfile; label: "数字增益"; value: Values.text(panel.draft.digitalGain) }
                        Pair { visible: panel.hasActiveProfile; label: "模拟增益"; value: Values.text(panel.draft.analogGain) }
                        Pair {
                            visible: panel.hasActiveProfile
                            label: "应用策略"
                            value: panel.policyLabel(Values.text(panel.draft.applyPolicy))
                            valueName: "qml-tools-instrument-summary-policy"
                        }
                    }
                }

                Card {
                    objectName: "qml-tools-instrument-tuning-card"
                    title: "硬件调谐"
                    subtitle: "保存后写入当前活动档案的调校参数。"
                    GridLayout {
                        Layout.fillWidth: true
                        columns: 4
                        columnSpacing: 12
                        NumberField { key: "threshold"; label: "阈值"; fieldName: "qml-tools-instrument-threshold" }
                        NumberField { key: "initialChannelNum"; label: "初始道址"; fieldName: "qml-tools-instrument-initial-channel" }
                        NumberField { key: "digitalGain"; label: "数字增益"; fieldName: "qml-tools-instrument-digital-gain" }
                        NumberField { key: "analogGain"; label: "模拟增益"; fieldName: "qml-tools-instrument-analog-gain" }
                    }
                }

                Card {
                    objectName: "qml-tools-instrument-advanced-card"
                    title: "高级硬件参数"
                    subtitle: "这些参数影响硬件采样链路，默认只在出厂调试或联调时修改。"
                    GridLayout {
                        Layout.fillWidth: true
                        columns: 4
                        columnSpacing: 12
                        NumberField { key: "analogOffset"; label: "模拟偏置"; fieldName: "qml-tools-instrument-analog-offset" }
                        NumberField { key: "biasVoltage"; label: "偏置电压"; fieldName: "qml-tools-instrument-bias-voltage" }
                        NumberField { key: "timeConst1"; label: "时间常数 1"; fieldName: "qml-tools-instrument-time-const-1" }
                        NumberField { key: "timeConst2"; label: "时间常数 2"; fieldName: "qml-tools-instrument-time-const-2" }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 34
                        radius: panel.tokens.radius.control
                        color: panel.tokens.palette.warning50
                        border.width: 1
                        border.color: panel.tokens.palette.warning200
                        Label {
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            verticalAlignment: Text.AlignVCenter
                            text: "修改高级项前请确认当前活动档案指向正确设备。"
                            font.family: panel.tokens.fontFamily
                            font.pixelSize: 11
                            color: panel.tokens.palette.warning600
                        }
                    }
                }

                Card {
                    objectName: "qml-tools-instrument-health-card"
                    title: "探测器检查入口"
                    subtitle: "这里保留工具页的诊断入口，实时运行态不在工具页重复展示。"
                    RowLayout {
                        spacing: 12
                        Button {
                            implicitWidth: 116
                            implicitHeight: 30
                            text: "探测器状态"
                        }
                        Rectangle { implicitWidth: 8; implicitHeight: 8; radius: 4; color: panel.tokens.palette.success600 }
                        Label {
                            text: "本地配置可用"
                            font.family: panel.tokens.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            color: panel.tokens.palette.success600
                        }
                    }
                }
            }
        }
    }
}
