.pragma library

// Reading what the C++ handlers hand to QML: values that may be absent or null, maps and lists
// as QML converts them, and handlers that may lack a method (the fakes of the tests, a handler
// not yet attached).

// The value as text; absent and null give "".
function text(value) {
    return value === undefined || value === null ? "" : String(value)
}

// A finite number, else 0 (absent, null, non-numeric text, infinities).
function finiteOrZero(value) {
    const n = Number(value)
    return isFinite(n) ? n : 0
}

function clamp(v, lo, hi) {
    return Math.min(hi, Math.max(lo, v))
}

// An array; an array-like (a list property of a C++ object) is copied, anything else gives [].
function listOr(v) {
    return Array.isArray(v) ? v : (v && typeof v === "object" && typeof v.length === "number" ? Array.from(v) : [])
}

// A map (an object that is not an array), else {}.
function mapOr(v) {
    return v && typeof v === "object" && !Array.isArray(v) ? v : ({})
}

// True when `handler` is set and has a method `name`.
function hasMethod(handler, name) {
    return !!handler && typeof handler[name] === "function"
}
