import QtQuick
import QtTest
import TyxDesktop

// The projects page on the real application in a private home: a project created through the
// form (typed fields, a dropped PNG), opened with a double click, its description saved, and the
// project deleted again; not one QML or Qt warning on the way.
TestCase {
    id: testCase
    name: "AppProjects"

    Component { id: mainComponent; Main {} }
    Component { id: imageComponent; Image { asynchronous: false } }
    Tokens { id: tokens }

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const found = qmlTestUtils.findByObjectName(root, name)
        verify(found, name)
        return found
    }

    function type(field, text) {
        mouseClick(field)
        tryVerify(() => field.activeFocus, 2000, field.objectName)
        qmlTestUtils.typeText(field, text)
        compare(field.text, text, field.objectName)
    }

    function choose(form, name, index) {
        const combo = find(form, name)
        combo.activated(index)
    }

    function test_create_open_describe_delete() {
        const window = createTemporaryObject(mainComponent, null)
        verify(window)
        tryCompare(window.contentItem, "height", 1000)
        const bridge = window.bridge
        const page = find(window, "qml-projects-page")
        const form = find(window, "qml-welcome-create-form")
        compare(page.recentRows.length, 0)
        const home = String(appTestHome)
        verify(home.length > 0)

        // A PNG of our own in the private home.
        const imagePath = home + "/sample.png"
        grabImage(find(window, "qml-projects-title")).save(imagePath)
        const source = createTemporaryObject(imageComponent, testCase, { source: "file://" + imagePath })
        tryCompare(source, "status", Image.Ready)

        // A search that stays from before the creation.
        type(find(window, "qml-projects-search-field"), "alloy")
        compare(page.searchText, "alloy")

        type(find(form, "qml-welcome-project-name-field"), "alloy-fracture-01")
        type(find(form, "qml-welcome-save-location-field"), home)
        mouseClick(find(form, "qml-welcome-sample-tab"))
        compare(form.activeTab, 1)
        type(find(form, "qml-welcome-sample-name-field"), "AL-7075")
        type(find(form, "qml-welcome-sample-code-field"), "S-001")
        choose(form, "qml-welcome-material-category-field", 0)
        choose(form, "qml-welcome-sample-type-field", 0)
        choose(form, "qml-welcome-sample-status-field", 0)
        choose(form, "qml-welcome-preparation-method-field", 0)
        compare([form.materialCategory, form.sampleType, form.sampleStatus, form.preparationMethod],
                ["金属", "块体", "待分析", "抛光"])

        // A file of the wrong kind is refused and says why; the PNG is taken by its file URL.
        const uploadError = find(form, "qml-welcome-upload-error")
        form.handleSampleImageDrop("file://" + home + "/notes.txt")
        compare(form.selectedSampleImagePath, "")
        verify(uploadError.visible)
        form.handleSampleImageDrop("file://" + imagePath)
        compare(form.selectedSampleImagePath, imagePath)
        compare(find(form, "qml-welcome-upload-primary-text").text, "sample.png")
        verify(!uploadError.visible)

        // The sample tab's own button sits below the fold of its scroll view; the project tab's is always shown.
        // A tilt that is not a number is the tilt field's error, on the sample tab; nothing is created.
        form.sampleTiltDeg = "steep"
        mouseClick(find(form, "qml-welcome-project-tab"))
        mouseClick(find(form, "qml-welcome-create-button-project-tab"))
        compare(form.activeTab, 1)
        compare(find(form, "qml-welcome-sample-tilt-error").text, "样品倾角必须是 -90 到 90 度之间的有限数值")
        verify(find(form, "qml-welcome-create-error-summary").visible)
        compare(page.recentRows.length, 0)
        form.sampleTiltDeg = "12.5"
        mouseClick(find(form, "qml-welcome-project-tab"))
        mouseClick(find(form, "qml-welcome-create-button-project-tab"))
        verify(!form.hasValidationErrors)
        tryVerify(() => page.recentRows.length === 1, 5000)
        const row = page.recentRows[0]
        const projectRoot = String(row.projectRoot)
        compare(projectRoot, home + "/alloy-fracture-01")
        compare(String(row.displayName), "alloy-fracture-01")
        // The folder holds a readable project.xml.
        const preview = bridge.projectActions.loadProjectOverviewPreview(projectRoot + "/project.xml")
        compare(preview.hasProject, true)
        // The image was imported into the project and loads from there.
        const stored = String(row.sampleImagePath)
        verify(stored !== "" && stored !== imagePath, stored)
        const storedPath = stored.startsWith("/") ? stored : projectRoot + "/" + stored
        verify(storedPath.startsWith(projectRoot + "/"), storedPath)
        const image = createTemporaryObject(imageComponent, testCase, { source: "file://" + storedPath })
        tryCompare(image, "status", Image.Ready)

        // The form starts afresh: a second click makes no second project.
        compare(form.projectName, "")
        mouseClick(find(form, "qml-welcome-create-button-project-tab"))
        compare(form.projectNameError, "请输入项目名称")
        compare(page.recentRows.length, 1)

        // The new card is selected and the search is cleared.
        compare(page.searchText, "")
        compare(find(window, "qml-projects-search-field").text, "")
        const cardId = page.viewRows[0].id
        compare(page.selectedProjectId, cardId)
        const card = find(window, "qml-project-card-" + cardId)
        tryVerify(() => Qt.colorEqual(card.color, tokens.palette.primary50))
        // Its time reads as a local date and minute, not as the stored ISO text.
        const updated = find(card, "qml-project-updated-" + cardId).text
        verify(/^最近打开：\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/.test(updated), updated)

        // A double click opens it on the images page.
        mouseDoubleClickSequence(card)
        tryCompare(bridge, "currentPage", "images")
        compare(page.activeProjectId, cardId)

        // Back on the projects page: the information dialog saves the description.
        // The recent list was reloaded by the opening: its cards are new.
        verify(bridge.navigateTo("projects"))
        mouseClick(find(window, "qml-project-card-" + cardId))
        const dialog = find(window, "qml-projects-info-dialog")
        tryVerify(() => dialog.opened)
        const notes = find(dialog, "qml-projects-notes-field")
        verify(!notes.readOnly)
        type(notes, "fracture surface with inclusions")
        mouseClick(find(dialog, "qml-project-save-description"))
        compare(find(dialog, "qml-project-save-description-status").text, "✓ 描述已保存到项目")
        bridge.sessionHubActions.reloadRecentProjects()
        compare(String(bridge.sessionHubActions.recentProjects[0].projectDescription), "fracture surface with inclusions")
        mouseClick(find(dialog, "qml-projects-info-close"))
        tryVerify(() => !dialog.opened)

        // "删除项目" and "确认删除" remove the folder and the card.
        mouseClick(find(window, "qml-project-card-" + cardId), 20, 20, Qt.RightButton)
        const menu = find(window, "qml-project-card-menu-" + cardId)
        tryVerify(() => menu.opened)
        mouseClick(find(window, "qml-project-card-menu-delete-" + cardId))
        const confirm = find(window, "qml-projects-delete-dialog")
        tryVerify(() => confirm.opened)
        compare(find(window, "qml-projects-delete-dialog-path").text, projectRoot)
        mouseClick(find(window, "qml-projects-delete-dialog-confirm"))
        tryVerify(() => !confirm.opened)
        compare(page.pendingDeleteProject, null)
        tryVerify(() => page.recentRows.length === 0, 5000)
        compare(qmlTestUtils.findByObjectName(window, "qml-project-card-" + cardId), null)
        compare(Object.keys(bridge.projectActions.loadProjectOverviewPreview(projectRoot + "/project.xml")).length, 0)
    }
}
