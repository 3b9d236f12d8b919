pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts

// The image view's toolbar: start and stop of the scan with its progress, the view tools and the
// fit and actual-size buttons. It reports what was pressed; the page acts on it.
Rectangle {
    id: toolbar
    objectName: "qml-images-view-toolbar"

    required property var tokens
    property bool imageScanActive: false
    property bool scanAvailable: false
    property string scanState: ""
    property var scanStatus: ({})
    property int effectiveResolution: 1024
    property string scanErrorText: ""
    property string scanDropText: ""
    property string selectedTool: "pan"
    // Below this width the full-size view tools no longer fit (a 1280 px window): they close up.
    readonly property bool compactToolbar: width < 900

    signal startScanRequested()
    signal stopScanRequested()
    signal toolSelected(string tool)
    signal clearRequested()
    signal previewRequested()
    signal fitRequested()
    signal actualSizeRequested()

    component Separator: Rectangle {
        Layout.preferredWidth: 1
        Layout.preferredHeight: 34
        Layout.leftMargin: toolbar.compactToolbar ? 2 : 6
        Layout.rightMargin: toolbar.compactToolbar ? 2 : 6
        color: toolbar.tokens.palette.strokeSubtle
    }

    component ViewToolButton: Rectangle {
        id: button
        property string tool
        property string glyph
        property string label
        property bool command: false
        signal triggered()
        readonly property bool checked: !command && toolbar.selectedTool === tool
        objectName: "qml-images-tool-" + tool
        Layout.preferredWidth: toolbar.compactToolbar ? 40 : 48
        Layout.preferredHeight: 46
        radius: toolbar.tokens.radius.control
        color: checked ? toolbar.tokens.palette.primary50 : "transparent"
        Column {
            anchors.centerIn: parent
            spacing: 1
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: button.glyph
                font.family: toolbar.tokens.fontFamily + ", sans-serif"
                font.pixelSize: 18
                color: button.checked ? toolbar.tokens.palette.primary500 : toolbar.tokens.palette.textBody
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: button.label
                font.family: toolbar.tokens.fontFamily
                font.pixelSize: 11
                font.weight: button.checked ? Font.DemiBold : Font.Normal
                color: button.checked ? toolbar.tokens.palette.primary500 : toolbar.tokens.palette.textMuted
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: button.command ? button.triggered() : toolbar.toolSelected(button.tool)
        }
    }

    component TextButton: Rectangle {
        id: textButton
        property string label
        signal triggered()
        Layout.preferredWidth: toolbar.compactToolbar ? 64 : 78
        Layout.preferredHeight: 30
        radius: toolbar.tokens.radius.control
        color: textArea.containsMouse ? toolbar.tokens.palette.primary50 : toolbar.tokens.palette.surface
        border.width: 1
        border.color: toolbar.tokens.palette.stroke
        Text {
            anchors.centerIn: parent
            text: textButton.label
            font.family: toolbar.tokens.fontFamily
            font.pixelSize: 12
            color: toolbar.tokens.palette.textBody
        }
        MouseArea {
            id: textArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: textButton.triggered()
        }
    }

    color: "#FFFFFF"
    radius: toolbar.tokens.radius.control
    border.width: 1
    border.color: toolbar.tokens.palette.strokeSubtle

    RowLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: toolbar.compactToolbar ? 3 : 6

        Rectangle {
            id: startButton
            objectName: "qml-images-start-scan-button"
            visible: !toolbar.imageScanActive
            Layout.preferredWidth: 88
            Layout.preferredHeight: 34
            radius: toolbar.tokens.radius.control
            color: toolbar.tokens.palette.primary500
            opacity: toolbar.scanAvailable ? 1 : 0.48
            Text {
                anchors.centerIn: parent
                text: "▶ 开始扫描"
                color: "#FFFFFF"
                font.family: toolbar.tokens.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            MouseArea {
                anchors.fill: parent
                enabled: toolbar.scanAvailable
                onClicked: toolbar.startScanRequested()
            }
        }
        Rectangle {
            objectName: "qml-images-stop-scan-button"
            visible: toolbar.imageScanActive
            Layout.preferredWidth: 88
            Layout.preferredHeight: 34
            radius: toolbar.tokens.radius.control
            color: "#DC2626"
            Text {
                anchors.centerIn: parent
                text: "■ 停止扫描"
                color: "#FFFFFF"
                font.family: toolbar.tokens.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            MouseArea {
                anchors.fill: parent
                onClicked: toolbar.stopScanRequested()
            }
        }

        ColumnLayout {
            Layout.preferredWidth: toolbar.compactToolbar ? 76 : 104
            Layout.maximumWidth: toolbar.compactToolbar ? 76 : 104
            spacing: 2
            Text {
                objectName: "qml-images-scan-progress"
                Layout.fillWidth: true
                elide: Text.ElideRight
                font.family: toolbar.tokens.fontFamily
                font.pixelSize: 12
                color: toolbar.tokens.palette.textBody
                text: {
                    const state = toolbar.scanState
                    if (state === "preparing") return "准备扫描"
                    if (state === "stopping") return "停止中"
                    if (state === "completed") return "扫描完成"
                    if (state === "error") return "扫描错误"
                    if (!toolbar.scanAvailable) return "请先连接设备"
                    const s = toolbar.scanStatus || {}
                    const received = typeof s.imageReceivedRows === "number" && s.imageReceivedRows >= 0
                                     ? s.imageReceivedRows : 0
                    const resolution = typeof s.imageResolution === "number" && s.imageResolution >= 0
                                       ? s.imageResolution : toolbar.effectiveResolution
                    return Math.floor(received) + " / " + Math.max(1, Math.floor(resolution)) + " 行"
                }
            }
            Text {
                objectName: "qml-images-scan-error"
                Layout.fillWidth: true
                elide: Text.ElideRight
                visible: text !== ""
                text: toolbar.scanErrorText
                font.family: toolbar.tokens.fontFamily
                font.pixelSize: 11
                color: "#DC2626"
            }
            Text {
                objectName: "qml-images-scan-drops"
                Layout.fillWidth: true
                elide: Text.ElideRight
                visible: text !== ""
                text: toolbar.scanDropText
                font.family: toolbar.tokens.fontFamily
                font.pixelSize: 11
                color: toolbar.tokens.palette.warning600
            }
        }

        Separator {}
        ViewToolButton { tool: "pan"; glyph: "↔"; label: "平移" }
        ViewToolButton { tool: "zoom"; glyph: "⌕"; label: "缩放" }
        Separator {}
        ViewToolButton { tool: "select"; glyph: "⌖"; label: "选择" }
        ViewToolButton { tool: "point"; glyph: "•"; label: "点" }
        ViewToolButton { tool: "line"; glyph: "─"; label: "线" }
        ViewToolButton { tool: "box"; glyph: "▣"; label: "框选" }
        ViewToolButton { tool: "clear"; glyph: "⌫"; label: "删除"; command: true; onTriggered: toolbar.clearRequested() }
        Item { Layout.fillWidth: true }
        Separator {}
        ViewToolButton {
            tool: "fullscreen"; glyph: "⛶"; label: "全屏"; command: true
            onTriggered: toolbar.previewRequested()
        }
        TextButton {
            objectName: "qml-images-fit-button"
            label: "适应窗口"
            onTriggered: toolbar.fitRequested()
        }
        TextButton {
            objectName: "qml-images-actual-size-button"
            label: "实际大小"
            onTriggered: toolbar.actualSizeRequested()
        }
    }
}
