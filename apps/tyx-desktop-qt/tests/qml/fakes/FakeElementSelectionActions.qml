import QtQml

// Stands in for ElementSelectionActionHandler.
// Fake-only members: `calls` ({name, args} per call), `answers` (scripted results by method
// name; a function answer is called with the arguments, so that a test can script what the real
// handler does inside the call) and `record`. Everything else must exist on the real class
// (checked by the conformance test).
QtObject {
    property var calls: []
    property var answers: ({})

    function record(name, args, fallback) {
        calls = calls.concat([{ name: name, args: args }])
        const answer = answers[name]
        if (typeof answer === "function")
            return answer.apply(null, args)
        return answer !== undefined ? answer : fallback
    }

    property string includedElements: ""
    property string excludedElements: ""
    property string selectedSymbol: "Al"

    signal selectionChanged()

    function setElementState(symbol, state) { return record("setElementState", [symbol, state], false) }
    function setElementStates(symbols, state) { return record("setElementStates", [symbols, state], false) }
    function resetSelection() { return record("resetSelection", [], false) }
    function setSelectedSymbol(symbol) { return record("setSelectedSymbol", [symbol], undefined) }
    function confusableElements(symbol) { return record("confusableElements", [symbol], []) }
}
