pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import "../analysis/lineSeries.js" as LineSeries
import "../common/values.js" as Values

// The element contents of one object: one label column, one column per row of its table, four
// rows (header, content, uncertainty, atomic).
Item {
    id: root
    objectName: "qml-report-element-table"
    required property var tokens
    property var rows: []

    readonly property var tableRows: Array.isArray(rows) ? rows : []
    readonly property int columnCount: tableRows.length + 1
    readonly property var rowKinds: ["header", "content", "uncertainty", "atomic"]

    implicitHeight: 4 * 24

    function cellText(kind, row) {
        if (kind === "header") {
            // The line as the analysis page names it: "Kalpha" reads "K-α".
            const line = LineSeries.format(Values.text(row.line))
            return Values.text(row.el) + (line.length > 0 ? " " + line : "")
        }
        if (kind === "content")
            return Values.text(row.c)
        if (kind === "uncertainty")
            return Values.text(row.el) === "总计" || Values.text(row.sigma).length === 0 ? "-" : Values.text(row.sigma)
        return Values.text(row.atom).length === 0 ? "-" : Values.text(row.atom)
    }

    function labelText(kind) {
        return ({ header: "", content: "含量 (wt%)", uncertainty: "σ (wt%)", atomic: "原子 (at%)" })[kind]
    }

    Column {
        anchors.fill: parent
        Repeater {
            model: root.rowKinds
            delegate: Row {
                id: tableRow
                required property string modelData
                required property int index
                width: parent ? parent.width : 0  // bindings run before the repeater parents the row
                height: 24
                readonly property color fill: index % 2 === 0 ? root.tokens.palette.neutral50 : "#FFFFFF"
                Rectangle {
                    width: root.width / root.columnCount
                    height: 24
                    color: tableRow.fill
                    border.color: root.tokens.palette.strokeSubtle
                    Text {
                        anchors.fill: parent
                        anchors.leftMargin: 4
                        verticalAlignment: Text.AlignVCenter
                        text: root.labelText(tableRow.modelData)
                        font.pixelSize: 9
                        font.family: root.tokens.fontFamily
                        color: root.tokens.palette.textBody
                        elide: Text.ElideRight
                    }
                }
                Repeater {
                    model: root.tableRows
                    delegate: Rectangle {
                        required property var modelData
                        required property int index
                        objectName: "qml-report-element-cell-" + tableRow.modelData + "-" + index
                        property string cellText: root.cellText(tableRow.modelData, modelData)
                        width: root.width / root.columnCount
                        height: 24
                        color: tableRow.fill
                        border.color: root.tokens.palette.strokeSubtle
                        Text {
                            anchors.fill: parent
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            text: parent.cellText
                            font.pixelSize: 9
                            font.family: root.tokens.fontFamily
                            font.weight: tableRow.modelData === "header" ? Font.Medium : Font.Normal
                            color: tableRow.modelData === "header" || tableRow.modelData === "uncertainty"
                                   ? root.tokens.palette.textMuted : root.tokens.palette.textBody
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }
    }
}
