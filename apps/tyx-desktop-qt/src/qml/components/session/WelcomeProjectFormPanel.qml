import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TyxDesktop
import "../common/values.js" as Values

// The project creation form: project information and sample information on two tabs. It checks
// its required fields and hands the create request, a JSON text, to its host as "project.create";
// the host answers a browse or an image choice through applySelectedProjectLocation and
// applySelectedSampleImage.
Rectangle {
    id: root
    objectName: "qml-welcome-create-form"
    required property var tokens

    property int activeTab: 0
    property string selectedSampleImagePath: ""
    property var instrumentDefaults: ({})

    signal activeTabChangedByUser(int tab)
    signal actionRequested(string actionId, string argument)

    // Field values, one per input.
    property alias projectName: projectNameRow.text
    property alias saveLocation: saveLocationRow.text
    property alias projectDescription: descriptionArea.text
    property alias createdBy: createdByRow.text
    property alias createdAt: createdAtRow.text
    property alias sampleName: sampleNameRow.text
    property alias materialCategory: materialRow.value
    property alias sampleCode: sampleCodeRow.text
    property alias supplier: supplierRow.text
    property alias sampleType: sampleTypeRow.value
    property alias batchNo: batchRow.text
    property alias sampleStatus: sampleStatusRow.value
    property alias sampleNotes: notesArea.text
    property alias coatingState: coatingRow.value
    property alias surfaceFlatness: flatnessRow.value
    property alias sampleTiltDeg: tiltRow.text
    property alias preparationMethod: preparationRow.value
    property alias sampleLength: lengthRow.text
    property alias sampleWidth: widthRow.text
    property alias sampleThickness: thicknessRow.text
    property alias microscopeModel: microscopeRow.value
    property alias detectorModel: detectorRow.value
    property alias acceleratingVoltage: voltageRow.value
    property alias liveTime: liveTimeRow.value
    property alias beamCurrentMode: beamRow.value
    property alias spectrumResolutionMode: resolutionRow.value

    // One error text per validated field.
    property string projectNameError: ""
    property string saveLocationError: ""
    property string sampleNameError: ""
    property string materialCategoryError: ""
    property string sampleCodeError: ""
    property string sampleTypeError: ""
    property string sampleStatusError: ""
    property string preparationMethodError: ""
    property string sampleLengthError: ""
    property string sampleWidthError: ""
    property string sampleThicknessError: ""
    property string sampleTiltDegError: ""
    readonly property bool hasValidationErrors: [projectNameError, saveLocationError, sampleNameError,
        materialCategoryError, sampleCodeError, sampleTypeError, sampleStatusError, preparationMethodError,
        sampleLengthError, sampleWidthError, sampleThicknessError, sampleTiltDegError].some(text => text !== "")
    // Why the host did not create the project; shown in the summary until the next attempt.
    property string createFailureText: ""

    // A dropped file the native side refused: shown under the drop zone until the next choice.
    property bool sampleImageRejected: false
    property bool dropAwaitingAnswer: false
    readonly property string sampleImageRejectedText: "无法使用该文件：仅支持 JPG、PNG、BMP 格式，大小不超过 10MB"

    readonly property string sampleImageFileName: {
        const normalised = selectedSampleImagePath.replace(/\\/g, "/")
        return normalised.substring(normalised.lastIndexOf("/") + 1)
    }

    // Instrument defaults from the active device profile.
    function profileText(key, fallback) {
        const profile = instrumentDefaults && typeof instrumentDefaults === "object" ? instrumentDefaults : {}
        for (const name of [key, "displayName"]) {
            const value = profile[name]
            if (value !== undefined && value !== null && String(value).trim() !== "")
                return String(value).trim()
        }
        return fallback
    }
    readonly property string microscopeText: profileText("microscopeModel", "SEM-5500")
    readonly property string detectorText: profileText("detectorModel", "SDD-80")
    readonly property string voltageText: {
        const profile = instrumentDefaults && typeof instrumentDefaults === "object" ? instrumentDefaults : {}
        const raw = profile.acceleratingVoltageKv
        const kv = raw === undefined || raw === null || raw === "" ? NaN : Number(raw)
        return isFinite(kv) && kv > 0 ? kv.toFixed(1) + " kV"
                                     : InstrumentDefaults.beamEnergyKev.toFixed(1) + " kV"
    }

    // Asked while the user types (name, place → {field, message}): a name or place that cannot
    // work is told before the rest of the form is filled. The host supplies it.
    property var locationChecker: null

    // Where the check put its last message, so that the next check takes away only its own.
    property string locationProblemField: ""

    function checkLocation(editedField) {
        if (editedField)
            root[editedField + "Error"] = ""
        if (locationProblemField !== "") {
            root[locationProblemField + "Error"] = ""
            locationProblemField = ""
        }
        if (typeof locationChecker !== "function")
            return ""
        const problem = locationChecker(String(projectName), String(saveLocation)) || {}
        const message = problem.message !== undefined && problem.message !== null ? String(problem.message) : ""
        if (message !== "") {
            locationProblemField = problem.field === "saveLocation" ? "saveLocation" : "projectName"
            root[locationProblemField + "Error"] = message
        }
        return message
    }

    onProjectNameChanged: checkLocation("projectName")
    onSaveLocationChanged: checkLocation("saveLocation")
    onSampleNameChanged: sampleNameError = ""
    onMaterialCategoryChanged: materialCategoryError = ""
    onSampleCodeChanged: sampleCodeError = ""
    onSampleTypeChanged: sampleTypeError = ""
    onSampleStatusChanged: sampleStatusError = ""
    onPreparationMethodChanged: preparationMethodError = ""
    onSampleLengthChanged: sampleLengthError = ""
    onSampleWidthChanged: sampleWidthError = ""
    onSampleThicknessChanged: sampleThicknessError = ""
    onSampleTiltDegChanged: sampleTiltDegError = ""

    function selectTab(tab) {
        activeTab = tab
        activeTabChangedByUser(tab)
    }

    function clearErrors() {
        locationProblemField = ""
        projectNameError = ""
        saveLocationError = ""
        sampleNameError = ""
        materialCategoryError = ""
        sampleCodeError = ""
        sampleTypeError = ""
        sampleStatusError = ""
        preparationMethodError = ""
        sampleLengthError = ""
        sampleWidthError = ""
        sampleThicknessError = ""
        sampleTiltDegError = ""
        createFailureText = ""
    }

    function prepareCreateProject() {
        selectTab(0)
        clearErrors()
        projectName = ""
        projectDescription = ""
        sampleName = ""
        selectedSampleImagePath = ""
        sampleImageRejected = false
        createdAt = Qt.formatDateTime(new Date(), "yyyy-MM-dd hh:mm")
        projectNameRow.field.forceActiveFocus()
    }

    function submitCreateProject() {
        clearErrors()
        let failedTab = -1
        const required = [
            ["projectName", "请输入项目名称", 0], ["saveLocation", "请选择项目保存位置", 0],
            ["sampleName", "请输入样品名称", 1], ["materialCategory", "请选择材料类别", 1],
            ["sampleCode", "请输入样品编号", 1], ["sampleType", "请选择样品类型", 1],
            ["sampleStatus", "请选择样品状态", 1], ["preparationMethod", "请选择制备方式", 1]]
        for (const [key, message, tab] of required) {
            if (String(root[key]).trim() === "") {
                root[key + "Error"] = message
                if (failedTab < 0)
                    failedTab = tab
            }
        }
        for (const [key, label] of [["sampleLength", "长度"], ["sampleWidth", "宽度"], ["sampleThickness", "厚度"]]) {
            const text = String(root[key]).trim()
            if (text === "")
                continue
            const value = Number(text)
            if (!isFinite(value) || value <= 0) {
                root[key + "Error"] = label + "必须为大于 0 的数字"
                if (failedTab < 0)
                    failedTab = 1
            }
        }
        // The same rule as the creation itself: empty, or a finite number from -90 to 90.
        const tilt = String(sampleTiltDeg).trim()
        const tiltValue = Number(tilt)
        if (tilt !== "" && (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(tilt) || !isFinite(tiltValue)
                            || tiltValue < -90 || tiltValue > 90)) {
            sampleTiltDegError = "样品倾角必须是 -90 到 90 度之间的有限数值"
            if (failedTab < 0)
                failedTab = 1
        }
        if (failedTab < 0 && checkLocation("") !== "")
            failedTab = 0
        if (failedTab >= 0) {
            selectTab(failedTab)
            return false
        }
        actionRequested("project.create", buildCreateProjectRequest())
        return true
    }

    // The host's answer to a creation it refused.
    function showCreateFailure(reason) {
        const text = String(reason === undefined || reason === null ? "" : reason).trim()
        createFailureText = text !== "" ? text : "项目未创建"
    }

    // "20.0 kV" -> ["20.0", "kV"]; the unit falls back when the choice has none.
    function splitValueAndUnit(text, fallbackUnit) {
        const trimmed = String(text).trim()
        const blank = trimmed.search(/\s/)
        if (blank < 0)
            return [trimmed, fallbackUnit]
        const unit = trimmed.substring(blank + 1).trim().split(/\s+/)[0]
        return [trimmed.substring(0, blank), unit !== "" ? unit : fallbackUnit]
    }

    function buildCreateProjectRequest() {
        const voltage = splitValueAndUnit(acceleratingVoltage, "kV")
        const live = splitValueAndUnit(liveTime, "s")
        const request = {
            displayName: projectName, saveLocation: saveLocation, description: projectDescription,
            createdBy: createdBy, sampleName: sampleName, areaName: "区块1", sampleCode: sampleCode,
            materialCategory: materialCategory, sampleType: sampleType, sampleStatus: sampleStatus,
            preparationMethod: preparationMethod, supplier: supplier, batchNo: batchNo, sampleNotes: sampleNotes,
            coatingState: coatingState, surfaceFlatness: surfaceFlatness, sampleTiltDeg: sampleTiltDeg,
            sampleImagePath: selectedSampleImagePath, sampleLength: sampleLength, sampleWidth: sampleWidth,
            sampleThickness: sampleThickness, sampleUnit: "mm", microscopeModel: microscopeModel,
            detectorModel: detectorModel, acceleratingVoltage: voltage[0], acceleratingVoltageUnit: voltage[1],
            liveTime: live[0], liveTimeUnit: live[1], beamCurrentMode: beamCurrentMode,
            spectrumResolutionMode: spectrumResolutionMode
        }
        for (const key in request)
            request[key] = String(request[key] === undefined || request[key] === null ? "" : request[key]).trim()
        return JSON.stringify(request)
    }

    function applySelectedProjectLocation(path) {
        const trimmed = String(path === undefined || path === null ? "" : path).trim()
        if (trimmed === "")
            return false
        saveLocation = trimmed
        return true
    }

    function applySelectedSampleImage(path) {
        const trimmed = String(path === undefined || path === null ? "" : path).trim()
        if (trimmed === "")
            return false
        selectedSampleImagePath = trimmed
        sampleImageRejected = false
        dropAwaitingAnswer = false
        return true
    }

    function requestSampleImageUpload(path) {
        sampleImageRejected = false
        actionRequested("sample.uploadImage", path === undefined || path === null ? "" : String(path))
    }

    // Several dropped files: only the first one is offered.
    function handleDroppedUrls(urls) {
        if (!urls || urls.length === 0)
            return false
        handleSampleImageDrop(String(urls[0]))
        return true
    }

    // The host answers synchronously: a drop that got no image back was refused.
    function handleSampleImageDrop(path) {
        sampleImageRejected = false
        dropAwaitingAnswer = true
        actionRequested("sample.uploadImage", path === undefined || path === null ? "" : String(path))
        if (dropAwaitingAnswer)
            sampleImageRejected = true
        dropAwaitingAnswer = false
    }

    color: tokens.palette.surface
    radius: tokens.radius.panel
    border.width: 1
    border.color: tokens.palette.stroke

    component SectionTitle: Text {
        property var t
        font.family: t.fontFamily
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: t.palette.textStrong
    }

    component InputBox: TextField {
        id: input
        property var t
        property string errorText: ""
        implicitHeight: 34
        font.family: t.fontFamily
        font.pixelSize: 13
        leftPadding: 11
        rightPadding: 11
        color: readOnly ? t.palette.textMuted : t.palette.textBody
        placeholderTextColor: t.palette.textFaint
        selectByMouse: true
        background: Rectangle {
            radius: input.t.radius.control
            color: input.t.palette.surface
            border.width: input.errorText !== "" ? 1.4 : 1
            border.color: input.errorText !== "" ? input.t.palette.danger500
                          : input.activeFocus ? input.t.palette.primary300 : input.t.palette.stroke
        }
    }

    // Label, 34 px input and, in error, an error line below.
    component TextRow: Item {
        id: textRow
        property var t
        property string label
        property bool mandatory: false  // marked from the start, not only after a failed submit
        property alias text: textInput.text
        property alias placeholder: textInput.placeholderText
        property alias readOnly: textInput.readOnly
        property alias field: textInput
        property string fieldName: ""
        property string errorName: ""
        property string errorText: ""
        property int labelWidth: 104
        property int trailingWidth: 0
        // A row that can show an error keeps room for the line (with the spacing below it), so
        // nothing moves when a message comes or goes.
        implicitHeight: errorName !== "" ? 42 : 34
        implicitWidth: 300

        WelcomeFormRowLabel {
            t: textRow.t
            width: textRow.labelWidth
            height: 34
            text: textRow.label + "："
        }
        Text {
            objectName: textRow.fieldName !== "" ? textRow.fieldName + "-required-mark" : ""
            visible: textRow.mandatory
            x: textRow.labelWidth + 1
            height: 34
            verticalAlignment: Text.AlignVCenter
            text: "*"
            font.family: textRow.t.fontFamily
            font.pixelSize: 13
            color: textRow.t.palette.danger600
        }
        InputBox {
            id: textInput
            t: textRow.t
            objectName: textRow.fieldName
            x: textRow.labelWidth + 10
            width: textRow.width - x - textRow.trailingWidth
            height: 34
            errorText: textRow.errorText
        }
        WelcomeFormErrorLine {
            t: textRow.t
            objectName: textRow.errorName
            x: textInput.x
            y: 36
            text: textRow.errorText
        }
    }

    // An 82 px text area with its label at the top.
    component AreaRow: Item {
        id: areaRow
        property var t
        property string label
        property alias text: area.text
        property alias placeholder: area.placeholderText
        property alias fieldName: area.objectName
        property int labelWidth: 104
        implicitHeight: 82
        implicitWidth: 300
        WelcomeFormRowLabel {
            t: areaRow.t
            width: areaRow.labelWidth
            height: 34
            text: areaRow.label + "："
        }
        ScrollView {
            ScrollBar.vertical.policy: ScrollBar.vertical.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            x: areaRow.labelWidth + 10
            width: areaRow.width - x
            height: 82
            TextArea {
                id: area
                font.family: areaRow.t.fontFamily
                font.pixelSize: 13
                wrapMode: TextEdit.Wrap
                color: areaRow.t.palette.textBody
                placeholderTextColor: areaRow.t.palette.textFaint
                selectByMouse: true
                background: Rectangle {
                    radius: areaRow.t.radius.control
                    color: areaRow.t.palette.surface
                    border.width: 1
                    border.color: area.activeFocus ? areaRow.t.palette.primary300 : areaRow.t.palette.stroke
                }
            }
        }
    }

    // A dimension: 84 px label, the value and its unit ("mm" only).
    component DimensionRow: Item {
        id: dimensionRow
        property var t
        property string label
        property alias text: dimensionInput.text
        property alias placeholder: dimensionInput.placeholderText
        property string fieldName: ""
        property string errorName: ""
        property string errorText: ""
        // A row that can show an error keeps room for the line (with the spacing below it), so
        // nothing moves when a message comes or goes.
        implicitHeight: errorName !== "" ? 46 : 34
        implicitWidth: 420
        WelcomeFormRowLabel {
            t: dimensionRow.t
            width: 84
            height: 34
            text: dimensionRow.label + "："
        }
        InputBox {
            id: dimensionInput
            t: dimensionRow.t
            objectName: dimensionRow.fieldName
            x: 94
            width: dimensionRow.width - x - 86 - 8
            height: 34
            errorText: dimensionRow.errorText
        }
        ComboBox {
            x: dimensionRow.width - 86
            width: 86
            height: 34
            model: ["mm"]
            font.family: dimensionRow.t.fontFamily
            font.pixelSize: 13
        }
        WelcomeFormErrorLine {
            t: dimensionRow.t
            objectName: dimensionRow.errorName
            x: dimensionInput.x
            y: 36
            text: dimensionRow.errorText
        }
    }

    component PrimaryButton: Rectangle {
        id: primaryButton
        property var t
        property string title
        signal clicked()
        implicitWidth: 158
        implicitHeight: 38
        radius: t.radius.control
        color: primaryMouse.containsMouse ? t.palette.primary700 : t.palette.primary600
        Row {
            anchors.centerIn: parent
            spacing: 6
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "+"
                font.family: primaryButton.t.fontFamily
                font.pixelSize: 20
                font.weight: Font.Light
                color: "white"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: primaryButton.title
                font.family: primaryButton.t.fontFamily
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: "white"
            }
        }
        MouseArea {
            id: primaryMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: primaryButton.clicked()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Text {
            text: "创建新项目"
            font.family: root.tokens.fontFamily
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: root.tokens.palette.primary600
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: root.tokens.palette.stroke
        }

        Row {
            spacing: 8
            Repeater {
                model: [{ label: "项目信息", name: "qml-welcome-project-tab" },
                        { label: "样品信息", name: "qml-welcome-sample-tab" }]
                delegate: Rectangle {
                    id: tab
                    required property var modelData
                    required property int index
                    readonly property bool active: root.activeTab === index
                    width: 108
                    height: 36
                    radius: root.tokens.radius.control
                    color: active ? root.tokens.palette.primary50 : "transparent"
                    border.width: active ? 1 : 0
                    border.color: root.tokens.palette.stroke
                    Text {
                        anchors.centerIn: parent
                        text: tab.modelData.label
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 14
                        font.weight: tab.active ? Font.DemiBold : Font.Normal
                        color: tab.active ? root.tokens.palette.primary600 : root.tokens.palette.textBody
                    }
                    Rectangle {
                        visible: tab.active
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 2
                        color: root.tokens.palette.primary500
                    }
                    MouseArea {
                        objectName: tab.modelData.name
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.selectTab(tab.index)
                    }
                }
            }
        }

        Item {
            objectName: "qml-welcome-form-card"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            StackLayout {
                anchors.fill: parent
                anchors.margins: 14
                currentIndex: root.activeTab

                ScrollView {
                    id: projectScroll
                    objectName: "qml-welcome-project-scroll"
                    ScrollBar.vertical.policy: ScrollBar.vertical.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                    contentWidth: Math.max(620, availableWidth)
                    // Side by side where there is the width, so that a laptop screen shows the
                    // instrument defaults without scrolling.
                    readonly property bool sideBySide: contentWidth >= 800
                    GridLayout {
                        width: projectScroll.contentWidth - 14  // the scroll bar's room
                        columns: projectScroll.sideBySide ? 2 : 1
                        columnSpacing: 28
                        rowSpacing: 14
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.alignment: Qt.AlignTop
                            spacing: 14
                            SectionTitle { t: root.tokens; text: "项目信息" }
                            TextRow {
                                id: projectNameRow
                                mandatory: true
                                t: root.tokens
                                Layout.fillWidth: true
                                label: "项目名称"
                                placeholder: "输入项目名称"
                                fieldName: "qml-welcome-project-name-field"
                                errorName: "qml-welcome-project-name-error"
                                errorText: root.projectNameError
                            }
                            Item {
                                Layout.fillWidth: true
                                implicitHeight: saveLocationRow.implicitHeight
                                TextRow {
                                    id: saveLocationRow
                                    mandatory: true
                                    t: root.tokens
                                    width: parent.width
                                    label: "保存位置"
                                    placeholder: "输入或浏览选择保存位置"
                                    fieldName: "qml-welcome-save-location-field"
                                    errorName: "qml-welcome-save-location-error"
                                    errorText: root.saveLocationError
                                    trailingWidth: 84
                                }
                                Button {
                                    objectName: "qml-welcome-project-save-browse"
                                    x: parent.width - 74
                                    width: 74
                                    height: 34
                                    text: "浏览..."
                                    font.family: root.tokens.fontFamily
                                    font.pixelSize: 13
                                    onClicked: root.actionRequested("project.browseLocation", "")
                                }
                            }
                            AreaRow {
                                id: descriptionArea
                                t: root.tokens
                                Layout.fillWidth: true
                                label: "项目描述"
                                placeholder: "输入项目描述（可选）"
                                fieldName: "qml-welcome-project-description-field"
                            }
                            TextRow {
                                id: createdByRow
                                t: root.tokens
                                Layout.fillWidth: true
                                label: "创建人"
                                readOnly: true
                                text: "管理员"
                            }
                            TextRow {
                                id: createdAtRow
                                t: root.tokens
                                Layout.fillWidth: true
                                label: "创建时间"
                                readOnly: true
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.alignment: Qt.AlignTop
                            spacing: 14
                            SectionTitle { t: root.tokens; text: "仪器默认设置" }
                            GridLayout {
                                Layout.fillWidth: true
                                columns: projectScroll.sideBySide ? 1 : 2
                                columnSpacing: 24
                                rowSpacing: 12
                                WelcomeFormSelectRow { id: microscopeRow; objectName: "qml-welcome-microscope-row"; t: root.tokens; Layout.fillWidth: true; label: "电子显微镜"; value: root.microscopeText }
                                WelcomeFormSelectRow { id: detectorRow; objectName: "qml-welcome-detector-row"; t: root.tokens; Layout.fillWidth: true; label: "探测器"; value: root.detectorText }
                                WelcomeFormSelectRow {
                                    id: voltageRow
                                    objectName: "qml-welcome-voltage-row"
                                    t: root.tokens
                                    Layout.fillWidth: true
                                    label: "加速电压"
                                    value: root.voltageText
                                    options: ["5.0 kV", "10.0 kV", "15.0 kV", "20.0 kV", "30.0 kV"]
                                }
                                WelcomeFormSelectRow {
                                    id: liveTimeRow
                                    objectName: "qml-welcome-live-time-row"
                                    t: root.tokens
                                    Layout.fillWidth: true
                                    label: "实时计数时间"
                                    value: "30 s"
                                    options: ["10 s", "30 s", "60 s", "100 s", "300 s"]
                                }
                                WelcomeFormSelectRow { id: beamRow; objectName: "qml-welcome-beam-current-row"; t: root.tokens; Layout.fillWidth: true; label: "束流"; value: "自动" }
                                WelcomeFormSelectRow { id: resolutionRow; objectName: "qml-welcome-spectrum-resolution-row"; t: root.tokens; Layout.fillWidth: true; label: "能谱分辨率"; value: "自动" }
                            }
                        }
                    }
                }

                ScrollView {
                    id: sampleScroll
                    objectName: "qml-welcome-sample-scroll"
                    ScrollBar.vertical.policy: ScrollBar.vertical.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                    contentWidth: Math.max(760, availableWidth)
                    ColumnLayout {
                        width: sampleScroll.contentWidth
                        spacing: 14
                        SectionTitle { t: root.tokens; text: "样品基本信息" }
                        GridLayout {
                            objectName: "qml-welcome-sample-basic-grid"
                            Layout.fillWidth: true
                            columns: 2
                            columnSpacing: 26
                            rowSpacing: 12
                            TextRow {
                                id: sampleNameRow; t: root.tokens; Layout.fillWidth: true; Layout.preferredWidth: 1
                                mandatory: true
                                label: "样品名称"; placeholder: "输入样品名称"
                                fieldName: "qml-welcome-sample-name-field"; errorName: "qml-welcome-sample-name-error"
                                errorText: root.sampleNameError
                            }
                            WelcomeFormSelectRow {
                                id: materialRow; t: root.tokens; Layout.fillWidth: true; Layout.preferredWidth: 1
                                mandatory: true
                                label: "材料类别"; placeholder: "请选择材料类别"
                                options: ["金属", "陶瓷", "复合材料", "未知"]
                                fieldName: "qml-welcome-material-category-field"; errorName: "qml-welcome-material-category-error"
                                errorText: root.materialCategoryError
                            }
                            TextRow {
                                id: sampleCodeRow; t: root.tokens; Layout.fillWidth: true; Layout.preferredWidth: 1
                                mandatory: true
                                label: "样品编号"; placeholder: "输入样品编号"
                                fieldName: "qml-welcome-sample-code-field"; errorName: "qml-welcome-sample-code-error"
                                errorText: root.sampleCodeError
                            }
                            TextRow {
                                id: supplierRow; t: root.tokens; Layout.fillWidth: true; Layout.preferredWidth: 1
                                label: "供应商"; placeholder: "输入供应商（可选）"
                            }
                            WelcomeFormSelectRow {
                                id: sampleTypeRow; t: root.tokens; Layout.fillWidth: true; Layout.preferredWidth: 1
                                mandatory: true
                                label: "样品类型"; placeholder: "请选择样品类型"
                                options: ["块体", "粉末", "薄膜", "截面"]
                                fieldName: "qml-welcome-sample-type-field"; errorName: "qml-welcome-sample-type-error"
                                errorText: root.sampleTypeError
                            }
                            TextRow {
                                id: batchRow; t: root.tokens; Layout.fillWidth: true; Layout.preferredWidth: 1
                                label: "批次号"; placeholder: "输入批次号（可选）"
                            }
                            WelcomeFormSelectRow {
                                id: sampleStatusRow; t: root.tokens; Layout.fillWidth: true; Layout.preferredWidth: 1
                                mandatory: true
                                label: "样品状态"; placeholder: "请选择样品状态"
                                options: ["待分析", "制样中", "已完成"]
                                fieldName: "qml-welcome-sample-status-field"; errorName: "qml-welcome-sample-status-error"
                                errorText: root.sampleStatusError
                            }
                            AreaRow {
                                id: notesArea; t: root.tokens; Layout.fillWidth: true; Layout.preferredWidth: 1
                                label: "备注"; placeholder: "输入备注信息（可选）"
                            }
                            WelcomeFormSelectRow {
                                id: coatingRow; t: root.tokens; Layout.fillWidth: true; Layout.preferredWidth: 1
                                label: "镀膜"; value: "UNKNOWN"; options: Values.coatingCodes; coded: true
                            }
                            WelcomeFormSelectRow {
                                id: flatnessRow; t: root.tokens; Layout.fillWidth: true; Layout.preferredWidth: 1
                                label: "表面平整度"; value: "UNKNOWN"; options: Values.flatnessCodes; coded: true
                            }
                            TextRow {
                                id: tiltRow; t: root.tokens; Layout.fillWidth: true; Layout.preferredWidth: 1
                                label: "样品倾角 °"; placeholder: "留空表示未知"
                                fieldName: "qml-welcome-sample-tilt-field"; errorName: "qml-welcome-sample-tilt-error"
                                errorText: root.sampleTiltDegError
                            }
                            WelcomeFormSelectRow {
                                id: preparationRow; t: root.tokens; Layout.fillWidth: true; Layout.preferredWidth: 1
                                mandatory: true
                                label: "制备方式"; placeholder: "请选择制备方式"
                                options: ["抛光", "镶嵌", "喷金", "未处理"]
                                fieldName: "qml-welcome-preparation-method-field"; errorName: "qml-welcome-preparation-method-error"
                                errorText: root.preparationMethodError
                            }
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 1
                            color: root.tokens.palette.stroke
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            // Grows with the size rows when their field errors show, instead of
                            // letting them run into the buttons below.
                            Layout.preferredHeight: Math.max(178, sizeSection.implicitHeight)
                            spacing: 28

                            ColumnLayout {
                                objectName: "qml-welcome-sample-media-section"
                                Layout.preferredWidth: 220
                                Layout.fillHeight: true
                                spacing: 8
                                SectionTitle { t: root.tokens; text: "样品图像" }
                                Rectangle {
                                    objectName: "qml-welcome-upload-dropzone"
                                    Layout.fillWidth: true
                                    Layout.fillHeight: true
                                    radius: root.tokens.radius.panel
                                    color: root.tokens.palette.surface
                                    border.width: 1
                                    border.color: dropArea.containsDrag ? root.tokens.palette.primary300 : root.tokens.palette.stroke
                                    clip: true
                                    Column {
                                        anchors.centerIn: parent
                                        width: parent.width - 20
                                        spacing: 6
                                        Canvas {
                                            objectName: "qml-welcome-upload-camera-glyph"
                                            anchors.horizontalCenter: parent.horizontalCenter
                                            width: 32
                                            height: 28
                                            onPaint: {
                                                const ctx = getContext("2d")
                                                ctx.reset()
                                                ctx.strokeStyle = root.tokens.palette.textFaint
                                                ctx.lineWidth = 1.6
                                                ctx.strokeRect(2, 8, 28, 18)
                                                ctx.beginPath(); ctx.moveTo(10, 8); ctx.lineTo(12, 3); ctx.lineTo(20, 3); ctx.lineTo(22, 8); ctx.stroke()
                                                ctx.beginPath(); ctx.arc(16, 17, 5.5, 0, Math.PI * 2); ctx.stroke()
                                            }
                                        }
                                        Text {
                                            objectName: "qml-welcome-upload-primary-text"
                                            width: parent.width
                                            horizontalAlignment: Text.AlignHCenter
                                            wrapMode: Text.Wrap
                                            text: root.sampleImageFileName !== "" ? root.sampleImageFileName : "点击或拖拽图像到此处上传"
                                            font.family: root.tokens.fontFamily
                                            font.pixelSize: 13
                                            color: root.tokens.palette.textBody
                                        }
                                        Text {
                                            objectName: "qml-welcome-upload-hint-text"
                                            width: parent.width
                                            horizontalAlignment: Text.AlignHCenter
                                            wrapMode: Text.Wrap
                                            text: "支持 JPG、PNG、BMP 格式，大小不超过 10MB"
                                            font.family: root.tokens.fontFamily
                                            font.pixelSize: 12
                                            color: root.tokens.palette.textFaint
                                        }
                                    }
                                    MouseArea {
                                        objectName: "qml-welcome-upload-click"
                                        anchors.fill: parent
                                        cursorShape: Qt.PointingHandCursor
                                        onClicked: root.requestSampleImageUpload("")
                                    }
                                    DropArea {
                                        id: dropArea
                                        objectName: "qml-welcome-upload-droparea"
                                        anchors.fill: parent
                                        onDropped: drop => {
                                            if (root.handleDroppedUrls(drop.hasUrls ? drop.urls : []))
                                                drop.accept()
                                        }
                                    }
                                }
                                Text {
                                    objectName: "qml-welcome-upload-error"
                                    Layout.fillWidth: true
                                    visible: root.sampleImageRejected
                                    wrapMode: Text.Wrap
                                    text: root.sampleImageRejectedText
                                    font.family: root.tokens.fontFamily
                                    font.pixelSize: 12
                                    color: root.tokens.palette.danger600
                                }
                            }

                            ColumnLayout {
                                id: sizeSection
                                objectName: "qml-welcome-sample-size-section"
                                Layout.preferredWidth: 520
                                Layout.minimumWidth: 420
                                Layout.fillHeight: true
                                spacing: 8
                                SectionTitle { t: root.tokens; text: "样品尺寸" }
                                DimensionRow {
                                    id: lengthRow; t: root.tokens; Layout.fillWidth: true
                                    label: "长度"; placeholder: "请输入长度"
                                    fieldName: "qml-welcome-sample-length-field"; errorName: "qml-welcome-sample-length-error"
                                    errorText: root.sampleLengthError
                                }
                                DimensionRow {
                                    id: widthRow; t: root.tokens; Layout.fillWidth: true
                                    label: "宽度"; placeholder: "请输入宽度"
                                    fieldName: "qml-welcome-sample-width-field"; errorName: "qml-welcome-sample-width-error"
                                    errorText: root.sampleWidthError
                                }
                                DimensionRow {
                                    id: thicknessRow; t: root.tokens; Layout.fillWidth: true
                                    label: "厚度"; placeholder: "请输入厚度"
                                    fieldName: "qml-welcome-sample-thickness-field"; errorName: "qml-welcome-sample-thickness-error"
                                    errorText: root.sampleThicknessError
                                }
                                Item { Layout.fillHeight: true }
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 12
                            Item { Layout.fillWidth: true }
                            Button {
                                objectName: "qml-welcome-previous-button"
                                Layout.preferredWidth: 136
                                Layout.preferredHeight: 38
                                text: "上一步"
                                font.family: root.tokens.fontFamily
                                font.pixelSize: 14
                                onClicked: root.selectTab(0)
                            }
                            PrimaryButton {
                                objectName: "qml-welcome-create-button"
                                t: root.tokens
                                title: "创建项目"
                                onClicked: root.submitCreateProject()
                            }
                        }
                    }
                }
            }
        }

        Text {
            objectName: "qml-welcome-create-error-summary"
            Layout.fillWidth: true
            visible: root.hasValidationErrors || root.createFailureText !== ""
            horizontalAlignment: Text.AlignRight
            wrapMode: Text.Wrap
            text: root.createFailureText !== "" ? root.createFailureText
                  : root.locationProblemField !== "" ? "请更改项目名称或保存位置后再创建项目"
                  : "请补全必填信息后再创建项目"
            font.family: root.tokens.fontFamily
            font.pixelSize: 12
            color: root.tokens.palette.danger600
        }

        RowLayout {
            Layout.fillWidth: true
            visible: root.activeTab === 0
            Item { Layout.fillWidth: true }
            PrimaryButton {
                objectName: "qml-welcome-create-button-project-tab"
                t: root.tokens
                title: "创建项目"
                onClicked: root.submitCreateProject()
            }
        }
    }
}
