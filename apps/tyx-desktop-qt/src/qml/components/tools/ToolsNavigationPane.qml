pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The tools page's grouped navigation: settings, calibrations, detector commands and the two
// items that open another page (marked "↗").
Rectangle {
    id: pane
    objectName: "qml-tools-navigation-pane"
    required property var tokens
    property string selectedId: "instrument"

    signal itemChosen(string itemId, bool external)

    readonly property var groups: [
        { title: "设置", items: [
            { id: "instrument", label: "仪器设置", icon: "detector" },
            { id: "display", label: "显示设置", icon: "display" },
            { id: "library", label: "元素与谱库", icon: "spectrum" },
            { id: "processing", label: "数据处理", icon: "processing" },
            { id: "templates", label: "模板管理", icon: "template" },
            { id: "storage", label: "存储与导出", icon: "template" },
            { id: "system", label: "系统信息", icon: "settings" }] },
        { title: "校准", items: [
            { id: "calibration", label: "能量校准", icon: "energy" },
            { id: "resolutionCalibration", label: "分辨率校准", icon: "resolution" },
            { id: "deadTimeCalibration", label: "死时间校准", icon: "timer" }] },
        { title: "下位机命令", items: [
            { id: "pulseShaping", label: "脉冲成形", icon: "spectrum" },
            { id: "sampleParam", label: "sampleParam 参数", icon: "detector" },
            { id: "frontEndRegisters", label: "梯形成形与旧16位前端", icon: "processing" },
            { id: "fieldAdjust", label: "子场校场", icon: "detector" },
            { id: "imagePgAdvanced", label: "图像 PG 调节", icon: "display" },
            { id: "imageScanWindow", label: "图像扫描窗口", icon: "detector" },
            { id: "handshakeSession", label: "握手会话号", icon: "connection" }] },
        { title: "示波器", items: [
            { id: "oscilloscope", label: "示波器抓波", icon: "oscilloscope", external: true }] },
        { title: "设备", items: [
            { id: "deviceProfiles", label: "设备连接档案", icon: "connection", external: true }] }
    ]

    color: "transparent"

    // One glyph of the 20 x 20 box, in the colour given.
    function drawGlyph(ctx, kind, color) {
        ctx.reset()
        ctx.lineWidth = 1.45
        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        ctx.strokeStyle = color
        ctx.fillStyle = color
        function line(x1, y1, x2, y2) { ctx.beginPath(); ctx.moveTo(x1, y1); ctx.lineTo(x2, y2); ctx.stroke() }
        function circle(x, y, r) { ctx.beginPath(); ctx.arc(x, y, r, 0, 2 * Math.PI); ctx.stroke() }
        function dot(x, y, r) { ctx.beginPath(); ctx.arc(x, y, r, 0, 2 * Math.PI); ctx.fill() }
        function polyline(points) {
            ctx.beginPath()
            ctx.moveTo(points[0][0], points[0][1])
            for (let i = 1; i < points.length; ++i)
                ctx.lineTo(points[i][0], points[i][1])
            ctx.stroke()
        }
        switch (kind) {
        case "detector":
            ctx.strokeRect(4, 5, 12, 10)
            circle(10, 10, 3.2)
            line(7, 17, 13, 17)
            line(10, 15, 10, 17)
            break
        case "energy":
            circle(10, 10, 7.2)
            line(10, 3, 10, 6); line(10, 14, 10, 17); line(3, 10, 6, 10); line(14, 10, 17, 10)
            dot(10, 10, 1.4)
            break
        case "display":
            ctx.strokeRect(4, 5, 12, 9)
            line(8, 17, 12, 17)
            line(10, 14, 10, 17)
            break
        case "spectrum":
        case "resolution":
            polyline([[4, 15], [7, 10], [10, 13], [13, 6], [16, 12]])
            dot(7, 10, 1.1)
            dot(13, 6, 1.1)
            break
        case "processing":
            line(4, 6, 16, 6); line(4, 10, 16, 10); line(4, 14, 16, 14)
            circle(8, 6, 1.5); circle(13, 10, 1.5); circle(6, 14, 1.5)
            break
        case "template":
            ctx.strokeRect(5, 4, 10, 12)
            polyline([[8, 4], [8, 7], [5, 7]])
            line(7, 10, 13, 10)
            line(7, 13, 12, 13)
            break
        case "settings":
            circle(10, 10, 5.2)
            circle(10, 10, 1.8)
            for (let k = 0; k < 6; ++k) {
                const a = k * Math.PI / 3
                line(10 + 6.3 * Math.cos(a), 10 + 6.3 * Math.sin(a), 10 + 7.8 * Math.cos(a), 10 + 7.8 * Math.sin(a))
            }
            break
        case "timer":
            circle(10, 11, 6.2)
            line(10, 11, 10, 7)
            line(10, 11, 13, 13)
            line(8, 3, 12, 3)
            break
        case "connection":
            circle(6, 14, 2.4)
            circle(14, 6, 2.4)
            line(7.8, 12.2, 12.2, 7.8)
            line(4, 17, 5, 16)
            line(15, 5, 16, 4)
            break
        case "oscilloscope":
            ctx.strokeRect(4, 5, 12, 9)
            polyline([[5, 10], [7, 10], [8.5, 7.5], [10, 12.5], [11.5, 8.5], [13, 10], [15, 10]])
            line(8, 17, 12, 17)
            line(10, 14, 10, 17)
            break
        default:
            circle(10, 10, 7)
            line(6, 10, 14, 10)
            break
        }
    }

    ScrollView {
        id: scroll
        objectName: "qml-tools-navigation-scroll"
        anchors.fill: parent
        clip: true
        contentWidth: availableWidth
        // The list's margins count too, or the last entry can never be scrolled fully into view.
        contentHeight: categoryList.implicitHeight + 24
        ScrollBar.vertical.policy: ScrollBar.vertical.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

        ColumnLayout {
            id: categoryList
            objectName: "qml-tools-category-list"
            x: 12
            y: 12
            width: scroll.availableWidth - 24
            spacing: 14

            Repeater {
                model: pane.groups

                ColumnLayout {
                    id: group
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 4

                    Label {
                        text: group.modelData.title
                        font.family: pane.tokens.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        font.letterSpacing: 1
                        color: pane.tokens.palette.textMuted
                    }

                    Repeater {
                        model: group.modelData.items

                        Rectangle {
                            id: entry
                            required property var modelData
                            readonly property bool active: pane.selectedId === modelData.id
                            readonly property bool external: modelData.external === true
                            objectName: "qml-tools-category-item-" + modelData.id
                            Layout.fillWidth: true
                            implicitHeight: 36
                            radius: pane.tokens.radius.control
                            color: active ? pane.tokens.palette.primary500
                                   : hover.hovered ? pane.tokens.palette.primary50 : "transparent"
                            Behavior on color { ColorAnimation { duration: pane.tokens.motion.fast; easing.type: Easing.OutCubic } }

                            HoverHandler { id: hover }
                            TapHandler { onTapped: pane.itemChosen(entry.modelData.id, entry.external) }

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                spacing: 8

                                Canvas {
                                    id: glyph
                                    objectName: "qml-tools-category-icon-" + entry.modelData.id
                                    implicitWidth: 20
                                    implicitHeight: 20
                                    readonly property color ink: entry.active ? "#FFFFFF" : pane.tokens.palette.neutral800
                                    onInkChanged: requestPaint()
                                    onPaint: pane.drawGlyph(getContext("2d"), entry.modelData.icon, ink)
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: entry.modelData.label
                                    elide: Text.ElideRight
                                    font.family: pane.tokens.fontFamily
                                    font.pixelSize: 13
                                    font.weight: entry.active ? Font.DemiBold : Font.Normal
                                    color: entry.active ? "#FFFFFF" : pane.tokens.palette.textBody
                                }
                                Label {
                                    visible: entry.external
                                    text: "↗"
                                    font.family: pane.tokens.fontFamily
                                    font.pixelSize: 13
                                    color: entry.active ? "#FFFFFF" : pane.tokens.palette.textMuted
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
