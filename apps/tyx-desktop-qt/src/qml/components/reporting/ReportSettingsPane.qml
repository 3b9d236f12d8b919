pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The report's format options: each row shows one option and sends a one-key patch when changed.
Rectangle {
    id: root
    objectName: "qml-report-settings-pane"
    required property var tokens
    property var formatOptions: ({})

    signal formatPatchRequested(var patch)

    readonly property var options: formatOptions && typeof formatOptions === "object" ? formatOptions : ({})

    readonly property var pageSizeChoices: [
        { value: "A4", label: "A4 (210 × 297 mm)" }, { value: "A3", label: "A3 (297 × 420 mm)" },
        { value: "Letter", label: "Letter (216 × 279 mm)" }]
    readonly property var marginChoices: [
        { value: "standard", label: "标准 (2.54 cm)" }, { value: "narrow", label: "窄 (1.27 cm)" },
        { value: "wide", label: "宽 (3.18 cm)" }]
    readonly property var fontChoices: [
        { value: "Microsoft YaHei", label: "微软雅黑" }, { value: "SimSun", label: "宋体" },
        { value: "SimHei", label: "黑体" }, { value: "Arial", label: "Arial" }]
    readonly property var tableStyleChoices: [
        { value: "light-grid", label: "浅色网格" }, { value: "plain", label: "无边框" },
        { value: "striped", label: "斑马纹" }]
    readonly property var dpiChoices: [
        { value: 150, label: "150 dpi" }, { value: 300, label: "300 dpi" }, { value: 600, label: "600 dpi" }]

    function option(key, fallback) {
        const v = options[key]
        return v === undefined || v === null ? fallback : v
    }

    function indexOfValue(choices, value) {
        for (let i = 0; i < choices.length; ++i)
            if (String(choices[i].value) === String(value))
                return i
        return 0
    }

    function patch(key, value) {
        const p = {}
        p[key] = value
        formatPatchRequested(p)
    }

    color: tokens.palette.surface
    radius: tokens.radius.panel
    border.color: tokens.palette.stroke

    component ChoiceRow: RowLayout {
        id: choiceRow
        property string label
        property string key
        property var choices: []
        property var fallback
        // The objectName of the row's combo box.
        property string controlName
        Layout.fillWidth: true
        Layout.preferredHeight: 34
        spacing: 8
        Text {
            Layout.preferredWidth: 84
            text: choiceRow.label
            font.pixelSize: 12
            font.family: root.tokens.fontFamily
            color: root.tokens.palette.textBody
        }
        ComboBox {
            id: rowCombo
            objectName: choiceRow.controlName
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            model: choiceRow.choices.map(c => c.label)
            currentIndex: root.indexOfValue(choiceRow.choices, root.option(choiceRow.key, choiceRow.fallback))
            onActivated: index => root.patch(choiceRow.key, choiceRow.choices[index].value)
        }
    }

    component SwitchRow: RowLayout {
        id: switchRow
        property string label
        property string key
        property bool fallback
        // The objectName of the row's switch.
        property string controlName
        Layout.fillWidth: true
        Layout.preferredHeight: 34
        Text {
            Layout.fillWidth: true
            text: switchRow.label
            font.pixelSize: 12
            font.family: root.tokens.fontFamily
            color: root.tokens.palette.textBody
        }
        Switch {
            id: rowSwitch
            objectName: switchRow.controlName
            checked: root.option(switchRow.key, switchRow.fallback) === true
            onToggled: root.patch(switchRow.key, checked)
        }
    }

    // The options scroll when the pane is shorter than they are (a 1280 × 800 screen).
    Flickable {
        id: settingsScroll
        objectName: "qml-report-settings-scroll"
        anchors.fill: parent
        anchors.margins: 12
        anchors.rightMargin: 4
        clip: true
        contentWidth: width
        contentHeight: settingsColumn.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

        ColumnLayout {
            id: settingsColumn
            width: settingsScroll.width - 8
            spacing: 6
            Text {
                text: "格式设置"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                font.family: root.tokens.fontFamily
                color: root.tokens.palette.primary600
            }
            ColumnLayout {
                objectName: "qml-report-format-panel"
                Layout.fillWidth: true
                spacing: 4
                ChoiceRow {
                    controlName: "qml-report-format-pagesize"
                    label: "页面大小"; key: "pageSize"; choices: root.pageSizeChoices; fallback: "A4"
                }
                ChoiceRow {
                    controlName: "qml-report-format-margin"
                    label: "页边距"; key: "marginPreset"; choices: root.marginChoices; fallback: "standard"
                }
                ChoiceRow {
                    controlName: "qml-report-format-font"
                    label: "字体"; key: "fontFamily"; choices: root.fontChoices; fallback: "Microsoft YaHei"
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 34
                    Text {
                        Layout.preferredWidth: 84
                        text: "标题颜色"
                        font.pixelSize: 12
                        font.family: root.tokens.fontFamily
                        color: root.tokens.palette.textBody
                    }
                    Rectangle {
                        objectName: "qml-report-format-title-color"
                        width: 36
                        height: 22
                        radius: 3
                        color: String(root.option("titleColorHex", "#123EAE"))
                        border.color: root.tokens.palette.stroke
                    }
                    Item { Layout.fillWidth: true }
                }
                ChoiceRow {
                    controlName: "qml-report-format-table-style"
                    label: "表格样式"; key: "tableStyle"; choices: root.tableStyleChoices; fallback: "light-grid"
                }
                ChoiceRow {
                    controlName: "qml-report-format-dpi"
                    label: "图像分辨率"; key: "imageDpi"; choices: root.dpiChoices; fallback: 300
                }
                SwitchRow {
                    controlName: "qml-report-format-watermark"
                    label: "显示水印"; key: "showWatermark"; fallback: false
                }
                SwitchRow {
                    controlName: "qml-report-format-headerfooter"
                    label: "显示页眉页脚"; key: "showHeaderFooter"; fallback: true
                }
            }
            Rectangle {
                objectName: "qml-report-header-footer-panel"
                Layout.fillWidth: true
                Layout.preferredHeight: 124
                radius: root.tokens.radius.control
                color: root.tokens.palette.surface
                border.color: root.tokens.palette.stroke
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 6
                    Text {
                        text: "页眉页脚"
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        font.family: root.tokens.fontFamily
                        color: root.tokens.palette.textBody
                    }
                    TextField {
                        objectName: "qml-report-header-text"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 32
                        text: String(root.option("headerText", ""))
                        onEditingFinished: root.patch("headerText", text)
                    }
                    TextField {
                        objectName: "qml-report-footer-text"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 32
                        text: String(root.option("footerText", ""))
                        onEditingFinished: root.patch("footerText", text)
                    }
                }
            }
        }
    }
}
