pragma ComponentBehavior: Bound
import QtQuick

// The spectrum chart's horizontal scroll bar: its thumb is the zoomed window, dragged to pan.
Rectangle {
    id: track
    objectName: "qml-analysis-spectrum-hscroll"

    required property var tokens
    property real viewMinFrac: 0
    property real viewMaxFrac: 1

    signal windowMoved(real lo, real hi)

    height: 8
    radius: 4
    color: track.tokens.palette.neutral100
    Rectangle {
        id: thumb
        objectName: "qml-analysis-spectrum-hscroll-thumb"
        x: track.viewMinFrac * track.width
        width: Math.max(24, (track.viewMaxFrac - track.viewMinFrac) * track.width)
        height: track.height
        radius: 4
        color: thumbArea.pressed ? track.tokens.palette.primary500
               : (thumbArea.containsMouse ? track.tokens.palette.primary300 : track.tokens.palette.neutral400)
        MouseArea {
            id: thumbArea
            anchors.fill: parent
            hoverEnabled: true
            onDoubleClicked: {}
            property real pressTrackX: 0
            property real pressMin: 0
            onPressed: mouse => {
                pressTrackX = mapToItem(track, mouse.x, mouse.y).x
                pressMin = track.viewMinFrac
            }
            onPositionChanged: mouse => {
                if (!pressed)
                    return
                const width = track.viewMaxFrac - track.viewMinFrac
                const offset = mapToItem(track, mouse.x, mouse.y).x - pressTrackX
                const lo = Math.max(0, Math.min(1 - width, pressMin + offset / track.width))
                track.windowMoved(lo, lo + width)
            }
        }
    }
}
