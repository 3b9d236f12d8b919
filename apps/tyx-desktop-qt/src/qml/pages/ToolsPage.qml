pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../components/common"
import "../components/tools"
import "../components/device-profile"

// Settings by category, the detector command parameters of the active profile and the
// calibrations. Each panel edits a draft of its category; only "保存" writes it, through
// ToolsActionHandler::saveCategory.
Rectangle {
    id: page
    objectName: "qml-tools-page"
    required property QtObject bridge
    required property var tokens

    property string selectedCategory: "instrument"
    property string footerStatus: ""

    readonly property QtObject toolsActions: bridge && bridge.toolsActions ? bridge.toolsActions : null
    readonly property QtObject profileActions: bridge && bridge.deviceProfileActions ? bridge.deviceProfileActions : null
    readonly property var snapshot: toolsActions && toolsActions.settingsSnapshot ? toolsActions.settingsSnapshot : ({})
    readonly property var activeProfile: profileActions && profileActions.activeProfile ? profileActions.activeProfile : ({})

    // The stack's items in order; the command items share one panel type with their own fields.
    readonly property var panelIds: [
        "instrument", "display", "library", "processing", "templates", "storage", "system",
        "calibration", "resolutionCalibration", "deadTimeCalibration",
        "pulseShaping", "sampleParam", "frontEndRegisters", "fieldAdjust", "imagePgAdvanced", "imageScanWindow",
        "handshakeSession"
    ]
    readonly property Item currentPanel: stack.children[Math.max(0, panelIds.indexOf(selectedCategory))] || null
    readonly property bool currentDirty: !!currentPanel && currentPanel.dirty === true
    readonly property bool isSystem: selectedCategory === "system"
    // Every panel whose draft differs from the saved settings, wherever the user left it.
    readonly property var dirtyPanels: {
        const list = []
        for (let i = 0; i < stack.children.length; ++i) {
            const panel = stack.children[i]
            if (panel && panel.dirty === true && hasDraftContract(panel))
                list.push(panel)
        }
        return list
    }

    readonly property var commandPanels: ({
        pulseShaping: {
            name: "qml-tools-pulse-shaping-panel", title: "脉冲成形（快慢通道）", badge: "0x5101 / 0xA000",
            subtitle: "A2 initCfgParam：慢/快通道峰宽与平顶宽、数字偏置、采样频率 Fs。连接后自动下发。",
            crossRef: "同属 A2 的 阈值 / 初始道址 / 时间常数1·2 在【工具 → 仪器设置】里编辑（同键不重复放）。",
            fields: [
                { key: "slowPeakWidth", label: "慢通道峰宽度", fallback: 100, hint: "单位 0.01μs；实例 100（=1.0μs）" },
                { key: "slowFlatWidth", label: "慢通道平顶宽度", fallback: 200, hint: "单位 0.01μs；实例 200" },
                { key: "fastPeakWidth", label: "快通道峰宽度", fallback: 20, hint: "单位 0.01μs；实例 20" },
                { key: "fastFlatWidth", label: "快通道平顶宽度", fallback: 40, hint: "单位 0.01μs；实例 40" },
                { key: "digitalOffset", label: "数字偏置", fallback: 210, hint: "单位 1；实例 210" },
                { key: "fs", label: "采样频率 Fs", fallback: 100,
                  hint: "单位 1MHz；实例 100（=100MHz）。作用于 A2 initCfgParam 初始化参数，同时作为示波器抓波时间轴采样率——从活动档案 fs 读取（fs=0 时示波器时间轴标「未标定」）" }
            ]
        },
        frontEndRegisters: {
            name: "qml-tools-front-end-panel", title: "梯形成形与旧16位前端", badge: "0xA003 / protocol16 A001",
            subtitle: "A4 trapeziumParam 梯形成形参数（64bit）及仅旧 protocol16 使用的 capSwitch。protocol32 A001 已迁至独立 sampleParam 业务面板。",
            crossRef: "",
            fields: [
                { key: "capSwitch", label: "并联电容开关 capSwitch（旧16位）", fallback: 0,
                  hint: "仅旧 protocol16 A3 链路生效；protocol32 请在独立 sampleParam 面板选择 C206。留 0 即可" },
                { key: "trapeziumParameter2", label: "梯形成形参数2", fallback: "1540655696982", mode: "uint64",
                  hint: "A4·64bit 跨槽；实例 1540655696982" },
                { key: "trapeziumParameter3", label: "梯形成形参数3", fallback: "2797642304992", mode: "uint64",
                  hint: "A4·64bit 跨槽；实例 2797642304992" },
                { key: "trapeziumParameter4", label: "梯形成形参数4", fallback: "1257783393483", mode: "uint64",
                  hint: "A4·64bit 跨槽；实例 1257783393483" }
            ]
        },
        fieldAdjust: {
            name: "qml-tools-field-adjust-panel", title: "子场校场", badge: "0x5102 / 0xA050",
            subtitle: "A12 pgFieldAdjParam：x/y 的旋转、位移、增益参数（各 0-65535）。图像扫描前的子场几何校正。",
            crossRef: "",
            fields: [
                { key: "pgFieldRotX", label: "x 旋转参数 rotX", fallback: 0, hint: "范围 0-65535" },
                { key: "pgFieldShiftX", label: "x 位移参数 shiftX", fallback: 0, hint: "范围 0-65535" },
                { key: "pgFieldGainX", label: "x 增益参数 gainX", fallback: 0, hint: "范围 0-65535" },
                { key: "pgFieldRotY", label: "y 旋转参数 rotY", fallback: 0, hint: "范围 0-65535" },
                { key: "pgFieldShiftY", label: "y 位移参数 shiftY", fallback: 0, hint: "范围 0-65535" },
                { key: "pgFieldGainY", label: "y 增益参数 gainY", fallback: 0, hint: "范围 0-65535" }
            ]
        },
        imagePgAdvanced: {
            name: "qml-tools-image-pg-advanced-panel", title: "图像 PG 调节（高级）", badge: "0xA054",
            subtitle: "图像扫描 X/Y 翻转（reverseX/Y）+ 亮度 DAC1/DAC2 缩小倍数（redFactorDac1/2，此前写死 1）。连接后随图像扫描下发。",
            crossRef: "亮度/对比度（ADC1/ADC2）0-100 值在【图像】页扫描参数区调；本面板只放此前不可调的 reverse 与 DAC 缩小倍数。",
            fields: [
                { key: "pgReverseX", label: "X 翻转 reverseX", fallback: 0, hint: "0=正常 / 1=翻转（图像扫描 X 方向）" },
                { key: "pgReverseY", label: "Y 翻转 reverseY", fallback: 0, hint: "0=正常 / 1=翻转（图像扫描 Y 方向）" },
                { key: "redFactorDac1", label: "亮度 DAC1 缩小倍数 redFactorDac1", fallback: 1,
                  hint: "0xA054；1=不缩小（此前写死 1）。改动需与 DSP 对齐物理含义；0 自动兜底为 1" },
                { key: "redFactorDac2", label: "亮度 DAC2 缩小倍数 redFactorDac2", fallback: 1,
                  hint: "0xA054；1=不缩小（此前写死 1）。改动需与 DSP 对齐物理含义；0 自动兜底为 1" }
            ]
        },
        imageScanWindow: {
            name: "qml-tools-image-scan-window-panel", title: "图像扫描窗口", badge: "SetImageScanParam",
            subtitle: "A9 图像扫描区域 startX/Y、endX/Y、step（设备坐标 0-65535）。留全 0 = 按分辨率整帧；填写 endX>0 且 endY>0 启用自定义子区域扫描。",
            crossRef: "仅作用于图像扫描；点/线/面扫坐标换算不受本窗口影响。分辨率档在【图像】页选择。",
            fields: [
                { key: "imageWindowStartX", label: "起点 X startX", fallback: 0, hint: "设备坐标 0-65535；留全 0 → 按分辨率整帧查表" },
                { key: "imageWindowStartY", label: "起点 Y startY", fallback: 0, hint: "设备坐标 0-65535" },
                { key: "imageWindowEndX", label: "终点 X endX", fallback: 0, hint: "设备坐标 0-65535；须 endX>0 且 endY>0 才启用自定义窗口" },
                { key: "imageWindowEndY", label: "终点 Y endY", fallback: 0, hint: "设备坐标 0-65535" },
                { key: "imageWindowStep", label: "步距 step", fallback: 0, hint: "设备步距；0=沿用该分辨率的查表步距" }
            ]
        },
        handshakeSession: {
            name: "qml-tools-handshake-session-panel", title: "握手会话号（appSessionId）", badge: "0x5100 / 0x0000",
            subtitle: "A1 握手会话号（iPara0/1）。默认 0 = 握手 20 槽全发 0（现状不变）；非 0 时 slot0=low32 / slot1=high32 携带，连接握手时从活动档案下发。",
            crossRef: "⚠ 非 0 的线格语义（低/高 32 位铺位）需 DSP 确认后再启用；默认 0 与当前单端口握手逐字节一致，不改现状。",
            fields: [
                { key: "appSessionId", label: "握手会话号 appSessionId", fallback: "0", mode: "uint64",
                  hint: "iPara0/1；0=握手全零（现状）。非 0 时 slot0=low32/slot1=high32 携带——线格语义待 DSP 确认后再启用" }
            ]
        }
    })

    color: tokens.palette.background

    component CommandPanel: ToolsCommandParamPanel {
        property var spec: ({})
        objectName: spec.name
        tokens: page.tokens
        settings: page.categoryMap("instrument")
        panelTitle: spec.title
        commandBadge: spec.badge
        subtitle: spec.subtitle
        crossRef: spec.crossRef
        fieldSpecs: spec.fields
    }

    function categoryMap(id) {
        const map = snapshot[id]
        return map && typeof map === "object" ? map : ({})
    }

    function hasDraftContract(panel) {
        return !!panel && typeof panel.draftSnapshot === "function" && typeof panel.markSaved === "function"
               && typeof panel.resetDraft === "function"
    }

    function saveCategoryOf(panel) {
        const named = panel && typeof panel.saveCategoryId === "string" ? panel.saveCategoryId : ""
        if (named.length > 0)
            return named
        for (let i = 0; i < stack.children.length; ++i) {
            if (stack.children[i] === panel)
                return panelIds[i]
        }
        return selectedCategory
    }

    function savePanel(panel) {
        const saved = !!toolsActions && typeof toolsActions.saveCategory === "function"
                      && toolsActions.saveCategory(saveCategoryOf(panel), panel.draftSnapshot()) === true
        if (saved) {
            // Rebuilt from the settings as stored: the save republishes them while the panel
            // still counts as edited, which keeps its draft.
            panel.markSaved()
            panel.resetDraft(panel.settings)
        }
        return saved
    }

    // The unsaved-edits guard's answers: every dirty panel is saved, or reset to the settings.
    function saveAll() {
        for (const panel of dirtyPanels.slice()) {
            if (!savePanel(panel)) {
                footerStatus = "保存失败，修改仍保留在本页（未写入 settings.xml）"
                return false
            }
        }
        footerStatus = "已保存修改"
        return true
    }

    function discardAll() {
        for (const panel of dirtyPanels.slice())
            panel.resetDraft(categoryMap(saveCategoryOf(panel)))
        footerStatus = ""
    }

    function selectItem(id, external) {
        if (external) {
            if (bridge && typeof bridge.navigateTo === "function")
                bridge.navigateTo(id)
            return
        }
        selectedCategory = id
        footerStatus = ""
    }

    function save() {
        const panel = currentPanel
        if (isSystem || !hasDraftContract(panel))
            return
        if (savePanel(panel)) {
            footerStatus = "已保存当前分类设置"
        } else {
            footerStatus = "当前分类后端未接入，未写入 settings.xml"
        }
    }

    function reset() {
        const panel = currentPanel
        if (isSystem || !hasDraftContract(panel))
            return
        const category = saveCategoryOf(panel)
        if (!toolsActions || typeof toolsActions.resetCategory !== "function") {
            panel.resetDraft(categoryMap(category))
            return
        }
        const defaults = toolsActions.resetCategory(category)
        const hasKeys = defaults && typeof defaults === "object" && Object.keys(defaults).length > 0
        panel.resetDraft(hasKeys ? defaults : categoryMap(category))
        footerStatus = "已恢复当前分类默认值"
    }

    UnsavedEditsGuard {
        tokens: page.tokens
        bridge: page.bridge
        pageId: "tools"
        subject: "工具页的设置"
        dirty: page.dirtyPanels.length > 0
        save: page.saveAll
        discard: page.discardAll
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 4
        spacing: 8

        ToolsNavigationPane {
            Layout.preferredWidth: 208
            Layout.fillHeight: true
            tokens: page.tokens
            selectedId: page.selectedCategory
            onItemChosen: (itemId, external) => page.selectItem(itemId, external)
        }

        ColumnLayout {
            objectName: "qml-tools-content"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8

            StackLayout {
                id: stack
                objectName: "qml-tools-category-stack"
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: Math.max(0, page.panelIds.indexOf(page.selectedCategory))

                ToolsInstrumentPanel { tokens: page.tokens; settings: page.categoryMap("instrument") }
                ToolsDisplayPanel { tokens: page.tokens; settings: page.categoryMap("display") }
                ToolsLibraryPanel { tokens: page.tokens; settings: page.categoryMap("library") }
                ToolsProcessingPanel { tokens: page.tokens; settings: page.categoryMap("processing") }
                ToolsParameterTemplatesPanel { tokens: page.tokens; settings: page.categoryMap("templates") }
                ToolsStoragePanel { tokens: page.tokens; bridge: page.bridge; settings: page.categoryMap("storage") }
                ToolsSystemPanel { tokens: page.tokens; bridge: page.bridge }
                ToolsCalibrationPanel { tokens: page.tokens; bridge: page.bridge; settings: page.categoryMap("calibration") }
                ToolsResolutionCalibrationPanel {
                    tokens: page.tokens
                    bridge: page.bridge
                    settings: page.categoryMap("resolutionCalibration")
                }
                ToolsDeadTimeCalibrationPanel {
                    tokens: page.tokens
                    bridge: page.bridge
                    settings: page.categoryMap("deadTimeCalibration")
                }
                CommandPanel { spec: page.commandPanels.pulseShaping }
                SampleParamConfigPanel {
                    objectName: "qml-tools-sample-param-panel"
                    tokens: page.tokens
                    actions: page.profileActions
                    config: page.activeProfile.sampleParam ? page.activeProfile.sampleParam : ({})
                    profileId: page.activeProfile.profileId ? String(page.activeProfile.profileId) : ""
                    allowApply: !!page.bridge && page.bridge.deviceConnected === true
                }
                CommandPanel { spec: page.commandPanels.frontEndRegisters }
                CommandPanel { spec: page.commandPanels.fieldAdjust }
                CommandPanel { spec: page.commandPanels.imagePgAdvanced }
                CommandPanel { spec: page.commandPanels.imageScanWindow }
                CommandPanel { spec: page.commandPanels.handshakeSession }
            }

            ToolsActionFooter {
                Layout.fillWidth: true
                Layout.preferredHeight: 54
                tokens: page.tokens
                statusText: page.footerStatus
                dirty: page.currentDirty
                saveEnabled: page.currentDirty && !page.isSystem
                resetEnabled: !page.isSystem
                onSaveRequested: page.save()
                onResetRequested: page.reset()
            }
        }
    }
}
