import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The images page around its viewer, on fake handlers: image selection, scan configuration,
// display preferences, hardware tuning, the export flow, the scan target, the ROI row menu, the
// preview and layer dialogs, the toast, the no-project gate and the keyboard.
TestCase {
    id: testCase
    name: "ImagesPage"
    width: 1500
    height: 900
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: pageComponent; ImagesPage {} }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: imageComponent; FakeImageActions {} }
    Component { id: acquisitionComponent; FakeAcquisitionActions {} }
    Component { id: toolsComponent; FakeToolsActions {} }
    Component { id: profilesComponent; FakeDeviceProfileActions {} }

    readonly property int side: 200
    readonly property var boxRoi: ({ roiId: "box-1", kind: "roi", shape: "box", name: "区域1", x1: 20, y1: 30, x2: 80, y2: 90 })
    readonly property var pointRoi: ({ roiId: "point-1", kind: "roi", shape: "point", name: "点1", x1: 150, y1: 40, x2: 150, y2: 40 })

    function init() {
        failOnWarning(/.*/)
    }

    function liveImage(rows) {
        const list = []
        for (let r = 0; r < rows; ++r) {
            const row = []
            for (let c = 0; c < side; ++c)
                row.push((r * 3 + c) % 256)
            list.push(row)
        }
        return { rows: list, resolution: side, receivedRows: rows }
    }

    // A page on fake handlers. Options: connected (true), project (true), assets, overlays,
    // semImage (a live image of 20 rows), parameters, snapshot, profiles, activeProfileId,
    // noImageHandler, noAcquisition.
    function createPage(options) {
        const o = options || {}
        const bridge = createTemporaryObject(bridgeComponent, testCase, { deviceConnected: o.connected !== false,
                                                                           currentPage: "images" })
        if (o.noAcquisition !== true)
            bridge.acquisitionActions = createTemporaryObject(acquisitionComponent, testCase,
                                                              { acquisitionParameters: o.parameters || {} })
        bridge.toolsActions = createTemporaryObject(toolsComponent, testCase, { settingsSnapshot: o.snapshot || {} })
        bridge.deviceProfileActions = createTemporaryObject(profilesComponent, testCase, {
            profiles: o.profiles || [], activeProfileId: o.activeProfileId || "" })
        if (o.noImageHandler !== true)
            bridge.imageActions = createTemporaryObject(imageComponent, testCase, {
                semImage: o.semImage || liveImage(20), imageAssets: o.assets || [], imageOverlays: o.overlays || [],
                hasActiveProject: o.project !== false })
        const page = createTemporaryObject(pageComponent, testCase, { bridge: bridge, tokens: tokens,
                                                                       width: testCase.width, height: testCase.height })
        verify(page)
        waitForRendering(page)
        return { page: page, bridge: bridge, images: bridge.imageActions, acquisition: bridge.acquisitionActions,
                 tools: bridge.toolsActions, profiles: bridge.deviceProfileActions }
    }

    function find(item, name) {
        const found = qmlTestUtils.findByObjectName(item, name)
        verify(found, name)
        return found
    }
    function callsOf(handler, name) {
        return handler.calls.filter(c => c.name === name)
    }
    function centre(item) {
        return item.mapToItem(null, item.width / 2, item.height / 2)
    }

    // ---- Image selection ----------------------------------------------------------------------

    function test_image_selection_follows_the_project_scope() {
        const asset = (project, id, url) => ({ id: id, projectId: project, name: id, width: 200, height: 200, fileUrl: url })
        const { page, images } = createPage({ assets: [asset("p1", "a1", ""), asset("p1", "a2", "file:///a2.png"),
                                                       asset("p1", "a3", "")] })
        // The last image with a file.
        compare(page.selectedImageIndex, 1)
        compare(page.selectedImage.id, "a2")
        // The same project: only clamped.
        images.imageAssets = images.imageAssets.concat([asset("p1", "a4", "file:///a4.png")])
        compare(page.selectedImageIndex, 1)
        page.selectedImageIndex = 3
        images.imageAssets = images.imageAssets.slice(0, 2)
        compare(page.selectedImageIndex, 1)
        // Wrap-around both ways.
        page.selectNextImage()
        compare(page.selectedImageIndex, 0)
        page.selectPreviousImage()
        compare(page.selectedImageIndex, 1)
        // Another project: its last image with a file, else its first.
        images.imageAssets = [asset("p2", "b1", "file:///b1.png"), asset("p2", "b2", "file:///b2.png"), asset("p2", "b3", "")]
        compare(page.selectedImageIndex, 1)
        images.imageAssets = [asset("p3", "c1", ""), asset("p3", "c2", "")]
        compare(page.selectedImageIndex, 0)
        images.imageAssets = []
        compare(page.selectedImage, null)
    }

    // ---- Scan configuration -------------------------------------------------------------------

    function test_scan_configuration_is_read_never_written_by_loading() {
        const { page, acquisition } = createPage({ parameters: { image: { resolution: 2048, sampleCount: 0, lineDelayUs: -3,
                                                                          dwellTimeUs: 12.7 } } })
        compare([page.scanSizeIndex, page.sampleCount, page.lineDelayUs, page.dwellTimeUs], [2, 1, 0, 12])
        compare(find(page, "qml-images-resolution-select").currentIndex, 2)
        compare(find(page, "qml-images-dwell-time-input").value, 12)
        for (const resolution of [0, 3000]) {
            acquisition.acquisitionParameters = { image: { resolution: resolution, sampleCount: 4 } }
            acquisition.acquisitionParametersChanged()
            compare(page.scanSizeIndex, 2)
            compare(page.sampleCount, 4)
        }
        acquisition.acquisitionParameters = { image: { resolution: 512 } }
        acquisition.acquisitionParametersChanged()
        compare(page.scanSizeIndex, 0)
        compare(find(page, "qml-images-sample-count-input").value, 4)
        // Neither creation nor a republication saved anything.
        compare(callsOf(acquisition, "applyAcquisitionParameters"), [])
    }

    function test_user_edits_are_saved_at_once() {
        const { page, acquisition } = createPage({ parameters: { image: { resolution: 1024, sampleCount: 2, lineDelayUs: 5,
                                                                          dwellTimeUs: 40 } } })
        const edit = (name, value) => {
            const spin = find(page, name)
            spin.value = value
            spin.valueModified()
        }
        edit("qml-images-line-delay-input", 0)
        page.editScanParameter("sampleCount", 0)
        page.editScanParameter("dwellTimeUs", 0)
        page.editScanParameter("unknown", 9)
        const combo = find(page, "qml-images-resolution-select")
        combo.activated(3)
        compare(combo.currentIndex, 3)
        edit("qml-images-sample-count-input", 7)
        const saved = callsOf(acquisition, "applyAcquisitionParameters").map(c => c.args[0])
        compare(saved, [
            { image: { resolution: 1024, sampleCount: 2, lineDelayUs: 0, dwellTimeUs: 40 } },
            { image: { resolution: 1024, sampleCount: 1, lineDelayUs: 0, dwellTimeUs: 40 } },
            { image: { resolution: 1024, sampleCount: 1, lineDelayUs: 0, dwellTimeUs: 1 } },
            { image: { resolution: 4096, sampleCount: 1, lineDelayUs: 0, dwellTimeUs: 1 } },
            { image: { resolution: 4096, sampleCount: 7, lineDelayUs: 0, dwellTimeUs: 1 } }])
    }

    function test_frame_time_data() {
        // t = (size² × dwell × samples + size × delay) / 10⁶ s.
        return [
            { tag: "1024", resolution: 1024, text: "约 52.4 s" },   // 52 428 800 + 1 024 µs
            { tag: "4096", resolution: 4096, text: "约 839 s" },    // 838 860 800 + 4 096 µs
            { tag: "512", resolution: 512, text: "约 13.1 s" }      // 13 107 200 + 512 µs
        ]
    }
    function test_frame_time(data) {
        const { page } = createPage({ parameters: { image: { resolution: data.resolution, sampleCount: 1, lineDelayUs: 1,
                                                             dwellTimeUs: 50 } } })
        compare(find(page, "qml-images-frame-time").text, data.text)
    }

    function test_scan_controls_follow_device_and_scan() {
        const names = ["qml-images-resolution-select", "qml-images-sample-count-input", "qml-images-line-delay-input",
                       "qml-images-dwell-time-input"]
        const { page, bridge, images } = createPage({ connected: false })
        for (const name of names)
            verify(!find(page, name).enabled, name)
        bridge.deviceConnected = true
        for (const name of names)
            verify(find(page, name).enabled, name)
        images.imageScanActive = true
        for (const name of names)
            verify(!find(page, name).enabled, name)
    }

    function test_start_scan_sends_the_configuration() {
        const { page, images } = createPage({ semImage: {}, parameters: { image: { resolution: 2048, sampleCount: 3,
                                                                                   lineDelayUs: 0, dwellTimeUs: 8 } } })
        mouseClick(find(page, "qml-images-start-scan-button"))
        compare(callsOf(images, "startImageScan").map(c => c.args),
                [[2048, { imageSource: "SEM", sampleCount: 3, lineDelayUs: 0, dwellTimeUs: 8 }]])
        // Disabled sources cannot be chosen and the combo snaps back.
        const combo = find(page, "qml-images-source-select")
        combo.activated(1)
        compare(page.imageSource, "SEM")
        compare(combo.currentIndex, 0)
        verify(!page.selectImageSource("TYX Map"))
        verify(page.selectImageSource("SEM"))
    }

    // ---- Hardware tuning ----------------------------------------------------------------------

    function test_hardware_tuning() {
        const profile = { profileId: 7, name: "SEM-1", pgBrightnessAdc1: 40, pgContrastAdc1: 61.6 }
        const { page, profiles } = createPage({ profiles: [{ profileId: "3" }, profile], activeProfileId: "7" })
        compare(callsOf(profiles, "reloadProfiles").length, 1)
        const adc1 = find(page, "qml-images-pg-brightness-adc1")
        verify(adc1.enabled)
        compare(adc1.value, 40)
        compare(find(page, "qml-images-pg-contrast-adc1").value, 62)
        compare(find(page, "qml-images-pg-brightness-adc2").value, 50)
        verify(!find(page, "qml-images-pg-tuning-note").visible)
        // Unchanged: nothing sent; changed: rounded, clamped, the id as text.
        adc1.valueModified()
        page.editHardwareTuning("pgContrastAdc2", 140.2)
        page.editHardwareTuning("pgBrightnessAdc2", 12.6)
        page.editHardwareTuning("threshold", 3)
        compare(callsOf(profiles, "updateProfile").map(c => JSON.parse(c.args[0])),
                [{ profileId: "7", pgContrastAdc2: 100 }, { profileId: "7", pgBrightnessAdc2: 13 }])

        profiles.activeProfileId = "9"
        for (const name of ["qml-images-pg-brightness-adc1", "qml-images-pg-contrast-adc1",
                            "qml-images-pg-brightness-adc2", "qml-images-pg-contrast-adc2"])
            verify(!find(page, name).enabled, name)
        verify(find(page, "qml-images-pg-tuning-note").visible)
        verify(!page.editHardwareTuning("pgBrightnessAdc1", 10))
        compare(callsOf(profiles, "updateProfile").length, 2)
    }

    // ---- Display preferences, zoom, pointer ---------------------------------------------------

    function test_display_preferences() {
        const restored = createPage({ snapshot: { display: { imageViewportMode: "actual", imageShowGridLayer: true,
                                                             imageShowRoiLayer: false, imageShowInfoLayer: "yes" } } })
        compare(restored.page.viewportMode, "actual")
        compare([restored.page.showRoiLayer, restored.page.showGridLayer, restored.page.showInfoLayer], [false, true, true])
        const manual = createPage({ snapshot: { display: { imageViewportMode: "manual" } } })
        compare(manual.page.viewportMode, "fit")
        manual.page.visible = false

        const { page, tools } = restored
        page.setLayer("grid", false)
        page.setLayer("roi", true)
        page.setLayer("nothing", true)
        page.fitView()
        page.zoomBy(2, 0, 0)
        page.panBy(5, 5)
        page.actualSize()
        compare(callsOf(tools, "saveCategory").map(c => c.args), [
            ["display", { imageShowGridLayer: false }], ["display", { imageShowRoiLayer: true }],
            ["display", { imageViewportMode: "fit" }], ["display", { imageViewportMode: "actual" }]])
        compare([page.showRoiLayer, page.showTextLayer, page.showScaleLayer, page.showInfoLayer, page.showGridLayer],
                [true, true, true, true, false])
        // The layer dialog's check lines save the same way.
        page.layerDialogOpen = true
        waitForRendering(page)
        mouseClick(find(page, "qml-images-layer-scale"))
        compare(page.showScaleLayer, false)
        compare(callsOf(tools, "saveCategory").pop().args, ["display", { imageShowScaleLayer: false }])
    }

    function test_zoom_about_an_anchor_data() {
        return [
            { tag: "in", zoom: 1, factor: 2, anchor: [100, -40], expect: { zoom: 2, pan: [-100, 40] } },
            { tag: "clamped high", zoom: 4, factor: 4, anchor: [10, 10], expect: { zoom: 8, pan: [-10, -10] } },
            { tag: "clamped low", zoom: 0.5, factor: 0.1, anchor: [20, 0], expect: { zoom: 0.25, pan: [10, 0] } },
            { tag: "refused", zoom: 1, factor: NaN, anchor: [20, 0], expect: { zoom: 1, pan: [0, 0] } }
        ]
    }
    function test_zoom_about_an_anchor(data) {
        const { page } = createPage()
        page.viewportZoom = data.zoom
        page.zoomBy(data.factor, data.anchor[0], data.anchor[1])
        fuzzyCompare(page.viewportZoom, data.expect.zoom, 1e-12)
        fuzzyCompare(page.viewportPanX, data.expect.pan[0], 1e-9)
        fuzzyCompare(page.viewportPanY, data.expect.pan[1], 1e-9)
    }

    function test_pointer_state() {
        const { page, images } = createPage()
        page.updatePointer(50.4, 250)
        compare(page.pointerState, { pixelX: 50.4, pixelY: 200, deviceX: 50.4, deviceY: 200, normalizedX: 0.252, normalizedY: 1 })
        compare(find(page, "qml-images-coordinate-x-value").text, "X: 50")
        compare(find(page, "qml-images-coordinate-y-value").text, "Y: 200")
        images.imageScanStatus = { imageDeviceUnitsPerPixel: 64, imageDeviceWindowStartX: 1000, imageDeviceWindowStartY: -500 }
        page.updatePointer(10, NaN)
        compare(page.pointerState, { pixelX: 10, pixelY: 0, deviceX: 1640, deviceY: -500, normalizedX: 0.05, normalizedY: 0 })
    }

    function test_display_adjustment_and_information() {
        const { page, images } = createPage({ assets: [{ id: "a1", projectId: "p", width: 200, height: 200, pixelSizeNm: 12.34,
                                                         acceleratingVoltage: "20 kV", detector: "SE" }] })
        const slider = find(page, "qml-images-adjust-brightness")
        slider.value = 80
        slider.moved()
        compare(page.displayBrightness, 80)
        page.setDisplayAdjustment("contrast", NaN)
        compare(page.displayContrast, 50)
        page.setDisplayAdjustment("contrast", -4)
        compare(page.displayContrast, 0)
        compare(find(page, "qml-images-info-pixel-size-value").text, "12.3 nm/pixel")
        compare(find(page, "qml-images-info-voltage-value").text, "20 kV")
        compare(find(page, "qml-images-info-acquired-at-value").text, "--")
        compare(find(page, "qml-images-info-resolution-value").text, "1024 × 1024 px")
        images.imageScanActive = true
        compare(find(page, "qml-images-info-resolution-value").text, "200 × 200 px")
    }

    // ---- Export -------------------------------------------------------------------------------

    // Each row scripts the two calls and the reserved path; `status` is published before the
    // second call answers.
    function test_export_flow_data() {
        const temp = qmlTestUtils.shotPath("images-page-export-temp")
        return [
            { tag: "no handler", action: "save", noHandler: true, toast: "操作不可用：图像服务未就绪", calls: 0 },
            { tag: "save refused", action: "save", first: false, toast: "操作未接受", calls: 1 },
            { tag: "copy refused", action: "copy", first: false, toast: "复制失败", calls: 1 },
            { tag: "save without path", action: "save", first: true, path: "", toast: "已记录请求，但当前无图像帧可写入", calls: 1 },
            { tag: "copy without path", action: "copy", first: true, path: "", toast: "当前无可抓取的图像帧（请等待视图加载）", calls: 1 },
            { tag: "grab not saved", action: "export", first: true, path: "/nonexistent-folder/x/grab.png", toast: "抓取图像帧失败", calls: 1 },
            { tag: "saved", action: "save", first: true, path: temp, second: true, status: { outputPath: "/p/images/a.png" },
              toast: "已保存到 /p/images/a.png", calls: 2 },
            { tag: "exported nowhere", action: "export", first: true, path: temp, second: true, status: {},
              toast: "已导出到 默认目录", calls: 2 },
            { tag: "copied", action: "copy", first: true, path: temp, second: true, status: {}, toast: "已复制图像到剪贴板", calls: 2 },
            { tag: "cancelled", action: "export", first: true, path: temp, second: false, status: { cancelled: true },
              toast: "已取消导出", calls: 2 },
            { tag: "error", action: "save", first: true, path: temp, second: false, status: { error: "写入图像失败" },
              toast: "写入图像失败", calls: 2 },
            { tag: "silent save failure", action: "save", first: true, path: temp, second: false, status: {}, toast: "写入失败", calls: 2 },
            { tag: "silent copy failure", action: "copy", first: true, path: temp, second: false, status: {}, toast: "复制失败", calls: 2 }
        ]
    }
    function test_export_flow(data) {
        const assets = [{ id: "a1", imageAssetId: "asset-7", sourceAssetId: "src-1", displayName: "第一幅", projectId: "p",
                          width: 200, height: 200 }]
        const { page, images } = createPage({ assets: assets, noImageHandler: data.noHandler === true })
        if (data.noHandler) {
            page.runAction(data.action)
            compare(page.toastText, data.toast)
            return
        }
        const method = { save: "saveImage", export: "exportImage", copy: "copyImage" }[data.action]
        const answers = {}
        answers[method] = request => {
            if (request.tempPath === undefined)
                return data.first
            images.imageOperationStatus = data.status
            return data.second
        }
        answers.reserveTempImagePath = hint => data.path
        images.answers = answers
        page.viewportZoom = 2
        page.viewportPanX = 5
        page.showScaleLayer = false
        page.runAction(data.action)
        tryCompare(page, "toastText", data.toast)
        const calls = callsOf(images, method)
        compare(calls.length, data.calls)
        compare(calls[0].args[0], { id: "a1", imageAssetId: "asset-7", sourceAssetId: "src-1", name: "第一幅", outputPath: "",
                                    includeRoi: true, includeScaleBar: false, includeImageInfo: true,
                                    viewportZoomScale: 2, viewportPanX: 5, viewportPanY: 0 })
        if (data.path !== undefined)
            compare(callsOf(images, "reserveTempImagePath").map(c => c.args[0]), ["asset-7"])
        if (data.calls === 2)
            compare(calls[1].args[0], Object.assign({}, calls[0].args[0], { tempPath: data.path }))
    }

    function test_export_shows_progress_until_the_grab() {
        const { page, images } = createPage()
        images.answers = { saveImage: true, reserveTempImagePath: qmlTestUtils.shotPath("images-page-export-temp") }
        page.runAction("save")
        compare(page.toastText, "正在保存图像…")
        // No image: the hint falls back to the action.
        compare(callsOf(images, "reserveTempImagePath")[0].args, ["save"])
        tryCompare(page, "toastText", "已保存到 默认目录")
    }

    // ---- Scan target --------------------------------------------------------------------------

    // The acquisition page's gate: nothing selected starts nothing, the gate's refusal is told,
    // an object holding a spectrum is asked about first.
    function test_scan_target_data() {
        const ready = { ready: true, objectName: "点1", confirmOverwrite: false }
        return [
            { tag: "selected, started", overlays: [boxRoi, pointRoi], select: "point-1", gate: ready, target: true,
              start: true, toast: "已发起采集：点1", targetId: "point-1", navigate: [] },
            { tag: "none selected", overlays: [boxRoi, pointRoi], gate: ready, target: true, start: true,
              toast: "未开始采集：请先在列表中选中一个 ROI", navigate: [] },
            { tag: "just drawn, shown selected but not chosen", overlays: [pointRoi], drawn: boxRoi, gate: ready,
              target: true, start: true, toast: "未开始采集：请先在列表中选中一个 ROI", navigate: [] },
            { tag: "refused by the gate", overlays: [boxRoi], select: "box-1", target: true, start: true,
              gate: { ready: false, refusal: "未开始采集：设备未连接" }, toast: "未开始采集：设备未连接", navigate: [] },
            { tag: "refused", overlays: [boxRoi], select: "box-1", gate: ready, target: false,
              toast: "无法将该 ROI 设为采集目标", targetId: "box-1", navigate: [] },
            { tag: "no ROI", overlays: [], toast: "未开始采集：请先在列表中选中一个 ROI", navigate: [] },
            { tag: "no acquisition handler", overlays: [boxRoi], select: "box-1", target: true, noAcquisition: true,
              toast: "已设置采集目标：区域1", targetId: "box-1", navigate: ["acquisition"] }
        ]
    }
    function test_scan_target(data) {
        const { page, bridge, images, acquisition } = createPage({ overlays: data.overlays, noAcquisition: data.noAcquisition })
        images.answers = { setScanTargetFromRoi: data.target === true }
        if (acquisition)
            acquisition.answers = { startAcquisitionFor: data.start === true, checkStart: data.gate }
        if (data.select)
            page.selectRoi(data.select)
        if (data.drawn)
            page.commitRoi(data.drawn)
        bridge.calls = []
        mouseClick(find(page, "qml-images-action-scan-target"))
        compare(page.toastText, data.toast)
        const targets = callsOf(images, "setScanTargetFromRoi")
        compare(targets.map(c => c.args[0].roiId), data.targetId ? [data.targetId] : [])
        if (acquisition)
            compare(callsOf(acquisition, "startAcquisitionFor").map(c => c.args),
                    data.target && data.targetId ? [[[data.targetId], {}]] : [])
        compare(callsOf(bridge, "navigateTo").map(c => c.args[0]), data.navigate)
    }

    // An object holding a spectrum is confirmed before the run replaces it.
    function test_scan_target_asks_before_replacing() {
        const { page, images, acquisition } = createPage({ overlays: [boxRoi, pointRoi] })
        images.answers = { setScanTargetFromRoi: true }
        acquisition.answers = { startAcquisitionFor: true,
                                checkStart: { ready: true, objectName: "点1", confirmOverwrite: true } }
        page.selectRoi("point-1")
        mouseClick(find(page, "qml-images-action-scan-target"))
        const dialog = find(page, "qml-images-overwrite-dialog")
        tryVerify(() => dialog.opened)
        compare(find(page, "qml-images-overwrite-dialog-names").text, "点1")
        compare(callsOf(acquisition, "startAcquisitionFor").length, 0)
        waitForRendering(dialog.contentItem)
        mouseClick(find(page, "qml-images-overwrite-dialog-confirm"))
        tryVerify(() => !dialog.opened)
        compare(callsOf(acquisition, "startAcquisitionFor").map(c => c.args), [[["point-1"], {}]])
    }

    // ---- ROI rows and their menu --------------------------------------------------------------

    function test_roi_rows_select_and_toggle() {
        const { page } = createPage({ overlays: [boxRoi, pointRoi] })
        compare(find(page, "qml-images-roi-count").text, "共 2 个")
        verify(!find(page, "qml-images-roi-empty-state").visible)
        const box = find(page, "qml-images-roi-row-box-1"), point = find(page, "qml-images-roi-row-point-1")
        mouseClick(box, 40, 20)
        compare(page.selectedRoiIds, ["box-1"])
        verify(page.activeFocus)
        mouseClick(point, 40, 20, Qt.LeftButton, Qt.ControlModifier)
        compare(page.selectedRoiIds, ["box-1", "point-1"])
        compare(page.primarySelectedRoiId, "point-1")
        mouseClick(box, 40, 20, Qt.LeftButton, Qt.ControlModifier)
        compare(page.selectedRoiIds, ["point-1"])
        verify(Qt.colorEqual(box.color, tokens.palette.neutral50))
        verify(Qt.colorEqual(point.color, tokens.palette.primary50))
    }

    function openMenu(page, id) {
        mouseClick(find(page, "qml-roi-more-actions-" + id))
        const menu = find(page, "qml-roi-menu-" + id)
        tryVerify(() => menu.opened)
        return menu
    }

    function test_row_menu_actions() {
        const { page, images, tools } = createPage({ overlays: [boxRoi, pointRoi] })
        page.viewportZoom = 3
        page.viewportMode = "manual"
        page.showRoiLayer = false
        openMenu(page, "point-1")
        mouseClick(find(page, "qml-roi-menu-locate-point-1"))
        compare(page.toastText, "已定位到 点1")
        compare(page.selectedRoiIds, ["point-1"])
        compare([page.viewportMode, page.viewportZoom, page.showRoiLayer], ["fit", 1, true])
        compare(callsOf(tools, "saveCategory").map(c => c.args[1]), [{ imageViewportMode: "fit" }, { imageShowRoiLayer: true }])

        openMenu(page, "box-1")
        mouseClick(find(page, "qml-roi-menu-copy-box-1"))
        compare(page.toastText, "已复制 区域1")
        const copy = callsOf(images, "upsertRoiOverlay")[0].args[0]
        compare([copy.x1, copy.y1, copy.x2, copy.y2], [28, 38, 88, 98])

        images.answers = { deleteRoiOverlay: true }
        openMenu(page, "point-1")
        mouseClick(find(page, "qml-roi-menu-delete-point-1"))
        compare(callsOf(images, "deleteRoiOverlay").map(c => c.args[0]), ["point-1"])
        compare(page.toastText, "已删除 1 个 ROI")

        for (const action of ["locate", "edit", "copy", "delete"]) {
            page.toastText = ""
            page.runRoiMenuAction(action, "gone")
            compare(page.toastText, "未找到该 ROI", action)
        }
    }

    // A region the project does not record stays on the page, which says why; one that is
    // recorded again reads as usual.
    function test_a_region_the_project_refuses_is_kept_and_told() {
        const { page, images } = createPage({ overlays: [pointRoi] })
        const gone = "项目文件夹已不存在（被移动或删除）"
        images.answers = { upsertRoiOverlay: o => Object.assign({}, o, { recordError: gone }) }
        page.runRoiMenuAction("copy", "point-1")
        compare(page.roiList.length, 2)
        compare(page.toastText, "「" + page.roiList[1].name + "」未保存到项目：" + gone + "。区域仅保留在内存中。")
        verify(page.toastIsError)

        images.answers = {}
        page.runRoiMenuAction("copy", "point-1")
        compare([page.toastText, page.toastIsError], ["已复制 点1", false])
    }

    function test_rename_dialog() {
        const { page, images } = createPage({ overlays: [Object.assign({}, boxRoi, { name: "区域1" })],
                                              parameters: { mapPixelDwellTimeUs: 50, mapFrameCount: 4 } })
        openMenu(page, "box-1")
        mouseClick(find(page, "qml-roi-menu-edit-box-1"))
        const dialog = find(testCase, "qml-roi-scan-profile-dialog")
        tryVerify(() => dialog.opened)
        const field = find(testCase, "qml-roi-scan-profile-name")
        compare(field.text, "区域1")
        // Unchanged (after trimming): nothing sent.
        field.text = " 区域1 "
        mouseClick(find(testCase, "qml-roi-scan-profile-apply"))
        tryVerify(() => !dialog.visible)
        compare(callsOf(images, "renameRoiOverlay"), [])

        images.answers = { renameRoiOverlay: true }
        page.runRoiMenuAction("edit", "box-1")
        tryVerify(() => dialog.opened)
        find(testCase, "qml-roi-scan-profile-name").text = "  晶界 "
        mouseClick(find(testCase, "qml-roi-scan-profile-apply"))
        compare(callsOf(images, "renameRoiOverlay").map(c => c.args), [["box-1", "晶界"]])
        compare(page.toastText, "已重命名为 晶界")
        tryVerify(() => !dialog.visible)

        images.answers = { renameRoiOverlay: false }
        page.runRoiMenuAction("edit", "box-1")
        tryVerify(() => dialog.opened)
        find(testCase, "qml-roi-scan-profile-name").text = "别名"
        mouseClick(find(testCase, "qml-roi-scan-profile-cancel"))
        tryVerify(() => !dialog.visible)
        compare(callsOf(images, "renameRoiOverlay").length, 1)
        page.renameRoi("box-1", "别名")
        compare(page.toastText, "重命名失败")
    }

    // ---- Preview dialog -----------------------------------------------------------------------

    function test_preview_dialog() {
        const assets = [{ id: "a1", projectId: "p", name: "第一幅", width: 200, height: 200 },
                        { id: "a2", projectId: "p", name: "Line scan", width: 400, height: 100, sizeKB: 2048 },
                        { id: "a3", projectId: "p", name: "第三幅", width: 0, height: 0, sizeKB: 0 }]
        const { page, images } = createPage({ assets: assets })
        page.selectedImageIndex = 0
        mouseClick(find(page, "qml-images-tool-fullscreen"))
        tryVerify(() => page.previewFrameUrl !== "")
        const dialog = find(testCase, "qml-images-preview-dialog")
        tryVerify(() => dialog.opened)
        compare(page.previewImage.name, "第一幅")
        compare([page.previewImage.width, page.previewImage.height], [side, side])
        verify(find(testCase, "qml-images-preview-grab").visible)

        mouseClick(find(testCase, "qml-images-preview-next"))
        compare(page.previewImage.id, "a2")
        compare(page.previewFrameUrl, "")
        verify(find(testCase, "qml-images-preview-placeholder").visible)
        mouseClick(find(testCase, "qml-images-preview-previous"))
        mouseClick(find(testCase, "qml-images-preview-previous"))
        compare(page.previewImage.id, "a3")
        mouseClick(find(testCase, "qml-images-preview-next"))
        compare(page.previewImage.id, "a1")
        page.stepPreview(1)
        // Download: the previewed image becomes the selection, then the export runs.
        images.answers = { exportImage: false }
        mouseClick(find(testCase, "qml-images-preview-download"))
        compare(page.selectedImageIndex, 1)
        compare(callsOf(images, "exportImage")[0].args[0].id, "a2")
        compare(page.toastText, "操作未接受")
        // Closing clears the previewed image.
        mouseClick(find(testCase, "qml-images-preview-close"))
        tryCompare(page, "previewImage", null)
        tryVerify(() => !dialog.visible)
    }

    // ---- Layer dialog -------------------------------------------------------------------------

    // The layer tab never covers the viewer's "<", on a desktop or a laptop's height.
    function test_layer_tab_clears_the_previous_button() {
        const { page } = createPage()
        const toggle = find(page, "qml-images-layer-toggle-button")
        const previous = find(page, "qml-images-previous-button")
        for (const height of [page.height, 600]) {
            page.height = height
            waitForRendering(page)
            verify(previous.visible)
            const t = toggle.mapToItem(page, 0, 0)
            const p = previous.mapToItem(page, 0, 0)
            const apart = t.y + toggle.height <= p.y || p.y + previous.height <= t.y
                || t.x + toggle.width <= p.x || p.x + previous.width <= t.x
            verify(apart, "tab " + JSON.stringify(t) + " over the button " + JSON.stringify(p) + " at " + height)
        }
    }

    function test_layer_dialog_card_stays_inside() {
        const { page } = createPage()
        const toggle = find(page, "qml-images-layer-toggle-button")
        mouseClick(toggle)
        verify(page.layerDialogOpen)
        const dialog = find(page, "qml-images-layer-dialog")
        const card = find(page, "qml-images-layer-dialog-card")
        compare([card.x, card.y], [16, 16])
        // Dragged far beyond the bottom right: kept 8 px inside.
        const header = find(page, "qml-images-layer-dialog-header")
        mousePress(header, 20, 10)
        mouseMove(header, 3000, 3000, -1, Qt.LeftButton)
        mouseRelease(header, 3000, 3000)
        compare(card.x, dialog.width - card.width - 8)
        compare(card.y, dialog.height - card.height - 8)
        mousePress(header, 20, 10)
        mouseMove(header, -3000, -3000, -1, Qt.LeftButton)
        mouseRelease(header, -3000, -3000)
        compare([card.x, card.y], [8, 8])
        // Placed out of reach while closed, pulled back when opened.
        mouseClick(find(page, "qml-images-layer-dialog-close"))
        verify(!page.layerDialogOpen)
        card.x = 5000
        page.layerDialogOpen = true
        compare(card.x, dialog.width - card.width - 8)
        // Pulled back when the viewer shrinks.
        page.height = 700
        page.width = 1400
        compare(card.x, dialog.width - card.width - 8)
        verify(card.y + card.height <= dialog.height - 8)
        // The card takes presses; the picture around it does not lose them.
        page.selectedTool = "point"
        const viewer = find(page, "qml-images-viewer")
        const frame = find(page, "qml-images-micrograph-frame")
        const p = frame.mapToItem(page, frame.width / 2, frame.height / 2)
        mouseClick(page, p.x, p.y)
        compare(callsOf(page.imageActions, "upsertRoiOverlay").length, 1)
    }

    // ---- Toast, gate, keyboard ----------------------------------------------------------------

    function test_toast_clears_after_its_timer() {
        const { page } = createPage()
        page.showToast("一")
        const timer = find(page, "qml-images-quick-action-toast-timer")
        verify(timer.running)
        compare(timer.interval, 2400)
        page.showToast("二")
        verify(timer.running)
        timer.triggered()
        compare(page.toastText, "")
        tryVerify(() => !find(page, "qml-images-quick-action-toast").visible)
    }

    // A failure stays for several seconds, in the danger colour, until clicked away.
    function test_error_toast_stays_until_dismissed() {
        const { page } = createPage()
        const timer = find(page, "qml-images-quick-action-toast-timer")
        page.showToast("写入失败", true)
        verify(timer.interval >= 6000)
        const toast = find(page, "qml-images-quick-action-toast")
        verify(Qt.colorEqual(toast.color, tokens.palette.danger600))
        tryVerify(() => toast.visible)
        mouseClick(toast)
        compare(page.toastText, "")
        page.showToast("已删除 1 个 ROI")
        compare(timer.interval, 2400)
        // A success that names a file stays as long as a failure: the path takes time to read.
        page.showToast("已导出：/home/u/图像/scan-01.png")
        compare(timer.interval, 8000)
    }

    function test_gate_swallows_presses() {
        const { page, bridge, images } = createPage({ project: false, overlays: [boxRoi] })
        const gate = find(page, "qml-images-no-project-gate")
        verify(gate.visible)
        page.selectedTool = "point"
        const frame = find(page, "qml-images-micrograph-frame")
        const p = frame.mapToItem(page, frame.width / 2, frame.height / 2)
        mouseClick(page, p.x, p.y)
        mouseClick(find(page, "qml-roi-more-actions-box-1"))
        const action = find(page, "qml-images-action-save")
        const a = action.mapToItem(page, 10, 10)
        mouseClick(page, a.x, a.y)
        page.selectRoi("box-1")
        page.forceActiveFocus()
        keyClick(Qt.Key_Delete)
        compare(images.calls, [])
        mouseClick(find(gate, "qml-empty-state-primary"))
        compare(callsOf(bridge, "navigateTo").map(c => c.args[0]), ["projects"])
        images.hasActiveProject = true
        verify(!gate.visible)
    }

    function test_delete_and_backspace() {
        const { page, images } = createPage({ overlays: [boxRoi, pointRoi] })
        images.answers = { deleteRoiOverlay: true }
        page.forceActiveFocus()
        keyClick(Qt.Key_Delete)
        compare(images.calls.length, 0)
        page.selectRoi("box-1")
        keyClick(Qt.Key_Delete)
        page.selectRoi("point-1")
        keyClick(Qt.Key_Backspace)
        compare(callsOf(images, "deleteRoiOverlay").map(c => c.args[0]), ["box-1", "point-1"])
    }

    // Without an image the overview says so instead of drawing a made-up micrograph.
    function test_navigator_without_image_shows_an_empty_state() {
        const { page, images } = createPage({ semImage: { rows: [] } })
        const empty = find(page, "qml-images-overview-empty")
        verify(empty.visible)
        compare(empty.text, "暂无图像\n扫描或选择一幅图像后在此显示概览")
        verify(!find(page, "qml-images-overview-viewport").visible)
        images.semImage = liveImage(20)
        verify(!empty.visible)
        verify(find(page, "qml-images-overview-viewport").visible)
    }

    // ---- Screenshots --------------------------------------------------------------------------

    // Under <build>/qml-shots: the navigator with a live overview and the viewport frame, the
    // tools panel with an open row menu, the preview (grab and placeholder), the layer and
    // rename dialogs, and the gate.
    function test_screenshots() {
        const rows = []
        for (let r = 0; r < 128; ++r) {
            const row = []
            for (let c = 0; c < 256; ++c)
                row.push(Math.round(90 + 60 * Math.sin(c / 17) * Math.cos(r / 11) + (c * 7 + r * 13) % 40))
            rows.push(row)
        }
        const { page, images } = createPage({
            semImage: { rows: rows, resolution: 1024, receivedRows: 512 },
            assets: [{ id: "a1", projectId: "p", name: "样品A-区域1", width: 1024, height: 1024, acceleratingVoltage: "20 kV",
                       detector: "SE", acquisitionDate: "2026-12-14 10:20", pixelSizeNm: 48.8, sizeKB: 1024,
                       magnification: "500×", workingDistance: "10 mm" }],
            overlays: [{ roiId: "point-1", shape: "point", name: "点1", x1: 260, y1: 180, x2: 260, y2: 180 },
                       { roiId: "line-1", shape: "line", name: "线1", x1: 420, y1: 140, x2: 760, y2: 330 },
                       { roiId: "box-1", shape: "box", name: "区域1", x1: 180, y1: 300, x2: 520, y2: 470 }],
            profiles: [{ profileId: "1", pgBrightnessAdc1: 45, pgContrastAdc1: 60 }], activeProfileId: "1" })
        images.imageScanActive = true
        images.imageScanStatus = { imageScanState: "scanning", imageReceivedRows: 512, imageResolution: 1024 }
        page.zoomBy(2.5, 120, -80)
        page.updatePointer(300, 400)
        page.selectRoi("box-1")
        waitForRendering(page)
        openMenu(page, "box-1")
        waitForRendering(page)
        grabImage(testCase).save(qmlTestUtils.shotPath("images-page-navigator-tools-menu"))
        keyClick(Qt.Key_Escape)

        page.layerDialogOpen = true
        waitForRendering(page)
        grabImage(testCase).save(qmlTestUtils.shotPath("images-page-layer-dialog"))
        page.layerDialogOpen = false

        page.runRoiMenuAction("edit", "box-1")
        tryVerify(() => find(testCase, "qml-roi-scan-profile-dialog").opened)
        waitForRendering(page)
        grabImage(testCase).save(qmlTestUtils.shotPath("images-page-rename-dialog"))
        mouseClick(find(testCase, "qml-roi-scan-profile-cancel"))

        page.openPreview()
        tryVerify(() => find(testCase, "qml-images-preview-dialog").opened && page.previewFrameUrl !== "")
        waitForRendering(page)
        grabImage(testCase).save(qmlTestUtils.shotPath("images-page-preview-grab"))
        page.closePreview()
        page.previewImage = images.imageAssets[0]
        tryVerify(() => find(testCase, "qml-images-preview-dialog").opened)
        waitForRendering(page)
        grabImage(testCase).save(qmlTestUtils.shotPath("images-page-preview-placeholder"))
        page.closePreview()

        const gated = createPage({ project: false })
        waitForRendering(gated.page)
        grabImage(gated.page).save(qmlTestUtils.shotPath("images-page-gate"))
    }
}
