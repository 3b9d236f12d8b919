pragma ComponentBehavior: Bound
import QtQuick

// The spectrum chart's hover read-out box: one text line per entry, the first as the title.
Rectangle {
    id: readout
    objectName: "qml-analysis-spectrum-hover-readout"

    required property var tokens
    property var lines: []

    color: readout.tokens.palette.panel
    border.color: readout.tokens.palette.stroke
    border.width: 1
    radius: 4
    width: hoverColumn.implicitWidth + 16
    height: hoverColumn.implicitHeight + 10
    Column {
        id: hoverColumn
        x: 8
        y: 5
        spacing: 2
        Repeater {
            model: readout.lines
            Text {
                required property string modelData
                required property int index
                objectName: "qml-analysis-spectrum-hover-line-" + index
                text: modelData
                font.family: readout.tokens.fontFamily
                font.pixelSize: 11
                font.weight: index === 0 ? Font.DemiBold : (index === 3 ? Font.Medium : Font.Normal)
                color: index === 0 ? readout.tokens.palette.textStrong
                       : (index === 3 ? readout.tokens.palette.primary600 : readout.tokens.palette.textBody)
            }
        }
    }
}
