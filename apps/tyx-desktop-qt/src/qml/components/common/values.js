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

// The interface's words for codes that the files and payloads keep as they are; a code not listed
// reads as itself.
const codeWords = {
    "UNKNOWN": "未知", "NO": "否", "YES": "是", "FLAT": "平整", "NOT_FLAT": "不平整", "Other": "其他",
    "raw": "原始数据", "interpolated": "插值", "level2": "2 级插值", "level3": "3 级插值",
    "level4": "4 级插值", "level5": "5 级插值", "level6": "6 级插值",
    "ALL": "全部元素", "tcp": "TCP 网络", "in-memory": "内置模拟"
}

function codeWord(code) {
    const key = text(code)
    return Object.prototype.hasOwnProperty.call(codeWords, key) ? codeWords[key] : key
}

// Combo entries { value, text } over codes, for a combo with textRole "text" and valueRole "value".
function codeOptions(codes) {
    return listOr(codes).map(code => ({ value: code, text: codeWord(code) }))
}

// The stored codes of a sample's coating and surface, in the order the combos list them.
var coatingCodes = ["UNKNOWN", "NO", "YES"]
var flatnessCodes = ["UNKNOWN", "FLAT", "NOT_FLAT"]
