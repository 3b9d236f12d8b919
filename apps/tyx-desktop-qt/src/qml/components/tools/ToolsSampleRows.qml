pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The editable sample rows of a calibration panel: one number field per column, an optional
// read-only column computed from the row, and a delete button per row.
ColumnLayout {
    id: table
    required property var tokens
    property var rows: []
    // { key, label, decimals, nonNegative } per column.
    property var columns: []
    property string extraLabel: ""
    property int extraWidth: 0
    property var extraText: null
    property string emptyText: ""
    property string namePrefix: "qml-tools-sample"

    signal valueEdited(int row, string key, real value)
    signal rowRemoved(int row)

    spacing: 4

    // Digits with the column's decimals; a minus only where negatives are allowed.
    function pattern(column) {
        const sign = column.nonNegative ? "" : "-?"
        return new RegExp(sign + "[0-9]{0,9}(\\.[0-9]{0," + column.decimals + "})?")
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Repeater {
            model: table.columns
            Label {
                required property var modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 100
                text: modelData.label
                font.family: table.tokens.fontFamily
                font.pixelSize: 12
                font.weight: Font.Medium
                color: table.tokens.palette.textMuted
            }
        }
        Label {
            visible: table.extraWidth > 0
            Layout.preferredWidth: table.extraWidth
            text: table.extraLabel
            font.family: table.tokens.fontFamily
            font.pixelSize: 12
            font.weight: Font.Medium
            color: table.tokens.palette.textMuted
        }
        Item { Layout.preferredWidth: 56 }
    }

    Label {
        objectName: table.namePrefix + "-empty"
        visible: table.rows.length === 0
        text: table.emptyText
        font.family: table.tokens.fontFamily
        font.pixelSize: 12
        color: table.tokens.palette.textFaint
    }

    Repeater {
        model: table.rows

        RowLayout {
            id: sampleRow
            required property var modelData
            required property int index
            Layout.fillWidth: true
            spacing: 8

            Repeater {
                model: table.columns
                TextField {
                    id: sampleField
                    required property var modelData
                    objectName: table.namePrefix + "-" + sampleRow.index + "-" + modelData.key
                    Layout.fillWidth: true
                    Layout.preferredWidth: 100
                    selectByMouse: true
                    text: String(sampleRow.modelData[modelData.key])
                    validator: RegularExpressionValidator { regularExpression: table.pattern(sampleField.modelData) }
                    onEditingFinished: {
                        const n = Number(text)
                        table.valueEdited(sampleRow.index, modelData.key, text.length > 0 && isFinite(n) ? n : 0)
                    }
                }
            }
            Label {
                objectName: table.namePrefix + "-" + sampleRow.index + "-extra"
                visible: table.extraWidth > 0
                Layout.preferredWidth: table.extraWidth
                text: table.extraText ? table.extraText(sampleRow.modelData) : ""
                font.family: table.tokens.fontFamily
                font.pixelSize: 12
                color: table.tokens.palette.textMuted
            }
            Button {
                objectName: table.namePrefix + "-" + sampleRow.index + "-delete"
                Layout.preferredWidth: 56
                text: "删除"
                flat: true
                contentItem: Text {
                    text: "删除"
                    font.family: table.tokens.fontFamily
                    font.pixelSize: 12
                    color: table.tokens.palette.danger600
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: table.rowRemoved(sampleRow.index)
            }
        }
    }
}
