import QtQuick
import QtTest
import TyxDesktop
import "reach.js" as Reach

// The images page on the real application against the scripted device ("deviceTestHost"): a
// scan whose lines the device sends, drawn live and stored; a point, a line and a box drawn with
// the mouse reach project.xml and the acquisition objects, and a deleted box leaves both; the
// view saved into the project and copied to the clipboard; the scan configuration and an ADC
// edit kept in settings.xml.
TestCase {
    id: testCase
    name: "AppImages"

    Component { id: mainComponent; Main {} }
    Component { id: imageComponent; Image { asynchronous: false; cache: false } }

    readonly property int imageStart: 0xA052
    readonly property int side: 512

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const found = qmlTestUtils.findByObjectName(root, name)
        verify(found, name)
        return found
    }

    // The window position of an image pixel, in whichever space the project uses.
    function at(page, px, py) {
        const frame = find(page, "qml-images-micrograph-frame")
        const fy = page.coordinateSpace === "image-pixel-bottom-left" ? side - py : py
        return frame.mapToItem(page, px / side * frame.width, fy / side * frame.height)
    }
    function drag(page, from, to) {
        const a = at(page, from[0], from[1]), b = at(page, to[0], to[1])
        mousePress(page, a.x, a.y)
        mouseMove(page, (a.x + b.x) / 2, (a.y + b.y) / 2, -1, Qt.LeftButton)
        mouseMove(page, b.x, b.y, -1, Qt.LeftButton)
        mouseRelease(page, b.x, b.y)
    }
    function overview(bridge, root) {
        return bridge.projectActions.loadProjectOverviewPreview(root + "/project.xml")
    }
    function objectNames(bridge) {
        return bridge.acquisitionActions.analysisObjects.map(o => String(o.name)).sort()
    }

    function test_scan_draw_save_copy_and_settings() {
        const window = createTemporaryObject(mainComponent, null)
        verify(window)
        tryCompare(window.contentItem, "height", 1000)
        const bridge = window.bridge
        const page = find(window, "qml-images-page")

        // The active profile points at the scripted device.
        const profiles = bridge.deviceProfileActions
        const profileId = String(profiles.activeProfileId)
        verify(profileId !== "")
        verify(profiles.updateProfile(JSON.stringify({ profileId: profileId, host: "127.0.0.1", port: deviceTestHost.port() })))
        verify(bridge.sessionHubActions.connectDevice())
        tryVerify(() => bridge.deviceConnected, 10000, "connected")

        // The gate stands until a project is open.
        verify(bridge.navigateTo("images"))
        verify(find(page, "qml-images-no-project-gate").visible)
        const home = String(appTestHome)
        verify(bridge.projectActions.createProject(JSON.stringify({ displayName: "图像页", saveLocation: home,
                                                                     sampleName: "样品 A", areaName: "北区" })))
        const projectRoot = String(bridge.projectActions.projectOverviewSnapshot.projectRoot)
        verify(projectRoot.indexOf(home + "/") === 0, projectRoot)
        tryVerify(() => !find(page, "qml-images-no-project-gate").visible)
        verify(bridge.navigateTo("images"))

        // The scan configuration chosen on the page, kept in settings.xml.
        find(page, "qml-images-resolution-select").activated(0)
        const dwell = find(page, "qml-images-dwell-time-input")
        dwell.value = 3
        dwell.valueModified()
        const samples = find(page, "qml-images-sample-count-input")
        samples.value = 5
        samples.valueModified()
        const delay = find(page, "qml-images-line-delay-input")
        delay.value = 7
        delay.valueModified()
        compare([page.selectedScanSize, page.dwellTimeUs, page.sampleCount, page.lineDelayUs], [side, 3, 5, 7])
        const image = bridge.acquisitionActions.acquisitionParameters.image
        compare([image.resolution, image.dwellTimeUs, image.sampleCount, image.lineDelayUs], [side, 3, 5, 7])
        const settings = deviceTestHost.settingsText()
        for (const line of ["<imageResolution>512</imageResolution>", "<imageDwellTimeUs>3</imageDwellTimeUs>",
                            "<imageSampleCount>5</imageSampleCount>", "<imageLineDelayUs>7</imageLineDelayUs>"])
            verify(settings.indexOf(line) >= 0, line)

        // An ADC edit reaches the active profile in settings.xml.
        const adc = find(page, "qml-images-pg-brightness-adc1")
        tryVerify(() => adc.enabled)
        adc.value = adc.value === 77 ? 78 : 77
        adc.valueModified()
        const adcValue = adc.value
        tryVerify(() => Number(profiles.activeProfile.pgBrightnessAdc1) === adcValue)
        const tag = "<pgBrightnessAdc1>" + adcValue + "</pgBrightnessAdc1>"
        verify(deviceTestHost.settingsText().indexOf(tag) >= 0, tag)

        // A scan: half of its lines drawn live, then the rest; the stored image is selected.
        mouseClick(find(page, "qml-images-start-scan-button"))
        tryVerify(() => deviceTestHost.framesWith(imageStart) === 1, 10000)
        tryVerify(() => page.imageScanStatus.imageScanState === "scanning", 10000)
        verify(deviceTestHost.sendImageLines(1, side / 2, side))
        tryVerify(() => Number(page.semImage.receivedRows) === side / 2, 10000)
        const live = find(page, "qml-images-sem-canvas")
        tryVerify(() => live.visible && !live.repaintPending)
        verify(find(page, "qml-images-overview-sem-canvas").visible)
        verify(deviceTestHost.sendImageLines(side / 2 + 1, side, side))
        tryVerify(() => page.imageList.length === 1 && !page.imageScanActive, 10000)
        compare(page.selectedImageIndex, 0)
        compare(page.selectedImage.id, page.imageList[0].id)
        compare([page.sourceWidth, page.sourceHeight], [side, side])
        const stored = createTemporaryObject(imageComponent, testCase, { source: String(page.selectedImage.fileUrl) })
        tryCompare(stored, "status", Image.Ready)
        // What was received, at the scan's full size: the preview is a display matter.
        compare([stored.implicitWidth, stored.implicitHeight], [side, side])

        // A point, a line and a box drawn with the mouse.
        page.fitView()
        page.selectedTool = "point"
        mouseClick(page, at(page, 100, 120).x, at(page, 100, 120).y)
        page.selectedTool = "line"
        drag(page, [60, 300], [300, 340])
        page.selectedTool = "box"
        drag(page, [320, 80], [460, 200])
        tryVerify(() => page.roiList.length === 3)
        const preview = overview(bridge, projectRoot)
        compare([preview.pointCount, preview.lineCount, preview.areaCount], [1, 1, 1])
        tryVerify(() => objectNames(bridge).length === 3)
        compare(objectNames(bridge), ["区域1", "点1", "线1"].sort())
        // The live view coalesces repaints for 50 ms: the shot waits for the one after the last lines.
        tryVerify(() => !live.repaintPending)
        waitForRendering(window.contentItem)
        grabImage(window.contentItem).save(qmlTestUtils.shotPath("app-images-scan-rois"))

        // The box deleted from its row menu: gone from both.
        const box = page.roiList.find(r => r.shape === "box")
        page.runRoiMenuAction("delete", box.roiId)
        compare(page.toastText, "已删除 1 个 ROI")
        tryVerify(() => page.roiList.length === 2)
        const after = overview(bridge, projectRoot)
        compare([after.pointCount, after.lineCount, after.areaCount], [1, 1, 0])
        tryCompare(bridge.acquisitionActions.analysisObjects, "length", 2)
        compare(objectNames(bridge), ["点1", "线1"].sort())

        // Saved: the grabbed view, in the image handler's folder, where the toast says.
        const viewport = find(page, "qml-images-viewport")
        mouseClick(find(page, "qml-images-action-save"))
        tryVerify(() => page.toastText.indexOf("已保存到 ") === 0, 5000)
        const saved = page.toastText.substring("已保存到 ".length)
        compare(saved, String(bridge.imageActions.imageOperationStatus.outputPath))
        verify(saved.indexOf(home + "/") === 0, saved)
        const written = createTemporaryObject(imageComponent, testCase, { source: "file://" + saved })
        tryCompare(written, "status", Image.Ready)
        compare([written.implicitWidth, written.implicitHeight], [Math.round(viewport.width), Math.round(viewport.height)])

        // Copied: an image of the viewport's size on the clipboard. The button shows whole above
        // the footer whatever the fonts make of the panel's height, or the click would go astray.
        const copy = find(page, "qml-images-action-copy")
        const wrong = Reach.problem(window, find(window, "qml-global-bottom-bar"), copy)
        verify(wrong === "", "复制到剪贴板: " + wrong)
        mouseClick(copy)
        tryCompare(page, "toastText", "已复制图像到剪贴板", 5000)
        const clip = qmlTestUtils.clipboardImageSize()
        compare([clip.width, clip.height], [Math.round(viewport.width), Math.round(viewport.height)])

        // A second scan in a new second (images are stamped by the second): the same project keeps
        // the selection, and the footer's arrows step through both images with wrap-around.
        const second = new Date().getUTCSeconds()
        tryVerify(() => new Date().getUTCSeconds() !== second, 3000)
        mouseClick(find(page, "qml-images-start-scan-button"))
        tryVerify(() => deviceTestHost.framesWith(imageStart) === 2, 10000)
        tryVerify(() => page.imageScanStatus.imageScanState === "scanning", 10000)
        verify(deviceTestHost.sendImageLines(1, side, side))
        tryVerify(() => page.imageList.length === 2 && !page.imageScanActive, 10000)
        compare(page.selectedImageIndex, 0)
        const next = find(window, "qml-footer-image-next")
        tryVerify(() => next.visible && next.width > 0)
        waitForRendering(window.contentItem)
        mouseClick(next)
        compare(page.selectedImageIndex, 1)
        mouseClick(find(window, "qml-footer-image-next"))
        compare(page.selectedImageIndex, 0)
        mouseClick(find(window, "qml-footer-image-prev"))
        compare(page.selectedImageIndex, 1)
    }
}
