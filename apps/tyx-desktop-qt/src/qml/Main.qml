import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    width: 1280
    height: 800
    visible: true
    title: "TYX"

    Label {
        anchors.centerIn: parent
        text: "TYX"
        font.pixelSize: 32
    }
}
