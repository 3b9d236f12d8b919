pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
// Unversioned: the scene item is registered into "TyxDesktop" 1.0 before the module's static
// plugin loads, and Qt 6.4 refuses to load that plugin for a versioned 1.x import of a namespace
// that already holds 1.x types ("Namespace 'TyxDesktop' has already been used for type registration").
import TyxDesktop

// The interactive multi-channel waveform chart. Samples stay in the published repository: the
// scene-graph item reads them by version; this view keeps the window, the vertical ranges, the
// cursors, markers and ruler, and draws axes and legends over the item.
Item {
    id: chart
    objectName: "qml-osc-waveform-chart"
    required property var tokens

    property real repositoryVersion: 0
    property real validSample: 0
    property var channelMetadata: []
    property var hiddenBits: []
    property int decim: 1
    property real fs: 0
    property bool fsCalibrated: true
    property string emptyHint: "暂无波形数据（请选择通道并抓取）"

    property real viewMinFrac: 0
    property real viewMaxFrac: 1
    property real yZoomFactor: 1
    property var channelYRanges: ({})
    property real mainCursorSample: -1
    property real secondaryCursorSample: -1
    property int mainCursorChannelBit: -1
    property int secondaryCursorChannelBit: -1
    property var mainCursorExact: ({ valid: false, value: 0 })
    property var secondaryCursorExact: ({ valid: false, value: 0 })
    property var markers: []
    property int selectedMarkerIndex: -1
    property bool floatingRulerEnabled: false
    property real contextSample: -1
    property int contextChannelBit: -1
    property int channelScrollOffset: 0
    property real channelWheelAccumulator: 0

    readonly property real padLeft: 58
    readonly property real padTop: 14
    readonly property real padRight: 14
    readonly property real padBottom: 34
    // The band labels start right of the rotated axis title, which takes the first 18 px.
    readonly property real bandLabelLeft: 18
    readonly property real plotLeft: padLeft
    readonly property real plotTop: padTop
    readonly property real plotWidth: Math.max(1, width - padLeft - padRight)
    readonly property real plotHeight: Math.max(1, height - padTop - padBottom)
    readonly property var channelColors: ["#2563EB", "#16A34A", "#DC2626", "#D97706", "#7C3AED", "#0891B2",
        "#DB2777", "#65A30D", "#9333EA", "#0D9488", "#CA8A04", "#E11D48", "#4F46E5", "#059669", "#EA580C", "#6D28D9"]
    readonly property var displayPriority: [0, 10, 11, 14, 15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13]

    readonly property real sampleCount: validSample > 0 ? validSample : 0
    readonly property real lastSample: Math.max(0, sampleCount - 1)
    readonly property bool hasData: repositoryVersion > 0 && sampleCount > 0
    readonly property bool calibratedTime: fsCalibrated && fs > 0

    readonly property var metadataBits: {
        const bits = []
        const list = channelMetadata && channelMetadata.length !== undefined ? channelMetadata : []
        for (let i = 0; i < list.length; ++i) {
            const bit = list[i] ? Number(list[i].bit) : NaN
            if (isFinite(bit) && bits.indexOf(bit) < 0)
                bits.push(bit)
        }
        return bits
    }
    readonly property var userHiddenBits: {
        const list = hiddenBits && hiddenBits.length !== undefined ? hiddenBits : []
        const bits = []
        for (let i = 0; i < list.length; ++i) {
            const bit = Number(list[i])
            if (isFinite(bit))
                bits.push(bit)
        }
        return bits
    }
    readonly property var visibleBits: {
        const shown = metadataBits.filter(function(b) { return userHiddenBits.indexOf(b) < 0 })
        const ordered = displayPriority.filter(function(b) { return shown.indexOf(b) >= 0 })
        return ordered.concat(shown.filter(function(b) { return ordered.indexOf(b) < 0 }))
    }
    readonly property int maxDisplayedChannels: Math.max(1, Math.floor(plotHeight / 72))
    readonly property int clampedScrollOffset: Math.max(0, Math.min(channelScrollOffset, visibleBits.length - maxDisplayedChannels))
    readonly property var displayedBits: visibleBits.slice(clampedScrollOffset, clampedScrollOffset + maxDisplayedChannels)
    readonly property var itemHiddenBits: {
        const hidden = userHiddenBits.slice()
        for (let i = 0; i < visibleBits.length; ++i) {
            if (displayedBits.indexOf(visibleBits[i]) < 0 && hidden.indexOf(visibleBits[i]) < 0)
                hidden.push(visibleBits[i])
        }
        return hidden
    }
    readonly property var bands: scene.channelValueRanges ? scene.channelValueRanges : []
    readonly property bool channelsVisible: visibleBits.length > 0
    readonly property bool interactive: hasData && channelsVisible

    // --- names, colours, texts ---------------------------------------------------------------

    function channelPosition(bit) {
        return metadataBits.indexOf(bit)
    }

    function channelColor(bit) {
        const position = channelPosition(bit)
        return position < 0 ? tokens.palette.textBody : channelColors[position % 16]
    }

    function channelName(bit) {
        const list = channelMetadata && channelMetadata.length !== undefined ? channelMetadata : []
        for (let i = 0; i < list.length; ++i) {
            if (list[i] && Number(list[i].bit) === bit && list[i].name !== undefined && list[i].name !== null
                    && String(list[i].name).length > 0)
                return String(list[i].name)
        }
        return "bit" + bit
    }

    function timeText(samples) {
        if (!(fs > 0))
            return String(Math.round(samples))
        const seconds = samples * Math.max(1, decim) / fs
        const magnitude = Math.abs(seconds)
        if (magnitude >= 1)
            return seconds.toFixed(magnitude >= 10 ? 0 : 2) + "s"
        if (magnitude >= 1e-3)
            return (seconds * 1e3).toFixed(1) + "ms"
        if (magnitude >= 1e-6)
            return (seconds * 1e6).toFixed(1) + "µs"
        return (seconds * 1e9).toFixed(0) + "ns"
    }

    function tickText(sample) {
        return calibratedTime ? timeText(sample) : String(Math.round(sample))
    }

    function valueText(value) {
        const magnitude = Math.abs(value)
        if (magnitude >= 1e6)
            return (value / 1e6).toFixed(1) + "M"
        if (magnitude >= 1e3)
            return (value / 1e3).toFixed(1) + "K"
        return String(Math.round(value))
    }

    function differenceText(a, b) {
        const d = Math.round(Math.abs(b - a))
        const n = "Δn " + d
        return calibratedTime ? "Δt " + timeText(d) + "  " + n : n
    }

    function readoutText(title, sample, bit, exact) {
        let text = title + "  "
        if (calibratedTime)
            text += timeText(sample) + "  "
        text += "n=" + Math.round(sample)
        if (bit >= 0 && exact && exact.valid === true)
            text += "  " + channelName(bit) + "=" + valueText(Number(exact.value))
        return text
    }

    // --- geometry ------------------------------------------------------------------------------

    function sampleAtFraction(f) {
        const first = Math.floor(viewMinFrac * lastSample)
        const end = Math.ceil(viewMaxFrac * lastSample)
        return first + (end - first) * Math.max(0, Math.min(1, f))
    }

    function sampleUnderX(x) {
        return Math.round(sampleAtFraction((x - plotLeft) / plotWidth))
    }

    function xOfSample(s) {
        const span = (viewMaxFrac - viewMinFrac) * lastSample
        if (!(span > 0))
            return plotLeft
        return plotLeft + (s - viewMinFrac * lastSample) / span * plotWidth
    }

    function sampleInWindow(s) {
        return s >= 0 && s >= viewMinFrac * lastSample - 1e-9 && s <= viewMaxFrac * lastSample + 1e-9
    }

    function bandTop(i, n) { return plotTop + plotHeight * i / n }
    function bandBottom(i, n) { return plotTop + plotHeight * (i + 1) / n }

    function bandIndexOfBit(bit) {
        for (let i = 0; i < bands.length; ++i) {
            if (Number(bands[i].bit) === bit)
                return i
        }
        return -1
    }

    function bandIndexAtY(y) {
        const n = bands.length
        if (n === 0)
            return -1
        const i = Math.floor((y - plotTop) / plotHeight * n)
        return i >= 0 && i < n ? i : -1
    }

    // Height of a value within its band, or NaN when it lies outside the band's range.
    function valueY(bit, value) {
        const i = bandIndexOfBit(bit)
        if (i < 0)
            return NaN
        const band = bands[i]
        const lo = Number(band.minimum)
        const hi = Number(band.maximum)
        if (!(value >= lo && value <= hi))
            return NaN
        const top = bandTop(i, bands.length)
        const bottom = bandBottom(i, bands.length)
        return hi > lo ? top + (hi - value) / (hi - lo) * (bottom - top) : (top + bottom) / 2
    }

    // --- window rules ------------------------------------------------------------------------

    function minimumSpan() {
        return 1 / Math.max(8, sampleCount)
    }

    function clampWindow(a, b) {
        const span = Math.min(1, Math.max(minimumSpan(), b - a))
        if (a < 0)
            a = 0
        if (a + span > 1)
            a = 1 - span
        viewMinFrac = Math.max(0, a)
        viewMaxFrac = Math.min(1, viewMinFrac + span)
    }

    function zoomAbout(x, k) {
        const f = Math.max(0, Math.min(1, (x - plotLeft) / plotWidth))
        const oldSpan = viewMaxFrac - viewMinFrac
        const anchor = viewMinFrac + f * oldSpan
        const span = Math.max(minimumSpan(), Math.min(1, oldSpan * k))
        const a = anchor - f * span
        clampWindow(a, a + span)
    }

    function panFrom(a, b, dx) {
        const shift = dx / plotWidth * (b - a)
        clampWindow(a - shift, b - shift)
    }

    // --- exact values ---------------------------------------------------------------------------

    function exactValue(bit, sample) {
        if (bit < 0 || sample < 0 || typeof scene.sampleAt !== "function")
            return { valid: false, value: 0 }
        const answer = scene.sampleAt(bit, Math.round(sample))
        return answer && answer.valid === true ? answer : { valid: false, value: 0 }
    }

    function refreshExactValues() {
        mainCursorExact = exactValue(mainCursorChannelBit, mainCursorSample)
        secondaryCursorExact = exactValue(secondaryCursorChannelBit, secondaryCursorSample)
    }

    onMainCursorSampleChanged: refreshExactValues()
    onMainCursorChannelBitChanged: refreshExactValues()
    onSecondaryCursorSampleChanged: refreshExactValues()
    onSecondaryCursorChannelBitChanged: refreshExactValues()

    // A cursor whose channel is no longer drawn keeps its sample and loses its channel.
    function dropUndrawnCursorChannels() {
        if (mainCursorChannelBit >= 0 && displayedBits.indexOf(mainCursorChannelBit) < 0)
            mainCursorChannelBit = -1
        if (secondaryCursorChannelBit >= 0 && displayedBits.indexOf(secondaryCursorChannelBit) < 0)
            secondaryCursorChannelBit = -1
    }

    onClampedScrollOffsetChanged: dropUndrawnCursorChannels()
    onMaxDisplayedChannelsChanged: dropUndrawnCursorChannels()
    onBandsChanged: dropUndrawnCursorChannels()
    onHiddenBitsChanged: {
        channelScrollOffset = 0
        channelWheelAccumulator = 0
        dropUndrawnCursorChannels()
    }

    onRepositoryVersionChanged: {
        pointer.cancelGesture()
        contextMenu.close()
        viewMinFrac = 0
        viewMaxFrac = 1
        yZoomFactor = 1
        channelYRanges = ({})
        channelScrollOffset = 0
        channelWheelAccumulator = 0
        mainCursorSample = -1
        secondaryCursorSample = -1
        mainCursorChannelBit = -1
        secondaryCursorChannelBit = -1
        markers = []
        selectedMarkerIndex = -1
        floatingRulerEnabled = false
        contextSample = -1
        contextChannelBit = -1
        refreshExactValues()
    }

    // --- markers -------------------------------------------------------------------------------

    function clampSample(s) {
        return Math.max(0, Math.min(sampleCount - 1, Math.round(s)))
    }

    function addMarker() {
        markers = markers.concat([{ sample: clampSample(contextSample), channelBit: contextChannelBit }])
        selectedMarkerIndex = markers.length - 1
    }

    function moveMarker(index, sample) {
        const copy = markers.slice()
        copy[index] = { sample: clampSample(sample), channelBit: copy[index].channelBit }
        markers = copy
        selectedMarkerIndex = index
    }

    function deleteSelectedMarker() {
        if (selectedMarkerIndex < 0 || selectedMarkerIndex >= markers.length)
            return
        const copy = markers.slice()
        copy.splice(selectedMarkerIndex, 1)
        markers = copy
        selectedMarkerIndex = -1
    }

    function deleteAllMarkers() {
        markers = []
        selectedMarkerIndex = -1
    }

    function resetVerticalRange() {
        yZoomFactor = 1
        channelYRanges = ({})
    }

    readonly property bool verticalRangeChanged: Math.abs(yZoomFactor - 1) > 1e-9 || Object.keys(channelYRanges).length > 0
    readonly property real rulerReferenceSample: secondaryCursorSample >= 0 ? secondaryCursorSample
        : (selectedMarkerIndex >= 0 && selectedMarkerIndex < markers.length ? markers[selectedMarkerIndex].sample : -1)

    // --- drawing -------------------------------------------------------------------------------

    OscWaveformQuickItem {
        id: scene
        objectName: "qml-osc-waveform-scene"
        anchors.fill: parent
        repositoryVersion: chart.repositoryVersion > 0 ? chart.repositoryVersion : 0
        viewMinFrac: chart.viewMinFrac
        viewMaxFrac: chart.viewMaxFrac
        yZoomFactor: chart.yZoomFactor
        channelYRanges: chart.channelYRanges
        hiddenBits: chart.itemHiddenBits
        channelColors: chart.channelColors
        channelOrder: chart.displayedBits
    }

    Item {
        id: axisText
        objectName: "qml-osc-waveform-axis-text"
        anchors.fill: parent
        visible: chart.hasData

        Item {
            objectName: "qml-osc-waveform-y-ticks"
            anchors.fill: parent
            Repeater {
                model: chart.bands
                delegate: Item {
                    required property int index
                    required property var modelData
                    readonly property int bit: Number(modelData.bit)
                    readonly property real topY: chart.bandTop(index, chart.bands.length)
                    readonly property real bottomY: chart.bandBottom(index, chart.bands.length)
                    ElidedText {
                        x: chart.bandLabelLeft; y: parent.topY
                        width: chart.padLeft - chart.bandLabelLeft - 4
                        text: chart.valueText(Number(parent.modelData.maximum))
                        font.pixelSize: 9
                        color: chart.tokens.palette.textFaint
                    }
                    ElidedText {
                        x: chart.bandLabelLeft; y: parent.bottomY - height
                        width: chart.padLeft - chart.bandLabelLeft - 4
                        text: chart.valueText(Number(parent.modelData.minimum))
                        font.pixelSize: 9
                        color: chart.tokens.palette.textFaint
                    }
                    ElidedText {
                        x: chart.bandLabelLeft; y: (parent.topY + parent.bottomY - height) / 2
                        width: chart.padLeft - chart.bandLabelLeft - 4
                        text: chart.channelName(parent.bit)
                        font.pixelSize: 9
                        font.bold: true
                        color: chart.channelColor(parent.bit)
                    }
                }
            }
        }

        Item {
            objectName: "qml-osc-waveform-x-ticks"
            anchors.fill: parent
            Repeater {
                model: 6
                delegate: Text {
                    required property int index
                    x: chart.plotLeft + chart.plotWidth * index / 5 - width / 2
                    y: chart.plotTop + chart.plotHeight + 6
                    text: chart.tickText(chart.sampleAtFraction(index / 5))
                    font.pixelSize: 10
                    color: chart.tokens.palette.textFaint
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }

        Text {
            objectName: "qml-osc-waveform-x-axis-label"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            text: chart.calibratedTime ? "时间（s）" : "样点序号"
            font.pixelSize: 11
            color: chart.tokens.palette.textBody
        }
        Text {
            objectName: "qml-osc-waveform-y-axis-label"
            text: "幅值"
            rotation: -90
            x: 2 - width / 2 + height / 2
            y: chart.plotTop + chart.plotHeight / 2 - height / 2
            font.pixelSize: 11
            color: chart.tokens.palette.textBody
        }
    }

    Item {
        objectName: "qml-osc-waveform-legend"
        anchors.fill: parent
        visible: chart.hasData
        Repeater {
            model: chart.bands
            delegate: Row {
                required property int index
                required property var modelData
                readonly property int bit: Number(modelData.bit)
                x: chart.plotLeft + 6
                y: chart.bandTop(index, chart.bands.length) + 3.5
                spacing: 4
                Rectangle {
                    width: 14; height: 2
                    anchors.verticalCenter: parent.verticalCenter
                    color: chart.channelColor(parent.bit)
                }
                Text {
                    objectName: "qml-osc-waveform-legend-label-" + parent.bit
                    text: chart.channelName(parent.bit)
                          + (parent.modelData.constant === true
                             ? " · 当前窗口恒定: " + chart.valueText(Number(parent.modelData.constantValue)) : "")
                    font.pixelSize: 10
                    color: chart.tokens.palette.textBody
                }
            }
        }
    }

    Text {
        objectName: "qml-osc-waveform-empty-hint"
        anchors.centerIn: parent
        visible: !chart.hasData
        text: chart.emptyHint
        font.pixelSize: 12
        color: chart.tokens.palette.textFaint
    }
    Text {
        objectName: "qml-osc-waveform-no-visible-channel-hint"
        anchors.centerIn: parent
        visible: chart.hasData && !chart.channelsVisible
        text: "未选择显示通道"
        font.pixelSize: 11
        color: chart.tokens.palette.textFaint
    }

    component CursorLine: Item {
        id: cursorLine
        property string role: "main"
        property real sample: -1
        property int bit: -1
        property var exact: ({})
        property color lineColor: "#DC2626"
        property string title: "主"
        property real readoutOffset: 2
        readonly property real lineX: chart.xOfSample(sample)
        anchors.fill: parent
        visible: chart.interactive && sample >= 0 && chart.sampleInWindow(sample)
        objectName: "qml-osc-waveform-" + role + "-cursor"
        Rectangle {
            x: cursorLine.lineX
            y: chart.plotTop
            width: 1
            height: chart.plotHeight
            color: cursorLine.lineColor
        }
        Rectangle {
            objectName: "qml-osc-waveform-" + cursorLine.role + "-cursor-readout"
            readonly property string text: readout.text
            readonly property bool rightHalf: cursorLine.lineX > chart.plotLeft + chart.plotWidth / 2
            width: Math.min(readout.implicitWidth + 10, chart.plotWidth * 0.55)
            height: readout.implicitHeight + 6
            x: rightHalf ? cursorLine.lineX - width - 4 : cursorLine.lineX + 4
            y: chart.plotTop + cursorLine.readoutOffset
            radius: 3
            color: chart.tokens.palette.surface
            border.color: cursorLine.lineColor
            Text {
                id: readout
                anchors.fill: parent
                anchors.margins: 3
                text: chart.readoutText(cursorLine.title, cursorLine.sample, cursorLine.bit, cursorLine.exact)
                elide: Text.ElideRight
                font.pixelSize: 10
                color: chart.tokens.palette.textBody
            }
        }
        Item {
            objectName: "qml-osc-waveform-" + cursorLine.role + "-hit-" + cursorLine.bit
            readonly property real valueY: cursorLine.bit >= 0 && cursorLine.exact && cursorLine.exact.valid === true
                                           ? chart.valueY(cursorLine.bit, Number(cursorLine.exact.value)) : NaN
            visible: !isNaN(valueY)
            x: cursorLine.lineX
            y: isNaN(valueY) ? 0 : valueY
            Rectangle {
                x: -4; y: -4; width: 8; height: 8; radius: 4
                color: chart.tokens.palette.surface
                border.color: cursorLine.lineColor
                border.width: 2
            }
            Text {
                x: 10; y: -height / 2
                text: cursorLine.bit >= 0 ? chart.channelName(cursorLine.bit) + "=" + chart.valueText(Number(cursorLine.exact.value)) : ""
                font.pixelSize: 9
                color: cursorLine.lineColor
            }
        }
    }

    CursorLine {
        id: mainCursorLine
        role: "main"
        sample: chart.mainCursorSample
        bit: chart.mainCursorChannelBit
        exact: chart.mainCursorExact
        lineColor: "#DC2626"
        title: "主"
        readoutOffset: 2
    }
    CursorLine {
        id: secondaryCursorLine
        role: "secondary"
        sample: chart.secondaryCursorSample
        bit: chart.secondaryCursorChannelBit
        exact: chart.secondaryCursorExact
        lineColor: "#7C3AED"
        title: "辅"
        readoutOffset: 20
    }

    Text {
        objectName: "qml-osc-waveform-cursor-delta"
        visible: chart.interactive && chart.mainCursorSample >= 0 && chart.secondaryCursorSample >= 0
        text: visible ? chart.differenceText(chart.secondaryCursorSample, chart.mainCursorSample) : ""
        font.pixelSize: 10
        color: chart.tokens.palette.textBody
        y: chart.plotTop + 4
        x: Math.max(chart.plotLeft + 4, Math.min(chart.plotLeft + chart.plotWidth - 4 - width,
              (chart.xOfSample(chart.mainCursorSample) + chart.xOfSample(chart.secondaryCursorSample)) / 2 - width / 2))
    }

    // Counted, not listed: a moved marker keeps its delegate, so its drag survives the move.
    Repeater {
        model: chart.markers.length
        delegate: Item {
            id: markerItem
            required property int index
            readonly property var entry: index < chart.markers.length ? chart.markers[index] : ({ sample: -1, channelBit: -1 })
            readonly property real sample: Number(entry.sample)
            readonly property int bit: Number(entry.channelBit)
            readonly property real lineX: chart.xOfSample(sample)
            readonly property bool selected: index === chart.selectedMarkerIndex
            readonly property var exact: chart.displayedBits.indexOf(bit) >= 0 && chart.repositoryVersion > 0
                                         ? chart.exactValue(bit, sample) : ({ valid: false })
            readonly property real valueY: exact.valid === true ? chart.valueY(bit, Number(exact.value)) : NaN
            objectName: "qml-osc-waveform-marker-" + index
            anchors.fill: parent
            visible: chart.interactive && chart.sampleInWindow(sample)
            Rectangle {
                x: markerItem.lineX; y: chart.plotTop
                width: 1; height: chart.plotHeight
                color: markerItem.selected ? "#D97706" : "#CA8A04"
            }
            Rectangle {
                x: markerItem.lineX - 7; y: chart.plotTop
                width: 14; height: 14; radius: 3
                color: "#CA8A04"
                Text {
                    anchors.centerIn: parent
                    text: String(markerItem.index + 1)
                    font.pixelSize: 9
                    color: "#FFFFFF"
                }
            }
            Item {
                visible: !isNaN(markerItem.valueY)
                x: markerItem.lineX
                y: isNaN(markerItem.valueY) ? 0 : markerItem.valueY
                Rectangle {
                    x: -4; y: -4; width: 8; height: 8; radius: 4
                    color: chart.tokens.palette.surface
                    border.color: "#CA8A04"
                    border.width: 2
                }
                Text {
                    x: 10; y: -height / 2
                    text: chart.channelName(markerItem.bit) + "=" + chart.valueText(Number(markerItem.exact.value))
                    font.pixelSize: 9
                    color: chart.tokens.palette.textBody
                }
            }
            MouseArea {
                id: markerHit
                objectName: "qml-osc-waveform-marker-hit-" + markerItem.index
                x: markerItem.lineX - 5; y: chart.plotTop
                width: 10; height: chart.plotHeight
                cursorShape: Qt.SizeHorCursor
                acceptedButtons: Qt.LeftButton
                onPressed: chart.selectedMarkerIndex = markerItem.index
                onPositionChanged: function(mouse) {
                    if (pressed)
                        chart.moveMarker(markerItem.index, chart.sampleUnderX(mapToItem(chart, mouse.x, mouse.y).x))
                }
            }
        }
    }

    Item {
        objectName: "qml-osc-waveform-floating-ruler"
        readonly property real fromX: chart.xOfSample(chart.mainCursorSample)
        readonly property real toX: chart.xOfSample(chart.rulerReferenceSample)
        readonly property string text: visible ? chart.differenceText(chart.rulerReferenceSample, chart.mainCursorSample) : ""
        visible: chart.floatingRulerEnabled && chart.interactive && chart.mainCursorSample >= 0 && chart.rulerReferenceSample >= 0
        x: Math.min(fromX, toX)
        y: chart.plotTop + 42
        width: Math.abs(toX - fromX)
        Rectangle { width: parent.width; height: 1; color: "#0891B2" }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.top
            text: parent.text
            font.pixelSize: 9
            color: "#0891B2"
        }
    }

    Rectangle {
        objectName: "qml-osc-waveform-box-selection"
        visible: pointer.boxVisible
        x: Math.min(pointer.pressX, pointer.currentX)
        y: Math.min(pointer.pressY, pointer.currentY)
        width: Math.abs(pointer.currentX - pointer.pressX)
        height: Math.abs(pointer.currentY - pointer.pressY)
        color: "#332563EB"
        border.color: "#2563EB"
        border.width: 1
    }

    Rectangle {
        objectName: "qml-osc-waveform-horizontal-navigator"
        visible: chart.sampleCount > 1 && (chart.viewMaxFrac - chart.viewMinFrac) < 1
        x: chart.plotLeft
        y: chart.plotTop + chart.plotHeight - 5 - height
        width: chart.plotWidth
        height: 4
        radius: 2
        color: "#CBD5E1"
        opacity: 0.72
        Rectangle {
            objectName: "qml-osc-waveform-horizontal-navigator-thumb"
            x: chart.viewMinFrac * parent.width
            width: Math.max(1, (chart.viewMaxFrac - chart.viewMinFrac) * parent.width)
            height: parent.height
            radius: 2
            color: "#2563EB"
        }
    }
    Rectangle {
        objectName: "qml-osc-waveform-vertical-navigator"
        visible: chart.visibleBits.length > chart.displayedBits.length
        x: chart.plotLeft + chart.plotWidth - width
        y: chart.plotTop
        width: 4
        height: chart.plotHeight
        radius: 2
        color: "#CBD5E1"
        opacity: 0.72
        Rectangle {
            objectName: "qml-osc-waveform-vertical-navigator-thumb"
            y: chart.visibleBits.length > 0 ? chart.clampedScrollOffset / chart.visibleBits.length * parent.height : 0
            height: chart.visibleBits.length > 0 ? chart.displayedBits.length / chart.visibleBits.length * parent.height : 0
            width: parent.width
            radius: 2
            color: "#2563EB"
        }
    }

    // Units: notches of the angle delta (vertical, else horizontal), else the pixel delta / 40.
    function applyWheel(angleDelta, pixelDelta, modifiers, x) {
        if (!(sampleCount > 1) || !channelsVisible)
            return
        let units = 0
        if (angleDelta.y !== 0 || angleDelta.x !== 0)
            units = (angleDelta.y !== 0 ? angleDelta.y : angleDelta.x) / 120
        else
            units = (pixelDelta.y !== 0 ? pixelDelta.y : pixelDelta.x) / 40
        if (Math.abs(units) < 1e-6)
            return
        if (modifiers & Qt.ControlModifier) {
            zoomAbout(x, units > 0 ? Math.pow(0.8, units) : Math.pow(1.25, -units))
        } else if (modifiers & Qt.ShiftModifier) {
            panFrom(viewMinFrac, viewMaxFrac, plotWidth * 0.1 * units)
        } else {
            channelWheelAccumulator -= units
            const whole = Math.trunc(channelWheelAccumulator)
            if (whole !== 0) {
                channelScrollOffset = Math.max(0, Math.min(clampedScrollOffset + whole, visibleBits.length - maxDisplayedChannels))
                channelWheelAccumulator -= whole
            }
        }
    }

    // --- pointer -------------------------------------------------------------------------------

    MouseArea {
        id: pointer
        objectName: "qml-osc-waveform-pointer-area"
        anchors.fill: parent
        z: -1
        acceptedButtons: Qt.LeftButton | Qt.MiddleButton | Qt.RightButton
        hoverEnabled: false
        cursorShape: gesture === "pan" ? Qt.ClosedHandCursor : Qt.CrossCursor

        // "", "pending", "drag-main", "drag-secondary", "pan", "pair", "vrange", "zoom-range",
        // "zoom-in", "zoom-out", "fit", "context", "ignored"
        property string gesture: ""
        property real pressX: 0
        property real pressY: 0
        property real currentX: 0
        property real currentY: 0
        property real pressVersion: 0
        property real pressMinFrac: 0
        property real pressMaxFrac: 1
        property int bandBit: -1
        property real bandMinimum: 0
        property real bandMaximum: 0
        property real bandTopY: 0
        property real bandBottomY: 0
        property bool ctrlPressed: false
        property bool shiftPressed: false
        readonly property bool boxVisible: (gesture === "zoom-range" || gesture === "zoom-in" || gesture === "zoom-out"
                                            || gesture === "fit" || gesture === "vrange") && pressed

        function cancelGesture() {
            gesture = ""
        }

        function clampX(x) { return Math.max(chart.plotLeft, Math.min(chart.plotLeft + chart.plotWidth, x)) }
        function clampY(y) { return Math.max(chart.plotTop, Math.min(chart.plotTop + chart.plotHeight, y)) }

        onPressed: function(mouse) {
            gesture = ""
            if (!chart.interactive)
                return
            pressVersion = chart.repositoryVersion
            pressX = clampX(mouse.x)
            pressY = clampY(mouse.y)
            currentX = pressX
            currentY = pressY
            pressMinFrac = chart.viewMinFrac
            pressMaxFrac = chart.viewMaxFrac
            ctrlPressed = (mouse.modifiers & Qt.ControlModifier) !== 0
            shiftPressed = (mouse.modifiers & Qt.ShiftModifier) !== 0
            const band = chart.bandIndexAtY(pressY)
            if (mouse.button === Qt.RightButton) {
                chart.contextSample = chart.sampleUnderX(pressX)
                chart.contextChannelBit = band >= 0 ? Number(chart.bands[band].bit) : -1
                let hit = -1
                for (let i = 0; i < chart.markers.length && hit < 0; ++i) {
                    if (Math.abs(chart.xOfSample(chart.markers[i].sample) - pressX) <= 7)
                        hit = i
                }
                chart.selectedMarkerIndex = hit
                gesture = "context"
                return
            }
            if (mouse.button === Qt.MiddleButton) {
                gesture = "pan"
                return
            }
            if (!ctrlPressed && !shiftPressed) {
                const mainDistance = chart.mainCursorSample >= 0 ? Math.abs(chart.xOfSample(chart.mainCursorSample) - pressX) : Infinity
                const secondaryDistance = chart.secondaryCursorSample >= 0 ? Math.abs(chart.xOfSample(chart.secondaryCursorSample) - pressX) : Infinity
                if (Math.min(mainDistance, secondaryDistance) <= 6) {
                    gesture = mainDistance <= secondaryDistance ? "drag-main" : "drag-secondary"
                    return
                }
            }
            gesture = "pending"
            bandBit = -1
            if (band >= 0 && mouse.x >= chart.plotLeft && mouse.x <= chart.plotLeft + chart.plotWidth) {
                const n = chart.bands.length
                bandBit = Number(chart.bands[band].bit)
                bandMinimum = Number(chart.bands[band].minimum)
                bandMaximum = Number(chart.bands[band].maximum)
                bandTopY = chart.bandTop(band, n)
                bandBottomY = chart.bandBottom(band, n)
                pressY = Math.max(bandTopY, Math.min(bandBottomY, pressY))
                currentY = pressY
            }
        }

        onPositionChanged: function(mouse) {
            if (gesture === "")
                return
            if (chart.repositoryVersion !== pressVersion) {
                cancelGesture()
                return
            }
            currentX = clampX(mouse.x)
            currentY = clampY(mouse.y)
            if (gesture === "pan") {
                chart.panFrom(pressMinFrac, pressMaxFrac, mouse.x - pressX)
                return
            }
            if (gesture === "drag-main") {
                chart.mainCursorSample = chart.sampleUnderX(currentX)
                return
            }
            if (gesture === "drag-secondary") {
                chart.secondaryCursorSample = chart.sampleUnderX(currentX)
                return
            }
            const dx = currentX - pressX
            const dy = currentY - pressY
            if (gesture === "pending" && Math.hypot(dx, dy) >= 6) {
                if (ctrlPressed)
                    gesture = Math.abs(dx) >= Math.abs(dy) ? "pair" : "ignored"
                else if (shiftPressed)
                    gesture = Math.abs(dy) > Math.abs(dx) ? "vrange" : "ignored"
                else if (dx >= 0 && dy >= 0)
                    gesture = "zoom-range"
                else if (dx < 0 && dy >= 0)
                    gesture = "zoom-in"
                else if (dx >= 0 && dy < 0)
                    gesture = "zoom-out"
                else
                    gesture = "fit"
            }
            if (gesture === "pair") {
                chart.mainCursorChannelBit = bandBit
                chart.secondaryCursorChannelBit = bandBit
                chart.secondaryCursorSample = chart.sampleUnderX(pressX)
                chart.mainCursorSample = chart.sampleUnderX(currentX)
            }
        }

        onReleased: function(mouse) {
            const done = gesture
            gesture = ""
            if (done === "" || chart.repositoryVersion !== pressVersion)
                return
            const releaseX = clampX(mouse.x)
            const releaseY = clampY(mouse.y)
            if (done === "context") {
                contextMenu.popup(Math.max(0, Math.min(chart.width - contextMenu.width, mouse.x)),
                                  Math.max(0, Math.min(chart.height - contextMenu.height, mouse.y)))
                return
            }
            if (mouse.button !== Qt.LeftButton)
                return
            const dx = releaseX - pressX
            const dy = releaseY - pressY
            if (done === "pending") {
                const band = chart.bandIndexAtY(releaseY)
                const bit = band >= 0 ? Number(chart.bands[band].bit) : -1
                const sample = chart.sampleUnderX(releaseX)
                if (shiftPressed) {
                    if (chart.mainCursorSample >= 0) {
                        chart.secondaryCursorSample = chart.mainCursorSample
                        chart.secondaryCursorChannelBit = chart.mainCursorChannelBit
                    }
                } else {
                    chart.secondaryCursorSample = -1
                    chart.secondaryCursorChannelBit = -1
                }
                chart.mainCursorSample = sample
                chart.mainCursorChannelBit = bit
                return
            }
            const diagonal = Math.hypot(dx, dy)
            if (done === "zoom-range") {
                if (Math.abs(dx) < 6)
                    return
                const span = pressMaxFrac - pressMinFrac
                const f0 = (Math.min(pressX, releaseX) - chart.plotLeft) / chart.plotWidth
                const f1 = (Math.max(pressX, releaseX) - chart.plotLeft) / chart.plotWidth
                chart.clampWindow(pressMinFrac + f0 * span, pressMinFrac + f1 * span)
            } else if (done === "zoom-in") {
                chart.zoomAbout(pressX, Math.max(0.1, 1 - diagonal / chart.plotWidth * 0.8))
            } else if (done === "zoom-out") {
                chart.zoomAbout(pressX, 1 + diagonal / chart.plotWidth * 2)
            } else if (done === "fit") {
                chart.clampWindow(0, 1)
            } else if (done === "vrange" && bandBit >= 0) {
                const height = bandBottomY - bandTopY
                const clampFrac = function(v) { return Math.max(0, Math.min(1, v)) }
                const topFrac = clampFrac((Math.min(pressY, releaseY) - bandTopY) / height)
                const bottomFrac = clampFrac((Math.max(pressY, releaseY) - bandTopY) / height)
                const range = bandMaximum - bandMinimum
                const minimum = bandMaximum - bottomFrac * range
                const maximum = bandMaximum - topFrac * range
                if (maximum - minimum > 0) {
                    const ranges = Object.assign({}, chart.channelYRanges)
                    ranges[String(bandBit)] = { minimum: minimum, maximum: maximum }
                    chart.channelYRanges = ranges
                }
            }
        }

        onCanceled: cancelGesture()
    }

    WheelHandler {
        id: wheelHandler
        objectName: "qml-osc-waveform-wheel"
        target: null
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        onWheel: function(event) {
            chart.applyWheel(event.angleDelta, event.pixelDelta, event.modifiers, wheelHandler.point.position.x)
        }
    }

    Menu {
        id: contextMenu
        objectName: "qml-osc-waveform-context-menu"
        MenuItem {
            objectName: "qml-osc-waveform-add-marker"
            text: "添加标记"
            enabled: chart.channelsVisible
            onTriggered: chart.addMarker()
        }
        MenuItem {
            objectName: "qml-osc-waveform-delete-marker"
            text: "删除当前标记"
            enabled: chart.selectedMarkerIndex >= 0
            onTriggered: chart.deleteSelectedMarker()
        }
        MenuItem {
            objectName: "qml-osc-waveform-delete-all-markers"
            text: "删除全部标记"
            enabled: chart.markers.length > 0
            onTriggered: chart.deleteAllMarkers()
        }
        MenuSeparator {}
        MenuItem {
            objectName: "qml-osc-waveform-floating-ruler-toggle"
            checkable: true
            checked: chart.floatingRulerEnabled
            text: chart.floatingRulerEnabled ? "隐藏浮动标尺" : "显示浮动标尺"
            enabled: chart.secondaryCursorSample >= 0 || chart.selectedMarkerIndex >= 0
            onTriggered: chart.floatingRulerEnabled = !chart.floatingRulerEnabled
        }
        MenuSeparator {}
        MenuItem {
            objectName: "qml-osc-waveform-reset-y-range"
            text: "恢复纵向自动量程"
            enabled: chart.verticalRangeChanged
            onTriggered: chart.resetVerticalRange()
        }
    }
}
