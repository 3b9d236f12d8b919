pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "toolsValues.js" as V
import "../common/values.js" as Values

// The storage category: the folder spectrum exports and their index go to.
ToolsPanelFrame {
    id: panel
    objectName: "qml-tools-storage-panel"
    title: "存储与导出"
    note: "能谱导出（默认 MCA，兼容 EMSA/MSA 与 CSV）的落盘目录；导出数据库索引 "
          + "spectrum-export-index.db 也存于此。留空则使用系统默认目录。保存后写入 settings.xml。"

    property QtObject bridge: null
    property var settings: ({})
    property var draft: ({})
    readonly property QtObject toolsActions: bridge && bridge.toolsActions ? bridge.toolsActions : null

    function buildDraft(source) {
        return { exportDirectory: V.settingOr(source, "exportDirectory", "") }
    }
    function resetDraft(source) { draft = buildDraft(source); dirty = false; showDraft() }
    function draftSnapshot() { return Object.assign({}, draft) }
    function markSaved() { dirty = false }
    function edit(key, value) {
        if (draft[key] !== value) {
            draft = V.withValue(draft, key, value)
            dirty = true
        }
    }
    function showDraft() {
        if (directoryField.text !== draft.exportDirectory)
            directoryField.text = draft.exportDirectory
    }
    function browse() {
        if (!toolsActions || typeof toolsActions.browseForDirectory !== "function")
            return
        const chosen = Values.text(toolsActions.browseForDirectory(draft.exportDirectory))
        if (chosen.length > 0) {
            edit("exportDirectory", chosen)
            showDraft()
        }
    }

    // A save of another category republishes every category: a draft being edited stays.
    onSettingsChanged: if (!dirty) resetDraft(settings)
    Component.onCompleted: resetDraft(settings)

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        Label { text: "导出目录"; font.family: panel.tokens.fontFamily; color: panel.tokens.palette.textBody }
        TextField {
            id: directoryField
            objectName: "qml-tools-storage-export-directory"
            Layout.fillWidth: true
            selectByMouse: true
            placeholderText: "（留空 = 应用数据目录中的默认导出文件夹）"
            onTextChanged: panel.edit("exportDirectory", text)
            onEditingFinished: panel.edit("exportDirectory", text)
        }
        Button {
            objectName: "qml-tools-storage-browse"
            text: "浏览…"
            enabled: panel.toolsActions !== null
            onClicked: panel.browse()
        }
    }

    Item { Layout.fillHeight: true }
}
