pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "toolsValues.js" as V

// The templates category: the report template, its output folder and the diagnostics switch.
ToolsPanelFrame {
    id: panel
    objectName: "qml-tools-parameter-templates"
    title: "报告模板设置"
    showBar: false
    showDirtyMark: false
    contentMargins: 12

    property var settings: ({})
    property var draft: ({})

    function buildDraft(source) {
        return {
            templateName: V.settingOr(source, "templateName", "point-analysis-html"),
            includeDiagnostics: V.settingOr(source, "includeDiagnostics", false),
            outputDirectory: V.settingOr(source, "outputDirectory", "reports")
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
        nameField.text = draft.templateName
        directoryField.text = draft.outputDirectory
        diagnosticsBox.checked = draft.includeDiagnostics === true
    }

    // A save of another category republishes every category: a draft being edited stays.
    onSettingsChanged: if (!dirty) resetDraft(settings)
    Component.onCompleted: resetDraft(settings)

    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 12
        rowSpacing: 8

        Label { text: "当前报告模板"; font.family: panel.tokens.fontFamily; color: panel.tokens.palette.textBody }
        TextField {
            id: nameField
            objectName: "qml-tools-template-name"
            Layout.fillWidth: true
            selectByMouse: true
            onEditingFinished: panel.edit("templateName", text)
        }

        Label { text: "输出目录"; font.family: panel.tokens.fontFamily; color: panel.tokens.palette.textBody }
        TextField {
            id: directoryField
            objectName: "qml-tools-template-output-directory"
            Layout.fillWidth: true
            selectByMouse: true
            onEditingFinished: panel.edit("outputDirectory", text)
        }
    }

    CheckBox {
        id: diagnosticsBox
        objectName: "qml-tools-template-include-diagnostics"
        text: "包含诊断"
        onToggled: panel.edit("includeDiagnostics", checked)
    }

    Item { Layout.fillHeight: true }
}
