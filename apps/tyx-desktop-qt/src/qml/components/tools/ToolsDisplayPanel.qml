pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "toolsValues.js" as V

// The display category: command history, the acquisition view's refresh interval and the
// preferred image resolution.
ToolsPanelFrame {
    id: panel
    objectName: "qml-tools-display-panel"
    title: "显示设置"
    note: "采集视图刷新节奏与图像分辨率偏好，保存后写入 settings.xml。"

    property var settings: ({})
    property var draft: ({})
    readonly property var resolutions: [512, 1024, 2048, 4096]

    function buildDraft(source) {
        return {
            showCommandHistory: V.settingOr(source, "showCommandHistory", false),
            refreshIntervalMs: V.settingOr(source, "refreshIntervalMs", 1000),
            preferredResolution: V.settingOr(source, "preferredResolution", 1024)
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
        historyBox.checked = draft.showCommandHistory === true
        refreshField.text = String(draft.refreshIntervalMs)
        const index = resolutions.indexOf(Number(draft.preferredResolution))
        resolutionBox.currentIndex = index >= 0 ? index : 0
    }

    // A save of another category republishes every category: a draft being edited stays.
    onSettingsChanged: if (!dirty) resetDraft(settings)
    Component.onCompleted: resetDraft(settings)

    CheckBox {
        id: historyBox
        objectName: "qml-tools-display-command-history"
        text: "显示命令历史"
        font.family: panel.tokens.fontFamily
        onToggled: panel.edit("showCommandHistory", checked)
    }

    GridLayout {
        columns: 2
        columnSpacing: 12
        rowSpacing: 8

        Label { text: "刷新间隔(ms)"; font.family: panel.tokens.fontFamily; color: panel.tokens.palette.textBody }
        TextField {
            id: refreshField
            objectName: "qml-tools-display-refresh-interval"
            Layout.preferredWidth: 176
            selectByMouse: true
            // Digits only: a locale-aware validator would take "1.500" as fifteen hundred.
            validator: RegularExpressionValidator { regularExpression: /[0-9]{1,5}/ }
            onEditingFinished: {
                const value = Number(text)
                if (value >= 100 && value <= 60000)
                    panel.edit("refreshIntervalMs", value)
                else
                    panel.showDraft()
            }
        }

        Label { text: "首选图像分辨率"; font.family: panel.tokens.fontFamily; color: panel.tokens.palette.textBody }
        ComboBox {
            id: resolutionBox
            objectName: "qml-tools-display-preferred-resolution"
            Layout.preferredWidth: 176
            model: panel.resolutions
            onActivated: (index) => panel.edit("preferredResolution", panel.resolutions[index])
        }
    }

    Item { Layout.fillHeight: true }
}
