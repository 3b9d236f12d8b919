pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../common/values.js" as Values

// The eight front-end parameters of a profile's sample-parameter command, the register words
// the application derives from them, and saving / applying them through the device-profile handler.
Frame {
    id: panel
    objectName: "qml-sample-param-config-panel"
    required property var tokens
    required property QtObject actions
    property var config: ({})
    property string profileId: ""
    property bool allowApply: false

    property string statusText: ""
    property var preview: ({ valid: false, parameters: [] })

    readonly property var gainSteps: [
        "G01 · 1.000", "G02 · 1.250", "G03 · 1.560", "G04 · 1.950", "G05 · 2.433", "G06 · 3.041",
        "G07 · 3.797", "G08 · 4.746", "G09 · 5.975", "G10 · 7.472", "G11 · 9.340", "G12 · 11.656",
        "G13 · 14.570", "G14 · 18.179", "G15 · 22.724", "G16 · 28.371", "G17 · 35.464", "G18 · 44.645",
        "G19 · 55.831", "G20 · 69.788", "G21 · 87.096", "G22 · 108.622", "G23 · 135.836", "G24 · 169.795",
        "G25 · 211.989", "G26 · 264.987", "G27 · 330.704", "G28 · 413.379"]
    readonly property var previewRows: preview && preview.parameters && preview.parameters.length !== undefined
                                       ? Array.prototype.slice.call(preview.parameters, 0, 8) : []
    property bool loading: false
    property bool previewScheduled: false

    padding: 12
    background: Rectangle {
        color: panel.tokens.palette.surface
        border.color: panel.tokens.palette.stroke
        radius: 6
    }

    function storedDigits(value, fallback) {
        const text = Values.text(value).trim()
        return /^[0-9]{1,10}$/.test(text) ? text : fallback
    }

    function loadConfig() {
        loading = true
        const c = config ? config : ({})
        const gain = Number(c.coarseGainIndex)
        gainField.currentIndex = isFinite(gain) && c.coarseGainIndex !== null && c.coarseGainIndex !== ""
                                 ? Math.max(0, Math.min(27, Math.round(gain))) : 0
        u27Field.currentIndex = c.u27Edge === "no" ? 1 : 0
        polarityField.currentIndex = c.polarity === "inverting" ? 1 : 0
        biasField.currentIndex = c.biasConnection === "out3" ? 0 : c.biasConnection === "out12" ? 1 : 2
        c206Field.currentIndex = c.c206Mode === "parallel" ? 0 : 1
        max531Field.text = storedDigits(c.max531, "2048")
        fastField.text = storedDigits(c.fastThreshold, "140000")
        slowField.text = storedDigits(c.slowThreshold, "2700000")
        loading = false
        statusText = ""
        schedulePreview()
    }

    function resetToSafeState() {
        loading = true
        gainField.currentIndex = 0
        u27Field.currentIndex = 0
        polarityField.currentIndex = 0
        biasField.currentIndex = 2
        c206Field.currentIndex = 1
        max531Field.text = "2048"
        fastField.text = "140000"
        slowField.text = "2700000"
        loading = false
        statusText = ""
        schedulePreview()
    }

    function payload() {
        return JSON.stringify({
            profileId: profileId,
            coarseGainIndex: gainField.currentIndex,
            u27Edge: u27Field.currentIndex === 1 ? "no" : "nc",
            polarity: polarityField.currentIndex === 1 ? "inverting" : "non-inverting",
            biasConnection: ["out3", "out12", "all-grounded"][biasField.currentIndex] || "all-grounded",
            c206Mode: c206Field.currentIndex === 0 ? "parallel" : "not-parallel",
            max531: max531Field.text,
            fastThreshold: fastField.text,
            slowThreshold: slowField.text
        })
    }

    // A burst of edits asks for one preview, at the end of the current event.
    function schedulePreview() {
        if (previewScheduled)
            return
        previewScheduled = true
        Qt.callLater(refreshPreview)
    }

    function refreshPreview() {
        previewScheduled = false
        const answer = Values.hasMethod(actions, "previewSampleParam") ? actions.previewSampleParam(payload()) : null
        preview = answer && typeof answer === "object" && Object.keys(answer).length > 0
                  ? answer : ({ valid: false, parameters: [] })
    }

    function edited() {
        if (!loading)
            schedulePreview()
    }

    function lastError() {
        return actions && typeof actions.lastActionError === "string" ? actions.lastActionError : ""
    }

    function activeTransport() {
        const active = actions ? actions.activeProfile : null
        return active && active.transportKind !== undefined ? String(active.transportKind) : ""
    }

    function save() {
        if (!Values.hasMethod(actions, "updateSampleParam"))
            return
        statusText = actions.updateSampleParam(payload()) === true ? "已保存" : "保存失败：请检查范围"
    }

    function saveAndApply() {
        if (!Values.hasMethod(actions, "updateSampleParam"))
            return
        const text = payload()
        if (actions.updateSampleParam(text) !== true) {
            statusText = "保存失败：请检查范围"
            return
        }
        if (Values.hasMethod(actions, "applySampleParam") && actions.applySampleParam(text) === true) {
            statusText = activeTransport() === "tcp" ? "设备 ACK 成功" : "设备参数已应用"
        } else {
            const reason = lastError()
            statusText = "已保存，设备未应用：" + (reason.length > 0 ? reason : "未知原因")
        }
    }

    onConfigChanged: loadConfig()
    Component.onCompleted: loadConfig()

    // Register words in "Consolas", else in the generic monospace family (6.4's QML font has no
    // style hint), so that the fallback stays monospace.
    readonly property string monoFamily: Qt.fontFamilies().indexOf("Consolas") >= 0 ? "Consolas" : "monospace"
    component Mono: Label {
        font.family: panel.monoFamily
        font.pixelSize: 12
        color: panel.tokens.palette.textBody
        elide: Text.ElideRight
    }
    component ParamLabel: Label {
        color: panel.tokens.palette.textBody
        font.pixelSize: 13
    }
    component DigitsField: TextField {
        Layout.fillWidth: true
        selectByMouse: true
        validator: RegularExpressionValidator { regularExpression: /[0-9]{1,10}/ }
        onTextChanged: panel.edited()
    }
    component ParamCombo: ComboBox {
        Layout.fillWidth: true
        onCurrentIndexChanged: panel.edited()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        Label {
            text: "sampleParam（0x5101 / 0xA001 · v1.1.4）"
            color: panel.tokens.palette.primary500
            font.weight: Font.DemiBold
        }

        GridLayout {
            Layout.fillWidth: true
            columns: 4
            columnSpacing: 10
            rowSpacing: 6

            ParamLabel { text: "粗增益" }
            ParamCombo { id: gainField; objectName: "qml-sample-param-gain"; model: panel.gainSteps }
            ParamLabel { text: "U27 边沿" }
            ParamCombo { id: u27Field; objectName: "qml-sample-param-u27"; model: ["常闭 · 快边沿", "常开 · 慢边沿"] }

            ParamLabel { text: "极性" }
            ParamCombo { id: polarityField; objectName: "qml-sample-param-polarity"; model: ["同相", "反相"] }
            ParamLabel { text: "偏置连接" }
            ParamCombo { id: biasField; objectName: "qml-sample-param-bias"; model: ["OUT3", "OUT12", "全部接地"]; currentIndex: 2 }

            ParamLabel { text: "C206" }
            ParamCombo { id: c206Field; objectName: "qml-sample-param-c206"; model: ["并联", "不并联"]; currentIndex: 1 }
            ParamLabel { text: "MAX531 (0–4095)" }
            DigitsField { id: max531Field; objectName: "qml-sample-param-max531"; text: "2048" }

            ParamLabel { text: "快阈值 uint32" }
            DigitsField { id: fastField; objectName: "qml-sample-param-fast-threshold"; text: "140000" }
            ParamLabel { text: "慢阈值 uint32" }
            DigitsField { id: slowField; objectName: "qml-sample-param-slow-threshold"; text: "2700000" }
        }

        Label {
            objectName: "qml-sample-param-ad7376-readonly"
            text: "AD7376（只读）= " + (panel.preview && panel.preview.ad7376 !== undefined ? panel.preview.ad7376 : 0)
            color: panel.tokens.palette.textBody
        }
        Label {
            text: "寄存器预览（后端派生）"
            color: panel.tokens.palette.textMuted
            font.weight: Font.DemiBold
        }
        Repeater {
            model: panel.previewRows
            delegate: RowLayout {
                id: registerRow
                required property int index
                required property var modelData
                objectName: "qml-sample-param-register-row-" + index
                spacing: 8
                Mono {
                    objectName: "qml-sample-param-register-name-" + registerRow.index
                    Layout.preferredWidth: 180
                    text: Values.text(registerRow.modelData.name) + "（iPara" + Values.text(registerRow.modelData.index) + "）"
                }
                Mono {
                    objectName: "qml-sample-param-register-hex-" + registerRow.index
                    Layout.preferredWidth: 100
                    text: Values.text(registerRow.modelData.hex)
                }
                Mono {
                    objectName: "qml-sample-param-register-decimal-" + registerRow.index
                    Layout.preferredWidth: 110
                    text: Values.text(registerRow.modelData.decimal)
                }
                Label {
                    objectName: "qml-sample-param-register-source-" + registerRow.index
                    text: Values.text(registerRow.modelData.source)
                    color: panel.tokens.palette.textMuted
                    font.pixelSize: 12
                }
            }
        }
        Label {
            objectName: "qml-sample-param-zero-tail"
            text: "iPara8..19=0 · 总帧长96字节"
            color: panel.tokens.palette.textMuted
            font.pixelSize: 12
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            Label {
                objectName: "qml-sample-param-status"
                text: panel.statusText
                visible: text.length > 0
                color: text.indexOf("失败") >= 0 || text.indexOf("未应用") >= 0
                       ? panel.tokens.palette.danger500 : panel.tokens.palette.textMuted
            }
            Button {
                objectName: "qml-sample-param-reset-button"
                text: "恢复安全状态"
                onClicked: panel.resetToSafeState()
            }
            Button {
                objectName: "qml-sample-param-save-button"
                text: "保存到档案"
                enabled: panel.profileId.length > 0
                onClicked: panel.save()
            }
            Button {
                objectName: "qml-sample-param-apply-button"
                text: "保存并应用"
                enabled: panel.profileId.length > 0 && panel.allowApply
                onClicked: panel.saveAndApply()
            }
        }
    }
}
