pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts

// Product identity as a page; the About dialog of the shell shows the same rows.
Rectangle {
    id: root
    objectName: "qml-about-page"
    required property QtObject bridge
    required property var tokens

    property string productName: "TYX 能谱分析系统"
    property string organisationLine: "TYX 能谱分析软件开发组"
    property string moduleVersion: "QML Shell 1.0"
    property string ownershipStatement: "本软件及其文档的著作权归 TYX 能谱分析软件开发组所有，保留一切权利。"
    property string usageNotice: "本软件用于扫描电镜能谱的采集与分析；用于正式报告的结果须经具备资质的人员复核。"

    readonly property string softwareVersion: bridge && bridge.softwareVersion !== undefined
                                              ? String(bridge.softwareVersion) : ""
    readonly property string sourceCommit: bridge && bridge.sourceCommit !== undefined
                                           ? String(bridge.sourceCommit) : ""

    color: tokens.palette.background

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 116
            radius: root.tokens.radius.panel
            color: root.tokens.palette.surface
            border.width: 1
            border.color: root.tokens.palette.stroke

            RowLayout {
                anchors.fill: parent
                anchors.margins: 24
                spacing: 18

                Rectangle {
                    Layout.preferredWidth: 64
                    Layout.preferredHeight: 64
                    radius: 12
                    color: root.tokens.palette.primary50
                    border.width: 1
                    border.color: root.tokens.palette.primary100

                    Text {
                        anchors.centerIn: parent
                        text: "TYX"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 18
                        font.bold: true
                        color: root.tokens.palette.primary600
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6

                    Text {
                        objectName: "qml-about-title"
                        text: root.productName
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 28
                        font.weight: Font.DemiBold
                        color: root.tokens.palette.textStrong
                    }

                    Text {
                        text: root.organisationLine
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 15
                        font.weight: Font.Medium
                        color: root.tokens.palette.primary600
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 248
            radius: root.tokens.radius.panel
            color: root.tokens.palette.surface
            border.width: 1
            border.color: root.tokens.palette.stroke

            GridLayout {
                anchors.fill: parent
                anchors.margins: 24
                columns: 2
                columnSpacing: 24
                rowSpacing: 14

                Text {
                    Layout.alignment: Qt.AlignTop
                    text: "软件版本"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 13
                    color: root.tokens.palette.textMuted
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "qml-about-version"
                        text: root.softwareVersion
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: root.tokens.palette.textStrong
                    }
                    Text {
                        objectName: "qml-about-build-revision"
                        visible: root.sourceCommit.length > 0
                        text: "构建 " + root.sourceCommit
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 11
                        color: root.tokens.palette.textFaint
                    }
                }

                Text {
                    text: "壳层版本"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 13
                    color: root.tokens.palette.textMuted
                }
                Text {
                    Layout.fillWidth: true
                    text: root.moduleVersion
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 14
                    color: root.tokens.palette.textStrong
                }

                Text {
                    Layout.alignment: Qt.AlignTop
                    text: "版权声明"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 13
                    color: root.tokens.palette.textMuted
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: root.ownershipStatement
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 14
                    color: root.tokens.palette.textStrong
                }

                Text {
                    Layout.alignment: Qt.AlignTop
                    text: "使用声明"
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 13
                    color: root.tokens.palette.textMuted
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    lineHeight: 1.35
                    text: root.usageNotice
                    font.family: root.tokens.fontFamily
                    font.pixelSize: 14
                    color: root.tokens.palette.textBody
                }
            }
        }

        Item { Layout.fillHeight: true }
    }
}
