pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The information dialog's right side: the sample card and the project notes, which the open
// project can save back as its description.
ColumnLayout {
    id: root
    required property var tokens
    property var project: null
    property QtObject bridge: null
    property bool editable: false
    property string saveState: ""

    signal editSampleConditionsRequested()

    readonly property alias notesText: notesArea.text
    readonly property string descriptionSource: {
        if (!project)
            return ""
        const description = project.projectDescription !== undefined && project.projectDescription !== null
                            ? String(project.projectDescription) : ""
        if (description !== "")
            return description
        return project.notes !== undefined && project.notes !== null ? String(project.notes) : ""
    }
    readonly property bool dirty: notesArea.text !== descriptionSource

    // Reset only when the source changes, so that a republished snapshot leaves typing alone.
    onDescriptionSourceChanged: notesArea.text = descriptionSource

    function fieldText(key) {
        const value = project ? project[key] : undefined
        return value === undefined || value === null ? "" : String(value)
    }

    function saveDescription() {
        const handler = bridge && bridge.projectActions ? bridge.projectActions : null
        if (!editable || !handler || typeof handler.updateProjectMetadata !== "function") {
            saveState = "failed"
            return false
        }
        const saved = handler.updateProjectMetadata(JSON.stringify({ description: notesArea.text })) === true
        saveState = saved ? "saved" : "failed"
        return saved
    }

    spacing: 14

    Rectangle {
        objectName: "qml-projects-sample-card"
        Layout.fillWidth: true
        Layout.preferredHeight: 328
        radius: root.tokens.radius.panel
        color: root.tokens.palette.surface
        border.width: 1
        border.color: root.tokens.palette.stroke
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: "样品信息"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: root.tokens.palette.primary600
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "qml-project-edit-sample-conditions"
                    visible: root.editable
                    text: "编辑实验条件"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    implicitHeight: 28
                    onClicked: root.editSampleConditionsRequested()
                }
            }
            Flickable {
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentHeight: sampleRows.implicitHeight
                interactive: contentHeight > height
                ColumnLayout {
                    id: sampleRows
                    width: parent.width
                    spacing: 6
                    Repeater {
                        model: [["样品名称", "sampleName"], ["样品编号", "sampleCode"], ["样品类型", "sampleType"],
                                ["样品状态", "sampleStatus"], ["材料类别", "materialCategory"],
                                ["制备方式", "samplePreparationMethod"], ["供应商", "sampleSupplier"],
                                ["批次号", "sampleBatchNo"], ["样品备注", "sampleNotes"], ["样品尺寸", "sampleDimensions"],
                                ["默认区块", "primaryAreaName"], ["设备摘要", "deviceProfileSummary"],
                                ["加速电压", "acceleratingVoltage"], ["预设采集时长", "liveTime"]]
                        delegate: RowLayout {
                            required property var modelData
                            readonly property string value: root.fieldText(modelData[1])
                            objectName: "qml-projects-sample-row-" + modelData[1]
                            Layout.fillWidth: true
                            visible: value !== ""
                            spacing: 6
                            Text {
                                Layout.preferredWidth: 82
                                text: parent.modelData[0] + "："
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 11
                                color: root.tokens.palette.textMuted
                            }
                            Text {
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignRight
                                elide: Text.ElideRight
                                text: parent.value
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 11
                                color: root.tokens.palette.textBody
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            text: "标签："
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 11
                            color: root.tokens.palette.textMuted
                        }
                        Item { Layout.fillWidth: true }
                        // Tags are not part of the project data yet: the button does nothing.
                        Text {
                            objectName: "qml-projects-tag-button"
                            text: "添加标签..."
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 11
                            color: root.tokens.palette.primary500
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        objectName: "qml-projects-notes"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 184
        radius: root.tokens.radius.panel
        color: root.tokens.palette.surface
        border.width: 1
        border.color: root.tokens.palette.stroke
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 8
            Text {
                text: "项目备注"
                font.family: root.tokens.fontFamily
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: root.tokens.palette.primary600
            }
            ScrollView {
                ScrollBar.vertical.policy: ScrollBar.vertical.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                Layout.fillWidth: true
                Layout.fillHeight: true
                TextArea {
                    id: notesArea
                    objectName: "qml-projects-notes-field"
                    enabled: root.project !== null && root.project !== undefined
                    readOnly: !root.editable
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 13
                    color: root.tokens.palette.textBody
                    placeholderText: root.editable ? "输入项目描述后点保存写回项目" : "暂无项目描述（打开该项目后可编辑）"
                    placeholderTextColor: root.tokens.palette.textFaint
                    onTextChanged: if (text !== root.descriptionSource) root.saveState = ""
                    background: Rectangle {
                        radius: root.tokens.radius.control
                        color: root.editable ? root.tokens.palette.surface : root.tokens.palette.neutral50
                        border.width: 1
                        border.color: notesArea.activeFocus ? root.tokens.palette.primary300 : root.tokens.palette.stroke
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                visible: root.editable
                Text {
                    objectName: "qml-project-save-description-status"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    text: root.saveState === "saved" ? "✓ 描述已保存到项目"
                          : root.saveState === "failed" ? "保存失败，请重试"
                          : root.dirty ? "有未保存的修改" : ""
                    color: root.saveState === "saved" ? root.tokens.palette.success600
                           : root.saveState === "failed" ? root.tokens.palette.danger600 : root.tokens.palette.textMuted
                }
                Button {
                    objectName: "qml-project-save-description"
                    text: "保存描述"
                    enabled: root.dirty
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    onClicked: root.saveDescription()
                }
            }
        }
    }
}
