.pragma library

// Curves are traced into point lists first and drawn from them: a fill and its outline share
// one trace, and a long outline is stroked in short runs. The raster engine's cost for one
// wide stroke grows faster than its length, so a full-width curve of a few thousand points
// stroked at once costs several milliseconds; in runs of 16 segments it costs a fraction.

// Adds points to a trace; where several points fall into one pixel column only the first, the
// extremes and the last are kept, which draws the same picture with far fewer segments once
// channels are narrower than a pixel.
function pathAdd(p, x, y) {
    const col = Math.floor(x)
    if (col === p.col) {
        p.count++
        if (y < p.minY) {
            p.minY = y
            p.minAt = p.count
        }
        if (y > p.maxY) {
            p.maxY = y
            p.maxAt = p.count
        }
        p.lastX = x
        p.lastY = y
        return
    }
    pathFlush(p)
    p.col = col
    p.count = 1
    p.minAt = p.maxAt = 1
    p.firstX = p.lastX = x
    p.firstY = p.lastY = p.minY = p.maxY = y
}

function pathFlush(p) {
    if (p.count === 0)
        return
    const pts = p.pts
    let ax = p.firstX, ay = p.firstY, bx = p.lastX, by = p.lastY
    if (p.count > 2) {
        // Many points in one column: its extremes, in the order they came.
        const minFirst = p.minAt <= p.maxAt
        ax = bx = p.col + 0.5
        ay = minFirst ? p.minY : p.maxY
        by = minFirst ? p.maxY : p.minY
    }
    pts.x.push(ax)
    pts.y.push(ay)
    if (p.count > 1) {
        pts.x.push(bx)
        pts.y.push(by)
    }
    p.count = 0
}

function newTrace() {
    return { pts: { x: [], y: [], join: "round" }, col: NaN, count: 0, firstX: 0, firstY: 0, lastX: 0, lastY: 0,
             minY: 0, maxY: 0, minAt: 0, maxAt: 0 }
}

// The measured step histogram: flat bins from ch - 0.5 to ch + 0.5 with shared risers.
function traceSteps(measured, lo, hi, m) {
    const p = newTrace()
    let edge = m.x(lo - 0.5)
    for (let ch = lo; ch <= hi; ++ch) {
        const next = m.x(ch + 0.5)
        const y = m.y(+measured[ch])
        pathAdd(p, edge, y)
        pathAdd(p, next, y)
        edge = next
    }
    pathFlush(p)
    return p.pts
}

// The trace as the current path, for filling, closed along the baseline.
function fillTrace(ctx, pts, baseline, x0, x1) {
    const n = pts.x.length
    if (n === 0)
        return
    ctx.beginPath()
    ctx.moveTo(pts.x[0], pts.y[0])
    for (let i = 1; i < n; ++i)
        ctx.lineTo(pts.x[i], pts.y[i])
    ctx.lineTo(x1, baseline)
    ctx.lineTo(x0, baseline)
    ctx.closePath()
    ctx.fill()
}

// Strokes the trace with the current pen. Solid lines go in runs of 16 segments; each run
// after the first starts a twentieth of a pixel back along the previous segment, so that the
// join at its first point is drawn as in one stroke. Dashed lines go in one piece, to keep
// their pattern.
function strokeTrace(ctx, pts, dashed) {
    const n = pts.x.length
    if (n === 0)
        return
    ctx.lineJoin = pts.join
    const run = dashed ? n : 16
    for (let start = 0; start < n - 1 || start === 0; start += run) {
        ctx.beginPath()
        if (start === 0) {
            ctx.moveTo(pts.x[0], pts.y[0])
        } else {
            const x0 = pts.x[start - 1], y0 = pts.y[start - 1]
            const x1 = pts.x[start], y1 = pts.y[start]
            const length = Math.sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0))
            const back = length > 0.05 ? 0.05 / length : 1
            ctx.moveTo(x1 + (x0 - x1) * back, y1 + (y0 - y1) * back)
            ctx.lineTo(x1, y1)
        }
        const end = Math.min(n - 1, start + run)
        for (let i = start + 1; i <= end; ++i)
            ctx.lineTo(pts.x[i], pts.y[i])
        ctx.stroke()
        if (end >= n - 1)
            break
    }
}
