pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TyxDesktop
import "../components/common"
import "../components/device-profile"
import "../components/common/values.js" as Values

// Device connection profiles: the list kept in the settings, the form of the selected profile,
// and the profile actions of DeviceProfileActionHandler. The connection itself lives elsewhere;
// this page only shows whether the device is connected.
Rectangle {
    id: page
    objectName: "qml-device-profiles-page"
    required property QtObject bridge
    required property var tokens

    property int selectedIndex: 0
    property string statusText: ""
    property string statusKind: "info"

    readonly property QtObject actions: bridge && bridge.deviceProfileActions ? bridge.deviceProfileActions : null
    readonly property bool deviceConnected: !!bridge && bridge.deviceConnected === true
    readonly property var profiles: actions && actions.profiles && actions.profiles.length !== undefined ? actions.profiles : []
    readonly property string activeProfileId: actions && typeof actions.activeProfileId === "string" ? actions.activeProfileId : ""
    readonly property string lastActionError: actions && typeof actions.lastActionError === "string" ? actions.lastActionError : ""
    readonly property var selectedProfile: selectedIndex >= 0 && selectedIndex < profiles.length && profiles[selectedIndex] ? profiles[selectedIndex] : ({})
    readonly property string selectedProfileId: Values.text(selectedProfile.profileId)
    readonly property bool selectedIsActive: selectedProfileId.length > 0 && selectedProfileId === activeProfileId
    readonly property var activeEntry: findProfile(activeProfileId)
    readonly property string activeProfileLabel: activeEntry
        ? (Values.text(activeEntry.displayName) || "未命名") + " · " + endpointOf(activeEntry)
        : "（未设定）"

    // The form as loaded; the edits are unsaved while the form says something else.
    property string loadedPayload: ""
    readonly property bool dirty: loadedPayload !== "" && profilePayload(true) !== loadedPayload
    // Digits only, 1 to 65535: letters are refused, never read as 0.
    // What the port field shows while typing (its editor's text; the value follows only a valid one).
    readonly property string portText: String(portField.contentItem ? portField.contentItem.text : portField.value).trim()
    readonly property string portError: {
        if (!/^[0-9]+$/.test(portText))
            return "端口只能是数字（1 到 65535）"
        const n = parseInt(portText, 10)
        return n >= 1 && n <= 65535 ? "" : "端口须在 1 到 65535 之间"
    }

    readonly property var detectorTypes: ["UNKNOWN", "SDD", "Si(Li)", "CdTe", "CZT", "HPGe", "Other"]
    readonly property string loopbackHost: "127.0.0.1"

    color: tokens.palette.background

    // A stored number, or NaN for an absent, null, empty or non-numeric value.
    function numberOf(value) {
        if (value === undefined || value === null || value === "" || typeof value === "boolean")
            return NaN
        const n = Number(value)
        return isFinite(n) ? n : NaN
    }

    function orDefault(value, fallback, zeroIsDefault) {
        const n = numberOf(value)
        if (isNaN(n) || (zeroIsDefault && n === 0))
            return fallback
        return Math.round(n)
    }

    function endpointOf(profile) {
        const host = Values.text(profile.host)
        const port = numberOf(profile.port)
        return (host.length > 0 ? host : "in-memory") + ":" + (isNaN(port) ? 0 : port)
    }

    function findProfile(id) {
        if (id.length === 0)
            return null
        for (let i = 0; i < profiles.length; ++i) {
            if (profiles[i] && Values.text(profiles[i].profileId) === id)
                return profiles[i]
        }
        return null
    }

    function setStatus(kind, text) {
        statusKind = kind
        statusText = text
    }

    function loadSelectedProfile() {
        const p = selectedProfile
        nameField.text = Values.text(p.displayName)
        const type = Values.text(p.detectorType)
        const typeIndex = detectorTypes.indexOf(type)
        detectorTypeField.currentIndex = typeIndex >= 0 ? typeIndex : 0
        beamModeField.text = Values.text(p.beamCurrentMode)
        const beam = p.beamCurrentNa
        beamNaField.text = beam === undefined || beam === null ? "" : String(beam)
        beamNaField.error = ""
        protocolField.currentIndex = p.protocol === "protocol16" ? 0 : 1
        transportField.currentIndex = p.transportKind === "in-memory" ? 1 : 0
        const host = Values.text(p.host)
        hostField.text = host.length > 0 ? host : loopbackHost
        // 0 is no port; a stored 0 of the other fields is what the settings hold and stays.
        portField.value = orDefault(p.port, 19000, true)
        connectTimeoutField.value = orDefault(p.connectTimeoutMs, 1000, false)
        sendTimeoutField.value = orDefault(p.sendTimeoutMs, 1000, false)
        receiveTimeoutField.value = orDefault(p.receiveTimeoutMs, 1000, false)
        reconnectField.value = orDefault(p.reconnectIntervalMs, 0, false)
        thresholdField.value = orDefault(p.threshold, 325, false)
        channelField.value = orDefault(p.initialChannelNum, 4096, false)
        microscopeField.text = Values.text(p.microscopeModel)
        detectorField.text = Values.text(p.detectorModel)
        voltageField.value = orDefault(p.acceleratingVoltageKv, InstrumentDefaults.beamEnergyKev, false)
        takeoffField.value = orDefault(p.takeoffAngleDeg, InstrumentDefaults.takeoffAngleDeg, false)
        setStatus("info", "")
        loadedPayload = profilePayload(true)
    }

    function profilePayload(withId) {
        const beamText = beamNaField.text.trim()
        const payload = {
            displayName: nameField.text,
            detectorType: detectorTypes[Math.max(0, detectorTypeField.currentIndex)],
            beamCurrentMode: beamModeField.text,
            beamCurrentNa: beamText.length === 0 ? null : Number(beamText),
            protocol: protocolField.currentText,
            transportKind: transportField.currentIndex === 1 ? "in-memory" : "tcp",
            host: hostField.text,
            port: portError === "" ? parseInt(portText, 10) : portText,
            connectTimeoutMs: connectTimeoutField.value,
            sendTimeoutMs: sendTimeoutField.value,
            receiveTimeoutMs: receiveTimeoutField.value,
            reconnectIntervalMs: reconnectField.value,
            threshold: thresholdField.value,
            initialChannelNum: channelField.value,
            microscopeModel: microscopeField.text,
            detectorModel: detectorField.text,
            acceleratingVoltageKv: voltageField.value,
            takeoffAngleDeg: takeoffField.value
        }
        if (withId)
            payload.profileId = selectedProfileId
        return JSON.stringify(payload)
    }

    // Refuses a port that is not a whole number in range and a beam current that is not a finite
    // number of at least 0; an empty beam current is "unknown".
    function checkBeamCurrent() {
        if (portError !== "") {
            setStatus("fail", portError)
            return false
        }
        const text = beamNaField.text.trim()
        if (text.length > 0) {
            const n = Number(text)
            if (!isFinite(n) || n < 0) {
                beamNaField.error = "请输入有限且不小于 0 的数值"
                setStatus("fail", "束流 nA：" + beamNaField.error)
                return false
            }
        }
        setStatus("info", "")
        return true
    }

    // A refused action says so: the handler's reason, else a generic one.
    function reportRefusal() {
        setStatus("fail", lastActionError.length > 0 ? lastActionError : "设备档案操作未完成")
    }

    function createProfile() {
        if (!checkBeamCurrent() || !Values.hasMethod(actions, "createProfile"))
            return
        if (actions.createProfile(profilePayload(false)) === true) {
            selectedIndex = Math.max(0, profiles.length - 1)
            loadSelectedProfile()
        } else {
            reportRefusal()
        }
    }

    function saveProfile() {
        if (!checkBeamCurrent() || !Values.hasMethod(actions, "updateProfile"))
            return false
        if (actions.updateProfile(profilePayload(true)) !== true) {
            reportRefusal()
            return false
        }
        loadedPayload = profilePayload(true)
        return true
    }

    function activateProfile() {
        if (!Values.hasMethod(actions, "setActiveProfile"))
            return
        const connected = deviceConnected
        if (actions.setActiveProfile(selectedProfileId) === true) {
            setStatus("info", connected
                      ? "已切换为活动档案（设备在线，正按新档案重连）"
                      : "ℹ 已设为活动档案 · 未连接，请到首页点“连接设备”才会真正连上")
        } else {
            reportRefusal()
        }
    }

    // Tests what is on the screen, saved or not: the endpoint named is the one tried.
    function testProfile() {
        if (!checkBeamCurrent() || !Values.hasMethod(actions, "testConnection"))
            return
        const endpoint = endpointOf({ host: hostField.text.trim(), port: portField.value })
        const ok = actions.testConnection(profilePayload(true)) === true
        // The call's reload cleared the status; it is written only now.
        if (ok) {
            setStatus("ok", "✓ 连接成功 (" + endpoint + ") · 仅一次性握手测试，未保持连接")
        } else {
            setStatus("fail", "✗ " + (lastActionError.length > 0 ? lastActionError
                                                                : "无法连接 " + endpoint + "：请检查主机/端口/协议"))
        }
    }

    function deleteProfile() {
        if (!Values.hasMethod(actions, "deleteProfile"))
            return
        if (actions.deleteProfile(selectedProfileId) !== true)
            reportRefusal()
    }

    function selectRow(index) {
        if (index === selectedIndex)
            return
        unsavedGuard.confirmThen(function() {
            page.selectedIndex = index
            page.loadSelectedProfile()
        })
    }

    UnsavedEditsGuard {
        id: unsavedGuard
        tokens: page.tokens
        bridge: page.bridge
        pageId: "deviceProfiles"
        subject: "设备档案"
        dirty: page.dirty
        save: page.saveProfile
        discard: page.loadSelectedProfile
    }

    function profilesReloaded() {
        selectedIndex = Math.max(0, Math.min(selectedIndex, profiles.length - 1))
        loadSelectedProfile()
    }

    Connections {
        target: page.actions
        ignoreUnknownSignals: true
        function onProfilesChanged() { page.profilesReloaded() }
    }

    property bool completed: false
    onActionsChanged: {
        if (completed)
            profilesReloaded()
    }

    Component.onCompleted: {
        completed = true
        if (Values.hasMethod(actions, "reloadProfiles"))
            actions.reloadProfiles()
        profilesReloaded()
    }

    component FieldLabel: Label {
        color: page.tokens.palette.textBody
        font.pixelSize: 13
        Layout.alignment: Qt.AlignVCenter
    }
    component FormSpin: SpinBox {
        editable: true
        Layout.fillWidth: true
    }
    component FormText: TextField {
        Layout.fillWidth: true
        selectByMouse: true
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Rectangle {
            Layout.preferredWidth: 300
            Layout.fillHeight: true
            radius: 6
            color: page.tokens.palette.surface
            border.color: page.tokens.palette.stroke

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 12
                spacing: 10

                Label {
                    text: "设备档案"
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    color: page.tokens.palette.textStrong
                }

                ListView {
                    id: profileList
                    objectName: "qml-device-profiles-list"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: 6
                    model: page.profiles
                    delegate: Rectangle {
                        id: row
                        required property int index
                        required property var modelData
                        readonly property bool active: page.activeProfileId.length > 0
                                                       && Values.text(modelData ? modelData.profileId : "") === page.activeProfileId
                        objectName: "qml-device-profile-row-" + index
                        width: ListView.view.width
                        height: 62
                        radius: 5
                        color: active ? page.tokens.palette.success700
                             : index === page.selectedIndex ? page.tokens.palette.primary50
                             : page.tokens.palette.panel
                        border.color: active ? page.tokens.palette.accent : page.tokens.palette.stroke

                        Column {
                            anchors.fill: parent
                            anchors.margins: 10
                            spacing: 4
                            Label {
                                objectName: "qml-device-profile-title-" + row.index
                                width: parent.width
                                elide: Text.ElideRight
                                text: Values.text(row.modelData ? row.modelData.displayName : "") || "未命名档案"
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                                color: row.active ? page.tokens.palette.surface : page.tokens.palette.textStrong
                            }
                            Label {
                                objectName: "qml-device-profile-endpoint-" + row.index
                                width: parent.width
                                elide: Text.ElideRight
                                text: row.modelData
                                      ? page.endpointOf(row.modelData) + " · " + (Values.text(row.modelData.protocol) || "protocol32")
                                      : ""
                                font.pixelSize: 12
                                color: row.active ? page.tokens.palette.success50 : page.tokens.palette.textMuted
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: page.selectRow(row.index)
                        }
                    }
                }

                Button {
                    objectName: "qml-device-profiles-create-button"
                    Layout.fillWidth: true
                    text: "新建档案"
                    onClicked: page.createProfile()
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 6
            color: page.tokens.palette.surface
            border.color: page.tokens.palette.stroke

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 16
                spacing: 10

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Label {
                        text: "活动档案: "
                        color: page.tokens.palette.textBody
                    }
                    Label {
                        objectName: "qml-device-profiles-active-label"
                        Layout.fillWidth: true
                        text: page.activeProfileLabel
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                        color: page.tokens.palette.textStrong
                    }
                    Rectangle {
                        width: 10
                        height: 10
                        radius: 5
                        color: page.deviceConnected ? page.tokens.palette.success600 : page.tokens.palette.textMuted
                    }
                    Label {
                        objectName: "qml-device-profiles-connection-state"
                        text: page.deviceConnected ? "已连接" : "未连接"
                        color: page.deviceConnected ? page.tokens.palette.success600 : page.tokens.palette.textMuted
                    }
                }

                ScrollView {
                    id: formScroll
                    ScrollBar.vertical.policy: ScrollBar.vertical.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    contentWidth: availableWidth

                    GridLayout {
                        width: formScroll.availableWidth
                        columns: 4
                        columnSpacing: 12
                        rowSpacing: 8

                        FieldLabel { text: "名称" }
                        FormText { id: nameField; objectName: "qml-device-profiles-name-field" }
                        FieldLabel { text: "探测器类型" }
                        ComboBox {
                            id: detectorTypeField
                            objectName: "qml-device-profiles-detector-type-field"
                            Layout.fillWidth: true
                            model: Values.codeOptions(page.detectorTypes)
                            textRole: "text"
                            valueRole: "value"
                        }

                        FieldLabel { text: "束流模式" }
                        FormText {
                            id: beamModeField
                            objectName: "qml-device-profiles-beam-current-mode-field"
                            placeholderText: "如 自动"
                        }
                        FieldLabel { text: "束流 nA" }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            FormText {
                                id: beamNaField
                                property string error: ""
                                objectName: "qml-device-profiles-beam-current-na-field"
                                placeholderText: "留空表示未知"
                                onTextEdited: error = ""
                            }
                            Label {
                                objectName: "qml-device-profiles-beam-current-na-error"
                                visible: beamNaField.error.length > 0
                                text: beamNaField.error
                                font.pixelSize: 11
                                color: page.tokens.palette.danger600
                            }
                        }

                        FieldLabel { text: "协议" }
                        ComboBox {
                            id: protocolField
                            objectName: "qml-device-profiles-protocol-field"
                            Layout.fillWidth: true
                            model: ["protocol16", "protocol32"]
                            currentIndex: 1
                        }
                        FieldLabel { text: "传输" }
                        ComboBox {
                            id: transportField
                            objectName: "qml-device-profiles-transport-field"
                            Layout.fillWidth: true
                            model: Values.codeOptions(["tcp", "in-memory"])
                            textRole: "text"
                            valueRole: "value"
                        }

                        FieldLabel { text: "主机" }
                        FormText { id: hostField; objectName: "qml-device-profiles-host-field"; text: page.loopbackHost }
                        FieldLabel { text: "端口" }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            FormSpin {
                                id: portField
                                objectName: "qml-device-profiles-port-field"
                                from: 0
                                to: 65535
                                value: 19000
                                // Every keystroke stays visible so that a wrong one can be named; the
                                // value changes only for a valid port and the text is what is saved.
                                validator: RegularExpressionValidator { regularExpression: /.*/ }
                                textFromValue: function(value) { return String(value) }
                                valueFromText: function(text) {
                                    const trimmed = String(text).trim()
                                    return /^[0-9]{1,5}$/.test(trimmed) ? Math.min(65535, parseInt(trimmed, 10)) : portField.value
                                }
                            }
                            Label {
                                objectName: "qml-device-profiles-port-error"
                                visible: page.portError.length > 0
                                text: page.portError
                                font.pixelSize: 11
                                color: page.tokens.palette.danger600
                            }
                        }

                        FieldLabel { text: "连接超时 ms" }
                        FormSpin { id: connectTimeoutField; objectName: "qml-device-profiles-connect-timeout-field"; from: 0; to: 60000; stepSize: 100; value: 1000 }
                        FieldLabel { text: "发送超时 ms" }
                        FormSpin { id: sendTimeoutField; objectName: "qml-device-profiles-send-timeout-field"; from: 0; to: 60000; stepSize: 100; value: 1000 }

                        FieldLabel { text: "接收超时 ms" }
                        FormSpin { id: receiveTimeoutField; objectName: "qml-device-profiles-receive-timeout-field"; from: 0; to: 60000; stepSize: 100; value: 1000 }
                        FieldLabel { text: "重连间隔 ms" }
                        FormSpin { id: reconnectField; objectName: "qml-device-profiles-reconnect-interval-field"; from: 0; to: 60000; stepSize: 100; value: 0 }

                        FieldLabel { text: "阈值" }
                        FormSpin { id: thresholdField; objectName: "qml-device-profiles-threshold-field"; from: 0; to: 100000; value: 325 }
                        FieldLabel { text: "通道数" }
                        FormSpin { id: channelField; objectName: "qml-device-profiles-channel-field"; from: 0; to: 1048576; value: 4096 }

                        SampleParamConfigPanel {
                            id: sampleParamPanel
                            Layout.columnSpan: 4
                            Layout.fillWidth: true
                            tokens: page.tokens
                            actions: page.actions
                            config: page.selectedProfile.sampleParam ? page.selectedProfile.sampleParam : ({})
                            profileId: page.selectedProfileId
                            allowApply: page.deviceConnected && page.selectedIsActive
                        }

                        Label {
                            Layout.columnSpan: 4
                            Layout.topMargin: 6
                            text: "仪器信息（首页「仪器默认设置」跟随活动档案）"
                            color: page.tokens.palette.primary500
                            font.weight: Font.DemiBold
                        }

                        FieldLabel { text: "电子显微镜" }
                        FormText { id: microscopeField; objectName: "qml-device-profiles-microscope-field"; placeholderText: "如 SEM-5500" }
                        FieldLabel { text: "探测器" }
                        FormText { id: detectorField; objectName: "qml-device-profiles-detector-field"; placeholderText: "如 SDD-80" }

                        FieldLabel { text: "加速电压 kV" }
                        FormSpin { id: voltageField; objectName: "qml-device-profiles-voltage-field"; from: 0; to: 300; value: InstrumentDefaults.beamEnergyKev }
                        FieldLabel { text: "出射角 °" }
                        FormSpin { id: takeoffField; objectName: "qml-device-profiles-takeoff-field"; from: 5; to: 89; value: InstrumentDefaults.takeoffAngleDeg }

                        Label {
                            objectName: "qml-device-profiles-takeoff-hint"
                            Layout.columnSpan: 4
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: page.tokens.palette.textMuted
                            text: "出射角（X 射线离开样品到探测器的角度）随探测器安装几何而定，参与定量 ZAF/φ(ρz) 吸收校正；「设为活动」时带出到分析页定量参数，分析页可临时覆盖"
                        }
                        Label {
                            objectName: "qml-device-profiles-pg-moved-hint"
                            Layout.columnSpan: 4
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: page.tokens.palette.textMuted
                            text: "图像 ADC 亮度/对比度（PG 增益）已移至「图像」页扫描参数区调节"
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Button {
                        objectName: "qml-device-profiles-save-button"
                        text: "保存"
                        enabled: page.profiles.length > 0
                        onClicked: page.saveProfile()
                    }
                    Button {
                        id: activeButton
                        objectName: "qml-device-profiles-active-button"
                        text: "设为活动"
                        enabled: page.selectedProfileId.length > 0 && !page.selectedIsActive
                        readonly property string disabledHint: page.selectedProfileId.length > 0
                                                               ? "该档案已是活动档案，无需重复设置" : "请先选择一个档案"
                        onClicked: page.activateProfile()
                        // A disabled button gets no hover, so a hover handler carries the tool tip.
                        HoverHandler { id: activeHover; enabled: true }
                        ToolTip {
                            objectName: "qml-device-profiles-active-tooltip"
                            visible: !activeButton.enabled && activeHover.hovered
                            delay: 200
                            text: activeButton.disabledHint
                        }
                    }
                    Button {
                        objectName: "qml-device-profiles-test-button"
                        text: "测试连接"
                        enabled: page.selectedProfileId.length > 0
                        onClicked: page.testProfile()
                    }
                    Button {
                        objectName: "qml-device-profiles-delete-button"
                        text: "删除"
                        enabled: page.selectedProfileId.length > 0 && !page.selectedIsActive
                        onClicked: page.deleteProfile()
                    }
                    Item { Layout.fillWidth: true }
                }

                Label {
                    objectName: "qml-device-profiles-status"
                    Layout.fillWidth: true
                    visible: page.statusText.length > 0
                    text: page.statusText
                    wrapMode: Text.Wrap
                    font.weight: Font.DemiBold
                    color: page.statusKind === "ok" ? page.tokens.palette.success600
                         : page.statusKind === "fail" ? page.tokens.palette.danger600
                         : page.tokens.palette.primary600
                }
            }
        }
    }
}
