pragma ComponentBehavior: Bound
import QtQuick

// The five steps from a new project to a report. In static mode the first step is drawn as
// current without its caption and nothing reacts to clicks.
Rectangle {
    id: root
    objectName: "qml-projects-workflow-progress"
    required property var tokens
    property var workflowProgress: []
    property bool staticRoadmap: false

    signal navigateRequested(string page)

    readonly property var steps: [
        { stepId: "describe-sample", label: "建项目", page: "" },
        { stepId: "acquire-image-roi", label: "采图 · 圈选", page: "images" },
        { stepId: "collect-spectrum", label: "采集能谱", page: "acquisition" },
        { stepId: "analyze-confirm", label: "分析 · 确认", page: "analysis" },
        { stepId: "generate-report", label: "生成报告", page: "reportCenter" }
    ]

    function stepStatus(stepId) {
        const entries = Array.isArray(workflowProgress) ? workflowProgress : []
        for (const entry of entries) {
            if (entry && entry.stepId === stepId) {
                const status = entry.status
                return status === undefined || status === null || String(status) === "" ? "pending" : String(status)
            }
        }
        return stepId === "describe-sample" ? "current" : "pending"
    }

    implicitHeight: 78
    radius: tokens.radius.panel
    color: tokens.palette.surface
    border.width: 1
    border.color: tokens.palette.stroke

    Row {
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        Repeater {
            model: root.steps
            delegate: Item {
                id: cell
                required property var modelData
                required property int index
                readonly property string status: root.stepStatus(modelData.stepId)
                readonly property bool done: status === "done"
                readonly property bool current: status === "current"
                readonly property bool clickable: !root.staticRoadmap && modelData.page !== ""
                objectName: "qml-projects-workflow-step-" + modelData.stepId
                width: (root.width - 36) / root.steps.length
                height: root.height

                Rectangle {
                    id: leftConnector
                    visible: cell.index > 0
                    x: 0
                    width: 18
                    height: 2
                    y: circle.y + circle.height / 2 - 1
                    color: cell.done || cell.current ? root.tokens.palette.primary300 : root.tokens.palette.stroke
                }
                Rectangle {
                    id: circle
                    objectName: "qml-projects-workflow-circle-" + cell.modelData.stepId
                    x: 18 + 6
                    y: 14 + (30 - height) / 2
                    width: cell.current ? 30 : 26
                    height: width
                    radius: width / 2
                    color: cell.current ? root.tokens.palette.primary600
                           : cell.done ? root.tokens.palette.success500 : root.tokens.palette.surface
                    border.width: cell.current || cell.done ? 0 : 1
                    border.color: root.tokens.palette.stroke
                    Text {
                        anchors.centerIn: parent
                        text: cell.done ? "✓" : String(cell.index + 1)
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: cell.current || cell.done ? "white" : root.tokens.palette.textMuted
                    }
                }
                Text {
                    id: label
                    anchors.left: circle.right
                    anchors.leftMargin: 8
                    anchors.verticalCenter: circle.verticalCenter
                    text: cell.modelData.label
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 13
                    font.weight: cell.current ? Font.DemiBold : Font.Normal
                    color: cell.current ? root.tokens.palette.primary600
                           : cell.done ? root.tokens.palette.textStrong : root.tokens.palette.textMuted
                }
                Text {
                    objectName: "qml-projects-workflow-caption-" + cell.modelData.stepId
                    visible: cell.current && !root.staticRoadmap
                    anchors.horizontalCenter: circle.horizontalCenter
                    anchors.top: circle.bottom
                    anchors.topMargin: 4
                    text: "当前步骤"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 10
                    color: root.tokens.palette.primary400
                }
                Rectangle {
                    visible: cell.index < root.steps.length - 1
                    anchors.left: label.right
                    anchors.leftMargin: 8
                    anchors.right: parent.right
                    y: circle.y + circle.height / 2 - 1
                    height: 2
                    color: cell.done ? root.tokens.palette.primary300 : root.tokens.palette.stroke
                }
                MouseArea {
                    objectName: "qml-projects-workflow-tap-" + cell.modelData.stepId
                    anchors.fill: parent
                    enabled: cell.clickable
                    cursorShape: cell.clickable ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: root.navigateRequested(cell.modelData.page)
                }
            }
        }
    }
}
