pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The report centre's export pane: file format, export, batch export, the folder, and the last
// export's status. It reports what was pressed; the page calls the report handler.
Rectangle {
    id: pane
    objectName: "qml-report-export-actions-pane"

    required property var tokens
    property string exportFormat: "pdf"
    property string statusText: ""
    property color statusColor: "#000000"

    signal formatChosen(string format)
    signal exportRequested()
    signal batchExportRequested()
    signal shareRequested()

    color: pane.tokens.palette.surface
    radius: pane.tokens.radius.panel
    border.color: pane.tokens.palette.stroke
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "文件格式"
                font.pixelSize: 12
                font.family: pane.tokens.fontFamily
                color: pane.tokens.palette.textBody
            }
            ComboBox {
                objectName: "qml-report-export-format"
                Layout.fillWidth: true
                Layout.preferredHeight: 32
                model: ["PDF 文档 (.pdf)", "网页 HTML (.html)"]
                currentIndex: pane.exportFormat === "html" ? 1 : 0
                onActivated: index => pane.formatChosen(index === 1 ? "html" : "pdf")
            }
        }
        Rectangle {
            id: exportButton
            objectName: "qml-report-export-button"
            Layout.fillWidth: true
            Layout.preferredHeight: 38
            radius: pane.tokens.radius.control
            color: exportArea.pressed ? "#0A4FCC" : "#0B5BEA"
            property string text: "导出报告（" + pane.exportFormat.toUpperCase() + "）"
            Text {
                anchors.centerIn: parent
                text: exportButton.text
                font.pixelSize: 14
                font.weight: Font.DemiBold
                font.family: pane.tokens.fontFamily
                color: "#FFFFFF"
            }
            MouseArea {
                id: exportArea
                anchors.fill: parent
                onClicked: pane.exportRequested()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ReportOutlineButton {
                objectName: "qml-report-batch-export-button"
                tokens: pane.tokens
                Layout.fillWidth: true
                text: "▣  批量导出"
                onClicked: pane.batchExportRequested()
            }
            ReportOutlineButton {
                objectName: "qml-report-share-button"
                tokens: pane.tokens
                Layout.fillWidth: true
                text: "⌂  打开所在文件夹"
                onClicked: pane.shareRequested()
            }
        }
        Text {
            objectName: "qml-report-export-status"
            Layout.fillWidth: true
            visible: pane.statusText.length > 0
            text: pane.statusText
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.family: pane.tokens.fontFamily
            color: pane.statusColor
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 4
            elide: Text.ElideRight
        }
        Item { Layout.fillHeight: true }
    }
}
