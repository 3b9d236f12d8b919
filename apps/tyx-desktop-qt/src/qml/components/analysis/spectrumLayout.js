.pragma library

// Where the spectrum chart puts its peak labels and its component legend, in pixels of the
// chart. Only sizes come in (text widths are measured by the caller), so the rules hold whatever
// the fonts.

// A label's box: 16 px tall, its text's baseline 13 px below its top; stacked boxes keep 1 px
// apart, so that rows are 17 px apart.
const boxHeight = 16
const baselineOffset = 13
const gap = 1
// How far a label may go before its text is left out: rows above its peak, and rows below the
// plot's top where the peak reaches it.
const maxMoves = 12
const rowsBelowTop = 8

function intersects(a, b) {
    return a.x0 < b.x1 && a.x1 > b.x0 && a.y0 < b.y1 && a.y1 > b.y0
}

function firstHit(box, taken) {
    for (const t of taken)
        if (intersects(box, t))
            return t
    return null
}

// Places peak labels so that no two overlap and none lies under a blocked area.
//   labels:  [{ x, anchorY, width, weight }]: the peak's x, the top of its data, the text's width
//            and how much the peak counts (the taller peak keeps its place).
//   area:    { top, bottom }: the plot's vertical extent.
//   blocked: [{ x0, x1, y0, y1 }]: controls and legends over the plot.
// A label sits just above its peak; when that is taken it moves up a row at a time (a leader line
// joins it to its peak). Where a tall peak leaves no room above, the rows below the plot's top
// are tried. A label with no free row in reach is not shown. The result is in the labels' order:
// [{ shown, x0, x1, y0, y1, baseline }].
function placeLabels(labels, area, blocked) {
    const order = labels.map((label, i) => i)
    order.sort((a, b) => {
        const wa = Number(labels[a].weight) || 0, wb = Number(labels[b].weight) || 0
        return wa !== wb ? wb - wa : a - b
    })
    const taken = (blocked || []).slice()
    const result = new Array(labels.length)
    const topLimit = area.top + 2
    for (const i of order) {
        const label = labels[i]
        const half = label.width / 2 + 4
        const at = y0 => ({ x0: label.x - half, x1: label.x + half, y0: y0, y1: y0 + boxHeight })
        let box = null
        // Upwards from the peak.
        let y0 = label.anchorY - 2 - boxHeight
        for (let move = 0; move <= maxMoves && y0 >= topLimit; ++move) {
            const hit = firstHit(at(y0), taken)
            if (!hit) {
                box = at(y0)
                break
            }
            y0 = hit.y0 - gap - boxHeight
        }
        // Downwards from the plot's top, each step to just below what is in the way.
        const lowest = Math.min(area.bottom, Math.max(label.anchorY - 2, topLimit + (rowsBelowTop + 1) * (boxHeight + gap)))
        if (!box) {
            y0 = topLimit
            for (let move = 0; move <= maxMoves && y0 + boxHeight <= lowest; ++move) {
                const hit = firstHit(at(y0), taken)
                if (!hit) {
                    box = at(y0)
                    break
                }
                y0 = hit.y1 + gap
            }
        }
        if (box) {
            taken.push(box)
            result[i] = Object.assign({ shown: true, baseline: box.y0 + baselineOffset }, box)
        } else {
            result[i] = { shown: false }
        }
    }
    return result
}

// The component legend's box: the first candidate ({ x0, x1, y0, y1, dataTop }) that the plotted
// data, with the room a peak's label takes above it, reaches least far into (dataTop: the highest
// data point's y over the box's columns; a smaller y is higher).
function chooseLegendBox(candidates) {
    const labelRoom = boxHeight + 2
    let best = null, bestDepth = Infinity
    for (const c of candidates) {
        const depth = Math.max(0, c.y1 - (c.dataTop - labelRoom))
        if (depth < bestDepth) {
            best = c
            bestDepth = depth
        }
    }
    return best
}
