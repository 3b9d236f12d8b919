import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The creation form behind its host on a fake session hub: validation, the create request, the
// instrument defaults of the active profile, the save location and the sample image answers.
TestCase {
    id: testCase
    name: "ProjectForm"
    width: 1200
    height: 860
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: hubComponent; FakeSessionHubActions {} }
    Component { id: profilesComponent; FakeDeviceProfileActions {} }
    Component { id: projectsComponent; FakeProjectActions {} }
    Component { id: hostComponent; ProjectCreateForm {} }
    Component { id: spyComponent; SignalSpy {} }

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const found = qmlTestUtils.findByObjectName(root, name)
        verify(found, name)
        return found
    }

    function createHost(profile) {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        bridge.sessionHubActions = createTemporaryObject(hubComponent, testCase)
        bridge.deviceProfileActions = createTemporaryObject(profilesComponent, testCase,
                                                             { activeProfile: profile === undefined ? ({}) : profile })
        const host = createTemporaryObject(hostComponent, testCase, { bridge: bridge, tokens: tokens, width: 1200, height: 860 })
        verify(host.form)
        return { bridge: bridge, hub: bridge.sessionHubActions, host: host, form: host.form }
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
    }

    function fillValid(form) {
        form.projectName = "  铝合金断口  "
        form.saveLocation = "/data/projects"
        form.sampleName = "AL-7075"
        form.materialCategory = "金属"
        form.sampleCode = "S-001"
        form.sampleType = "块体"
        form.sampleStatus = "待分析"
        form.preparationMethod = "抛光"
    }

    function dispatchCalls(hub) {
        return hub.calls.filter(call => call.name === "dispatch")
    }

    readonly property var requiredFields: [
        { key: "projectName", error: "qml-welcome-project-name-error", text: "请输入项目名称", tab: 0 },
        { key: "saveLocation", error: "qml-welcome-save-location-error", text: "请选择项目保存位置", tab: 0 },
        { key: "sampleName", error: "qml-welcome-sample-name-error", text: "请输入样品名称", tab: 1 },
        { key: "materialCategory", error: "qml-welcome-material-category-error", text: "请选择材料类别", tab: 1 },
        { key: "sampleCode", error: "qml-welcome-sample-code-error", text: "请输入样品编号", tab: 1 },
        { key: "sampleType", error: "qml-welcome-sample-type-error", text: "请选择样品类型", tab: 1 },
        { key: "sampleStatus", error: "qml-welcome-sample-status-error", text: "请选择样品状态", tab: 1 },
        { key: "preparationMethod", error: "qml-welcome-preparation-method-error", text: "请选择制备方式", tab: 1 }]

    function test_submit_validation_data() {
        const rows = []
        for (const field of requiredFields)
            rows.push({ tag: field.key + " missing", blank: [field.key], errors: [[field.error, field.text]], tab: field.tab })
        rows.push({ tag: "only sample fields missing", blank: ["sampleName", "sampleType"],
                    errors: [["qml-welcome-sample-name-error", "请输入样品名称"],
                             ["qml-welcome-sample-type-error", "请选择样品类型"]], tab: 1 })
        rows.push({ tag: "name and a sample field missing", blank: ["projectName", "sampleCode"],
                    errors: [["qml-welcome-project-name-error", "请输入项目名称"],
                             ["qml-welcome-sample-code-error", "请输入样品编号"]], tab: 0 })
        const dimensions = [["sampleLength", "length", "长度"], ["sampleWidth", "width", "宽度"],
                            ["sampleThickness", "thickness", "厚度"]]
        for (const [key, name, label] of dimensions)
            for (const value of ["0", "-3", "abc"])
                rows.push({ tag: name + " " + value, set: [[key, value]],
                            errors: [["qml-welcome-sample-" + name + "-error", label + "必须为大于 0 的数字"]], tab: 1 })
        // The tilt as the creation itself takes it: empty, or a finite number from -90 to 90.
        const tiltError = "样品倾角必须是 -90 到 90 度之间的有限数值"
        for (const value of ["steep", "90.5", "-91", "0x10", "1e999", "12,5"])
            rows.push({ tag: "tilt " + value, set: [["sampleTiltDeg", value]],
                        errors: [["qml-welcome-sample-tilt-error", tiltError]], tab: 1 })
        for (const value of ["", "  ", "-90", "90", " 12.5 ", "+1e1", ".5"])
            rows.push({ tag: "tilt '" + value + "' passes", set: [["sampleTiltDeg", value]], errors: [], tab: 0 })
        rows.push({ tag: "blank dimensions pass", set: [["sampleLength", "  "], ["sampleWidth", ""], ["sampleThickness", "2.5"]],
                    errors: [], tab: 0 })
        rows.push({ tag: "dimension and save location", blank: ["saveLocation"], set: [["sampleWidth", "0"]],
                    errors: [["qml-welcome-save-location-error", "请选择项目保存位置"],
                             ["qml-welcome-sample-width-error", "宽度必须为大于 0 的数字"]], tab: 0 })
        return rows
    }

    function test_submit_validation(data) {
        const env = createHost()
        // The host creates what passes: a refused creation would put its reason in the summary.
        env.hub.answers = { dispatch: true }
        const form = env.form
        fillValid(form)
        for (const key of data.blank || [])
            form[key] = "   "
        for (const [key, value] of data.set || [])
            form[key] = value
        // Start on the other tab so that the switch shows.
        form.activeTab = data.tab === 0 ? 1 : 0
        const announced = spy(form, "activeTabChangedByUser")
        const submitted = form.submitCreateProject()

        const allErrors = ["project-name", "save-location", "sample-name", "material-category", "sample-code",
                           "sample-type", "sample-status", "preparation-method", "sample-length", "sample-width",
                           "sample-thickness", "sample-tilt"].map(name => "qml-welcome-" + name + "-error")
        const expected = {}
        for (const [name, text] of data.errors)
            expected[name] = text
        const projectTabErrors = ["qml-welcome-project-name-error", "qml-welcome-save-location-error"]
        for (const name of allErrors) {
            const line = find(form, name)
            compare(line.text, expected[name] !== undefined ? expected[name] : "", name)
            // Lines on the tab shown are visible; the other tab is hidden as a whole.
            if ((projectTabErrors.indexOf(name) >= 0) === (form.activeTab === 0))
                compare(line.visible, expected[name] !== undefined, name + " visible")
        }
        const summary = find(form, "qml-welcome-create-error-summary")
        if (data.errors.length > 0) {
            verify(!submitted)
            verify(summary.visible)
            compare(summary.text, "请补全必填信息后再创建项目")
            compare(form.activeTab, data.tab)
            compare(announced.count, 1)
            compare(announced.signalArguments[0][0], data.tab)
            compare(dispatchCalls(env.hub).length, 0)
        } else {
            verify(submitted)
            verify(!summary.visible)
            compare(dispatchCalls(env.hub).length, 1)
            compare(dispatchCalls(env.hub)[0].args[0], "project.create")
        }
    }

    function test_error_clears_only_its_own_field() {
        const env = createHost()
        const form = env.form
        verify(!form.submitCreateProject())
        verify(form.projectNameError !== "" && form.sampleNameError !== "")
        form.projectName = "x"
        compare(form.projectNameError, "")
        compare(form.saveLocationError, "请选择项目保存位置")
        compare(form.sampleNameError, "请输入样品名称")
        verify(find(form, "qml-welcome-create-error-summary").visible)
        form.sampleLength = "0"
        verify(!form.submitCreateProject())
        form.sampleLength = "1"
        compare(form.sampleLengthError, "")
        compare(form.sampleNameError, "请输入样品名称")
    }

    // Required fields are marked before any submit; a message coming or going moves nothing;
    // once every required field is filled, the summary goes.
    function test_marks_steady_rows_and_summary() {
        const env = createHost()
        const form = env.form
        const marked = tab => fields => fields.forEach(field => {
            form.activeTab = tab
            verify(find(form, "qml-welcome-" + field + "-field-required-mark").visible, field)
        })
        marked(1)(["sample-name", "material-category", "sample-code", "sample-type", "sample-status",
                   "preparation-method"])
        marked(0)(["project-name", "save-location"])
        const location = find(form, "qml-welcome-save-location-field")
        const before = location.mapToItem(form, 0, 0).y
        verify(!form.submitCreateProject())
        compare(form.activeTab, 0)
        compare(location.mapToItem(form, 0, 0).y, before, "a message moves no field")
        const summary = find(form, "qml-welcome-create-error-summary")
        verify(summary.visible)
        fillValid(form)
        verify(!form.hasValidationErrors)
        verify(!summary.visible)
        compare(location.mapToItem(form, 0, 0).y, before)
    }

    function test_valid_request() {
        const env = createHost({ microscopeModel: "JSM-IT200", detectorModel: "X-Flash 630", acceleratingVoltageKv: 15 })
        const form = env.form
        fillValid(form)
        form.projectDescription = " 断口形貌 "
        form.supplier = "供应商甲"
        form.batchNo = "B-7"
        form.sampleNotes = "无"
        form.coatingState = "YES"
        form.surfaceFlatness = "NOT_FLAT"
        form.sampleTiltDeg = " 12.50 "
        form.sampleLength = "10"
        form.sampleWidth = "5.5"
        form.sampleThickness = ""
        form.liveTime = "100 s"
        verify(form.applySelectedSampleImage("/data/images/sem 1.png"))
        const created = spy(env.host, "projectCreated")
        env.hub.answers = { dispatch: true }
        verify(form.submitCreateProject())
        compare(created.count, 1)
        const calls = dispatchCalls(env.hub)
        compare(calls.length, 1)
        compare(calls[0].args[0], "project.create")
        const request = JSON.parse(calls[0].args[1])
        compare(Object.keys(request).length, 30)
        const expected = {
            displayName: "铝合金断口", saveLocation: "/data/projects", description: "断口形貌", createdBy: "管理员",
            sampleName: "AL-7075", areaName: "区块1", sampleCode: "S-001", materialCategory: "金属", sampleType: "块体",
            sampleStatus: "待分析", preparationMethod: "抛光", supplier: "供应商甲", batchNo: "B-7", sampleNotes: "无",
            coatingState: "YES", surfaceFlatness: "NOT_FLAT", sampleTiltDeg: "12.50",
            sampleImagePath: "/data/images/sem 1.png", sampleLength: "10", sampleWidth: "5.5", sampleThickness: "",
            sampleUnit: "mm", microscopeModel: "JSM-IT200", detectorModel: "X-Flash 630", acceleratingVoltage: "15.0",
            acceleratingVoltageUnit: "kV", liveTime: "100", liveTimeUnit: "s", beamCurrentMode: "自动",
            spectrumResolutionMode: "自动"
        }
        for (const key in expected)
            compare(request[key], expected[key], key)
        for (const key in request)
            compare(typeof request[key], "string", key)
    }

    function test_units_default_when_missing() {
        const env = createHost()
        const form = env.form
        fillValid(form)
        form.acceleratingVoltage = "25"
        form.liveTime = "45 min"
        const request = JSON.parse(form.buildCreateProjectRequest())
        compare([request.acceleratingVoltage, request.acceleratingVoltageUnit], ["25", "kV"])
        compare([request.liveTime, request.liveTimeUnit], ["45", "min"])
    }

    function test_created_only_when_dispatch_accepts() {
        const env = createHost()
        const created = spy(env.host, "projectCreated")
        fillValid(env.form)
        env.hub.answers = { dispatch: false }
        verify(env.form.submitCreateProject())
        compare(created.count, 0)
        compare(env.form.projectName, "  铝合金断口  ")
        env.hub.answers = { dispatch: true }
        verify(env.form.submitCreateProject())
        compare(created.count, 1)
        // Other actions never count as a creation.
        env.form.requestSampleImageUpload("")
        mouseClick(find(env.form, "qml-welcome-project-save-browse"))
        compare(created.count, 1)
        const last = dispatchCalls(env.hub).slice(-2).map(call => call.args)
        compare(last, [["sample.uploadImage", ""], ["project.browseLocation", ""]])
    }

    // A creation the host refused says why in the summary; a created project leaves a fresh form,
    // so a second click cannot make the same project again.
    function test_creation_answer_reaches_the_form() {
        const env = createHost()
        const projects = createTemporaryObject(projectsComponent, testCase)
        env.bridge.projectActions = projects
        const form = env.form
        const summary = find(form, "qml-welcome-create-error-summary")
        fillValid(form)
        env.hub.answers = { dispatch: false }
        projects.createProjectError = "无法创建项目：同名项目文件夹已存在"
        verify(form.submitCreateProject())
        verify(summary.visible)
        compare(summary.text, "无法创建项目：同名项目文件夹已存在")
        compare(form.projectName, "  铝合金断口  ")
        // Without a reason from the host the summary still says it did not happen.
        projects.createProjectError = ""
        verify(form.submitCreateProject())
        compare(summary.text, "项目未创建")

        env.hub.answers = { dispatch: true }
        verify(form.submitCreateProject())
        verify(!summary.visible)
        compare([form.projectName, form.sampleName], ["", ""])
        compare(form.saveLocation, "/data/projects")
        verify(!form.submitCreateProject())
        compare(form.projectNameError, "请输入项目名称")
        compare(dispatchCalls(env.hub).length, 3)
    }

    // A name or place that cannot work is told as the user types, on its own field, and the
    // form is not sent with it.
    function test_unusable_name_or_place_is_told_while_typing() {
        const env = createHost()
        const projects = createTemporaryObject(projectsComponent, testCase)
        env.bridge.projectActions = projects
        const form = env.form
        projects.answers = { checkNewProjectLocation: { field: "projectName", message: "同名项目文件夹已存在：/data/projects/钢" } }
        form.saveLocation = "/data/projects"
        form.projectName = "钢"
        compare(projects.calls.filter(c => c.name === "checkNewProjectLocation").pop().args, ["钢", "/data/projects"])
        compare(form.projectNameError, "同名项目文件夹已存在：/data/projects/钢")
        verify(find(form, "qml-welcome-project-name-error").visible)
        compare(form.saveLocationError, "")
        compare(find(form, "qml-welcome-create-error-summary").text, "请更改项目名称或保存位置后再创建项目")

        projects.answers = { checkNewProjectLocation: { field: "saveLocation", message: "保存位置没有写入权限" } }
        form.saveLocation = "/proc"
        compare(form.projectNameError, "")
        compare(form.saveLocationError, "保存位置没有写入权限")
        fillValid(form)
        verify(!form.submitCreateProject())
        compare(form.activeTab, 0)
        compare(dispatchCalls(env.hub).length, 0)

        projects.answers = { checkNewProjectLocation: {} }
        form.saveLocation = "/data/other"
        compare(form.saveLocationError, "")
        env.hub.answers = { dispatch: true }
        verify(form.submitCreateProject())
        compare(dispatchCalls(env.hub).length, 1)
    }

    function test_prepare_resets_only_its_fields() {
        const env = createHost()
        const form = env.form
        fillValid(form)
        form.projectDescription = "旧描述"
        form.sampleCode = "S-9"
        form.sampleLength = "abc"
        verify(form.applySelectedSampleImage("/x/a.png"))
        verify(!form.submitCreateProject())
        form.activeTab = 1
        form.createdAt = ""
        const announced = spy(form, "activeTabChangedByUser")
        form.prepareCreateProject()
        compare(form.activeTab, 0)
        compare(announced.count, 1)
        compare(announced.signalArguments[0][0], 0)
        verify(!form.hasValidationErrors)
        compare([form.projectName, form.projectDescription, form.sampleName, form.selectedSampleImagePath], ["", "", "", ""])
        compare([form.saveLocation, form.sampleCode, form.materialCategory, form.sampleLength],
                ["/data/projects", "S-9", "金属", "abc"])
        verify(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/.test(form.createdAt), form.createdAt)
        compare(form.createdAt, Qt.formatDateTime(new Date(), "yyyy-MM-dd hh:mm"))
        tryVerify(() => find(form, "qml-welcome-project-name-field").activeFocus)
    }

    function test_instrument_texts_data() {
        return [
            { tag: "no profile", profile: ({}), texts: ["SEM-5500", "SDD-80", "20.0 kV"] },
            { tag: "models", profile: { microscopeModel: "JSM-IT200", detectorModel: "X-Flash", displayName: "实验室",
                                        acceleratingVoltageKv: 30 }, texts: ["JSM-IT200", "X-Flash", "30.0 kV"] },
            { tag: "display name only", profile: { displayName: "实验室 SEM", microscopeModel: "  ", acceleratingVoltageKv: 0 },
              texts: ["实验室 SEM", "实验室 SEM", "20.0 kV"] },
            { tag: "negative voltage", profile: { acceleratingVoltageKv: -5 }, texts: ["SEM-5500", "SDD-80", "20.0 kV"] },
            { tag: "voltage as text", profile: { acceleratingVoltageKv: "10" }, texts: ["SEM-5500", "SDD-80", "10.0 kV"] },
            { tag: "12.5 kV", profile: { acceleratingVoltageKv: 12.5 }, texts: ["SEM-5500", "SDD-80", "12.5 kV"] }
        ]
    }

    function test_instrument_texts(data) {
        const env = createHost(data.profile)
        const form = env.form
        compare([form.microscopeModel, form.detectorModel, form.acceleratingVoltage], data.texts)
        const voltage = find(form, "qml-welcome-voltage-row")
        const standard = ["5.0 kV", "10.0 kV", "15.0 kV", "20.0 kV", "30.0 kV"]
        const expected = standard.indexOf(data.texts[2]) >= 0 ? standard : standard.concat([data.texts[2]])
        compare(voltage.mergedOptions, expected)
        // A select without a standard list offers its value only.
        compare(find(form, "qml-welcome-microscope-row").mergedOptions, [data.texts[0]])
    }

    function test_option_merging() {
        const env = createHost({ acceleratingVoltageKv: 12.5 })
        const form = env.form
        const voltage = find(form, "qml-welcome-voltage-row")
        compare(voltage.mergedOptions.length, 6)
        compare(voltage.mergedOptions[5], "12.5 kV")
        fillValid(form)
        compare(JSON.parse(form.buildCreateProjectRequest()).acceleratingVoltage, "12.5")
        // A standard live time keeps the list as it is; a non-standard one is appended.
        const live = find(form, "qml-welcome-live-time-row")
        compare(live.mergedOptions, ["10 s", "30 s", "60 s", "100 s", "300 s"])
        form.liveTime = "45 s"
        compare(live.mergedOptions, ["10 s", "30 s", "60 s", "100 s", "300 s", "45 s"])
        // Without standard list and without value the select is disabled.
        const beam = find(form, "qml-welcome-beam-current-row")
        let beamCombo = null
        for (let i = 0; i < beam.children.length; ++i)
            if (beam.children[i].model !== undefined)
                beamCombo = beam.children[i]
        verify(beamCombo.enabled)
        form.beamCurrentMode = ""
        compare(beam.mergedOptions, [])
        verify(!beamCombo.enabled)
    }

    function test_save_location_and_sample_image() {
        const env = createHost()
        const form = env.form
        env.hub.projectLocationSelected("  /home/user/项目  ")
        compare(form.saveLocation, "/home/user/项目")
        compare(find(form, "qml-welcome-save-location-field").text, "/home/user/项目")
        verify(!form.applySelectedProjectLocation("   "))
        compare(form.saveLocation, "/home/user/项目")

        const primary = find(form, "qml-welcome-upload-primary-text")
        compare(primary.text, "点击或拖拽图像到此处上传")
        env.hub.sampleImageSelected("C:\\Users\\lab\\样品图\\sample 01.png")
        compare(form.selectedSampleImagePath, "C:\\Users\\lab\\样品图\\sample 01.png")
        compare(primary.text, "sample 01.png")
        verify(!form.applySelectedSampleImage(" "))
        compare(primary.text, "sample 01.png")
        verify(form.applySelectedSampleImage("/data/a/b.bmp"))
        compare(primary.text, "b.bmp")
        compare(find(form, "qml-welcome-upload-hint-text").text, "支持 JPG、PNG、BMP 格式，大小不超过 10MB")
    }

    // The hub stands in for the native side: a dropped URL it accepts comes back as a path.
    Component {
        id: acceptingHubComponent
        FakeSessionHubActions {
            id: acceptingHub
            onCallsChanged: {
                const call = calls[calls.length - 1]
                if (call && call.name === "dispatch" && call.args[0] === "sample.uploadImage"
                        && String(call.args[1]).endsWith(".png"))
                    sampleImageSelected(String(call.args[1]).replace("file://", ""))
            }
        }
    }

    Component {
        id: dragSourceComponent
        Rectangle {
            width: 40
            height: 40
            color: "red"
            Drag.supportedActions: Qt.CopyAction
            Drag.keys: ["text/plain"]
        }
    }

    function test_dropped_files() {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        bridge.sessionHubActions = createTemporaryObject(acceptingHubComponent, testCase)
        const host = createTemporaryObject(hostComponent, testCase, { bridge: bridge, tokens: tokens, width: 1200, height: 860 })
        const form = host.form
        const hub = bridge.sessionHubActions
        form.activeTab = 1
        const error = find(form, "qml-welcome-upload-error")

        // Two files: only the first URL goes out, and the answer is shown as chosen.
        verify(form.handleDroppedUrls(["file:///data/first.png", "file:///data/second.png"]))
        compare(dispatchCalls(hub).map(call => call.args), [["sample.uploadImage", "file:///data/first.png"]])
        compare(form.selectedSampleImagePath, "/data/first.png")
        verify(!error.visible)

        // A refused drop: the reason shows under the drop zone until the next choice.
        form.handleSampleImageDrop("file:///data/notes.txt")
        compare(form.selectedSampleImagePath, "/data/first.png")
        tryVerify(() => error.visible)
        compare(error.text, "无法使用该文件：仅支持 JPG、PNG、BMP 格式，大小不超过 10MB")
        verify(Qt.colorEqual(error.color, tokens.palette.danger600))
        compare(error.font.pixelSize, 12)
        // A cancelled dialog shows nothing and clears the earlier refusal.
        mouseClick(find(form, "qml-welcome-upload-click"))
        compare(dispatchCalls(hub).slice(-1)[0].args, ["sample.uploadImage", ""])
        verify(!error.visible)
    }

    // A drag that carries no file is not taken.
    function test_drop_without_files() {
        const env = createHost()
        const form = env.form
        form.activeTab = 1
        const zone = find(form, "qml-welcome-upload-droparea")
        waitForRendering(form)
        const source = createTemporaryObject(dragSourceComponent, testCase)
        const centre = zone.mapToItem(testCase, zone.width / 2, zone.height / 2)
        source.x = centre.x - 20
        source.y = centre.y - 20
        source.Drag.active = true
        verify(zone.containsDrag)
        compare(source.Drag.drop(), Qt.IgnoreAction)
        compare(dispatchCalls(env.hub).length, 0)
        verify(!find(form, "qml-welcome-upload-error").visible)
    }

    function test_tabs() {
        const env = createHost()
        const form = env.form
        const announced = spy(form, "activeTabChangedByUser")
        mouseClick(find(form, "qml-welcome-sample-tab"))
        compare(form.activeTab, 1)
        verify(!find(form, "qml-welcome-create-button-project-tab").visible)
        mouseClick(find(form, "qml-welcome-previous-button"))
        compare(form.activeTab, 0)
        verify(find(form, "qml-welcome-create-button-project-tab").visible)
        compare(announced.count, 2)
        compare([announced.signalArguments[0][0], announced.signalArguments[1][0]], [1, 0])
        // Values survive tab switches.
        form.sampleName = "保留"
        mouseClick(find(form, "qml-welcome-sample-tab"))
        mouseClick(find(form, "qml-welcome-project-tab"))
        compare(form.sampleName, "保留")
    }

    function test_without_handlers() {
        for (const bridge of [null, createTemporaryObject(bridgeComponent, testCase)]) {
            const host = createTemporaryObject(hostComponent, testCase, { bridge: bridge, tokens: tokens, width: 1200, height: 860 })
            const created = spy(host, "projectCreated")
            fillValid(host.form)
            verify(host.form.submitCreateProject())
            compare(created.count, 0)
            compare(host.form.microscopeModel, "SEM-5500")
            verify(!host.dispatchAction("project.create", "{}"))
        }
    }

    function test_inactive_host_has_no_form() {
        const env = createHost()
        env.host.active = false
        compare(env.host.form, null)
        env.hub.projectLocationSelected("/x")
        env.host.active = true
        verify(env.host.form)
        compare(env.host.form.saveLocation, "")
    }
}
