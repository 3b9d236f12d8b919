import QtQuick
import QtTest
import TyxDesktop

// The element distribution panel: colours, ramp, grids, pooling, the composite, flatness,
// legends, sections and the line trend.
TestCase {
    id: testCase
    name: "ElementDistribution"
    width: 800
    height: 800
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: panelComponent; AnalysisElementDistributionPanel {} }

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const item = qmlTestUtils.findByObjectName(root, name)
        verify(item, name)
        return item
    }

    // Pixels of a canvas inside the panel. TestCase.grabImage crops the window at the item's
    // position in its parent, so nested items are read from the grab of the panel.
    function canvasPixels(panel, canvas) {
        const image = grabImage(panel)
        const origin = canvas.mapToItem(panel, 0, 0)
        return { pixel: (x, y) => image.pixel(Math.floor(origin.x + x), Math.floor(origin.y + y)) }
    }

    function createPanel(properties) {
        return createTemporaryObject(panelComponent, testCase,
                                     Object.assign({ tokens: tokens, width: 420, height: 520 }, properties || {}))
    }

    function waitForMap(panel) {
        const canvas = find(panel, "qml-analysis-map-canvas")
        const before = panel.mapPaintCount
        canvas.requestPaint()
        tryVerify(() => panel.mapPaintCount > before, 3000)
        waitForRendering(panel)
        return canvas
    }

    // The fallback hash, computed independently: Java-style 31-multiplier over UTF-16 code units.
    function expectedFallback(key) {
        let h = 0
        for (let i = 0; i < key.length; ++i)
            h = (Math.imul(h, 31) + key.charCodeAt(i)) | 0
        return (h >>> 0) % 24
    }

    function test_colours_data() {
        return [
            { tag: "fixed Fe", key: "Fe", position: 5, colour: "#EAB308" },
            { tag: "Zn shares O's colour", key: "Zn", position: 0, colour: "#3B82F6" },
            { tag: "Na", key: "Na", position: 0, colour: "#F472B6" },
            { tag: "fallback W", key: "W", position: 3, index: expectedFallback("W") },
            { tag: "fallback long key", key: "Tungsten-Lalpha-selector", position: 9, index: expectedFallback("Tungsten-Lalpha-selector") },
            { tag: "fallback non-ASCII", key: "钨", position: 1, index: expectedFallback("钨") },
            { tag: "empty key by position", key: "", position: 26, index: 2 }
        ]
    }

    function test_colours(data) {
        const panel = createPanel()
        const colour = panel.colourFor(data.key, data.position)
        if (data.colour)
            compare(colour, data.colour)
        else
            compare(colour, panel.fallbackColours[data.index])
        // A key outside the table keeps its colour whatever its position.
        if (data.key !== "")
            compare(panel.colourFor(data.key, data.position + 7), colour)
    }

    function test_hash_known_values() {
        const panel = createPanel()
        // "W" is 87 -> 87 % 24 = 15; "Ag": 65*31 + 103 = 2118 -> 6.
        compare(panel.keyHash("W"), 87)
        compare(panel.keyHash("Ag"), 2118)
        // Wraps at 32 bits: a long key stays below 2^32.
        verify(panel.keyHash("ABCDEFGHIJKLMNOPQRSTUVWXYZ") < 4294967296)
        compare(panel.keyHash("ABCDEFGHIJKLMNOPQRSTUVWXYZ") % 24, expectedFallback("ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
    }

    function test_colour_keys_data() {
        return [
            { tag: "element", entry: { element: "Cr", selectorId: "x", displayName: "y" }, line: false, key: "Cr" },
            { tag: "selector", entry: { selectorId: "Ni-K", displayName: "y" }, line: false, key: "Ni-K" },
            { tag: "map without both", entry: { displayName: "Mo L" }, line: false, key: "" },
            { tag: "line falls to the name", entry: { displayName: "Mo L" }, line: true, key: "Mo L" }
        ]
    }

    function test_colour_keys(data) {
        compare(createPanel().colourKey(data.entry, data.line), data.key)
    }

    function test_ramp_data() {
        return [
            { tag: "black", t: 0, colour: "#EAB308", text: "#000000" },
            { tag: "below 0", t: -1, colour: "#EAB308", text: "#000000" },
            { tag: "half of 0.75", t: 0.375, colour: "#EAB308", text: "#755a04" },
            { tag: "element colour", t: 0.75, colour: "#EAB308", text: "#eab308" },
            { tag: "towards white", t: 0.875, colour: "#EAB308", text: "#f5d984" },
            { tag: "white", t: 1, colour: "#EAB308", text: "#ffffff" },
            { tag: "above 1", t: 3, colour: "#3B82F6", text: "#ffffff" }
        ]
    }

    function test_ramp(data) {
        compare(createPanel().ramp(data.t, data.colour), data.text)
    }

    function test_legend_numbers_data() {
        return [
            { tag: "250.6", v: 250.6, text: "251" }, { tag: "12.34", v: 12.34, text: "12.3" },
            { tag: "0.123", v: 0.123, text: "0.12" }, { tag: "infinite", v: Infinity, text: "0" },
            { tag: "NaN", v: NaN, text: "0" }, { tag: "-150.4", v: -150.4, text: "-150" }, { tag: "1", v: 1, text: "1.0" }
        ]
    }

    function test_legend_numbers(data) {
        compare(createPanel().legendNumber(data.v), data.text)
    }

    function test_grid_sizes_data() {
        return [
            { tag: "10 values", entry: { values: new Array(10).fill(1) }, size: [4, 3] },
            { tag: "given", entry: { values: new Array(12).fill(1), width: 6, height: 2 }, size: [6, 2] },
            { tag: "width only", entry: { values: new Array(10).fill(1), width: 5 }, size: [5, 2] },
            { tag: "no values", entry: { values: [] }, size: [1, 1] },
            { tag: "negative ignored", entry: { values: new Array(9).fill(1), width: -3, height: 0 }, size: [3, 3] }
        ]
    }

    function test_grid_sizes(data) {
        const grid = createPanel().gridSize(data.entry)
        compare([grid.width, grid.height], data.size)
    }

    function test_ranges() {
        const panel = createPanel()
        const r = panel.rangeOf({ values: [3, 9, -1] })
        compare([r.min, r.max], [-1, 9])
        const given = panel.rangeOf({ values: [3, 9], minValue: 0, maxValue: 20 })
        compare([given.min, given.max], [0, 20])
        const nulls = panel.rangeOf({ values: [3, 9], minValue: null, maxValue: null })
        compare([nulls.min, nulls.max], [3, 9])
        const empty = panel.rangeOf({ values: [] })
        compare([empty.min, empty.max], [0, 1])
    }

    // A 10-value map: 4 x 3 with its two last cells black; the canvas is sampled at cell centres.
    function test_ten_values_two_black_cells() {
        const panel = createPanel({ width: 420, height: 520,
                                    elementMaps: [{ element: "Fe", values: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10] }] })
        const canvas = waitForMap(panel)
        const rect = panel.fittedRect(4, 3, canvas.width, canvas.height)
        const out = panel.outputGrid({ width: 4, height: 3 }, rect)
        compare([out.width, out.height], [4, 3])
        const image = canvasPixels(panel, canvas)
        const centre = (cx, cy) => image.pixel(Math.floor(rect.x + (cx + 0.5) * rect.width / 4),
                                               Math.floor(rect.y + (cy + 0.5) * rect.height / 3))
        verify(Qt.colorEqual(centre(2, 2), "#000000"), String(centre(2, 2)))
        verify(Qt.colorEqual(centre(3, 2), "#000000"), String(centre(3, 2)))
        // The first cell is 1, the minimum: black too; the tenth is the maximum: white.
        verify(Qt.colorEqual(centre(0, 0), "#000000"))
        verify(Qt.colorEqual(centre(1, 2), "#ffffff"), String(centre(1, 2)))
        // 5 of 1..10: t = 4/9, below 0.75: the colour scaled.
        verify(Qt.colorEqual(centre(0, 1), panel.ramp(4 / 9, "#EAB308")), String(centre(0, 1)))
    }

    // 398 cells wide in a canvas about 300 px wide: one bright cell survives the pooling.
    function test_max_pooling_keeps_a_bright_cell() {
        const w = 398, h = 100
        const values = new Array(w * h).fill(0)
        values[50 * w + 201] = 500
        const panel = createPanel({ width: 316, height: 520,
                                    elementMaps: [{ element: "Ni", width: w, height: h, values: values }] })
        const canvas = waitForMap(panel)
        compare(canvas.width, 316 - 24 - 16)
        const rect = panel.fittedRect(w, h, canvas.width, canvas.height)
        const out = panel.outputGrid({ width: w, height: h }, rect)
        compare(out.width, 276)
        const ox = Math.floor(201 * out.width / w)
        const oy = Math.floor(50 * out.height / h)
        // Everything in the drawing is black but the pooled bright cell, about a pixel in size.
        const image = grabImage(panel)
        const origin = canvas.mapToItem(panel, rect.x, rect.y)
        const lit = []
        for (let y = Math.ceil(origin.y) + 1; y < origin.y + rect.height - 1; ++y)
            for (let x = Math.ceil(origin.x) + 1; x < origin.x + rect.width - 1; ++x)
                if (image.pixel(x, y).r > 0.5)
                    lit.push([x, y])
        verify(lit.length >= 1 && lit.length <= 4, JSON.stringify(lit))
        const expectedX = origin.x + (ox + 0.5) * rect.width / out.width
        const expectedY = origin.y + (oy + 0.5) * rect.height / out.height
        verify(lit.every(p => Math.abs(p[0] - expectedX) <= 2 && Math.abs(p[1] - expectedY) <= 2),
               JSON.stringify(lit) + " vs " + expectedX + "," + expectedY)
    }

    function mapOf(element, values, extra) {
        return Object.assign({ element: element, selectorId: element + "-K", displayName: element + " K", width: 4, height: 4,
                               values: values }, extra || {})
    }

    function composite(extra) {
        return Object.assign({ selectorId: "ALL", displayName: "全部", width: 4, height: 4, values: new Array(16).fill(1) }, extra || {})
    }

    function test_composite_elements() {
        const ka = mapOf("Ni", [0, 0, 0, 90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], { selectorId: "Ni-Ka", displayName: "Ni Kα" })
        const kb = mapOf("Ni", [0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], { selectorId: "Ni-Kb", displayName: "Ni Kβ" })
        const fe = mapOf("Fe", new Array(16).fill(5).map((v, i) => i === 5 ? 50 : v))
        const empty = mapOf("Cr", [])
        const panel = createPanel({ elementMaps: [composite(), kb, fe, ka, empty, composite({ renderMode: "composite", selectorId: "x" })] })
        verify(panel.selectedMapIsComposite)
        const elements = panel.compositeEntries
        compare(elements.length, 2)
        compare(elements[0].displayName, "Ni Kα")
        compare(elements[1].element, "Fe")
        const legend = find(panel, "qml-analysis-map-composite-legend")
        verify(legend.visible)
        compare(find(panel, "qml-analysis-map-composite-legend-item-0").name, "Ni Kα")
        compare(find(panel, "qml-analysis-map-composite-legend-item-0").swatchColour, "#EC4899")
        verify(!find(panel, "qml-analysis-map-single-legend").visible)
    }

    // Contrast gate and tint: an enriched element keeps its contrast; a uniform one is 0.16 of its
    // colour everywhere; cells with no signal keep the dark backdrop.
    function test_composite_pixels() {
        const ni = new Array(16).fill(0)
        ni[0] = 100                                          // mean 6.25: contrast 0.94, gate 1
        const si = new Array(16).fill(40)                    // contrast 0: gate 0, tint 0.16
        const cr = new Array(16).fill(0)                     // all zero: skipped (max not above 0)
        const panel = createPanel({ width: 420, height: 520,
                                    elementMaps: [composite(), mapOf("Ni", ni), mapOf("Si", si), mapOf("Cr", cr)] })
        const canvas = waitForMap(panel)
        const rect = panel.fittedRect(4, 4, canvas.width, canvas.height)
        const image = canvasPixels(panel, canvas)
        const centre = (cx, cy) => image.pixel(Math.floor(rect.x + (cx + 0.5) * rect.width / 4),
                                               Math.floor(rect.y + (cy + 0.5) * rect.height / 4))
        // Cell 0: Ni at full (#EC4899) against Si's tint: per channel the greater.
        const si16 = [0x22 * 0.16, 0xC5 * 0.16, 0x5E * 0.16].map(Math.round)
        const expected0 = Qt.rgba(0xEC / 255, Math.max(0x48, si16[1]) / 255, 0x99 / 255, 1)
        verify(Qt.colorEqual(centre(0, 0), expected0), String(centre(0, 0)) + " vs " + expected0)
        // Elsewhere: the faint constant tint of Si.
        const tint = Qt.rgba(si16[0] / 255, si16[1] / 255, si16[2] / 255, 1)
        verify(Qt.colorEqual(centre(2, 3), tint), String(centre(2, 3)) + " vs " + tint)
        verify(Qt.colorEqual(centre(1, 1), tint))
    }

    function test_composite_backdrop_and_clearing() {
        // Only Fe, lit in one cell: the others show the backdrop.
        const fe = new Array(16).fill(0)
        fe[15] = 10
        const panel = createPanel({ elementMaps: [composite(), mapOf("Fe", fe)] })
        const canvas = waitForMap(panel)
        const rect = panel.fittedRect(4, 4, canvas.width, canvas.height)
        let image = canvasPixels(panel, canvas)
        const at = (img, cx, cy) => img.pixel(Math.floor(rect.x + (cx + 0.5) * rect.width / 4),
                                              Math.floor(rect.y + (cy + 0.5) * rect.height / 4))
        verify(Qt.colorEqual(at(image, 0, 0), "#0B1220"), String(at(image, 0, 0)))
        verify(Qt.colorEqual(at(image, 3, 3), "#EAB308"), String(at(image, 3, 3)))
        // Nothing lit: the rectangle is cleared, the frame shows through.
        panel.elementMaps = [composite(), mapOf("Fe", new Array(16).fill(0)), mapOf("Ni", new Array(16).fill(-2))]
        waitForMap(panel)
        image = canvasPixels(panel, canvas)
        const middle = image.pixel(rect.x + rect.width / 2, rect.y + rect.height / 2)
        verify(Qt.colorEqual(middle, tokens.palette.neutral50), String(middle))
        verify(panel.selectedMapIsFlat)
        compare(find(panel, "qml-analysis-map-empty").text, "信号过低或分布均匀，无可见空间差异")
    }

    // A composite element with its own, smaller grid: its cells land proportionally.
    function test_composite_element_own_grid() {
        const coarse = mapOf("Cu", [0, 0, 0, 80], { width: 2, height: 2 })
        const panel = createPanel({ elementMaps: [composite(), coarse] })
        const canvas = waitForMap(panel)
        const rect = panel.fittedRect(4, 4, canvas.width, canvas.height)
        const image = canvasPixels(panel, canvas)
        const at = (cx, cy) => image.pixel(Math.floor(rect.x + (cx + 0.5) * rect.width / 4),
                                           Math.floor(rect.y + (cy + 0.5) * rect.height / 4))
        // Its cell (1, 1) falls into output cell (2, 2); nothing spreads.
        verify(Qt.colorEqual(at(2, 2), "#06B6D4"), String(at(2, 2)))
        verify(Qt.colorEqual(at(3, 3), "#0B1220"), String(at(3, 3)))
        verify(Qt.colorEqual(at(0, 0), "#0B1220"))
    }

    function test_flatness_and_legends_data() {
        return [
            { tag: "all equal", maps: [{ element: "Fe", values: [3, 3, 3, 3] }], flat: true, single: false },
            { tag: "range override makes it flat", maps: [{ element: "Fe", values: [1, 9], minValue: 5, maxValue: 5 }], flat: true, single: false },
            { tag: "single", maps: [{ element: "Fe", unit: "", values: [0.05, 250.6] }], flat: false, single: true,
              min: "0.05", max: "251 cps" },
            { tag: "unit", maps: [{ element: "Fe", unit: "counts", values: [1, 12.34] }], flat: false, single: true,
              min: "1.0", max: "12.3 counts" },
            { tag: "uniform composite", maps: [composite(), mapOf("Si", new Array(16).fill(4))], flat: true, single: false }
        ]
    }

    function test_flatness_and_legends(data) {
        const panel = createPanel({ elementMaps: data.maps })
        compare(panel.selectedMapIsFlat, data.flat)
        compare(find(panel, "qml-analysis-map-empty").visible, data.flat)
        compare(find(panel, "qml-analysis-map-zoom-buttons").visible, !data.flat)
        compare(find(panel, "qml-analysis-map-single-legend").visible, data.single)
        if (data.flat)
            verify(!find(panel, "qml-analysis-map-composite-legend").visible)
        if (data.single) {
            compare(find(panel, "qml-analysis-map-legend-min").text, data.min)
            compare(find(panel, "qml-analysis-map-legend-max").text, data.max)
        }
    }

    function test_legend_strip() {
        const panel = createPanel({ elementMaps: [{ element: "Cu", values: [0, 1] }] })
        waitForRendering(panel)
        const strip = find(panel, "qml-analysis-map-legend-strip")
        const swatches = []
        for (let i = 0; i < strip.children.length; ++i)
            if (strip.children[i].color !== undefined)
                swatches.push(strip.children[i])
        compare(swatches.length, 32)
        verify(Qt.colorEqual(swatches[0].color, "#000000"))
        verify(Qt.colorEqual(swatches[31].color, "#ffffff"))
        verify(Qt.colorEqual(swatches[10].color, panel.ramp(10 / 31, "#06B6D4")))
        compare(swatches[0].height, 8)
        fuzzyCompare(swatches[0].width, strip.width / 32, 1e-9)
    }

    function test_sections_data() {
        const line = { element: "Fe", values: [1, 2, 3] }
        const map = { element: "Fe", values: [1, 2, 3, 4] }
        return [
            { tag: "empty", lines: [], maps: [], lineShown: true, mapShown: true, counts: "0 条趋势 / 0 张热力图",
              lineEmpty: true, mapEmpty: "暂无面采集元素热力图" },
            { tag: "only lines", lines: [line, line], maps: [], lineShown: true, mapShown: false, counts: "2 条趋势 / 0 张热力图",
              lineEmpty: false },
            { tag: "only maps", lines: [], maps: [map], lineShown: false, mapShown: true, counts: "0 条趋势 / 1 张热力图" },
            { tag: "both", lines: [line], maps: [map, map, map], lineShown: true, mapShown: true, counts: "1 条趋势 / 3 张热力图",
              lineEmpty: false }
        ]
    }

    function test_sections(data) {
        const panel = createPanel({ width: 420, height: 600, lineDistributions: data.lines, elementMaps: data.maps })
        waitForRendering(panel)
        const lineSection = find(panel, "qml-analysis-line-trend-section")
        const mapSection = find(panel, "qml-analysis-map-section")
        compare(lineSection.visible, data.lineShown)
        compare(mapSection.visible, data.mapShown)
        compare(find(panel, "qml-analysis-distribution-counts").text, data.counts)
        if (data.lineEmpty !== undefined)
            compare(find(panel, "qml-analysis-line-trend-empty").visible, data.lineEmpty)
        if (data.mapEmpty)
            compare(find(panel, "qml-analysis-map-empty").text, data.mapEmpty)
        // Heights: lines alone take the panel; maps get 220 preferred and grow.
        if (data.lineShown && !data.mapShown)
            verify(lineSection.height > 400, String(lineSection.height))
        if (data.lineShown && data.mapShown && data.maps.length > 0) {
            compare(lineSection.height, 96)
            verify(mapSection.height >= 220)
        }
        if (data.tag === "empty")
            compare(mapSection.height, 150)
        compare(find(panel, "qml-analysis-line-trend-combo").visible, data.lines.length >= 2)
        compare(find(panel, "qml-analysis-map-combo").visible, data.maps.length >= 2)
    }

    function test_unit_badge() {
        const panel = createPanel({ lineDistributions: [{ element: "Fe", values: [1, 2] }] })
        const badge = find(panel, "qml-analysis-line-trend-unit-badge")
        verify(badge.visible)
        compare(badge.text, "净强度 cps")
        panel.lineDistributions = [{ element: "Fe", unit: "counts", values: [1, 2] }]
        compare(badge.text, "净强度 counts")
        panel.lineDistributions = []
        verify(!badge.visible)
    }

    function test_selection_clamps_and_zoom_resets() {
        const maps = [{ element: "Fe", width: 2, height: 2, values: [0, 1, 2, 3] },
                      { element: "Ni", width: 2, height: 2, values: [0, 1, 2, 3] }]
        const panel = createPanel({ elementMaps: maps, selectedMapIndex: 1,
                                    lineDistributions: [{ values: [1] }, { values: [2] }, { values: [3] }], selectedLineIndex: 2 })
        waitForMap(panel)
        compare(panel.selectedMap.element, "Ni")
        mouseClick(find(panel, "qml-analysis-map-zoom-in"))
        verify(panel.mapCellZoom > 0)
        const fitted = panel.fittedZoom()
        fuzzyCompare(panel.mapCellZoom, fitted * 1.5, 1e-9)
        mouseClick(find(panel, "qml-analysis-map-zoom-out"))
        compare(panel.mapCellZoom, -1)
        // Capped at 2500 px per side.
        for (let i = 0; i < 40; ++i)
            panel.zoomStep("in")
        fuzzyCompare(panel.mapCellZoom, 1250, 1e-9)
        mouseClick(find(panel, "qml-analysis-map-zoom-fit"))
        compare(panel.mapCellZoom, -1)
        panel.zoomStep("in")
        panel.selectedMapIndex = 0
        compare(panel.mapCellZoom, -1)
        panel.zoomStep("in")
        panel.elementMaps = [maps[0]]
        compare(panel.mapCellZoom, -1)
        compare(panel.selectedMapIndex, 0)
        panel.lineDistributions = [{ values: [1] }]
        compare(panel.selectedLineIndex, 0)
        panel.lineDistributions = []
        compare(panel.selectedLineIndex, 0)
        compare(panel.selectedLine, null)
    }

    function test_combo_sets_the_index() {
        const panel = createPanel({ elementMaps: [{ displayName: "Fe 图", values: [0, 1] }, { selectorId: "ALL", values: [1] },
                                                  { elementSymbol: "Cu", values: [0, 1] }, { values: [0, 1] }] })
        const combo = find(panel, "qml-analysis-map-combo")
        compare([combo.textAt(0), combo.textAt(1), combo.textAt(2), combo.textAt(3)], ["Fe 图", "全部元素", "Cu", "未命名"])
        combo.activated(2)
        compare(panel.selectedMapIndex, 2)
    }

    // The trend: a single value in the middle, equal values along the bottom axis.
    function test_line_trend_data() {
        return [
            { tag: "single value", values: [7], at: w => w / 2, nowhere: w => w / 4 },
            { tag: "equal values", values: [4, 4, 4, 4], at: w => w / 3 }
        ]
    }

    function test_line_trend(data) {
        const panel = createPanel({ width: 420, height: 400, lineDistributions: [{ element: "Fe", values: data.values }] })
        const canvas = find(panel, "qml-analysis-line-trend-canvas")
        tryVerify(() => canvas.available)
        waitForRendering(panel)
        wait(50)
        const image = canvasPixels(panel, canvas)
        const x = Math.round(data.at(canvas.width))
        const bottom = canvas.height - 16
        let yellowRows = []
        for (let y = 0; y < canvas.height; ++y) {
            const c = image.pixel(x, y)
            if (c.r > 0.8 && c.g > 0.6 && c.b < 0.3)
                yellowRows.push(y)
        }
        verify(yellowRows.length > 0, "no curve at x " + x)
        // Equal values normalise to 0: on the bottom axis.
        verify(yellowRows.every(y => Math.abs(y - bottom) <= 2), String(yellowRows))
        if (data.nowhere) {
            const away = Math.round(data.nowhere(canvas.width))
            for (let y = 0; y < canvas.height; ++y) {
                const c = image.pixel(away, y)
                verify(!(c.r > 0.8 && c.g > 0.6 && c.b < 0.3), "curve at " + away + "," + y)
            }
        }
    }
}
