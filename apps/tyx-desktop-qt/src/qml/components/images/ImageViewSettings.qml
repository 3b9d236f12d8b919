import QtQuick
import "../common/values.js" as Values

// How the viewer shows the image: its zoom and pan, and the five overlay layers. The view mode
// (fit or actual size) and the layers are the user's display settings, restored at start and
// saved on each change.
QtObject {
    id: view

    property QtObject toolsActions: null

    property string viewportMode: "fit"
    property real viewportZoom: 1.0
    property real viewportPanX: 0
    property real viewportPanY: 0
    property bool showRoiLayer: true
    property bool showTextLayer: true
    property bool showScaleLayer: true
    property bool showInfoLayer: true
    property bool showGridLayer: false

    readonly property var layerSettingKeys: ({ roi: "imageShowRoiLayer", text: "imageShowTextLayer",
                                                scale: "imageShowScaleLayer", info: "imageShowInfoLayer",
                                                grid: "imageShowGridLayer" })

    function save(key, value) {
        if (!Values.hasMethod(toolsActions, "saveCategory"))
            return
        const draft = {}
        draft[key] = value
        toolsActions.saveCategory("display", draft)
    }
    function restore() {
        const snapshot = toolsActions && toolsActions.settingsSnapshot ? toolsActions.settingsSnapshot : {}
        const display = snapshot.display && typeof snapshot.display === "object" ? snapshot.display : {}
        const mode = Values.text(display.imageViewportMode)
        if (mode === "fit" || mode === "actual")
            viewportMode = mode
        if (typeof display.imageShowRoiLayer === "boolean") showRoiLayer = display.imageShowRoiLayer
        if (typeof display.imageShowTextLayer === "boolean") showTextLayer = display.imageShowTextLayer
        if (typeof display.imageShowScaleLayer === "boolean") showScaleLayer = display.imageShowScaleLayer
        if (typeof display.imageShowInfoLayer === "boolean") showInfoLayer = display.imageShowInfoLayer
        if (typeof display.imageShowGridLayer === "boolean") showGridLayer = display.imageShowGridLayer
    }

    function resetTo(mode) {
        viewportMode = mode
        viewportZoom = 1
        viewportPanX = 0
        viewportPanY = 0
        save("imageViewportMode", mode)
    }
    // Between a quarter and eight times; the pan follows so that the anchor stays put.
    function zoomBy(factor, anchorX, anchorY) {
        const f = Number(factor)
        if (!isFinite(f) || f <= 0)
            return
        const old = viewportZoom
        const next = Values.clamp(old * f, 0.25, 8.0)
        const ratio = old > 0 ? next / old : 1
        viewportZoom = next
        viewportMode = "manual"
        viewportPanX -= Values.finiteOrZero(anchorX) * (ratio - 1)
        viewportPanY -= Values.finiteOrZero(anchorY) * (ratio - 1)
    }
    function panBy(dx, dy) {
        viewportPanX += Values.finiteOrZero(dx)
        viewportPanY += Values.finiteOrZero(dy)
        viewportMode = "manual"
    }

    // All five flags are rebuilt before the one changes, so that a binding never leaves one stale.
    function setLayer(key, checked) {
        if (layerSettingKeys[key] === undefined)
            return
        const flags = { roi: showRoiLayer, text: showTextLayer, scale: showScaleLayer, info: showInfoLayer,
                        grid: showGridLayer }
        flags[key] = checked === true
        showRoiLayer = flags.roi
        showTextLayer = flags.text
        showScaleLayer = flags.scale
        showInfoLayer = flags.info
        showGridLayer = flags.grid
        save(layerSettingKeys[key], flags[key])
    }
}
