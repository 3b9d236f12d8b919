pragma ComponentBehavior: Bound
import QtQuick

// The card of the element picked on the periodic table: its symbol and state, and the buttons
// that change the state. It reports the chosen state; the panel applies it.
Rectangle {
    id: selectedCard
    objectName: "qml-analysis-selected-element-card"

    required property var tokens
    property string symbol: ""
    property string userState: "unselected"
    property var style: ({})
    property var stateStyles: ({})
    property string stateLabel: ""
    readonly property bool candidate: userState !== "unselected"

    signal stateChosen(string state)

    // A card button lettered and bordered in its target state's colours, filled with them under
    // the mouse.
    component CardButton: Rectangle {
        id: cardButton
        property string label: ""
        property string fillColor: "#FFFFFF"
        property string lineColor: ""
        property string textColor: ""
        property string hoverColor: fillColor
        signal activated()
        height: 24
        width: cardButtonText.implicitWidth + 16
        radius: 4
        color: cardButtonArea.containsMouse ? hoverColor : fillColor
        border.width: 1
        border.color: lineColor
        Text {
            id: cardButtonText
            anchors.centerIn: parent
            text: cardButton.label
            font.family: selectedCard.tokens.fontFamily
            font.pixelSize: 11
            color: cardButton.textColor
        }
        MouseArea {
            id: cardButtonArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: cardButton.activated()
        }
    }

    width: 208
    height: 116
    radius: selectedCard.tokens.radius.card
    color: style.fill
    border.width: 1
    border.color: style.border

    Text {
        objectName: "qml-analysis-selected-element-symbol"
        x: 12
        y: 8
        text: selectedCard.symbol
        font.family: selectedCard.tokens.fontFamily
        font.pixelSize: 24
        font.bold: true
        color: selectedCard.style.text
    }
    Text {
        objectName: "qml-analysis-selected-element-state"
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: 16
        text: selectedCard.stateLabel
        font.family: selectedCard.tokens.fontFamily
        font.pixelSize: 11
        color: selectedCard.style.text
    }
    Row {
        x: 12
        y: 50
        spacing: 6
        visible: selectedCard.candidate
        CardButton {
            objectName: "qml-analysis-selcard-include"
            label: "包含"
            lineColor: selectedCard.stateStyles.include.border
            textColor: selectedCard.stateStyles.include.text
            hoverColor: selectedCard.stateStyles.include.fill
            onActivated: selectedCard.stateChosen("include")
        }
        CardButton {
            objectName: "qml-analysis-selcard-exclude"
            label: "排除"
            lineColor: selectedCard.stateStyles.exclude.border
            textColor: selectedCard.stateStyles.exclude.text
            hoverColor: selectedCard.stateStyles.exclude.fill
            onActivated: selectedCard.stateChosen("exclude")
        }
    }
    CardButton {
        objectName: "qml-analysis-selcard-restore"
        x: 12
        y: 82
        label: selectedCard.candidate ? "✕ 移出选择" : "＋ 加入选择"
        lineColor: selectedCard.tokens.palette.primary500
        textColor: selectedCard.tokens.palette.primary600
        hoverColor: selectedCard.tokens.palette.primary50
        onActivated: selectedCard.stateChosen(selectedCard.candidate ? "unselected" : "include")
    }
}
