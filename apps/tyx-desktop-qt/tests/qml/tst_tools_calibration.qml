import QtQuick
import QtTest
import TyxDesktop
import "fakes"

// The energy, resolution and dead-time calibration panels on scripted fits: rows and their
// padding, fit enabling, fit answers with and without their key field, the shown numbers, and a
// screenshot of each panel after a fit (under <build>/qml-shots).
TestCase {
    id: testCase
    name: "ToolsCalibration"
    width: 1000
    height: 760
    visible: true
    when: windowShown

    Tokens { id: tokens }
    Component { id: bridgeComponent; FakeBridge {} }
    Component { id: toolsComponent; FakeToolsActions {} }
    Component { id: energyComponent; ToolsCalibrationPanel {} }
    Component { id: resolutionComponent; ToolsResolutionCalibrationPanel {} }
    Component { id: deadTimeComponent; ToolsDeadTimeCalibrationPanel {} }

    function init() {
        failOnWarning(/.*/)
    }

    function find(root, name) {
        const item = qmlTestUtils.findByObjectName(root, name)
        verify(item, name)
        return item
    }

    // A panel on a bridge with a fake tools handler (or with none when `answers` is null).
    function make(component, settings, answers) {
        const bridge = createTemporaryObject(bridgeComponent, testCase)
        let tools = null
        if (answers !== null) {
            tools = createTemporaryObject(toolsComponent, testCase, { answers: answers || {} })
            bridge.toolsActions = tools
        }
        const panel = createTemporaryObject(component, testCase,
                                            { tokens: tokens, bridge: bridge, settings: settings, width: 1000, height: 760 })
        waitForRendering(panel)
        return { panel: panel, tools: tools }
    }

    function shoot(panel, name) {
        waitForRendering(panel)
        grabImage(panel).save(qmlTestUtils.shotPath(name))
    }

    // ---- Energy ------------------------------------------------------------------------------

    function test_energy_rows_data() {
        return [
            { tag: "none stored", samples: undefined, rows: 3 },
            { tag: "one stored", samples: [{ channel: 100, energy: 1 }], rows: 3 },
            { tag: "four stored", samples: [{ channel: 1 }, { energy: 2 }, { channel: "x", energy: null }, {}], rows: 4 }
        ]
    }

    function test_energy_rows(data) {
        const f = make(energyComponent, data.samples === undefined ? {} : { samples: data.samples })
        const rows = f.panel.sampleRows
        compare(rows.length, data.rows)
        for (const row of rows) {
            compare(typeof row.channel, "number")
            compare(typeof row.energy, "number")
        }
        if (data.rows === 4)
            compare(JSON.stringify(rows), JSON.stringify([{ channel: 1, energy: 0 }, { channel: 0, energy: 2 },
                                                          { channel: 0, energy: 0 }, { channel: 0, energy: 0 }]))
        compare(find(f.panel, "qml-tools-calibration-min-rows").text, "最小样本行数: 3")
    }

    function test_energy_fit_enabling_and_editing() {
        const f = make(energyComponent, {})
        const fit = find(f.panel, "qml-tools-calibration-fit")
        verify(fit.enabled)
        mouseClick(find(f.panel, "qml-tools-calibration-sample-2-delete"))
        compare(f.panel.sampleRows.length, 2)
        verify(f.panel.dirty)
        verify(!fit.enabled)
        mouseClick(find(f.panel, "qml-tools-calibration-add-sample"))
        compare(f.panel.sampleRows.length, 3)
        verify(fit.enabled)
        const channel = find(f.panel, "qml-tools-calibration-sample-0-channel")
        channel.text = "512.25"
        channel.editingFinished()
        compare(f.panel.sampleRows[0].channel, 512.25)
        const energy = find(f.panel, "qml-tools-calibration-sample-0-energy")
        energy.text = ""
        energy.editingFinished()
        compare(f.panel.sampleRows[0].energy, 0, "a sample value that is not a number is 0")
    }

    function test_energy_coefficients_data() {
        return [
            { tag: "min rows rounded", settings: { minRows: 4.6 }, minRows: "5" },
            { tag: "min rows not positive", settings: { minRows: -2 }, minRows: "3" },
            { tag: "four pairs", settings: { coefficients: [{ cToE: 0, eToC: 0.000123456 }, { cToE: 2.5, eToC: 1234567 },
                                                            { cToE: 1e-7, eToC: "x" }, { cToE: 9, eToC: 9 }] },
              minRows: "3", texts: [["0", "1.2346e-4"], ["2.50000", "1.2346e+6"], ["1.0000e-7", "0"]],
              saved: [{ cToE: 0, eToC: 0.000123456 }, { cToE: 2.5, eToC: 1234567 }, { cToE: 1e-7, eToC: 0 }] },
            // Six significant digits also where rounding reaches the next power of ten.
            { tag: "six digits", settings: { coefficients: [{ cToE: 9.999996, eToC: 0.0251 }, { cToE: -999999.7, eToC: 0.001 }] },
              minRows: "3", texts: [["10.0000", "0.0251000"], ["-1.0000e+6", "0.00100000"], ["0", "0"]],
              saved: [{ cToE: 9.999996, eToC: 0.0251 }, { cToE: -999999.7, eToC: 0.001 }, { cToE: 0, eToC: 0 }] }
        ]
    }

    function test_energy_coefficients(data) {
        const f = make(energyComponent, data.settings)
        compare(find(f.panel, "qml-tools-calibration-min-rows").text, "最小样本行数: " + data.minRows)
        compare(f.panel.coefficientRows.length, 3)
        if (!data.texts)
            return
        for (let p = 0; p < 3; ++p) {
            compare(find(f.panel, "qml-tools-calibration-c-to-e-" + p).text, data.texts[p][0])
            compare(find(f.panel, "qml-tools-calibration-e-to-c-" + p).text, data.texts[p][1])
        }
        const snapshot = f.panel.draftSnapshot()
        compare(snapshot.degree, 2)
        compare(JSON.stringify(snapshot.coefficients), JSON.stringify(data.saved))
    }

    function test_energy_fit() {
        const samples = [{ channel: 100, energy: 1 }, { channel: 600, energy: 6 }, { channel: 1100, energy: 11.5 }]
        // Powers out of order: each pair lands on its own power.
        const answer = { coefficients: [{ power: 2, cToE: 5e-7, eToC: -0.0004 }, { power: 0, cToE: -0.0251, eToC: 2.51 },
                                        { power: 1, cToE: 0.01, eToC: 99.8 }] }
        const f = make(energyComponent, { samples: samples }, { fitCalibration: answer })
        mouseClick(find(f.panel, "qml-tools-calibration-fit"))
        const call = f.tools.calls[0]
        compare(call.name, "fitCalibration")
        compare(call.args[0], 2)
        compare(JSON.stringify(call.args[1]), JSON.stringify(samples))
        compare(find(f.panel, "qml-tools-calibration-c-to-e-0").text, "-0.0251000")
        compare(find(f.panel, "qml-tools-calibration-e-to-c-1").text, "99.8000")
        compare(find(f.panel, "qml-tools-calibration-c-to-e-2").text, "5.0000e-7")
        verify(f.panel.dirty)
        compare(find(f.panel, "qml-tools-calibration-hint").text, "已拟合，请保存以写入配置")
        shoot(f.panel, "tools-calibration-energy-fitted")
        // Settings republished while the fit is unsaved (another category saved) keep it.
        f.panel.settings = { samples: samples }
        verify(f.panel.dirty)
        compare(find(f.panel, "qml-tools-calibration-c-to-e-2").text, "5.0000e-7")
        // Once saved, new settings (the reload after a save) clear the hint.
        f.panel.markSaved()
        f.panel.settings = { samples: samples }
        compare(f.panel.hintText, "")
        verify(!f.panel.dirty)
    }

    // ---- Fit failures, all three panels --------------------------------------------------------

    function test_fit_failures_data() {
        const rows = { calibration: { samples: [{ channel: 1, energy: 1 }, { channel: 2, energy: 2 }, { channel: 3, energy: 3 }] },
                       resolution: { samples: [{ energyKev: 5.9, fwhmEv: 130 }] },
                       deadTime: { samples: [{ icrCps: 1000, ocrCps: 900 }] } }
        return [
            { tag: "energy", component: energyComponent, prefix: "qml-tools-calibration", method: "fitCalibration",
              settings: rows.calibration, partial: { samples: [] } },
            { tag: "resolution", component: resolutionComponent, prefix: "qml-tools-resolution", method: "fitResolution",
              settings: rows.resolution, partial: { epsilonEv: 4, samples: [] } },
            { tag: "dead time", component: deadTimeComponent, prefix: "qml-tools-deadtime", method: "fitDeadTime",
              settings: rows.deadTime, partial: { model: "paralyzable", samples: [] } }
        ]
    }

    function test_fit_failures(data) {
        const answers = {}
        answers[data.method] = data.partial
        const f = make(data.component, data.settings, answers)
        const before = JSON.stringify(f.panel.draftSnapshot())
        mouseClick(find(f.panel, data.prefix + "-fit"))
        compare(f.tools.calls.length, 1)
        compare(f.panel.hintText, "拟合失败：返回结果为空")
        compare(JSON.stringify(f.panel.draftSnapshot()), before)
        verify(!f.panel.dirty)

        const bare = make(data.component, data.settings, null)
        mouseClick(find(bare.panel, data.prefix + "-fit"))
        compare(bare.panel.hintText, "后端未接入，无法拟合")
        compare(find(bare.panel, data.prefix + "-hint").text, "后端未接入，无法拟合")
    }

    // ---- Resolution ----------------------------------------------------------------------------

    function test_resolution_defaults_and_predictions() {
        const f = make(resolutionComponent, { refFwhmEv: "", epsilonEv: null, samples: [{ energyKev: 5.895, fwhmEv: "x" },
                                                                                        { energyKev: 0, fwhmEv: 50 }] })
        compare(JSON.stringify(f.panel.resultMap),
                JSON.stringify({ epsilonEv: 3.8, fanoFactor: 0.12, refEnergyEv: 5895, refFwhmEv: 129, noiseFwhmEv: 0 }))
        compare(find(f.panel, "qml-tools-resolution-ref-fwhm").text, "129.0 eV")
        compare(find(f.panel, "qml-tools-resolution-noise").text, "0.0 eV")
        compare(find(f.panel, "qml-tools-resolution-fano").text, "0.1200")
        compare(find(f.panel, "qml-tools-resolution-epsilon").text, "3.80 eV")
        // √(5.545177 · 3.8 · 0.12 · E): 26.5, 51.3, 122.1 and 142.6 eV.
        const expected = ["26 eV", "51 eV", "122 eV", "143 eV"]
        for (let i = 0; i < 4; ++i)
            compare(find(f.panel, "qml-tools-resolution-prediction-" + i).text, expected[i])
        compare(f.panel.sampleRows[0].fwhmEv, 0)
        compare(find(f.panel, "qml-tools-resolution-sample-0-extra").text, "122 eV")
        compare(find(f.panel, "qml-tools-resolution-sample-1-extra").text, "--")
        verify(find(f.panel, "qml-tools-resolution-fit").enabled)
        mouseClick(find(f.panel, "qml-tools-resolution-sample-1-delete"))
        mouseClick(find(f.panel, "qml-tools-resolution-sample-0-delete"))
        verify(!find(f.panel, "qml-tools-resolution-fit").enabled)
        verify(find(f.panel, "qml-tools-resolution-sample-empty").visible)
    }

    function test_resolution_fit() {
        const samples = [{ energyKev: 1.041, fwhmEv: 62 }, { energyKev: 5.895, fwhmEv: 131 }, { energyKev: 8.04, fwhmEv: 150 }]
        const answer = { epsilonEv: 3.65, fanoFactor: 0.1152, refEnergyEv: 5895, refFwhmEv: 131.46, noiseFwhmEv: 44.9,
                         samples: samples.concat([{ energyKev: 0.277, fwhmEv: 48 }]) }
        const f = make(resolutionComponent, { samples: samples }, { fitResolution: answer })
        mouseClick(find(f.panel, "qml-tools-resolution-fit"))
        compare(JSON.stringify(f.tools.calls[0].args[0]), JSON.stringify(samples))
        compare(find(f.panel, "qml-tools-resolution-ref-fwhm").text, "131.5 eV")
        compare(find(f.panel, "qml-tools-resolution-fano").text, "0.1152")
        compare(f.panel.sampleRows.length, 4, "the returned samples replace the rows")
        verify(f.panel.dirty)
        compare(f.panel.hintText, "已拟合，请保存以写入配置")
        shoot(f.panel, "tools-calibration-resolution-fitted")
    }

    // ---- Dead time -----------------------------------------------------------------------------

    function test_dead_time_rows_and_mean() {
        const f = make(deadTimeComponent, { samples: [{ icrCps: 100000, ocrCps: 80000 }, { icrCps: 0, ocrCps: 5 },
                                                      { icrCps: 50000, ocrCps: 45000 }, { icrCps: -1, ocrCps: 0 }] })
        compare(f.panel.modelValue, "nonparalyzable")
        compare(find(f.panel, "qml-tools-deadtime-model").currentIndex, 0)
        const texts = [0, 1, 2, 3].map(i => find(f.panel, "qml-tools-deadtime-sample-" + i + "-extra").text)
        compare(texts, ["20.0%", "--", "10.0%", "--"])
        compare(find(f.panel, "qml-tools-deadtime-mean").text, "15.0 %")
        compare(find(f.panel, "qml-tools-deadtime-tau").text, "0.000 µs")
        compare(find(f.panel, "qml-tools-deadtime-throughput").text, "--")

        const empty = make(deadTimeComponent, {})
        compare(find(empty.panel, "qml-tools-deadtime-mean").text, "0.0 %")
        verify(!find(empty.panel, "qml-tools-deadtime-fit").enabled)
    }

    // τ = 2 µs: 1/τ = 500000 cps non-paralyzable, 1/(e·τ) ≈ 183940 cps paralyzable, grouped by the locale.
    function test_max_throughput_data() {
        return [{ tag: "nonparalyzable", model: "nonparalyzable", index: 0, value: 500000 },
                { tag: "paralyzable", model: "paralyzable", index: 1, value: 183940 }]
    }

    function test_max_throughput(data) {
        const f = make(deadTimeComponent, { model: data.model, deadTimeUs: 2 })
        compare(find(f.panel, "qml-tools-deadtime-model").currentIndex, data.index)
        compare(find(f.panel, "qml-tools-deadtime-tau").text, "2.000 µs")
        const expected = Number(data.value).toLocaleString(Qt.locale(), "f", 0) + " cps"
        verify(expected.length > String(data.value).length + 4, "grouped: " + expected)
        compare(find(f.panel, "qml-tools-deadtime-throughput").text, expected)
    }

    function test_dead_time_model_and_fit() {
        const samples = [{ icrCps: 10000, ocrCps: 9800 }, { icrCps: 100000, ocrCps: 83000 }]
        const f = make(deadTimeComponent, { samples: samples }, { fitDeadTime: { deadTimeUs: 2.05, model: "paralyzable" } })
        const model = find(f.panel, "qml-tools-deadtime-model")
        model.activated(1)
        compare(f.panel.modelValue, "paralyzable")
        verify(f.panel.dirty)
        mouseClick(find(f.panel, "qml-tools-deadtime-fit"))
        compare(f.tools.calls[0].args[0], "paralyzable")
        compare(JSON.stringify(f.tools.calls[0].args[1]), JSON.stringify(samples))
        compare(find(f.panel, "qml-tools-deadtime-tau").text, "2.050 µs")
        compare(f.panel.sampleRows.length, 2, "no samples in the answer: the rows stay")
        compare(JSON.stringify(f.panel.draftSnapshot()),
                JSON.stringify({ model: "paralyzable", deadTimeUs: 2.05, samples: samples }))
        shoot(f.panel, "tools-calibration-dead-time-fitted")
    }
}
