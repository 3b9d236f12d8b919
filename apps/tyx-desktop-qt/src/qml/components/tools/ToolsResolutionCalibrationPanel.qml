pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TyxDesktop
import "toolsValues.js" as V

// Detector energy resolution: measured peak widths fitted by FWHM(E)^2 = noise^2 + 5.545177·ε·F·E
// (E and widths in eV). The reference width is what the analysis takes as the detector's FWHM.
ToolsPanelFrame {
    id: panel
    objectName: "qml-tools-resolution-panel"
    title: "探测器能量分辨率 (FWHM)"

    property QtObject bridge: null
    property var settings: ({})
    property var draft: ({ samples: [] })
    property string hintText: ""
    readonly property string saveCategoryId: "resolutionCalibration"

    readonly property QtObject toolsActions: bridge && bridge.toolsActions ? bridge.toolsActions : null
    readonly property var sampleRows: V.listOf(draft.samples)
    readonly property var resultMap: ({ epsilonEv: draft.epsilonEv, fanoFactor: draft.fanoFactor,
                                        refEnergyEv: draft.refEnergyEv, refFwhmEv: draft.refFwhmEv,
                                        noiseFwhmEv: draft.noiseFwhmEv })
    readonly property var defaults: ({ epsilonEv: InstrumentDefaults.pairEnergyEv, fanoFactor: InstrumentDefaults.fanoFactor,
                                       refEnergyEv: InstrumentDefaults.mnKalphaEnergyEv,
                                       refFwhmEv: InstrumentDefaults.detectorFwhmEv, noiseFwhmEv: 0 })
    readonly property var predictionLines: [
        { name: "C Kα", energyEv: 277 }, { name: "Na Kα", energyEv: 1041 },
        { name: "Mn Kα", energyEv: InstrumentDefaults.mnKalphaEnergyEv }, { name: "Cu Kα", energyEv: 8040 }
    ]

    function samplesFrom(list) {
        return V.listOf(list).map(s => ({ energyKev: V.numberOr(V.mapOf(s).energyKev, 0),
                                          fwhmEv: V.numberOr(V.mapOf(s).fwhmEv, 0) }))
    }
    function resultFrom(source, samples) {
        const m = V.mapOf(source)
        const result = { samples: samples }
        for (const key in defaults)
            result[key] = V.numberOr(m[key], defaults[key])
        return result
    }
    function buildDraft(source) { return resultFrom(source, samplesFrom(V.mapOf(source).samples)) }
    function resetDraft(source) { draft = buildDraft(source); dirty = false; hintText = "" }
    function draftSnapshot() {
        const snapshot = { samples: sampleRows.map(s => ({ energyKev: s.energyKev, fwhmEv: s.fwhmEv })) }
        for (const key in defaults)
            snapshot[key] = draft[key]
        return snapshot
    }
    function markSaved() { dirty = false }
    function predicted(energyEv) {
        return V.predictedFwhm(energyEv, draft.noiseFwhmEv, draft.epsilonEv, draft.fanoFactor)
    }
    function rowPrediction(row) {
        return row.energyKev > 0 ? V.fixed(predicted(row.energyKev * 1000), 0) + " eV" : "--"
    }
    function setSamples(samples) {
        draft = V.withValue(draft, "samples", samples)
        dirty = true
    }
    function addSample() { setSamples(sampleRows.concat([{ energyKev: 0, fwhmEv: 0 }])) }
    function removeSample(index) { setSamples(sampleRows.filter((s, i) => i !== index)) }
    function editSample(index, key, value) {
        if (sampleRows[index][key] === value)
            return
        setSamples(sampleRows.map((s, i) => i === index ? V.withValue(s, key, value) : s))
    }
    function fit() {
        if (!toolsActions || typeof toolsActions.fitResolution !== "function") {
            hintText = "后端未接入，无法拟合"
            return
        }
        const result = V.mapOf(toolsActions.fitResolution(draftSnapshot().samples))
        if (V.isBlank(result.refFwhmEv)) {
            hintText = "拟合失败：返回结果为空"
            return
        }
        draft = resultFrom(result, result.samples !== undefined ? samplesFrom(result.samples) : sampleRows)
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
    component Tile: ColumnLayout {
        id: tile
        property string label: ""
        property string value: ""
        property color valueColor: panel.tokens.palette.textStrong
        property string valueName: ""
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        spacing: 2
        Label {
            Layout.fillWidth: true
            text: tile.label
            elide: Text.ElideRight
            font.family: panel.tokens.fontFamily
            font.pixelSize: 11
            color: panel.tokens.palette.textMuted
        }
        Label {
            objectName: tile.valueName
            text: tile.value
            font.family: panel.tokens.fontFamily
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: tile.valueColor
        }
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
                text: "模型：FWHM(E)² = 噪声² + (2.3548)²·ε·F·E（ε=" + InstrumentDefaults.pairEnergyEv + "eV、F≈"
                      + InstrumentDefaults.fanoFactor + "）。"
                      + "录入已知峰实测半高宽即可反解噪声项与 Fano，参考峰宽取 Mn Kα("
                      + (InstrumentDefaults.mnKalphaEnergyEv / 1000).toFixed(1) + "keV)，"
                      + "该值即分析所用「探测器参考峰宽 (detectorFwhm)」。"
                font.family: panel.tokens.fontFamily
                font.pixelSize: 12
                color: panel.tokens.palette.textMuted
            }

            Heading { text: "拟合结果" }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Tile {
                    label: "参考峰宽 (Mn Kα 5.9keV)"
                    value: V.fixed(panel.resultMap.refFwhmEv, 1) + " eV"
                    valueColor: panel.tokens.palette.primary600
                    valueName: "qml-tools-resolution-ref-fwhm"
                }
                Tile { label: "电子学噪声 FWHM"; value: V.fixed(panel.resultMap.noiseFwhmEv, 1) + " eV"; valueName: "qml-tools-resolution-noise" }
                Tile { label: "Fano 因子"; value: V.fixed(panel.resultMap.fanoFactor, 4); valueName: "qml-tools-resolution-fano" }
                Tile { label: "ε (每电子空穴对)"; value: V.fixed(panel.resultMap.epsilonEv, 2) + " eV"; valueName: "qml-tools-resolution-epsilon" }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: panel.tokens.palette.strokeSubtle }
            Heading { text: "FWHM 预测曲线（按当前拟合参数）" }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Repeater {
                    model: panel.predictionLines
                    Tile {
                        required property var modelData
                        required property int index
                        label: modelData.name + " (" + (modelData.energyEv / 1000).toFixed(2) + "keV)"
                        value: V.fixed(panel.predicted(modelData.energyEv), 0) + " eV"
                        valueColor: panel.tokens.palette.textBody
                        valueName: "qml-tools-resolution-prediction-" + index
                    }
                }
            }

            Heading { text: "样本数据（已知峰实测半高宽）" }
            ToolsSampleRows {
                Layout.fillWidth: true
                tokens: panel.tokens
                rows: panel.sampleRows
                namePrefix: "qml-tools-resolution-sample"
                columns: [{ key: "energyKev", label: "能量 (keV)", decimals: 4, nonNegative: true },
                          { key: "fwhmEv", label: "实测 FWHM (eV)", decimals: 2, nonNegative: true }]
                extraLabel: "预测 FWHM"
                extraWidth: 110
                extraText: (row) => panel.rowPrediction(row)
                emptyText: "暂无样本，点击「添加样本」录入 (能量, 实测FWHM) 对"
                onValueEdited: (row, key, value) => panel.editSample(row, key, value)
                onRowRemoved: (row) => panel.removeSample(row)
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Button {
                    objectName: "qml-tools-resolution-add-sample"
                    text: "添加样本"
                    onClicked: panel.addSample()
                }
                Label {
                    objectName: "qml-tools-resolution-hint"
                    Layout.fillWidth: true
                    text: panel.hintText
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignRight
                    font.family: panel.tokens.fontFamily
                    font.pixelSize: 12
                    color: panel.tokens.palette.textMuted
                }
                ToolsFitButton {
                    objectName: "qml-tools-resolution-fit"
                    tokens: panel.tokens
                    text: "拟合分辨率"
                    enabled: panel.sampleRows.length >= 1
                    onClicked: panel.fit()
                }
            }
        }
    }
}
