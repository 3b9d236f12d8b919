import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The report's content tree: the document sections, then three choices per analysis object.
Rectangle {
    id: root
    objectName: "qml-report-content-pane"
    required property var tokens
    property var sections: []
    property var objectChoices: []

    signal sectionToggled(string sectionId, bool checked)
    signal objectFlagToggled(string objectId, string key, bool checked)
    signal addContentRequested()

    readonly property var objectKeys: ["spectrum", "elementTable", "elementMap"]
    readonly property var documentSections: (Array.isArray(sections) ? sections : [])
        .filter(s => s && ["spectrum", "elements", "map"].indexOf(s.id) < 0)

    color: tokens.palette.surface
    radius: tokens.radius.panel
    border.color: tokens.palette.stroke

    function flagLabel(key) {
        return ({ spectrum: "谱图与结果", elementTable: "元素含量表", elementMap: "元素分布图" })[key]
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            spacing: 6
            Text {
                text: "报告内容"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                font.family: root.tokens.fontFamily
                color: root.tokens.palette.primary600
            }
            Rectangle {
                width: 16
                height: 16
                radius: 8
                color: root.tokens.palette.primary50
                border.color: root.tokens.palette.primary200
                Text {
                    anchors.centerIn: parent
                    text: "i"
                    font.pixelSize: 10
                    font.family: root.tokens.fontFamily
                    color: root.tokens.palette.primary600
                }
            }
        }

        ListView {
            id: contentList
            objectName: "qml-report-content-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
            model: root.documentSections
            delegate: Item {
                id: sectionRow
                required property var modelData
                width: contentList.width
                height: 42
                RowLayout {
                    anchors.fill: parent
                    spacing: 6
                    CheckBox {
                        objectName: "qml-report-section-" + String(sectionRow.modelData.id)
                        checked: sectionRow.modelData.checked === true
                        onToggled: root.sectionToggled(String(sectionRow.modelData.id), checked)
                    }
                    Text {
                        text: String(sectionRow.modelData.icon)
                        font.pixelSize: 14
                        font.family: root.tokens.fontFamily
                        color: root.tokens.palette.primary500
                    }
                    Text {
                        Layout.fillWidth: true
                        text: String(sectionRow.modelData.label)
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        font.family: root.tokens.fontFamily
                        color: root.tokens.palette.textBody
                        elide: Text.ElideRight
                    }
                }
            }
            footer: Column {
                width: contentList.width
                Repeater {
                    model: Array.isArray(root.objectChoices) ? root.objectChoices : []
                    delegate: Column {
                        id: objectGroup
                        required property var modelData
                        width: contentList.width
                        Rectangle {
                            width: parent.width
                            height: 32
                            color: root.tokens.palette.neutral50
                            Text {
                                anchors.fill: parent
                                anchors.leftMargin: 8
                                verticalAlignment: Text.AlignVCenter
                                text: String(objectGroup.modelData.objectName || objectGroup.modelData.objectId)
                                font.pixelSize: 13
                                font.weight: Font.Medium
                                font.family: root.tokens.fontFamily
                                color: root.tokens.palette.primary600
                                elide: Text.ElideRight
                            }
                        }
                        Repeater {
                            model: root.objectKeys
                            delegate: Item {
                                required property string modelData
                                width: objectGroup.width
                                height: 34
                                CheckBox {
                                    objectName: "qml-report-object-section-" + String(objectGroup.modelData.objectId)
                                                + "-" + parent.modelData
                                    anchors.verticalCenter: parent.verticalCenter
                                    x: 16
                                    text: root.flagLabel(parent.modelData)
                                    font.pixelSize: 12
                                    checked: objectGroup.modelData[parent.modelData] === true
                                    onToggled: root.objectFlagToggled(String(objectGroup.modelData.objectId),
                                                                      parent.modelData, checked)
                                }
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "qml-report-add-content-button"
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            radius: root.tokens.radius.control
            color: addArea.pressed ? root.tokens.palette.primary50 : root.tokens.palette.surface
            border.color: root.tokens.palette.primary200
            Text {
                anchors.centerIn: parent
                text: "+  添加内容"
                font.pixelSize: 13
                font.family: root.tokens.fontFamily
                color: root.tokens.palette.primary600
            }
            MouseArea {
                id: addArea
                anchors.fill: parent
                onClicked: root.addContentRequested()
            }
        }
    }
}
