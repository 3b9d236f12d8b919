.pragma library

// Where a control can be clicked: its rectangle in window coordinates, cut by every clipping
// ancestor (the page area above the footer, scroll views, clipped panels).

function windowRect(item) {
    const r = item.mapToItem(null, 0, 0, item.width, item.height)
    return { x: r.x, y: r.y, width: r.width, height: r.height }
}

function intersection(a, b) {
    const x = Math.max(a.x, b.x)
    const y = Math.max(a.y, b.y)
    return { x: x, y: y, width: Math.max(0, Math.min(a.x + a.width, b.x + b.width) - x),
             height: Math.max(0, Math.min(a.y + a.height, b.y + b.height) - y) }
}

function intersects(a, b) {
    const common = intersection(a, b)
    return common.width > 0 && common.height > 0
}

function shownRect(item) {
    let rect = windowRect(item)
    for (let p = item.parent; p; p = p.parent) {
        if (p.clip)
            rect = intersection(rect, windowRect(p))
    }
    return rect
}

// Scrolls every flickable around the item until the item shows whole, as a user would; false
// when that needs a scroll position the user cannot reach (beyond the content's end).
function reveal(item) {
    let reachable = true
    for (let p = item.parent; p; p = p.parent) {
        if (p.contentY === undefined || p.contentItem === undefined || p.contentHeight === undefined)
            continue
        const top = item.mapToItem(p.contentItem, 0, 0).y
        if (top + item.height > p.contentY + p.height)
            p.contentY = top + item.height - p.height
        if (top < p.contentY)
            p.contentY = top
        if (p.contentY > Math.max(0, p.contentHeight - p.height) + 0.5)
            reachable = false
    }
    return reachable
}

// Empty when the control shows whole, inside the window and clear of the footer; else what is wrong.
function problem(window, footer, item) {
    const whole = windowRect(item)
    const shown = shownRect(item)
    const text = r => "(" + [r.x, r.y, r.width, r.height].map(v => Math.round(v)).join(", ") + ")"
    if (!item.visible || whole.width <= 0 || whole.height <= 0)
        return "not shown"
    if (shown.width !== whole.width || shown.height !== whole.height)
        return "cut: " + text(whole) + " shows " + text(shown)
    if (whole.x < 0 || whole.y < 0 || whole.x + whole.width > window.width || whole.y + whole.height > window.height)
        return "outside the window: " + text(whole)
    if (intersects(whole, windowRect(footer)))
        return "under the footer: " + text(whole)
    return ""
}
