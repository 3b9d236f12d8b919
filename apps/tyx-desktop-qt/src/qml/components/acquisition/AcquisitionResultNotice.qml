pragma ComponentBehavior: Bound
import QtQuick
import "../common/values.js" as Values

// What became of the measured data, from the acquisition handler: a run that ended early, a
// save that failed. While spectra are held in memory only it offers to save them again, and for
// a partial run held over a complete spectrum to replace it or to drop the partial one.
Rectangle {
    id: root
    objectName: "qml-acquisition-result-notice"

    required property var tokens
    property QtObject actions: null

    readonly property string text: actions ? Values.text(actions.resultNotice) : ""
    readonly property bool unsaved: !!actions && actions.hasUnsavedResults === true
    readonly property bool heldPartials: !!actions && actions.hasHeldPartialResults === true

    visible: text !== "" || unsaved
    implicitHeight: visible ? content.implicitHeight + 16 : 0
    radius: tokens.radius.control
    color: unsaved ? tokens.palette.danger50 : tokens.palette.warning50
    border.width: 1
    border.color: unsaved ? tokens.palette.danger500 : tokens.palette.warning200

    component NoticeButton: Rectangle {
        id: button
        property string label: ""
        signal clicked()
        width: buttonText.implicitWidth + 20
        height: 26
        radius: root.tokens.radius.control
        color: buttonArea.containsMouse ? root.tokens.palette.primary100 : root.tokens.palette.surface
        border.width: 1
        border.color: root.tokens.palette.stroke
        Text {
            id: buttonText
            anchors.centerIn: parent
            text: button.label
            font.family: root.tokens.fontFamily
            font.pixelSize: 12
            color: root.tokens.palette.textStrong
        }
        MouseArea {
            id: buttonArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: button.clicked()
        }
    }

    Column {
        id: content
        x: 8
        y: 8
        width: parent.width - 16
        spacing: 6

        Text {
            objectName: "qml-acquisition-result-notice-text"
            width: parent.width
            // A held partial run is on disk beside the complete result, not in memory only (its
            // notice may have been cleared since, by reopening the project).
            text: root.text !== "" ? root.text
                  : root.heldPartials ? "有未完成采集的部分谱保存在完整谱图旁，未覆盖它：点击“保存部分谱”替换完整谱图，或“放弃部分谱”。"
                  : "有未保存的谱图，仅保留在内存中。"
            wrapMode: Text.WordWrap
            font.family: root.tokens.fontFamily
            font.pixelSize: 12
            color: root.unsaved ? root.tokens.palette.danger600 : root.tokens.palette.warning600
        }
        Flow {
            width: parent.width
            spacing: 6
            visible: root.unsaved
            NoticeButton {
                objectName: "qml-acquisition-result-notice-retry"
                label: root.heldPartials ? "保存部分谱" : "重试保存"
                onClicked: if (Values.hasMethod(root.actions, "retrySave")) root.actions.retrySave()
            }
            NoticeButton {
                objectName: "qml-acquisition-result-notice-discard"
                visible: root.heldPartials
                label: "放弃部分谱"
                onClicked: if (Values.hasMethod(root.actions, "discardHeldPartials")) root.actions.discardHeldPartials()
            }
            // For a project whose folder went away: the project and what is held go to a new folder.
            NoticeButton {
                objectName: "qml-acquisition-result-notice-save-elsewhere"
                visible: !root.heldPartials
                label: "另存到其他文件夹…"
                onClicked: if (Values.hasMethod(root.actions, "saveElsewhere")) root.actions.saveElsewhere()
            }
        }
    }
}
