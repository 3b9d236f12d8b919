import QtQuick
import "../common/values.js" as Values

// The image scan's source, size, samples per pixel, line delay and dwell time: read from the
// acquisition parameters and written back to them on each edit.
QtObject {
    id: settings

    property QtObject acquisitionActions: null

    readonly property var scanSizes: [512, 1024, 2048, 4096]
    property int scanSizeIndex: 1
    property int sampleCount: 1
    property int lineDelayUs: 1
    property int dwellTimeUs: 50
    property string imageSource: "SEM"
    readonly property var imageSources: [
        { key: "SEM", label: "SEM", enabled: true },
        { key: "BSE", label: "BSE", enabled: false },
        { key: "TYX Map", label: "TYX 面分布图", enabled: false }
    ]
    readonly property int selectedScanSize: scanSizes[Math.min(3, Math.max(0, scanSizeIndex))]
    readonly property string frameTimeText: {
        const size = selectedScanSize
        const t = (size * size * Math.max(1, dwellTimeUs) * Math.max(1, sampleCount) + size * Math.max(0, lineDelayUs)) / 1000000
        return "约 " + (t >= 100 ? t.toFixed(0) : t.toFixed(1)) + " s"
    }

    readonly property Connections parameterWatch: Connections {
        target: settings.acquisitionActions
        ignoreUnknownSignals: true
        function onAcquisitionParametersChanged() { settings.read() }
    }

    function selectSource(keyOrLabel) {
        const wanted = Values.text(keyOrLabel)
        for (const source of imageSources)
            if (source.enabled && (source.key === wanted || source.label === wanted)) {
                imageSource = source.key
                return true
            }
        return false
    }

    function read() {
        const all = acquisitionActions && acquisitionActions.acquisitionParameters ? acquisitionActions.acquisitionParameters : {}
        const image = all.image && typeof all.image === "object" ? all.image : {}
        const at = scanSizes.indexOf(Math.floor(Values.finiteOrZero(image.resolution)))
        if (at >= 0)
            scanSizeIndex = at
        if (image.sampleCount !== undefined) sampleCount = Math.max(1, Math.floor(Values.finiteOrZero(image.sampleCount)))
        if (image.lineDelayUs !== undefined) lineDelayUs = Math.max(0, Math.floor(Values.finiteOrZero(image.lineDelayUs)))
        if (image.dwellTimeUs !== undefined) dwellTimeUs = Math.max(1, Math.floor(Values.finiteOrZero(image.dwellTimeUs)))
    }
    function save() {
        if (!Values.hasMethod(acquisitionActions, "applyAcquisitionParameters"))
            return
        acquisitionActions.applyAcquisitionParameters({ image: {
            resolution: selectedScanSize, sampleCount: sampleCount, lineDelayUs: lineDelayUs, dwellTimeUs: dwellTimeUs } })
    }
    function setScanSizeIndex(index) {
        const i = Math.floor(Values.finiteOrZero(index))
        if (i < 0 || i > 3)
            return
        scanSizeIndex = i
        save()
    }
    function editParameter(id, value) {
        const v = Math.max(0, Math.floor(Values.finiteOrZero(value)))
        if (id === "sampleCount")
            sampleCount = Math.max(1, v)
        else if (id === "lineDelayUs")
            lineDelayUs = v
        else if (id === "dwellTimeUs")
            dwellTimeUs = Math.max(1, v)
        else
            return
        save()
    }
}
