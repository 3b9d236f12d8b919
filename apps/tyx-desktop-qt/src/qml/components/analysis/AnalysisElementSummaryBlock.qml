pragma ComponentBehavior: Bound
import QtQuick

// One summary of the element selection: a title with its colour dot over the symbols it lists.
Rectangle {
    id: block

    required property var tokens
    property string title: ""
    property var symbols: []
    // The symbols as the panel writes them.
    property string symbolsText: ""
    property string emptyText: ""
    property string dotColor: ""

    height: 72
    radius: block.tokens.radius.control
    color: block.tokens.palette.neutral50
    border.width: 1
    border.color: block.tokens.palette.strokeSubtle
    Row {
        x: 10
        y: 8
        spacing: 6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: block.dotColor
        }
        Text {
            text: block.title
            font.family: block.tokens.fontFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: block.tokens.palette.textStrong
        }
    }
    Text {
        objectName: block.objectName + "-text"
        x: 10
        y: 30
        width: block.width - 20
        text: block.symbols.length > 0 ? block.symbolsText : block.emptyText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        font.family: block.tokens.fontFamily
        font.pixelSize: 11
        color: block.symbols.length > 0 ? block.tokens.palette.textBody : block.tokens.palette.textFaint
    }
}
