pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "toolsValues.js" as V

// The library category: the global element constraints of identification and the line family.
ToolsPanelFrame {
    id: panel
    objectName: "qml-tools-library-panel"
    title: "元素与谱库"
    note: "识别候选集的全局默认约束，保存后写入 settings.xml 并立即套用到分析页周期表；若项目已在分析页做过元素选择，则始终按项目记录覆盖、不受本页影响。"

    property var settings: ({})
    property var draft: ({})
    readonly property var families: ["K", "L", "M"]

    function buildDraft(source) {
        return {
            includedElements: V.settingOr(source, "includedElements", ""),
            excludedElements: V.settingOr(source, "excludedElements", ""),
            lineFamily: V.settingOr(source, "lineFamily", "K"),
            markerStyle: V.settingOr(source, "markerStyle", "element-symbol")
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
    function showDraft() {
        includedField.text = draft.includedElements
        excludedField.text = draft.excludedElements
        const index = families.indexOf(draft.lineFamily)
        familyBox.currentIndex = index >= 0 ? index : 0
    }

    // A save of another category republishes every category: a draft being edited stays.
    onSettingsChanged: if (!dirty) resetDraft(settings)
    Component.onCompleted: resetDraft(settings)

    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 12
        rowSpacing: 8

        Label { text: "包含元素"; font.family: panel.tokens.fontFamily; color: panel.tokens.palette.textBody }
        TextField {
            id: includedField
            objectName: "qml-tools-library-included-elements"
            Layout.fillWidth: true
            selectByMouse: true
            placeholderText: "例如 C,O,Al,Si,Fe（留空 = 全表盲识别）"
            onEditingFinished: panel.edit("includedElements", text)
        }

        Label { text: "排除元素"; font.family: panel.tokens.fontFamily; color: panel.tokens.palette.textBody }
        TextField {
            id: excludedField
            objectName: "qml-tools-library-excluded-elements"
            Layout.fillWidth: true
            selectByMouse: true
            placeholderText: "例如 U"
            onEditingFinished: panel.edit("excludedElements", text)
        }

        Label { text: "线系"; font.family: panel.tokens.fontFamily; color: panel.tokens.palette.textBody }
        ComboBox {
            id: familyBox
            objectName: "qml-tools-library-line-family"
            Layout.preferredWidth: 176
            model: panel.families
            onActivated: (index) => panel.edit("lineFamily", panel.families[index])
        }
    }

    Label {
        Layout.fillWidth: true
        text: "本页为旧设置兼容字段；完整周期表三态交互在分析页「元素选择」中使用。"
        wrapMode: Text.Wrap
        font.family: panel.tokens.fontFamily
        font.pixelSize: 12
        color: panel.tokens.palette.textMuted
    }

    Item { Layout.fillHeight: true }
}
