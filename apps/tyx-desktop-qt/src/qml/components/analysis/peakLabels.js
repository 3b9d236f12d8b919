.pragma library
.import "lineSeries.js" as LineSeries

// The text of a peak label ("Fe K-α", "Ti K-α ?" for an unexpected one) and the element a click
// on it selects. A label names its symbol as `label` or `el`, its element as `element`.

function symbol(label) {
    const s = label.label !== undefined && label.label !== null && String(label.label) !== ""
              ? label.label : label.el
    return s === undefined || s === null ? "" : String(s)
}

function element(label) {
    for (const key of ["element", "label", "el"]) {
        const v = label[key]
        if (v !== undefined && v !== null && String(v) !== "")
            return String(v)
    }
    return ""
}

function text(label) {
    const name = symbol(label)
    const line = LineSeries.format(label.line)
    let result = name !== "" && line !== "" ? name + " " + line : (name !== "" ? name : line)
    if (result !== "" && label.state === "unexpected")
        result += " ?"
    return result
}
