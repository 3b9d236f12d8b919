import QtQuick
import QtTest
import TyxDesktop

// The report preview and its three blocks on their own.
TestCase {
    id: testCase
    name: "ReportPreview"
    width: 900
    height: 800
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: previewComponent; ReportPreviewPanel {} }
    Component { id: chartComponent; ReportSpectrumChart {} }
    Component { id: mapComponent; ReportElementMapGrid {} }
    Component { id: tableComponent; ReportElementTable {} }
    Component { id: spyComponent; SignalSpy {} }

    readonly property var allSections: ["cover", "sample", "conditions", "image", "spectrum", "elements", "map",
                                        "conclusion", "notes"].map(id => ({ id: id, checked: true }))

    function init() {
        failOnWarning(/.*/)
    }

    function makePreview(props) {
        const preview = createTemporaryObject(previewComponent, testCase,
            Object.assign({ tokens: tokens, width: testCase.width, height: testCase.height }, props || {}))
        verify(preview)
        waitForRendering(preview)
        return preview
    }

    function test_sheet_zoom_and_fit_width() {
        const preview = makePreview({ zoomPercent: 60 })
        const sheet = qmlTestUtils.findByObjectName(preview, "qml-report-preview-page")
        compare([sheet.width, sheet.height], [674, 848])
        fuzzyCompare(sheet.width * sheet.scale, 404.4, 0.01)
        compare(sheet.transformOrigin, Item.Top)
        compare(sheet.y, 16)
        const spy = spyComponent.createObject(testCase, { target: preview, signalName: "zoomRequested" })
        mouseClick(qmlTestUtils.findByObjectName(preview, "qml-report-preview-zoom-out"))
        compare(spy.signalArguments[0][0], 50)
        // The scroll area is the panel's width: 714 px gives 100.
        preview.width = 714
        mouseClick(qmlTestUtils.findByObjectName(preview, "qml-report-preview-fit-width"))
        compare(spy.signalArguments[1][0], 100)
        spy.destroy()
    }

    function test_page_requests() {
        const preview = makePreview({ currentPage: 2, totalPages: 3 })
        compare(qmlTestUtils.findByObjectName(preview, "qml-report-preview-page-text").text, "2 / 3")
        const pages = spyComponent.createObject(testCase, { target: preview, signalName: "pageRequested" })
        const setup = spyComponent.createObject(testCase, { target: preview, signalName: "pageSetupRequested" })
        mouseClick(qmlTestUtils.findByObjectName(preview, "qml-report-preview-prev-page"))
        mouseClick(qmlTestUtils.findByObjectName(preview, "qml-report-preview-next-page"))
        mouseClick(qmlTestUtils.findByObjectName(preview, "qml-report-preview-page-setup"))
        compare([pages.signalArguments[0][0], pages.signalArguments[1][0]], [1, 3])
        compare(setup.count, 1)
        pages.destroy()
        setup.destroy()
    }

    function test_numbering_header_and_hint() {
        const preview = makePreview({ sections: allSections, pageSectionIds: [] })
        verify(qmlTestUtils.findByObjectName(preview, "qml-report-preview-title").visible)
        verify(qmlTestUtils.findByObjectName(preview, "qml-report-preview-empty-hint").visible)
        compare(qmlTestUtils.findByObjectName(preview, "qml-report-preview-empty-hint").text, "请在左侧勾选要包含的报告内容")
        verify(!qmlTestUtils.findByObjectName(preview, "qml-report-preview-sample").visible)
        preview.pageSectionIds = ["sample", "conditions", "image", "spectrum", "elements", "map", "conclusion", "notes"]
        preview.objectElementTables = [{ name: "点1", rows: [], quantMethodStatement: "" }]
        preview.objectDistributions = [{ name: "点1", lineDistributions: [], elementMaps: [], emptyText: "x" }]
        preview.pageTableIndices = [0]
        preview.pageMapIndices = [0, 5]
        verify(!qmlTestUtils.findByObjectName(preview, "qml-report-preview-empty-hint").visible)
        const titles = []
        const collect = item => {
            if (!item)
                return
            if (item.font && item.text !== undefined && item.font.bold && item.font.pixelSize === 13 && item.visible)
                titles.push(item.text)
            for (let i = 0; i < (item.children ? item.children.length : 0); ++i)
                collect(item.children[i])
        }
        collect(qmlTestUtils.findByObjectName(preview, "qml-report-preview-page"))
        compare(titles, ["1. 样品信息", "2. 分析条件", "3. 采集位置图像", "4. 谱图与结果", "5. 元素含量表（点1）",
                         "6. 元素分布图（点1）", "7. 结论", "8. 备注"])
        compare(qmlTestUtils.findByObjectName(preview, "qml-report-preview-conclusion").text, "—")
        // An unchecked section stays hidden although the page lists it.
        preview.sections = allSections.map(s => Object.assign({}, s, { checked: s.id !== "sample" }))
        verify(!qmlTestUtils.findByObjectName(preview, "qml-report-preview-sample").visible)
    }

    // An object's live and real time under its chart, in the height the pagination gives it.
    function test_spectrum_caption() {
        const spectrum = caption => ({ name: "点1", counts: [1, 5, 1], channelCount: 3, caption: caption })
        const preview = makePreview({ sections: allSections, pageSectionIds: ["spectrum"], pageSpectrumIndices: [0],
                                      objectSpectra: [spectrum("Live Time 44 s · 实际时间 50.25 s")] })
        let caption = qmlTestUtils.findByObjectName(preview, "qml-report-preview-spectrum-caption")
        verify(caption.visible)
        compare(caption.text, "Live Time 44 s · 实际时间 50.25 s")
        waitForItemPolished(caption.parent)
        const captioned = caption.parent.height
        preview.objectSpectra = [spectrum("")]
        caption = qmlTestUtils.findByObjectName(preview, "qml-report-preview-spectrum-caption")
        verify(!caption.visible)
        waitForItemPolished(caption.parent)
        compare(captioned - caption.parent.height, preview.spectrumCaptionHeight)
    }

    // Every sample row shows: the table grows with its rows and the next section starts below it.
    function test_sample_table_holds_every_row() {
        const rows = []
        for (let i = 0; i < 8; ++i)
            rows.push({ label: "项" + i, value: "值" + i })
        const preview = makePreview({ sections: allSections, pageSectionIds: ["sample", "conditions"], sampleInfoRows: rows })
        const table = qmlTestUtils.findByObjectName(preview, "qml-report-preview-sample-table")
        tryCompare(table, "height", 4 * 26 + 20)
        const conditions = qmlTestUtils.findByObjectName(preview, "qml-report-preview-conditions")
        const sheet = qmlTestUtils.findByObjectName(preview, "qml-report-preview-page")
        verify(conditions.mapToItem(sheet, 0, 0).y >= table.mapToItem(sheet, 0, table.height).y)
        preview.sampleInfoRows = rows.slice(0, 3)
        tryCompare(table, "height", 78)  // the layout settles on its next polish
    }

    function test_no_project_gate() {
        const preview = makePreview({ hasProject: false })
        const gate = qmlTestUtils.findByObjectName(preview, "qml-report-no-project-gate")
        verify(gate.visible)
        const sheet = qmlTestUtils.findByObjectName(preview, "qml-report-preview-page")
        compare([gate.width, gate.height], [sheet.width, sheet.height])
        preview.hasProject = true
        verify(!gate.visible)
    }

    // Steps: two neighbouring channels with different heights meet in a riser, not a slope.
    function test_spectrum_steps() {
        const chart = createTemporaryObject(chartComponent, testCase,
            { tokens: tokens, width: 246, height: 138, measuredCounts: [0, 100, 0, 50], channelCount: 4 })
        waitForRendering(chart)
        tryVerify(() => chart.available)
        const image = grabImage(chart)
        // Plot: x from 34 to 234 (200 wide, 50 per channel), y from 14 to 114. Channel 1 spans
        // positions 0.5 to 1.5: x 59 to 109, full height; channel 3 spans 159 to 209 at half height.
        const fill = Qt.rgba(0x19 / 255, 0x76 / 255, 0xD2 / 255, 0.2)
        const inside = image.pixel(84, 90)
        verify(inside.b > inside.r, "inside channel 1 " + inside)
        // Just right of channel 1's riser (x 109): channel 2 is empty, so white.
        const outside = image.pixel(120, 90)
        verify(Qt.colorEqual(outside, "#FFFFFF"), "channel 2 " + outside)
        // Channel 3 reaches only half height: above it white, below it filled.
        verify(Qt.colorEqual(image.pixel(184, 40), "#FFFFFF"))
        verify(image.pixel(184, 100).b > image.pixel(184, 100).r)
    }

    function test_spectrum_element_lines() {
        const counts = []
        for (let i = 0; i < 2048; ++i)
            counts.push(5)
        const chart = createTemporaryObject(chartComponent, testCase,
            { tokens: tokens, width: 246, height: 138, measuredCounts: counts, channelCount: 0, maxEnergyKev: 20,
              elementLines: [{ symbol: "Fe", line: "Kalpha", energyKev: 10 }, { symbol: "U", line: "", energyKev: 25 },
                             { symbol: "O", line: "", energyKev: 0 }] })
        compare(chart.effectiveChannelCount, 2048)
        // 10 keV of 20 on 2048 channels: the middle of the plot; 25 keV lies beyond N.
        compare(chart.elementLineXs(), [34 + 100])
        compare(chart.lineLabel({ symbol: "Fe", line: "Lalpha" }), "Fe L-α")
        compare(chart.lineLabel({ symbol: "Fe", line: "kbeta2" }), "Fe K-β2")
        compare(chart.lineLabel({ symbol: "", line: "Kα1" }), "K-α1")
        compare(chart.lineLabel({ symbol: "Fe", line: "" }), "Fe")
        compare(chart.lineLabel({ symbol: "Fe", line: "Ka" }), "Fe Ka")
        compare(chart.scaleLabel(1500), "1.5k")
        compare(chart.scaleLabel(999), "999")
        chart.calEToC = [0, 300]
        // 10 keV is channel 3000, beyond 2048: not drawn.
        compare(chart.elementLineXs(), [])
    }

    function test_map_grid_blocks_and_ramp() {
        const values = []
        for (let i = 0; i < 257 * 257; ++i)
            values.push(i === 0 ? 10 : 0)
        const grid = createTemporaryObject(mapComponent, testCase,
            { tokens: tokens, width: 300, height: 200,
              elementMaps: [{ displayName: "Fe 分布", width: 257, height: 257, values: values }, { displayName: "second" }],
              lineDistributions: [{ elementSymbol: "O", values: [1, 2] }] })
        const layout = grid.mapLayout(grid.elementMaps[0])
        compare([layout.strideX, layout.strideY, layout.across, layout.down], [3, 3, 86, 86])
        compare(qmlTestUtils.findByObjectName(grid, "qml-report-map-title").text, "Fe 分布")
        verify(qmlTestUtils.findByObjectName(grid, "qml-report-map-canvas").visible)
        verify(!qmlTestUtils.findByObjectName(grid, "qml-report-line-canvas").visible)
        verify(Qt.colorEqual(grid.ramp(0), "#2563EB"))
        verify(Qt.colorEqual(grid.ramp(1), "#FFBF2C"))
        waitForRendering(grid)
        const canvas = qmlTestUtils.findByObjectName(grid, "qml-report-map-canvas")
        tryVerify(() => canvas.available)
        waitForRendering(canvas)
        const image = grabImage(grid)
        image.save(qmlTestUtils.shotPath("report-map-grid"))
        // The blocks are squares on whole pixels, wherever the title's font puts the canvas: the
        // first block (the 10) is yellow to its last pixel, its neighbours and the last block blue.
        const origin = canvas.mapToItem(grid, 0, 0)
        compare([origin.x, origin.y], [Math.round(origin.x), Math.round(origin.y)])
        const pixel = (x, y) => image.pixel(origin.x + x, origin.y + y)
        const first = grid.mapBlockRect(0, 0)
        compare(first.width, first.height)
        verify(first.width >= 1)
        for (const [x, y] of [[first.x, first.y], [first.x + first.width - 1, first.y + first.height - 1]])
            verify(Qt.colorEqual(pixel(x, y), "#FFBF2C"), "first block at " + x + "," + y + ": " + pixel(x, y))
        verify(Qt.colorEqual(pixel(first.x + first.width, first.y), "#2563EB"), "right of the first block")
        verify(Qt.colorEqual(pixel(first.x, first.y + first.height), "#2563EB"), "below the first block")
        const last = grid.mapBlockRect(layout.across - 1, layout.down - 1)
        verify(Qt.colorEqual(pixel(last.x + last.width - 1, last.y + last.height - 1), "#2563EB"), "last block")
        // 86 blocks down into a canvas of about 170 px: the grid keeps the map square.
        compare(last.x + last.width - first.x, last.y + last.height - first.y)
    }

    function test_map_grid_fallbacks() {
        const grid = createTemporaryObject(mapComponent, testCase,
            { tokens: tokens, width: 300, height: 120, lineDistributions: [{ selectorId: "sel", values: [1] }] })
        compare(qmlTestUtils.findByObjectName(grid, "qml-report-map-title").text, "sel")
        verify(qmlTestUtils.findByObjectName(grid, "qml-report-line-canvas").visible)
        verify(!qmlTestUtils.findByObjectName(grid, "qml-report-map-empty").visible)
        grid.lineDistributions = []
        grid.emptyText = "点分析无空间分布，线/面采集分析后可生成元素分布图"
        const empty = qmlTestUtils.findByObjectName(grid, "qml-report-map-empty")
        verify(empty.visible)
        compare(empty.text, "点分析无空间分布，线/面采集分析后可生成元素分布图")
        verify(qmlTestUtils.findByObjectName(grid, "qml-report-map-frame").height >= 70)
    }

    function test_element_table_rows() {
        const table = createTemporaryObject(tableComponent, testCase,
            { tokens: tokens, width: 400, height: 96,
              rows: [{ el: "Fe", line: "Kalpha", c: "70.00", sigma: "0.50", atom: "60.00" },
                     { el: "总计", line: "", c: "70.00", sigma: "0.10", atom: "" }] })
        const cell = (kind, i) => qmlTestUtils.findByObjectName(table, "qml-report-element-cell-" + kind + "-" + i).cellText
        compare([cell("header", 0), cell("content", 0), cell("uncertainty", 0), cell("atomic", 0)],
                ["Fe K-α", "70.00", "0.50", "60.00"])  // the line as the analysis page names it
        compare([cell("header", 1), cell("content", 1), cell("uncertainty", 1), cell("atomic", 1)],
                ["总计", "70.00", "-", "-"])
        compare(table.labelText("content"), "含量 (wt%)")
        compare(table.labelText("uncertainty"), "σ (wt%)")
        compare(table.labelText("atomic"), "原子 (at%)")
    }
}
