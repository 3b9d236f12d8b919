pragma ComponentBehavior: Bound
import QtQuick

// The analysis page's row of tool buttons; a click names the tool, the page acts on it.
Item {
    id: root
    objectName: "qml-analysis-tools-bar"

    // Optional here: without tokens the same colours are used as fixed values.
    property var tokens: null
    property var tools: [
        { actionId: "element-selection", label: "周期表", icon: "⊞" },
        { actionId: "identify-settings", label: "元素识别设置", icon: "⚙" },
        { actionId: "compare-analysis", label: "比对分析", icon: "⇆" },
        { actionId: "export-spectrum", label: "导出谱数据", icon: "⭳" },
        { actionId: "import-spectrum", label: "导入谱", icon: "⭱" },
        { actionId: "export-results", label: "导出结果", icon: "↓" }
    ]

    signal toolTriggered(string actionId)

    readonly property var fallbackPalette: ({
        surface: "#FFFFFF", stroke: "#E2E8F0", textMuted: "#64748B", textBody: "#334155",
        primary50: "#E8F4FD", primary300: "#5EB9EE", primary600: "#1565C0"
    })
    readonly property string fontFamily: tokens && tokens.fontFamily ? tokens.fontFamily : "Arial"
    readonly property int fastMs: tokens && tokens.motion ? tokens.motion.fast : 120

    function colour(key) {
        const palette = tokens && tokens.palette ? tokens.palette : null
        return palette && palette[key] !== undefined ? palette[key] : fallbackPalette[key]
    }

    implicitHeight: 30
    implicitWidth: row.implicitWidth

    Row {
        id: row
        spacing: 8
        Repeater {
            model: root.tools
            Rectangle {
                id: button
                required property var modelData
                objectName: "qml-analysis-tool-" + modelData.actionId
                readonly property bool hovered: area.containsMouse
                height: 30
                width: content.implicitWidth + 22
                radius: root.tokens && root.tokens.radius ? root.tokens.radius.control : 6
                color: hovered ? root.colour("primary50") : root.colour("surface")
                border.width: 1
                border.color: hovered ? root.colour("primary300") : root.colour("stroke")
                Behavior on color { ColorAnimation { duration: root.fastMs; easing.type: Easing.OutCubic } }
                Behavior on border.color { ColorAnimation { duration: root.fastMs; easing.type: Easing.OutCubic } }
                Row {
                    id: content
                    anchors.centerIn: parent
                    spacing: 6
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: button.modelData.icon
                        font.family: "sans-serif"
                        font.pixelSize: 14
                        color: button.hovered ? root.colour("primary600") : root.colour("textMuted")
                        Behavior on color { ColorAnimation { duration: root.fastMs; easing.type: Easing.OutCubic } }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: button.modelData.label
                        font.family: root.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: button.hovered ? root.colour("primary600") : root.colour("textBody")
                        Behavior on color { ColorAnimation { duration: root.fastMs; easing.type: Easing.OutCubic } }
                    }
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.toolTriggered(button.modelData.actionId)
                }
            }
        }
    }
}
