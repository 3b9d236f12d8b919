.pragma library
.import "../common/values.js" as Values

// Reading settings maps and the numbers the tools panels show. Values come from QML maps built
// in C++: lists arrive as array-likes, 64-bit numbers as numbers or decimal text.

function isBlank(value) {
    return value === undefined || value === null || value === ""
}

function isMap(value) {
    return value !== undefined && value !== null && typeof value === "object" && value.length === undefined
}

function mapOf(value) {
    return isMap(value) ? value : ({})
}

function listOf(value) {
    if (value === undefined || value === null || typeof value !== "object" || value.length === undefined)
        return []
    return Array.prototype.slice.call(value)
}

// A number, or the fallback for an absent, null, empty, boolean or non-numeric value.
function numberOr(value, fallback) {
    if (isBlank(value) || typeof value === "boolean")
        return fallback
    const n = Number(value)
    return isFinite(n) ? n : fallback
}

// The category panels' rule: 0, false and empty text also take the fallback.
function settingOr(map, key, fallback) {
    const value = mapOf(map)[key]
    if (isBlank(value) || value === false || value === 0)
        return fallback
    if (typeof fallback === "number")
        return numberOr(value, fallback) || fallback
    if (typeof fallback === "boolean")
        return value === true || value === "true"
    return String(value)
}

// The tuning values a panel edits: the active profile's, else the map's own "tuning", else (for
// the command panels) the map itself.
function tuningSource(map, commandPanel) {
    const m = mapOf(map)
    const active = mapOf(m.activeProfile)
    if (Object.keys(active).length > 0 && isMap(active.tuning))
        return active.tuning
    if (isMap(m.tuning))
        return m.tuning
    return commandPanel ? m : ({})
}

// A copy of the map with one key replaced.
function withValue(map, key, value) {
    const copy = Object.assign({}, mapOf(map))
    copy[key] = value
    return copy
}

// Decimal digits of a 64-bit value: kept as text so that values above 2^53 are not rounded.
function digitsOr(value, fallback) {
    if (typeof value === "number")
        return isFinite(value) && value >= 0 ? value.toFixed(0) : fallback
    const text = Values.text(value).trim()
    return /^[0-9]+$/.test(text) ? text : fallback
}

function fixed(value, decimals) {
    const n = Number(value)
    return typeof value !== "boolean" && value !== null && isFinite(n) ? n.toFixed(decimals) : "--"
}

// "0" for 0 or a non-finite value; exponential with four mantissa decimals below 1e-3 and from
// 1e6; six significant digits otherwise.
function coefficientText(value) {
    const n = Number(value)
    if (!isFinite(n) || n === 0)
        return "0"
    const magnitude = Math.abs(n)
    const fixedText = magnitude < 1e-3 || magnitude >= 1e6 ? "" : significant(n, 6)
    // A value that rounds up to 1e6 is written like one that is already there.
    if (fixedText.length === 0 || Math.abs(Number(fixedText)) >= 1e6)
        return n.toExponential(4)
    return fixedText
}

// `digits` significant digits in fixed notation (the engine's toPrecision drops one below 0.1).
function significant(value, digits) {
    let decimals = Math.max(0, digits - 1 - Math.floor(Math.log10(Math.abs(value))))
    let text = value.toFixed(decimals)
    // Rounding up to the next power of ten (9.999996 -> 10.00000) takes one digit more.
    if (decimals > 0 && Math.floor(Math.log10(Math.abs(Number(text)))) > Math.floor(Math.log10(Math.abs(value))))
        text = value.toFixed(decimals - 1)
    return text
}

// FWHM(E)^2 = noise^2 + (2.3548)^2 * epsilon * Fano * E, all in eV.
function predictedFwhm(energyEv, noiseEv, epsilonEv, fano) {
    const e = Math.max(0, Number(energyEv))
    return Math.sqrt(Math.max(0, noiseEv * noiseEv + 5.545177 * epsilonEv * fano * e))
}

// (ICR - OCR) / ICR in percent; NaN where it is undefined.
function deadTimePercent(icr, ocr) {
    const input = numberOr(icr, NaN)
    const output = numberOr(ocr, NaN)
    if (!(input > 0) || isNaN(output))
        return NaN
    return (input - output) / input * 100
}

function meanDeadTimePercent(rows) {
    let sum = 0
    let count = 0
    for (const row of listOf(rows)) {
        const p = deadTimePercent(row.icrCps, row.ocrCps)
        if (!isNaN(p)) {
            sum += p
            ++count
        }
    }
    return count > 0 ? sum / count : 0
}

// Counts per second at which the dead time saturates the output.
function maxThroughput(deadTimeUs, model) {
    const tau = Number(deadTimeUs) * 1e-6
    if (!(tau > 0))
        return 0
    return model === "paralyzable" ? 1 / (Math.E * tau) : 1 / tau
}

function throughputText(value, locale) {
    if (!(value > 0) || !isFinite(value))
        return "--"
    return Math.round(value).toLocaleString(locale, "f", 0) + " cps"
}
