import QtQuick

// The images page's notice at the top: a failure in the danger colour and for longer; a click
// dismisses it.
Rectangle {
    id: toast
    objectName: "qml-images-quick-action-toast"

    required property var tokens
    property string text: ""
    property bool isError: false
    property real wrapWidth: 440

    signal dismissed()

    // Shows the current text for its full time again.
    function restart() { toastTimer.restart() }

    width: Math.min(toastMetrics.implicitWidth, wrapWidth) + 32
    height: toastLabel.implicitHeight + 22
    radius: toast.tokens.radius.control
    color: toast.isError ? toast.tokens.palette.danger600 : toast.tokens.palette.primary500
    border.width: 1
    border.color: toast.isError ? toast.tokens.palette.danger500 : toast.tokens.palette.primary300
    opacity: toast.text !== "" ? 0.95 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 160 } }
    Text {
        id: toastMetrics
        visible: false
        text: toast.text
        font: toastLabel.font
    }
    Text {
        id: toastLabel
        objectName: "qml-images-quick-action-toast-text"
        x: 16
        y: 11
        width: parent.width - 32
        text: toast.text
        wrapMode: Text.Wrap
        color: "#FFFFFF"
        font.family: toast.tokens.fontFamily
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }
    MouseArea {
        objectName: "qml-images-quick-action-toast-dismiss"
        anchors.fill: parent
        enabled: toast.text !== ""
        onClicked: toast.dismissed()
    }
    Timer {
        id: toastTimer
        objectName: "qml-images-quick-action-toast-timer"
        // A failure, or a notice that names a file (a path to read), stays as long as the reader needs.
        interval: toast.isError || toast.text.indexOf("/") >= 0 ? 8000 : 2400
        onTriggered: toast.dismissed()
    }
}
