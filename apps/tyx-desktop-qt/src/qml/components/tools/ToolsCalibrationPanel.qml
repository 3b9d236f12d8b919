pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "toolsValues.js" as V

// Channel <-> energy conversion: measured (channel, energy) pairs fitted by a quadratic. A fit
// changes only the draft; the footer saves it.
ToolsPanelFrame {
    id: panel
    objectName: "qml-tools-calibration-panel"
    title: "道址 ↔ 能量变换系数"

    property QtObject bridge: null
    property var settings: ({})
    property var draft: ({ samples: [], coefficients: [] })
    property string hintText: ""
    readonly property string saveCategoryId: "calibration"

    readonly property QtObject toolsActions: bridge && bridge.toolsActions ? bridge.toolsActions : null
    readonly property var sampleRows: V.listOf(draft.samples)
    readonly property var coefficientRows: V.listOf(draft.coefficients)
    readonly property int minRows: {
        const n = V.numberOr(V.mapOf(settings).minRows, 0)
        return n > 0 ? Math.round(n) : 3
    }

    // The first three pairs by position (or by "power" where a fit names it), 0 where missing.
    function coefficientsFrom(list, byPower) {
        const rows = [0, 1, 2].map(p => ({ power: p, cToE: 0, eToC: 0 }))
        const items = V.listOf(list)
        for (let i = 0; i < items.length; ++i) {
            const item = V.mapOf(items[i])
            const power = byPower ? V.numberOr(item.power, i) : i
            if (power >= 0 && power <= 2 && power === Math.floor(power))
                rows[power] = { power: power, cToE: V.numberOr(item.cToE, 0), eToC: V.numberOr(item.eToC, 0) }
        }
        return rows
    }
    function buildDraft(source) {
        const m = V.mapOf(source)
        const samples = V.listOf(m.samples).map(s => ({ channel: V.numberOr(V.mapOf(s).channel, 0),
                                                        energy: V.numberOr(V.mapOf(s).energy, 0) }))
        while (samples.length < 3)
            samples.push({ channel: 0, energy: 0 })
        return { degree: 2, samples: samples, coefficients: coefficientsFrom(m.coefficients, false) }
    }
    function resetDraft(source) { draft = buildDraft(source); dirty = false; hintText = "" }
    function draftSnapshot() {
        return {
            degree: 2,
            samples: sampleRows.map(s => ({ channel: s.channel, energy: s.energy })),
            coefficients: coefficientRows.map(c => ({ cToE: c.cToE, eToC: c.eToC }))
        }
    }
    function markSaved() { dirty = false }
    function setSamples(samples) {
        draft = V.withValue(draft, "samples", samples)
        dirty = true
    }
    function addSample() { setSamples(sampleRows.concat([{ channel: 0, energy: 0 }])) }
    function removeSample(index) { setSamples(sampleRows.filter((s, i) => i !== index)) }
    function editSample(index, key, value) {
        if (sampleRows[index][key] === value)
            return
        setSamples(sampleRows.map((s, i) => i === index ? V.withValue(s, key, value) : s))
    }
    function fit() {
        if (!toolsActions || typeof toolsActions.fitCalibration !== "function") {
            hintText = "后端未接入，无法拟合"
            return
        }
        const result = V.mapOf(toolsActions.fitCalibration(2, draftSnapshot().samples))
        if (V.isBlank(result.coefficients)) {
            hintText = "拟合失败：返回结果为空"
            return
        }
        draft = V.withValue(draft, "coefficients", coefficientsFrom(result.coefficients, true))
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
    // Equal preferred widths keep the header and the rows in the same columns.
    component Cell: Label {
        Layout.fillWidth: true
        Layout.preferredWidth: 100
        font.family: panel.tokens.fontFamily
        font.pixelSize: 12
        color: panel.tokens.palette.textBody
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

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Heading { text: "二次拟合" }
                Label {
                    text: "能量 = c0 + c1·道 + c2·道²"
                    font.family: panel.tokens.fontFamily
                    font.pixelSize: 12
                    color: panel.tokens.palette.textMuted
                }
                Item { Layout.fillWidth: true }
                Label {
                    objectName: "qml-tools-calibration-min-rows"
                    text: "最小样本行数: " + panel.minRows
                    font.family: panel.tokens.fontFamily
                    font.pixelSize: 12
                    color: panel.tokens.palette.textMuted
                }
            }

            Heading { text: "转换系数" }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    Cell { Layout.fillWidth: false; Layout.preferredWidth: 60; text: "次幂"; color: panel.tokens.palette.textMuted }
                    Cell { text: "道址 ⇒ 能量系数"; color: panel.tokens.palette.textMuted }
                    Cell { text: "能量 ⇒ 道址系数"; color: panel.tokens.palette.textMuted }
                }
                Label {
                    visible: panel.coefficientRows.length === 0
                    text: "暂无系数，录入样本后点击「拟合转换系数」"
                    font.family: panel.tokens.fontFamily
                    font.pixelSize: 12
                    color: panel.tokens.palette.textFaint
                }
                Repeater {
                    model: panel.coefficientRows
                    RowLayout {
                        id: coefficientRow
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        Cell { Layout.fillWidth: false; Layout.preferredWidth: 60; text: String(coefficientRow.modelData.power) }
                        Cell {
                            objectName: "qml-tools-calibration-c-to-e-" + coefficientRow.index
                            text: V.coefficientText(coefficientRow.modelData.cToE)
                        }
                        Cell {
                            objectName: "qml-tools-calibration-e-to-c-" + coefficientRow.index
                            text: V.coefficientText(coefficientRow.modelData.eToC)
                        }
                    }
                }
            }

            Heading { text: "样本数据" }
            ToolsSampleRows {
                Layout.fillWidth: true
                tokens: panel.tokens
                rows: panel.sampleRows
                namePrefix: "qml-tools-calibration-sample"
                columns: [{ key: "channel", label: "道址", decimals: 3, nonNegative: false },
                          { key: "energy", label: "能量 (keV)", decimals: 4, nonNegative: false }]
                emptyText: "暂无样本，点击「添加样本」录入 (道址, 能量) 对"
                onValueEdited: (row, key, value) => panel.editSample(row, key, value)
                onRowRemoved: (row) => panel.removeSample(row)
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Button {
                    objectName: "qml-tools-calibration-add-sample"
                    text: "添加样本"
                    onClicked: panel.addSample()
                }
                Label {
                    objectName: "qml-tools-calibration-hint"
                    Layout.fillWidth: true
                    text: panel.hintText
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignRight
                    font.family: panel.tokens.fontFamily
                    font.pixelSize: 12
                    color: panel.tokens.palette.textMuted
                }
                ToolsFitButton {
                    objectName: "qml-tools-calibration-fit"
                    tokens: panel.tokens
                    text: "拟合转换系数"
                    enabled: panel.sampleRows.length >= 3
                    onClicked: panel.fit()
                }
            }
        }
    }
}
