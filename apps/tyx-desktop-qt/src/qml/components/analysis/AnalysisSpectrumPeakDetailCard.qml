pragma ComponentBehavior: Bound
import QtQuick

// The card of a clicked peak label: element and line, channel, energy and width; the host places it.
Rectangle {
    id: detailCard
    objectName: "qml-analysis-spectrum-peak-detail"

    required property var tokens
    property var detail: null

    signal closeRequested()

    visible: !!detail
    width: detailColumn.implicitWidth + 20
    height: detailColumn.implicitHeight + 14
    color: detailCard.tokens.palette.panel
    border.color: "#FF2D95"
    border.width: 1
    radius: 6
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
        onDoubleClicked: {}
    }
    Column {
        id: detailColumn
        x: 10
        y: 7
        spacing: 3
        Row {
            spacing: 12
            Text {
                objectName: "qml-analysis-spectrum-peak-detail-title"
                text: detailCard.detail ? (detailCard.detail.element + " " + detailCard.detail.detailLine).trim() : ""
                font.family: detailCard.tokens.fontFamily
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: "#FF2D95"
            }
            Text {
                objectName: "qml-analysis-spectrum-peak-detail-close"
                text: "✕"
                font.family: detailCard.tokens.fontFamily + ", sans-serif"
                font.pixelSize: 12
                color: detailCard.tokens.palette.textMuted
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -4
                    cursorShape: Qt.PointingHandCursor
                    onClicked: detailCard.closeRequested()
                    onDoubleClicked: detailCard.closeRequested()
                }
            }
        }
        Text {
            objectName: "qml-analysis-spectrum-peak-detail-channel"
            text: detailCard.detail ? "谱峰位置  道址 " + detailCard.detail.detailChannel : ""
            font.family: detailCard.tokens.fontFamily
            font.pixelSize: 11
            color: detailCard.tokens.palette.textBody
        }
        Text {
            objectName: "qml-analysis-spectrum-peak-detail-energy"
            text: detailCard.detail ? "能量  " + Number(detailCard.detail.detailEnergy).toFixed(3) + " keV" : ""
            font.family: detailCard.tokens.fontFamily
            font.pixelSize: 11
            color: detailCard.tokens.palette.textBody
        }
        Text {
            objectName: "qml-analysis-spectrum-peak-detail-fwhm"
            text: detailCard.detail ? "半高宽  " + Number(detailCard.detail.detailFwhm).toFixed(1) + " eV" : ""
            font.family: detailCard.tokens.fontFamily
            font.pixelSize: 11
            color: detailCard.tokens.palette.textBody
        }
    }
}
