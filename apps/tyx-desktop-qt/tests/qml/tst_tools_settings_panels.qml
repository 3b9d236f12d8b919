import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The display, library, processing, templates, storage and system panels: drafts from their
// category maps with the fallbacks, the fields' validators and the types they store.
TestCase {
    id: testCase
    name: "ToolsSettingsPanels"
    width: 900
    height: 700
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: displayComponent; ToolsDisplayPanel {} }
    Component { id: libraryComponent; ToolsLibraryPanel {} }
    Component { id: processingComponent; ToolsProcessingPanel {} }
    Component { id: templatesComponent; ToolsParameterTemplatesPanel {} }
    Component { id: storageComponent; ToolsStoragePanel {} }
    Component { id: systemComponent; ToolsSystemPanel {} }

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const item = qmlTestUtils.findByObjectName(root, name)
        verify(item, name)
        return item
    }

    function make(component, settings, extra) {
        const panel = createTemporaryObject(component, testCase,
                                            Object.assign({ tokens: tokens, settings: settings, width: 900, height: 700 }, extra || {}))
        waitForRendering(panel)
        return panel
    }

    function typeInto(field, text) {
        field.forceActiveFocus()
        field.selectAll()
        keyClick(Qt.Key_Delete)
        for (const ch of text)
            keyClick(ch)
        keyClick(Qt.Key_Return)
    }

    function componentOf(kind) {
        return { display: displayComponent, library: libraryComponent, processing: processingComponent,
                 templates: templatesComponent, storage: storageComponent }[kind]
    }

    // Absent values, and 0, false and empty text, take the fallbacks; stored values are kept.
    function test_drafts_data() {
        const displayDefaults = { showCommandHistory: false, refreshIntervalMs: 1000, preferredResolution: 1024 }
        const libraryDefaults = { includedElements: "", excludedElements: "", lineFamily: "K", markerStyle: "element-symbol" }
        const processingDefaults = { autoIdConfidence: 0, autoIdDuringAcquisition: false, filterThreshold: 3,
                                     quantPulsePileupCorrection: false, normalizeResults: true,
                                     defaultDistributionMapType: "ALL", trumapThreshold: "default" }
        const templatesDefaults = { templateName: "point-analysis-html", includeDiagnostics: false, outputDirectory: "reports" }
        return [
            { tag: "display absent", kind: "display", settings: {}, draft: displayDefaults },
            { tag: "display zeros", kind: "display", settings: { refreshIntervalMs: 0, preferredResolution: 0, showCommandHistory: false },
              draft: displayDefaults },
            { tag: "display stored", kind: "display", settings: { refreshIntervalMs: 250, preferredResolution: 4096, showCommandHistory: true },
              draft: { showCommandHistory: true, refreshIntervalMs: 250, preferredResolution: 4096 } },
            { tag: "library absent", kind: "library", settings: {}, draft: libraryDefaults },
            { tag: "library empty", kind: "library", settings: { includedElements: "", lineFamily: "", markerStyle: "" },
              draft: libraryDefaults },
            { tag: "library stored", kind: "library", settings: { includedElements: "Fe,Cr", excludedElements: "U", lineFamily: "M", markerStyle: "dot" },
              draft: { includedElements: "Fe,Cr", excludedElements: "U", lineFamily: "M", markerStyle: "dot" } },
            { tag: "processing absent", kind: "processing", settings: {}, draft: processingDefaults },
            { tag: "processing zeros", kind: "processing",
              settings: { autoIdConfidence: 0, filterThreshold: 0, normalizeResults: 0, defaultDistributionMapType: "", trumapThreshold: "" },
              draft: processingDefaults },
            { tag: "processing explicit false", kind: "processing", settings: { normalizeResults: false },
              draft: Object.assign({}, processingDefaults, { normalizeResults: false }) },
            { tag: "processing stored", kind: "processing",
              settings: { autoIdConfidence: 0.75, autoIdDuringAcquisition: true, filterThreshold: 12.5, quantPulsePileupCorrection: true,
                          normalizeResults: true, defaultDistributionMapType: "Fe", trumapThreshold: "strict" },
              draft: { autoIdConfidence: 0.75, autoIdDuringAcquisition: true, filterThreshold: 12.5, quantPulsePileupCorrection: true,
                       normalizeResults: true, defaultDistributionMapType: "Fe", trumapThreshold: "strict" } },
            { tag: "templates absent", kind: "templates", settings: {}, draft: templatesDefaults },
            { tag: "templates empty", kind: "templates", settings: { templateName: "", outputDirectory: "", includeDiagnostics: false },
              draft: templatesDefaults },
            { tag: "storage absent", kind: "storage", settings: {}, draft: { exportDirectory: "" } },
            { tag: "storage stored", kind: "storage", settings: { exportDirectory: "/data/导出" }, draft: { exportDirectory: "/data/导出" } }
        ]
    }

    function test_drafts(data) {
        const panel = make(componentOf(data.kind), data.settings)
        compare(JSON.stringify(panel.draftSnapshot()), JSON.stringify(data.draft))
        verify(!panel.dirty)
    }

    function test_shown_values_and_rebuild() {
        const display = make(displayComponent, { refreshIntervalMs: 0, preferredResolution: 3000, showCommandHistory: true })
        compare(find(display, "qml-tools-display-refresh-interval").text, "1000")
        compare(find(display, "qml-tools-display-preferred-resolution").currentIndex, 0, "a value not in the list shows 512")
        verify(find(display, "qml-tools-display-command-history").checked)
        // An edit, then new settings (another category saved): the edit stays; once saved, new
        // settings rebuild the draft.
        typeInto(find(display, "qml-tools-display-refresh-interval"), "700")
        verify(display.dirty)
        verify(find(display, "qml-tools-panel-unsaved").visible)
        display.settings = { refreshIntervalMs: 400, preferredResolution: 1024 }
        verify(display.dirty)
        compare(find(display, "qml-tools-display-refresh-interval").text, "700")
        display.markSaved()
        display.settings = { refreshIntervalMs: 300, preferredResolution: 2048 }
        verify(!display.dirty)
        verify(!find(display, "qml-tools-panel-unsaved").visible)
        compare(find(display, "qml-tools-display-refresh-interval").text, "300")
        compare(find(display, "qml-tools-display-preferred-resolution").currentText, "2048")

        const processing = make(processingComponent, { normalizeResults: false, filterThreshold: 7 })
        verify(!find(processing, "qml-tools-processing-normalize").checked)
        compare(find(processing, "qml-tools-processing-filter-threshold").text, "7")
        // The templates panel has no unsaved mark.
        const templates = make(templatesComponent, {})
        typeInto(find(templates, "qml-tools-template-name"), "x")
        verify(templates.dirty)
        verify(!find(templates, "qml-tools-panel-unsaved").visible)
    }

    // What a typed text stores: the key, the value and its type; "keep" leaves the draft as it was.
    function test_fields_data() {
        return [
            { tag: "refresh in range", kind: "display", field: "qml-tools-display-refresh-interval", text: "1500",
              key: "refreshIntervalMs", value: 1500 },
            { tag: "refresh below 100", kind: "display", field: "qml-tools-display-refresh-interval", text: "50",
              key: "refreshIntervalMs", keep: true, shown: "1000" },
            { tag: "refresh above 60000", kind: "display", field: "qml-tools-display-refresh-interval", text: "70000",
              key: "refreshIntervalMs", keep: true, shown: "1000" },
            { tag: "refresh letters", kind: "display", field: "qml-tools-display-refresh-interval", text: "1a2b0",
              key: "refreshIntervalMs", value: 120 },
            { tag: "refresh group separator", kind: "display", field: "qml-tools-display-refresh-interval", text: "1.500",
              key: "refreshIntervalMs", value: 1500 },
            { tag: "confidence", kind: "processing", field: "qml-tools-processing-confidence", text: "0.825",
              key: "autoIdConfidence", value: 0.825 },
            { tag: "confidence above 1", kind: "processing", field: "qml-tools-processing-confidence", text: "1.5",
              key: "autoIdConfidence", keep: true, shown: "0" },
            { tag: "confidence fourth decimal", kind: "processing", field: "qml-tools-processing-confidence", text: "0.1234",
              key: "autoIdConfidence", value: 0.123 },
            { tag: "filter threshold", kind: "processing", field: "qml-tools-processing-filter-threshold", text: "999.5",
              key: "filterThreshold", value: 999.5 },
            { tag: "filter threshold above 1000", kind: "processing", field: "qml-tools-processing-filter-threshold", text: "1000.5",
              key: "filterThreshold", keep: true, shown: "3" },
            { tag: "map type", kind: "processing", field: "qml-tools-processing-distribution-map-type", text: "Fe",
              key: "defaultDistributionMapType", value: "Fe" },
            { tag: "included elements", kind: "library", field: "qml-tools-library-included-elements", text: "C,O,Al",
              key: "includedElements", value: "C,O,Al" },
            { tag: "output directory", kind: "templates", field: "qml-tools-template-output-directory", text: "out",
              key: "outputDirectory", value: "out" }
        ]
    }

    function test_fields(data) {
        const panel = make(componentOf(data.kind), {})
        const before = panel.draftSnapshot()
        const field = find(panel, data.field)
        typeInto(field, data.text)
        if (data.keep) {
            compare(panel.draft[data.key], before[data.key])
            verify(!panel.dirty)
            compare(field.text, data.shown)
        } else {
            compare(panel.draft[data.key], data.value)
            compare(typeof panel.draft[data.key], typeof data.value)
            verify(panel.dirty)
        }
    }

    function test_choices() {
        const display = make(displayComponent, {})
        const resolution = find(display, "qml-tools-display-preferred-resolution")
        compare(resolution.currentText, "1024")
        resolution.currentIndex = 3
        resolution.activated(3)
        compare(display.draft.preferredResolution, 4096)
        mouseClick(find(display, "qml-tools-display-command-history"))
        compare(display.draft.showCommandHistory, true)

        const library = make(libraryComponent, { lineFamily: "L" })
        const family = find(library, "qml-tools-library-line-family")
        compare(family.currentText, "L")
        family.activated(2)
        compare(library.draft.lineFamily, "M")
        compare(library.draft.markerStyle, "element-symbol", "kept, not shown")

        const processing = make(processingComponent, {})
        for (const [name, key] of [["qml-tools-processing-autoid-during-acquisition", "autoIdDuringAcquisition"],
                                   ["qml-tools-processing-pileup", "quantPulsePileupCorrection"]]) {
            mouseClick(find(processing, name))
            compare(processing.draft[key], true, key)
        }
        mouseClick(find(processing, "qml-tools-processing-normalize"))
        compare(processing.draft.normalizeResults, false)
    }

    // Every typed character reaches the draft at once.
    function test_storage_field_writes_each_change() {
        const panel = make(storageComponent, { exportDirectory: "/d" })
        const field = find(panel, "qml-tools-storage-export-directory")
        field.forceActiveFocus()
        field.cursorPosition = field.text.length
        const seen = []
        for (const ch of "/x") {
            keyClick(ch)
            seen.push(panel.draft.exportDirectory)
        }
        compare(seen, ["/d/", "/d/x"])
        verify(panel.dirty)
        field.selectAll()
        keyClick(Qt.Key_Delete)
        compare(panel.draft.exportDirectory, "")
        compare(field.placeholderText, "（留空 = 应用数据目录中的默认导出文件夹）")
    }

    function test_system_panel() {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        const panel = make(systemComponent, {}, { bridge: bridge })
        compare(find(panel, "qml-tools-system-software-version").text, "2.3.1")
        compare(find(panel, "qml-tools-system-build-revision").text, "main@9f3c2e1")
        bridge.buildRevision = ""
        compare(find(panel, "qml-tools-system-build-revision").text, "本地构建")
        compare(JSON.stringify(panel.draftSnapshot()), "{}")
        panel.resetDraft({ anything: 1 })
        verify(!panel.dirty)
        const bare = make(systemComponent, {}, { bridge: null })
        compare(find(bare, "qml-tools-system-software-version").text, "")
    }
}
