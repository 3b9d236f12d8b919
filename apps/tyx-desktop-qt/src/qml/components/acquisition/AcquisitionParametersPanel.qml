pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TyxDesktop
import "acquisitionMath.js" as AcqMath
import "../common/values.js" as Values

// The acquisition parameters of the selected object's kind: the flat spot keys for a point, the
// nested "line" or "map" defaults for a line or an area. Every committed field is emitted at
// once as the whole group; the page saves it and the republished parameters rebuild the draft.
Rectangle {
    id: root
    objectName: "qml-acquisition-parameters-panel"

    required property var tokens
    property var parameters: ({})
    property string objectKind: "point"
    property var draft: ({})
    property string draftGroup: ""
    property bool justApplied: false
    property int sampleSpanX: 0
    property int sampleSpanY: 0
    property bool acquiring: false

    signal applyRequested(var parameters)

    readonly property string nestedGroup: groupOfKind(objectKind)
    readonly property string kindTitle: objectKind === "line" ? "线采集参数" : objectKind === "area" ? "面采集参数" : "点扫描参数"
    // The fields follow the group the draft was built for, so that they always show its values.
    readonly property string shownKind: draftGroup === "line" ? "line" : draftGroup === "map" ? "area" : "point"
    readonly property string consequenceText: sampleConsequenceText()

    readonly property var pointModes: [
        { id: "auto", label: "自动" }, { id: "live-time", label: "活时间" },
        { id: "scan-time", label: "固定时间" }, { id: "pulse", label: "计数" }]
    readonly property var lineModes: [{ id: "scan-time", label: "固定时间" }, { id: "until-stop", label: "直到停止" }]
    readonly property var areaModes: [{ id: "frame-count", label: "固定帧数" }, { id: "until-stop", label: "直到停止" }]
    readonly property var speedTiers: [
        { id: "fine", label: "精细" }, { id: "standard", label: "标准" },
        { id: "fast", label: "快速" }, { id: "turbo", label: "极速" }]
    readonly property var orientations: [{ id: "horizontal", label: "水平" }, { id: "vertical", label: "垂直" }]
    // The map's interpolation levels by their stored names, shown in words.
    readonly property var heatmapMethods: ["raw", "interpolated", "level2", "level3", "level4", "level5", "level6"]
        .map(id => ({ id: id, label: Values.codeWord(id) }))
    readonly property string samplingHintText: "精细=每像素都采（最细最慢）→ 极速=最快最粗。\n"
        + "步距随所画框大小自适应，任何档都保证一行至少采 3 个点。\n"
        + "该类型全局默认（同类对象共享），随当次采集生效，不绑定对象。"

    color: tokens.palette.surface
    border.color: tokens.palette.stroke
    border.width: 1
    radius: tokens.radius.panel

    Component.onCompleted: resetDraft()
    onParametersChanged: resetDraft()
    onObjectKindChanged: resetDraft()

    function groupOfKind(kind) {
        return kind === "line" ? "line" : kind === "area" ? "map" : ""
    }

    function modesOf(group) {
        return group === "line" ? lineModes : group === "map" ? areaModes : pointModes
    }

    function hasId(list, id) {
        return list.some(entry => entry.id === id)
    }

    // A copy of every key of the group's source with the shown keys normalised, so that keys
    // the panel does not show travel back unchanged.
    function buildDraft(source, group) {
        const src = source && typeof source === "object" ? source : {}
        const result = {}
        for (const key in src)
            result[key] = src[key]
        const number = (key, fallback) => { result[key] = AcqMath.numberOr(src[key], fallback) }
        const text = (key, fallback) => {
            const value = src[key]
            result[key] = value === undefined || value === null ? fallback : String(value)
        }
        const modes = modesOf(group)
        const mode = Values.text(src.scanMode)
        result.scanMode = hasId(modes, mode) ? mode : modes[0].id
        if (group === "") {
            number("maxLiveTimeS", 60)
            number("maxScanTimeS", 120)
            number("maxPulseCount", 30000)
            number("pointUpdateCycleMs", 1000)
            number("pointDwellTimeUs", 1000)
        } else {
            number("fixedTimeS", 120)
            number("pixelDwellTimeUs", group === "map" ? 10000 : 1000)
            const tier = Values.text(src.samplingSpeed)
            result.samplingSpeed = AcqMath.isKnownTier(tier) ? tier : "fine"
            if (group === "line") {
                text("orientation", "horizontal")
                text("multiLineDefine", "line-count")
                number("lineCount", 1)
                number("lineSpacingUm", 1)
            } else {
                number("frameCount", 1)
                text("heatmapDataMethod", "interpolated")
            }
        }
        number("energyMinKev", 0)
        number("energyMaxKev", InstrumentDefaults.maxEnergyKev)
        const pileup = src.pulsePileupCorrection
        result.pulsePileupCorrection = pileup === true || pileup === "true" || pileup === 1
        return result
    }

    function sourceOf(group) {
        const p = parameters && typeof parameters === "object" ? parameters : {}
        if (group === "")
            return p
        const nested = p[group]
        return nested && typeof nested === "object" ? nested : {}
    }

    function resetDraft() {
        const group = groupOfKind(objectKind)
        const next = buildDraft(sourceOf(group), group)
        draftGroup = group
        draft = next
    }

    // Wrapped by the group the draft was built for, never by the kind now shown.
    function applyPayload() {
        const copy = Object.assign({}, draft)
        if (draftGroup === "")
            return copy
        const payload = {}
        payload[draftGroup] = copy
        return payload
    }

    function setDraftValue(key, value) {
        const next = Object.assign({}, draft)
        next[key] = value
        draft = next
        applyRequested(applyPayload())
    }

    function flashApplied() {
        justApplied = true
        appliedTimer.restart()
    }

    function durationText(seconds) {
        if (!isFinite(seconds) || !(seconds > 0))
            return ""
        if (seconds < 1)
            return Math.max(1, Math.round(seconds * 1000)) + " 毫秒"
        if (seconds >= 60)
            return AcqMath.fixed1(seconds / 60) + " 分钟"
        return AcqMath.fixed1(seconds) + " 秒"
    }

    // What the chosen density means for the selected region: points and the time of one pass.
    function sampleConsequenceText() {
        const kind = shownKind
        if (kind === "point")
            return ""
        const plan = AcqMath.samplePlan(kind, sampleSpanX, sampleSpanY, Values.text(draft.samplingSpeed))
        if (plan.points <= 0)
            return ""
        let time = ""
        const dwell = AcqMath.numberOr(draft.pixelDwellTimeUs, 0)
        if (dwell > 0) {
            const pass = plan.points * dwell * 1e-6
            if (kind === "area") {
                const frames = Math.max(1, Math.round(AcqMath.numberOr(draft.frameCount, 1)))
                if (frames > 1) {
                    const all = durationText(pass * frames)
                    const each = durationText(pass)
                    time = (all !== "" ? " · 共 " + frames + " 帧约 " + all : "") + (each !== "" ? "（每帧约 " + each + "）" : "")
                } else {
                    const each = durationText(pass)
                    time = each !== "" ? " · 每帧约 " + each : ""
                }
            } else {
                const each = durationText(pass)
                time = each !== "" ? " · 每遍约 " + each : ""
            }
        }
        if (kind === "area")
            return "框 " + sampleSpanX + "×" + sampleSpanY + " 像素 ⇒ " + plan.nx + "×" + plan.ny + " = " + plan.points + " 点" + time
        return "线长 " + Math.max(sampleSpanX, sampleSpanY) + " 像素 ⇒ " + plan.points + " 点" + time
    }

    Timer {
        id: appliedTimer
        interval: 1500
        onTriggered: root.justApplied = false
    }

    component FieldLabel: Text {
        Layout.fillWidth: true
        font.family: root.tokens.fontFamily
        font.pixelSize: 12
        color: root.tokens.palette.textBody
        elide: Text.ElideRight
    }

    component FieldBackground: Rectangle {
        property string hintKind: ""
        radius: root.tokens.radius.control
        color: enabled ? root.tokens.palette.surface : root.tokens.palette.neutral100
        border.width: 1
        border.color: hintKind === "danger" ? root.tokens.palette.danger500
                      : hintKind === "warning" ? root.tokens.palette.warning500 : root.tokens.palette.stroke
    }

    // An integer field: out-of-range input is clamped with a passing note, or refused when
    // `refuseOutOfRange` is set; the text is rewritten as the committed integer.
    component IntField: TextField {
        id: intField
        required property string key
        property double minimum: 1
        property double maximum: 2147483647
        property double fallback: 0
        property bool refuseOutOfRange: false
        property string hintKind: ""
        property string hintText: ""
        readonly property string shownText: String(AcqMath.numberOr(root.draft[key], fallback))

        Layout.preferredWidth: 112
        Layout.preferredHeight: 32
        horizontalAlignment: TextInput.AlignRight
        font.family: root.tokens.fontFamily
        font.pixelSize: 12
        text: shownText
        validator: IntValidator { bottom: Math.max(-2147483647, intField.minimum); top: Math.min(2147483647, intField.maximum) }
        background: FieldBackground { hintKind: intField.hintKind; enabled: intField.enabled }
        ToolTip.visible: hintText !== ""
        ToolTip.text: hintText
        Keys.onReturnPressed: commit()
        Keys.onEnterPressed: commit()
        onActiveFocusChanged: if (!activeFocus && text !== shownText) commit()

        Timer {
            id: noteTimer
            interval: 2400
            onTriggered: { intField.hintKind = ""; intField.hintText = "" }
        }

        function commit() {
            const range = minimum + "–" + maximum
            const trimmed = text.trim()
            const typed = /^[+-]?\d+$/.test(trimmed) ? parseInt(trimmed, 10) : NaN
            const inRange = !isNaN(typed) && typed >= minimum && typed <= maximum
            noteTimer.stop()
            if (refuseOutOfRange && !inRange) {
                hintKind = "danger"
                hintText = "请输入允许范围 " + range
                return
            }
            hintKind = ""
            hintText = ""
            const value = isNaN(typed) ? fallback : Math.max(minimum, Math.min(maximum, typed))
            if (!isNaN(typed) && typed !== value) {
                hintKind = "warning"
                hintText = "已自动调整到允许范围 " + range
                noteTimer.start()
            }
            root.setDraftValue(key, value)
            // Rewritten as the committed integer, and bound to the draft again.
            text = Qt.binding(() => intField.shownText)
        }
    }

    // A keV field 0..80, shown to one decimal.
    component EnergyField: TextField {
        id: energyField
        required property string key
        property double fallback: 0
        property string hintKind: ""
        property string hintText: ""
        readonly property string shownText: AcqMath.fixed1(AcqMath.numberOr(root.draft[key], fallback))

        Layout.preferredWidth: 112
        Layout.preferredHeight: 32
        horizontalAlignment: TextInput.AlignRight
        font.family: root.tokens.fontFamily
        font.pixelSize: 12
        text: shownText
        validator: DoubleValidator { bottom: 0; top: 80; decimals: 2; notation: DoubleValidator.StandardNotation; locale: "C" }
        background: FieldBackground { hintKind: energyField.hintKind; enabled: energyField.enabled }
        ToolTip.visible: hintText !== ""
        ToolTip.text: hintText
        Keys.onReturnPressed: commit()
        Keys.onEnterPressed: commit()
        onActiveFocusChanged: if (!activeFocus && text !== shownText) commit()

        Timer {
            id: energyNoteTimer
            interval: 2400
            onTriggered: { energyField.hintKind = ""; energyField.hintText = "" }
        }

        function commit() {
            const trimmed = text.trim()
            const typed = trimmed === "" ? NaN : Number(trimmed)
            const value = isFinite(typed) ? Math.max(0, Math.min(80, typed)) : fallback
            energyNoteTimer.stop()
            hintKind = ""
            hintText = ""
            if (isFinite(typed) && Math.abs(typed - value) > 1e-9) {
                hintKind = "warning"
                hintText = "已自动调整到允许范围 0–80"
                energyNoteTimer.start()
            }
            root.setDraftValue(key, value)
            text = Qt.binding(() => energyField.shownText)
        }
    }

    // A list of {id, label}; shows the draft's id, else the fallback's, else the first.
    component ChoiceCombo: ComboBox {
        id: combo
        required property string key
        required property var choices
        property string fallback: ""
        readonly property int shownIndex: {
            const value = Values.text(root.draft[key])
            let index = choices.findIndex(c => c.id === value)
            if (index < 0)
                index = choices.findIndex(c => c.id === fallback)
            return Math.max(0, index)
        }
        Layout.preferredWidth: 112
        Layout.preferredHeight: 32
        font.family: root.tokens.fontFamily
        font.pixelSize: 12
        model: choices.map(c => c.label)
        currentIndex: shownIndex
        onActivated: index => root.setDraftValue(key, choices[index].id)
    }

    Item {
        id: titleRow
        x: 12
        y: 10
        width: root.width - 24
        height: 20
        AcquisitionPanelTitle {
            objectName: "qml-acquisition-parameters-title"
            readonly property string title: root.kindTitle
            anchors.verticalCenter: parent.verticalCenter
            tokens: root.tokens
            text: root.kindTitle
        }
        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Text {
                objectName: "qml-acquisition-stop-target-lock-hint"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.acquiring
                text: "采集中 · 停止条件已锁定"
                font.family: root.tokens.fontFamily
                font.pixelSize: 11
                color: root.tokens.palette.textFaint
            }
            Rectangle {
                objectName: "qml-acquisition-applied-badge"
                anchors.verticalCenter: parent.verticalCenter
                width: 60
                height: 20
                radius: 10
                color: root.tokens.palette.success50
                border.color: root.tokens.palette.success500
                border.width: 1
                opacity: root.justApplied ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 250 } }
                Text {
                    anchors.centerIn: parent
                    text: "✓ 已应用"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 11
                    color: root.tokens.palette.success600
                }
            }
        }
    }

    Flickable {
        id: form
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: titleRow.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 12
        anchors.topMargin: 10
        contentWidth: width
        contentHeight: fields.implicitHeight
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

        GridLayout {
            id: fields
            width: form.width
            columns: 2
            columnSpacing: 8
            rowSpacing: 6

            readonly property bool point: root.shownKind === "point"
            readonly property bool line: root.shownKind === "line"
            readonly property bool area: root.shownKind === "area"
            readonly property string mode: Values.text(root.draft.scanMode)

            // Point.
            FieldLabel { visible: fields.point; text: "采集模式" }
            ChoiceCombo {
                objectName: "qml-acquisition-scan-mode-combo"
                visible: fields.point
                enabled: !root.acquiring
                key: "scanMode"
                choices: root.pointModes
                fallback: "auto"
            }
            FieldLabel { visible: fields.point && fields.mode === "live-time"; text: "活时间 / s" }
            IntField {
                objectName: "qml-acquisition-max-live-time-field"
                visible: fields.point && fields.mode === "live-time"
                enabled: !root.acquiring
                key: "maxLiveTimeS"; minimum: 1; maximum: 86400; fallback: 60
            }
            FieldLabel { visible: fields.point && fields.mode === "scan-time"; text: "固定时间 / s" }
            IntField {
                objectName: "qml-acquisition-max-scan-time-field"
                visible: fields.point && fields.mode === "scan-time"
                enabled: !root.acquiring
                key: "maxScanTimeS"; minimum: 1; maximum: 86400; fallback: 120
            }
            FieldLabel { visible: fields.point && fields.mode === "pulse"; text: "总计数" }
            IntField {
                objectName: "qml-acquisition-max-pulse-count-field"
                visible: fields.point && fields.mode === "pulse"
                enabled: !root.acquiring
                key: "maxPulseCount"; minimum: 1; maximum: 2147483647; fallback: 30000
            }
            FieldLabel { visible: fields.point; text: "点驻留 / us" }
            IntField {
                objectName: "qml-acquisition-point-dwell-field"
                visible: fields.point
                key: "pointDwellTimeUs"; minimum: 1; maximum: 42949672; fallback: 1000
                refuseOutOfRange: true
            }
            FieldLabel { visible: fields.point; text: "刷新周期 / ms" }
            IntField {
                objectName: "qml-acquisition-point-update-cycle-field"
                visible: fields.point
                key: "pointUpdateCycleMs"; minimum: 10; maximum: 60000; fallback: 1000
            }
            FieldLabel { visible: fields.point; text: "首帧等待 / ms" }
            IntField {
                objectName: "qml-acquisition-scan-timeout-field"
                visible: fields.point
                enabled: !root.acquiring
                key: "scanTimeoutMs"; minimum: 8000; maximum: 60000; fallback: 30000
            }

            // Line and area.
            FieldLabel { visible: !fields.point; text: "采集模式" }
            ChoiceCombo {
                objectName: "qml-acquisition-linemap-mode-combo"
                visible: !fields.point
                enabled: !root.acquiring
                key: "scanMode"
                choices: fields.line ? root.lineModes : root.areaModes
                fallback: fields.line ? "scan-time" : "frame-count"
            }
            FieldLabel { visible: fields.line && fields.mode === "scan-time"; text: "固定时间 / s" }
            IntField {
                objectName: "qml-acquisition-fixed-time-field"
                visible: fields.line && fields.mode === "scan-time"
                enabled: !root.acquiring
                key: "fixedTimeS"; minimum: 1; maximum: 86400; fallback: 120
            }
            FieldLabel { visible: !fields.point; text: "像素驻留 / us" }
            IntField {
                objectName: "qml-acquisition-pixel-dwell-field"
                visible: !fields.point
                key: "pixelDwellTimeUs"; minimum: 1; maximum: 10000000; fallback: 1000
            }
            Row {
                Layout.fillWidth: true
                visible: !fields.point
                spacing: 4
                FieldLabel { text: "采样密度" }
                Text {
                    objectName: "qml-acquisition-sampling-step-hint"
                    readonly property string hint: root.samplingHintText
                    text: "ⓘ"
                    font.pixelSize: 12
                    color: root.tokens.palette.info500
                    MouseArea {
                        id: hintArea
                        anchors.fill: parent
                        anchors.margins: -3
                        hoverEnabled: true
                    }
                    ToolTip.visible: hintArea.containsMouse
                    ToolTip.text: hint
                }
            }
            ChoiceCombo {
                objectName: "qml-acquisition-sampling-speed-combo"
                visible: !fields.point
                enabled: !root.acquiring
                key: "samplingSpeed"
                choices: root.speedTiers
                fallback: "fine"
            }
            Text {
                objectName: "qml-acquisition-sample-consequence"
                Layout.columnSpan: 2
                Layout.fillWidth: true
                visible: !fields.point && root.consequenceText !== ""
                text: "→ " + root.consequenceText
                wrapMode: Text.WordWrap
                font.family: root.tokens.fontFamily
                font.pixelSize: 11
                color: root.tokens.palette.textMuted
            }
            FieldLabel { visible: fields.line; text: "取向" }
            ChoiceCombo {
                objectName: "qml-acquisition-line-orientation-combo"
                visible: fields.line
                key: "orientation"
                choices: root.orientations
                fallback: "horizontal"
            }
            FieldLabel { visible: fields.line; text: "线数量" }
            IntField {
                objectName: "qml-acquisition-line-count-field"
                visible: fields.line
                key: "lineCount"; minimum: 1; maximum: 4096; fallback: 1
            }
            FieldLabel { visible: fields.area; text: fields.mode === "until-stop" ? "帧数" : "帧数（采满即停）" }
            IntField {
                objectName: "qml-acquisition-map-frame-count-field"
                visible: fields.area
                enabled: !root.acquiring
                key: "frameCount"; minimum: 1; maximum: 100000; fallback: 1
            }
            FieldLabel { visible: fields.area; text: "热图方法" }
            ChoiceCombo {
                objectName: "qml-acquisition-heatmap-method-combo"
                visible: fields.area
                key: "heatmapDataMethod"
                choices: root.heatmapMethods
                fallback: "interpolated"
            }

            // Every kind.
            FieldLabel { text: "能量下限 / keV" }
            EnergyField { objectName: "qml-acquisition-energy-min-field"; key: "energyMinKev"; fallback: 0 }
            FieldLabel { text: "能量上限 / keV" }
            EnergyField { objectName: "qml-acquisition-energy-max-field"; key: "energyMaxKev"; fallback: InstrumentDefaults.maxEnergyKev }
            FieldLabel { text: "脉冲堆积修正" }
            CheckBox {
                objectName: "qml-acquisition-pulse-pileup-checkbox"
                checked: root.draft.pulsePileupCorrection === true
                onToggled: root.setDraftValue("pulsePileupCorrection", checked)
            }
        }
    }
}
