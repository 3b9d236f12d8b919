pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import "../common/values.js" as Values

// Label and a combo over the standard options, the current value appended when not among them.
// Coded options (stored codes such as "UNKNOWN") are shown in the interface's words.
Item {
    id: selectRow
    property var t
    property string label
    property bool mandatory: false  // marked from the start, not only after a failed submit
    property string placeholder: ""
    property string value: ""
    property var options: []
    property bool coded: false
    property string fieldName: ""
    property string errorName: ""
    property string errorText: ""
    property int labelWidth: 104
    readonly property var mergedOptions: {
        const list = options.slice()
        if (list.length === 0)
            return value !== "" ? [value] : []
        if (value !== "" && list.indexOf(value) < 0)
            list.push(value)
        return list
    }
    // A row that can show an error keeps room for the line (with the spacing below it), so
    // nothing moves when a message comes or goes.
    implicitHeight: errorName !== "" ? 42 : 34
    implicitWidth: 300

    WelcomeFormRowLabel {
        t: selectRow.t
        width: selectRow.labelWidth
        height: 34
        text: selectRow.label + "："
    }
    Text {
        objectName: selectRow.fieldName !== "" ? selectRow.fieldName + "-required-mark" : ""
        visible: selectRow.mandatory
        x: selectRow.labelWidth + 1
        height: 34
        verticalAlignment: Text.AlignVCenter
        text: "*"
        font.family: selectRow.t.fontFamily
        font.pixelSize: 13
        color: selectRow.t.palette.danger600
    }
    ComboBox {
        id: combo
        objectName: selectRow.fieldName
        readonly property bool coded: selectRow.coded  // for the delegates
        x: selectRow.labelWidth + 10
        width: selectRow.width - x
        height: 34
        model: selectRow.mergedOptions
        currentIndex: selectRow.mergedOptions.indexOf(selectRow.value)
        enabled: selectRow.options.length > 0 || selectRow.value !== ""
        font.family: selectRow.t.fontFamily
        font.pixelSize: 13
        onActivated: index => selectRow.value = selectRow.mergedOptions[index]
        contentItem: Text {
            leftPadding: 11
            rightPadding: 24
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            text: selectRow.value === "" ? selectRow.placeholder
                  : selectRow.coded ? Values.codeWord(selectRow.value) : selectRow.value
            font: combo.font
            color: selectRow.value !== "" ? selectRow.t.palette.textBody : selectRow.t.palette.textFaint
        }
        indicator: Text {
            x: combo.width - width - 10
            y: Math.round((combo.height - height) / 2)
            text: "⌄"
            font.family: selectRow.t.fontFamily
            font.pixelSize: 13
            color: selectRow.t.palette.textMuted
        }
        background: Rectangle {
            radius: selectRow.t.radius.control
            color: combo.enabled ? selectRow.t.palette.surface : selectRow.t.palette.neutral50
            border.width: selectRow.errorText !== "" ? 1.4 : 1
            border.color: selectRow.errorText !== "" ? selectRow.t.palette.danger500
                          : combo.activeFocus ? selectRow.t.palette.primary300 : selectRow.t.palette.stroke
        }
        delegate: ItemDelegate {
            required property var modelData
            required property int index
            width: combo.width
            height: 32
            text: combo.coded ? Values.codeWord(modelData) : modelData
            font: combo.font
            highlighted: combo.highlightedIndex === index
        }
        popup.height: Math.min(190, selectRow.mergedOptions.length * 32 + 2)
    }
    WelcomeFormErrorLine {
        t: selectRow.t
        objectName: selectRow.errorName
        x: combo.x
        y: 36
        text: selectRow.errorText
    }
}
