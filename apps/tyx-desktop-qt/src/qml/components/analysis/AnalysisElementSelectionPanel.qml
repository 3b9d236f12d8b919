pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import "../common/values.js" as Values

// The periodic table on which the user states which elements the sample holds. Each cell shows
// the user state (include, exclude, unselected) and the system state of the last identification
// (detected, tentative, unexpected, missing). Every change goes to the element-selection handler
// first; only a refusal or a missing handler changes the panel's own list, and the handler's next
// selectionChanged replaces that list with its truth.
Item {
    id: root
    objectName: "qml-analysis-element-selection"

    required property var tokens
    property QtObject selectionActions: null
    property var elements: []
    property var selectionEntries: []
    property var displayElements: []
    property string selectedSymbol: "Al"
    property bool selectOnlyOnClick: false
    // The handler's rows for the selected element; empty without a handler that offers them.
    property var confusableRows: []

    // The panel's own changes, for a host without a handler (or one that refused).
    signal elementClicked(string symbol)
    signal elementStateChanged(string symbol, string state)
    signal elementBatchStateRequested(string state)
    signal elementResetRequested()

    readonly property var stateStyles: ({
        include: { fill: "#DDF6D1", border: "#B9E7A5", text: "#1E3A2B" },
        exclude: { fill: "#FFF1F1", border: "#EF4444", text: "#DC2626" },
        unselected: { fill: "#EEF2F6", border: "#D5DCE5", text: "#334155" },
        unexpected: { fill: "#E0EBFF", border: "#2563EB", text: "#1D4ED8" }
    })
    readonly property var badgeColors: ({ detected: "#16A34A", tentative_detected: "#F59E0B",
                                          unexpected_detected: "#2563EB" })
    readonly property var knownSystemStates: ["detected", "tentative_detected", "unexpected_detected", "missing"]

    // ---- Derived values ------------------------------------------------------------------------

    readonly property var includedSymbols: symbolsWhere(e => e.userState === "include")
    readonly property var excludedSymbols: symbolsWhere(e => e.userState === "exclude")
    readonly property var unselectedSymbols: symbolsWhere(e => e.userState === "unselected")
    readonly property var detectedSymbols: symbolsWhere(e => e.systemState === "detected")
    readonly property var tentativeSymbols: symbolsWhere(e => e.systemState === "tentative_detected")
    readonly property var unexpectedSymbols: symbolsWhere(e => e.systemState === "unexpected_detected")
    readonly property int candidateCount: includedSymbols.length + excludedSymbols.length
    readonly property int tableSize: displayElements.length
    readonly property bool constraintActive: includedSymbols.length > 0 && includedSymbols.length < tableSize
    readonly property int suggestableCount: detectedSymbols.length
    readonly property var selectedElement: displayElements.find(e => e.symbol === selectedSymbol) || null
    readonly property string selectedUserState: selectedElement ? selectedElement.userState : "unselected"
    readonly property bool includeAllEnabled: includedSymbols.length < tableSize
    readonly property bool clearEnabled: candidateCount > 0

    readonly property string bannerTitle: constraintActive
        ? "已约束 · 识别只在你选的 " + includedSymbols.length + " 个元素内进行"
        : (includedSymbols.length === 0 ? "未选择元素 · 盲识别全表（在所有元素里猜，重叠峰可能误判）"
                                        : "已全部包含 · 等于盲识别全表（约束已解除）")
    readonly property string bannerHint: {
        if (constraintActive) {
            let hint = "算法只在这些元素里确认——有峰才认、无峰不凭空检出；能量相近的重叠峰由你选的元素裁决，不在候选集的元素不会来抢峰。"
            if (tentativeSymbols.length > 0)
                hint += "其中 " + tentativeSymbols.length + " 个标为「重叠·待核实」（黄 ?）——点它看确认线，或排除竞争元素即转为确认检出。"
            else if (unexpectedSymbols.length === 0)
                hint += "点元素可增删；用「全表盲识别」可恢复全表。"
            if (unexpectedSymbols.length > 0)
                hint += "另发现 " + unexpectedSymbols.length + " 个「候选外·待核实」（蓝 ?）——这些元素不在你的包含集，但谱里确实检出了；点它「加入选择」纳入候选集核实。"
            return hint
        }
        return "告诉算法样品里有哪些元素，它就只在这些元素里确认（有峰才认、无峰不造）——能减少重叠峰被误判成不在样品里的元素。"
               + (detectedSymbols.length > 0 ? "点「确认元素」用已检出结果收窄，或在周期表手动选定。"
                                             : "先在周期表选定样品里的元素，或运行一次分析后用「确认元素」。")
    }
    readonly property string workflowText: "工作流：① 在周期表选定样品里有哪些元素（或运行分析后点「确认元素」）"
        + " → ② 算法只在这些元素里确认：有峰才认、无峰不凭空检出，能量相近的重叠峰由你选的元素裁决"
        + " → ③ 绿✓角标＝确认检出、黄「?」角标＝重叠·待核实（排除竞争元素即转绿）、"
        + "蓝「?」角标＝候选外·待核实（不在包含集却被检出，点它「加入选择」核实）、灰＝未选择（不参与）。"
        + "把元素「全部包含」等于不约束（盲识别全表），重叠峰可能被误判成不在样品里的元素。"

    // ---- Grid geometry ------------------------------------------------------------------------

    readonly property int columnSpacing: width < 640 ? 1 : 2
    readonly property int rowSpacing: height < 360 ? 1 : 2
    readonly property real cellWidth: Values.clamp((width - 28 - 17 * columnSpacing) / 18, 18, 36)
    readonly property real cellHeight: Values.clamp((height - 130 - 9 * rowSpacing) / 10, 16, 28)
    readonly property real cellFont: Values.clamp(Math.min(cellWidth * 0.34, cellHeight * 0.46), 8, 12)
    readonly property real tableWidth: 18 * cellWidth + 17 * columnSpacing
    readonly property real tableHeight: 10 * cellHeight + 9 * rowSpacing

    // ---- Records ------------------------------------------------------------------------------

    function firstPresent(record, keys) {
        for (const key of keys)
            if (record[key] !== undefined && record[key] !== null)
                return record[key]
        return undefined
    }

    function normalisedUserState(value) {
        const state = Values.text(value).trim()
        if (state === "include" || state === "exclude" || state === "unselected")
            return state
        return state === "tentative" ? "include" : "unselected"
    }

    function userStateOf(record) {
        return normalisedUserState(firstPresent(record, ["userState", "state", "user_state"]))
    }

    // A record that carries no system state has not been through an identification, so it is
    // "missing": otherwise the built-in layout alone would show every element as detected.
    function systemStateOf(record) {
        const state = Values.text(firstPresent(record, ["systemState", "system_state"])).trim()
        if (state === "")
            return "missing"
        return knownSystemStates.indexOf(state) >= 0 ? state : "detected"
    }

    function atomicNumberOf(record) {
        const z = Number(firstPresent(record, ["atomicNumber", "atomic_number"]))
        return isFinite(z) && z > 0 ? Math.round(z) : 0
    }

    function gridIndex(v, count) {
        const n = Number(v)
        return Number.isInteger(n) && n >= 0 && n < count ? n : -1
    }

    function symbolsWhere(predicate) {
        return displayElements.filter(predicate).map(e => e.symbol)
    }

    function elementOf(symbol) {
        return displayElements.find(e => e.symbol === symbol) || null
    }

    function styleFor(state) {
        return stateStyles[state] || stateStyles.unselected
    }

    // The layout gives the positions; the entries override the states of the symbols they name.
    function refreshDisplayElements() {
        const list = []
        const firstBySymbol = {}
        for (const element of Values.listOr(elements)) {
            if (!element || typeof element !== "object")
                continue
            const symbol = Values.text(element.symbol).trim()
            const row = gridIndex(element.row, 10)
            const column = gridIndex(element.column, 18)
            if (symbol === "" || row < 0 || column < 0)
                continue
            const user = userStateOf(element)
            if (firstBySymbol[symbol] === undefined)
                firstBySymbol[symbol] = list.length
            list.push({ symbol: symbol, row: row, column: column, atomicNumber: atomicNumberOf(element),
                        state: user, userState: user, systemState: systemStateOf(element) })
        }
        for (const entry of Values.listOr(selectionEntries)) {
            if (!entry || typeof entry !== "object")
                continue
            const index = firstBySymbol[Values.text(entry.symbol).trim()]
            if (index === undefined)
                continue
            const target = list[index]
            const user = userStateOf(entry)
            target.state = user
            target.userState = user
            const z = atomicNumberOf(entry)
            if (z > 0)
                target.atomicNumber = z
            target.systemState = systemStateOf(entry)
        }
        displayElements = list
        if (selectionActions) {
            const handlerSymbol = Values.text(selectionActions.selectedSymbol).trim()
            selectedSymbol = handlerSymbol !== "" ? handlerSymbol : (selectedSymbol !== "" ? selectedSymbol : "Al")
        }
    }

    // The panel's own list, for a missing or refusing handler; true when anything changed.
    function applyLocally(symbols, state) {
        let changed = false
        const next = displayElements.map(e => {
            if (symbols.indexOf(e.symbol) < 0 || e.userState === state)
                return e
            changed = true
            return Object.assign({}, e, { state: state, userState: state })
        })
        if (changed)
            displayElements = next
        return changed
    }

    function refreshConfusableRows() {
        confusableRows = Values.hasMethod(selectionActions, "confusableElements")
                         ? Values.listOr(selectionActions.confusableElements(selectedSymbol)) : []
    }

    // ---- Actions ------------------------------------------------------------------------------

    function selectSymbol(symbol) {
        const s = Values.text(symbol).trim()
        if (s === "")
            return
        if (Values.hasMethod(selectionActions, "setSelectedSymbol"))
            selectionActions.setSelectedSymbol(s)
        if (selectedSymbol !== s)
            selectedSymbol = s
    }

    function setElementState(symbol, state) {
        const s = Values.text(symbol).trim()
        if (s === "")
            return false
        const target = normalisedUserState(state)
        elementClicked(s)
        selectSymbol(s)
        if (Values.hasMethod(selectionActions, "setElementState") && selectionActions.setElementState(s, target) === true)
            return true
        if (applyLocally([s], target))
            elementStateChanged(s, target)
        return false
    }

    // A left click never takes a cell out of the candidate set; "移出选择" does that.
    function toggledState(userState) {
        return userState === "include" ? "exclude" : "include"
    }

    function clickElement(symbol, modifiers) {
        if (selectOnlyOnClick) {
            elementClicked(symbol)
            selectSymbol(symbol)
        } else if (modifiers & Qt.ShiftModifier) {
            setElementState(symbol, "exclude")
        } else {
            const element = elementOf(symbol)
            setElementState(symbol, toggledState(element ? element.userState : "unselected"))
        }
    }

    function handlerSetStates(symbols, state) {
        return Values.hasMethod(selectionActions, "setElementStates") && selectionActions.setElementStates(symbols, state) === true
    }

    function setStatesOf(symbols, state) {
        const target = normalisedUserState(state)
        if (handlerSetStates(symbols, target))
            return true
        applyLocally(symbols, target)
        elementBatchStateRequested(target)
        return false
    }

    function setAllElementsState(state) {
        return setStatesOf(displayElements.map(e => e.symbol), state)
    }

    // Acts on the candidates (every element not "unselected").
    function setAllDetectedState(state) {
        return setStatesOf(symbolsWhere(e => e.userState !== "unselected"), state)
    }

    function resetElements() {
        if (Values.hasMethod(selectionActions, "resetSelection") && selectionActions.resetSelection() === true)
            return true
        elementResetRequested()
        refreshDisplayElements()
        return false
    }

    // The candidate set becomes exactly the detected elements, which puts the constraint in force.
    function suggestElementsFromDetected() {
        const detected = detectedSymbols
        if (detected.length === 0)
            return false
        const all = displayElements.map(e => e.symbol)
        const withHandler = Values.hasMethod(selectionActions, "setElementStates")
        const cleared = handlerSetStates(all, "unselected")
        if (!cleared)
            applyLocally(all, "unselected")
        const included = handlerSetStates(detected, "include")
        if (!included)
            applyLocally(detected, "include")
        if (withHandler)
            selectSymbol(detected[0])
        if (!cleared && !included)
            elementBatchStateRequested("include")
        return cleared || included
    }

    // ---- Texts --------------------------------------------------------------------------------

    function symbolsText(symbols) {
        const list = Values.listOr(symbols)
        if (list.length === 0)
            return ""
        const shown = list.slice(0, 18).join("、")
        return list.length > 18 ? shown + " +" + (list.length - 18) : shown
    }

    function fixed(v, digits) {
        const n = Number(v)
        return isFinite(n) ? n.toFixed(digits) : ""
    }

    function confusableRowText(row) {
        if (!row || typeof row !== "object")
            return ""
        const symbol = Values.text(row.symbol)
        let line = (row.severe === true ? "● " : "○ ") + symbol
        if (Values.text(row.otherLine) !== "")
            line += " " + Values.text(row.otherLine) + " " + fixed(row.otherEnergyKev, 3) + " keV ↔ 本元素 "
                    + Values.text(row.baseLine) + "，Δ" + fixed(Math.round(Number(row.deltaEv)), 0) + " eV"
        if (Values.text(row.confirmLine) !== "")
            line += "；可用 " + symbol + " " + Values.text(row.confirmLine) + " " + fixed(row.confirmEnergyKev, 2) + " keV 确认"
        else
            line += "；当前束压下无远端确认线"
        return line
    }

    function userStateLabel(state) {
        return state === "include" ? "包含定量" : (state === "exclude" ? "排除定量" : "未选择")
    }

    // ---- Lifecycle ----------------------------------------------------------------------------

    // A host binding can still change an input while the window is torn down, when the panel has
    // already lost its functions.
    onElementsChanged: {
        if (root && typeof root.refreshDisplayElements === "function")
            root.refreshDisplayElements()
    }
    onSelectionEntriesChanged: {
        if (root && typeof root.refreshDisplayElements === "function")
            root.refreshDisplayElements()
    }
    onSelectionActionsChanged: {
        if (root && typeof root.refreshDisplayElements === "function") {
            root.refreshDisplayElements()
            root.refreshConfusableRows()
        }
    }
    onSelectedSymbolChanged: {
        if (root && typeof root.refreshConfusableRows === "function")
            root.refreshConfusableRows()
    }
    Component.onCompleted: {
        refreshDisplayElements()
        refreshConfusableRows()
    }

    Connections {
        target: root.selectionActions && typeof root.selectionActions === "object" ? root.selectionActions : null
        ignoreUnknownSignals: true
        function onSelectionChanged() { root.refreshDisplayElements() }
        function onSelectedSymbolChanged() {
            const s = Values.text(root.selectionActions.selectedSymbol).trim()
            if (s !== "")
                root.selectedSymbol = s
        }
    }

    // ---- Pieces -------------------------------------------------------------------------------

    // A flat button: enabled or greyed (neutral50 with textFaint).
    component PanelButton: Rectangle {
        id: button
        property string label: ""
        property bool active: true
        property bool primary: false
        signal activated()
        height: 30
        radius: root.tokens.radius.control
        color: !active ? root.tokens.palette.neutral50
               : primary ? (buttonArea.containsMouse ? root.tokens.palette.primary600 : root.tokens.palette.primary500)
               : (buttonArea.containsMouse ? root.tokens.palette.primary50 : root.tokens.palette.surface)
        border.width: primary && active ? 0 : 1
        border.color: active && buttonArea.containsMouse ? root.tokens.palette.primary300 : root.tokens.palette.stroke
        Text {
            anchors.centerIn: parent
            text: button.label
            font.family: root.tokens.fontFamily
            font.pixelSize: 12
            font.weight: button.primary ? Font.DemiBold : Font.Normal
            color: !button.active ? root.tokens.palette.textFaint
                   : button.primary ? "#FFFFFF"
                   : (buttonArea.containsMouse ? root.tokens.palette.primary600 : root.tokens.palette.textBody)
        }
        MouseArea {
            id: buttonArea
            anchors.fill: parent
            enabled: button.active
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: button.activated()
        }
    }

    // A status mark in the top right corner of a cell or a legend sample.
    component Badge: Rectangle {
        id: badge
        property string mark: ""
        width: 10
        height: 10
        radius: 5
        border.width: 1
        border.color: "#FFFFFF"
        Text {
            anchors.centerIn: parent
            text: badge.mark
            font.family: "sans-serif"
            font.pixelSize: 7
            font.bold: true
            color: "#FFFFFF"
        }
    }

    component LegendSample: Row {
        id: sample
        property string label: ""
        property string styleName: "unselected"
        property string mark: ""
        property string markColor: ""
        property string badgeState: ""
        spacing: 5
        Rectangle {
            width: 14
            height: 14
            radius: 3
            color: root.styleFor(sample.styleName).fill
            border.width: 1
            border.color: root.styleFor(sample.styleName).border
            Text {
                anchors.centerIn: parent
                visible: sample.mark !== ""
                text: sample.mark
                font.family: "sans-serif"
                font.pixelSize: 10
                font.bold: true
                color: sample.markColor
            }
            Badge {
                visible: sample.badgeState !== ""
                anchors.centerIn: parent
                color: root.badgeColors[sample.badgeState] || "transparent"
                mark: sample.badgeState === "detected" ? "✓" : "?"
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: sample.label
            font.family: root.tokens.fontFamily
            font.pixelSize: 11
            color: root.tokens.palette.textBody
        }
    }

    component Counter: Rectangle {
        id: counter
        property string caption: ""
        property int count: 0
        property string styleName: "unselected"
        height: 38
        radius: root.tokens.radius.control
        color: root.styleFor(styleName).fill
        border.width: 1
        border.color: root.styleFor(styleName).border
        Row {
            anchors.centerIn: parent
            spacing: 6
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: String(counter.count)
                font.family: root.tokens.fontFamily
                font.pixelSize: 16
                font.bold: true
                color: root.styleFor(counter.styleName).text
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: counter.caption
                font.family: root.tokens.fontFamily
                font.pixelSize: 12
                color: root.styleFor(counter.styleName).text
            }
        }
    }

    // ---- Layout -------------------------------------------------------------------------------

    readonly property real contentWidth: Math.max(0, width - 28)

    Text {
        id: title
        objectName: "qml-analysis-element-selection-title"
        x: 14
        y: 14
        text: "元素选择"
        font.family: root.tokens.fontFamily
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: root.tokens.palette.textStrong
    }

    Rectangle {
        id: banner
        objectName: "qml-analysis-constraint-banner"
        x: 14
        y: title.y + title.height + 8
        width: root.contentWidth
        height: bannerHintText.y + bannerHintText.implicitHeight + 8
        radius: root.tokens.radius.control
        color: root.constraintActive ? "#ECFDF5" : "#FFFBEB"
        border.width: 1
        border.color: root.constraintActive ? "#A7F3D0" : "#FDE68A"

        Text {
            id: bannerIcon
            x: 10
            y: 8
            height: 26
            verticalAlignment: Text.AlignVCenter
            text: root.constraintActive ? "✓" : "⚠"
            font.family: "sans-serif"
            font.pixelSize: 14
            font.bold: true
            color: root.constraintActive ? "#047857" : "#B45309"
        }
        Text {
            objectName: "qml-analysis-constraint-banner-title"
            x: bannerIcon.x + bannerIcon.width + 6
            y: 8
            width: suggestButton.visible ? suggestButton.x - x - 8 : banner.width - x - 10
            height: 26
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            text: root.bannerTitle
            font.family: root.tokens.fontFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: root.constraintActive ? "#065F46" : "#92400E"
        }
        PanelButton {
            id: suggestButton
            objectName: "qml-analysis-suggest-from-detected"
            visible: root.suggestableCount > 0
            primary: true
            x: banner.width - width - 10
            y: 8
            height: 26
            width: Math.max(92, suggestText.implicitWidth + 20)
            label: "确认元素（" + root.suggestableCount + "）"
            onActivated: root.suggestElementsFromDetected()
            Text {
                id: suggestText
                visible: false
                text: suggestButton.label
                font.family: root.tokens.fontFamily
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
        }
        Text {
            id: bannerHintText
            objectName: "qml-analysis-constraint-banner-hint"
            x: 10
            y: 38
            width: banner.width - 20
            wrapMode: Text.Wrap
            text: root.bannerHint
            font.family: root.tokens.fontFamily
            font.pixelSize: 10
            color: root.constraintActive ? "#047857" : "#B45309"
        }
    }

    Flow {
        id: batchButtons
        x: 14
        y: banner.y + banner.height + 8
        width: root.contentWidth
        spacing: 8
        PanelButton {
            objectName: "qml-analysis-include-all-detected"
            width: 92
            label: "全表盲识别"
            active: root.includeAllEnabled
            onActivated: root.setAllElementsState("include")
        }
        PanelButton {
            objectName: "qml-analysis-clear-selection"
            width: 92
            label: "清空选择"
            active: root.clearEnabled
            onActivated: root.setAllDetectedState("unselected")
        }
        PanelButton {
            objectName: "qml-analysis-reset-elements"
            width: 92
            label: "恢复默认"
            onActivated: root.resetElements()
        }
    }

    Flickable {
        id: scroll
        objectName: "qml-analysis-element-selection-scroll"
        x: 14
        y: batchButtons.y + batchButtons.height + 10
        width: root.contentWidth
        height: Math.max(0, root.height - y - 14)
        clip: true
        contentWidth: width
        contentHeight: scrollColumn.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            objectName: "qml-analysis-element-selection-scrollbar"
            policy: scroll.contentHeight > scroll.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }

        Column {
            id: scrollColumn
            width: scroll.width - 12
            spacing: 10

            Flow {
                id: legend
                width: parent.width
                spacing: 14
                LegendSample {
                    objectName: "qml-analysis-element-include-legend"
                    label: "包含"
                    styleName: "include"
                    mark: "✓"
                    markColor: "#22C55E"
                }
                LegendSample {
                    objectName: "qml-analysis-element-exclude-legend"
                    label: "排除"
                    styleName: "exclude"
                    mark: "−"
                    markColor: "#EF4444"
                }
                LegendSample {
                    objectName: "qml-analysis-element-missing-legend"
                    label: "未选择"
                }
                LegendSample {
                    objectName: "qml-analysis-element-detected-legend"
                    label: "确认检出"
                    badgeState: "detected"
                }
                LegendSample {
                    objectName: "qml-analysis-element-tentative-detected-legend"
                    label: "重叠·待核实"
                    badgeState: "tentative_detected"
                }
                LegendSample {
                    objectName: "qml-analysis-element-unexpected-detected-legend"
                    visible: root.unexpectedSymbols.length > 0
                    label: "候选外·待核实"
                    styleName: "unexpected"
                    badgeState: "unexpected_detected"
                }
            }

            Row {
                id: counters
                width: parent.width
                spacing: 8
                readonly property real counterWidth: Math.min(140, (width - 3 * spacing) / 4)
                Counter {
                    objectName: "qml-analysis-included-count"
                    width: counters.counterWidth
                    caption: "包含"
                    count: root.includedSymbols.length
                    styleName: "include"
                }
                Counter {
                    objectName: "qml-analysis-excluded-count"
                    width: counters.counterWidth
                    caption: "排除"
                    count: root.excludedSymbols.length
                    styleName: "exclude"
                }
                Counter {
                    objectName: "qml-analysis-detected-count"
                    width: counters.counterWidth
                    caption: "检出"
                    count: root.detectedSymbols.length
                    styleName: "include"
                }
                Counter {
                    objectName: "qml-analysis-missing-count"
                    width: counters.counterWidth
                    caption: "未选择"
                    count: root.unselectedSymbols.length
                    styleName: "unselected"
                }
            }

            Item {
                id: table
                objectName: "qml-analysis-periodic-table"
                width: root.tableWidth
                height: root.tableHeight
                readonly property real stepX: root.cellWidth + root.columnSpacing
                readonly property real stepY: root.cellHeight + root.rowSpacing

                Repeater {
                    model: [{ name: "qml-analysis-lanthanide-placeholder", text: "镧系", row: 5 },
                            { name: "qml-analysis-actinide-placeholder", text: "锕系", row: 6 }]
                    delegate: Rectangle {
                        id: placeholder
                        required property var modelData
                        objectName: modelData.name
                        x: 2 * table.stepX
                        y: modelData.row * table.stepY
                        width: root.cellWidth
                        height: root.cellHeight
                        radius: 3
                        color: "#F3E8FF"
                        border.width: 1
                        border.color: "#E9D5FF"
                        Text {
                            anchors.fill: parent
                            anchors.margins: 1
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            text: placeholder.modelData.text
                            fontSizeMode: Text.Fit
                            minimumPixelSize: 7
                            font.family: root.tokens.fontFamily
                            font.pixelSize: Values.clamp(root.cellFont, 7, 10)
                            font.weight: Font.DemiBold
                            color: "#6B21A8"
                        }
                    }
                }

                Repeater {
                    model: [{ name: "qml-analysis-lanthanide-label", text: "镧系元素", row: 8 },
                            { name: "qml-analysis-actinide-label", text: "锕系元素", row: 9 }]
                    delegate: Text {
                        required property var modelData
                        objectName: modelData.name
                        x: 0
                        y: modelData.row * table.stepY
                        width: 3 * root.cellWidth + 2 * root.columnSpacing
                        height: root.cellHeight
                        verticalAlignment: Text.AlignVCenter
                        text: modelData.text
                        font.family: root.tokens.fontFamily
                        font.pixelSize: Values.clamp(root.cellFont + 1, 8, 12)
                        font.weight: Font.DemiBold
                        color: root.tokens.palette.textMuted
                    }
                }

                Repeater {
                    model: root.displayElements
                    delegate: Rectangle {
                        id: cell
                        required property var modelData
                        readonly property string symbol: modelData.symbol
                        readonly property string userState: modelData.userState
                        readonly property string systemState: modelData.systemState
                        readonly property bool selected: symbol === root.selectedSymbol
                        readonly property var style: root.styleFor(userState)
                        readonly property bool unselected: userState !== "include" && userState !== "exclude"
                        objectName: "qml-analysis-element-" + symbol
                        x: modelData.column * table.stepX
                        y: modelData.row * table.stepY
                        width: root.cellWidth
                        height: root.cellHeight
                        radius: 3
                        color: style.fill
                        opacity: unselected ? 0.82 : 1
                        border.color: selected ? root.tokens.palette.primary500
                                      : (root.badgeColors[systemState] || style.border)
                        border.width: selected || root.badgeColors[systemState] ? 2 : (userState === "exclude" ? 1.5 : 1)

                        Rectangle {
                            visible: cell.unselected
                            x: 1
                            y: 1
                            width: cell.width - 2
                            height: 4
                            color: root.tokens.palette.neutral500
                            opacity: 0.18
                        }
                        Text {
                            anchors.centerIn: parent
                            text: cell.symbol
                            font.family: root.tokens.fontFamily
                            font.pixelSize: root.cellFont
                            font.weight: cell.unselected ? Font.Normal : Font.Medium
                            color: cell.style.text
                        }
                        Badge {
                            objectName: cell.systemState === "detected" ? "qml-analysis-element-detected-badge-" + cell.symbol
                                        : cell.systemState === "tentative_detected" ? "qml-analysis-element-tentative-badge-" + cell.symbol
                                        : cell.systemState === "unexpected_detected" ? "qml-analysis-element-unexpected-badge-" + cell.symbol
                                        : ""
                            visible: !!root.badgeColors[cell.systemState]
                            anchors.top: parent.top
                            anchors.right: parent.right
                            anchors.topMargin: 1
                            anchors.rightMargin: 1
                            color: root.badgeColors[cell.systemState] || "transparent"
                            mark: cell.systemState === "detected" ? "✓" : "?"
                        }
                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: (mouse) => {
                                if (mouse.button === Qt.RightButton) {
                                    stateMenu.symbol = cell.symbol
                                    stateMenu.popup(cell, mouse.x, mouse.y)
                                } else {
                                    root.clickElement(cell.symbol, mouse.modifiers)
                                }
                            }
                        }
                    }
                }
            }

            Item {
                id: detailArea
                readonly property bool wide: width >= 208 + 8 + 3 * 150 + 16
                readonly property real blockWidth: wide ? (width - 208 - 8 - 16) / 3 : (width - 16) / 3
                width: parent.width
                height: wide ? 116 : 116 + 8 + 72

                AnalysisSelectedElementCard {
                    tokens: root.tokens
                    symbol: root.selectedSymbol
                    userState: root.selectedUserState
                    style: root.styleFor(root.selectedUserState)
                    stateStyles: root.stateStyles
                    stateLabel: root.userStateLabel(root.selectedUserState)
                    onStateChosen: (state) => root.setElementState(root.selectedSymbol, state)
                }

                Repeater {
                    model: [
                        { name: "qml-analysis-included-elements", title: "参与定量元素", key: "include", empty: "暂无参与元素" },
                        { name: "qml-analysis-detected-elements", title: "检出元素", key: "detected", empty: "暂无检出" },
                        { name: "qml-analysis-excluded-elements", title: "已排除元素", key: "exclude", empty: "暂无排除元素" }
                    ]
                    delegate: AnalysisElementSummaryBlock {
                        required property var modelData
                        required property int index
                        objectName: modelData.name
                        x: (detailArea.wide ? 216 : 0) + index * (detailArea.blockWidth + 8)
                        y: detailArea.wide ? 0 : 124
                        width: detailArea.blockWidth
                        title: modelData.title
                        emptyText: modelData.empty
                        tokens: root.tokens
                        symbols: modelData.key === "include" ? root.includedSymbols
                                 : modelData.key === "exclude" ? root.excludedSymbols : root.detectedSymbols
                        symbolsText: root.symbolsText(symbols)
                        dotColor: root.styleFor(modelData.key === "exclude" ? "exclude" : "include").border
                    }
                }
            }

            Rectangle {
                id: confusableBar
                objectName: "qml-analysis-confusable-elements"
                visible: root.confusableRows.length > 0
                width: parent.width
                height: confusableColumn.implicitHeight + 16
                radius: root.tokens.radius.control
                color: "#FFFBEB"
                border.width: 1
                border.color: "#FDE68A"
                Column {
                    id: confusableColumn
                    x: 10
                    y: 8
                    width: confusableBar.width - 20
                    spacing: 3
                    Text {
                        text: "可混淆元素"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: "#92400E"
                    }
                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: root.selectedSymbol + " 的特征线在探测器分辨率内与下列元素重叠（●严重 ○部分）"
                        font.family: root.tokens.fontFamily
                        font.pixelSize: 10
                        color: "#B45309"
                    }
                    Repeater {
                        model: root.confusableRows
                        delegate: Text {
                            required property var modelData
                            required property int index
                            objectName: "qml-analysis-confusable-row-" + index
                            width: confusableColumn.width
                            wrapMode: Text.Wrap
                            text: root.confusableRowText(modelData)
                            font.family: root.tokens.fontFamily
                            font.pixelSize: 10
                            color: "#92400E"
                        }
                    }
                }
            }

            Text {
                objectName: "qml-analysis-element-workflow"
                width: parent.width
                wrapMode: Text.Wrap
                text: root.workflowText
                font.family: root.tokens.fontFamily
                font.pixelSize: 11
                color: root.tokens.palette.textMuted
            }
        }
    }

    Menu {
        id: stateMenu
        objectName: "qml-analysis-element-state-menu"
        property string symbol: ""
        MenuItem {
            objectName: "qml-analysis-element-menu-include"
            text: "包含"
            onTriggered: root.setElementState(stateMenu.symbol, "include")
        }
        MenuItem {
            objectName: "qml-analysis-element-menu-exclude"
            text: "排除"
            onTriggered: root.setElementState(stateMenu.symbol, "exclude")
        }
        MenuSeparator {}
        MenuItem {
            objectName: "qml-analysis-element-menu-unselect"
            text: "移出选择"
            onTriggered: root.setElementState(stateMenu.symbol, "unselected")
        }
    }
}
