pragma ComponentBehavior: Bound
import QtQuick
import TyxDesktop

// One spectrum of the report, drawn as steps with its element lines.
Canvas {
    id: chart
    objectName: "qml-report-spectrum-chart"
    required property var tokens
    property var measuredCounts: []
    property int channelCount: 0
    property real maxEnergyKev: InstrumentDefaults.maxEnergyKev
    property string xAxisMode: "energy"
    property var calCToE: []
    property var calEToC: []
    property var elementLines: []

    readonly property var counts: Array.isArray(measuredCounts) ? measuredCounts : []
    readonly property int effectiveChannelCount: channelCount > 0 ? channelCount : counts.length
    readonly property real leftMargin: Math.min(34, Math.max(1, width / 2))
    readonly property real topMargin: Math.min(14, Math.max(1, height / 2))
    readonly property real plotWidth: Math.max(1, width - leftMargin - 12)
    readonly property real plotHeight: Math.max(1, height - topMargin - 24)

    function font(px) { return px + "px " + tokens.fontFamily + ", sans-serif" }

    function channelToEnergy(ch) {
        const c = Array.isArray(calCToE) ? calCToE : []
        if (c.length >= 2)
            return Number(c[0]) + Number(c[1]) * ch + (c.length > 2 ? Number(c[2]) * ch * ch : 0)
        return ch * maxEnergyKev / Math.max(1, effectiveChannelCount)
    }

    function energyToChannel(e) {
        const c = Array.isArray(calEToC) ? calEToC : []
        if (c.length >= 2)
            return Number(c[0]) + Number(c[1]) * e + (c.length > 2 ? Number(c[2]) * e * e : 0)
        return maxEnergyKev > 0 ? e * Math.max(1, effectiveChannelCount) / maxEnergyKev : 0
    }

    function scaleLabel(value) {
        return value >= 1000 ? (Math.round(value / 100) / 10) + "k" : String(value)
    }

    function seriesText(series) {
        const s = String(series === undefined || series === null ? "" : series)
        const named = /^([KLMklm])(alpha|beta|gamma)(\d*)$/i.exec(s)
        if (named) {
            const greek = ({ alpha: "α", beta: "β", gamma: "γ" })[named[2].toLowerCase()]
            return named[1].toUpperCase() + "-" + greek + named[3]
        }
        const glyph = /^([A-Za-z])([αβγ])(\d*)$/.exec(s)
        if (glyph)
            return glyph[1] + "-" + glyph[2] + glyph[3]
        return s
    }

    function lineLabel(line) {
        const symbol = String(line.symbol === undefined || line.symbol === null ? "" : line.symbol)
        const series = seriesText(line.line)
        if (series.length === 0)
            return symbol
        if (symbol.length === 0)
            return series
        return symbol + " " + series
    }

    // The x of each element line drawn (for checks); NaN entries are lines skipped.
    function elementLineXs() {
        const lines = Array.isArray(elementLines) ? elementLines : []
        const n = effectiveChannelCount
        const xs = []
        for (const line of lines) {
            const energy = Number(line.energyKev)
            if (!(energy > 0))
                continue
            const ch = energyToChannel(energy)
            if (!(ch >= 0) || ch > n)
                continue
            xs.push(leftMargin + plotWidth * ch / Math.max(1, n))
        }
        return xs
    }

    onMeasuredCountsChanged: requestPaint()
    onAvailableChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onXAxisModeChanged: requestPaint()
    onCalCToEChanged: requestPaint()
    onElementLinesChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.fillStyle = "#FFFFFF"
        ctx.fillRect(0, 0, width, height)
        const p = tokens.palette
        if (counts.length === 0) {
            ctx.fillStyle = p.textFaint
            ctx.font = font(11)
            ctx.textAlign = "center"
            ctx.textBaseline = "middle"
            ctx.fillText("暂无谱图数据", width / 2, height / 2)
            return
        }
        const left = leftMargin, top = topMargin, w = plotWidth, h = plotHeight
        const n = counts.length
        const N = effectiveChannelCount
        let peak = 1
        for (const c of counts) {
            const v = Number(c)
            if (isFinite(v) && v > peak)
                peak = v
        }
        ctx.strokeStyle = p.stroke
        ctx.lineWidth = 1
        ctx.font = font(8)
        ctx.fillStyle = p.textFaint
        ctx.textAlign = "right"
        ctx.textBaseline = "middle"
        for (let g = 0; g <= 4; ++g) {
            const y = top + h * g / 4
            ctx.beginPath(); ctx.moveTo(left, y); ctx.lineTo(left + w, y); ctx.stroke()
            ctx.fillText(scaleLabel(Math.round(peak * (4 - g) / 4)), left - 5, y)
        }
        ctx.textAlign = "center"
        ctx.textBaseline = "top"
        for (let t = 0; t <= 5; ++t) {
            const x = left + w * t / 5
            ctx.beginPath(); ctx.moveTo(x, top); ctx.lineTo(x, top + h); ctx.stroke()
            const ch = N * t / 5
            const label = xAxisMode === "energy" ? channelToEnergy(ch).toFixed(1) : String(Math.round(ch))
            ctx.fillText(label, x, top + h + 6)
        }
        ctx.textAlign = "right"
        ctx.fillText(xAxisMode === "energy" ? "keV" : "道址", left + w, top + h + 14)

        function xAt(pos) { return left + w * pos / n }
        function yAt(v) {
            const value = Number(v)
            const f = isFinite(value) ? Math.max(0, Math.min(1, value / peak)) : 0
            return top + h - f * h
        }
        ctx.beginPath()
        ctx.moveTo(xAt(-0.5), top + h)
        for (let i = 0; i < n; ++i) {
            ctx.lineTo(xAt(i - 0.5), yAt(counts[i]))
            ctx.lineTo(xAt(i + 0.5), yAt(counts[i]))
        }
        ctx.lineTo(xAt(n - 0.5), top + h)
        ctx.closePath()
        ctx.fillStyle = "#331976D2"
        ctx.fill()
        ctx.beginPath()
        for (let i = 0; i < n; ++i) {
            if (i === 0)
                ctx.moveTo(xAt(i - 0.5), yAt(counts[i]))
            else
                ctx.lineTo(xAt(i - 0.5), yAt(counts[i]))
            ctx.lineTo(xAt(i + 0.5), yAt(counts[i]))
        }
        ctx.strokeStyle = p.primary500
        ctx.lineWidth = 1.4
        ctx.lineJoin = "round"
        ctx.stroke()

        const lines = Array.isArray(elementLines) ? elementLines : []
        ctx.font = font(8)
        ctx.textAlign = "center"
        ctx.textBaseline = "bottom"
        for (const line of lines) {
            const energy = Number(line.energyKev)
            if (!(energy > 0))
                continue
            const ch = energyToChannel(energy)
            if (!(ch >= 0) || ch > N)
                continue
            const x = left + w * ch / Math.max(1, N)
            ctx.strokeStyle = "#94A3B8"
            ctx.lineWidth = 0.8
            ctx.setLineDash([3, 2])
            ctx.beginPath(); ctx.moveTo(x, top); ctx.lineTo(x, top + h); ctx.stroke()
            ctx.setLineDash([])
            ctx.fillStyle = p.textBody
            ctx.fillText(lineLabel(line), x, top + 9)
        }
    }
}
