pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "toolsValues.js" as V
import "../common/values.js" as Values

// Read-only version information; never dirty and never saved.
ToolsPanelFrame {
    id: panel
    objectName: "qml-tools-system-panel"
    title: "系统信息"
    note: "当前软件版本信息（只读）。"

    property QtObject bridge: null
    property var settings: ({})
    readonly property var draft: ({})
    readonly property string softwareVersion: bridge ? Values.text(bridge.softwareVersion) : ""
    readonly property string buildRevision: bridge ? Values.text(bridge.buildRevision) : ""

    function draftSnapshot() { return ({}) }
    function markSaved() {}
    function resetDraft(source) {}

    GridLayout {
        objectName: "qml-tools-system-info"
        columns: 2
        columnSpacing: 16
        rowSpacing: 8

        Label { text: "软件版本"; font.family: panel.tokens.fontFamily; color: panel.tokens.palette.textMuted }
        Label {
            objectName: "qml-tools-system-software-version"
            text: panel.softwareVersion
            font.family: panel.tokens.fontFamily
            color: panel.tokens.palette.textStrong
        }
        Label { text: "构建版本"; font.family: panel.tokens.fontFamily; color: panel.tokens.palette.textMuted }
        Label {
            objectName: "qml-tools-system-build-revision"
            text: panel.buildRevision.length > 0 ? panel.buildRevision : "本地构建"
            font.family: panel.tokens.fontFamily
            color: panel.tokens.palette.textStrong
        }
    }

    Item { Layout.fillHeight: true }
}
