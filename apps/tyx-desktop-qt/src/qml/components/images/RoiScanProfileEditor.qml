pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../common/values.js" as Values

// The ROI information and rename dialog, opened from an ROI row's menu. Acquisition parameters
// are shown, not edited: they are the per-kind defaults of the acquisition page.
Item {
    id: root
    required property var tokens
    property string roiId: ""
    property string roiName: ""
    property string roiType: ""
    property string roiDetail: ""
    property string dwellText: ""
    property string sampleText: ""
    readonly property alias opened: dialog.opened

    signal renameRequested(string roiId, string name)

    function openFor(roi) {
        const r = roi || {}
        roiId = Values.text(r.roiId)
        roiName = Values.text(r.name)
        roiType = Values.text(r.type)
        roiDetail = Values.text(r.detail)
        dwellText = Values.text(r.effectiveDwellText)
        sampleText = Values.text(r.effectiveSampleText)
        nameField.text = roiName
        dialog.open()
    }
    function apply() {
        const name = nameField.text.trim()
        if (name !== "" && name !== roiName)
            renameRequested(roiId, name)
        dialog.close()
    }

    Dialog {
        id: dialog
        objectName: "qml-roi-scan-profile-dialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 400
        padding: 18
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        title: "ROI 信息与重命名"
        background: Rectangle {
            radius: root.tokens.radius.panel
            color: root.tokens.palette.surface
            border.width: 1
            border.color: root.tokens.palette.stroke
        }
        header: Text {
            leftPadding: 18
            topPadding: 16
            text: dialog.title
            font.family: root.tokens.fontFamily
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: root.tokens.palette.textStrong
        }

        contentItem: ColumnLayout {
            spacing: 12

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: infoColumn.implicitHeight + 24
                radius: root.tokens.radius.control
                color: root.tokens.palette.neutral50
                border.width: 1
                border.color: root.tokens.palette.strokeSubtle

                ColumnLayout {
                    id: infoColumn
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 8

                    Text {
                        text: "名称"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 12
                        color: root.tokens.palette.textFaint
                    }
                    TextField {
                        id: nameField
                        objectName: "qml-roi-scan-profile-name"
                        Layout.fillWidth: true
                        placeholderText: "ROI 名称"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 13
                        onAccepted: root.apply()
                    }
                    GridLayout {
                        Layout.fillWidth: true
                        columns: 2
                        columnSpacing: 12
                        rowSpacing: 6
                        Repeater {
                            model: [
                                { label: "类型", value: root.roiType },
                                { label: "位置/尺寸", value: root.roiDetail },
                                { label: "驻留", value: root.dwellText },
                                { label: "采样", value: root.sampleText }
                            ]
                            ColumnLayout {
                                id: summaryCell
                                required property var modelData
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                spacing: 2
                                Text {
                                    text: summaryCell.modelData.label
                                    font.family: root.tokens.fontFamily
                                    font.pixelSize: 11
                                    color: root.tokens.palette.textFaint
                                }
                                Text {
                                    Layout.fillWidth: true
                                    elide: Text.ElideRight
                                    text: summaryCell.modelData.value !== "" ? modelData.value : "—"
                                    font.family: root.tokens.fontFamily
                                    font.pixelSize: 13
                                    color: root.tokens.palette.textStrong
                                }
                            }
                        }
                    }
                }
            }

            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "采集参数（驻留/采样/步距）为该类型全局默认，在采集页调整并对当次采集生效；不绑定单个 ROI。"
                font.family: root.tokens.fontFamily
                font.pixelSize: 11
                color: root.tokens.palette.textMuted
            }

            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                Button {
                    objectName: "qml-roi-scan-profile-cancel"
                    text: "取消"
                    onClicked: dialog.close()
                }
                Button {
                    objectName: "qml-roi-scan-profile-apply"
                    text: "应用"
                    highlighted: true
                    onClicked: root.apply()
                }
            }
        }
    }
}
