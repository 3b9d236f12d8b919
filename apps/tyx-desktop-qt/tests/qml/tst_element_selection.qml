import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The element-selection panel on a fake handler that accepts (and then delivers its new entries,
// as the shell does on the handler's change signal) or refuses.
TestCase {
    id: testCase
    name: "ElementSelectionPanel"
    width: 1100
    height: 760
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: panelComponent; AnalysisElementSelectionPanel {} }
    Component { id: handlerComponent; FakeElementSelectionActions {} }
    Component { id: spyComponent; SignalSpy {} }

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const item = qmlTestUtils.findByObjectName(root, name)
        verify(item, name)
        return item
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
    }

    readonly property var symbols: [
        "H", "He", "Li", "Be", "B", "C", "N", "O", "F", "Ne", "Na", "Mg", "Al", "Si", "P", "S", "Cl", "Ar",
        "K", "Ca", "Sc", "Ti", "V", "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As", "Se", "Br", "Kr",
        "Rb", "Sr", "Y", "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I", "Xe",
        "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu",
        "Hf", "Ta", "W", "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn",
        "Fr", "Ra", "Ac", "Th", "Pa", "U", "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr",
        "Rf", "Db", "Sg", "Bh", "Hs", "Mt", "Ds", "Rg", "Cn", "Nh", "Fl", "Mc", "Lv", "Ts", "Og"]

    // The standard table: periods on rows 0-6, lanthanides on row 8, actinides on row 9.
    function cellOf(z) {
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

    // The layout as the shell hands it: "state" only, no system state.
    function layout() {
        return symbols.map((symbol, i) => ({ symbol: symbol, row: cellOf(i + 1)[0], column: cellOf(i + 1)[1],
                                             state: "missing" }))
    }

    // Full entries as the handler's store delivers them: everything unselected and missing, then
    // the given states per symbol.
    function entries(states) {
        return symbols.map((symbol, i) => {
            const s = states && states[symbol] ? states[symbol] : {}
            const user = s.user || "unselected"
            return { symbol: symbol, atomicNumber: i + 1, state: user, userState: user,
                     systemState: s.system || "missing" }
        })
    }

    function makePanel(properties) {
        const panel = createTemporaryObject(panelComponent, testCase, Object.assign({
            tokens: tokens, width: 1100, height: 718, elements: layout() }, properties || {}))
        verify(panel)
        return panel
    }

    // A handler that accepts every change: it updates its entries, hands them to the panel as the
    // shell does on the handler's change signal, and signals the change. `store.panel` is set once
    // the panel exists.
    property var stores: []
    function acceptingHandler(states) {
        const handler = createTemporaryObject(handlerComponent, testCase)
        const store = { current: entries(states), baseline: entries(states), panel: null }
        function deliver() {
            if (store.panel)
                store.panel.selectionEntries = store.current
            handler.selectionChanged()
            return true
        }
        function setStates(list, state) {
            store.current = store.current.map(e => list.indexOf(e.symbol) < 0 ? e
                : Object.assign({}, e, { state: state, userState: state }))
            return deliver()
        }
        handler.answers = {
            setElementState: (symbol, state) => setStates([symbol], state),
            setElementStates: (list, state) => setStates(list, state),
            resetSelection: () => { store.current = store.baseline; return deliver() },
            setSelectedSymbol: (symbol) => { handler.selectedSymbol = symbol }
        }
        stores = stores.concat([{ handler: handler, store: store }])
        return handler
    }

    function storeOf(handler) {
        return stores.find(s => s.handler === handler).store
    }

    function cleanup() {
        stores = []
    }

    function panelWithStore(states, properties) {
        const handler = acceptingHandler(states)
        const store = storeOf(handler)
        const panel = makePanel(Object.assign({ selectionActions: handler, selectionEntries: store.current },
                                              properties || {}))
        store.panel = panel
        return panel
    }

    function refusingHandler() {
        const handler = createTemporaryObject(handlerComponent, testCase)
        handler.answers = { setElementState: false, setElementStates: false, resetSelection: false }
        return handler
    }

    function stateOf(panel, symbol) {
        const e = panel.displayElements.find(x => x.symbol === symbol)
        return e ? e.userState + "/" + e.systemState : "absent"
    }

    function callNames(handler, name) {
        return handler.calls.filter(c => c.name === name)
    }

    // ---- The display list ----------------------------------------------------------------------

    function test_display_list_merges_entries_onto_layout() {
        const small = [{ symbol: "Fe", row: 3, column: 7, state: "include" },
                       { symbol: "Cu", row: 3, column: 10, atomic_number: 29 },
                       { symbol: "Fe", row: 9, column: 17, state: "exclude" }]
        const panel = makePanel({ elements: small, selectionEntries: [
            { symbol: " Fe ", atomicNumber: 26, userState: "exclude", systemState: "tentative_detected" },
            { symbol: "Zz", atomicNumber: 999, userState: "include", systemState: "detected" },
            { symbol: "", userState: "include" }] })
        compare(panel.displayElements.map(e => [e.symbol, e.row, e.column, e.atomicNumber, e.userState, e.systemState]),
                [["Fe", 3, 7, 26, "exclude", "tentative_detected"],
                 ["Cu", 3, 10, 29, "unselected", "missing"],
                 ["Fe", 9, 17, 0, "exclude", "missing"]])
        compare(panel.displayElements[0].state, "exclude")
        // New inputs rebuild the list.
        panel.selectionEntries = []
        compare(stateOf(panel, "Fe"), "include/missing")
        panel.elements = small.slice(1)
        compare(panel.displayElements.map(e => e.symbol), ["Cu", "Fe"])
        verify(find(panel, "qml-analysis-element-Cu"))
    }

    function test_state_normalisation_data() {
        return [
            { tag: "include", record: { userState: "include", systemState: "detected" }, user: "include", system: "detected" },
            { tag: "tentative counts as include", record: { userState: "tentative" }, user: "include", system: "missing" },
            { tag: "userState before state", record: { userState: "exclude", state: "include" }, user: "exclude", system: "missing" },
            { tag: "state before user_state", record: { state: "exclude", user_state: "include" }, user: "exclude", system: "missing" },
            { tag: "user_state alone", record: { user_state: "include" }, user: "include", system: "missing" },
            { tag: "missing as user state", record: { state: "missing" }, user: "unselected", system: "missing" },
            { tag: "unknown user state", record: { userState: "INCLUDE" }, user: "unselected", system: "missing" },
            { tag: "no system state at all", record: { userState: "include" }, user: "include", system: "missing" },
            { tag: "unrecognised system state", record: { userState: "include", systemState: "maybe" }, user: "include", system: "detected" },
            { tag: "system_state spelling", record: { system_state: "unexpected_detected" }, user: "unselected", system: "unexpected_detected" },
            { tag: "systemState before system_state", record: { systemState: "missing", system_state: "detected" }, user: "unselected", system: "missing" },
            { tag: "tentative_detected", record: { systemState: "tentative_detected" }, user: "unselected", system: "tentative_detected" }
        ]
    }

    function test_state_normalisation(data) {
        const panel = makePanel({ elements: [{ symbol: "Fe", row: 3, column: 7 }],
                                  selectionEntries: [Object.assign({ symbol: "Fe" }, data.record)] })
        compare(stateOf(panel, "Fe"), data.user + "/" + data.system)
    }

    // Before the handler delivers entries the layout alone shows nothing as detected, so there is
    // no button that would narrow the candidates to elements nobody detected.
    function test_layout_alone_shows_no_detection() {
        const panel = makePanel({ selectionEntries: layout() })
        compare(panel.detectedSymbols.length, 0)
        verify(!find(panel, "qml-analysis-suggest-from-detected").visible)
        for (const symbol of ["Fe", "Al", "O"])
            for (const kind of ["detected", "tentative", "unexpected"])
                verify(!qmlTestUtils.findByObjectName(panel, "qml-analysis-element-" + kind + "-badge-" + symbol))
        compare(find(panel, "qml-analysis-detected-count").count, 0)
    }

    // ---- Single changes -----------------------------------------------------------------------

    function test_left_click_cycles_and_shift_excludes_data() {
        return [{ tag: "accepting handler", accept: true }, { tag: "refusing handler", accept: false },
                { tag: "no handler", none: true }]
    }

    function test_left_click_cycles_and_shift_excludes(data) {
        const handler = data.none ? null : (data.accept ? acceptingHandler() : refusingHandler())
        const panel = makePanel({ selectionActions: handler, selectionEntries: entries() })
        if (handler && data.accept)
            storeOf(handler).panel = panel
        const changed = spy(panel, "elementStateChanged")
        const clicked = spy(panel, "elementClicked")
        const cell = find(panel, "qml-analysis-element-Fe")
        const sequence = []
        for (let i = 0; i < 3; ++i) {
            mouseClick(find(panel, "qml-analysis-element-Fe"))
            sequence.push(stateOf(panel, "Fe").split("/")[0])
        }
        compare(sequence, ["include", "exclude", "include"])
        mouseClick(find(panel, "qml-analysis-element-Ni"), 5, 5, Qt.LeftButton, Qt.ShiftModifier)
        compare(stateOf(panel, "Ni"), "exclude/missing")
        mouseClick(find(panel, "qml-analysis-element-Ni"), 5, 5, Qt.LeftButton, Qt.ShiftModifier)
        compare(stateOf(panel, "Ni"), "exclude/missing")
        compare(clicked.count, 5)
        compare(panel.selectedSymbol, "Ni")
        if (handler) {
            compare(callNames(handler, "setElementState").map(c => c.args.join(":")),
                    ["Fe:include", "Fe:exclude", "Fe:include", "Ni:exclude", "Ni:exclude"])
            compare(callNames(handler, "setSelectedSymbol").map(c => c.args[0]), ["Fe", "Fe", "Fe", "Ni", "Ni"])
        }
        // The panel's own signal only for its own changes (the repeated exclude changes nothing).
        compare(changed.count, data.accept ? 0 : 4)
    }

    function test_refused_change_is_replaced_by_the_handlers_truth() {
        const handler = refusingHandler()
        const truth = entries({ Fe: { user: "exclude", system: "detected" } })
        const panel = makePanel({ selectionActions: handler, selectionEntries: truth })
        mouseClick(find(panel, "qml-analysis-element-Cu"))
        compare(stateOf(panel, "Cu"), "include/missing")
        handler.selectionChanged()
        compare(stateOf(panel, "Cu"), "unselected/missing")
        compare(stateOf(panel, "Fe"), "exclude/detected")
        // An empty symbol is refused outright.
        verify(!panel.setElementState("  ", "include"))
        compare(callNames(handler, "setElementState").length, 1)
    }

    function test_select_only_mode() {
        const handler = acceptingHandler()
        const panel = makePanel({ selectionActions: handler, selectionEntries: entries(), selectOnlyOnClick: true })
        const clicked = spy(panel, "elementClicked")
        mouseClick(find(panel, "qml-analysis-element-Cu"))
        compare(stateOf(panel, "Cu"), "unselected/missing")
        compare(panel.selectedSymbol, "Cu")
        compare(clicked.count, 1)
        compare(callNames(handler, "setElementState").length, 0)
        compare(callNames(handler, "setSelectedSymbol").map(c => c.args[0]), ["Cu"])
    }

    function test_right_click_menu() {
        const panel = panelWithStore({ Fe: { user: "include" } })
        const handler = panel.selectionActions
        const menu = find(panel, "qml-analysis-element-state-menu")
        for (const [item, expected] of [["qml-analysis-element-menu-exclude", "exclude"],
                                        ["qml-analysis-element-menu-unselect", "unselected"],
                                        ["qml-analysis-element-menu-include", "include"]]) {
            mouseClick(find(panel, "qml-analysis-element-Fe"), 6, 6, Qt.RightButton)
            tryVerify(() => menu.opened)
            compare(menu.symbol, "Fe")
            mouseClick(find(panel, item))
            tryVerify(() => !menu.opened)
            compare(stateOf(panel, "Fe"), expected + "/missing")
        }
        compare(callNames(handler, "setElementState").map(c => c.args[1]), ["exclude", "unselected", "include"])
    }

    // ---- The selected element -----------------------------------------------------------------

    function test_selected_symbol_comes_from_the_handler() {
        const handler = acceptingHandler({ Si: { user: "include" } })
        const rows = [{ symbol: "Sr", severe: true, baseLine: "Kα", otherLine: "Lα", otherEnergyKev: 1.806,
                        deltaEv: 34, fwhmEv: 70, confirmLine: "Lβ", confirmEnergyKev: 1.87 }]
        handler.answers = Object.assign(handler.answers, { confusableElements: symbol => symbol === "Si" ? rows : [] })
        handler.selectedSymbol = "Si"
        const panel = makePanel({ selectionActions: handler, selectionEntries: storeOf(handler).current })
        storeOf(handler).panel = panel
        compare(panel.selectedSymbol, "Si")
        // Taking the handler's symbol never calls it back.
        compare(callNames(handler, "setSelectedSymbol").length, 0)
        verify(callNames(handler, "confusableElements").every(c => c.args[0] === "Si"))
        compare(panel.confusableRows.length, 1)
        verify(find(panel, "qml-analysis-confusable-elements").visible)
        compare(find(panel, "qml-analysis-confusable-row-0").text,
                "● Sr Lα 1.806 keV ↔ 本元素 Kα，Δ34 eV；可用 Sr Lβ 1.87 keV 确认")
        // The handler's own change of the symbol is taken and queried.
        const queries = callNames(handler, "confusableElements").length
        handler.selectedSymbol = "Fe"
        compare(panel.selectedSymbol, "Fe")
        compare(callNames(handler, "confusableElements").length, queries + 1)
        verify(!find(panel, "qml-analysis-confusable-elements").visible)
        compare(callNames(handler, "setSelectedSymbol").length, 0)
        // A handler with an empty symbol keeps the panel's.
        handler.selectedSymbol = ""
        handler.selectionChanged()
        compare(panel.selectedSymbol, "Fe")
        // Without a handler: "Al" and no rows.
        const bare = makePanel()
        compare(bare.selectedSymbol, "Al")
        compare(bare.confusableRows, [])
    }

    function test_selected_card_data() {
        return [
            { tag: "included", state: "include", label: "包含定量", candidate: true, restore: "✕ 移出选择", after: "unselected", fill: "#DDF6D1" },
            { tag: "excluded", state: "exclude", label: "排除定量", candidate: true, restore: "✕ 移出选择", after: "unselected", fill: "#FFF1F1" },
            { tag: "unselected", state: "unselected", label: "未选择", candidate: false, restore: "＋ 加入选择", after: "include", fill: "#EEF2F6" }
        ]
    }

    function test_selected_card(data) {
        const panel = panelWithStore({ Al: { user: data.state } })
        const card = find(panel, "qml-analysis-selected-element-card")
        compare([card.width, card.height], [208, 116])
        verify(Qt.colorEqual(card.color, data.fill))
        compare(find(panel, "qml-analysis-selected-element-symbol").text, "Al")
        compare(find(panel, "qml-analysis-selected-element-state").text, data.label)
        compare(find(panel, "qml-analysis-selcard-include").visible, data.candidate)
        compare(find(panel, "qml-analysis-selcard-exclude").visible, data.candidate)
        const restore = find(panel, "qml-analysis-selcard-restore")
        compare(restore.label, data.restore)
        mouseClick(restore)
        compare(stateOf(panel, "Al").split("/")[0], data.after)
        if (data.candidate) {
            // Back into the set, then the card's own buttons.
            mouseClick(find(panel, "qml-analysis-selcard-restore"))
            mouseClick(find(panel, "qml-analysis-selcard-exclude"))
            compare(stateOf(panel, "Al").split("/")[0], "exclude")
            mouseClick(find(panel, "qml-analysis-selcard-include"))
            compare(stateOf(panel, "Al").split("/")[0], "include")
        }
    }

    // ---- Batch actions ------------------------------------------------------------------------

    function test_batch_buttons_with_handler() {
        const panel = panelWithStore({ Fe: { user: "include" }, Cr: { user: "exclude" } })
        const handler = panel.selectionActions
        const includeAll = find(panel, "qml-analysis-include-all-detected")
        const clear = find(panel, "qml-analysis-clear-selection")
        const batch = spy(panel, "elementBatchStateRequested")
        verify(includeAll.active && clear.active)
        // "清空选择" sends only the candidates.
        mouseClick(clear)
        compare(callNames(handler, "setElementStates")[0].args, [["Cr", "Fe"], "unselected"])
        compare(panel.candidateCount, 0)
        verify(!clear.active)
        verify(Qt.colorEqual(clear.color, tokens.palette.neutral50))
        mouseClick(clear)
        compare(callNames(handler, "setElementStates").length, 1)
        compare(panel.bannerTitle, "未选择元素 · 盲识别全表（在所有元素里猜，重叠峰可能误判）")
        // "全表盲识别" sends the whole table.
        mouseClick(includeAll)
        const all = callNames(handler, "setElementStates")[1].args
        compare(all[0].length, 118)
        compare(all[1], "include")
        verify(!includeAll.active)
        verify(!panel.constraintActive)
        compare(panel.bannerTitle, "已全部包含 · 等于盲识别全表（约束已解除）")
        verify(Qt.colorEqual(find(panel, "qml-analysis-constraint-banner").color, "#FFFBEB"))
        // "恢复默认" asks the handler and takes its baseline back.
        mouseClick(find(panel, "qml-analysis-reset-elements"))
        compare(callNames(handler, "resetSelection").length, 1)
        compare([stateOf(panel, "Fe"), stateOf(panel, "Cr"), stateOf(panel, "Ni")],
                ["include/missing", "exclude/missing", "unselected/missing"])
        compare(batch.count, 0)
    }

    function test_batch_fallbacks_data() {
        return [{ tag: "refusing handler", refuse: true }, { tag: "no handler", refuse: false }]
    }

    function test_batch_fallbacks(data) {
        const start = entries({ Fe: { user: "include" }, Cr: { user: "exclude" } })
        const panel = makePanel({ selectionActions: data.refuse ? refusingHandler() : null, selectionEntries: start })
        const batch = spy(panel, "elementBatchStateRequested")
        const reset = spy(panel, "elementResetRequested")
        mouseClick(find(panel, "qml-analysis-clear-selection"))
        compare(panel.candidateCount, 0)
        mouseClick(find(panel, "qml-analysis-include-all-detected"))
        compare(panel.includedSymbols.length, 118)
        compare([batch.signalArguments[0][0], batch.signalArguments[1][0]], ["unselected", "include"])
        // A refused or missing reset rebuilds the list from the inputs.
        mouseClick(find(panel, "qml-analysis-reset-elements"))
        compare(reset.count, 1)
        compare([stateOf(panel, "Fe"), stateOf(panel, "Cr"), stateOf(panel, "Ni")],
                ["include/missing", "exclude/missing", "unselected/missing"])
    }

    function test_suggest_from_detected_data() {
        return [{ tag: "accepting handler", handler: "accept" }, { tag: "refusing handler", handler: "refuse" },
                { tag: "no handler", handler: "none" }]
    }

    function test_suggest_from_detected(data) {
        const states = { Fe: { user: "unselected", system: "detected" }, Cu: { user: "exclude", system: "detected" },
                         Ni: { user: "include", system: "tentative_detected" }, O: { user: "include" } }
        const panel = data.handler === "accept" ? panelWithStore(states)
            : makePanel({ selectionActions: data.handler === "refuse" ? refusingHandler() : null, selectionEntries: entries(states) })
        const handler = panel.selectionActions
        const batch = spy(panel, "elementBatchStateRequested")
        const button = find(panel, "qml-analysis-suggest-from-detected")
        verify(button.visible)
        compare(button.label, "确认元素（2）")
        mouseClick(button)
        compare(panel.includedSymbols, ["Fe", "Cu"])
        compare(panel.excludedSymbols, [])
        verify(panel.constraintActive)
        if (handler) {
            const calls = callNames(handler, "setElementStates")
            compare(calls.length, 2)
            compare([calls[0].args[0].length, calls[0].args[1]], [118, "unselected"])
            compare(calls[1].args, [["Fe", "Cu"], "include"])
            compare(panel.selectedSymbol, "Fe")
        }
        compare(batch.count, data.handler === "accept" ? 0 : 1)
    }

    // ---- Texts --------------------------------------------------------------------------------

    function test_symbols_text() {
        const panel = makePanel()
        compare(panel.symbolsText([]), "")
        compare(panel.symbolsText(["Fe"]), "Fe")
        const twenty = symbols.slice(0, 20)
        compare(panel.symbolsText(twenty), symbols.slice(0, 18).join("、") + " +2")
        compare(panel.symbolsText(symbols.slice(0, 18)), symbols.slice(0, 18).join("、"))
        // The blocks show the same text.
        const states = {}
        twenty.forEach(s => states[s] = { user: "include" })
        const shown = makePanel({ selectionEntries: entries(states) })
        compare(find(shown, "qml-analysis-included-elements-text").text, symbols.slice(0, 18).join("、") + " +2")
    }

    function test_confusable_row_text_data() {
        return [
            { tag: "severe with pair and confirmation",
              row: { symbol: "Mo", severe: true, baseLine: "Kα", otherLine: "Lα", otherEnergyKev: 2.2932, deltaEv: 13.6, confirmLine: "Kα", confirmEnergyKev: 17.4793 },
              text: "● Mo Lα 2.293 keV ↔ 本元素 Kα，Δ14 eV；可用 Mo Kα 17.48 keV 确认" },
            { tag: "partial with pair, no confirmation",
              row: { symbol: "Ba", severe: false, baseLine: "Kα", otherLine: "Lα", otherEnergyKev: 4.4663, deltaEv: 44.4, confirmLine: "" },
              text: "○ Ba Lα 4.466 keV ↔ 本元素 Kα，Δ44 eV；当前束压下无远端确认线" },
            { tag: "without otherLine and confirmLine", row: { symbol: "W", severe: false }, text: "○ W；当前束压下无远端确认线" },
            { tag: "severe only when exactly true", row: { symbol: "Pb", severe: "true" }, text: "○ Pb；当前束压下无远端确认线" }
        ]
    }

    function test_confusable_row_text(data) {
        compare(makePanel().confusableRowText(data.row), data.text)
    }

    function test_banner_data() {
        const active = "算法只在这些元素里确认——有峰才认、无峰不凭空检出；能量相近的重叠峰由你选的元素裁决，不在候选集的元素不会来抢峰。"
        const inactive = "告诉算法样品里有哪些元素，它就只在这些元素里确认（有峰才认、无峰不造）——能减少重叠峰被误判成不在样品里的元素。"
        const plain = "点元素可增删；用「全表盲识别」可恢复全表。"
        const tentative = n => "其中 " + n + " 个标为「重叠·待核实」（黄 ?）——点它看确认线，或排除竞争元素即转为确认检出。"
        const unexpected = n => "另发现 " + n + " 个「候选外·待核实」（蓝 ?）——这些元素不在你的包含集，但谱里确实检出了；点它「加入选择」纳入候选集核实。"
        const detectedNext = "点「确认元素」用已检出结果收窄，或在周期表手动选定。"
        const nothingYet = "先在周期表选定样品里的元素，或运行一次分析后用「确认元素」。"
        const someTitle = "已约束 · 识别只在你选的 2 个元素内进行"
        return [
            { tag: "none included", states: {}, active: false, title: "未选择元素 · 盲识别全表（在所有元素里猜，重叠峰可能误判）", hint: inactive + nothingYet },
            { tag: "none included, something detected", states: { Ti: { system: "unexpected_detected" }, Fe: { system: "detected" } },
              active: false, title: "未选择元素 · 盲识别全表（在所有元素里猜，重叠峰可能误判）", hint: inactive + detectedNext },
            { tag: "Fe and Ni", states: { Fe: { user: "include" }, Ni: { user: "include" } }, active: true, title: someTitle, hint: active + plain },
            { tag: "with tentative", states: { Fe: { user: "include", system: "tentative_detected" }, Ni: { user: "include" } },
              active: true, title: someTitle, hint: active + tentative(1) },
            { tag: "with unexpected", states: { Fe: { user: "include" }, Ni: { user: "include" }, Ti: { system: "unexpected_detected" },
                                                V: { system: "unexpected_detected" } },
              active: true, title: someTitle, hint: active + unexpected(2) },
            { tag: "with both", states: { Fe: { user: "include", system: "tentative_detected" }, Ni: { user: "include", system: "tentative_detected" },
                                          Ti: { system: "unexpected_detected" } },
              active: true, title: someTitle, hint: active + tentative(2) + unexpected(1) },
            { tag: "all included", all: true, active: false, title: "已全部包含 · 等于盲识别全表（约束已解除）", hint: inactive + nothingYet }
        ]
    }

    function test_banner(data) {
        let states = data.states || {}
        if (data.all) {
            states = {}
            symbols.forEach(s => states[s] = { user: "include" })
        }
        const panel = makePanel({ selectionEntries: entries(states) })
        compare(panel.constraintActive, data.active)
        compare(find(panel, "qml-analysis-constraint-banner-title").text, data.title)
        compare(find(panel, "qml-analysis-constraint-banner-hint").text, data.hint)
        const banner = find(panel, "qml-analysis-constraint-banner")
        verify(Qt.colorEqual(banner.color, data.active ? "#ECFDF5" : "#FFFBEB"))
        verify(Qt.colorEqual(banner.border.color, data.active ? "#A7F3D0" : "#FDE68A"))
        compare(find(panel, "qml-analysis-include-all-detected").active, !data.all)
        compare(find(panel, "qml-analysis-element-unexpected-detected-legend").visible, panel.unexpectedSymbols.length > 0)
    }

    // ---- Cells, counters and blocks -----------------------------------------------------------

    function test_cells_counters_and_blocks() {
        const panel = makePanel({ selectionEntries: entries({
            Fe: { user: "include", system: "detected" }, Cr: { user: "include", system: "tentative_detected" },
            Ti: { user: "unselected", system: "unexpected_detected" }, P: { user: "exclude" }, Si: { user: "include" },
            Al: { user: "include" } }) })
        compare([find(panel, "qml-analysis-included-count").count, find(panel, "qml-analysis-excluded-count").count,
                 find(panel, "qml-analysis-detected-count").count, find(panel, "qml-analysis-missing-count").count],
                [4, 1, 1, 113])
        // Badges by system state; none on a missing element.
        verify(find(panel, "qml-analysis-element-detected-badge-Fe").visible)
        verify(find(panel, "qml-analysis-element-tentative-badge-Cr").visible)
        verify(find(panel, "qml-analysis-element-unexpected-badge-Ti").visible)
        verify(!qmlTestUtils.findByObjectName(panel, "qml-analysis-element-detected-badge-Si"))
        // Borders: selected, then system state, then the state's own.
        const border = s => [find(panel, "qml-analysis-element-" + s).border.color, find(panel, "qml-analysis-element-" + s).border.width]
        const expected = { Al: [tokens.palette.primary500, 2], Fe: ["#16A34A", 2], Cr: ["#F59E0B", 2], Ti: ["#2563EB", 2],
                           P: ["#EF4444", 1.5], Si: ["#B9E7A5", 1], Ni: ["#D5DCE5", 1] }
        for (const s in expected) {
            verify(Qt.colorEqual(border(s)[0], expected[s][0]), s)
            compare(border(s)[1], expected[s][1], s)
        }
        compare(find(panel, "qml-analysis-element-Ni").opacity, 0.82)
        compare(find(panel, "qml-analysis-element-Fe").opacity, 1)
        verify(Qt.colorEqual(find(panel, "qml-analysis-element-P").color, "#FFF1F1"))
        // Summary blocks.
        compare(find(panel, "qml-analysis-included-elements-text").text, "Al、Si、Cr、Fe")
        compare(find(panel, "qml-analysis-detected-elements-text").text, "Fe")
        compare(find(panel, "qml-analysis-excluded-elements-text").text, "P")
        const empty = makePanel()
        compare(["included", "detected", "excluded"].map(b => find(empty, "qml-analysis-" + b + "-elements-text").text),
                ["暂无参与元素", "暂无检出", "暂无排除元素"])
    }

    function test_grid_geometry_data() {
        return [
            { tag: "500 x 300", w: 500, h: 300, cs: 1, rs: 1, cw: (500 - 28 - 17) / 18, ch: 16.1 },
            { tag: "700 x 400", w: 700, h: 400, cs: 2, rs: 2, cw: (700 - 28 - 34) / 18, ch: 25.2 },
            { tag: "wide and tall clamps", w: 1200, h: 800, cs: 2, rs: 2, cw: 36, ch: 28 },
            { tag: "tiny clamps", w: 300, h: 200, cs: 1, rs: 1, cw: 18, ch: 16 }
        ]
    }

    function test_grid_geometry(data) {
        const panel = makePanel({ width: data.w, height: data.h })
        compare([panel.columnSpacing, panel.rowSpacing], [data.cs, data.rs])
        fuzzyCompare(panel.cellWidth, data.cw, 1e-9)
        fuzzyCompare(panel.cellHeight, data.ch, 1e-9)
        fuzzyCompare(panel.cellFont, Math.min(12, Math.max(8, Math.min(data.cw * 0.34, data.ch * 0.46))), 1e-9)
        const table = find(panel, "qml-analysis-periodic-table")
        fuzzyCompare(table.height, 10 * data.ch + 9 * data.rs, 1e-9)
        fuzzyCompare(table.width, 18 * data.cw + 17 * data.cs, 1e-9)
        // Cells at their row and column; the placeholders in column 2 of rows 5 and 6.
        const og = find(panel, "qml-analysis-element-Og")
        fuzzyCompare(og.x, 17 * (data.cw + data.cs), 1e-9)
        fuzzyCompare(og.y, 6 * (data.ch + data.rs), 1e-9)
        const lanthanides = find(panel, "qml-analysis-lanthanide-placeholder")
        fuzzyCompare(lanthanides.x, 2 * (data.cw + data.cs), 1e-9)
        fuzzyCompare(lanthanides.y, 5 * (data.ch + data.rs), 1e-9)
        fuzzyCompare(find(panel, "qml-analysis-actinide-label").y, 9 * (data.ch + data.rs), 1e-9)
    }
}
