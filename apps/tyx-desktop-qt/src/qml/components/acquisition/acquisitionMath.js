.pragma library

// Display formulas shared by the acquisition page and its panels. The sampling step mirrors the
// acquisition's own rule for the four known tiers, so that the planned point count and the
// consequence line show what a run will sample.

const tierSteps = { fine: 1, standard: 2, fast: 4, turbo: 8 }

// A finite number, else the fallback; null, "", booleans and lists are not numbers here.
function numberOr(value, fallback) {
    if (value === undefined || value === null || value === "" || typeof value === "boolean"
            || typeof value === "object")
        return fallback
    const n = Number(value)
    return isFinite(n) ? n : fallback
}

// A map as QML hands it over, else an empty one.
function mapOf(value) {
    return value && typeof value === "object" && value.length === undefined ? value : ({})
}

// A list (array or array-like) as QML hands it over, else an empty one.
function listOf(value) {
    return value && typeof value === "object" && value.length !== undefined ? value : []
}

function isKnownTier(tier) {
    return Object.prototype.hasOwnProperty.call(tierSteps, tier)
}

// Unknown tiers count as "fine" on screen (the acquisition itself treats them as "standard").
function samplingStep(tier, refSpan) {
    if (!(refSpan > 0))
        return 1
    const fixed = tierSteps[isKnownTier(tier) ? tier : "fine"]
    const maxStep = Math.max(1, Math.floor(refSpan / 2))
    return Math.max(1, Math.min(maxStep, fixed))
}

// Step and sampling points of a region: an area takes its shorter side as the reference, a line
// its longer one; a point has no sampling grid.
function samplePlan(kind, spanX, spanY, tier) {
    const x = numberOr(spanX, 0), y = numberOr(spanY, 0)
    const refSpan = kind === "area" ? Math.min(x, y) : Math.max(x, y)
    const step = samplingStep(tier, refSpan)
    const nx = x > 0 ? Math.floor(x / step) + 1 : 0
    const ny = y > 0 ? Math.floor(y / step) + 1 : 0
    let points = 0
    if (kind === "area")
        points = nx > 0 && ny > 0 ? nx * ny : 0
    else if (kind === "line")
        points = Math.max(nx, ny)
    return { step: step, nx: nx, ny: ny, points: points }
}

// Rounded and grouped by threes with ",", whatever the locale; non-numbers count as 0.
function groupedInteger(value) {
    const rounded = Math.round(numberOr(value, 0))
    const digits = String(Math.abs(rounded))
    let grouped = ""
    for (let i = 0; i < digits.length; ++i) {
        if (i > 0 && (digits.length - i) % 3 === 0)
            grouped += ","
        grouped += digits[i]
    }
    return (rounded < 0 ? "-" : "") + grouped
}

// hh:mm:ss of whole seconds, hours allowed past 99; negatives and non-numbers as 0.
function hms(value) {
    const total = Math.max(0, Math.round(numberOr(value, 0)))
    const two = n => (n < 10 ? "0" : "") + n
    return two(Math.floor(total / 3600)) + ":" + two(Math.floor(total / 60) % 60) + ":" + two(total % 60)
}

// One decimal with "." whatever the locale.
function fixed1(value) {
    return numberOr(value, 0).toFixed(1)
}
