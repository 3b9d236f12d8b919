pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "toolsValues.js" as V
import "../common/values.js" as Values

// Pulse-processor dead time: input and output count rates at several beam currents fitted by
// the non-paralyzable (OCR = ICR / (1 + ICR·τ)) or paralyzable (OCR = ICR·exp(−ICR·τ)) model.
ToolsPanelFrame {
    id: panel
    objectName: "qml-tools-deadtime-panel"
    title: "脉冲处理器死时间校正"

    property QtObject bridge: null
    property var settings: ({})
    property var draft: ({ samples: [] })
    property string hintText: ""
    readonly property string saveCategoryId: "deadTimeCalibration"

    readonly property QtObject toolsActions: bridge && bridge.toolsActions ? bridge.toolsActions : null
    readonly property var models: [{ label: "非麻痹型", value: "nonparalyzable" },
                                   { label: "麻痹型", value: "paralyzable" }]
    readonly property string modelValue: Values.text(draft.model)
    readonly property real deadTimeUs: V.numberOr(draft.deadTimeUs, 0)
    readonly property var sampleRows: V.listOf(draft.samples)
    readonly property real meanPercent: V.meanDeadTimePercent(sampleRows)
    readonly property real throughput: V.maxThroughput(deadTimeUs, modelValue)

    function samplesFrom(list) {
        return V.listOf(list).map(s => ({ icrCps: V.numberOr(V.mapOf(s).icrCps, 0),
                                          ocrCps: V.numberOr(V.mapOf(s).ocrCps, 0) }))
    }
    function buildDraft(source) {
        const m = V.mapOf(source)
        const model = Values.text(m.model)
        return { model: model.length > 0 ? model : "nonparalyzable", deadTimeUs: V.numberOr(m.deadTimeUs, 0),
                 samples: samplesFrom(m.samples) }
    }
    function resetDraft(source) { draft = buildDraft(source); dirty = false; hintText = "" }
    function draftSnapshot() {
        return { model: modelValue, deadTimeUs: deadTimeUs,
                 samples: sampleRows.map(s => ({ icrCps: s.icrCps, ocrCps: s.ocrCps })) }
    }
    function markSaved() { dirty = false }
    function rowPercent(row) {
        const p = V.deadTimePercent(row.icrCps, row.ocrCps)
        return isNaN(p) ? "--" : V.fixed(p, 1) + "%"
    }
    function setModel(model) {
        if (model === modelValue)
            return
        draft = V.withValue(draft, "model", model)
        dirty = true
    }
    function setSamples(samples) {
        draft = V.withValue(draft, "samples", samples)
        dirty = true
    }
    function addSample() { setSamples(sampleRows.concat([{ icrCps: 0, ocrCps: 0 }])) }
    function removeSample(index) { setSamples(sampleRows.filter((s, i) => i !== index)) }
    function editSample(index, key, value) {
        if (sampleRows[index][key] === value)
            return
        setSamples(sampleRows.map((s, i) => i === index ? V.withValue(s, key, value) : s))
    }
    function fit() {
        if (!toolsActions || typeof toolsActions.fitDeadTime !== "function") {
            hintText = "后端未接入，无法拟合"
            return
        }
        const result = V.mapOf(toolsActions.fitDeadTime(modelValue, draftSnapshot().samples))
        if (V.isBlank(result.deadTimeUs)) {
            hintText = "拟合失败：返回结果为空"
            return
        }
        const model = Values.text(result.model)
        draft = { model: model.length > 0 ? model : modelValue, deadTimeUs: V.numberOr(result.deadTimeUs, 0),
                  samples: result.samples !== undefined ? samplesFrom(result.samples) : sampleRows }
        dirty = true
        hintText = "已拟合，请保存以写入配置"
    }

    // A save of another category republishes every category: a draft being edited stays.
    onSettingsChanged: if (!dirty) resetDraft(settings)
    Component.onCompleted: resetDraft(settings)

    component Heading: Label {
        font.family: panel.tokens.fontFamily
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: panel.tokens.palette.textStrong
    }
    component Caption: Label {
        font.family: panel.tokens.fontFamily
        font.pixelSize: 12
        color: panel.tokens.palette.textMuted
    }

    ScrollView {
        ScrollBar.vertical.policy: ScrollBar.vertical.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        contentWidth: availableWidth

        ColumnLayout {
            width: parent.width
            spacing: 14

            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "录入不同束流下脉冲处理器的输入计数率 ICR 与输出计数率 OCR，反解每脉冲死时间 τ。"
                      + "死时间% = (ICR−OCR)/ICR，宜控制在 10–30%（书2 M16.5）以抑制和峰。"
                font.family: panel.tokens.fontFamily
                font.pixelSize: 12
                color: panel.tokens.palette.textMuted
            }

            RowLayout {
                spacing: 10
                Heading { text: "死时间模型" }
                ComboBox {
                    objectName: "qml-tools-deadtime-model"
                    Layout.preferredWidth: 200
                    model: panel.models
                    textRole: "label"
                    currentIndex: panel.modelValue === "paralyzable" ? 1 : 0
                    onActivated: (index) => panel.setModel(panel.models[index].value)
                }
            }

            Heading { text: "拟合结果" }
            GridLayout {
                columns: 2
                columnSpacing: 16
                rowSpacing: 6
                Caption { text: "每脉冲死时间 τ" }
                Label {
                    objectName: "qml-tools-deadtime-tau"
                    text: V.fixed(panel.deadTimeUs, 3) + " µs"
                    font.family: panel.tokens.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: panel.tokens.palette.primary600
                }
                Caption { text: "平均死时间占比" }
                Label {
                    objectName: "qml-tools-deadtime-mean"
                    text: V.fixed(panel.meanPercent, 1) + " %"
                    font.family: panel.tokens.fontFamily
                    font.pixelSize: 13
                    color: panel.tokens.palette.textBody
                }
                Caption { text: "最大吞吐率" }
                Label {
                    objectName: "qml-tools-deadtime-throughput"
                    text: V.throughputText(panel.throughput, Qt.locale())
                    font.family: panel.tokens.fontFamily
                    font.pixelSize: 13
                    color: panel.tokens.palette.textBody
                }
            }

            Heading { text: "样本数据（不同束流下 ICR / OCR）" }
            ToolsSampleRows {
                Layout.fillWidth: true
                tokens: panel.tokens
                rows: panel.sampleRows
                namePrefix: "qml-tools-deadtime-sample"
                columns: [{ key: "icrCps", label: "输入计数率 ICR (cps)", decimals: 1, nonNegative: true },
                          { key: "ocrCps", label: "输出计数率 OCR (cps)", decimals: 1, nonNegative: true }]
                extraLabel: "死时间%"
                extraWidth: 72
                extraText: (row) => panel.rowPercent(row)
                emptyText: "暂无样本，点击「添加样本」录入 (ICR, OCR) 对"
                onValueEdited: (row, key, value) => panel.editSample(row, key, value)
                onRowRemoved: (row) => panel.removeSample(row)
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Button {
                    objectName: "qml-tools-deadtime-add-sample"
                    text: "添加样本"
                    onClicked: panel.addSample()
                }
                Label {
                    objectName: "qml-tools-deadtime-hint"
                    Layout.fillWidth: true
                    text: panel.hintText
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignRight
                    font.family: panel.tokens.fontFamily
                    font.pixelSize: 12
                    color: panel.tokens.palette.textMuted
                }
                ToolsFitButton {
                    objectName: "qml-tools-deadtime-fit"
                    tokens: panel.tokens
                    text: "拟合死时间"
                    enabled: panel.sampleRows.length >= 1
                    onClicked: panel.fit()
                }
            }
        }
    }
}
