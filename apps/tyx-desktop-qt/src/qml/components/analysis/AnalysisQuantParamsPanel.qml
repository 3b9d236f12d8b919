pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import TyxDesktop
import "../common/values.js" as Values

// Quantification parameters of the analysis page: method tabs, beam energy, take-off angle,
// detector, background method and the oxygen option. Every choice leaves as a signal; what is
// shown always follows the properties.
Rectangle {
    id: root
    objectName: "qml-analysis-quant-params"

    required property var tokens
    property string activeMethod: "zaf"
    property string quantStatus: "blocked"
    property string quantBlockingReason: ""
    property bool hasQuantResult: false
    property real beamEnergyKev: InstrumentDefaults.beamEnergyKev
    property real takeoffAngleDeg: InstrumentDefaults.takeoffAngleDeg
    property string backgroundMethod: "snip"
    property bool addStoichiometricOxygen: false
    property var detectorProfiles: []
    property string activeDetectorId: ""

    signal methodSelected(string methodId)
    signal detectorSelected(string profileId)
    // The beam energy follows the device profile; picking another re-analyses the selected
    // spectrum at it (a spectrum taken at a voltage other than the profile's).
    signal beamEnergySelected(real kev)
    signal takeoffAngleSelected(real deg)
    signal backgroundMethodSelected(string methodId)
    signal stoichiometricOxygenSelected(bool enabled)
    signal runRequested()

    readonly property var backgroundMethods: [
        { id: "local_min", label: "局部最小（旧口径·回退）" },
        { id: "snip", label: "SNIP 迭代削峰（默认）" },
        { id: "kramers", label: "Kramers 物理连续谱" },
        { id: "peak_stripping", label: "剥峰本底（NIST 权威）" }
    ]

    // The options from `base` plus the current value when it is a finite number above 0 that no
    // option lies within 0.05 of; descending. `wholeDegrees` lists an added value rounded.
    function optionValues(base, current, wholeDegrees) {
        const values = base.slice()
        const v = Number(current)
        if (isFinite(v) && v > 0 && !values.some(o => Math.abs(o - v) <= 0.05)) {
            const added = wholeDegrees ? Math.round(v) : v
            if (values.indexOf(added) < 0)
                values.push(added)
        }
        values.sort((a, b) => b - a)
        return values
    }

    function shownIndex(values, current) {
        const v = Number(current)
        const index = values.findIndex(o => Math.abs(o - v) <= 0.05)
        return index >= 0 ? index : 0
    }

    readonly property var beamValues: optionValues([30.0, 25.0, 20.0, 15.0, 10.0, 5.0], beamEnergyKev, false)
    readonly property var beamTexts: beamValues.map(v => v.toFixed(1))
    readonly property var angleValues: optionValues([45, 40, 35, 30, 25], takeoffAngleDeg, true)
    readonly property var angleTexts: angleValues.map(v => v.toFixed(0))

    readonly property var detectorEntries: {
        const entries = []
        for (const profile of (detectorProfiles || [])) {
            if (!profile)
                continue
            const display = Values.text(profile.displayName) !== "" ? Values.text(profile.displayName)
                            : (Values.text(profile.deviceModel) !== "" ? Values.text(profile.deviceModel) : Values.text(profile.profileId))
            const model = Values.text(profile.deviceModel)
            if (display === "" && model === "")
                continue
            const label = model !== "" && model !== display ? display + "（" + model + "）" : display
            entries.push({ label: label, profileId: Values.text(profile.profileId) })
        }
        if (entries.length === 0)
            entries.push({ label: "未配置探测器档案", profileId: "" })
        return entries
    }
    readonly property int detectorIndex: {
        const index = detectorEntries.findIndex(e => e.profileId !== "" && e.profileId === activeDetectorId)
        return index >= 0 ? index : 0
    }
    readonly property int backgroundIndex: {
        const index = backgroundMethods.findIndex(m => m.id === backgroundMethod)
        return index >= 0 ? index : 0
    }

    readonly property bool statusBlocking: quantStatus === "blocked" || quantStatus === "invalidInput"
    readonly property bool blockingShown: statusBlocking && quantBlockingReason !== ""
                                          && quantBlockingReason.indexOf("尚未运行定量") < 0
    readonly property var statusBadge: quantStatus === "ready"
        ? { text: "定量就绪", color: tokens.palette.success500, fill: Qt.rgba(0.13, 0.70, 0.30, 0.12) }
        : { text: quantStatus === "invalidInput" ? "输入不足" : "未就绪", color: tokens.palette.neutral500,
            fill: tokens.palette.neutral100 }
    readonly property string statusTooltip: quantStatus === "ready" ? "定量已就绪：结果表为最近一次定量计算的含量。"
        : (quantBlockingReason !== "" ? quantBlockingReason : "尚未运行定量。点击「运行定量」计算含量（%）。")

    color: tokens.palette.surface
    border.color: tokens.palette.stroke
    border.width: 1
    radius: tokens.radius.panel
    clip: true

    component SectionTitle: Row {
        property string text: ""
        spacing: 6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 3
            height: 16
            color: root.tokens.palette.primary500
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: parent.text
            font.family: root.tokens.fontFamily
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: root.tokens.palette.primary500
        }
    }

    component ParamRow: Row {
        id: paramRow
        property string label: ""
        property var texts: []
        property int shown: 0
        property alias comboName: combo.objectName
        signal picked(int index)
        spacing: 8
        height: 32
        Text {
            width: 132
            anchors.verticalCenter: parent.verticalCenter
            text: paramRow.label
            font.family: root.tokens.fontFamily
            font.pixelSize: 12
            color: root.tokens.palette.textBody
        }
        ComboBox {
            id: combo
            width: Math.max(120, paramRow.width - 140)
            height: 32
            model: paramRow.texts
            currentIndex: paramRow.shown
            font.family: root.tokens.fontFamily
            font.pixelSize: 12
            onActivated: index => {
                paramRow.picked(index)
                // What is shown follows the property, not the click.
                currentIndex = Qt.binding(() => paramRow.shown)
            }
        }
    }

    Column {
        id: header
        x: 14
        y: 12
        width: root.width - 28
        spacing: 8

        Item {
            width: parent.width
            height: 26
            SectionTitle {
                anchors.verticalCenter: parent.verticalCenter
                text: "定量参数设置"
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Rectangle {
                    id: statusBadgeItem
                    objectName: "qml-analysis-quant-status-badge"
                    readonly property string text: root.statusBadge.text
                    readonly property string tooltip: root.statusTooltip
                    anchors.verticalCenter: parent.verticalCenter
                    height: 22
                    radius: 11
                    width: statusText.implicitWidth + 18
                    color: root.statusBadge.fill
                    border.color: root.statusBadge.color
                    border.width: 1
                    Text {
                        id: statusText
                        anchors.centerIn: parent
                        text: root.statusBadge.text
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 11
                        color: root.statusBadge.color
                    }
                    MouseArea {
                        id: statusArea
                        anchors.fill: parent
                        hoverEnabled: true
                    }
                    ToolTip.visible: statusArea.containsMouse
                    ToolTip.delay: 200
                    ToolTip.text: root.statusTooltip
                }
                Rectangle {
                    id: runButton
                    objectName: "qml-analysis-run-quant-button"
                    readonly property string text: root.hasQuantResult ? "↻ 重新分析此对象" : "运行定量"
                    anchors.verticalCenter: parent.verticalCenter
                    height: 26
                    width: runText.implicitWidth + 20
                    radius: root.tokens.radius.control
                    color: runArea.containsMouse ? root.tokens.palette.primary600 : root.tokens.palette.primary500
                    Text {
                        id: runText
                        anchors.centerIn: parent
                        text: runButton.text
                        font.family: root.tokens.fontFamily + ", sans-serif"
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                    MouseArea {
                        id: runArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.runRequested()
                    }
                }
            }
        }

        Text {
            objectName: "qml-analysis-quant-recalc-hint"
            width: parent.width
            wrapMode: Text.Wrap
            text: "识别与定量一体重算。改方法 / 加速电压 / 本底 / 识别阈值 / 高级调参 / 元素选择均会自动重算；此按钮为可选的手动强制重算，结果通常与自动重算一致。"
            font.family: root.tokens.fontFamily
            font.pixelSize: 11
            color: root.tokens.palette.textFaint
        }

        Text {
            objectName: "qml-analysis-quant-blocking-reason"
            visible: root.blockingShown
            width: parent.width
            wrapMode: Text.Wrap
            text: "⚠ 定量未就绪：" + root.quantBlockingReason
            font.family: root.tokens.fontFamily + ", sans-serif"
            font.pixelSize: 11
            color: root.tokens.palette.warning600
        }

        Row {
            id: tabs
            objectName: "qml-analysis-method-tabs-row"
            width: parent.width
            height: 36
            Repeater {
                model: [
                    { id: "standard", label: "标准曲线法" },
                    { id: "zaf", label: "ZAF 法" },
                    { id: "fp", label: "FP 法（φρz）" }
                ]
                Rectangle {
                    id: tab
                    required property var modelData
                    readonly property bool active: root.activeMethod === modelData.id
                    objectName: "qml-analysis-method-tab-" + modelData.id
                    width: tabs.width / 3
                    height: 36
                    color: active ? root.tokens.palette.surface : root.tokens.palette.neutral50
                    border.width: 1
                    border.color: active ? root.tokens.palette.primary500 : root.tokens.palette.stroke
                    Text {
                        anchors.centerIn: parent
                        text: tab.modelData.label
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 13
                        font.weight: tab.active ? Font.DemiBold : Font.Normal
                        color: tab.active ? root.tokens.palette.primary500 : root.tokens.palette.textBody
                    }
                    Rectangle {
                        visible: tab.active
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 2
                        color: root.tokens.palette.primary500
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.methodSelected(tab.modelData.id)
                    }
                }
            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: root.tokens.palette.strokeSubtle
        }
    }

    Flickable {
        id: scroll
        objectName: "qml-analysis-quant-params-scroll"
        x: 14
        y: header.y + header.height + 8
        width: root.width - 28
        height: Math.max(0, root.height - y - 8)
        clip: true
        contentWidth: width
        contentHeight: body.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            objectName: "qml-analysis-quant-params-scrollbar"
            policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }

        Column {
            id: body
            width: scroll.width - 10
            spacing: 10

            Text {
                objectName: "qml-analysis-method-fp-note"
                visible: root.activeMethod === "fp"
                width: parent.width
                wrapMode: Text.Wrap
                text: "FP（φ(ρz)）：电子束第一性原理无标样定量；无标样不确定度大于有标样。"
                font.family: root.tokens.fontFamily
                font.pixelSize: 11
                color: root.tokens.palette.textMuted
            }
            ParamRow {
                objectName: "qml-analysis-quant-beam-energy-row"
                comboName: "qml-analysis-quant-beam-energy-combo"
                width: parent.width
                label: "加速电压（kV）:"
                texts: root.beamTexts
                shown: root.shownIndex(root.beamValues, root.beamEnergyKev)
                onPicked: index => root.beamEnergySelected(root.beamValues[index])
            }
            ParamRow {
                objectName: "qml-analysis-quant-takeoff-angle-row"
                comboName: "qml-analysis-quant-takeoff-angle-combo"
                width: parent.width
                label: "出射角（°）:"
                texts: root.angleTexts
                shown: root.shownIndex(root.angleValues, root.takeoffAngleDeg)
                onPicked: index => root.takeoffAngleSelected(root.angleValues[index])
            }
            ParamRow {
                objectName: "qml-analysis-quant-detector-row"
                comboName: "qml-analysis-quant-detector-combo"
                width: parent.width
                label: "探测器:"
                texts: root.detectorEntries.map(e => e.label)
                shown: root.detectorIndex
                onPicked: index => root.detectorSelected(root.detectorEntries[index].profileId)
            }
            ParamRow {
                objectName: "qml-analysis-quant-background-method-row"
                comboName: "qml-analysis-quant-background-method-combo"
                width: parent.width
                label: "本底方法:"
                texts: root.backgroundMethods.map(m => m.label)
                shown: root.backgroundIndex
                onPicked: index => root.backgroundMethodSelected(root.backgroundMethods[index].id)
            }
            CheckBox {
                id: oxygen
                objectName: "qml-analysis-quant-stoichiometric-oxygen"
                width: parent.width
                text: "按化学计量补氧（O 按假定常见氧化物价态并入基体）"
                font.family: root.tokens.fontFamily
                font.pixelSize: 11
                checked: root.addStoichiometricOxygen
                onToggled: {
                    const wanted = checked
                    checked = Qt.binding(() => root.addStoichiometricOxygen)
                    root.stoichiometricOxygenSelected(wanted)
                }
            }
            Text {
                objectName: "qml-analysis-quant-params-note"
                width: parent.width
                wrapMode: Text.Wrap
                text: "说明：加速电压、探测器档案、本底方法均即时生效——加速电压/探测器参与 ZAF / φ(ρz) 定量；本底方法决定连续谱扣除（局部最小 / SNIP 迭代削峰 / Kramers 物理轫致连续谱 / NIST 剥峰本底），影响识别与净强度。"
                font.family: root.tokens.fontFamily
                font.pixelSize: 11
                color: root.tokens.palette.textFaint
            }
        }
    }
}
