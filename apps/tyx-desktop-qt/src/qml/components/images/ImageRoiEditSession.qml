import QtQuick
import TyxDesktop
import "../common/values.js" as Values

// One drag of a region's body or handle: where it started, and the coordinates it gives at each
// pointer position, kept inside the image.
QtObject {
    id: edit

    property int sourceWidth: 1
    property int sourceHeight: 1
    property var session: ({ active: false })
    readonly property bool active: session.active === true
    readonly property string roiId: active ? session.roiId : ""

    function clampPoint(p) {
        return { x: Values.clamp(Values.finiteOrZero(p ? p.x : 0), 0, sourceWidth),
                 y: Values.clamp(Values.finiteOrZero(p ? p.y : 0), 0, sourceHeight) }
    }

    function begin(roi, handle, position) {
        session = {
            active: true, roiId: roi.roiId, handle: handle !== "" ? handle : "move", shape: roi.shape,
            grab: clampPoint(position),
            start: { x1: roi.x1, y1: roi.y1, x2: roi.x2, y2: roi.y2 }, moved: false
        }
    }

    // A move keeps the whole region inside the image; a handle moves its own corner or edge.
    function coordinatesAt(drag, position) {
        const p = clampPoint(position)
        const s = drag.start
        const W = sourceWidth, H = sourceHeight
        if (drag.handle === "move") {
            const minX = Math.min(s.x1, s.x2), maxX = Math.max(s.x1, s.x2)
            const minY = Math.min(s.y1, s.y2), maxY = Math.max(s.y1, s.y2)
            const dx = Values.clamp(p.x - drag.grab.x, -minX, W - maxX)
            const dy = Values.clamp(p.y - drag.grab.y, -minY, H - maxY)
            return { x1: s.x1 + dx, y1: s.y1 + dy, x2: s.x2 + dx, y2: s.y2 + dy }
        }
        if (drag.handle === "p1")
            return { x1: p.x, y1: p.y, x2: s.x2, y2: s.y2 }
        if (drag.handle === "p2")
            return { x1: s.x1, y1: s.y1, x2: p.x, y2: p.y }
        let minX = Math.min(s.x1, s.x2), maxX = Math.max(s.x1, s.x2)
        let minY = Math.min(s.y1, s.y2), maxY = Math.max(s.y1, s.y2)
        if (drag.handle.indexOf("w") >= 0) minX = p.x
        if (drag.handle.indexOf("e") >= 0) maxX = p.x
        if (drag.handle.indexOf("n") >= 0) minY = p.y
        if (drag.handle.indexOf("s") >= 0) maxY = p.y
        return { x1: minX, y1: minY, x2: maxX, y2: maxY }
    }

    function withCoordinates(roi, c) {
        const W = sourceWidth, H = sourceHeight
        const x1 = Values.clamp(c.x1, 0, W), y1 = Values.clamp(c.y1, 0, H), x2 = Values.clamp(c.x2, 0, W), y2 = Values.clamp(c.y2, 0, H)
        const next = Object.assign({}, roi, { x1: x1, y1: y1, x2: x2, y2: y2 })
        if (roi.shape === "point") {
            next.x = x2
            next.y = y2
        }
        next.detail = RoiRecords.pageRecord({ shape: roi.shape, kind: roi.kind, x1: x1, y1: y1, x2: x2, y2: y2 },
                                            { imageWidth: W, imageHeight: H }).detail
        next.geometry = Object.assign({}, roi.geometry || {}, { x1: x1, y1: y1, x2: x2, y2: y2 })
        return next
    }

    // The region as dragged so far.
    function step(roi, position) {
        session = Object.assign({}, session, { moved: true })
        return withCoordinates(roi, coordinatesAt(session, position))
    }

    // Ends the drag; the region as dropped, or null when it did not move by half a pixel.
    function finish(roi, position) {
        const done = session
        session = { active: false }
        if (!done.active || !done.moved || !roi)
            return null
        let c = coordinatesAt(done, position)
        if (done.shape === "box")
            c = { x1: Math.min(c.x1, c.x2), y1: Math.min(c.y1, c.y2), x2: Math.max(c.x1, c.x2), y2: Math.max(c.y1, c.y2) }
        const s = done.start
        const moved = Math.abs(c.x1 - s.x1) >= 0.5 || Math.abs(c.y1 - s.y1) >= 0.5
                      || Math.abs(c.x2 - s.x2) >= 0.5 || Math.abs(c.y2 - s.y2) >= 0.5
        return moved ? withCoordinates(roi, c) : null
    }
}
