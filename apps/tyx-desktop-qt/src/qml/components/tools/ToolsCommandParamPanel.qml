pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "toolsValues.js" as V
import "../common/values.js" as Values

// The tuning fields of one detector command, saved into the active profile's tuning. A field of
// mode "uint64" is kept as decimal text so that 64-bit values are not rounded by QML numbers.
Rectangle {
    id: panel
    required property var tokens
    property string panelTitle: ""
    property string commandBadge: ""
    property string subtitle: ""
    property string crossRef: ""
    // { key, label, fallback, hint, mode } per field; mode "uint64" or absent.
    property var fieldSpecs: []
    property string saveCategoryId: "instrument"

    property var settings: ({})
    property var draft: ({})
    property bool dirty: false

    function isWide(spec) { return spec.mode === "uint64" }

    function buildDraft(source) {
        const tuning = V.tuningSource(source, true)
        const result = {}
        for (const spec of V.listOf(fieldSpecs))
            result[spec.key] = isWide(spec) ? V.digitsOr(tuning[spec.key], String(spec.fallback))
                                            : V.numberOr(tuning[spec.key], Number(spec.fallback))
        return result
    }
    function resetDraft(source) { draft = buildDraft(source); dirty = false }
    function draftSnapshot() { return { tuning: Object.assign({}, draft) } }
    function markSaved() { dirty = false }

    // The stored value of a typed text: digits only for a 64-bit field (its fallback text when
    // none are left), else the rounded number (the fallback when it is not one).
    function storedValue(spec, text) {
        if (isWide(spec)) {
            const digits = String(text).replace(/[^0-9]/g, "")
            return digits.length > 0 ? digits : String(spec.fallback)
        }
        const n = Number(text)
        return String(text).trim().length > 0 && isFinite(n) ? Math.round(n) : Number(spec.fallback)
    }
    function editField(spec, text) {
        const value = storedValue(spec, text)
        if (draft[spec.key] !== value) {
            draft = V.withValue(draft, spec.key, value)
            dirty = true
        }
    }

    // A save of another category republishes every category: a draft being edited stays.
    onSettingsChanged: if (!dirty) resetDraft(settings)
    onFieldSpecsChanged: resetDraft(settings)
    Component.onCompleted: resetDraft(settings)

    color: tokens.palette.surface
    radius: tokens.radius.panel
    border.width: 1
    border.color: tokens.palette.stroke

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Rectangle { implicitWidth: 3; implicitHeight: 16; radius: 2; color: panel.tokens.palette.primary500 }
            Label {
                text: panel.panelTitle
                font.family: panel.tokens.fontFamily
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: panel.tokens.palette.primary500
            }
            Rectangle {
                implicitHeight: 20
                implicitWidth: badgeText.implicitWidth + 16
                radius: 10
                color: panel.tokens.palette.neutral100
                Label {
                    id: badgeText
                    anchors.centerIn: parent
                    text: panel.commandBadge
                    font.family: panel.tokens.fontFamily
                    font.pixelSize: 11
                    color: panel.tokens.palette.textBody
                }
            }
            Label {
                objectName: "qml-tools-panel-unsaved"
                visible: panel.dirty
                text: "未保存"
                font.family: panel.tokens.fontFamily
                font.pixelSize: 12
                font.weight: Font.Medium
                color: panel.tokens.palette.warning600
            }
            Item { Layout.fillWidth: true }
        }

        Label {
            Layout.fillWidth: true
            text: panel.subtitle
            wrapMode: Text.Wrap
            font.family: panel.tokens.fontFamily
            font.pixelSize: 11
            color: panel.tokens.palette.textMuted
        }

        Rectangle {
            Layout.fillWidth: true
            visible: panel.crossRef.length > 0
            implicitHeight: crossRefText.implicitHeight + 16
            radius: panel.tokens.radius.control
            color: panel.tokens.palette.neutral50
            border.width: 1
            border.color: panel.tokens.palette.strokeSubtle
            Label {
                id: crossRefText
                anchors.fill: parent
                anchors.margins: 8
                text: panel.crossRef
                wrapMode: Text.Wrap
                font.family: panel.tokens.fontFamily
                font.pixelSize: 11
                color: panel.tokens.palette.textBody
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: panel.tokens.radius.control
            color: "transparent"
            border.width: 1
            border.color: panel.tokens.palette.strokeSubtle

            ScrollView {
                ScrollBar.vertical.policy: ScrollBar.vertical.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                contentWidth: availableWidth

                ColumnLayout {
                    width: parent.width
                    spacing: 0

                    Repeater {
                        model: panel.fieldSpecs

                        Rectangle {
                            id: row
                            required property var modelData
                            required property int index
                            Layout.fillWidth: true
                            implicitHeight: Math.max(48, rowContent.implicitHeight + 16)
                            color: index % 2 === 0 ? "transparent" : panel.tokens.palette.neutral50

                            RowLayout {
                                id: rowContent
                                anchors.fill: parent
                                anchors.leftMargin: 12
                                anchors.rightMargin: 12
                                spacing: 12

                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    Label {
                                        Layout.fillWidth: true
                                        text: row.modelData.label
                                        wrapMode: Text.Wrap
                                        font.family: panel.tokens.fontFamily
                                        font.pixelSize: 13
                                        font.weight: Font.Medium
                                        color: panel.tokens.palette.textStrong
                                    }
                                    Label {
                                        Layout.fillWidth: true
                                        text: Values.text(row.modelData.hint)
                                        wrapMode: Text.Wrap
                                        font.family: panel.tokens.fontFamily
                                        font.pixelSize: 11
                                        color: panel.tokens.palette.textMuted
                                    }
                                }

                                TextField {
                                    id: field
                                    objectName: "qml-tools-cmd-field-" + row.modelData.key
                                    Layout.preferredWidth: 176
                                    horizontalAlignment: TextInput.AlignRight
                                    selectByMouse: true
                                    validator: RegularExpressionValidator { regularExpression: /-?[0-9]{0,20}/ }
                                    function show() {
                                        const value = panel.draft[row.modelData.key]
                                        text = value === undefined ? "" : String(value)
                                    }
                                    Component.onCompleted: show()
                                    Connections {
                                        target: panel
                                        function onDraftChanged() { field.show() }
                                    }
                                    onEditingFinished: {
                                        panel.editField(row.modelData, text)
                                        show()
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        Label {
            Layout.fillWidth: true
            text: "保存后写入当前活动档案的调校参数（settings.xml）；连接设备握手后按活动档案自动下发本命令。"
            wrapMode: Text.Wrap
            font.family: panel.tokens.fontFamily
            font.pixelSize: 11
            color: panel.tokens.palette.textFaint
        }
    }
}
