pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../pages"

// Everything around the pages: navigation bar, page area, footer, the About and Help dialogs, the
// built-in periodic layout for element selection, and the guard that keeps "×" from cutting off
// a running acquisition, image scan, capture or waveform export.
Item {
    id: shell
    required property QtObject bridge
    required property var tokens

    // The user asked to leave and nothing is running any more (or the user insisted).
    signal quitRequested()

    readonly property string aboutProductName: "TYX 能谱分析系统"
    readonly property string aboutSoftwareVersion: bridge && bridge.softwareVersion !== undefined
                                                   ? String(bridge.softwareVersion) : ""
    readonly property string aboutSourceCommit: bridge && bridge.sourceCommit !== undefined
                                                ? String(bridge.sourceCommit) : ""
    readonly property string aboutModuleVersion: "QML Shell 1.0"
    readonly property string aboutOrganisationLine: "TYX 能谱分析软件开发组"
    readonly property string aboutOwnershipStatement: "本软件及其文档的著作权归 TYX 能谱分析软件开发组所有，保留一切权利。"
    readonly property string aboutUsageNotice: "本软件用于扫描电镜能谱的采集与分析；用于正式报告的结果须经具备资质的人员复核。"

    readonly property string currentPage: bridge && bridge.currentPage !== undefined
                                          ? String(bridge.currentPage) : "projects"
    readonly property var explicitPageIds: ["projects", "images", "acquisition", "analysis", "reportCenter",
                                            "tools", "deviceProfiles", "oscilloscope", "about"]

    readonly property var periodicElements: buildPeriodicElements()
    property var elementSelectionEntries: periodicElements

    // The 118 elements in the table layout: periods on rows 0-6 (rows 5 and 6 skip column 2),
    // lanthanides on row 8 and actinides on row 9, columns 3-17.
    function buildPeriodicElements() {
        const symbols = [
            "H", "He", "Li", "Be", "B", "C", "N", "O", "F", "Ne", "Na", "Mg", "Al", "Si", "P", "S", "Cl", "Ar",
            "K", "Ca", "Sc", "Ti", "V", "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As", "Se", "Br", "Kr",
            "Rb", "Sr", "Y", "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I", "Xe",
            "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu",
            "Hf", "Ta", "W", "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn",
            "Fr", "Ra", "Ac", "Th", "Pa", "U", "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr",
            "Rf", "Db", "Sg", "Bh", "Hs", "Mt", "Ds", "Rg", "Cn", "Nh", "Fl", "Mc", "Lv", "Ts", "Og"]
        const included = ["C", "N", "O", "F", "Mg", "Al", "Si", "S", "Cl", "Ca", "Sc", "Cr", "Mn", "Fe", "Co",
                          "Ni", "Cu", "Sr", "Nb", "Mo", "Ru", "Rh", "Pd", "Cd", "Ba", "Hf", "Ta", "Re", "Os", "Ir",
                          "Pt", "Au", "La", "Ce", "Pr", "Nd", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb",
                          "Lu"]
        const excluded = ["P", "Ti", "U"]
        function place(z) {
            if (z === 1) return [0, 0]
            if (z === 2) return [0, 17]
            if (z <= 4) return [1, z - 3]
            if (z <= 10) return [1, z + 7]
            if (z <= 12) return [2, z - 11]
            if (z <= 18) return [2, z - 1]
            if (z <= 36) return [3, z - 19]
            if (z <= 54) return [4, z - 37]
            if (z <= 56) return [5, z - 55]
            if (z <= 71) return [8, z - 54]
            if (z <= 86) return [5, z - 69]
            if (z <= 88) return [6, z - 87]
            if (z <= 103) return [9, z - 86]
            return [6, z - 101]
        }
        const list = []
        for (let i = 0; i < symbols.length; ++i) {
            const symbol = symbols[i]
            const cell = place(i + 1)
            list.push({
                symbol: symbol,
                row: cell[0],
                column: cell[1],
                state: included.indexOf(symbol) >= 0 ? "include"
                       : excluded.indexOf(symbol) >= 0 ? "exclude" : "missing"
            })
        }
        return list
    }

    // A non-empty answer of the bridge replaces the entries; anything else restores the layout.
    function refreshElementSelectionEntries() {
        let entries = []
        if (bridge && typeof bridge.elementSelectionEntries === "function") {
            const answer = bridge.elementSelectionEntries()
            if (answer && answer.length > 0)
                entries = answer
        }
        elementSelectionEntries = entries.length > 0 ? entries : periodicElements
    }

    Component.onCompleted: refreshElementSelectionEntries()

    Connections {
        target: shell.bridge && typeof shell.bridge === "object" ? shell.bridge : null
        ignoreUnknownSignals: true
        function onElementSelectionChanged() { shell.refreshElementSelectionEntries() }
        function onAboutDialogRequested() { aboutDialog.open() }
        // Every page with unsaved edits has saved or discarded them: the quit goes on.
        function onQuitApproved() { shell.requestQuit() }
    }

    // ---- the quit guard ----

    readonly property QtObject acquisitionHandler: bridge && bridge.acquisitionActions ? bridge.acquisitionActions : null
    readonly property QtObject imageHandler: bridge && bridge.imageActions ? bridge.imageActions : null
    readonly property QtObject oscilloscopyHandler: bridge && bridge.oscilloscopyActions ? bridge.oscilloscopyActions : null

    readonly property bool acquisitionActive: !!acquisitionHandler && acquisitionHandler.acquisitionRunning === true
    readonly property bool imageScanActive: !!imageHandler && imageHandler.imageScanActive === true
    readonly property bool captureActive: !!oscilloscopyHandler && oscilloscopyHandler.capturing === true
    readonly property bool captureStopping: !!oscilloscopyHandler && !!oscilloscopyHandler.waveformSnapshot
                                            && oscilloscopyHandler.waveformSnapshot.stoppingDevice === true
    readonly property bool exportActive: !!oscilloscopyHandler && !!oscilloscopyHandler.exportSnapshot
                                         && oscilloscopyHandler.exportSnapshot.exporting === true
    // An ended map whose element maps are being computed is saved with them next: quitting waits.
    readonly property bool resultsPendingSave: !!acquisitionHandler && acquisitionHandler.resultsPendingSave === true
    readonly property bool hasActiveRun: acquisitionActive || imageScanActive || captureActive || exportActive
                                         || resultsPendingSave
    readonly property bool hasUnsavedEdits: !!bridge && !!bridge.unsavedPages && bridge.unsavedPages.length > 0
    // Spectra in memory only (a failed save, a partial run held over a complete one): closing asks.
    readonly property bool unsavedResults: !!acquisitionHandler && acquisitionHandler.hasUnsavedResults === true

    property bool stoppingForQuit: false
    // The acquisition's end is its final snapshot (the spectrum is saved with it), not the
    // running flag, which the stop clears at once.
    property bool awaitingAcquisitionEnd: false

    // "×" and the window's own close come here. True when the quit was requested at once.
    function requestQuit() {
        if (quitConfirmDialog.opened || stoppingForQuit)
            return false
        // Unsaved edits first: their pages ask, and the quit comes back once they have answered.
        if (hasUnsavedEdits && typeof bridge.requestQuitLeave === "function" && !bridge.requestQuitLeave())
            return false
        if (!hasActiveRun && !unsavedResults) {
            quitRequested()
            return true
        }
        quitConfirmDialog.open()
        return false
    }

    function callIfPresent(handler, name) {
        if (handler && typeof handler[name] === "function")
            handler[name]()
    }

    function stopRunsAndQuit() {
        stoppingForQuit = true
        awaitingAcquisitionEnd = acquisitionActive
        if (acquisitionActive)
            callIfPresent(acquisitionHandler, "stopAcquisition")
        if (imageScanActive)
            callIfPresent(imageHandler, "stopImageScan")
        if (captureActive)
            callIfPresent(oscilloscopyHandler, "cancelCapture")
        if (exportActive)
            callIfPresent(oscilloscopyHandler, "cancelExport")
        quitWhenStopped()
    }

    function quitWhenStopped() {
        if (!stoppingForQuit)
            return
        if (awaitingAcquisitionEnd || imageScanActive || captureActive || captureStopping || exportActive
                || resultsPendingSave)
            return
        stoppingForQuit = false
        // What the stop saved may have failed: the dialog stays and says so.
        if (unsavedResults)
            return
        quitConfirmDialog.close()
        quitRequested()
    }

    function retrySaveAndQuit() {
        callIfPresent(acquisitionHandler, "retrySave")
        if (!unsavedResults) {
            quitConfirmDialog.close()
            quitRequested()
        }
    }

    function quitNow() {
        stoppingForQuit = false
        awaitingAcquisitionEnd = false
        quitConfirmDialog.close()
        quitRequested()
    }

    onImageScanActiveChanged: quitWhenStopped()
    onCaptureActiveChanged: quitWhenStopped()
    onCaptureStoppingChanged: quitWhenStopped()
    onExportActiveChanged: quitWhenStopped()
    onResultsPendingSaveChanged: quitWhenStopped()

    Connections {
        target: shell.acquisitionHandler
        ignoreUnknownSignals: true
        function onAcquisitionSnapshotChanged() {
            if (!shell.awaitingAcquisitionEnd)
                return
            const snapshot = shell.acquisitionHandler.acquisitionSnapshot
            if (!snapshot || snapshot.active !== true) {
                shell.awaitingAcquisitionEnd = false
                // The final snapshot is pushed while the run is still being stored: the quit
                // waits for the next turn of the event loop, when the result file is written.
                Qt.callLater(shell.quitWhenStopped)
            }
        }
    }

    // ---- layout ----

    Rectangle {
        anchors.fill: parent
        color: shell.tokens.palette.background
    }

    Navbar {
        id: navbar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 80
        bridge: shell.bridge
        tokens: shell.tokens
        onHelpRequested: helpDialog.open()
        onCloseRequested: shell.requestQuit()
    }

    Item {
        id: pageArea
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: navbar.bottom
        anchors.bottom: footer.top
        clip: true

        ProjectsPage {
            anchors.fill: parent
            visible: shell.currentPage === "projects"
            bridge: shell.bridge
            tokens: shell.tokens
        }
        ImagesPage {
            id: imagesPage
            anchors.fill: parent
            visible: shell.currentPage === "images"
            bridge: shell.bridge
            tokens: shell.tokens
        }
        AcquisitionPage {
            anchors.fill: parent
            visible: shell.currentPage === "acquisition"
            bridge: shell.bridge
            tokens: shell.tokens
        }
        AnalysisPage {
            anchors.fill: parent
            visible: shell.currentPage === "analysis"
            bridge: shell.bridge
            tokens: shell.tokens
        }
        ReportCenterPage {
            anchors.fill: parent
            visible: shell.currentPage === "reportCenter"
            bridge: shell.bridge
            tokens: shell.tokens
        }
        ToolsPage {
            anchors.fill: parent
            visible: shell.currentPage === "tools"
            bridge: shell.bridge
            tokens: shell.tokens
        }
        DeviceProfilesPage {
            anchors.fill: parent
            visible: shell.currentPage === "deviceProfiles"
            bridge: shell.bridge
            tokens: shell.tokens
        }
        OscilloscopyPage {
            anchors.fill: parent
            visible: shell.currentPage === "oscilloscope"
            bridge: shell.bridge
            tokens: shell.tokens
        }
        AboutPage {
            anchors.fill: parent
            visible: shell.currentPage === "about"
            bridge: shell.bridge
            tokens: shell.tokens
            productName: shell.aboutProductName
            organisationLine: shell.aboutOrganisationLine
            moduleVersion: shell.aboutModuleVersion
            ownershipStatement: shell.aboutOwnershipStatement
            usageNotice: shell.aboutUsageNotice
        }
        TyxWorkspacePage {
            anchors.fill: parent
            visible: shell.explicitPageIds.indexOf(shell.currentPage) < 0
            bridge: shell.bridge
            tokens: shell.tokens
        }
    }

    Footer {
        id: footer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 32
        bridge: shell.bridge
        tokens: shell.tokens
        image: imagesPage.selectedImage === undefined ? null : imagesPage.selectedImage
        imageCount: imagesPage.imageList ? imagesPage.imageList.length : 0
        selectedImageIndex: imagesPage.selectedImageIndex
        onPreviousImageRequested: imagesPage.selectPreviousImage()
        onNextImageRequested: imagesPage.selectNextImage()
    }

    // ---- dialogs ----

    component DialogFrame: Rectangle {
        radius: shell.tokens.radius.panel
        color: shell.tokens.palette.surface
        border.width: 1
        border.color: shell.tokens.palette.stroke
    }

    component LabelText: Text {
        font.family: shell.tokens.fontFamily
        font.pixelSize: 13
        color: shell.tokens.palette.textMuted
    }

    component CloseButton: Button {
        text: "关闭"
        font.family: shell.tokens.fontFamily
        font.pixelSize: 13
    }

    Dialog {
        id: aboutDialog
        objectName: "qml-about-dialog"
        modal: true
        dim: true
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: Math.min(shell.width - 48, 560)
        height: Math.min(aboutContent.implicitHeight, shell.height - 48)
        x: Math.round((shell.width - width) / 2)
        y: Math.round((shell.height - height) / 2)
        background: DialogFrame {}
        Overlay.modal: Rectangle { color: Qt.rgba(15 / 255, 23 / 255, 42 / 255, 0.45) }

        contentItem: ColumnLayout {
            id: aboutContent
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 24
                spacing: 14
                Rectangle {
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    radius: 10
                    color: shell.tokens.palette.primary50
                    border.width: 1
                    border.color: shell.tokens.palette.primary100
                    Text {
                        anchors.centerIn: parent
                        text: "TYX"
                        font.family: shell.tokens.fontFamily
                        font.pixelSize: 15
                        font.bold: true
                        color: shell.tokens.palette.primary600
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        objectName: "qml-about-dialog-title"
                        text: shell.aboutProductName
                        font.family: shell.tokens.fontFamily
                        font.pixelSize: 22
                        font.weight: Font.DemiBold
                        color: shell.tokens.palette.textStrong
                    }
                    Text {
                        text: shell.aboutOrganisationLine
                        font.family: shell.tokens.fontFamily
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: shell.tokens.palette.primary600
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: shell.tokens.palette.stroke
            }

            GridLayout {
                Layout.fillWidth: true
                Layout.margins: 24
                columns: 2
                columnSpacing: 20
                rowSpacing: 12

                LabelText { Layout.alignment: Qt.AlignTop; text: "软件版本" }
                Column {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "qml-about-dialog-version"
                        text: shell.aboutSoftwareVersion
                        font.family: shell.tokens.fontFamily
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: shell.tokens.palette.textStrong
                    }
                    Text {
                        objectName: "qml-about-dialog-build-revision"
                        visible: shell.aboutSourceCommit.length > 0
                        text: "构建 " + shell.aboutSourceCommit
                        font.family: shell.tokens.fontFamily
                        font.pixelSize: 11
                        color: shell.tokens.palette.textFaint
                    }
                }

                LabelText { text: "壳层版本" }
                Text {
                    Layout.fillWidth: true
                    text: shell.aboutModuleVersion
                    font.family: shell.tokens.fontFamily
                    font.pixelSize: 14
                    color: shell.tokens.palette.textStrong
                }

                LabelText { Layout.alignment: Qt.AlignTop; text: "版权声明" }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: shell.aboutOwnershipStatement
                    font.family: shell.tokens.fontFamily
                    font.pixelSize: 14
                    color: shell.tokens.palette.textStrong
                }

                LabelText { Layout.alignment: Qt.AlignTop; text: "使用声明" }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    lineHeight: 1.35
                    text: shell.aboutUsageNotice
                    font.family: shell.tokens.fontFamily
                    font.pixelSize: 14
                    color: shell.tokens.palette.textBody
                }
            }

            CloseButton {
                objectName: "qml-about-dialog-close"
                Layout.alignment: Qt.AlignRight
                Layout.rightMargin: 24
                Layout.bottomMargin: 20
                onClicked: aboutDialog.close()
            }
        }
    }

    Dialog {
        id: helpDialog
        objectName: "qml-help-dialog"
        modal: true
        dim: true
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: Math.min(shell.width - 48, 620)
        height: Math.min(helpContent.implicitHeight, shell.height - 48)
        x: Math.round((shell.width - width) / 2)
        y: Math.round((shell.height - height) / 2)
        background: DialogFrame {}
        Overlay.modal: Rectangle { color: Qt.rgba(15 / 255, 23 / 255, 42 / 255, 0.45) }

        readonly property var steps: [
            { title: "新建 / 打开项目", text: "在项目页填写项目与样品信息创建项目，或从最近项目中打开已有项目。" },
            { title: "采集图像 · 圈选区域", text: "设备连接后在图像页扫描电镜图像，用点 / 线 / 框工具在图像上圈选分析对象。" },
            { title: "采集能谱数据", text: "在采集页选择分析对象并开始采集，实时查看谱图、检出元素与计数充分度。" },
            { title: "分析 · 确认元素", text: "在分析页做谱图处理与元素识别，确认元素后运行 ZAF / φ(ρz) 定量。" },
            { title: "生成报告", text: "在报告页汇总分析结果并导出 PDF / HTML 报告；「批量导出」一次生成 PDF、Word 与 HTML 三份。" }
        ]
        readonly property var tips: [
            "启动时自动连接活动设备档案；未连上时在项目页右上角点「连接设备」重试。活动设备档案在「工具 > 设备连接档案」配置。",
            "「元素选择」候选集可约束识别范围，显著提升识别准确度（顶部菜单或分析页可进入）。",
            "没有真机时，先在终端运行 ./run.sh --simulator 启动下位机模拟器（默认档案「本地模拟器」即指向 127.0.0.1:19000），再点「连接设备」进行无设备演练。"
        ]

        contentItem: ColumnLayout {
            id: helpContent
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 24
                spacing: 14
                Rectangle {
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    radius: 10
                    color: shell.tokens.palette.primary50
                    border.width: 1
                    border.color: shell.tokens.palette.primary100
                    Text {
                        anchors.centerIn: parent
                        text: "?"
                        font.family: shell.tokens.fontFamily
                        font.pixelSize: 22
                        font.bold: true
                        color: shell.tokens.palette.primary600
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        objectName: "qml-help-dialog-title"
                        text: "使用帮助"
                        font.family: shell.tokens.fontFamily
                        font.pixelSize: 22
                        font.weight: Font.DemiBold
                        color: shell.tokens.palette.textStrong
                    }
                    Text {
                        text: "TYX 能谱分析系统 · 快速上手"
                        font.family: shell.tokens.fontFamily
                        font.pixelSize: 13
                        color: shell.tokens.palette.textMuted
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: shell.tokens.palette.stroke
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.margins: 24
                spacing: 12

                LabelText { text: "操作流程"; font.weight: Font.DemiBold }

                Repeater {
                    model: helpDialog.steps
                    delegate: RowLayout {
                        id: step
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        spacing: 12
                        Rectangle {
                            Layout.alignment: Qt.AlignTop
                            Layout.preferredWidth: 26
                            Layout.preferredHeight: 26
                            radius: 13
                            color: shell.tokens.palette.primary50
                            border.width: 1
                            border.color: shell.tokens.palette.primary100
                            Text {
                                anchors.centerIn: parent
                                text: String(step.index + 1)
                                font.family: shell.tokens.fontFamily
                                font.pixelSize: 13
                                font.bold: true
                                color: shell.tokens.palette.primary600
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                text: step.modelData.title
                                font.family: shell.tokens.fontFamily
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                                color: shell.tokens.palette.textStrong
                            }
                            Text {
                                Layout.fillWidth: true
                                wrapMode: Text.WordWrap
                                lineHeight: 1.3
                                text: step.modelData.text
                                font.family: shell.tokens.fontFamily
                                font.pixelSize: 13
                                color: shell.tokens.palette.textBody
                            }
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: shell.tokens.palette.strokeSubtle
                }

                LabelText { text: "小提示"; font.weight: Font.DemiBold }

                Repeater {
                    model: helpDialog.tips
                    delegate: RowLayout {
                        id: tip
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 8
                        Text {
                            Layout.alignment: Qt.AlignTop
                            text: "•"
                            font.family: shell.tokens.fontFamily
                            font.pixelSize: 13
                            color: shell.tokens.palette.primary500
                        }
                        Text {
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            text: tip.modelData
                            font.family: shell.tokens.fontFamily
                            font.pixelSize: 13
                            color: shell.tokens.palette.textBody
                        }
                    }
                }
            }

            CloseButton {
                objectName: "qml-help-dialog-close"
                Layout.alignment: Qt.AlignRight
                Layout.rightMargin: 24
                Layout.bottomMargin: 20
                onClicked: helpDialog.close()
            }
        }
    }

    Dialog {
        id: quitConfirmDialog
        objectName: "qml-main-quit-confirm-dialog"
        modal: true
        dim: true
        title: shell.hasActiveRun || shell.stoppingForQuit ? "任务正在进行" : "有未保存的谱图"
        closePolicy: shell.stoppingForQuit ? Popup.NoAutoClose : Popup.CloseOnEscape
        width: Math.min(shell.width - 48, 460)
        x: Math.round((shell.width - width) / 2)
        y: Math.round((shell.height - height) / 2)
        background: DialogFrame {}
        Overlay.modal: Rectangle { color: Qt.rgba(15 / 255, 23 / 255, 42 / 255, 0.45) }

        contentItem: Text {
            objectName: "qml-main-quit-confirm-text"
            wrapMode: Text.WordWrap
            text: shell.stoppingForQuit ? "正在停止并保存数据…"
                  : shell.hasActiveRun ? "采集、扫描或抓波仍在进行。退出前将先停止并保存已采集的数据。"
                  : "有谱图未能保存，仅保留在内存中，退出将丢失它们。"
                    + (shell.acquisitionHandler && shell.acquisitionHandler.resultNotice
                       ? "\n" + shell.acquisitionHandler.resultNotice : "")
            font.family: shell.tokens.fontFamily
            font.pixelSize: 14
            color: shell.tokens.palette.textBody
        }

        footer: DialogButtonBox {
            Button {
                objectName: "qml-main-quit-confirm-cancel"
                visible: !shell.stoppingForQuit
                text: "取消"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: quitConfirmDialog.close()
            }
            Button {
                objectName: "qml-main-quit-confirm-stop"
                visible: !shell.stoppingForQuit
                // With nothing running, what is left is unsaved spectra: try their save again.
                text: shell.hasActiveRun ? "停止并退出" : "重试保存"
                DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                onClicked: shell.hasActiveRun ? shell.stopRunsAndQuit() : shell.retrySaveAndQuit()
            }
            Button {
                objectName: "qml-main-quit-confirm-force"
                visible: shell.stoppingForQuit || (!shell.hasActiveRun && shell.unsavedResults)
                text: shell.stoppingForQuit ? "立即退出" : "不保存并退出"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: shell.quitNow()
            }
        }
    }
}
