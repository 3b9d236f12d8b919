pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../common/values.js" as Values

// The full-screen preview of the images page: the grabbed view, or a placeholder picture of the
// image, with its information beside it. Open exactly while an image is set.
Item {
    id: root
    required property var tokens
    property var image: null
    property string frameUrl: ""
    property var roiList: []
    property bool showRoiLayer: true
    property bool showInfoLayer: true
    property real viewportZoom: 1
    property real viewportPanX: 0
    property real viewportPanY: 0
    readonly property alias opened: dialog.opened

    signal previousRequested()
    signal nextRequested()
    signal downloadRequested()
    signal closedByUser()

    function valueOr(key, fallback) {
        const v = image ? Values.text(image[key]) : ""
        return v !== "" ? v : fallback
    }
    readonly property int imageWidth: image ? Math.floor(Number(image.width)) || 0 : 0
    readonly property int imageHeight: image ? Math.floor(Number(image.height)) || 0 : 0
    readonly property string imageName: valueOr("name", valueOr("fileName", "未命名图像"))
    readonly property string sizeText: imageWidth > 0 && imageHeight > 0 ? imageWidth + " × " + imageHeight + " px" : "未知尺寸"
    readonly property string fileSizeText: {
        const kb = image ? Number(image.sizeKB) : 0
        if (!(kb > 0))
            return "-"
        return kb >= 1024 ? (kb / 1024).toFixed(1) + " MB" : kb.toFixed(0) + " KB"
    }
    readonly property real aspect: imageWidth > 0 && imageHeight > 0 ? Math.max(0.2, imageWidth / imageHeight) : 4 / 3

    readonly property bool targetSet: image !== null && image !== undefined
    property bool closingForTarget: false
    onTargetSetChanged: {
        closingForTarget = !targetSet
        if (targetSet)
            dialog.open()
        else
            dialog.close()
        closingForTarget = false
    }

    Popup {
        id: dialog
        objectName: "qml-images-preview-dialog"
        parent: Overlay.overlay
        modal: true
        dim: true
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: Math.min(920, 0.94 * (parent ? parent.width : 920))
        height: Math.min(680, 0.9 * (parent ? parent.height : 680))
        anchors.centerIn: parent
        Overlay.modal: Rectangle { color: "#99000000" }
        onClosed: if (root.targetSet && !root.closingForTarget) root.closedByUser()
        background: Rectangle {
            radius: root.tokens.radius.panel
            color: root.tokens.palette.surface
            border.width: 1
            border.color: root.tokens.palette.stroke
        }

        contentItem: ColumnLayout {
            spacing: 0

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 52
                color: root.tokens.palette.neutral50
                border.width: 1
                border.color: root.tokens.palette.stroke
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 12
                    spacing: 10
                    Rectangle {
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                        radius: 4
                        color: root.tokens.palette.primary500
                        Text {
                            anchors.centerIn: parent
                            text: "I"
                            color: "#FFFFFF"
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                        }
                    }
                    Text {
                        objectName: "qml-images-preview-title"
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: root.imageName
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: root.tokens.palette.textStrong
                    }
                    HeaderButton {
                        objectName: "qml-images-preview-download"
                        glyph: "下"
                        tip: "导出当前图像"
                        onTriggered: root.downloadRequested()
                    }
                    HeaderButton {
                        objectName: "qml-images-preview-close"
                        glyph: "X"
                        tip: "关闭"
                        onTriggered: dialog.close()
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                Rectangle {
                    id: pictureArea
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    color: root.tokens.palette.neutral900
                    clip: true

                    Item {
                        id: pictureFrame
                        objectName: "qml-images-preview-frame"
                        readonly property real maxW: Math.max(260, pictureArea.width - 92)
                        readonly property real maxH: Math.max(180, pictureArea.height - 64)
                        width: Math.min(maxW, maxH * root.aspect)
                        height: width / root.aspect
                        anchors.centerIn: parent

                        Image {
                            objectName: "qml-images-preview-grab"
                            anchors.fill: parent
                            visible: root.frameUrl !== ""
                            source: root.frameUrl
                            fillMode: Image.PreserveAspectFit
                            cache: false
                        }

                        Rectangle {
                            id: placeholder
                            objectName: "qml-images-preview-placeholder"
                            anchors.fill: parent
                            visible: root.frameUrl === ""
                            color: root.valueOr("thumbnailColor", root.tokens.palette.neutral700)
                            clip: true

                            Repeater {
                                model: 28
                                Rectangle {
                                    required property int index
                                    x: index * 26 - placeholder.height
                                    y: placeholder.height / 2
                                    width: placeholder.height * 2.2
                                    height: 1
                                    color: "#24FFFFFF"
                                    rotation: -45
                                }
                            }
                            Rectangle {
                                width: parent.width
                                height: parent.height * 0.28
                                color: "#14FFFFFF"
                            }
                            Column {
                                anchors.centerIn: parent
                                spacing: 8
                                Rectangle {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    width: 72
                                    height: 48
                                    radius: 6
                                    color: "#33FFFFFF"
                                    Text {
                                        anchors.centerIn: parent
                                        text: "TYX"
                                        color: "#FFFFFF"
                                        font.family: root.tokens.fontFamily
                                        font.pixelSize: 18
                                        font.weight: Font.DemiBold
                                    }
                                }
                                Text {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: root.sizeText
                                    color: "#E2E8F0"
                                    font.family: root.tokens.fontFamily
                                    font.pixelSize: 12
                                }
                            }
                            Text {
                                readonly property string tag: root.imageName.indexOf("Line") >= 0 || root.imageName.indexOf("line") >= 0
                                                              ? "线采集"
                                                              : root.imageName.indexOf("Map") >= 0 || root.imageName.indexOf("map") >= 0
                                                                ? "元素分布图" : ""
                                visible: tag !== ""
                                anchors.left: parent.left
                                anchors.bottom: parent.bottom
                                anchors.margins: 10
                                text: tag
                                color: "#FFFFFF"
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 12
                            }
                            Text {
                                visible: root.showInfoLayer
                                anchors.right: parent.right
                                anchors.bottom: parent.bottom
                                anchors.margins: 10
                                text: root.sizeText
                                color: "#FFFFFF"
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 12
                            }
                            Text {
                                objectName: "qml-images-preview-viewport-state"
                                visible: root.showInfoLayer
                                x: 10
                                y: 10
                                text: "Z " + root.viewportZoom.toFixed(2) + " / X " + root.viewportPanX.toFixed(0)
                                      + " / Y " + root.viewportPanY.toFixed(0)
                                color: "#FFFFFF"
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 12
                            }
                            Repeater {
                                model: root.showRoiLayer ? root.roiList : []
                                Rectangle {
                                    required property var modelData
                                    readonly property real w: Math.max(1, root.imageWidth)
                                    readonly property real h: Math.max(1, root.imageHeight)
                                    x: Number(modelData.x1) / w * pictureFrame.width
                                    y: Number(modelData.y1) / h * pictureFrame.height
                                    width: Math.max(5, Math.abs(Number(modelData.x2) - Number(modelData.x1)) / w * pictureFrame.width)
                                    height: Math.max(5, Math.abs(Number(modelData.y2) - Number(modelData.y1)) / h * pictureFrame.height)
                                    radius: modelData.shape === "point" ? width / 2 : 0
                                    color: "transparent"
                                    border.width: 2
                                    border.color: modelData.color ? modelData.color : "#FACC15"
                                }
                            }
                        }
                    }

                    StepButton {
                        objectName: "qml-images-preview-previous"
                        glyph: "<"
                        anchors.left: parent.left
                        onTriggered: root.previousRequested()
                    }
                    StepButton {
                        objectName: "qml-images-preview-next"
                        glyph: ">"
                        anchors.right: parent.right
                        onTriggered: root.nextRequested()
                    }
                }

                Rectangle {
                    Layout.preferredWidth: 280
                    Layout.fillHeight: true
                    color: root.tokens.palette.surface
                    border.width: 1
                    border.color: root.tokens.palette.stroke
                    Flickable {
                        anchors.fill: parent
                        anchors.margins: 16
                        contentHeight: infoColumn.implicitHeight
                        clip: true
                        ColumnLayout {
                            id: infoColumn
                            width: parent.width
                            spacing: 10
                            SectionTitle { title: "图像信息" }
                            InfoRow { label: "文件名称"; value: root.valueOr("fileName", root.valueOr("name", "-")) }
                            InfoRow { label: "所属项目"; value: root.valueOr("projectName", "未归属项目") }
                            InfoRow { label: "文件格式"; value: root.valueOr("format", "TIFF") }
                            InfoRow { label: "文件大小"; value: root.fileSizeText }
                            InfoRow { label: "图像尺寸"; value: root.sizeText }
                            SectionTitle { title: "采集参数" }
                            InfoRow { label: "采集时间"; value: root.valueOr("acquisitionDate", root.valueOr("createdAt", "-")) }
                            InfoRow { label: "放大倍数"; value: root.valueOr("magnification", "-") }
                            InfoRow { label: "加速电压"; value: root.valueOr("acceleratingVoltage", "-") }
                            InfoRow { label: "工作距离"; value: root.valueOr("workingDistance", "-") }
                            InfoRow { label: "探测器"; value: root.valueOr("detector", "-") }
                            InfoRow { label: "驻留时间"; value: root.valueOr("dwellTime", "-") }
                        }
                    }
                }
            }
        }
    }

    component HeaderButton: Rectangle {
        id: headerButton
        property string glyph
        property string tip
        signal triggered()
        Layout.preferredWidth: 32
        Layout.preferredHeight: 32
        radius: root.tokens.radius.control
        color: headerMouse.containsMouse ? root.tokens.palette.primary50 : root.tokens.palette.surface
        border.width: 1
        border.color: root.tokens.palette.stroke
        Text {
            anchors.centerIn: parent
            text: headerButton.glyph
            font.family: root.tokens.fontFamily
            font.pixelSize: 13
            color: root.tokens.palette.textBody
        }
        MouseArea {
            id: headerMouse
            anchors.fill: parent
            hoverEnabled: true
            onClicked: headerButton.triggered()
        }
        ToolTip.visible: headerMouse.containsMouse
        ToolTip.delay: 400
        ToolTip.text: tip
    }

    component StepButton: Rectangle {
        id: roundButton
        property string glyph
        signal triggered()
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 12
        width: 36
        height: 36
        radius: 18
        color: roundMouse.containsMouse ? "#66FFFFFF" : "#33FFFFFF"
        Text {
            anchors.centerIn: parent
            text: roundButton.glyph
            color: "#FFFFFF"
            font.family: root.tokens.fontFamily
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        MouseArea {
            id: roundMouse
            anchors.fill: parent
            hoverEnabled: true
            onClicked: roundButton.triggered()
        }
    }

    component SectionTitle: Text {
        property string title
        Layout.topMargin: 4
        text: title
        font.family: root.tokens.fontFamily
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: root.tokens.palette.primary500
    }

    component InfoRow: ColumnLayout {
        property string label
        property string value
        Layout.fillWidth: true
        spacing: 2
        Text {
            text: parent.label
            font.family: root.tokens.fontFamily
            font.pixelSize: 12
            color: root.tokens.palette.textFaint
        }
        Text {
            Layout.fillWidth: true
            text: parent.value !== "" ? parent.value : "-"
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.family: root.tokens.fontFamily
            font.pixelSize: 13
            font.weight: Font.Medium
            color: root.tokens.palette.textStrong
        }
    }
}
