.pragma library

// Where a region's name (and its result line beneath) goes in the image frame: right of and below
// the region's anchor; flipped to the far side of the region where that would leave the image;
// where neither side has room, as near the anchor as the image allows. It is never cut at an edge.
//   size:   { width, height } of the label block
//   anchor: { x, y }, the point it hangs from (a point, a line's end, a box's corner)
//   extent: { left, top } of the region's drawn shape; the flipped label ends a gap short of them
//   frame:  { width, height } of the image
const gap = 8

function along(preferred, flipped, size, limit) {
    if (preferred + size <= limit)
        return preferred
    if (flipped >= 0)
        return flipped
    return Math.max(0, Math.min(preferred, limit - size))
}

function place(size, anchor, extent, frame) {
    return { x: along(anchor.x + gap, extent.left - gap - size.width, size.width, frame.width),
             y: along(anchor.y + gap, extent.top - gap - size.height, size.height, frame.height) }
}
