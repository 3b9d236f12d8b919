pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "toolsValues.js" as V

// The processing category: the global defaults of identification and quantification.
ToolsPanelFrame {
    id: panel
    objectName: "qml-tools-processing-panel"
    title: "识别算法与定量分析"
    note: "识别与定量的全局默认参数（分析页「高级调参」按对象覆盖），保存后写入 settings.xml。"

    property var settings: ({})
    property var draft: ({})

    function buildDraft(source) {
        return {
            autoIdConfidence: V.settingOr(source, "autoIdConfidence", 0),
            autoIdDuringAcquisition: V.settingOr(source, "autoIdDuringAcquisition", false),
            filterThreshold: V.settingOr(source, "filterThreshold", 3),
            quantPulsePileupCorrection: V.settingOr(source, "quantPulsePileupCorrection", false),
            // On unless explicitly off.
            normalizeResults: V.mapOf(source).normalizeResults !== false,
            defaultDistributionMapType: V.settingOr(source, "defaultDistributionMapType", "ALL"),
            trumapThreshold: V.settingOr(source, "trumapThreshold", "default")
        }
    }
    function resetDraft(source) { draft = buildDraft(source); dirty = false; showDraft() }
    function draftSnapshot() { return Object.assign({}, draft) }
    function markSaved() { dirty = false }
    function edit(key, value) {
        if (draft[key] !== value) {
            draft = V.withValue(draft, key, value)
            dirty = true
        }
        showDraft()
    }
    // A number typed into a field: stored when within its range, else the field shows the draft.
    function editNumber(key, text, top) {
        const value = Number(text)
        if (text.length > 0 && isFinite(value) && value >= 0 && value <= top)
            edit(key, value)
        else
            showDraft()
    }
    function showDraft() {
        duringAcquisitionBox.checked = draft.autoIdDuringAcquisition === true
        pileupBox.checked = draft.quantPulsePileupCorrection === true
        normalizeBox.checked = draft.normalizeResults === true
        confidenceField.text = String(draft.autoIdConfidence)
        filterField.text = String(draft.filterThreshold)
        mapTypeField.text = draft.defaultDistributionMapType
        trumapField.text = draft.trumapThreshold
    }

    // A save of another category republishes every category: a draft being edited stays.
    onSettingsChanged: if (!dirty) resetDraft(settings)
    Component.onCompleted: resetDraft(settings)

    component Caption: Label {
        font.family: panel.tokens.fontFamily
        color: panel.tokens.palette.textBody
    }

    CheckBox {
        id: duringAcquisitionBox
        objectName: "qml-tools-processing-autoid-during-acquisition"
        text: "采集中执行自动识别"
        onToggled: panel.edit("autoIdDuringAcquisition", checked)
    }
    CheckBox {
        id: pileupBox
        objectName: "qml-tools-processing-pileup"
        text: "定量启用脉冲堆积校正"
        onToggled: panel.edit("quantPulsePileupCorrection", checked)
    }
    CheckBox {
        id: normalizeBox
        objectName: "qml-tools-processing-normalize"
        text: "定量结果归一化"
        onToggled: panel.edit("normalizeResults", checked)
    }

    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 12
        rowSpacing: 8

        Caption { text: "自动识别置信度" }
        TextField {
            id: confidenceField
            objectName: "qml-tools-processing-confidence"
            Layout.preferredWidth: 176
            selectByMouse: true
            validator: RegularExpressionValidator { regularExpression: /[0-9]?(\.[0-9]{0,3})?/ }
            onEditingFinished: panel.editNumber("autoIdConfidence", text, 1)
        }

        Caption { text: "过滤阈值" }
        TextField {
            id: filterField
            objectName: "qml-tools-processing-filter-threshold"
            Layout.preferredWidth: 176
            selectByMouse: true
            validator: RegularExpressionValidator { regularExpression: /[0-9]{0,4}(\.[0-9]{0,3})?/ }
            onEditingFinished: panel.editNumber("filterThreshold", text, 1000)
        }

        Caption { text: "默认分布图" }
        TextField {
            id: mapTypeField
            objectName: "qml-tools-processing-distribution-map-type"
            Layout.preferredWidth: 176
            selectByMouse: true
            onEditingFinished: panel.edit("defaultDistributionMapType", text)
        }

        Caption { text: "TruMap 阈值" }
        TextField {
            id: trumapField
            objectName: "qml-tools-processing-trumap-threshold"
            Layout.preferredWidth: 176
            selectByMouse: true
            onEditingFinished: panel.edit("trumapThreshold", text)
        }
    }

    Item { Layout.fillHeight: true }
}
