import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TyxDesktop
import "../common/values.js" as Values

// The images page's left column: image source, scan configuration, overview with the viewport
// frame, pointer position, display and hardware adjustment, image information. The page owns
// every value; this panel shows them and reports user edits only.
Rectangle {
    id: root
    required property var tokens
    property var imageSources: []
    property string imageSource: "SEM"
    property int scanSizeIndex: 1
    property int sampleCount: 1
    property int lineDelayUs: 1
    property int dwellTimeUs: 50
    property string frameTimeText: ""
    property bool scanControlsEnabled: false
    property var semImage: ({})
    property var selectedImage: null
    property int sourceWidth: 1
    property int sourceHeight: 1
    property real viewportZoom: 1
    property real viewportPanX: 0
    property real viewportPanY: 0
    property var pointerState: ({})
    property real displayBrightness: 50
    property real displayContrast: 50
    property bool tuningEnabled: false
    property var tuningValues: ({})
    property int effectiveResolution: 0

    signal imageSourceChosen(string key)
    signal scanSizeChosen(int index)
    // id: "sampleCount", "lineDelayUs" or "dwellTimeUs".
    signal scanParameterEdited(string id, int value)
    // key: "brightness" or "contrast".
    signal displayAdjusted(string key, real value)
    signal hardwareTuningEdited(string key, int value)

    color: root.tokens.palette.surface
    radius: root.tokens.radius.panel
    border.width: 1
    border.color: root.tokens.palette.stroke
    implicitWidth: 270

    function imageText(key, fallback) {
        const v = selectedImage ? Values.text(selectedImage[key]) : ""
        return v !== "" ? v : fallback
    }

    readonly property var liveRows: semImage && Array.isArray(semImage.rows) ? semImage.rows : []
    readonly property bool hasLiveRows: liveRows.length > 0
    readonly property string assetUrl: selectedImage ? Values.text(selectedImage.fileUrl) : ""
    readonly property bool hasImage: hasLiveRows || assetUrl !== ""

    // The viewport frame over the overview: its share of the image and its offsets, per axis.
    readonly property real viewFraction: Values.clamp(1 / Math.max(1, viewportZoom), 0.08, 1)
    function viewOffset(pan, size) {
        return Values.clamp((1 - viewFraction) / 2 - pan / Math.max(1, size) * viewFraction, 0, 1 - viewFraction)
    }

    readonly property string resolutionText: effectiveResolution > 0
        ? effectiveResolution + " × " + effectiveResolution + " px" : "未接入"
    readonly property string pixelSizeText: {
        const given = imageText("pixelSize", "")
        if (given !== "")
            return given
        const nm = selectedImage ? Number(selectedImage.pixelSizeNm) : 0
        return nm > 0 ? nm.toFixed(1) + " nm/pixel" : "未校准"
    }

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.margins: 10
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

        ColumnLayout {
            id: content
            width: flick.width
            spacing: 10

            Text {
                text: "图像导航"
                font.family: root.tokens.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: root.tokens.palette.primary500
            }

            // ---- Image source -------------------------------------------------------------
            Caption { text: "图像源" }
            ComboBox {
                id: sourceCombo
                objectName: "qml-images-source-select"
                Layout.fillWidth: true
                model: root.imageSources
                textRole: "label"
                currentIndex: Math.max(0, root.imageSources.findIndex(s => s.key === root.imageSource))
                delegate: ItemDelegate {
                    required property var modelData
                    required property int index
                    width: sourceCombo.width
                    text: modelData.label
                    enabled: modelData.enabled
                    opacity: modelData.enabled ? 1 : 0.42
                    font.family: root.tokens.fontFamily
                }
                onActivated: index => {
                    const source = root.imageSources[index]
                    if (source && source.enabled)
                        root.imageSourceChosen(source.key)
                    // A disabled source snaps back to the page's choice.
                    currentIndex = Qt.binding(() => Math.max(0, root.imageSources.findIndex(s => s.key === root.imageSource)))
                }
            }

            // ---- Scan configuration -------------------------------------------------------
            Block {
                objectName: "qml-images-scan-config-panel"
                title: "扫描配置"

                Caption { text: "扫描尺寸" }
                ComboBox {
                    objectName: "qml-images-resolution-select"
                    Layout.fillWidth: true
                    enabled: root.scanControlsEnabled
                    model: ["512 × 512", "1024 × 1024", "2048 × 2048", "4096 × 4096"]
                    currentIndex: root.scanSizeIndex
                    onActivated: index => {
                        root.scanSizeChosen(index)
                        currentIndex = Qt.binding(() => root.scanSizeIndex)
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Caption { text: "每帧时间:" }
                    Text {
                        objectName: "qml-images-frame-time"
                        text: root.frameTimeText
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: root.tokens.palette.textStrong
                    }
                }
                ScanSpin {
                    name: "qml-images-sample-count-input"
                    label: "单点采样次数"
                    parameter: "sampleCount"
                    from: 1; to: 65535
                    value: root.sampleCount
                }
                ScanSpin {
                    name: "qml-images-line-delay-input"
                    label: "单线延迟(us)"
                    parameter: "lineDelayUs"
                    from: 0; to: 1000000
                    value: root.lineDelayUs
                }
                ScanSpin {
                    name: "qml-images-dwell-time-input"
                    label: "驻留时间(us)"
                    parameter: "dwellTimeUs"
                    from: 1; to: 1000000
                    value: root.dwellTimeUs
                }
                Text {
                    objectName: "qml-images-scan-parameter-feedback"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "参数修改后自动保存，下次扫描生效"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 11
                    color: root.tokens.palette.primary500
                }
            }

            // ---- Overview -----------------------------------------------------------------
            Rectangle {
                id: overview
                objectName: "qml-images-overview-preview"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.max(132, Math.round(width * root.sourceHeight / Math.max(1, root.sourceWidth)))
                color: "#111827"
                radius: root.tokens.radius.control
                clip: true

                CellRaster {
                    id: overviewLive
                    objectName: "qml-images-overview-sem-canvas"
                    anchors.fill: parent
                    visible: root.hasLiveRows
                    onWidthChanged: requestPaint()
                    onHeightChanged: requestPaint()
                    onVisibleChanged: if (visible) requestPaint()
                    onPaintRequested: if (root.hasLiveRows) overviewLive.paintLive()

                    Connections {
                        target: root
                        function onSemImageChanged() { if (overviewLive.visible) overviewLive.requestPaint() }
                    }

                    // Painted like the viewer's live layer, at up to one cell per pixel.
                    function paintLive() {
                        const fw = width, fh = height
                        if (fw < 1 || fh < 1)
                            return
                        const rows = root.liveRows
                        if (rows.length === 0) {
                            clear("#15181F")
                            return
                        }
                        clear("#05070A")
                        const sem = root.semImage || {}
                        const sourceRows = rows.length
                        const first = rows[0] && rows[0].length !== undefined ? rows[0].length : 0
                        const resolution = Math.floor(Values.finiteOrZero(sem.resolution))
                        const sourceWidth = Math.max(1, resolution || first)
                        const full = Math.max(sourceRows, resolution || sourceRows)
                        const received = Math.max(sourceRows, Math.floor(Values.finiteOrZero(sem.receivedRows)) || sourceRows)
                        const filled = Math.max(1, Math.round(fh * Values.clamp(received / full, 0, 1)))
                        const columns = Math.max(1, Math.min(sourceWidth, Math.ceil(fw)))
                        const painted = Math.max(1, Math.min(sourceRows, Math.ceil(filled)))
                        showGreyCells(rows, columns, painted, sourceWidth, Qt.rect(0, 0, fw, filled))
                    }
                }

                Image {
                    objectName: "qml-images-overview-asset-image"
                    anchors.fill: parent
                    visible: !root.hasLiveRows && root.assetUrl !== ""
                    source: visible ? root.assetUrl : ""
                    fillMode: Image.Stretch
                    asynchronous: true
                }

                // No image yet: said so, never a picture that was not taken.
                Text {
                    objectName: "qml-images-overview-empty"
                    anchors.centerIn: parent
                    width: parent.width - 24
                    visible: !root.hasImage
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "暂无图像\n扫描或选择一幅图像后在此显示概览"
                    color: "#94A3B8"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                }

                Rectangle {
                    objectName: "qml-images-overview-viewport"
                    visible: root.hasImage
                    x: root.viewOffset(root.viewportPanX, root.sourceWidth) * overview.width
                    y: root.viewOffset(root.viewportPanY, root.sourceHeight) * overview.height
                    width: root.viewFraction * overview.width
                    height: root.viewFraction * overview.height
                    color: "#14" + "22C55E"
                    border.width: 2
                    border.color: "#22C55E"
                }
                Rectangle {
                    anchors.centerIn: parent
                    visible: root.hasImage
                    width: 14
                    height: 14
                    radius: 7
                    color: "#22C55E"
                    Text {
                        anchors.centerIn: parent
                        text: "+"
                        color: "#FFFFFF"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                    }
                }
            }

            // ---- Pointer position ---------------------------------------------------------
            Caption { text: "坐标位置" }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    objectName: "qml-images-coordinate-x-value"
                    Layout.fillWidth: true
                    text: "X: " + Math.round(Values.finiteOrZero(root.pointerState ? root.pointerState.pixelX : 0))
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    color: root.tokens.palette.textStrong
                }
                Text {
                    objectName: "qml-images-coordinate-y-value"
                    Layout.fillWidth: true
                    text: "Y: " + Math.round(Values.finiteOrZero(root.pointerState ? root.pointerState.pixelY : 0))
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 12
                    color: root.tokens.palette.textStrong
                }
                Rectangle {
                    Layout.preferredWidth: 30
                    Layout.preferredHeight: 26
                    radius: root.tokens.radius.control
                    color: root.tokens.palette.neutral50
                    border.width: 1
                    border.color: root.tokens.palette.stroke
                    Text {
                        anchors.centerIn: parent
                        text: "⚙"
                        font.pixelSize: 13
                        color: root.tokens.palette.textMuted
                    }
                }
            }

            // ---- Display adjustment (preview only) ----------------------------------------
            Block {
                title: "图像调节（显示预览）"
                AdjustSlider {
                    name: "qml-images-adjust-brightness"
                    label: "亮度"
                    key: "brightness"
                    value: root.displayBrightness
                }
                AdjustSlider {
                    name: "qml-images-adjust-contrast"
                    label: "对比度"
                    key: "contrast"
                    value: root.displayContrast
                }
            }

            // ---- Hardware image tuning ----------------------------------------------------
            Block {
                objectName: "qml-images-pg-tuning-panel"
                title: "硬件图像调节（ADC 增益·调整后下发）"
                Text {
                    objectName: "qml-images-pg-tuning-note"
                    visible: !root.tuningEnabled
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "需先有活动设备档案才能调节（工具 → 设备连接档案）"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 11
                    color: root.tokens.palette.warning600
                }
                TuningSpin { name: "qml-images-pg-brightness-adc1"; label: "ADC1 亮度"; key: "pgBrightnessAdc1" }
                TuningSpin { name: "qml-images-pg-contrast-adc1"; label: "ADC1 对比度"; key: "pgContrastAdc1" }
                TuningSpin { name: "qml-images-pg-brightness-adc2"; label: "ADC2 亮度"; key: "pgBrightnessAdc2" }
                TuningSpin { name: "qml-images-pg-contrast-adc2"; label: "ADC2 对比度"; key: "pgContrastAdc2" }
            }

            // ---- Image information --------------------------------------------------------
            Block {
                title: "图像信息"
                InfoRow { objectName: "qml-images-info-resolution"; label: "图像分辨率:"; value: root.resolutionText }
                InfoRow { objectName: "qml-images-info-pixel-size"; label: "像素大小:"; value: root.pixelSizeText }
                InfoRow { objectName: "qml-images-info-voltage"; label: "加速电压:"; value: root.imageText("acceleratingVoltage", "--") }
                InfoRow { objectName: "qml-images-info-detector"; label: "探测器:"; value: root.imageText("detector", "--") }
                InfoRow { objectName: "qml-images-info-acquired-at"; label: "扫描时间:"; value: root.imageText("acquisitionDate", "--") }
            }
        }
    }

    component Caption: Text {
        font.family: root.tokens.fontFamily
        font.pixelSize: 12
        color: root.tokens.palette.textMuted
    }

    component Block: Rectangle {
        id: block
        property string title
        default property alias items: blockColumn.data
        Layout.fillWidth: true
        implicitHeight: blockColumn.implicitHeight + 20
        radius: root.tokens.radius.control
        color: root.tokens.palette.neutral50
        border.width: 1
        border.color: root.tokens.palette.strokeSubtle
        ColumnLayout {
            id: blockColumn
            x: 10
            y: 10
            width: block.width - 20
            spacing: 6
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: block.title
                font.family: root.tokens.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: root.tokens.palette.textStrong
            }
        }
    }

    // A spin box that reports only the user's edits (valueModified), never a value set here.
    component ScanSpin: RowLayout {
        id: scanSpin
        property string name
        property string label
        property string parameter
        property alias from: spin.from
        property alias to: spin.to
        property alias value: spin.value
        Layout.fillWidth: true
        Caption { text: scanSpin.label; Layout.fillWidth: true }
        SpinBox {
            id: spin
            objectName: scanSpin.name
            Layout.preferredWidth: 120
            editable: true
            enabled: root.scanControlsEnabled
            onValueModified: root.scanParameterEdited(scanSpin.parameter, value)
        }
    }

    component TuningSpin: RowLayout {
        id: tuningSpin
        property string name
        property string label
        property string key
        Layout.fillWidth: true
        opacity: root.tuningEnabled ? 1 : 0.45
        Caption { text: tuningSpin.label; Layout.fillWidth: true }
        SpinBox {
            objectName: tuningSpin.name
            Layout.preferredWidth: 120
            editable: true
            from: 0
            to: 100
            enabled: root.tuningEnabled
            value: root.tuningValues && root.tuningValues[tuningSpin.key] !== undefined ? root.tuningValues[tuningSpin.key] : 50
            onValueModified: root.hardwareTuningEdited(tuningSpin.key, value)
        }
    }

    component AdjustSlider: RowLayout {
        id: adjust
        property string name
        property string label
        property string key
        property real value: 50
        Layout.fillWidth: true
        Caption { text: adjust.label; Layout.preferredWidth: 40 }
        Slider {
            objectName: adjust.name
            Layout.fillWidth: true
            from: 0
            to: 100
            value: adjust.value
            onMoved: root.displayAdjusted(adjust.key, value)
        }
        Text {
            Layout.preferredWidth: 28
            horizontalAlignment: Text.AlignRight
            text: Math.round(adjust.value)
            font.family: root.tokens.fontFamily
            font.pixelSize: 12
            color: root.tokens.palette.textStrong
        }
    }

    component InfoRow: RowLayout {
        id: info
        property string label
        property string value
        Layout.fillWidth: true
        Text {
            objectName: info.objectName + "-label"
            text: info.label
            font.family: root.tokens.fontFamily
            font.pixelSize: 12
            color: root.tokens.palette.textMuted
        }
        Text {
            objectName: info.objectName + "-value"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideRight
            text: info.value
            font.family: root.tokens.fontFamily
            font.pixelSize: 12
            color: root.tokens.palette.textStrong
        }
    }
}
