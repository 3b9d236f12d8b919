pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import "../common/values.js" as Values

// The identification settings layer of the analysis page: the threshold slider and the advanced
// tuning fields over a backdrop, its card dragged by the title. It only reports what the user
// committed; the page runs the recomputation.
FocusScope {
    id: dialog
    objectName: "qml-analysis-identify-settings-dialog"

    required property var tokens
    property real identificationThreshold: 3.0
    property var advancedTuning: ({})
    property var tuningFields: []

    signal closeRequested()
    signal thresholdCommitted(real value)
    signal tuningFieldCommitted(var field, string input)
    signal tuningResetRequested()

    // The slider follows the handler's value again and the card is centred on each opening.
    function prepare() {
        thresholdSlider.value = identificationThreshold
        settingsCard.x = Math.round((width - settingsCard.width) / 2)
        settingsCard.y = Math.round((height - settingsCard.height) / 2)
    }

    function tuningValueText(field) {
        const v = advancedTuning[field.key]
        const n = Number(v)
        return String(v !== undefined && v !== null && v !== "" && isFinite(n) ? n : field.fallback)
    }

    Keys.onEscapePressed: dialog.closeRequested()

    Rectangle {
        anchors.fill: parent
        color: "#80000000"
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onClicked: dialog.closeRequested()
            onWheel: (wheel) => wheel.accepted = true
        }
    }

    Rectangle {
        id: settingsCard
        objectName: "qml-analysis-identify-settings-card"
        width: 460
        height: Math.min(560, dialog.height - 60)
        radius: dialog.tokens.radius.card
        color: dialog.tokens.palette.surface
        border.width: 1
        border.color: dialog.tokens.palette.stroke

        // Keeps clicks on the card from reaching the backdrop.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: (wheel) => wheel.accepted = true
        }

        Item {
            id: settingsTitleRow
            objectName: "qml-analysis-identify-settings-title"
            x: 16
            y: 10
            width: settingsCard.width - 32
            height: 28
            MouseArea {
                anchors.fill: parent
                anchors.rightMargin: 34
                cursorShape: Qt.SizeAllCursor
                property point pressPoint: Qt.point(0, 0)
                property point cardStart: Qt.point(0, 0)
                onPressed: (mouse) => {
                    pressPoint = mapToItem(dialog, mouse.x, mouse.y)
                    cardStart = Qt.point(settingsCard.x, settingsCard.y)
                }
                onPositionChanged: (mouse) => {
                    if (!pressed)
                        return
                    const p = mapToItem(dialog, mouse.x, mouse.y)
                    settingsCard.x = Values.clamp(cardStart.x + p.x - pressPoint.x, 0, Math.max(0, dialog.width - settingsCard.width))
                    settingsCard.y = Values.clamp(cardStart.y + p.y - pressPoint.y, 0, Math.max(0, dialog.height - settingsCard.height))
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "元素识别设置"
                font.family: dialog.tokens.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: dialog.tokens.palette.textStrong
            }
            AnalysisCloseButton {
                objectName: "qml-analysis-identify-settings-close"
                tokens: dialog.tokens
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                onActivated: dialog.closeRequested()
            }
        }

        Column {
            id: settingsTop
            x: 16
            y: settingsTitleRow.y + settingsTitleRow.height + 10
            width: settingsCard.width - 32
            spacing: 8

            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "识别阈值（σ 倍数）：峰高于背景噪声该倍数才判为有效峰。"
                font.family: dialog.tokens.fontFamily
                font.pixelSize: 12
                color: dialog.tokens.palette.textBody
            }
            Row {
                spacing: 10
                Slider {
                    id: thresholdSlider
                    objectName: "qml-analysis-threshold-slider"
                    width: settingsTop.width - 70
                    from: 1.0
                    to: 6.0
                    stepSize: 0.5
                    snapMode: Slider.SnapAlways
                    value: dialog.identificationThreshold
                    onPressedChanged: {
                        if (!pressed)
                            dialog.thresholdCommitted(value)
                    }
                }
                Text {
                    objectName: "qml-analysis-threshold-value"
                    anchors.verticalCenter: parent.verticalCenter
                    text: thresholdSlider.value.toFixed(1) + " σ"
                    font.family: dialog.tokens.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: dialog.tokens.palette.primary600
                }
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "提示：阈值越高识别越严格（漏峰更多），越低越灵敏（假峰更多）。修改后自动对当前对象重算。"
                font.family: dialog.tokens.fontFamily
                font.pixelSize: 11
                color: dialog.tokens.palette.textMuted
            }
            Rectangle {
                width: parent.width
                height: 1
                color: dialog.tokens.palette.stroke
            }
            Text {
                text: "高级调参（算法旋钮）"
                font.family: dialog.tokens.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: dialog.tokens.palette.textStrong
            }
        }

        Flickable {
            id: tuningScroll
            objectName: "qml-analysis-adv-tuning-scroll"
            x: 16
            y: settingsTop.y + settingsTop.height + 8
            width: settingsCard.width - 32
            height: Math.max(40, settingsCard.height - y - settingsBottom.height - 20)
            clip: true
            contentWidth: width
            contentHeight: tuningColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

            Column {
                id: tuningColumn
                width: tuningScroll.width - 10
                spacing: 6
                Repeater {
                    model: dialog.tuningFields
                    delegate: Row {
                        id: tuningRow
                        required property var modelData
                        spacing: 8
                        Text {
                            width: 120
                            anchors.verticalCenter: parent.verticalCenter
                            elide: Text.ElideRight
                            text: tuningRow.modelData.label
                            font.family: dialog.tokens.fontFamily
                            font.pixelSize: 12
                            color: dialog.tokens.palette.textBody
                        }
                        TextField {
                            id: tuningField
                            objectName: "qml-analysis-adv-" + tuningRow.modelData.key
                            width: 90
                            height: 30
                            text: dialog.tuningValueText(tuningRow.modelData)
                            font.family: dialog.tokens.fontFamily
                            font.pixelSize: 12
                            selectByMouse: true
                            onAccepted: dialog.tuningFieldCommitted(tuningRow.modelData, text)
                            onActiveFocusChanged: {
                                if (!activeFocus)
                                    dialog.tuningFieldCommitted(tuningRow.modelData, text)
                            }
                        }
                        Text {
                            width: tuningColumn.width - 120 - 90 - 16
                            anchors.verticalCenter: parent.verticalCenter
                            wrapMode: Text.Wrap
                            text: tuningRow.modelData.hint
                            font.family: dialog.tokens.fontFamily
                            font.pixelSize: 11
                            color: dialog.tokens.palette.textMuted
                        }
                    }
                }
            }
        }

        Column {
            id: settingsBottom
            x: 16
            y: settingsCard.height - height - 12
            width: settingsCard.width - 32
            spacing: 8
            Rectangle {
                id: resetTuning
                objectName: "qml-analysis-adv-tuning-reset"
                width: 96
                height: 28
                radius: dialog.tokens.radius.control
                color: resetArea.containsMouse ? dialog.tokens.palette.primary50 : dialog.tokens.palette.surface
                border.width: 1
                border.color: resetArea.containsMouse ? dialog.tokens.palette.primary300 : dialog.tokens.palette.stroke
                Text {
                    anchors.centerIn: parent
                    text: "恢复默认"
                    font.family: dialog.tokens.fontFamily
                    font.pixelSize: 12
                    color: resetArea.containsMouse ? dialog.tokens.palette.primary600 : dialog.tokens.palette.textBody
                }
                MouseArea {
                    id: resetArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: dialog.tuningResetRequested()
                }
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "提示：这些是算法调优旋钮，默认即物理正确。探测器峰宽仅在数据峰宽明显偏离默认时调整（真机别乱调）；χ² 偏大先查计数是否足够。修改后自动对当前对象重算。"
                font.family: dialog.tokens.fontFamily
                font.pixelSize: 11
                color: dialog.tokens.palette.textMuted
            }
        }
    }
}
