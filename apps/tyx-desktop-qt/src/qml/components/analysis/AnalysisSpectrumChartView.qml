pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import TyxDesktop
import "lineSeries.js" as LineSeries
import "spectrumTraces.js" as Traces
import "spectrumLayout.js" as Layout
import "peakLabels.js" as PeakLabels

// The one interactive spectrum chart: a step histogram with background, total fit, per-element
// components, overlays, a highlighted peak and placed peak labels on one Canvas. Zoom and pan stay
// inside the view; everything shown comes from the properties.
Item {
    id: root
    objectName: "qml-analysis-spectrum-chart"

    required property var tokens
    property var measuredCounts: []
    property var backgroundCounts: []
    property var fittedCounts: []
    property var fitComponents: []
    property var overlaySpectra: []
    property var peakLabels: []
    property string xAxisMode: "channel"
    property string yAxisMode: "counts"
    property real liveTimeSeconds: 0
    property int channelCount: 0
    property real maxEnergyKev: InstrumentDefaults.maxEnergyKev
    property string emptyHint: "暂无谱图数据"
    property int highlightChannel: -1
    property string selectedElementSymbol: ""
    property real reducedChiSquare: 0
    // The fit does not describe the counts: its chi-square is a warning, not a fit quality.
    property bool fitUnreliable: false
    property bool hasFittedSpectrum: false
    property var calCToE: []
    property var calEToC: []
    property bool zoomEnabled: true

    // View state, readable from outside.
    property real viewMinFrac: 0.0
    property real viewMaxFrac: 1.0
    property real yManualCeiling: -1
    property bool hoverActive: false
    property real hoverSceneX: 0
    property int hoverChannel: -1
    property bool hoverOnLabel: false
    property var labelHitBoxes: []
    property var selectedPeakDetail: null
    property bool legendOpen: false
    // Where the last painting put the fit components' legend; null without components.
    property var legendBox: null
    // Incremented after each painting; lets a host or a test wait for the next one.
    property int paintCount: 0

    signal peakLabelClicked(string element)

    readonly property int plotLeft: 54
    readonly property int plotTop: 18
    readonly property int plotRight: 18
    readonly property int plotBottom: 38
    readonly property bool scrollBarShown: zoomEnabled && (viewMaxFrac - viewMinFrac) < 0.999
    readonly property real plotWidth: Math.max(1, width - plotLeft - plotRight)
    readonly property real plotHeight: Math.max(1, canvas.height - plotTop - plotBottom)

    readonly property color emphasisColor: "#FF2D95"
    readonly property color backgroundCurveColor: "#2563EB"
    readonly property color fitColor: "#16A34A"
    readonly property color highlightColor: "#F59E0B"
    readonly property color unexpectedColor: "#2563EB"

    // Largest raw value of each list, kept per list so that a repaint does not rescan them.
    property real measuredMax: listMax(measuredCounts)
    property real backgroundMax: listMax(backgroundCounts)
    property real fittedMax: listMax(fittedCounts)
    property real overlayMax: overlaysMax(overlaySpectra)

    function listMax(list) {
        let best = 0
        if (!list)
            return best
        const n = list.length
        for (let i = 0; i < n; ++i) {
            const v = Number(list[i])
            if (v > best)
                best = v
        }
        return best
    }

    function overlaysMax(overlays) {
        let best = 0
        if (!overlays)
            return best
        for (let i = 0; i < overlays.length; ++i)
            best = Math.max(best, listMax(overlays[i] ? overlays[i].counts : null))
        return best
    }

    function hasList(list) {
        return !!list && list.length > 0
    }

    // ---- Calibration and mapping -------------------------------------------------------------

    function channelCountN() {
        let n = 2048
        if (hasList(measuredCounts))
            n = measuredCounts.length
        else if (channelCount > 0)
            n = channelCount
        return Math.max(1, n)
    }

    function channelToEnergy(ch) {
        const c = calCToE
        if (c && c.length >= 2) {
            const c2 = c.length > 2 ? Number(c[2]) : 0
            return Number(c[0]) + Number(c[1]) * ch + c2 * ch * ch
        }
        return ch * maxEnergyKev / channelCountN()
    }

    function energyToChannel(e) {
        const c = calEToC
        if (c && c.length >= 2) {
            const e2 = c.length > 2 ? Number(c[2]) : 0
            return Number(c[0]) + Number(c[1]) * e + e2 * e * e
        }
        return e * channelCountN() / Math.max(0.0001, maxEnergyKev)
    }

    function energyMode() {
        return xAxisMode === "energy"
    }

    function fullDomain() {
        const n = channelCountN()
        return energyMode() ? Math.max(0.0001, channelToEnergy(n - 1)) : Math.max(1, n - 1)
    }

    function domainOfChannel(ch) {
        return energyMode() ? channelToEnergy(ch) : ch
    }

    function channelOfDomain(d) {
        return energyMode() ? energyToChannel(d) : d
    }

    function domainWindow() {
        const full = fullDomain()
        const lo = viewMinFrac * full
        const hi = viewMaxFrac * full
        return { min: lo, max: hi, span: Math.max(0.0001, hi - lo) }
    }

    function xOfDomain(d, win) {
        return plotLeft + plotWidth * (d - win.min) / win.span
    }

    function transformValue(v) {
        return yAxisMode === "countRate" && liveTimeSeconds > 0 ? v / liveTimeSeconds : v
    }

    function autoYTop() {
        if (!hasList(measuredCounts) && !hasList(fittedCounts) && !hasOverlayData())
            return 1
        const raw = Math.max(measuredMax, fittedMax, backgroundMax, overlayMax)
        return Math.max(1, transformValue(raw) * 1.1)
    }

    function hasOverlayData() {
        if (!overlaySpectra)
            return false
        for (let i = 0; i < overlaySpectra.length; ++i)
            if (overlaySpectra[i] && hasList(overlaySpectra[i].counts))
                return true
        return false
    }

    function yTop() {
        return yManualCeiling > 0 ? yManualCeiling : autoYTop()
    }

    function yOfValue(displayed, top) {
        return plotTop + plotHeight - Math.min(1, Math.max(0, displayed / top)) * plotHeight
    }

    // ---- Y adjustment ------------------------------------------------------------------------

    function fineTunePeak() {
        return transformValue(Math.max(measuredMax, fittedMax, overlayMax))
    }

    function fineTuneStep() {
        return Math.max(1, fineTunePeak() / 10)
    }

    function applyYFineTuneAction(action) {
        if (action !== "up" && action !== "down") {
            yManualCeiling = -1
            canvas.requestPaint()
            return
        }
        const step = fineTuneStep()
        const current = yManualCeiling > 0 ? yManualCeiling : Math.max(1, fineTunePeak() * 1.1)
        const next = action === "up" ? current - step : current + step
        yManualCeiling = Math.max(step, next)
        canvas.requestPaint()
    }

    function resetView() {

        viewMinFrac = 0
        viewMaxFrac = 1
        yManualCeiling = -1
        clearHover()
        canvas.requestPaint()
    }

    function clearHover() {
        hoverActive = false
        hoverChannel = -1
        hoverOnLabel = false
    }

    // ---- Ticks and texts ---------------------------------------------------------------------

    function niceNumber(r) {
        if (!(r > 0))
            return 1
        const e = Math.floor(Math.log10(r))
        const base = Math.pow(10, e)
        const f = r / base
        if (f < 1.5)
            return base
        if (f < 3)
            return 2 * base
        if (f < 7)
            return 5 * base
        return 10 * base
    }

    function decimalsOf(step) {
        for (let d = 0; d <= 6; ++d) {
            const scaled = step * Math.pow(10, d)
            if (Math.abs(scaled - Math.round(scaled)) < 1e-6)
                return d
        }
        return 6
    }

    // The Y ticks of an axis from 0 to `top`: values and their label texts.
    function yTicks(top) {
        const step = niceNumber(top / 4)
        const thousands = top >= 10000
        const decimals = decimalsOf(thousands ? step / 1000 : step)
        const ticks = []
        for (let v = Math.ceil(0 / step) * step; v <= top + step / 1000; v += step) {
            const value = Math.abs(v) < 1e-9 * step ? 0 : v
            const text = thousands ? (value / 1000).toFixed(decimals) + "K" : value.toFixed(decimals)
            ticks.push({ value: value, text: text })
        }
        return ticks
    }

    function xTickTexts() {
        const win = domainWindow()
        const texts = []
        for (let i = 0; i <= 5; ++i) {
            const d = win.min + win.span * i / 5
            if (energyMode())
                texts.push(d >= 10 ? d.toFixed(0) : d.toFixed(1))
            else
                texts.push(String(Math.round(d)))
        }
        return texts
    }

    function formatReadoutValue(v) {
        const a = Math.abs(v)
        if (a >= 1000)
            return (v / 1000).toFixed(a >= 10000 ? 0 : 1) + "K"
        if (a >= 1)
            return String(Math.round(v))
        return v.toFixed(2)
    }

    function present(v) {
        return v !== undefined && v !== null
    }

    function labelChannel(label) {
        let ch = 0
        if (present(label.channel))
            ch = Number(label.channel)
        else if (present(label.energy))
            ch = energyToChannel(Number(label.energy))
        return ch >= 0 ? Math.round(ch) : ch
    }

    function labelEnergy(label) {
        return present(label.energy) ? Number(label.energy) : channelToEnergy(labelChannel(label))
    }

    // ---- Hover --------------------------------------------------------------------------------

    function channelAtX(x) {
        if (!hasList(measuredCounts))
            return -1
        const frac = (x - plotLeft) / plotWidth
        if (frac < 0 || frac > 1)
            return -1
        const win = domainWindow()
        const ch = Math.round(channelOfDomain(win.min + frac * win.span))
        return Math.max(0, Math.min(measuredCounts.length - 1, ch))
    }

    function candidateFor(channel) {
        if (channel < 0 || !peakLabels || peakLabels.length === 0)
            return null
        const e = channelToEnergy(channel)
        let best = null
        let bestDistance = Infinity
        for (let i = 0; i < peakLabels.length; ++i) {
            const label = peakLabels[i]
            if (!label)
                continue
            const distance = Math.abs(labelEnergy(label) - e)
            if (distance < bestDistance) {
                bestDistance = distance
                best = label
            }
        }
        if (!best || bestDistance > 0.25 || PeakLabels.symbol(best) === "")
            return null
        return { symbol: PeakLabels.symbol(best), energy: labelEnergy(best) }
    }

    readonly property var hoverLines: {
        if (!hoverActive || hoverChannel < 0 || !hasList(measuredCounts))
            return []
        const ch = hoverChannel
        const value = transformValue(Number(measuredCounts[ch]))
        const lines = ["道址 " + ch, "能量 " + channelToEnergy(ch).toFixed(3) + " keV",
                       yAxisMode === "countRate" ? "计数率 " + formatReadoutValue(value) + " cps"
                                                 : "计数 " + formatReadoutValue(value)]
        const candidate = candidateFor(ch)
        if (candidate)
            lines.push("≈ " + candidate.symbol + " (" + candidate.energy.toFixed(2) + " keV)")
        return lines
    }

    function hitBoxAt(x, y) {
        const boxes = labelHitBoxes || []
        for (let i = boxes.length - 1; i >= 0; --i) {
            const b = boxes[i]
            if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1)
                return b
        }
        return null
    }

    // ---- Zoom and pan ---------------------------------------------------------------------------

    function setWindow(lo, width) {
        let w = Math.min(1, Math.max(0, width))
        let a = lo
        if (a < 0)
            a = 0
        if (a + w > 1)
            a = 1 - w
        viewMinFrac = a
        viewMaxFrac = a + w
    }

    function zoomAt(x, zoomIn) {
        const factor = zoomIn ? 0.8 : 1.25
        const f = Math.min(1, Math.max(0, (x - plotLeft) / plotWidth))
        const oldWidth = viewMaxFrac - viewMinFrac
        const anchor = viewMinFrac + f * oldWidth
        const newWidth = Math.min(1, Math.max(1 / Math.max(8, channelCountN()), oldWidth * factor))
        // The anchor stays under the pointer; once the width is clamped the window stays put.
        const applied = oldWidth > 0 ? newWidth / oldWidth : factor
        setWindow(anchor - (anchor - viewMinFrac) * applied, newWidth)
    }

    // ---- State ----------------------------------------------------------------------------------

    onMeasuredCountsChanged: {
        selectedPeakDetail = null
        resetView()
    }
    onOverlaySpectraChanged: resetView()
    onCalCToEChanged: resetView()
    onXAxisModeChanged: resetView()
    onYAxisModeChanged: canvas.requestPaint()
    onBackgroundCountsChanged: canvas.requestPaint()
    onFittedCountsChanged: canvas.requestPaint()
    onFitComponentsChanged: canvas.requestPaint()
    onMaxEnergyKevChanged: canvas.requestPaint()
    onFitUnreliableChanged: canvas.requestPaint()
    onChannelCountChanged: canvas.requestPaint()
    onHighlightChannelChanged: canvas.requestPaint()
    onSelectedElementSymbolChanged: canvas.requestPaint()
    onReducedChiSquareChanged: canvas.requestPaint()
    onHasFittedSpectrumChanged: canvas.requestPaint()
    onCalEToCChanged: canvas.requestPaint()
    onZoomEnabledChanged: canvas.requestPaint()
    onLiveTimeSecondsChanged: canvas.requestPaint()
    onViewMinFracChanged: canvas.requestPaint()
    onViewMaxFracChanged: canvas.requestPaint()
    onYManualCeilingChanged: canvas.requestPaint()
    onPeakLabelsChanged: canvas.requestPaint()

    // ---- Painting -------------------------------------------------------------------------------

    // The channel-to-pixel mappings of one painting as closures over plain numbers: the curve
    // loops call them for every visible channel, and reading the item's properties there would
    // cost more than the drawing.
    function mapper(win, yt) {
        const c = calCToE
        const calibrated = !!c && c.length >= 2
        const c0 = calibrated ? Number(c[0]) : 0
        const c1 = calibrated ? Number(c[1]) : maxEnergyKev / channelCountN()
        const c2 = calibrated && c.length > 2 ? Number(c[2]) : 0
        const left = plotLeft, top = plotTop, h = plotHeight
        const scale = plotWidth / win.span, dMin = win.min
        const rate = yAxisMode === "countRate" && liveTimeSeconds > 0 ? 1 / liveTimeSeconds : 1
        const yScale = rate / yt
        return {
            top: top, h: h, w: plotWidth, yScale: yScale,
            params: { left: left, dMin: dMin, scale: scale, c0: c0, c1: c1, c2: c2, energy: energyMode(),
                      top: top, h: h, yScale: yScale, w: plotWidth },
            x: energyMode() ? (ch => left + (c0 + c1 * ch + c2 * ch * ch - dMin) * scale)
                            : (ch => left + (ch - dMin) * scale),
            y: raw => {
                const f = raw * yScale
                return top + h - (f < 0 ? 0 : (f > 1 ? 1 : f)) * h
            }
        }
    }

    // The polyline of `values` (plus the background counts where `withBase`) through the channel
    // centres `lo`..`hi`, where channels sharing a pixel column are merged into its extremes. The
    // tracer walks the channels in C++: this loop ran for every channel of every curve.
    function tracePolyline(lo, hi, withBase, values) {
        return tracer.polyline(values, withBase, lo, hi)
    }

    function font(px, bold) {
        return (bold ? "bold " : "") + px + "px " + tokens.fontFamily + ", sans-serif"
    }

    // Setting the context's font resolves the family through the font database each time, which
    // costs more than the text: the font is set only when it changes within one painting.
    readonly property var fontInUse: ({ text: "" })
    function useFont(ctx, px, bold) {
        const text = font(px, bold)
        if (text !== fontInUse.text) {
            ctx.font = text
            fontInUse.text = text
        }
    }

    function componentCounts(component) {
        return component && component.counts ? component.counts : []
    }

    function paintChart(ctx) {
        const palette = tokens.palette
        const W = canvas.width
        const H = canvas.height
        const left = plotLeft
        const top = plotTop
        const w = plotWidth
        const h = plotHeight
        const win = domainWindow()
        const yt = yTop()
        ctx.reset()
        fontInUse.text = ""
        ctx.lineJoin = "round"
        ctx.lineCap = "butt"
        ctx.fillStyle = palette.surface
        ctx.fillRect(0, 0, W, H)

        // Grid, ticks and titles.
        useFont(ctx, 10, false)
        ctx.textAlign = "right"
        ctx.textBaseline = "middle"
        ctx.lineWidth = 1
        ctx.strokeStyle = palette.strokeSubtle
        ctx.fillStyle = palette.textFaint
        const ticks = yTicks(yt)
        for (const tick of ticks) {
            const y = yOfValue(tick.value, yt)
            if (y < top - 0.5 || y > top + h + 0.5)
                continue
            const gy = Math.round(y) + 0.5
            ctx.beginPath()
            ctx.moveTo(left, gy)
            ctx.lineTo(left + w, gy)
            ctx.stroke()
            ctx.fillText(tick.text, left - 8, y)
        }
        const xTexts = xTickTexts()
        ctx.textAlign = "center"
        ctx.textBaseline = "top"
        for (let i = 0; i <= 5; ++i) {
            const x = Math.round(left + w * i / 5) + 0.5
            ctx.beginPath()
            ctx.moveTo(x, top)
            ctx.lineTo(x, top + h)
            ctx.stroke()
            ctx.fillText(xTexts[i], left + w * i / 5, top + h + 6)
        }
        useFont(ctx, 11, false)
        ctx.fillStyle = palette.textBody
        ctx.textBaseline = "middle"
        ctx.fillText(energyMode() ? "能量（keV）" : "道址", left + w / 2, H - 15)
        ctx.save()
        ctx.translate(14, top + h / 2)
        ctx.rotate(-Math.PI / 2)
        ctx.fillText(yAxisMode === "counts" ? "计数" : "计数率（cps）", 0, 0)
        ctx.restore()

        const measured = measuredCounts || []
        let length = measured.length
        const overlays = overlaySpectra || []
        for (const o of overlays)
            if (o && o.counts)
                length = Math.max(length, o.counts.length)
        const boxes = []
        if (length === 0) {
            useFont(ctx, 11, false)
            ctx.fillStyle = palette.textFaint
            ctx.textAlign = "center"
            ctx.textBaseline = "middle"
            ctx.fillText(emptyHint, left + w / 2, top + h / 2)
            labelHitBoxes = boxes
            legendBox = null
            return
        }
        const lo = Math.max(0, Math.floor(channelOfDomain(win.min)))
        const hi = Math.min(length - 1, Math.ceil(channelOfDomain(win.max)))
        if (hi < lo) {
            labelHitBoxes = boxes
            legendBox = null
            return
        }

        ctx.save()
        ctx.beginPath()
        ctx.rect(left, top, w, h)
        ctx.clip()
        const m = mapper(win, yt)
        tracer.setMapping(m.params)
        tracer.setBase(backgroundCounts || [])
        const baseline = top + h

        // Measured spectrum: a step histogram whose bin edges go through the calibration.
        if (measured.length > 0) {
            const mhi = Math.min(hi, measured.length - 1)
            if (mhi >= lo) {
                // Bins narrower than a pixel merge into one column's extremes.
                const dense = (mhi - lo + 1) > m.w
                const outline = dense ? tracePolyline(lo, mhi, false, measured) : Traces.traceSteps(measured, lo, mhi, m)
                const x0 = dense ? m.x(lo) : m.x(lo - 0.5)
                const x1 = dense ? m.x(mhi) : outline.x[outline.x.length - 1]
                const gradient = ctx.createLinearGradient(0, top, 0, baseline)
                gradient.addColorStop(0, Qt.rgba(25 / 255, 118 / 255, 210 / 255, 0.45))
                gradient.addColorStop(1, Qt.rgba(25 / 255, 118 / 255, 210 / 255, 0.06))
                ctx.fillStyle = gradient
                Traces.fillTrace(ctx, outline, baseline, x0, x1)
                // The outline, without the closing edges.
                ctx.lineWidth = 1.6
                ctx.strokeStyle = palette.primary500
                Traces.strokeTrace(ctx, outline, false)
            }
        }

        const background = backgroundCounts || []
        if (background.length > 0) {
            const bhi = Math.min(hi, background.length - 1)
            if (bhi >= lo) {
                const trace = tracePolyline(lo, bhi, false, background)
                ctx.setLineDash([5, 4])
                ctx.lineWidth = 1.1
                ctx.strokeStyle = backgroundCurveColor
                Traces.strokeTrace(ctx, trace, true)
                ctx.setLineDash([])
            }
        }

        const components = fitComponents || []
        let selectedComponent = null
        for (const component of components) {
            if (!component)
                continue
            if (selectedElementSymbol !== "" && String(component.element) === selectedElementSymbol) {
                if (!selectedComponent)
                    selectedComponent = component
                continue
            }
            const counts = componentCounts(component)
            const chi = Math.min(hi, counts.length - 1)
            if (chi < lo)
                continue
            const trace = tracePolyline(lo, chi, true, counts)
            ctx.globalAlpha = 0.5
            ctx.setLineDash(component.synthesized ? [4, 3] : [])
            ctx.lineWidth = 1.1
            ctx.strokeStyle = component.color ? component.color : "#9CA3AF"
            Traces.strokeTrace(ctx, trace, !!component.synthesized)
            ctx.setLineDash([])
            ctx.globalAlpha = 1
        }

        const fitted = fittedCounts || []
        if (fitted.length > 0) {
            const fhi = Math.min(hi, fitted.length - 1)
            if (fhi >= lo) {
                const trace = tracePolyline(lo, fhi, false, fitted)
                ctx.lineWidth = 1.6
                ctx.strokeStyle = fitColor
                Traces.strokeTrace(ctx, trace, false)
            }
        }

        for (const overlay of overlays) {
            const counts = overlay && overlay.counts ? overlay.counts : []
            const ohi = Math.min(hi, counts.length - 1)
            if (ohi < lo)
                continue
            const trace = tracePolyline(lo, ohi, false, counts)
            ctx.lineWidth = 1.5
            ctx.strokeStyle = overlay.color ? overlay.color : "#64748B"
            Traces.strokeTrace(ctx, trace, false)
        }

        if (selectedComponent) {
            const counts = componentCounts(selectedComponent)
            const shi = Math.min(hi, counts.length - 1)
            if (shi >= lo) {
                const trace = tracePolyline(lo, shi, true, counts)
                ctx.save()
                ctx.fillStyle = Qt.rgba(1, 45 / 255, 149 / 255, 0.18)
                Traces.fillTrace(ctx, trace, baseline, m.x(lo), m.x(shi))
                ctx.restore()
                ctx.setLineDash(selectedComponent.synthesized ? [4, 3] : [])
                ctx.lineWidth = 2.8
                ctx.strokeStyle = emphasisColor
                Traces.strokeTrace(ctx, trace, !!selectedComponent.synthesized)
                ctx.setLineDash([])
            }
        }
        ctx.restore()

        const blocked = chromeBoxes()
        const legend = placeLegend(ctx, components, win, yt)
        if (legend) {
            paintLegend(ctx, components, legend)
            blocked.push(legend)
        }

        if (hasFittedSpectrum && fitted.length > 0) {
            const text = (fitUnreliable ? "拟合不可靠 χ²ᵥ = " : "拟合 χ²ᵥ = ") + Number(reducedChiSquare).toFixed(2)
            useFont(ctx, 11, false)
            ctx.textAlign = "right"
            ctx.textBaseline = "top"
            ctx.fillStyle = fitUnreliable ? palette.danger600 : fitColor
            ctx.fillText(text, left + w - 6, top + 4)
            blocked.push({ x0: left + w - 6 - ctx.measureText(text).width, x1: left + w - 6, y0: top + 4, y1: top + 19 })
        }

        if (highlightChannel >= 0) {
            const ch = Math.round(highlightChannel)
            const d = domainOfChannel(ch)
            if (d >= win.min && d <= win.max) {
                const x = xOfDomain(d, win)
                ctx.beginPath()
                ctx.moveTo(x, top)
                ctx.lineTo(x, top + h)
                ctx.setLineDash([4, 3])
                ctx.lineWidth = 1.4
                ctx.strokeStyle = highlightColor
                ctx.stroke()
                ctx.setLineDash([])
            }
        }

        paintLabels(ctx, win, yt, boxes, blocked)
    }

    // The chart's own controls over the plot (with a pixel to spare below): a label is never placed
    // beneath them. Whether each is shown is read from its own condition: `visible` reads false
    // while the page is still hidden, and the chart's first paint in the window comes then.
    function chromeBoxes() {
        const boxes = []
        for (const [item, shown] of [[fineTune, zoomEnabled], [zoomLockedBadge, !zoomEnabled], [legendButton, true]]) {
            if (shown)
                boxes.push({ x0: item.x, x1: item.x + item.width, y0: item.y, y1: item.y + item.height + 1 })
        }
        return boxes
    }

    // The y of the highest curve point (measured, fitted or overlaid) over the columns x0..x1.
    function dataTopIn(x0, x1, win, yt) {
        const c0 = Math.max(0, Math.floor(channelOfDomain(win.min + (x0 - plotLeft) / plotWidth * win.span)))
        const c1 = Math.ceil(channelOfDomain(win.min + (x1 - plotLeft) / plotWidth * win.span))
        let highest = 0
        for (const list of [measuredCounts, fittedCounts].concat((overlaySpectra || []).map(o => o ? o.counts : null))) {
            const n = list ? Math.min(c1, list.length - 1) : -1
            for (let ch = c0; ch <= n; ++ch)
                highest = Math.max(highest, Number(list[ch]) || 0)
        }
        return yOfValue(transformValue(highest), yt)
    }

    // The fit components' legend goes in the top corner the curves leave free (the left one, below
    // the Y buttons, when both are), so that it never hides a peak. Its box, or null without
    // components; kept in legendBox.
    function placeLegend(ctx, components, win, yt) {
        const shown = Math.min(12, components.length)
        let textWidth = 0
        for (let i = 0; i < shown; ++i) {
            const component = components[i] || {}
            useFont(ctx, 10, selectedElementSymbol !== "" && String(component.element) === selectedElementSymbol)
            textWidth = Math.max(textWidth, ctx.measureText(component.element === undefined ? "" : String(component.element)).width)
        }
        const width = 28 + textWidth, height = 13 * shown + 2
        const leftTop = plotTop + 1 + (zoomEnabled ? 64 : 0)
        const rightTop = legendButton.y + legendButton.height + 6
        const rightEdge = plotLeft + plotWidth - 2
        const candidates = shown === 0 ? [] : [
            { x0: plotLeft + 2, x1: plotLeft + 2 + width, y0: leftTop, y1: leftTop + height },
            { x0: rightEdge - width, x1: rightEdge, y0: rightTop, y1: rightTop + height }]
        for (const c of candidates)
            c.dataTop = dataTopIn(c.x0, c.x1, win, yt)
        legendBox = Layout.chooseLegendBox(candidates)
        return legendBox
    }

    function paintLegend(ctx, components, box) {
        ctx.textAlign = "left"
        ctx.textBaseline = "middle"
        for (let i = 0; i < Math.min(12, components.length); ++i) {
            const component = components[i] || {}
            const selected = selectedElementSymbol !== "" && String(component.element) === selectedElementSymbol
            const x = box.x0 + 4, y = box.y0 + 7 + 13 * i
            ctx.beginPath()
            ctx.moveTo(x, y)
            ctx.lineTo(x + 14, y)
            ctx.setLineDash(component.synthesized ? [4, 3] : [])
            ctx.lineWidth = selected ? 3.2 : 2
            ctx.strokeStyle = selected ? emphasisColor : (component.color ? component.color : "#9CA3AF")
            ctx.stroke()
            ctx.setLineDash([])
            useFont(ctx, 10, selected)
            ctx.fillStyle = selected ? emphasisColor : tokens.palette.textBody
            ctx.fillText(component.element === undefined ? "" : String(component.element), x + 18, y)
        }
    }

    // Labels are measured here and placed by the layout rules: the taller peak keeps its place,
    // the others stack above it with leader lines, and a label with no free row is left out.
    function paintLabels(ctx, win, yt, hitBoxes, blocked) {
        const palette = tokens.palette
        const measured = measuredCounts || []
        const entries = []
        for (const label of peakLabels || []) {
            if (!label)
                continue
            const ch = labelChannel(label)
            const d = domainOfChannel(ch)
            const text = PeakLabels.text(label)
            if (!(d >= win.min && d <= win.max) || text === "")
                continue
            const m = ch >= 0 && ch < measured.length ? Number(measured[ch]) : 0
            const raw = m > 0 ? m : present(label.counts) ? Number(label.counts) : present(label.y) ? Number(label.y) : 0
            const element = PeakLabels.element(label)
            const selected = element !== "" && element === selectedElementSymbol
            useFont(ctx, 11, selected)
            entries.push({ label: label, ch: ch, text: text, element: element, selected: selected,
                           x: xOfDomain(d, win), anchorY: yOfValue(transformValue(raw), yt),
                           width: ctx.measureText(text).width, weight: raw })
        }
        const placed = Layout.placeLabels(entries, { top: plotTop, bottom: plotTop + plotHeight }, blocked)
        for (let i = 0; i < entries.length; ++i) {
            const e = entries[i], box = placed[i]
            if (!box.shown)
                continue
            const unexpected = e.label.state === "unexpected"
            ctx.beginPath()
            ctx.moveTo(e.x, box.y1)
            ctx.lineTo(e.x, e.anchorY)
            ctx.lineWidth = 1
            ctx.strokeStyle = Qt.rgba(0xA7 / 255, 0xC9 / 255, 0xF6 / 255, 0.5)
            ctx.stroke()
            ctx.globalAlpha = 0.95
            ctx.fillStyle = palette.surface
            ctx.fillRect(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0)
            ctx.globalAlpha = 1
            ctx.strokeStyle = unexpected ? unexpectedColor : palette.stroke
            ctx.strokeRect(box.x0 + 0.5, box.y0 + 0.5, box.x1 - box.x0 - 1, box.y1 - box.y0 - 1)
            useFont(ctx, 11, e.selected)
            ctx.fillStyle = e.selected ? emphasisColor : (unexpected ? unexpectedColor : palette.textBody)
            ctx.textAlign = "center"
            ctx.textBaseline = "alphabetic"
            ctx.fillText(e.text, e.x, box.baseline)
            if (e.element !== "") {
                const fwhm = present(e.label.fwhmEv) ? Number(e.label.fwhmEv) : (present(e.label.fwhm) ? Number(e.label.fwhm) : 0)
                hitBoxes.push({ x0: box.x0, x1: box.x1, y0: box.y0, y1: box.y1, element: e.element,
                                detailChannel: e.ch, detailEnergy: labelEnergy(e.label), detailFwhm: fwhm,
                                detailLine: LineSeries.format(e.label.line), anchorX: e.x, anchorY: box.y0, text: e.text })
            }
        }
        labelHitBoxes = hitBoxes
    }

    SpectrumTracer {
        id: tracer
    }

    Canvas {
        id: canvas
        objectName: "qml-analysis-spectrum-canvas"
        x: 0
        y: 0
        width: root.width
        height: root.scrollBarShown ? Math.max(1, root.height - 14) : root.height
        onPaint: {
            root.paintChart(getContext("2d"))
            root.paintCount++
        }
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
    }

    MouseArea {
        id: pointer
        objectName: "qml-analysis-spectrum-pointer"
        anchors.fill: canvas
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        property real pressX: 0
        property real pressY: 0
        property real pressFrac: 0
        property real pressMin: 0
        property real pressMax: 1
        property bool dragging: false
        cursorShape: root.hoverOnLabel ? Qt.PointingHandCursor
                     : (pressed && root.zoomEnabled ? Qt.ClosedHandCursor : Qt.CrossCursor)

        function updateHover(x, y) {
            root.hoverSceneX = x
            root.hoverChannel = root.channelAtX(x)
            root.hoverActive = root.hoverChannel >= 0
            root.hoverOnLabel = root.hitBoxAt(x, y) !== null
        }

        onPressed: mouse => {
            pressX = mouse.x
            pressY = mouse.y
            pressFrac = (mouse.x - root.plotLeft) / root.plotWidth
            pressMin = root.viewMinFrac
            pressMax = root.viewMaxFrac
        }
        onPositionChanged: mouse => {
            if (pressed && root.zoomEnabled) {
                const frac = (mouse.x - root.plotLeft) / root.plotWidth
                const width = pressMax - pressMin
                root.setWindow(pressMin - (frac - pressFrac) * width, width)
            }
            updateHover(mouse.x, mouse.y)
        }
        onReleased: mouse => {
            if (Math.abs(mouse.x - pressX) + Math.abs(mouse.y - pressY) > 6)
                return
            const box = root.hitBoxAt(mouse.x, mouse.y)
            if (box) {
                root.selectedPeakDetail = box
                root.peakLabelClicked(box.element)
            } else {
                root.selectedPeakDetail = null
            }
        }
        onDoubleClicked: {
            if (root.zoomEnabled)
                root.resetView()
        }
        onExited: root.clearHover()
        onWheel: wheel => {
            if (!root.zoomEnabled)
                return
            const delta = wheel.angleDelta.y !== 0 ? wheel.angleDelta.y : wheel.angleDelta.x
            root.zoomAt(wheel.x, delta > 0)
        }
    }

    // Hover read-out: a line and a box, drawn over the canvas so that moving the pointer does not
    // repaint the spectrum.
    Rectangle {
        id: hoverLine
        objectName: "qml-analysis-spectrum-hover-line"
        visible: root.hoverLines.length > 0
        width: 1
        height: root.plotHeight
        y: root.plotTop
        x: {
            const win = root.domainWindow()
            const raw = root.hoverChannel >= 0 ? root.xOfDomain(root.domainOfChannel(root.hoverChannel), win) : 0
            return Math.max(root.plotLeft, Math.min(root.plotLeft + root.plotWidth - 1, Math.round(raw)))
        }
        color: root.tokens.palette.primary400
        opacity: 0.85
    }

    AnalysisSpectrumHoverReadout {
        id: hoverBox
        visible: hoverLine.visible
        tokens: root.tokens
        lines: root.hoverLines
        y: root.plotTop + 6
        x: {
            const right = hoverLine.x + 10
            if (right + width <= root.plotLeft + root.plotWidth)
                return right
            return Math.max(root.plotLeft, hoverLine.x - 10 - width)
        }
    }

    AnalysisSpectrumYFineTune {
        id: fineTune
        visible: root.zoomEnabled
        x: root.plotLeft + 2
        y: root.plotTop + 2
        tokens: root.tokens
        manualCeiling: root.yManualCeiling > 0
        onActionRequested: (action) => root.applyYFineTuneAction(action)
    }

    AnalysisSpectrumZoomLockedBadge {
        id: zoomLockedBadge
        visible: !root.zoomEnabled
        x: root.plotLeft + 2
        y: root.plotTop + 2
        tokens: root.tokens
    }

    AnalysisSpectrumLegend {
        id: legendButton
        x: root.width - 22 - width
        y: 40
        tokens: root.tokens
        open: root.legendOpen
        onToggled: root.legendOpen = !root.legendOpen
    }

    AnalysisSpectrumPeakDetailCard {
        id: detailCard
        tokens: root.tokens
        detail: root.selectedPeakDetail
        x: {
            if (!detail)
                return 0
            const plotRightEdge = root.plotLeft + root.plotWidth
            const right = detail.anchorX + 10
            if (right + width <= plotRightEdge)
                return right
            return Math.max(root.plotLeft, detail.anchorX - 10 - width)
        }
        y: detail ? Math.max(root.plotTop, detail.anchorY - 4 - height) : 0
        onCloseRequested: root.selectedPeakDetail = null
    }

    AnalysisSpectrumScrollBar {
        id: track
        visible: root.scrollBarShown
        x: root.plotLeft
        width: root.plotWidth
        y: root.height - 2 - height
        tokens: root.tokens
        viewMinFrac: root.viewMinFrac
        viewMaxFrac: root.viewMaxFrac
        onWindowMoved: (lo, hi) => {
            root.viewMinFrac = lo
            root.viewMaxFrac = hi
        }
    }
}
