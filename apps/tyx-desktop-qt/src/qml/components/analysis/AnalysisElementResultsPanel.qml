pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import "lineSeries.js" as LineSeries
import "../common/values.js" as Values

// The identification table: peaks found (rows with a "channel") or per-element results, with a
// total of the mass fractions and the calculation method underneath.
Rectangle {
    id: root
    objectName: "qml-analysis-element-results"

    required property var tokens
    property var elementResults: []
    property var elementColors: ({})
    property string calcMethodLabel: ""
    property string standardLabel: "无"
    property string selectedElementSymbol: ""

    signal elementRowActivated(string symbol)
    signal identifySettingsRequested()

    readonly property var builtInColors: ({
        C: "#EF4444", O: "#3B82F6", Al: "#14B8A6", Si: "#22C55E", Ti: "#8B5CF6",
        Cr: "#F97316", Fe: "#EAB308", Ni: "#EC4899", Mo: "#A16207"
    })

    readonly property int rowCount: elementResults ? elementResults.length : 0
    // Peaks, whatever spectrum they come from (a measured or an imported one, with or without a
    // channel); per-element results only when the rows carry mass fractions.
    readonly property bool identificationMode: rowCount > 0
                                               && !elementResults.some(row => row && present(row.wt))

    function present(v) {
        return v !== undefined && v !== null && v !== ""
    }

    function grouped(v) {
        const n = Number(v)
        return isFinite(n) ? Math.round(n).toLocaleString(Qt.locale(), "f", 0) : ""
    }

    function rateText(v) {
        const n = Number(v)
        if (!(n > 0))
            return "0"
        if (n >= 100)
            return n.toFixed(0)
        if (n >= 1)
            return n.toFixed(1)
        return String(Number(n.toPrecision(2)))
    }

    function symbolOf(row) {
        return Values.text(present(row.element) ? row.element : row.elementSymbol).trim()
    }

    function peakLabel(row) {
        const symbol = symbolOf(row)
        if (symbol === "")
            return "未识别"
        const line = LineSeries.format(present(row.line) ? row.line : row.lineId)
        return (symbol + " " + line).trim()
    }

    function colourOf(symbol) {
        const page = elementColors ? elementColors[symbol] : undefined
        if (page)
            return page
        if (builtInColors[symbol] !== undefined)
            return builtInColors[symbol]
        return tokens.palette.neutral400
    }

    function cells(row) {
        if (identificationMode) {
            const rate = present(row.countRate) ? row.countRate : row.countRateCps
            const fwhm = present(row.fwhmEv) ? row.fwhmEv : row.fwhm
            const channel = present(row.channel) && isFinite(Number(row.channel)) ? Number(row.channel).toFixed(0) : "—"
            return [channel, peakLabel(row),
                    grouped(row.counts) + " / " + rateText(rate),
                    present(fwhm) && isFinite(Number(fwhm)) ? Number(fwhm).toFixed(1) : ""]
        }
        return [symbolOf(row), LineSeries.format(row.line),
                present(row.counts) ? grouped(row.counts) : "",
                present(row.wt) ? Number(row.wt).toFixed(2) : "",
                present(row.sigma) ? Number(row.sigma).toFixed(2) : ""]
    }

    readonly property var headers: identificationMode ? ["道址", "特征峰", "计数（窗口总计）/ 计数率 (cps)", "半高宽(eV)"]
                                                     : ["元素", "线系", "净计数", "含量(wt%)", "σ(wt%)"]
    readonly property string totalText: {
        let sum = 0
        for (const row of (elementResults || [])) {
            const wt = row ? Number(row.wt) : NaN
            if (row && present(row.wt) && isFinite(wt))
                sum += wt
        }
        return sum.toFixed(2)
    }

    // Each column as wide as its widest text (header or cell); room left over is shared
    // evenly, and a panel too narrow for all gives each column its share.
    FontMetrics {
        id: cellMetrics
        font.family: root.tokens.fontFamily
        font.pixelSize: 12
        font.weight: Font.DemiBold
    }
    readonly property var naturalWidths: {
        const rows = (elementResults || []).map(row => cells(row || ({})))
        const out = []
        for (let c = 0; c < headers.length; ++c) {
            let widest = cellMetrics.advanceWidth(headers[c])
            for (const values of rows)
                widest = Math.max(widest, cellMetrics.advanceWidth(String(values[c] === undefined ? "" : values[c])))
            out.push(Math.ceil(widest) + 14 + (c === 0 ? 16 : 0))
        }
        return out
    }
    function widths(total) {
        const natural = naturalWidths
        const used = natural.reduce((a, b) => a + b, 0)
        if (used <= total) {
            const extra = (total - used) / Math.max(1, natural.length)
            return natural.map(w => w + extra)
        }
        return natural.map(w => w * total / Math.max(1, used))
    }

    color: tokens.palette.surface
    border.color: tokens.palette.stroke
    border.width: 1
    radius: tokens.radius.panel
    clip: true

    component CellRow: Row {
        id: cellRow
        property var values: []
        property string dotColour: ""
        property bool bold: false
        property color textColor: root.tokens.palette.textBody
        readonly property var columnWidths: root.widths(width)
        Repeater {
            model: cellRow.values.length
            Item {
                id: cell
                required property int index
                width: cellRow.columnWidths[index] !== undefined ? cellRow.columnWidths[index] : 0
                height: cellRow.height
                Rectangle {
                    id: dot
                    visible: cell.index === 0 && cellRow.dotColour !== ""
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: cellRow.dotColour !== "" ? cellRow.dotColour : "transparent"
                }
                Text {
                    anchors.fill: parent
                    anchors.leftMargin: cell.index === 0 && cellRow.dotColour !== "" ? 22 : 6
                    anchors.rightMargin: 6
                    verticalAlignment: Text.AlignVCenter
                    horizontalAlignment: cell.index >= 2 ? Text.AlignRight : Text.AlignLeft
                    elide: Text.ElideRight
                    text: cellRow.values[cell.index]
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    font.weight: cellRow.bold ? Font.DemiBold : Font.Normal
                    color: cellRow.textColor
                }
            }
        }
    }

    Item {
        id: titleRow
        x: 12
        y: 8
        width: root.width - 24
        height: 28
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 3; height: 16; color: root.tokens.palette.primary500 }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "元素识别结果"
                font.family: root.tokens.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: root.tokens.palette.primary500
            }
        }
        Rectangle {
            objectName: "qml-analysis-identify-settings-button"
            anchors.right: parent.right
            width: 28
            height: 28
            radius: root.tokens.radius.control
            color: settingsArea.containsMouse ? root.tokens.palette.neutral100 : root.tokens.palette.surface
            border.color: root.tokens.palette.stroke
            border.width: 1
            Text {
                anchors.centerIn: parent
                text: "⚙"
                font.family: "sans-serif"
                font.pixelSize: 14
                color: root.tokens.palette.textMuted
            }
            MouseArea {
                id: settingsArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.identifySettingsRequested()
            }
        }
    }

    Rectangle {
        id: headerRow
        objectName: "qml-analysis-element-table-header"
        x: 12
        y: titleRow.y + titleRow.height + 6
        width: root.width - 24
        height: 28
        color: root.tokens.palette.neutral50
        CellRow {
            width: parent.width
            height: parent.height
            values: root.headers
            bold: true
            textColor: root.tokens.palette.textMuted
        }
    }

    ListView {
        id: table
        objectName: "qml-analysis-element-table"
        x: 12
        y: headerRow.y + headerRow.height
        width: root.width - 24
        height: Math.max(0, root.height - y - (root.identificationMode ? 0 : 30) - 30)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: root.elementResults || []
        ScrollBar.vertical: ScrollBar { policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
        delegate: Rectangle {
            id: rowItem
            required property var modelData
            required property int index
            readonly property var row: modelData || ({})
            readonly property string symbol: root.symbolOf(row)
            objectName: "qml-analysis-element-row-" + index
            readonly property var values: root.cells(row)
            width: table.width
            height: 32
            color: root.selectedElementSymbol !== "" && symbol === root.selectedElementSymbol ? root.tokens.palette.primary50
                   : (rowArea.containsMouse ? root.tokens.palette.neutral50 : "transparent")
            CellRow {
                width: parent.width
                height: parent.height
                values: rowItem.values
                dotColour: root.colourOf(rowItem.symbol)
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: root.tokens.palette.strokeSubtle
            }
            MouseArea {
                id: rowArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.elementRowActivated(rowItem.symbol)
            }
        }
    }

    // Mass fractions add up; peaks do not.
    Rectangle {
        objectName: "qml-analysis-element-total"
        visible: !root.identificationMode
        x: 12
        y: table.y + table.height
        width: root.width - 24
        height: 30
        color: root.tokens.palette.neutral50
        readonly property var values: {
            const v = ["总计", "", "", root.totalText]
            if (!root.identificationMode)
                v.push("")
            return v
        }
        CellRow {
            width: parent.width
            height: parent.height
            values: parent.values
            bold: true
            textColor: root.tokens.palette.textStrong
        }
    }

    Row {
        x: 12
        y: root.height - 24
        spacing: 8
        Text {
            objectName: "qml-analysis-element-calc-method"
            text: "计算方法：" + (root.calcMethodLabel !== "" ? root.calcMethodLabel : "—")
            font.family: root.tokens.fontFamily
            font.pixelSize: 10
            color: root.tokens.palette.textFaint
        }
        Text {
            text: "|"
            font.pixelSize: 10
            color: root.tokens.palette.textFaint
        }
        Text {
            objectName: "qml-analysis-element-standard"
            text: "标准：" + (root.standardLabel !== "" ? root.standardLabel : "无")
            font.family: root.tokens.fontFamily
            font.pixelSize: 10
            color: root.tokens.palette.textFaint
        }
    }
}
