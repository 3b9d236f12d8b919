pragma ComponentBehavior: Bound
import QtQuick

// Start and stop, the object the run is for, the element selection and a few tips.
Rectangle {
    id: root
    objectName: "qml-acquisition-control-panel"

    required property var tokens
    property bool acquiring: false
    property string selectedObjectName: ""
    // Why the last start did not run; empty when it ran or nothing was tried.
    property string refusalText: ""
    // The acquisition handler, for the notice of what became of the measured data.
    property QtObject actions: null

    signal startRequested()
    signal stopRequested()
    signal openElementSelectionRequested()

    readonly property string scopeText: selectedObjectName === "" ? ""
        : (acquiring ? "正在采集：" : "将采集：") + selectedObjectName + "（当前选中对象）"

    color: tokens.palette.surface
    border.color: tokens.palette.stroke
    border.width: 1
    radius: tokens.radius.panel

    // A 16 × 16 glyph in the text colour: "play", "stop" or "grid".
    component Glyph: Canvas {
        id: glyph
        property string shape: "play"
        property color colour: "#FFFFFF"
        width: 16
        height: 16
        onColourChanged: requestPaint()
        onShapeChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.strokeStyle = colour
            ctx.fillStyle = colour
            ctx.lineWidth = 1.6
            if (shape === "grid") {
                for (const [x, y] of [[2.5, 2.5], [9.7, 2.5], [2.5, 9.7], [9.7, 9.7]])
                    ctx.strokeRect(x, y, 3.8, 3.8)
                return
            }
            ctx.beginPath()
            ctx.arc(8, 8, 7, 0, Math.PI * 2)
            ctx.stroke()
            if (shape === "stop") {
                ctx.fillRect(8 - 2.4, 8 - 2.4, 4.8, 4.8)
            } else {
                ctx.beginPath()
                ctx.moveTo(6.3, 4.8)
                ctx.lineTo(11.2, 8)
                ctx.lineTo(6.3, 11.2)
                ctx.closePath()
                ctx.fill()
            }
        }
    }

    Column {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        AcquisitionPanelTitle {
            tokens: root.tokens
            text: "采集控制"
        }

        Rectangle {
            id: mainButton
            objectName: "qml-acquisition-start-button"
            readonly property string text: root.acquiring ? "停止采集" : "开始采集"
            readonly property color normal: root.acquiring ? root.tokens.palette.danger500 : root.tokens.palette.info600
            readonly property color hover: root.acquiring ? root.tokens.palette.danger600 : root.tokens.palette.info700
            width: parent.width
            height: 40
            radius: root.tokens.radius.control
            color: mainArea.pressed ? Qt.darker(normal, 1.08) : mainArea.containsMouse ? hover : normal
            Row {
                anchors.centerIn: parent
                spacing: 8
                Glyph {
                    anchors.verticalCenter: parent.verticalCenter
                    shape: root.acquiring ? "stop" : "play"
                    colour: "#FFFFFF"
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: mainButton.text
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: "#FFFFFF"
                }
            }
            MouseArea {
                id: mainArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.acquiring ? root.stopRequested() : root.startRequested()
            }
        }

        Text {
            objectName: "qml-acquisition-start-scope-hint"
            width: parent.width
            visible: root.scopeText !== ""
            text: root.scopeText
            elide: Text.ElideRight
            font.family: root.tokens.fontFamily
            font.pixelSize: 12
            color: root.tokens.palette.textMuted
        }

        Text {
            objectName: "qml-acquisition-start-refused-hint"
            width: parent.width
            visible: root.refusalText !== ""
            text: root.refusalText
            wrapMode: Text.WordWrap
            font.family: root.tokens.fontFamily
            font.pixelSize: 12
            color: root.tokens.palette.danger600
        }

        AcquisitionResultNotice {
            width: parent.width
            tokens: root.tokens
            actions: root.actions
        }

        Rectangle {
            id: selectionButton
            objectName: "qml-acquisition-element-selection-button"
            width: parent.width
            height: 34
            radius: root.tokens.radius.control
            color: selectionArea.containsMouse ? root.tokens.palette.primary100 : root.tokens.palette.primary50
            Row {
                anchors.centerIn: parent
                spacing: 8
                Glyph {
                    anchors.verticalCenter: parent.verticalCenter
                    shape: "grid"
                    colour: root.tokens.palette.primary700
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "元素选择"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: root.tokens.palette.primary700
                }
            }
            MouseArea {
                id: selectionArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.openElementSelectionRequested()
            }
        }

        Rectangle {
            width: parent.width
            height: Math.max(126, tipsColumn.implicitHeight + 20)
            radius: root.tokens.radius.card
            color: root.tokens.palette.panelAlt
            border.color: root.tokens.palette.strokeSubtle
            border.width: 1
            Column {
                id: tipsColumn
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 6
                Text {
                    text: "提示"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: root.tokens.palette.textBody
                }
                Repeater {
                    model: ["• 请选择分析对象后开始采集。", "• 采集中可实时查看谱图和计数率。", "• 采集完成后将自动进入下一步。"]
                    delegate: Text {
                        required property string modelData
                        width: tipsColumn.width
                        text: modelData
                        wrapMode: Text.WordWrap
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 12
                        color: root.tokens.palette.textMuted
                    }
                }
            }
        }
    }
}
