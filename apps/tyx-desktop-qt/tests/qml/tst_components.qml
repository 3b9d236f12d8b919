import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The shared components, and every type of the module created with no bridge and with a bridge
// that has no handlers: no warning, empty values.
TestCase {
    id: testCase
    name: "Components"
    width: 800
    height: 600
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: emptyStateComponent; NoProjectEmptyState {} }
    Component { id: brandComponent; PelmarBrandMark {} }
    Component { id: aboutComponent; AboutPage {} }
    Component { id: workspaceComponent; TyxWorkspacePage {} }

    function init() {
        failOnWarning(/.*/)
    }

    function test_empty_state() {
        const state = createTemporaryObject(emptyStateComponent, testCase, { tokens: tokens, width: 800, height: 600 })
        compare(state.message, "请先创建或打开一个项目，再继续当前页面的操作。")
        compare(state.primaryLabel, "创建项目")
        compare(state.secondaryLabel, "打开项目")
        const primary = signalSpyComponent.createObject(testCase, { target: state, signalName: "primaryClicked" })
        const secondary = signalSpyComponent.createObject(testCase, { target: state, signalName: "secondaryClicked" })
        waitForRendering(state)
        const primaryButton = qmlTestUtils.findByObjectName(state, "qml-empty-state-primary")
        const secondaryButton = qmlTestUtils.findByObjectName(state, "qml-empty-state-secondary")
        compare(primaryButton.width, 132)
        compare(primaryButton.height, 40)
        verify(Qt.colorEqual(primaryButton.color, tokens.palette.primary500))
        // Side by side, 12 px apart, centred.
        compare(secondaryButton.x - primaryButton.x, 132 + 12)
        const centre = primaryButton.mapToItem(state, 0, 0).x + 138
        fuzzyCompare(centre, 400, 1)
        mouseClick(primaryButton)
        mouseClick(secondaryButton)
        compare(primary.count, 1)
        compare(secondary.count, 1)
        primary.destroy()
        secondary.destroy()
    }

    Component { id: signalSpyComponent; SignalSpy {} }

    function test_brand_mark() {
        const brand = createTemporaryObject(brandComponent, testCase, { tokens: tokens })
        compare(brand.implicitWidth, 332)
        compare(brand.implicitHeight, 32)
        compare(brand.objectPrefix, "qml-global-brand")
        compare(qmlTestUtils.findByObjectName(brand, "qml-global-brand-wordmark").text, "PELMAR")
        verify(qmlTestUtils.findByObjectName(brand, "qml-global-brand-cn").text.length > 0)
        verify(qmlTestUtils.findByObjectName(brand, "qml-global-brand-en").text.length > 0)
        const other = createTemporaryObject(brandComponent, testCase, { tokens: tokens, objectPrefix: "x" })
        verify(qmlTestUtils.findByObjectName(other, "x-wordmark"))
    }

    function test_about_page() {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const page = createTemporaryObject(aboutComponent, testCase, { bridge: bridge, tokens: tokens })
        compare(qmlTestUtils.findByObjectName(page, "qml-about-title").text, "TYX 能谱分析系统")
        compare(qmlTestUtils.findByObjectName(page, "qml-about-version").text, "2.3.1")
        const build = qmlTestUtils.findByObjectName(page, "qml-about-build-revision")
        verify(build.visible)
        compare(build.text, "构建 9f3c2e1")
        bridge.sourceCommit = ""
        verify(!build.visible)
    }

    function test_workspace_page() {
        const page = createTemporaryObject(workspaceComponent, testCase, { bridge: null, tokens: tokens, width: 800, height: 600 })
        waitForRendering(page)
        // Sample inside the wide panel and inside the inspector panel, away from the labels.
        const image = grabImage(page)
        verify(Qt.colorEqual(image.pixel(40, 40), tokens.palette.panel))
        verify(Qt.colorEqual(image.pixel(800 - 40, 40), tokens.palette.panelAlt))
    }

    readonly property string root: "qrc:/qt/qml/TyxDesktop/src/qml/"

    // Every type but Main, with what it requires.
    function test_every_type_without_handlers_data() {
        const pages = ["ProjectsPage", "ImagesPage", "AcquisitionPage", "TyxWorkspacePage", "AnalysisPage",
                       "ReportCenterPage", "ToolsPage", "DeviceProfilesPage", "AboutPage", "OscilloscopyPage"]
        const components = {
            "projects": ["ProjectListPane", "ProjectSummaryPanel", "ProjectSidePanel", "ProjectWorkflowProgressStrip",
                         "ProjectDeleteDialog", "GeometryDeleteDialog"],
            "images": ["ImagePreviewDialog", "ImageNavigatorPanel", "ImageViewerCanvas", "ImageToolsPanel",
                       "ImageLayerControlDialog", "RoiScanProfileEditor"],
            "acquisition": ["AcquisitionParametersPanel", "AcquisitionControlPanel", "AcquisitionPreviewPanel",
                            "AcquisitionObjectSelector", "AcquisitionStatusPanel", "AcquisitionRatemeterPanel",
                            "AcquisitionLiveSpectrumPanel", "AcquisitionLiveAnalysisPanel"],
            "analysis": ["AnalysisObjectPane", "AnalysisSpectrumChartView", "AnalysisSpectrumPanel",
                         "AnalysisElementResultsPanel", "AnalysisToolsBar", "AnalysisElementSelectionPanel",
                         "AnalysisElementDistributionPanel", "AnalysisQuantParamsPanel", "AnalysisQuantResultsPanel"],
            "reporting": ["ReportContentPane", "ReportPreviewPanel", "ReportSpectrumChart", "ReportElementTable",
                          "ReportElementMapGrid", "ReportSettingsPane"],
            "tools": ["ToolsNavigationPane", "ToolsInstrumentPanel", "ToolsCalibrationPanel",
                      "ToolsResolutionCalibrationPanel", "ToolsDeadTimeCalibrationPanel", "ToolsActionFooter",
                      "ToolsDisplayPanel", "ToolsLibraryPanel", "ToolsProcessingPanel", "ToolsSystemPanel",
                      "ToolsParameterTemplatesPanel", "ToolsStoragePanel", "ToolsCommandParamPanel"],
            "oscilloscopy": ["OscWaveformChartView"],
            "session": ["WelcomeProjectFormPanel"],
            "common": ["PelmarBrandMark", "NoProjectEmptyState"]
        }
        const rows = []
        for (const page of pages)
            rows.push({ tag: page, url: root + "pages/" + page + ".qml", kind: "bridge" })
        for (const area in components)
            for (const type of components[area])
                rows.push({ tag: type, url: root + "components/" + area + "/" + type + ".qml", kind: "tokens" })
        for (const type of ["ProjectCreateForm", "ProjectInfoDialog", "SampleProfileDialog"])
            rows.push({ tag: type, url: root + "components/projects/" + type + ".qml", kind: "bridge" })
        rows.push({ tag: "SampleParamConfigPanel", url: root + "components/device-profile/SampleParamConfigPanel.qml",
                    kind: "actions" })
        for (const type of ["PlatformShell", "Navbar", "Footer"])
            rows.push({ tag: type, url: root + "shell/" + type + ".qml", kind: "bridge" })
        return rows
    }

    function test_every_type_without_handlers(data) {
        const component = Qt.createComponent(data.url)
        compare(component.status, Component.Ready, component.errorString())
        const noHandlers = createTemporaryObject(bridgeComponent, testCase)
        for (const bridge of [null, noHandlers]) {
            const properties = { tokens: tokens, width: 800, height: 600 }
            if (data.kind === "bridge")
                properties.bridge = bridge
            else if (data.kind === "actions")
                properties.actions = bridge ? bridge.deviceProfileActions : null
            const object = createTemporaryObject(component, testCase, properties)
            verify(object, data.tag)
            waitForRendering(object)
            object.destroy()
        }
    }
}
