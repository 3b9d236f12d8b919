pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The tools page's footer: the status of the shown panel, "恢复默认" and "保存".
Rectangle {
    id: footer
    objectName: "qml-tools-action-footer"
    required property var tokens
    property string statusText: ""
    property bool dirty: false
    property bool saveEnabled: false
    property bool resetEnabled: false

    signal saveRequested()
    signal resetRequested()

    readonly property string shownStatus: statusText.length > 0 ? statusText
        : dirty ? "有未保存修改，点「保存」写入设置" : "与已保存设置一致（本页修改需点「保存」生效）"

    implicitHeight: 54
    radius: tokens.radius.panel
    color: tokens.palette.surface
    border.width: 1
    border.color: tokens.palette.stroke

    RowLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        Label {
            objectName: "qml-tools-footer-status"
            Layout.fillWidth: true
            text: footer.shownStatus
            elide: Text.ElideRight
            font.family: footer.tokens.fontFamily
            font.pixelSize: 12
            color: footer.dirty ? footer.tokens.palette.warning600 : footer.tokens.palette.textMuted
        }

        Button {
            id: resetButton
            objectName: "qml-tools-reset-button"
            text: "恢复默认"
            enabled: footer.resetEnabled
            font.family: footer.tokens.fontFamily
            font.pixelSize: 13
            onClicked: footer.resetRequested()
        }

        // A disabled button takes no hover: the tip follows a handler on the button's holder.
        Item {
            implicitWidth: saveButton.implicitWidth
            implicitHeight: saveButton.implicitHeight
            HoverHandler { id: saveHover }

            Button {
                id: saveButton
                objectName: "qml-tools-save-button"
                anchors.fill: parent
                text: "保存"
                enabled: footer.saveEnabled
                highlighted: footer.dirty
                font.family: footer.tokens.fontFamily
                font.pixelSize: 13
                onClicked: footer.saveRequested()
            }

            ToolTip {
                objectName: "qml-tools-save-tooltip"
                visible: !saveButton.enabled && saveHover.hovered
                delay: 200
                text: "当前无未保存修改"
            }
        }
    }
}
